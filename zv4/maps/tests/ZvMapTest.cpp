// The memory areas: the registry and its factory, the configuration's "Maps" section, and
// the simple classes through the memory access layer against the plain sparse target.
#include <QDir>
#include <QSettings>

#include <cstring>

#include "MapsTestSupport.h"
#include "TargetMemory.h"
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
  EXPECT_EQ(typeid(*MapCreate(1, {1, 0}, {1, 1})), typeid(ZvMap));
  EXPECT_EQ(typeid(*MapCreate(3, {1, 0}, {1, 1})), typeid(ZvGenFlashMap));
  EXPECT_EQ(typeid(*MapCreate(5, {1, 0}, {1, 1})), typeid(ZvMonFlashMap));
  EXPECT_EQ(typeid(*MapCreate(7, {1, 0}, {1, 1})), typeid(ZvMonFlashMap));
  EXPECT_EQ(typeid(*MapCreate(8, {1, 0}, {1, 1})), typeid(ZvMap));
  EXPECT_EQ(typeid(*MapCreate(15, {1, 0}, {1, 1})), typeid(ZvForbiddenMap));
  EXPECT_EQ(typeid(*MapCreate(16, {1, 0}, {1, 1})), typeid(ZvDbgMonMap));
  EXPECT_EQ(typeid(*MapCreate(17, {1, 0}, {1, 1})), typeid(ZvEFM32IntMap));
  EXPECT_EQ(typeid(*MapCreate(18, {1, 0}, {1, 1})), typeid(ZvReMap));
  EXPECT_EQ(typeid(*MapCreate(19, {1, 0}, {1, 1})), typeid(ZvDa14xxxSpiMap));
  EXPECT_EQ(typeid(*MapCreate(21, {1, 0}, {1, 1})), typeid(ZvSc144xxMipsSpiMap));
  EXPECT_EQ(typeid(*MapCreate(22, {1, 0}, {1, 1})), typeid(ZvMap));
  EXPECT_EQ(typeid(*MapCreate(23, {1, 0}, {1, 1})), typeid(ZvK2xIntMap));
  EXPECT_EQ(typeid(*MapCreate(24, {1, 0}, {1, 1})), typeid(ZvK2xIntMap));
  EXPECT_EQ(typeid(*MapCreate(25, {1, 0}, {1, 1})), typeid(ZvNRf5xIntMap));
  EXPECT_EQ(typeid(*MapCreate(30, {1, 0}, {1, 1})), typeid(ZvDa1469xSpiMap));
  // Chip support that is not part of this build: the area is kept, a load stops at it.
  ZvMap* lmx = MapCreate(4, {1, 0}, {1, 1});
  EXPECT_EQ(typeid(*lmx), typeid(ZvUnsupportedMap));
  ScopedPrintCapture out;
  MapGeometry g{};
  EXPECT_FALSE(lmx->Control(MapOpen, &g, nullptr));
  EXPECT_EQ(out.Text(), "LMX510x internal flash: not supported in this build.\n");
  // A builder installed by chip support takes over the type.
  MapSetBuilder(26, [](uint32_t T, TargetAddress S, TargetAddress E, TargetAddress) -> ZvMap* {
    return new ZvForbiddenMap(T, S, E);
  });
  EXPECT_EQ(typeid(*MapCreate(26, {1, 0}, {1, 1})), typeid(ZvForbiddenMap));
  MapSetBuilder(26, nullptr);
  EXPECT_EQ(typeid(*MapCreate(26, {1, 0}, {1, 1})), typeid(ZvUnsupportedMap));

  // Only the remapping area keeps its offset; others get {0, 0}.
  EXPECT_EQ(MapCreateEx(18, {1, 0x10}, {1, 0x20}, {3, 0x400})->Offset, (TargetAddress{3, 0x400}));
  EXPECT_EQ(MapCreateEx(1, {1, 0x10}, {1, 0x20}, {3, 0x400})->Offset, (TargetAddress{0, 0}));
  // Start and End are stored as given, even reversed.
  ZvMap* reversed = MapCreate(2, {1, 0x500}, {1, 0x100});
  EXPECT_EQ(reversed->End.Address, 0x100u);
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
