// The call stack of a Cortex-M0 started as the RAM sample's demo starts it (its vector table
// copied to 0, as a boot ROM would; the reset takes its stack pointer and reset handler):
// the sample firmware executing on the ARMv6-M core model behind the probe, Zv4's target
// layer and call stack above it. The walk ends with the outermost frame, the reset
// handler's, whatever the RAM above the stack's top holds.
#include <gtest/gtest.h>

#include <QString>
#include <map>
#include <string>
#include <vector>

#include "Armv6mCore.h"
#include "Breakpoints.h"
#include "CallStack.h"
#include "CortexTarget.h"
#include "ElfImage.h"
#include "QemuTestSupport.h"
#include "RunControl.h"
#include "Sdb.h"
#include "TargetFixture.h"
#include "TargetMemory.h"
#include "ZvConfig.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"

namespace {

using pvsim::MemSpace;
using pvsim::cortexm::CortexTarget;

class CortexCallStack : public TargetTest {
 protected:
  void SetUp() override {
    TargetTest::SetUp();
    Elf = qemutest::SourceDir() + "/firmware/sample/m0ram/sample.elf";
    Symbols = qemutest::Symbols(Elf);
    ASSERT_TRUE(Symbols.count("accumulate") && Symbols.count("__stack_top"))
        << "arm-none-eabi-nm is needed (binutils-arm-none-eabi)";
    SdbInit();
    ASSERT_EQ(SdbLoadFile(Elf.c_str(), kFmtElf, kSdbLoadCode | kSdbLoadSymbols, nullptr, 0, 0), 0);
    SdbEndLoad();
    auto target = std::make_unique<CortexTarget>(pvsim::cortexm::CortexM0());
    target->SetCore(std::make_unique<pvsim::armv6m::Armv6mCore>(target->Memory(MemSpace::Swd),
                                                                pvsim::cortexm::CortexM0().Core));
    std::string error;
    ASSERT_TRUE(pvsim::LoadElfImage(Elf, target->Memory(MemSpace::Swd), &error)) << error;
    target->Memory(MemSpace::Swd).Load(0, target->Memory(MemSpace::Swd).Peek(0x20000000, 8));
    target->PowerOnReset();
    Model = target.get();
    StartProbe("pvsim0", std::move(target));
    InstallComponents();
    Connect();
    SelectCpuModule();
    InitBreakpoints();
    ZvConfig.DebugFlags = 0x3C;
    ResetTarget(kResetDebug, false);
    ZvPreferences.Flags &= ~kPrefStackShowAnalyzed;
  }
  void TearDown() override {
    TargetTest::TearDown();
    SdbTerminate();
  }
  bool RunUntilStopped() {
    for (int i = 0; i < 10000 && CpuHooks.CpuRunning; ++i) {
      Probes[0]->With([&](pvsim::ProbeModel&) { Model->Elapse(100000); });
      PollRunState(nullptr, kPollPeriodic);
    }
    return !CpuHooks.CpuRunning;
  }
  void RunTo(uint32_t Address) {
    ASSERT_TRUE(AddBreakpoint(kBptCode, 1, Address, 0));
    CpuRunControl(kRunGo);
    ASSERT_TRUE(RunUntilStopped());
    DeleteAllBreakpoints();
    ASSERT_EQ(CpuHooks.CpuReadPc(), Address);
  }
  // The frames' functions, a frame listed twice in a row once.
  std::vector<std::string> Frames() {
    QString Title;
    std::vector<std::string> Out;
    for (const StackEntry& F : BuildCallStack({0, 0}, &Title))
      if (Out.empty() || Out.back() != F.Name) Out.push_back(F.Name);
    return Out;
  }
  // Return addresses into sample_step left in the RAM above the stack's top, as an earlier
  // program (or an earlier run with another stack) leaves them.
  void LeaveStaleReturnAddresses(uint32_t Ra) {
    const uint32_t Top = Symbols["__stack_top"];
    Probes[0]->With([&](pvsim::ProbeModel&) {
      for (uint32_t At : {Top, Top + 4, Top + 0x40, Top + 0x400})
        Model->Memory(MemSpace::Swd).Load(At, {uint8_t(Ra), uint8_t(Ra >> 8), uint8_t(Ra >> 16), uint8_t(Ra >> 24)});
    });
  }

