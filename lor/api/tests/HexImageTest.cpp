// Intel HEX images, target information, the update lists and the firmware-file search.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "DebugTrace.h"
#include "FirmwareImage.h"
#include "HexImage.h"
#include "IntelHexText.h"
#include "LorApi.h"
#include "LorMail.h"
#include "TempDir.h"
#include "UpdatePlan.h"

using namespace lor;

namespace {
// The bytes the heap has handed out, small blocks and mapped ones.
size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

uint32_t Parse(const std::string& Text, LorImage* Image, intelhex::Error* Why = nullptr) {
  return ParseIntelHex(reinterpret_cast<const uint8_t*>(Text.data()), Text.size(), Image, Why);
}

std::string Record(uint16_t Offset, uint8_t Type, const std::vector<uint8_t>& Data) {
  return IntelHexRecord(Offset, Type, Data);
}

std::vector<uint8_t> Bytes(size_t N, uint8_t Seed) {
  std::vector<uint8_t> b(N);
  for (size_t i = 0; i < N; ++i) b[i] = uint8_t(Seed + i * 7);
  return b;
}

// The suite's one table of Intel HEX cases (Zv4's load reads the same table). A file that
// is refused is named in the trace with what is wrong with it.
TEST(IntelHex, TheSuitesTableOfCases) {
  TempDir dir;
  std::string said;
  const DebugTraceHook old = SetDebugTraceHook([&said](const std::string& Text) { said += Text; });
  for (const IntelHexCase& c : IntelHexReaderCases()) {
    SCOPED_TRACE(c.Name);
    LorImage image;
    said.clear();
    const std::string path = dir.Write("case.hex", c.Text);
    const uint32_t st = ReadHexFile(path, &image);
    if (!c.Accepted) {
      EXPECT_NE(st, 0u);
      EXPECT_TRUE(image.Blocks.empty());
      EXPECT_EQ(said.find("Lor: " + path + ": "), 0u) << said;
      continue;
    }
    EXPECT_EQ(said, "");
    ASSERT_EQ(st, 0u);
    uint64_t total = 0;
    for (const auto& [at, data] : c.Bytes) {
      std::vector<uint8_t> back(data.size());
      EXPECT_EQ(ReadImage(image, at, back.data(), uint32_t(back.size())), 0u);
      EXPECT_EQ(back, data);
      total += data.size();
    }
    EXPECT_EQ(image.TotalSize, total);
  }
  // The trace says where and what.
  said.clear();
  LorImage image;
  EXPECT_EQ(ReadHexFile(dir.Write("bad.hex", Record(0x100, 0, {1}) + ":0100000001FF\n"), &image), 23u);
  SetDebugTraceHook(old);
  EXPECT_EQ(said, "Lor: " + dir.File("bad.hex") + ": Checksum error in line 2\n");
}

TEST(IntelHex, ObjcopyOutputReadsBackByteForByte) {
  TempDir dir;
  std::vector<uint8_t> data = Bytes(0x12345, 3);
  {
    std::ofstream out(dir.File("image.bin"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  }
  // objcopy writes extended linear address records at each 64 KiB step.
  const std::string cmd = "objcopy -I binary -O ihex --change-addresses 0x0803F000 " + dir.File("image.bin") + " " +
                          dir.File("image.hex");
  ASSERT_EQ(system(cmd.c_str()), 0);
  LorImage image;
  ASSERT_EQ(ReadHexFile(dir.File("image.hex"), &image), 0u);
  ASSERT_EQ(image.Blocks.size(), 1u);
  EXPECT_EQ(image.Blocks[0].Address, 0x0803F000u);
  EXPECT_EQ(image.Blocks[0].Data, data);
  EXPECT_EQ(image.TotalSize, data.size());
  std::vector<uint8_t> middle(0x2000);
  EXPECT_EQ(ReadImage(image, 0x0803FF00, middle.data(), uint32_t(middle.size())), 0u);
  EXPECT_TRUE(std::equal(middle.begin(), middle.end(), data.begin() + 0xF00));
  EXPECT_EQ(ReadImage(image, 0x0803F000 + uint32_t(data.size()) - 1, middle.data(), 2), 87u);

  // Lowercase digits read the same.
  std::string text = TempDir::Read(dir.File("image.hex"));
  std::transform(text.begin(), text.end(), text.begin(), [](char c) { return char(tolower(c)); });
  LorImage lower;
  ASSERT_EQ(Parse(text, &lower), 0u);
  EXPECT_EQ(lower.Blocks[0].Data, data);
}

TEST(IntelHex, RecordsErrorsAndMerging) {
  const std::string end = ":00000001FF\n";
  const std::string r1000 = Record(0x1000, 0, Bytes(16, 1)), r1010 = Record(0x1010, 0, Bytes(16, 2)),
                    r2000 = Record(0x2000, 0, Bytes(16, 3));
  struct Case {
    std::string Text;
    uint32_t Result;
    uint32_t Line;  // of the fault
  } errors[] = {
      {r1000 + " " + r1010, 13, 2},                     // a space between records
      {Record(0, 6, {1}) , 13, 1},                      // record type 06
      {Record(0, 0x10, {1}), 13, 1},                    // record type 10
      {r1000 + ":0100000001FF\n", 23, 2},               // wrong checksum
      {":01000000G1FE\n", 13, 1},                       // not a digit
      {r1000 + end + "garbage", 0, 0},                  // nothing after the end record is read
      // A record cut short at the end: the file was cut, and what it lacks is not known.
      {r1000 + ":1010", 13, 2},
      {Record(0, 4, {0xFF, 0xFF}) + Record(0xFFFC, 0, Bytes(8, 1)), 13, 2},  // crosses 4 GiB
      // Cut at a line boundary: whole records, but no end record.
      {r1000 + r1010, 13, 2},
  };
  for (const Case& c : errors) {
    LorImage image;
    intelhex::Error why;
    EXPECT_EQ(Parse(c.Text, &image, &why), c.Result) << c.Text;
    if (c.Result) {
      EXPECT_EQ(why.Line, c.Line) << c.Text;
      EXPECT_TRUE(image.Blocks.empty() && image.TotalSize == 0) << c.Text;
    }
  }
  // Any order in the file: two blocks, 0x1000 with 32 bytes and 0x2000 with 16.
  for (const std::string& text : {r1000 + r1010 + r2000, r2000 + r1010 + r1000, r1010 + r2000 + r1000}) {
    LorImage image;
    ASSERT_EQ(Parse(text + end, &image), 0u);
    ASSERT_EQ(image.Blocks.size(), 2u);
    EXPECT_EQ(image.Blocks[0].Address, 0x1000u);
    EXPECT_EQ(image.Blocks[0].Length(), 32u);
    EXPECT_EQ(image.Blocks[1].Address, 0x2000u);
    EXPECT_EQ(image.Blocks[1].Length(), 16u);
  }
  // The last bytes below 4 GiB and a record at 0 stay apart (the end of the address
  // space does not adjoin its start).
  {
    LorImage top;
    ASSERT_EQ(Parse(Record(0, 4, {0xFF, 0xFF}) + Record(0xFFF0, 0, Bytes(16, 1)) + Record(0, 4, {0, 0}) +
                        Record(0, 0, Bytes(16, 2)) + end,
                    &top),
              0u);
    ASSERT_EQ(top.Blocks.size(), 2u);
    EXPECT_EQ(top.Blocks[0].Address, 0u);
    EXPECT_EQ(top.Blocks[0].Length(), 16u);
    EXPECT_EQ(top.Blocks[1].Address, 0xFFFFFFF0u);
    EXPECT_EQ(top.Blocks[1].Length(), 16u);
  }
  // Unsigned order; type 04 and type 02 bases.
  LorImage image;
  ASSERT_EQ(Parse(Record(0, 4, {0x80, 0x00}) + Record(0, 0, {1}) + Record(0, 4, {0, 0}) + Record(0, 0, {2}) +
                      Record(0, 4, {0x00, 0x10}) + Record(0x0100, 0, {3}) + Record(0, 2, {0x12, 0x34}) +
                      Record(0x0005, 0, {4}) + end,
                  &image),
            0u);
  ASSERT_EQ(image.Blocks.size(), 4u);
  EXPECT_EQ(image.Blocks[0].Address, 0u);
  EXPECT_EQ(image.Blocks[1].Address, 0x12345u);
  EXPECT_EQ(image.Blocks[2].Address, 0x100100u);
  EXPECT_EQ(image.Blocks[3].Address, 0x80000000u);
}

// Sparse HEX: one-byte records two bytes apart. What the image holds stays proportional
// to the file (a block set aside 4 KiB for each record before), and every byte reads back.
TEST(IntelHex, SparseRecordsCostAboutTheirOwnSize) {
  constexpr uint32_t kRecords = 20000;
  const std::string text = SparseIntelHex(0, kRecords);
  TempDir dir;
  const std::string path = dir.Write("sparse.hex", text);
  const size_t before = HeapInUse();
  {
    LorImage image;
    ASSERT_EQ(ReadHexFile(path, &image), 0u);
    const size_t held = HeapInUse() - before;
    EXPECT_LT(held, 8 * text.size()) << "bytes held for a file of " << text.size();
    EXPECT_EQ(image.Blocks.size(), size_t(kRecords));
    EXPECT_EQ(image.TotalSize, uint64_t(kRecords));
    uint8_t b = 0;
    for (uint32_t i : {0u, 1u, kRecords / 2, kRecords - 1}) {
      ASSERT_EQ(ReadImage(image, 2 * i, &b, 1), 0u);
      EXPECT_EQ(b, uint8_t(i * 7));
      EXPECT_NE(ReadImage(image, 2 * i + 1, &b, 1), 0u);
    }
  }
}

TEST(TargetInfo, BothFormatsAndTheWrongDevice) {
  for (bool v2 : {false, true}) {
    pvsim::FirmwareRecipe recipe;
    recipe.Base = 0x08040000;
    recipe.V2 = v2;
    recipe.Label = "Fw_V1_V2.3";
    LorFileInfo info;
    std::vector<ImageBlock> blocks(1);
    blocks[0].Address = recipe.Base;
    blocks[0].Data = pvsim::BuildFirmware(recipe);
    SortAndMerge(&blocks, &info.Image);
    const TargetInfoFormat format = v2 ? TargetInfoFormat::V2 : TargetInfoFormat::V1;
    ASSERT_EQ(GetFileTargetInfo(&info, recipe.Base + 0x100, recipe.DeviceId, format), 0u) << v2;
    EXPECT_EQ(info.Label, "V2.3");
    EXPECT_EQ(info.Name, "Pluvo");
    EXPECT_EQ(memcmp(info.LinkDate, recipe.LinkDate, 5), 0);
    EXPECT_EQ(GetFileTargetInfo(&info, recipe.Base + 0x100, recipe.DeviceId + 1, format), 1306u);
    EXPECT_EQ(GetFileTargetInfo(&info, recipe.Base + recipe.Size - 4, recipe.DeviceId, format), 87u);
  }
}

TEST(UpdatePlan, ListsFollowTheRegionAndTheSectors) {
  LorImage image;
  std::vector<ImageBlock> blocks(3);
  blocks[0] = {0x10000, Bytes(0x100, 2)};
  blocks[1] = {0x10F00, Bytes(0x110, 3)};   // crosses into sector 0x11000
  blocks[2] = {0x1FF00, Bytes(0x100, 4)};   // ends exactly at the region's end
  SortAndMerge(&blocks, &image);
  UpdatePlan plan;
  ASSERT_EQ(BuildPlan(image, {0x10000, 0x10000, 0x1000, 0x80}, 6, &plan), 0u);
  ASSERT_EQ(plan.Erase.size(), 3u);
  EXPECT_EQ(plan.Erase[0].Address, 0x10000u);
  EXPECT_EQ(plan.Erase[1].Address, 0x11000u);
  EXPECT_EQ(plan.Erase[0].Length, 0x100u);  // a shared sector counts the first run's bytes only
  EXPECT_EQ(plan.Erase[1].Length, 0x10u);
  EXPECT_EQ(plan.Erase[2].Address, 0x1F000u);
  EXPECT_EQ(plan.TotalBytes, 0x100u + 0x110u + 0x100u);
  EXPECT_EQ(plan.Write.size(), 2u + 3u + 2u);
  EXPECT_EQ(plan.Write[3].Address, 0x10F00u + 0x80u);
  EXPECT_EQ(plan.Verify.size(), 3u);
  // Ranges: one entry per run.
  ASSERT_EQ(BuildPlan(image, {0x10000, 0x10000, 0, 0x80}, 6, &plan), 0u);
  EXPECT_EQ(plan.Erase.size(), 3u);
  // Block sizes that cannot cut mails are refused.
  EXPECT_EQ(BuildPlan(image, {0x10000, 0x10000, 0, 0}, 6, &plan), 87u);
  EXPECT_EQ(BuildPlan(image, {0x10000, 0x10000, 0, 1024 - 6 + 1}, 6, &plan), 87u);
  EXPECT_EQ(BuildPlan(image, {0x10000, 0x10000, 0, 1024 - 6}, 6, &plan), 0u);
}

// The plan writes every byte of the image into the slot, or there is no plan: a run that
// sticks out of the slot by one byte at either end, lies wholly outside it, or runs into the
// slot that runs is refused with the bytes named, as is an image with nothing for the
// slot. The slot is 0x10000..0x1FFFF; the running slot 0x20000..0x2FFFF.
TEST(UpdatePlan, AnImageThatDoesNotFitTheSlotIsRefusedWhole) {
  const Region slot{0x10000, 0x10000, 0x1000, 0x80}, running{0x20000, 0x10000};
  const struct {
    const char* Name;
    std::vector<std::pair<uint32_t, uint32_t>> Runs;  // address, length
    const Region* Running;
    const char* Why;
  } cases[] = {
      {"one byte below", {{0x0FFFF, 0x10}}, nullptr, "the image's bytes at 0x0000FFFF..0x0000FFFF lie outside the slot 0x00010000..0x0001FFFF"},
      {"16 bytes past the end", {{0x10000, 0x10010}}, nullptr,
       "the image's bytes at 0x00020000..0x0002000F lie outside the slot 0x00010000..0x0001FFFF"},
      {"16 bytes into the running slot", {{0x10000, 0x10010}}, &running,
       "the image's bytes at 0x00020000..0x0002000F lie in the running slot 0x00020000..0x0002FFFF"},
      {"a run from below the running slot into it", {{0x10000, 0x100}, {0x1FFF0, 0x20}}, &running,
       "the image's bytes at 0x00020000..0x0002000F lie in the running slot 0x00020000..0x0002FFFF"},
      {"only the running slot's own copy", {{0x28000, 0x10}}, &running,
       "the image holds no byte for the slot 0x00010000..0x0001FFFF"},
      {"a run far away", {{0x10000, 0x100}, {0x90000000, 0x4}}, &running,
       "the image's bytes at 0x90000000..0x90000003 lie outside the slot 0x00010000..0x0001FFFF"},
      {"nothing at all", {}, &running, "the image holds no byte for the slot 0x00010000..0x0001FFFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<ImageBlock> blocks;
    for (const auto& [at, length] : c.Runs) blocks.push_back({at, Bytes(length, uint8_t(at))});
    LorImage image;
    SortAndMerge(&blocks, &image);
    UpdatePlan plan;
    std::string why;
    EXPECT_EQ(BuildPlan(image, slot, 6, &plan, c.Running, &why), 13u);
    EXPECT_EQ(why, c.Why);
    EXPECT_TRUE(plan.Erase.empty() && plan.Write.empty() && plan.Verify.empty());
  }
  // The slot filled to its last byte, next to the running slot, is a plan; a run wholly in
  // the running slot (its own copy, which the update search reads) is left out of it.
  std::vector<ImageBlock> whole{{0x10000, Bytes(0x10000, 7)}, {0x28000, Bytes(0x200, 9)}};
  LorImage image;
  SortAndMerge(&whole, &image);
  UpdatePlan plan;
  ASSERT_EQ(BuildPlan(image, slot, 6, &plan, &running), 0u);
  EXPECT_EQ(plan.TotalBytes, 0x10000u);
  for (const auto* list : {&plan.Erase, &plan.Write, &plan.Verify})
    for (const auto& piece : *list) EXPECT_LT(piece.Address, 0x20000u);
}

class Search : public testing::Test {
 protected:
  std::string Write(const std::string& Name, uint8_t Day, int AgeSeconds = 0) {
    const uint8_t date[5] = {0x25, 0x01, Day, 0x03, 0x04};
    return Write(Name, date, AgeSeconds);
  }
  std::string Write(const std::string& Name, const uint8_t (&LinkDate)[5], int AgeSeconds = 0) {
    pvsim::FirmwareRecipe recipe;
    recipe.Base = 0x08040000;
    std::memcpy(recipe.LinkDate, LinkDate, 5);
    recipe.Size = 0x400;
    const std::string path = Dir.Write(Name, pvsim::IntelHex(recipe.Base, pvsim::BuildFirmware(recipe)));
    if (AgeSeconds) {
      utimbuf t{time(nullptr) - AgeSeconds, time(nullptr) - AgeSeconds};
      utime(path.c_str(), &t);
    }
    return path;
  }
  LorDeviceInfo Device(uint8_t Day) {
    LorDeviceInfo d{0x00A70002, 0x08040100, {0x25, 0x01, Day, 0x03, 0x04}};
    return d;
  }
  TempDir Dir;
};

TEST_F(Search, NewerFilesAreUpdatesOlderOnesOnlyWhenAsked) {
  const std::string a = Write("a.hex", 0x05), b = Write("b.hex", 0x07);
  Dir.Write("other.txt", "x");
  void* s = LorSearchInitEx(kSearchNewest);
  LorSearchFiles(s, Dir.Path().c_str(), "*.hex");
  EXPECT_EQ(LorSearchProcess(s), 997u);
  EXPECT_EQ(LorSearchProcess(s), 997u);
  EXPECT_EQ(LorSearchProcess(s), 0u);
  char path[260];
  // Both older than the device: no update, but the later of the two is named.
  const LorDeviceInfo newer = Device(0x09);
  EXPECT_NE(LorSearchDevice(s, &newer, path), 234u);
  EXPECT_EQ(path, b);
  const LorDeviceInfo older = Device(0x06);
  EXPECT_EQ(LorSearchDevice(s, &older, path), 234u);
  EXPECT_EQ(path, b);
  // Another device: nothing fits.
  LorDeviceInfo other = older;
  other.DeviceId = 1;
  EXPECT_NE(LorSearchDevice(s, &other, path), 234u);
  EXPECT_STREQ(path, "");
  LorSearchTerminate(s);
  (void)a;
}

TEST_F(Search, ForcedAndSingleFilesAndRescans) {
  const std::string forced = Write("fd_old.hex", 0x01);
  LorSearch search;
  search.Flags = kSearchSingle;
  SearchFiles(&search, Dir.Path(), "*.hex");
  while (SearchProcess(&search) == 997) {
  }
  std::string path;
  EXPECT_EQ(SearchDevice(&search, Device(0x09), &path), 234u);  // older, but forced
  EXPECT_EQ(path, forced);
  EXPECT_NE(SearchDevice(&search, Device(0x01), &path), 234u);  // the same date: nothing to do
  // A broken file keeps its error until it changes; a removed file leaves the list.
  const std::string broken = Dir.Write("broken.hex", ":0100000001FF\n");
  SearchFiles(&search, Dir.Path(), "*.hex");
  EXPECT_EQ(SearchProcess(&search), 997u);
  EXPECT_EQ(SearchProcess(&search), 0u);
  EXPECT_EQ(search.Entries.size(), 2u);
  for (const LorSearchEntry& e : search.Entries) EXPECT_EQ(e.Status, e.Path == broken ? 23u : 0u) << e.Path;
  unlink(forced.c_str());
  SearchFiles(&search, Dir.Path(), "*.hex");
  EXPECT_EQ(search.Entries.size(), 1u);
  // A single fitting file that differs from the device is chosen even when older.
  Write("single.hex", 0x02);
  SearchFiles(&search, Dir.Path(), "*.hex");
  while (SearchProcess(&search) == 997) {
  }
  EXPECT_EQ(SearchDevice(&search, Device(0x09), &path), 234u);
  EXPECT_EQ(path, Dir.File("single.hex"));
}

// A link date is compared as a calendar time: a part out of range would read as another
// date (month 13 of 2024 as January 2025, the "day" 0x0A as 10, 99 minutes as the next
// hour) and make a file look newer than the device. Such a file is no update, nor is it
// taken when named; a file with a true date beside it is still compared as ever.
TEST_F(Search, AFileWhoseLinkDateIsNoDateIsNeverAnUpdate) {
  struct Case {
    const char* Name;
    uint8_t Date[5];
  } cases[] = {
      {"month13.hex", {0x24, 0x13, 0x10, 0x03, 0x04}},
      {"hexday.hex", {0x25, 0x01, 0x0A, 0x03, 0x04}},
      {"minute99.hex", {0x25, 0x01, 0x06, 0x03, 0x99}},
      {"hour24.hex", {0x25, 0x01, 0x06, 0x24, 0x00}},
      {"day32.hex", {0x25, 0x01, 0x32, 0x00, 0x00}},
      {"erased.hex", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  const LorDeviceInfo device = Device(0x06);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_FALSE(LinkDateValid(c.Date));
    const std::string file = Write(c.Name, c.Date);
    LorSearch search;
    SearchFiles(&search, Dir.Path(), "*.hex");
    while (SearchProcess(&search) == 997) {
    }
    std::string chosen;
    EXPECT_NE(SearchDevice(&search, device, &chosen), 234u);
    EXPECT_EQ(chosen, "");
    LorFileInfo info;
    ASSERT_EQ(ReadHexFile(file, &info.Image), 0u);
    EXPECT_EQ(GetFileTargetInfo(&info, device.TargetDataAddr, device.DeviceId, TargetInfoFormat::V2), 87u);
    // Beside a true date that is newer, that one is the update.
    const std::string good = Write("good.hex", 0x07);
    SearchFiles(&search, Dir.Path(), "*.hex");
    while (SearchProcess(&search) == 997) {
    }
    EXPECT_EQ(SearchDevice(&search, device, &chosen), 234u);
    EXPECT_EQ(chosen, good);
    unlink(file.c_str());
    unlink(good.c_str());
  }
  const uint8_t edges[5] = {0x99, 0x12, 0x31, 0x23, 0x59}, zero[5] = {};
  EXPECT_TRUE(LinkDateValid(edges));
  EXPECT_TRUE(LinkDateValid(zero));
}

}  // namespace
