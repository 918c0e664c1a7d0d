// The DA14195's SPI controller and its flash: the JEDEC identity read through the
// controller's registers with the chip select on P0_3 (the data words the shift register
// until a transfer ends), a transfer that ends after its bits'
// clocks of SPI_CLK as the clock registers make it (the chip's clock tree worked out by
// hand), and the flash's contents at address 0 of the bus.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Da14xxxSpi.h"
#include "Da14xxxTarget.h"

using namespace pvsim;

namespace {

constexpr uint32_t kCtrl = 0x40101200, kWord0 = 0x40101202, kWord1 = 0x40101204, kClear = 0x40101206;
constexpr uint32_t kP0Set = 0x40103002, kP0Reset = 0x40103004;
constexpr uint32_t kClkPer80 = 0x4010000E, kClkCtrl = 0x40100030, kClkXtal = 0x40100008,
                   kClkPll = 0x40100010, kPllCtrl1 = 0x40100040, kPllCtrl2 = 0x40100042,
                   kClkAux = 0x4010001A;

class Da14xxxSpiTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    T = MakeDa14xxxTarget("da14xxx", 195, &error);
    ASSERT_TRUE(T) << error;
    Spi = Da14xxxSpi::Of(*T);
    ASSERT_TRUE(Spi);
  }
  void Write16(uint32_t Address, uint32_t Value) {
    const uint8_t b[2] = {uint8_t(Value), uint8_t(Value >> 8)};
    ASSERT_EQ(T->Memory(MemSpace::Swd).Write(Address, b, 2, 2), 2u);
  }
  uint32_t Read16(uint32_t Address) {
    uint8_t b[2] = {};
    EXPECT_EQ(T->Memory(MemSpace::Swd).Read(Address, b, 2, 2), 2u);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8;
  }
  bool Ended() { return Read16(kCtrl) & 0x2000; }
  // A transfer started with Word0, waited for on the virtual clock; the low byte received.
  uint8_t Transfer(uint32_t Word0) {
    Write16(kWord0, Word0);
    for (int i = 0; i < 1000 && !Ended(); ++i) T->AdvanceNs(100);
    EXPECT_TRUE(Ended());
    Write16(kClear, 1);
    EXPECT_FALSE(Ended());
    return uint8_t(Read16(kWord0));
  }
  std::unique_ptr<Da14xxxTarget> T;
  Da14xxxSpi* Spi = nullptr;
};

TEST_F(Da14xxxSpiTest, TheIdentityComesThroughTheControllerWhileP0_3IsLow) {
  Write16(kClkPer80, 0x3100);
  Write16(kCtrl, 0x11);
  Write16(kP0Set, 0x8);
  EXPECT_FALSE(Spi->ChipSelected());
  // Deselected: the flash does not answer.
  EXPECT_EQ(Transfer(0x9F), 0xFF);
  EXPECT_EQ(Transfer(0x00), 0xFF);
  Write16(kP0Reset, 0x8);
  EXPECT_TRUE(Spi->ChipSelected());
  Transfer(0x9F);
  EXPECT_EQ((std::vector<uint8_t>{Transfer(0), Transfer(0), Transfer(0)}), (std::vector<uint8_t>{0xC2, 0x20, 0x16}));
  Write16(kP0Set, 0x8);
  EXPECT_FALSE(Spi->ChipSelected());

  // 32-bit words: the read command and its address in one, then four bytes in flash order.
  Spi->Nor().Contents()[0x123456] = 0xA1;
  Spi->Nor().Contents()[0x123457] = 0xB2;
  Spi->Nor().Contents()[0x123458] = 0xC3;
  Spi->Nor().Contents()[0x123459] = 0xD4;
  Write16(kP0Reset, 0x8);
  Write16(kCtrl, 0x111);
  Write16(kWord1, 0x0312);
  Transfer(0x3456);
  // The data: while it is on the wire (8 MHz, 4 us a word) the words are the shift
  // register, half of what was sent moved out on top and half of what comes in below.
  Write16(kWord1, 0x5A5A);
  Write16(kWord0, 0x1234);
  EXPECT_EQ(Read16(kWord1), 0x5A5Au);
  EXPECT_EQ(Read16(kWord0), 0x1234u);
  T->AdvanceNs(2000);
  EXPECT_EQ(Read16(kWord1), 0x1234u);
  EXPECT_EQ(Read16(kWord0), 0xA1B2u);
  T->AdvanceNs(2000);
  EXPECT_TRUE(Ended());
  Write16(kClear, 1);
  EXPECT_EQ(Read16(kWord1), 0xA1B2u);
  EXPECT_EQ(Read16(kWord0), 0xC3D4u);
  Write16(kP0Set, 0x8);

  // The flash at address 0 of the bus, read-only.
  const uint8_t zero[4] = {};
  T->Memory(MemSpace::Swd).Write(0x123454, zero, 4, 4);
  uint8_t back[4] = {};
  T->Memory(MemSpace::Swd).Read(0x123458, back, 4, 4);
  EXPECT_EQ((std::vector<uint8_t>(back, back + 4)), (std::vector<uint8_t>{0xC3, 0xD4, 0xFF, 0xFF}));
}

