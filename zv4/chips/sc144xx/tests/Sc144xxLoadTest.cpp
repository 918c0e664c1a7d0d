// Loads of a fixture image through the load pipeline into the internal flash and the SPI
// flash of every virtual part with such a row, with the flash monitor served on the host
// (the rows get the stand-in image that the part model recognises, so that every row runs
// fast; Sc144xxMonitorProgramTest runs the monitor programs themselves). The flash reads
// back equal, a second load of the unchanged image erases and programs nothing, and after
// the load information block 1 says "programmed".
#include "Sc144xxLoadFixture.h"

namespace {

// Every part with an internal-flash row of the monitor table.
TEST_F(Sc144xxLoadTest, InternalFlashTakesTheImageOnceAndIsMarkedProgrammed) {
  for (uint32_t chip : {428u, 429u, 430u, 431u, 432u, 433u, 434u, 435u, 436u, 437u, 438u, 451u, 470u, 471u, 480u,
                        481u, 482u}) {
    SCOPED_TRACE(chip);
    const bool f = chip >= 480;
    const uint32_t start = f ? 0xF0000 : 0x80000, end = f ? 0x18FFFF : 0x17FFFF;
    StartChip(chip);
    UseMonitor(chip, kFlashKindInt);
    const std::vector<uint8_t> code = PatternBytes(0x1A40, chip), table = PatternBytes(0x120, 7);
    LoadHex({{start + 0x100, code}, {start + 0x9000, table}}, 0);
    MapCreate(MapTypeSc144xxInt, {1, start}, {1, end});
    ASSERT_TRUE(RunLoadHeadless()) << Loads.Printed();
    ExpectFlash(chip, start, code, table);
    const pvsim::Sc144xxMonitorCounts first = Counts();
    EXPECT_EQ(first.Starts, 1u);
    EXPECT_GT(first.Programs, 0u);

    ASSERT_TRUE(RunLoadHeadless()) << Loads.Printed();
    EXPECT_EQ(Counts().Erases, first.Erases);
    EXPECT_EQ(Counts().Programs, first.Programs);
    ExpectFlash(chip, start, code, table);
    MapDeleteAll();
    Probes.clear();
    Loads.Clear();
  }
}

// Every part with an SPI-flash row.
TEST_F(Sc144xxLoadTest, SpiFlashTakesTheImageOnce) {
  for (uint32_t chip : {111u, 241u, 242u, 441u, 442u, 443u, 444u, 446u, 447u, 448u, 450u, 452u, 491u}) {
    SCOPED_TRACE(chip);
    StartChip(chip);
    UseMonitor(chip, kFlashKindSpi);
    const std::vector<uint8_t> code = PatternBytes(0x2300, chip);
    LoadHex({{0x20, code}}, 6);
    MapCreate(MapTypeSc144xxSpi, {6, 0}, {6, 0x1FFFFF});
    ASSERT_TRUE(RunLoadHeadless()) << Loads.Printed();
    const auto contents =
        WithTarget([](pvsim::SparseTarget& T) { return pvsim::Sc144xxSpi::Of(T)->Nor().Contents(); });
    EXPECT_EQ(std::vector<uint8_t>(contents.begin() + 0x20, contents.begin() + 0x20 + code.size()), code);
    EXPECT_EQ(contents[0x1F], 0xFF);
    const pvsim::Sc144xxMonitorCounts first = Counts();
    EXPECT_GT(first.Erases, 0u);
    ASSERT_TRUE(RunLoadHeadless()) << Loads.Printed();
    EXPECT_EQ(Counts().Erases, first.Erases);
    EXPECT_EQ(Counts().Programs, first.Programs);
    MapDeleteAll();
    Probes.clear();
    Loads.Clear();
  }
}

}  // namespace
