// The EmbeddedICE and ARM7/9 modules through MirkApi.so and the virtual probe's ARM9TDMI
// model whose core is an ARM926 in QEMU's versatilepb running the ARM9 sample firmware:
// connect, registers and memory at breakpoint stops compared with gdb-multiarch driving a
// second QEMU with the same image, step, halt of a running core, register and memory writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Arm7Cpu.h"
#include "Arm9QemuFixture.h"
#include "EventRecorder.h"
#include "FirmwareTestSupport.h"
#include "IceModule.h"
#include "Sdb.h"
#include "TargetMemory.h"
#include "TempDir.h"

namespace {

const std::string kFirmware = Arm9SamplePath();
// From arm-none-eabi-nm of the sample: sample_step's first instruction after its prologue,
// and the data the debugger reads.
constexpr uint32_t kEntry = 0x10000, kStepBody = 0x10084, kData = 0x10100, kDataLength = 0x38;
constexpr int kStops = 3;

// gdb driving a second QEMU with the image: Commands run after the connection, and each
// line they print that starts with "STOP" gives its words. gdb starts that QEMU itself
// ("target remote |") and ends it with "kill".
std::vector<std::vector<uint32_t>> GdbViews(const std::string& Commands, const std::string& Firmware = kFirmware) {
  std::ostringstream Script;
  Script << "set pagination off\nset confirm off\n"
         << "target remote | qemu-system-arm -M versatilepb -cpu arm926 -display none -monitor none "
            "-serial none -nodefaults -S -gdb stdio -kernel " << Firmware << "\n"
         << Commands << "kill\nquit\n";
  TempDir Folder;
  const ToolRun Run = RunTool(FindTool("gdb-multiarch"),
                              {"-nx", "-q", "-batch", "-x", Folder.Write("stops.gdb", Script.str()), Firmware}, 60000);
  EXPECT_TRUE(Run.Finished) << Run.Output;
  std::vector<std::vector<uint32_t>> Stops;
  std::istringstream Lines(Run.Output);
  std::string Line;
  while (std::getline(Lines, Line)) {
    if (Line.rfind("STOP", 0) != 0) continue;
    std::istringstream In(Line.substr(4));
    std::vector<uint32_t> V;
    uint32_t W;
    while (In >> std::hex >> W) V.push_back(W);
    Stops.push_back(V);
  }
  return Stops;
}

// The gdb commands that print "STOP", r0-r15 and the cpsr on one line.
std::string GdbRegisterLine(bool EndLine) {
  std::ostringstream Script;
  Script << "printf \"STOP\"\n";
  for (int r = 0; r < 16; ++r) Script << "printf \" %x\", $r" << r << "\n";
  Script << "printf \" %x\", $cpsr\n";
  if (EndLine) Script << "printf \"\\n\"\n";
  return Script.str();
}

// gdb's view at each stop: r0-r15, cpsr, then the data words.
std::vector<std::vector<uint32_t>> GdbStops() {
  std::ostringstream Script;
  Script << "break *0x" << std::hex << kStepBody << "\n";
  for (int i = 0; i < kStops; ++i) {
    Script << "continue\n" << GdbRegisterLine(false);
    for (uint32_t a = kData; a < kData + kDataLength; a += 4) Script << "printf \" %x\", *(unsigned*)0x" << a << "\n";
    Script << "printf \"\\n\"\n";
  }
  return GdbViews(Script.str());
}

class Arm7QemuTest : public Arm9QemuFixture {
 protected:
  std::vector<uint32_t> Ours() {
    std::vector<uint32_t> V;
    for (int r = 0; r <= 16; ++r) V.push_back(ArmReadRegister(r));
    uint8_t B[kDataLength] = {};
    EXPECT_TRUE(ConfiguredDebugModule()->ReadMemory(kData, B, kDataLength));
    for (uint32_t i = 0; i < kDataLength; i += 4)
      V.push_back(uint32_t(B[i]) | B[i + 1] << 8 | B[i + 2] << 16 | uint32_t(B[i + 3]) << 24);
    return V;
  }
  // Runs until the core stops; a minute at most (a hang, not a time goal).
  bool RunToStop() {
    ArmRun();
    for (int i = 0; i < 6000; ++i) {
      if (!ArmIsRunning()) return true;
      usleep(10000);
    }
    return false;
  }
  // The run to stop I at the one breakpoint in the units: from the second stop on, a step
  // off it first (to Next).
  bool RunToStop(int I, uint32_t Next) {
    if (I > 0) {
      ArmStep();
      EXPECT_EQ(ArmReadRegister(15), Next) << "stop " << I;
    }
    EXPECT_EQ(LoadArmIceBreakpoints(), 1u);
    const bool Stopped = RunToStop();
    UnloadArmIceBreakpoints();
    return Stopped;
  }
};

TEST_F(Arm7QemuTest, StopsShowWhatGdbShows) {
  // QEMU starts halted at the image's entry: the core is found in debug state.
  EXPECT_EQ(ArmIce.IceState, 3u);
  EXPECT_EQ(ArmIce.Chain1Length, 67u);
  EXPECT_EQ(ArmReadRegister(15), kEntry);
  EXPECT_EQ(ArmReadRegister(16) & 0x1F, 0x13u);
  const auto Gdb = GdbStops();
  ASSERT_EQ(Gdb.size(), size_t(kStops));
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, kStepBody, 4));
  ResolveBreakpoints();
  for (int i = 0; i < kStops; ++i) {
    ASSERT_TRUE(RunToStop(i, kStepBody + 4)) << "stop " << i;
    EXPECT_EQ(Ours(), Gdb[size_t(i)]) << "stop " << i;
  }
  // The banks: IRQ mode's stack pointer as the start-up code set it.
  EXPECT_EQ(ArmIce.Banks[2][13], 0x11140u - 0x800u);
  EXPECT_EQ(ArmIce.Banks[3][13] & 0xFFFF0000, 0x10000u);

  // Writes: a register and memory, read back through QEMU's stub.
  ArmWriteRegister(4, 0x0BADCAFE);
  const uint8_t Bytes[7] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  ASSERT_TRUE(ConfiguredDebugModule()->WriteMemory(0x10121, Bytes, 7));
  uint8_t Back[9] = {};
  (void)ConfiguredDebugModule()->ReadMemory(0x10120, Back, 9);
  EXPECT_EQ(Back[0], 1);
  EXPECT_EQ(std::vector<uint8_t>(Back + 1, Back + 8), std::vector<uint8_t>(Bytes, Bytes + 7));
  EXPECT_EQ(Back[8], 9);

  // A running core halts where it is, its registers read again.
  ArmRun();
  usleep(20000);
  EXPECT_TRUE(ArmIsRunning());
  ArmHalt();
  EXPECT_EQ(ArmIce.IceState, 3u);
  const uint32_t Pc = ArmReadRegister(15);
  EXPECT_TRUE(Pc >= kEntry && Pc < 0x10120) << std::hex << Pc;
}

