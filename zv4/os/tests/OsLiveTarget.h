#pragma once
// The live QEMU session of the OS tests: the OS fixture firmware in QEMU behind pvsim,
// its symbols loaded, the target connected. One QEMU per test binary's fixture.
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
  // Stopped in OsCheckpoint after Rounds rounds of the main loop: a stop in OsTick, then
  // in OsCheckpoint (never a start on the breakpoint's own address).
  void StopAtRound(int Rounds) {
    StopAt("OsCheckpoint");
    for (int i = 1; i < Rounds; ++i)
      for (const char* function : {"OsTick", "OsCheckpoint"}) {
        BreakOn(function);
        Go();
        DeleteAllBreakpoints();
      }
  }
  // The dump the save dialog writes of this stop: the registers and the whole RAM.
  void WriteRamDump(const std::string& Path) {
    CrashdumpJob job;
    ASSERT_TRUE(job.Start(Path, {DumpArea{"RAM", {1, 0x20000000}, 0x10000}}));
    CrashdumpJob::StepResult step = CrashdumpJob::kMore;
    while (step == CrashdumpJob::kMore) step = job.RunStep();
    ASSERT_EQ(step, CrashdumpJob::kDone) << job.Error();
  }
  void TearDown() override {
    ResetCrashdump();
    ResetOsAwareness();
    LiveQemuTarget::TearDown();
  }
};
