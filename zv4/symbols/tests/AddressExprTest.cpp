// Address expressions and symbol lookups against the fixture firmware, with nm and gdb as
// the oracles for addresses and member offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>

#include "CommandTestSupport.h"
#include "CpuHooks.h"
#include "TargetAreas.h"
#include "TargetSeams.h"
#include "ZvAddressExpr.h"
#include "ZvRangeAccess.h"
#include "ZvConfig.h"
#include "ZvPrint.h"

namespace {
constexpr const char* kElf = "arm-gcc-c-dw4-O0.elf";

struct NmSymbol {
  uint32_t Address;
  uint32_t Size;
  char Type;
};

// nm -S of a fixture: name -> every definition; GCC's ".N" suffixes of local statics cut.
std::map<std::string, std::vector<NmSymbol>> NmSymbols(const std::string& File) {
  std::map<std::string, std::vector<NmSymbol>> out;
  std::regex line("([0-9a-f]{8}) ([0-9a-f]{8}) ([A-Za-z]) (\\S+)");
  for (const std::string& l : SplitLines(RunTool(ZV_ARM_NM, {"-S", File}))) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    std::string name = m[4];
    if (size_t dot = name.find('.'); dot != std::string::npos) name.resize(dot);
    out[name].push_back({uint32_t(std::stoul(m[1], nullptr, 16)), uint32_t(std::stoul(m[2], nullptr, 16)),
                         m[3].str()[0]});
  }
  return out;
}

// gdb's value of an expression on the fixture, as a number.
uint32_t GdbValue(const std::string& File, const std::string& Expression) {
  std::string out = RunTool(ZV_GDB, {"-batch", "-nx", "-ex", "print/x " + Expression, File});
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("= 0x([0-9a-f]+)"))) return 0xFFFFFFFF;
  return uint32_t(std::stoul(m[1], nullptr, 16));
}

class AddressExprTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetConfigRecord();
    ZvConfig.MaxAddress = 0xFFFFFFFF;
    ZvConfig.Cpu = kCpuCortexM;
    CodeSpace = 1;
    RestoreDefaultTargetSeams();
    ResetAddressExprState();
    AddressHooks = AddressExprHooks{};
    CpuHooks = CpuHooksTable{};
    LoadFixture(kElf);
  }
  void TearDown() override {
    CpuHooks = CpuHooksTable{};
    SdbTerminate();
    SdbInit();
  }
  // ParseAddress in the silent mode: the answer and the location.
  std::pair<int, SdbLocation> Parse(const char* Text, int Mode = kResolveSilent, char* Error = nullptr) {
    SdbLocation loc(int32_t(CodeSpace), 0);
    int answer = ParseAddress(Text, &loc, Mode, nullptr, nullptr, Error);
    return {answer, loc};
  }
};

TEST_F(AddressExprTest, EveryNamedSymbolResolvesToTheAddressNmGives) {
  auto nm = NmSymbols(FixturePath(kElf));
  ASSERT_FALSE(nm.empty()) << "arm-none-eabi-nm gave nothing";
  int checked = 0;
  for (const auto& [name, defs] : nm) {
    std::vector<NmSymbol> sized;
    for (const NmSymbol& d : defs)
      if (d.Size && std::strchr("TtDdBbRr", d.Type)) sized.push_back(d);
    if (sized.empty() || name[0] == '_' || name[0] == '$') continue;
    std::set<uint32_t> addresses;
    for (const NmSymbol& d : sized) addresses.insert(d.Address & ~1u);
    auto [answer, loc] = Parse(name.c_str());
    if (addresses.size() == 1) {
      EXPECT_EQ(answer, kAddrFound) << name;
      EXPECT_EQ(loc.Kind, 1) << name;
      EXPECT_EQ(loc.Value, *addresses.begin()) << name;
      // The symbol found at that address is the same name, with offset 0.
      uint32_t offset = 99;
      auto* s = FindSymbolAt(1, loc.Value, &offset).Get<SdbSymbol>();
      ASSERT_NE(s, nullptr) << name;
      EXPECT_EQ(offset, 0u) << name;
    } else {
      EXPECT_EQ(answer, kAddrAmbiguous) << name << " is defined " << addresses.size() << " times";
    }
    ++checked;
  }
  EXPECT_GT(checked, 25);
}

TEST_F(AddressExprTest, NumbersOffsetsAndTheAddressMask) {
  auto nm = NmSymbols(FixturePath(kElf));
  uint32_t main = nm.at("main").at(0).Address & ~1u;
  EXPECT_EQ(Parse("main+10").second.Value, main + 0x10);
  EXPECT_EQ(Parse("MAIN+1f").second.Value, main + 0x1F) << "names compare without regard to case";
  EXPECT_EQ(Parse("main,rest").second.Value, main) << "a comma ends the expression";
  // A number takes the current space, and its offset.
  CodeSpace = 3;
  auto [answer, loc] = Parse("1000+10");
  EXPECT_EQ(answer, kAddrFound);
  EXPECT_EQ(loc.Kind, 3);
  EXPECT_EQ(loc.Value, 0x1010u);
  EXPECT_EQ(Parse("0x2000 more").second.Value, 0x2000u);
  CodeSpace = 1;
  ZvConfig.MaxAddress = 0xFFFF;
  char above[kAddrErrorSize] = "";
  EXPECT_EQ(Parse("12345", kResolveSilent, above).first, kAddrOutside) << "a number is not cut to the space";
  EXPECT_STREQ(above, "Address '12345' is above the highest address 0xFFFF");
  EXPECT_EQ(Parse("FFFF").second.Value, 0xFFFFu);
  EXPECT_EQ(Parse("main").second.Value, main & 0xFFFF) << "symbols are masked";
  EXPECT_EQ(Parse("main+FFFF").first, kAddrOutside) << "an offset past the top";
  ZvConfig.MaxAddress = 0xFFFFFFFF;
  EXPECT_EQ(Parse("100000000").first, kAddrOutside) << "33 bits are not cut to 32";
  EXPECT_EQ(Parse("0x0000FFFFFFFF").second.Value, 0xFFFFFFFFu) << "leading zeros do not count";
  EXPECT_EQ(HostParseAddress("100000000", nullptr, kResolveSilent, nullptr), kAddrNotFound) << "plug-ins: not found";
  // Unknown names, and texts that are too long.
  EXPECT_EQ(Parse("no_such_symbol").first, kAddrNotFound);
  char error[kAddrErrorSize] = "";
  EXPECT_EQ(Parse(std::string(300, 'q').c_str(), kResolveSilent, error).first, kAddrNotFound);
  EXPECT_STREQ(error, "Address expression longer than 255 characters");
}

