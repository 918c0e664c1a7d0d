// Reset, boot and run state of the SC144xx parts through the real run control and CR16 CPU
// module, on the virtual part: what reaches the chip in order (access log), and the state
// the part is left in (halted or running, PC, its own resets, memory).
#include <algorithm>
#include <regex>

#include "Breakpoints.h"
#include "ProbeConfig.h"
#include "PvProtocol.h"
#include "TargetSeams.h"
#include "TargetSteps.h"
#include "CpuHooks.h"
#include "Cr16Cpu.h"
#include "Faults.h"
#include "RunControl.h"
#include "Sc144xxFixture.h"
#include "Sc144xxMonitorModel.h"
#include "ZvFlashMonitor.h"
#include "ZvFlashTypes.h"
#include "Sc144xxOwiClock.h"
#include "Sc144xxRunState.h"
#include "ZvMap.h"
#include "ZvPoll.h"

namespace {

using Lines = std::vector<std::string>;

class Sc144xxRunStateTest : public Sc144xxTest {
 protected:
  void TearDown() override {
    ClearTargetAreas();
    Sc144xxTest::TearDown();
  }
  // The part started, the CR16 module selected, the core halted, the log empty.
  void Start(uint32_t Chip, uint32_t Cpu = 0) {
    StartChip(Chip, Cpu);
    SelectCpuModule();
    InitBreakpoints();
    CpuRunControl(kRunHalt, 0, 0);
    GetSc144xxChip(false);
    ClearAccesses();
    Events.Clear();
  }
  Lines Reset(int Kind) {
    ResetSc144xxChipCache();
    GetSc144xxChip(false);
    ClearAccesses();
    ResetTarget(Kind, true);
    return BusLines();
  }
  bool Halted() {
    return Model([](pvsim::Sc144xxTarget& T) { return T.Halted(); });
  }
  uint32_t Pc() {
    return Model([](pvsim::Sc144xxTarget& T) { return T.Pc(); });
  }
  uint32_t OwnResets() {
    return Model([](pvsim::Sc144xxTarget& T) { return T.ChipResets(); });
  }
  static bool Has(const Lines& L, const std::string& Line) {
    return std::find(L.begin(), L.end(), Line) != L.end();
  }
  // Whether A comes before B in L (both present).
  static bool Before(const Lines& L, const std::string& A, const std::string& B) {
    auto a = std::find(L.begin(), L.end(), A), b = std::find(L.begin(), L.end(), B);
    return a != L.end() && b != L.end() && a < b;
  }
};

TEST_F(Sc144xxRunStateTest, DebugResetThroughTheResetLine) {
  Start(441);
  Sc144xxWrite16(0xFF4010, 0x10);  // PLL on: the reset line resets it
  Model([](pvsim::Sc144xxTarget& T) { T.SetPc(0x2468); });
  EXPECT_EQ(Reset(kResetDebug),
            (Lines{"HALT 1", "HALT 1", "R 16 FF401A", "R 16 FF4018", "W 16 FF4A00=0000", "RESET 1,1",
                   "RESET 0,1", "FREEZE 0", "W 8 FF4C00=FF", "R 16 FF5010"}));
  EXPECT_EQ(Events.Printed(), "CPU reset in debug mode.\n");
  EXPECT_TRUE(Halted());
  EXPECT_EQ(Pc(), 0u);
  EXPECT_EQ(Peek16(0xFF4010), 0);
  EXPECT_EQ(OwnResets(), 0u);
  EXPECT_TRUE(FindPollEntry(nullptr, &Sc144xxWatchdogPoll));
}

// The SC14450's reset writes 0xFF5804 only when it read the register with bit 0 clear: a
// read that failed (nothing answers there) is no clear bit.
TEST_F(Sc144xxRunStateTest, TheResetOf450WritesItsRegisterOnlyFromAValueRead) {
  const struct {
    const char* Name;
    bool Answers;
    uint16_t Value;
    bool Written;
  } cases[] = {{"bit 0 clear", true, 0x0000, true}, {"bit 0 set", true, 0x0001, false}, {"no answer", false, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Start(450);
    Model([&](pvsim::Sc144xxTarget& T) {
      pvsim::SparseMemory& m = T.Memory(pvsim::MemSpace::Sdi);
      m.AddRegion({0xFF5804, 2, c.Answers ? pvsim::RegionKind::Ram : pvsim::RegionKind::Unmapped, "FF5804"});
      if (c.Answers) m.Load(0xFF5804, {uint8_t(c.Value), uint8_t(c.Value >> 8)});
    });
    const Lines l = Reset(kResetDebug);
    EXPECT_TRUE(Has(l, "R 16 FF5804")) << ::testing::PrintToString(l);
    EXPECT_EQ(Has(l, "W 16 FF5804=FFFF"), c.Written) << ::testing::PrintToString(l);
    ClearTargetAreas();
    Probes.clear();
  }
}

TEST_F(Sc144xxRunStateTest, DebugResetByTheWatchdogOf110UsesTheOlderRegisters) {
  Start(110);
  ZvConfig.DebugFlags |= 0x100 | 0x01;  // watchdog reset, automatic freeze
  const Lines l = Reset(kResetDebug);
  EXPECT_EQ(l, (Lines{"HALT 1", "HALT 1", "R 16 FF401A", "R 16 FF4018", "W 32 009000=2C0000C8", "W 16 FFE20A=0090",
                      "R 16 FFE108", "W 16 FFE108=0080", "FREEZE 1", "W 8 FF4C00=FF", "R 16 FF5010"}));
  EXPECT_FALSE(Has(l, "RESET 1,1"));
  EXPECT_EQ(OwnResets(), 1u);
  EXPECT_TRUE(Halted()) << "held by the debugger through the reset";
  EXPECT_EQ(Pc(), 0u);
}

TEST_F(Sc144xxRunStateTest, DebugResetInitialisesTheMemoryInterfaceAndWarnsOfCacheTouch) {
  Start(428, 1);
  MapCreate(MapTypeSc144xxInt, {1, 0x10000}, {1, 0x1FFFF});
  Lines l = Reset(kResetDebug);
  EXPECT_TRUE(Before(l, "RESET 0,1", "W 16 FFE07A=0001"));
  EXPECT_TRUE(Before(l, "W 16 FFE07A=0001", "W 16 FFE124=0018"));
  EXPECT_TRUE(Has(l, "W 8 FFE0E0=FF")) << "the CR16C watchdog";
  EXPECT_FALSE(Has(l, "R 16 FF5010")) << "428 is not in N";
}

TEST_F(Sc144xxRunStateTest, DebugResetWarnsOfCacheTouch) {
  Start(441);
  // 0xFF5010 is plain memory on the model's 441: the program's cache state.
  Model([](pvsim::Sc144xxTarget& T) { T.Bus().Load(0xFF5010, {0x00, 0x20}); });
  Reset(kResetDebug);
  EXPECT_EQ(Events.Printed(), "CPU reset in debug mode.\n"
                              "<font color=red>WARNING</font>: CACHE_STATUS_REG.CACHE_TOUCH is set.<br>\n");
  Events.Clear();
  Model([](pvsim::Sc144xxTarget& T) { T.Bus().Load(0xFF5010, {0xFF, 0xFF}); });
  Reset(kResetDebug);
  EXPECT_EQ(Events.Printed(), "CPU reset in debug mode.\n") << "0xFFFF: no cache there";
}

class Sc144xxRun488Test : public Sc144xxRunStateTest, public testing::WithParamInterface<uint32_t> {};

// With the reset line, or with the watchdog reset already: the internal flash is started
// through a watchdog reset at 0xF0000.
TEST_P(Sc144xxRun488Test, RunResetStartsTheInternalFlashThroughTheWatchdog) {
  Start(488);
  ZvConfig.DebugFlags = GetParam();
  const Lines l = Reset(kResetRun);
  EXPECT_EQ(OwnResets(), GetParam() & 0x100 ? 2u : 1u);
  EXPECT_EQ(Pc(), 0xF0000u);
  EXPECT_FALSE(Halted());
  EXPECT_TRUE(Before(l, "W 32 009000=2C0000C8", "HALT 0"));
  EXPECT_TRUE(Has(l, "CPU 24=8000")) << "PC 0xF0000 in words";
  EXPECT_EQ(CpuHooks.CpuRunning, 1u);
}
INSTANTIATE_TEST_SUITE_P(ResetMethods, Sc144xxRun488Test, testing::Values(0x3Cu, 0x13Cu));

TEST_F(Sc144xxRunStateTest, RunResetOfOlderPartsStartsThroughTheOlderWatchdogRegisters) {
  Start(430, 1);
  const Lines l = Reset(kResetRun);
  EXPECT_TRUE(Before(l, "RESET 0,0", "W 16 FFE20A=0080"));
  EXPECT_TRUE(Before(l, "W 16 FFE20A=0080", "W 16 FFE108=0080"));
  EXPECT_EQ(OwnResets(), 1u);
  EXPECT_FALSE(Halted());
}

TEST_F(Sc144xxRunStateTest, RunResetWithoutTheBootAreaDoesNothingMore) {
  Start(441);
  const Lines l = Reset(kResetRun);
  EXPECT_EQ(l, (Lines{"HALT 1", "HALT 1", "R 16 FF401A", "R 16 FF4018", "W 16 FF4A00=0000",
                      "RESET 1,0", "RESET 0,0", "W 8 FF4C00=FF"}));
  EXPECT_FALSE(Halted());
  EXPECT_EQ(OwnResets(), 0u);
}

TEST_F(Sc144xxRunStateTest, ExternalFlashBootOf450) {
  Start(450);
  MapCreate(MapTypeSc144xxExt, {1, 0x20000}, {1, 0x11FFFF});
  const Lines l = Reset(kResetRun);
  EXPECT_TRUE(Has(l, "W 32 FF0014=00020000"));
  EXPECT_TRUE(Before(l, "W 32 FF0054=00000042", "W 32 FF0014=00100000"));
  EXPECT_TRUE(Before(l, "W 16 FF4856=032C", "W 16 FF48AE=031C"));
  EXPECT_TRUE(Has(l, "R 32 100000")) << "the header at {1, Size}";
  // 12 + 5 + 8 + 7 pin writes in the set-up, 3 after the size.
  size_t pins = 0;
  for (const auto& x : l)
    if (x.rfind("W 16 FF48", 0) == 0) ++pins;
  EXPECT_EQ(pins, 16u + 7u + 9u + 7u + 3u);
  EXPECT_EQ(Pc(), 0x100000u);
  EXPECT_FALSE(Halted());
  EXPECT_NE(Events.Printed().find("<font color=red>WARNING</font>: Suspicious (or missing) flash header at "),
            std::string::npos);
  // With the header in place: no warning.
  Model([](pvsim::Sc144xxTarget& T) { T.Bus().Poke32(0x100000, 0x507010E5); });
  Events.Clear();
  Reset(kResetRun);
  EXPECT_EQ(Events.Printed().find("WARNING"), std::string::npos) << Events.Printed();
  EXPECT_EQ(Pc(), 0x100000u);
  // An end of 0xFEEFFF counts as 0xFFFFFF.
  ClearTargetAreas();
  MapCreate(MapTypeSc144xxExt, {1, 0x800000}, {1, 0xFEEFFF});
  Reset(kResetRun);
  EXPECT_EQ(Pc(), 0x800000u);
}

TEST_F(Sc144xxRunStateTest, BootRomInvocation) {
  Start(450);
  PretendChip(441);
  GetSc144xxChip(false);
  ClearAccesses();
  InvokeSc144xxBootRom();
  EXPECT_TRUE(BusLines().empty()) << "not for 441";
  EXPECT_EQ(Events.Printed(), "");
  PretendChip(450);
  BootRomBreakpointReached();
  EXPECT_EQ(Events.Printed(), "Invoking SC144xx boot ROM.\n");
  const auto stub = Model([](pvsim::Sc144xxTarget& T) { return T.Bus().Peek(0x8000, 24); });
  EXPECT_EQ(stub, std::vector<uint8_t>(kSc144xxBootStub, kSc144xxBootStub + 24));
  EXPECT_EQ(Pc(), 0x8000u);
  EXPECT_FALSE(Halted());
}

TEST_F(Sc144xxRunStateTest, PcMovedOutOfTheBootRomSetsUpTheMemoryInterface) {
  Start(430, 1);
  MapCreate(MapTypeSc144xxSpi, {6, 0}, {6, 0xFFFF});
  CpuHooks.CpuWritePc(1, 0xFF0000);
  ClearAccesses();
  CpuHooks.CpuWritePc(1, 0x8000);  // leaves the boot ROM
  Lines l = BusLines();
  EXPECT_TRUE(Has(l, "W 16 FFE012=1001")) << "interface bits of 430";
  ClearAccesses();
  CpuHooks.CpuWritePc(1, 0x9000);  // from outside: nothing
  l = BusLines();
  EXPECT_FALSE(Has(l, "W 16 FFE012=1001"));
  EXPECT_EQ(Pc(), 0x9000u);
}

// A halted part whose watchdog ran out behind one late reply (SDI+ Auto Freeze off: the
// watchdog counts while the core is halted) starts again at 0: the next look at its
// registers says that it was reset and where it stood, once; looks without a reset, and the
// debugger's own PC write, say nothing.
TEST_F(Sc144xxRunStateTest, AResetBehindALateReplyIsSaid) {
  // As pvsim serves the part: its core executes, and it lives on while the host waits.
  pvsim::Sc144xxOptions part;
  part.Execute = true;
  StartChip(part);
  Model([](pvsim::Sc144xxTarget& T) { T.SetRealTime(true); });
  SelectCpuModule();
  InitBreakpoints();
  CpuRunControl(kRunHalt, 0, 0);
  ZvConfig.DebugFlags &= ~uint32_t(1);
  SdiAccess.SdiCpuFreezeControl(0);
  CpuHooks.CpuWritePc(1, 0x8000);
  Events.Clear();
  CpuHooks.CpuShowRegisters(0);
  CpuHooks.CpuShowRegisters(0);
  EXPECT_EQ(Events.Printed(), "");
  const uint32_t resets = OwnResets();
  ArmFault(-1, pvsim::FaultKind::LateReply, 1, 3000, 0);
  uint8_t count = 0;
  (void)Sc144xxRead8Checked(0xFF4C00, &count);  // the late reply
  // The next look, as a poll's: the watchdog's count, then the registers.
  (void)Sc144xxRead8Checked(0xFF4C00, &count);
  CpuHooks.CpuShowRegisters(0);
  EXPECT_GT(OwnResets(), resets) << "the part's own watchdog reset it";
  EXPECT_EQ(Pc(), 0u);
  // The late reply is said as it comes (an SDI+ memory read, 3 s late), then the reset.
  const std::string Said = Events.Printed();
  EXPECT_TRUE(std::regex_match(Said, std::regex("The probe's reply to request " + std::to_string(kPvCmdSdiReadMem) +
                                                " came 3\\.[0-9] s late \\(the target ran on meanwhile\\)\\.\n"
                                                "The CPU was reset, not by the debugger: it stood halted at 008000, "
                                                "and its PC is 000000 now \\(its registers at their reset values\\)\\.\n")))
      << Said;
  Events.Clear();
  CpuHooks.CpuShowRegisters(0);
  EXPECT_EQ(Events.Printed(), "");
}

TEST_F(Sc144xxRunStateTest, WatchdogPollFeedsOnlyAStoppedCpu) {
  Start(441);
  ZvConfig.DebugFlags |= kAutoPollWatches;
  Sc144xxRunStateChanged(false);
  ASSERT_TRUE(FindPollEntry(nullptr, &Sc144xxWatchdogPoll));
  struct Case {
    uint8_t Count;
    Lines Expected;
  };
  for (const Case& c : {Case{0xBF, {"R 8 FF4C00", "W 8 FF4C00=FF"}}, Case{0xC0, {"R 8 FF4C00"}}}) {
    Sc144xxWrite8(0xFF4C00, c.Count);
    ClearAccesses();
    Sc144xxWatchdogPoll(nullptr, kPollPeriodic);
    EXPECT_EQ(BusLines(), c.Expected) << int(c.Count);
  }
  // Running: no target access at all, even once the chip answer is stale.
  CpuHooks.CpuRunning = 1;
  ResetSc144xxChipCache();
  ClearAccesses();
  Sc144xxWatchdogPoll(nullptr, kPollPeriodic);
  Sc144xxWatchdogPoll(nullptr, kPollClearChangeMarks);
  EXPECT_TRUE(BusLines().empty());
  // Symbols loaded: WATCHDOG_REG moves the watchdog, which is fed at once.
  TargetSeams.GetSymbolAddress = [](const char* Name, int, CpuLocation* Out) {
    if (std::string(Name) != "WATCHDOG_REG") return 0;
    *Out = {1, 0xFF4C10};
    return 2;
  };
  ClearAccesses();
  Sc144xxWatchdogPoll(nullptr, kPollSymbolsLoaded);
  EXPECT_EQ(BusLines().back(), "W 8 FF4C10=FF");
  EXPECT_EQ(Sc144xxWatchdogAddress(), 0xFF4C10u);
  // Without the watch bit a periodic round does nothing.
  CpuHooks.CpuRunning = 0;
  ZvConfig.DebugFlags &= ~uint32_t(kAutoPollWatches);
  ClearAccesses();
  Sc144xxWatchdogPoll(nullptr, kPollPeriodic);
  EXPECT_TRUE(BusLines().empty());
}

// The poll feeds the watchdog only from a count it read: a read whose reply came empty is
// no count (whatever the buffer held), so nothing is written; the next poll reads again.
TEST_F(Sc144xxRunStateTest, WatchdogPollFeedsNothingFromACountItCouldNotRead) {
  Start(441);
  ZvConfig.DebugFlags |= kAutoPollWatches;
  for (const uint8_t count : {0xBF, 0xC0}) {
    SCOPED_TRACE(int(count));
    Sc144xxWrite8(0xFF4C00, count);
    pvsim::Fault empty;
    empty.Kind = pvsim::FaultKind::EmptyReply;
    empty.Command = kPvCmdSdiReadMem;
    Probes[0]->Faults().Add(empty);
    const uint32_t hits = Probes[0]->Faults().Hits(pvsim::FaultKind::EmptyReply);
    ClearAccesses();
    Sc144xxWatchdogPoll(nullptr, kPollPeriodic);
    EXPECT_EQ(Probes[0]->Faults().Hits(pvsim::FaultKind::EmptyReply), hits + 1);
    EXPECT_EQ(BusLines(), Lines{"R 8 FF4C00"});
    Probes[0]->Faults().Clear();
  }
  Sc144xxWrite8(0xFF4C00, 0xBF);
  ClearAccesses();
  Sc144xxWatchdogPoll(nullptr, kPollPeriodic);
  EXPECT_EQ(BusLines(), (Lines{"R 8 FF4C00", "W 8 FF4C00=FF"}));
}

TEST_F(Sc144xxRunStateTest, TheFedWatchdogKeepsAHaltedPartAlive) {
  Start(441);
  ZvConfig.DebugFlags |= kAutoPollWatches;
  SdiAccess.SdiCpuFreezeControl(0);  // the watchdog counts while halted
  Sc144xxRunStateChanged(false);
  for (int i = 0; i < 20; ++i) {
    Model([](pvsim::Sc144xxTarget& T) { T.AdvanceNs(1'000'000'000ull); });
    Sc144xxWatchdogPoll(nullptr, kPollPeriodic);
  }
  EXPECT_EQ(OwnResets(), 0u);
  // Not fed: the chip resets itself.
  Model([](pvsim::Sc144xxTarget& T) { T.AdvanceNs(3'000'000'000ull); });
  ProbeRead16(0xFF4000);
  EXPECT_EQ(OwnResets(), 1u);
}

TEST_F(Sc144xxRunStateTest, RunStateChangesReplaceThePollEntries) {
  Start(441);
  ProbeClock = 1036800;
  ProbeClockTimes10 = 10368000;
  ProbeClockList[1] = 8294400;
  Sc144xxPllDebounce() = 7;
  CpuRunControl(kRunGo, 0, 0);
  EXPECT_TRUE(FindPollEntry(nullptr, &Sc144xxOwiPllPoll));
  EXPECT_TRUE(FindPollEntry(nullptr, &Sc144xxWatchdogPoll));
  EXPECT_EQ(Sc144xxPllDebounce(), 0u);
  CpuRunControl(kRunHalt, 0, 0);
  EXPECT_FALSE(FindPollEntry(nullptr, &Sc144xxOwiPllPoll));
  EXPECT_TRUE(FindPollEntry(nullptr, &Sc144xxWatchdogPoll));
  // 5-wire JTAG: no poll entries; the watchdog is still fed once.
  ZvConfig.JtagIf = kJtag5Wire;
  ClearAccesses();
  CpuRunControl(kRunGo, 0, 0);
  EXPECT_FALSE(FindPollEntry(nullptr, &Sc144xxOwiPllPoll));
  EXPECT_FALSE(FindPollEntry(nullptr, &Sc144xxWatchdogPoll));
  EXPECT_TRUE(Has(BusLines(), "W 8 FF4C00=FF"));
  // 1-wire at the automatic clock counts as managed.
  ZvConfig.JtagIf = kJtag1WireExtended;
  ZvConfig.Pluvo1WireFreq = 0;
  CpuRunControl(kRunHalt, 0, 0);
  EXPECT_TRUE(FindPollEntry(nullptr, &Sc144xxWatchdogPoll));
  ProbeClockList[1] = 0;
}

// Reset and run of a part that boots from SPI flash: the flash monitor is started, the
// breakpoints are loaded and the monitor is told to boot; without an SPI area nothing
// follows the reset (RunResetWithoutTheBootAreaDoesNothingMore).
TEST_F(Sc144xxRunStateTest, RunResetOf441BootsFromSpiFlashThroughTheMonitor) {
  Start(441);
  const std::vector<uint8_t> image = pvsim::Sc144xxMonitorImage(kFlashKindSpi);
  SetMonitorImage(441, kFlashKindSpi, image.data(), uint32_t(image.size()));
  WithTarget([](pvsim::SparseTarget& T) {
    T.SetRealTime(true);  // the monitor works while the host waits
    return 0;
  });
  MapCreate(MapTypeSc144xxSpi, {6, 0}, {6, 0x1FFFFF});
  // Away from the monitor: the core model runs to a breakpoint within 64 KB ahead.
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, 0x30000, 0));
  Reset(kResetRun);
  const auto starts = WithTarget([](pvsim::SparseTarget& T) { return pvsim::Sc144xxMonitorCountsOf(T).Starts; });
  EXPECT_EQ(starts, 1u) << Events.Printed() << ZvMonFailure();
  EXPECT_NE(Events.Printed().find("CPU reset (1 breakpoints loaded).\n"), std::string::npos);
  EXPECT_TRUE(PollsEnabled());
  EXPECT_EQ(CpuHooks.CpuRunning, 1u);
  // The boot command was taken: the application owns the CPU, the monitor counts as stopped.
  EXPECT_FALSE(Monitor.Running) << ZvMonFailure();
  EXPECT_STREQ(ZvMonFailure(), "");
  SetMonitorImage(441, kFlashKindSpi, nullptr, 0);
  ResetMonitorState();
}

// A monitor image that the part does not run as a monitor (it never publishes its mailbox):
// the opening fails, and the core is halted with every register it had before the start, so
// that a run to a breakpoint goes on from where it was.
TEST_F(Sc144xxRunStateTest, AFailedMonitorStartLeavesTheCoreHaltedAsItWas) {
  Start(441);
  std::vector<uint8_t> image = pvsim::Sc144xxMonitorImage(kFlashKindSpi);
  std::fill(image.begin(), image.begin() + 16, 0);  // no monitor's tag: only its information block
  SetMonitorImage(441, kFlashKindSpi, image.data(), uint32_t(image.size()));
  ZvMap* area = MapCreate(MapTypeSc144xxSpi, {6, 0}, {6, 0x1FFFFF});
  ASSERT_TRUE(area);
  CpuHooks.CpuWritePc(1, 0x2FF00);
  for (int r = 0; r < 12; ++r) CpuHooks.CpuWriteRegister(r, 0x1110u * uint32_t(r + 1));
  const auto registers = [] {
    std::vector<uint32_t> all;
    for (int r = 0; r < kCr16Registers; ++r) all.push_back(CpuHooks.CpuReadRegister(r));
    return all;
  };
  const std::vector<uint32_t> before = registers();
  // The user's bytes where the image goes: they are there again after the failed start.
  const MonitorAlgorithm* row = FindMonitorAlgorithm(441, kFlashKindSpi);
  ASSERT_TRUE(row);
  std::vector<uint8_t> ram(image.size());
  for (size_t i = 0; i < ram.size(); ++i) ram[i] = uint8_t(0x5A ^ (i * 7));
  ASSERT_TRUE(WriteTargetMemoryRaw(1, row->LoadAddress, ram.data(), uint32_t(ram.size())));
  MapGeometry g{};
  EXPECT_FALSE(area->Control(MapOpen, &g, nullptr));
  EXPECT_NE(Events.Printed().find("The CPU is halted with the registers it had before the monitor start.\n"),
            std::string::npos)
      << Events.Printed();
  EXPECT_FALSE(CpuHooks.CpuIsRunning());
  EXPECT_EQ(registers(), before);
  std::vector<uint8_t> after(ram.size());
  ASSERT_TRUE(ReadTargetMemoryRaw(1, row->LoadAddress, after.data(), uint32_t(after.size())));
  EXPECT_EQ(after, ram) << "the RAM under the image";
  area->Control(MapAborted, &g, nullptr);
  EXPECT_EQ(registers(), before);

  BptLoadEnable = 1;
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, 0x30000, 0));
  ASSERT_TRUE(CpuRunControl(kRunGo));
  const bool stopped = WaitForRunStop();
  if (!stopped) CpuRunControl(kRunHalt);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(CpuHooks.CpuReadPc(), 0x30000u);
  SetMonitorImage(441, kFlashKindSpi, nullptr, 0);
  ResetMonitorState();
}

}  // namespace
