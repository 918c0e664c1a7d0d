// The CPU-module hook table switched by CPU type, and the parts of run control that need
// no CPU module: the refusals without a debug module, the run-time text, the hardware
// reset through the probe's reset pin.
#include <regex>

#include "EventRecorder.h"
#include "ProbeBinding.h"
#include "RunControl.h"
#include "TargetFixture.h"

using pvsim::AccessOp;

namespace {
int Announced = 0;

// A module's installer as the module table holds it: fills a few slots.
void InstallStepper() {
  CpuHooks.CpuStep = [] {};
  CpuHooks.CpuStepInfo = [](StepInfo* Out, int, uint32_t) { return Out; };
  CpuHooks.CpuAnnounce = [] { ++Announced; };
  CpuHooks.CpuBreakSize = 2;
  CpuHooks.CpuBreakOpcode = 0xBE00;
}

// A CPU module whose installer is InstallStepper.
struct StepperModule : CpuModule {
  void InstallHooks() override { InstallStepper(); }
  CpuBreakWords BreakWords() const override { return {2, 0xBE00}; }
  void Reset(uint8_t) override {}
  void ReadLocation(const SdbLocation*, int32_t, uint8_t*, uint32_t) override {}
  void StartFromVectorTable(uint32_t, const uint32_t*, bool) override {}
};

// The run control over CPU modules of the test's own: they answer for the target, as they
// would behind an open probe (without one, the target commands are refused first).
class CpuHooksTest : public TargetTest {
 protected:
  void SetUp() override {
    TargetTest::SetUp();
    ProbeOpen.store(true);
  }
  void TearDown() override {
    ProbeOpen.store(false);
    TargetTest::TearDown();
  }
  EventRecorder Events;
};

// Without a probe, the run control's commands are refused with the open's line, and claim
// nothing.
TEST_F(CpuHooksTest, WithoutAnOpenProbeRunControlIsRefused) {
  ProbeOpen.store(false);
  ProbeOpenFailure = "Cannot access ICE: Device not found.";
  CpuHooks.CpuRunning = 0;
  for (auto command : {+[] { CpuRunControl(kRunContinue); }, +[] { ResetTarget(kResetDebug, true); },
                       +[] { ResetTarget(kResetRun, true); }, +[] { StepInto(); }}) {
    command();
    EXPECT_EQ(Events.Printed(), "Cannot access ICE: Device not found.\n");
    Events.Clear();
  }
  EXPECT_EQ(CpuHooks.CpuRunning, 0);
  ProbeOpenFailure.clear();
}

TEST_F(CpuHooksTest, InstallerByCpuType) {
  struct Case {
    uint32_t Cpu, Size, Opcode;
  };
  const Case cases[] = {
      {kCpuCr16b, 2, 0x00CA}, {kCpuCr16c, 2, 0x00CA},     {kCpuArm7, 4, 0},
      {kCpuArm9, 4, 0},       {kCpuCr16cPlus, 2, 0x00CA}, {kCpuM8051ew, 2, 0x00CA},
      {kCpuCortexM, 2, 0xBE00}, {kCpuM14k, 4, 0x7000003F}, {kCpuXtensa, 3, 0x004000},
      {42, 2, 0x00CA},
  };
  for (const Case& c : cases) {
    ZvConfig.Cpu = c.Cpu;
    CodeSpace = 5;
    SelectCpuModule();
    EXPECT_EQ(CpuHooks.CpuBreakSize, c.Size) << c.Cpu;
    EXPECT_EQ(CpuHooks.CpuBreakOpcode, c.Opcode) << c.Cpu;
    EXPECT_EQ(CpuHooks.CpuInstall, CpuInstallerFor(c.Cpu));
    EXPECT_EQ(CodeSpace, 1u);
    EXPECT_EQ(CpuHooks.CpuRunRequest, int32_t(kRunModuleSelected));
  }
  EXPECT_STREQ(CpuTypeName(kCpuCortexM), "Cortex-M");
  EXPECT_STREQ(CpuTypeName(kCpuCr16cPlus), "CR16C+");
  EXPECT_STREQ(CpuTypeName(9), "<unknown>");
}

TEST_F(CpuHooksTest, NothingOfThePreviousModuleSurvives) {
  static StepperModule stepper;
  RegisterCpuModule(kCpuCortexM, &stepper);
  ZvConfig.Cpu = kCpuCortexM;
  SelectCpuModule();
  ASSERT_NE(CpuHooks.CpuStep, nullptr);
  CpuHooks.CpuAnnounce();
  EXPECT_EQ(Announced, 1);
  CpuHooks.CpuPc = {1, 0x1234};
  CpuHooks.CpuRunning = 1;
  // To ARM7TDMI, whose module is not in this build: every operation slot empty, the data
  // words kept except the run state.
  ZvConfig.Cpu = kCpuArm7;
  SelectCpuModule();
  EXPECT_EQ(CpuHooks.CpuStep, nullptr);
  EXPECT_EQ(CpuHooks.CpuStepInfo, nullptr);
  EXPECT_EQ(CpuHooks.CpuAnnounce, nullptr);
  EXPECT_EQ(CpuHooks.CpuReturnAddress, nullptr);
  EXPECT_EQ(CpuHooks.CpuPc, (CpuLocation{1, 0x1234}));
  EXPECT_EQ(CpuHooks.CpuRunning, 0);
  // Step out then has nothing to go by.
  StepOut();
  EXPECT_EQ(Events.Printed(), "Step out not available for current emulator or target.\n");
  // The run-state poll is registered exactly once, however often a module is selected.
  EXPECT_TRUE(FindPollEntry(nullptr, PollRunState));
  const int entries = PollEntryCount();
  SelectCpuModule();
  EXPECT_EQ(PollEntryCount(), entries);
}

TEST_F(CpuHooksTest, PollWithoutRunStateRedrawsOnNotifications) {
  static int redraws = 0;
  static int lastRefresh = -1;
  CpuHooks.CpuShowRegisters = [](int Refresh) {
    ++redraws;
    lastRefresh = Refresh;
  };
  ZvConfig.DebugFlags = 0x04;  // register polling off
  PollRunState(nullptr, kPollPeriodic);
  EXPECT_EQ(redraws, 0);
  PollRunState(nullptr, kPollSymbolsLoaded);
  EXPECT_EQ(redraws, 1);
  EXPECT_EQ(lastRefresh, 1);
  ZvConfig.DebugFlags = 0x0C;
  PollRunState(nullptr, kPollPeriodic);
  EXPECT_EQ(redraws, 1);  // no stop detection, no redraw on a plain poll
}

TEST_F(CpuHooksTest, WithoutADebugModuleTheRunStateIsChecked) {
  // Both codes that name no debug module (0, and 3: no access operations) check alike.
  for (uint32_t None : {uint32_t(kModuleArm2), uint32_t(kModuleNone)}) {
    ZvConfig.DebugModule = None;
    CpuHooks.CpuRunning = 0;
    Events.Clear();
    CpuRunControl(kRunHalt);
    EXPECT_EQ(Events.Printed(), "Cannot stop CPU (already stopped).\n") << None;
    CpuHooks.CpuRunning = 1;
    Events.Clear();
    CpuRunControl(kRunGo);
    EXPECT_EQ(Events.Printed(), "Cannot start CPU (already running).\n") << None;
  }
  // A halt with a module present halts again and reads the PC.
  ZvConfig.DebugModule = kModuleSwd;
  static int halts = 0;
  CpuHooks.CpuHalt = [] { ++halts; };
  CpuHooks.CpuRunning = 0;
  Events.Clear();
  CpuRunControl(kRunHalt);
  EXPECT_EQ(halts, 1);
  EXPECT_EQ(Events.Printed(), "");
}

TEST_F(CpuHooksTest, RunTimeText) {
  char text[64];
  const std::regex clock("^\\d\\d:\\d\\d:\\d\\d runtime ");
  CpuHooks.CpuRunTicks = 999;
  FormatRunTime(text);
  EXPECT_TRUE(std::regex_search(text, std::regex("^\\d\\d:\\d\\d:\\d\\d runtime 999 ms$"))) << text;
  CpuHooks.CpuRunTicks = 61000;
  FormatRunTime(text);
  EXPECT_TRUE(std::regex_search(text, std::regex("^\\d\\d:\\d\\d:\\d\\d runtime 00:01:01:000$"))) << text;
  CpuHooks.CpuRunTicks = 3600000 * 2 + 5 * 60000 + 7 * 1000 + 8;
  FormatRunTime(text);
  EXPECT_TRUE(std::regex_search(text, std::regex("runtime 02:05:07:008$"))) << text;
}

TEST_F(CpuHooksTest, HardwareResetTogglesThePin) {
  Connect();
  ClearAccesses();
  CpuHooks.CpuRunning = 1;
  ResetTarget(kResetHardware, true);
  std::vector<std::pair<uint32_t, uint32_t>> pins;
  for (const auto& r : Accesses(AccessOp::JtagSetPin)) pins.emplace_back(r.Address, r.Value);
  EXPECT_EQ(pins, (std::vector<std::pair<uint32_t, uint32_t>>{{7, 0}, {7, 1}}));
  EXPECT_NE(Events.Printed().find("JTAG HW reset pin toggled.\n"), std::string::npos);
  EXPECT_EQ(CpuHooks.CpuRunning, 0);
  EXPECT_EQ(CpuHooks.CpuRunRequest, int32_t(kResetHardware));
  // Quietly, when asked so.
  Events.Clear();
  ResetTarget(kResetHardware, false);
  EXPECT_EQ(Events.Printed(), "");
}

TEST_F(CpuHooksTest, ResetsThatAreNotThere) {
  ZvConfig.Box = kProbeExternal;
  CpuHooks.CpuRunning = 1;
  ResetTarget(kResetHardware, true);
  EXPECT_EQ(Events.Printed().rfind("HW reset failed: 0x1=", 0), 0u);
  EXPECT_EQ(CpuHooks.CpuRunning, 1);  // nothing changed
  ZvConfig.Box = kProbeOld4;
  Events.Clear();
  ResetTarget(kResetHardware, true);
  EXPECT_EQ(Events.Printed(), "Reset not available for current emulator or target.\n");
  ZvConfig.Box = kProbeMirk;
  ZvConfig.DebugModule = kModuleOci;
  Events.Clear();
  ResetTarget(kResetRun, true);
  EXPECT_EQ(Events.Printed(), "Reset not available for current emulator or target.\n");
  // The second ARM path has no reset of its own here: reported as failed.
  ZvConfig.DebugModule = kModuleArm2;
  Events.Clear();
  ResetTarget(kResetDebug, true);
  EXPECT_EQ(Events.Printed().rfind("CPU reset failed: 0x1=", 0), 0u);
  EXPECT_EQ(CpuHooks.CpuRunning, 0);
}
}  // namespace