// The offset after '+' counts for every form: a number, a space prefix and a symbol. The
// sum may not pass the top (MaxAddress, or the space's own), and an offset that is no
// hexadecimal number refuses the text instead of counting as +0.
TEST_F(AddressExprTest, OffsetsAfterEveryForm) {
  auto nm = NmSymbols(FixturePath(kElf));
  const uint32_t main = nm.at("main").at(0).Address & ~1u;
  struct Case {
    const char* Text;
    int Answer;
    int32_t Kind;  // with kAddrFound
    uint32_t Value;
    const char* Error;  // otherwise
  };
  const Case cases[] = {
      {"20000020+8", kAddrFound, 1, 0x20000028, nullptr},
      {"1b4+2", kAddrFound, 1, 0x1B6, nullptr},
      {"1b4+0x2", kAddrFound, 1, 0x1B6, nullptr},
      {"0x1b4+2,rest", kAddrFound, 1, 0x1B6, nullptr},
      {"code:1c0+2", kAddrFound, 5, 1u << 24 | 0x1C2, nullptr},
      {"BANK2:8000+10", kAddrFound, 5, 1u << 24 | 2u << 16 | 0x8010, nullptr},
      {"DATA:F0+F", kAddrFound, 5, 2u << 24 | 0xFF, nullptr},
      {"SPI:100+10", kAddrFound, 6, 0x110, nullptr},
      {"main+2", kAddrFound, 1, main + 2, nullptr},
      {"FFFFFFFE+1", kAddrFound, 1, 0xFFFFFFFF, nullptr},
      {"20000020+zz", kAddrNotFound, 0, 0, "Invalid hex offset: '20000020+zz'"},
      {"20000020+-2", kAddrNotFound, 0, 0, "Invalid hex offset: '20000020+-2'"},
      {"20000020++", kAddrNotFound, 0, 0, "Invalid hex offset: '20000020++'"},
      {"20000020+", kAddrNotFound, 0, 0, "Invalid hex offset: '20000020+'"},
      {"20000020+8+8", kAddrNotFound, 0, 0, "Invalid hex offset: '20000020+8+8'"},
      {"code:1c0+zz", kAddrNotFound, 0, 0, "Invalid hex offset: 'code:1c0+zz'"},
      {"main+-2", kAddrNotFound, 0, 0, "Invalid hex offset: 'main+-2'"},
      {"FFFFFFFF+1", kAddrOutside, 0, 0, "Address 'FFFFFFFF+1' is above the highest address 0xFFFFFFFF"},
      {"1b4+FFFFFFFF", kAddrOutside, 0, 0, "Address '1b4+FFFFFFFF' is above the highest address 0xFFFFFFFF"},
      {"CODE:FFFF+1", kAddrOutside, 0, 0, "Address 'CODE:FFFF+1' is above the top of its space"},
      {"DATA:FF+1", kAddrOutside, 0, 0, "Address 'DATA:FF+1' is above the top of its space"},
      {"SPI:FFFFFFFF+1", kAddrOutside, 0, 0, "Address 'SPI:FFFFFFFF+1' is above the top of its space"},
  };
  for (const Case& c : cases) {
    char error[kAddrErrorSize] = "";
    auto [answer, loc] = Parse(c.Text, kResolveSilent, error);
    EXPECT_EQ(answer, c.Answer) << c.Text;
    if (c.Answer == kAddrFound) {
      EXPECT_EQ(loc.Kind, c.Kind) << c.Text;
      EXPECT_EQ(loc.Value, c.Value) << c.Text;
    } else {
      EXPECT_STREQ(error, c.Error) << c.Text;
      EXPECT_EQ(loc.Value, 0u) << c.Text << ": the caller's location is kept";
    }
  }
  // A smaller space bounds the sum of a number and its offset.
  ZvConfig.MaxAddress = 0xFFFF;
  EXPECT_EQ(Parse("FFF0+F").second.Value, 0xFFFFu);
  EXPECT_EQ(Parse("FFF0+10").first, kAddrOutside);
}

TEST_F(AddressExprTest, MemorySpacePrefixes) {
  struct Case {
    const char* Text;
    int32_t Kind;
    uint32_t Value;
  } cases[] = {
      {"XDATA:1234", 5, 3u << 24 | 0x1234},   {"xdata:1234", 5, 3u << 24 | 0x1234},
      {"DATA:1234", 5, 2u << 24 | 0x34},      {"IDATA:1FF", 5, 4u << 24 | 0xFF},
      {"BIT:1234", 5, 5u << 24 | 0x34},       {"CODE:1234", 5, 1u << 24 | 0x1234},
      {"BANK2:8000", 5, 1u << 24 | 2u << 16 | 0x8000}, {"CODE:12345", 5, 1u << 24 | 0x2345},
      {"NMIFW:10", 5, 9u << 24 | 0x10},       {"DDSP:10", 5, 10u << 24 | 0x10},
      {"ADSP:10", 5, 11u << 24 | 0x10},       {"SPI:123456", 6, 0x123456},
      {"REL:80000010", 7, 0x80000010},        {"SDB:8000000", 14, 0x8000000},
  };
  for (const Case& c : cases) {
    auto [answer, loc] = Parse(c.Text);
    EXPECT_EQ(answer, kAddrFound) << c.Text;
    EXPECT_EQ(loc.Kind, c.Kind) << c.Text;
    EXPECT_EQ(loc.Value, c.Value) << c.Text;
  }
  // The relocatable space is mapped through the selected process (OS awareness).
  TargetSeams.RelToTargetAddress = [](CpuLocation L) {
    return L.Space == 7 ? CpuLocation{1, L.Address + 0x100} : L;
  };
  auto [answer, loc] = Parse("REL:10");
  EXPECT_EQ(loc.Kind, 1);
  EXPECT_EQ(loc.Value, 0x110u);
  // A prefix before something that is no number is refused, not read as 0.
  char error[kAddrErrorSize] = "";
  EXPECT_EQ(Parse("XDATA:zz", kResolveSilent, error).first, kAddrNotFound);
  EXPECT_STREQ(error, "Invalid hex number: 'XDATA:zz'");
  EXPECT_EQ(Parse("SPI:100000000", kResolveSilent, error).first, kAddrNotFound) << "33 bits are not cut to 32";
  EXPECT_STREQ(error, "Invalid hex number: 'SPI:100000000'");
  // No known prefix: the text is a name (and a C++ scope is not a prefix).
  EXPECT_EQ(Parse("FOO:12").first, kAddrNotFound);
}