// A halt asked of a core that is already halted (QEMU starts halted, as in the session)
// after the debugger read memory, which runs through R0-R14 of the core: the registers
// stay the program's, and a run from there reaches a breakpoint on accumulate with the
// registers gdb shows there.
TEST_F(Arm7QemuTest, HaltOfAHaltedCoreKeepsTheProgramsRegisters) {
  constexpr uint32_t kAccumulate = 0x10040;
  std::ostringstream Script;
  Script << GdbRegisterLine(true) << "break *0x" << std::hex << kAccumulate << "\ncontinue\n" << GdbRegisterLine(true);
  const auto Gdb = GdbViews(Script.str());
  ASSERT_EQ(Gdb.size(), 2u);
  auto Registers = [] {
    std::vector<uint32_t> V;
    for (int r = 0; r <= 16; ++r) V.push_back(ArmReadRegister(r));
    return V;
  };

  ASSERT_EQ(ArmIce.IceState, 3u);
  EXPECT_EQ(Registers(), Gdb[0]);
  uint8_t Code[0xC0] = {};
  ASSERT_TRUE(ConfiguredDebugModule()->ReadMemory(kAccumulate, Code, sizeof Code));
  EXPECT_EQ(uint32_t(Code[0x74]) | Code[0x75] << 8 | Code[0x76] << 16 | uint32_t(Code[0x77]) << 24, 0xE1A03000u);
  ArmHalt();
  EXPECT_EQ(ArmIce.IceState, 3u);
  EXPECT_EQ(Registers(), Gdb[0]);

  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, kAccumulate, 4));
  ResolveBreakpoints();
  EXPECT_EQ(LoadArmIceBreakpoints(), 1u);
  ASSERT_TRUE(RunToStop());
  UnloadArmIceBreakpoints();
  EXPECT_EQ(Registers(), Gdb[1]);
}

