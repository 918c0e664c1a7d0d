// The rows of the breakpoint, call-stack and disassembly windows for given table entries,
// frames and code bytes, and the breakpoint window's check boxes on the engine's table.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSignalBlocker>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QProxyStyle>
#include "AsmWindow.h"
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <thread>

#include "EventPump.h"
#include "FrameTestApp.h"

namespace {
const bool kDebugWindowsTestApp = [] {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  FrameTestApp();
  return true;
}();
}  // namespace

#include "AsmListing.h"
#include "BptWindow.h"
#include "Breakpoints.h"
#include "CallStack.h"
#include "HostileText.h"
#include "ProbeBinding.h"
#include "ShownText.h"
#include "StackWindow.h"
#include "StaleMarks.h"
#include "TargetFixture.h"
#include "TargetMemory.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvMainWindow.h"
#include "ZvPoll.h"
#include "TargetSeams.h"

namespace {

BptEntry Entry(uint32_t Type, uint32_t Origin, int32_t Space, uint32_t Address, uint32_t Size, const char* Symbol,
               uint32_t Offset, bool Enabled = true, bool Loaded = false) {
  BptEntry e{};
  e.Type = Type;
  e.Origin = Origin;
  e.Space = Space;
  e.Address = Address;
  e.Size = Size;
  std::snprintf(e.Symbol, sizeof e.Symbol, "%s", Symbol);
  e.Offset = Offset;
  e.Enabled = Enabled;
  e.Loaded = Loaded;
  return e;
}

TEST(BreakpointRows, ColumnsForEachKindOfEntry) {
  ResetConfigRecord();
  struct Case {
    BptEntry E;
    const char *Address, *ToolTip, *Type, *Info;
    bool Checked, Toggleable;
  } cases[] = {
      {Entry(kBptCode, 0, 1, 0x1000, 1, "{fw.elf|main.c}clamp", 0x10), "clamp+0x10", "{fw.elf|main.c}clamp", "code",
       "fw.elf|main.c", true, true},
      {Entry(kBptCode, 0, 1, 0x1000, 1, "main", 0, false), "main", "", "code", "", false, true},
      {Entry(kBptData, 0, 1, 0x20000000, 4, "", 0), "20000000..20000003", "", "data", "", true, true},
      {Entry(kBptCode, 0, 1, 0x00000400, 1, "", 0), "00000400", "", "code", "", true, true},
      {Entry(kBptCode, 1, 1, 0x40000, 0x10000, "", 0, false), "00040000..0004FFFF", "", "code",
       "Automatic breakpoint", true, false},
      {Entry(kBptCode, 2, 1, 0xFEF000, 0x500, "", 0), "00FEF000..00FEF4FF", "", "code", "Invoke boot ROM", true,
       false},
      {Entry(kBptWrite, 0, kLocRelocatable, 0x24, 1, "", 0), "REL:24", "", "write", "REL:24", true,
       true},
      {Entry(kBptProfStart, 0, 1, 0x10, 1, "name}", 0), "", "name}", "profiling start", "", true, true},
  };
  for (const Case& c : cases) {
    const BptRowView row = DescribeBreakpoint(c.E);
    SCOPED_TRACE(c.Address);
    EXPECT_EQ(row.Address.toStdString(), c.Address);
    EXPECT_EQ(row.AddressToolTip.toStdString(), c.ToolTip);
    EXPECT_EQ(row.Type.toStdString(), c.Type);
    EXPECT_EQ(row.Info.toStdString(), c.Info);
    EXPECT_EQ(row.Checked, c.Checked);
    EXPECT_EQ(row.Toggleable, c.Toggleable);
  }
  // Entries the last start left out of the target: said in the Info column, the reason as
  // the tool tip; a loaded entry (set again at a later start) is not marked.
  const struct {
    BptEntry E;
    uint8_t NotSet;
    bool Loaded;
    const char *Info, *ToolTip;
  } notSet[] = {
      {Entry(kBptCode, 0, 1, 0x1000, 1, "", 0), kBptNotSetNoComparator, false, "Not set in the target",
       "Not set in the target when the CPU last started: all hardware comparators that could hold it are in use."},
      {Entry(kBptCode, 0, 1, 0x20000000, 1, "{fw.elf|main.c}ram_code", 0), kBptNotSetUnreadable, false,
       "fw.elf|main.c (not set in the target)",
       "Not set in the target when the CPU last started: the instruction to replace could not be read."},
      {Entry(kBptProfEnd, 0, 1, 0x10, 1, "", 0), kBptNotSetNoComparatorForType, false, "Not set in the target",
       "Not set in the target when the CPU last started: the debug module has no comparator for this type."},
      {Entry(kBptCode, 0, 1, 0x1000, 1, "", 0), kBptNotSetNone, false, "", ""},
      {Entry(kBptCode, 0, 1, 0x1000, 1, "", 0), kBptNotSetNoComparator, true, "", ""},
  };
  for (const auto& c : notSet) {
    BptEntry e = c.E;
    e.NotSet = c.NotSet;
    e.Loaded = c.Loaded;
    const BptRowView row = DescribeBreakpoint(e);
    SCOPED_TRACE(c.ToolTip);
    EXPECT_EQ(row.NotSet, *c.ToolTip != 0);
    EXPECT_EQ(row.Info.toStdString(), c.Info);
    EXPECT_EQ(row.NotSetToolTip.toStdString(), c.ToolTip);
  }
  // A symbol field without its terminating zero is read to its end, not past it.
  BptEntry full = Entry(kBptCode, 0, 1, 0, 1, "", 0);
  std::memset(full.Symbol, 'a', sizeof full.Symbol);
  EXPECT_EQ(DescribeBreakpoint(full).Address.size(), int(sizeof full.Symbol));
}

TEST(BreakpointWindow, MirrorsTheTableAndItsCheckBoxesEnable) {
  ResetTargetLayer();
  CreateBptWindow();
  ASSERT_NE(BptWindow, nullptr);
  for (uint32_t i = 0; i < 5; ++i) BptTable.Entries[i] = Entry(kBptCode, 0, 1, 0x100 + 4 * i, 1, "", 0);
  BptTable.Entries[4].Origin = 1;
  BptTable.Count = 5;
  BptWindow->Fill();
  QTreeWidget* tree = BptWindow->Tree;
  ASSERT_EQ(tree->topLevelItemCount(), 5);
  EXPECT_FALSE(tree->topLevelItem(4)->flags() & Qt::ItemIsEnabled) << "automatic entries are greyed";
  EXPECT_EQ(tree->topLevelItem(4)->text(2), "Automatic breakpoint");

  // Unchecking a user breakpoint disables it; the refresh repaints without enabling again.
  tree->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(BptTable.Entries[1].Enabled, 0);
  EXPECT_EQ(tree->topLevelItem(1)->checkState(0), Qt::Unchecked);
  BptTable.Entries[1].Enabled = 1;  // the engine's own change, shown by the next report
  UpdateBptViews();
  EXPECT_EQ(tree->topLevelItem(1)->checkState(0), Qt::Checked);
  EXPECT_EQ(BptTable.Entries[1].Enabled, 1) << "the fill's check changes call nobody";

  // A table that shrinks from 5 to 2 leaves 2 rows.
  BptTable.Count = 2;
  UpdateBptViews();
  EXPECT_EQ(tree->topLevelItemCount(), 2);
  EXPECT_FALSE(BptWindow->grab().isNull());
  delete BptWindow;
  EXPECT_EQ(BptWindow, nullptr);
  ResetTargetLayer();
}

// A breakpoint's symbol (its tip holds the whole name) comes from a project or a program's
// file: the tip shows it as written and opens nothing it names.
TEST(BreakpointWindow, ASymbolsTipShowsItAsWritten) {
  hostile::ResourceTrap trap;
  const QString before = QDir::currentPath();
  QDir::setCurrent(QString::fromStdString(trap.Path()));
  ResetTargetLayer();
  CreateBptWindow();
  ASSERT_NE(BptWindow, nullptr);
  // The entry keeps its symbol as 8-bit text (read as Latin-1).
  std::vector<hostile::Text> rows;
  for (const hostile::Text& row : hostile::ShortTexts())
    if (QString::fromLatin1(row.Written.toLatin1()) == row.Written) rows.push_back(row);
  for (size_t i = 0; i < rows.size(); ++i)
    BptTable.Entries[i] = Entry(kBptCode, 0, 1, uint32_t(0x100 + 4 * i), 1,
                                ("{fw.elf|" + rows[i].Written + "}f").toLatin1().constData(), 0);
  BptTable.Count = uint32_t(rows.size());
  BptWindow->Fill();
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].What);
    EXPECT_EQ(hostile::TipReads(BptWindow->Tree->topLevelItem(int(i))->toolTip(0), BptWindow->Tree),
              "{fw.elf|" + rows[i].Shown + "}f");
  }
  EXPECT_EQ(trap.Opened(), "");
  delete BptWindow;
  ResetTargetLayer();
  QDir::setCurrent(before);
}

