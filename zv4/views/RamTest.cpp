// The RAM test (see RamTest.h).
#include "RamTest.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>

#include "OutsideTextView.h"
#include "Clock.h"
#include "Sdb.h"
#include "TargetId.h"
#include "TargetMemory.h"
#include "ZvAddressExpr.h"
#include "ZvHelpers.h"
#include "ZvMainWindow.h"
#include "ZvPoll.h"
#include "ZvPrint.h"
#include "ZvRangeAccess.h"
#include "ZvRegistry.h"
#include "ZvQcaSpiMap.h"
#include "ZvSoc.h"
#include "ZvUtility.h"
#include "ZvWidgets.h"

// Tests a range of target memory from a modal dialog and leaves the test data in it.
// RefineRamTestRange adjusts the shared RamTestRange, the dialog shows it as text, and Start
// parses the text back into it. Start then has RamTestJob::Begin check the range, measures the
// transfer speed and starts a timer. Each timeout runs one RamTestJob::Step, which by turns writes
// a piece and reads it back, and UpdateDisplay shows the job's counters. Step does nothing until
// Begin has succeeded.
RamTestBounds RamTestRange;
ZvHookList<TargetAddress*, TargetAddress*> RamTestDefaultRange;

void RefineRamTestRange() {
  // Each source edits the shared range in place, so a later one overrides an earlier one, and a
  // range typed before stays where none of them writes.
  TargetAddress* start = &RamTestRange.Start;
  TargetAddress* end = &RamTestRange.End;
  // The chip support: an LMX510x part's RAM as probed, then an SC144xx chip's RAM.
  RamTestDefaultRange(start, end);
  // The detected SoC family, then a QCA target.
  if (SocHooks.GetRamRange) SocHooks.GetRamRange(start, end);
  if (IsQcaTarget()) GetQcaRamRange(start, end);
}

namespace {

std::string LocationText(int32_t Kind, uint32_t Address) {
  SdbLocation L(Kind, Address);
  return L.Text(false);
}

}  // namespace

uint64_t RamTestLength(const TargetAddress& Start, const TargetAddress& End) {
  if (Start.Space != End.Space || End.Address < Start.Address) return 0;
  // Widened before the arithmetic: 0 to 0xFFFFFFFF is 0x100000000 bytes, which 32 bits would turn
  // into 0. Equal addresses give 1.
  return uint64_t(End.Address) - Start.Address + 1;
}

std::vector<uint32_t> RamTestTimingSizes(uint64_t Length) {
  // A short range is measured with a single transfer of its own length. A Length of 3000 takes the
  // path below and gives 1024, 2048 and 2560.
  if (Length < 1024) return {uint32_t(Length)};
  std::vector<uint32_t> Sizes;
  for (uint32_t Size : {1024u, 2048u, 2560u, 4096u})
    if (Size <= Length) Sizes.push_back(Size);
  return Sizes;
}

std::string RamTestTimingText(double Ns) {
  // MeasureNsPerByte returns 0 when it timed nothing; 1 ns keeps the division below defined.
  if (Ns <= 0) Ns = 1;
  // Eight bits per byte, in units of 1024 bits per second: 80 ns is 97656 kbps, which the next
  // step turns into 95.4 Mbps.
  double Rate = 8e9 / Ns / 1024;
  const char* Unit = "(%s kbps)";
  if (Rate >= 1024) {
    Rate /= 1024;
    Unit = "(%s Mbps)";
  }
  char RateText[48];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(RateText, sizeof RateText, Unit, FormatFloatTrimmed(Rate, 1).c_str());
#pragma GCC diagnostic pop
  char Text[96];
  // Exactly 1000 ns still prints as ns; 1500 prints as 1.5 us.
  if (Ns > 1000)
    std::snprintf(Text, sizeof Text, "%s us %s", FormatFloatTrimmed(Ns / 1000, 1).c_str(), RateText);
  else
    std::snprintf(Text, sizeof Text, "%s ns %s", FormatFloatTrimmed(Ns, 1).c_str(), RateText);
  return Text;
}

