#pragma once
// What the two clock-tree windows (DA1469x and DA14xxx) share: the row base class, the
// texts of frequencies and dividers, the UART divisor read and its texts, the expansion
// bits of the groups, the window's columns, keys and poll handling.
//
// A window keeps its state (register addresses, the register snapshot, the frequencies
// that rows store for later rows) in the tree form's creator data; every row recomputes
// itself from that state in Update. GUI thread only.
#include <QColor>
#include <QString>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

#include "ZvCommandHooks.h"
#include "ZvForms.h"
#include "ZvPoll.h"
#include "ZvTreeForm.h"


// The item type of every row of a clock tree (the first user type).
constexpr int kClockItemType = QTreeWidgetItem::UserType;

// Columns of a clock tree.
enum ClockColumn : int { kClockItem = 0, kClockSource, kClockDivider, kClockOutput, kClockInfo };

// ---- texts
// "%2.3f MHz" of F / 1000000, "%2.3f kHz" of F / 1000, "%2.3f Hz" of F; "??" for a
// frequency that is not known (NaN: made from a register that could not be read).
QString ClockMHz(double F);
QString ClockKHz(double F);
QString ClockHz(double F);
QString ClockNumber(uint64_t Value);  // "%u"
// A frequency as a whole number: 0 for NaN and negative values, the largest 32-bit value
// for anything above it (an infinite frequency included).
uint32_t ClockToUnsigned(double F);
// Colours of the rows.
extern const QColor kClockBlack, kClockRed, kClockGreen;

// A frequency that is not known.
constexpr double kClockUnknown = std::numeric_limits<double>::quiet_NaN();
// The text of a column whose value needs a register that could not be read.
constexpr const char* kClockNotRead = "??";

// A register of a state's snapshot; one the refresh could not read marks the row being
// updated as built on it (its value is the last one read, never shown as such).
template <class State>
uint32_t ClockRegister(const State& S, int Register) {
  if (S.Unread[Register]) S.UsedUnread = true;
  return S.Values[Register];
}

// A row of a clock tree, for the window whose state is State. Columns 2 and 3 are centred;
// the constructor sets the name and, where a row has them, the fixed source and divider.
// The base Update leaves the row as it is (group rows).
//
// The state's snapshot keeps, for each register, whether the last refresh read it
// (Unread); a row that looked at one it did not read (the state's UsedUnread, set by the
// row's R) shows "??" in every column its Update set, and every frequency it stored is not
// known (NaN, shown as "??" by the rows that take it).
template <class State>
class ClockTreeItemOf : public QTreeWidgetItem {
 public:
  // The columns the last Update set (bit per column).
  uint32_t Shown = 0;
  // Every column the last Update set shows "??".
  void ShowNotRead() {
    for (int Column = 1; Column < 32; ++Column)
      if (Shown >> Column & 1) {
        setText(Column, QString::fromLatin1(kClockNotRead));
        setForeground(Column, QBrush(Qt::black));
      }
  }
  explicit ClockTreeItemOf(const char* Name, const char* Source = nullptr,
                           const char* Divider = nullptr)
      : QTreeWidgetItem(kClockItemType) {
    setTextAlignment(kClockDivider, Qt::AlignHCenter | Qt::AlignVCenter);
    setTextAlignment(kClockOutput, Qt::AlignHCenter | Qt::AlignVCenter);
    setText(kClockItem, QString::fromLatin1(Name));
    if (Source) setText(kClockSource, QString::fromLatin1(Source));
    if (Divider) setText(kClockDivider, QString::fromLatin1(Divider));
  }
  virtual void Update(State&) {}

 protected:
  void Show(int Column, const QString& Text) {
    Shown |= 1u << Column;
    if (text(Column) != Text) setText(Column, Text);
  }
  void Show(int Column, const QString& Text, const QColor& Colour) {
    Show(Column, Text);
    setForeground(Column, Colour);
  }
};

