// The CR16C disassembler against the committed corpus of cr16-elf objdump texts
// (make-corpus.py), compared operand by operand: the mnemonic, the registers in order and
// every number by value (objdump's "0x" hex and decimal shift counts; this disassembler's
// hex, "$" decimals for shifts, "(+X) target" for branches, of which the target counts).
// Then the details the corpus cannot show: boot headers, the dispatch table, symbols.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Cr16Disassembler.h"

namespace {

struct Token {
  bool Number;
  int64_t Value;
  std::string Text;
  bool operator==(const Token& O) const { return Number == O.Number && (Number ? Value == O.Value : Text == O.Text); }
};

bool IsRegister(const std::string& T) {
  static const std::regex R("r([0-9]|1[0-5])(_l)?|ra|sp|dbs|dsr|dcrl?|dcrh|car[01][lh]?|cfg|psr|intbase[lh]?|isp[lh]?|usp[lh]?");
  return std::regex_match(T, R);
}

// objdump's text: registers, names and numbers, in order.
std::vector<Token> FromObjdump(std::string T) {
  static const std::map<std::string, int> Vectors = {{"nmi", 1}, {"svc", 5}, {"dvz", 6}, {"flg", 7}, {"bpt", 8},
                                                     {"trc", 9}, {"und", 10}, {"iad", 12}, {"dbg", 14}, {"ise", 15}};
  for (char& C : T) C = char(std::tolower(uint8_t(C)));
  if (T == "nop") T = "addub $0x0,r0";
  if (T == "illegal") return {};
  T = std::regex_replace(T, std::regex("illegal register"), "@");
  T = std::regex_replace(T, std::regex("<[^>]*>"), "");
  T = std::regex_replace(T, std::regex(":[sml]\\b"), "");
  // An index base before its displacement, "[r12]0x10(r1,r0)", as this disassembler puts it
  // into the pair: "10(R12+R1,R0)".
  T = std::regex_replace(T, std::regex("\\[(r1[23])\\]([^(,]*)\\("), "$2($1,");
  // Branch targets: "*+0x..." and, for negative displacements, "*-0x..." with the same
  // target; the sixteenth condition has no name there.
  T = std::regex_replace(T, std::regex("\\*[+-]"), "");
  T = std::regex_replace(T, std::regex("^([bjs])\\?\\?\\?"), "$1uc");
  T = std::regex_replace(T, std::regex("\\br14\\b"), "ra");
  T = std::regex_replace(T, std::regex("\\br15\\b"), "sp");
  std::vector<Token> Out;
  std::smatch M;
  static const std::regex Tok("-?0x[0-9a-f]+|-?[0-9]+|[a-z_][a-z0-9_]*|@");
  for (auto It = std::sregex_iterator(T.begin(), T.end(), Tok); It != std::sregex_iterator(); ++It) {
    const std::string S = It->str();
    if (S.find("0x") != std::string::npos)
      Out.push_back({true, (S[0] == '-' ? -1 : 1) * int64_t(std::stoull(S.substr(S.find("0x") + 2), nullptr, 16)), ""});
    else if (std::isdigit(uint8_t(S[0])) || S[0] == '-')
      Out.push_back({true, std::stoll(S), ""});
    else if (Out.size() == 1 && Out[0].Text == "excp" && Vectors.count(S))
      Out.push_back({true, Vectors.at(S), ""});
    else if (S == "@")
      Out.push_back({false, 0, "*"});  // a processor register objdump does not name
    else if (Out.size() == 1 && Out[0].Text == "excp" && S == "illegal")
      Out.push_back({false, 0, "*"});  // a vector objdump does not name
    else
      Out.push_back({false, 0, S});
  }
  return Out;
}

// Ours: hex numbers; "$" and a sign or a shift's count are decimal; a branch's "(+X) "
// gives way to its target, except for the compare-with-zero branches, whose displacement
// objdump prints.
std::vector<Token> FromOurs(std::string T) {
  for (char& C : T) C = char(std::tolower(uint8_t(C)));
  if (T.rfind("???", 0) == 0) return {};
  const bool Shift = T.rfind("ash", 0) == 0 || T.rfind("lsh", 0) == 0;
  if (T.rfind("beq0", 0) == 0 || T.rfind("bne0", 0) == 0)
    T = std::regex_replace(T, std::regex("\\(\\+([0-9a-f]+)\\) [0-9a-z_]+"), "$1");
  else
    T = std::regex_replace(T, std::regex("\\([+-][0-9a-f]+\\) "), "");
  std::vector<Token> Out;
  static const std::regex Tok("\\$?-?[a-z0-9_?]+");
  for (auto It = std::sregex_iterator(T.begin(), T.end(), Tok); It != std::sregex_iterator(); ++It) {
    std::string S = It->str();
    if (Out.empty() || IsRegister(S) || Out[0].Text == "cinv") {
      Out.push_back({false, 0, S});
      continue;
    }
    const bool Dollar = S[0] == '$';
    if (Dollar) S = S.substr(1);
    const bool Negative = !S.empty() && S[0] == '-';
    const std::string Digits = Negative ? S.substr(1) : S;
    const bool Hex = !Digits.empty() && std::all_of(Digits.begin(), Digits.end(), [](char C) { return std::isxdigit(uint8_t(C)); });
    if (Dollar && Negative && Hex && Digits.size() == 4)  // "$-%04X": a 16-bit immediate negated
      Out.push_back({true, int64_t((0x10000 - std::stoull(Digits, nullptr, 16)) & 0xFFFF), ""});
    else if (Dollar && (Shift || Negative))
      Out.push_back({true, std::stoll(S), ""});
    else if (Hex)
      Out.push_back({true, (Negative ? -1 : 1) * int64_t(std::stoull(Digits, nullptr, 16)), ""});
    else
      Out.push_back({false, 0, S});
  }
  return Out;
}

std::string Show(const std::vector<Token>& V) {
  std::string S;
  for (const Token& T : V) S += (T.Number ? std::to_string(T.Value) : T.Text) + " ";
  return S;
}

// A 20-bit absolute address in 0xF0000..0xFFFFF names 0xFF0000..0xFFFFFF.
bool SameOperands(const std::vector<Token>& Ours, const std::vector<Token>& Theirs) {
  if (Ours.size() != Theirs.size()) return false;
  for (size_t i = 0; i < Ours.size(); ++i) {
    if (Ours[i] == Theirs[i] || (!Theirs[i].Number && Theirs[i].Text == "*")) continue;
    if (Ours[i].Number && Theirs[i].Number && Theirs[i].Value >= 0xF0000 && Theirs[i].Value <= 0xFFFFF &&
        Ours[i].Value == (Theirs[i].Value | 0xF00000))
      continue;
    if (Ours[i].Number && Theirs[i].Number && ((Ours[i].Value ^ Theirs[i].Value) & 0xFFFFFF) == 0) continue;
    return false;
  }
  return true;
}

struct Entry {
  uint32_t Address;
  uint8_t Bytes[8];
  unsigned Length;
  std::string Text;
  std::string Where;
};

std::vector<Entry> ReadCorpus(const std::string& Name) {
  std::vector<Entry> Entries;
  std::ifstream In(std::string(CR16_CORPUS) + "/" + Name);
  EXPECT_TRUE(In.good()) << Name;
  std::string Line;
  int No = 0;
  while (std::getline(In, Line)) {
    ++No;
    if (Line.empty() || Line[0] == '#') continue;
    Entry E{};
    const size_t Tab = Line.find('\t');
    std::istringstream Head(Line.substr(0, Tab));
    std::string Hex;
    Head >> std::hex >> E.Address >> Hex >> std::dec >> E.Length;
    for (int i = 0; i < 8; ++i) E.Bytes[i] = uint8_t(std::stoul(Hex.substr(2 * i, 2), nullptr, 16));
    E.Text = Line.substr(Tab + 1);
    E.Where = Name + ":" + std::to_string(No);
    Entries.push_back(E);
  }
  return Entries;
}

// Where objdump reads an encoding otherwise than the assembler writes it.
bool KnownObjdumpDifference(const Entry& E, const std::vector<Token>& Ours, const std::vector<Token>& Theirs) {
  if (Ours.empty() || Theirs.empty() || Ours[0].Text != Theirs[0].Text) return false;
  const std::string& M = Ours[0].Text;
  const unsigned W1 = E.Bytes[0] | E.Bytes[1] << 8;
  const unsigned W2 = E.Bytes[2] | E.Bytes[3] << 8;
  // BNE0B and BNE0W: objdump takes the opcode's bit 8 for a fifth displacement bit and
  // prints 0x20 more (BEQ0B and BEQ0W agree).
  if (M == "bne0b" || M == "bne0w")
    return Ours.size() == 3 && Theirs.size() == 3 && Ours[1] == Theirs[1] && Theirs[2].Value == Ours[2].Value + 0x20;
  // JAL (ra),(rp): objdump leaves out the link register.
  if (M == "jal" && (W1 & 0xFFF0) == 0x00D0)
    return Ours.size() == Theirs.size() + 1 && Ours[1].Text == "ra" &&
           std::equal(Ours.begin() + 2, Ours.end(), Theirs.begin() + 1);
  // Load and store multiple have the count only; objdump adds an operand.
  if (M == "loadm" || M == "loadmp" || M == "storm" || M == "stormp")
    return Ours.size() == 2 && Theirs.size() >= 2 && Ours[1] == Theirs[1];
  // The index forms with a 20-bit offset ("[R13]0x10,r0"): the assembler puts the index
  // register in W1 bit 8 (bit 7 for the byte bit operations, where both agree); objdump
  // takes bit 6, which belongs to the register or immediate field.
  if ((W1 >> 9) == 0x45 || (W1 >> 9) == 0x46 || (W1 >> 9) == 0x47 || (W1 >> 9) == 0x65 || (W1 >> 9) == 0x66 ||
      (W1 >> 9) == 0x67 || (W1 >> 9) == 0x42 || (W1 >> 9) == 0x62 || (W1 >> 9) == 0x36 || (W1 >> 9) == 0x3A ||
      (W1 >> 9) == 0x3E) {
    if (Ours.size() != Theirs.size()) return false;
    for (size_t i = 0; i < Ours.size(); ++i) {
      if (Ours[i] == Theirs[i]) continue;
      const bool Index = !Ours[i].Number && (Ours[i].Text == "r12" || Ours[i].Text == "r13");
      if (!Index || Theirs[i].Text != ((W1 >> 6) & 1 ? "r13" : "r12") || Ours[i].Text != ((W1 >> 8) & 1 ? "r13" : "r12"))
        return false;
    }
    return true;
  }
  (void)W2;
  return false;
}

class Cr16Corpus : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { SetCr16Services({}); }
};

