// The debugger's real code against real execution: Zv4's target layer, run control,
// breakpoint engine, SWD and Cortex-M modules and symbol database → MirkApi.so → the
// packet protocol → the pvsim program → its QEMU running the sample firmware.
//
// The outside check: gdb-multiarch drives a second QEMU, started with the same firmware,
// through the same sequence of stops; the registers and the variables at each stop must
// be what Zv4 saw.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "Breakpoints.h"
#include "CpuHooks.h"
#include "EventRecorder.h"
#include "FirmwareTestSupport.h"
#include "LiveQemuTarget.h"
#include "ProbeBinding.h"
#include "Process.h"
#include "QemuTestSupport.h"
#include "RunControl.h"
#include "Sdb.h"
#include "TargetAccess.h"
#include "TargetFixture.h"
#include "TargetMemory.h"
#include "TargetWiring.h"
#include "ZvMap.h"
#include "ZvSoc.h"

using namespace qemutest;

namespace {

// What the debugger sees at one stop.
struct Stop {
  std::string Name;
  std::map<std::string, uint32_t> Registers;  // r0-r12, sp, lr, pc, xpsr
  std::map<std::string, uint32_t> Variables;
};

// The globals compared at each stop, with their offset in the symbol and their size.
struct Variable {
  const char* Name;     // as gdb prints it
  const char* Symbol;
  uint32_t Offset, Size;
};
const Variable kVariables[] = {
    {"g_counter", "g_counter", 0, 4},          {"g_state.total", "g_state", 0, 4},
    {"g_state.point.x", "g_state", 4, 4},      {"g_state.point.y", "g_state", 8, 4},
    {"g_state.steps", "g_state", 12, 2},       {"g_last_square", "g_last_square", 0, 4},
    {"g_hardfault_count", "g_hardfault_count", 0, 4},
};
const char* const kRegisterNames[17] = {"r0", "r1", "r2",  "r3",  "r4", "r5", "r6", "r7",  "r8",
                                        "r9", "r10", "r11", "r12", "sp", "lr", "pc", "xpsr"};

class QemuEndToEnd : public LiveQemuTarget {
 protected:
  void SetUp() override {
    LiveQemuTarget::SetUp();
    Events.Clear();
  }

  Stop Capture(const std::string& Name) {
    Stop S;
    S.Name = Name;
    for (uint32_t N = 0; N < 17; ++N) S.Registers[kRegisterNames[N]] = CpuHooks.CpuReadRegister(N);
    for (const Variable& V : kVariables) {
      const uint32_t A = Address(V.Symbol) + V.Offset;
      S.Variables[V.Name] = V.Size == 2 ? ReadTarget16(1, A) : ReadTarget32(1, A);
    }
    return S;
  }

  // The sequence both debuggers go through.
  std::vector<Stop> Zv4Sequence() {
    std::vector<Stop> Stops;
    ResetTarget(kResetDebug, true);
    Stops.push_back(Capture("reset"));
    BreakOn("accumulate");
    Go();
    Stops.push_back(Capture("break accumulate"));
    for (int i = 0; i < 3; ++i) StepInto();
    Stops.push_back(Capture("stepi 3"));
    const uint32_t Call = Find(Code, "accumulate", "bl").Address;
    for (int i = 0; i < 20 && Pc() != Call; ++i) StepInto();
    EXPECT_EQ(Pc(), Call);
    StepOver();
    EXPECT_TRUE(WaitStopped());
    Stops.push_back(Capture("nexti over scale"));
    DeleteAllBreakpoints();
    BreakOn("sample_factor");
    Go();
    Stops.push_back(Capture("break sample_factor"));
    DeleteAllBreakpoints();
    StepOut();
    EXPECT_TRUE(WaitStopped());
    Stops.push_back(Capture("finish"));
    EXPECT_TRUE(AddBreakpoint(kBptWrite, 1, Address("g_counter"), 4));
    Go();
    Stops.push_back(Capture("watch g_counter"));
    DeleteAllBreakpoints();
    EXPECT_TRUE(WriteTarget32(1, Address("g_fault_request"), 1));
    Go();
    Stops.push_back(Capture("hardfault"));
    return Stops;
  }

