#pragma once
// The target layer on a real MIPS core: Zv4's target layer → MirkApi.so → the virtual probe
// in the test's process → QEMU's M14Kc (qemu-system-mipsel -M malta) running the MIPS sample
// firmware (firmware/sample/mips). One QEMU per test; a test without QEMU is skipped. Tests
// that use it link `zv_sim_qemu_mips` and the MIPS module, and define ZV_SOURCE_DIR.
#include <gtest/gtest.h>

#include <string>

#include "Breakpoints.h"
#include "MipsQemuTarget.h"
#include "QemuProcess.h"
#include "Sdb.h"
#include "TargetFixture.h"
#include "TargetSeams.h"
#include "TargetWiring.h"
#include "ZvConfig.h"

inline std::string MipsSamplePath() { return std::string(ZV_SOURCE_DIR) + "/firmware/sample/mips/sample.elf"; }

// Connected through the EJTAG and MIPS modules, the core halted as QEMU started it.
class MipsQemuFixture : public TargetTest {
 protected:
  void SetUp() override {
    if (pvsim::qemu::QemuProcess::FindOnPath("qemu-system-mipsel").empty())
      GTEST_SKIP() << "qemu-system-mipsel missing (package qemu-system-mips)";
    TargetTest::SetUp();
    InstallComponents();
    ZvConfig.Cpu = kCpuM14k;
    ZvConfig.DebugModule = kModuleEjtag;
    ZvConfig.JtagIf = 0;
    std::string Error;
    auto T = pvsim::qemu::MipsQemuTarget::Start({MipsSamplePath(), ""}, &Error);
    ASSERT_TRUE(T) << Error;
    Qemu = T.get();
    StartProbe("pvsim0", std::move(T));
    ConnectTarget();
    SelectCpuModule();
  }
  void TearDown() override {
    TargetTest::TearDown();
    SdbTerminate();
  }
  // Zv4's run control wired, the breakpoint table ready and the sample's symbols loaded.
  void UseRunControl() {
    WireTargetModules();
    SdbInit();
    ASSERT_EQ(SdbLoadFile(MipsSamplePath().c_str(), kFmtElf, kSdbLoadSymbols, nullptr, 0, 0), 0);
    SdbEndLoad();
    InitBreakpoints();
  }
  uint32_t Symbol(const char* Name) {
    CpuLocation L{};
    EXPECT_EQ(TargetSeams.GetSymbolAddress(Name, 0, &L), 2) << Name;
    return L.Address;
  }
  pvsim::qemu::MipsQemuTarget* Qemu = nullptr;  // owned by the probe
};
