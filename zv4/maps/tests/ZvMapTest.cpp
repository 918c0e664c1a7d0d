// The memory areas: the registry and its factory, the configuration's "Maps" section, and
// the simple classes through the memory access layer against the plain sparse target.
#include <QDir>
#include <QSettings>

#include <cstring>

#include "MapsTestSupport.h"
#include "TargetMemory.h"
#include "ZvAddressExpr.h"
#include "ZvConfigSeams.h"
#include "ZvFlashTypes.h"
#include "ZvMonMaps.h"

namespace {
std::vector<uint32_t> Types() {
  std::vector<uint32_t> out;
  for (const ZvMap* map : MapRegistry) out.push_back(map->Type);
  return out;
}

class RegistryTest : public testing::Test {
 protected:
  void SetUp() override { ResetMapsModule(); }
  void TearDown() override { ResetMapsModule(); }
};
}  // namespace

TEST_F(RegistryTest, AreasAreOrderedByStartAndEqualStartsKeepTheirOrderOfCreation) {
  ZvMap* a = MapCreate(MapTypeAlign16, {1, 0x2000}, {1, 0x2FFF});
  ZvMap* b = MapCreate(MapTypeAlign32, {1, 0x1000}, {1, 0x1FFF});
  ZvMap* c = MapCreate(MapTypeAlign8, {1, 0x2000}, {1, 0x20FF});
  ZvMap* d = MapCreate(MapTypeAlign16, {6, 0}, {6, 0xFF});
  ZvMap* e = MapCreate(MapTypeForbidden, {-1, 0xFFFFFFFF}, {-1, 0xFFFFFFFF});
  ZvMap* f = MapCreate(MapTypeAlign32, {1, 0x80000000}, {1, 0x8000FFFF});
  std::vector<ZvMap*> order(MapRegistry.begin(), MapRegistry.end());
  // Space as a signed number first, then the address as an unsigned number.
  EXPECT_EQ(order, (std::vector<ZvMap*>{e, b, a, c, f, d}));
  EXPECT_EQ(MapFindByType(MapTypeAlign16), a);  // the earlier of two in registry order
  EXPECT_EQ(MapFindByType(MapTypeAlign32), b);
  EXPECT_EQ(MapFindByType(MapTypeRemap), nullptr);
  EXPECT_EQ(MapFindAt(1, 0x2050), a);
  EXPECT_EQ(MapFindAt(1, 0x3000), nullptr);
}

