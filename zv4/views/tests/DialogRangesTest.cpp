// The jobs of the memory dialogs (load memory from a file, save memory to a file, the RAM
// test) and their address fields against the Cortex-M model: every range from outside goes
// through the checked ranges, so a range that leaves its space, a space the Cortex-M lacks
// or the read-only image are refused with one line before anything is written. The model's
// own memory, read past the debugger, is the second look at what was written.
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <fstream>

#include "FrameTestApp.h"

namespace {
const bool kDialogRangesTestApp = [] {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  FrameTestApp();
  return true;
}();
}  // namespace

#include "CortexSwdFixture.h"
#include "EventRecorder.h"
#include "HostileAddresses.h"
#include "JumpWindow.h"
#include "LoadMemory.h"
#include "MemoryView.h"
#include "MemoryWindow.h"
#include "RamTest.h"
#include "SaveMemory.h"
#include "TempDir.h"
#include "ZvForms.h"

namespace {
constexpr uint32_t kRam = 0x20000000, kRamBytes = 0x4000;

class DialogRangesTest : public CortexSwdTest {
 protected:
  void SetUp() override {
    CortexSwdTest::SetUp();
    ResetRegistries();
    InstallComponents();
    StartCortex();
    ConnectCortex();
    CpuRunControl(kRunHalt);
    ASSERT_TRUE(PollUntilStopped());
    std::vector<uint8_t> Bytes(kRamBytes);
    for (size_t i = 0; i < Bytes.size(); ++i) Bytes[i] = uint8_t(i * 7 + 3);
    WithCortex([&](cm::CortexTarget& T) { T.Memory(pvsim::MemSpace::Swd).Load(kRam, Bytes); });
  }
  std::vector<uint8_t> Model(uint32_t Address, uint32_t Length) {
    return WithCortex([&](cm::CortexTarget& T) { return T.Memory(pvsim::MemSpace::Swd).Peek(Address, Length); });
  }
  std::string File(size_t Size) {
    const std::string Path = Work.File("data.bin");
    std::ofstream(Path, std::ios::binary) << std::string(Size, '\x5A');
    return Path;
  }
  TempDir Work;
};

struct Hostile {
  int32_t Kind;
  uint32_t Address;
  uint32_t Length;
  const char* Why;  // the refusal, without its consequence
};
// Ranges each job must refuse: past the top, spaces the Cortex-M lacks, the read-only image
// (for the writers), a relocatable address without a process to map it.
const Hostile kHostile[] = {
    {1, 0xFFFFFFF0, 0x20, "0x20 bytes at FFFFFFF0 go past the highest address 0xFFFFFFFF"},
    {5, 0x01000140, 4, "No CODE space on Cortex-M: CODE:140"},
    {5, 0x03000010, 4, "No XDATA space on Cortex-M: XDATA:10"},
    {6, kRam + 0x100, 4, "No SPI space on Cortex-M: SPI:20000100"},
    {7, kRam + 0x100, 4, "REL:20000100 has no target address"},
};

// The memory window's rows: bytes the target could not read (past the end of the RAM) show
// as '?' digits, never as values; the bytes that could be read show what the model holds.
TEST_F(DialogRangesTest, MemoryRowsShowBytesThatCouldNotBeReadAsUnreadable) {
  const std::vector<uint8_t> tail = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
  WithCortex([&](cm::CortexTarget& T) {
    T.Memory(pvsim::MemSpace::Swd).Load(0x2000FFF0, std::vector<uint8_t>(8, 0));
    T.Memory(pvsim::MemSpace::Swd).Load(0x2000FFF8, tail);
  });
  MemRowData row;
  TargetReader reader;
  MemReadRow(row, reader, 1, 0x2000FFF8, 16);
  const MemRowTexts bytes = MemFormatRow(row, 0x2000FFF8, 16, false, kMemHex, 1, true);
  ASSERT_EQ(bytes.Values.size(), 16u);
  EXPECT_EQ(bytes.Values[0], "A0");
  EXPECT_EQ(bytes.Values[7], "A7");
  for (size_t i = 8; i < 16; ++i) EXPECT_EQ(bytes.Values[i], "??") << i;
  EXPECT_EQ(bytes.Ascii.substr(8), std::string(8, ' '));
  MemReadRow(row, reader, 1, 0x2000FFF0, 16);
  EXPECT_EQ(MemFormatRow(row, 0x2000FFF0, 16, false, kMemHex, 4, true).Values,
            (std::vector<std::string>{"00000000", "00000000", "A3A2A1A0", "A7A6A5A4"}));
  MemReadRow(row, reader, 1, 0x2000FFFC, 8);
  EXPECT_EQ(MemFormatRow(row, 0x2000FFFC, 8, false, kMemHex, 4, true).Values,
            (std::vector<std::string>{"A7A6A5A4", "????????"}));
  MemReadRow(row, reader, 1, 0x60000000, 2);  // no memory there at all
  EXPECT_EQ(MemFormatRow(row, 0x60000000, 2, false, kMemBinary, 2, true).Values,
            (std::vector<std::string>{std::string(16, '?')}));
}

// The memory window is read-only: a double click, F2 and typed keys on a value cell open
// no editor and ask the target to write nothing; the memory keeps its bytes, which the
// window still shows.
TEST_F(DialogRangesTest, TheMemoryWindowOpensNoEditorAndWritesNothing) {
  QMdiArea Area;
  Area.resize(1000, 600);
  Area.show();
  SetFormArea(&Area);
  ZvMemWindow* W = OpenMemWindow(1, kRam, 0x40, false);
  ASSERT_NE(W, nullptr);
  QApplication::setActiveWindow(&Area);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Area));
  QTreeWidget* Tree = W->Tree();
  const std::vector<uint8_t> Before = Model(kRam, 0x40);
  QTreeWidgetItem* Row = Tree->topLevelItem(1);
  ASSERT_NE(Row, nullptr);
  const int Column = W->Columns().First + 3;
  EXPECT_EQ(Row->text(Column), QString::asprintf("%02X", Before[0x13]));
  const QModelIndex Cell = Tree->model()->index(1, Column);
  EXPECT_EQ(Tree->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_FALSE(Tree->model()->flags(Cell) & Qt::ItemIsEditable);
  ClearAccesses();
  Tree->setFocus();
  Tree->setCurrentIndex(Cell);
  auto TypeInto = [&] {
    QWidget* To = QApplication::focusWidget() ? QApplication::focusWidget() : Tree;
    QTest::keyClicks(To, "5A");
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : Tree, Qt::Key_Return);
  };
  const QPoint At = Tree->visualRect(Cell).center();
  QTest::mouseClick(Tree->viewport(), Qt::LeftButton, Qt::NoModifier, At);  // a double click: a click first
  QTest::mouseDClick(Tree->viewport(), Qt::LeftButton, Qt::NoModifier, At);
  EXPECT_TRUE(Tree->findChildren<QLineEdit*>().isEmpty()) << "a double click opens no editor";
  TypeInto();
  QTest::keyClick(Tree, Qt::Key_F2);
  EXPECT_TRUE(Tree->findChildren<QLineEdit*>().isEmpty()) << "F2 opens no editor";
  TypeInto();
  QApplication::processEvents();
  EXPECT_TRUE(Tree->findChildren<QLineEdit*>().isEmpty()) << "no editor anywhere in the tree";
  EXPECT_EQ(Tree->indexWidget(Cell), nullptr);
  EXPECT_TRUE(Accesses(pvsim::AccessOp::MemWrite).empty()) << "no write asked of the target";
  EXPECT_EQ(Model(kRam, 0x40), Before);
  // The window still reads and shows the memory.
  WithCortex([&](cm::CortexTarget& T) { T.Memory(pvsim::MemSpace::Swd).Load(kRam + 0x13, {0xC3}); });
  W->RefreshRows(0);
  EXPECT_EQ(Tree->topLevelItem(1)->text(Column), QString("\x15" "C3"));
  SetFormArea(nullptr);
}