// A page program and a sector erase, on a free and on a protected flash (its status's BP
// bits set): the protected one changes nothing, never goes busy and drops its write enable.
TEST_F(Da14xxxSpiTest, AProtectedFlashIgnoresProgramAndErase) {
  Write16(kClkPer80, 0x3100);
  Write16(kCtrl, 0x11);
  Write16(kP0Set, 0x8);
  auto command = [&](const std::vector<uint8_t>& Out) {
    std::vector<uint8_t> in;
    Write16(kP0Reset, 0x8);
    for (uint8_t b : Out) in.push_back(Transfer(b));
    Write16(kP0Set, 0x8);
    return in;
  };
  auto status = [&] { return command({0x05, 0})[1]; };
  for (const uint8_t protect : {uint8_t(0), uint8_t(0x1C)}) {
    SCOPED_TRACE(int(protect));
    Spi->Nor().Protect = protect;
    std::fill_n(Spi->Nor().Contents().begin() + 0x2000, 0x1000, 0xFF);
    Spi->Nor().Contents()[0x1000] = 0x00;
    const uint32_t erases = Spi->Nor().Erases;
    command({0x06});
    EXPECT_EQ(status(), uint8_t(0x02 | protect));  // write enabled
    command({0x02, 0x00, 0x20, 0x10, 0xA5});
    EXPECT_EQ(status() & 1, protect ? 0 : 1) << "busy programming";
    T->AdvanceNs(Spi->Nor().PageProgramNs);
    EXPECT_EQ(status(), protect) << "done, write enable dropped";
    EXPECT_EQ(Spi->Nor().Contents()[0x2010], protect ? 0xFF : 0xA5);
    command({0x06});
    command({0x20, 0x00, 0x10, 0x00});
    EXPECT_EQ(status() & 1, protect ? 0 : 1) << "busy erasing";
    T->AdvanceNs(Spi->Nor().SectorEraseNs);
    EXPECT_EQ(Spi->Nor().Contents()[0x1000], protect ? 0x00 : 0xFF);
    EXPECT_EQ(Spi->Nor().Erases, erases + (protect ? 0 : 1));
  }
}

struct ClockCase {
  const char* Name;
  std::vector<std::pair<uint32_t, uint32_t>> Registers;  // written before the transfer
  uint32_t Control;                                      // SPI_CTRL_REG
  uint64_t Ns;                                           // the transfer's time (0: never ends)
  uint64_t WaitNs = 0;  // waited after the registers are written (an oscillator settles)
};
void PrintTo(const ClockCase& C, std::ostream* Os) { *Os << C.Name; }

class Da14xxxSpiClockTest : public Da14xxxSpiTest, public testing::WithParamInterface<ClockCase> {};

