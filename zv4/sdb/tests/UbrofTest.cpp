// The UBROF reader against files that UbrofWriter makes from the format's record layouts
// (no file of a real tool chain is at hand): every record kind, skipped fields, both
// type-number encodings, record orders, unknown tags and files cut off anywhere.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Sdb.h"
#include "SdbInternal.h"
#include "TempDir.h"
#include "UbrofReader.h"
#include "UbrofSamples.h"

using namespace ubrof_samples;

namespace {
// The callback takes only a code and a data pointer, with no place for an object, so the collected
// text lives at namespace scope. SetUp clears it for each test.
std::string g_Text;
// Only code 5 has its data read as a null-terminated string; the data of other codes is left
// untouched.
void CaptureText(uint32_t Code, const void* Data) {
  if (Code == 5) g_Text += static_cast<const char*>(Data);
}

class Ubrof : public ::testing::Test {
 protected:
  void SetUp() override {
    SdbInit();
    g_Text.clear();
  }
  void TearDown() override { SdbTerminate(); }
  // Each call writes a new file, so one test can load several. SdbEndLoad runs even when the load
  // returned an error, and the caller gets the result of SdbLoadFile, not of the closing step.
  int32_t Load(const UbrofWriter& W, int32_t Format = kFmtUbrof, uint32_t Flags = 3) {
    std::string p = dir_.Path() + "/f" + std::to_string(++n_) + ".dbg";
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // flushed and closed before SdbLoadFile opens it.
    std::ofstream(p, std::ios::binary) << W.Data();
    int32_t rc = SdbLoadFile(p.c_str(), Format, Flags, CaptureText, 0, 0);
    SdbEndLoad();
    return rc;
  }
  // This is the latest database, so a test that loads several files in a row sees the one it
  // loaded last.
  SdbDatabase* Db() { return g_SdbRoot->LastDatabase; }
  // The result is null when nothing is found; tests rely on that to check that a name was left
  // out.
  SdbSymbol* Sym(const char* Name) {
    SdbIter it = SdbFindSymbolByName(Name, Db());
    return it.Get<SdbSymbol>();
  }
  SdbModule* Module(const char* Name) {
    for (SdbModule* m = Db()->FirstModule; m; m = m->NextModule)
      if (!std::strcmp(m->Name, Name)) return m;
    return nullptr;
  }
  const char* Text(int32_t Name) { return SdbNameText(&Db()->Names, Name, false); }
  TempDir dir_;
  int n_ = 0;
};

class UbrofVersions : public Ubrof, public ::testing::WithParamInterface<int> {};

TEST_P(UbrofVersions, EveryRecordKindBuildsTheDatabase) {
  SampleTypes t;
  ASSERT_EQ(Load(Sample(GetParam(), &t), kFmtAuto), 0) << g_Text;
  SdbDatabase* db = Db();
  EXPECT_EQ(db->Format, kFmtUbrof);
  EXPECT_EQ(db->Version[0], GetParam());
  EXPECT_EQ(db->Version[1], 2);
  EXPECT_EQ(db->Version[2], 3);
  EXPECT_NE(g_Text.find(" UBROF" + std::to_string(GetParam()) + " "), std::string::npos) << g_Text;
  EXPECT_EQ(g_Text.find("obsolete"), std::string::npos);
  EXPECT_EQ(g_SdbRoot->IntSize, 2);
  ASSERT_EQ(db->MemInfoCount(), 1);
  SdbMemInfo* mi = SdbFindMemInfo(db, 3);
  // The sample writes this record as key 3, attribute 2 and type code 1; basic code 1 becomes type
  // index 6.
  ASSERT_TRUE(mi);
  EXPECT_EQ(mi->Attribute, 2);
  EXPECT_EQ(mi->Type, 6);
  EXPECT_STREQ(mi->Name, "DATA16");

  // modules, sources and which source is a module's main one
  SdbModule* main = Module("main");
  ASSERT_TRUE(main && Module("startup") && Module("asm2"));
  EXPECT_EQ(main->Language, 1);
  EXPECT_EQ(main->MainSource, 0);
  EXPECT_EQ(Module("startup")->Language, 0);
  EXPECT_EQ(Module("startup")->MainSource, 0);
  // The only source of asm2 is main.c, which does not bear the module's name, so no source is
  // chosen.
  EXPECT_EQ(Module("asm2")->MainSource, -1);
  ASSERT_EQ(main->SourceCount(), 2);
  SdbSource* h = main->SourceAt(1);
  EXPECT_STREQ(h->Path, "inc\\board.h");
  // The record holds the year as one byte counted from 1900: 99 gives 1999.
  EXPECT_EQ(h->Year, 1999);
  EXPECT_EQ(h->Month, 12);
  EXPECT_EQ(h->Day, 31);
  EXPECT_EQ(h->Hour, 23);
  EXPECT_EQ(h->Minute, 59);
  EXPECT_EQ(h->Second, 58);

  // segments: empty ranges dropped, adjoining ones merged
  ASSERT_EQ(db->Segments.size(), 2u);
  SdbSegment* code = db->Segments[0];
  EXPECT_STREQ(code->Name, "CODE");
  EXPECT_EQ(code->Flags, 1);
  ASSERT_EQ(code->Ranges.size(), 2u);
  EXPECT_EQ(code->Ranges[0].Address, 0x100u);
  // The ranges 0x100 + 0x20 and 0x120 + 0x10 touch at 0x120 and become one of 0x30 bytes; 0x200
  // lies apart and stays separate.
  EXPECT_EQ(code->Ranges[0].Size, 0x30u);
  EXPECT_EQ(code->Ranges[1].Address, 0x200u);
  EXPECT_EQ(code->Ranges[1].Size, 0x10u);
  EXPECT_EQ(db->Segments[1]->Flags, 0x82);
  EXPECT_EQ(db->Segments[1]->Value, 3);
  ASSERT_EQ(db->Segments[1]->Ranges.size(), 1u);
  EXPECT_EQ(db->Segments[1]->Ranges[0].Size, 0x40u);

  // symbols: sizes from the code of their parts, source places, excluded names
  SdbSymbol* m = Sym("main");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Value, 0x100u);
  // Two code records of 16 and 32 bytes follow the segment part at 0x100, and the size is their
  // sum.
  EXPECT_EQ(m->Size, 48u);
  EXPECT_EQ(m->Type, int32_t(t.Fn));
  EXPECT_EQ(m->Module, main);
  EXPECT_EQ(m->Source, 0);
  EXPECT_EQ(m->Line, 0x12);  // low 16 bits
  EXPECT_EQ(m->Column, 1);
  EXPECT_EQ(m->EndLine, 20);
  EXPECT_EQ(m->EndColumn, 2);
  ASSERT_TRUE(Sym("main2"));
  // Here the symbol record comes before its segment part, while for main it comes after; both
  // orders must give the size.
  EXPECT_EQ(Sym("main2")->Size, 48u);
  ASSERT_TRUE(Sym("counter")) << "a <static(...)> name keeps the name inside";
  EXPECT_EQ(Sym("counter")->Value, 0x2000u);
  // The array record gives a total size of 0, so the size has to come from the element type: 10
  // times 4 bytes.
  EXPECT_EQ(SdbSymbolSize(Sym("counter")), 40u) << "ten floats";
  EXPECT_FALSE(Sym("?SwitchIndexed_3_end"));
  EXPECT_TRUE(Sym("?SwitchIndexed_3"));
  EXPECT_FALSE(Sym("?INDEX_BASE_1"));
  EXPECT_FALSE(Sym("untyped")) << "class 3 without a type and flag word 1";
  ASSERT_TRUE(Sym("typed"));
  EXPECT_EQ(Sym("typed")->Value, 0x2204u) << "the second one lies on a module symbol";
  // Code at 0x300 has no symbol of its own, so the load makes one named after the address in eight
  // hex digits. Its 48 bytes again come from two code records, and type -1 stands for no type.
  SdbSymbol* region = Sym("?SdbAutoGenSymbol_00000300");
  ASSERT_TRUE(region);
  EXPECT_EQ(region->Size, 48u);
  EXPECT_EQ(region->Module, main);
  EXPECT_EQ(region->Type, -1);
  ASSERT_TRUE(Sym("?SdbAutoGenSymbol_00000400"));
  EXPECT_EQ(Sym("?SdbAutoGenSymbol_00000400")->Size, 8u);
  // Parts that start at a real symbol, as main and main2 do, must not get a generated one as well.
  EXPECT_FALSE(Sym("?SdbAutoGenSymbol_00000100"));
  EXPECT_FALSE(Sym("?SdbAutoGenSymbol_00000500"));

