// "8p", the CR16C+ trace decoding and the cache lines: golden text from the register and
// record tables, and "8p" on the virtual parts (current and older layout, the refusal
// while the CPU runs).
#include <string>
#include <vector>

#include "Cr16cTrace.h"
#include "Sc144xxFixture.h"
#include "Sc144xxInformation.h"
#include "Sc144xxIntFlashModel.h"

namespace {

std::string Sym(uint32_t Address) {
  char text[16];
  std::snprintf(text, sizeof text, "S_%X", Address);
  return text;
}

const char kInfo480[] =
    "SC144xx information:\n"
    "  Device type..: '480'\n"
    "  Revision.....: 'B'\n"
    "  Chip ID......: '480PBC1' 'BC1'\n"
    "  Memsize......: 0x50 5 Mbit FLASH/No ROM.\n"
    "Information block 1:\n"
    "  WPROT: Program flash is write protected.\n"
    "  FPROG: Program flash is programmed.\n"
    "  START: Boot program jumps to PC_START.\n"
    "  PC_START: 0x1234 = Boot from 0x1234000\n";

const char kInfo430[] =
    "SC144xx information:\n"
    "  Device type.......: '430'\n"
    "  Chip configuration: 'E' 2 Mbit ROM.\n"
    "  Silicon revision..: 'B'\n"
    "  Mode..............: 0x2 160 pins mode. OWI selectable.\n"
    "Information block 1:\n"
    "  WPROT: Program flash is not write protected. (0xFF, 0xFF)\n"
    "  FPROG: Program flash is programmed.\n"
    "  START: Boot program jumps to 0x80000. (0x00, 0x01)\n"
    "  Ftrue: FLASH is present.\n"
    "  FSIZE: 0x8 Mbit\n"
    "MEM_CONFIG_REG: 0x0418\n"
    "  AD0_PD..........: Pull down resistor on pin AD0 is disabled\n"
    "  INT_ROM_SIZE....: 0 Mbit selected\n"
    "  EXT_MEMORY......: Internal ROM/FLASH selected\n"
    "  TOTAL_FLASH_SIZE: 8 Mbit selected\n";

TEST(Sc144xxInformationTextTest, LayoutsOfTheChipGroups) {
  Sc144xxInformationSnapshot f;
  f.Chip = 480;
  f.CurrentLayout = true;
  const uint8_t id480[12] = {'4', '8', '0', 0x50, 'B', 'C', '1', 0};
  std::copy(id480, id480 + 12, f.Id);
  const uint8_t block480[16] = {'w', 'W', 0, 0, 'p', 'P', 0, 0, 's', 'S', 0x34, 0x12};
  std::copy(block480, block480 + 16, f.Block);
  EXPECT_EQ(Sc144xxInformationText(f), kInfo480);

  Sc144xxInformationSnapshot o;
  o.Chip = 430;
  const uint8_t id430[6] = {'4', '3', '0', 'E', 'B', 0x02};
  std::copy(id430, id430 + 6, o.Id);
  const uint8_t block430[12] = {0xFF, 0xFF, 'p', 'P', 0x00, 0x01, 0, 0, 'z', 'Z', 8, 0};
  std::copy(block430, block430 + 12, o.Block);
  o.MemConfig = 0x0418;
  EXPECT_EQ(Sc144xxInformationText(o), kInfo430);
  // Bytes of 0 in the older identification show as blanks.
  o.Id[3] = 0;
  o.Id[4] = 0;
  EXPECT_EQ(Sc144xxInformationText(o).substr(0, 150),
            "SC144xx information:\n"
            "  Device type.......: '430'\n"
            "  Chip configuration: ' ' Unknown configuration.\n"
            "  Silicon revision..: ' '\n"
            "  Mode..............: 0x2 ");

  // A part of the current layout that is not one of the current parts.
  Sc144xxInformationSnapshot u;
  u.Chip = 489;
  u.CurrentLayout = true;
  const uint8_t id489[12] = {'4', '8', '9', 0, 0x21};
  std::copy(id489, id489 + 12, u.Id);
  EXPECT_EQ(Sc144xxInformationText(u),
            "SC144xx information:\n  Device type..: '489'\n  Revision.....: 'B'\n"
            "Support for this chip is not implemented yet.\n");
  // A current part without the block report stops after its id.
  Sc144xxInformationSnapshot s;
  s.Chip = 441;
  s.CurrentLayout = true;
  const uint8_t id441[12] = {'4', '4', '1', 0, 'A'};
  std::copy(id441, id441 + 12, s.Id);
  EXPECT_EQ(Sc144xxInformationText(s),
            "SC144xx information:\n  Device type..: '441'\n  Revision.....: 'A'\n  Chip ID......: '441' 'A'\n");
}

class Sc144xxInformationTest : public Sc144xxTest {};

TEST_F(Sc144xxInformationTest, ReadsTheIdentificationAndTheBlockOfThePart) {
  StartChip(480);
  Model([](pvsim::Sc144xxTarget& T) {
    T.Bus().Load(0xFFFBF8, std::vector<uint8_t>{'4', '8', '0', 0x50, 'B', 'C', '1', 0});
    auto& block = pvsim::Sc144xxIntFlash::Of(T)->Info(0);
    const uint8_t head[12] = {'w', 'W', 0, 0, 'p', 'P', 0, 0, 's', 'S', 0x34, 0x12};
    std::copy(head, head + 12, block.begin());
    return 0;
  });
  (*FindCommandHandler("8p"))({});
  EXPECT_NE(Events.Printed().find(kInfo480), std::string::npos) << Events.Printed();
  // Identification bytes of 0 show as blanks: the lines keep their closing quotes.
  Events.Clear();
  Model([](pvsim::Sc144xxTarget& T) {
    T.Bus().Load(0xFFFBF8, std::vector<uint8_t>{'4', '8', '0', 0x50, 0, 'C', '1', 0});
    return 0;
  });
  (*FindCommandHandler("8p"))({});
  EXPECT_NE(Events.Printed().find("  Device type..: '480'\n"
                                  "  Revision.....: ' '\n"
                                  "  Chip ID......: '480P' ''\n"
                                  "  Memsize......: 0x50 5 Mbit FLASH/No ROM.\n"),
            std::string::npos)
      << Events.Printed();
  Probes.clear();
  Events.Clear();

  pvsim::Sc144xxOptions o;
  o.Chip = 430;
  o.Config = 'E';
  o.Revision = 'B';
  StartChip(o);
  Model([](pvsim::Sc144xxTarget& T) {
    T.Bus().Load(0xFFFFFF, std::vector<uint8_t>{0x02});
    auto& block = pvsim::Sc144xxIntFlash::Of(T)->Info(0);
    const uint8_t head[12] = {0xFF, 0xFF, 'p', 'P', 0x00, 0x01, 0, 0, 'z', 'Z', 8, 0};
    std::copy(head, head + 12, block.begin());
    return 0;
  });
  Sc144xxWrite16(0xFFE124, 0x0418);  // the memory configuration
  (*FindCommandHandler("8p"))({});
  EXPECT_NE(Events.Printed().find(kInfo430), std::string::npos) << Events.Printed();

  Events.Clear();
  ClearAccesses();
  CpuHooks.CpuIsRunning = [] { return true; };
  (*FindCommandHandler("8p"))({});
  CpuHooks.CpuIsRunning = nullptr;
  EXPECT_EQ(Events.Printed(), "This command cannot be executed while the CPU is running.\n");
  EXPECT_TRUE(BusAccesses().empty());
}

// ---- trace ---------------------------------------------------------------------------

TEST(Cr16cTraceTest, BufferLiesBelowTheCacheAdministration) {
  Cr16cTraceRegs r;
  r.Cache = 6;
  r.Control = 4;
  EXPECT_EQ(Cr16cTraceBufferAddress(r), 0x9400u);
  r.Cache = 0;
  EXPECT_EQ(Cr16cTraceBufferAddress(r), 0x9C00u);
  EXPECT_EQ(Cr16cTraceBytes(2), 256u);
  EXPECT_EQ(Cr16cTraceBytes(6), 4096u);
  EXPECT_EQ(Cr16cTraceBytes(7), 0u);
  EXPECT_EQ(Cr16cCacheAdminBytes(5), 1024u);
}

// The oldest record is the last one: it comes first, then the buffer wraps to 0. A status
// index beyond the buffer gives the same decoding (the index within the buffer).
TEST(Cr16cTraceTest, DecodesFromTheOldestRecordAndWraps) {
  const std::vector<uint32_t> records = {
      0x28123445,  // 0 rd8 of an unknown area, address 1234 kept
      0x00912345,  // 1 address extension for it
      0x40005678,  // 2 16-bit read without its extension
      0x10000123,  // 3 PC record ...
      0x02000100,  // 4 ... with its count extension
      0x0C5A1234,  // 5 event
      0x01000042,  // 6 event extension
      0x80123456,  // 7 16-bit read, offset form
  };
  const std::vector<std::string> expected = {
      "   7 80123456          rd16 off=00000024 data=3456 S_24 ",
      "   0 28123445          rd8  adr=unknown:1234 data=45  ",
      "   1 00912345          aext adr=0145xxxx S_1451234 ",
      "   2 40005678          missing extension record for type 4 (7) ",
      "   3 10000123 02000100 pc   adr=00000012 count=256 S_12 ",
      "   5 0C5A1234          evt B---D-X overflows=0xA timerl=1234 ",
      "   6 01000042          evtx timerh=0042 ",
  };
  for (uint16_t status : {uint16_t(7), uint16_t(0x7FF)}) {
    Cr16cTraceRegs r;
    r.Status = status;
    const auto rows = DecodeCr16cTrace(r, records, Sym);
    std::vector<std::string> lines;
    for (const auto& row : rows) lines.push_back(row.FileLine());
    EXPECT_EQ(lines, expected) << status;
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[2].AddressColumn, "0145----");
    EXPECT_TRUE(rows[4].IsPc);
  }
}

