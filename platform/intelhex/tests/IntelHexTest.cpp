// The suite's Intel HEX reader: the table of cases every HEX reading of the suite is held
// to, the fault and its line for each kind of broken text, the record reader going on
// after faults, and the bytes against objcopy's own reading of the same text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "IntelHex.h"
#include "IntelHexText.h"
#include "TempDir.h"

using namespace intelhex;

namespace {
const uint8_t* Bytes(const std::string& Text) { return reinterpret_cast<const uint8_t*>(Text.data()); }

bool Read(const std::string& Text, std::vector<Block>* Blocks, Error* Why = nullptr) {
  return ReadBlocks(Bytes(Text), Text.size(), Blocks, Why);
}

// The bytes of the blocks at Address (empty when some byte is not there).
std::vector<uint8_t> At(const std::vector<Block>& Blocks, uint32_t Address, size_t Length) {
  for (const Block& b : Blocks)
    if (b.Address <= Address && uint64_t(Address) + Length <= uint64_t(b.Address) + b.Length())
      return std::vector<uint8_t>(b.Data.begin() + (Address - b.Address),
                                  b.Data.begin() + (Address - b.Address) + long(Length));
  return {};
}

// The suite's one table (LorApi's image reader and Zv4's load are held to it too).
TEST(IntelHexReader, TheSuitesTableOfCases) {
  for (const IntelHexCase& c : IntelHexReaderCases()) {
    SCOPED_TRACE(c.Name);
    std::vector<Block> blocks;
    Error why;
    const bool read = Read(c.Text, &blocks, &why);
    ASSERT_EQ(read, c.Accepted) << ErrorText(why);
    if (!read) {
      EXPECT_TRUE(blocks.empty());
      continue;
    }
    uint64_t total = 0, held = 0;
    for (const auto& [at, data] : c.Bytes) {
      EXPECT_EQ(At(blocks, at, data.size()), data);
      total += data.size();
    }
    for (const Block& b : blocks) held += b.Length();
    EXPECT_EQ(held, total);
  }
}

// Each kind of broken text: the fault the whole-text reader stops at, with its line and
// its text.
TEST(IntelHexReader, EachFaultSaysItsLineAndWhatIsWrong) {
  const std::string a = IntelHexRecord(0x100, 0, {1, 2, 3, 4}), end = IntelHexRecord(0, 1, {});
  struct Case {
    const char* Name;
    std::string Text;
    const char* Says;
  } cases[] = {
      {"a blank between records", a + " " + a, "Invalid character 0x20 in line 2"},
      {"no digit inside a record", a + ":0400G00001020304F0\n", "Invalid character 0x47 in line 2"},
      {"record type 06", a + a + IntelHexRecord(0, 6, {1}), "Invalid type 0x6 in line 3"},
      {"record type 10", IntelHexRecord(0, 0x10, {1}), "Invalid type 0x10 in line 1"},
      {"a wrong checksum", a + ":0401000001020304F0\n" + end, "Checksum error in line 2"},
      {"the line ends inside a record", a + ":040100\r\n" + a, "Incomplete record in line 2"},
      {"the text ends inside a record", a + ":1010", "Incomplete record in line 2"},
      {"an 04 record of one byte", IntelHexRecord(0, 4, {0x08}) + a + end,
       "Address record of 1 data bytes in line 1 (2 expected)"},
      {"an 02 record of three bytes", a + IntelHexRecord(0, 2, {0x10, 0, 0}) + a + end,
       "Address record of 3 data bytes in line 2 (2 expected)"},
      {"a record past 4 GiB", IntelHexRecord(0, 4, {0xFF, 0xFF}) + IntelHexRecord(0xFFFC, 0, {1, 2, 3, 4, 5}) + end,
       "Record crosses the 4 GiB address limit in line 2"},
      // CR LF line ends count one line each.
      {"records that overlap",
       ":0401000001020304F1\r\n" + IntelHexRecord(0x200, 0, {9}) + IntelHexRecord(0xFE, 0, {7, 7, 7}) + end,
       "The byte at 0x100 is given twice, in lines 1 and 3"},
      {"only an end record", end, "No data record"},
      {"an empty text", "", "No data record"},
      {"no end record", a + IntelHexRecord(0x104, 0, {5}), "No end record (:00000001FF) after line 2: the file is not whole"},
      {"no end record, CR LF and no last line end", ":0401000001020304F1\r\n:0401000001020304F1",
       "No end record (:00000001FF) after line 2: the file is not whole"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<Block> blocks;
    Error why;
    EXPECT_FALSE(Read(c.Text, &blocks, &why));
    EXPECT_TRUE(blocks.empty());
    EXPECT_EQ(ErrorText(why), c.Says);
  }
  // The last bytes below 4 GiB are no fault, and a record at 0 does not adjoin them.
  std::vector<Block> blocks;
  ASSERT_TRUE(Read(IntelHexRecord(0, 4, {0xFF, 0xFF}) + IntelHexRecord(0xFFFC, 0, {1, 2, 3, 4}) +
                       IntelHexRecord(0, 4, {0, 0}) + IntelHexRecord(0, 0, {5}) + end,
                   &blocks));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].Address, 0u);
  EXPECT_EQ(blocks[1].Address, 0xFFFFFFFCu);
}

