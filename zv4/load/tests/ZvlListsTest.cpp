// The lists the load steps build: ranges and blocks (cut at sector units, chunks and area
// edges), the block check values, CodeTop, erase records with the 64 KB merge, the sector
// neighbours of a patch, changes and write records, and the phase lines.
#include <algorithm>

#include "Sdb.h"
#include "ZvConfig.h"
#include "ZvPreferences.h"
#include "ZvRegistry.h"
#include "ZvlTestSupport.h"

namespace {

// Calls the load steps one by one, without the queue, and compares the lists they leave in the
// global LoadState. The first tests write real HEX or ELF files and let BuildVerifyList() take
// them through reading, the map list and the cutting into blocks. The later ones build a LoadFile
// by hand with Block() and WrittenFile() and run just the step under test, so that addresses and
// sizes can be worked out on paper. Erase records come from the blocks; changes come from the
// needed blocks, and write records from the changes.
class ListsTest : public LoadTest {
 protected:
  // Runs the head of a run up to the verify list, as the queue would (without events).
  void BuildVerifyList() {
    LoadState.LoadRunning = true;
    Zvl_PrepareSdbLoad prepare;
    Zvl_ReadFiles read;
    Zvl_CreateMapList maps;
    Zvl_CreateVerifyList verify;
    // The order matters: blocks are cut from the ranges that the read step makes, at the edges of
    // the flash areas. A step that returns kStepAgain has more to do and is run again.
    for (ZvlEntry* step : std::initializer_list<ZvlEntry*>{&prepare, &read, &maps, &verify}) {
      step->Begin();
      int r;
      while ((r = step->Run()) == kStepAgain) {
      }
      ASSERT_EQ(r, kStepDone) << Output();
    }
  }
  // A test with two files has to pass a second name, or the second file would overwrite the first.
  std::string HexFile(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& Pieces,
                      const std::string& Name = "code.hex") {
    return Folder.Write(Name, IntelHex(Pieces));
  }
  std::vector<uint32_t> BlockSizes(const LoadFile& F) {
    std::vector<uint32_t> out;
    for (const LoadBlock& b : F.Blocks) out.push_back(b.Size);
    return out;
  }
};

struct BlockCase {
  const char* Name;
  // Area (none when Last is 0) and its geometry.
  uint32_t First, Last, MinSector, MaxSector, WriteChunk;
  uint32_t DataStart, DataSize;
  bool Patch;
  std::vector<uint32_t> Sizes;
  std::vector<bool> Skip;  // empty: none skipped
};

TEST_F(ListsTest, BlocksAreCutAtSectorUnitsChunksAndAreaEdges) {
  // The fifth case, traced: the code runs from 0x1000 to 0x14FF. The area's start cuts at 0x1080,
  // the 0x400 sector boundary at 0x1400 and the area's end at 0x1480, which gives 0x80, 0x380,
  // 0x80 and 0x80. In the third case 40000 bytes are two blocks of 16384 and a rest of 7232.
  const std::vector<BlockCase> cases = {
      {"start 0x100 below a unit boundary", 0, 0xFFFFF, 0x1000, 0x1000, 4096, 0xF00, 0x1100,
       true, {0x100, 0x1000}, {}},
      {"40000 bytes, 64 KB units, no patching: chunks", 0, 0xFFFFF, 0x1000, 0x10000, 0, 0,
       40000, false, {4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 3136}, {}},
      {"40000 bytes, 64 KB units, patching: 16 KB blocks", 0, 0xFFFFF, 0x1000, 0x10000, 0, 0,
       40000, true, {16384, 16384, 7232}, {}},
      {"outside every area: 256-byte units, all in the first pass", 0, 0, 0, 0, 0, 0x20000080,
       0x200, true, {0x80, 0x100, 0x80}, {}},
      // The area [0x1080, 0x147F] sits in the middle of the code: blocks stop at its start
      // and at its end, and the parts outside wait for the orphan pass.
      {"cut at area start and end", 0x1080, 0x147F, 0x400, 0x400, 0x400, 0x1000, 0x500, true,
       {0x80, 0x380, 0x80, 0x80}, {true, false, false, true}},
      {"area reporting no largest unit is uniform", 0, 0xFFFF, 0x400, 0, 0, 0x300, 0x600, true,
       {0x100, 0x400, 0x100}, {}},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.Name);
    MapDeleteAll();
    if (c.Last) {
      NorTestArea* a = AddFlash(c.First, c.Last, c.MinSector);
      // The leading 0 reports no device size, which lets the fifth case's code run past the end of
      // its area.
      a->Geometry = MapGeometry{0, c.MinSector, c.MaxSector, c.WriteChunk};
    }
    SetFile(0, HexFile({{c.DataStart, PatternBytes(c.DataSize, 1)}}),
            kLoadCode | kLoadWrite | kLoadVerify | (c.Patch ? uint32_t(kLoadPatch) : 0u));
    ResetLoadState();
    BuildVerifyList();
    ASSERT_EQ(LoadState.LoadFiles.size(), 1u);
    const LoadFile& f = LoadState.LoadFiles.front();
    EXPECT_EQ(BlockSizes(f), c.Sizes);
    // Skipped blocks are counted too; OrphanCount below holds just those left for the second pass.
    EXPECT_EQ(LoadState.BlockCount, c.Sizes.size());
    std::vector<bool> skip;
    for (const LoadBlock& b : f.Blocks) skip.push_back(b.Skip);
    EXPECT_EQ(skip, c.Skip.empty() ? std::vector<bool>(c.Sizes.size(), false) : c.Skip);
    EXPECT_EQ(LoadState.OrphanCount,
              uint32_t(std::count(c.Skip.begin(), c.Skip.end(), true)));
    ClearLoadFiles();
  }
}

