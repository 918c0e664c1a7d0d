// The clock and UART blocks of the DA1469x and DA14xxx models on a plain sparse target:
// the UART's divisor latch, receive FIFO and status bits, and the PLL lock bits with their
// lock time.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ChipBlocks.h"
#include "Da14xxxOscillators.h"
#include "SparseTarget.h"

namespace {

// A sparse target with every block of a family attached to its SWD memory.
struct BlockTarget {
  pvsim::SparseTarget Target;
  std::vector<std::shared_ptr<void>> Kept;
  BlockTarget(const char* Family, uint32_t Chip) {
    pvsim::ChipContext C;
    C.Family = Family;
    C.Chip = Chip;
    C.Target = &Target;
    C.Memory = &Target.Memory(pvsim::MemSpace::Swd);
    C.Kept = &Kept;
    pvsim::AttachChipBlocks(C);
  }
  uint32_t Read(uint32_t Address, uint32_t Width) {
    uint8_t B[4] = {};
    Target.ReadMemory(pvsim::MemSpace::Swd, Address, B, Width, Width);
    return uint32_t(B[0]) | B[1] << 8 | B[2] << 16 | uint32_t(B[3]) << 24;
  }
  void Write(uint32_t Address, uint32_t Value, uint32_t Width) {
    const uint8_t B[4] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16), uint8_t(Value >> 24)};
    Target.WriteMemory(pvsim::MemSpace::Swd, Address, B, Width, Width);
  }
};

TEST(DaClockBlocks, UartLatchFifoAndStatus) {
  struct Case {
    const char* Family;
    uint32_t Chip, Base, Width;
  };
  for (const Case& C : {Case{"da1469x", 2522, 0x50020100, 4}, Case{"da14xxx", 495, 0x40101000, 2}}) {
    BlockTarget T(C.Family, C.Chip);
    const uint32_t Rbr = C.Base, Ier = C.Base + 4, Lcr = C.Base + 0xC, Mcr = C.Base + 0x10,
                   Usr = C.Base + 0x7C, Dlf = C.Base + 0xC0;
    // The divisor latch stands behind RBR and IER only while LCR bit 7 is set.
    T.Write(Lcr, 0x83, C.Width), T.Write(Rbr, 0x11, C.Width), T.Write(Ier, 0x22, C.Width);
    T.Write(Lcr, 0x03, C.Width);
    T.Write(Ier, 0x05, C.Width);
    T.Write(Dlf, 0x1F, C.Width);
    EXPECT_EQ(T.Read(Rbr, C.Width), 0u) << C.Family;  // empty FIFO
    EXPECT_EQ(T.Read(Ier, C.Width), 0x05u);
    EXPECT_EQ(T.Read(Dlf, C.Width), 0x0Fu);  // four bits
    T.Write(Lcr, 0x83, C.Width);
    EXPECT_EQ(T.Read(Rbr, C.Width), 0x11u);
    EXPECT_EQ(T.Read(Ier, C.Width), 0x22u);
    T.Write(Lcr, 0x03, C.Width);
    // Without loop-back a byte is sent; with it, it is received.
    EXPECT_EQ(T.Read(Usr, C.Width), 0x06u);
    T.Write(Rbr, 'x', C.Width);
    EXPECT_EQ(T.Read(Usr, C.Width), 0x06u);
    T.Write(Mcr, 0x10, C.Width);
    for (int I = 0; I < 17; ++I) T.Write(Rbr, 'a' + I, C.Width);
    EXPECT_EQ(T.Read(Usr, C.Width), 0x1Eu);  // not empty, full; the 17th byte was lost
    for (int I = 0; I < 16; ++I) EXPECT_EQ(T.Read(Rbr, C.Width), uint32_t('a' + I));
    EXPECT_EQ(T.Read(Usr, C.Width), 0x06u);
  }
}