TEST(BreakpointWindow, AnotherThreadsReportRunsOnTheGuiThread) {
  ResetTargetLayer();
  InstallComponents();  // UpdateBptViews in the engine's seam and on event 1008
  EventPump pump;
  ZvSetEventReceiver(&pump);
  CreateBptWindow();
  BptTable.Entries[0] = Entry(kBptCode, 0, 1, 0x100, 1, "main", 0);
  BptTable.Count = 1;
  std::atomic<bool> done{false};
  std::thread engine([&] {
    TargetSeams.UpdateBptViews();
    done = true;
  });
  EXPECT_TRUE(RunEventsUntil([&] { return done.load(); }, 60000));
  engine.join();
  ASSERT_EQ(BptWindow->Tree->topLevelItemCount(), 1) << "filled before the engine's thread went on";
  EXPECT_EQ(BptWindow->Tree->topLevelItem(0)->text(0), "main");
  ZvSetEventReceiver(nullptr);
  delete BptWindow;
  ResetTargetLayer();
}

TEST(DisassemblyText, CodeBytesAndInstructionColumns) {
  const uint8_t code[8] = {0x80, 0xB5, 0x00, 0xF0, 0x12, 0xF8, 0x34, 0x12};
  struct Case {
    uint32_t Cpu;
    uint16_t N;
    const char* Text;
  } cases[] = {
      {kCpuCortexM, 2, "B580     "},          {kCpuCortexM, 4, "B580F000 "},
      {kCpuCortexM, 1, "80       "},          {kCpuCortexM, 3, "80B500       "},
      {kCpuM14k, 8, "B580F000F8121234 "},   {kCpuXtensa, 3, "00B580   "},
      {kCpuXtensa, 4, "F000B580 "},          {kCpuXtensa, 8, "1234F812F000B580  "},
      {kCpuCr16c, 2, "80B5         "},
  };
  for (const Case& c : cases) EXPECT_EQ(AsmCodeBytes(code, c.N, c.Cpu).toStdString(), c.Text) << c.Cpu << "/" << c.N;
  EXPECT_EQ(AsmInstructionText("push\t{r7, lr}").toStdString(), "push   {r7, lr}");
  EXPECT_EQ(AsmInstructionText("ldrsbt\tr0,\t[r1]").toStdString(), "ldrsbt r0, [r1]");
  EXPECT_EQ(AsmInstructionText("vcvtr.s32\ts0").toStdString(), "vcvtr.s32 s0");
  EXPECT_EQ(AsmInstructionText("...").toStdString(), "...");

  BptEntry user = Entry(kBptCode, 0, 1, 0, 1, "", 0);
  EXPECT_EQ(AsmBreakpointMark(user), kAsmMarkBpt);
  user.Enabled = 0;
  EXPECT_EQ(AsmBreakpointMark(user), kAsmMarkBptDisabled);
  EXPECT_EQ(AsmBreakpointMark(Entry(kBptProfEnd, 0, 1, 0, 1, "", 0)), kAsmMarkProfileEnd);
  EXPECT_EQ(AsmBreakpointMark(Entry(kBptCode, 1, 1, 0, 1, "", 0)), 0u);
  EXPECT_EQ(AsmBreakpointMark(Entry(kBptData, 0, 1, 0, 4, "", 0)), 0u);
  EXPECT_STREQ(AsmMarkIcon(kAsmMarkPc | kAsmMarkBptDisabled | kAsmMarkProfileEnd), ":/pc_bpt_disabled_16x16.ico");
  EXPECT_STREQ(AsmMarkIcon(0), ":/none_16x16.ico");
}