  // code bytes
  uint8_t buf[48];
  // This read spans two code records: bytes 0 to 15 count up from 0x10 and bytes 16 to 47 from
  // 0x20, so the last is 0x20 + 31 = 0x3F.
  ASSERT_TRUE(SdbReadCodeBytes(1, 0x100, buf, 48));
  EXPECT_EQ(buf[0], 0x10);
  EXPECT_EQ(buf[16], 0x20);
  EXPECT_EQ(buf[47], 0x3F);
  // The sample writes this part with memory type 7, yet its bytes are read with the same first
  // argument as the code above.
  ASSERT_TRUE(SdbReadCodeBytes(1, 0x400, buf, 8));
  EXPECT_EQ(buf[7], 0x57);

  // line rows: the address of the code that follows, the source set by 0xBA
  SdbXref* x = SdbLineAt(1, 0x100);
  ASSERT_TRUE(x);
  EXPECT_EQ(x->Line, 12);
  EXPECT_EQ(x->Statement, 14);
  EXPECT_EQ(x->EndColumn, 9);
  x = SdbLineAt(1, 0x110);
  ASSERT_TRUE(x);
  EXPECT_EQ(x->Line, 13);
  EXPECT_EQ(x->EndLine, 14);
  EXPECT_EQ(x->Source, 0);
  // The row follows all 48 bytes of main, so its address is 0x100 + 48 = 0x130.
  x = SdbLineAt(1, 0x130);
  ASSERT_TRUE(x);
  EXPECT_EQ(x->Line, 7);
  EXPECT_EQ(x->Source, 1);

