// The disassembly, call-stack and breakpoint windows on the live target (Zv4's target
// layer → MirkApi.so → pvsim → QEMU with the sample firmware), checked against the cross
// binutils and against gdb-multiarch driving a second QEMU through the same stops.
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QTreeWidget>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>

#include "FrameTestApp.h"

// The widgets need the application object before the fixture's parts make a plain one.
namespace {
const bool kDebugWindowsQemuTestApp = [] {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  FrameTestApp();
  return true;
}();
}  // namespace

#include "AsmWindow.h"
#include "BptWindow.h"
#include "LiveQemuTarget.h"
#include "StackWindow.h"
#include "ZvCommandTable.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"

namespace {

// "scale+0x4" and "(scale+0x4)" → "scale".
std::string FunctionOf(const QString& SymbolText) {
  QString t = SymbolText;
  if (t.startsWith('(') && t.endsWith(')')) t = t.mid(1, t.size() - 2);
  const int plus = t.indexOf("+0x");
  if (plus >= 0) t = t.left(plus);
  return t.toStdString();
}

// The function names of gdb's "bt", innermost first.
std::vector<std::string> GdbFrames(const std::string& Output) {
  std::vector<std::string> names;
  std::regex frame(R"(^#(\d+) +(?:0x[0-9a-f]+ in )?([A-Za-z_][A-Za-z_0-9]*) \()");
  std::istringstream in(Output);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, frame)) names.push_back(m[2]);
  }
  return names;
}

// The first of Wanted that Rows does not hold in that order (other rows may lie between), or "".
std::string FirstMissingInOrder(const std::vector<std::string>& Wanted, const std::vector<std::string>& Rows) {
  size_t at = 0;
  for (const std::string& f : Wanted) {
    while (at < Rows.size() && Rows[at] != f) ++at;
    if (at == Rows.size()) return f;
    ++at;
  }
  return "";
}

// objdump's mnemonic in the form the window's text starts with: lower case, no width
// suffix.
std::string Mnemonic(const std::string& Text) {
  std::string m = Text.substr(0, Text.find_first_of(" \t"));
  for (char& c : m) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (m.size() > 2 && (m.compare(m.size() - 2, 2, ".n") == 0 || m.compare(m.size() - 2, 2, ".w") == 0))
    m.resize(m.size() - 2);
  // objdump's alias of the reverse subtract from zero.
  if (m == "negs") return "rsbs";
  if (m == "neg") return "rsb";
  return m;
}

class DebugWindowsQemu : public LiveQemuTarget {
 protected:
  void SetUp() override {
    LiveQemuTarget::SetUp();
    if (HasFatalFailure()) return;
    ZvPreferences.Flags &= ~(kPrefAsmShowAddresses | kPrefAsmShowCodeBytes | kPrefAsmFollowFocus |
                             kPrefAsmShowMacros | kPrefStackShowAnalyzed);
    ResetCommandTable();
    BuildCommandTable();
  }
  void TearDown() override {
    delete AsmWindow;
    delete BptWindow;
    delete StackWindow;
    ResetCommandTable();
    LiveQemuTarget::TearDown();
  }

  // The call-stack window's rows after a stop, as the periodic poll leaves them.
  std::vector<std::string> StackRows() {
    std::vector<std::string> rows;
    for (int i = 0; i < StackWindow->Tree->topLevelItemCount(); ++i)
      rows.push_back(FunctionOf(StackWindow->Tree->topLevelItem(i)->text(1)));
    return rows;
  }

  // The PC notification that follows a stop.
  void NotifyPc() {
    ZvFocus f;
    f.Sender = FocusSender::Debug;
    f.Type = FocusType::Pc;
    f.From = SdbLocation(CpuHooks.CpuPc.Space, CpuHooks.CpuPc.Address);
    f.To = f.From;
    f.Running = CpuHooks.CpuRunning;
    f.RunRequest = uint32_t(CpuHooks.CpuRunRequest);
    f.Pc = CpuHooks.CpuPc;
    ZvNotifyFocus(&f);
  }

