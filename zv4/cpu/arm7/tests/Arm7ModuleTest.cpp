// The EmbeddedICE and ARM7/9 modules through MirkApi.so and the virtual probe's ARM7TDMI and
// ARM9TDMI models (sim/ice): connect, halt, the register read and its instruction sequence,
// register writes, restart, memory in blocks and bytes, step, breakpoints in the
// watchpoint units, the commands and the register window.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "Arm7Cpu.h"
#include "CpuModule.h"
#include "CpuPanel.h"
#include "EventRecorder.h"
#include "Faults.h"
#include "IceModule.h"
#include "IceShifts.h"
#include "IceTarget.h"
#include "PvProtocol.h"
#include "RunControl.h"
#include "TargetFixture.h"
#include "ZvRegistry.h"

using pvsim::IceTarget;
using pvsim::PlainArmCore;

namespace {

constexpr uint32_t kNop = 0xE1A00000;
constexpr uint32_t kCode = 0x1000;

std::string Plain(int Line) {
  std::string out;
  for (const char* p = CpuWindow.Lines[Line]; *p; ++p)
    if (uint8_t(*p) >= 0x20) out += *p;
  return out;
}

// The words fed through the debug bus, and which of them went with BREAKPT / SYSSPEED.
struct Fed {
  std::vector<uint32_t> Words;
  std::vector<uint32_t> Flagged;
};
Fed FedWords(const IceTarget& T) {
  Fed F;
  for (const auto& S : T.Scans())
    if (S.Ir == IceTarget::kIntest && S.Chain == 1) {
      F.Words.push_back(S.Word);
      if (S.Flag) F.Flagged.push_back(S.Word);
    }
  return F;
}

// The register read of the text, written out in ARM state: STM of R0-R15 with its NOPs,
// the CPSR through MRS and STR, then per mode the bank and its CPSR, and the mode of before.
std::vector<uint32_t> ArmRegisterRead() {
  std::vector<uint32_t> W = {0xE800FFFF, kNop, kNop};
  W.insert(W.end(), 16, kNop);
  W.insert(W.end(), {0xE10F0000, 0xE1A01000, 0xE5800000, kNop, kNop, kNop});
  for (uint32_t Mode : {16u, 17u, 18u, 19u, 23u, 27u, 31u}) {
    W.insert(W.end(), {0xE3C0001F, 0xE3800000 | Mode, 0xE129F000, 0xE800FFFF, kNop, kNop});
    W.insert(W.end(), 16, kNop);
    W.insert(W.end(), {0xE10F0000, 0xE5800000, kNop, kNop, kNop});
  }
  W.push_back(0xE129F001);
  return W;
}

class Arm7ModuleTest : public TargetTest {
 protected:
  void SetUp() override {
    TargetTest::SetUp();
    InstallComponents();
    ZvConfig.Cpu = kCpuArm7;
    ZvConfig.DebugModule = kModuleIce;
    ZvConfig.JtagIf = 0;
    Capture.Clear();
  }
  void Start(IceTarget::Variant Kind = IceTarget::Variant::Arm7) {
    StartProbe("pvsim0", std::make_unique<IceTarget>(Kind));
  }
  template <typename F>
  auto WithIce(F&& Fn) {
    return WithTarget([&](pvsim::SparseTarget& t) { return Fn(dynamic_cast<IceTarget&>(t)); });
  }
  // Registers R[i] = 0x100 * (i + 1) (in SVC mode), the other banks marked by their mode,
  // code at kCode.
  void Prepare(uint32_t Pc, uint32_t Cpsr = 0x600000D3) {
    WithIce([&](IceTarget& t) {
      PlainArmCore& c = *t.Plain();
      c.SetCpsr(Cpsr);
      for (int i = 0; i < 15; ++i) c.SetReg(i, 0x100u * (i + 1));
      for (uint32_t Mode : {17u, 18u, 23u, 27u})
        for (int i = Mode == 17 ? 8 : 13; i < 15; ++i) c.SetBanked(Mode, i, Mode << 24 | uint32_t(i));
      c.SetBanked(16, 13, 0x16000013);
      c.SetReg(15, Pc);
      // A loop: R2 += 1; R3 = R2; back.
      const uint32_t Loop[] = {0xE2822001, 0xE1A03002, 0xEAFFFFFC};
      for (uint32_t i = 0; i < 3; ++i) c.Store(kCode + 4 * i, 4, Loop[i]);
    });
  }
  std::string Printed() {
    std::string s = Capture.Text();
    Capture.Clear();
    return s;
  }
  // Connects; what it printed goes to Connected.
  void ConnectIce() {
    ConnectTarget();
    SelectCpuModule();
    Connected = Printed();
  }
  std::string Connected;
  ScopedPrintCapture Capture;
};

TEST_F(Arm7ModuleTest, ConnectToAHaltedCoreReadsEveryBankWithTheTextsSequence) {
  Start();
  Prepare(0x2468);
  WithIce([](IceTarget& t) {
    t.HaltNow();
    t.ClearTrace();
  });
  ConnectIce();
  EXPECT_EQ(Connected, "Using any ICE.\n");
  EXPECT_EQ(ArmIce.SelectLength, 4u);
  EXPECT_EQ(ArmIce.Chain1Length, 33u);
  EXPECT_EQ(ArmIce.IceVersion, 1u);
  EXPECT_EQ(ArmIce.IceState, 3u);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(ArmReadRegister(i), 0x100u * (i + 1)) << i;
  EXPECT_EQ(ArmReadRegister(15), 0x2468u);
  EXPECT_EQ(ArmReadRegister(16), 0x600000D3u);
  EXPECT_EQ(ArmReadRegister(17), 0xEEEEEEEEu);
  // Banks: FIQ has its own R8-R14, the others R13 and R14; R0, R1 and R15 are the cache's.
  EXPECT_EQ(ArmIce.Banks[1][8], 0x11000008u);
  EXPECT_EQ(ArmIce.Banks[1][14], 0x1100000Eu);
  EXPECT_EQ(ArmIce.Banks[1][16] & 31, 17u);
  EXPECT_EQ(ArmIce.Banks[3][13], 0xE00u);
  EXPECT_EQ(ArmIce.Banks[2][14], 0x1200000Eu);
  EXPECT_EQ(ArmIce.Banks[0][13], 0x16000013u);
  EXPECT_EQ(ArmIce.Banks[6][13], 0x16000013u);  // SYS shares USR's registers
  EXPECT_EQ(ArmIce.Banks[0][8], 0x900u);
  EXPECT_EQ(ArmIce.Banks[4][1], ArmIce.Regs[1]);
  EXPECT_EQ(ArmIce.Banks[5][15], 0x2468u);

  // The fed words: the six NOPs of the flush, then the register read word for word; the
  // core is back in its mode once the last one (MSR CPSR, R1) went through the pipeline.
  std::vector<uint32_t> Expected(6, kNop);
  const auto Read = ArmRegisterRead();
  Expected.insert(Expected.end(), Read.begin(), Read.end());
  WithIce([](IceTarget& t) { EXPECT_EQ(t.Core().Cpsr() & 31, 31u); });
  ArmIceDebugBus(kNop);
  ArmIceDebugBus(kNop);
  Expected.insert(Expected.end(), 2, kNop);
  WithIce([&](IceTarget& t) {
    EXPECT_EQ(FedWords(t).Words, Expected);
    EXPECT_TRUE(FedWords(t).Flagged.empty());
    EXPECT_EQ(t.Core().Cpsr(), 0x600000D3u);
    // The chain selects: 4 bits each.
    for (const auto& s : t.Scans())
      if (s.Ir == IceTarget::kScanN) {
        EXPECT_EQ(s.Bits, 4u);
      }
  });
}

TEST_F(Arm7ModuleTest, Arm9TdmiIsFoundByItsEmptyDccInTheArm7Layout) {
  Start(IceTarget::Variant::Arm9);
  ZvConfig.Cpu = kCpuArm9;
  Prepare(kCode + 4);
  WithIce([](IceTarget& t) { t.HaltNow(); });
  ConnectIce();
  EXPECT_EQ(Connected, "Using any ICE.\n");
  EXPECT_EQ(ArmIce.SelectLength, 5u);
  EXPECT_EQ(ArmIce.Chain1Length, 67u);
  EXPECT_EQ(ArmIce.IceVersion, 2u);
  EXPECT_EQ(ArmReadRegister(7), 0x800u);
  EXPECT_EQ(ArmReadRegister(15), kCode + 4);
  // Register writes reach the core through the data field of the 67-bit chain.
  ArmWriteRegister(9, 0xCAFEF00D);
  WithIce([](IceTarget& t) {
    EXPECT_EQ(t.Core().Reg(9), 0xCAFEF00Du);
    const auto& scans = t.Scans();
    uint32_t Chain1Bits = 0;
    for (const auto& s : scans)
      if (s.Ir == IceTarget::kIntest && s.Chain == 1) Chain1Bits = s.Bits;
    EXPECT_EQ(Chain1Bits, 67u);
  });
  CpuHooks.CpuAnnounce();
  EXPECT_EQ(Printed(), "Initialized for ARM9TDMI CPU\n");
}

TEST_F(Arm7ModuleTest, HaltRunAndRegisterWritesActOnTheCore) {
  Start();
  Prepare(kCode);
  ConnectIce();
  EXPECT_EQ(ArmIce.IceState, 0u);
  EXPECT_TRUE(ArmIsRunning());
  ArmHalt();
  EXPECT_EQ(ArmIce.IceState, 3u);
  EXPECT_FALSE(ArmIsRunning());
  // Stopped inside the loop; the loop's registers agree with the core.
  const uint32_t Pc = ArmReadRegister(15);
  EXPECT_TRUE(Pc == kCode || Pc == kCode + 4 || Pc == kCode + 8) << std::hex << Pc;
  const uint32_t R2 = WithIce([](IceTarget& t) { return t.Plain()->Banked(19, 2); });
  EXPECT_EQ(ArmReadRegister(2), R2);
  EXPECT_GT(R2, 0x300u);

  // By name, case-blind; the core takes the value at once.
  ArmSetRegisterByName("r5", 0x12345678);
  EXPECT_EQ(Printed(), "ARM register R5 set to 12345678\n");
  ArmSetRegisterByName("cpsr", 0x200000D3);
  EXPECT_EQ(Printed(), "ARM register CPSR set to 200000D3\n");
  // The T bit (ARM or Thumb state) is not a CPSR write's to change: nothing is written.
  ArmSetRegisterByName("cpsr", 0x200000F3);
  EXPECT_EQ(Printed(), "Error: Value 0x200000F3 changes the T bit of CPSR (the ARM or Thumb state); nothing written.\n");
  EXPECT_EQ(ArmReadRegister(16), 0x200000D3u);
  ArmSetRegisterByName("R16", 1);
  EXPECT_EQ(Printed(),
            "ARM registers:\nR0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, \nR11, R12, R13, R14, R15, CPSR, \n");
  WithIce([](IceTarget& t) {
    EXPECT_EQ(t.Core().Reg(5), 0x12345678u);
    EXPECT_EQ(t.Core().Cpsr(), 0x200000D3u);
  });

  // Run from a new PC: R0 and R1 come back from the cache, the core resumes there.
  ArmWritePc(1, kCode + 8);
  const uint32_t R0 = ArmReadRegister(0), R1 = ArmReadRegister(1);
  ArmRun();
  EXPECT_EQ(ArmIce.IceState, 0u);
  WithIce([&](IceTarget& t) {
    EXPECT_FALSE(t.InDebug());
    EXPECT_EQ(t.Core().Reg(0), R0);
    EXPECT_EQ(t.Core().Reg(1), R1);
    const auto Fed = FedWords(t);
    ASSERT_GE(Fed.Words.size(), 3u);
    EXPECT_EQ(Fed.Words.back(), 0xEAFFFFFCu);
    EXPECT_EQ(Fed.Words[Fed.Words.size() - 2], kNop);
    EXPECT_EQ(Fed.Flagged.back(), kNop);  // the NOP before the branch carries BREAKPT
  });
  // While the core runs it takes no register write, and the line says so.
  ArmSetRegisterByName("r6", 0x66);
  EXPECT_EQ(Printed(), "Cannot set register R6 while the CPU is running.\n");
  // The branch at kCode + 8 was the first instruction: R2 moved on from where it was.
  ArmHalt();
  EXPECT_NE(ArmReadRegister(6), 0x66u);
  EXPECT_EQ(ArmReadRegister(5), 0x12345678u);
  EXPECT_EQ(ArmReadRegister(0), R0);
}

TEST_F(Arm7ModuleTest, MemoryGoesInBlocksOfFourteenWordsThenBytes) {
  Start();
  Prepare(kCode);
  std::vector<uint8_t> Pattern(300);
  for (size_t i = 0; i < Pattern.size(); ++i) Pattern[i] = uint8_t(i * 7 + 3);
  WithIce([&](IceTarget& t) {
    t.Plain()->Memory().Load(0x4000, Pattern);
    t.HaltNow();
  });
  ConnectIce();
  const struct {
    uint32_t Address, Length, Blocks;
  } Cases[] = {{0x4000, 100, 1}, {0x4001, 1, 0}, {0x4003, 130, 2}, {0x4010, 56, 1}, {0x4005, 7, 1}};
  for (const auto& c : Cases) {
    WithIce([](IceTarget& t) { t.ClearTrace(); });
    std::vector<uint8_t> Got(c.Length, 0xAA);
    ASSERT_TRUE(ConfiguredDebugModule()->ReadMemory(c.Address, Got.data(), c.Length));
    EXPECT_EQ(Got, std::vector<uint8_t>(Pattern.begin() + (c.Address - 0x4000),
                                        Pattern.begin() + (c.Address - 0x4000 + c.Length)))
        << std::hex << c.Address;
    const uint32_t Words = ArmIceBlockSize(c.Address, c.Length);
    const uint32_t Ldm = 0xE8B00000 | ((1u << Words) - 1) << 1;
    WithIce([&](IceTarget& t) {
      const auto Fed = FedWords(t);
      uint32_t Blocks = 0, Bytes = 0;
      for (uint32_t w : Fed.Words) {
        Blocks += (w & 0xFFFF0000) == 0xE8B00000;
        Bytes += w == 0xE5D67000;
      }
      EXPECT_EQ(Blocks, c.Blocks) << std::hex << c.Address;
      EXPECT_EQ(Bytes + Blocks * Words * 4, c.Length);
      if (c.Blocks) {
        EXPECT_NE(std::find(Fed.Words.begin(), Fed.Words.end(), Ldm), Fed.Words.end());
      }
    });
  }
  EXPECT_EQ(ArmIceBlockSize(0x4000, 100), 14u);
  EXPECT_EQ(ArmIceBlockSize(0x4001, 1), 1u);
  EXPECT_EQ(ArmIceBlockSize(0x4002, 10), 2u);

  // Writes: bytes up to the word boundary, blocks, trailing bytes; nothing else changes.
  std::vector<uint8_t> Data(75);
  for (size_t i = 0; i < Data.size(); ++i) Data[i] = uint8_t(0xF0 ^ i);
  ASSERT_TRUE(ConfiguredDebugModule()->WriteMemory(0x5003, Data.data(), uint32_t(Data.size())));
  WithIce([&](IceTarget& t) {
    EXPECT_EQ(t.Plain()->Memory().Peek(0x5003, uint32_t(Data.size())), Data);
    EXPECT_EQ(t.Plain()->Memory().Peek(0x5002, 1)[0], 0);
    EXPECT_EQ(t.Plain()->Memory().Peek(0x5003 + uint32_t(Data.size()), 1)[0], 0);
  });
  // Big-endian targets: the words of a block are stored high byte first.
  ZvConfig.Endian = 1;
  uint8_t Four[8] = {};
  (void)ConfiguredDebugModule()->ReadMemory(0x4000, Four, 8);
  EXPECT_EQ(Four[0], Pattern[3]);
  EXPECT_EQ(Four[3], Pattern[0]);
  ZvConfig.Endian = 0;

  // While the core runs the memory functions do nothing and say so.
  ArmRun();
  uint8_t B[4] = {1, 2, 3, 4};
  EXPECT_FALSE(ConfiguredDebugModule()->ReadMemory(0x4000, B, 4));
  EXPECT_EQ(B[0], 1);
}

TEST_F(Arm7ModuleTest, StepAndBreakpointsUseTheWatchpointUnits) {
  Start();
  Prepare(kCode);
  WithIce([](IceTarget& t) { t.HaltNow(); });
  ConnectIce();
  const uint32_t R2 = ArmReadRegister(2);
  ArmStep();
  EXPECT_EQ(ArmReadRegister(15), kCode + 4);
  EXPECT_EQ(ArmReadRegister(2), R2 + 1);
  ArmStep();
  EXPECT_EQ(ArmReadRegister(3), R2 + 1);
  ArmStep();  // the branch back
  EXPECT_EQ(ArmReadRegister(15), kCode);
  WithIce([](IceTarget& t) {
    EXPECT_EQ(t.IceRegister(0x0C) & 0x100, 0u);
    EXPECT_EQ(t.IceRegister(0x14) & 0x100, 0u);
  });

  // A code breakpoint: the unit compares the fetch address; the core stops before it.
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, kCode + 8, 4));
  ResolveBreakpoints();
  EXPECT_EQ(LoadArmIceBreakpoints(), 1u);
  WithIce([](IceTarget& t) {
    EXPECT_EQ(t.IceRegister(0x08), kCode + 8);
    EXPECT_EQ(t.IceRegister(0x0C), 0x100u);
    EXPECT_EQ(t.IceRegister(0x0D), 0xF7u);
  });
  ArmRun();
  for (int i = 0; i < 20 && ArmIsRunning(); ++i) {
  }
  EXPECT_FALSE(ArmIsRunning());
  EXPECT_EQ(ArmIce.IceState, 3u);
  EXPECT_EQ(ArmReadRegister(15), kCode + 8);
  EXPECT_EQ(ArmReadRegister(3), R2 + 2);
  UnloadArmIceBreakpoints();
  WithIce([](IceTarget& t) { EXPECT_EQ(t.IceRegister(0x0C), 0u); });
}

