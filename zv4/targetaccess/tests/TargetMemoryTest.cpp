// Connection and memory access through MirkApi.so and the virtual probe: the split at the
// address wrap and at memory-map edges, both byte orders, failures passed up.
#include <tuple>

#include "Faults.h"
#include "PvProtocol.h"
#include "Sdb.h"
#include "TargetFixture.h"
#include "TargetId.h"

using pvsim::AccessOp;
using pvsim::MemSpace;

namespace {
// A memory map of the memory-map family, reduced to what the memory layer sees: it
// answers reads with its own fill and records what reached it.
struct RecordingMap : TargetMap {
  RecordingMap(int32_t Space, uint32_t First, uint32_t Last, uint8_t Fill = 0x5A)
      : FillByte(Fill) {
    Start = {Space, First};
    End = {Space, Last};
  }
  ReadVerdict Read(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) override {
    Reads.emplace_back(Space, Address, Length);
    std::memset(Buffer, FillByte, Length);
    return ReadResult;
  }
  bool Write(int32_t Space, uint32_t Address, const void*, uint32_t Length, uint32_t Flags) override {
    Writes.emplace_back(Space, Address, Length);
    LastFlags = Flags;
    return WriteResult;
  }
  uint8_t FillByte;
  bool WriteResult = true;
  bool ReadResult = true;
  uint32_t LastFlags = 0;
  std::vector<std::tuple<int32_t, uint32_t, uint32_t>> Reads, Writes;
};

class MemoryTest : public TargetTest {
 protected:
  void SetUp() override {
    TargetTest::SetUp();
    Connect();
    ClearAccesses();
  }
  // An area in the memory layer's list (which owns it until the fixture clears it).
  RecordingMap& AddArea(int32_t Space, uint32_t First, uint32_t Last) {
    auto* area = new RecordingMap(Space, First, Last);
    AddTargetArea(area);
    return *area;
  }
  void Load(uint32_t Address, std::vector<uint8_t> Bytes) {
    WithTarget([&](pvsim::SparseTarget& t) { t.Memory(MemSpace::Swd).Load(Address, Bytes); });
  }
  std::vector<uint8_t> Peek(uint32_t Address, uint32_t Length) {
    return WithTarget([&](pvsim::SparseTarget& t) { return t.Memory(MemSpace::Swd).Peek(Address, Length); });
  }
  // (address, length) of every SWD memory access the target saw.
  std::vector<std::pair<uint32_t, uint32_t>> SwdAccesses(AccessOp Op) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& r : Accesses(Op))
      if (r.Unit == uint8_t(MemSpace::Swd)) out.emplace_back(r.Address, r.Length);
    return out;
  }
};

using Pieces = std::vector<std::pair<uint32_t, uint32_t>>;

TEST_F(MemoryTest, ConnectOpensTheProbeAndIdentifiesTheTarget) {
  // Connected in SetUp; a second connect after a disconnect reloads the library.
  std::string tip;
  static std::string* tipOut = &tip;
  TargetSeams.SetInterfaceToolTip = [](const char* T) { *tipOut = T; };
  WithTarget([](pvsim::SparseTarget& t) { t.Tap().SetIdCode(0x2BA01477); });
  ScopedPrintCapture out;
  DisconnectTarget();
  EXPECT_FALSE(ProbeLibraryBound());
  ConnectTarget();
  EXPECT_TRUE(ProbeLibraryBound());
  EXPECT_NE(out.Text().find("Using any ICE.\n"), std::string::npos);
  EXPECT_EQ(out.Text().find("No target"), std::string::npos);
  EXPECT_EQ(tip.rfind("JTAG Device ID is 2BA01477\n  Manufacturer: 0x23B ARM Limited\n"
                      "  Product: 0xBA01 SW-DP\n  Revision: 0x2", 0), 0u) << tip;
  EXPECT_EQ(IdentifiedCpu, uint32_t(kCpuCortexM));
  // The probe got the interface block for SWD and a Cortex-M: interface 4, CPU 3, module 3.
  const auto block = Probes[0]->With([](pvsim::ProbeModel& m) { return m.ConfigBlock(1); });
  ASSERT_GE(block.size(), 28u);
  uint32_t words[7];
  std::memcpy(words, block.data(), 28);
  EXPECT_EQ(words[1], 4u);
  EXPECT_EQ(words[3], 3u);
  EXPECT_EQ(words[5], 3u);
}