// SPI_CLK = DIV2_CLK or DIVM_CLK / B / C; 8 bits a byte, 32 a word.
TEST_P(Da14xxxSpiClockTest, ATransferTakesItsBitsAtSpiClk) {
  const ClockCase& c = GetParam();
  for (const auto& [address, value] : c.Registers) Write16(address, value);
  T->AdvanceNs(c.WaitNs);
  Write16(kCtrl, c.Control);
  const uint64_t start = T->NowNs();
  Write16(kWord0, 0);
  if (c.Ns == 0) {
    EXPECT_EQ(Spi->ClockHz(), 0.0);
    T->AdvanceNs(1000000000);
    EXPECT_FALSE(Ended());
    return;
  }
  T->AdvanceNs(start + c.Ns - 1 - T->NowNs());
  EXPECT_FALSE(Ended()) << "one nanosecond early";
  T->AdvanceNs(1);
  EXPECT_TRUE(Ended());
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, Da14xxxSpiClockTest,
    testing::Values(
        // RC16 16 MHz, DIV2_CLK, B 1, C 2: 8 MHz.
        ClockCase{"rc16_div2", {{kClkPer80, 0x3100}}, 0x11, 1000},
        // B 3, C 8: 16/3/8 MHz.
        ClockCase{"rc16_b3_c8", {{kClkPer80, 0x3300}}, 0x01, 12000},
        // DIVM_CLK (the system clock without the PLL), C 14.
        ClockCase{"divm_c14", {{kClkPer80, 0x2100}}, 0x19, 7000},
        // B 0 divides by 8; a 32-bit word: 32 bits at 16/8/4 MHz.
        ClockCase{"b0_word", {{kClkPer80, 0x3000}}, 0x109, 64000},
        // The 20.736 MHz crystal once settled (1 ms): 10.368 MHz, 771.6 ns rounded up.
        ClockCase{"xtal", {{kClkXtal, 0x2000}, {kClkCtrl, 1}, {kClkPer80, 0x3100}}, 0x11, 772, 1000000},
        // A crystal switched on but not settled gives no clock.
        ClockCase{"xtal_settling", {{kClkXtal, 0x2000}, {kClkCtrl, 1}, {kClkPer80, 0x3100}}, 0x11, 0, 999999},
        // The system PLL once locked (20 us): 16 / 1 * 6 / 1 = 96 MHz taken whole as
        // DIV2_CLK: 48 MHz.
        ClockCase{"pll_div2",
                  {{kPllCtrl1, 0x0103}, {kPllCtrl2, 6}, {kClkPll, 0x1008}, {kClkPer80, 0x3100}},
                  0x11, 167, 20000},
        // A PLL that has not locked yet gives no clock.
        ClockCase{"pll_locking",
                  {{kPllCtrl1, 0x0103}, {kPllCtrl2, 6}, {kClkPll, 0x1008}, {kClkPer80, 0x3100}},
                  0x11, 0, 19999},
        // DIVM_CLK of the PLL: 96 / 4 (field 2) = 24 MHz, C 2: 12 MHz.
        ClockCase{"pll_divm",
                  {{kPllCtrl1, 0x0103}, {kPllCtrl2, 6}, {kClkPll, 0x4008}, {kClkPer80, 0x2100}},
                  0x11, 667, 20000},
        // The crystal through the PLL, as the power-up sequence sets it: 20.736 / 1 * 16 / 2
        // = 165.888 MHz, DIV2_CLK half of it, C 2: 41.472 MHz, 192.9 ns a byte.
        ClockCase{"xtal_pll",
                  {{kClkXtal, 0x2000}, {kPllCtrl2, 0x0010}, {kPllCtrl1, 0x0203}, {kClkCtrl, 1},
                   {kClkPll, 0x4408}, {kClkPer80, 0x3100}},
                  0x11, 193, 1000000},
        // The system clock divided by 32: 0.5 MHz / 2.
        ClockCase{"sys_div32", {{kClkAux, 0x100}, {kClkPer80, 0x3100}}, 0x11, 32000},
        // SPI_CLK gated off, or the crystal selected but not running: no clock.
        ClockCase{"gated", {{kClkPer80, 0x1100}}, 0x11, 0},
        ClockCase{"no_crystal", {{kClkCtrl, 1}, {kClkPer80, 0x3100}}, 0x11, 0}),
    [](const testing::TestParamInfo<ClockCase>& I) { return std::string(I.param.Name); });

}  // namespace
