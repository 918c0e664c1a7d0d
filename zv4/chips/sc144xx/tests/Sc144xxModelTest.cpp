// The virtual part's own behaviour as the debugger meets it over SDI+: the PLL that locks
// some reads after it is enabled, the watchdog that counts on the virtual clock unless the
// automatic freeze holds it, the software reset, and the reset line that resets registers;
// and the serial NOR flash behind the SPI controller on a clock of its own.
#include <algorithm>

#include "Sc144xxFixture.h"
#include "SpiNorFlash.h"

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
  EXPECT_EQ(ProbeRead16(0xFF4010), 0);
  Sc144xxWrite16(0xFF4010, 0x0012);  // enable; the lock bit cannot be written
  std::vector<uint16_t> seen;
  for (int i = 0; i < 6; ++i) seen.push_back(ProbeRead16(0xFF4010));
  EXPECT_EQ(seen, (std::vector<uint16_t>{0x10, 0x10, 0x10, 0x12, 0x12, 0x12}));
  Sc144xxWrite16(0xFF4010, 0x0018);  // still enabled: stays locked
  EXPECT_EQ(ProbeRead16(0xFF4010), 0x1A);
  Sc144xxWrite16(0xFF4010, 0);  // off: the lock goes
  EXPECT_EQ(ProbeRead16(0xFF4010), 0);
  Sc144xxWrite16(0xFF4010, 0x10);
  EXPECT_EQ(ProbeRead16(0xFF4010), 0x10) << "locking starts over";
}

TEST_F(Sc144xxModelTest, Pll452AndResetValues) {
  StartChip(452);
  EXPECT_EQ(ProbeRead16(0xFF4000), 0x20) << "452 starts from the crystal";
  EXPECT_EQ(ProbeRead16(0xFF4030), 3);
  Sc144xxWrite16(0xFF403A, 0x10);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ProbeRead16(0xFF403A), 0x10);
  EXPECT_EQ(ProbeRead16(0xFF403A), 0x12);
}

TEST_F(Sc144xxModelTest, WatchdogCountsUnlessFrozenAndResetsTheChip) {
  StartChip(441);
  SdiAccess.SdiCpuHaltControl(1);
  SdiAccess.SdiCpuFreezeControl(1);
  EXPECT_EQ(ProbeRead8(0xFF4C00), 0xFF);
  Advance(5'000'000'000ull);
  EXPECT_EQ(ProbeRead8(0xFF4C00), 0xFF) << "frozen while halted";
  SdiAccess.SdiCpuFreezeControl(0);
  Advance(1'024'000'000ull);  // 100 ticks of 10.24 ms
  EXPECT_NEAR(ProbeRead8(0xFF4C00), 0xFF - 100, 1);
  Sc144xxWrite8(0xFF4C00, 0xFF);  // fed
  EXPECT_EQ(Resets(), 0u);
  Sc144xxWrite16(0xFF4012, 0x14);
  Advance(3'000'000'000ull);  // runs out
  EXPECT_EQ(ProbeRead8(0xFF4C00), 0xFF) << "reloaded by the reset";
  EXPECT_EQ(Resets(), 1u);
  EXPECT_EQ(ProbeRead16(0xFF4012), 0) << "the chip's registers reset";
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
  EXPECT_EQ(ProbeRead16(c.Register), 0);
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
  EXPECT_EQ(ProbeRead16(0xFF4010), 0);
  EXPECT_EQ(ProbeRead8(0xFF4C00), 0xFF);
  EXPECT_EQ(Resets(), 0u);
}

// The serial NOR flash's erases, byte by byte as its pins see them: each keeps the part
// busy for its own time (a 64 KB block longer than a 4 KB sector, not as long as sixteen),
// erases its own range, and leaves the bytes around it; a worn cell keeps the bits no erase
// sets again and no program clears.
TEST(SpiNorFlashTest, EachEraseTakesItsTimeAndRange) {
  struct Case {
    uint8_t Op;
    uint32_t Address, Start, Length;
    uint64_t BusyNs;  // from the chip select's rise
  };
  const Case cases[] = {
      {0x20, 0x12345, 0x12000, 0x1000, 45'000'000},
      {0xD8, 0x12345, 0x10000, 0x10000, 150'000'000},
      {0xC7, 0, 0, 0x200000, 2'000'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.Op));
    uint64_t now = 0;
    pvsim::SpiNorFlash f(0x200000, 0xEF, 0x4015, [&] { return now; });
    std::fill(f.Contents().begin(), f.Contents().end(), 0x00);
    auto command = [&](std::vector<uint8_t> Bytes) {
      f.Select(true);
      uint8_t last = 0;
      for (uint8_t b : Bytes) last = f.Transfer(b);
      f.Select(false);
      return last;
    };
    auto busy = [&] { return (command({0x05, 0}) & 1) != 0; };
    command({0x06});
    if (c.Op == 0xC7)
      command({c.Op});
    else
      command({c.Op, uint8_t(c.Address >> 16), uint8_t(c.Address >> 8), uint8_t(c.Address)});
    EXPECT_EQ(f.Erases, 1u);
    now = c.BusyNs - 1;
    EXPECT_TRUE(busy());
    now = c.BusyNs;
    EXPECT_FALSE(busy());
    const std::vector<uint8_t>& b = f.Contents();
    EXPECT_EQ(size_t(std::count(b.begin() + c.Start, b.begin() + c.Start + c.Length, 0xFF)), size_t(c.Length));
    EXPECT_EQ(size_t(std::count(b.begin(), b.end(), 0xFF)), size_t(c.Length));
  }
}

TEST(SpiNorFlashTest, AWornCellKeepsItsStuckBits) {
  uint64_t now = 0;
  pvsim::SpiNorFlash f(0x200000, 0xEF, 0x4015, [&] { return now; });
  f.WornAt = 0x1005;
  f.StuckLow = 0x10;
  f.StuckHigh = 0x01;
  auto command = [&](std::vector<uint8_t> Bytes) {
    f.Select(true);
    for (uint8_t b : Bytes) f.Transfer(b);
    f.Select(false);
  };
  command({0x06});
  command({0x20, 0, 0x10, 0});
  EXPECT_EQ(f.Contents()[0x1005], 0xEF);
  EXPECT_EQ(f.Contents()[0x1004], 0xFF);
  now = 45'000'000;
  command({0x06});
  command({0x02, 0, 0x10, 0x04, 0x00, 0x00});
  EXPECT_EQ(f.Contents()[0x1004], 0x00);
  EXPECT_EQ(f.Contents()[0x1005], 0x01);
}

}  // namespace