// A step whose core does not come back (a branch to itself never fetches from outside unit
// 0's address, so unit 1 never stops it) ends with the core halted where it loops and one
// line that says so, not with a running core and "CPU is running.".
TEST_F(Arm7ModuleTest, AStepThatDoesNotComeBackHaltsTheCoreAndSaysSo) {
  Start();
  Prepare(kCode + 8);
  WithIce([](IceTarget& t) {
    t.Plain()->Store(kCode + 8, 4, 0xEAFFFFFE);  // b .
    t.HaltNow();
  });
  ConnectIce();
  InitBreakpoints();
  StepInto();
  PollRunState(nullptr, 1);
  EXPECT_FALSE(ArmIsRunning());
  EXPECT_EQ(CpuHooks.CpuRunning, 0);
  EXPECT_EQ(ArmReadRegister(15), kCode + 8);
  char Line[120];
  std::snprintf(Line, sizeof Line, "Step at %08X: the CPU did not stop within 50 ms; it was halted at %08X.\n",
                kCode + 8, kCode + 8);
  EXPECT_EQ(Printed(), Line);
}

// The run-state poll against a core that stops while it is being asked: the plain core
// executes one instruction per TAP state change, so breakpoints at every distance along a
// run of NOPs put the stop at every point of a poll's JTAG traffic. Each stop is reported
// as the breakpoint it reached, at its address.
TEST_F(Arm7ModuleTest, EveryStopAtABreakpointIsReportedAsThatBreakpoint) {
  Start();
  WithIce([](IceTarget& t) {
    for (uint32_t i = 0; i < 48; ++i) t.Plain()->Store(kCode + 4 * i, 4, kNop);
    t.HaltNow();
  });
  ConnectIce();
  for (uint32_t Distance = 1; Distance < 40; ++Distance) {
    const uint32_t At = kCode + 4 * Distance;
    ASSERT_TRUE(AddBreakpoint(kBptCode, 1, At, 4));
    ResolveBreakpoints();
    CpuRunControl(kRunFrom, 1, kCode);
    for (int i = 0; i < 200 && CpuHooks.CpuRunning; ++i) PollRunState(nullptr, 1);
    ASSERT_FALSE(CpuHooks.CpuRunning) << Distance;
    EXPECT_EQ(ArmReadRegister(15), At) << Distance;
    char Reached[40];
    std::snprintf(Reached, sizeof Reached, "Reached breakpoint at %X", At);
    EXPECT_NE(Printed().find(Reached), std::string::npos) << Distance;
    RemoveBreakpoint(kBptCode, 1, At);
  }
}