  ZvAsmStatementItem* Statement(uint32_t At) { return AsmWindow->FindStatement({1, At}); }
};

TEST_P(DebugWindowsQemu, CallStackHoldsEveryFrameOfGdbsBacktrace) {
  CreateStackWindow();
  StackWindow->show();
  ASSERT_TRUE(RunEventsUntil([] { return !StackWindow->Tree->visibleRegion().isEmpty(); }, 60000));
  StackPoll(nullptr, kPollSymbolsLoaded);
  for (const char* stop : {"sample_factor", "scale", "square", "update_point"}) {
    SCOPED_TRACE(stop);
    StopAt(stop);
    StackPoll(nullptr, kPollPeriodic);
    const std::vector<std::string> rows = StackRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], stop) << "the PC frame comes first";
    EXPECT_FALSE(StackWindow->Tree->topLevelItem(0)->text(1).startsWith('(')) << "the PC frame is never in doubt";
    if (std::string(stop) == "sample_factor") {
      // scale's call lands in the PC frame's function: confirmed, so not in parentheses.
      ASSERT_GE(rows.size(), 2u);
      EXPECT_EQ(rows[1], "scale");
      EXPECT_FALSE(StackWindow->Tree->topLevelItem(1)->text(1).startsWith('('));
    }
    EXPECT_EQ(StackWindow->Tree->topLevelItem(0)->text(0).toStdString(), QString::asprintf("%08X", Pc()).toStdString());
    const std::vector<std::string> gdb = GdbFrames(RunGdbOnSecondQemu(std::string("break ") + stop + "\ncontinue\nbt\n"));
    ASSERT_GE(gdb.size(), 3u) << "gdb unwinds at least to sample_step";
    // Every gdb frame in order, extra candidates allowed between them.
    EXPECT_EQ(FirstMissingInOrder(gdb, rows), "") << "missing or out of order";
  }
  // Show Analyzed keeps the chain (the calls are fixed-target branches) and drops no gdb frame.
  StackWindow->ShowAnalyzedAction->trigger();
  const std::vector<std::string> analyzed = StackRows();
  ASSERT_GE(analyzed.size(), 3u);
  EXPECT_EQ(analyzed[0], "update_point");
  EXPECT_NE(std::find(analyzed.begin(), analyzed.end(), "sample_step"), analyzed.end());
  StackWindow->ShowAllAction->trigger();

  // While the core runs the tree stays empty.
  CpuRunControl(kRunGo);
  StackWindow->ForceRebuild();
  StackPoll(nullptr, kPollClearChangeMarks);
  EXPECT_EQ(StackWindow->Tree->topLevelItemCount(), 0);
  CpuRunControl(kRunHalt);
}

TEST_P(DebugWindowsQemu, ShowAnalyzedListsEveryCallerOfGdbsBacktrace) {
  // The users' default: only frames behind a call with a fixed target. Every caller on the
  // way to sample_factor was called with a 32-bit "bl": each must be found, none doubted.
  ZvPreferences.Flags |= kPrefStackShowAnalyzed;
  CreateStackWindow();
  StackWindow->show();
  ASSERT_TRUE(RunEventsUntil([] { return !StackWindow->Tree->visibleRegion().isEmpty(); }, 60000));
  StackPoll(nullptr, kPollSymbolsLoaded);
  StopAt("sample_factor");
  StackPoll(nullptr, kPollPeriodic);
  const std::vector<std::string> rows = StackRows();
  const std::vector<std::string> gdb = GdbFrames(RunGdbOnSecondQemu("break sample_factor\ncontinue\nbt\n"));
  ASSERT_GE(gdb.size(), 5u) << "sample_factor, scale, accumulate, sample_step, main";
  EXPECT_EQ(FirstMissingInOrder(gdb, rows), "") << "missing or out of order";
  for (int i = 0; i < StackWindow->Tree->topLevelItemCount(); ++i)
    EXPECT_FALSE(StackWindow->Tree->topLevelItem(i)->text(1).startsWith('(')) << i;
}

