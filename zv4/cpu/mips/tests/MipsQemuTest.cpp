// The EJTAG and MIPS modules, run control and memory through MirkApi.so and the virtual
// probe's MIPS target on QEMU (an M14Kc on malta running the MIPS sample firmware): connect,
// halt, registers and CP0 read and written, memory, software and hardware breakpoints,
// single step, step over and out, run to a function, reset; the stops compared with
// gdb-multiarch driving a second QEMU with the same image.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "EjtagModule.h"
#include "EventRecorder.h"
#include "MipsCpu.h"
#include "CpuPanel.h"
#include "MipsQemuFixture.h"
#include "Sdb.h"
#include "TargetFixture.h"
#include "TargetWiring.h"

namespace {

const std::string kFirmware = MipsSamplePath();
constexpr uint32_t kAccumulate = 0x801000b8, kCounter = 0x801003d0, kStateTotal = 0x801003b0;

class MipsQemuTest : public MipsQemuFixture {
 protected:
  uint32_t Word(uint32_t Address) {
    uint8_t B[4] = {};
    EXPECT_EQ(0u, EjtagAccess.EjtagReadMem(Address, B, 4));
    return uint32_t(B[0]) | B[1] << 8 | B[2] << 16 | uint32_t(B[3]) << 24;
  }
  // The stub's step flags, asked under the probe's lock.
  uint32_t StepFlags() {
    return Probes.at(0)->With([&](pvsim::ProbeModel&) { return Qemu->StepFlags(); });
  }
  // Runs until the core is in debug mode again (a minute at most: a hang, not a time goal).
  bool RunToStop() {
    MipsRun();
    for (int i = 0; i < 6000; ++i) {
      if (!MipsIsRunning()) return true;
      usleep(10000);
    }
    MipsHalt();
    return false;
  }
};

// gdb-multiarch driving a second QEMU with the same image through Script (after the image
// is loaded and the stub connected); gdb's standard output.
std::string RunGdb(const std::string& Script) {
  char Name[] = "/tmp/zv4-mips-gdb-XXXXXX";
  const int Fd = mkstemp(Name);
  close(Fd);
  const std::string Text = "set pagination off\nset confirm off\nset width 0\nfile " + kFirmware +
                           "\ntarget remote | qemu-system-mipsel -M malta -cpu M14Kc -vga none -nographic "
                           "-monitor none -serial none -net none -S -gdb stdio -kernel " + kFirmware + "\n" +
                           Script + "\nkill\nquit\n";
  FILE* F = std::fopen(Name, "w");
  std::fputs(Text.c_str(), F);
  std::fclose(F);
  std::string Output;
  FILE* P = popen((std::string("timeout 60 gdb-multiarch -nx -q -batch -x ") + Name + " 2>/dev/null").c_str(), "r");
  char Line[1024];
  while (P && std::fgets(Line, sizeof Line, P)) Output += Line;
  if (P) pclose(P);
  unlink(Name);
  return Output;
}

// The stops of gdb-multiarch on a second QEMU: pc, a0, a1, sp, ra and the globals at each
// of Count hits of accumulate.
std::vector<std::vector<uint32_t>> GdbStops(int Count) {
  std::ostringstream Script;
  Script << "break *0x" << std::hex << kAccumulate << "\n";
  for (int i = 0; i < Count; ++i)
    Script << "continue\nprintf \"STOP %x %x %x %x %x %x %x\\n\", $pc, $a0, $a1, $sp, $ra, "
              "*(unsigned*)0x" << kCounter << ", *(unsigned*)0x" << kStateTotal << "\n";
  std::vector<std::vector<uint32_t>> Stops;
  std::istringstream In(RunGdb(Script.str()));
  std::string Line;
  while (std::getline(In, Line)) {
    unsigned V[7];
    if (std::sscanf(Line.c_str(), "STOP %x %x %x %x %x %x %x", &V[0], &V[1], &V[2], &V[3], &V[4], &V[5], &V[6]) == 7)
      Stops.push_back({V[0], V[1], V[2], V[3], V[4], V[5], V[6]});
  }
  return Stops;
}

TEST_F(MipsQemuTest, RunsStopsAndStepsLikeGdbOnTheSameImage) {
  ASSERT_TRUE(MipsInDebugMode);
  // Registers and CP0 of the halted core.
  MipsShowRegisters(1);
  EXPECT_EQ(EjtagAccess.EjtagReadCp0(16, 1), 0x9E190C8Au);  // Config1: 16 TLB entries
  EjtagAccess.EjtagWriteCp0(10, 0, 0x12345000);
  EXPECT_EQ(EjtagAccess.EjtagReadCp0(10, 0), 0x12344000u);  // EntryHi: VPN2 from bit 13
  // Memory: the image's initialised data.
  char Name[11] = {};
  EXPECT_EQ(0u, EjtagAccess.EjtagReadMem(kStateTotal + 15, Name, 10));
  EXPECT_STREQ(Name, "zv4-sample");
  // A software breakpoint on accumulate; the stops against gdb's.
  const auto Gdb = GdbStops(8);
  ASSERT_EQ(Gdb.size(), 8u);
  const uint32_t Original = Word(kAccumulate);
  const uint8_t Sdbbp[4] = {0x3F, 0x00, 0x00, 0x70};
  EjtagAccess.EjtagWriteMem(kAccumulate, Sdbbp, 4);
  EXPECT_EQ(Word(kAccumulate), kMipsSdbbp);
  const uint8_t Back[4] = {uint8_t(Original), uint8_t(Original >> 8), uint8_t(Original >> 16),
                           uint8_t(Original >> 24)};
  for (int i = 0; i < 8; ++i) {
    if (i > 0) {  // off the breakpoint as the debugger steps: the instruction back, one step
      EjtagAccess.EjtagWriteMem(kAccumulate, Back, 4);
      MipsStep();
      ASSERT_FALSE(MipsIsRunning());
      EXPECT_EQ(MipsReadPc(), kAccumulate + 4);
      EjtagAccess.EjtagWriteMem(kAccumulate, Sdbbp, 4);
    }
    ASSERT_TRUE(RunToStop()) << "stop " << i;
    const std::vector<uint32_t> Ours{MipsReadPc(),      MipsReadRegister(4), MipsReadRegister(5),
                                     MipsReadRegister(29), MipsReadRegister(31), Word(kCounter),
                                     Word(kStateTotal)};
    EXPECT_EQ(Ours, Gdb[size_t(i)]) << "stop " << i;
  }
  // Step off the breakpoint: the original instruction runs.
  EjtagAccess.EjtagWriteMem(kAccumulate, Back, 4);
  MipsStep();
  EXPECT_FALSE(MipsIsRunning());
  EXPECT_EQ(MipsReadPc(), kAccumulate + 4);
  // A register written reads back.
  MipsWriteRegister(4, 0x1234);
  EXPECT_EQ(MipsReadRegister(4), 0x1234u);
  // Reset into debug mode: the reset vector.
  MipsResetTarget(1);
  EXPECT_TRUE(MipsInDebugMode);
  EXPECT_EQ(MipsReadPc(), 0xBFC00000u);
}

// What is compared at a stop: r0-r31, LO, HI, Status, PC, then the globals.
const char* const kGdbRegisters[36] = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "s0", "s1",
    "s2",   "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "s8", "ra", "lo", "hi", "sr", "pc"};
const uint32_t kBlockIndex[4] = {33, 34, 32, 37};  // LO, HI, Status, PC in the EJTAG block
const char* const kGlobals[] = {"g_counter", "g_state.total", "g_state.point.x", "g_state.point.y",
                                "g_state.steps", "g_last_square"};
using Stop = std::map<std::string, uint32_t>;

// Zv4's run control (breakpoints through the EJTAG loader, stepping, reset) on the core.
class MipsRunControlTest : public MipsQemuTest {
 protected:
  void SetUp() override {
    MipsQemuTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    UseRunControl();
  }
  void Go() {
    CpuRunControl(kRunGo);
    EXPECT_TRUE(WaitForRunStop());
  }
  void BreakOn(const char* Function) { EXPECT_TRUE(AddBreakpoint(kBptCode, 1, Symbol(Function), 0)) << Function; }
  Stop Capture() {
    Stop S;
    for (uint32_t N = 0; N < 32; ++N) S[kGdbRegisters[N]] = CpuHooks.CpuReadRegister(N);
    for (uint32_t N = 0; N < 4; ++N) S[kGdbRegisters[32 + N]] = CpuHooks.CpuReadRegister(kBlockIndex[N]);
    const uint32_t State = Symbol("g_state");
    S["g_counter"] = Word(Symbol("g_counter"));
    S["g_state.total"] = Word(State);
    S["g_state.point.x"] = Word(State + 4);
    S["g_state.point.y"] = Word(State + 8);
    S["g_state.steps"] = Word(State + 12) & 0xFFFF;
    S["g_last_square"] = Word(Symbol("g_last_square"));
    return S;
  }
  // The address of the first jal at or after From.
  uint32_t NextCall(uint32_t From) {
    for (uint32_t A = From; A < From + 0x100; A += 4)
      if ((Word(A) >> 26) == 3) return A;
    return 0;
  }
};

std::map<std::string, Stop> ParseGdbStops(const std::string& Output) {
  std::map<std::string, Stop> Stops;
  std::istringstream In(Output);
  std::string Line, Name;
  while (std::getline(In, Line)) {
    char Key[64];
    unsigned Value = 0;
    if (Line.rfind("@@STOP ", 0) == 0)
      Name = Line.substr(7);
    else if (std::sscanf(Line.c_str(), "@@R %63s %x", Key, &Value) == 2 && !Name.empty())
      Stops[Name][Key] = Value;
  }
  return Stops;
}

TEST_F(MipsRunControlTest, StopsOfStepsBreakpointsAndResetAreGdbs) {
  const uint32_t Call = NextCall(Symbol("accumulate"));
  ASSERT_NE(Call, 0u) << "accumulate calls scale";
  // gdb's stops first (its own QEMU), under the same names.
  std::ostringstream G;
  auto Show = [&](const char* Name) {
    G << "echo @@STOP " << Name << "\\n\n";
    for (const char* R : kGdbRegisters) G << "printf \"@@R " << R << " %x\\n\", $" << R << "\n";
    for (const char* V : kGlobals) G << "printf \"@@R " << V << " %x\\n\", (unsigned)" << V << "\n";
  };
  G << "monitor system_reset\nmaint flush register-cache\n";
  Show("reset");
  G << "hbreak *accumulate\ncontinue\n";
  Show("break accumulate");
  G << "stepi 3\n";
  Show("stepi 3");
  G << "while $pc != 0x" << std::hex << Call << "\n  stepi\nend\nnexti\n";
  Show("nexti over scale");
  G << "delete\nhbreak *sample_factor\ncontinue\n";
  Show("break sample_factor");
  G << "delete\nfinish\n";
  Show("finish");
  G << "watch g_counter\ncontinue\n";
  Show("watch g_counter");
  G << "delete\nhbreak *square\ncontinue\n";
  Show("run to square");
  const std::map<std::string, Stop> Gdb = ParseGdbStops(RunGdb(G.str()));
  ASSERT_EQ(Gdb.size(), 8u);

  std::map<std::string, Stop> Ours;
  ResetTarget(kResetDebug, true);
  EXPECT_EQ(MipsReadPc(), 0xBFC00000u);
  Ours["reset"] = Capture();
  // Hardware breakpoints: the loader finds the comparators and uses them. The stop says the
  // cause the breakpoint status (IBS, DBS) gives.
  EventRecorder Stops;
  BreakOn("accumulate");
  Go();
  EXPECT_EQ(CpuHooks.CpuPc.Address, kAccumulate);
  EXPECT_EQ(Stops.Printed().rfind("Reached breakpoint at ", 0), 0u) << Stops.Printed();
  Ours["break accumulate"] = Capture();
  EXPECT_EQ(Word(pvsim::qemu::MipsQemuTarget::kIbs), 0x04000001u) << "4 comparators, the first hit";
  for (int i = 0; i < 3; ++i) StepInto();
  Ours["stepi 3"] = Capture();
  for (int i = 0; i < 20 && MipsReadPc() != Call; ++i) StepInto();
  ASSERT_EQ(MipsReadPc(), Call);
  StepOver();
  EXPECT_TRUE(WaitForRunStop());
  EXPECT_EQ(MipsReadPc(), Call + 8) << "past the delay slot";
  Ours["nexti over scale"] = Capture();
  DeleteAllBreakpoints();
  BreakOn("sample_factor");
  Go();
  Ours["break sample_factor"] = Capture();
  DeleteAllBreakpoints();
  StepOut();
  EXPECT_TRUE(WaitForRunStop());
  Ours["finish"] = Capture();
  // A data breakpoint on a store stops before the store, with the PC at it, as the core's
  // comparator does; gdb on MIPS steps the store before it shows the stop, so the step
  // off the breakpoint is the stop compared.
  const uint32_t Counter = Word(Symbol("g_counter"));
  EXPECT_TRUE(AddBreakpoint(kBptWrite, 1, Symbol("g_counter"), 4));
  Stops.Clear();
  Go();
  char Watched[64];
  std::snprintf(Watched, sizeof Watched, "CPU stopped at %X: data breakpoint (", MipsReadPc());
  EXPECT_EQ(Stops.Printed().rfind(Watched, 0), 0u) << Stops.Printed();
  EXPECT_EQ(Word(MipsReadPc()) >> 26, 0x2Bu) << "sw";
  EXPECT_EQ(Word(Symbol("g_counter")), Counter) << "not stored yet";
  EXPECT_EQ(Word(pvsim::qemu::MipsQemuTarget::kDbs) & 0xFF, 1u) << "the first data breakpoint hit";
  StepInto();
  EXPECT_EQ(Word(Symbol("g_counter")), Counter + 1);
  Ours["watch g_counter"] = Capture();
  DeleteAllBreakpoints();
  BreakOn("square");
  Go();
  EXPECT_EQ(MipsReadPc(), Symbol("square"));
  Ours["run to square"] = Capture();
  DeleteAllBreakpoints();
  for (const auto& [Name, Theirs] : Gdb) EXPECT_EQ(Ours[Name], Theirs) << Name;

  // Interrupt masking on steps: DCR.IntE and the stub's own step flags.
  EjtagAccess.EjtagSetInts(0, 255);
  EXPECT_EQ(Word(pvsim::qemu::MipsQemuTarget::kDcr) & 0x10, 0u);
  EXPECT_EQ(StepFlags(), 7u) << "steps without interrupts and timers";
  EjtagAccess.EjtagSetInts(1, 255);
  EXPECT_EQ(Word(pvsim::qemu::MipsQemuTarget::kDcr) & 0x10, 0x10u);
  EXPECT_EQ(StepFlags(), 1u);
  // The PC sample of the running core: in the program's loop, and the core runs on.
  MipsRun();
  const uint32_t First = Symbol("sample_factor"), Last = Symbol("main") + 0x40;
  for (int i = 0; i < 5; ++i) {
    const uint32_t Sample = EjtagAccess.EjtagReadJtag(20);
    EXPECT_TRUE(Sample >= First && Sample < Last) << std::hex << Sample;
    EXPECT_TRUE(MipsIsRunning());
  }
  MipsShowRegisters(1);
  EXPECT_NE(std::string(CpuWindow.Lines[36]).find("PCS: "), std::string::npos) << CpuWindow.Lines[36];
  MipsHalt();
  EXPECT_FALSE(MipsIsRunning());

  // Step Over of an instruction that traps (syscall, in RAM past the image) stops where
  // Step Into stops, at the exception vector: the core's own step, no free run, no breakpoint
  // of the step's left. A step over a call still runs to its return (above).
  constexpr uint32_t kTrapAt = 0x80300000;
  const uint8_t Syscall[8] = {0x0C, 0, 0, 0, 0, 0, 0, 0};  // syscall; nop
  ASSERT_EQ(EjtagAccess.EjtagWriteMem(kTrapAt, Syscall, sizeof Syscall), 0u);
  MipsWritePc(1, kTrapAt);
  StepInto();
  const uint32_t Vector = MipsReadPc();
  EXPECT_NE(Vector, kTrapAt + 4) << "the trap was taken";
  MipsWritePc(1, kTrapAt);
  Stops.Clear();
  StepOver();
  EXPECT_EQ(CpuHooks.CpuRunning, 0) << Stops.Printed();
  EXPECT_FALSE(MipsIsRunning());
  EXPECT_EQ(MipsReadPc(), Vector);
  EXPECT_EQ(BptTable.Count, 0u);
  if (MipsIsRunning()) CpuRunControl(kRunHalt);
}

// The target gone (its QEMU killed): a stop, a start and a step each say that it did not
// answer, as on a Cortex-M, instead of the lines of a request that was carried out.
TEST_F(MipsRunControlTest, RunControlOfAGoneTargetSaysItFailed) {
  EventRecorder Lines;
  // A memory read goes to QEMU's stub: the first one after the kill finds it gone.
  ASSERT_TRUE(KillTargetUntilLinkDown(Qemu->QemuPid(), [] {
    uint8_t B[4];
    (void)EjtagAccess.EjtagReadMem(0x80100000, B, 4);
  }));
  Lines.Clear();
  StopStartAndStep();
  EXPECT_EQ(Lines.Printed(), kRunControlOfAGoneTarget);
  EXPECT_EQ(CpuHooks.CpuRunning, 0) << "a start that did not go through is no run";
}

// A data breakpoint watches every byte it lists. The eight bytes in front of g_counter's
// end (the last word of g_state's padding and g_counter) are no bytes of one word nor a block
// at a multiple of 8: one line refuses them and nothing is set. The eight bytes of
// g_state.total and g_state.point.x are one block (DBM 7): after the store to total the next
// store the core stops at is the one to point.x, the block's second word (update_point),
// not the next round's store to total. The core stops before its store, with the PC at it:
// the word it stores to is what the sw's base register and offset address.
TEST_F(MipsRunControlTest, DataBreakpointsWatchEveryByteTheyList) {
  BreakOn("sample_step");
  Go();
  DeleteAllBreakpoints();
  const uint32_t State = Symbol("g_state"), Counter = Symbol("g_counter");
  ASSERT_EQ(State % 8, 0u);
  EventRecorder Events;
  SetDataBreakpoint(kBptWrite, 1, Counter - 4, 8);
  char Line[200];
  std::snprintf(Line, sizeof Line,
                "Error: 0x8 bytes at %X cannot be watched: an EJTAG data breakpoint watches bytes of one word, "
                "or one block of 8, 16, 32 ... bytes at a multiple of its size; no breakpoint set.\n",
                Counter - 4);
  EXPECT_EQ(Events.Printed(), Line);
  EXPECT_EQ(BptTable.Count, 0u);

  SetDataBreakpoint(kBptWrite, 1, State, 8);
  auto StoredTo = [&] {
    const uint32_t Insn = Word(MipsReadPc());
    EXPECT_EQ(Insn >> 26, 0x2Bu) << "sw at " << std::hex << MipsReadPc();
    return CpuHooks.CpuReadRegister(int(Insn >> 21 & 31)) + uint32_t(int32_t(int16_t(Insn & 0xFFFF)));
  };
  Go();
  EXPECT_EQ(StoredTo(), State);
  StepInto();  // the store
  Go();
  EXPECT_EQ(StoredTo(), State + 4) << "the block's second word";
  const uint32_t X = Word(State + 4);
  StepInto();
  EXPECT_EQ(Word(State + 4), X + 1) << "update_point moves x by one";
  DeleteAllBreakpoints();

  // A run from a stop before a watched store does that store first (with the comparator
  // out), then watches again: each run stores g_counter once and stops at the next round's
  // store, never at the same store twice.
  SetDataBreakpoint(kBptWrite, 1, Counter, 4);
  Go();
  const uint32_t Store = MipsReadPc();
  EXPECT_EQ(Word(Store) >> 26, 0x2Bu) << "sw";
  for (int Run = 1; Run <= 2; ++Run) {
    const uint32_t Before = Word(Counter);
    Go();
    EXPECT_EQ(MipsReadPc(), Store) << "run " << Run;
    EXPECT_EQ(Word(Counter), Before + 1) << "run " << Run << " did the store it started at";
  }
  DeleteAllBreakpoints();
}

// "er" on CP0 says what QEMU's core kept of the value: the model writes CP0 with an mtc0 run
// on the core. EntryHi takes VPN2 from bit 13 only; PRId is read-only.
TEST_F(MipsQemuTest, Cp0WritesSayWhatTheCoreKept) {
  ASSERT_TRUE(MipsInDebugMode);
  const uint32_t Prid = EjtagAccess.EjtagReadCp0(15, 0);
  ASSERT_NE(Prid, 0u);
  const struct {
    const char* Name;
    uint32_t Written;
    const char* Line;
  } Cases[] = {
      {"cp0(10,0)", 0x12345000, "CP0(10,0) holds 12344000, not the 12345000 written.\n"},
      {"cp0(10,0)", 0x00002000, "CP0(10,0) set to 2000\n"},
  };
  EventRecorder Events;
  for (const auto& C : Cases) {
    Events.Clear();
    CpuHooks.CpuSetRegisterByName(C.Name, C.Written);
    EXPECT_EQ(Events.Printed(), C.Line) << C.Name;
  }
  Events.Clear();
  CpuHooks.CpuSetRegisterByName("cp0(15,0)", 0);
  char Line[80];
  std::snprintf(Line, sizeof Line, "CP0(15,0) holds %X, not the 0 written.\n", Prid);
  EXPECT_EQ(Events.Printed(), Line);
  EXPECT_EQ(EjtagAccess.EjtagReadCp0(15, 0), Prid);
}

}  // namespace