TEST_F(AddressExprTest, QualifiedNamesPickTheModuleAndTheImage) {
  auto nm = NmSymbols(FixturePath(kElf));
  std::vector<uint32_t> clamps;
  for (const NmSymbol& d : nm.at("clamp")) clamps.push_back(d.Address & ~1u);
  std::sort(clamps.begin(), clamps.end());
  ASSERT_EQ(clamps.size(), 2u);
  // The two definitions come from the two units; their modules are named after them.
  SdbSymbolList list;
  SdbListSymbols(&list, "clamp", false, nullptr);
  ASSERT_EQ(list.Symbols.size(), 2u);
  for (SdbSymbol* s : list.Symbols) {
    std::string qualified = QualifiedSymbolName(s);
    EXPECT_EQ(qualified, std::string("{") + s->Module->Name + "}clamp");
    auto [answer, loc] = Parse(qualified.c_str());
    EXPECT_EQ(answer, kAddrFound) << qualified;
    EXPECT_EQ(loc.Value, s->Value) << qualified;
    // Module names compare without regard to case; an offset applies.
    std::string upper = qualified;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(Parse((upper + "+4").c_str()).second.Value, s->Value + 4) << upper;
  }
  std::set<uint32_t> got{list.Symbols[0]->Value, list.Symbols[1]->Value};
  EXPECT_EQ(got, std::set<uint32_t>(clamps.begin(), clamps.end()));

  // With the image named.
  std::string module = list.Symbols[0]->Module->Name;
  auto [answer, loc] = Parse((std::string("{ARM-GCC-C-DW4-O0.ELF|") + module + "}clamp").c_str());
  EXPECT_EQ(answer, kAddrFound);
  EXPECT_EQ(loc.Value, list.Symbols[0]->Value);
  char error[kAddrErrorSize] = "";
  EXPECT_EQ(Parse("{fw.elf|uart}rx_count", kResolveSilent, error).first, kAddrNotFound);
  EXPECT_STREQ(error, "Image \"fw.elf\" not found");
  // A module that does not hold the name, and parts that are too long.
  EXPECT_EQ(Parse("{nosuch.c}clamp").first, kAddrNotFound);
  error[0] = 0;
  EXPECT_EQ(Parse(("{" + std::string(101, 'm') + "}clamp").c_str(), kResolveSilent, error).first, kAddrNotFound);
  EXPECT_STREQ(error, "Module name longer than 100 characters");

  // Two loaded images: the qualified name carries the image.
  LoadFixture("arm-gcc-c-dw3-O1.elf", false);
  EXPECT_EQ(QualifiedSymbolName(list.Symbols[0]), "{arm-gcc-c-dw4-O0.elf|" + module + "}clamp");
}

TEST_F(AddressExprTest, AmbiguousNamesByMode) {
  ScopedPrintCapture out;
  EXPECT_EQ(Parse("clamp", kResolveSilent).first, kAddrAmbiguous);
  EXPECT_EQ(out.Text(), "") << "mode 0 prints nothing";

  // Mode 1 without a symbol chooser (or a cancelled one): the candidates with their hints.
  uint8_t asked = 0;
  SdbLocation loc(1, 0);
  EXPECT_EQ(ParseAddress("clamp", &loc, kResolveAsk, nullptr, &asked, nullptr), kAddrAmbiguous);
  EXPECT_EQ(asked, 1);
  SdbSymbolList list;
  SdbListSymbols(&list, "clamp", false, nullptr);
  std::string expected = "Ambiguous symbol 'clamp', could be:\n";
  for (SdbSymbol* s : list.Symbols) {
    char line[200];
    std::snprintf(line, sizeof line, "%X clamp (arm-gcc-c-dw4-O0.elf), use \"%s\"\n", s->Value,
                  QualifiedSymbolName(s).c_str());
    expected += line;
  }
  EXPECT_EQ(out.Text(), expected);

  // A chooser that picks the second candidate.
  static SdbSymbol* second;
  second = list.Symbols[1];
  AddressHooks.SelectSymbol = [](const SdbSymbolList&) { return second; };
  out.Clear();
  EXPECT_EQ(ParseAddress("clamp+2", &loc, kResolveAsk, nullptr, nullptr, nullptr), kAddrFound);
  EXPECT_EQ(loc.Value, second->Value + 2);
  EXPECT_EQ(out.Text(), "");

  // Mode 2: the candidate of the image the CPU stopped in (the file of the symbol at the
  // PC); none without one.
  EXPECT_EQ(Parse("clamp", kResolveCurrentImg).first, kAddrAmbiguous);
  CpuHooks.CpuPc = {1, 0x08000338};  // in main
  auto [answer, at] = Parse("clamp", kResolveCurrentImg);
  EXPECT_EQ(answer, kAddrFound);
  EXPECT_EQ(at.Value, list.Symbols[0]->Value);
}

TEST_F(AddressExprTest, TheListModeListsTheCandidatesWithoutAsking) {
  // The caller's mode while a script plays: the chooser stays shut, the listing is the
  // one the asking mode gives when nobody chooses.
  static int chooserCalls;
  chooserCalls = 0;
  AddressHooks.SelectSymbol = [](const SdbSymbolList& List) {
    ++chooserCalls;
    return List.Symbols.front();
  };
  ScopedPrintCapture out;
  uint8_t asked = 0;
  SdbLocation loc(1, 0x1234);
  EXPECT_EQ(ParseAddress("clamp", &loc, kResolveList, nullptr, &asked, nullptr), kAddrAmbiguous);
  EXPECT_EQ(chooserCalls, 0);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(loc.Value, 0x1234u) << "the location is left alone";
  const std::string listed = out.Text();
  EXPECT_EQ(listed.rfind("Ambiguous symbol 'clamp', could be:\n", 0), 0u) << listed;
  AddressHooks.SelectSymbol = nullptr;
  out.Clear();
  EXPECT_EQ(ParseAddress("clamp", &loc, kResolveAsk, nullptr, nullptr, nullptr), kAddrAmbiguous);
  EXPECT_EQ(out.Text(), listed);
  // A single candidate is found in every mode.
  EXPECT_EQ(Parse("main", kResolveList).first, kAddrFound);
}