// The windows take their PC marks away while the core runs and put them back when it stops:
// the PC broadcast goes out when the run state changes, although the PC of an ARM7/ARM9 core
// reads the same while it runs (the one of its last stop).
TEST_F(Arm7ModuleTest, ThePcBroadcastFollowsTheRunStateThoughThePcStaysTheSame) {
  Start();
  Prepare(kCode);
  WithIce([](IceTarget& t) { t.HaltNow(); });
  ConnectIce();
  static std::vector<std::pair<uint32_t, uint8_t>> Told;  // (PC, running) of each PC broadcast
  Told.clear();
  TargetSeams.NotifyFocusRange = [](int, int Type, CpuLocation From, CpuLocation, bool) {
    if (Type == kFocusTypePc) Told.emplace_back(From.Address, CpuHooks.CpuRunning);
  };
  RefreshAfterStop(true);
  ASSERT_EQ(Told.size(), 1u);
  EXPECT_EQ(Told.back().second, 0);
  const uint32_t StoppedAt = Told.back().first;

  ASSERT_TRUE(CpuRunControl(kRunContinue, 1, 0));
  ASSERT_TRUE(CpuHooks.CpuRunning);
  EXPECT_EQ(CpuHooks.CpuPc.Address, StoppedAt);  // what this test is about
  RefreshAfterStop(false);
  ASSERT_EQ(Told.size(), 2u) << "no broadcast when the core started";
  EXPECT_EQ(Told.back().second, 1);
  RefreshAfterStop(false);
  EXPECT_EQ(Told.size(), 2u) << "one broadcast per change";

  ASSERT_TRUE(CpuRunControl(kRunHalt, 1, 0));
  ASSERT_FALSE(CpuHooks.CpuRunning);
  RefreshAfterStop(false);
  ASSERT_EQ(Told.size(), 3u) << "no broadcast when the core stopped";
  EXPECT_EQ(Told.back().second, 0);
  EXPECT_EQ(Told.back().first, ArmReadRegister(15));
}

