// The pieces of the thread and heap views that need no running target: plausible
// addresses by CPU, Dax task tags (of the thread rows and the traces) and status names,
// the four standard block layouts and the BGET blocks, the age text of a time stamp (also
// at tick rates below one per second), and the heap commands' messages.
#include "DaxThreadView.h"
#include "HeapView.h"
#include "HeapWindows.h"
#include "KzThreadView.h"
#include "OsAwareness.h"
#include "OsTestSupport.h"
#include "ThreadRows.h"
#include "ZvSymbolLookup.h"
#include "ZvConfig.h"

namespace {

TEST(ThreadRows, PlausibleAddressesFollowTheConfiguredCpu) {
  const struct {
    CpuType Cpu;
    uint32_t Address;
    bool Plausible;
  } cases[] = {
      {kCpuCortexM, 0x3FFFFFFF, true}, {kCpuCortexM, 0x40000000, false}, {kCpuM14k, 0xBFFFFFFF, true},
      {kCpuM14k, 0xC0000000, false},   {kCpuXtensa, 0xFFFFFFFF, true},    {kCpuCr16c, 0x1FFFFFF, true},
      {kCpuCr16c, 0x2000000, false},   {kCpuArm9, 0x2000000, false},
  };
  const uint32_t saved = ZvConfig.Cpu;
  for (const auto& c : cases) {
    ZvConfig.Cpu = c.Cpu;
    EXPECT_EQ(IsPlausibleTargetAddress(c.Address), c.Plausible) << c.Cpu << " " << std::hex << c.Address;
  }
  ZvConfig.Cpu = saved;
}

TEST(ThreadRows, DaxTagsAndStatusNames) {
  // One rule for the thread rows' tags and the context trace's task ids: the bytes from the
  // least significant up to the first zero byte must be letters or digits; the text runs
  // from the most significant byte down and ends at the first zero byte.
  const struct {
    uint32_t Tag;
    const char* Text;
  } kTags[] = {
      {0x4D41494E, "MAIN"},
      {0x494E5453, "INTS"},
      {0x00414243, ""},  // the most significant byte is already the end
      {0x41424300, "ABC"},
      {0x4F530000, "OS"},
      {0x41004142, "A"},
      {0x00004F53, ""},
      {0x00000000, ""},
      {0x4D41492D, "0x4D41492D"},  // '-' is no letter or digit
      {0x4D41492E, "0x4D41492E"},
      {0x4D412049, "0x4D412049"},  // a blank
      {0x004142E9, "0x4142E9"},    // a byte above 0x7F
  };
  for (const auto& t : kTags) EXPECT_EQ(DaxTaskTag(t.Tag), t.Text) << std::hex << t.Tag;
  EXPECT_STREQ(DaxStateName(0), "DAX_READY");
  EXPECT_STREQ(DaxStateName(22), "DAX_SEMA_WAIT");
  EXPECT_STREQ(DaxStateName(36), "DAX_TEMP");
  EXPECT_EQ(DaxStateName(37), nullptr);
}

TEST(HeapBlocks, TheFourStandardLayouts) {
  // An allocated block of 40 bytes, owner 0x12345678, time stamp 0x1000 where there is one.
  struct Case {
    bool Long, Stamps;
    std::vector<uint8_t> Bytes;
    uint32_t Header, User;
  } cases[] = {
      {false, false, {40, 0, 0x80 | 11, 0x12}, 4, 40 - 11},
      {false, true, {40, 0, 0x80 | 15, 0x12, 0x00, 0x10, 0, 0}, 8, 40 - 15},
      {true, false, {40, 0, 0, 0, 19, 0, 0x80, 0x12}, 8, 40 - 19},
      {true, true, {40, 0, 0, 0, 23, 0, 0x80, 0x12, 0x00, 0x10, 0, 0}, 12, 40 - 23},
  };
  const uint8_t tail[3] = {0x34, 0x56, 0x78};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Long) + std::to_string(c.Stamps));
    std::vector<uint8_t> bytes = c.Bytes;
    bytes.resize(16);
    HeapBlock b;
    ASSERT_TRUE(ParseStdBlock(bytes.data(), c.Long, c.Stamps, tail, &b));
    EXPECT_TRUE(b.Allocated);
    EXPECT_EQ(b.Length, 40u);
    EXPECT_EQ(b.HeaderLength, c.Header);
    EXPECT_EQ(b.UserSize, c.User);
    EXPECT_EQ(b.Owner, 0x12345678u);
    EXPECT_EQ(b.Stamp, c.Stamps ? 0x1000u : 0u);
    // Without more than two tail bytes beyond the header there is no owner.
    bytes[c.Long ? 4 : 2] = uint8_t((c.Long ? 0 : 0x80) | (c.Header + 2));
    ASSERT_TRUE(ParseStdBlock(bytes.data(), c.Long, c.Stamps, tail, &b));
    EXPECT_EQ(b.Owner, 0u);
  }
  const uint8_t tiny[16] = {1, 0};
  HeapBlock b;
  EXPECT_FALSE(ParseStdBlock(tiny, false, false, nullptr, &b)) << "a size below 2 ends the walk";
}

