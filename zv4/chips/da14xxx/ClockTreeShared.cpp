// What the DA1469x and DA14xxx clock-tree windows share (see ClockTreeShared.h).
#include "ClockTreeShared.h"
#include "TargetMemory.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <cmath>
#include <cstdio>

#include "Clock.h"
#include "CpuHooks.h"
#include "Da14xxxChip.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvTreeForm.h"

// A const object at namespace scope is local to its source file by default; the extern declaration
// in the header is what lets both windows share these.
const QColor kClockBlack(Qt::black), kClockRed(Qt::red), kClockGreen(Qt::darkGreen);

namespace {
// Format must take exactly one double. Output longer than 63 characters is cut off.
QString Printf(const char* Format, double Value) {
  char Buffer[64];
  std::snprintf(Buffer, sizeof Buffer, Format, Value);
  return QString::fromLatin1(Buffer);
}
}  // namespace

QString ClockMHz(double F) { return std::isnan(F) ? QString(kClockNotRead) : Printf("%2.3f MHz", F / 1000000); }
QString ClockKHz(double F) { return std::isnan(F) ? QString(kClockNotRead) : Printf("%2.3f kHz", F / 1000); }
QString ClockHz(double F) { return std::isnan(F) ? QString(kClockNotRead) : Printf("%2.3f Hz", F); }
QString ClockNumber(uint64_t Value) { return QString::number(qulonglong(Value)); }

uint32_t ClockToUnsigned(double F) {
  // The range is checked before the cast because converting NaN or an out-of-range double to an
  // integer is undefined. A value inside the range is truncated: 1234.9 gives 1234.
  if (std::isnan(F) || F <= 0) return 0;
  if (F >= 4294967295.0) return 0xFFFFFFFFu;
  return uint32_t(F);
}

// ---- UART rows

void ResetUartRead(UartReadState& U) {
  // Counting from now means the first divisor read waits more than 4000 ms after the row starts
  // over.
  U.LastRead = zvclock::TickCountMs();
  U.Valid = false;
  U.Divisor = 1;
}

bool ReadClockRegister(uint32_t Address, uint32_t Width, uint32_t* Value) {
  // Any width other than 2 is a 32-bit access. A failed 16-bit read leaves *Value as it was.
  if (Width != 2) return DaRead32(Address, Value);
  uint16_t Half = 0;
  if (!DaRead16(Address, &Half)) return false;
  *Value = Half;
  return true;
}

bool WriteClockRegister(uint32_t Address, uint32_t Value, uint32_t Width) {
  return Width == 2 ? DaWrite16(Address, uint16_t(Value)) : DaWrite32(Address, Value);
}

// Reading the divisor disturbs the UART, so it is done rarely and only on a stopped CPU. A false
// result does not by itself mean that no divisor is known: during the wait, or while the CPU runs,
// an earlier one stays valid.
bool UpdateUartDivisor(UartReadState& U, const uint32_t* const Address[kUartRegisters],
                       uint32_t* const Value[kUartRegisters], uint32_t Width, bool Reference, bool SnapshotRead) {
  if (Reference || !SnapshotRead) U.Valid = false;
  const uint32_t Now = zvclock::TickCountMs();
  // The time is renewed on every call while the CPU runs, so the wait starts over from the last
  // such call.
  if (CpuHooks.CpuRunning || Reference) {
    U.LastRead = Now;
    return false;
  }
  // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFC00 to 0x00000C00
  // it is 4096, which is enough.
  if (uint32_t(Now - U.LastRead) <= 4000) return false;
  // Nothing is written from a line control not read, and no divisor is made of reads that
  // failed.
  if (!SnapshotRead) {
    U.LastRead = Now;
    return false;
  }
  uint32_t& Lcr = *Value[kUartLcr];
  bool Read = true;
  // With the latch bit already set, the snapshot's RBR and IER are the divisor, and the chip is
  // not touched.
  if (!(Lcr & 0x80)) {
    // Empty the receive buffer first: with the divisor latch open the buffer register is
    // the latch.
    for (int I = 0; I < 32 && Read && (*Value[kUartUsr] & 0x08); ++I) {
      // USR is read again after each dropped byte to see whether more is waiting. The limit of 32
      // ends the loop even if bit 3 never clears.
      uint32_t Dropped = 0;
      Read = ReadClockRegister(*Address[kUartRbr], Width, &Dropped) &&
             ReadClockRegister(*Address[kUartUsr], Width, Value[kUartUsr]);
    }
    if (Read) {
      // With the divisor latch not opened, RBR and IER are the buffer and the interrupts, not
      // the divisor: nothing read then is taken for it; nor after a close that did not take.
      Lcr |= 0x80;
      const bool Opened = WriteClockRegister(*Address[kUartLcr], Lcr, Width);
      Read = Opened && ReadClockRegister(*Address[kUartRbr], Width, Value[kUartRbr]) &&
             ReadClockRegister(*Address[kUartIer], Width, Value[kUartIer]);
      Lcr &= ~0x80u;
      // The write stands before "&& Read" so that the latch is closed even when reading the
      // divisor failed; otherwise the program on the chip would find it open.
      if (Opened) Read = WriteClockRegister(*Address[kUartLcr], Lcr, Width) && Read;
    }
  }
  // A failed attempt also restarts the wait, so the chip is not tried again at every poll.
  U.LastRead = Now;
  if (!Read) {
    U.Valid = false;
    return false;
  }
  // IER holds the high byte and RBR the low one: 0x01 and 0x38 make 0x138, or 312.
  U.Divisor = *Value[kUartIer] << 8 | *Value[kUartRbr];
  U.LastRead = Now;
  U.Valid = true;
  return true;
}