// Advances State and returns it: 1 becomes 0x2001 after the first shift, stays so after the second
// and ends as 0x42021. A State of 0 would stay 0 for ever, so Begin never stores it.
uint32_t RamTestJob::Random() {
  // A 32-bit xorshift: fast, and every seed but 0 gives a long sequence.
  State ^= State << 13;
  State ^= State >> 17;
  State ^= State << 5;
  return State;
}

bool RamTestJob::Begin(const TargetAddress& Start, const TargetAddress& End, uint32_t Seed, std::string* Error) {
  // Idle first, so that a refused range leaves a job whose Step returns false at once.
  Phase = 0;
  Length = RamTestLength(Start, End);
  Verified = Errors = Offset = 0;
  Current = Start;
  if (Length == 0) {
    *Error = "RAM test: the end address lies before the start address.";
    return false;
  }
  // The test writes the whole range: a space the CPU has, written nowhere past its end.
  RangeRules Rules;
  Rules.Write = true;
  std::string Refusal;
  if (!CheckTargetRange(Start.Space, Start.Address, Length, Rules, &Range, &Refusal)) {
    Length = 0;
    *Error = "RAM test: " + Refusal + "; nothing written.";
    return false;
  }
  First = Start;
  Last = End;
  // A seed of 0 is replaced, because the generator cannot leave 0.
  State = Seed ? Seed : 0x2545F491u;
  Phase = 1;
  return true;
}

// Phase 1 writes the piece at Offset, phase 2 reads the same piece back, and only then does Offset
// move on. A Length of 2500 takes pieces of 1024, 1024 and 452 bytes: six calls that return true
// and a seventh that finds Offset at Length and returns false. A refused write skips phase 2 for
// its piece.
bool RamTestJob::Step() {
  if (Phase == 1) {
    if (Offset >= Length) {
      Current = Last;
      Phase = 0;
      return false;
    }
    // The whole buffer is filled even for a short last piece; only Count bytes of it are sent.
    for (uint32_t i = 0; i < kRamTestPiece; i += 4) {
      const uint32_t Word = Random();
      // Lowest byte first, whatever the host's byte order: 0x00042021 is stored as 21 20 04 00.
      for (uint32_t k = 0; k < 4; ++k) Written[i + k] = uint8_t(Word >> (8 * k));
    }
    // Kept in a member, because the read-back in the next call needs the same length.
    Count = uint32_t(Length - Offset < kRamTestPiece ? Length - Offset : kRamTestPiece);
    if (!WriteRangeUnverified(Range.Part(Offset, Count), Written)) {
      // A piece the target refused is no piece to read back: its bytes count as errors.
      const uint32_t At = uint32_t(First.Address + Offset);
      // Verified counts the bytes dealt with, good or bad, so the progress bar reaches its end
      // even when transfers fail.
      Verified += Count;
      Errors += Count;
      ZvPrint("Write error at %s: 0x%X bytes could not be written\n", LocationText(First.Space, At).c_str(), Count);
      Offset += Count;
      // Past the last piece the address stays on the last byte; for a range that ends at
      // 0xFFFFFFFF the next one would wrap to 0.
      Current = {First.Space, uint32_t(First.Address + (Offset < Length ? Offset : Length - 1))};
      return true;
    }
    // Offset stays where it is, since phase 2 compares against Written at the same place.
    Phase = 2;
    return true;
  }
  if (Phase == 2) {
    const uint32_t At = uint32_t(First.Address + Offset);
    // Bytes that could not be read are no bytes to compare: one line says so.
    if (!ReadTargetMemoryChecked(First.Space, At, Read, Count)) {
      Verified += Count;
      Errors += Count;
      ZvPrint("Verify error at %s: 0x%X bytes could not be read\n", LocationText(First.Space, At).c_str(), Count);
    } else {
      // Each differing byte counts as one error and prints one line, so bad memory can give up to
      // 1024 lines per piece.
      for (uint32_t i = 0; i < Count; ++i) {
        ++Verified;
        if (Read[i] != Written[i]) {
          ++Errors;
          ZvPrint("Verify error at %s: %02X <> %02X\n", LocationText(First.Space, At + i).c_str(), Written[i],
                  Read[i]);
        }
      }
    }
    Offset += Count;
    Current = {First.Space, uint32_t(First.Address + (Offset < Length ? Offset : Length - 1))};
    Phase = 1;
    return true;
  }
  return false;
}