// A step draws every register line again: red only what the step changed (R2 += 1 of the
// loop), the red mark of the stop before (R5, written) gone; a poll after keeps the marks.
TEST_F(Arm7ModuleTest, AStepMarksOnlyWhatItChanged) {
  Start();
  Prepare(kCode);
  WithIce([](IceTarget& t) { t.HaltNow(); });
  ConnectIce();
  ArmShowRegisters(1);
  ArmSetRegisterByName("r5", 0x55);
  ArmShowRegisters(0);
  ASSERT_EQ(std::string(CpuWindow.Lines[5]), "R5  : \x15" "00000055\x17");
  const uint32_t R2 = ArmReadRegister(2);
  StepInstruction(false);  // the one-instruction step of run control
  ASSERT_FALSE(ArmIsRunning());
  ASSERT_EQ(ArmReadRegister(2), R2 + 1);
  for (int Poll = 0; Poll < 2; ++Poll) {
    ArmShowRegisters(0);
    EXPECT_EQ(std::string(CpuWindow.Lines[5]), "R5  : \x17" "00000055\x17") << Poll;
    EXPECT_NE(std::string(CpuWindow.Lines[2]).find('\x15'), std::string::npos) << Poll;
    EXPECT_EQ(std::string(CpuWindow.Lines[6]).find('\x15'), std::string::npos) << Poll;
  }
}