// Step Over as the tool bar's button asks run control for it. At accumulate+0x14 (a load,
// no call) the core takes one step and stays halted at the next instruction; over sample_step's
// bl to accumulate it runs to the instruction after the call (a temporary breakpoint there),
// unless a breakpoint of the user's inside the call stops it first. After every one of these
// stops the table holds the user's breakpoints alone: no temporary one, none at 0:0.
// Addresses from arm-none-eabi-objdump -d of the sample.
TEST_F(Arm7QemuTest, StepOverStopsAndLeavesNoBreakpointOfItsOwn) {
  constexpr uint32_t kLoad = 0x10054, kCall = 0x100B0, kAccumulate = 0x10040;
  InitBreakpoints();
  auto UsersOnly = [](size_t Count) {
    EXPECT_EQ(BptTable.Count, Count);
    for (uint32_t i = 0; i < BptTable.Count; ++i) {
      EXPECT_EQ(BptTable.Entries[i].Type, uint32_t(kBptCode)) << "entry " << i;
      EXPECT_EQ(BptTable.Entries[i].Space, 1) << "entry " << i;
    }
  };
  // The run to the next stop, which must be at Address.
  auto RunTo = [](uint32_t Address) {
    CpuRunControl(kRunGo);
    return WaitForRunStop() && ArmReadPc() == Address;
  };
  EventRecorder Events;
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, kLoad, 0));
  ASSERT_TRUE(RunTo(kLoad));
  Events.Clear();
  StepOver();
  EXPECT_EQ(CpuHooks.CpuRunning, 0);
  EXPECT_EQ(ArmReadPc(), kLoad + 4);
  EXPECT_EQ(Events.Printed(), "");
  UsersOnly(1);

  // Over the call, stopped inside it by the user's breakpoint. Two watchpoint units, three
  // breakpoints: the step's own takes one first.
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, kCall, 0));
  ASSERT_TRUE(RunTo(kCall));
  Events.Clear();
  StepOver();
  ASSERT_TRUE(WaitForRunStop());
  EXPECT_EQ(ArmReadPc(), kLoad);
  EXPECT_EQ(Events.Printed().rfind("<font color=red>WARNING</font>: Cannot load EmbeddedICE breakpoint at 100B0.<br>"
                                   "Reached breakpoint at 10054 (",
                                   0),
            0u)
      << Events.Printed();
  UsersOnly(2);

  // Over the call to its end; then a step into the call enters it.
  RemoveBreakpoint(kBptCode, 1, kLoad);
  ASSERT_TRUE(RunTo(kCall));
  Events.Clear();
  StepOver();
  ASSERT_TRUE(WaitForRunStop());
  EXPECT_EQ(ArmReadPc(), kCall + 4);
  EXPECT_EQ(Events.Printed(), "Debug break at 000100B4\n");
  UsersOnly(1);
  ASSERT_TRUE(RunTo(kCall));
  StepInto();
  EXPECT_EQ(ArmReadPc(), kAccumulate);
  UsersOnly(1);
}

// The target gone (its QEMU killed): a stop, a start and a step each say that it did not
// answer, as on a Cortex-M, instead of the lines of a request that was carried out.
TEST_F(Arm7QemuTest, RunControlOfAGoneTargetSaysItFailed) {
  InitBreakpoints();
  EventRecorder Lines;
  const pid_t Qemu = WithIce([](pvsim::IceTarget& t) {
    return dynamic_cast<pvsim::qemu::Arm9QemuCore&>(t.Core()).Process().Pid();
  });
  // A memory read goes to QEMU's stub: the first one after the kill finds it gone.
  ASSERT_TRUE(KillTargetUntilLinkDown(Qemu, [] {
    uint8_t B[4];
    (void)ArmIceReadMemory(kData, B, 4);
  }));
  Lines.Clear();
  StopStartAndStep();
  EXPECT_EQ(Lines.Printed(), kRunControlOfAGoneTarget);
  EXPECT_EQ(CpuHooks.CpuRunning, 0) << "a start that did not go through is no run";
}