StackEntry Frame(const char* Name, uint32_t Address, uint32_t Start, uint32_t Target, bool Pc = false) {
  StackEntry e;
  std::snprintf(e.Name, sizeof e.Name, "%s", Name);
  e.IsPcFrame = Pc;
  e.Space = 1;
  e.Address = Address;
  e.Offset = Address - Start;
  e.FunctionStart = {1, Start};
  e.FunctionSize = 0x40;
  e.Target = {1, Target};
  return e;
}

TEST(CallStackFrames, MergeConfirmsCallsIntoListedFunctions) {
  // inner (PC) ← middle calls inner ← outer calls something not listed.
  StackList main{Frame("inner", 0x104, 0x100, kNoCallTarget, true), Frame("middle", 0x208, 0x200, 0x100),
                 Frame("outer", 0x30C, 0x300, 0x900)};
  StackList isp, result;
  MergeFrames(result, isp, main);
  ASSERT_EQ(result.size(), 3u);
  std::vector<std::string> all, analyzed;
  for (const StackEntry& f : result) all.push_back(DescribeFrame(f, true).Symbol.toStdString());
  EXPECT_EQ(all, (std::vector<std::string>{"inner+0x4", "middle+0x8", "(outer+0xC)"}));
  EXPECT_EQ(DescribeFrame(result.back(), false).Symbol, "outer+0xC");
  EXPECT_EQ(DescribeFrame(result.front(), true).Address, "00000104");

  // A run of identical neighbours keeps its last.
  StackList dup{Frame("a", 0x10, 0x10, 1), Frame("a", 0x10, 0x10, 1), Frame("b", 0x20, 0x20, 1)};
  dup.front().Score = 7;
  RemoveDuplicateFrames(dup);
  ASSERT_EQ(dup.size(), 2u);
  EXPECT_EQ(dup.front().Score, 0u);

  // A flagged frame takes the next frame of the interrupt stack after it.
  StackList main2{Frame("task", 0x104, 0x100, kNoCallTarget, true), Frame("isr", 0x208, 0x200, 0x100)};
  main2.back().Flagged = true;
  StackList isp2{Frame("irq", 0x404, 0x400, 0x200)}, result2;
  MergeFrames(result2, isp2, main2);
  std::vector<std::string> names;
  for (const StackEntry& f : result2) names.push_back(f.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"task", "isr", "irq"}));
  EXPECT_TRUE(isp2.empty());
  EXPECT_EQ(result2.front().Score, 4096u);
}

