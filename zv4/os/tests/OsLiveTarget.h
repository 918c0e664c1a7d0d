#pragma once
// The live QEMU target on the OS fixture firmware (firmware/osfixture) instead of the
// sample firmware: pvsim runs it in QEMU, Zv4's target layer and modules are connected to
// it, its symbols are loaded.
#include "CrashdumpLoader.h"
#include "CrashdumpWriter.h"
#include "FrameTestApp.h"
#include "LiveQemuTarget.h"
#include "OsAwareness.h"

#ifndef OSFIXTURE_ELF
#error "OSFIXTURE_ELF names the fixture firmware"
#endif

// LiveQemuTarget on the OS fixture firmware instead of the sample firmware.
class OsLiveTarget : public LiveQemuTarget {
 protected:
  void SetUp() override {
    FrameTestApp();
    Machine = GetParam();
    Elf = OSFIXTURE_ELF;
    Sym = qemutest::Symbols(Elf);
    Code = qemutest::Disassembly(Elf);
    ASSERT_FALSE(Sym.empty() || Code.empty()) << "arm-none-eabi binutils are needed";
    UsePrivateProbeFolder(Folder, ProbeDir, NoMirkDir);
    ResetForCortexSwd();
    WireTargetModules();
    InstallMapSeams();
    SdbInit();
    ASSERT_EQ(SdbLoadFile(Elf.c_str(), kFmtElf, kSdbLoadCode | kSdbLoadSymbols, nullptr, 0, 0), 0);
    SdbEndLoad();
    ASSERT_TRUE(StartPvsim());
    QemuPid = qemutest::QemuChildren(Pvsim.Pid());
    ASSERT_EQ(QemuPid.size(), 1u);
    ConnectTarget();
    ASSERT_EQ(LastProbeError, 0u);
    SelectCpuModule();
    InitBreakpoints();
  }
  void TearDown() override {
    ResetCrashdump();
    ResetOsAwareness();
    LiveQemuTarget::TearDown();
  }

  // Stops in OsCheckpoint after Rounds rounds of the main loop: a stop in OsTick between
  // two in OsCheckpoint (never a start on the breakpoint's own address).
  void StopAfterRounds(int Rounds) {
    StopAt("OsCheckpoint");
    for (int i = 1; i < Rounds; ++i)
      for (const char* function : {"OsTick", "OsCheckpoint"}) {
        BreakOn(function);
        Go();
        DeleteAllBreakpoints();
      }
    ASSERT_EQ(Pc(), Sym.at("OsCheckpoint"));
  }
  // A dump of the registers and Size bytes of RAM at Ram, as the save dialog writes it.
  void WriteDump(const std::string& Path, uint32_t Ram, uint32_t Size) {
    CrashdumpJob job;
    ASSERT_TRUE(job.Start(Path, {DumpArea{"RAM", {1, Ram}, Size}}));
    CrashdumpJob::StepResult step = CrashdumpJob::kMore;
    while (step == CrashdumpJob::kMore) step = job.RunStep();
    ASSERT_EQ(step, CrashdumpJob::kDone) << job.Error();
  }
};