// A register variable, a stack slot and the stop line after a stop whose register read lost
// a scan's reply (the virtual probe's short-reply fault on the scan that brings R1 out): the
// cache of that stop holds no value of the program, so a variable in a register or at R13
// reads as not read (its bytes the unread fill), the PC is answered as not read, and the stop
// line names no PC. At accumulate's first instruction its second argument is in R1: the
// value of g_counter in memory, which says what the variable reads at a stop whose read
// went through. A reset reads the registers again.
TEST_F(Arm7QemuTest, AStopWhoseRegisterReadFailedGivesNoRegisterAsAValue) {
  constexpr uint32_t kAccumulate = 0x10040, kCounter = 0x10130;
  InitBreakpoints();
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, kAccumulate, 0));
  const SdbLocation InR1(kLocArmReg, 1), AtSp(kLocStack, 0);
  auto Variable = [](const SdbLocation& At, bool* Read) {
    uint8_t B[4] = {};
    *Read = ReadLocationValue(&At, 0, B, 4);
    return uint32_t(B[0]) | B[1] << 8 | B[2] << 16 | uint32_t(B[3]) << 24;
  };
  EventRecorder Events;

  // The first stop, read whole: where in its traffic the scan of R1 lies.
  ASSERT_TRUE(RunUntilQemuStops());
  const uint32_t Shifts = PollStopFindingRegisterScan(1);
  ASSERT_EQ(CpuHooks.CpuRunning, 0);
  ASSERT_EQ(ArmReadPc(), kAccumulate);
  bool Read = false;
  const uint32_t Counter = ReadTarget32(1, kCounter);
  EXPECT_EQ(Variable(InR1, &Read), Counter);
  EXPECT_TRUE(Read);
  uint32_t Top = 0;
  ASSERT_TRUE(ConfiguredDebugModule()->ReadMemory(ArmReadRegister(13), reinterpret_cast<uint8_t*>(&Top), 4));
  EXPECT_EQ(Variable(AtSp, &Read), Top);
  EXPECT_TRUE(Read);
  WithIce([](pvsim::IceTarget& t) {
    const size_t R1 = RegisterReadScan(t, 1);
    EXPECT_EQ(R1 < t.Scans().size() ? t.Scans()[R1].Out : 0, ArmReadRegister(1)) << "the scan of R1";
  });
  EXPECT_EQ(Events.Printed().rfind("Reached breakpoint at 10040 (", 0), 0u) << Events.Printed();
  Events.Clear();

  // The next stop at the breakpoint, the same traffic up to the scan of R1, whose reply comes
  // short. The poll that saw the stop says the target did not answer; the next one names no PC.
  ASSERT_TRUE(RunUntilQemuStops());
  Probes[0]->Faults().Add(ShortShiftReply(Shifts));
  PollRunStateNow(0);
  ASSERT_EQ(Probes[0]->Faults().Hits(pvsim::FaultKind::ShortReply), 1u);
  PollRunStateNow(0);
  EXPECT_EQ(CpuHooks.CpuRunning, 0);
  EXPECT_TRUE(std::regex_match(Events.Printed(), std::regex("The target does not answer\\.\n"
                                                            "CPU stopped; its PC could not be read: cause unknown "
                                                            "\\([^)]*runtime[^)]*\\)\n")))
      << Events.Printed();
  EXPECT_EQ(ReadTarget32(1, kCounter), Counter + 1) << "the core stopped at the next call";
  // The register variable, the slot at R13 and the PC: not read, no value.
  EXPECT_EQ(Variable(InR1, &Read), 0xEEEEEEEEu);
  EXPECT_FALSE(Read);
  EXPECT_EQ(Variable(AtSp, &Read), 0xEEEEEEEEu);
  EXPECT_FALSE(Read);
  {
    const ProbeCallWatch Calls;
    EXPECT_EQ(CpuHooks.CpuReadPc(), 0xEEEEEEEEu);
    EXPECT_EQ(CpuHooks.CpuPc.Address, 0xEEEEEEEEu);
    EXPECT_TRUE(Calls.ReadFailed());
    EXPECT_FALSE(Calls.Failed()) << "the target answered: only the registers are not known";
  }

  // A reset reads the registers of the core again: each reads as a value.
  EXPECT_TRUE(ResetTarget(kResetDebug, true));
  EXPECT_EQ(ArmReadPc(), 0u);
  EXPECT_EQ(Variable(InR1, &Read), ArmReadRegister(1));
  EXPECT_TRUE(Read);
}