TEST(CallStackWindow, ACpuWithoutStackSupportSaysSo) {
  ResetTargetLayer();
  ZvConfig.Cpu = kCpuArm7;
  CreateStackWindow();
  StackPoll(nullptr, kPollSymbolsLoaded);
  ASSERT_EQ(StackWindow->Tree->topLevelItemCount(), 1);
  EXPECT_EQ(StackWindow->Tree->topLevelItem(0)->text(1), "Stack information is not available for current CPU");
  StackPoll(nullptr, kPollSymbolsReplacing);
  EXPECT_EQ(StackWindow->Tree->topLevelItemCount(), 0);
  EXPECT_FALSE(StackWindow->Active);
  delete StackWindow;
  ResetTargetLayer();
}

// What the windows read is current only while the target answers: a probe library's
// probe must be open and reachable (a killed pvsim leaves it lost), its link to the target
// up (a killed QEMU takes it down) and the last poll answered. A crash dump never ages.
TEST(StaleTarget, EveryWayOfLosingTheTargetMarksTheWindowsAndACrashDumpNone) {
  struct Case {
    const char* Name;
    uint32_t Box;
    bool Open, Lost, LinkOk, Silent, Dump;
    bool Stale;
  };
  const Case kCases[] = {
      {"answering", 6, true, false, true, false, false, false},
      {"no probe library configured", 0, false, false, true, false, false, false},
      {"no probe open", 6, false, false, true, false, false, true},
      {"probe lost", 6, true, true, true, false, false, true},
      {"link down", 6, true, false, false, false, false, true},
      {"target silent", 6, true, false, true, true, false, true},
      {"crash dump, no probe", 6, false, false, true, false, true, false},
  };
  for (const Case& c : kCases) {
    ResetTargetLayer();
    ZvConfig.Box = c.Box;
    ProbeOpen = c.Open;
    ProbeLost = c.Lost;
    ProbeLinkOk = c.LinkOk ? 1 : 0;
    TargetSilent = c.Silent;
    static bool Dump;
    Dump = c.Dump;
    TargetSeams.CrashdumpLoaded = [] { return Dump; };
    const char* text = TargetStaleText();
    if (c.Stale)
      EXPECT_STREQ(text, "*** No target on Pluvo ***") << c.Name;
    else
      EXPECT_EQ(text, nullptr) << c.Name;
  }
  ProbeOpen = false;
  TargetSilent = false;
  ResetTargetLayer();
}