TEST_P(DebugWindowsQemu, ShowAnalyzedTakesNoCallerFromALinkRegisterLeftByAnEarlierCall) {
  // Back in main from sample_step: LR still points behind sample_step's own last call, but
  // main saved its return address on the stack. No sample_step frame may appear.
  ZvPreferences.Flags |= kPrefStackShowAnalyzed;
  CreateStackWindow();
  StackWindow->show();
  ASSERT_TRUE(RunEventsUntil([] { return !StackWindow->Tree->visibleRegion().isEmpty(); }, 60000));
  StackPoll(nullptr, kPollSymbolsLoaded);
  StopAt("sample_step");
  const uint32_t back = CpuHooks.CpuReadRegister(14) & ~1u;
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, back, 0));
  Go();
  DeleteAllBreakpoints();
  ASSERT_EQ(Pc(), back);
  const uint32_t lr = CpuHooks.CpuReadRegister(14) & ~1u;
  ASSERT_TRUE(lr >= Sym.at("sample_step") && lr < Sym.at("main")) << std::hex << lr << ": left by a call in sample_step";
  StackPoll(nullptr, kPollPeriodic);
  const std::vector<std::string> rows = StackRows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], "main");
  EXPECT_EQ(std::find(rows.begin(), rows.end(), "sample_step"), rows.end());
  const std::vector<std::string> gdb =
      GdbFrames(RunGdbOnSecondQemu(QString::asprintf("break *0x%x\ncontinue\nbt\n", back).toStdString()));
  EXPECT_EQ(FirstMissingInOrder(gdb, rows), "") << "missing or out of order";
}

TEST_P(DebugWindowsQemu, BreakpointsFromWindowsAndCommandsAgreeAndActOnTheCore) {
  CreateBptWindow();
  CreateAsmWindow();
  StopAt("sample_step");
  NotifyPc();
  // One from the command line, one toggled at the disassembly window's cursor.
  ExecuteCommandLine("b accumulate");
  ASSERT_EQ(BptTable.Count, 1u);
  ASSERT_NE(Statement(Sym.at("sample_step")), nullptr);
  AsmWindow->Fill({1, Sym.at("square")}, CurrentAsmRunState());
  ZvAsmStatementItem* sq = Statement(Sym.at("square"));
  ASSERT_NE(sq, nullptr);
  // The user's line: the list has the keyboard focus (a line chosen without it is not kept).
  AsmWindow->show();
  QApplication::setActiveWindow(AsmWindow);
  AsmWindow->List->setFocus();
  ASSERT_TRUE(RunEventsUntil([] { return AsmWindow->List->hasFocus(); }, 60000));
  AsmWindow->List->setCurrentItem(sq);
  EXPECT_EQ(AsmCurrentLocation().Address, Sym.at("square"));
  ToggleBreakpointAt(nullptr);
  ASSERT_EQ(BptTable.Count, 2u);
  EXPECT_EQ(BptTable.Entries[1].Address, Sym.at("square"));
  EXPECT_TRUE(sq->Marks & kAsmMarkBpt);

  QTreeWidget* tree = BptWindow->Tree;
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  for (int i = 0; i < 2; ++i) {
    const BptEntry& e = BptTable.Entries[i];
    EXPECT_EQ(tree->topLevelItem(i)->text(0), DescribeBreakpoint(e).Address);
    EXPECT_EQ(tree->topLevelItem(i)->text(1), "code");
    EXPECT_EQ(tree->topLevelItem(i)->checkState(0), Qt::Checked);
  }
  // Both named by the symbol that the engine found at the address.
  EXPECT_EQ(tree->topLevelItem(0)->text(0).toStdString(), "accumulate");
  EXPECT_EQ(tree->topLevelItem(1)->text(0).toStdString(), "square");

  // Unchecking the command's breakpoint disables it: the core runs past accumulate.
  tree->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
  EXPECT_FALSE(BptTable.Entries[0].Enabled);
  EXPECT_EQ(tree->topLevelItem(0)->checkState(0), Qt::Unchecked);
  Go();
  EXPECT_EQ(Pc(), Sym.at("square"));
  NotifyPc();
  EXPECT_TRUE(Statement(Sym.at("square"))->Marks & kAsmMarkPc);

  // Checked again, and the window's delete of square: the next stop is accumulate.
  tree->topLevelItem(0)->setCheckState(0, Qt::Checked);
  EXPECT_TRUE(BptTable.Entries[0].Enabled);
  tree->setCurrentItem(tree->topLevelItem(1));
  BptWindow->DeleteAction->trigger();
  ASSERT_EQ(BptTable.Count, 1u);
  EXPECT_EQ(tree->topLevelItemCount(), 1);
  EXPECT_FALSE(Statement(Sym.at("square")) && (Statement(Sym.at("square"))->Marks & kAsmMarkBpt));
  Go();
  EXPECT_EQ(Pc(), Sym.at("accumulate"));

  // The Delete key removes accumulate; a command's breakpoint on sample_step is then the
  // only one the core meets.
  tree->setCurrentItem(tree->topLevelItem(0));
  QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QCoreApplication::sendEvent(tree, &del);
  EXPECT_EQ(BptTable.Count, 0u);
  EXPECT_EQ(tree->topLevelItemCount(), 0);
  ExecuteCommandLine("b sample_step");
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  Go();
  EXPECT_EQ(Pc(), Sym.at("sample_step"));
  ExecuteCommandLine("b-");
  EXPECT_EQ(tree->topLevelItemCount(), 0);
}

