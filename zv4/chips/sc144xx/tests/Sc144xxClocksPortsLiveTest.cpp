// The clocks and ports views and the default areas on the virtual SC144xx parts (the SDI+
// model with the chip's register blocks) through MirkApi.so: "8r" with the ports model's
// pin levels and a toggling output, "8c" with a crystal given, the not-available line of
// the older parts, and the default memory and crash-dump areas the start-up creates.
#include "Sc144xxViewHarness.h"  // first: the application object

#include "Faults.h"
#include "OsViewSupport.h"
#include "PvProtocol.h"
#include "SaveDumpWindow.h"
#include "Sc144xxDefaultMaps.h"
#include "Sc144xxFixture.h"
#include "TargetSeams.h"
#include "ZvCommandTable.h"
#include "ZvMap.h"

namespace {

class Sc144xxViewsLive : public Sc144xxTest {
 protected:
  void SetUp() override {
    Sc144xxTest::SetUp();
    InstallMapSeams();
    MapDeleteAll();
    Views = std::make_unique<sc144xxtest::ViewArea>();
    ResetCommandTable();
    BuildCommandTable();
  }
  void TearDown() override {
    Views.reset();
    ResetCommandTable();
    MapDeleteAll();
    Sc144xxTest::TearDown();
  }
  ZvViewForm* OnlyView() { return Views->Only(); }
  static std::string Line(ZvViewForm* View, uint32_t N) { return sc144xxtest::ViewArea::Line(View, N); }
  std::unique_ptr<sc144xxtest::ViewArea> Views;
};

TEST_F(Sc144xxViewsLive, PortsViewShowsThePinsOfTheModelAndMarksAToggledOutput) {
  StartChip(441);
  Sc144xxWrite16(0xFF4836, 0x0003 | 1 << 14);  // P0_00 out, P0_07 with pull-up
  Sc144xxWrite16(0xFF4838, 0x0001);            // P0_00 UTX
  Sc144xxWrite16(0xFF4830, 0x0001);            // its latch high
  ExecuteCommandLine("8r");
  ZvViewForm* View = OnlyView();
  ASSERT_NE(View, nullptr);
  EXPECT_EQ(View->windowTitle(), "SC14441 Ports");
  EXPECT_EQ(View->LineCount(), 35u);
  EXPECT_EQ(Line(View, 2), "P0_00 UTX      out     normal H ");
  EXPECT_EQ(Line(View, 3), "P0_01 port     in      normal L ");
  EXPECT_EQ(Line(View, 9), "P0_07 port     in+up   normal H ");
  Sc144xxWrite16(0xFF4830, 0x0000);  // the output falls
  ZvViewForm::Refresh(View, 5);
  EXPECT_EQ(Line(View, 2), "P0_00 UTX      out     normal \x15L ");
  ZvViewForm::Refresh(View, 1);  // a full refresh takes the levels as they are
  EXPECT_EQ(Line(View, 2), "P0_00 UTX      out     normal L ");
  ExecuteCommandLine("8r");  // the open view comes to the front
  EXPECT_EQ(ViewFormCount(), 1);
}

TEST_F(Sc144xxViewsLive, ClocksViewTakesTheCrystalGivenAndOlderPartsHaveNeither) {
  StartChip(441);
  Sc144xxWrite16(0xFF5000, 0x0008);  // the watchdog frozen
  // The program names its UART2 control register.
  TargetSeams.GetSymbolAddress = [](const char* Name, int, CpuLocation* Out) {
    if (std::string(Name) != "UART2_CTRL_REG") return 0;
    *Out = {1, 0xFF4910};
    return 2;
  };
  Sc144xxWrite16(0xFF4910, 4 << 2);  // / 45
  Sc144xxWrite16(0xFF400E, 1);       // CLK_PER10 from DIVN / 1
  ExecuteCommandLine("8c 12000000");
  ZvViewForm* View = OnlyView();
  ASSERT_NE(View, nullptr);
  EXPECT_EQ(View->windowTitle(), "SC14441 Clocks");
  EXPECT_EQ(View->LineCount(), 49u);
  EXPECT_EQ(Line(View, 0), "\x15" "FREEZE=WDOG,");
  EXPECT_EQ(Line(View, 1).substr(0, 16), "XTAL=12.000 MHz ") << Line(View, 1);
  bool Uart2 = false;
  for (uint32_t i = 0; i < View->LineCount(); ++i) Uart2 |= Line(View, i).rfind("UART2=", 0) == 0;
  EXPECT_TRUE(Uart2) << "a UART2 line with the symbol";
  Views->Close(View);

  DisconnectTarget();
  Probes.clear();
  StartChip(428);
  Events.Clear();
  ExecuteCommandLine("8c");
  ExecuteCommandLine("8r");
  EXPECT_EQ(Events.Printed(), ">8c\nThis command is not available on 428.\n>8r\nThis command is not available on 428.\n");
  EXPECT_EQ(ViewFormCount(), 0);
}

// With the probe gone (its process ended), "8c" and "8r" say that the connection is lost,
// as the commands beside them do, and name no part the probe no longer reaches (they said
// "This command is not available on CR16C+.").
TEST_F(Sc144xxViewsLive, ClocksAndPortsWithTheProbeGoneSayTheConnectionIsLost) {
  StartChip(441);
  Probes.clear();  // the virtual probe's process ends
  // The device watcher says on its own thread that the probe left: the commands are typed
  // once it has. The library's own line of the ended connection may come at any time; it
  // is no command's.
  ASSERT_TRUE(RunEventsUntil([this] { return Events.Printed().find("ICE absent.") != std::string::npos; }, 20000))
      << Events.Printed();
  ResetSc144xxChipCache();  // the part's identification is older than it is kept
  Events.Clear();
  ExecuteCommandLine("8c");
  ExecuteCommandLine("8r");
  std::string Said = Events.Printed();
  for (size_t At; (At = Said.find("ICE lost.\n")) != std::string::npos;) Said.erase(At, 10);
  EXPECT_EQ(Said, ">8c\nCannot access ICE: Device connection lost.\n"
                  ">8r\nCannot access ICE: Device connection lost.\n");
  EXPECT_EQ(ViewFormCount(), 0);
}

// Register reads the probe answers short, so that the refresh cannot read them: After of
// the view's reads go through first, then Times reads fail (-1: every one from there on).
void FailReads(pvsim::VirtualProbe& Probe, uint32_t After, int32_t Times) {
  pvsim::Fault f;
  f.Kind = pvsim::FaultKind::ShortReply;
  f.Command = kPvCmdSdiReadMem;
  f.Param = 0;
  f.After = After;
  f.Times = Times;
  Probe.Faults().Add(f);
}

// The fixed decoder reads each port's data, direction and select register in turn, then
// the pad register: what one of them could not be read shows "??" in its column of every
// pin it decides, the other columns stay as read, and a level not read marks no change.
TEST_F(Sc144xxViewsLive, PortsViewShowsARegisterItCouldNotReadAsNotRead) {
  const struct {
    const char* Register;
    uint32_t After;  // the view's reads before it
    const char* P0_00;
    const char* P0_07;
  } cases[] = {
      {"P0 data", 0, "P0_00 UTX      out     normal ??", "P0_07 port     in+up   normal ??"},
      {"P0 direction", 1, "P0_00 UTX      ??      normal H ", "P0_07 port     ??      normal H "},
      {"P0 select", 2, "P0_00 ??       out     normal H ", "P0_07 ??       in+up   normal H "},
      {"pad", 12, "P0_00 UTX      out     ??     H ", "P0_07 port     in+up   ??     H "},
  };
  StartChip(441);
  Sc144xxWrite16(0xFF4836, 0x0003 | 1 << 14);  // P0_00 out, P0_07 with pull-up
  Sc144xxWrite16(0xFF4838, 0x0001);            // P0_00 UTX
  Sc144xxWrite16(0xFF4830, 0x0081);            // P0_00 and P0_07 high
  ExecuteCommandLine("8r");
  ZvViewForm* View = OnlyView();
  ASSERT_NE(View, nullptr);
  ASSERT_EQ(Line(View, 2), "P0_00 UTX      out     normal H ");
  const std::string P1_00 = Line(View, 10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Register);
    const auto hits = Probes[0]->Faults().Hits(pvsim::FaultKind::ShortReply);
    FailReads(*Probes[0], c.After, 1);
    ZvViewForm::Refresh(View, 5);
    EXPECT_EQ(Probes[0]->Faults().Hits(pvsim::FaultKind::ShortReply), hits + 1);
    EXPECT_EQ(Line(View, 2), c.P0_00);
    EXPECT_EQ(Line(View, 9), c.P0_07);
    EXPECT_EQ(Line(View, 10), P1_00) << "the other ports as read";
    Probes[0]->Faults().Clear();
    ZvViewForm::Refresh(View, 5);  // read again: as it was, no change marked
    EXPECT_EQ(Line(View, 2), "P0_00 UTX      out     normal H ");
  }
}