// The call stack shows the one row while the target is away and its frames again after;
// the value trees show the text in place of every value, children too, and get their texts
// back.
TEST(StaleTarget, TheCallStackAndTheValueTreesShowTheTextAndComeBack) {
  ResetTargetLayer();
  ZvConfig.Cpu = kCpuCortexM;
  ZvConfig.Box = 6;
  ProbeOpen = true;
  CreateStackWindow();
  InstallComponents();
  StackPoll(nullptr, kPollSymbolsLoaded);
  CheckTargetStale();
  StackWindow->Tree->clear();
  auto* frame = new ZvWatchItem(StackWindow->Tree);
  frame->setText(1, "main");

  ProbeLinkOk = 0;  // the probe's link went down
  EXPECT_STREQ(CheckTargetStale(), "*** No target on Pluvo ***");
  ASSERT_EQ(StackWindow->Tree->topLevelItemCount(), 1);
  EXPECT_EQ(StackWindow->Tree->topLevelItem(0)->text(1), "*** No target on Pluvo ***");
  for (int code : {kPollClearChangeMarks, kPollSymbolsLoaded}) {  // a refresh or a rebuild keeps it
    StackPoll(nullptr, code);
    ASSERT_EQ(StackWindow->Tree->topLevelItemCount(), 1) << code;
    EXPECT_EQ(StackWindow->Tree->topLevelItem(0)->text(1), "*** No target on Pluvo ***") << code;
  }

  ProbeLinkOk = 1;
  EXPECT_EQ(CheckTargetStale(), nullptr);
  for (int i = 0; i < StackWindow->Tree->topLevelItemCount(); ++i)
    EXPECT_NE(StackWindow->Tree->topLevelItem(i)->text(1), "*** No target on Pluvo ***");

  QTreeWidget values;
  values.setColumnCount(3);
  auto* top = new ZvWatchItem(&values);
  top->ValueText = "0x0000002A";
  top->setText(2, top->ValueText);
  auto* member = new ZvWatchItem(top);
  member->ValueText = "7";
  member->setText(2, member->ValueText);
  ZvWatchEntry unknown;  // a watch that names no symbol: never read, its message stays
  unknown.Result = 0;
  auto* unresolved = new ZvWatchItem(&values);
  unresolved->Entry = &unknown;
  unresolved->ValueText = "Unknown symbol";
  unresolved->setText(2, unresolved->ValueText);
  MarkValuesStale(&values, 2, "*** No target on Pluvo ***");
  MarkValuesStale(&values, 2, "*** No target on Pluvo ***");  // twice: the old text is kept once
  EXPECT_EQ(unresolved->text(2), "Unknown symbol");
  EXPECT_EQ(top->text(2), "*** No target on Pluvo ***");
  EXPECT_EQ(member->ValueText, "*** No target on Pluvo ***");
  MarkValuesStale(&values, 2, nullptr);
  EXPECT_EQ(top->text(2), "0x0000002A");
  EXPECT_EQ(top->ValueText, "0x0000002A");
  EXPECT_EQ(member->text(2), "7");

  delete StackWindow;
  ProbeOpen = false;
  ResetTargetLayer();
}

}  // namespace