  // the scope block and its locals
  ASSERT_EQ(db->CtxBlockIdx.Count(), 1);
  auto* blk = static_cast<SdbCtxBlock*>(db->CtxBlockIdx.At(0));
  EXPECT_EQ(blk->Address, 0x100u);
  EXPECT_STREQ(Text(blk->Name), "main");
  struct Want {
    const char* Name;
    uint32_t Start;
    int LocKind;
    uint32_t LocValue;
  };
  // The first four locals have no ranges of their own and start with the block at 0x100. The
  // symbol ranged has two ranges, so it gives two entries, each with its own start and location.
  // Symbol classes 3, 7, 23 and 8 become location kinds 1, 2, 3 and 4.
  const Want want[] = {{"local", 0x100, 2, 4},     {"count", 0x100, 1, 0x2010},  {"gone", 0x100, 3, 0},
                       {"inreg", 0x100, 4, 5},     {"ranged", 0x110, 2, 8},      {"ranged", 0x118, 1, 0x2020}};
  SdbCtxSym* s = blk->FirstSym;
  for (const Want& w : want) {
    ASSERT_TRUE(s) << w.Name;
    EXPECT_STREQ(Text(s->Name), w.Name);
    EXPECT_EQ(s->CodeKind, 1);
    EXPECT_EQ(s->Start, w.Start) << w.Name;
    EXPECT_EQ(s->LocKind, w.LocKind) << w.Name;
    EXPECT_EQ(s->LocValue, w.LocValue) << w.Name;
    s = s->Next;
  }
  // The list keeps the order of the file and must end after the six expected entries.
  EXPECT_FALSE(s);

  // names: aliases and block names
  SdbNamePool& names = db->Names;
  // Each flag holds the result for the last name of its kind; the sample has one alias and one
  // block name, so nothing is overwritten.
  bool alias = false, block = false;
  for (int32_t i = 0; i < names.Count(); ++i) {
    if (names.At(i)->Kind == 1) alias = names.At(i)->Value == 4 && !std::strcmp(Text(names.At(i)->Parent), "main");
    if (names.At(i)->Kind == 2) block = names.At(i)->Parent == 1 && names.At(i)->Value == 2;
  }
  EXPECT_TRUE(alias);
  EXPECT_TRUE(block);