TEST_F(ListsTest, OrphanPassSkipsTheBlocksInsideAreas) {
  // An area that reports no device size: code may go on past its end (a device of known
  // size would refuse a range that runs off its end).
  AddFlash(0x1080, 0x147F, 0x400)->Geometry.Size = 0;
  SetFile(0, HexFile({{0x1000, PatternBytes(0x500, 2)}}), kLoadCode | kLoadWrite | kLoadVerify);
  ResetLoadState();
  LoadState.OrphanPass = true;
  // The value the first pass would have left behind. The code and area are those of the cut case
  // above, so the same four blocks appear with the skip flags reversed.
  LoadState.OrphanCount = 2;
  BuildVerifyList();
  std::vector<bool> skip;
  for (const LoadBlock& b : LoadState.LoadFiles.front().Blocks) skip.push_back(b.Skip);
  EXPECT_EQ(skip, (std::vector<bool>{false, true, true, false}));
  EXPECT_EQ(LoadState.OrphanCount, 2u);  // counted in the first pass only
}

TEST_F(ListsTest, RangesJoinWhereChunksMeetAndBlockCrcsAgreeWithZlib) {
  // The first piece ends at 0x100 + 0x180 = 0x280, where the second starts, so they make one range
  // of 0x200 bytes. The gap from 0x300 to 0x3FF keeps the third apart.
  const auto a = PatternBytes(0x180, 3), b = PatternBytes(0x80, 4), c = PatternBytes(0x40, 5);
  SetFile(0, HexFile({{0x100, a}, {0x280, b}, {0x400, c}}), kLoadCode | kLoadWrite | kLoadPatch);
  ResetLoadState();
  BuildVerifyList();
  const LoadFile& f = LoadState.LoadFiles.front();
  ASSERT_EQ(f.Ranges.size(), 2u);
  EXPECT_EQ(f.Ranges[0].Start.Address, 0x100u);
  EXPECT_EQ(f.Ranges[0].Size, 0x200u);
  EXPECT_EQ(f.Ranges[1].Start.Address, 0x400u);
  EXPECT_EQ(f.Ranges[1].Size, 0x40u);
  std::vector<uint8_t> joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  EXPECT_TRUE(std::equal(joined.begin(), joined.end(), f.Ranges[0].Data.get()));
  for (const LoadBlock& blk : f.Blocks)
    EXPECT_EQ(blk.Crc, ZlibCheckValue(blk.Data, blk.Size)) << std::hex << blk.Start.Address;
}