  std::string Elf;
  std::map<std::string, uint32_t> Symbols;
  CortexTarget* Model = nullptr;
};

TEST_F(CortexCallStack, TheWalkEndsWithTheResetHandlersFrame) {
  // At the reset handler's first instruction LR reads all ones (the reset's value): no
  // caller, and nothing of the RAM above the stack is a frame.
  ASSERT_EQ(CpuHooks.CpuReadPc(), Symbols["Reset_Handler"] & ~1u);
  ASSERT_EQ(CpuHooks.CpuReadRegister(14), 0xFFFFFFFFu);
  const uint32_t StaleRa = (Symbols["sample_step"] & ~1u) + 0x1B;
  LeaveStaleReturnAddresses(StaleRa);
  EXPECT_EQ(Frames(), std::vector<std::string>{"Reset_Handler"});

  // The demo's breakpoint in accumulate: the frames of the calls, the reset handler's last.
  RunTo((Symbols["accumulate"] & ~1u) + 0xA);
  const std::vector<std::string> Chain = {"accumulate", "sample_step", "main", "Reset_Handler"};
  for (bool Analyzed : {false, true}) {
    SCOPED_TRACE(Analyzed ? "Show Analyzed" : "Show All");
    ZvPreferences.Flags = Analyzed ? ZvPreferences.Flags | kPrefStackShowAnalyzed
                                   : ZvPreferences.Flags & ~kPrefStackShowAnalyzed;
    EXPECT_EQ(Frames(), Chain) << "the reset handler's frame is the outermost";
  }
}

// Registers that cannot be read (the core completes no register transfer: S_REGRDY never
// comes) lead to no frame: the PC's row, read at the stop, stays alone, and nothing of the
// stack is scanned from a stack pointer that was not read.
TEST_F(CortexCallStack, RegistersThatCouldNotBeReadLeadToNoFrame) {
  RunTo((Symbols["accumulate"] & ~1u) + 0xA);
  ASSERT_EQ(Frames(), (std::vector<std::string>{"accumulate", "sample_step", "main", "Reset_Handler"}));
  CpuHooks.CpuHalt();  // the module forgets what it read
  Probes[0]->With([&](pvsim::ProbeModel&) { Model->SetRegisterReadyDelay(0xFFFFFFFF); });
  EXPECT_EQ(Frames(), std::vector<std::string>{"accumulate"});
  Probes[0]->With([&](pvsim::ProbeModel&) { Model->SetRegisterReadyDelay(0); });
  EXPECT_EQ(Frames(), (std::vector<std::string>{"accumulate", "sample_step", "main", "Reset_Handler"}));
}

// Stopped where the program has no symbol (the PC in the vector table's copy at 0, where
// no function of the RAM program lies), the call stack still begins with the PC's row,
// with its address and no name, in both views: it does not read as if the core stood in
// LR's caller.
TEST_F(CortexCallStack, APcWithoutASymbolKeepsItsRow) {
  RunTo((Symbols["accumulate"] & ~1u) + 0xA);
  CpuHooks.CpuWritePc(1, 0x40);
  ASSERT_EQ(CpuHooks.CpuReadPc(), 0x40u);
  for (bool Analyzed : {false, true}) {
    SCOPED_TRACE(Analyzed ? "Show Analyzed" : "Show All");
    ZvPreferences.Flags = Analyzed ? ZvPreferences.Flags | kPrefStackShowAnalyzed
                                   : ZvPreferences.Flags & ~kPrefStackShowAnalyzed;
    QString Title;
    const StackList Frames = BuildCallStack({0, 0}, &Title);
    ASSERT_FALSE(Frames.empty());
    EXPECT_TRUE(Frames.front().IsPcFrame);
    EXPECT_EQ(Frames.front().Address, 0x40u);
    const StackRowView Row = DescribeFrame(Frames.front(), !Analyzed);
    EXPECT_EQ(Row.Address, "00000040");
    EXPECT_EQ(Row.Symbol, "");
    // LR still returns into sample_step: its frame follows the PC's.
    ASSERT_GE(Frames.size(), 2u);
    EXPECT_STREQ(std::next(Frames.begin())->Name, "sample_step");
  }
}

// Step Out of a function that saved LR and has called another since (LR is left from the
// calls below it): the step ends behind the call of the function, in its caller.
TEST_F(CortexCallStack, StepOutAfterACallReturnsToTheCaller) {
  RunTo((Symbols["accumulate"] & ~1u) + 0xA);
  QString Title;
  uint32_t Call = 0;  // sample_step's call of accumulate
  for (const StackEntry& F : BuildCallStack({0, 0}, &Title))
    if (!Call && std::string(F.Name) == "sample_step") Call = F.Address;
  ASSERT_NE(Call, 0u);
  // On past accumulate's call of scale: LR no longer returns into the caller.
  const SdbXref* Row = SdbLineAt(1, (Symbols["accumulate"] & ~1u) + 0xA);
  ASSERT_NE(Row, nullptr);
  uint32_t After = 0;  // the first line row behind the call of scale
  for (uint32_t A = Row->Address + 2; A < (Symbols["square"] & ~1u) && !After; A += 2) {
    const SdbXref* R = SdbLineAt(1, A);
    if (R && R->Address == A && R->Line == Row->Line + 1) After = A;
  }
  ASSERT_NE(After, 0u);
  RunTo(After);
  const uint32_t Lr = CpuHooks.CpuReadRegister(14) & ~1u;
  ASSERT_NE(Lr, Call + 4) << std::hex << Lr << ": LR is left from the calls below accumulate";
  StepOut();
  ASSERT_TRUE(RunUntilStopped());
  EXPECT_EQ(CpuHooks.CpuReadPc(), Call + 4) << "behind sample_step's BL (4 bytes)";
}

}  // namespace