TEST(Cr16cTraceTest, AreasAndWideRecords) {
  Cr16cTraceRegs r;
  r.Start0 = 0x40 << 6;  // area 6 base 0x400000
  const std::vector<uint32_t> records = {
      0x36ABCD12,  // wr8 area 6
      0x6100EE34, 0x06AABBCC,  // rd32 area 1 with its data
      0x5C00FF56, 0x05123478,  // wr16, address from the extension (bit 27)
      0x00000001,              // unknown record
  };
  const auto rows = DecodeCr16cTrace(r, records, [](uint32_t) { return std::string(); });
  ASSERT_EQ(rows.size(), 4u);
  // Without a symbol the text still ends in the blank before it: two blanks end the line.
  EXPECT_EQ(rows[0].Text(), "wr8  adr=0040ABCD data=12 ");
  EXPECT_EQ(rows[1].Text(), "rd32 adr=000100EE data=AABBCC34 ");
  EXPECT_EQ(rows[2].Text(), "wr16 adr=123400FF data=7856 ");
  EXPECT_EQ(rows[2].FileLine(), "   3 5C00FF56 05123478 wr16 adr=123400FF data=7856  ");
  EXPECT_EQ(rows[3].Text(), "unknown record type 0 (1)");
  const auto lines = Cr16cTraceFileLines([] {
    Cr16cTraceRegs l;
    l.Start0 = 0x10;
    l.Len0 = 2;
    return l;
  }(), {}, "9400", "97FF");
  EXPECT_EQ(lines, (std::vector<std::string>{"CR16C+ trace 9400..97FF", "Trace range 0 4000..47FF"}));
}