// A stop says what the ICE shows of its cause: a watchpoint unit at the PC is a breakpoint;
// a vector catch names the exception; a halt from outside has no cause the ICE records, also
// where a disabled breakpoint of the user's lies at the PC.
TEST_F(Arm7ModuleTest, AStopSaysItsCause) {
  const struct {
    const char* Name;
    uint32_t Undefined;  // an instruction the core does not know at kCode + 4 (0: none)
    bool CatchUndefined, HaltFromOutside;
    std::vector<uint32_t> Breakpoints, Disabled;
    std::string Line;
  } cases[] = {
      {"a breakpoint of the user's", 0, false, false, {kCode + 8}, {}, "Reached breakpoint at 1008"},
      {"an undefined instruction caught", 0xE7F000F0, true, false, {}, {},
       "CPU stopped at 4: exception, undefined instruction caught"},
      {"a halt from outside at a disabled breakpoint", 0, false, true, {}, {kCode, kCode + 4, kCode + 8},
       "CPU stopped at 100[048]: cause unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Start();
    Prepare(kCode);
    WithIce([&](IceTarget& t) {
      if (c.Undefined) t.Plain()->Store(kCode + 4, 4, c.Undefined);
      t.HaltNow();
    });
    ConnectIce();
    if (c.CatchUndefined) WriteArmIceRegister(0x02, 0x2);
    for (uint32_t At : c.Breakpoints) ASSERT_TRUE(AddBreakpoint(kBptCode, 1, At, 4));
    for (uint32_t At : c.Disabled) {
      ASSERT_TRUE(AddBreakpoint(kBptCode, 1, At, 4));
      EnableBreakpoint(BptTable.Count - 1, false);
    }
    ResolveBreakpoints();
    Printed();
    CpuRunControl(kRunFrom, 1, kCode);
    if (c.HaltFromOutside) WithIce([](IceTarget& t) { t.HaltNow(); });
    for (int i = 0; i < 200 && CpuHooks.CpuRunning; ++i) PollRunState(nullptr, 1);
    ASSERT_FALSE(CpuHooks.CpuRunning);
    const std::string Out = Printed();
    EXPECT_TRUE(std::regex_search(Out, std::regex("^" + c.Line + " \\(.*\\)\n"))) << Out;
    DeleteAllBreakpoints();
    DisconnectTarget();
    Probes.clear();
  }
}

TEST_F(Arm7ModuleTest, ThumbStateRegistersComeThroughTheThumbSequence) {
  Start();
  Prepare(0x3002, 0x400000F3);  // SVC, Thumb, Z
  WithIce([](IceTarget& t) {
    t.HaltNow();
    t.ClearTrace();
  });
  ConnectIce();
  for (int i = 0; i < 15; ++i) EXPECT_EQ(ArmReadRegister(i), 0x100u * (i + 1)) << i;
  WithIce([](IceTarget& t) {
    const auto Fed = FedWords(t).Words;
    ASSERT_GT(Fed.size(), 14u);
    const std::vector<uint32_t> Head = {0x60006000, 0x46784678, 0x60006000, 0x46C046C0,
                                        0x47784778, 0x46C046C0, 0x46C046C0, 0xE8007FFE};
    EXPECT_EQ(std::vector<uint32_t>(Fed.begin() + 6, Fed.begin() + 14), Head);
  });
}

// A core stopped in Thumb state is read in ARM state; a run takes it back into Thumb state
// at the PC where it stopped with every register as it was, and the next halt finds it so
// (the plain core runs no Thumb code: it stays where it is).
TEST_F(Arm7ModuleTest, AThumbCoreRunsOnInThumbStateWithItsRegisters) {
  constexpr uint32_t kPc = 0x3002, kCpsr = 0x400000F3;  // SVC, Thumb, Z
  Start();
  Prepare(kPc, kCpsr);
  WithIce([](IceTarget& t) { t.HaltNow(); });
  ConnectIce();
  std::vector<uint32_t> Expected;
  for (int i = 0; i < 15; ++i) Expected.push_back(0x100u * (i + 1));
  Expected.push_back(kPc);
  Expected.push_back(kCpsr);
  auto Cached = [] {
    std::vector<uint32_t> V;
    for (int r = 0; r <= 16; ++r) V.push_back(ArmReadRegister(r));
    return V;
  };
  EXPECT_EQ(Cached(), Expected);
  for (int Run = 0; Run < 2; ++Run) {
    SCOPED_TRACE(Run);
    ArmRun();
    EXPECT_TRUE(ArmIsRunning());
    WithIce([&](IceTarget& t) {
      EXPECT_FALSE(t.InDebug());
      std::vector<uint32_t> Core;
      for (int r = 0; r <= 15; ++r) Core.push_back(t.Core().Reg(r));
      Core.push_back(t.Core().Cpsr());
      EXPECT_EQ(Core, Expected) << "the core as it went on";
    });
    ArmHalt();
    EXPECT_EQ(ArmIce.IceState, 3u);
    EXPECT_EQ(Cached(), Expected);
    EXPECT_EQ(ConfiguredCpuModule()->CodeAlignment(1, kPc), 2u) << "Thumb code";
  }
}

TEST_F(Arm7ModuleTest, CommandsAndTheRegisterWindow) {
  Start();
  Prepare(kCode);
  WithIce([](IceTarget& t) { t.HaltNow(); });
  ConnectIce();
  ASSERT_NE(FindCommandHandler("!eicer"), nullptr);
  ASSERT_NE(FindCommandHandler("!eice"), nullptr);
  WriteArmIceRegister(0, 5);
  EXPECT_EQ(Printed(), "Write EmbeddedICE register 0x0:\n00 Debug control.: Write 0x5, read back 0x5.\n");
  WithIce([](IceTarget& t) { EXPECT_EQ(t.IceRegister(0), 5u); });
  WriteArmIceRegister(0, 0);
  Printed();
  WriteArmIceRegister(3, 1);
  EXPECT_EQ(Printed(), "Write EmbeddedICE register 0x3:\nInvalid register index.\n");
  WriteArmIceRegister(0x15, 0xF7);
  EXPECT_EQ(Printed(), "Write EmbeddedICE register 0x15:\n15 WP1 ctrl mask.: Write 0xF7, read back 0xF7.\n");

  const auto Lines = ArmIceRegisterLines();
  ASSERT_EQ(Lines.size(), 17u);
  EXPECT_EQ(Lines[1], "01 Debug status..: 00000001");
  EXPECT_EQ(Lines[3], "04 DCC control...: 10000000");
  EXPECT_EQ(Lines[16], "15 WP1 ctrl mask.: 000000F7");

  EventRecorder Events;
  auto RunStates = [&] {
    std::vector<uint32_t> Out;
    for (const RecordedEvent& E : Events.Take())
      if (E.Code == kZvRunState) Out.push_back(E.Value);
    Events.Clear();
    return Out;
  };
  ArmShowRegisters(1);
  EXPECT_EQ(RunStates(), std::vector<uint32_t>{0}) << "the status bar shows \"Stopped\"";
  EXPECT_EQ(CpuWindow.VisibleLines, 23);
  EXPECT_EQ(Plain(0), "R0  : 00000100");
  EXPECT_EQ(Plain(15), "R15 : 00001000");
  EXPECT_EQ(Plain(16), "CPSR: .ZC. IF.");
  EXPECT_EQ(Plain(17), "Mode: SVC");
  EXPECT_EQ(Plain(18), "--------------");
  EXPECT_EQ(Plain(19), "EICE:    ....A");
  EXPECT_EQ(Plain(20), "DCCc: 1     ..");
  EXPECT_EQ(Plain(22), "Stopped");
  // A changed register alone is marked.
  ArmWriteRegister(4, 0x44);
  ArmShowRegisters(0);
  EXPECT_EQ(CpuWindow.Lines[4][6], char(21));
  EXPECT_NE(CpuWindow.Lines[5][6], char(21));
  EXPECT_EQ(RunStates(), std::vector<uint32_t>{}) << "no change, no new run state";
  // Running: the status bar says so; the registers, which cannot be read now, keep the
  // values of the stop marked stale, never zeros that look read.
  ArmRun();
  ArmShowRegisters(0);
  EXPECT_EQ(RunStates(), std::vector<uint32_t>{1});
  EXPECT_EQ(Plain(22), "Running");
  EXPECT_EQ(std::string(CpuWindow.Lines[0]), "R0  : \x1A" "00000100\x17");
  EXPECT_EQ(std::string(CpuWindow.Lines[4]), "R4  : \x1A" "00000044\x17");
  EXPECT_EQ(Plain(16), "CPSR: .ZC. IF.");
  EXPECT_EQ(CpuWindow.Lines[16][6], char(0x1A));
  // Stopped again: "Stopped" in the status bar, the registers read again (unmarked where
  // they kept their value).
  ArmHalt();
  ArmShowRegisters(0);
  EXPECT_EQ(RunStates(), std::vector<uint32_t>{0});
  EXPECT_EQ(Plain(22), "Stopped");
  EXPECT_EQ(std::string(CpuWindow.Lines[4]), "R4  : \x17" "00000044\x17");
}

// A CPSR write that changes the mode changes what R8-R14 name (the banked registers): the
// window shows the new mode's at once, and a run keeps every bank as the program left it,
// also after memory transfers that ran through the old mode's registers.
TEST_F(Arm7ModuleTest, AModeChangeShowsTheNewModesBankedRegistersAndKeepsEveryBank) {
  Start();
  Prepare(kCode);
  WithIce([](IceTarget& t) { t.HaltNow(); });
  ConnectIce();
  ArmShowRegisters(1);
  const struct {
    uint32_t Cpsr;
    const char* Mode;
    uint32_t R8, R13, R14;
  } Cases[] = {
      {0x600000D2, "IRQ", 0x900, 0x1200000D, 0x1200000E},
      {0x600000D1, "FIQ", 0x11000008, 0x1100000D, 0x1100000E},
      {0x600000DB, "UND", 0x900, 0x1B00000D, 0x1B00000E},
      {0x600000D3, "SVC", 0x900, 0xE00, 0xF00},
      {0x600000D2, "IRQ", 0x900, 0x1200000D, 0x1200000E},
  };
  for (const auto& c : Cases) {
    SCOPED_TRACE(c.Mode);
    uint8_t Bytes[56];
    ASSERT_TRUE(ConfiguredDebugModule()->ReadMemory(0x4000, Bytes, sizeof Bytes));
    ArmSetRegisterByName("CPSR", c.Cpsr);
    Printed();
    ArmShowRegisters(0);
    EXPECT_EQ(Plain(17), std::string("Mode: ") + c.Mode);
    char Want[3][24];
    std::snprintf(Want[0], sizeof Want[0], "R8  : %08X", c.R8);
    std::snprintf(Want[1], sizeof Want[1], "R13 : %08X", c.R13);
    std::snprintf(Want[2], sizeof Want[2], "R14 : %08X", c.R14);
    EXPECT_EQ(Plain(8), Want[0]);
    EXPECT_EQ(Plain(13), Want[1]);
    EXPECT_EQ(Plain(14), Want[2]);
    EXPECT_EQ(Plain(3), "R3  : 00000400");
  }
  ArmRun();
  WithIce([](IceTarget& t) {
    PlainArmCore& c = *t.Plain();
    EXPECT_EQ(c.Banked(19, 13), 0xE00u);
    EXPECT_EQ(c.Banked(19, 14), 0xF00u);
    EXPECT_EQ(c.Banked(19, 8), 0x900u);
    EXPECT_EQ(c.Banked(19, 12), 0xD00u);
    EXPECT_EQ(c.Banked(17, 8), 0x11000008u);
    EXPECT_EQ(c.Banked(17, 14), 0x1100000Eu);
    EXPECT_EQ(c.Banked(18, 13), 0x1200000Du);
    EXPECT_EQ(c.Banked(27, 14), 0x1B00000Eu);
  });
}

// The registers of a stop come out through many scans of the debug bus, and a run or a step
// writes them all back into the core from that cache: a scan of the stop's read whose reply
// came short leaves the cache without the program's values. A run and a step from it are
// refused in one line, the core stays halted and no register of it is written; the register
// window shows the registers as not read. A reset reads them again, and a run goes.
TEST_F(Arm7ModuleTest, NoRunOrStepWritesBackRegistersThatCouldNotBeRead) {
  static constexpr uint32_t kR5 = 0x600;  // as Prepare puts it: the loop leaves it alone
  // The probe's JTAG shifts of a halt up to the one that brings R5 out of the read's STM,
  // counted on a first target that the same steps bring into the same state.
  auto RunningCore = [&] {
    Start();
    Prepare(kCode);
    ConnectIce();
    ASSERT_EQ(ArmIce.IceState, 0u);
  };
  RunningCore();
  WithIce([](IceTarget& t) {
    t.ClearLog();
    t.ClearTrace();
  });
  ASSERT_TRUE(CpuRunControl(kRunHalt));
  ASSERT_EQ(ArmReadRegister(5), kR5);
  const uint32_t ShiftsBefore = WithIce([](IceTarget& t) {
    size_t Scan = 0;
    while (Scan < t.Scans().size() && !(t.Scans()[Scan].Chain == 1 && t.Scans()[Scan].Out == kR5)) ++Scan;
    return ShiftsBeforeScan(t, Scan);
  });
  DisconnectTarget();
  Probes.clear();

  RunningCore();
  Probes[0]->Faults().Add(ShortShiftReply(ShiftsBefore));
  EXPECT_FALSE(CpuRunControl(kRunHalt)) << "a halt whose calls failed";
  ASSERT_EQ(Probes[0]->Faults().Hits(pvsim::FaultKind::ShortReply), 1u);
  ASSERT_EQ(ArmIce.IceState, 3u);
  WithIce([](IceTarget& t) { EXPECT_TRUE(t.InDebug()); });
  ArmShowRegisters(1);
  EXPECT_EQ(std::string(CpuWindow.Lines[5]), "R5  : \x1A????????\x17");
  EXPECT_EQ(std::string(CpuWindow.Lines[15]), "R15 : \x1A????????\x17");
  EXPECT_EQ(Plain(16), "CPSR: ???? ???");
  EXPECT_EQ(Plain(22), "Stopped");
  Printed();

  const std::string Refusal =
      "Cannot start CPU: the registers could not be read when the core stopped (a reset reads them again).\n";
  const struct {
    const char* Name;
    std::function<bool()> Start;
  } Starts[] = {
      {"run", [] { return CpuRunControl(kRunContinue, 1, 0); }},
      {"run from", [] { return CpuRunControl(kRunFrom, 1, kCode + 4); }},
      {"step", [] { return StepInstruction(false); }},
      {"step over", [] { return StepInstruction(true); }},
  };
  for (const auto& c : Starts) {
    SCOPED_TRACE(c.Name);
    WithIce([](IceTarget& t) { t.ClearTrace(); });
    EXPECT_FALSE(c.Start());
    EXPECT_EQ(Printed(), Refusal);
    EXPECT_EQ(CpuHooks.CpuRunning, 0);
    EXPECT_EQ(BptTable.Count, 0u) << "no step breakpoint left";
    WithIce([&](IceTarget& t) {
      EXPECT_TRUE(t.InDebug());
      EXPECT_TRUE(t.Scans().empty()) << "the core was not touched";
      EXPECT_EQ(t.Core().Reg(5), kR5);
    });
  }
  // The run of the module itself writes nothing either, nor does a CPSR write (which puts
  // registers of the cache back).
  WithIce([](IceTarget& t) { t.ClearTrace(); });
  ArmRun();
  ArmStep();
  ArmSetRegisterByName("cpsr", 0x600000D2);
  EXPECT_EQ(Printed(), "Cannot set register CPSR: the registers could not be read when the core stopped; nothing written.\n");
  WithIce([](IceTarget& t) {
    EXPECT_TRUE(t.InDebug());
    EXPECT_TRUE(FedWords(t).Words.empty()) << "nothing fed to the core (the status was asked)";
    EXPECT_EQ(std::count(t.Instructions().begin(), t.Instructions().end(), IceTarget::kRestart), 0);
    for (const auto& Scan : t.Scans()) EXPECT_FALSE(Scan.Chain == 2 && (Scan.Flag & 32)) << "an ICE register written";
    EXPECT_EQ(t.Core().Reg(5), kR5);
  });
  EXPECT_EQ(ArmIce.IceState, 3u);
  // Memory is still read through the core, which stays in its mode; a read where nothing
  // answers (the core's data abort) fails and puts the core back into the mode it was in.
  uint8_t Code[12] = {};
  EXPECT_TRUE(ConfiguredDebugModule()->ReadMemory(kCode, Code, sizeof Code));
  EXPECT_EQ(Code[0] | Code[1] << 8 | Code[2] << 16 | uint32_t(Code[3]) << 24, 0xE2822001u);
  WithIce([](IceTarget& t) { EXPECT_EQ(t.Core().Cpsr(), 0x600000D3u); });
  WithIce([](IceTarget& t) { t.Plain()->Memory().AddRegion({0x10000000, 0x1000, pvsim::RegionKind::Unmapped, "none"}); });
  EXPECT_FALSE(ConfiguredDebugModule()->ReadMemory(0x10000000, Code, 8));
  WithIce([](IceTarget& t) { EXPECT_EQ(t.Core().Cpsr() & 0x1F, 0x13u); });

  // The reset reads the registers of the core again (it keeps none of the program's): its
  // stop in debug mode shows them, and the run goes from the reset vector.
  EXPECT_TRUE(ResetTarget(kResetDebug, true));
  EXPECT_EQ(Printed(), "CPU reset in debug mode.\n");
  EXPECT_EQ(ArmReadRegister(15), 0u);
  EXPECT_EQ(ArmReadRegister(5), kR5);
  ArmShowRegisters(0);
  EXPECT_EQ(Plain(5), "R5  : 00000600");
  EXPECT_EQ(Plain(17), "Mode: SVC");
  EXPECT_TRUE(CpuRunControl(kRunContinue, 1, 0));
  EXPECT_EQ(CpuHooks.CpuRunning, 1);
  WithIce([](IceTarget& t) {
    EXPECT_FALSE(t.InDebug());
    EXPECT_EQ(t.Core().Reg(5), kR5);
  });
}

TEST_F(Arm7ModuleTest, WithoutTheIceModuleEveryRegisterIsEmpty) {
  Start();
  ZvConfig.DebugModule = kModuleArm2;
  ConnectIce();
  EXPECT_EQ(Connected, "Using any ICE.\n*** No target on Pluvo ***\n");
  for (int i = 0; i <= 16; ++i) EXPECT_EQ(CpuHooks.CpuReadRegister(i), 0xEEEEEEEEu);
  EXPECT_FALSE(CpuHooks.CpuIsRunning());
  ArmShowRegisters(1);
  EXPECT_EQ(Plain(0), "R0  : EEEEEEEE");
  EXPECT_EQ(Plain(15), "R15 : EEEEEEEE");
  EXPECT_EQ(CpuHooks.CpuReadPc(), 0xEEEEEEEEu);
  char Text[16];
  uint16_t Length = 0;
  const uint8_t Bytes[8] = {};
  CpuHooks.CpuDisassemble(Text, 1, 0, Bytes, &Length);
  EXPECT_STREQ(Text, "???");
  EXPECT_EQ(Length, 4);
}

}  // namespace
