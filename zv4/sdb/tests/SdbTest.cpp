// Unit tests of the symbol database: pools and builders, locations and types, indexes and
// lookups, the load dispatcher and its simple readers, and the ELF/DWARF reader on the
// committed fixtures, including corrupt copies of them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Sdb.h"
#include "TempDir.h"

namespace {
std::vector<std::string> g_Msgs;
std::vector<uint32_t> g_Errors;
void Capture(uint32_t Code, const void* Data) {
  if (Code == 5) g_Msgs.push_back(static_cast<const char*>(Data));
  if (Code == 4) g_Errors.push_back(*static_cast<const uint32_t*>(Data));
}
bool HasMsg(const std::string& S) {
  for (auto& m : g_Msgs)
    if (m.find(S) != std::string::npos) return true;
  return false;
}

class Sdb : public ::testing::Test {
 protected:
  void SetUp() override {
    SdbInit();
    g_Msgs.clear();
    g_Errors.clear();
  }
  void TearDown() override { SdbTerminate(); }
  // A database being built, as a reader sees it.
  SdbDatabase* Build(uint32_t Flags = kSdbLoadCode | kSdbLoadSymbols) {
    g_SdbBuild.Flags = Flags;
    g_SdbBuild.Print = Capture;
    return SdbNewDatabase();
  }
  std::string Write(const std::string& Name, const std::string& Bytes) {
    std::string p = dir_.Path() + "/" + Name;
    std::ofstream(p, std::ios::binary) << Bytes;
    return p;
  }
  TempDir dir_;
};

std::string Fixture(const char* Name) {
  const char* src = std::getenv("ZV_TEST_SOURCE_DIR");
  return std::string(src ? src : ZV_SOURCE_DIR) + "/zv4/sdb/fixtures/" + Name;
}

int32_t Named(const char* T) { return SdbAddName(0, -1, 0, T, -1); }

// ---------------------------------------------------------------------------------------
// Pools and builders

TEST_F(Sdb, CodeIsStoredInChunksOf4096AndAppendedWhenContiguous) {
  SdbDatabase* db = Build();
  std::vector<uint8_t> big(10000, 0xAB), small(100, 0xCD);
  SdbAddCode(1, 0x1000, 10000, big.data());
  SdbAddCode(1, 0x1000 + 10000, 100, small.data());
  SdbAddCode(7, 0x1000 + 10100, 4, small.data());  // another kind: new chunk
  SdbAddCode(1, 0x9000, 4, small.data());          // a gap: new chunk
  SdbCodeIdx& idx = db->FirstModule->CodeIdx;
  ASSERT_EQ(idx.Count(), 5);
  const uint32_t lengths[] = {4096, 4096, 1908, 4, 4};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(static_cast<SdbCode*>(idx.At(i))->Length, lengths[i]) << i;
  EXPECT_EQ(static_cast<SdbCode*>(idx.At(2))->Data[1907], 0xCD);
}

TEST_F(Sdb, CodeNeedsTheCodeFlagAndMovesWithTheRelocation) {
  SdbDatabase* db = Build(kSdbLoadSymbols);
  uint8_t b[4] = {1, 2, 3, 4};
  SdbAddCode(1, 0, 4, b);
  EXPECT_EQ(db->FirstModule->CodeIdx.Count(), 0);
  g_SdbBuild.Flags = kSdbLoadCode;
  g_SdbBuild.RelocKind = 6;
  g_SdbBuild.RelocOffset = 0x100;
  SdbAddCode(1, 0x10, 4, b);
  auto* c = static_cast<SdbCode*>(db->FirstModule->CodeIdx.At(0));
  EXPECT_EQ(c->Kind, 6);
  EXPECT_EQ(c->Address, 0x110u);
}

TEST_F(Sdb, FixedPoolOverflowAbandonsTheLoadWithItsMessage) {
  Build();
  for (int i = 0; i < 60; ++i) ASSERT_NE(SdbAddMemInfo(i), nullptr);
  EXPECT_THROW(SdbAddMemInfo(60), SdbPoolExhausted);
  EXPECT_TRUE(HasMsg("\nERROR: SDB out of memory! [725,SdbVmem,SdbMemInfos]\n"));
}

TEST_F(Sdb, NamesAndTypeTableStartAsSpecified) {
  SdbDatabase* db = Build();
  EXPECT_EQ(SdbAddName(0, -1, 0, nullptr, -1), -1);
  EXPECT_EQ(db->Names.Count(), 0);
  int32_t i = SdbAddName(0, 5, 0, nullptr, -1);
  EXPECT_STREQ(db->Names.At(i)->Text, "");
  EXPECT_EQ(db->Names.At(i)->Parent, 5);
  EXPECT_STREQ(db->Names.At(SdbAddName(0, -1, 0, "abcdef", 3))->Text, "abc");
  EXPECT_EQ(db->Types.Count(), 100);
  EXPECT_STREQ(SdbTypeAt(&db->Types, 14)->BasicName(), "float");
  EXPECT_EQ(SdbNewType(kTypePointer, 0)->Index, 100);
  EXPECT_EQ(SdbNewType(21, 0), nullptr);
  EXPECT_EQ(SdbNewType(33, 0), nullptr);
}

TEST_F(Sdb, BuildersWithoutTheSymbolsFlagDoNothing) {
  SdbDatabase* db = Build(kSdbLoadCode);
  EXPECT_EQ(SdbAddSymbol(-1, 1, 0x100, 0), nullptr);
  EXPECT_EQ(SdbNewType(kTypePointer, 0), nullptr);
  EXPECT_EQ(db->SymAdrIdx.Count(), 0);
}

TEST_F(Sdb, BlocksNestAsChildrenAndSiblings) {
  SdbDatabase* db = Build();
  SdbBeginBlock(Named("a"), 1, 0x100);
  SdbBeginBlock(Named("b"), 1, 0x110);
  SdbAddCtxSym(1, 0x110, 8, 3, Named("x"), 10, 4);
  SdbAddCtxSym(1, 0x114, 8, 4, Named("y"), 10, 4);
  EXPECT_EQ(SdbEndBlock(), 1);
  SdbBeginBlock(Named("c"), 1, 0x120);
  EXPECT_EQ(SdbEndBlock(), 1);
  EXPECT_EQ(SdbEndBlock(), 0);
  EXPECT_EQ(SdbAddCtxSym(1, 0, 8, 1, -1, 0, 0), nullptr);  // no block open
  ASSERT_EQ(db->CtxBlockIdx.Count(), 1);
  auto* a = static_cast<SdbCtxBlock*>(db->CtxBlockIdx.At(0));
  ASSERT_NE(a->FirstChild, nullptr);
  EXPECT_EQ(a->FirstChild->Address, 0x110u);
  ASSERT_NE(a->FirstChild->NextSibling, nullptr);
  EXPECT_EQ(a->FirstChild->NextSibling->Address, 0x120u);
  ASSERT_NE(a->FirstChild->FirstSym, nullptr);
  EXPECT_EQ(a->FirstChild->FirstSym->Next->LocValue, 4u);
  EXPECT_EQ(a->FirstChild->FirstSym->Parent, db);
}

// ---------------------------------------------------------------------------------------
// Locations, types and names

TEST_F(Sdb, LocationTexts) {
  struct Case {
    int32_t Kind;
    uint32_t Value;
    bool Padded;
    const char* Text;
  } cases[] = {
      {1, 0x1234, false, "1234"},      {1, 0x1234, true, "00001234"},   {13, 0xFFFFFFF8, false, "FP(-8)"},
      {11, 5, false, "badid B:5"},     {5, 0x01020345, false, "BANK2:345"}, {5, 0x01020345, true, "BANK2:0345"},
      {5, 0x01000345, false, "CODE:345"}, {5, 0x01000345, true, "CODE:0345"}, {5, 0x05000023, false, "BIT:20.3"},
      {4, 35, false, "R4,R3"},         {4, 28, false, "CR16C reg 1C"}, {4, 46, false, "RA"},
      {9, 29, false, "SP (R29)"},      {9, 40, false, " MIPS R40"},   {8, 14, false, "LR"},
      {0, 7, false, "unknown 0:7"},    {2, 0x10, false, "SP(10)"},    {14, 0x20, false, "SDB:20"},
  };
  for (auto& c : cases) {
    SdbLocation l(c.Kind, c.Value);
    EXPECT_STREQ(l.Text(c.Padded), c.Text) << c.Kind << " " << c.Value;
  }
}

TEST_F(Sdb, TypeSizesAndMembers) {
  SdbDatabase* db = Build();
  SdbType* ptr = SdbNewType(kTypePointer, 0);
  ptr->W[0] = 5;
  SdbType* arr = SdbNewType(kTypeArray, 0);
  arr->W[0] = ptr->Index;
  arr->W[1] = 0;
  arr->W[2] = 10;
  SdbType* td = SdbNewType(kTypeTypedef, 0);
  td->W[0] = arr->Index;
  EXPECT_EQ(SdbTypeSize(&db->Types, td->Index), 40);
  EXPECT_EQ(SdbTypeSize(&db->Types, 18), 0);
  EXPECT_EQ(SdbBasicTypeSize(18), 4);

  SdbType* inner = SdbNewType(kTypeStruct, 1);
  inner->W[1] = 4;
  inner->Members()[0] = {0, Named("x"), 10};
  inner->W[3] = 1;
  SdbType* link = SdbNewType(kTypePointer, 0);
  link->W[0] = inner->Index;
  SdbType* outer = SdbNewType(kTypeStruct, 2);
  outer->W[1] = 8;
  outer->Members()[0] = {0, Named("a"), 2};
  outer->Members()[1] = {4, Named("link"), link->Index};
  outer->W[3] = 2;
  SdbMember* x = SdbFindMember(db, outer->Index, "x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x, &inner->Members()[0]);
  EXPECT_EQ(SdbFindMember(db, outer->Index, "X"), nullptr);
  // a struct that holds a pointer to itself: the search ends
  link->W[0] = outer->Index;
  EXPECT_EQ(SdbFindMember(db, outer->Index, "nothing"), nullptr);
}

TEST_F(Sdb, AliasNamesAreQualifiedByTheirTargetsParent) {
  SdbDatabase* db = Build();
  int32_t cls = Named("Cls");
  int32_t name = SdbAddName(0, cls, 0, "name", -1);
  int32_t alias = SdbAddName(1, name, 0, nullptr, 0);
  EXPECT_STREQ(SdbNameText(&db->Names, alias, false), "Cls::name");
  EXPECT_STREQ(SdbNameText(&db->Names, name, false), "name");
  EXPECT_STREQ(SdbNameText(&db->Names, SdbAddName(2, 3, 4, nullptr, 0), false), "block(3,4)");
  EXPECT_STREQ(SdbNameText(&db->Names, 999, true), "");
  // a long qualified name is cut, not overflowed
  std::string longName(3000, 'n');
  int32_t deep = SdbAddName(0, SdbAddName(0, -1, 0, longName.c_str(), -1), 0, longName.c_str(), -1);
  EXPECT_LT(std::strlen(SdbNameText(&db->Names, deep, true)), 600u);
}

// ---------------------------------------------------------------------------------------
// Indexes and lookups

TEST_F(Sdb, NameOrder) {
  EXPECT_LT(SdbCompareNames("tx9", "tx10", false), 0);
  EXPECT_LT(SdbCompareNames("tx10", "TX11", false), 0);
  EXPECT_LT(SdbCompareNames("a007", "a07", false), 0);
  EXPECT_LT(SdbCompareNames("a07", "a7", false), 0);
  EXPECT_LT(SdbCompareNames("R2", "R10", false), 0);
  EXPECT_EQ(SdbCompareNames("Main", "main", false), 0);
  EXPECT_EQ(SdbCompareNames("mai", "main", true), 0);
  EXPECT_EQ(SdbCompareNames("main_loop", "main", true), 0);
  EXPECT_NE(SdbCompareNames("main_loop", "main", false), 0);
}

TEST_F(Sdb, AddressLookupsFindExactAndNearestBelow) {
  SdbDatabase* db = Build();
  SdbAddSymbol(Named("low"), 1, 0x100, 0);
  SdbAddSymbol(Named("high"), 1, 0x200, 0);
  SdbEndLoad();
  SdbIter it = SdbFindSymbolByAddress(1, 0x180, db);
  EXPECT_EQ(it.Position, nullptr);
  ASSERT_NE(it.AtCursor<SdbSymbol>(), nullptr);
  EXPECT_EQ(it.AtCursor<SdbSymbol>()->Value, 0x100u);
  EXPECT_EQ(SdbFindSymbolByAddress(1, 0x200, nullptr).Get<SdbSymbol>()->Value, 0x200u);
  // nearest across databases only within 7168 bytes
  it = SdbFindSymbolByAddress(1, 0x200 + 0x1F00, nullptr);
  EXPECT_EQ(it.Index, &db->SymAdrIdx);
  EXPECT_EQ(it.AtCursor<SdbSymbol>()->Value, 0x200u);
  uint32_t off = 0;
  EXPECT_EQ(SdbSymbolAt(1, 0x200 + 0x1F00, &off), nullptr) << "distance beyond 7168";
  ASSERT_NE(SdbSymbolAt(1, 0x210, &off), nullptr);
  EXPECT_EQ(off, 0x10u);
}

TEST_F(Sdb, NameLookupsFlagSeveralAndAmbiguous) {
  SdbDatabase* db = Build();
  SdbAddSymbol(Named("dup"), 1, 0x300, 0);
  SdbAddSymbol(Named("dup"), 1, 0x100, 0);
  SdbAddSymbol(Named("same"), 1, 0x400, 0);
  SdbAddSymbol(Named("same"), 1, 0x400, 0);
  SdbAddSymbol(Named("main"), 1, 0x500, 0);
  SdbAddSymbol(Named("MainLoop"), 1, 0x600, 0);
  SdbEndLoad();
  SdbIter it = SdbFindSymbolByName("dup", db);
  ASSERT_NE(it.Position, nullptr);
  EXPECT_TRUE(it.Several);
  SdbSymbolList list;
  SdbListSymbols(&list, "dup", false, nullptr);
  EXPECT_TRUE(list.Ambiguous);
  EXPECT_EQ(list.Symbols.size(), 2u);
  SdbListSymbols(&list, "same", false, nullptr);
  EXPECT_TRUE(list.Unique);
  EXPECT_EQ(list.Symbols.size(), 1u);
  SdbListSymbols(&list, "mai", true, db);
  EXPECT_EQ(list.Symbols.size(), 2u);
  SdbListSymbols(&list, "nothing", false, db);
  EXPECT_FALSE(list.Unique || list.Ambiguous);
}

TEST_F(Sdb, CodeInfoSizesAndTypeNames) {
  SdbDatabase* db = Build();
  SdbAddCodeInfo(1, 0x1000, 0, 1);
  SdbAddCodeInfo(1, 0x1040, 0, 7);
  SdbAddCodeInfo(1, 0x4040, 0, 1);
  SdbType* decl = SdbNewType(kTypeStruct, 0);  // a declaration without members
  decl->W[3] = 0;
  SdbType* full = SdbNewType(kTypeStruct, 1);
  full->W[3] = 1;
  full->W[1] = 4;
  SdbAddTypeName(decl, Named("point"));
  SdbAddTypeName(full, Named("point"));
  SdbEndLoad();
  EXPECT_EQ(static_cast<SdbCodeInfo*>(db->CodeInfoIdx.At(0))->Size, 0x40u);
  EXPECT_EQ(static_cast<SdbCodeInfo*>(db->CodeInfoIdx.At(1))->Size, 0u);
  SdbIter it = SdbFindCodeInfo(1, 0x1010, nullptr);
  ASSERT_NE(it.Position, nullptr);
  EXPECT_EQ(it.Get<SdbCodeInfo>()->Info, 1);
  SdbDatabase* in = nullptr;
  EXPECT_EQ(SdbFindTypeByName("point", nullptr, &in), full);
  EXPECT_EQ(in, db);
}

// ---------------------------------------------------------------------------------------
// The load dispatcher and the simple readers

TEST_F(Sdb, DispatcherChoosesByFirstByte) {
  EXPECT_EQ(SdbLoadFile(Write("short.hex", ":000").c_str(), 0, 3, Capture, 0, 0), 1);
  EXPECT_TRUE(HasMsg(": Unknown file format."));
  g_Msgs.clear();
  EXPECT_EQ(SdbLoadFile(Write("p.bin", "pqrstuvw").c_str(), 0, 3, Capture, 0, 0), 1);
  EXPECT_TRUE(HasMsg(": Unknown file format."));
  EXPECT_FALSE(HasMsg("as "));
  EXPECT_EQ(g_SdbRoot->LastDatabase->Format, 12);
  g_Msgs.clear();
  EXPECT_EQ(SdbLoadFile(Write("k.omf", "anything").c_str(), 5, 3, Capture, 0, 0), 1);
  EXPECT_TRUE(HasMsg("as Keil OMF51"));
  EXPECT_EQ(SdbLoadFile(Write("u.dbg", "M1234567").c_str(), 0, 3, Capture, 0, 0), 1);
  EXPECT_TRUE(HasMsg("not supported"));
  EXPECT_NE(SdbLoadFile((dir_.Path() + "/missing").c_str(), 0, 3, Capture, 0, 0), 0);
  EXPECT_EQ(g_SdbRoot->LastDatabase->Format, 2) << "a file that cannot be opened makes no database";
}

TEST_F(Sdb, IntelHexAddressesAndRelocation) {
  std::string hex = ":020000040800F2\r\n:04001000DEADBEEFB4\r\n:00000001FF\r\n";
  ASSERT_EQ(SdbLoadFile(Write("a.hex", hex).c_str(), 0, 3, Capture, 1, 0x100), 0);
  SdbEndLoad();
  uint8_t b[4];
  EXPECT_TRUE(SdbReadCodeBytes(1, 0x08000110, b, 4));
  EXPECT_EQ(b[0], 0xDE);
  EXPECT_EQ(b[3], 0xEF);
}

TEST_F(Sdb, IntelHexErrorsAreReportedAndFailTheLoad) {
  // a wrong checksum: the bytes are used, the line named, and the load fails
  std::string hex = ":04001000DEADBEEFB5\n:0400200001020304D2\n:00000001FF\n";
  EXPECT_EQ(SdbLoadFile(Write("bad.hex", hex).c_str(), 1, 3, Capture, 0, 0), 13);
  EXPECT_TRUE(HasMsg("\nChecksum error in line 1"));
  ASSERT_FALSE(g_Errors.empty());
  SdbEndLoad();
  uint8_t b[4];
  EXPECT_TRUE(SdbReadCodeBytes(1, 0x10, b, 4));
  EXPECT_EQ(b[0], 0xDE);
  // a file that ends inside a record fails too
  g_Msgs.clear();
  EXPECT_EQ(SdbLoadFile(Write("cut.hex", ":04001000DEAD").c_str(), 1, 3, Capture, 0, 0), 13);
  // endless garbage stops after 256 errors
  g_Msgs.clear();
  EXPECT_EQ(SdbLoadFile(Write("junk.hex", ":" + std::string(5000, 'z')).c_str(), 1, 3, Capture, 0, 0), 13);
  EXPECT_TRUE(HasMsg("\nToo many errors, processing aborted."));
}

TEST_F(Sdb, RawBinaryAndBinaryFlat) {
  std::string raw(10000, '\x11');
  ASSERT_EQ(SdbLoadFile(Write("r.bin", raw).c_str(), 11, 3, Capture, 0, 0), 0);
  SdbCodeIdx& idx = g_SdbRoot->LastDatabase->FirstModule->CodeIdx;
  ASSERT_EQ(idx.Count(), 3);
  EXPECT_EQ(static_cast<SdbCode*>(idx.At(2))->Address, 8192u);

  std::string h(64, '\0');
  h.replace(0, 4, "bFLT");
  h[7] = 5;
  EXPECT_EQ(SdbLoadFile(Write("v5.flt", h).c_str(), 0, 3, Capture, 0, 0), 13);
  EXPECT_TRUE(HasMsg("\nUnknown BFLT version"));
  h[7] = 4;
  h[39] = 0x2;
  EXPECT_EQ(SdbLoadFile(Write("ok.flt", h).c_str(), 0, 3, Capture, 0, 0), 0);
  EXPECT_EQ(g_SdbRoot->LastDatabase->Symbols.Count, 0);
  h[39] = 0x4;
  EXPECT_EQ(SdbLoadFile(Write("gz.flt", h).c_str(), 0, 3, Capture, 0, 0), 13);
  EXPECT_EQ(SdbLoadFile(Write("short.flt", "bFLT0000").c_str(), 0, 3, Capture, 0, 0), 13);
}

// ---------------------------------------------------------------------------------------
// ELF and DWARF on the fixtures

TEST_F(Sdb, ElfFixtureSymbolsLinesAndScopes) {
  ASSERT_EQ(SdbLoadFile(Fixture("arm-gcc-c-dw4-O1.elf").c_str(), 0, 3, Capture, 0, 0), 0);
  SdbEndLoad();
  SdbDatabase* db = g_SdbRoot->FirstDatabase;
  SdbIter it = SdbFindSymbolByName("main", db);
  ASSERT_NE(it.Position, nullptr);
  SdbSymbol* main = it.Get<SdbSymbol>();
  EXPECT_EQ(main->Value & 1, 0u) << "the Thumb bit is not part of the address";
  EXPECT_GT(main->Size, 0u);
  EXPECT_EQ(SdbSymbolClass(main), 32);
  SdbXref* x = SdbLineAt(1, main->Value);
  ASSERT_NE(x, nullptr);
  ASSERT_NE(SdbXrefSource(x), nullptr);
  EXPECT_NE(std::string(SdbXrefSource(x)->Path).find("main.c"), std::string::npos);
  // the function's scope block starts at the function
  SdbIter blk = SdbFindCtxBlock(1, main->Value, db);
  ASSERT_NE(blk.Position, nullptr);
  // mapping symbols give Thumb code infos
  EXPECT_GT(db->CodeInfoIdx.Count(), 0);
  // every context symbol's range lies inside its function
  for (int32_t i = 0; i < db->CtxBlockIdx.Count(); ++i) {
    auto* b = static_cast<SdbCtxBlock*>(db->CtxBlockIdx.At(i));
    SdbIter f = SdbFindSymbolByAddress(1, b->Address, db);
    ASSERT_NE(f.Position, nullptr);
    uint32_t end = b->Address + f.Get<SdbSymbol>()->Size;
    for (SdbCtxSym* s = b->FirstSym; s; s = s->Next) {
      EXPECT_GE(s->Start, b->Address);
      EXPECT_LE(s->Start + s->Extent, end) << SdbNameText(&db->Names, s->Name, false);
    }
  }
}

TEST_F(Sdb, DwarfFiveUnitsAreReportedAndSkipped) {
  ASSERT_EQ(SdbLoadFile(Fixture("arm-gcc-c-dw5-O0.elf").c_str(), 0, 3, Capture, 0, 0), 0);
  EXPECT_TRUE(HasMsg("DWARF version 5 is not supported"));
  SdbEndLoad();
  // the symbol table still names the functions
  EXPECT_NE(SdbFindSymbolByName("main", nullptr).Position, nullptr);
}

// Truncated and damaged copies of real files: every load ends with a result, never a
// crash or a hang (the sanitizer build checks the memory accesses).
TEST_F(Sdb, CorruptElfFilesNeverCrash) {
  for (const char* name : {"arm-gcc-c-dw4-O1.elf", "arm-clang-cpp-dw4-O0-types.elf", "arm-gcc-c-dw2-O0.elf",
                           "mips-gcc-c-dw4-O1-micromips.elf", "arm-gcc-c-dw4-O0-main.o"}) {
    std::ifstream in(Fixture(name), std::ios::binary);
    std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(good.size(), 1000u) << name;
    std::mt19937 rng(12345);
    for (int round = 0; round < 60; ++round) {
      std::string bad = good;
      if (round % 3 == 0) {
        bad.resize(rng() % good.size());
      } else {
        int flips = 1 + int(rng() % 64);
        for (int k = 0; k < flips; ++k) bad[rng() % bad.size()] = char(rng());
      }
      if (bad.size() < 5) bad = good.substr(0, 5);
      std::string p = Write("bad.elf", bad);
      SdbInit();
      int32_t rc = SdbLoadFile(p.c_str(), 3, 3, Capture, 0, 0);
      SdbEndLoad();
      (void)rc;
      // the lookups work on whatever was read
      SdbSymbolAt(1, 0x08000100, nullptr);
      SdbLineAt(1, 0x08000100);
    }
  }
}

TEST_F(Sdb, BadElfHeadersAreRejectedWithAMessage) {
  std::ifstream in(Fixture("arm-gcc-c-dw4-O1.elf"), std::ios::binary);
  std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  struct Case {
    size_t Offset;
    char Value;
    const char* Message;
  } cases[] = {{4, 2, "Unknown file class 0x2"},
               {5, 3, "Unknown endian specification 0x3"},
               {6, 2, "Unknown ELF version 0x2"},
               {16, 3, "Unsupported file object type 0x3"},
               {18, 3, "Unsupported machine type 0x3"}};
  for (auto& c : cases) {
    std::string bad = good;
    bad[c.Offset] = c.Value;
    g_Msgs.clear();
    EXPECT_EQ(SdbLoadFile(Write("h.elf", bad).c_str(), 0, 3, Capture, 0, 0), 13) << c.Message;
    EXPECT_TRUE(HasMsg(c.Message)) << c.Message;
  }
}
}  // namespace