// Twenty breakpoints in the flash, more than the FPB has code comparators: the run sets as
// many as there are comparators and warns for each of the others, and the window shows
// which is which: dark green while in the target, greyed with the reason as tool tip when
// the target did not take it. The core's FPB registers are the oracle of what was set.
TEST_P(DebugWindowsQemu, TheWindowShowsWhichBreakpointsTheTargetDidNotTake) {
  CreateBptWindow();
  StopAt("sample_step");
  // Instructions the main loop never reaches again: the core runs on with all of them set.
  std::vector<uint32_t> at;
  for (const qemutest::Instruction& i : Code) {
    const bool idle = i.Function == "Reset_Handler" || i.Function == "NMI_Handler" ||
                      i.Function == "HardFault_Handler" || i.Function == "Default_Handler";
    if (idle && i.Text.rfind(".word", 0) != 0 && at.size() < kBptTableSize) at.push_back(i.Address);
  }
  ASSERT_EQ(at.size(), size_t(kBptTableSize));
  for (uint32_t a : at) ASSERT_TRUE(AddBreakpoint(kBptCode, 1, a, 0)) << std::hex << a;
  QTreeWidget* tree = BptWindow->Tree;
  ASSERT_EQ(tree->topLevelItemCount(), int(kBptTableSize));
  const QColor greyed = tree->palette().color(QPalette::Disabled, QPalette::Text);
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    EXPECT_EQ(tree->topLevelItem(i)->foreground(0).color(), QColor(Qt::black)) << i << ": nothing set before the run";
    EXPECT_TRUE(tree->topLevelItem(i)->toolTip(1).isEmpty()) << i;
  }
  uint32_t fpCtrl = 0;
  ASSERT_TRUE(ReadTargetMemoryChecked(1, 0xE0002000, &fpCtrl, 4));
  const int comparators = int(((fpCtrl >> 12) & 3) << 4 | ((fpCtrl >> 4) & 0xF));
  ASSERT_GT(comparators, 0);
  ASSERT_LT(comparators, int(kBptTableSize));

  // Which rows say "set" and which "not set", as the window shows them; each not set one
  // was warned about.
  const QString reason = "Not set in the target when the CPU last started: all hardware comparators that could "
                         "hold it are in use.";
  auto Rows = [&](bool Running, const std::string& Output) {
    std::set<uint32_t> set;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
      SCOPED_TRACE(i);
      const BptEntry& e = BptTable.Entries[i];
      QTreeWidgetItem* item = tree->topLevelItem(i);
      const bool notSet = item->toolTip(1) == reason;
      EXPECT_EQ(item->toolTip(2), item->toolTip(1));
      // Column 0 keeps the qualified name in front of the reason.
      EXPECT_TRUE(item->toolTip(0).endsWith(item->toolTip(1))) << item->toolTip(0).toStdString();
      EXPECT_EQ(item->text(2).contains("not set in the target", Qt::CaseInsensitive), notSet)
          << item->text(2).toStdString();
      if (notSet) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(item->foreground(c).color(), greyed) << c;
        const std::string warning = QString::asprintf("Cannot load SWD breakpoint at %X.", e.Address).toStdString();
        if (!Output.empty()) EXPECT_NE(Output.find(warning), std::string::npos) << warning;
      } else {
        EXPECT_TRUE(item->toolTip(1).isEmpty()) << item->toolTip(1).toStdString();
        EXPECT_EQ(item->foreground(0).color(), QColor(Running ? Qt::darkGreen : Qt::black));
        set.insert(e.Address);
      }
      EXPECT_EQ(item->checkState(0), Qt::Checked) << "a breakpoint not set stays enabled";
    }
    return set;
  };
  // The breakpoints as the core's comparators hold them (unloading disables the unit, the
  // comparators keep their addresses).
  auto InFpb = [&] {
    std::set<uint32_t> held;
    for (int n = 0; n < comparators; ++n) {
      uint32_t comp = 0;
      EXPECT_TRUE(ReadTargetMemoryChecked(1, 0xE0002008 + 4 * uint32_t(n), &comp, 4));
      // The comparator holds the word; REPLACE says which halfword breaks (01 lower, 10 upper).
      if (comp & 1) held.insert((comp & 0x1FFFFFFC) | ((comp >> 30) == 2 ? 2u : 0u));
    }
    return held;
  };

  std::set<uint32_t> running;
  {
    ScopedPrintCapture out;
    CpuRunControl(kRunGo);
    ASSERT_TRUE(CpuHooks.CpuRunning);
    running = Rows(true, out.Text());
  }
  EXPECT_EQ(running.size(), size_t(comparators));
  CpuRunControl(kRunHalt);
  EXPECT_EQ(InFpb(), running) << "the rows shown set are the ones the FPB held";
  // Stopped, nothing is in the target; what the last start could not set stays marked.
  EXPECT_EQ(Rows(false, ""), running);

  // The set ones deleted in the window: the next start sets the next ones, and the window
  // follows without being asked.
  for (int i = 0; i < comparators; ++i) {
    tree->setCurrentItem(tree->topLevelItem(0));
    BptWindow->DeleteAction->trigger();
  }
  ASSERT_EQ(tree->topLevelItemCount(), int(kBptTableSize) - comparators);
  CpuRunControl(kRunGo);
  ASSERT_TRUE(CpuHooks.CpuRunning);
  const std::set<uint32_t> next = Rows(true, "");
  EXPECT_EQ(next, std::set<uint32_t>(at.begin() + comparators, at.begin() + 2 * comparators));
  CpuRunControl(kRunHalt);
  EXPECT_EQ(InFpb(), next);
  DeleteAllBreakpoints();
}