  std::string GdbScript() {
    std::ostringstream S;
    auto Show = [&](const std::string& Name) {
      S << "echo @@STOP " << Name << "\\n\ninfo registers\n";
      for (const Variable& V : kVariables)
        S << "printf \"@@VAR " << V.Name << " %u\\n\", (unsigned int)" << V.Name << "\n";
    };
    char Call[16];
    snprintf(Call, sizeof Call, "0x%x", Find(Code, "accumulate", "bl").Address);
    Show("reset");
    S << "break *accumulate\ncontinue\n";
    Show("break accumulate");
    S << "stepi 3\n";
    Show("stepi 3");
    S << "while $pc != " << Call << "\n  stepi\nend\nnexti\n";
    Show("nexti over scale");
    S << "delete\nbreak *sample_factor\ncontinue\n";
    Show("break sample_factor");
    S << "delete\nfinish\n";
    Show("finish");
    S << "watch g_counter\ncontinue\n";
    Show("watch g_counter");
    S << "delete\nset var g_fault_request = 1\nbreak *HardFault_Handler\ncontinue\n";
    Show("hardfault");
    return S.str();
  }

  std::vector<Stop> ParseGdb(const std::string& Text) {
    std::vector<Stop> Stops;
    std::istringstream In(Text);
    std::string Line;
    const std::regex Reg("^(r[0-9]+|sp|lr|pc|xpsr)\\s+0x([0-9a-f]+)\\b.*");
    const std::regex Var("^@@VAR (\\S+) ([0-9]+)$");
    std::smatch M;
    while (std::getline(In, Line)) {
      if (Line.rfind("@@STOP ", 0) == 0) {
        Stops.push_back(Stop{Line.substr(7), {}, {}});
      } else if (!Stops.empty() && std::regex_match(Line, M, Reg)) {
        Stops.back().Registers[M[1]] = uint32_t(std::stoul(M[2], nullptr, 16));
      } else if (!Stops.empty() && std::regex_match(Line, M, Var)) {
        Stops.back().Variables[M[1]] = uint32_t(std::stoul(M[2]));
      }
    }
    return Stops;
  }