TEST_F(AddressExprTest, MemberPathsAgreeWithGdb) {
  const std::string elf = FixturePath(kElf);
  for (const char* expr : {"status_flags.tail", "status_flags.ready"}) {
    uint32_t expected = GdbValue(elf, std::string("&") + expr);
    ASSERT_NE(expected, 0xFFFFFFFFu) << "gdb gave nothing for " << expr;
    SdbSymbol symbol{};
    SdbLocation loc(1, 0);
    EXPECT_EQ(ParseAddress(expr, &loc, kResolveSilent, &symbol, nullptr, nullptr), kAddrFound) << expr;
    EXPECT_EQ(loc.Value, expected & ~0u) << expr;
    EXPECT_STREQ(SdbSymbolName(&symbol, false), std::strchr(expr, '.') + 1) << "the member's name";
  }
  // Members compare without regard to case; a missing member, and arrays, answer 0.
  EXPECT_EQ(Parse("status_flags.TAIL").first, kAddrFound);
  EXPECT_EQ(Parse("status_flags.nosuch").first, kAddrNotFound);
  EXPECT_EQ(Parse("samples.tag").first, kAddrNotFound);

  // C++: a member of a class template instance.
  LoadFixture("arm-gcc-cpp-dw4-O0-types.elf");
  const std::string cpp = FixturePath("arm-gcc-cpp-dw4-O0-types.elf");
  uint32_t expected = GdbValue(cpp, "&point_ring.count");
  ASSERT_NE(expected, 0xFFFFFFFFu);
  EXPECT_EQ(Parse("point_ring.count").second.Value, expected);
  EXPECT_EQ(MemberOffset("point_ring", "count"), expected - GdbValue(cpp, "&point_ring"));
  EXPECT_EQ(MemberSize("point_ring", "count"), 4u);
  EXPECT_EQ(MemberSize("point_ring", "items"), 32u);
}

TEST_F(AddressExprTest, SymbolsAndLinesAtLocations) {
  auto nm = NmSymbols(FixturePath(kElf));
  uint32_t main = nm.at("main").at(0).Address & ~1u;
  uint32_t mainSize = nm.at("main").at(0).Size;
  char text[kSymbolTextMax + 1];
  FormatSymbolAt(text, 1, main + 4, nullptr);
  EXPECT_STREQ(text, "main+0x4");
  FormatSymbolAt(text, 1, main, nullptr);
  EXPECT_STREQ(text, "main");
  uint32_t offset = 0;
  FormatSymbolAt(text, 1, main + 0x1C, &offset);
  EXPECT_STREQ(text, "main");
  EXPECT_EQ(offset, 0x1Cu);
  // Past the end of the last byte of a sized symbol: not inside it.
  FormatSymbolAt(text, 1, 0x20000048 + 384, nullptr);  // samples ends where tick_count starts
  EXPECT_STREQ(text, "tick_count");
  EXPECT_EQ(FindSymbolAt(1, 0x30000000, &offset).Position, nullptr);

  // SymbolNameAt: only a symbol that starts there, padded with dots.
  char name[64];
  EXPECT_TRUE(SymbolNameAt(name, 1, main, 12));
  EXPECT_STREQ(name, "main........");
  EXPECT_FALSE(SymbolNameAt(name, 1, main + 2, 5));
  EXPECT_STREQ(name, ".....");
  EXPECT_TRUE(SymbolNameAt(name, 1, 0x080004a4, 8));
  EXPECT_STREQ(name, "util_che");

  // The line row of a location, and the code range of that line.
  uint32_t lineOffset = 99;
  SdbIter line = FindLineAt(1, main + 6, &lineOffset);
  auto* x = line.Get<SdbXref>();
  ASSERT_NE(x, nullptr);
  EXPECT_LE(x->Address, main + 6);
  EXPECT_EQ(lineOffset, main + 6 - x->Address);
  SdbLocation from, to;
  FindLineAddressRange(&from, &to, SdbXrefModule(x), x->Line);
  EXPECT_EQ(from.Kind, 1);
  EXPECT_LE(from.Value, x->Address);
  EXPECT_GE(to.Value, from.Value);
  EXPECT_LT(to.Value, main + mainSize);
  FindLineAddressRange(&from, &to, SdbXrefModule(x), 60000);
  EXPECT_EQ(from.Value, 0u);
  EXPECT_EQ(to.Value, 0u);
}

// A database built by hand: a symbol without size, a name with and without a leading
// underscore, and nested structs (one through a typedef).
void BuildSmallDatabase() {
  SdbTerminate();
  SdbInit();
  g_SdbBuild = SdbBuildState{};
  SdbDatabase* db = SdbNewDatabase();
  db->Format = kFmtElf;
  SdbNewModule();
  std::strcpy(g_SdbBuild.Module->Name, "m.c");
  auto named = [](const char* T) { return SdbAddName(0, -1, 0, T, -1); };
  SdbAddSymbol(named("anchor"), 1, 0x1000, -1)->Size = 0;
  SdbAddSymbol(named("_foo"), 1, 0x100, -1)->Size = 4;
  SdbAddSymbol(named("foo"), 1, 0x200, -1)->Size = 4;
  SdbType* inner = SdbNewType(kTypeStruct, 2);
  inner->W[1] = 8;
  inner->Members()[0] = {0, named("x"), 2};
  inner->Members()[1] = {4, named("y"), 6};
  inner->W[3] = 2;
  SdbType* outer = SdbNewType(kTypeStruct, 2);
  outer->W[1] = 16;
  outer->Members()[0] = {0, named("a"), 6};
  outer->Members()[1] = {8, named("in"), inner->Index};
  outer->W[3] = 2;
  SdbType* alias = SdbNewType(kTypeTypedef, 0);
  alias->W[0] = outer->Index;
  SdbAddSymbol(named("g"), 1, 0x3000, outer->Index)->Size = 16;
  SdbAddSymbol(named("h"), 1, 0x4000, alias->Index)->Size = 16;
  SdbAddSymbol(named("_A_UART2_CTRL_REG"), 1, 0x5000, -1)->Size = 2;
  SdbAddSymbol(named("_A_TIMER"), 1, 0x5100, -1)->Size = 2;
  SdbEndModule();
  SdbEndLoad();
}

