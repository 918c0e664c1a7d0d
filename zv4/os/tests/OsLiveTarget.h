#pragma once
// The live QEMU target on the OS fixture firmware (firmware/osfixture) instead of the
// sample firmware: pvsim runs it in QEMU, Zv4's target layer and modules are connected to
// it, its symbols are loaded.
#include "CrashdumpLoader.h"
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
};