  EventRecorder Events;
};

TEST_P(QemuEndToEnd, ConnectHaltRegistersAndMemory) {
  // Connected: the board runs its firmware; a halt stops it somewhere in the program.
  PollRunState(nullptr, 0);
  EXPECT_EQ(CpuHooks.CpuRunning, 1);
  EXPECT_EQ(Events.Printed(), "CPU is running.\n");
  CpuRunControl(kRunHalt);
  ASSERT_EQ(CpuHooks.CpuRunning, 0);
  bool InProgram = false;
  for (const Instruction& I : Code) InProgram |= I.Address == Pc();
  EXPECT_TRUE(InProgram) << std::hex << Pc();
  // Registers, the ones the stub shows and the ones it does not.
  for (uint32_t N = 0; N <= 12; ++N) CpuHooks.CpuWriteRegister(N, 0xA0000000u + N * 0x111);
  for (uint32_t N = 0; N <= 12; ++N) EXPECT_EQ(CpuHooks.CpuReadRegister(N), 0xA0000000u + N * 0x111) << N;
  const uint32_t Msp = CpuHooks.CpuReadRegister(17);
  EXPECT_EQ(Msp, CpuHooks.CpuReadRegister(13));
  CpuHooks.CpuWriteRegister(18, 0x20000200);
  EXPECT_EQ(CpuHooks.CpuReadRegister(18), 0x20000200u);
  CpuHooks.CpuWriteRegister(20, 1);  // PRIMASK
  EXPECT_EQ(CpuHooks.CpuReadRegister(20), 1u);
  CpuHooks.CpuWriteRegister(20, 0);
  // Memory: the flash as objcopy makes the image of it, RAM written and read back.
  TempDir T;
  const ToolRun R = RunTool(FindTool("arm-none-eabi-objcopy"), {"-O", "binary", "-j", ".text", Elf, T.File("t.bin")}, 20000);
  ASSERT_EQ(R.ExitCode, 0) << R.Output;
  const std::vector<uint8_t> Image = ReadFileBytes(T.File("t.bin"));
  std::vector<uint8_t> Flash(Image.size());
  ReadTargetMemory(1, 0, Flash.data(), uint32_t(Flash.size()));
  EXPECT_EQ(Flash, Image);
  const uint32_t Mode = Address("g_state") + 14;
  EXPECT_EQ(ReadTarget8(1, Mode), 1u) << "g_state.mode starts as 1";
  EXPECT_TRUE(WriteTarget8(1, Mode, 7));
  EXPECT_EQ(ReadTarget8(1, Mode), 7u);
  char Name[12] = {};
  ReadTargetMemory(1, Address("g_state") + 15, Name, 11);
  EXPECT_STREQ(Name, "zv4-sample");
  // An address nothing maps (another family's device word): a bus fault, which the probe
  // reports; the read says it did not read, and the next read is good.
  uint32_t Word = 0x5A5A5A5A;
  EXPECT_FALSE(SwdReadWord(0x0FE081FC, &Word));
  EXPECT_EQ(Word, 0x5A5A5A5Au) << "no value from a read that failed";
  EXPECT_NE(LastProbeError, 0u);
  EXPECT_EQ(SwdWordRead(Address("g_state") + 15), 0x2D34767Au) << "\"zv4-\"";
  EXPECT_EQ(LastProbeError, 0u);
}

// Where the board has no memory the part's bus faults: every writer of the debugger gets
// the probe's error (the value command, the memory window's edit and the plug-ins' writes
// end in these three), and a write that straddles the end lands no byte past it.
TEST_P(QemuEndToEnd, WritesWhereTheBoardHasNoMemoryFailWithTheProbesError) {
  CpuRunControl(kRunHalt);
  ASSERT_EQ(CpuHooks.CpuRunning, 0);
  const uint32_t RamEnd = Machine == "microbit" ? 0x20004000 : 0x20010000;
  const uint32_t Value = 0x11223344;
  struct Writer {
    const char* Name;
    bool (*Write)(uint32_t Address, uint32_t Value);
  };
  const Writer Writers[] = {
      {"WriteTarget32", [](uint32_t A, uint32_t V) { return WriteTarget32(1, A, V); }},
      {"WriteTargetMemory", [](uint32_t A, uint32_t V) { return WriteTargetMemory(1, A, &V, 4); }},
      {"WriteTargetMemoryRaw", [](uint32_t A, uint32_t V) { return WriteTargetMemoryRaw(1, A, &V, 4); }},
  };
  struct Case {
    uint32_t Address;
    bool Lands;
  };
  const Case Cases[] = {
      {RamEnd - 4, true}, {RamEnd, false}, {RamEnd + 0x100, false}, {0x00040000, false}, {0x60000000, false},
  };
  for (const Writer& W : Writers) {
    for (const Case& C : Cases) {
      SCOPED_TRACE(std::string(W.Name) + " at " + std::to_string(C.Address));
      EXPECT_TRUE(WriteTarget32(1, RamEnd - 4, 0));
      EXPECT_EQ(W.Write(C.Address, Value), C.Lands);
      if (C.Lands) {
        EXPECT_EQ(LastProbeError, 0u);
        EXPECT_EQ(ReadTarget32(1, C.Address), Value);
      } else {
        EXPECT_NE(LastProbeError, 0u) << "the debug port's sticky error";
        uint32_t Back = 0;
        EXPECT_FALSE(ReadTargetMemoryRaw(1, C.Address, &Back, 4)) << "nothing answers there";
      }
    }
    // Over the end: the bytes before it are written, the write fails.
    EXPECT_TRUE(WriteTarget32(1, RamEnd - 4, 0));
    const uint8_t Bytes[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    uint32_t Straddle = 0;
    std::memcpy(&Straddle, Bytes, 4);
    EXPECT_FALSE(W.Write(RamEnd - 2, Straddle)) << W.Name;
    EXPECT_NE(LastProbeError, 0u);
    EXPECT_EQ(ReadTarget32(1, RamEnd - 4) >> 16, 0xA2A1u) << W.Name;
  }
  // The probe goes on answering after the faults.
  EXPECT_EQ(SwdWordRead(Address("g_state") + 15), 0x2D34767Au) << "\"zv4-\"";
  EXPECT_EQ(LastProbeError, 0u);
}

TEST_P(QemuEndToEnd, RunToAFunctionStepOverStepOutWatchAndHardFault) {
  ResetTarget(kResetDebug, true);
  EXPECT_EQ(Pc(), Sym.at("Reset_Handler")) << "reset to the vector table";
  EXPECT_EQ(CpuHooks.CpuReadRegister(13), Sym.at("__stack_top"));
  Events.Clear();

  BreakOn("accumulate");
  Go();
  EXPECT_EQ(Pc(), Sym.at("accumulate"));
  const std::string Hex = [&] {
    char B[16];
    snprintf(B, sizeof B, "%X", Sym.at("accumulate"));
    return std::string(B);
  }();
  EXPECT_TRUE(std::regex_search(Events.Printed(), std::regex("Reached breakpoint at " + Hex + " \\(")))
      << Events.Printed();
  EXPECT_EQ(CpuHooks.CpuReadRegister(1), 1u) << "accumulate(total, value = g_counter = 1)";

  // Into the function up to the call, over it: scale's result is in r0.
  const uint32_t Call = Find(Code, "accumulate", "bl").Address;
  for (int i = 0; i < 20 && Pc() != Call; ++i) StepInto();
  ASSERT_EQ(Pc(), Call);
  StepOver();
  ASSERT_TRUE(WaitStopped());
  EXPECT_EQ(Pc(), Call + 4);
  EXPECT_EQ(CpuHooks.CpuReadRegister(0), 3u) << "scale(1) = 1 * 3";

  // Step into a call, then out of the leaf it reached.
  DeleteAllBreakpoints();
  BreakOn("sample_factor");
  Go();
  DeleteAllBreakpoints();
  const uint32_t Return = CpuHooks.CpuReadRegister(14) & ~1u;
  StepOut();
  ASSERT_TRUE(WaitStopped());
  EXPECT_EQ(Pc(), Return);
  EXPECT_EQ(CpuHooks.CpuReadRegister(0), 3u) << "sample_factor returned 3";

  // A watchpoint on a global: the core stops after the store that changed it.
  const uint32_t Before = ReadTarget32(1, Address("g_counter"));
  EXPECT_TRUE(AddBreakpoint(kBptWrite, 1, Address("g_counter"), 4));
  Go();
  EXPECT_EQ(ReadTarget32(1, Address("g_counter")), Before + 1);
  EXPECT_EQ(Pc(), Find(Code, "sample_step", "str").Address + 2);
  DeleteAllBreakpoints();

  // The HardFault: the stop in the handler and the report of where the fault came from.
  Events.Clear();
  EXPECT_TRUE(WriteTarget32(1, Address("g_fault_request"), 1));
  Go();
  EXPECT_EQ(Pc(), Sym.at("HardFault_Handler"));
  const uint32_t Udf = Find(Code, "trigger_fault", "udf").Address;
  char Expected[160];
  snprintf(Expected, sizeof Expected,
           "<p>Cortex HardFault exception from <a href=\"Zv4:NotifyFocus:%X\">%X</a>=trigger_fault+0x%X</p>",
           Udf, Udf, Udf - Sym.at("trigger_fault"));
  EXPECT_NE(Events.Printed().find(Expected), std::string::npos) << Events.Printed();
}

// A data breakpoint watches every byte it lists. Eight bytes whose second word is g_counter
// (the sample's first global after g_state's last word): the DWT watches them as one block
// (MASK 3), so the core stops after the store to g_counter, the first str of sample_step
// (objdump). A range no block covers is refused in one line and nothing is set; a block
// larger than the comparator takes is left out at the run with its warning.
TEST_P(QemuEndToEnd, DataBreakpointsWatchEveryByteTheyList) {
  StopAt("sample_step");
  const uint32_t Counter = Address("g_counter");
  ASSERT_EQ(Counter % 8, 4u) << "g_counter is the second word of an aligned block of 8";
  const uint32_t Block = Counter - 4;
  char Line[160];

  Events.Clear();
  SetDataBreakpoint(kBptWrite, 1, Block + 2, 8);
  std::snprintf(Line, sizeof Line,
                "Error: 0x8 bytes at %X cannot be watched: a DWT comparator watches one block of 1, 2, 4, 8 ... "
                "bytes at a multiple of its size; no breakpoint set.\n",
                Block + 2);
  EXPECT_EQ(Events.Printed(), Line);
  EXPECT_EQ(BptTable.Count, 0u);

  Events.Clear();
  SetDataBreakpoint(kBptWrite, 1, Block, 8);
  std::snprintf(Line, sizeof Line, "Set data breakpoint at %X..%X\n", Block, Block + 7);
  EXPECT_EQ(Events.Printed(), Line);
  const uint32_t Before = ReadTarget32(1, Counter);
  Events.Clear();
  Go();
  std::snprintf(Line, sizeof Line, "CPU stopped at %X: data breakpoint (", Pc());
  EXPECT_EQ(Events.Printed().rfind(Line, 0), 0u) << Events.Printed();
  EXPECT_EQ(ReadTarget32(1, Counter), Before + 1);
  EXPECT_EQ(Pc(), Find(Code, "sample_step", "str").Address + 2);
  DeleteAllBreakpoints();

  // 128 KiB: more low address bits than the comparator ignores (DWT_MASK reads back less).
  ASSERT_TRUE(AddBreakpoint(kBptData, 1, 0x20000000, 0x20000));
  Events.Clear();
  CpuRunControl(kRunGo);
  EXPECT_EQ(Events.Printed(), "<font color=red>WARNING</font>: Cannot load SWD breakpoint at 20000000.<br>");
  EXPECT_EQ(BptTable.Entries[0].NotSet, kBptNotSetRange);
  CpuRunControl(kRunHalt);
  DeleteAllBreakpoints();
}

TEST_P(QemuEndToEnd, GdbDrivingASecondQemuSeesWhatZv4Sees) {
  const std::vector<Stop> Zv4 = Zv4Sequence();
  const std::string Output = RunGdbOnSecondQemu(GdbScript());
  const std::vector<Stop> Theirs = ParseGdb(Output);

  ASSERT_EQ(Theirs.size(), Zv4.size()) << Output;
  for (size_t i = 0; i < Zv4.size(); ++i) {
    EXPECT_EQ(Theirs[i].Name, Zv4[i].Name);
    ASSERT_EQ(Theirs[i].Registers.size(), 17u) << Theirs[i].Name << "\n" << Output;
    for (const auto& [Name, Value] : Zv4[i].Registers)
      EXPECT_EQ(Theirs[i].Registers.at(Name), Value) << Zv4[i].Name << ": " << Name;
    // RAM keeps what the program left in it over a system reset, and Zv4's machine ran
    // before: the variables only compare once the start-up code has set them.
    if (Zv4[i].Name != "reset") {
      EXPECT_EQ(Theirs[i].Variables, Zv4[i].Variables) << Zv4[i].Name;
    }
  }
  // The stops are where the sequence meant them to be.
  EXPECT_EQ(Zv4[1].Registers.at("pc"), Sym.at("accumulate"));
  EXPECT_EQ(Zv4[4].Registers.at("pc"), Sym.at("sample_factor"));
  EXPECT_EQ(Zv4.back().Registers.at("pc"), Sym.at("HardFault_Handler"));
  EXPECT_EQ(Zv4.back().Registers.at("xpsr") & 0x1FF, 3u);
}

INSTANTIATE_TEST_SUITE_P(Machines, QemuEndToEnd, testing::Values("microbit", "lm3s6965evb"));

// ---- the target gone: the QEMU behind the probe killed (SIGKILL) by its process id

// Gone from the process table: reaped, not a zombie.
bool Reaped(pid_t P) {
  struct stat St;
  return stat(("/proc/" + std::to_string(P)).c_str(), &St) != 0;
}

// Lines that would claim that the core did something.
const char* const kRunClaims[] = {"CPU is running.", "CPU stopped at", "Reached breakpoint at", "Debug break at"};
constexpr const char* kTargetLost = "Target lost: no answer from the target.\n";

class QemuTargetLoss : public QemuEndToEnd {
 protected:
  // Kills QEMU and waits until pvsim, which goes on serving, reaped it and removed its
  // folder, without a request of the debugger.
  void KillQemu() {
    const pid_t Qemu = QemuPid.at(0);
    const std::string Dir = QemuFolder(Qemu);
    ASSERT_FALSE(Dir.empty());
    struct stat St;
    ASSERT_EQ(stat(Dir.c_str(), &St), 0);
    ASSERT_EQ(kill(Qemu, SIGKILL), 0);
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a hang guard
    while ((!Reaped(Qemu) || stat(Dir.c_str(), &St) == 0) && std::chrono::steady_clock::now() < End)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(Reaped(Qemu)) << "QEMU " << Qemu << " is left as a zombie";
    EXPECT_NE(stat(Dir.c_str(), &St), 0) << Dir << " is left behind";
    EXPECT_TRUE(ProcessAlive(Pvsim.Pid())) << "pvsim goes on serving";
  }
  // After the loss: one line says so, none claims a run state, the probe reports the
  // link down, and the target's memory and debug registers read as nothing.
  void ExpectTargetGone() {
    const std::string Out = Events.Printed();
    const size_t At = Out.find(kTargetLost);
    EXPECT_NE(At, std::string::npos) << Out;
    EXPECT_EQ(Out.find(kTargetLost, At + 1), std::string::npos) << "said once: " << Out;
    for (const char* Claim : kRunClaims) EXPECT_EQ(Out.find(Claim), std::string::npos) << Out;
    EXPECT_EQ(ProbeLinkOk.load(), 0);
    uint8_t Bytes[64];
    std::memset(Bytes, 0x5A, sizeof Bytes);
    EXPECT_FALSE(ReadTargetMemoryRaw(1, 0, Bytes, sizeof Bytes));
    EXPECT_FALSE(ReadTargetMemoryRaw(1, 0x20000000, Bytes, sizeof Bytes));
    uint32_t Word = 0;
    EXPECT_FALSE(SwdReadWord(0xE000ED00, &Word)) << "no CPUID of a target without power";
    EXPECT_FALSE(SwdReadWord(0xE000EDF0, &Word)) << "no DHCSR either";
    EXPECT_FALSE(WriteTarget32(1, 0x20000000, 0x12345678));
    // Asked to stop or go, run control says it cannot; the poll claims nothing.
    Events.Clear();
    CpuRunControl(kRunHalt);
    PollRunState(nullptr, 0);
    CpuRunControl(kRunGo);
    PollRunState(nullptr, 0);
    // The poll says once that the target does not answer (unless an earlier step said it).
    std::string printed = Events.Printed();
    const std::string once = "The target does not answer.\n";
    if (const size_t at = printed.find(once); at != std::string::npos) printed.erase(at, once.size());
    EXPECT_EQ(printed,
              "Cannot stop CPU (no answer from the target).\nCannot start CPU (no answer from the target).\n");
  }
};

TEST_P(QemuTargetLoss, KilledWhileTheCoreRuns) {
  PollRunState(nullptr, 0);
  ASSERT_EQ(CpuHooks.CpuRunning, 1);
  Events.Clear();
  KillQemu();
  for (int i = 0; i < 5; ++i) PollRunState(nullptr, 0);
  EXPECT_EQ(CpuHooks.CpuRunning, 1) << "the last run state known stays";
  ExpectTargetGone();
}

TEST_P(QemuTargetLoss, KilledDuringAMemoryRead) {
  CpuRunControl(kRunHalt);
  const uint32_t Size = 0x4000;
  std::vector<uint8_t> Flash(Size), Read(Size);
  ASSERT_TRUE(ReadTargetMemoryRaw(1, 0, Flash.data(), Size));
  Events.Clear();
  // Reads one after the other while QEMU is killed: each one gives the flash as it is,
  // or fails; none gives other bytes. QEMU goes once the first read is done, as the next
  // one runs.
  std::atomic<bool> Reading{true};
  std::atomic<int> Good{0}, Failed{0};
  std::thread Killer([&] {
    while (Good + Failed == 0) std::this_thread::yield();
    KillQemu();
    Reading = false;
  });
  while (Reading) {
    std::fill(Read.begin(), Read.end(), 0x5A);
    if (ReadTargetMemoryRaw(1, 0, Read.data(), Size)) {
      ++Good;
      EXPECT_EQ(Read, Flash) << "a read that succeeds gives the flash";
    } else {
      ++Failed;
    }
  }
  Killer.join();
  EXPECT_GT(Good.load(), 0);
  EXPECT_GT(Failed.load() + !ReadTargetMemoryRaw(1, 0, Read.data(), Size), 0);
  ExpectTargetGone();
}

TEST_P(QemuTargetLoss, KilledBeforeAStep) {
  ResetTarget(kResetDebug, true);
  ASSERT_EQ(Pc(), Sym.at("Reset_Handler"));
  Events.Clear();
  KillQemu();
  StepInto();
  for (int i = 0; i < 5; ++i) PollRunState(nullptr, 0);
  ExpectTargetGone();
}

TEST_P(QemuTargetLoss, KilledOnTheWayToABreakpoint) {
  ResetTarget(kResetDebug, true);
  BreakOn("accumulate");
  Events.Clear();
  CpuRunControl(kRunGo);
  KillQemu();
  EXPECT_FALSE(WaitStopped(1000)) << "no stop is seen";
  ExpectTargetGone();
}

INSTANTIATE_TEST_SUITE_P(Machines, QemuTargetLoss, testing::Values("microbit", "lm3s6965evb"));

}  // namespace