// ---- the window

ZvRamTestWindow::ZvRamTestWindow(QWidget* Parent) : QDialog(Parent) {
  setObjectName("ZvRamTestForm");
  setWindowTitle("RAM Test");
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  setAttribute(Qt::WA_DeleteOnClose);
  resize(370, 198);

  auto* Group = new QGroupBox;
  auto* Form = new QFormLayout(Group);
  auto Row = [&](const char* CaptionName, const char* Caption, QWidget* Value, const char* ValueName) {
    auto* Label = new QLabel(Caption);
    Label->setObjectName(CaptionName);
    // The names matter beyond styling: connectSlotsByName pairs a child named StartButton with
    // on_StartButton_clicked.
    Value->setObjectName(ValueName);
    Form->addRow(Label, Value);
  };
  StartAdrEdit = new QLineEdit;
  StartAdrEdit->setMaxLength(20);
  EndAdrEdit = new QLineEdit;
  EndAdrEdit->setMaxLength(20);
  ReadTimeLabel = new QLabel("0 ms");
  WriteTimeLabel = new QLabel("0 ms");
  TestAdrLabel = new QLabel("00000000");
  ErrorsLabel = new QLabel("0");
  Row("StartAdrLabel", "Start address", StartAdrEdit, "StartAdrEdit");
  Row("EndAdrLabel", "End address", EndAdrEdit, "EndAdrEdit");
  Row("sReadTimeLabel", "Read time", ReadTimeLabel, "ReadTimeLabel");
  Row("sWriteTimeLabel", "Write time", WriteTimeLabel, "WriteTimeLabel");
  Row("sTestAdrLabel", "Test address", TestAdrLabel, "TestAdrLabel");
  Row("sErrorsLabel", "Errors", ErrorsLabel, "ErrorsLabel");
  ProgressBar = new QProgressBar;
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  StartButton = new QPushButton("&Start");
  StartButton->setObjectName("StartButton");
  StartButton->setDefault(true);
  StopButton = new QPushButton("&Stop");
  StopButton->setObjectName("StopButton");
  CloseButton = new QPushButton("&Close");
  CloseButton->setObjectName("CloseButton");
  auto* Buttons = new QHBoxLayout;
  Buttons->addWidget(StartButton);
  Buttons->addWidget(StopButton);
  Buttons->addWidget(CloseButton);
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(Group);
  Layout->addWidget(ProgressBar);
  Layout->addLayout(Buttons);
  CompactLayouts(this, 6, 3);

  // Has to run before the two edits are filled, since they show the refined range.
  RefineRamTestRange();
  StartAdrEdit->setText(QString::fromStdString(LocationText(RamTestRange.Start.Space, RamTestRange.Start.Address)));
  EndAdrEdit->setText(QString::fromStdString(LocationText(RamTestRange.End.Space, RamTestRange.End.Address)));
  ZvSetPlainText(TestAdrLabel, StartAdrEdit->text());
  // Keeps polls off for the window's whole life, not just during a test; the destructor turns them
  // on again.
  EnablePolls(false);
  connect(&Timer, &QTimer::timeout, this, &ZvRamTestWindow::TestTimeout);
  // Looks up children by object name, so it must come after the buttons are created and named.
  QMetaObject::connectSlotsByName(this);
  StopButton->setEnabled(false);
  StartAdrEdit->setFocus();
}