TEST_F(MemoryTest, WithoutAConnectRoutineThereIsNoTarget) {
  ScopedPrintCapture out;
  RegisterDebugModule(kModuleSwd, nullptr);
  ConnectTarget();
  EXPECT_NE(out.Text().find("*** No target on Pluvo ***"), std::string::npos);
}

TEST_F(MemoryTest, ReadsSplitAtTheAddressWrap) {
  ZvConfig.MaxAddress = 0xFFFFFF;
  Load(0xFFFFF8, {1, 2, 3, 4, 5, 6, 7, 8});
  Load(0, {9, 10, 11, 12, 13, 14, 15, 16});
  uint8_t buffer[16];
  ReadTargetMemory(1, 0xFFFFF8, buffer, 16);
  EXPECT_EQ(SwdAccesses(AccessOp::MemRead), (Pieces{{0xFFFFF8, 8}, {0, 8}}));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(buffer[i], i + 1);
  // A MaxAddress of all ones lets one access cover the top of the space.
  ZvConfig.MaxAddress = 0xFFFFFFFF;
  ClearAccesses();
  ReadTargetMemory(1, 0xFFFFFFF0, buffer, 16);
  EXPECT_EQ(SwdAccesses(AccessOp::MemRead), (Pieces{{0xFFFFFFF0, 16}}));
}