// The clocks view computes every clock from the registers it read; a line whose value
// needs a register the refresh could not read shows "??", never a clock made of zeros.
TEST_F(Sc144xxViewsLive, ClocksViewShowsALineWhoseRegisterItCouldNotReadAsNotRead) {
  StartChip(441);
  ExecuteCommandLine("8c 12000000");
  ZvViewForm* View = OnlyView();
  ASSERT_NE(View, nullptr);
  ASSERT_EQ(Line(View, 1), "XTAL=12.000 MHz ");
  FailReads(*Probes[0], 0, -1);  // nothing is read
  ZvViewForm::Refresh(View, 5);
  EXPECT_EQ(Line(View, 0), "\x15" "FREEZE=??");
  EXPECT_EQ(Line(View, 1), "\x15" "XTAL=??") << "its halving bit was not read";
  for (uint32_t i = 0; i < View->LineCount(); ++i) {
    const std::string L = Line(View, i);
    if (L.empty()) continue;
    EXPECT_NE(L.find("??"), std::string::npos) << "a value from no register read: " << L;
  }
  Probes[0]->Faults().Clear();
  Views->Close(View);

  // The SC14452's control word alone: the system clock and all it divides are not known,
  // the PLL and the crystal are.
  DisconnectTarget();
  Probes.clear();
  StartChip(452);
  ExecuteCommandLine("8c");
  View = OnlyView();
  ASSERT_NE(View, nullptr);
  FailReads(*Probes[0], 0, 1);  // 0xFF4000, the first read
  ZvViewForm::Refresh(View, 5);
  const auto Find = [&](const std::string& Key) {
    for (uint32_t i = 0; i < View->LineCount(); ++i) {
      const std::string L = Line(View, i);
      const size_t At = L.find(Key + "=");
      if (At != std::string::npos && At <= 1) return L;
    }
    return std::string("(no line ") + Key + ")";
  };
  EXPECT_EQ(Find("XTAL"), "XTAL=10.368 MHz ");
  EXPECT_EQ(Find("PLL1").find("??"), std::string::npos) << Find("PLL1");
  EXPECT_EQ(Find("Fsys"), "\x15" "Fsys=??");
  EXPECT_EQ(Find("HCLK"), "\x15" "HCLK=??");
  EXPECT_EQ(Find("UART"), "\x15" "UART=??");
  EXPECT_EQ(Find("CACHE_CTRL").find("??"), std::string::npos) << "read: " << Find("CACHE_CTRL");
  Probes[0]->Faults().Clear();
  ZvViewForm::Refresh(View, 5);
  EXPECT_EQ(Find("Fsys").find("??"), std::string::npos) << Find("Fsys");
}

TEST_F(Sc144xxViewsLive, StartUpCreatesTheDefaultAreasAndTheDumpListFollowsThem) {
  StartChip(480);
  CreateSc144xxDefaultMaps();
  ASSERT_NE(MapFindByType(MapTypeSc144xxInt), nullptr);
  EXPECT_EQ(MapFindByType(MapTypeSc144xxInt)->Start.Address, 0xF0000u);
  ZvConfig.DumpAreas.clear();
  LoadDefaultDumpAreas();
  std::vector<std::string> Names;
  for (const DumpArea& A : ZvConfig.DumpAreas) Names.push_back(A.Description + FormatText(" %X", A.Start.Value));
  EXPECT_EQ(Names, (std::vector<std::string>{"RAM 0", "Flash F0000", "ROM FEF000", "Registers FF0000", "DIP 1000000",
                                             "DSP 1010000"}));
  // Not over EJTAG: the MIPS areas stay out.
  CreateSc144xxMipsDefaultMaps();
  EXPECT_EQ(MapFindByType(MapTypeMipsSpi), nullptr);
}

}  // namespace
