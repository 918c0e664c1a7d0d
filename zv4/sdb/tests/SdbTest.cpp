// Unit tests of the symbol database: pools and builders, locations and types, indexes and
// lookups, the load dispatcher and its simple readers, and the ELF/DWARF reader on the
// committed fixtures, including corrupt copies of them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "Process.h"
#include "Sdb.h"
#include "SdbInternal.h"
#include "IntelHexText.h"
#include "TempDir.h"
#include "Win32Error.h"
#include "ZvUtility.h"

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

// A row keeps no module pointer: its module is found by the run of rows it lies in. Rows
// of two modules, added in stretches over several pages of the row pool, at falling
// addresses (the address index's order is the reverse of the reading order), all on one
// line (the line indexes keep reading order among equals).
TEST_F(Sdb, LineRowsFindTheirModuleAndFillTheLineIndexesInReadingOrder) {
  Build();
  SdbModule* a = SdbNewModule();
  SdbModule* b = SdbNewModule();
  std::vector<std::pair<SdbXref*, SdbModule*>> made;
  constexpr int kRows = 9000;  // more than three pages of rows
  for (int i = 0; i < kRows; ++i) {
    SdbModule* m = (i / 700) % 2 ? b : a;
    g_SdbBuild.Module = m;
    made.emplace_back(SdbAddXref(0, 1, 0x1000 + 4 * uint32_t(kRows - i), 0, 7, 0, 7, 0), m);
  }
  SdbEndModule();
  SdbEndLoad();
  for (auto& [x, m] : made) ASSERT_EQ(SdbXrefModule(x), m);
  for (SdbModule* m : {a, b}) {
    std::vector<SdbXref*> mine;
    for (auto& [x, owner] : made)
      if (owner == m) mine.push_back(x);
    ASSERT_EQ(m->XrefLineIdx.Count(), int32_t(mine.size()));
    for (int32_t i = 0; i < m->XrefLineIdx.Count(); ++i) ASSERT_EQ(m->XrefLineIdx.At(i), mine[size_t(i)]) << i;
  }
  // a row added after the sort goes into its module's line index at once
  g_SdbBuild.Module = a;
  const int32_t before = a->XrefLineIdx.Count();
  SdbXref* late = SdbAddXref(0, 1, 0x100, 0, 8, 0, 8, 0);
  SdbEndModule();
  EXPECT_EQ(SdbXrefModule(late), a);
  ASSERT_EQ(a->XrefLineIdx.Count(), before + 1);
  EXPECT_EQ(a->XrefLineIdx.At(before), late);
  SdbXref stray{};
  EXPECT_EQ(SdbXrefModule(&stray), nullptr);
  EXPECT_EQ(SdbXrefSource(&stray), nullptr);
}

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

// Pools kept for reuse (a fuzzer's setting) start as empty as new ones: a database built
// on the pools of a larger one holds nothing of it, and the larger one built again on kept
// pools is the same as on new ones.
TEST_F(Sdb, KeptPoolsStartEmptyAndGiveTheSameDatabase) {
  struct Summary {
    int32_t Symbols, Names, Types, Xrefs, Blocks, CodeInfos;
    uint32_t Main;
    bool Code;
    std::vector<uint8_t> Bytes;
    std::vector<int32_t> Placeholders;  // the words of the types between the basic and the first user type
    bool operator==(const Summary&) const = default;
  };
  auto load = [](const std::string& Path) {
    SdbTerminate();
    SdbInit();
    EXPECT_EQ(SdbLoadFile(Path.c_str(), 0, 3, Capture, 0, 0), 0) << Path;
    SdbEndLoad();
    SdbDatabase* db = g_SdbRoot->FirstDatabase;
    Summary s{db->Symbols.Count, db->Names.Count(), db->Types.Count(), db->XrefAdrIdx.Count(),
              db->CtxBlockIdx.Count(), db->CodeInfoIdx.Count(), 0, false, std::vector<uint8_t>(0x400), {}};
    SdbIter it = SdbFindSymbolByName("main", db);
    if (it.Position) s.Main = it.Get<SdbSymbol>()->Value;
    s.Code = SdbReadCodeBytes(1, 0, s.Bytes.data(), uint32_t(s.Bytes.size()));
    for (int32_t i = 21; i < kSdbFirstUserType; ++i)
      for (int32_t w = 0; w < 12; ++w) s.Placeholders.push_back(reinterpret_cast<int32_t*>(SdbTypeAt(&db->Types, i))[w]);
    return s;
  };
  const std::string elf = Fixture("arm-gcc-c-dw4-O1.elf");
  const std::string hex = Write("small.hex", ":0400100001020304E2\n:00000001FF\n");
  const Summary elfNew = load(elf), hexNew = load(hex);
  ASSERT_GT(elfNew.Symbols, 0);
  ASSERT_FALSE(hexNew.Code);  // the hex file holds 4 bytes of the range only
  SdbSetReusePools(true);
  struct Off {
    ~Off() { SdbSetReusePools(false); }
  } off;
  load(elf);
  EXPECT_TRUE(load(hex) == hexNew);
  EXPECT_TRUE(load(elf) == elfNew);
  EXPECT_TRUE(load(hex) == hexNew);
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
  EXPECT_EQ(SdbCtxSymDatabase(a->FirstChild->FirstSym), db);
}

// A plain name that a program repeats is kept once per database; names with a parent, and
// the names of another database, have entries of their own.
TEST_F(Sdb, PlainNamesAreKeptOncePerDatabase) {
  SdbDatabase* db = Build();
  int32_t count = SdbAddName(0, -1, 0, "count", -1);
  EXPECT_EQ(SdbAddName(0, -1, 0, "count", -1), count);
  EXPECT_EQ(SdbAddName(0, -1, 0, "counter", 5), count);  // its first five characters
  int32_t counter = SdbAddName(0, -1, 0, "counter", -1);
  EXPECT_NE(counter, count);
  int32_t member = SdbAddName(0, counter, 0, "count", -1);
  EXPECT_NE(member, count);
  EXPECT_EQ(db->Names.At(member)->Parent, counter);
  EXPECT_EQ(db->Names.Count(), 3);
  SdbDatabase* other = Build();
  int32_t again = SdbAddName(0, -1, 0, "counter", -1);
  EXPECT_EQ(other->Names.Count(), 1);
  EXPECT_STREQ(other->Names.At(again)->Text, "counter");
  EXPECT_STREQ(SdbNameText(&db->Names, counter, false), "counter");
}