TEST(HeapBlocks, BgetBlocks) {
  HeapBlock b;
  const uint8_t allocated[16] = {0, 0, 0, 0, 0xE0, 0xFF, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12, 0x10, 0, 0, 0};
  ASSERT_TRUE(ParseBgetBlock(allocated, true, &b));
  EXPECT_TRUE(b.Allocated);
  EXPECT_EQ(b.Size, -32);
  EXPECT_EQ(b.Length, 32u);
  EXPECT_EQ(b.Owner, 0x12345678u);
  EXPECT_EQ(b.Stamp, 0x10u);
  EXPECT_EQ(b.HeaderLength, 16u);
  ASSERT_TRUE(ParseBgetBlock(allocated, false, &b));
  EXPECT_EQ(b.HeaderLength, 12u);
  EXPECT_EQ(b.Stamp, 0u);
  const uint8_t free[16] = {8, 0, 0, 0, 64, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
  ASSERT_TRUE(ParseBgetBlock(free, true, &b));
  EXPECT_FALSE(b.Allocated);
  EXPECT_EQ(b.Length, 64u);
  EXPECT_EQ(b.PrevFree, 8u);
  EXPECT_EQ(b.Flink, 1u);
  EXPECT_EQ(b.Blink, 2u);
  const uint8_t end[16] = {0, 0, 0, 0, 0, 0, 0, 0x80};
  EXPECT_FALSE(ParseBgetBlock(end, true, &b));
  const uint8_t zero[16] = {};
  EXPECT_FALSE(ParseBgetBlock(zero, true, &b));
}

TEST(HeapBlocks, AgeOfATimeStamp) {
  EXPECT_EQ(HeapStampText(1000, 126500, 1000), "Timestamp 1000 (age 2m 5s)");
  EXPECT_EQ(HeapStampText(1000, 1500, 1000), "Timestamp 1000 (age 0m 0s)");
  EXPECT_EQ(HeapStampText(0, 5000, 1000), "Timestamp 0");
  EXPECT_EQ(HeapStampText(6000, 5000, 1000), "Timestamp 6000");
  EXPECT_EQ(HeapStampText(10, 75, 1), "Timestamp 10 (age 1m 5s)");
  EXPECT_EQ(HeapStampText(10, 75, 0), "Timestamp 10") << "a tick rate below one per second";
}

class HeapCommands : public OfflineTarget {};

TEST_F(HeapCommands, AnOwnerWithoutASymbolHasAnEmptyName) {
  ASSERT_TRUE(LoadDump(RamDump()));
  uint32_t offset = 99;
  EXPECT_EQ(HeapOwnerName(Address("OsTick") + 2, &offset), "OsTick");
  EXPECT_EQ(offset, 2u);
  EXPECT_EQ(HeapOwnerName(0x3FFFFF00u, &offset), "");
  EXPECT_EQ(offset, 0u);
  // The row and the owner line of such a block: no name, the location says where.
  HeapLayout layout = LookupHeapLayout();
  HeapWalk walk;
  HeapBlock b;
  b.Allocated = true;
  b.Owner = 0x3FFFFF00u;
  b.Length = 40;
  b.UserSize = 29;
  b.HeaderLength = 12;
  b.Address = kRam + 0x200;
  walk.Blocks.push_back(b);
  const std::vector<std::string> rows = HeapRowTexts(layout, walk);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].rfind(" 29 (40) bytes (user data @ ", 0), 0u) << rows[0];
  int userLine = -1, ownerLine = -1;
  const std::vector<std::string> lines = HeapBlockLines(layout, b, 0, &userLine, &ownerLine);
  ASSERT_GE(ownerLine, 0);
  EXPECT_EQ(lines[size_t(ownerLine)], "Allocated by " + OsLocationText(1, 0x3FFFFF00u) + "=+0x0");
}

TEST_F(HeapCommands, TheKzInterruptRowLeavesTheStateColumnEmpty) {
  const uint32_t record = kRam + 0x400, low = kRam + 0x600;
  const char* r = "VtKzProfileData";
  Ram.resize(std::max<size_t>(Ram.size(), Address(r) + 4 - kRam));
  Put(r, record, 4);
  Put(record + MemberOffset(r, "Version"), 1, 1);
  Put(record + MemberOffset(r, "SlotCount"), 0, 1);
  Put(record + MemberOffset(r, "IntStackLow"), low, 4);
  Put(record + MemberOffset(r, "IntStackHigh"), low + 64, 4);
  for (uint32_t a = low; a < low + 64; a += 4) Put(a, 0xEEEEEEEEu, 4);
  ASSERT_TRUE(LoadDump(RamDump()));
  KzThreadView kz;
  kz.LookupSymbols();
  kz.Refresh(true);
  ASSERT_EQ(kz.Rows.size(), 3u);
  EXPECT_EQ(kz.Rows[0].Text[1], "INTS");
  EXPECT_TRUE(kz.Rows[0].Written[5]);
  EXPECT_EQ(kz.Rows[0].Text[5], "") << "the state column belongs to the thread rows";
  EXPECT_EQ(kz.Rows[2].Text[5], "Context switches/second");
}

