#pragma once
// What the tests of the MIPS part's flash monitor share: an SC14xxx MIPS part (453) whose
// core runs in QEMU behind the virtual probe, with the chip's register blocks, SPI controller
// and NOR flash in front of the core (pvsim's --mips-chip), connected over EJTAG with the
// core halted; the part's model and its flash.
#include "MipsCpu.h"
#include "MipsQemuTarget.h"
#include "Sc144xxMips.h"
#include "Sc144xxMonitorLoadFixture.h"
#include "Sc14xxxMipsSpi.h"

struct MipsFlashState {
  uint32_t Erases = 0, Programs = 0;
  std::vector<uint8_t> Bytes;
};

class Sc144xxMipsMonitorLoadTest : public Sc144xxMonitorLoadTest {
 protected:
  static constexpr uint32_t kChip = 453;
  void SetUp() override {
    if (pvsim::qemu::QemuProcess::FindOnPath("qemu-system-mipsel").empty())
      GTEST_SKIP() << "qemu-system-mipsel missing (package qemu-system-mips)";
    Sc144xxMonitorLoadTest::SetUp();
    ZvConfig.Cpu = kCpuM14k;
    ZvConfig.DebugModule = kModuleEjtag;
    ZvConfig.JtagIf = 0;
    pvsim::qemu::MipsQemuOptions Options;
    Options.Chip = kChip;
    std::string Error;
    auto T = pvsim::qemu::MipsQemuTarget::Start(Options, &Error);
    ASSERT_TRUE(T) << Error;
    StartProbe("pvsim0", std::move(T));
    ConnectTarget();
    SelectCpuModule();
    EjtagAccess.EjtagCpuHaltControl(1);
    ASSERT_EQ(GetSc144xxMipsChip(true), kChip);
  }
  // Runs Fn on the part's model under the probe's lock.
  template <typename F>
  auto Part(F&& Fn) {
    return WithTarget([&](pvsim::SparseTarget& T) { return Fn(dynamic_cast<pvsim::qemu::MipsQemuTarget&>(T)); });
  }
  MipsFlashState Flash() {
    return Part([](pvsim::qemu::MipsQemuTarget& T) {
      pvsim::SpiNorFlash& f = pvsim::Sc14xxxMipsSpi::Of(T)->Nor();
      return MipsFlashState{f.Erases, f.PagePrograms, f.Contents()};
    });
  }
};