TEST_F(ListsTest, ElfBlocksCoverTheImageThatObjcopyMakes) {
  const std::vector<uint8_t> image = ObjcopyBinary(SampleElf(), Folder.Path());
  ASSERT_FALSE(image.empty());
  AddFlash(0, 0x3FFFF, 1024);
  SetFile(0, SampleElf(), kLoadSymbols | kLoadCode | kLoadWrite | kLoadPatch | kLoadVerify);
  ResetLoadState();
  BuildVerifyList();
  const LoadFile& f = LoadState.LoadFiles.front();
  EXPECT_EQ(f.Format, uint32_t(kFmtElf));  // the database's format
  std::vector<uint8_t> fromBlocks;
  for (const LoadBlock& b : f.Blocks) {
    // Each block has to start where the last one ended, so a gap or an overlap fails here and not
    // just in the final comparison.
    EXPECT_EQ(b.Start.Address, fromBlocks.size());
    EXPECT_LE(b.Size, 1024u);
    fromBlocks.insert(fromBlocks.end(), b.Data, b.Data + b.Size);
    EXPECT_EQ(b.Crc, ZlibCheckValue(b.Data, b.Size));
  }
  EXPECT_EQ(fromBlocks, image);
}

TEST_F(ListsTest, CodeTopIsTheNext64KBoundaryOfUnrelocatedCode) {
  SetFile(0, HexFile({{0xFF00, PatternBytes(0x100, 6)}}), kLoadCode);
  SetFile(1, HexFile({{0x30000, PatternBytes(0x10, 7)}}, "relocated.hex"), kLoadCode, 0, 1, 0x1000);
  ResetLoadState();
  BuildVerifyList();
  // The first file ends at 0xFF00 + 0x100 = 0x10000, exactly on a boundary, and the top is still
  // the next one up. The second file lies higher but is relocated; if it counted, the top would be
  // 0x40000.
  EXPECT_EQ(LoadState.CodeTop.Address, 0x20000u);
  EXPECT_EQ(TargetSeams.CodeTop(), 0u);  // the seam is filled by the load pipeline's component
  ResetRegistries();
  InstallComponents();
  EXPECT_EQ(TargetSeams.CodeTop(), 0x20000u);
}

// ---- erase records -----------------------------------------------------------------------------

LoadBlock Block(int32_t Space, uint32_t Address, uint32_t Size, uint32_t Sector) {
  LoadBlock b;
  b.Start = {Space, Address};
  b.Size = Size;
  // One size serves as sector, largest sector and chunk. Tests about units or chunks override
  // MaxSector or Chunk afterwards.
  b.Sector = Sector;
  b.MaxSector = Sector;
  b.Chunk = Sector;
  return b;
}

// Patching is left out of the flags; the test that needs kLoadPatch adds it.
LoadFile WrittenFile(std::vector<LoadBlock> Blocks) {
  LoadFile f;
  f.Flags = kLoadEnabled | kLoadCode | kLoadWrite;
  f.Blocks = std::move(Blocks);
  return f;
}

std::vector<std::tuple<int32_t, uint32_t, uint32_t, uint32_t>> Records(const LoadFile& F) {
  std::vector<std::tuple<int32_t, uint32_t, uint32_t, uint32_t>> out;
  for (const EraseRecord& r : F.Erases) out.emplace_back(r.Start.Space, r.Start.Address, r.Size, r.Flags);
  return out;
}

TEST_F(ListsTest, ErasePiecesExtendWithinASector) {
  LoadState.LoadRunning = true;
  // A new record starts at its sector's start with the size of the piece: 0x1000, 0x100. The
  // second block lies in the same sector and stretches it to its own end, 0x1900 - 0x1000 = 0x900.
  // The third crosses 0x3000 and is split into 0x100 bytes for each of two sectors.
  LoadState.LoadFiles.push_back(WrittenFile({Block(1, 0x1100, 0x100, 0x1000), Block(1, 0x1800, 0x100, 0x1000),
                                             Block(1, 0x2F00, 0x200, 0x1000)}));
  Zvl_CreateEraseList().Run();
  using R = std::tuple<int32_t, uint32_t, uint32_t, uint32_t>;
  EXPECT_EQ(Records(LoadState.LoadFiles.front()),
            (std::vector<R>{{1, 0x1000, 0x900, 0}, {1, 0x2000, 0x100, 0}, {1, 0x3000, 0x100, 0}}));
  EXPECT_EQ(LoadState.EraseCount, 3u);
}

