// The chip models execute code (the Cortex-M0/M0+ parts, the DA1469x's Cortex-M33): a
// program in the part's SRAM, started by the debugger, stores to one of the chip's
// registers, reads it back and stops at a BKPT; the DA14xxx's and the DA1469x's core runs
// on the clock their clock tree gives it.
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

struct CoreClockCase {
  const char* Name;
  const char* Family;
  uint32_t Chip;
  struct Step {
    uint32_t Address, Value, Width;
    uint64_t WaitNs;  // after the write (an oscillator settles, a PLL locks)
  };
  std::vector<Step> Steps;
  double Hz;  // the core's clock the tree gives then
};
void PrintTo(const CoreClockCase& C, std::ostream* Os) { *Os << C.Name; }

class Da14xxxCoreClockTest : public testing::TestWithParam<CoreClockCase>, protected SwdDriver {
 protected:
  // The virtual time a loop of 1024 passes takes on a fresh part after Steps.
  uint64_t LoopNs(const CoreClockCase& C, bool WithSteps) {
    std::string Error;
    T = MakeDa14xxxTarget(C.Family, C.Chip, &Error);
    EXPECT_TRUE(T) << Error;
    if (!T) return 0;
    Target = T.get();
    T->SetCosts(0, 0);
    T->SetRealTime(false);
    Halt();
    for (const CoreClockCase::Step& S : WithSteps ? C.Steps : std::vector<CoreClockCase::Step>{}) {
      const uint8_t B[4] = {uint8_t(S.Value), uint8_t(S.Value >> 8), uint8_t(S.Value >> 16), uint8_t(S.Value >> 24)};
      EXPECT_EQ(T->WriteMemory(MemSpace::Swd, S.Address, B, S.Width, S.Width), S.Width);
      T->AdvanceNs(S.WaitNs);
    }
    // movs r3, #1; lsls r3, r3, #10; 1: subs r3, #1; bne 1b; bkpt; nop
    const uint16_t Code[] = {0x2301, 0x029B, 0x3B01, 0xD1FD, 0xBE00, 0xBF00};
    for (uint32_t i = 0; i < 6; i += 2) Wr(kSram + 2 * i, uint32_t(Code[i]) | uint32_t(Code[i + 1]) << 16);
    const uint64_t Start = T->NowNs();
    StartAt(kSram);
    while (!Halted() && T->NowNs() - Start < 10'000'000) T->Elapse(100);
    EXPECT_TRUE(Halted()) << "the program did not reach its BKPT";
    return T->NowNs() - Start;
  }
  std::unique_ptr<Da14xxxTarget> T;
};

// The loop's cycles are the same whatever the clock: its time times the clock is too.
TEST_P(Da14xxxCoreClockTest, TheLoopTakesItsCyclesAtTheClockTheTreeGives) {
  const CoreClockCase& C = GetParam();
  const double StartHz = std::string(C.Family) == "da1469x" ? 32e6 : 16e6;
  const double Cycles = double(LoopNs(C, false)) * StartHz / 1e9;
  EXPECT_GT(Cycles, 3000.0) << "about three cycles a pass at least";
  const double Took = double(LoopNs(C, true));
  EXPECT_NEAR(Took * C.Hz / 1e9, Cycles, Cycles * 0.01) << Took << " ns";
}

constexpr uint32_t kDaAmba = 0x40100000, kDaXtal = 0x40100008, kDaPllCtrl = 0x40100010, kDaCtrl = 0x40100030,
                   kDaPll1 = 0x40100040, kDaPll2 = 0x40100042;
constexpr uint32_t kD9Amba = 0x50000000, kD9Ctrl = 0x50000014, kD9Pll1 = 0x50010060;
// The DA14195's crystal (20.736 MHz) settled and its system PLL (N 1, M 16, D 2) on.
const std::vector<CoreClockCase::Step> kDaCrystalAndPll = {
    {kDaXtal, 0x2000, 2, 1000000}, {kDaCtrl, 1, 2, 0}, {kDaPll2, 0x10, 2, 0}, {kDaPll1, 0x0203, 2, 0}};

INSTANTIATE_TEST_SUITE_P(
    Clocks, Da14xxxCoreClockTest,
    testing::Values(
        CoreClockCase{"rc16", "da14xxx", 195, {}, 16e6},
        // CLK_AMBA_REG's AHB divider 2, then 16 (code 0).
        CoreClockCase{"ahb_div2", "da14xxx", 195, {{kDaAmba, 2, 2, 0}}, 8e6},
        CoreClockCase{"ahb_div16", "da14xxx", 195, {{kDaAmba, 0, 2, 0}}, 1e6},
        CoreClockCase{"crystal", "da14xxx", 195, {{kDaXtal, 0x2000, 2, 1000000}, {kDaCtrl, 1, 2, 0}}, 20.736e6},
        // The PLL selected once locked: DIV2_CLK is half its 165.888 MHz.
        CoreClockCase{"pll", "da14xxx", 195,
                      [] {
                        auto s = kDaCrystalAndPll;
                        s.back().WaitNs = 30000;
                        s.push_back({kDaPllCtrl, 0x4408, 2, 0});
                        return s;
                      }(),
                      82.944e6},
        // Selected before it has locked the PLL gives no clock: the core keeps the crystal's.
        CoreClockCase{"pll_unlocked", "da14xxx", 195,
                      [] {
                        auto s = kDaCrystalAndPll;
                        s.push_back({kDaPllCtrl, 0x4408, 2, 0});
                        return s;
                      }(),
                      20.736e6},
        CoreClockCase{"xtal32m", "da1469x", 2522, {}, 32e6},
        CoreClockCase{"hclk_div4", "da1469x", 2522, {{kD9Amba, 2, 4, 0}}, 8e6},
        CoreClockCase{"pll96", "da1469x", 2522, {{kD9Pll1, 6, 4, 30000}, {kD9Ctrl, 3, 4, 0}}, 96e6},
        CoreClockCase{"pll96_unlocked", "da1469x", 2522, {{kD9Pll1, 6, 4, 0}, {kD9Ctrl, 3, 4, 0}}, 32e6}),
    [](const testing::TestParamInfo<CoreClockCase>& I) { return std::string(I.param.Name); });

}  // namespace
