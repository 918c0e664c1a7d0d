// The chip models execute code (the Cortex-M0/M0+ parts, the DA1469x's Cortex-M33): a
// program in the part's SRAM, started by the debugger, stores to one of the chip's
// registers, reads it back and stops at a BKPT.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CortexTarget.h"
#include "SwdDriver.h"
#include "Da14xxxTarget.h"

using namespace pvsim;
using namespace pvsim::cortexm;
using namespace pvsim::cortexm_tests;

namespace {

constexpr uint32_t kSram = 0x20000000;

struct ChipCase {
  const char* Family;
  uint32_t Chip;
  uint32_t Register;  // a register of the chip's own blocks
  uint32_t Size;      // its width in bytes
  uint32_t Value;     // written by the program, read back as it is
};
void PrintTo(const ChipCase& C, std::ostream* Os) { *Os << C.Family; }

class Da14xxxCoreTest : public testing::TestWithParam<ChipCase>, protected SwdDriver {
 protected:
  std::unique_ptr<Da14xxxTarget> T;
};

TEST_P(Da14xxxCoreTest, ProgramInSramReachesTheChipRegisters) {
  const ChipCase C = GetParam();
  std::string Error;
  T = MakeDa14xxxTarget(C.Family, C.Chip, &Error);
  ASSERT_TRUE(T) << Error;
  Target = T.get();
  Halt();
  ASSERT_TRUE(Halted());
  const uint16_t Store = C.Size == 2 ? 0x8001 : 0x6001;  // strh/str r1, [r0]
  const uint16_t Load = C.Size == 2 ? 0x8802 : 0x6802;   // ldrh/ldr r2, [r0]
  const uint16_t Code[] = {0x4802, 0x4903, Store, Load, 0xBE00, 0x46C0};  // ldr r0/r1 from the pool; bkpt
  for (uint32_t i = 0; i < 6; i += 2) Wr(kSram + 2 * i, uint32_t(Code[i]) | uint32_t(Code[i + 1]) << 16);
  Wr(kSram + 12, C.Register);
  Wr(kSram + 16, C.Value);
  StartAt(kSram);
  for (int i = 0; i < 100 && !Halted(); ++i) T->Elapse(10000);
  ASSERT_TRUE(Halted()) << "the program did not reach its BKPT";
  EXPECT_EQ(Rd(kDfsr) & 2u, 2u) << "a BKPT halt";
  EXPECT_EQ(CoreRegister(kRegPc), kSram + 8);
  EXPECT_EQ(CoreRegister(2), C.Value) << "the register read back by the program";
  EXPECT_EQ(Rd(C.Register & ~3u) >> (8 * (C.Register & 3)) & (C.Size == 2 ? 0xFFFFu : 0xFFFFFFFFu), C.Value)
      << "the register as the debugger reads it";
}

INSTANTIATE_TEST_SUITE_P(Parts, Da14xxxCoreTest,
                         testing::Values(ChipCase{"da14xxx", 195, 0x40103030, 2, 0x1234},  // P1 data
                                         ChipCase{"da1458x", 580, 0x20000100, 4, 0xCAFE0001},  // SRAM
                                         ChipCase{"da1469x", 2522, 0x50020104, 4, 0x5},  // UART IER
                                         ChipCase{"cy4xxx", 0, 0x40030014, 4, 0x80000005}),  // TST_CTRL
                         [](const testing::TestParamInfo<ChipCase>& I) { return std::string(I.param.Family); });

}  // namespace