TEST(DaClockBlocks, PllLockBitFollowsEnableAfterTheLockTime) {
  struct Case {
    const char* Family;
    uint32_t Chip, Control, Status, Enable, Width;
  };
  for (const Case& C : {Case{"da1469x", 2522, 0x50010060, 0x50010070, 6, 4},
                        Case{"da14xxx", 495, 0x40100050, 0x40100056, 1, 2},
                        Case{"da14xxx", 495, 0x4010005A, 0x40100062, 1, 2},
                        Case{"da14xxx", 495, 0x40100066, 0x4010006E, 1, 2}}) {
    BlockTarget T(C.Family, C.Chip);
    T.Target.SetCosts(0, 0);
    EXPECT_EQ(T.Read(C.Status, C.Width) & 1, 0u);
    T.Write(C.Control, C.Enable == 6 ? 2 : 0x100, C.Width);  // not enabled
    T.Target.AdvanceNs(100000);
    EXPECT_EQ(T.Read(C.Status, C.Width) & 1, 0u) << C.Family << std::hex << C.Control;
    T.Write(C.Control, C.Enable, C.Width);
    T.Target.AdvanceNs(19999);
    EXPECT_EQ(T.Read(C.Status, C.Width) & 1, 0u);
    T.Target.AdvanceNs(1);
    EXPECT_EQ(T.Read(C.Status, C.Width) & 1, 1u);
    EXPECT_EQ(T.Read(C.Control, C.Width), C.Enable);
    T.Write(C.Control, 0, C.Width);
    EXPECT_EQ(T.Read(C.Status, C.Width) & 1, 0u);
  }
}

// The crystal gives its clock only once it has settled after CLK_XTAL_REG bit 13 switched it
// on (1 ms on the DA14195, 20 ms on the DA14495), and again from the start after it was off;
// the system PLL only once locked (its control pair differs between the two chips).
TEST(DaClockBlocks, CrystalAndSystemPllGiveTheirClocksAfterSettling) {
  struct Case {
    uint32_t Chip;
    uint64_t SettleNs;
    uint32_t PllControl1;
  };
  for (const Case& C : {Case{195, 1000000, 0x40100040}, Case{495, 20000000, 0x40100050}}) {
    BlockTarget T("da14xxx", C.Chip);
    T.Target.SetCosts(0, 0);
    EXPECT_FALSE(pvsim::Da14xxxCrystalRuns(T.Target));
    T.Write(0x40100008, 0x2000, 2);
    T.Target.AdvanceNs(C.SettleNs - 1);
    EXPECT_FALSE(pvsim::Da14xxxCrystalRuns(T.Target)) << C.Chip;
    T.Target.AdvanceNs(1);
    EXPECT_TRUE(pvsim::Da14xxxCrystalRuns(T.Target)) << C.Chip;
    T.Write(0x40100008, 0x2000, 2);  // still on: no new start
    EXPECT_TRUE(pvsim::Da14xxxCrystalRuns(T.Target));
    T.Write(0x40100008, 0, 2);
    EXPECT_FALSE(pvsim::Da14xxxCrystalRuns(T.Target));
    T.Write(0x40100008, 0x2000, 2);
    T.Target.AdvanceNs(C.SettleNs - 1);
    EXPECT_FALSE(pvsim::Da14xxxCrystalRuns(T.Target)) << "settles again from the start";

    EXPECT_FALSE(pvsim::Da14xxxSystemPllLocked(T.Target));
    T.Write(C.PllControl1, 0x0203, 2);
    T.Target.AdvanceNs(19999);
    EXPECT_FALSE(pvsim::Da14xxxSystemPllLocked(T.Target)) << C.Chip;
    T.Target.AdvanceNs(1);
    EXPECT_TRUE(pvsim::Da14xxxSystemPllLocked(T.Target)) << C.Chip;
    EXPECT_EQ(T.Read(C.PllControl1, 2), 0x0203u);
    T.Write(C.PllControl1, 0x0202, 2);
    EXPECT_FALSE(pvsim::Da14xxxSystemPllLocked(T.Target));
  }
}

TEST(DaClockBlocks, ClockRegistersKeepWhatIsWrittenWithResetValues) {
  BlockTarget D4("da14xxx", 195);
  EXPECT_EQ(D4.Read(0x40100014, 2), 0x10u);  // CLK_RC_REG: RC16 runs
  D4.Write(0x40100010, 0xBEEF, 2);
  EXPECT_EQ(D4.Read(0x40100010, 2), 0xBEEFu);
  // The DA14195's shared PLL addresses are plain registers.
  D4.Write(0x40100056, 0x0001, 2);
  D4.Target.AdvanceNs(1000000);
  EXPECT_EQ(D4.Read(0x40100056, 2), 0x0001u);
  BlockTarget D9("da1469x", 2522);
  EXPECT_EQ(D9.Read(0x5000003C, 4), 1u);  // CLK_RC32K_REG: RC32K runs
  D9.Write(0x50040B14, 0xFFFFFFFF, 4);
  EXPECT_EQ(D9.Read(0x50040B14, 4), 0xFFFFFFFFu);
}

}  // namespace