ZvRamTestWindow::~ZvRamTestWindow() {
  Timer.stop();
  EnablePolls(true);
}

namespace {

// The smallest time per byte of single mapped transfers of the given sizes.
// The transfers lie at the start of the job's checked range, cut to it. Reads: AllRead
// (when given) becomes false when a byte could not be read; writes: when a transfer failed.
double MeasureNsPerByte(const std::vector<uint32_t>& Sizes, bool Write, const TargetRange& Range, uint8_t* Buffer,
                        bool* AllDone) {
  // 0 means nothing measured yet, so the first timed transfer always replaces it.
  double Best = 0;
  for (uint32_t Size : Sizes) {
    const TargetRange Part = Range.Part(0, Size);
    if (Part.Empty()) continue;
    // The divisor must be the bytes really moved, which are fewer than asked when the range ends
    // earlier.
    Size = uint32_t(Part.Length());
    zvclock::SleepMs(0);
    const uint64_t Start = ReadTimeStamp();
    // A failed transfer is still timed but clears the flag. Nothing here sets it to true, so the
    // caller has to start with true.
    if (!(Write ? WriteRangeUnverified(Part, Buffer) : ReadRange(Part, Buffer))) *AllDone = false;
    // 1024 bytes in 81920 ns give 80 ns per byte.
    const double Ns = TicksToNanoseconds(int64_t(ReadTimeStamp() - Start)) / Size;
    if (Best == 0 || Ns < Best) Best = Ns;
  }
  return Best;
}

}  // namespace

void ZvRamTestWindow::on_StartButton_clicked() {
  // Parsed into locals, so a bad end address does not leave RamTestRange with only its start
  // changed.
  TargetAddress Start = RamTestRange.Start, End = RamTestRange.End;
  for (auto [Edit, Into] : {std::pair{StartAdrEdit, &Start}, std::pair{EndAdrEdit, &End}}) {
    // The whole text, an address the test may write.
    RangeRules Rules;
    Rules.Write = true;
    TargetRange At;
    std::string Refusal;
    const QByteArray Text = Edit->text().trimmed().toLocal8Bit();
    if (!ParseTargetRange(std::string_view(Text.constData(), size_t(Text.size())), Rules, kResolveAsk, &At,
                          &Refusal)) {
      if (!Refusal.empty()) ZvPrint("RAM test: %.300s\n", Refusal.c_str());
      return;
    }
    *Into = {At.Space(), At.First()};
  }
  // Stored before Begin checks the pair, so even a refused range is what the next window starts
  // from.
  RamTestRange = {Start, End};
  std::string Error;
  // The tick count as seed makes the data differ from run to run.
  if (!Job.Begin(Start, End, zvclock::TickCountMs(), &Error)) {
    ZvPrint("%s\n", Error.c_str());
    return;
  }
  StopButton->setEnabled(true);
  StopButton->setFocus();
  StartAdrEdit->setEnabled(false);
  EndAdrEdit->setEnabled(false);
  // Off before the measurement below lets events through, so that a second click cannot start a
  // run inside this one.
  StartButton->setEnabled(false);
  // QProgressBar counts in int. A longer range is shown in units of four bytes: 0x100000000
  // becomes 0x40000000. UpdateDisplay must use the same shift.
  ProgressShift = Job.Length > 0x7FFFFFFF ? 2 : 0;
  ProgressBar->setRange(0, int(Job.Length >> ProgressShift));
  ProgressBar->setValue(0);

  // 4096 is also the largest size RamTestTimingSizes returns; a larger size there needs a larger
  // buffer here.
  static uint8_t Buffer[4096];
  const std::vector<uint32_t> Sizes = RamTestTimingSizes(Job.Length);
  ReadTimeLabel->setText("testing...");
  ZvProcessEvents();
  bool AllRead = true;
  ReadTimeLabel->setText(QString::fromStdString(
      RamTestTimingText(MeasureNsPerByte(Sizes, false, Job.Checked(), Buffer, &AllRead))));
  WriteTimeLabel->setText("testing...");
  ZvProcessEvents();
  // The bytes just read are written back, so the memory keeps its contents; bytes that
  // could not be read are not written (their fill is no contents), and nothing is timed.
  if (AllRead) {
    // The writes are timed with the bytes inverted and read back: memory that takes no
    // writes (flash, ROM) shows no write time for writes that did not happen. Then the
    // bytes read are written back.
    const TargetRange Timed = Job.Checked().Part(0, sizeof Buffer);
    static uint8_t Inverted[sizeof Buffer], Check[sizeof Buffer];
    // An inverted byte never equals its source (0xFF becomes 0x00), so memory that ignored the
    // writes cannot pass the compare.
    for (size_t i = 0; i < sizeof Buffer; ++i) Inverted[i] = uint8_t(~Buffer[i]);
    bool AllWritten = true;
    const double Ns = MeasureNsPerByte(Sizes, true, Job.Checked(), Inverted, &AllWritten);
    if (!ReadRange(Timed, Check) || std::memcmp(Check, Inverted, size_t(Timed.Length())) != 0) AllWritten = false;
    WriteRangeUnverified(Timed, Buffer);
    WriteTimeLabel->setText(AllWritten ? QString::fromStdString(RamTestTimingText(Ns)) : "not written");
    if (!AllWritten)
      ZvPrint("RAM test: the start of the range did not take the bytes written; its write time is not measured.\n");
  } else {
    WriteTimeLabel->setText("not measured");
    ZvPrint("RAM test: the start of the range could not be read; its write time is not measured and nothing is "
            "written back.\n");
  }
  // One step per timeout returns to the event loop between transfers, which lets Stop and Close
  // work during a long test.
  Timer.start(1);
}