TEST_F(RegistryTest, TheFactoryBuildsTheClassOfEachType) {
  for (uint32_t type : {0u, 10u, 11u, 12u, 13u, 14u, 31u, 1000u}) {
    EXPECT_EQ(MapCreateEx(type, {1, 0}, {1, 0xFF}, {1, 0x100}), nullptr) << type;
    EXPECT_TRUE(MapRegistry.empty()) << type;
  }
  // Each in a range of its own: two flash areas may not share bytes.
  uint32_t next = 0;
  auto Made = [&next](uint32_t Type) {
    next += 0x100;
    ZvMap* map = MapCreate(Type, {1, next}, {1, next + 1});
    EXPECT_NE(map, nullptr) << Type << ": " << MapRefusalText();
    return map ? map : MapCreate(MapTypeAlign8, {1, 0xF0000000 + next}, {1, 0xF0000000 + next});
  };
  EXPECT_EQ(typeid(*Made(1)), typeid(ZvMap));
  EXPECT_EQ(typeid(*Made(3)), typeid(ZvGenFlashMap));
  EXPECT_EQ(typeid(*Made(5)), typeid(ZvMonFlashMap));
  EXPECT_EQ(typeid(*Made(7)), typeid(ZvMonFlashMap));
  EXPECT_EQ(typeid(*Made(8)), typeid(ZvMap));
  EXPECT_EQ(typeid(*Made(15)), typeid(ZvForbiddenMap));
  EXPECT_EQ(typeid(*Made(16)), typeid(ZvDbgMonMap));
  EXPECT_EQ(typeid(*Made(17)), typeid(ZvEFM32IntMap));
  EXPECT_EQ(typeid(*Made(18)), typeid(ZvReMap));
  EXPECT_EQ(typeid(*Made(19)), typeid(ZvDa14xxxSpiMap));
  EXPECT_EQ(typeid(*Made(21)), typeid(ZvSc144xxMipsSpiMap));
  EXPECT_EQ(typeid(*Made(22)), typeid(ZvMap));
  EXPECT_EQ(typeid(*Made(23)), typeid(ZvK2xIntMap));
  EXPECT_EQ(typeid(*Made(24)), typeid(ZvK2xIntMap));
  EXPECT_EQ(typeid(*Made(25)), typeid(ZvNRf5xIntMap));
  EXPECT_EQ(typeid(*Made(30)), typeid(ZvDa1469xSpiMap));
  // Chip support that is not part of this build: the area is kept, a load stops at it.
  ZvMap* lmx = Made(4);
  EXPECT_EQ(typeid(*lmx), typeid(ZvUnsupportedMap));
  ScopedPrintCapture out;
  MapGeometry g{};
  EXPECT_FALSE(lmx->Control(MapOpen, &g, nullptr));
  EXPECT_EQ(out.Text(), "LMX510x internal flash: not supported in this build.\n");
  // A builder installed by chip support takes over the type.
  MapSetBuilder(26, [](uint32_t T, TargetAddress S, TargetAddress E, TargetAddress) -> ZvMap* {
    return new ZvForbiddenMap(T, S, E);
  });
  EXPECT_EQ(typeid(*Made(26)), typeid(ZvForbiddenMap));
  MapSetBuilder(26, nullptr);
  EXPECT_EQ(typeid(*Made(26)), typeid(ZvUnsupportedMap));

  // Only the remapping area keeps its offset; others get {0, 0}.
  EXPECT_EQ(MapCreateEx(18, {1, 0x10}, {1, 0x20}, {3, 0x400})->Offset, (TargetAddress{3, 0x400}));
  EXPECT_EQ(MapCreateEx(1, {1, 0x10}, {1, 0x20}, {3, 0x400})->Offset, (TargetAddress{0, 0}));
  // An area that ends before it starts holds nothing: it is not made.
  EXPECT_EQ(MapCreate(2, {1, 0x500}, {1, 0x100}), nullptr);
  EXPECT_EQ(MapRefusalText(), "32-bit alignment 00000500..00000100 ends before it starts");
}

// The map set's own check: two flash areas never share a byte, wherever they come from;
// every other overlap stays possible. The comparison is of locations, so areas that end at
// the top of the space do not wrap.
struct MapSetCase {
  const char* Name;
  uint32_t FirstType;
  TargetAddress FirstStart, FirstEnd;
  uint32_t Type;
  TargetAddress Start, End;
  const char* Refusal;  // "": the second area is made
};

const MapSetCase kMapSets[] = {
    {"nested", 25, {1, 0}, {1, 0x3FFFF}, 25, {1, 0x10000}, {1, 0x1FFFF},
     "nRF5x flash 00010000..0001FFFF overlaps nRF5x flash 00000000..0003FFFF at 00010000..0001FFFF "
     "(two flash areas cannot share bytes)"},
    {"around", 25, {1, 0x10000}, {1, 0x1FFFF}, 25, {1, 0}, {1, 0x3FFFF},
     "nRF5x flash 00000000..0003FFFF overlaps nRF5x flash 00010000..0001FFFF at 00010000..0001FFFF "
     "(two flash areas cannot share bytes)"},
    {"overlapping", 25, {1, 0}, {1, 0x1FFFF}, 25, {1, 0x1F000}, {1, 0x2FFFF},
     "nRF5x flash 0001F000..0002FFFF overlaps nRF5x flash 00000000..0001FFFF at 0001F000..0001FFFF "
     "(two flash areas cannot share bytes)"},
    {"one_byte", 3, {1, 0x1000}, {1, 0x1FFF}, 17, {1, 0x1FFF}, {1, 0x1FFF},
     "EFM32 internal flash 00001FFF..00001FFF overlaps General external flash 00001000..00001FFF at "
     "00001FFF..00001FFF (two flash areas cannot share bytes)"},
    {"identical", 25, {1, 0}, {1, 0x3FFFF}, 25, {1, 0}, {1, 0x3FFFF},
     "nRF5x flash 00000000..0003FFFF overlaps nRF5x flash 00000000..0003FFFF at 00000000..0003FFFF "
     "(two flash areas cannot share bytes)"},
    {"whole_space", 25, {1, 0}, {1, 0xFFFFFFFF}, 3, {1, 0xFFFFFF00}, {1, 0xFFFFFFFF},
     "General external flash FFFFFF00..FFFFFFFF overlaps nRF5x flash 00000000..FFFFFFFF at "
     "FFFFFF00..FFFFFFFF (two flash areas cannot share bytes)"},
    {"touching", 25, {1, 0}, {1, 0x1FFFF}, 25, {1, 0x20000}, {1, 0x3FFFF}, ""},
    {"touching_the_top", 17, {1, 0}, {1, 0xFFFFFEFF}, 24, {1, 0xFFFFFF00}, {1, 0xFFFFFFFF}, ""},
    {"other_space", 25, {1, 0}, {1, 0x3FFFF}, 19, {6, 0}, {6, 0x3FFFF}, ""},
    {"alignment_over_flash", 2, {1, 0}, {1, 0xFFFFFFFF}, 25, {1, 0}, {1, 0x3FFFF}, ""},
    {"forbidden_in_flash", 25, {1, 0}, {1, 0x3FFFF}, 15, {1, 0x1000}, {1, 0x1FFF}, ""},
    {"reversed", 2, {1, 0x40000000}, {1, 0x4000FFFF}, 25, {1, 0x2000}, {1, 0x1FFF},
     "nRF5x flash 00002000..00001FFF ends before it starts"},
    {"across_spaces", 2, {1, 0x40000000}, {1, 0x4000FFFF}, 25, {1, 0}, {6, 0xFFF},
     "nRF5x flash 00000000..SPI:FFF starts in one memory space and ends in another"},
};