// A row with the state's snapshot (Values) and frequencies (Frequencies) at hand; Update
// calls Begin first.
template <class State>
class ClockRowOf : public ClockTreeItemOf<State> {
 public:
  using ClockTreeItemOf<State>::ClockTreeItemOf;

 protected:
  using ClockTreeItemOf<State>::Show;
  State* S = nullptr;
  void Begin(State& Now) { S = &Now; }
  uint32_t R(int Register) const { return ClockRegister(*S, Register); }
  double& F(int Frequency) const { return S->Frequencies[Frequency]; }
  // An oscillator: Hz when Enabled, else 0 and "Off"; stored in Store, shown with Text.
  void Oscillator(bool Enabled, double Hz, int Store, QString (*Text)(double)) {
    F(Store) = Enabled ? Hz : 0;
    Show(kClockOutput, Enabled ? Text(Hz) : QString("Off"));
  }
  // A gated clock: Value in MHz when Enabled, else "Off".
  void Gate(bool Enabled, double Value) { Show(kClockOutput, Enabled ? ClockMHz(Value) : QString("Off")); }
  // As Gate, storing Value (0 when off) in Store.
  void GateStore(bool Enabled, double Value, int Store) {
    F(Store) = Enabled ? Value : 0;
    Gate(Enabled, Value);
  }
  // The source by one bit: its name in column 1 and its frequency.
  double Pick(bool Set, const char* SetName, int SetF, const char* ClearName, int ClearF) {
    Show(kClockSource, QString::fromLatin1(Set ? SetName : ClearName));
    return F(Set ? SetF : ClearF);
  }
  // The "CPU" group's column 4: "FREEZE=" and the names (bit 0 first) of the set bits of
  // Freeze from bit 11 down; the same text as the tool tip; an empty column for 0.
  void ShowFrozen(uint32_t Freeze, const char* const Names[12]) {
    QString Text = "FREEZE=";
    for (int B = 11; B >= 0; --B)
      if ((Freeze >> B) & 1) Text += Names[B];
    Show(kClockInfo, Freeze ? Text : QString());
    this->setToolTip(kClockInfo, Text);
  }
  // The source from a table by a field: its name and its frequency.
  double Choose(uint32_t Index, const char* const Names[], const int Frequencies[]) {
    Show(kClockSource, QString::fromLatin1(Names[Index]));
    return F(Frequencies[Index]);
  }
};

// Updates a row and then each of its rows of the same family, depth first in child order.
// A row built on a register not read shows "??" where it set a column, and the frequencies
// it stored are not known.
template <class State>
void UpdateClockItemsOf(QTreeWidgetItem* Item, State& S) {
  auto* Row = dynamic_cast<ClockTreeItemOf<State>*>(Item);
  if (!Row) return;
  constexpr size_t kCount = std::size(decltype(S.Frequencies){});
  double Before[kCount];
  std::memcpy(Before, S.Frequencies, sizeof Before);
  S.UsedUnread = false;
  Row->Shown = 0;
  Row->Update(S);
  if (S.UsedUnread) {
    Row->ShowNotRead();
    for (size_t F = 0; F < kCount; ++F)
      if (std::memcmp(&Before[F], &S.Frequencies[F], sizeof(double)) != 0) S.Frequencies[F] = kClockUnknown;
  }
  S.UsedUnread = false;
  for (int I = 0; I < Item->childCount(); ++I) UpdateClockItemsOf(Item->child(I), S);
}

// Updates every top-level row of the tree (and theirs) in tree order. When the snapshot
// misses a register, no frequency of an earlier refresh is taken: each starts not known.
template <class State>
void UpdateClockTreeOf(QTreeWidget* Tree, State& S);
// Whether any register of the snapshot was not read.
template <class State>
bool AnyClockRegisterUnread(const State& S) {
  for (bool Missing : S.Unread)
    if (Missing) return true;
  return false;
}