void ZvRamTestWindow::TestTimeout() {
  const bool Going = Job.Step();
  UpdateDisplay();
  if (!Going) {
    // A finished test ends the same way as a click on Stop, so the controls are reset in one
    // place.
    on_StopButton_clicked();
    UpdateDisplay();
  }
}

void ZvRamTestWindow::UpdateDisplay() {
  ZvSetPlainText(TestAdrLabel, QString::fromStdString(LocationText(Job.Current.Space, Job.Current.Address)));
  ErrorsLabel->setText(QString::number(Job.Errors));
  ProgressBar->setValue(int(Job.Verified >> ProgressShift));
  ZvProcessEvents();
}

// Leaves the job as it stands, with its counters still on display. A new Start does not resume it:
// Begin resets everything and tests from the start address.
void ZvRamTestWindow::on_StopButton_clicked() {
  Timer.stop();
  StartAdrEdit->setEnabled(true);
  EndAdrEdit->setEnabled(true);
  StartButton->setEnabled(true);
  StopButton->setEnabled(false);
  StartAdrEdit->setFocus();
}

void ZvRamTestWindow::on_CloseButton_clicked() { accept(); }

int OpenRamTestWindow() {
  // The window deletes itself on closing, so the pointer must not be used after exec returns.
  auto* Window = new ZvRamTestWindow(MainWindow);
  return Window->exec();
}

ZV_COMPONENT(RamTestWindow, kLayerViews) {
  AddActionHandler("actionRAM_test", [] { OpenRamTestWindow(); });
  // The identified part's RAM becomes the range the window opens with.
  RamRangeIdentified.Add([] {
    // Replaces the shared range, typed addresses included; a window opened later refines it
    // further.
    RamTestRange.Start = {int32_t(IdentifiedRamStart.Space), IdentifiedRamStart.Address};
    RamTestRange.End = {int32_t(IdentifiedRamEnd.Space), IdentifiedRamEnd.Address};
  });
}