class MapSetTest : public RegistryTest, public testing::WithParamInterface<MapSetCase> {};

INSTANTIATE_TEST_SUITE_P(Sets, MapSetTest, testing::ValuesIn(kMapSets),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_P(MapSetTest, TwoFlashAreasNeverShareAByte) {
  const MapSetCase& c = GetParam();
  ZvMap* first = MapCreate(c.FirstType, c.FirstStart, c.FirstEnd);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(MapRefusal(c.Type, c.Start, c.End), c.Refusal);
  // Replacing the first area by the second is another set: only the reversed one is refused.
  const bool bounds = std::string(c.Name) == "reversed" || std::string(c.Name) == "across_spaces";
  EXPECT_EQ(MapRefusal(c.Type, c.Start, c.End, first).empty(), !bounds);
  ZvMap* second = MapCreate(c.Type, c.Start, c.End);
  EXPECT_EQ(second == nullptr, *c.Refusal != 0);
  EXPECT_EQ(MapRefusalText(), c.Refusal);
  EXPECT_EQ(MapRegistry.size(), *c.Refusal ? 1u : 2u);
  // The same check for an area that chip code builds itself.
  if (*c.Refusal) EXPECT_EQ(MapInsert(new ZvMap(c.Type, c.Start, c.End)), nullptr);
  // A type that makes no area says no reason.
  EXPECT_EQ(MapCreate(12, c.Start, c.End), nullptr);
  EXPECT_EQ(MapRefusalText(), "");
}

TEST_F(RegistryTest, DeletingDuringAWalkKeepsTheWalkGoing) {
  for (uint32_t i = 0; i < 6; ++i) MapCreate(i % 2 ? MapTypeAlign8 : MapTypeAlign16, {1, i * 0x100}, {1, i * 0x100 + 0xFF});
  for (MapPosition it = MapRegistry.begin(); it != MapRegistry.end();)
    it = (*it)->Type == MapTypeAlign8 ? MapDelete(it) : std::next(it);
  EXPECT_EQ(Types(), (std::vector<uint32_t>{1, 1, 1}));
  EXPECT_TRUE(MapDelete(*MapRegistry.begin()));
  ZvForbiddenMap outside(15, {1, 0}, {1, 0});
  EXPECT_FALSE(MapDelete(&outside));
  EXPECT_EQ(MapRegistry.size(), 2u);
  MapDeleteAll();
  EXPECT_TRUE(MapRegistry.empty());
}

TEST(MapTypeNames, TheTableInCodeOrder) {
  EXPECT_STREQ(MapTypeName(0), "None");
  EXPECT_STREQ(MapTypeName(3), "General external flash");
  EXPECT_STREQ(MapTypeName(10), "Infineon RAM master, banked");
  EXPECT_STREQ(MapTypeName(15), "Forbidden");
  EXPECT_STREQ(MapTypeName(25), "nRF5x flash");
  EXPECT_STREQ(MapTypeName(30), "DA1469x SPI flash");
  EXPECT_STREQ(MapTypeName(31), "");
}

// The project configuration keeps the registry in "Zv4.ini" and recreates it from there.
TEST_F(RegistryTest, TheConfigurationSavesAndRecreatesTheAreas) {
  ScopedHome home;
  TempDir folder;
  const QString old = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(folder.Path())));
  RestoreDefaultConfigHooks();
  // An area read before the registry took over the hooks moves into the registry.
  LocationPair s{1, 0x100}, e{1, 0x1FF}, o{0, 0};
  ConfigHooks.MapCreateEx(MapTypeForbidden, &s, &e, &o);
  InstallMapSeams();
  ASSERT_EQ(MapRegistry.size(), 1u);
  MapCreateEx(MapTypeRemap, {1, 0x90000000}, {1, 0x9000FFFF}, {1, 0x80000000});
  MapCreate(MapTypeNrf5x, {1, 0}, {1, 0x3FFFF});
  ResetConfigRecord();
  ASSERT_EQ(ConfigReadWrite(false), 0u);
  {
    QSettings ini("Zv4.ini", QSettings::IniFormat);
    ini.beginGroup("Map");
    EXPECT_EQ(ini.beginReadArray("Maps"), 3);
    ini.setArrayIndex(2);
    EXPECT_EQ(ini.value("Id").toUInt(), 18u);
    ini.endArray();
  }
  MapDeleteAll();
  ASSERT_EQ(ConfigReadWrite(true), 0u);
  EXPECT_EQ(Types(), (std::vector<uint32_t>{25, 15, 18}));
  const ZvMap* remap = MapFindByType(MapTypeRemap);
  EXPECT_EQ(remap->Start, (TargetAddress{1, 0x90000000}));
  EXPECT_EQ(remap->End, (TargetAddress{1, 0x9000FFFF}));
  EXPECT_EQ(remap->Offset, (TargetAddress{1, 0x80000000}));
  // The target layer lists the same areas.
  EXPECT_EQ(TargetAreas.size(), 3u);
  ClearTargetAreas();
  EXPECT_TRUE(MapRegistry.empty());
  QDir::setCurrent(old);
  RestoreDefaultConfigHooks();
  RestoreDefaultTargetSeams();
}

