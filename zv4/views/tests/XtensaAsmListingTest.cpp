// The disassembly window's listing of compiled Xtensa code with the program's symbols, on the
// virtual probe's plain XOCD target whose memory holds the program's code: every function
// begins a line, literal pools are words of their own, and every other line starts where
// xtensa-lx106-elf-objdump starts an instruction (its committed listing of the fixture in
// zv4/cpu/xtensa/tests/compiled, and of the Xtensa sample firmware).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "AsmListing.h"
#include "Sdb.h"
#include "TargetFixture.h"
#include "ZvSymbolLookup.h"

namespace {

std::string SourcePath(const std::string& Relative) { return std::string(ZV_SOURCE_DIR) + "/" + Relative; }

// objdump -d of .text: the functions it names and its lines (address: length, text).
struct ObjdumpListing {
  std::vector<std::pair<uint32_t, std::string>> Functions;
  std::map<uint32_t, std::pair<uint32_t, std::string>> Lines;
};

ObjdumpListing ReadObjdump(const std::string& Path) {
  ObjdumpListing listing;
  std::ifstream in(Path);
  EXPECT_TRUE(in) << Path;
  const std::regex function("^([0-9a-f]+) <([^>+-]+)>:$");
  const std::regex line("^\\s*([0-9a-f]+):\\s+([0-9a-f]+)\\s*(.*)$");
  std::smatch m;
  for (std::string text; std::getline(in, text);) {
    if (std::regex_match(text, m, function))
      listing.Functions.emplace_back(uint32_t(std::stoul(m[1], nullptr, 16)), m[2]);
    else if (std::regex_match(text, m, line))
      listing.Lines[uint32_t(std::stoul(m[1], nullptr, 16))] = {uint32_t(m[2].length() / 2), m[3]};
  }
  return listing;
}

class XtensaAsmListing : public TargetTest {
 protected:
  void SetUp() override {
    TargetTest::SetUp();
    UseXtensaOverXocd();
    SdbInit();
  }
  void TearDown() override {
    TargetTest::TearDown();
    SdbTerminate();
  }
  // The program's symbols and code loaded, the code written into the target's memory.
  void Load(const std::string& Elf, uint32_t Code, uint32_t Size) {
    ASSERT_EQ(SdbLoadFile(Elf.c_str(), kFmtElf, kSdbLoadCode | kSdbLoadSymbols, nullptr, 0, 0), 0) << Elf;
    SdbEndLoad();
    std::vector<uint8_t> bytes(Size);
    ASSERT_TRUE(SdbReadCode(1, Code, bytes.data(), Size));
    StartProbe();
    WithTarget([&](pvsim::SparseTarget& T) { T.Memory(pvsim::MemSpace::Xocd).Write(Code, bytes.data(), Size); });
    Connect();
    SelectCpuModule();
  }
};

// Each line of a listing up to the end of objdump's listing against objdump's: an
// instruction where objdump has one, of its length; a literal word where objdump shows a word
// of data; fill only over zero bytes; a symbol line at every function.
void ExpectInStep(const AsmListing& L, const ObjdumpListing& Want) {
  const uint32_t end = Want.Lines.rbegin()->first + Want.Lines.rbegin()->second.first;
  std::map<uint32_t, std::string> symbolLines;
  for (const AsmLine& line : L.Lines)
    if (line.Kind == AsmLine::SymbolLine) symbolLines[line.Location.Address] = SdbSymbolName(line.Symbol, false);
  for (const AsmLine& line : L.Lines) {
    if (line.Kind != AsmLine::StatementLine) continue;
    const uint32_t at = line.Location.Address;
    const std::string text = line.Text;
    SCOPED_TRACE(testing::Message() << std::hex << at << " " << text);
    if (at >= end) break;
    if (text == "filler") {
      for (uint32_t i = 0; i < line.Length; ++i) EXPECT_EQ(line.Code[i], 0) << "fill over a byte that is not zero";
      continue;
    }
    auto it = Want.Lines.find(at);
    ASSERT_NE(it, Want.Lines.end()) << "objdump starts no instruction here";
    const auto& [length, objdumpText] = it->second;
    if (objdumpText.empty()) {  // a literal word
      char word[32];
      std::snprintf(word, sizeof word, ".word\t0x%08x",
                    unsigned(line.Code[0] | line.Code[1] << 8 | line.Code[2] << 16 | uint32_t(line.Code[3]) << 24));
      EXPECT_EQ(text, word);
      EXPECT_EQ(line.Length, 4);
    } else {
      EXPECT_EQ(line.Length, length) << "objdump: " << objdumpText;
      EXPECT_NE(text, "...");
      EXPECT_EQ(text.substr(0, text.find('\t')), objdumpText.substr(0, objdumpText.find('\t')));
    }
  }
  for (const auto& [address, name] : Want.Functions) {
    if (address < L.Top.Address || address > L.Bottom.Address) continue;
    EXPECT_EQ(symbolLines[address], name) << "no symbol line at " << std::hex << address;
  }
}

// -O2 -ffunction-sections with -mtext-section-literals: a literal pool in front of a
// function, and functions whose first instruction begins with a zero byte behind fill.
// A listing from every function (the window's listing around an address in it) is in step
// with objdump up to its last line and shows the next function where nm has it.
TEST_F(XtensaAsmListing, CompiledFunctionsAndTheirLiteralPoolsInStep) {
  const std::string dir = SourcePath("zv4/cpu/xtensa/tests/compiled/");
  const ObjdumpListing want = ReadObjdump(dir + "functions-pools.objdump");
  ASSERT_GT(want.Functions.size(), 5u);
  const uint32_t code = want.Lines.begin()->first;
  const uint32_t size = want.Lines.rbegin()->first + want.Lines.rbegin()->second.first - code;
  Load(dir + "functions-pools.elf", code, size);
  std::ifstream nm(dir + "functions-pools.nm");
  std::vector<uint32_t> functions;
  for (std::string address, kind, name; nm >> address >> kind >> name;)
    if (kind == "T") functions.push_back(uint32_t(std::stoul(address, nullptr, 16)));
  ASSERT_EQ(functions.size(), want.Functions.size());
  for (const uint32_t function : functions) {
    SCOPED_TRACE(testing::Message() << "listing at " << std::hex << function);
    const AsmListing listing = BuildAsmListing({1, function}, 0);
    ASSERT_FALSE(listing.Lines.empty());
    ExpectInStep(listing, want);
  }
  // A listing that begins at the first function's literal pool, at the start of .text (no jump
  // or return in front of it, no symbol at it): its words are listed as objdump lists them,
  // a word a line, and the function begins a line behind them, with its symbol line.
  const AsmListing fromPool = BuildAsmListing({1, code}, 0);
  std::vector<std::pair<uint32_t, std::string>> pool;
  for (const AsmLine& line : fromPool.Lines)
    if (line.Kind == AsmLine::StatementLine && line.Location.Address < functions[0])
      pool.emplace_back(line.Location.Address, std::string(line.Text).substr(0, std::string(line.Text).find('\t')));
  std::vector<std::pair<uint32_t, std::string>> wantPool;
  for (const auto& [address, line] : want.Lines)
    if (address < functions[0]) wantPool.emplace_back(address, line.second.empty() ? ".word" : line.second);
  EXPECT_EQ(pool, wantPool);
  std::vector<std::pair<uint32_t, int>> atFirst;
  for (const AsmLine& line : fromPool.Lines)
    if (line.Location.Address == functions[0]) atFirst.emplace_back(line.Location.Address, int(line.Kind));
  const std::vector<std::pair<uint32_t, int>> wantAtFirst = {{functions[0], int(AsmLine::ModuleLine)},
                                                             {functions[0], int(AsmLine::SymbolLine)},
                                                             {functions[0], int(AsmLine::StatementLine)}};
  EXPECT_EQ(atFirst, wantAtFirst);
}

// The sample firmware: behind main_tail's last jump, a zero byte of fill and the literal
// word that locals_sum loads (the address of g_locals_result), then locals_sum.
TEST_F(XtensaAsmListing, TheLiteralInFrontOfTheSamplesCFunctionIsAWord) {
  constexpr uint32_t kText = 0x130000, kMainTail = 0x130078, kLocalsSum = 0x130088;
  Load(SourcePath("firmware/sample/xtensa/sample.elf"), kText, 0xE9);
  const AsmListing listing = BuildAsmListing({1, kMainTail}, 0);
  std::vector<std::pair<uint32_t, std::string>> lines;
  for (const AsmLine& line : listing.Lines)
    if (line.Kind != AsmLine::ModuleLine && line.Location.Address >= 0x130080 && line.Location.Address <= kLocalsSum)
      lines.emplace_back(line.Location.Address,
                         line.Kind == AsmLine::SymbolLine ? std::string(SdbSymbolName(line.Symbol, false)) + ":"
                                                          : std::string(line.Text).substr(0, std::string(line.Text).find('\t')));
  // As xtensa-lx106-elf-objdump -d lists it: 130080 j, 130083 .byte 00, 130084 00140810,
  // then <locals_sum> and its first instruction.
  const std::vector<std::pair<uint32_t, std::string>> want = {
      {0x130080, "j"}, {0x130083, "filler"}, {0x130084, ".word"}, {kLocalsSum, "locals_sum:"}, {kLocalsSum, "addi"}};
  EXPECT_EQ(lines, want);
}

}  // namespace