// "er CPSR" says what the core keeps of the written value: the MSR the module feeds runs
// on QEMU's core, which takes the flags and control bits, not the reserved bits, and no
// mode the core does not have. The same MSR run by gdb on a second QEMU from the same CPSR
// is the oracle.
TEST_F(Arm7QemuTest, CpsrWriteSaysWhatTheCoreKept) {
  ASSERT_EQ(ArmIce.IceState, 3u);
  const uint32_t Cpsr = ArmReadRegister(16);
  const struct {
    const char* What;
    uint32_t Written;
    bool Kept;  // whole
  } Cases[] = {
      {"reserved bits and a mode that does not exist", (Cpsr & ~0x1Fu) | 0x00F0001A, false},
      {"the flags and IRQ mode", (Cpsr & ~0xF000001Fu) | 0xA0000012, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    const uint32_t Before = ArmReadRegister(16);
    std::ostringstream Script;
    Script << std::hex << "set *(unsigned*)0x8000 = 0xe12ff000\nset $cpsr = 0x" << Before << "\nset $r0 = 0x"
           << C.Written << "\nset $pc = 0x8000\nstepi\nprintf \"STOP %x\\n\", $cpsr\n";
    const auto Gdb = GdbViews(Script.str());
    ASSERT_EQ(Gdb.size(), 1u);
    ASSERT_EQ(Gdb[0].size(), 1u);
    const uint32_t Kept = Gdb[0][0];
    EXPECT_EQ(Kept == C.Written, C.Kept) << std::hex << Kept;
    EventRecorder Events;
    CpuHooks.CpuSetRegisterByName("cpsr", C.Written);
    char Line[96];
    if (C.Kept)
      std::snprintf(Line, sizeof Line, "ARM register CPSR set to %X\n", Kept);
    else
      std::snprintf(Line, sizeof Line, "ARM register CPSR holds %X, not the %X written.\n", Kept, C.Written);
    EXPECT_EQ(Events.Printed(), Line);
    EXPECT_EQ(ArmReadRegister(16), Kept);
  }
}

// The Thumb fixture (thumb.elf beside the ARM9 sample): its loop in Thumb state changes low
// and high registers and the flags on every pass. Each stop at a breakpoint in it shows what
// gdb shows at the same stop of a second QEMU: every run after the first goes on in Thumb
// state with the registers as the stop left them.
class Arm7ThumbQemuTest : public Arm7QemuTest {
 protected:
  std::string Firmware() const override { return std::string(ZV_SOURCE_DIR) + "/firmware/sample/arm9/thumb.elf"; }
};

TEST_F(Arm7ThumbQemuTest, AThumbCoreRunsOnInThumbStateWithItsRegisters) {
  constexpr uint32_t kThumbBreak = 0x10030;  // thumb_loop + 4 (arm-none-eabi-nm)
  std::ostringstream Script;
  Script << "break *0x" << std::hex << kThumbBreak << "\n";
  for (int i = 0; i < kStops; ++i) Script << "continue\n" << GdbRegisterLine(true);
  const auto Gdb = GdbViews(Script.str(), Firmware());
  ASSERT_EQ(Gdb.size(), size_t(kStops));
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, kThumbBreak, 2));
  ResolveBreakpoints();
  for (int i = 0; i < kStops; ++i) {
    ASSERT_TRUE(RunToStop(i, kThumbBreak + 2)) << "stop " << i;
    std::vector<uint32_t> V;
    for (int r = 0; r <= 16; ++r) V.push_back(ArmReadRegister(r));
    EXPECT_EQ(V, Gdb[size_t(i)]) << "stop " << i;
  }
}

}  // namespace
