// The virtual part's own behaviour as the debugger meets it over SDI+: the PLL that locks
// some reads after it is enabled, the watchdog that counts on the virtual clock unless the
// automatic freeze holds it, the software reset, and the reset line that resets registers.
#include "Sc144xxFixture.h"

namespace {

class Sc144xxModelTest : public Sc144xxTest {
 protected:
  void Advance(uint64_t Ns) {
    Model([&](pvsim::Sc144xxTarget& T) { T.AdvanceNs(Ns); });
  }
  uint32_t Resets() {
    return Model([](pvsim::Sc144xxTarget& T) { return T.ChipResets(); });
  }
};

TEST_F(Sc144xxModelTest, PllLocksSomeReadsAfterItIsEnabled) {
  StartChip(441);
  EXPECT_EQ(Sc144xxRead16(0xFF4010), 0);
  Sc144xxWrite16(0xFF4010, 0x0012);  // enable; the lock bit cannot be written
  std::vector<uint16_t> seen;
  for (int i = 0; i < 6; ++i) seen.push_back(Sc144xxRead16(0xFF4010));
  EXPECT_EQ(seen, (std::vector<uint16_t>{0x10, 0x10, 0x10, 0x12, 0x12, 0x12}));
  Sc144xxWrite16(0xFF4010, 0x0018);  // still enabled: stays locked
  EXPECT_EQ(Sc144xxRead16(0xFF4010), 0x1A);
  Sc144xxWrite16(0xFF4010, 0);  // off: the lock goes
  EXPECT_EQ(Sc144xxRead16(0xFF4010), 0);
  Sc144xxWrite16(0xFF4010, 0x10);
  EXPECT_EQ(Sc144xxRead16(0xFF4010), 0x10) << "locking starts over";
}

TEST_F(Sc144xxModelTest, Pll452AndResetValues) {
  StartChip(452);
  EXPECT_EQ(Sc144xxRead16(0xFF4000), 0x20) << "452 starts from the crystal";
  EXPECT_EQ(Sc144xxRead16(0xFF4030), 3);
  Sc144xxWrite16(0xFF403A, 0x10);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Sc144xxRead16(0xFF403A), 0x10);
  EXPECT_EQ(Sc144xxRead16(0xFF403A), 0x12);
}

TEST_F(Sc144xxModelTest, WatchdogCountsUnlessFrozenAndResetsTheChip) {
  StartChip(441);
  SdiAccess.SdiCpuHaltControl(1);
  SdiAccess.SdiCpuFreezeControl(1);
  EXPECT_EQ(Sc144xxRead8(0xFF4C00), 0xFF);
  Advance(5'000'000'000ull);
  EXPECT_EQ(Sc144xxRead8(0xFF4C00), 0xFF) << "frozen while halted";
  SdiAccess.SdiCpuFreezeControl(0);
  Advance(1'024'000'000ull);  // 100 ticks of 10.24 ms
  EXPECT_NEAR(Sc144xxRead8(0xFF4C00), 0xFF - 100, 1);
  Sc144xxWrite8(0xFF4C00, 0xFF);  // fed
  EXPECT_EQ(Resets(), 0u);
  Sc144xxWrite16(0xFF4012, 0x14);
  Advance(3'000'000'000ull);  // runs out
  EXPECT_EQ(Sc144xxRead8(0xFF4C00), 0xFF) << "reloaded by the reset";
  EXPECT_EQ(Resets(), 1u);
  EXPECT_EQ(Sc144xxRead16(0xFF4012), 0) << "the chip's registers reset";
  EXPECT_TRUE(Model([](pvsim::Sc144xxTarget& T) { return T.Halted(); })) << "still held by the debugger";
}

struct SoftwareReset {
  uint32_t Chip, Cpu, Register;
};
class Sc144xxSoftwareResetTest : public Sc144xxModelTest,
                                 public testing::WithParamInterface<SoftwareReset> {};

TEST_P(Sc144xxSoftwareResetTest, BitSevenOfTheDebugRegisterResetsTheChip) {
  const SoftwareReset c = GetParam();
  StartChip(c.Chip, c.Cpu);
  SdiAccess.SdiCpuHaltControl(0);
  Model([](pvsim::Sc144xxTarget& T) { T.SetPc(0x1234); });
  Sc144xxWrite16(c.Register, 0x0010);
  EXPECT_EQ(Resets(), 0u);
  Sc144xxWrite16(c.Register, 0x0090);
  EXPECT_EQ(Resets(), 1u);
  EXPECT_EQ(Model([](pvsim::Sc144xxTarget& T) { return T.Pc(); }), 0u);
  EXPECT_FALSE(Model([](pvsim::Sc144xxTarget& T) { return T.Halted(); })) << "runs from the reset";
  EXPECT_EQ(Sc144xxRead16(c.Register), 0);
}

// CR16C+ parts from 241 up use 0xFF5004; 110, 111 and the CR16C parts 0xFFE108.
INSTANTIATE_TEST_SUITE_P(Parts, Sc144xxSoftwareResetTest,
                         testing::Values(SoftwareReset{441, 0, 0xFF5004}, SoftwareReset{110, 0, 0xFFE108},
                                         SoftwareReset{430, 1, 0xFFE108}));

TEST_F(Sc144xxModelTest, ResetLineResetsTheRegisters) {
  StartChip(441);
  Sc144xxWrite16(0xFF4010, 0x10);
  Sc144xxWrite8(0xFF4C00, 0x40);
  SdiAccess.SdiCpuResetControl(1, 1);
  SdiAccess.SdiCpuResetControl(0, 1);
  EXPECT_EQ(Sc144xxRead16(0xFF4010), 0);
  EXPECT_EQ(Sc144xxRead8(0xFF4C00), 0xFF);
  EXPECT_EQ(Resets(), 0u);
}

}  // namespace
