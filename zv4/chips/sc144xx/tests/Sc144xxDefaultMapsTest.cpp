// The default memory areas of the SC144xx parts (CR16C/CR16C+ and MIPS) and their default
// crash-dump areas, against the layouts of the chips' memory tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Sc144xxDefaultMaps.h"
#include "ZvMap.h"
#include "ZvRegistry.h"

namespace {

// The registry as "type space:start-end" lines, in its order.
std::vector<std::string> Layout() {
  // Registry order is not creation order: the expected lists run by space, then start address, so
  // an area made first can print last (the 6:0 one below).
  std::vector<std::string> Out;
  char Line[64];
  for (ZvMap* M : MapRegistry) {
    std::snprintf(Line, sizeof Line, "%u %d:%X-%X", M->Type, M->Start.Space, M->Start.Address, M->End.Address);
    Out.push_back(Line);
  }
  return Out;
}

// Unlike Layout, which prints an inclusive end, the last number here is a size; addresses and
// sizes are hex without a prefix.
std::vector<std::string> DumpLines(const std::list<DumpArea>& Areas) {
  std::vector<std::string> Out;
  char Line[96];
  for (const DumpArea& A : Areas) {
    std::snprintf(Line, sizeof Line, "%s %u:%X %X", A.Description.c_str(), A.Start.Kind, A.Start.Value, A.Size);
    Out.push_back(Line);
  }
  return Out;
}

// MapRegistry is global, so it is emptied on both sides of a test: areas left by another would
// count as the project's own and change which defaults are created.
class Sc144xxMapsTest : public testing::Test {
 protected:
  void SetUp() override { MapDeleteAll(); }
  void TearDown() override { MapDeleteAll(); }
};

using Lines = std::vector<std::string>;

TEST_F(Sc144xxMapsTest, EachPartGetsTheLayoutOfItsTable) {
  // Type 1 is the 16-bit alignment area, 15 a forbidden one and 9 the SPI flash in space 6.
  const Lines Boot = {"15 1:FF0400-FF07FF", "1 1:FF0800-104FFFF", "9 6:0-3FFFFF"};
  struct Case {
    uint32_t Chip;
    Lines Expected;
  } Cases[] = {
      {441, Boot}, {111, Boot}, {242, Boot}, {447, Boot}, {491, Boot},
      {450, {"7 1:20000-11FFFF", "15 1:FF0400-FF07FF", "1 1:FF0800-107FFFF"}},
      {452, {"16 1:0-FFFF", "15 1:FF0400-FF07FF", "9 6:0-3FFFFF"}},
      {480, {"6 1:F0000-18FFFF", "15 1:FF0400-FF07FF", "1 1:FF0800-104FFFF"}},
      {482, {"6 1:F0000-18FFFF", "15 1:FF0400-FF07FF", "1 1:FF0800-104FFFF"}},
      {488, {"15 1:FF0400-FF07FF", "1 1:FF0800-104FFFF"}},
      {110, {}}, {428, {}}, {445, {}}, {0, {}},
  };
  for (const Case& C : Cases) {
    // Without this the previous part's forbidden area would still be there, and the next call
    // would change nothing.
    MapDeleteAll();
    CreateSc144xxDefaultMapsFor(C.Chip);
    EXPECT_EQ(Layout(), C.Expected) << C.Chip;
  }
}

TEST_F(Sc144xxMapsTest, AProjectWithItsOwnLayoutKeepsIt) {
  // Its own forbidden area: nothing changes, not even its alignment area.
  MapCreate(MapTypeAlign16, {1, 0}, {1, 0xFFFFFF});
  // This area decides the outcome: with alignment areas alone, as in the next test, the defaults
  // are still created.
  MapCreate(MapTypeForbidden, {1, 0x1000000}, {1, 0x1FFFFFF});
  const Lines Own = Layout();
  CreateSc144xxDefaultMapsFor(441);
  EXPECT_EQ(Layout(), Own);
}

TEST_F(Sc144xxMapsTest, AnExistingFlashAreaStaysAndTheFirstAlignmentAreaGoes) {
  // The SPI area also keeps out the 450's usual flash area, 1:20000-11FFFF, although its type and
  // space differ.
  MapCreate(MapTypeSc144xxSpi, {6, 0}, {6, 0xFFFFF});
  MapCreate(MapTypeAlign16, {1, 0x100}, {1, 0x1FF});
  MapCreate(MapTypeAlign16, {1, 0x200}, {1, 0x2FF});
  CreateSc144xxDefaultMapsFor(450);
  EXPECT_EQ(Layout(), (Lines{"1 1:200-2FF", "15 1:FF0400-FF07FF", "1 1:FF0800-107FFFF", "9 6:0-FFFFF"}));
}

TEST_F(Sc144xxMapsTest, MipsPartsGetTheirLayoutUnlessTheProjectHasAlignmentAreas) {
  CreateSc144xxMipsDefaultMapsFor(453);
  EXPECT_EQ(Layout(), (Lines{"15 1:0-7FFFFFFF", "15 1:8FE00000-8FFFFFFF", "15 1:9FE00000-9FFFFFFF",
                             "15 1:AFE00000-AFFFFFFF", "1 1:BFE00000-BFE05FFF", "2 1:BFE06000-BFE1FFFF",
                             "15 1:C0000000-DFFFFFFF", "15 1:E0000000-F1FFFFFF", "15 1:FF400000-FFFFFFFF",
                             "21 6:0-FFFFFF"}));
  const Lines Mips = Layout();
  MapDeleteAll();
  CreateSc144xxMipsDefaultMapsFor(463);
  EXPECT_EQ(Layout(), Mips);

  // Neither a CR16C part (441) nor an unknown chip (0) gets anything from the MIPS function.
  for (uint32_t Chip : {455u, 458u, 441u, 0u}) {
    MapDeleteAll();
    CreateSc144xxMipsDefaultMapsFor(Chip);
    EXPECT_TRUE(Layout().empty()) << Chip;
  }
  MapDeleteAll();
  // One alignment area is enough here, even one that overlaps no default; the CR16C function would
  // replace it and go on.
  MapCreate(MapTypeAlign16, {1, 0xA0000000}, {1, 0xA0FFFFFF});
  CreateSc144xxMipsDefaultMapsFor(453);
  EXPECT_EQ(Layout(), (Lines{"1 1:A0000000-A0FFFFFF"}));
}

TEST_F(Sc144xxMapsTest, Cr16cDumpAreasListTheFlashAsTheCpuSeesIt) {
  CreateSc144xxDefaultMapsFor(441);
  std::list<DumpArea> Areas;
  AddSc144xxDumpAreas(&Areas);
  // The flash's size comes from the map (6:0-3FFFFF gives 400000 bytes), but its start is 1:20000,
  // right behind the RAM.
  EXPECT_EQ(DumpLines(Areas), (Lines{"RAM 1:0 20000", "Flash 1:20000 400000", "ROM 1:FEF000 800",
                                     "Registers 1:FF0000 10000", "DIP 1:1000000 800", "DSP 1:1010000 30000"}));

  MapDeleteAll();
  CreateSc144xxDefaultMapsFor(450);
  Areas = {{"Mine", {1, 5}, 1}};  // appended to, never cleared
  AddSc144xxDumpAreas(&Areas);
  EXPECT_EQ(DumpLines(Areas), (Lines{"Mine 1:5 1", "RAM 1:0 20000", "Flash 1:20000 100000", "ROM 1:FEF000 800",
                                     "Registers 1:FF0000 10000", "DIP 1:1000000 800", "DSP 1:1010000 30000"}));
}

TEST_F(Sc144xxMapsTest, MipsDumpAreasNameDdr2AndSpiAreasFlashAndAvoidForbiddenRanges) {
  // The inclusive end gives a size of 2000000. Unlike an alignment area, this one does not hold
  // back the default layout created next.
  MapCreate(MapTypeMipsDdr2, {1, 0x80000000}, {1, 0x81FFFFFF});
  CreateSc144xxMipsDefaultMapsFor(453);
  std::list<DumpArea> Areas;
  AddSc144xxMipsDumpAreas(&Areas);
  EXPECT_EQ(DumpLines(Areas),
            (Lines{"SCRAM 1:BFC10000 2000", "DIP 1:BFC80000 1000", "SHRAM1 1:BFC90000 5000", "SHRAM2 1:BFCA8000 6000",
                   "Registers 1:BFE00000 200000", "Flash 1:80000000 2000000", "Flash 1:0 1000000"}));
  // No area of space 1 reaches into a forbidden range of the part's layout (the register
  // block once ran 0x1F00000 bytes, far into the forbidden range from 0xC0000000).
  for (const DumpArea& A : Areas) {
    // The SPI flash is listed from offset 0, which would count as inside the forbidden 0-7FFFFFFF.
    if (A.Description == "Flash") continue;
    // 64 bits keep the sum from wrapping near the top of the address space. The registers give
    // BFE00000 + 200000 - 1 = BFFFFFFF, the last address before the forbidden C0000000.
    const uint64_t First = A.Start.Value, Last = First + A.Size - 1;
    for (ZvMap* M : MapRegistry)
      if (M->Type == MapTypeForbidden)
        EXPECT_TRUE(Last < M->Start.Address || First > M->End.Address)
            << A.Description << " overlaps the forbidden " << std::hex << M->Start.Address;
  }
}

}  // namespace