// The record reader reports every fault and goes on: a record whose checksum is wrong is
// given after its fault, data after a bad address record are not given until a good one,
// a line with a fault is not read further, and nothing follows the end record.
TEST(IntelHexReader, TheRecordReaderGoesOnAfterFaults) {
  const std::string text = IntelHexRecord(0x10, 0, {1, 2}) +       // 1
                           ":02002000010200\n" +                    // 2: checksum (DB expected)
                           ":02003000zz\n" +                        // 3: a character
                           IntelHexRecord(0, 4, {0x01}) +           // 4: no base
                           IntelHexRecord(0x40, 0, {3}) +           // 5: not given
                           "\r\n" +                                 // 6
                           IntelHexRecord(0, 2, {0x10, 0x00}) +     // 7: base 0x10000
                           IntelHexRecord(0x50, 0, {4, 5, 6}) +     // 8
                           IntelHexRecord(0, 3, {0, 0, 0, 0}) +     // 9: a start address
                           IntelHexRecord(0, 1, {}) + IntelHexRecord(0x60, 0, {7});
  Reader reader(Bytes(text), text.size());
  std::vector<std::string> steps;
  for (Reader::Step s; (s = reader.Next()) != Reader::Step::End;) {
    char line[96];
    if (s == Reader::Step::Error) {
      steps.push_back(ErrorText(reader.LastError()));
      continue;
    }
    const DataRecord& d = reader.Data();
    std::snprintf(line, sizeof line, "line %u: %u bytes at 0x%X, first %u", d.Line, d.Length, d.Address, d.Bytes[0]);
    steps.push_back(line);
  }
  const std::vector<std::string> expected = {
      "line 1: 2 bytes at 0x10, first 1",
      "Checksum error in line 2",
      "line 2: 2 bytes at 0x20, first 1",
      "Invalid character 0x7A in line 3",
      "Address record of 1 data bytes in line 4 (2 expected)",
      "line 8: 3 bytes at 0x10050, first 4",
  };
  EXPECT_EQ(steps, expected);
  EXPECT_TRUE(reader.EndRecordRead());
  EXPECT_EQ(reader.Next(), Reader::Step::End);

  // Without its end record, the text's end is a fault of its own, given once.
  const std::string cut = IntelHexRecord(0x10, 0, {1, 2}) + IntelHexRecord(0x12, 0, {3});
  Reader short_(Bytes(cut), cut.size());
  EXPECT_EQ(short_.Next(), Reader::Step::Data);
  EXPECT_EQ(short_.Next(), Reader::Step::Data);
  ASSERT_EQ(short_.Next(), Reader::Step::Error);
  EXPECT_EQ(short_.LastError().Kind, Fault::NoEnd);
  EXPECT_EQ(short_.LastError().Line, 2u);
  EXPECT_EQ(short_.Next(), Reader::Step::End);
  EXPECT_FALSE(short_.EndRecordRead());
}