TEST_F(DialogRangesTest, EveryDialogJobRefusesHostileRangesInOneLineAndWritesNothing) {
  const std::vector<uint8_t> Ram = Model(kRam, kRamBytes), Vectors = Model(0, 0x200);
  std::vector<Hostile> Writes(std::begin(kHostile), std::end(kHostile));
  Writes.push_back({14, kRam + 0x100, 4, "SDB:20000100 is in the loaded image, which is read-only"});
  for (const Hostile& H : Writes) {
    SCOPED_TRACE(H.Why);
    // Load memory: the file's bytes from the address on, checked before the first write.
    LoadMemoryJob Load;
    QString Error;
    EXPECT_FALSE(Load.Open(QString::fromStdString(File(H.Length)), H.Kind, H.Address, &Error));
    EXPECT_EQ(Error.toStdString(), std::string(H.Why) + "; nothing written");
    EXPECT_EQ(Load.Step(&Error), LoadMemoryJob::kFailed);
    // The RAM test writes its whole range.
    RamTestJob Test;
    std::string Refusal;
    EXPECT_FALSE(Test.Begin({H.Kind, H.Address}, {H.Kind, H.Address + H.Length - 1}, 5, &Refusal));
    const bool Wraps = uint64_t(H.Address) + H.Length - 1 > 0xFFFFFFFFu;  // its end lies below its start
    EXPECT_EQ(Refusal, Wraps ? std::string("RAM test: the end address lies before the start address.")
                             : "RAM test: " + std::string(H.Why) + "; nothing written.");
    EXPECT_FALSE(Test.Step());
  }
  for (const Hostile& H : kHostile) {
    SCOPED_TRACE(H.Why);
    // Save memory: refused before a file is made.
    SaveMemoryJob Save;
    QString Error;
    const std::string Path = Work.File("saved.bin");
    EXPECT_FALSE(Save.Open(QString::fromStdString(Path), kSaveFormatBinary, H.Kind, H.Address, H.Length, &Error));
    EXPECT_EQ(Error.toStdString(), std::string(H.Why) + "; nothing saved");
    EXPECT_NE(access(Path.c_str(), F_OK), 0);
  }
  EXPECT_EQ(Model(kRam, kRamBytes), Ram);
  EXPECT_EQ(Model(0, 0x200), Vectors);

  // A range inside the RAM is loaded, and the load writes exactly the file's bytes.
  LoadMemoryJob Load;
  QString Error;
  ASSERT_TRUE(Load.Open(QString::fromStdString(File(0x10)), 1, kRam + 0x100, &Error)) << Error.toStdString();
  while (Load.Step(&Error) == LoadMemoryJob::kGoing) {
  }
  EXPECT_EQ(Model(kRam + 0x100, 0x10), std::vector<uint8_t>(0x10, 0x5A));
  EXPECT_EQ(Model(kRam + 0x110, 4), std::vector<uint8_t>(Ram.begin() + 0x110, Ram.begin() + 0x114));
}