TEST_F(ListsTest, TheLastErasedSectorIsKeyedBySpaceAndAddress) {
  // The same sector address in two spaces (main memory and SPI flash) is two sectors.
  LoadState.LoadRunning = true;
  // If the step compared addresses alone, the second file's sector would pass for already erased
  // and get no record.
  LoadState.LoadFiles.push_back(WrittenFile({Block(1, 0x1000, 0x100, 0x1000)}));
  LoadState.LoadFiles.push_back(WrittenFile({Block(6, 0x1000, 0x100, 0x1000)}));
  Zvl_CreateEraseList().Run();
  using R = std::tuple<int32_t, uint32_t, uint32_t, uint32_t>;
  EXPECT_EQ(Records(LoadState.LoadFiles.front()), (std::vector<R>{{1, 0x1000, 0x100, 0}}));
  EXPECT_EQ(Records(LoadState.LoadFiles.back()), (std::vector<R>{{6, 0x1000, 0x100, 0}}));
  EXPECT_EQ(LoadState.EraseCount, 2u);
}

struct MergeCase {
  const char* Name;
  uint32_t First;      // address of the first 4 KB block
  uint32_t Count;      // 4 KB blocks in a row
  bool Preference, Capability;
  size_t Records;      // erase records afterwards
  uint32_t FirstSize, FirstFlags;
};

TEST_F(ListsTest, SixteenSectorsMergeIntoOneBlockEraseWhereAllowed) {
  // A merge needs a start on a 64 KB boundary, sixteen 4 KB sectors in a row (16 * 0x1000 =
  // 0x10000), the preference and the area's capability. The cases take away one of these at a
  // time. Starting at 0x21000, the run reaches the boundary at 0x30000 with one sector left.
  const std::vector<MergeCase> cases = {
      {"sixteen aligned", 0x20000, 16, true, true, 1, 0x10000, MapErase64K},
      {"fifteen", 0x20000, 15, true, true, 15, 0x1000, 0},
      {"first not aligned", 0x21000, 16, true, true, 16, 0x1000, 0},
      {"preference off", 0x20000, 16, false, true, 16, 0x1000, 0},
      {"area cannot", 0x20000, 16, true, false, 16, 0x1000, 0},
      {"seventeen: the seventeenth stays", 0x20000, 17, true, true, 2, 0x10000, MapErase64K},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    MapDeleteAll();
    NorTestArea* a = AddFlash(0, 0xFFFFF, 0x1000, c.Capability ? MapCapErase64K : 0);
    // The erase step runs on its own here, so Caps is filled by hand.
    a->Caps = a->OpenCaps;
    ZvPreferences.Flags = c.Preference ? (ZvPreferences.Flags | kPrefErase64K)
                                       : (ZvPreferences.Flags & ~kPrefErase64K);
    ClearLoadFiles();
    LoadState.LoadRunning = true;
    std::vector<LoadBlock> blocks;
    for (uint32_t i = 0; i < c.Count; ++i) blocks.push_back(Block(1, c.First + i * 0x1000, 0x1000, 0x1000));
    LoadState.LoadFiles.push_back(WrittenFile(blocks));
    Zvl_CreateEraseList().Run();
    const LoadFile& f = LoadState.LoadFiles.front();
    ASSERT_EQ(f.Erases.size(), c.Records);
    EXPECT_EQ(f.Erases[0].Size, c.FirstSize);
    EXPECT_EQ(f.Erases[0].Flags, c.FirstFlags);
    EXPECT_EQ(LoadState.EraseCount, c.Records);
  }
}

TEST_F(ListsTest, AChangedBlockMakesItsWholeSectorUnitNeeded) {
  LoadState.LoadRunning = true;
  LoadFile f = WrittenFile({});
  f.Flags |= kLoadPatch;
  // Eight 16 KB blocks fill two 64 KB units. Block 5, at 0x24000, lies in the unit from 0x20000,
  // which holds blocks 4 to 7. Erasing that unit also wipes the unchanged three, so they have to
  // be written again. MaxSector decides this; by the 4 KB Sector block 5 would stand alone.
  for (uint32_t i = 0; i < 8; ++i) {
    LoadBlock b = Block(1, 0x10000 + i * 0x4000, 0x4000, 0x1000);
    b.MaxSector = 0x10000;
    b.Needed = (i == 5);
    f.Blocks.push_back(b);
  }
  LoadState.LoadFiles.push_back(std::move(f));
  MarkSectorNeighbours();
  std::vector<bool> needed;
  for (const LoadBlock& b : LoadState.LoadFiles.front().Blocks) needed.push_back(b.Needed);
  EXPECT_EQ(needed, (std::vector<bool>{false, false, false, false, true, true, true, true}));
}