// ---- the simple classes through the memory access layer ------------------------------

class AreaAccessTest : public MapsTest {
 protected:
  void SetUp() override {
    MapsTest::SetUp();
    Connect();
    WithTarget([](pvsim::SparseTarget& t) {
      auto& m = t.Memory(pvsim::MemSpace::Swd);
      std::vector<uint8_t> bytes(0x200);
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
      m.Load(0x1000, bytes);
      m.Load(0x10000000, bytes);
    });
  }
};

TEST_F(AreaAccessTest, AReadIsSplitAtAForbiddenAreaAndAWriteGoesWholeByItsFirstByte) {
  MapCreate(MapTypeForbidden, {1, 0x1010}, {1, 0x101F});
  uint8_t buffer[16];
  ReadTargetMemory(1, 0x1008, buffer, 16);
  const uint8_t expected[16] = {8, 9, 10, 11, 12, 13, 14, 15, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB};
  EXPECT_EQ(0, std::memcmp(buffer, expected, 16));

  const std::vector<uint8_t> data(16, 0x77);
  EXPECT_TRUE(WriteTargetMemory(1, 0x1008, data.data(), 16));  // first byte outside: raw
  EXPECT_EQ(WithTarget([](pvsim::SparseTarget& t) {
              return t.Memory(pvsim::MemSpace::Swd).Peek(0x1008, 16);
            }),
            data);
  ClearAccesses();
  EXPECT_FALSE(WriteTargetMemory(1, 0x1010, data.data(), 4));  // inside: refused whole
  EXPECT_FALSE(WriteTargetMemory(1, 0x1018, data.data(), 16));
  EXPECT_TRUE(Accesses(pvsim::AccessOp::MemWrite).empty());
  // Reading inside touches nothing either and reads nothing: the bytes are 0xBB, the read
  // says it failed, and there is no check value (the fill is no data).
  std::memset(buffer, 0, 16);
  EXPECT_FALSE(ReadTargetMemoryChecked(1, 0x1010, buffer, 16));
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 16), std::vector<uint8_t>(16, 0xBB));
  EXPECT_TRUE(Accesses(pvsim::AccessOp::MemRead).empty());
  uint32_t crc = 0;
  EXPECT_FALSE(MapFindAt(1, 0x1010)->Check(1, 0x1010, 16, &crc));
  EXPECT_TRUE(ReadBackCrc(1, 0x1008, 8, &crc)) << "the bytes before the area read";
  EXPECT_FALSE(ReadBackCrc(1, 0x1008, 9, &crc)) << "one byte of the area among them";
}