// The dialogs' address fields take the whole text: what is left over, a bare "0x" or a
// space the CPU lacks keeps the Start button off.
// The RAM test over memory the target does not write (its flash, a hole in the map) says
// so: no write time for writes that never happened, every byte an error, and the memory as
// it was. Over RAM the write time is measured and the RAM keeps its bytes.
TEST_F(DialogRangesTest, RamTestShowsAWriteTimeOnlyForWritesThatHappened) {
  struct {
    uint32_t Start, End;
    bool Writable;
  } const Ranges[] = {{0, 0x7FF, false}, {0x60000000, 0x600007FF, false}, {kRam, kRam + 0x7FF, true}};
  EventRecorder Events;
  for (const auto& R : Ranges) {
    SCOPED_TRACE(R.Start);
    const std::vector<uint8_t> Before = Model(R.Start, R.End - R.Start + 1);
    RamTestRange = {{1, R.Start}, {1, R.End}};
    auto* W = new ZvRamTestWindow(nullptr);
    W->StartAdrEdit->setText(QString::number(R.Start, 16));
    W->EndAdrEdit->setText(QString::number(R.End, 16));
    Events.Clear();
    W->on_StartButton_clicked();
    W->on_StopButton_clicked();
    const std::string Printed = Events.Printed();
    EXPECT_EQ(W->WriteTimeLabel->text().contains("bps"), R.Writable) << W->WriteTimeLabel->text().toStdString();
    EXPECT_EQ(Printed.find("write time is not measured") != std::string::npos, !R.Writable) << Printed;
    delete W;
    EXPECT_EQ(Model(R.Start, R.End - R.Start + 1), Before);
    if (R.Writable) continue;

    RamTestJob Job;
    std::string Error;
    ASSERT_TRUE(Job.Begin({1, R.Start}, {1, R.End}, 7, &Error)) << Error;
    while (Job.Step()) {
    }
    // A random byte may equal the flash's own: nearly every byte is an error.
    EXPECT_GT(Job.Errors, Job.Length * 9 / 10);
    EXPECT_EQ(Model(R.Start, R.End - R.Start + 1), Before);
    Events.Clear();
  }
}

