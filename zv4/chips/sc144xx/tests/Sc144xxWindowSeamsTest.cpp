// What the SC144xx support gives other windows, on the virtual part: the RAM test's default
// range, the profiling window's bus clock, and the OWI clock switched when the setup dialog
// applies Debug/OwiClock.
#include "Profiling.h"
#include "RamTest.h"
#include "Sc144xxFixture.h"
#include "ZvPropertyTree.h"

namespace {

using Lines = std::vector<std::string>;

TEST_F(Sc144xxTest, RamTestRangeComesFromThePart) {
  StartChip(481);
  TargetAddress Start{1, 0x1234}, End{1, 0x5678};
  RamTestDefaultRange(&Start, &End);
  EXPECT_EQ(Start, (TargetAddress{1, 0x6000}));
  EXPECT_EQ(End, (TargetAddress{1, 0x9FFF}));
}

TEST_F(Sc144xxTest, ProfilingBusClockIsThePartsSystemClock) {
  StartChip(450);
  // Crystal, no PLL, divider field 0: an eighth of the crystal.
  for (uint32_t reg : {0xFF4018u, 0xFF4010u, 0xFF4000u}) Sc144xxWrite16(reg, 0);
  const double Hz = ProfilingBusClock();
  EXPECT_TRUE(Hz == 10368000 / 8 || Hz == 12000000 / 8 || Hz == 12288000 / 8) << Hz;
  EXPECT_EQ(Hz, double(GetSc144xxSystemClock()));
}

TEST_F(Sc144xxTest, ApplyingTheOwiSettingSwitchesTheClock) {
  StartChip(441);
  ZvConfig.OwiClock = 2;
  Sc144xxWrite16(0xFF401A, 0xA0);
  GetSc144xxChip(false);
  ClearAccesses();
  ApplyPropertyValue(9, 0, QString());
  EXPECT_EQ(ZvConfig.OwiClock, 0u);
  EXPECT_EQ(BusLines(), (Lines{"R 16 FF401A", "CLOCK 0,0"})) << "Never: back to the safe clock";
  ClearAccesses();
  ApplyPropertyValue(9, 2, QString());
  EXPECT_EQ(ZvConfig.OwiClock, 2u);
  for (const std::string& l : BusLines()) EXPECT_NE(l, "CLOCK 0,0") << "Always: the run-state step, not the safe clock";
}

}  // namespace