TEST_F(AddressExprTest, SizelessSymbolsHoldUpTo7168Bytes) {
  BuildSmallDatabase();
  uint32_t offset = 0;
  EXPECT_NE(FindSymbolAt(1, 0x2C00, &offset).Position, nullptr);
  EXPECT_EQ(offset, 7168u);
  EXPECT_EQ(FindSymbolAt(1, 0x2C01, &offset).Position, nullptr);
  EXPECT_EQ(offset, 0u);
}

TEST_F(AddressExprTest, NestedMemberPaths) {
  BuildSmallDatabase();
  EXPECT_EQ(Parse("g.in.y").second.Value, 0x300Cu);
  EXPECT_EQ(Parse("g.in").second.Value, 0x3008u);
  EXPECT_EQ(Parse("h.in.y+2").second.Value, 0x400Eu) << "through a typedef, with an offset";
  EXPECT_EQ(Parse("g.in.z").first, kAddrNotFound);
  EXPECT_EQ(Parse("g.a.x").first, kAddrNotFound) << "a member of a member that is no struct";
  SdbSymbol member{};
  SdbLocation loc(1, 0);
  ASSERT_EQ(ParseAddress("g.in.y", &loc, kResolveSilent, &member, nullptr, nullptr), kAddrFound);
  EXPECT_STREQ(SdbSymbolName(&member, false), "y");
  EXPECT_EQ(member.Type, 6);
  EXPECT_EQ(member.Value, 0x300Cu);
}

// A chip register's "_A_" symbol answers only to its whole name: an address word that is
// the start of a register name is no register.
TEST_F(AddressExprTest, RegisterSymbolsAnswerOnlyToTheirWholeName) {
  BuildSmallDatabase();
  const struct {
    const char* Text;
    int Answer;
    uint32_t Value;
  } cases[] = {
      {"UART2_CTRL_REG", kAddrFound, 0x5000}, {"TIMER", kAddrFound, 0x5100},
      {"UART2", kAddrNotFound, 0},           {"UART2_CTRL", kAddrNotFound, 0},
      {"TIME", kAddrNotFound, 0},
  };
  for (const auto& c : cases) {
    const auto [answer, loc] = Parse(c.Text);
    EXPECT_EQ(answer, c.Answer) << c.Text;
    if (c.Answer == kAddrFound) EXPECT_EQ(loc.Value, c.Value) << c.Text;
  }
}

TEST_F(AddressExprTest, GetSymbolAddressTriesTheVariantThatWorkedFirst) {
  BuildSmallDatabase();
  SdbLocation loc(1, 0);
  EXPECT_EQ(GetSymbolAddress("foo", &loc, 0), kAddrFound);
  EXPECT_EQ(loc.Value, 0x200u);
  // A miss tries both variants and leaves the underscore first ...
  EXPECT_EQ(GetSymbolAddress("nothing", &loc, 0), kAddrNotFound);
  EXPECT_EQ(GetSymbolAddress("foo", &loc, 0), kAddrFound);
  EXPECT_EQ(loc.Value, 0x100u) << "\"_foo\" is tried first now";
  // ... until a name is found only without it.
  EXPECT_EQ(GetSymbolAddress("anchor", &loc, 0), kAddrFound);
  EXPECT_EQ(loc.Value, 0x1000u);
  EXPECT_EQ(GetSymbolAddress("foo", &loc, 0), kAddrFound);
  EXPECT_EQ(loc.Value, 0x200u);
  EXPECT_EQ(GetSymbolAddress(std::string(61, 'a').c_str(), &loc, 0), kAddrNotFound);
}

TEST_F(AddressExprTest, GlobalSymbolsAndTheUnderscoreVariants) {
  int found = -1;
  EXPECT_NE(FindGlobalSymbol(&found, "main"), nullptr);
  EXPECT_EQ(found, 2);
  EXPECT_NE(FindGlobalSymbol(&found, "clamp"), nullptr);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(FindGlobalSymbol(&found, "nothing"), nullptr);
  EXPECT_EQ(found, 0);
  SdbLocation loc(1, 0);
  EXPECT_EQ(GetSymbolAddress("main", &loc, 0), kAddrFound);
  // The target layer's lookups go through here once installed.
  InstallAddressExprSeams();
  CpuLocation at{0, 0};
  EXPECT_EQ(TargetSeams.GetSymbolAddress("main", 2, &at), kAddrFound);
  EXPECT_EQ(at.Address, loc.Value);
  char name[64];
  uint32_t offset = 0;
  SdbDatabase* db = nullptr;
  EXPECT_TRUE(TargetSeams.FindSymbolAt(1, at.Address + 2, name, sizeof name, &offset, &db));
  EXPECT_EQ(std::string(name).substr(std::string(name).find('}')), "}main");
  EXPECT_EQ(offset, 2u);
  EXPECT_EQ(db, g_SdbRoot->FirstDatabase);
  TargetSeams.SymbolNameAt(1, at.Address + 2, name, sizeof name);
  EXPECT_STREQ(name, "main+0x2");
  RestoreDefaultTargetSeams();
}

TEST_F(AddressExprTest, EnumerationsStructsAndArraysOfTypes) {
  // samples: an array of struct sample, whose member "mode" is an enumeration.
  std::map<uint16_t, std::string> names;
  LoadEnumNames(&names, "samples");
  std::map<uint16_t, std::string> expected{{0, "MODE_IDLE"}, {1, "MODE_RUN"}, {7, "MODE_FAULT"}, {0x40, "MODE_LAST"}};
  EXPECT_EQ(names, expected);
  SdbSymbol* symbol = nullptr;
  SdbType* e = FindEnumOfSymbol("samples", &symbol);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(EnumValueName(symbol, e, 7), "MODE_FAULT");
  EXPECT_EQ(EnumValueName(symbol, e, 8), nullptr);
  LoadEnumNames(&names, "tick_count");
  EXPECT_TRUE(names.empty());

  // status_flags is a struct; samples reaches an array first; rx_buffer is one.
  int found = 0;
  SdbSymbol* flags = FindGlobalSymbol(&found, "status_flags");
  SdbType* st = FindStructType(flags, flags->Type);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->W[3], 5) << "five members";
  SdbSymbol* samples = FindGlobalSymbol(&found, "samples");
  EXPECT_EQ(FindStructType(samples, samples->Type), nullptr);
  SdbType* a = FindArrayInType(samples, samples->Type, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Kind, kTypeArray);
  EXPECT_EQ(FindArrayInType(flags, flags->Type, 0), nullptr);
}