TEST_F(MemoryTest, WritesSplitAtTheAddressWrap) {
  ZvConfig.MaxAddress = 0xFFFF;
  const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_TRUE(WriteTargetMemory(1, 0xFFFD, data, 6));
  EXPECT_EQ(SwdAccesses(AccessOp::MemWrite), (Pieces{{0xFFFD, 3}, {0, 3}}));
  EXPECT_EQ(Peek(0xFFFD, 3), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(Peek(0, 3), (std::vector<uint8_t>{4, 5, 6}));
}

// The 16- and 32-bit accessors across the wrap, in both byte orders.
TEST_F(MemoryTest, AccessorsKeepTheByteOrderAcrossTheWrap) {
  ZvConfig.MaxAddress = 0xFFFF;
  for (uint32_t endian : {0u, 1u}) {
    SCOPED_TRACE(endian);
    ZvConfig.Endian = endian;
    Load(0xFFFE, {0x12, 0x34});
    Load(0, {0x56, 0x78});
    EXPECT_EQ(ReadTarget32(1, 0xFFFE), endian ? 0x12345678u : 0x78563412u);
    EXPECT_EQ(ReadTarget16(1, 0xFFFF), endian ? 0x3456u : 0x5634u);
    EXPECT_EQ(ReadTarget8(1, 0), 0x56);
    ASSERT_TRUE(WriteTarget32(1, 0xFFFF, 0xA1B2C3D4));
    EXPECT_EQ(Peek(0xFFFF, 1)[0], endian ? 0xA1 : 0xD4);
    EXPECT_EQ(Peek(0, 3), endian ? (std::vector<uint8_t>{0xB2, 0xC3, 0xD4})
                                 : (std::vector<uint8_t>{0xC3, 0xB2, 0xA1}));
    ASSERT_TRUE(WriteTarget16(1, 0x100, 0x1234));
    EXPECT_EQ(Peek(0x100, 2), endian ? (std::vector<uint8_t>{0x12, 0x34})
                                     : (std::vector<uint8_t>{0x34, 0x12}));
    ASSERT_TRUE(WriteTarget8(1, 0x102, 0x99));
    EXPECT_EQ(Peek(0x102, 1)[0], 0x99);
  }
}

TEST_F(MemoryTest, ReadsSplitAtMapEdges) {
  RecordingMap& map = AddArea(1, 0x20000010, 0x2000001F);
  uint8_t buffer[32];
  // Starts 4 bytes before the map: 4 raw, 12 through the map (cut at the map's end).
  Load(0x2000000C, {1, 2, 3, 4});
  ReadTargetMemory(1, 0x2000000C, buffer, 16);
  EXPECT_EQ(SwdAccesses(AccessOp::MemRead), (Pieces{{0x2000000C, 4}}));
  EXPECT_EQ(map.Reads, (decltype(map.Reads){{1, 0x20000010, 12}}));
  EXPECT_EQ(buffer[3], 4);
  EXPECT_EQ(buffer[4], 0x5A);
  // Five bytes that end on the map's first byte.
  ClearAccesses();
  map.Reads.clear();
  ReadTargetMemory(1, 0x2000000C, buffer, 5);
  EXPECT_EQ(SwdAccesses(AccessOp::MemRead), (Pieces{{0x2000000C, 4}}));
  EXPECT_EQ(map.Reads, (decltype(map.Reads){{1, 0x20000010, 1}}));
  // Through the map's end and out again: map, then raw from the byte behind it.
  ClearAccesses();
  map.Reads.clear();
  ReadTargetMemory(1, 0x2000001C, buffer, 8);
  EXPECT_EQ(map.Reads, (decltype(map.Reads){{1, 0x2000001C, 4}}));
  EXPECT_EQ(SwdAccesses(AccessOp::MemRead), (Pieces{{0x20000020, 4}}));
  // Another space never meets the map; with no area of its own it reaches no CPU memory
  // either (the probe's access has no space: it would read the CPU's bytes at that address).
  ClearAccesses();
  map.Reads.clear();
  ReadTargetMemory(2, 0x2000000C, buffer, 16);
  EXPECT_TRUE(map.Reads.empty());
  EXPECT_TRUE(SwdAccesses(AccessOp::MemRead).empty());
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 16), std::vector<uint8_t>(16, kUnreadableFill));
  EXPECT_FALSE(WriteTargetMemory(6, 0x2000000C, buffer, 4));
  EXPECT_TRUE(SwdAccesses(AccessOp::MemWrite).empty());
  // With the maps switched off everything goes raw.
  ClearAccesses();
  MemoryMapEnabled = 0;
  ReadTargetMemory(1, 0x2000000C, buffer, 16);
  MemoryMapEnabled = 1;
  EXPECT_TRUE(map.Reads.empty());
  EXPECT_EQ(SwdAccesses(AccessOp::MemRead), (Pieces{{0x2000000C, 16}}));
}

TEST_F(MemoryTest, WritesGoToTheMapTheyStartIn) {
  RecordingMap& map = AddArea(1, 0x20000010, 0x2000001F);
  uint8_t data[32] = {};
  // Starting inside: the whole remaining piece to the map in one call, with the flags.
  EXPECT_TRUE(WriteTargetMemoryEx(1, 0x20000018, data, 32, 1));
  EXPECT_EQ(map.Writes, (decltype(map.Writes){{1, 0x20000018, 32}}));
  EXPECT_EQ(map.LastFlags, 1u);
  EXPECT_TRUE(SwdAccesses(AccessOp::MemWrite).empty());
  // The map's failure is the call's failure.
  map.WriteResult = false;
  EXPECT_FALSE(WriteTargetMemory(1, 0x20000010, data, 4));
  // Starting before: raw over the map's range.
  map.Writes.clear();
  EXPECT_TRUE(WriteTargetMemory(1, 0x2000000C, data, 16));
  EXPECT_TRUE(map.Writes.empty());
  EXPECT_EQ(SwdAccesses(AccessOp::MemWrite), (Pieces{{0x2000000C, 16}}));
}