QString UartFrameFormat(uint32_t Lcr) {
  // For example, 0x03 gives "N,8,1" and 0x1F gives "E,8,2". The long stop bit means 1.5 only with
  // five data bits, so 0x04 gives "N,5,1.5".
  QString Text = !(Lcr & 0x08) ? "N," : (Lcr & 0x10) ? "E," : "O,";
  Text += QString::number(5 + (Lcr & 3)) + ",";
  Text += !(Lcr & 0x04) ? "1" : (Lcr & 3) == 0 ? "1.5" : "2";
  return Text;
}

uint32_t UartBaudRate(double Clock, uint32_t Divisor, uint32_t Dlf) {
  // Dlf counts sixteenths of the divisor. At 32 MHz, divisor 17 with Dlf 6 is 17.375, and 32000000
  // / 278 gives 115107.
  return ClockToUnsigned(Clock / ((Divisor + Dlf * 0.0625) * 16));
}

void FormatBaudTable(QString& Text, double Frequency) {
  Text += "Divider: baudrate\n";
  // The shift divides by the 16 clocks of a bit. 32 MHz gives 2000000, so the table runs from
  // divider 1 to 17 (117647 bps) and stops before 18 (111111). Below 115200 only the heading is
  // added.
  const uint32_t B = ClockToUnsigned(Frequency) >> 4;
  for (uint32_t D = 1; B / D >= 115200; ++D)
    Text += QString::asprintf("%u: %ubps\n", D, B / D);
}

// ---- groups and the window

uint32_t ClockGroupBit(const QString& Name, const char* const Names[5]) {
  // The position in Names sets the bit, so reordering the names changes the meaning of flags
  // already stored. The third name has 0x40000.
  for (int I = 0; I < 5; ++I)
    if (Name == QLatin1String(Names[I])) return 0x10000u << I;
  return 0;
}

void RememberClockGroup(QTreeWidgetItem* Item, const char* const Names[5], bool Expanded) {
  if (!Item || Item->type() != kClockItemType) return;
  // A row that is no group gets 0, and then neither branch changes the flags.
  const uint32_t Bit = ClockGroupBit(Item->text(kClockItem), Names);
  if (Expanded)
    ZvPreferences.ClockTreeFlags |= Bit;
  else
    ZvPreferences.ClockTreeFlags &= ~Bit;
}