// A breakpoint set at a source line's code while the core runs (the margin's path) is in the
// table at once, and a line says the target takes it at the next start: the FPB, read while
// the core runs, holds no comparator for it; after a stop and a start the core stops there.
// Removed while it runs, the same line; set while stopped, none.
TEST_P(DebugWindowsQemu, ABreakpointSetWhileTheCoreRunsSaysWhenTheTargetTakesIt) {
  StopAt("sample_step");
  const uint32_t accumulate = Sym.at("accumulate");
  auto inFpb = [&] {
    for (uint32_t n = 0; n < 8; ++n) {
      uint32_t comp = 0;
      if (ReadTargetMemoryChecked(1, 0xE0002008 + 4 * n, &comp, 4) && (comp & 1) &&
          (comp & 0x1FFFFFFC) == (accumulate & ~3u))
        return true;
    }
    return false;
  };
  CpuRunControl(kRunGo);
  ASSERT_TRUE(CpuHooks.CpuRunning);
  const SdbLocation at(1, accumulate);
  {
    ScopedPrintCapture out;
    ToggleBreakpointAt(&at);
    ASSERT_EQ(BptTable.Count, 1u);
    char where[64];
    SdbFormatLocation(where, &at, false);
    EXPECT_NE(out.Text().find(std::string("The breakpoint at ") + where +
                              " is set while the CPU runs: the target takes the change at its next start.\n"),
              std::string::npos)
        << out.Text();
  }
  EXPECT_FALSE(inFpb()) << "the comparators load at a start";
  CpuRunControl(kRunHalt);
  ASSERT_TRUE(WaitStopped());
  Go();
  EXPECT_EQ(Pc(), accumulate);
  {
    ScopedPrintCapture out;
    CpuRunControl(kRunGo);
    ASSERT_TRUE(CpuHooks.CpuRunning);
    ToggleBreakpointAt(&at);
    EXPECT_EQ(BptTable.Count, 0u);
    EXPECT_NE(out.Text().find(" is removed while the CPU runs: the target takes the change at its next start."),
              std::string::npos)
        << out.Text();
    CpuRunControl(kRunHalt);
    ASSERT_TRUE(WaitStopped());
    out.Clear();
    ToggleBreakpointAt(&at);
    EXPECT_EQ(out.Text().find("while the CPU runs"), std::string::npos) << out.Text();
  }
  DeleteAllBreakpoints();
}