TEST_F(AddressExprTest, CodeBytesOfTheLoadedImage) {
  // The image bytes agree with the ELF file's own (objcopy's binary of it).
  std::string bin = TempDir::Read(FixturePath("arm-gcc-c-dw4-O0.bin"));
  ASSERT_GT(bin.size(), 0x100u);
  uint8_t bytes[64];
  EXPECT_TRUE(SdbReadCode(1, 0x08000000, bytes, sizeof bytes));
  EXPECT_EQ(std::memcmp(bytes, bin.data(), sizeof bytes), 0);
  EXPECT_TRUE(SdbReadCode(14, 0x08000010, bytes, 16)) << "kind 14 matches every image";
  EXPECT_EQ(std::memcmp(bytes, bin.data() + 0x10, 16), 0);
  // Past the end of the image: 0xEE, and the answer tells.
  uint32_t end = 0x08000000 + uint32_t(bin.size());
  EXPECT_FALSE(SdbReadCode(1, end - 4, bytes, 8));
  EXPECT_EQ(bytes[4], 0xEE);
  EXPECT_EQ(bytes[7], 0xEE);
  uint32_t left = 0;
  const uint8_t* p = SdbFindCode(1, 0x08000004, &left);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, uint8_t(bin[4]));
  EXPECT_GT(left, 0u);
  EXPECT_EQ(SdbFindCode(1, 0x30000000, &left), nullptr);
  EXPECT_EQ(left, 0u);
  ASSERT_NE(SdbFirstCode(), nullptr);
  EXPECT_TRUE(IsFunctionAt(1, 0x08000338));
  EXPECT_FALSE(IsFunctionAt(1, 0x200001c8));
}

TEST_F(AddressExprTest, InstructionLengthsFromTheCpuModule) {
  // Without a disassembler the length is unknown; the alignment is the fall-back before
  // a return address.
  CpuHooks = CpuHooksTable{};
  EXPECT_EQ(InstructionLength(1, 0x08000338), 0);
  EXPECT_EQ(PrevInstructionLength(1, 0x30000000), 2) << "Cortex-M";
  ZvConfig.Cpu = kCpuXtensa;
  EXPECT_EQ(PrevInstructionLength(1, 0x30000000), 3);
  ZvConfig.Cpu = kCpuArm7;
  EXPECT_EQ(PrevInstructionLength(1, 0x30000000), 4);
}

// ---- checked ranges ---------------------------------------------------------------------

// An area of another space, as the memory layer routes accesses through it.
struct PlainArea : TargetMap {
  PlainArea(int32_t Space, uint32_t First, uint32_t Last) {
    Start = {Space, First};
    End = {Space, Last};
  }
  ReadVerdict Read(int32_t, uint32_t, void*, uint32_t) override { return false; }
  bool Write(int32_t, uint32_t, const void*, uint32_t, uint32_t) override { return false; }
};

