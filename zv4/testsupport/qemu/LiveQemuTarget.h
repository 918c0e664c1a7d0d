#pragma once
// A live target for the tests of the layers above the target layer: Zv4's target layer,
// run control, breakpoints, SWD and Cortex-M modules, memory areas and symbol database →
// the real MirkApi.so → the pvsim program → its QEMU running the sample firmware
// (firmware/sample/<machine>/sample.elf), on both QEMU machines (the test's parameter).
//
// The outside check: RunGdbOnSecondQemu starts a second QEMU with the same firmware and
// lets gdb-multiarch drive it with a script, so a test can compare what a window shows
// with what gdb prints at the same stop. Every process is ended by its id, also when a
// test fails, and TearDown checks that no QEMU is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Breakpoints.h"
#include "CpuHooks.h"
#include "FirmwareTestSupport.h"
#include "ProbeBinding.h"
#include "Process.h"
#include "QemuTestSupport.h"
#include "RunControl.h"
#include "Sdb.h"
#include "TargetAccess.h"
#include "TargetFixture.h"
#include "TargetMemory.h"
#include "TargetSeams.h"
#include "TargetWiring.h"
#include "TempDir.h"
#include "ZvConfig.h"
#include "ZvMap.h"
#include "ZvSoc.h"

class LiveQemuTarget : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    Machine = GetParam();
    Elf = qemutest::SampleElf(Machine);
    Sym = qemutest::Symbols(Elf);
    Code = qemutest::Disassembly(Elf);
    ASSERT_FALSE(Sym.empty() || Code.empty()) << "arm-none-eabi binutils are needed";
    UsePrivateProbeFolder(Folder, ProbeDir, NoMirkDir);
    ResetForCortexSwd();
    // The modules and symbol services as the program enters them. QEMU's nRF51 has no
    // hardware id: its family is named, as a user does.
    WireTargetModules();
    InstallMapSeams();
    if (!M3()) ZvConfig.Soc = kSocNordic;
    SdbInit();
    ASSERT_EQ(SdbLoadFile(Elf.c_str(), kFmtElf, kSdbLoadCode | kSdbLoadSymbols, nullptr, 0, 0), 0);
    SdbEndLoad();
    ASSERT_TRUE(StartPvsim());
    QemuPid = qemutest::QemuChildren(Pvsim.Pid());
    ASSERT_EQ(QemuPid.size(), 1u) << "pvsim runs one QEMU";
    ConnectTarget();
    ASSERT_EQ(LastProbeError, 0u);
    ASSERT_TRUE(ProbeLibraryBound());
    SelectCpuModule();
    InitBreakpoints();
  }

  void TearDown() override {
    DisconnectTarget();
    ResetTargetLayer();
    SdbTerminate();
    if (Pvsim.Pid() > 0) {
      EXPECT_EQ(Pvsim.Stop(), 0) << "pvsim ends in order";
    }
    for (pid_t P : QemuPid) {
      EXPECT_FALSE(qemutest::ProcessAlive(P)) << "QEMU " << P << " was left behind";
      if (qemutest::ProcessAlive(P)) EndProcess(P, 500);
    }
  }

  bool StartPvsim() {
    const bool Started =
        Pvsim.Start(PVSIM_PATH, {"--dir", Folder.Path(), "--no-serial-port", "--qemu", Machine, "--firmware", Elf});
    if (!Started) ADD_FAILURE() << "pvsim did not start: " << Pvsim.Output();
    return Started;
  }

  bool M3() const { return Machine == "lm3s6965evb"; }
  // A symbol's address as the debugger's symbol services find it.
  uint32_t Address(const char* Name) {
    CpuLocation L{};
    EXPECT_EQ(TargetSeams.GetSymbolAddress(Name, 0, &L), 2) << Name;
    return L.Address;
  }
  // Polls the run state, as the main loop does, until the debugger saw the core stop.
  bool WaitStopped(int Ms = 5000) { return WaitForRunStop(Ms); }
  void Go() {
    CpuRunControl(kRunGo);
    ASSERT_TRUE(WaitStopped());
  }
  // A code breakpoint on a function, found by its name in the symbol database (and where
  // nm has it).
  void BreakOn(const char* Function) {
    CpuLocation L{};
    ASSERT_EQ(TargetSeams.GetSymbolAddress(Function, 0, &L), 2) << Function;
    ASSERT_EQ(L.Address, Sym.at(Function)) << "nm knows it there";
    ASSERT_TRUE(AddBreakpoint(kBptCode, L.Space, L.Address, 0));
  }
  // Reset, run to Function's first instruction, breakpoints gone again.
  void StopAt(const char* Function) {
    ResetTarget(kResetDebug, true);
    BreakOn(Function);
    Go();
    DeleteAllBreakpoints();
    ASSERT_EQ(Pc(), Sym.at(Function));
  }
  uint32_t Pc() { return CpuHooks.CpuReadPc(); }

  // gdb-multiarch on a second QEMU with the same firmware: the script's lines run after
  // "target remote", a system reset and a flush of gdb's register cache; gdb's output
  // (stdout and stderr). A failed start or a gdb that did not finish fails the test.
  std::string RunGdbOnSecondQemu(const std::string& Script, int TimeoutMs = 60000) {
    const std::string Gdb = FindTool("gdb-multiarch");
    if (Gdb.empty()) {
      ADD_FAILURE() << "gdb-multiarch is needed (Debian package gdb-multiarch)";
      return {};
    }
    TempDir T;
    chmod(T.Path().c_str(), 0700);
    QemuMachine Second(Machine, Elf, T.Path());
    std::string Error;
    if (!Second.Start(&Error)) {
      ADD_FAILURE() << Error;
      return {};
    }
    const pid_t SecondPid = Second.Pid();
    const std::string File = T.Write("script.gdb", "set pagination off\nset confirm off\nset width 0\n"
                                                   "target remote " + Second.Socket() +
                                                       "\nmonitor system_reset\nmaint flush register-cache\n" +
                                                       Script + "\necho @@END\\n\n");
    const ToolRun Run = RunTool(Gdb, {"-nx", "-batch", "-x", File, Elf}, TimeoutMs);
    Second.Stop();
    EXPECT_FALSE(qemutest::ProcessAlive(SecondPid)) << "the second QEMU was left behind";
    EXPECT_TRUE(Run.Finished) << Run.Output;
    EXPECT_NE(Run.Output.find("@@END"), std::string::npos) << Run.Output;
    return Run.Output;
  }

  std::string Machine, Elf;
  std::map<std::string, uint32_t> Sym;         // arm-none-eabi-nm
  std::vector<qemutest::Instruction> Code;     // arm-none-eabi-objdump -d
  ScopedHome Home;
  TempDir Folder;
  std::unique_ptr<ScopedEnv> ProbeDir, NoMirkDir;
  qemutest::PvsimProcess Pvsim;
  std::vector<pid_t> QemuPid;
};