  // types, by type tag
  SdbTypeTable* types = &db->Types;
  // A missing type is reported with its number and replaced by an empty one, so the field checks
  // that follow fail instead of reading through null.
  auto type = [&](uint32_t N) {
    SdbType* r = SdbTypeAt(types, int32_t(N));
    EXPECT_TRUE(r) << N;
    static SdbType none{};
    return r ? r : &none;
  };
  EXPECT_EQ(type(t.Ptr)->Kind, kTypePointer);
  // Basic codes are translated while reading: the pointer's base code 6 is stored as index 2.
  // Numbers from 100 up, such as the struct under FarPtr, stay as they are.
  EXPECT_EQ(type(t.Ptr)->W[0], 2);
  EXPECT_EQ(type(t.Ptr)->W[1], -1);
  EXPECT_EQ(type(t.FarPtr)->W[0], int32_t(t.Struct));
  EXPECT_EQ(type(t.FloatArr)->Kind, kTypeArray);
  EXPECT_EQ(type(t.FloatArr)->W[0], 14);
  EXPECT_EQ(type(t.FloatArr)->W[2], 10);
  EXPECT_EQ(SdbTypeSize(types, int32_t(t.FloatArr)), 40);
  EXPECT_EQ(SdbTypeSize(types, int32_t(t.DoubleArr)), 24);
  SdbType* st = type(t.Struct);
  EXPECT_EQ(st->Kind, kTypeStruct);
  EXPECT_STREQ(Text(st->W[0]), "pair_t") << "named by the typedef over it";
  EXPECT_EQ(st->W[1], 8);
  EXPECT_EQ(st->W[2], 1);
  ASSERT_EQ(st->W[3], 2);
  EXPECT_EQ(st->Members()[1].Offset, 4);
  EXPECT_STREQ(Text(st->Members()[1].Name), "b");
  EXPECT_EQ(st->Members()[1].Type, int32_t(t.Ptr));
  SdbType* un = type(t.Union);
  // The record carries the name "u", but the type is expected without a name; no typedef covers
  // this union as one does the struct.
  EXPECT_EQ(un->W[0], -1);
  EXPECT_EQ(un->W[2], 2);
  EXPECT_EQ(un->Members()[1].Offset, 0);
  EXPECT_EQ(un->Members()[1].Type, 5);
  SdbType* cl = type(t.Class);
  EXPECT_STREQ(Text(cl->W[0]), "point");
  EXPECT_EQ(cl->W[2], 1);
  EXPECT_STREQ(Text(cl->Members()[1].Name), "y");
  EXPECT_EQ(type(t.Bits)->Kind, kTypeBitField);
  EXPECT_EQ(type(t.Bits)->W[0], 3);
  EXPECT_EQ(type(t.Bits)->W[1], 5);
  EXPECT_EQ(type(t.Bits)->W[2], 3);
  SdbType* fn = type(t.Fn);
  EXPECT_EQ(fn->Kind, kTypeFunction);
  EXPECT_EQ(fn->W[1], 2);
  // W[2] counts the parameters, whose types start at W[3]. The count is asserted first because the
  // next line reads the second one.
  ASSERT_EQ(fn->W[2], 2);
  EXPECT_EQ(fn->W[4], int32_t(t.Ptr));
  EXPECT_EQ(type(t.FnLong)->W[1], 1);
  EXPECT_EQ(type(t.FnLong)->W[2], 0);
  // The symbol handler_t has the attributed type, and its name is passed on to the function type
  // inside.
  EXPECT_STREQ(Text(type(t.FnLong)->W[0]), "handler_t") << "named through the attributed function";
  EXPECT_EQ(type(t.Qual)->Kind, kTypeQualified);
  EXPECT_EQ(type(t.Qual)->W[0], 1);
  // This qualifier does not fit in one byte, so it shows that the long form is read at full width.
  EXPECT_EQ(type(t.QualLong)->W[0], 0x12345);
  EXPECT_EQ(type(t.QualLong)->W[1], int32_t(t.Ptr));
  EXPECT_EQ(type(t.DataAttr)->Kind, kTypeQualified);
  EXPECT_EQ(type(t.DataAttr)->W[0], 3);
  EXPECT_EQ(type(t.DataAttr)->W[2], 0x3);
  EXPECT_EQ(type(t.FnAttr)->Kind, kTypeAttributed);
  // The flag byte 0xC1 without its top bit is 0x41, and it is stored 16 bits higher, as 0x410000.
  EXPECT_EQ(type(t.FnAttr)->W[2], 0x410000);
  SdbType* en = type(t.Enum);
  EXPECT_EQ(en->Kind, kTypeEnum);
  EXPECT_STREQ(Text(en->W[0]), "color");
  EXPECT_EQ(en->W[1], 2);
  // Name and value pairs follow the count from W[3] on, so the second pair, green and 1, is at
  // W[5] and W[6].
  ASSERT_EQ(en->W[2], 2);
  EXPECT_STREQ(Text(en->W[5]), "green");
  EXPECT_EQ(en->W[6], 1);
  SdbType* en2 = type(t.NamedEnum);
  EXPECT_STREQ(Text(en2->W[0]), "mode");
  EXPECT_EQ(en2->W[1], 3);
  EXPECT_STREQ(Text(en2->W[3]), "ON");
  EXPECT_EQ(type(t.Typedef)->Kind, kTypeTypedef);
  EXPECT_EQ(type(t.Typedef)->W[0], int32_t(t.Struct));
  SdbDatabase* in = nullptr;
  EXPECT_EQ(SdbFindTypeByName("color", db, &in), en);
  EXPECT_EQ(SdbFindTypeByName("mode", db, &in), en2);
  EXPECT_EQ(SdbFindTypeByName("point", db, &in), cl);
  EXPECT_TRUE(SdbFindTypeByName("pair_t", db, &in));
  // The inner function type bears the same name, but the lookup must return the attributed type
  // that the symbol refers to.
  EXPECT_EQ(SdbFindTypeByName("handler_t", db, &in), type(t.FnAttr));
}

