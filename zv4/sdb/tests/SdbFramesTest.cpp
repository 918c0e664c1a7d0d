// The call-frame table of the symbol database and the frame-slot locations of variables:
// the sample firmware's rows against arm-none-eabi-readelf's, a hand-made table for the
// operations the compiler seldom emits, and the parameters and locals of a function.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Sdb.h"
#include "SdbInternal.h"

namespace {

std::string SourceDir() {
  const char* src = std::getenv("ZV_TEST_SOURCE_DIR");
  return src ? src : ZV_SOURCE_DIR;
}

std::string Output(const std::string& Command) {
  std::string out;
  if (FILE* f = popen(Command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
  }
  return out;
}

class SdbFrames : public ::testing::Test {
 protected:
  void SetUp() override { SdbInit(); }
  void TearDown() override { SdbTerminate(); }
};

std::string RuleText(uint32_t Address) {
  SdbCfaRule r;
  if (!SdbFindCfaRule(1, Address, &r)) return "none";
  return "r" + std::to_string(r.Register) + (r.Offset < 0 ? "" : "+") + std::to_string(r.Offset);
}

// The return address's rule in readelf's words: "c-4" saved 4 bytes below the CFA, "u"
// undefined, "" still in its register.
std::string ReturnText(uint32_t Address) {
  SdbCfaRule r;
  if (!SdbFindCfaRule(1, Address, &r)) return "none";
  if (r.Return == kReturnUndefined) return "u";
  if (r.Return != kReturnSaved) return "";
  return "c" + std::string(r.ReturnOffset < 0 ? "" : "+") + std::to_string(r.ReturnOffset);
}

// Every row readelf interprets from .debug_frame holds in the database from its first
// address to the last before the next row (or the end of its FDE): the CFA's rule and
// where the return address is (readelf's "u" for a column no instruction set yet is a
// register that still holds its value).
TEST_F(SdbFrames, SampleRowsAgreeWithReadelf) {
  for (const char* machine : {"microbit", "lm3s6965evb"}) {
    SCOPED_TRACE(machine);
    SdbInit();
    const std::string elf = SourceDir() + "/firmware/sample/" + machine + "/sample.elf";
    ASSERT_EQ(SdbLoadFile(elf.c_str(), 0, 3, nullptr, 0, 0), 0);
    SdbEndLoad();
    const std::string dump = Output("arm-none-eabi-readelf --debug-dump=frames-interp '" + elf + "' 2>/dev/null");
    ASSERT_NE(dump.find("FDE"), std::string::npos) << "arm-none-eabi-readelf gives the table";
    std::istringstream in(dump);
    std::string line;
    uint32_t fdeEnd = 0;
    struct Row {
      uint32_t Loc;
      std::string Cfa, Ra;
    };
    std::vector<Row> rows;  // of the current FDE
    int raColumn = -1;      // the "ra" column of the current FDE's rows; -1: none
    int fdes = 0, checked = 0, saved = 0;
    auto flush = [&] {
      for (size_t i = 0; i < rows.size(); ++i) {
        const uint32_t last = (i + 1 < rows.size() ? rows[i + 1].Loc : fdeEnd) - 1;
        const std::string ra = rows[i].Ra == "u" ? "" : rows[i].Ra;
        for (uint32_t at : {rows[i].Loc, last}) {
          EXPECT_EQ(RuleText(at), rows[i].Cfa) << std::hex << at;
          EXPECT_EQ(ReturnText(at), ra) << std::hex << at;
        }
        saved += !ra.empty();
        ++checked;
      }
      rows.clear();
    };
    while (std::getline(in, line)) {
      const size_t pc = line.find(" FDE ");
      if (pc != std::string::npos) {
        flush();
        unsigned lo = 0, hi = 0;
        ASSERT_EQ(std::sscanf(line.c_str() + line.find("pc=") + 3, "%x..%x", &lo, &hi), 2) << line;
        fdeEnd = hi;
        ++fdes;
        continue;
      }
      if (line.find(" CIE") != std::string::npos) {
        flush();
        fdeEnd = 0;
        continue;
      }
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string x; words >> x;) w.push_back(x);
      if (!w.empty() && w[0] == "LOC") {
        raColumn = -1;
        for (size_t k = 0; k < w.size(); ++k)
          if (w[k] == "ra") raColumn = int(k);
        continue;
      }
      unsigned loc = 0;
      if (fdeEnd && w.size() >= 2 && w[1][0] == 'r' && std::sscanf(w[0].c_str(), "%x", &loc) == 1)
        rows.push_back({loc, w[1], raColumn > 0 && size_t(raColumn) < w.size() ? w[size_t(raColumn)] : ""});
    }
    flush();
    EXPECT_GE(fdes, 5);
    EXPECT_GE(checked, 3 * fdes);
    EXPECT_GE(saved, fdes) << "the functions that call others save the return address";
    // the vector table is no function's code
    EXPECT_EQ(RuleText(0), "none");
    SdbTerminate();
  }
}

// A hand-made table: remember/restore state, the _sf forms and an operation this reader
// does not know, which ends its FDE's rows there.
TEST_F(SdbFrames, TableOperationsAndUnknownOnes) {
  g_SdbBuild.Flags = kSdbLoadCode | kSdbLoadSymbols;
  SdbNewDatabase();
  std::string t;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) t += char(v >> (8 * i));
  };
  auto entry = [&](const std::string& Body) {
    u32(uint32_t(Body.size()));
    t += Body;
  };
  auto le32 = [](uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += char(v >> (8 * i));
    return s;
  };
  // CIE: id -1, version 3, "", code align 2, data align -4, return register 14, def_cfa r13+0
  entry(le32(0xFFFFFFFF) + std::string("\x03\x00\x02\x7c\x0e\x0c\x0d\x00", 8));
  // FDE 0x1000..0x1020: +2 cfa 8, +2 remember, cfa r7+16, +4 restore (r13+8),
  // +2 def_cfa_offset_sf(-4 * -6 = 24), then nop padding
  entry(le32(0) + le32(0x1000) + le32(0x20) +
        std::string("\x41\x0e\x08\x41\x0a\x0c\x07\x10\x42\x0b\x41\x13\x7a\x00\x00", 15));
  // FDE 0x2000..0x2010: +2 cfa 4, +2 def_cfa_expression (unknown here): no row after 0x2004
  entry(le32(0) + le32(0x2000) + le32(0x10) + std::string("\x41\x0e\x04\x41\x0f\x01\x7d\x00", 8));
  // FDE 0x3000..0x3010, the return column 14: undefined; +2 offset (1 * -4); +2 restore
  // (back to the CIE's: in its register); +2 offset_extended_sf (-2 * -4 = 8)
  entry(le32(0) + le32(0x3000) + le32(0x10) +
        std::string("\x07\x0e\x41\x8e\x01\x41\xce\x41\x11\x0e\x7e\x00", 12));
  SdbLoadContext L;
  L.Elf.Frame = {reinterpret_cast<const uint8_t*>(t.data()), uint32_t(t.size())};
  SdbReadFrameRules(L);
  SdbEndLoad();
  const struct {
    uint32_t Address;
    const char* Rule;
  } cases[] = {
      {0x0FFF, "none"},  {0x1000, "r13+0"},  {0x1001, "r13+0"}, {0x1002, "r13+8"}, {0x1004, "r7+16"},
      {0x1007, "r7+16"}, {0x1008, "r13+8"},  {0x100A, "r13+24"}, {0x101F, "r13+24"}, {0x1020, "none"},
      {0x2000, "r13+0"}, {0x2003, "r13+4"}, {0x2004, "none"},   {0x200F, "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(RuleText(c.Address), c.Rule) << std::hex << c.Address;
  const struct {
    uint32_t Address;
    const char* Return;
  } returns[] = {{0x1000, ""}, {0x100A, ""}, {0x3000, "u"}, {0x3001, "u"}, {0x3002, "c-4"},
                 {0x3004, ""}, {0x3006, "c+8"}, {0x300F, "c+8"}};
  for (const auto& c : returns) EXPECT_EQ(ReturnText(c.Address), c.Return) << std::hex << c.Address;
}

// The parameters and locals of the sample firmware (-O0) lie in frame slots: the records of
// a function's block name them all, each with its offset from the canonical frame address.
TEST_F(SdbFrames, SampleParametersAndLocalsAreFrameSlots) {
  const std::string elf = SourceDir() + "/firmware/sample/microbit/sample.elf";
  ASSERT_EQ(SdbLoadFile(elf.c_str(), 0, 3, nullptr, 0, 0), 0);
  SdbEndLoad();
  SdbIter f = SdbFindSymbolByName("accumulate", nullptr);
  ASSERT_NE(f.Position, nullptr);
  const SdbSymbol* fn = f.Get<SdbSymbol>();
  const SdbCtxBlock* block = SdbFindCtxBlock(1, fn->Value, nullptr).Get<SdbCtxBlock>();
  ASSERT_NE(block, nullptr);
  std::map<std::string, int32_t> frameSlots;
  for (const SdbCtxSym* s = block->FirstSym; s; s = s->Next) {
    EXPECT_EQ(s->LocKind, kLocCfa);
    EXPECT_EQ(s->Start, fn->Value);
    EXPECT_EQ(s->Extent, fn->Size);
    frameSlots[SdbNameText(&g_SdbRoot->FirstDatabase->Names, s->Name, false)] = int32_t(s->LocValue);
  }
  ASSERT_EQ(frameSlots.size(), 4u);
  std::set<int32_t> distinct;
  for (const auto& [name, offset] : frameSlots) {
    EXPECT_TRUE(name == "total" || name == "value" || name == "scaled" || name == "sum") << name;
    EXPECT_LT(offset, 0) << name << ": below the caller's stack pointer";
    EXPECT_EQ(offset % 4, 0) << name;
    distinct.insert(offset);
  }
  EXPECT_EQ(distinct.size(), 4u);
  SdbLocation at(kLocCfa, uint32_t(-20));
  EXPECT_STREQ(at.Text(false), "CFA(-20)");
}

}  // namespace
