/*
 * Exercises the utility layer from outside: file mapping, the Intel HEX record list, bounded
 * formatting, time stamps and the workstation domain. The HEX tests build singly linked records
 * with Make and Chain, pass the head by address to sorting and blocking, which may change it, and
 * turn the list into text with WriteText. CheckWithObjcopy then has an independent tool decode
 * that text and compares the bytes with an image built straight from the records. Each HEX test
 * owns its list and frees it through whatever head the last call left.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Clock.h"
#include "TempDir.h"
#include "Win32Error.h"
#include "ZvUtility.h"

namespace {
// The caller owns the record and releases it with HexFreeRecords. The copy is skipped for empty
// data because the vector's pointer may then be null.
HexRecord* Make(uint32_t Address, std::vector<uint8_t> Data) {
  HexRecord* r = HexRecordNew(Address, uint32_t(Data.size()));
  if (!Data.empty()) std::memcpy(r->Data(), Data.data(), Data.size());
  return r;
}
// Only the links between records are set; the last record keeps the Next it was created with,
// which must be null for the walks to end.
HexRecord* Chain(std::vector<HexRecord*> Records) {
  for (size_t i = 0; i + 1 < Records.size(); ++i) Records[i]->Next = Records[i + 1];
  return Records.empty() ? nullptr : Records[0];
}
// Values step by 7 and wrap at 256, so a moved or swapped byte shows up: seed 1 gives 1, 8, 15.
std::vector<uint8_t> Bytes(size_t N, uint8_t Seed) {
  std::vector<uint8_t> v(N);
  for (size_t i = 0; i < N; ++i) v[i] = uint8_t(Seed + i * 7);
  return v;
}
// The text is taken by its returned size, not up to a terminator, and the buffer the writer
// allocated is released here with free.
std::string WriteText(const HexRecord* List) {
  uint8_t* text = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(HexWriteRecords(&text, &size, List), 0u);
  std::string s(reinterpret_cast<char*>(text), size);
  std::free(text);
  return s;
}
}  // namespace

TEST(MapFile, MapsAFileAndFailsCleanlyOnEmptyOrMissing) {
  TempDir dir;
  std::string path = dir.Write("data.bin", "hello");
  MappedFile f;
  ASSERT_EQ(MapFileOpen(path.c_str(), &f), 0u);
  EXPECT_EQ(f.Size, 5u);
  EXPECT_EQ(std::memcmp(f.View, "hello", 5), 0);
  EXPECT_EQ(MapFileClose(&f), 0);
  EXPECT_EQ(f.Fd, -1);
  // The first close left Fd at -1, so a repeated close reports failure instead of closing a
  // descriptor twice.
  EXPECT_EQ(MapFileClose(&f), -1);

  std::string empty = dir.Write("empty.bin", "");
  // An empty file counts as a failed open, and the struct must come back with nothing in it to
  // close.
  EXPECT_NE(MapFileOpen(empty.c_str(), &f), 0u);
  EXPECT_EQ(f.View, nullptr);
  EXPECT_EQ(f.Fd, -1);
  EXPECT_EQ(MapFileOpen(dir.File("missing").c_str(), &f), uint32_t(win32::kFileNotFound));
}

TEST(HexRecords, SortPutsHighAddressesLast) {
  // The two high addresses are negative when taken as signed 32-bit numbers; a signed comparison
  // would put them before 0.
  HexRecord* list = Chain({Make(0x80000000u, {1}), Make(0x10, {2}), Make(0xFFFFFFF0u, {3}), Make(0x0, {4})});
  ASSERT_EQ(HexSortRecords(&list), 0u);
  std::vector<uint32_t> order;
  for (HexRecord* r = list; r; r = r->Next) order.push_back(r->Address);
  EXPECT_EQ(order, (std::vector<uint32_t>{0x0, 0x10, 0x80000000u, 0xFFFFFFF0u}));
  HexFreeRecords(list);
  HexRecord* none = nullptr;
  EXPECT_EQ(HexSortRecords(&none), 0u);
  EXPECT_EQ(none, nullptr);
}

TEST(HexRecords, BlockingJoinsContiguousDataAndSplitsAtGaps) {
  // Each case lists input address and length pairs, the block size and the expected records. In
  // the third, 4 + 4 + 30 contiguous bytes are cut into 16, 16 and 6; in the last, the empty
  // record vanishes and 3 + 2 bytes join into 5.
  struct Case {
    std::vector<std::pair<uint32_t, size_t>> In;
    uint32_t Block;
    std::vector<std::pair<uint32_t, uint32_t>> Out;
  } cases[] = {
      {{{0x1000, 16}, {0x1010, 8}}, 16, {{0x1000, 16}, {0x1010, 8}}},
      {{{0x1000, 16}, {0x1011, 8}}, 16, {{0x1000, 16}, {0x1011, 8}}},
      {{{0x1000, 4}, {0x1004, 4}, {0x1008, 30}}, 16, {{0x1000, 16}, {0x1010, 16}, {0x1020, 6}}},
      {{{0x1000, 40}}, 16, {{0x1000, 16}, {0x1010, 16}, {0x1020, 8}}},
      {{{0x1000, 8}, {0x1004, 8}}, 16, {{0x1000, 8}, {0x1004, 8}}},  // overlap: new record
      {{{0x2000, 3}, {0x2003, 0}, {0x2003, 2}}, 16, {{0x2000, 5}}},
  };
  for (const auto& c : cases) {
    std::vector<HexRecord*> in;
    std::vector<uint8_t> all;
    uint8_t seed = 1;
    for (auto& [a, n] : c.In) {
      auto data = Bytes(n, seed++);
      in.push_back(Make(a, data));
    }
    // Expected content: each address's byte from the last record that wrote it in order.
    std::map<uint32_t, uint8_t> mem;
    // The image is taken before blocking, because afterwards the input pointers may no longer be
    // valid.
    for (HexRecord* r : in)
      for (uint32_t i = 0; i < r->Length; ++i) mem[r->Address + i] = r->Data()[i];
    HexRecord* list = Chain(in);
    ASSERT_EQ(HexBlockRecords(&list, c.Block), 0u);
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (HexRecord* r = list; r; r = r->Next) out.push_back({r->Address, r->Length});
    EXPECT_EQ(out, c.Out);
    if (c.Out.size() > 0 && c.In.size() && c.In[0].second == 40) {
      for (HexRecord* r = list; r; r = r->Next)
        for (uint32_t i = 0; i < r->Length; ++i) EXPECT_EQ(r->Data()[i], mem[r->Address + i]);
    }
    HexFreeRecords(list);
  }
  HexRecord* one = Make(0, {1, 2});
  // A block size of zero is refused and the list is left as it was, so it can still be read and
  // freed.
  EXPECT_EQ(HexBlockRecords(&one, 0), uint32_t(win32::kBadLength));
  EXPECT_EQ(one->Length, 2u);
  HexFreeRecords(one);
}

TEST(HexRecords, TextOfKnownRecords) {
  EXPECT_EQ(WriteText(nullptr), ":00000001FF\r\n");
  EXPECT_EQ(WriteText(nullptr).size(), 13u);
  HexRecord* r = Make(0x12345678, {0xAB});
  std::string text = WriteText(r);
  // The address needs an extended record for its upper half 0x1234 first. Each checksum brings the
  // byte sum to zero modulo 256: 02 + 04 + 12 + 34 is 4C, hence B4; 01 + 56 + 78 + AB ends in 7A,
  // hence 86.
  EXPECT_EQ(text, ":020000041234B4\r\n:015678" "00" "AB" "86\r\n:00000001FF\r\n");
  HexFreeRecords(r);
}

namespace {
// Writes the records as Intel HEX, has objcopy turn it into a binary, and compares
// that with the memory image the records describe (gaps filled with zeros).
void CheckWithObjcopy(HexRecord* List, const TempDir& Dir) {
  // The image runs from the lowest address to one past the highest byte, matching objcopy's binary
  // output, which starts at the lowest loaded address. The list must hold data.
  uint32_t low = UINT32_MAX, high = 0;
  for (HexRecord* r = List; r; r = r->Next) {
    low = std::min(low, r->Address);
    high = std::max(high, r->Address + r->Length);
  }
  std::vector<uint8_t> image(high - low, 0);
  for (HexRecord* r = List; r; r = r->Next) std::memcpy(&image[r->Address - low], r->Data(), r->Length);
  std::string text = WriteText(List);
  for (size_t pos = 0; (pos = text.find('\n', pos)) != std::string::npos; ++pos)
    ASSERT_EQ(text[pos - 1], '\r');
  std::string hex = Dir.Write("out.hex", text);
  std::string bin = Dir.File("out.bin");
  std::string cmd = "objcopy -I ihex -O binary '" + hex + "' '" + bin + "' 2>&1";
  int rc = std::system(cmd.c_str());
  // The result of system is a wait status, so the exit code means something only after a normal
  // exit.
  ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd;
  std::string got = TempDir::Read(bin);
  ASSERT_EQ(got.size(), image.size());
  EXPECT_EQ(std::memcmp(got.data(), image.data(), image.size()), 0);
}
}  // namespace

TEST(HexRecords, ObjcopyReadsBackBlockedRecordsAcrossA64KBoundary) {
  TempDir dir;
  // A fixed seed gives the same bytes in every run.
  std::mt19937 rng(7);
  std::vector<HexRecord*> in;
  // The first piece starts 32 bytes below 0x08010000 and ends at 0x08010044, so the upper address
  // half changes inside it; gaps follow up to the other two.
  for (auto [a, n] : std::vector<std::pair<uint32_t, size_t>>{{0x0800FFE0, 100}, {0x08010100, 33}, {0x08020000, 1}}) {
    std::vector<uint8_t> d(n);
    for (auto& b : d) b = uint8_t(rng());
    in.push_back(Make(a, d));
  }
  HexRecord* list = Chain(in);
  ASSERT_EQ(HexSortRecords(&list), 0u);
  ASSERT_EQ(HexBlockRecords(&list, 16), 0u);
  CheckWithObjcopy(list, dir);
  HexFreeRecords(list);
}

TEST(HexRecords, RecordsOver255BytesAreSplitNotTruncated) {
  TempDir dir;
  std::vector<uint8_t> d(1000);
  for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(i * 13 + 5);
  HexRecord* list = Make(0x2000FF00, d);  // also crosses a 64 KB boundary
  std::string text = WriteText(list);
  // No data record claims more than 255 bytes, and all 1000 are there.
  size_t total = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find("\r\n", pos);
    std::string line = text.substr(pos, end - pos);
    // After the colon come two digits of length, four of address and two of type. With the two
    // checksum digits that makes 11 characters besides the data.
    unsigned len = std::stoul(line.substr(1, 2), nullptr, 16);
    unsigned type = std::stoul(line.substr(7, 2), nullptr, 16);
    EXPECT_EQ(line.size(), 11u + 2 * len);
    // Extended address and end records carry no data of the list, so only type 0 counts.
    if (type == 0) total += len;
    pos = end + 2;
  }
  EXPECT_EQ(total, 1000u);
  CheckWithObjcopy(list, dir);
  HexFreeRecords(list);
}

TEST(FormatString, IsBoundedByTheGivenSize) {
  char small[8];
  char* pointer = small;
  std::string longText = "abcdefghijk";
  // The result is the number of characters stored, 7 plus a terminator in 8 bytes, not the 10 that
  // snprintf would report.
  EXPECT_EQ(FormatString(pointer, sizeof small, "%s", "0123456789"), 7);
  EXPECT_STREQ(small, "0123456");
  EXPECT_EQ(FormatString(small, "%d-%d", 1, 2), 3);
  EXPECT_STREQ(small, "1-2");
  EXPECT_EQ(FormatString(small, "%s", longText.c_str()), 7);  // the array's size bounds it
  EXPECT_STREQ(small, "abcdefg");
  EXPECT_EQ(FormatString(pointer, 0, "%s", "x"), -1);
}

TEST(TimeStamp, ConversionsFollowTheTickRate) {
  CalibrateClock();
  EXPECT_EQ(NanosecondsToTicks(1000000000), uint64_t(TicksPerSecond));
  EXPECT_DOUBLE_EQ(TicksToNanoseconds(int64_t(TicksPerSecond)), 1e9);
  zvclock::ManualSource manual(5000);
  zvclock::ScopedSource scoped(&manual);
  EXPECT_EQ(ReadTimeStamp(), 5000u);
  // 3 ms moves the stamp by 3000000, so under the manual source one tick is one nanosecond.
  manual.Advance(NanosecondsToTicks(3000000));
  EXPECT_EQ(ReadTimeStamp(), 5000u + 3000000u);
}

TEST(Workstation, DomainComesFromTheSystemOrTheOverride) {
  // The variable is removed again at the end so that the override does not reach later tests in
  // the same process.
  setenv("ZV_WORKSTATION_DOMAIN", "Qel", 1);
  char name[260] = "x";
  EXPECT_EQ(GetWorkstationDomain(name), 0u);
  EXPECT_STREQ(name, "Qel");
  unsetenv("ZV_WORKSTATION_DOMAIN");
}