TEST_F(MemoryTest, AreasAreWalkedInTheirOrder) {
  // Added out of order, kept by start; equal starts in the order added. The first area
  // in that order that holds a byte takes it.
  RecordingMap& late = AddArea(1, 0x20000100, 0x200001FF);
  RecordingMap& early = AddArea(1, 0x20000000, 0x200000FF);
  RecordingMap& second = AddArea(1, 0x20000000, 0x200001FF);
  EXPECT_EQ((std::vector<TargetMap*>(TargetAreas.begin(), TargetAreas.end())),
            (std::vector<TargetMap*>{&early, &second, &late}));
  uint8_t buffer[0x200];
  ReadTargetMemory(1, 0x200000F0, buffer, 0x20);
  EXPECT_EQ(early.Reads, (decltype(early.Reads){{1, 0x200000F0, 0x10}}));
  EXPECT_EQ(second.Reads, (decltype(second.Reads){{1, 0x20000100, 0x10}}));
  EXPECT_TRUE(late.Reads.empty());
  EXPECT_EQ(FindTargetAreaOfType(0), &early);
  // Deleting one while walking leaves the walk on the next.
  TargetAreaPosition next = DeleteTargetArea(std::next(TargetAreas.begin()));
  EXPECT_EQ(*next, &late);
  EXPECT_EQ(TargetAreas.size(), 2u);
  ClearTargetAreas();
  EXPECT_TRUE(TargetAreas.empty());
}

// How far a block may go in one access and still be taken as its bytes would be one by
// one: no area in it, no address wrap inside it.
TEST_F(MemoryTest, PlainRunsEndAtAreasAndAtTheWrap) {
  AddArea(1, 0x1000, 0x1FFF);
  AddArea(1, 0x3000, 0x30FF);
  AddArea(2, 0x0800, 0x0FFF);
  struct Case {
    bool Up;
    int32_t Space;
    uint32_t At;  // Up: the first byte; down: the last
    uint32_t Limit, MaxAddress, Expected;
  };
  const Case cases[] = {
      {true, 1, 0x0F00, 0x1000, 0xFFFFFFFF, 0x100},   // up to the next area's start
      {true, 1, 0x1000, 0x10, 0xFFFFFFFF, 0},         // an area holds the first byte
      {true, 1, 0x1FFF, 0x10, 0xFFFFFFFF, 0},
      {true, 1, 0x2000, 0x4000, 0xFFFFFFFF, 0x1000},
      {true, 1, 0x3100, 0x1000, 0xFFFFFFFF, 0x1000},  // behind every area: the limit
      {true, 3, 0x1000, 0x1000, 0xFFFFFFFF, 0x1000},  // no area in that space
      {true, 2, 0x0000, 0x1000, 0xFFFFFFFF, 0x800},
      {true, 1, 0xFFF0, 0x100, 0xFFFF, 0x10},         // up to the address wrap
      {true, 1, 0x10000, 0x100, 0xFFFF, 0x100},       // above it: as the bytes go, unwrapped
      {true, 1, 0xFFFFFFF0, 0x100, 0xFFFFFFFF, 0x10}, // up to the 32-bit wrap
      {true, 1, 0xFFFFFFF0, 0x100, 0xFFFF, 0x10},
      {false, 1, 0x2FFF, 0x2000, 0xFFFFFFFF, 0x1000}, // down to the area below
      {false, 1, 0x3000, 0x10, 0xFFFFFFFF, 0},
      {false, 1, 0x0FFF, 0x2000, 0xFFFFFFFF, 0x1000}, // down to address 0
      {false, 1, 0x40FF, 0x2000, 0xFFFFFFFF, 0x1000},
      {false, 2, 0x1FFF, 0x2000, 0xFFFFFFFF, 0x1000},
      {false, 1, 0x10005, 0x100, 0xFFFF, 6},          // down to the address wrap
      {false, 1, 0xFFFFFFFF, 0x100, 0xFFFFFFFF, 0x100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.Up ? "up from " : "down from ") << std::hex << c.Space << ":" << c.At);
    ZvConfig.MaxAddress = c.MaxAddress;
    EXPECT_EQ(c.Up ? PlainBytesUp(c.Space, c.At, c.Limit) : PlainBytesDown(c.Space, c.At, c.Limit), c.Expected);
  }
  // With the areas switched off only the wrap counts.
  ZvConfig.MaxAddress = 0xFFFFFFFF;
  MemoryMapEnabled = 0;
  EXPECT_EQ(PlainBytesUp(1, 0x1000, 0x10), 0x10u);
  EXPECT_EQ(PlainBytesDown(1, 0x30FF, 0x200), 0x200u);
  MemoryMapEnabled = 1;
}