// Every text of outside input becomes a range only when all of it was read and the range
// lies in a space the connected CPU has: each refusal is one line naming what could not be
// read or why the range does not fit; nothing is cut, masked or wrapped.
TEST_F(AddressExprTest, CheckedRangesReadTheWholeTextOrRefuseItInOneLine) {
  auto nm = NmSymbols(FixturePath(kElf));
  const uint32_t main = nm.at("main").at(0).Address & ~1u;
  AddTargetArea(new PlainArea(6, 0, 0x1FFFFF));  // SPI flash of 2 MB
  MemoryMapEnabled = 1;
  struct Case {
    std::string Text;
    uint64_t Length;  // the command's own length (the text's when it gives one)
    bool LengthForm, Write;
    int32_t Kind;  // accepted: the range; refused: Kind 0 and the line
    uint32_t First;
    uint64_t RangeLength;
    const char* Error;
  };
  const Case cases[] = {
      {"20000020", 4, false, true, 1, 0x20000020, 4, nullptr},
      {"0x20000020", 4, false, true, 1, 0x20000020, 4, nullptr},
      {"main+4", 4, false, true, 1, main + 4, 4, nullptr},
      {"SDB:1B4", 4, false, false, 14, 0x1B4, 4, nullptr},
      {"SPI:1FFFFC", 4, false, true, 6, 0x1FFFFC, 4, nullptr},
      {"20000000 10", 1, true, false, 1, 0x20000000, 0x10, nullptr},
      {"20000000 \t10", 1, true, false, 1, 0x20000000, 0x10, nullptr},
      {"20000000", 8, true, false, 1, 0x20000000, 8, nullptr},
      // Something left over.
      {"20000020,8", 4, false, true, 0, 0, 0, "Address '20000020,8': cannot read ',8'"},
      {"20000020,8", 4, true, true, 0, 0, 0, "Address '20000020,8': cannot read ',8'"},
      {"20000040 +8", 4, false, true, 0, 0, 0, "Address '20000040 +8': cannot read ' +8'"},
      {"20000040 +8", 4, true, true, 0, 0, 0, "Invalid hex number: '+8'"},
      {"20000040 8 9", 4, true, true, 0, 0, 0, "Address '20000040 8 9': cannot read ' 9'"},
      {"20000040 8,", 4, true, true, 0, 0, 0, "Address '20000040 8,': cannot read ','"},
      {"20000040 ", 4, true, true, 0, 0, 0, "Address '20000040 ': cannot read ' '"},
      {"20000040;8", 4, false, true, 0, 0, 0, "Address '20000040;8': cannot read ';8'"},
      {std::string("20000100\0ff", 11), 4, false, true, 0, 0, 0, "Address '20000100\\x00ff': cannot read '\\x00ff'"},
      {" 20000100", 4, false, true, 0, 0, 0, "Address ' 20000100': no address"},
      {"", 4, false, true, 0, 0, 0, "No address given"},
      {"0x", 4, false, true, 0, 0, 0, "Invalid hex number: '0x'"},
      {"0X", 4, false, true, 0, 0, 0, "Invalid hex number: '0X'"},
      {"20000050+0x", 4, false, true, 0, 0, 0, "Invalid hex offset: '20000050+0x'"},
      {"20000050+", 4, false, true, 0, 0, 0, "Invalid hex offset: '20000050+'"},
      {"+8", 4, false, true, 0, 0, 0, "Address '+8': no address before the offset"},
      {"main,4", 4, false, true, 0, 0, 0, "Address 'main,4': cannot read ',4'"},
      // Spaces the Cortex-M lacks, the read-only image, a space's end.
      {"CODE:20000140", 4, false, true, 0, 0, 0, "Invalid hex number: 'CODE:20000140'"},
      {"CODE:140", 4, false, true, 0, 0, 0, "No CODE space on Cortex-M: CODE:140"},
      {"XDATA:10", 1, false, false, 0, 0, 0, "No XDATA space on Cortex-M: XDATA:10"},
      {"SDB:20000100", 4, false, true, 0, 0, 0, "SDB:20000100 is in the loaded image, which is read-only"},
      {"SPI:200000", 4, false, true, 0, 0, 0, "No memory area holds SPI:200000"},
      {"SPI:1FFFF0", 0x20, false, false, 0, 0, 0, "0x20 bytes at SPI:1FFFF0 go past the end of its memory area at SPI:200000"},
      {"SPI:1FFFF0 20", 1, true, false, 0, 0, 0, "0x20 bytes at SPI:1FFFF0 go past the end of its memory area at SPI:200000"},
      {"REL:20", 4, false, true, 0, 0, 0, "REL:20 has no target address"},
      // Past the top, 4 GiB, an empty range.
      {"FFFFFFFE", 4, false, true, 0, 0, 0, "0x4 bytes at FFFFFFFE go past the highest address 0xFFFFFFFF"},
      {"FFFFFFF0 FFFFFFFF", 1, true, false, 0, 0, 0, "0xFFFFFFFF bytes at FFFFFFF0 go past the highest address 0xFFFFFFFF"},
      {"SDB:FFFFFFF0 11", 1, true, false, 0, 0, 0, "0x11 bytes at SDB:FFFFFFF0 go past 4 GiB"},
      {"main+FFFFFFFF", 4, false, true, 0, 0, 0, "Address 'main+FFFFFFFF' is above the highest address 0xFFFFFFFF"},
      {"100000000", 4, false, true, 0, 0, 0, "Address '100000000' is above the highest address 0xFFFFFFFF"},
      {"20000000 0", 1, true, true, 0, 0, 0, "Length 0 at 20000000: nothing to do"},
      {"no_such_symbol", 4, false, true, 0, 0, 0, "Unknown identifier 'no_such_symbol'"},
  };
  for (const Case& c : cases) {
    RangeRules rules;
    rules.Length = c.Length;
    rules.LengthForm = c.LengthForm;
    rules.Write = c.Write;
    TargetRange range;
    std::string error;
    const bool read = ParseTargetRange(c.Text, rules, kResolveSilent, &range, &error);
    if (c.Kind) {
      ASSERT_TRUE(read) << c.Text << ": " << error;
      EXPECT_EQ(range.Space(), c.Kind) << c.Text;
      EXPECT_EQ(range.First(), c.First) << c.Text;
      EXPECT_EQ(range.Length(), c.RangeLength) << c.Text;
    } else {
      EXPECT_FALSE(read) << c.Text;
      EXPECT_EQ(error, c.Error) << c.Text;
    }
  }
  // A smaller address space bounds the range, not only its first byte.
  ZvConfig.MaxAddress = 0xFFFFFF;
  std::string error;
  EXPECT_FALSE(CheckTargetRange(1, 0xFFFFFE, 4, RangeRules{}, nullptr, &error));
  EXPECT_EQ(error, "0x4 bytes at FFFFFE go past the highest address 0xFFFFFF");
  // With the memory map off no access reaches the SPI flash: the space is refused.
  MemoryMapEnabled = 0;
  EXPECT_FALSE(ParseTargetRange("SPI:0", RangeRules{}, kResolveSilent, nullptr, &error));
  EXPECT_EQ(error, "No SPI space on Cortex-M: SPI:0");
  MemoryMapEnabled = 1;
  ClearTargetAreas();
}
// A code address lies where the CPU runs code: its plain space (an 8051's CODE space and
// banks), within MaxAddress, on its instructions' boundary and, where the instructions are
// known, at the start of one. The cases of a 24-bit CR16C+ with an SPI flash (whose known
// code at 20000 holds instructions of 2, 4 and 6 bytes), and of an 8051.
TEST(CodeAddresses, OnlyWhereTheCpuRunsCode) {
  RangeTarget cr16;
  cr16.MaxAddress = 0xFFFFFF;
  cr16.CpuName = "CR16C+";
  cr16.Extents = {{kRangeSpi, 0, 0x1FFFFF}};
  cr16.CodeAlignment = [](int32_t, uint32_t) -> uint32_t { return 2; };
  cr16.InstructionStart = [](int32_t, uint32_t Address, uint32_t* Start) {
    if (Address < 0x20000 || Address >= 0x2000C) return false;
    *Start = Address < 0x20002 ? 0x20000 : Address < 0x20006 ? 0x20002 : 0x20006;
    return true;
  };
  RangeTarget mcs51;
  mcs51.PlainKind = kRange8051;
  mcs51.MaxAddress = 0xFFFF;
  mcs51.CpuName = "M8051EW";
  const struct {
    const RangeTarget* Target;
    std::string Text;
    const char* Error;  // null: taken
  } cases[] = {
      {&cr16, "10000", nullptr},
      {&cr16, "FFFFFE", nullptr},
      {&cr16, "SPI:100", "SPI:100 is in no space the CR16C+ runs code from"},
      {&cr16, "SDB:100", "SDB:100 is in no space the CR16C+ runs code from"},
      {&cr16, "10001", "Code address 10001 is not on a 2-byte boundary, as CR16C+ instructions need"},
      {&cr16, "FFFFFF", "Code address FFFFFF is not on a 2-byte boundary, as CR16C+ instructions need"},
      {&cr16, "1000000", "Address '1000000' is above the highest address 0xFFFFFF"},
      {&cr16, "CODE:100", "No CODE space on CR16C+: CODE:100"},
      {&cr16, "20002", nullptr},
      {&cr16, "20004", "Code address 20004 is inside the instruction that starts at 20002"},
      {&cr16, "2000A", "Code address 2000A is inside the instruction that starts at 20006"},
      {&cr16, "20003", "Code address 20003 is not on a 2-byte boundary, as CR16C+ instructions need"},
      {&cr16, "2000C", nullptr},
      {&mcs51, "CODE:101", nullptr},
      {&mcs51, "BANK2:8001", nullptr},
      {&mcs51, "XDATA:10", "XDATA:10 is in no space the M8051EW runs code from"},
      {&mcs51, "DATA:10", "DATA:10 is in no space the M8051EW runs code from"},
  };
  for (const auto& c : cases) {
    TargetRange at;
    std::string error;
    const bool taken = ParseCodeOn(*c.Target, c.Text, &at, &error);
    EXPECT_EQ(taken, c.Error == nullptr) << c.Text << ": " << error;
    if (c.Error) EXPECT_EQ(error, c.Error) << c.Text;
    if (taken) EXPECT_EQ(at.Length(), 1u) << c.Text;
  }
  // Numbers as a request carries them (the remote run's start address).
  const struct {
    uint64_t Address;
    const char* Error;
  } numbers[] = {
      {0x01010000, "Code address 1010000 is above the highest address 0xFFFFFF"},
      {0x10001, "Code address 10001 is not on a 2-byte boundary, as CR16C+ instructions need"},
      {0x100000000, "Address 0x100000000 is past 32 bits"},
      {0x10000, nullptr},
      {0x20008, "Code address 20008 is inside the instruction that starts at 20006"},
  };
  for (const auto& n : numbers) {
    std::string error;
    EXPECT_EQ(CheckCodeOn(cr16, kRangePlain, n.Address, nullptr, &error), n.Error == nullptr) << std::hex << n.Address;
    if (n.Error) EXPECT_EQ(error, n.Error) << std::hex << n.Address;
  }
}

