// The DA1469x's QSPI controller in manual mode and its flash: the JEDEC identity through
// the controller's registers while its chip select is on, nothing shifted in auto mode or
// without the QSPI clock, the clock from the clock registers (the chip's clock tree worked
// out by hand), a program on the Cortex-M33 whose reads of the received byte wait for the
// byte's clocks, and the flash's contents read-only at 0x16000000 and at 0.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CortexTarget.h"
#include "Da1469xQspi.h"
#include "SwdDriver.h"
#include "Da14xxxTarget.h"

using namespace pvsim;
using namespace pvsim::cortexm;
using namespace pvsim::cortexm_tests;

namespace da1469x_qspi_test {
namespace {

constexpr uint32_t kCtrlBus = 0x38000000, kCtrlMode = 0x38000004, kWriteData = 0x38000018,
                   kReadData = 0x3800001C;
constexpr uint32_t kClkAmba = 0x50000000, kClkCtrl = 0x50000014, kClkRc32m = 0x50000044,
                   kClkRc32k = 0x5000003C, kPllSysCtrl1 = 0x50010060;
constexpr uint32_t kSram = 0x20000000;

class Da1469xQspiTest : public testing::Test, protected SwdDriver {
 protected:
  void SetUp() override {
    std::string error;
    T = MakeDa14xxxTarget("da1469x", 2522, &error);
    ASSERT_TRUE(T) << error;
    Target = T.get();
    Qspi = Da1469xQspi::Of(*T);
    ASSERT_TRUE(Qspi);
  }
  uint8_t Transfer(uint8_t Out) {
    WriteByte(kWriteData, Out);
    uint8_t in = 0;
    EXPECT_EQ(T->Memory(MemSpace::Swd).Read(kReadData, &in, 1, 1), 1u);
    return in;
  }
  void WriteByte(uint32_t A, uint8_t V) { EXPECT_EQ(T->Memory(MemSpace::Swd).Write(A, &V, 1, 1), 1u); }
  // The QSPI clock on at SYS_CLK / 1, manual mode.
  void ManualMode() {
    Wr(kClkAmba, 0x1000);
    Wr(kCtrlMode, 0);
  }
  std::vector<uint8_t> ReadId() {
    Wr(kCtrlBus, 0x8);
    std::vector<uint8_t> id;
    Transfer(0x9F);
    for (int i = 0; i < 3; ++i) id.push_back(Transfer(0));
    Wr(kCtrlBus, 0x10);
    return id;
  }
  std::unique_ptr<Da14xxxTarget> T;
  Da1469xQspi* Qspi = nullptr;
};

TEST_F(Da1469xQspiTest, TheIdentityComesThroughTheControllerWhileTheChipSelectIsOn) {
  ManualMode();
  EXPECT_EQ(ReadId(), (std::vector<uint8_t>{0xC2, 0x20, 0x16}));
  EXPECT_FALSE(Qspi->ChipSelected());
  EXPECT_EQ(Qspi->Transfers, 4u);
  // The chip select off: the flash does not answer.
  Transfer(0x9F);
  EXPECT_EQ(Transfer(0), 0xFF);
  // CTRLBUS holds only actions.
  EXPECT_EQ(Rd(kCtrlBus), 0u);
}

TEST_F(Da1469xQspiTest, NothingShiftsInAutoModeOrWithoutTheClock) {
  struct Case {
    uint32_t Amba, Mode;
  };
  for (const Case c : {Case{0x1000, 1}, Case{0x0000, 0}, Case{0x0C00, 0}}) {
    Wr(kClkAmba, c.Amba);
    Wr(kCtrlMode, c.Mode);
    const uint32_t before = Qspi->Transfers;
    Wr(kCtrlBus, 0x8);
    Transfer(0x9F);
    EXPECT_EQ(Transfer(0), 0) << "nothing came in: READDATA keeps its reset value";
    Wr(kCtrlBus, 0x10);
    EXPECT_EQ(Qspi->Transfers, before) << c.Amba << " " << c.Mode;
  }
  // In manual mode with the clock the same sequence reads the maker.
  ManualMode();
  EXPECT_EQ(ReadId()[0], 0xC2);
}

TEST_F(Da1469xQspiTest, TheClockComesFromSysClkThroughTheAmbaDivider) {
  struct Case {
    uint32_t Ctrl, Amba, Rc32m, Pll;
    double Hz;
  };
  const Case cases[] = {
      {0, 0x1000, 0, 0, 32e6},          // the crystal, undivided
      {0, 0x1400, 0, 0, 16e6},          // / 2
      {0, 0x1C00, 0, 0, 4e6},           // / 8
      {0, 0x0C00, 0, 0, 0},             // off
      {1, 0x1000, 1, 0, 32e6},          // RC32M
      {1, 0x1000, 0, 0, 0},             // RC32M off
      {3, 0x1800, 0, 6, 24e6},          // the PLL's 96 MHz / 4
      {3, 0x1000, 0, 2, 0},             // the PLL without its LDO
      {2, 0x1000, 0, 0, 32000},         // LP_CLK: RC32K (on at reset)
  };
  for (const Case& c : cases) {
    Wr(kClkCtrl, c.Ctrl);
    Wr(kClkAmba, c.Amba);
    Wr(kClkRc32m, c.Rc32m);
    Wr(kPllSysCtrl1, c.Pll);
    EXPECT_DOUBLE_EQ(Qspi->ClockHz(), c.Hz) << c.Ctrl << " " << c.Amba;
  }
  Wr(kClkCtrl, 2);
  Wr(kClkRc32k, 0);
  EXPECT_EQ(Qspi->ClockHz(), 0);
}

// A program in SRAM writes a byte and reads the byte received, 64 times, and stops: each
// read waits for the byte's 8 clocks, so the run takes at least their time and little more.
TEST_F(Da1469xQspiTest, TheCoresReadOfTheReceivedByteWaitsForItsClocks) {
  struct Case {
    uint32_t Amba;
    uint64_t ByteNs;
  };
  for (const Case c : {Case{0x1C00, 2000}, Case{0x1400, 500}}) {
    SetUp();
    T->SetCosts(0, 0);  // the debugger's accesses take none of the program's time
    T->SetRealTime(false);
    Wr(kClkAmba, c.Amba);
    Wr(kCtrlMode, 0);
    Halt();
    ASSERT_TRUE(Halted());
    // ldr r0, =WRITEDATA; movs r3, #64; 1: strb r1, [r0]; ldrb r2, [r0, #4]; subs r3, #1;
    // bne 1b; bkpt; nop; the pool
    const uint16_t code[] = {0x4803, 0x2340, 0x7001, 0x7902, 0x3B01, 0xD1FB, 0xBE00, 0xBF00};
    for (uint32_t i = 0; i < 8; i += 2) Wr(kSram + 2 * i, uint32_t(code[i]) | uint32_t(code[i + 1]) << 16);
    Wr(kSram + 16, kWriteData);
    const uint64_t start = T->NowNs();
    StartAt(kSram);
    while (!Halted() && T->NowNs() - start < 10'000'000) T->Elapse(100);
    ASSERT_TRUE(Halted()) << "the program did not reach its BKPT";
    const uint64_t took = T->NowNs() - start;
    EXPECT_EQ(Qspi->Transfers, 64u);
    EXPECT_GE(took, 64 * c.ByteNs);
    // Around each wait: the loop's other instructions, a few cycles of 31 ns.
    EXPECT_LE(took, 64 * (c.ByteNs + 8 * 31) + 1000) << c.Amba;
  }
}

TEST_F(Da1469xQspiTest, TheFlashReadsAtItsAutoModeWindowAndAtZeroAndIgnoresWrites) {
  std::vector<uint8_t>& bytes = Qspi->Nor().Contents();
  for (uint32_t i = 0; i < 16; ++i) bytes[i] = uint8_t(0x11 * i);
  bytes[0x3FFFFC] = 0x5A;
  for (const uint32_t base : {0x16000000u, 0u}) {
    EXPECT_EQ(Rd(base + 4), 0x77665544u);
    EXPECT_EQ(Rd(base + 0x3FFFFC), 0x5Au | 0xFFFFFF00u);
    Wr(base + 4, 0);
    EXPECT_EQ(Rd(base + 4), 0x77665544u);
  }
  EXPECT_EQ(bytes[4], 0x44);
}

}  // namespace
}  // namespace da1469x_qspi_test