// ---- UART rows
// The six registers of a UART in the order the rows keep them.
enum UartRegister : int { kUartRbr = 0, kUartIer, kUartLcr, kUartMcr, kUartDlf, kUartUsr, kUartRegisters };
struct UartReadState {
  uint32_t LastRead;  // millisecond tick of the last divisor read (or of the last refusal)
  bool Valid;
  uint32_t Divisor;
};
// Starts a UART row over: no divisor, LastRead now.
void ResetUartRead(UartReadState& U);
// Reads the divisor from the chip when the CPU is stopped, the refresh is not a reference
// one and more than 4000 ms have passed since LastRead; Width is the access width (4 or
// 2). Address and Value give the registers in UartRegister order; the snapshot values of
// USR, LCR, RBR and IER are updated by what the read does. True when it read now. With any of
// those four not read by the snapshot (SnapshotRead false), or a read of the divisor's own
// that fails, no divisor is known (Valid false) and LCR is not written from a value not read.
bool UpdateUartDivisor(UartReadState& U, const uint32_t* const Address[kUartRegisters],
                       uint32_t* const Value[kUartRegisters], uint32_t Width, bool Reference, bool SnapshotRead);
// "N,8,1" and the like from a line-control value.
QString UartFrameFormat(uint32_t Lcr);
// The baud rate of a divisor and fractional divisor at a clock, truncated; 0 when it is not
// a finite positive number.
uint32_t UartBaudRate(double Clock, uint32_t Divisor, uint32_t Dlf);
// Appends the divisor table of a UART clock to Text.
void FormatBaudTable(QString& Text, double Frequency);

// ---- register access through the SWD module (Width 2 or 4), the read with its verdict
[[nodiscard]] bool ReadClockRegister(uint32_t Address, uint32_t Width, uint32_t* Value);
[[nodiscard]] bool WriteClockRegister(uint32_t Address, uint32_t Value, uint32_t Width);

// ---- groups and the window
// The ClockTreeFlags bit of a group (0x10000 for the first of Names[5], ...), 0 for none.
uint32_t ClockGroupBit(const QString& Name, const char* const Names[5]);
// Sets or clears the group's bit when Item is a group row of that family.
void RememberClockGroup(QTreeWidgetItem* Item, const char* const Names[5], bool Expanded);
// Columns, their widths (20, 14, 10 and 12 characters), the centred header.
void SetUpClockTree(QTreeWidget* Tree);
// A top-level group row, child indicator always shown; Group takes ownership of Item.
void AddClockGroup(QTreeWidget* Tree, QTreeWidgetItem* Group);
// The window's keys: Escape removes the poll entry, space rebuilds, navigation keys go to
// the tree.
void ClockTreeKey(ZvTreeForm* Form, void* State, PollCallback Poll, void (*Build)(void*), int Key);
// The window's poll: codes 0 and 1 refresh while the view auto-poll bit is set, code 3
// rebuilds.
void ClockTreePoll(void* State, int Code, void (*Refresh)(void*, int), void (*Build)(void*));
// A new clock tree window with the form identity Id, its columns set up, and its callbacks;
// null when one is open already (it comes to the front) or none can be made ("TreeCreate
// failed.\n").
ZvTreeForm* CreateClockTreeForm(const FormId& Id, TreeItemFn Expanded, TreeItemFn Collapsed, FormKeyFn Key);
// "8c" of a family: Display gets the command's number (0 when absent).
void AddClockCommand(ChipFamily Family, void (*Display)(uint32_t Frequency));
// False, with "This command is not available on %u.\n", unless Served.
bool ClockChipServed(uint32_t Chip, bool Served);
// Every row of a tree as text, one line per row: two blanks per level, then the five
// columns joined by " | ", a column drawn red or dark green followed by "{red}" or
// "{green}" (tests and the output of the windows' rows).
QString ClockTreeRowsText(QTreeWidget* Tree);

template <class State>
void UpdateClockTreeOf(QTreeWidget* Tree, State& S) {
  if (AnyClockRegisterUnread(S))
    for (double& F : S.Frequencies) F = kClockUnknown;
  for (int I = 0; I < Tree->topLevelItemCount(); ++I) UpdateClockItemsOf(Tree->topLevelItem(I), S);
}