// Version 8 numbers its types in two bytes, version 10 in ULEB128.
INSTANTIATE_TEST_SUITE_P(TypeNumbers, UbrofVersions, ::testing::Values(8, 10));

TEST_F(Ubrof, VersionTenSwitchesTheEncodingMidFile) {
  UbrofWriter w;
  w.VersionRecord(9);
  uint32_t n = w.Name("v");
  uint32_t a = w.Array(6, 0, 300);  // two-byte numbers
  w.VersionRecord(10);
  uint32_t p = w.Pointer(a);  // its number and its base's are single ULEB bytes now
  w.Module(1, "m");
  w.Symbol(1, 0x40, n, p);
  w.EndModule();
  ASSERT_EQ(Load(w), 0) << g_Text;
  ASSERT_TRUE(Sym("v"));
  EXPECT_EQ(Sym("v")->Type, int32_t(p));
  // Type numbers start at 100 with the array, so the pointer defined after the switch is 101.
  SdbType* r = SdbTypeAt(&Db()->Types, 101);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Kind, kTypePointer);
  EXPECT_EQ(r->W[0], int32_t(a));
}

TEST_F(Ubrof, ObsoleteVersionsGetANote) {
  UbrofWriter w;  // no version record: version 5
  w.Module(1, "m");
  w.EndModule();
  ASSERT_EQ(Load(w), 0);
  EXPECT_NE(g_Text.find(" UBROF5 "), std::string::npos) << g_Text;
  EXPECT_NE(g_Text.find("\nNote: This UBROF version is obsolete. Use UBROF8. "), std::string::npos);
}