// A code address never lies where the core executes nothing: the regions a CPU module
// declares (here a Cortex-M's Execute Never regions) are refused up to their last byte,
// before the boundary is looked at, and the executable regions between them are taken.
TEST(CodeAddresses, NeverInARegionWhereNoCodeRuns) {
  RangeTarget cortex;
  cortex.CpuName = "Cortex-M";
  cortex.CodeAlignment = [](int32_t, uint32_t) -> uint32_t { return 2; };
  cortex.NoCode = {{0x40000000, 0x5FFFFFFF, "the peripheral region"},
                   {0xA0000000, 0xDFFFFFFF, "the device region"},
                   {0xE0000000, 0xFFFFFFFF, "the system region"}};
  const std::string peripheral = " is in the peripheral region 40000000..5FFFFFFF, where the Cortex-M runs no code";
  const std::string device = " is in the device region A0000000..DFFFFFFF, where the Cortex-M runs no code";
  const std::string system = " is in the system region E0000000..FFFFFFFF, where the Cortex-M runs no code";
  const struct {
    uint64_t Address;
    std::string Error;  // empty: taken
  } cases[] = {
      {0x3FFFFFFE, ""},
      {0x40000000, "Code address 40000000" + peripheral},
      {0x5FFFFFFE, "Code address 5FFFFFFE" + peripheral},
      {0x60000000, ""},
      {0x9FFFFFFE, ""},
      {0xA0000000, "Code address A0000000" + device},
      {0xDFFFFFFE, "Code address DFFFFFFE" + device},
      {0xE000E100, "Code address E000E100" + system},
      {0xE000ED09, "Code address E000ED09" + system},
      {0xFFFFFFFE, "Code address FFFFFFFE" + system},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(CheckCodeOn(cortex, kRangePlain, c.Address, nullptr, &error), c.Error.empty()) << std::hex << c.Address;
    EXPECT_EQ(error, c.Error) << std::hex << c.Address;
  }
  // The text forms reach the same check.
  std::string error;
  EXPECT_FALSE(ParseCodeOn(cortex, "E0000000+E100", nullptr, &error));
  EXPECT_EQ(error, "Code address E000E100" + system);
}

// A data breakpoint watches bytes of the CPU's own space, every one it lists: another space
// (also one a memory area gives the CPU, which its comparators never see) and a range past
// the top are refused in one line; a length of 0 is one byte.
TEST(DataBreakpointRanges, OnlyTheCpusOwnSpaceAndNoWrap) {
  RangeTarget withSpi;
  withSpi.CpuName = "Cortex-M";
  withSpi.Extents = {{kRangeSpi, 0, 0x3FFFFF}};
  RangeTarget plain;
  plain.CpuName = "Cortex-M";
  const struct {
    const RangeTarget* Target;
    int32_t Space;
    uint64_t First, Length;
    const char* Error;  // null: taken
  } cases[] = {
      {&plain, kRangePlain, 0x20000000, 8, nullptr},
      {&plain, kRangePlain, 0xFFFFFFFF, 0, nullptr},
      {&plain, kRangePlain, 0xFFFFFFFC, 8, "0x8 bytes at FFFFFFFC go past the highest address 0xFFFFFFFF"},
      {&plain, kRangePlain, 0x20000000, 0x100000000, "0x100000000 bytes at 20000000 go past the highest address 0xFFFFFFFF"},
      {&plain, kRangeSpi, 0x100, 4, "No SPI space on Cortex-M: SPI:100"},
      {&withSpi, kRangeSpi, 0x100, 4, "SPI:100 is in no space the Cortex-M's data breakpoints watch"},
      {&withSpi, kRangeSpi, 0x3FFFFE, 4, "0x4 bytes at SPI:3FFFFE go past the end of its memory area at SPI:400000"},
      {&plain, kRangeImage, 0x1B4, 4, "SDB:1B4 is in no space the Cortex-M's data breakpoints watch"},
  };
  for (const auto& c : cases) {
    TargetRange at;
    std::string error;
    const bool taken = CheckWatchOn(*c.Target, c.Space, c.First, c.Length, &at, &error);
    EXPECT_EQ(taken, c.Error == nullptr) << std::hex << c.First << ": " << error;
    EXPECT_EQ(error, c.Error ? c.Error : "") << std::hex << c.First;
    if (taken) {
      EXPECT_EQ(at.Length(), c.Length ? c.Length : 1u);
    }
  }
}

// The writers that outside requests reach take only a checked range, and nothing but the
// check makes one: a new command that holds a space and an address cannot write with them.
template <typename T>
concept RangeFromNumbers = requires(int32_t Space, uint32_t First, uint64_t Length) { T(Space, First, Length); };
template <typename... A>
concept RangeWriterTakes = requires(A... Args) { WriteRange(Args...); };
static_assert(!RangeFromNumbers<TargetRange>, "a TargetRange comes only from the range check");
static_assert(!RangeWriterTakes<int32_t, uint32_t, const void*>, "WriteRange takes a checked range");
static_assert(RangeWriterTakes<TargetRange, const void*>);

}  // namespace