namespace {
// A style of a finer screen: its small icons are larger than the mark pictures.
class FineScreenStyle : public QProxyStyle {
 public:
  FineScreenStyle() : QProxyStyle("Fusion") {}
  int pixelMetric(PixelMetric Metric, const QStyleOption* Option, const QWidget* Widget) const override {
    if (Metric == PM_SmallIconSize || Metric == PM_ListViewIconSize) return 24;
    return QProxyStyle::pixelMetric(Metric, Option, Widget);
  }
};
}  // namespace

// Every statement row of the disassembly, with the PC's arrow, a breakpoint's dot or no
// mark, is one row high and starts its text at one column, whatever the style's icon size.
TEST(AsmWindowRows, MarkedAndPlainRowsShareHeightAndTextColumn) {
  CreateAsmWindow();
  ASSERT_NE(AsmWindow, nullptr);
  FineScreenStyle Style;
  AsmWindow->List->setStyle(&Style);
  const uint32_t Marks[] = {0, kAsmMarkPc, kAsmMarkBpt, kAsmMarkPc | kAsmMarkBpt, kAsmMarkBptDisabled, 0};
  std::vector<ZvAsmStatementItem*> Rows;
  for (uint32_t M : Marks) {
    AsmLine Line;
    Line.Location = {1, uint32_t(0x100 + 2 * Rows.size())};
    Line.Length = 2;
    std::snprintf(Line.Text, sizeof Line.Text, "movs\tr0, #%u", unsigned(Rows.size()));
    auto* Item = new ZvAsmStatementItem(Line);
    Item->Marks = M;
    Item->Refresh();
    AsmWindow->List->addItem(Item);
    Rows.push_back(Item);
  }
  AsmWindow->resize(400, 300);
  AsmWindow->show();
  QCoreApplication::processEvents();
  const QRect First = AsmWindow->List->visualItemRect(Rows[0]);
  for (size_t I = 1; I < Rows.size(); ++I) {
    SCOPED_TRACE(Marks[I]);
    EXPECT_EQ(AsmWindow->List->visualItemRect(Rows[I]).height(), First.height());
    // The text starts after the picture: the same picture width on every row.
    const QSize Decoration = AsmWindow->List->iconSize().isValid()
                                 ? AsmWindow->List->iconSize()
                                 : QSize(Style.pixelMetric(QStyle::PM_SmallIconSize, nullptr, nullptr),
                                         Style.pixelMetric(QStyle::PM_SmallIconSize, nullptr, nullptr));
    EXPECT_EQ(Rows[I]->icon().actualSize(Decoration), Rows[0]->icon().actualSize(Decoration));
  }
  AsmWindow->List->setStyle(nullptr);
  delete AsmWindow;
}

// The docks in the main window of the program: made at the dock step, in the dock areas,
// and the Breakpoints action shows the breakpoint window.
#include "MainWindowFixture.h"