TEST_F(DialogRangesTest, AddressFieldsTakeTheWholeText) {
  ZvConfig.TransferLoadFile = File(4);
  auto* Window = new ZvLoadTransferWindow(nullptr);
  for (const char* Text : {"20000020,8", "20000040 +8", "0x", "20000050+0x", "CODE:140", "SDB:20000100",
                           "SPI:20000100", "20000020;8"}) {
    Window->AdrEdit->setText(QString::fromLatin1(Text));
    EXPECT_FALSE(Window->StartButton->isEnabled()) << Text;
  }
  Window->AdrEdit->setText("20000020");
  EXPECT_TRUE(Window->StartButton->isEnabled());
  EXPECT_EQ(ZvConfig.LoadAddress.Value, 0x20000020u);
  delete Window;
}

// The Jump dialog's text goes through the checked ranges as a whole: each hostile text of
// the campaign's table is refused with one line, the cursor is not moved (no location is
// posted) and the core stays where it stopped. A good address moves the cursor there.
TEST_F(DialogRangesTest, TheJumpDialogRefusesHostileTextsInOneLineAndMovesNothing) {
  // The location events besides what the target layer posts.
  struct Recorder : EventRecorder {
    bool event(QEvent* E) override {
      if (E->type() == QEvent::Type(kZvShowDebugLocation)) {
        auto* e = static_cast<ZvCustomEvent*>(E);
        Moves.push_back({int32_t(e->Value2), e->Value3});
      }
      return EventRecorder::event(E);
    }
    std::vector<std::pair<int32_t, uint32_t>> Moves;
  } Events;
  auto* Window = new ZvJumpWindow(nullptr);
  const CpuLocation Stopped = CpuHooks.CpuPc;
  for (const char* Text : hostile::AddressTexts()) {
    // The loaded image (SDB:) is readable: the cursor may show it.
    if (QString::fromLatin1(Text).startsWith("sdb:", Qt::CaseInsensitive)) continue;
    SCOPED_TRACE(Text);
    Events.Clear();
    Events.Moves.clear();
    Window->Combo->setEditText(QString::fromLatin1(Text));
    Window->returnPressed();
    const std::string Printed = Events.Printed();
    EXPECT_EQ(std::count(Printed.begin(), Printed.end(), '\n'), 1) << Printed;
    EXPECT_EQ(Printed.rfind("Move cursor: ", 0), 0u) << Printed;
    EXPECT_TRUE(Events.Moves.empty()) << Printed;
  }
  EXPECT_EQ(CpuHooks.CpuPc.Space, Stopped.Space);
  EXPECT_EQ(CpuHooks.CpuPc.Address, Stopped.Address);
  CpuRunControl(kRunHalt);
  ASSERT_TRUE(PollUntilStopped());
  EXPECT_EQ(CpuHooks.CpuPc.Address, Stopped.Address) << "the core did not move";

  Events.Clear();
  Events.Moves.clear();
  Window->Combo->setEditText("20000020");
  Window->returnPressed();
  Events.Take();
  EXPECT_EQ(Events.Printed(), "");
  EXPECT_EQ(Events.Moves, (std::vector<std::pair<int32_t, uint32_t>>{{1, 0x20000020u}}));
  delete Window;
}
}  // namespace