// ---- changes and write records --------------------------------------------------------------------

TEST_F(ListsTest, NeighbouringChangesJoinAndAreCutIntoChunks) {
  LoadState.LoadRunning = true;
  std::vector<uint8_t> data(20000);
  std::vector<uint8_t> other(0x400);
  LoadFile f = WrittenFile({});
  // Appends to f by reference, so f may be moved into LoadState only after the last call.
  auto add = [&](uint32_t Address, uint32_t Size, const uint8_t* Data, uint32_t Chunk, bool Needed) {
    LoadBlock b = Block(1, Address, Size, 0x400);
    b.Data = Data;
    b.Chunk = Chunk;
    b.Needed = Needed;
    f.Blocks.push_back(b);
  };
  // Three neighbours with the same chunk join; a block not needed breaks the run; data in
  // another buffer and a different chunk stay apart.
  add(0x0000, 0x400, data.data(), 4096, true);
  add(0x0400, 0x400, data.data() + 0x400, 4096, true);
  add(0x0800, 0x400, data.data() + 0x800, 4096, true);
  add(0x0C00, 0x400, data.data() + 0xC00, 4096, false);
  add(0x1000, 0x400, data.data() + 0x1000, 4096, true);
  // The address follows on and the chunk is the same, but the bytes lie in another buffer, and a
  // change has a single data pointer.
  add(0x1400, 0x400, other.data(), 4096, true);
  add(0x1800, 0x400, data.data() + 0x1800, 2048, true);
  LoadState.LoadFiles.push_back(std::move(f));
  Zvl_CreateChangeList().Run();
  Zvl_CatChangeList().Run();
  std::vector<std::pair<uint32_t, uint32_t>> changes;
  for (const LoadChange& c : LoadState.LoadFiles.front().Changes)
    changes.emplace_back(c.Start.Address, c.Size);
  EXPECT_EQ(changes, (std::vector<std::pair<uint32_t, uint32_t>>{
                         {0, 0xC00}, {0x1000, 0x400}, {0x1400, 0x400}, {0x1800, 0x400}}));

  LoadFile& g = LoadState.LoadFiles.front();
  // Replaces the joined changes with one of 10000 bytes, which makes 4096 + 4096 + 1808. The
  // address and the data pointer advance together, by 8192 at the third record.
  g.Changes = {LoadChange{{1, 0x8000}, 10000, data.data(), 4096}};
  Zvl_CreateWriteList().Run();
  std::vector<uint32_t> sizes;
  for (const WriteRecord& w : g.Writes) sizes.push_back(w.Size);
  EXPECT_EQ(sizes, (std::vector<uint32_t>{4096, 4096, 1808}));
  EXPECT_EQ(g.Writes[2].Start.Address, 0x8000u + 8192);
  EXPECT_EQ(g.Writes[2].Data, data.data() + 8192);
  EXPECT_EQ(LoadState.WriteCount, 3u);
  EXPECT_EQ(LoadState.WriteBytes, 10000u);
}

// The second argument selects the form: blocks for 1, bytes with a rate for 5 and 8, time alone
// for 3. The rate counts 1024 bits to the kilobit: 256000 * 8 / 2 / 1024 = 1000. Seconds have at
// most one decimal, so 0.34 shows as 0.3 and 2.0 as 2.
TEST(PhaseStats, LinesAndRates) {
  EXPECT_EQ(PhaseStatsText(0.34, 1, 12), "(0.3 sec, 12 blocks)\n");
  EXPECT_EQ(PhaseStatsText(2.0, 5, 256000), "(2 sec, 256000 bytes, 1000 kbps)\n");
  EXPECT_EQ(PhaseStatsText(1.5, 8, 1000), "(1.5 sec, 1000 bytes, 5 kbps)\n");
  EXPECT_EQ(PhaseStatsText(3.0, 3, 7), "(3 sec)\n");
  // A phase that took no measurable time has no rate (no division by zero).
  EXPECT_EQ(PhaseStatsText(0.0, 5, 4096), "(0 sec, 4096 bytes, - kbps)\n");
}

}  // namespace