// Only addresses are listed, and only bytes that were read as instructions: a location that
// is no address of the CPU's memory (a frame slot, a register, as a sender passed it on)
// moves no listing, and memory the target does not give is listed as not read ("??"), never
// decoded from a fill.
TEST_P(DebugWindowsQemu, ListingsOnlyWhereThereIsAnAddressAndOnlyOfBytesRead) {
  CreateAsmWindow();
  StopAt("sample_step");
  NotifyPc();
  const CpuLocation top = AsmWindow->Top;
  ASSERT_EQ(top.Space, 1);
  for (const CpuLocation notAnAddress : {CpuLocation{kLocCfa, uint32_t(-24)}, CpuLocation{kLocFrame, 8},
                                         CpuLocation{kLocArmReg, 4}, CpuLocation{kLocStack, 8}}) {
    SCOPED_TRACE(notAnAddress.Space);
    ZvNotifyFocusRange(int(FocusSender::Other), int(FocusType::Double), notAnAddress, CpuLocation{0, 0}, true);
    EXPECT_EQ(AsmWindow->Top, top) << "nothing moves";
  }
  // A hole in both machines' memory maps: the probe's read fails, and no line is decoded.
  constexpr uint32_t kHole = 0x30000000;
  uint8_t probe[4];
  ASSERT_FALSE(ReadTargetMemoryChecked(1, kHole, probe, 4)) << "the hole reads";
  const AsmListing listing = BuildAsmListing({1, kHole}, 0);
  ASSERT_FALSE(listing.Lines.empty());
  for (const AsmLine& line : listing.Lines)
    if (line.Kind == AsmLine::StatementLine) {
      EXPECT_STREQ(line.Text, kAsmNotReadText) << std::hex << line.Location.Address;
      EXPECT_EQ(line.Length, 0u);
    }
  // The top of RAM (the initial stack pointer, the vector table's first word), where a stack
  // slot near the top lies: what reads below it is listed, what lies above is not read.
  const uint32_t ramTop = ReadTarget32(1, 0);
  uint8_t below[8], above[4];
  ASSERT_TRUE(ReadTargetMemoryChecked(1, ramTop - 8, below, 8));
  ASSERT_FALSE(ReadTargetMemoryChecked(1, ramTop, above, 4)) << std::hex << ramTop;
  const AsmListing edge = BuildAsmListing({1, ramTop - 16}, 0);
  int decoded = 0, unread = 0;
  for (const AsmLine& line : edge.Lines) {
    if (line.Kind != AsmLine::StatementLine) continue;
    const bool shown = std::string(line.Text) != kAsmNotReadText;
    if (line.Location.Address + 8 <= ramTop) EXPECT_TRUE(shown) << std::hex << line.Location.Address;
    if (line.Location.Address >= ramTop) EXPECT_FALSE(shown) << std::hex << line.Location.Address;
    decoded += shown;
    unread += !shown;
  }
  EXPECT_GT(decoded, 0);
  EXPECT_GT(unread, 0);
}