// A load puts its line rows into the modules' line indexes when the database is sorted,
// and scope symbols keep no database pointer: with two files loaded, every row is in its
// own module's line index once, and every scope symbol leads to its own database.
TEST_F(Sdb, LineRowsAndScopeSymbolsLeadToTheirModuleAndDatabase) {
  const char* files[] = {"arm-gcc-c-dw4-O1.elf", "arm-gcc-c-dw3-O1.elf"};
  for (const char* f : files) ASSERT_EQ(SdbLoadFile(Fixture(f).c_str(), 0, 3, Capture, 0, 0), 0) << f;
  SdbEndLoad();
  int databases = 0;
  for (SdbDatabase* db = g_SdbRoot->FirstDatabase; db; db = db->NextDatabase, ++databases) {
    SCOPED_TRACE(db->Path);
    ASSERT_GT(db->XrefAdrIdx.Count(), 0);
    for (int32_t i = 0; i < db->XrefAdrIdx.Count(); ++i)
      ASSERT_EQ(SdbXrefModule(static_cast<SdbXref*>(db->XrefAdrIdx.At(i)))->Database, db);
    int32_t rows = 0;
    for (SdbModule* m = db->FirstModule; m; m = m->NextModule) {
      rows += m->XrefLineIdx.Count();
      for (int32_t i = 0; i < m->XrefLineIdx.Count(); ++i) {
        auto* x = static_cast<SdbXref*>(m->XrefLineIdx.At(i));
        ASSERT_EQ(SdbXrefModule(x), m);
        if (i) {  // by source, line and column
          auto* w = static_cast<SdbXref*>(m->XrefLineIdx.At(i - 1));
          ASSERT_LE(std::tie(w->Source, w->Line, w->Column), std::tie(x->Source, x->Line, x->Column));
        }
      }
    }
    EXPECT_EQ(rows, db->XrefAdrIdx.Count());
    int scoped = 0;
    for (int32_t i = 0; i < db->CtxBlockIdx.Count(); ++i)
      for (SdbCtxSym* s = static_cast<SdbCtxBlock*>(db->CtxBlockIdx.At(i))->FirstSym; s; s = s->Next, ++scoped)
        ASSERT_EQ(SdbCtxSymDatabase(s), db);
    EXPECT_GT(scoped, 0);
  }
  EXPECT_EQ(databases, 2);
  SdbCtxSym loose{};
  EXPECT_EQ(SdbCtxSymDatabase(&loose), nullptr);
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

// The order is a true order (the earlier rule judged a difference inside a digit run from
// the difference itself, so that state_11 > state_100 while state_11 < state_20 < state_100,
// and a search missed state_100), and the order keys of the name index agree with it.
TEST_F(Sdb, NameOrderIsTransitiveAndItsKeysAgree) {
  EXPECT_LT(SdbCompareNames("state_11", "state_20", false), 0);
  EXPECT_LT(SdbCompareNames("state_20", "state_100", false), 0);
  EXPECT_LT(SdbCompareNames("state_11", "state_100", false), 0);
  EXPECT_LT(SdbCompareNames("x01", "x011", false), 0);
  EXPECT_LT(SdbCompareNames("x011", "x02", false), 0);
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  std::mt19937 rng(7);
  const char alphabet[] = "aAz_~0019\x80\xFF";
  std::vector<std::string> names = {"", "0", "00", "a", "A", std::string(300, '7'), "b" + std::string(300, '7') + "1",
                                    "b" + std::string(300, '7') + "2", "b" + std::string(40, '0') + "1"};
  while (names.size() < 150) {
    std::string s;
    for (size_t k = rng() % (names.size() < 100 ? 7 : 28); k > 0; --k) s += alphabet[rng() % (sizeof alphabet - 1)];
    names.push_back(s);
  }
  std::vector<SdbNameKey> keys;
  for (auto& n : names) keys.push_back(SdbNameKey::Of(n.c_str()));
  int failures = 0;
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = 0; j < names.size(); ++j) {
      int ij = sign(SdbCompareNames(names[i].c_str(), names[j].c_str(), false));
      int ji = sign(SdbCompareNames(names[j].c_str(), names[i].c_str(), false));
      int key = keys[i].Compare(keys[j]);
      if (ij != -ji || (key && key != ij)) ++failures;
      for (size_t k = 0; k < names.size() && ij <= 0; ++k)
        if (SdbCompareNames(names[j].c_str(), names[k].c_str(), false) <= 0 &&
            SdbCompareNames(names[i].c_str(), names[k].c_str(), false) > 0)
          ++failures;
    }
  EXPECT_EQ(failures, 0);
}

