// The SWD module's windows on the frame's tree and view forms, against the virtual
// probe's Cortex-M model: the survey tree, its keys, the break-in view and its refresh.
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>
#include <cstdlib>

#include "FrameTestApp.h"
#include "ZvRegistry.h"
#include "ZvTreeForm.h"
#include "ZvViewForm.h"

// The widgets need the application object before a fixture's event recorder would make
// a plain one.
namespace {
const bool kSwdWindowsTestApp = [] {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  FrameTestApp();
  return true;
}();
}  // namespace

#include "CortexSwdFixture.h"
#include "CortexViews.h"
#include "Faults.h"

namespace {

class SwdWindowsTest : public CortexSwdTest {
 protected:
  void SetUp() override {
    CortexSwdTest::SetUp();
    ResetRegistries();
    InstallComponents();
    Area = std::make_unique<QMdiArea>();
    Area->resize(800, 600);
    Area->show();
    SetFormArea(Area.get());
  }
  void TearDown() override {
    SetFormArea(nullptr);
    Area.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CortexSwdTest::TearDown();
  }
  ZvTreeForm* OnlyTree() {
    auto Trees = Area->findChildren<ZvTreeForm*>();
    return Trees.size() == 1 ? Trees[0] : nullptr;
  }
  std::unique_ptr<QMdiArea> Area;
};

TEST_F(SwdWindowsTest, SurveyTreeOpensOnceRescansAndCloses) {
  StartCortex(cm::CortexM0());
  Connect();
  ShowSwdRegisters();
  ZvTreeForm* Tree = OnlyTree();
  ASSERT_NE(Tree, nullptr);
  EXPECT_EQ(Tree->windowTitle(), "SWD Registers");
  const QString Text = TreeAllText(Tree->Tree);
  EXPECT_TRUE(Text.startsWith("AP[00] IDR 0x04770021, MEM-AP AHB, Base 0xE00FF003 \n")) << Text.toStdString();
  EXPECT_TRUE(Text.contains("ROMTABLE[0x4] 0xFFF02003\n  Base 0xE0001000, Class 0xe, Generic IP")) << Text.toStdString();
  EXPECT_TRUE(Text.endsWith("CPUID 0x410CC200 ARM Cortex-M0 r0p0 \n")) << Text.toStdString();
  const int Items = Tree->Tree->topLevelItemCount();

  ShowSwdRegisters();  // the open window comes to the front
  EXPECT_EQ(TreeFormCount(), 1);
  EXPECT_EQ(Tree->Tree->topLevelItemCount(), Items);

  QTest::keyClick(Tree->Tree, Qt::Key_Space);
  EXPECT_EQ(Tree->Tree->topLevelItemCount(), 2 * Items);
  QTest::keyClick(Tree->Tree, Qt::Key_Escape);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(RunEventsUntil([] { return TreeFormCount() == 0; }, 60000));
}

// Every memory read of the probe answered short (half its bytes, the rest left as the
// reader's fill): the survey and the system registers show no word made of such a reply.
// The access ports' lines (their registers answer in full) stay, the ROM table's fields and
// CPUID show ??, and the table's walk ends at its first entry, which was not read (the
// mixed words listed 960 entries). Once the reads answer in full, both show the words again.
TEST_F(SwdWindowsTest, SurveyAndSystemRegistersShowWordsOnlyAsRead) {
  StartCortex(cm::CortexM0());
  Connect();
  FailEveryReply(kPvCmdSwdReadMem, pvsim::FaultKind::ShortReply);
  ShowSwdRegisters();
  ZvTreeForm* Tree = OnlyTree();
  ASSERT_NE(Tree, nullptr);
  EXPECT_EQ(TreeAllText(Tree->Tree).toStdString(),
            "AP[00] IDR 0x04770021, MEM-AP AHB, Base 0xE00FF003 \n"
            "Valid ROM table present, CID3 0x??, CID2 0x??, CID1 0x??, CID0 0x??, MEMTYPE ??\n"
            "ROMTABLE[0x0] ??\n"
            "CPUID ??\n");
  EXPECT_GT(FaultHits(pvsim::FaultKind::ShortReply), 0u);

  const std::vector<SysRegRow> Rows = CortexSystemRegisterRows();
  ASSERT_FALSE(Rows.empty());
  for (const SysRegRow& Row : Rows) {
    EXPECT_EQ(Row.Value, "??") << Row.Name;
    EXPECT_EQ(Row.Interpretation, "") << Row.Name;
    for (const SysRegField& Field : Row.Fields) {
      EXPECT_EQ(Field.Value, "??") << Row.Name << "." << Field.Name;
      EXPECT_EQ(Field.Interpretation, "") << Row.Name << "." << Field.Name;
    }
    EXPECT_EQ(Row.Name.rfind("BP_COMP", 0), std::string::npos) << "no comparator from a count not read";
  }

  Probes[0]->Faults().Clear();
  const std::vector<SysRegRow> Read = CortexSystemRegisterRows();
  ASSERT_FALSE(Read.empty());
  EXPECT_EQ(Read[0].Name, "CPUID");
  EXPECT_EQ(Read[0].Value, "410CC200");
  QTest::keyClick(Tree->Tree, Qt::Key_Space);
  const QString Again = TreeAllText(Tree->Tree);
  EXPECT_TRUE(Again.contains("ROMTABLE[0x4] 0xFFF02003\n  Base 0xE0001000, Class 0xe, Generic IP")) << Again.toStdString();
  EXPECT_TRUE(Again.endsWith("CPUID 0x410CC200 ARM Cortex-M0 r0p0 \n")) << Again.toStdString();
}

TEST_F(SwdWindowsTest, BreakInViewRefreshesFromTheProbe) {
  StartCortex();
  ConnectCortex();
  CpuRunControl(kRunHalt);
  ShowSwdBreakIn(7);
  ASSERT_EQ(ViewFormCount(), 1);
  auto Views = Area->findChildren<ZvViewForm*>();
  ASSERT_EQ(Views.size(), 1);
  ZvViewForm* View = Views[0];
  EXPECT_EQ(View->windowTitle(), "SWD Break In");
  EXPECT_EQ(View->LineCount(), 5u);
  EXPECT_EQ(View->Columns, 25u);
  ZvViewForm::Refresh(View, 1);
  std::vector<std::string> Lines;
  for (uint32_t i = 0; i < 4; ++i) Lines.push_back(View->Lines[i].Text);
  EXPECT_EQ(Lines[0], "Run time: 10 ms.");
  EXPECT_EQ(Lines[1], "Loop count: 7");
  EXPECT_EQ(Lines[2], "Run count: 0");
  EXPECT_EQ(Lines[3].rfind("Stop count: ", 0), 0u);
  ZvViewForm::Refresh(View, 1);
  EXPECT_STREQ(View->Lines[2].Text, "Run count: 1");
  ShowSwdBreakIn();  // open: brought to the front
  EXPECT_EQ(ViewFormCount(), 1);
}

}  // namespace