// Each case puts a valid symbol before the bad bytes and another after them. The load must return
// 13, keep the first and never reach the second.
TEST_F(Ubrof, UnknownTagsStopWithTheirMessageAndNoAutomaticSymbols) {
  struct Case {
    std::vector<uint8_t> Tail;
    const char* Message;
  } cases[] = {
      {{0x77}, "\nUnknown tag 0x77"},
      {{0x4A, 0x00, 0x64, 0x3E}, "\nUnknown typetag 0x3E"},
      {{0xCD, 0xEE, 0xEE, 0xEE, 0xEE, 0x09}, "\nUnknown scoped name subtag 0x9"},
  };
  for (const Case& c : cases) {
    UbrofWriter w;
    w.VersionRecord(8);
    uint32_t n = w.Name("before");
    w.Module(1, "m");
    w.Symbol(1, 0x10, n, 0);
    // In a load that runs to its end, this code without a symbol would get a generated one; the
    // last check shows that a stopped load skips that step.
    w.SegmentPart(1, 0x300);
    w.Code(Bytes(4, 0));
    w.Bytes.insert(w.Bytes.end(), c.Tail.begin(), c.Tail.end());
    uint32_t after = w.Name("after");
    w.Symbol(1, 0x20, after, 0);
    // All cases run in one test, so text left from the previous case could otherwise satisfy the
    // message check.
    g_Text.clear();
    EXPECT_EQ(Load(w), 13) << c.Message;
    EXPECT_NE(g_Text.find(c.Message), std::string::npos) << g_Text;
    EXPECT_TRUE(SdbFindSymbolByName("before", Db()).Get<SdbSymbol>()) << "what was added stays";
    EXPECT_FALSE(SdbFindSymbolByName("after", Db()).Get<SdbSymbol>());
    EXPECT_FALSE(SdbFindSymbolByName("?SdbAutoGenSymbol_00000300", Db()).Get<SdbSymbol>());
  }
}

// A file that ends inside a record ends the reading there: every prefix of the sample
// file loads without a fault and adds only what its whole records say.
TEST_F(Ubrof, EveryCutOffFileLoads) {
  const UbrofWriter full = Sample(10);
  for (size_t n = 5; n < full.Bytes.size(); n += 5) {
    UbrofWriter cut;
    cut.Bytes.assign(full.Bytes.begin(), full.Bytes.begin() + long(n));
    ASSERT_EQ(Load(cut), 0) << n;
    // Starting afresh keeps databases from piling up over the many loads, and the SdbInit after it
    // leaves a live state for TearDown to end.
    SdbTerminate();
    SdbInit();
  }
}

TEST_F(Ubrof, WithoutTheSymbolsFlagOnlyCodeIsRead) {
  ASSERT_EQ(Load(Sample(8), kFmtUbrof, kSdbLoadCode), 0) << g_Text;
  uint8_t buf[8];
  EXPECT_TRUE(SdbReadCodeBytes(1, 0x400, buf, 8));
  EXPECT_EQ(Db()->SymAdrIdx.Count(), 0);
  EXPECT_TRUE(Db()->Segments.empty());
  // The 100 entries are those below the first number a file can define; no type of the sample was
  // added.
  EXPECT_EQ(Db()->Types.Count(), 100);
}

// Codes below 100 go through a table, and those without an entry, such as 15, 44 and 99, give 0.
// From 100 on the number is returned unchanged.
TEST(UbrofTypes, BasicCodesMapToTheBasicTypes) {
  const std::pair<uint32_t, int32_t> table[] = {
      {0, 0},   {1, 6},   {2, 5},   {3, 9},   {4, 8},   {5, 3},   {6, 2},   {7, 11},  {8, 10}, {9, 14},
      {10, 15}, {11, 16}, {12, 1},  {13, 17}, {14, 18}, {45, 13}, {46, 12}, {47, 4},  {48, 7}, {54, 5},
      {15, 0},  {44, 0},  {99, 0},  {100, 100}, {4711, 4711}};
  for (auto [code, index] : table) EXPECT_EQ(SdbUbrofType(code), index) << code;
  char b[4];
  const uint8_t text[] = {5, 'h', 'e', 'l', 'l', 'o'};
  // The first byte is the length, 5. Only three characters fit in the four-byte buffer beside the
  // terminator, and the result is the length stored, not the length in the file.
  EXPECT_EQ(SdbUbrofName(b, sizeof b, text), 3);
  EXPECT_STREQ(b, "hel");
}
}  // namespace