TEST_P(DebugWindowsQemu, DisassemblyRowsAgreeWithObjdump) {
  CreateAsmWindow();
  ZvPreferences.Flags |= kPrefAsmShowCodeBytes | kPrefAsmShowAddresses;
  std::map<uint32_t, const qemutest::Instruction*> byAddress;
  for (const auto& i : Code) byAddress[i.Address] = &i;
  size_t compared = 0;
  for (const char* stop : {"accumulate", "sample_step", "update_point"}) {
    SCOPED_TRACE(stop);
    StopAt(stop);
    NotifyPc();
    const uint32_t start = Sym.at(stop);
    EXPECT_EQ(AsmWindow->Top.Address, start);
    EXPECT_GE(AsmWindow->Bottom.Address + 1 - start, 128u);
    // A module line, then the symbol's own line, then its statements.
    ASSERT_GE(AsmWindow->List->count(), 3);
    EXPECT_TRUE(AsmWindow->List->item(0)->text().startsWith("--- ")) << AsmWindow->List->item(0)->text().toStdString();
    EXPECT_EQ(AsmWindow->List->item(1)->text(), QString(stop) + ":");
    ASSERT_NE(Statement(start), nullptr);
    EXPECT_EQ(Statement(start)->Marks & kAsmMarkPc, kAsmMarkPc);
    // Every statement of the function: at an objdump instruction, of its length, with its
    // mnemonic, the address and the halfwords in front.
    bool inFunction = false;
    for (int row = 0; row < AsmWindow->List->count(); ++row) {
      auto* item = dynamic_cast<ZvAsmItem*>(AsmWindow->List->item(row));
      ASSERT_NE(item, nullptr);
      if (item->Line.Kind == AsmLine::SymbolLine) {
        inFunction = item->Line.Location.Address == start;
        continue;
      }
      if (!inFunction || item->Line.Kind != AsmLine::StatementLine) continue;
      // The literal pool at the function's end is data to objdump: the comparison ends there.
      auto it = byAddress.find(item->Line.Location.Address);
      if (it == byAddress.end()) {
        inFunction = false;
        continue;
      }
      const qemutest::Instruction& ins = *it->second;
      EXPECT_EQ(ins.Function, stop);
      EXPECT_EQ(item->Line.Length, ins.Length) << ins.Text;
      const std::string text = item->text().toStdString();
      std::istringstream words(text);
      std::string address, code, mnemonic;
      words >> address >> code >> mnemonic;
      EXPECT_EQ(address, QString::asprintf("%X", ins.Address).toStdString());
      EXPECT_EQ(code.size(), size_t(ins.Length * 2)) << text;
      for (char& c : mnemonic) c = char(std::tolower(static_cast<unsigned char>(c)));
      if (mnemonic.size() > 2 && (mnemonic.compare(mnemonic.size() - 2, 2, ".n") == 0 ||
                                  mnemonic.compare(mnemonic.size() - 2, 2, ".w") == 0))
        mnemonic.resize(mnemonic.size() - 2);
      EXPECT_EQ(mnemonic, Mnemonic(ins.Text)) << text << " / " << ins.Text;
      ++compared;
    }
  }
  EXPECT_GT(compared, 20u);

  // Paging: Up on the first line lists the function in front (a short one) and keeps the
  // old first line current; Down on the last line lists the code after the listing.
  StopAt("sample_step");
  NotifyPc();  // the PC lies in the listing of the last stop: no new listing
  EXPECT_NE(AsmWindow->Top.Address, Sym.at("sample_step"));
  EXPECT_TRUE(Statement(Sym.at("sample_step"))->Marks & kAsmMarkPc);
  AsmWindow->Fill({1, Sym.at("sample_step")}, CurrentAsmRunState());
  AsmWindow->show();
  QApplication::setActiveWindow(AsmWindow);
  AsmWindow->List->setFocus();
  ASSERT_TRUE(RunEventsUntil([] { return AsmWindow->List->hasFocus(); }, 60000));
  AsmWindow->List->setCurrentRow(0);
  QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  QCoreApplication::sendEvent(AsmWindow->List, &up);
  EXPECT_EQ(AsmWindow->Top.Address, Sym.at("trigger_fault"));
  EXPECT_EQ(AsmCurrentLocation().Address, Sym.at("sample_step"));
  EXPECT_EQ(AsmWindow->List->item(1)->text(), "trigger_fault:");
  const uint32_t after = AsmWindow->Bottom.Address + 1;
  AsmWindow->List->setCurrentRow(AsmWindow->List->count() - 1);
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QCoreApplication::sendEvent(AsmWindow->List, &down);
  EXPECT_EQ(AsmCurrentLocation().Address, after);
  EXPECT_LE(AsmWindow->Top.Address, after);
  EXPECT_GE(AsmWindow->Bottom.Address, after + 127);
  AsmWindow->List->clearFocus();

  // Inside the 4 KB table of squares: 40 bytes in, the listing starts at the symbol and
  // covers 168 bytes or a little more; 600 bytes in, it begins with the module line and
  // "(name+0x258):" and covers exactly 128 bytes, an instruction across the end cut to "...".
  const uint32_t table = Sym.at("g_square_table");
  AsmWindow->Fill({1, table + 40}, CurrentAsmRunState());
  EXPECT_EQ(AsmWindow->Top.Address, table);
  EXPECT_GE(AsmWindow->Bottom.Address + 1 - table, 168u);
  EXPECT_LE(AsmWindow->Bottom.Address + 1 - table, 168u + 3);
  EXPECT_EQ(AsmWindow->List->item(1)->text(), "g_square_table:");
  AsmWindow->Fill({1, table + 600}, CurrentAsmRunState());
  EXPECT_EQ(AsmWindow->Top.Address, table + 600);
  EXPECT_EQ(AsmWindow->Bottom.Address, table + 600 + 127);
  EXPECT_TRUE(AsmWindow->List->item(0)->text().startsWith("--- "));
  EXPECT_EQ(AsmWindow->List->item(1)->text(), "(g_square_table+0x258):");
  uint32_t covered = 0;
  for (int row = 2; row < AsmWindow->List->count(); ++row) {
    auto* item = dynamic_cast<ZvAsmItem*>(AsmWindow->List->item(row));
    ASSERT_EQ(item->Line.Kind, AsmLine::StatementLine);
    EXPECT_EQ(item->Line.Location.Address, table + 600 + covered);
    covered += item->Line.Length;
    if (std::strcmp(item->Line.Text, "...") == 0) EXPECT_EQ(row, AsmWindow->List->count() - 1);
  }
  EXPECT_EQ(covered, 128u);

  // The code bytes are the target's: the first halfword of accumulate as read.
  StopAt("accumulate");
  NotifyPc();
  const uint32_t a = Sym.at("accumulate");
  EXPECT_TRUE(Statement(a)->text().contains(QString::asprintf("%04X", ReadTarget16(1, a))));

  // Running after a run request of 1 keeps the listing and drops the PC mark; after a
  // continue (4) the list says "(CPU is running)"; the next stop lists around the PC.
  CpuRunControl(kRunGo);
  NotifyPc();
  EXPECT_EQ(Statement(a)->Marks & kAsmMarkPc, 0u);
  EXPECT_GT(AsmWindow->List->count(), 3);
  CpuRunControl(kRunHalt);
  ASSERT_TRUE(WaitStopped());
  CpuRunControl(kRunContinue, 1, CpuHooks.CpuPc.Address);
  NotifyPc();
  EXPECT_EQ(AsmWindow->Texts(), QStringList{"(CPU is running)"});
  CpuRunControl(kRunHalt);
  ASSERT_TRUE(WaitStopped());
  NotifyPc();
  EXPECT_NE(Statement(CpuHooks.CpuPc.Address), nullptr);
  EXPECT_FALSE(AsmWindow->grab().isNull());
}

INSTANTIATE_TEST_SUITE_P(Machines, DebugWindowsQemu, testing::Values("microbit", "lm3s6965evb"));

}  // namespace
