// The program running in QEMU reaches the SC14xxx MIPS chip's register blocks through the
// target's overlay: hand-encoded loads and stores (QEMU executes them) read the
// identification digits, write and read back a clock register with and without sign
// extension, through kseg1 and kseg0, store into the on-chip RAM that malta holds as boot
// flash, and an access in a branch delay slot stops the core instead of being misplaced.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "MipsQemuTarget.h"
#include "PvProtocol.h"

namespace {

using pvsim::MemSpace;
using pvsim::RegFile;
using pvsim::qemu::MipsQemuTarget;

constexpr uint32_t kCode = 0x80001000;
enum : uint32_t { zero = 0, t0 = 8, t1 = 9, t2 = 10, t4 = 12, t5 = 13, t6 = 14, t7 = 15, s0 = 16, s1 = 17, s2 = 18, t8 = 24 };

uint32_t I(uint32_t Op, uint32_t Rs, uint32_t Rt, uint32_t Imm) { return Op << 26 | Rs << 21 | Rt << 16 | (Imm & 0xFFFF); }
uint32_t Lui(uint32_t Rt, uint32_t Imm) { return I(0x0F, 0, Rt, Imm); }
uint32_t Ori(uint32_t Rt, uint32_t Rs, uint32_t Imm) { return I(0x0D, Rs, Rt, Imm); }
uint32_t Beq(int32_t Offset) { return I(0x04, 0, 0, uint32_t(Offset)); }
constexpr uint32_t kNop = 0;

class MipsOverlay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (pvsim::qemu::QemuProcess::FindOnPath("qemu-system-mipsel").empty())
      GTEST_SKIP() << "qemu-system-mipsel missing (package qemu-system-mips)";
    pvsim::qemu::MipsQemuOptions Options;
    Options.Chip = 453;
    std::string Error;
    Target = MipsQemuTarget::Start(Options, &Error);
    ASSERT_TRUE(Target) << Error;
  }
  void Load(const std::vector<uint32_t>& Code) {
    std::vector<uint8_t> Bytes;
    for (uint32_t W : Code)
      for (int i = 0; i < 4; ++i) Bytes.push_back(uint8_t(W >> (8 * i)));
    ASSERT_EQ(Target->WriteMemory(MemSpace::Ejtag, kCode, Bytes.data(), uint32_t(Bytes.size()), 4), Bytes.size());
    Target->WriteRegister(RegFile::EjtagCpu, 37, kCode);
  }
  // Runs until the core stops (its BrkSt bit); the program ends in a refused access or a loop.
  bool RunUntilStopped() {
    Target->Control(kPvCmdEjtagCpuHaltControl, 0, 0);
    const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a hang, not a time goal
    while (std::chrono::steady_clock::now() < Limit) {
      if (Target->ReadRegister(RegFile::EjtagJtag, 10) & 0x8) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  uint32_t Reg(uint32_t N) { return Target->ReadRegister(RegFile::EjtagCpu, N); }
  std::unique_ptr<MipsQemuTarget> Target;
};

TEST_F(MipsOverlay, TheProgramsLoadsAndStoresReachTheChipAndItsRam) {
  Load({
      Lui(t0, 0xBFE0),
      Ori(t4, zero, 0x8001),
      I(0x29, t0, t4, 0x2010),  // sh  t4, 0x2010(t0): the system PLL register
      I(0x21, t0, t5, 0x2010),  // lh  t5: sign-extended
      I(0x25, t0, t6, 0x2010),  // lhu t6
      I(0x20, t0, t1, 0x2800),  // lb  t1: first identification digit
      Lui(t7, 0xBFC9),
      I(0x2B, t7, t4, 0x10),    // sw  t4, 0x10(t7): SHRAM1
      I(0x23, t7, s0, 0x10),    // lw  s0 reads it back (QEMU's memory)
      Lui(t8, 0x9FE0),
      I(0x24, t8, s2, 0x2801),  // lbu s2 through kseg0: second digit
      Beq(2),
      I(0x23, t0, s1, 0x2800),  // lw in the delay slot: refused
      kNop,
      Beq(-1),
      kNop,
  });
  ASSERT_TRUE(RunUntilStopped()) << "served " << Target->OverlayAccesses() << " refused " << Target->OverlayRefusals()
                                 << " pc " << std::hex << Target->ReadRegister(RegFile::EjtagJtag, 20);
  EXPECT_EQ(Reg(t5), 0xFFFF8001u);
  EXPECT_EQ(Reg(t6), 0x8001u);
  EXPECT_EQ(Reg(t1), uint32_t('4'));
  EXPECT_EQ(Reg(s0), 0x8001u);
  EXPECT_EQ(Reg(s2), uint32_t('5'));
  // The chip's block holds what the program wrote; the debugger reads it there too.
  uint8_t B[2] = {};
  ASSERT_EQ(Target->ReadMemory(MemSpace::Ejtag, 0xBFE02010, B, 2, 2), 2u);
  EXPECT_EQ(B[0] | B[1] << 8, 0x8001);
  // The delay-slot access stopped the core at it, the register untouched.
  EXPECT_EQ(Reg(37), kCode + 12 * 4);
  EXPECT_EQ(Reg(s1), 0u);
  EXPECT_EQ(Target->OverlayRefusals(), 1u);
  EXPECT_EQ(Target->OverlayAccesses(), 6u);
}

TEST_F(MipsOverlay, AStepOntoTheChipsRegistersPerformsTheAccess) {
  Load({Lui(t0, 0xBFE0), I(0x20, t0, t2, 0x2802), kNop});
  Target->Control(kPvCmdEjtagCpuStepControl, 1, 0);
  Target->Control(kPvCmdEjtagCpuHaltControl, 0, 0);
  Target->Control(kPvCmdEjtagCpuStepControl, 1, 0);
  Target->Control(kPvCmdEjtagCpuHaltControl, 0, 0);
  EXPECT_EQ(Reg(37), kCode + 8);
  EXPECT_EQ(Reg(t2), uint32_t('3'));
}

}  // namespace