TEST_P(Cr16Corpus, EveryEncodingReadsAsObjdumpReadsIt) {
  const std::vector<Entry> Entries = ReadCorpus(GetParam());
  ASSERT_GT(Entries.size(), 100u);
  int Failures = 0;
  for (const Entry& E : Entries) {
    char Text[kCr16TextSize];
    uint16_t Length = 0;
    Cr16Disassemble(Text, 1, E.Address, E.Bytes, &Length);
    const auto Ours = FromOurs(Text), Theirs = FromObjdump(E.Text);
    if (Length == E.Length && KnownObjdumpDifference(E, Ours, Theirs)) continue;
    // After the escape word 0x0010 a 24-bit branch has 0 in W2's top nibble; objdump
    // reads the unused values 1 and 3 as branches too.
    const unsigned W1 = E.Bytes[0] | E.Bytes[1] << 8, Top = E.Bytes[3] >> 4;
    if (W1 == 0x0010 && (Top == 1 || Top == 3) && Ours.empty() && Theirs[0].Text[0] == 'b') continue;
    if (Length != E.Length || !SameOperands(Ours, Theirs)) {
      if (++Failures <= 40)
        ADD_FAILURE() << E.Where << ": " << Text << " (" << Length << ")  objdump: " << E.Text << " (" << E.Length
                      << ")\n  ours:    " << Show(Ours) << "\n  objdump: " << Show(Theirs);
    }
  }
  EXPECT_EQ(Failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, Cr16Corpus, testing::Values("systematic.txt", "assembled.txt"),
                         [](const auto& Info) { return std::string(Info.param).substr(0, std::strlen(Info.param) - 4); });

std::string Disassemble(uint32_t Address, std::initializer_list<uint16_t> Words, uint16_t* Length = nullptr) {
  uint8_t B[8] = {};
  int i = 0;
  for (uint16_t W : Words) {
    B[i++] = uint8_t(W);
    B[i++] = uint8_t(W >> 8);
  }
  char Text[kCr16TextSize];
  uint16_t L = 0;
  Cr16Disassemble(Text, 1, Address, B, &L);
  if (Length) *Length = L;
  return Text;
}

class Cr16Details : public testing::Test {
 protected:
  void SetUp() override {
    Cr16Services S;
    S.SymbolAt = [this](uint32_t Address, std::string* Name) {
      auto It = Symbols.find(Address);
      if (It == Symbols.end()) return false;
      *Name = It->second;
      return true;
    };
    S.IntBase = [this] { return IntBase; };
    S.ExtendedDispatch = [this] { return Extended; };
    SetCr16Services(S);
  }
  void TearDown() override { SetCr16Services({}); }
  std::map<uint32_t, std::string> Symbols;
  uint32_t IntBase = 0;
  bool Extended = false;
};

TEST_F(Cr16Details, BreakWordUnknownWordAndPlainForms) {
  uint16_t L = 0;
  EXPECT_EQ(Disassemble(0x100, {0x00CA}, &L), "EXCP   A");
  EXPECT_EQ(L, 2);
  EXPECT_EQ(Disassemble(0x100, {0x0000}, &L), "???    ");
  EXPECT_EQ(L, 2);
  EXPECT_EQ(Disassemble(0x100, {0x3012}), "ADDB   $01,R2");
  EXPECT_EQ(Disassemble(0x100, {0x3092}), "ADDB   $-1,R2");
  EXPECT_EQ(Disassemble(0x100, {0x0003}), "RETX");
  EXPECT_EQ(Disassemble(0x100, {0x000F}), "CINV   [d,i,u]");
}

TEST_F(Cr16Details, AddressesBecomeSymbolsAndStubsShowWhereTheyLead) {
  Symbols = {{0x2000, "handler"}, {0x3000, "?X_CALL_far"}, {0x80, "low"}};
  // bal (ra) with a displacement of 0x1F00 from 0x100; a symbol below 256 is not used.
  EXPECT_EQ(Disassemble(0x100, {0xC000, 0x1F00}), "BAL    (RA), (+1F00) handler");
  EXPECT_EQ(Cr16LastCallTarget(), 0x2000u);
  EXPECT_EQ(Disassemble(0x100, {0x1E00 | 0x0E0 | 0xC}), "BR     (-28) 00D8");
  EXPECT_EQ(Cr16LastCallTarget(), 0u);
  uint16_t L = 0;
  EXPECT_EQ(Disassemble(0x1000, {0xC000, 0x2000, 0x4000, 0x0001}, &L), "BAL    (RA), (+2000) ?X_CALL_far->028000");
  EXPECT_EQ(L, 8);
  EXPECT_EQ(Disassemble(0x1000, {0x8800, 0x0080}), "LOADB  0080,R0");
}

// The operand forms of this disassembler where they are its own, not the cross objdump's.
TEST_F(Cr16Details, OperandFormsOfItsOwn) {
  const struct {
    std::initializer_list<uint16_t> Words;
    const char* Text;
  } Cases[] = {
      {{0x32B2, 0x8001}, "ADDW   $-7FFF,R2"},   // ADD of 0x8000 and above: negated
      {{0x32B2, 0x1234}, "ADDW   $1234,R2"},
      {{0x3AB2, 0x0001}, "SUBW   $-FFFF,R2"},   // SUB: always negated
      {{0x0291}, "POP    $2,R1,(RA)"},         // RA restored too
      {{0x0AF4}, "JUSR   (R5,R4)"},
  };
  for (const auto& C : Cases) EXPECT_EQ(Disassemble(0x100, C.Words), C.Text);
}

TEST_F(Cr16Details, DispatchTableEntriesNameTheirVectorAndHandler) {
  IntBase = 0x4000;
  Symbols = {{0x2000, "svc_handler"}, {0x2400, "int_handler"}};
  uint16_t L = 0;
  EXPECT_EQ(Disassemble(0x4000, {0x1000}, &L), "[00 res] svc_handler");
  EXPECT_EQ(L, 2);
  // The next entry has no symbol: an ordinary instruction; and the chain is broken.
  EXPECT_EQ(Disassemble(0x4002, {0x3012}), "ADDB   $01,R2");
  EXPECT_EQ(Disassemble(0x4004, {0x1000}), "BEQ    (+0) 4004");
  Extended = true;
  EXPECT_EQ(Disassemble(0x4000, {0x1000, 0x0000}, &L), "[00 res] svc_handler");
  EXPECT_EQ(Disassemble(0x4004, {0x1200, 0x0000}, &L), "[01 NMI] int_handler");
  EXPECT_EQ(L, 4);
}

TEST_F(Cr16Details, BootHeadersOfBothKinds) {
  const struct {
    uint32_t Address;
    std::initializer_list<uint16_t> Words;
    const char* Text;
    uint16_t Length;
  } First[] = {
      {0x0, {0x18E0, 0x0020, 0x5070, 0x0001}, "br * + 20", 4}, {0x4, {0x5070, 0x0001}, "'p' (0x70)", 1},
      {0x5, {0x0150}, "'P' (0x50)", 1},  {0x6, {0x0001}, "4xSPI for MX25Uxxx", 1},
      {0x7, {0x0000}, "0", 1},          {0x8, {0x3012}, "ADDB   $01,R2", 2},
  };
  for (const auto& R : First) {
    uint16_t L = 0;
    EXPECT_EQ(Disassemble(R.Address, R.Words, &L), R.Text) << R.Address;
    EXPECT_EQ(L, R.Length) << R.Address;
  }
  uint16_t L = 0;
  Disassemble(0x0, {0x18E0, 0x0020, 0x5070, 0x0009});
  for (uint32_t A : {4u, 5u, 6u, 7u}) Disassemble(A, {0x0009});
  EXPECT_EQ(Disassemble(0x8, {0x0100}, &L), "Loader length 0x100");
  EXPECT_EQ(L, 2);

  EXPECT_EQ(Disassemble(0x0, {0x10E5, 0x5070, 0x0300, 0x0000}, &L), "br * + 10");
  EXPECT_EQ(Disassemble(0x5, {0x0003}, &L), "PROGRAM_SIZE 3 = 192 Kbyte");
  EXPECT_EQ(Disassemble(0x6, {0x1234, 0x0002}, &L), "PROGRAM_START_ADDRESS 0x21234");
  EXPECT_EQ(L, 4);
}

// A listing walks on by each line's length: after each kind of header the next word is an
// instruction (or "???") of two bytes, and the listing stays on even addresses.
TEST_F(Cr16Details, AListingResumesOnEvenAddressesAfterEachHeader) {
  auto Listing = [](uint32_t Address, const std::vector<uint16_t>& Words) {
    std::vector<uint8_t> Bytes;
    for (uint16_t W : Words) Bytes.insert(Bytes.end(), {uint8_t(W), uint8_t(W >> 8)});
    const uint32_t End = Address + uint32_t(Bytes.size());
    Bytes.resize(Bytes.size() + 8, 0);
    std::vector<std::pair<uint32_t, std::string>> Lines;
    for (uint32_t At = Address; At < End;) {
      char Text[kCr16TextSize];
      uint16_t L = 0;
      Cr16Disassemble(Text, 1, At, Bytes.data() + (At - Address), &L);
      Lines.push_back({At, Text});
      At += L ? L : 1;
    }
    return Lines;
  };
  const struct {
    const char* Header;
    std::vector<uint16_t> Words;
    uint32_t Resume;  // the first address after the header
  } Cases[] = {
      {"first kind, loader 1", {0x18E0, 0x1234, 0x5070, 0x0001, 0x0000, 0x3012}, 0x1008},
      {"custom loader", {0x18E0, 0x1234, 0x5070, 0x0009, 0x0100, 0x0000, 0x3012}, 0x100A},
      {"second kind", {0x10E5, 0x5070, 0x0300, 0x1234, 0x0000, 0x0000, 0x3012}, 0x100A},
  };
  for (const auto& C : Cases) {
    SetCr16Services({});
    const auto Lines = Listing(0x1000, C.Words);
    size_t Resume = 0;
    while (Resume < Lines.size() && Lines[Resume].first != C.Resume) ++Resume;
    ASSERT_LT(Resume + 1, Lines.size()) << C.Header;
    EXPECT_EQ(Lines[Resume].second, "???    ") << C.Header;
    EXPECT_EQ(Lines[Resume + 1].first, C.Resume + 2) << C.Header;
    EXPECT_EQ(Lines[Resume + 1].second, "ADDB   $01,R2") << C.Header;
    for (size_t i = Resume; i < Lines.size(); ++i) EXPECT_EQ(Lines[i].first % 2, 0u) << C.Header;
  }
}

}  // namespace