// Each decoder check prints a number of its own in the row's text and the next one in the
// tree's type column.
TEST(Cr16cTraceTest, EachDecoderCheckCarriesTwoConsecutiveNumbers) {
  const struct {
    std::vector<uint32_t> Records;
    const char* Row;
    const char* Column;
  } kChecks[] = {
      {{0x00000001, 0x00000001}, "unknown record type 0 (1)", "unknown record type 0 (2)"},
      {{0x02000000, 0x00000001}, "record type 2 not implemented (3)", "record type 2 not implemented (4)"},
      {{0x00300000, 0x00000001}, "record type 3 not implemented (5)", "record type 3 not implemented (6)"},
      {{0x40005678, 0x00000001}, "missing extension record for type 4 (7)", "missing extension record for type 4 (8)"},
      {{0x70005678, 0x00000001}, "missing extension record for type 7 (9)", "missing extension record for type 7 (10)"},
  };
  for (const auto& c : kChecks) {
    const auto rows = DecodeCr16cTrace(Cr16cTraceRegs{}, c.Records, Sym);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].Text(), c.Row);
    EXPECT_EQ(rows[0].TypeColumn, c.Column);
  }
}

TEST(Cr16cCacheTest, LinesOfTheAdministrationRecords) {
  const Cr16cCacheLayout l = Cr16cCacheLayoutFor(512, 0x4000);
  EXPECT_EQ(l.AdminAddress, 0x9E00u);
  EXPECT_EQ(l.DataBytes, 4096u);
  EXPECT_EQ(l.DataAddress, 0x3000u);
  // The tag address is written as a location, the same text as the mismatch warning's.
  const auto loc = [](uint32_t Address) {
    char text[16];
    std::snprintf(text, sizeof text, "L:%X", Address);
    return std::string(text);
  };
  EXPECT_EQ(Cr16cCacheLine(l, 2, 0x4123, false, Sym, loc), "9E04  [4123]  3020 L:91820 S_91820");
  EXPECT_EQ(Cr16cCacheLine(l, 2, 0x4123, true, Sym, loc), "9E04  [4123] \x15 3020 \x15L:91820 S_91820");
  EXPECT_EQ(Cr16cCacheLine(l, 3, 0x0123, false, Sym, loc), "9E06  [0123]  3030 L:91830 (not valid)");
}

}  // namespace