// The searches read the keys that sorting keeps beside each index; after an append (or
// without keys) the searches read the records. Both give what the contract says: an exact
// hit is the first entry at the location, else the Cursor is on the last entry below it (or
// the first entry).
TEST_F(Sdb, AddressSearchesAgreeWithTheContractWithFreshAndStaleKeys) {
  SdbDatabase* db = Build();
  std::mt19937 rng(3);
  const int32_t kinds[] = {1, 6, 14};
  std::vector<std::pair<std::pair<int32_t, uint32_t>, SdbSymbol*>> all;  // by location, reading order
  for (int i = 0; i < 6000; ++i) {
    int32_t k = kinds[rng() % 3];
    uint32_t v = 0x1000 + uint32_t(rng() % 9000) * 2;
    all.push_back({{k, v}, SdbAddSymbol(-1, k, v, 0)});
    SdbAddCodeInfo(1, v, 0, int32_t(rng() % 2) ? 1 : 7);
  }
  SdbEndLoad();
  std::stable_sort(all.begin(), all.end(), [](auto& A, auto& B) { return A.first < B.first; });
  auto check = [&](const char* What) {
    int wrong = 0;
    for (int32_t k : {0, 1, 2, 6, 14, 15})
      for (uint32_t v = 0xFF0; v < 0x1000 + 18000 + 16; v += 3) {
        SdbIter it = db->FindSymbolByAddress(k, v);
        auto at = std::lower_bound(all.begin(), all.end(), std::make_pair(k, v),
                                   [](auto& E, auto& L) { return E.first < L; });
        bool hit = at != all.end() && at->first == std::make_pair(k, v);
        SdbSymbol* cursor = hit ? at->second : at == all.begin() ? all.front().second : (at - 1)->second;
        if ((it.Get<SdbSymbol>() != (hit ? at->second : nullptr)) || it.AtCursor<SdbSymbol>() != cursor) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << What;
  };
  auto codeInfos = [&]() {
    std::vector<void*> r;
    for (uint32_t v = 0xFF0; v < 0x1000 + 18000 + 16; v += 5) {
      SdbIter it = db->FindCodeInfo(1, v);
      r.push_back(it.Position ? *it.Position : nullptr);
      r.push_back(*db->CodeInfoIdx.Cursor);
    }
    return r;
  };
  ASSERT_TRUE(db->SymAdrIdx.KeysFresh());
  check("fresh keys");
  std::vector<void*> fresh = codeInfos();
  // an entry above all others keeps the index in order but its keys stale
  SdbAddSymbol(-1, 0x7FFFFFFF, 0xFFFFFFFF, 0);
  ASSERT_FALSE(db->SymAdrIdx.KeysFresh());
  check("stale keys");
  // the code-info search compares entries on the way (its Cursor is the last compared):
  // without keys it takes the same path over the same entries
  db->CodeInfoIdx.Keys.Clear();
  ASSERT_FALSE(db->CodeInfoIdx.KeysFresh());
  EXPECT_EQ(codeInfos(), fresh);
}

TEST_F(Sdb, NameSearchesAreTheSameWithAndWithoutKeys) {
  SdbDatabase* db = Build();
  std::mt19937 rng(5);
  std::vector<std::string> names;
  for (int u = 0; u < 40; ++u)
    for (int f = 0; f < 60; ++f) names.push_back("unit" + std::to_string(u) + "_func" + std::to_string(f));
  for (int i = 0; i < 300; ++i) names.push_back("Dup" + std::to_string(rng() % 50));
  for (int i = 0; i < 100; ++i) names.push_back("x0" + std::to_string(rng() % 1000));
  int32_t cls = Named("Cls");
  for (auto& n : names) SdbAddSymbol(Named(n.c_str()), 1, 0x1000 + uint32_t(rng() % 4000) * 4, 0);
  SdbAddSymbol(SdbAddName(1, SdbAddName(0, cls, 0, "member", -1), 0, nullptr, 0), 1, 0x100, 0);  // alias
  SdbEndLoad();
  std::vector<std::string> probes = names;
  for (const char* p : {"Cls::member", "unit7_func", "unit7_func600", "x", "~", "", "DUP1", "dup01"}) probes.push_back(p);
  auto results = [&]() {
    std::vector<std::tuple<void*, bool, void*>> r;
    for (auto& p : probes) {
      SdbIter it = db->FindSymbolByName(p.c_str());
      r.emplace_back(it.Position ? *it.Position : nullptr, it.Several, *db->SymNameIdx.Cursor);
      SdbSymbolList list;
      SdbListSymbols(&list, p.c_str(), p.size() < 6, db);
      for (SdbSymbol* s : list.Symbols) r.emplace_back(s, list.Ambiguous, nullptr);
    }
    return r;
  };
  ASSERT_TRUE(db->SymNameIdx.KeysFresh());
  auto fresh = results();
  int missing = 0;
  for (auto& n : names) missing += SdbFindSymbolByName(n.c_str(), db).Position == nullptr;
  EXPECT_EQ(missing, 0);
  ASSERT_NE(SdbFindSymbolByName("Cls::member", db).Position, nullptr);
  SdbIter unique = SdbFindSymbolByName("UNIT7_FUNC59", db);
  ASSERT_NE(unique.Position, nullptr);
  EXPECT_STREQ(SdbSymbolName(unique.Get<SdbSymbol>(), false), "unit7_func59");
  EXPECT_FALSE(unique.Several);
  // without keys the search compares the same entries (the Cursor and Several depend on
  // which are compared)
  db->SymNameIdx.Keys.Clear();
  ASSERT_FALSE(db->SymNameIdx.KeysFresh());
  EXPECT_EQ(results(), fresh);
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
  EXPECT_EQ(SdbLoadFile(Write("u.dbg", "M1234567").c_str(), 0, 3, Capture, 0, 0), 13);
  EXPECT_TRUE(HasMsg(" UBROF"));
  EXPECT_TRUE(HasMsg("\nUnknown tag 0x4D"));
  EXPECT_NE(SdbLoadFile((dir_.Path() + "/missing").c_str(), 0, 3, Capture, 0, 0), 0);
  EXPECT_EQ(g_SdbRoot->LastDatabase->Format, 2) << "a file that cannot be opened makes no database";
}

// A file of 4 GiB or more is refused whole, not read up to 4 GiB and its rest left out.
TEST_F(Sdb, AFileOfFourGiBOrMoreIsRefusedWhole) {
  const std::string hex = ":0400100001020304E2\n";
  const std::string path = Write("huge.hex", hex);
  ASSERT_EQ(truncate(path.c_str(), off_t(0x100000000ll) + off_t(hex.size())), 0);  // sparse
  SdbDatabase* before = g_SdbRoot ? g_SdbRoot->LastDatabase : nullptr;
  EXPECT_NE(SdbLoadFile(path.c_str(), 0, 3, Capture, 0, 0), 0);
  EXPECT_TRUE(HasMsg("\nFile is larger than 4 GiB"));
  EXPECT_EQ(g_SdbRoot->LastDatabase, before) << "no database is made";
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

// Sparse HEX (one-byte records two bytes apart) costs the database about its own size
// (each record took a whole 4 KiB chunk before); adjoining records are merged into runs
// that fill whole chunks.
TEST_F(Sdb, IntelHexMemoryStaysProportionalToTheData) {
  constexpr uint32_t kRecords = 20000;
  const std::string text = SparseIntelHex(0x20000000, kRecords);
  ASSERT_EQ(SdbLoadFile(Write("sparse.hex", text).c_str(), 1, 3, Capture, 0, 0), 0);
  SdbDatabase* db = g_SdbRoot->LastDatabase;
  const size_t pooled = size_t(db->Codes.PageCount) * size_t(db->Codes.PageSize);
  EXPECT_LT(pooled, 2 * text.size()) << db->Codes.PageCount << " pages for a file of " << text.size();
  SdbEndLoad();
  uint8_t b[2] = {};
  for (uint32_t i : {0u, 1u, kRecords / 2, kRecords - 1}) {
    ASSERT_TRUE(SdbReadCodeBytes(1, 0x20000000 + 2 * i, b, 1)) << i;
    EXPECT_EQ(b[0], uint8_t(i * 7));
    EXPECT_FALSE(SdbReadCodeBytes(1, 0x20000001 + 2 * i, b, 1)) << "no byte between the records";
  }

  // 64 KiB in 16-byte records, the first half in reverse order: runs fill whole chunks.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> dense;
  for (uint32_t at = 0; at < 0x10000; at += 16) {
    std::vector<uint8_t> data(16);
    for (uint32_t k = 0; k < 16; ++k) data[k] = uint8_t((at + k) * 13 >> 3);
    dense.push_back({0x08000000 + at, data});
  }
  std::reverse(dense.begin(), dense.begin() + 0x800 / 16);
  ASSERT_EQ(SdbLoadFile(Write("dense.hex", IntelHexText(dense)).c_str(), 1, 3, Capture, 0, 0), 0);
  db = g_SdbRoot->LastDatabase;
  int32_t chunks = 0;
  for (SdbModule* m = db->FirstModule; m; m = m->NextModule) chunks += m->CodeIdx.Count();
  EXPECT_LE(chunks, 0x800 / 16 + 16);
  SdbEndLoad();
  std::vector<uint8_t> all(0x10000);
  ASSERT_TRUE(SdbReadCodeBytes(1, 0x08000000, all.data(), uint32_t(all.size())));
  for (uint32_t at = 0; at < all.size(); ++at) ASSERT_EQ(all[at], uint8_t(at * 13 >> 3)) << at;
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
  // and so does one cut at a line boundary: whole records, but no end record
  g_Msgs.clear();
  EXPECT_EQ(SdbLoadFile(Write("short.hex", ":04001000DEADBEEFB4\r\n:0400200001020304D2\r\n").c_str(), 1, 3, Capture, 0, 0),
            13);
  EXPECT_TRUE(HasMsg("\nNo end record (:00000001FF) after line 2: the file is not whole"));
  // a junk line is one error, however long; endless junk lines stop after 256 errors
  g_Msgs.clear();
  g_Errors.clear();
  EXPECT_EQ(SdbLoadFile(Write("junk.hex", ":" + std::string(5000, 'z')).c_str(), 1, 3, Capture, 0, 0), 13);
  EXPECT_EQ(g_Errors, std::vector<uint32_t>{1});
  g_Msgs.clear();
  std::string lines;
  for (int i = 0; i < 300; ++i) lines += ":zz\n";
  EXPECT_EQ(SdbLoadFile(Write("junk.hex", lines).c_str(), 1, 3, Capture, 0, 0), 13);
  EXPECT_TRUE(HasMsg("\nInvalid character 0x7A in line 257"));
  EXPECT_TRUE(HasMsg("\nToo many errors, processing aborted."));
}

// The DWARF version follows the format name on its line; after a message it has no place.
// DWARF's const and volatile become qualified types with no memory attribute key (the
// browser would show the qualifier as a memory "Mem=2") and their attribute flag, const (1)
// or volatile (2); the record the reader makes for a variable has none.
TEST_F(Sdb, DwarfQualifiersKeepTheirBaseAndTheirFlag) {
  ASSERT_EQ(SdbLoadFile(Fixture("arm-gcc-c-dw4-O1.elf").c_str(), 0, 3, Capture, 0, 0), 0);
  SdbDatabase* db = g_SdbRoot->FirstDatabase;
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->MemInfoCount(), 0);
  int flags[3] = {};
  for (int32_t i = 0; i < db->Types.NextIndex; ++i) {
    const SdbType* t = SdbTypeAt(&db->Types, i);
    if (!t || t->Kind != kTypeQualified) continue;
    EXPECT_EQ(t->W[0], 0) << i;
    ASSERT_GE(t->W[2], 0) << i;
    ASSERT_LE(t->W[2], 2) << i;
    ++flags[t->W[2]];
  }
  EXPECT_GT(flags[1], 0) << "the fixture has const types";
  EXPECT_GT(flags[2], 0) << "the fixture has volatile types";
}

TEST_F(Sdb, ElfVersionFollowsTheFormatNameOnly) {
  std::ifstream in(Fixture("arm-gcc-c-dw4-O1.elf"), std::ios::binary);
  std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto transcript = [] {
    std::string t;
    for (auto& m : g_Msgs) t += m;
    return t;
  };
  ASSERT_EQ(SdbLoadFile(Write("good.elf", good).c_str(), 0, 3, Capture, 0, 0), 0);
  EXPECT_NE(transcript().find(" as ELF/DWARF2 "), std::string::npos) << transcript();
  g_Msgs.clear();
  EXPECT_EQ(SdbLoadFile(Write("cut.elf", good.substr(0, good.size() / 2)).c_str(), 0, 3, Capture, 0, 0), 13);
  EXPECT_TRUE(transcript().ends_with(" as ELF/DWARF\nSection headers lie outside the file\n")) << transcript();
}

// The fixture with .text moved by arm-none-eabi-objcopy to Address (its segment moves
// along); empty when the tool failed.
std::string MovedText(const std::string& Folder, uint32_t Address) {
  char vma[32];
  std::snprintf(vma, sizeof vma, ".text=0x%X", Address);
  const std::string out = Folder + "/moved.elf";
  std::remove(out.c_str());
  pid_t pid = 0;
  ProcessOptions options;
  options.SearchPath = true;
  int exit = -1;
  if (StartProcess("arm-none-eabi-objcopy", {"--change-section-address", vma, Fixture("arm-gcc-c-dw4-O1.elf"), out},
                   &pid, options) != 0 ||
      !WaitProcess(pid, 30000, &exit) || exit != 0)
    return "";
  return out;
}

// A section that runs past 4 GiB is refused as the HEX reader refuses such a record: the
// load fails with the reason, and no byte of it lands at the bottom of the space (its
// tail would overwrite the vector table) or at the top. A section that ends exactly at
// the top is loaded.
TEST_F(Sdb, ElfSectionsCrossingTheFourGiBLimitFailTheLoad) {
  constexpr uint32_t kTextSize = 0x318;  // .text of the fixture (arm-none-eabi-readelf)
  const std::string crossing = MovedText(dir_.Path(), 0xFFFFFF00);
  ASSERT_FALSE(crossing.empty()) << "arm-none-eabi-objcopy is needed";
  EXPECT_EQ(SdbLoadFile(crossing.c_str(), 0, 3, Capture, 0, 0), 13);
  EXPECT_TRUE(HasMsg("\nSection .text crosses the 4 GiB address limit"));
  SdbEndLoad();
  uint8_t b[4];
  EXPECT_FALSE(SdbReadCodeBytes(1, 0, b, 4)) << "nothing wrapped to address 0";
  EXPECT_FALSE(SdbReadCodeBytes(1, 0xFFFFFF00, b, 4));
  EXPECT_TRUE(SdbReadCodeBytes(1, 0x08000000, b, 4)) << "the other sections are read";

  SdbInit();
  g_Msgs.clear();
  const std::string atTop = MovedText(dir_.Path(), 0x100000000ull - kTextSize);
  ASSERT_FALSE(atTop.empty());
  EXPECT_EQ(SdbLoadFile(atTop.c_str(), 0, 3, Capture, 0, 0), 0);
  EXPECT_FALSE(HasMsg("4 GiB"));
  SdbEndLoad();
  EXPECT_TRUE(SdbReadCodeBytes(1, 0xFFFFFFFC, b, 4));
  EXPECT_FALSE(SdbReadCodeBytes(1, 0, b, 4));
}

// Image bytes go nowhere but the addresses the file and the load set's offset give. An
// offset that moves code below 0 or past 4 GiB, and a HEX address record without its two
// data bytes, fail the load with the reason, and no byte lands at the other end of the
// space (the vector table at 0) or 64 KiB low.
TEST_F(Sdb, ImageBytesThatWouldWrapOrLandLowAreRefused) {
  const std::vector<uint8_t> data16 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::string topRecord =
      IntelHexRecord(0, 4, {0xFF, 0xFF}) + IntelHexRecord(0xFFF0, 0, data16) + IntelHexRecord(0, 1, {});
  struct Case {
    const char* Name;
    std::string Text;
    int32_t Format, Relocation, Offset;
    const char* Message;
    uint32_t Nowhere;  // no code byte may be read there
  } cases[] = {
      {"binary below 0", std::string(64, '\x5A'), kFmtRaw, 1, -16,
       "\nOffset -0x10 moves the code at 0x0 below address 0", 0},
      {"binary below 0 in SPI", std::string(64, '\x5A'), kFmtRaw, 6, -1,
       "\nOffset -0x1 moves the code at 0x0 below address 0", 0x10},
      {"HEX past 4 GiB", topRecord, kFmtIntelHex, 1, 32,
       "\nOffset 0x20 moves the code at 0xFFFFFFF0 (0x10 bytes) past the 4 GiB address limit", 0x10},
      {"HEX just past 4 GiB", topRecord, kFmtIntelHex, 7, 1,
       "\nOffset 0x1 moves the code at 0xFFFFFFF0 (0x10 bytes) past the 4 GiB address limit", 0},
      {"type 04 with one byte",
       IntelHexRecord(0, 4, {0x08}) + IntelHexRecord(0x10, 0, data16) + IntelHexRecord(0, 1, {}), kFmtIntelHex, 0,
       0, "\nAddress record of 1 data bytes in line 1 (2 expected)", 0x10},
      {"type 04 with three bytes",
       IntelHexRecord(0, 4, {0x08, 0x00, 0x00}) + IntelHexRecord(0x10, 0, data16) + IntelHexRecord(0, 1, {}),
       kFmtIntelHex, 0, 0, "\nAddress record of 3 data bytes in line 1 (2 expected)", 0x10},
      {"type 02 with none",
       IntelHexRecord(0, 2, {}) + IntelHexRecord(0x10, 0, data16) + IntelHexRecord(0, 1, {}), kFmtIntelHex, 0, 0,
       "\nAddress record of 0 data bytes in line 1 (2 expected)", 0x10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SdbTerminate();
    SdbInit();
    g_Msgs.clear();
    EXPECT_EQ(SdbLoadFile(Write("image", c.Text).c_str(), c.Format, 3, Capture, c.Relocation, c.Offset), 13);
    EXPECT_TRUE(HasMsg(c.Message)) << (g_Msgs.empty() ? "" : g_Msgs.back());
    SdbEndLoad();
    uint8_t b[1];
    for (int32_t space : {1, 6, 7}) EXPECT_FALSE(SdbReadCodeBytes(space, c.Nowhere, b, 1)) << space;
  }
  // The same images where the offset keeps them inside the space are read.
  SdbTerminate();
  SdbInit();
  ASSERT_EQ(SdbLoadFile(Write("image", topRecord).c_str(), kFmtIntelHex, 3, Capture, 1, -16), 0);
  ASSERT_EQ(SdbLoadFile(Write("low", std::string(64, '\x5A')).c_str(), kFmtRaw, 3, Capture, 1, 16), 0);
  SdbEndLoad();
  uint8_t b[16];
  ASSERT_TRUE(SdbReadCodeBytes(1, 0xFFFFFFE0, b, 16));
  EXPECT_EQ(b[15], 16);
  EXPECT_TRUE(SdbReadCodeBytes(1, 0x4F, b, 1));
  EXPECT_FALSE(SdbReadCodeBytes(1, 0xF, b, 1));
}

// A copy of an ELF file whose first program header of type From has type To and the
// physical address Paddr (a segment no loader loads, with an address of RAM).
std::string WithSegmentRetyped(const std::string& Elf, uint32_t From, uint32_t To, uint32_t Paddr,
                               const std::string& Copy) {
  std::ifstream in(Elf, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](size_t At) { return uint32_t(uint8_t(bytes[At])) | uint32_t(uint8_t(bytes[At + 1])) << 8 |
                                     uint32_t(uint8_t(bytes[At + 2])) << 16 | uint32_t(uint8_t(bytes[At + 3])) << 24; };
  auto put = [&](size_t At, uint32_t V) {
    for (int k = 0; k < 4; ++k) bytes[At + size_t(k)] = char(V >> (8 * k));
  };
  const uint32_t phoff = u32(28), phnum = uint8_t(bytes[44]) | uint8_t(bytes[45]) << 8;
  for (uint32_t i = 0; i < phnum; ++i) {
    const size_t at = phoff + 32 * i;
    if (u32(at) != From) continue;
    put(at, To);
    put(at + 12, Paddr);
    std::ofstream(Copy, std::ios::binary) << bytes;
    return Copy;
  }
  return "";
}

// Every allocated section with contents whose segment is loaded where it runs is code,
// writable ones too (a constructor table in flash, the data of a program linked to run
// from RAM); where the load image lies elsewhere (.data or .tdata copied from flash at
// start) the segment's image is the code, once. Segments no loader loads (the TLS
// template, a note, an unused entry) add nothing, whatever their physical address. The
// code is what arm-none-eabi-objcopy -O binary makes of the file, byte for byte, and
// nothing more.
TEST_F(Sdb, TheCodeOfAnElfFileIsItsObjcopyImage) {
  const std::string root = std::string(std::getenv("ZV_TEST_SOURCE_DIR") ? std::getenv("ZV_TEST_SOURCE_DIR")
                                                                         : ZV_SOURCE_DIR);
  constexpr uint32_t kPtNull = 0, kPtNote = 4, kPtTls = 7;
  struct Case {
    const char* File;
    uint32_t Base;
    const char* Objcopy;
    int64_t RetypeTls = -1;  // the TLS segment made a segment of this type at 0x20000100
  } cases[] = {{"firmware/loadshapes/ctor-flash.elf", 0, "arm-none-eabi-objcopy"},
               {"firmware/loadshapes/ctor-ram.elf", 0x20000000, "arm-none-eabi-objcopy"},
               {"firmware/loadshapes/tls.elf", 0, "arm-none-eabi-objcopy"},
               {"firmware/loadshapes/tls.elf", 0, "arm-none-eabi-objcopy", kPtNote},
               {"firmware/loadshapes/tls.elf", 0, "arm-none-eabi-objcopy", kPtNull},
               {"firmware/sample/microbit/sample.elf", 0, "arm-none-eabi-objcopy"},
               {"firmware/sample/arm9/sample.elf", 0x10000, "arm-none-eabi-objcopy"},
               {"firmware/sample/mips/sample.elf", 0x80100000, "mips-linux-gnu-objcopy"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.File) + " " + std::to_string(c.RetypeTls));
    const std::string elf = root + "/" + c.File;
    const std::string out = dir_.Path() + "/image.bin";
    std::remove(out.c_str());
    pid_t pid = 0;
    ProcessOptions options;
    options.SearchPath = true;
    int exit = -1;
    ASSERT_TRUE(StartProcess(c.Objcopy, {"-O", "binary", elf, out}, &pid, options) == 0 &&
                WaitProcess(pid, 30000, &exit) && exit == 0)
        << c.Objcopy << " is needed";
    std::ifstream in(out, std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(image.empty());

    // The loadable segments are the same: so is objcopy's image.
    const std::string loaded =
        c.RetypeTls < 0 ? elf : WithSegmentRetyped(elf, kPtTls, uint32_t(c.RetypeTls), 0x20000100, dir_.Path() + "/retyped.elf");
    ASSERT_FALSE(loaded.empty()) << "no TLS segment";

    SdbTerminate();
    SdbInit();
    g_Msgs.clear();
    ASSERT_EQ(SdbLoadFile(loaded.c_str(), kFmtElf, 3, Capture, 0, 0), 0) << (g_Msgs.empty() ? "" : g_Msgs.back());
    SdbDatabase* db = g_SdbRoot->LastDatabase;
    uint64_t bytes = 0;
    for (SdbModule* m = db->FirstModule; m; m = m->NextModule)
      for (int32_t i = 0; i < m->CodeIdx.Count(); ++i) bytes += static_cast<SdbCode*>(m->CodeIdx.At(i))->Length;
    SdbEndLoad();
    std::vector<uint8_t> code(image.size());
    ASSERT_TRUE(SdbReadCodeBytes(1, c.Base, code.data(), uint32_t(code.size())));
    EXPECT_EQ(code, image);
    EXPECT_EQ(bytes, image.size()) << "code outside the image";
  }
}

// The file a load reads is written anew under it, right after the reader met its first
// section (as "cp new.elf fw.elf" over the same file does, or a build that cuts it short):
// what was read is not the file, so the load fails in one line with the reason, and the
// process lives (a read past the file's new end would have ended it with SIGBUS).
std::string g_RewritePath, g_RewriteBytes;
bool g_Rewritten = false;
void RewriteAtFirstSection(uint32_t Code, const void* Data) {
  Capture(Code, Data);
  if (Code != 0 || g_Rewritten) return;
  g_Rewritten = true;
  std::ofstream(g_RewritePath, std::ios::binary | std::ios::trunc) << g_RewriteBytes;
}

TEST_F(Sdb, AFileWrittenAnewWhileItIsReadFailsTheLoadInOneLine) {
  auto bytesOf = [](const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string original = bytesOf(Fixture("arm-gcc-c-dw4-O1.elf"));
  std::string rebuilt = original;
  rebuilt[rebuilt.size() / 2] ^= 0x55;
  ASSERT_GT(original.size(), 3 * 4096u);
  const struct {
    const char* What;
    std::string NewBytes;
  } cases[] = {
      {"cut to one page", original.substr(0, 4096)},
      {"cut to nothing", ""},
      {"a shorter ELF file copied over it", bytesOf(Fixture("mips-gcc-c-dw4-O1-micromips.elf"))},
      {"built anew at its length", rebuilt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    g_RewritePath = Write("fw.elf", original);
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};  // so that a write now is a change
    ASSERT_EQ(utimensat(AT_FDCWD, g_RewritePath.c_str(), old, 0), 0);
    g_RewriteBytes = c.NewBytes;
    g_Rewritten = false;
    SdbTerminate();
    SdbInit();
    g_Msgs.clear();
    EXPECT_EQ(SdbLoadFile(g_RewritePath.c_str(), kFmtElf, 3, RewriteAtFirstSection, 0, 0), int32_t(win32::kFileInvalid));
    EXPECT_TRUE(g_Rewritten);
    EXPECT_TRUE(HasMsg("\nThe file changed while it was read")) << (g_Msgs.empty() ? "" : g_Msgs.back());
    SdbEndLoad();
  }
  // Left alone, the same file loads.
  SdbTerminate();
  SdbInit();
  EXPECT_EQ(SdbLoadFile(Write("fw.elf", original).c_str(), kFmtElf, 3, Capture, 0, 0), 0);
}

// A load set with a relocation writes the image elsewhere (the SPI flash the SC144xx parts
// boot from: space 6, 0x1FFF8 lower), while the program runs where it was linked, where its
// symbols and lines say. The image is where it is written (the flash's bytes from 0); the
// program's code is where it was linked (SdbReadProgramCode): both are what objcopy makes
// of the file. Neither reads a byte the image does not hold, and the image shows no byte
// where nothing was written.
TEST_F(Sdb, ARelocatedImageIsWrittenElsewhereAndItsProgramReadWhereItRuns) {
  const std::string root = std::string(std::getenv("ZV_TEST_SOURCE_DIR") ? std::getenv("ZV_TEST_SOURCE_DIR")
                                                                         : ZV_SOURCE_DIR);
  const std::string elf = root + "/firmware/sample/cr16c/sample-spi.elf";
  const std::string out = dir_.Path() + "/spi.bin";
  pid_t pid = 0;
  ProcessOptions options;
  options.SearchPath = true;
  int exit = -1;
  ASSERT_TRUE(StartProcess("objcopy", {"-I", "elf32-little", "-O", "binary", elf, out}, &pid, options) == 0 &&
              WaitProcess(pid, 30000, &exit) && exit == 0)
      << "objcopy is needed";
  std::ifstream in(out, std::ios::binary);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(image.size(), 8u);
  constexpr uint32_t kLinked = 0x1FFF8;  // the boot header, right before the code at 0x20000
  const uint32_t size = uint32_t(image.size());

  ASSERT_EQ(SdbLoadFile(elf.c_str(), kFmtElf, 3, Capture, 6, -int32_t(kLinked)), 0);
  SdbEndLoad();
  std::vector<uint8_t> flash(size), linked(size), one(1);
  ASSERT_TRUE(SdbReadCodeBytes(6, 0, flash.data(), size));
  EXPECT_EQ(flash, image);
  EXPECT_FALSE(SdbReadCodeBytes(1, kLinked, linked.data(), size)) << "nothing was written there";
  EXPECT_FALSE(SdbReadCodeBytes(kLocImage, 0x20000, one.data(), 1));
  ASSERT_TRUE(SdbReadProgramCode(1, kLinked, linked.data(), size));
  EXPECT_EQ(linked, image);
  EXPECT_EQ(linked[0] | linked[1] << 8 | linked[2] << 16, 0x20000) << "the header names where the code runs";
  ASSERT_TRUE(SdbReadProgramCode(1, kLinked + size - 1, one.data(), 1));
  EXPECT_EQ(one[0], image.back());
  const struct {
    int32_t Kind;
    uint32_t Address, Length;
  } outside[] = {{1, kLinked - 8, 16}, {1, kLinked + size - 2, 4}, {1, 0, 4}, {6, 0, 4}, {2, kLinked, 4}};
  for (const auto& o : outside) {
    std::vector<uint8_t> b(o.Length);
    EXPECT_FALSE(SdbReadProgramCode(o.Kind, o.Address, b.data(), o.Length)) << o.Kind << ":" << std::hex << o.Address;
  }
  // What the target holds: the program where it runs, the image in the flash it was written to.
  std::vector<uint8_t> held(size);
  ASSERT_TRUE(SdbReadTargetCode(1, kLinked, held.data(), size));
  EXPECT_EQ(held, image);
  ASSERT_TRUE(SdbReadTargetCode(6, 0, held.data(), size));
  EXPECT_EQ(held, image);
  ASSERT_TRUE(SdbReadTargetCode(kLocImage, 0x20000, one.data(), 1)) << "the image's space: where the code runs";
  EXPECT_EQ(one[0], image[8]);
  EXPECT_FALSE(SdbReadTargetCode(1, kLinked - 1, held.data(), 2)) << "nothing held before the program";
  EXPECT_EQ(held[0], 0xEE);
  EXPECT_EQ(held[1], image[0]);
  EXPECT_FALSE(SdbReadTargetCode(6, size - 1, held.data(), 2)) << "nothing written after the image";

  // The same file loaded where it was linked: both read the same bytes there.
  SdbTerminate();
  SdbInit();
  ASSERT_EQ(SdbLoadFile(elf.c_str(), kFmtElf, 3, Capture, 0, 0), 0);
  SdbEndLoad();
  for (auto read : {&SdbReadCodeBytes, &SdbReadProgramCode, &SdbReadTargetCode}) {
    std::fill(linked.begin(), linked.end(), 0);
    ASSERT_TRUE(read(1, kLinked, linked.data(), size));
    EXPECT_EQ(linked, image);
    EXPECT_FALSE(read(6, 0, one.data(), 1));
  }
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

// The file's pages that the process holds (RssFile of /proc/self/status), in KB.
long FilePagesKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("RssFile:", 0) == 0) return std::atol(line.c_str() + 8);
  return -1;
}

// A load reads a large file part by part and lets go of what it has read: the pages leave
// the process, the bytes read again are the file's, and memory that is not the load's
// mapping of the file is never touched.
TEST_F(Sdb, LetGoOfFilePagesDropsTheMappedFileOnly) {
  std::string bytes(8 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 131 >> 7);
  MappedFile file;
  ASSERT_EQ(MapFileOpen(Write("big.bin", bytes).c_str(), &file), 0u);
  SdbLoadContext L;
  L.File.Data = file.View;
  L.File.Size = uint32_t(file.MapSize);
  auto readAll = [&] {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < L.File.Size; i += 512) sum += L.File.Data[i];
    return sum;
  };
  uint64_t sum = readAll();
  long held = FilePagesKb();
  ASSERT_GT(held, 0);
  SdbLetGoOfFilePages(L);  // not marked as the load's mapping: kept
  EXPECT_GT(FilePagesKb(), held - 1024);
  L.FileMapped = true;
  SdbLetGoOfFilePages(L);
  EXPECT_LT(FilePagesKb(), held - 6 * 1024);
  EXPECT_EQ(readAll(), sum);
  EXPECT_EQ(std::memcmp(L.File.Data, bytes.data(), bytes.size()), 0);
  MapFileClose(&file);

  std::vector<uint8_t> heap(64 << 10, 0x5A);  // a reader's buffer, not a mapping
  SdbLoadContext H;
  H.File.Data = heap.data();
  H.File.Size = uint32_t(heap.size());
  SdbLetGoOfFilePages(H);
  EXPECT_EQ(std::count(heap.begin(), heap.end(), 0x5A), long(heap.size()));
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

// A class that lives only in a type unit (-fdebug-types-section) and that no symbol uses is
// found by name like any declared type; a static member's definition has the member's type.
TEST_F(Sdb, TypeUnitClassesAreFoundByName) {
  for (const char* file : {"arm-gcc-cpp-dw4-O0-types.elf", "arm-clang-cpp-dw4-O0-types.elf", "arm-gcc-cpp-dw3-O1.elf"}) {
    SCOPED_TRACE(file);
    SdbInit();
    ASSERT_EQ(SdbLoadFile(Fixture(file).c_str(), 0, 3, Capture, 0, 0), 0);
    SdbEndLoad();
    SdbDatabase* db = nullptr;
    SdbType* shape = SdbFindTypeByName("Shape", nullptr, &db);
    ASSERT_NE(shape, nullptr);
    ASSERT_EQ(shape->Kind, kTypeStruct);
    EXPECT_EQ(shape->W[1], 16);
    EXPECT_EQ(shape->W[2], 3);  // class
    struct Member {
      const char* Name;
      int32_t Offset, Size;
    } members[] = {{"kind_", 4, 1}, {"id_", 6, 2}, {"origin_", 8, 8}};
    for (auto& m : members) {
      SdbMember* found = SdbFindMember(db, shape->Index, m.Name);
      ASSERT_NE(found, nullptr) << m.Name;
      EXPECT_EQ(found->Offset, m.Offset) << m.Name;
      EXPECT_EQ(SdbTypeSize(&db->Types, found->Type), m.Size) << m.Name;
    }
    SdbType* rect = SdbFindTypeByName("Rect", nullptr, nullptr);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->W[1], 24);
    ASSERT_NE(SdbFindMember(db, rect->Index, "h_"), nullptr);
    EXPECT_EQ(SdbFindMember(db, rect->Index, "h_")->Offset, 20);
    EXPECT_NE(SdbFindTypeByName("Circle", nullptr, nullptr), nullptr);
    SdbIter nextId = SdbFindSymbolByName("next_id", nullptr);
    ASSERT_NE(nextId.Position, nullptr);
    EXPECT_EQ(SdbSymbolSize(nextId.Get<SdbSymbol>()), 2u);
    EXPECT_EQ(SdbFindTypeByName("next_id", nullptr, nullptr), nullptr);
  }
}

TEST_F(Sdb, DwarfFiveUnitsAreReportedAndSkipped) {
  ASSERT_EQ(SdbLoadFile(Fixture("arm-gcc-c-dw5-O0.elf").c_str(), 0, 3, Capture, 0, 0), 0);
  EXPECT_TRUE(HasMsg("\nDWARF version 5 is not supported (unit at 0x0 skipped); build with -gdwarf-4"));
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

// A function symbol of a big-endian ELF32 file given a new value and st_other.
void PatchSymbol(std::string* Elf, const char* Name, uint32_t OrValue, uint8_t Other) {
  auto u16 = [&](size_t At) { return uint32_t(uint8_t((*Elf)[At])) << 8 | uint8_t((*Elf)[At + 1]); };
  auto u32 = [&](size_t At) { return u16(At) << 16 | u16(At + 2); };
  const uint32_t shoff = u32(32), shentsize = u16(46), shnum = u16(48);
  for (uint32_t i = 0; i < shnum; ++i) {
    const size_t sh = shoff + i * shentsize;
    if (u32(sh + 4) != 2) continue;  // SHT_SYMTAB
    const size_t strtab = u32(shoff + u32(sh + 24) * shentsize + 16);
    for (size_t sym = u32(sh + 16); sym < u32(sh + 16) + u32(sh + 20); sym += 16) {
      if (std::strcmp(Elf->c_str() + strtab + u32(sym), Name)) continue;
      const uint32_t v = u32(sym + 4) | OrValue;
      for (int k = 0; k < 4; ++k) (*Elf)[sym + 4 + k] = char(v >> (24 - 8 * k));
      (*Elf)[sym + 13] = char(Other);
      return;
    }
  }
  ADD_FAILURE() << Name << " not found";
}

// MIPS functions of microMIPS code carry the mark in their type, whether the file says so
// with st_other (STO_MICROMIPS) or with an odd value; MIPS32 functions do not.
TEST_F(Sdb, MicroMipsFunctionsAreMarked) {
  std::ifstream in(Fixture("mips-gcc-c-dw4-O1-micromips.elf"), std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string oddOnly = good;
  PatchSymbol(&oddOnly, "mm_sum", 1, 0);   // the value marks it, st_other does not
  PatchSymbol(&oddOnly, "m32_mix", 0, 0);
  struct Case {
    const char* File;
    const char* Function;
    bool Micro;
  } cases[] = {{"good", "mm_sum", true},  {"good", "main", true},     {"good", "mm_save", true},
               {"good", "m32_mix", false}, {"odd", "mm_sum", true},  {"odd", "m32_mix", false}};
  for (const char* file : {"good", "odd"}) {
    SdbTerminate();
    SdbInit();
    const std::string path = Write("m.elf", std::string(file) == "good" ? good : oddOnly);
    ASSERT_EQ(SdbLoadFile(path.c_str(), 3, kSdbLoadSymbols, Capture, 0, 0), 0);
    SdbEndLoad();
    for (const Case& c : cases) {
      if (std::strcmp(c.File, file)) continue;
      SdbIter it = SdbFindSymbolByName(c.Function, nullptr);
      ASSERT_NE(it.Position, nullptr) << c.Function;
      const auto* sym = static_cast<SdbSymbol*>(*it.Position);
      EXPECT_EQ(sym->Value & 1, 0u) << c.Function << ": the address is the code's";
      uint32_t offset = 0;
      const SdbType* t = SdbSymbolType(SdbSymbolAt(1, sym->Value + 2, &offset));
      ASSERT_NE(t, nullptr) << c.Function;
      const bool marked = t->Kind == kTypeAttributed && (t->W[2] & 0x800000);
      EXPECT_EQ(marked, c.Micro) << file << " " << c.Function;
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
               {5, 3, "Unknown endian encoding 0x3"},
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
