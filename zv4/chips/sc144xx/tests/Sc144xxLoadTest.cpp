// Loads of a fixture image through the load pipeline into the internal flash and the SPI
// flash of every virtual part with such a row, the row's own monitor program (firmware/
// monitor) executing on the part's core. The flash reads back equal, a second load of the
// unchanged image erases and programs nothing, and after the load information block 1 says
// "programmed". (Sc144xxMonitorProgramTest has the ELF files, the read-back through other
// paths, the failures and the boot.)
#include "Sc144xxLoadFixture.h"

#include <cstring>

namespace {

// What the part's flash model erased and programmed: the internal flash's pages and
// information blocks, the SPI NOR's sectors and pages.
class Sc144xxProgramLoadTest : public Sc144xxLoadTest {
 protected:
  void TearDown() override {
    ResetMonitorState();
    Sc144xxLoadTest::TearDown();
  }
  std::pair<size_t, uint32_t> IntCounts() {
    return WithTarget([](pvsim::SparseTarget& T) {
      pvsim::Sc144xxIntFlash& f = *pvsim::Sc144xxIntFlash::Of(T);
      return std::make_pair(f.PageErases.size() + f.InfoErases.size(), f.Programs);
    });
  }
  std::pair<size_t, uint32_t> SpiCounts() {
    return WithTarget([](pvsim::SparseTarget& T) {
      pvsim::SpiNorFlash& f = pvsim::Sc144xxSpi::Of(T)->Nor();
      return std::make_pair(size_t(f.Erases), f.PagePrograms);
    });
  }
};

// Every part with an internal-flash row of the monitor table.
TEST_F(Sc144xxProgramLoadTest, InternalFlashTakesTheImageOnceAndIsMarkedProgrammed) {
  for (uint32_t chip : {428u, 429u, 430u, 431u, 432u, 433u, 434u, 435u, 436u, 437u, 438u, 451u, 470u, 471u, 480u,
                        481u, 482u}) {
    SCOPED_TRACE(chip);
    const bool f = chip >= 480;
    const uint32_t start = f ? 0xF0000 : 0x80000, end = f ? 0x18FFFF : 0x17FFFF;
    StartChip(chip);
    UseProgram();
    const std::vector<uint8_t> code = PatternBytes(0x1A40, chip), table = PatternBytes(0x120, 7);
    LoadHex({{start + 0x100, code}, {start + 0x9000, table}}, 0);
    MapCreate(MapTypeSc144xxInt, {1, start}, {1, end});
    ASSERT_TRUE(RunLoadHeadless()) << Loads.Printed();
    ExpectFlash(chip, start, code, table);
    const auto first = IntCounts();
    EXPECT_GT(first.first, 0u);
    EXPECT_GT(first.second, 0u);
    EXPECT_EQ(Counts().Starts, 0u);  // the program served the mailbox, not a stand-in

    ASSERT_TRUE(RunLoadHeadless()) << Loads.Printed();
    EXPECT_EQ(IntCounts(), first);
    ExpectFlash(chip, start, code, table);
    MapDeleteAll();
    Probes.clear();
    Loads.Clear();
  }
}

// Every part with an SPI-flash row.
TEST_F(Sc144xxProgramLoadTest, SpiFlashTakesTheImageOnce) {
  for (uint32_t chip : {111u, 241u, 242u, 441u, 442u, 443u, 444u, 446u, 447u, 448u, 450u, 452u, 491u}) {
    SCOPED_TRACE(chip);
    StartChip(chip);
    UseProgram();
    const std::vector<uint8_t> code = PatternBytes(0x2300, chip);
    LoadHex({{0x20, code}}, 6);
    MapCreate(MapTypeSc144xxSpi, {6, 0}, {6, 0x1FFFFF});
    ASSERT_TRUE(RunLoadHeadless()) << Loads.Printed();
    const auto contents =
        WithTarget([](pvsim::SparseTarget& T) { return pvsim::Sc144xxSpi::Of(T)->Nor().Contents(); });
    EXPECT_EQ(std::vector<uint8_t>(contents.begin() + 0x20, contents.begin() + 0x20 + code.size()), code);
    EXPECT_EQ(contents[0x1F], 0xFF);
    const auto first = SpiCounts();
    EXPECT_GT(first.first, 0u);
    EXPECT_GT(first.second, 0u);
    EXPECT_EQ(Counts().Starts, 0u);
    ASSERT_TRUE(RunLoadHeadless()) << Loads.Printed();
    EXPECT_EQ(SpiCounts(), first);
    MapDeleteAll();
    Probes.clear();
    Loads.Clear();
  }
}

// The SC14452 image with its blocks compressed: bytes that compress (runs, repeats near
// and far, pieces that do not, an erased-looking page) over several blocks of whole pages,
// so every block goes through the monitor's page writes and the host's check of the run is
// answered from the CRC they took, and in their middle bytes that do not compress, so that
// plain blocks come between compressed ones. The monitor expands each compressed block
// while the one before it programs, into the buffer that one does not read, and takes the
// CRC of every page while it is on the wire: the flash holds the image, and a second load
// finds every run's CRC right, so it erases and programs nothing.
TEST_F(Sc144xxProgramLoadTest, SpiFlashTakesACompressedImageOnce) {
  StartChip(452);
  UseProgram();
  std::vector<uint8_t> code = CompressibleBytes(0x1E00, 452);
  const std::vector<uint8_t> noise = PatternBytes(0x1000, 9), more = CompressibleBytes(0x1200, 453);
  code.insert(code.begin() + 0x1000, noise.begin(), noise.end());
  code.insert(code.end(), more.begin(), more.end());
  LoadHex({{0x100, code}}, 6);
  MapCreate(MapTypeSc144xxSpi, {6, 0}, {6, 0x1FFFFF});
  ASSERT_TRUE(RunLoadHeadless()) << Loads.Printed();
  const auto contents =
      WithTarget([](pvsim::SparseTarget& T) { return pvsim::Sc144xxSpi::Of(T)->Nor().Contents(); });
  EXPECT_EQ(std::vector<uint8_t>(contents.begin() + 0x100, contents.begin() + 0x100 + code.size()), code);
  EXPECT_EQ(contents[0xFF], 0xFF);
  EXPECT_EQ(contents[0x100 + code.size()], 0xFF);
  const auto first = SpiCounts();
  ASSERT_TRUE(RunLoadHeadless()) << Loads.Printed();
  EXPECT_EQ(SpiCounts(), first);
}

}  // namespace