namespace {
class DebugDocksInMainWindow : public mainwindow_test::MainWindowTest {};

TEST_F(DebugDocksInMainWindow, DocksAreBuiltAndTheBreakpointsActionShowsItsWindow) {
  InstallComponents();  // the debug windows' components beside the recorded steps
  Open();
  for (const char* name : {"ZvAsm", "ZvBpt", "ZvStack"}) {
    auto* dock = Window->findChild<QDockWidget*>(name);
    ASSERT_NE(dock, nullptr) << name;
    EXPECT_NE(Window->dockWidgetArea(dock), Qt::NoDockWidgetArea) << name;
  }
  EXPECT_EQ(Window->findChild<QDockWidget*>("ZvAsm")->windowTitle(), "Disassembly");
  EXPECT_EQ(Window->findChild<QDockWidget*>("ZvBpt")->windowTitle(), "Breakpoints");
  EXPECT_EQ(Window->findChild<QDockWidget*>("ZvStack")->windowTitle(), "Call Stack");
  BptWindow->hide();
  Window->findChild<QAction*>("actionBreakpoints")->trigger();
  QCoreApplication::processEvents();
  EXPECT_TRUE(BptWindow->isVisible());
  EXPECT_FALSE(Output().contains("Breakpoints: not available")) << Output().toStdString();
  EXPECT_FALSE(Window->grab().isNull());
}

// A window the user closed comes back: from its Window menu entry, and by every action that
// works in it (Find symbol in the browser; Toggle breakpoint on the disassembly's cursor).
TEST_F(DebugDocksInMainWindow, AClosedWindowComesBackFromTheMenuAndWithTheActionsThatWorkInIt) {
  InstallComponents();
  Open();
  Window->show();
  QCoreApplication::processEvents();
  const char* kDocks[] = {"ZvAsm", "ZvContext", "ZvStack", "ZvBrowse"};
  for (const char* name : kDocks) {
    auto* dock = Window->findChild<QDockWidget*>(name);
    ASSERT_NE(dock, nullptr) << name;
    dock->close();
  }
  QCoreApplication::processEvents();
  QMenu* menu = Window->findChild<QMenu*>("menuWindow");
  ASSERT_NE(menu, nullptr);
  emit menu->aboutToShow();
  for (const char* name : {"ZvContext", "ZvStack"}) {
    auto* entry = menu->findChild<QAction*>(QString("actionDock_") + name);
    ASSERT_NE(entry, nullptr) << name;
    entry->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(Window->findChild<QDockWidget*>(name)->isVisible()) << name;
  }

  Window->findChild<QAction*>("actionFindSymbol")->trigger();
  QCoreApplication::processEvents();
  auto* browse = Window->findChild<QDockWidget*>("ZvBrowse");
  EXPECT_TRUE(browse->isVisible());

  AsmLine line;
  line.Location = {1, 0x100};
  line.Length = 2;
  std::snprintf(line.Text, sizeof line.Text, "movs\tr0, #0");
  auto* row = new ZvAsmStatementItem(line);
  AsmWindow->List->addItem(row);
  {
    QSignalBlocker picked(AsmWindow->List);  // the line the user picked before closing the window
    AsmWindow->List->setCurrentItem(row);
  }
  ASSERT_FALSE(AsmWindow->isVisible());
  Window->findChild<QAction*>("actionToggle_breakpoint")->trigger();
  QCoreApplication::processEvents();
  EXPECT_TRUE(AsmWindow->isVisible()) << "the line the breakpoint went to is shown";
  EXPECT_TRUE(IsBreakpointAt(1, 0x100));
  DeleteAllBreakpoints();
  Window->hide();
}

// The tab the user left in front of the bottom dock area comes back in front after a
// restart: the watch dock, shown at every start, takes the front only when it was closed.
TEST_F(DebugDocksInMainWindow, TheTabInFrontComesBackAfterARestart) {
  InstallComponents();
  for (const char* front : {"ZvStack", "ZvContext", "ZvWatches"}) {
    SCOPED_TRACE(front);
    Open();
    auto* watches = Window->findChild<QDockWidget*>("ZvWatches");
    ASSERT_NE(watches, nullptr);
    ASSERT_TRUE(Window->tabifiedDockWidgets(watches).contains(Window->findChild<QDockWidget*>(front)) ||
                std::string(front) == "ZvWatches");
    Window->findChild<QDockWidget*>(front)->raise();
    QCoreApplication::processEvents();
    ASSERT_TRUE(Window->findChild<QDockWidget*>(front)->isVisible());
    Window->close();
    delete Window;
    Window = nullptr;
    mainwindow_test::Steps.clear();
    Open();
    EXPECT_TRUE(Window->findChild<QDockWidget*>(front)->isVisible());
    delete Window;
    Window = nullptr;
    mainwindow_test::Steps.clear();
  }
  // A watch dock the user closed is shown again at the start.
  Open();
  Window->findChild<QDockWidget*>("ZvWatches")->close();
  Window->close();
  delete Window;
  Window = nullptr;
  mainwindow_test::Steps.clear();
  Open();
  EXPECT_TRUE(Window->findChild<QDockWidget*>("ZvWatches")->isVisible());
}
}  // namespace