// What objcopy reads from a HEX file, from its lowest address on, gaps filled with Fill.
std::vector<uint8_t> ObjcopyFlat(const TempDir& Dir, const std::string& Hex) {
  const std::string bin = Dir.File("flat.bin");
  const std::string cmd = "objcopy -I ihex -O binary --gap-fill 0xE5 " + Hex + " " + bin;
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(bin, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> Flat(const std::vector<Block>& Blocks) {
  std::vector<uint8_t> flat(Blocks.back().Address + Blocks.back().Length() - Blocks[0].Address, 0xE5);
  for (const Block& b : Blocks) std::copy(b.Data.begin(), b.Data.end(), flat.begin() + (b.Address - Blocks[0].Address));
  return flat;
}

// objcopy's reading of the same text is the oracle: a text of records out of order, both
// kinds of address record, a record that runs over a 64 KiB step, lowercase digits, CR LF,
// 03 and 05 records and gaps between the blocks; and the toolchain's HEX files of the
// debugger's fixtures.
TEST(IntelHexReader, GivesTheBytesObjcopyReads) {
  std::vector<uint8_t> run(256);
  for (size_t i = 0; i < run.size(); ++i) run[i] = uint8_t(i * 37 + 5);
  std::string text = IntelHexRecord(0, 3, {0x12, 0x34, 0x56, 0x78}) + IntelHexRecord(0, 2, {0x10, 0x00});
  for (uint32_t back = 0; back < 256; back += 32) {  // 0x1FF10..0x2000F, the last first
    const uint32_t at = 224 - back;
    text += IntelHexRecord(uint16_t(0xFF10 + at), 0, std::vector<uint8_t>(run.begin() + at, run.begin() + at + 32));
  }
  // Each address record gives the whole base (objcopy adds a segment base to a linear one:
  // the segment base goes back to 0 first, so that both readings agree).
  text += IntelHexRecord(0, 2, {0, 0}) + IntelHexRecord(0, 4, {0x00, 0x02}) + IntelHexRecord(0x0400, 0, {0xAA, 0xBB}) +
          IntelHexRecord(0, 5, {0x00, 0x01, 0x00, 0x00});
  std::string lower;
  for (char c : text) lower += c == '\n' ? std::string("\r\n") : std::string(1, char(std::tolower(c)));
  lower += IntelHexRecord(0, 1, {});

  TempDir dir;
  const std::string hex = dir.Write("image.hex", lower);
  std::vector<Block> blocks;
  Error why;
  ASSERT_TRUE(Read(lower, &blocks, &why)) << ErrorText(why);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].Address, 0x1FF10u);
  EXPECT_EQ(blocks[0].Data, run);
  EXPECT_EQ(blocks[1].Address, 0x20400u);
  const std::vector<uint8_t> flat = ObjcopyFlat(dir, hex);
  ASSERT_FALSE(flat.empty()) << "objcopy is needed";
  EXPECT_EQ(Flat(blocks), flat);

  for (const char* name : {"arm-gcc-c-dw4-O0.hex", "segmented-0000f800.hex", "mips-gcc-c-dw4-O1-micromips.hex"}) {
    SCOPED_TRACE(name);
    const std::string path = SourceDir() + "/zv4/sdb/fixtures/" + name;
    const std::string file = TempDir::Read(path);
    ASSERT_FALSE(file.empty()) << path;
    ASSERT_TRUE(Read(file, &blocks, &why)) << ErrorText(why);
    EXPECT_EQ(Flat(blocks), ObjcopyFlat(dir, path));
  }
}

}  // namespace