TEST_F(MemoryTest, FailedWritesAreReported) {
  // The probe's reply to the next memory write never reads back: the write fails.
  pvsim::Fault fault;
  fault.Kind = pvsim::FaultKind::FailedRead;
  fault.Command = kPvCmdSwdWriteMem;
  Probes[0]->Faults().Add(fault);
  const uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_FALSE(WriteTargetMemory(1, 0x20000000, data, 4));
  EXPECT_NE(LastProbeError, 0u);
}

TEST_F(MemoryTest, SpacesWithoutTarget) {
  uint8_t buffer[4] = {1, 2, 3, 4};
  ReadTargetMemory(0, 0x100, buffer, 4);
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_EQ(buffer[3], 0xEE);
  EXPECT_FALSE(WriteTargetMemory(0, 0x100, buffer, 4));
  EXPECT_FALSE(WriteTargetMemoryRaw(0, 0x100, buffer, 4));
  EXPECT_TRUE(Accesses(AccessOp::MemWrite).empty());
  // Space 14 is the loaded program image.
  TargetSeams.SdbReadCode = [](int32_t, uint32_t Address, void* Buffer, uint32_t Length) {
    std::memset(Buffer, int(Address & 0xFF), Length);
    return true;
  };
  EXPECT_TRUE(ReadTargetMemoryRaw(kSpaceImage, 0x42, buffer, 4));
  EXPECT_EQ(buffer[2], 0x42);
  EXPECT_TRUE(Accesses(AccessOp::MemRead).empty());
}

TEST_F(MemoryTest, ModulesWithoutMemoryAccessLeaveBuffersAlone) {
  ZvConfig.DebugModule = kModuleOci;
  uint8_t buffer[4] = {1, 2, 3, 4};
  EXPECT_FALSE(ReadTargetMemoryRaw(1, 0, buffer, 4));
  EXPECT_EQ(buffer[0], 1);
  // The accessors start from the fill, never from whatever the stack held.
  EXPECT_EQ(ReadTarget32(1, 0), 0xEEEEEEEEu);
  EXPECT_EQ(ReadTarget16(1, 0), 0xEEEEu);
  EXPECT_EQ(ReadTarget8(1, 0), 0xEE);
  EXPECT_FALSE(WriteTarget32(1, 0, 5));
}

TEST_F(MemoryTest, VariablesByLocationKind) {
  Load(0x20000104, {0xAA, 0xBB});
  uint8_t buffer[2];
  SdbLocation address(kLocAddress, 0x20000100);
  ReadLocationValue(&address, 4, buffer, 2);
  EXPECT_EQ(buffer[0], 0xAA);
  EXPECT_EQ(buffer[1], 0xBB);
  for (int32_t kind : {kLocOptimized, kLocSpace8051, kLocSpi, kLocRelocatable}) {
    SdbLocation other(kind, 0x20000100);
    buffer[0] = 0;
    ReadLocationValue(&other, 0, buffer, 2);
    EXPECT_EQ(buffer[0], 0xEE) << kind;
  }
  // A register location goes to the CPU module's reader.
  static int calls = 0;
  struct Reader : CpuModule {
    void InstallHooks() override {}
    CpuBreakWords BreakWords() const override { return {2, 0xBE00}; }
    void Reset(uint8_t) override {}
    void ReadLocation(const SdbLocation*, int32_t, uint8_t* B, uint32_t) override {
      ++calls;
      B[0] = 7;
    }
    void StartFromVectorTable(uint32_t, const uint32_t*, bool) override {}
  };
  static Reader reader;
  RegisterCpuModule(kCpuCortexM, &reader);
  SdbLocation reg(kLocArmReg, 3);
  ReadLocationValue(&reg, 0, buffer, 2);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(buffer[0], 7);
}
}  // namespace
