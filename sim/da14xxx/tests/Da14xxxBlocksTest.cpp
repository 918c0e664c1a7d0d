// The port, power and trace blocks on a Cortex-M model, reached by bus accesses of every
// width as the probe makes them.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ChipBlocks.h"
#include "CortexTarget.h"
#include "Da14xxxTraceModel.h"

namespace pvsim {
namespace {

class Da14xxxBlocksTest : public testing::Test {
 protected:
  void Make(const std::string& Family, uint32_t Chip) {
    T = std::make_unique<cortexm::CortexTarget>(cortexm::CortexM0());
    ChipContext C;
    C.Family = Family;
    C.Chip = Chip;
    C.Target = T.get();
    C.Memory = &T->Memory(MemSpace::Swd);
    C.Kept = &Kept;
    AttachChipBlocks(C);
  }
  // Width 0: bytes, as the probe goes without an alignment area.
  void Write(uint32_t Address, uint32_t Value, uint32_t Length, uint32_t Width) {
    uint8_t B[4] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16), uint8_t(Value >> 24)};
    ASSERT_EQ(T->WriteMemory(MemSpace::Swd, Address, B, Length, Width), Length);
  }
  uint32_t Read(uint32_t Address, uint32_t Length, uint32_t Width = 0) {
    uint8_t B[4] = {};
    EXPECT_EQ(T->ReadMemory(MemSpace::Swd, Address, B, Length, Width), Length);
    return B[0] | B[1] << 8 | B[2] << 16 | uint32_t(B[3]) << 24;
  }
  SparseMemory& Bus() { return T->Memory(MemSpace::Swd); }
  std::unique_ptr<cortexm::CortexTarget> T;
  std::vector<std::shared_ptr<void>> Kept;
};

TEST_F(Da14xxxBlocksTest, SetAndResetDriveTheDataRegister) {
  Make("da14xxx", 495);
  for (uint32_t Width : {0u, 2u}) {
    Write(0x40103030, 0x1234, 2, Width);  // P1 Data
    Write(0x40103032, 0x0041, 2, Width);  // Set pins 0 and 6
    EXPECT_EQ(Read(0x40103030, 2, Width), 0x1275u);
    Write(0x40103034, 0x1004, 2, Width);  // Reset pins 2 and 12
    EXPECT_EQ(Read(0x40103030, 2, Width), 0x0271u);
    EXPECT_EQ(Read(0x40103032, 2, Width), 0u);  // Set and Reset read 0
    EXPECT_EQ(Read(0x40103034, 2, Width), 0u);
  }
  Write(0x40103036 + 2 * 12, 0x0735, 2, 0);  // a mode register keeps its value
  EXPECT_EQ(Read(0x40103036 + 2 * 12, 2), 0x0735u);
  Make("da1469x", 2522);
  Write(0x50020A00, 0x80000001, 4, 4);
  Write(0x50020A08, 0x00100000, 4, 0);
  Write(0x50020A10, 0x00000001, 4, 4);
  EXPECT_EQ(Read(0x50020A00, 4, 4), 0x80100000u);
  EXPECT_EQ(Read(0x50020A08, 4, 4), 0u);
}

TEST_F(Da14xxxBlocksTest, BatteryStatusFollowsTheRegulators) {
  Make("da14xxx", 495);
  EXPECT_EQ(Read(0x40100104, 2), 0x0008u);  // bandgap ready only
  Write(0x40100104, 0xFFFF, 2, 2);          // status: writes ignored, board bits kept
  EXPECT_EQ(Read(0x40100104, 2), 0x0008u);
  Bus().Poke32(0x40100104, 1u << 6);        // the board: VBUS present
  Write(0x40100106, 0x20C2, 2, 2);          // BAT_CTRL1: USB, 1V8, 3V3, PLL
  Write(0x40100080, 0x0001, 2, 2);          // DC-DC on
  Write(0x40100008, 0x2000, 2, 2);          // crystal LDO on
  EXPECT_EQ(Read(0x40100104, 2), uint32_t(1 << 3 | 1 << 6 | 1 << 7 | 1 << 8 | 1 << 9 | 1 << 12 | 1 << 13 | 1 << 14));
  EXPECT_EQ(Read(0x4010010E, 2), 0u);       // charger off
  Write(0x4010010A, 0x0623, 2, 0);
  EXPECT_EQ(Read(0x4010010E, 2), 1u);       // charging
  EXPECT_EQ(Read(0x4010016C, 2), 0u);
  Write(0x40101600, 1, 2, 2);
  EXPECT_EQ(Read(0x4010016C, 2), 2u);       // the ADC's LDO
}

TEST_F(Da14xxxBlocksTest, TraceRecordsWhileOnAndReadsWhileFrozen) {
  Make("da14xxx", 195);
  EXPECT_FALSE(RecordDa14xxxTrace(Bus(), 1));  // off
  Write(0x40050000, 0x01, 4, 4);
  ASSERT_TRUE(RecordDa14xxxTrace(Bus(), 0x1122334455667788));
  EXPECT_EQ(Read(0x4005000C, 2), 4u);
  EXPECT_EQ(Read(0x40052000, 4), 0u);          // running: the buffer does not answer
  Write(0x40050000, 0x101, 4, 4);
  EXPECT_FALSE(RecordDa14xxxTrace(Bus(), 2));  // frozen: nothing recorded
  EXPECT_EQ(Read(0x40052000, 4), 0x55667788u);
  EXPECT_EQ(Read(0x40052004, 4, 4), 0x11223344u);
  Write(0x4005000C, 0x10, 2, 2);               // the write position is read-only
  EXPECT_EQ(Read(0x4005000C, 2), 4u);
  Write(0x40050000, 0x01, 4, 4);
  for (int i = 1; i < 1024; ++i) ASSERT_TRUE(RecordDa14xxxTrace(Bus(), uint64_t(i)));
  EXPECT_EQ(Read(0x4005000C, 2), 0u);
  EXPECT_EQ(Read(0x40050000, 4) & 0x200, 0x200u);  // wrapped
}

}  // namespace
}  // namespace pvsim