TEST_F(AreaAccessTest, ARemappingAreaRedirectsWithA32BitWrap) {
  MapCreateEx(MapTypeRemap, {1, 0x90000000}, {1, 0x9000FFFF}, {1, 0x80000000});
  uint8_t buffer[8];
  ReadTargetMemory(1, 0x90000004, buffer, 8);  // reads 0x10000004
  const uint8_t expected[8] = {4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(0, std::memcmp(buffer, expected, 8));
  const uint8_t data[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  EXPECT_TRUE(WriteTargetMemory(1, 0x90000100, data, 4));
  EXPECT_EQ(WithTarget([](pvsim::SparseTarget& t) {
              return t.Memory(pvsim::MemSpace::Swd).Peek(0x10000100, 4);
            }),
            std::vector<uint8_t>(data, data + 4));
  // The redirected access is raw: no second pass through the registry.
  for (const auto& r : Accesses(pvsim::AccessOp::MemWrite)) EXPECT_EQ(r.Address, 0x10000100u);
}

TEST_F(AreaAccessTest, AlignmentAreasReadWriteAndCheckLikeUnmappedMemory) {
  std::vector<uint8_t> plain(32), mapped(32);
  ReadTargetMemory(1, 0x1000, plain.data(), 32);
  for (uint32_t type : {MapTypeAlign16, MapTypeAlign32, MapTypeSc144xxRom, MapTypeAlign8}) {
    MapDeleteAll();
    ZvMap* area = MapCreate(type, {1, 0x1000}, {1, 0x10FF});
    ReadTargetMemory(1, 0x1000, mapped.data(), 32);
    EXPECT_EQ(mapped, plain) << type;
    MapGeometry g{1, 2, 3, 4};
    EXPECT_TRUE(area->Control(MapOpen, &g, nullptr));
    EXPECT_EQ(g.Size, 1u);  // untouched
    EXPECT_TRUE(area->Erase(1, 0x1000, 0x100, 0));
    uint32_t crc = 0;
    ASSERT_TRUE(area->Check(1, 0x1000, 32, &crc));
    EXPECT_EQ(crc, ZlibCheckValue(plain.data(), 32)) << type;
    // Plain memory takes no compressed block: refused, nothing written.
    ClearAccesses();
    EXPECT_FALSE(area->Write(1, 0x1000, plain.data(), 4, MapWriteCompressed));
    EXPECT_TRUE(Accesses(pvsim::AccessOp::MemWrite).empty());
  }
  uint32_t crc = 0;
  EXPECT_FALSE(MapFindAt(1, 0x1000)->Check(1, 0x1000, kMaxCheckLength + 1, &crc));
}

// An alignment area only says how the probe reaches its range: an area beneath it (a
// forbidden range, a flash) serves its own bytes, whether it was made before the alignment
// area or after it, at the same start or further up.
TEST_F(AreaAccessTest, AnAlignmentAreaLeavesTheBytesOfAnAreaBeneathToThatArea) {
  for (const bool alignmentFirst : {true, false}) {
    SCOPED_TRACE(alignmentFirst ? "alignment area first" : "alignment area last");
    MapDeleteAll();
    if (alignmentFirst) MapCreate(MapTypeAlign32, {1, 0x1000}, {1, 0xFFFF});
    ZvMap* sameStart = MapCreate(MapTypeForbidden, {1, 0x1000}, {1, 0x100F});
    ZvMap* further = MapCreate(MapTypeForbidden, {1, 0x1100}, {1, 0x110F});
    ZvMap* flash = MapCreate(MapTypeGenFlash, {1, 0x8000}, {1, 0xFFFF});
    if (!alignmentFirst) MapCreate(MapTypeAlign32, {1, 0x1000}, {1, 0xFFFF});
    EXPECT_EQ(MapFindAt(1, 0x1000), sameStart);
    EXPECT_EQ(MapFindAt(1, 0x1104), further);
    EXPECT_EQ(MapFindAt(1, 0x8000), flash);
    ASSERT_NE(MapFindAt(1, 0x1080), nullptr);
    EXPECT_EQ(MapFindAt(1, 0x1080)->Type, MapTypeAlign32) << "where it alone holds the byte";
    // The memory layer: the forbidden bytes read as 0xBB, the plain ones as memory; a write
    // into a forbidden range is refused and touches nothing.
    uint8_t buffer[16];
    ReadTargetMemory(1, 0x1008, buffer, 16);
    const uint8_t expected[16] = {0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 16, 17, 18, 19, 20, 21, 22, 23};
    EXPECT_EQ(0, std::memcmp(buffer, expected, 16));
    ReadTargetMemory(1, 0x10FC, buffer, 8);
    const uint8_t across[8] = {0xFC, 0xFD, 0xFE, 0xFF, 0xBB, 0xBB, 0xBB, 0xBB};
    EXPECT_EQ(0, std::memcmp(buffer, across, 8));
    ClearAccesses();
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_FALSE(WriteTargetMemory(1, 0x1000, data, 4));
    EXPECT_FALSE(WriteTargetMemory(1, 0x1100, data, 4));
    EXPECT_TRUE(Accesses(pvsim::AccessOp::MemWrite).empty());
    EXPECT_TRUE(WriteTargetMemory(1, 0x1080, data, 4)) << "plain memory under the alignment area alone";
  }
}

TEST_F(AreaAccessTest, WithTheMemoryMapSwitchedOffTheAreasAreBypassed) {
  MapCreate(MapTypeForbidden, {1, 0x1000}, {1, 0x10FF});
  MemoryMapEnabled = 0;
  uint8_t buffer[4];
  ReadTargetMemory(1, 0x1000, buffer, 4);
  EXPECT_EQ(buffer[3], 3);
  MemoryMapEnabled = 1;
  ReadTargetMemory(1, 0x1000, buffer, 4);
  EXPECT_EQ(buffer[3], 0xBB);
}

// The debug monitor's kick descriptor names a place in the target's memory: that place
// passes the one check of every range from outside (here past the highest address) before
// anything is written there; its refusal is said once, not at every look, and the monitor
// stays out of use.
TEST_F(AreaAccessTest, ADebugMonitorKickTheAddressCheckRefusesIsNeverWritten) {
  static constexpr uint32_t kMailbox = 0x2000, kKickDesc = 0x2100, kKick = 0x40000010;
  InstallAddressExprSeams();  // the address check, as the program's symbols component installs it
  ZvConfig.MaxAddress = 0x3FFFFFFF;
  TargetSeams.GetSymbolAddress = [](const char* Name, int, CpuLocation* Out) {
    const std::string name = Name;
    if (name != "ZvDbgMonData" && name != "ZvDbgMonKick") return 0;
    *Out = {1, name == "ZvDbgMonData" ? kMailbox : kKickDesc};
    return 2;
  };
  WithTarget([&](pvsim::SparseTarget& t) {
    const uint32_t desc[3] = {kKick, 4, 0x12345678};
    t.Memory(pvsim::MemSpace::Swd).Load(kMailbox, {5, 0, 0, 0});
    t.Memory(pvsim::MemSpace::Swd).Load(kKickDesc, reinterpret_cast<const uint8_t*>(desc), 12);
  });
  DebugMonitorNotify(nullptr, kPollSymbolsLoaded);
  CpuHooks.CpuRunning = 1;
  ClearAccesses();
  Output.Clear();
  uint8_t buffer[4];
  for (const uint8_t tick : {6, 7}) {
    EXPECT_FALSE(DebugMonitorMapRead(1, 0x1000, buffer, 4));
    WithTarget([&](pvsim::SparseTarget& t) { t.Memory(pvsim::MemSpace::Swd).Load(kMailbox, {tick}); });
  }
  CpuHooks.CpuRunning = 0;
  EXPECT_FALSE(DebugMonitor.MonitorRunning);
  EXPECT_EQ(Output.Text(),
            "Error: the debug monitor's kick: 0x4 bytes at 40000010 go past the highest address 0x3FFFFFFF; "
            "the monitor is not used.\n");
  for (const auto& r : Accesses(pvsim::AccessOp::MemWrite)) EXPECT_NE(r.Address, kKick);
  EXPECT_TRUE(Accesses(pvsim::AccessOp::MemWrite).empty()) << "no request posted either";
}
