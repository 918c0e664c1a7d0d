#pragma once
// The target layer on the virtual probe's ARM9TDMI model whose core is an ARM926 in QEMU's
// versatilepb (sim/qemu/arm9): Zv4's target layer → MirkApi.so → the virtual probe in the
// test's process → QEMU running the test's firmware (an image of firmware/sample/arm9). One
// QEMU per test; a test without QEMU is skipped. Tests that use it link `zv_sim_qemu_arm9`
// and the ARM7/ARM9 module. With it, where a scan of the model's debug bus lies in a stop's
// JTAG traffic (IceShifts.h).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "Arm9QemuCore.h"
#include "IceShifts.h"
#include "QemuProcess.h"
#include "RunControl.h"
#include "TargetFixture.h"
#include "ZvConfig.h"

inline std::string Arm9SamplePath() { return std::string(ZV_SOURCE_DIR) + "/firmware/sample/arm9/sample.elf"; }

// Connected through the EmbeddedICE and ARM7/ARM9 modules as an ARM9TDMI, the core halted as
// QEMU started it at the image's entry.
class Arm9QemuFixture : public TargetTest {
 protected:
  virtual std::string Firmware() const { return Arm9SamplePath(); }
  void SetUp() override {
    if (pvsim::qemu::QemuProcess::FindOnPath("qemu-system-arm").empty())
      GTEST_SKIP() << "qemu-system-arm missing (package qemu-system-arm)";
    TargetTest::SetUp();
    InstallComponents();
    ZvConfig.Cpu = kCpuArm9;
    ZvConfig.DebugModule = kModuleIce;
    ZvConfig.JtagIf = 0;
    std::string Error;
    auto T = pvsim::qemu::Arm9QemuCore::StartTarget({Firmware(), ""}, &Error);
    ASSERT_TRUE(T) << Error;
    StartProbe("pvsim0", std::move(T));
    ConnectTarget();
    SelectCpuModule();
  }
  template <typename F>
  auto WithIce(F&& Fn) {
    return WithTarget([&](pvsim::SparseTarget& t) { return Fn(dynamic_cast<pvsim::IceTarget&>(t)); });
  }
  // Run control's run, up to the core's stop in QEMU (a minute at most: a hang, not a time
  // goal); the debugger has not seen the stop yet.
  bool RunUntilQemuStops() {
    CpuRunControl(kRunGo);
    for (int i = 0; i < 6000; ++i) {
      if (WithIce([](pvsim::IceTarget& t) { return t.Core().Stopped(); })) return true;
      usleep(10000);
    }
    return false;
  }
  // The stop of RunUntilQemuStops seen by the run-state poll, the target's log and trace
  // cleared before it: the JTAG shift requests before the scan that brought Reg out of the
  // stop's register read (a fault after as many requests on the next such stop hits that scan).
  uint32_t PollStopFindingRegisterScan(int Reg) {
    WithIce([](pvsim::IceTarget& t) {
      t.ClearLog();
      t.ClearTrace();
    });
    PollRunStateNow(0);
    return WithIce([Reg](pvsim::IceTarget& t) {
      const size_t Scan = RegisterReadScan(t, Reg);
      EXPECT_LT(Scan, t.Scans().size()) << "a register read";
      return ShiftsBeforeScan(t, Scan);
    });
  }
};