void SetUpClockTree(QTreeWidget* Tree) {
  Tree->setColumnCount(5);
  auto* Header = new QTreeWidgetItem(0);
  const char* const Labels[] = {"Item", "Source", "Divider", "Output", "Info"};
  for (int C = 0; C < 5; ++C) Header->setText(C, Labels[C]);
  Header->setTextAlignment(kClockDivider, Qt::AlignHCenter | Qt::AlignVCenter);
  Header->setTextAlignment(kClockOutput, Qt::AlignHCenter | Qt::AlignVCenter);
  // The tree takes ownership of the header item here.
  Tree->setHeaderItem(Header);
  // The width of "W" in the text font; before that is measured, the tree font's average.
  const int Cell = ZvPreferences.TextCell.width() > 0 ? ZvPreferences.TextCell.width()
                                                      : Tree->fontMetrics().averageCharWidth();
  const int Widths[] = {20, 14, 10, 12};
  // The Info column gets no width of its own.
  for (int C = 0; C < 4; ++C) Tree->setColumnWidth(C, Widths[C] * Cell);
  Tree->setHeaderHidden(false);
}

void AddClockGroup(QTreeWidget* Tree, QTreeWidgetItem* Group) {
  Tree->addTopLevelItem(Group);
  // The indicator shows even while the group has no children, so the user can still expand it.
  Group->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
}

void ClockTreeKey(ZvTreeForm* Form, void* State, PollCallback Poll, void (*Build)(void*), int Key) {
  // State and Poll together name the entry to remove, so they must be the pair it was added with.
  if (Key == 27) {
    // Also when the form goes some other way: its destructor hands us an Escape.
    RemovePollEntry(State, Poll);
  } else if (Key == 32) {
    Build(State);
  } else if (Key >= 33 && Key <= 40) {
    if (Form) Form->PassKey() = 1;
  }
}

void ClockTreePoll(void* State, int Code, void (*Refresh)(void*, int), void (*Build)(void*)) {
  if (Code == kPollPeriodic || Code == kPollClearChangeMarks) {
    // The auto-poll bit holds back refreshes only; newly loaded symbols rebuild the tree
    // regardless.
    if (AutoPollWord() & kAutoPollViews) Refresh(State, Code);
  } else if (Code == kPollSymbolsLoaded) {
    Build(State);
  }
}

ZvTreeForm* CreateClockTreeForm(const FormId& Id, TreeItemFn Expanded, TreeItemFn Collapsed, FormKeyFn Key) {
  // An open window is looked for first, so a second one with the same identity is not made.
  // Callers must take null as nothing to fill in, not necessarily as an error.
  if (TreeActivate(Id.A, Id.B, Id.C, Id.D)) return nullptr;
  ZvTreeForm* Form = TreeCreate(Expanded, Collapsed, Key);
  if (!Form) {
    ZvPrint("TreeCreate failed.\n");
    return nullptr;
  }
  Form->Id() = Id;
  SetUpClockTree(Form->Tree);
  return Form;
}

void AddClockCommand(ChipFamily Family, void (*Display)(uint32_t Frequency)) {
  // Display is captured by value because the handler runs long after this function has returned.
  AddCommandHandler(ChipCommandName("8c", Family).c_str(), [Display](const ZvCommandArgs& Args) {
    Display(Args.isEmpty() ? 0 : Args[0].toUInt());
  });
}

bool ClockChipServed(uint32_t Chip, bool Served) {
  if (!Served) PrintNotAvailableOnChip(Chip);
  return Served;
}

namespace {
void RowsText(QTreeWidgetItem* Item, int Depth, QString& Out) {
  Out += QString(2 * Depth, ' ');
  for (int C = 0; C < 5; ++C) {
    if (C) Out += " | ";
    Out += Item->text(C);
    const QBrush Brush = Item->foreground(C);
    // Colour marks are written only for a column that has text and was given a colour of its own.
    if (Item->text(C).isEmpty() || Brush.style() == Qt::NoBrush) continue;
    if (Brush.color() == kClockRed) Out += "{red}";
    if (Brush.color() == kClockGreen) Out += "{green}";
  }
  Out += '\n';
  for (int I = 0; I < Item->childCount(); ++I) RowsText(Item->child(I), Depth + 1, Out);
}
}  // namespace

QString ClockTreeRowsText(QTreeWidget* Tree) {
  QString Out;
  // The walk goes over items, not visible lines, so rows inside collapsed groups are included.
  for (int I = 0; I < Tree->topLevelItemCount(); ++I) RowsText(Tree->topLevelItem(I), 0, Out);
  return Out;
}