// The stack scan of both thread windows: a boundary that moves deeper after it was shown is
// drawn black once in the Kz window (the scan returns to "found") and red in the Dax window.
TEST_F(HeapCommands, ADeeperStackIsBlackInTheKzWindowAndRedInTheDaxWindow) {
  const uint32_t base = kRam + 0x800;
  auto stack = [&](int WrittenFrom) {
    for (int i = 0; i < 16; ++i) Put(base + 4 * uint32_t(i), i >= WrittenFrom ? 0x12345678u : 0xAAAAAAAAu, 4);
    ASSERT_TRUE(LoadDump(RamDump()));
  };
  for (const bool kz : {true, false}) {
    SCOPED_TRACE(kz ? "Kz" : "Dax");
    stack(12);
    StackScan scan;
    scan.Base = scan.Pos = base;
    scan.End = base + 64;
    scan.Size = 64;
    scan.Pattern = 0xAAAAAAAAu;
    ThreadRowText row;
    auto refresh = [&] {
      const uint32_t before = scan.Pos;
      StepStackScan(scan, 0, false, kz);
      return StackColumns(row, scan, false, scan.Pos != before && scan.State >= 2, false);
    };
    int refreshes = 0;
    while (!refresh() && refreshes < 20) ++refreshes;
    EXPECT_EQ(refreshes, 11) << "one word per refresh up to the last unwritten one";
    EXPECT_EQ(row.Text[4], "44 bytes");
    EXPECT_FALSE(row.Red[3]);
    EXPECT_TRUE(refresh());
    EXPECT_FALSE(row.Red[3]) << "an unchanged boundary stays black";
    stack(10);  // the thread went two words deeper
    EXPECT_TRUE(refresh());
    EXPECT_EQ(row.Text[4], "40 bytes");
    EXPECT_EQ(row.Red[3], !kz);
    EXPECT_EQ(row.Red[4], !kz);
    EXPECT_TRUE(refresh());
    EXPECT_EQ(row.Text[4], "40 bytes") << "the lowest written word is found";
    EXPECT_FALSE(row.Red[3]);
    stack(8);  // and two more, found one word per refresh
    for (const char* used : {"36 bytes", "32 bytes"}) {
      EXPECT_TRUE(refresh());
      EXPECT_EQ(row.Text[4], used);
      EXPECT_EQ(row.Red[3], !kz);
    }
  }
}

TEST_F(HeapCommands, MissingHeapAndAnUninitialisedChain) {
  // The fixture's chain is empty in a zeroed RAM: nothing opens, nothing is printed.
  ASSERT_TRUE(LoadDump(RamDump()));
  const HeapLayout layout = LookupHeapLayout();
  ASSERT_TRUE(layout.Found);
  EXPECT_FALSE(layout.Bget);
  EXPECT_TRUE(layout.Timestamps);
  EXPECT_TRUE(layout.LongHeader);
  EXPECT_EQ(layout.SizeWidth, 4);
  EXPECT_TRUE(HeapChain(layout).empty());
  // A heap whose size is beyond 0xFFFFFF is not initialised.
  Put("VcStdHeap", kRam + 0x100, 4);
  Put(kRam + 0x100, 0x1000000, 4);
  ASSERT_TRUE(LoadDump(RamDump()));
  const std::vector<uint32_t> chain = HeapChain(layout);
  ASSERT_EQ(chain.size(), 1u);
  const HeapWalk walk = WalkHeap(layout, chain[0], false, 0);
  EXPECT_TRUE(walk.Invalid);
  const std::vector<std::string> rows = HeapRowTexts(layout, walk);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].rfind("Invalid: VcStdHeap=", 0), 0u) << rows[0];
  EXPECT_NE(rows[0].find("size=1000000 (heap not initialized?)"), std::string::npos) << rows[0];

  SdbTerminate();
  SdbInit();
  Output.Clear();
  // The commands reach the heap views; without the heap symbols they say so.
  for (const char* name : {"oh", "oht", "ohc"}) {
    const ZvCommandHandler* handler = FindCommandHandler(name);
    ASSERT_NE(handler, nullptr) << name;
    (*handler)(ZvCommandArgs{QVariant(5u)});
  }
  EXPECT_EQ(Output.Text(), "Symbol \"VcStdHeap\" not found.\nSymbol \"VcStdHeap\" not found.\n"
                           "Symbol \"VcStdHeap\" not found.\n");
}

}  // namespace
