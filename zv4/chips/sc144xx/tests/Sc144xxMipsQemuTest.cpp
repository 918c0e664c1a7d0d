// A MIPS SC14xxx part whose core runs in QEMU (an M14Kc on malta with the MIPS sample
// firmware): the chip's register blocks stand in front of QEMU's memory (pvsim's
// --mips-chip), so the debugger identifies the part and sets its DDR2 controller up over
// EJTAG, while every other address still reaches QEMU.
#include <gtest/gtest.h>

#include "MipsCpu.h"
#include "MipsQemuTarget.h"
#include "Sc144xxMips.h"
#include "TargetFixture.h"

namespace {

const std::string kFirmware = std::string(ZV_SOURCE_DIR) + "/firmware/sample/mips/sample.elf";

class Sc144xxMipsQemu : public TargetTest {
 protected:
  void SetUp() override {
    if (pvsim::qemu::QemuProcess::FindOnPath("qemu-system-mipsel").empty())
      GTEST_SKIP() << "qemu-system-mipsel missing (package qemu-system-mips)";
    TargetTest::SetUp();
    ResetRegistries();
    InstallComponents();
    ZvConfig.Cpu = kCpuM14k;
    ZvConfig.DebugModule = kModuleEjtag;
    ZvConfig.JtagIf = 0;
    pvsim::qemu::MipsQemuOptions Options;
    Options.Firmware = kFirmware;
    Options.Chip = 453;
    std::string Error;
    auto T = pvsim::qemu::MipsQemuTarget::Start(Options, &Error);
    ASSERT_TRUE(T) << Error;
    StartProbe("pvsim0", std::move(T));
    ConnectTarget();
    SelectCpuModule();
  }
  uint32_t Word(uint32_t Address) {
    uint8_t B[4] = {};
    EXPECT_EQ(0u, EjtagAccess.EjtagReadMem(Address, B, 4));
    return uint32_t(B[0]) | B[1] << 8 | B[2] << 16 | uint32_t(B[3]) << 24;
  }
  void SetWord(uint32_t Address, uint32_t Value) {
    const uint8_t B[4] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16), uint8_t(Value >> 24)};
    EjtagAccess.EjtagWriteMem(Address, B, 4);
  }
};

TEST_F(Sc144xxMipsQemu, TheChipsRegistersStandBeforeQemusMemory) {
  EXPECT_EQ(GetSc144xxMipsChip(true), 453u);
  ClearAccesses();
  SetupSc144xxMipsDdr2();
  // The recipe reached the chip's blocks: they keep what was written.
  EXPECT_EQ(Word(0xBFE06000), 0x339A4424u);
  EXPECT_EQ(Word(0xBFE06010), 0x0E800007u);
  uint16_t pad = 0;
  EXPECT_TRUE(Sc14xxxMipsRead16(0xBFE05020, &pad));
  EXPECT_EQ(pad, 0x11FFu);
  size_t Writes = 0;
  for (const auto& R : Accesses(pvsim::AccessOp::MemWrite)) Writes += R.Address >= 0xBFE00000;
  EXPECT_EQ(Writes, 24u) << "every write of the recipe in the chip's log";
  // RAM is QEMU's: what is written there is read back, and the firmware's code is there.
  SetWord(0x80000F80, 0x12345678);
  EXPECT_EQ(Word(0x80000F80), 0x12345678u);
  EXPECT_TRUE(Accesses(pvsim::AccessOp::MemWrite).back().Address >= 0xBFE00000) << "not logged by the chip";
  EXPECT_NE(Word(0x80100000), 0u);
}

}  // namespace
