// The SDI+ views against the virtual probe's SDI+ model (sim/sdi): the register view's
// lines from a snapshot, the break-in test's counts, and both views on the frame's refresh
// views with their commands.
#include <QMdiArea>
#include <cstdlib>

#include "FrameTestApp.h"

// The widgets need the application object before a fixture's event recorder would make
// a plain one.
namespace {
const bool kCr16WindowsTestApp = [] {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  FrameTestApp();
  return true;
}();
}  // namespace

#include "Cr16Windows.h"
#include "Faults.h"
#include "PvProtocol.h"
#include "SdiFixture.h"
#include "SdiModule.h"
#include "ZvCommandTable.h"
#include "ZvRegistry.h"
#include "ZvViewForm.h"

namespace {

// A command through the handler its component registered.
void Command(const char* Name, ZvCommandArgs Args = {}) {
  const ZvCommandHandler* Handler = FindCommandHandler(Name);
  ASSERT_NE(Handler, nullptr) << Name;
  (*Handler)(Args);
}

class Cr16WindowsTest : public SdiTargetTest {
 protected:
  void SetUp() override {
    SdiTargetTest::SetUp();
    Connect();
    Area = std::make_unique<QMdiArea>();
    Area->resize(800, 600);
    SetFormArea(Area.get());
  }
  void TearDown() override {
    SetFormArea(nullptr);
    Area.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SdiTargetTest::TearDown();
  }
  ZvViewForm* OnlyView() {
    auto Views = Area->findChildren<ZvViewForm*>();
    return Views.size() == 1 ? Views[0] : nullptr;
  }
  std::unique_ptr<QMdiArea> Area;
};

// Each register in its place and width; one the snapshot does not hold (its read failed)
// shows "??", never a value, and a comparator address needs both of its halves.
TEST(SdiRegisterLines, EveryRegisterInItsPlaceAndWidth) {
  SdiRegisterPairs R;
  auto Set = [&R](uint32_t N, uint32_t V) { R.insert(R.end(), {N, V}); };
  Set(0, 0x801);
  Set(2, 0x2C);
  Set(6, 0);            // DMDR read as zero
  Set(33, 0x1FF);       // DSR0: the low byte shows
  Set(34, 0x9090);      // DCR0
  Set(36, 0x0180);      // comparator A of unit 0, low half
  Set(37, 0x0012);      //   high half
  Set(38, 0x0044);      // comparator B of unit 0, low half only
  Set(62, 0);           // comparator B of unit 3, low half
  Set(63, 0xAB);        //   high half
  Set(125, 0x12345);    // CPECR: four digits
  const std::vector<std::string> L = SdiRegisterLines(R);
  ASSERT_EQ(L.size(), 31u);
  EXPECT_EQ(L[0], "DGSR: 00000801");
  EXPECT_EQ(L[1], "DGCR: ??");
  EXPECT_EQ(L[2], "DCAR: 002C");
  EXPECT_EQ(L[3], "DCDR: ??");
  EXPECT_EQ(L[6], "DMDR: 00000000");
  EXPECT_EQ(L[7], "");
  EXPECT_EQ(L[8], "DSR0: FF");
  EXPECT_EQ(L[9], "DCR0: 9090");
  EXPECT_EQ(L[10], "CAR0: 00120180");
  EXPECT_EQ(L[11], "CAR1: ??");
  EXPECT_EQ(L[12], "DSR1: ??");
  EXPECT_EQ(L[23], "CAR4: 00AB0000");
  EXPECT_EQ(L[24], "");
  EXPECT_EQ(L[25], "CPCR: ??");
  EXPECT_EQ(L[30], "CPECR: 12345");
  // Nothing read: every register line says so.
  for (const std::string& Line : SdiRegisterLines({})) {
    if (!Line.empty()) {
      EXPECT_EQ(Line.substr(Line.find(':')), ": ??");
    }
  }
}

TEST_F(Cr16WindowsTest, RegisterViewReadsTheModel) {
  SdiAccess.SdiCpuHaltControl(1);
  SdiAccess.SdiWriteSdiReg(36, 0x0180);
  SdiAccess.SdiWriteSdiReg(121, 0xCAFE);
  const std::vector<std::string> L = SdiRegisterLines(ReadSdiViewRegisters());
  EXPECT_EQ(L[0], "DGSR: 00000001");
  EXPECT_EQ(L[1], "DGCR: 00000001");
  EXPECT_EQ(L[10], "CAR0: 00000180");
  EXPECT_EQ(L[26], "CPRCR: 0000CAFE");

  Command("!sdi");
  ZvViewForm* View = OnlyView();
  ASSERT_NE(View, nullptr);
  EXPECT_EQ(View->windowTitle(), "SDI+ Registers");
  EXPECT_EQ(View->Columns, 20u);
  ZvViewForm::Refresh(View, 1);
  EXPECT_STREQ(View->Lines[0].Text, "DGSR: 00000001");
  EXPECT_STREQ(View->Lines[26].Text, "CPRCR: 0000CAFE");
  Command("!sdi");  // open: brought to the front
  EXPECT_EQ(ViewFormCount(), 1);
}

// Under replies cut short (the value's word half there: the low half of DGSR with the
// library's marker above it, which shows no fault bit and a halted core), the register view
// shows no register it could not read, and the break-in test counts no such read as a clean
// stop; answered again, both show the target.
TEST_F(Cr16WindowsTest, ViewsShowNoRegisterTheyCouldNotRead) {
  SdiAccess.SdiCpuHaltControl(1);
  SdiAccess.SdiWriteSdiReg(121, 0xCAFE);
  FailEveryReply(kPvCmdSdiReadSdiReg, pvsim::FaultKind::ShortReply, 10);
  std::vector<std::string> L = SdiRegisterLines(ReadSdiViewRegisters());
  ASSERT_EQ(L.size(), 31u);
  for (const std::string& Line : L) {
    if (!Line.empty()) {
      EXPECT_EQ(Line.substr(Line.find(':')), ": ??") << Line;
    }
  }
  Command("!sdi");
  ZvViewForm* View = OnlyView();
  ASSERT_NE(View, nullptr);
  ZvViewForm::Refresh(View, 1);
  EXPECT_STREQ(View->Lines[0].Text, "DGSR: ??");
  EXPECT_STREQ(View->Lines[26].Text, "CPRCR: ??");
  SdiBreakInBlock Block{0, 20, 0};
  RefreshSdiBreakIn(&Block, &L);
  EXPECT_EQ(L.back(), "Stop count: 0");

  Probes[0]->Faults().Clear();
  ZvViewForm::Refresh(View, 1);
  EXPECT_STREQ(View->Lines[0].Text, "DGSR: 00000001");
  EXPECT_STREQ(View->Lines[26].Text, "CPRCR: 0000CAFE");
  Block.Period = 5000;
  RefreshSdiBreakIn(&Block, &L);
  EXPECT_EQ(L.back(), "Stop count: 100");
}

TEST_F(Cr16WindowsTest, BreakInCountsCleanStops) {
  // A halted core gives a clean stop each time: the test ends after 101 in a row.
  SdiBreakInBlock Block{0, 5000, 0};
  std::vector<std::string> L;
  RefreshSdiBreakIn(&Block, &L);
  EXPECT_EQ(L, std::vector<std::string>({"Run time: 5000 ms.", "Run count: 0", "Stop count: 100"}));
  EXPECT_EQ(Block.RunCount, 1u);
  // Every pass enables the interface and halts.
  EXPECT_EQ(Instructions().size(), 3u * 101);
  // A fault bit that stays: no clean stop within the period.
  Model([](pvsim::SdiTarget& T) { T.SetDgsrBits(0x2000, false); });
  Block.Period = 20;
  RefreshSdiBreakIn(&Block, &L);
  EXPECT_EQ(L, std::vector<std::string>({"Run time: 20 ms.", "Run count: 1", "Stop count: 0"}));
}

TEST_F(Cr16WindowsTest, BreakInViewOnlyWithSdi) {
  ScopedPrintCapture Out;
  ZvConfig.DebugModule = kModuleSwd;
  Command("!sdib");
  EXPECT_EQ(Out.Text(), "Break in not available for current emulator or target.\n");
  EXPECT_EQ(ViewFormCount(), 0);
  ZvConfig.DebugModule = kModuleSdi;
  // A period long enough that the 100 clean stops end the pass, not the clock, however
  // loaded the machine is.
  Command("!sdib", {5000u});
  ZvViewForm* View = OnlyView();
  ASSERT_NE(View, nullptr);
  EXPECT_EQ(View->windowTitle(), "SDI+ Break In");
  EXPECT_EQ(View->Columns, 25u);
  EXPECT_EQ(View->LineCount(), 3u);
  ZvViewForm::Refresh(View, 1);
  EXPECT_STREQ(View->Lines[0].Text, "Run time: 5000 ms.");
  EXPECT_STREQ(View->Lines[2].Text, "Stop count: 100");
  ZvViewForm::Refresh(View, 1);
  EXPECT_STREQ(View->Lines[1].Text, "Run count: 1");
}

}  // namespace
