#include "Cr16Disassembler.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

Cr16Services Services;
uint32_t LastCallTarget = 0;

// ---- the forms
//
// A form names its mnemonic, its length in words and the bits that select it, and gives
// its operands as a template: text with fields "{kind:bits}". The bits are ranges of the
// 48-bit image W1:W2:W3 (W1 in bits 47..32, W3 in bits 15..0), "hi-lo", joined by "."
// from the most significant part down. Kinds:
//   r  register            p  register pair "(R1,R0)", "(R12)"
//   xb index base "[R12]"  xq index pair with its base "(R12+R1,R0)"
//   h2 "$%02X"             ha "$%04X", or "$-%04X" negated from 0x8000 on (ADD forms)
//   hs "$-%04X" negated (SUB forms)                 u2, e2 as u, e in two digits at least
//   pr processor register  pd 32-bit processor register
//   i  4-bit immediate "$%02X", 9 meaning -1     h  "$%X"       h4 "$%04X"
//   n  count + 1 "$%X"     s  signed decimal "$%d"
//   u  hex "%X"            e  hex of the value x 2
//   a  address (%A)        f  20-bit address, 0xF in the top nibble meaning 0xFF
//   F  20-bit offset after an index base, hex
//   b8 branch, 8-bit displacement of two nibbles x 2
//   bw branch, 16-bit displacement whose bit 0 is its sign
//   b24 branch, 24-bit displacement whose bit 0 is its sign
//   bz compare-with-zero branch: field x 2 + 2
//   v  exception vector
// A "{c:bits}" in the mnemonic is the branch condition.
struct Form {
  const char* Mnemonic;
  uint8_t Words;
  uint64_t Match, Mask;  // on the image
  const char* Operands;
};

constexpr uint64_t W1(uint32_t V) { return uint64_t(V) << 32; }
constexpr uint64_t W12(uint32_t A, uint32_t B) { return uint64_t(A) << 32 | uint64_t(B) << 16; }
constexpr uint64_t kW1Byte = W1(0xFF00), kW1 = W1(0xFFFF), kW1W2Nib = W12(0xFFFF, 0xF000);

std::vector<Form> BuildForms() {
  std::vector<Form> F;
  // Arithmetic, logic, compare, move and multiply on bytes and words: imm4, imm16, reg.
  const std::pair<const char*, uint32_t> Arith[] = {
      {"andb", 0x20}, {"andw", 0x22}, {"orb", 0x24},   {"orw", 0x26},   {"xorb", 0x28}, {"xorw", 0x2A},
      {"addub", 0x2C}, {"adduw", 0x2E}, {"addb", 0x30}, {"addw", 0x32}, {"addcb", 0x34}, {"addcw", 0x36},
      {"subb", 0x38}, {"subw", 0x3A}, {"subcb", 0x3C}, {"subcw", 0x3E}, {"cmpb", 0x50}, {"cmpw", 0x52},
      {"movb", 0x58}, {"movw", 0x5A}, {"mulb", 0x64}, {"mulw", 0x66}};
  for (auto [Name, Op] : Arith) {
    // The 16-bit immediate: an ADD form's of 0x8000 and above, and every SUB form's, as the
    // negated value ("$-%04X").
    const bool sub = Op >= 0x38 && Op <= 0x3E, add = Op >= 0x2C && Op <= 0x36;
    F.push_back({Name, 1, W1(Op << 8), kW1Byte, "{i:39-36},{r:35-32}"});
    F.push_back({Name, 2, W1(Op << 8 | 0xB0), W1(0xFFF0), sub ? "{hs:31-16},{r:35-32}" : add ? "{ha:31-16},{r:35-32}" : "{h4:31-16},{r:35-32}"});
    F.push_back({Name, 1, W1((Op + 1) << 8), kW1Byte, "{r:39-36},{r:35-32}"});
  }
  for (auto [Name, Op] : std::initializer_list<std::pair<const char*, uint32_t>>{{"movxb", 0x5C}, {"movzb", 0x5D}, {"mulsb", 0x0B}})
    F.push_back({Name, 1, W1(Op << 8), kW1Byte, "{r:39-36},{r:35-32}"});
  for (auto [Name, Op] : std::initializer_list<std::pair<const char*, uint32_t>>{{"movxw", 0x5E}, {"movzw", 0x5F}, {"mulsw", 0x62}, {"muluw", 0x63}})
    F.push_back({Name, 1, W1(Op << 8), kW1Byte, "{r:39-36},{p:35-32}"});
  // Double-word arithmetic.
  for (auto [Name, Op] : std::initializer_list<std::pair<const char*, uint32_t>>{{"movd", 0x54}, {"addd", 0x60}, {"cmpd", 0x56}}) {
    F.push_back({Name, 1, W1(Op << 8), kW1Byte, "{i:39-36},{p:35-32}"});
    F.push_back({Name, 2, W1(Op << 8 | 0xB0), W1(0xFFF0), Op == 0x60 ? "{ha:31-16},{p:35-32}" : "{h4:31-16},{p:35-32}"});
    F.push_back({Name, 1, W1((Op + 1) << 8), kW1Byte, "{p:39-36},{p:35-32}"});
  }
  F.push_back({"movd", 2, W1(0x0500), kW1Byte, "{h:35-32.31-16},{p:39-36}"});
  F.push_back({"addd", 2, W1(0x0400), kW1Byte, "{h:35-32.31-16},{p:39-36}"});
  for (auto [Name, Op] : std::initializer_list<std::pair<const char*, uint32_t>>{
           {"movd", 0x007}, {"addd", 0x002}, {"subd", 0x003}, {"cmpd", 0x009}, {"andd", 0x004}, {"ord", 0x005}, {"xord", 0x006}})
    F.push_back({Name, 3, W1(Op << 4), W1(0xFFF0), "{h:31-0},{p:35-32}"});
  for (auto [Name, Op] : std::initializer_list<std::pair<const char*, uint32_t>>{{"subd", 0xC}, {"andd", 0xB}, {"ord", 0x9}, {"xord", 0xA}})
    F.push_back({Name, 2, W12(0x0014, Op << 12), kW1W2Nib, "{p:23-20},{p:19-16}"});
  // Shifts.
  F.push_back({"ashub", 1, W1(0x4000), W1(0xFF80), "{s:39-36},{r:35-32}"});
  F.push_back({"ashub", 1, W1(0x4080), W1(0xFF80), "{s:39-36},{r:35-32}"});
  F.push_back({"ashub", 1, W1(0x4100), kW1Byte, "{r:39-36},{r:35-32}"});
  F.push_back({"ashud", 1, W1(0x4C00), W1(0xFC00), "{s:41-36},{p:35-32}"});
  F.push_back({"ashud", 1, W1(0x4800), kW1Byte, "{r:39-36},{p:35-32}"});
  F.push_back({"ashuw", 1, W1(0x4200), W1(0xFE00), "{s:40-36},{r:35-32}"});
  F.push_back({"ashuw", 1, W1(0x4500), kW1Byte, "{r:39-36},{r:35-32}"});
  F.push_back({"lshb", 1, W1(0x0980), W1(0xFF80), "{s:39-36},{r:35-32}"});
  F.push_back({"lshb", 1, W1(0x4400), kW1Byte, "{r:39-36},{r:35-32}"});
  F.push_back({"lshd", 1, W1(0x4A00), W1(0xFE00), "{s:41-36},{p:35-32}"});
  F.push_back({"lshd", 1, W1(0x4700), kW1Byte, "{r:39-36},{p:35-32}"});
  F.push_back({"lshw", 1, W1(0x4900), kW1Byte, "{s:40-36},{r:35-32}"});
  F.push_back({"lshw", 1, W1(0x4600), kW1Byte, "{r:39-36},{r:35-32}"});
  // Branches and calls.
  F.push_back({"b{c:39-36}", 1, W1(0x1000), W1(0xF000), "{b8:43-40.35-32}"});
  F.push_back({"b{c:39-36}", 2, W1(0x1800), W1(0xFF0F), "{bw:31-16}"});
  F.push_back({"b{c:23-20}", 3, W12(0x0010, 0x0000), kW1W2Nib, "{b24:19-16.27-24.15-0}"});
  F.push_back({"bal", 2, W1(0xC000), kW1Byte, "(RA), {b24:39-32.31-16}"});
  F.push_back({"bal", 3, W12(0x0010, 0x2000), kW1W2Nib, "{p:23-20},{b24:19-16.27-24.15-0}"});
  for (auto [Name, Op] : std::initializer_list<std::pair<const char*, uint32_t>>{{"beq0b", 0x0C}, {"bne0b", 0x0D}, {"beq0w", 0x0E}, {"bne0w", 0x0F}})
    F.push_back({Name, 1, W1(Op << 8), kW1Byte, "{r:35-32},{bz:39-36}"});
  F.push_back({"j{c:39-36}", 1, W1(0x0A00), kW1Byte, "{p:35-32}"});
  F.push_back({"jump", 1, W1(0x0AE0), W1(0xFFF0), "{p:35-32}"});
  // Condition 0xF of the jump rows is JUSR, the jump that also switches to user mode, in
  // the CR16C encoding; "JUC" (an unconditional jump by the condition names) would hide
  // the mode switch.
  F.push_back({"jusr", 1, W1(0x0AF0), W1(0xFFF0), "{p:35-32}"});
  for (uint32_t Cond = 0; Cond < 14; ++Cond)  // no "SR" nor "SUC"
    F.push_back({"s{c:39-36}", 1, W1(0x0800 | Cond << 4), W1(0xFFF0), "{r:35-32}"});
  F.push_back({"jal", 1, W1(0x00D0), W1(0xFFF0), "(RA),{p:35-32}"});
  F.push_back({"jal", 2, W12(0x0014, 0x8000), kW1W2Nib, "{p:19-16},{p:23-20}"});
  // Multiply and accumulate.
  for (auto [Name, Op] : std::initializer_list<std::pair<const char*, uint32_t>>{{"macqw", 0xD}, {"macuw", 0xE}, {"macsw", 0xF}})
    F.push_back({Name, 2, W12(0x0014, Op << 12), kW1W2Nib, "{r:23-20},{r:19-16},{p:27-24}"});
  // Register lists.
  for (auto [Name, Op] : std::initializer_list<std::pair<const char*, uint32_t>>{{"push", 0x01}, {"pop", 0x02}, {"popret", 0x03}}) {
    // RA saved too: ",(RA)" after the register (the count first, which the interrupt
    // handler check of the CR16 module reads as "PUSH" with ",R0").
    F.push_back({Name, 1, W1(Op << 8 | 0x80), W1(0xFF80), "{n:38-36},{r:35-32},(RA)"});
    F.push_back({Name, 1, W1(Op << 8), W1(0xFF80), "{n:38-36},{r:35-32}"});
    F.push_back({Name, 1, W1(Op << 8 | 0x1E), kW1, "RA"});
  }
  F.push_back({"loadm", 1, W1(0x00A0), W1(0xFFF8), "{n:34-32}"});
  F.push_back({"loadmp", 1, W1(0x00A8), W1(0xFFF8), "{n:34-32}"});
  F.push_back({"storm", 1, W1(0x00B0), W1(0xFFF8), "{n:34-32}"});
  F.push_back({"stormp", 1, W1(0x00B8), W1(0xFFF8), "{n:34-32}"});
  // Processor registers.
  F.push_back({"lpr", 2, W12(0x0014, 0x0000), kW1W2Nib, "{r:19-16},{pr:23-20}"});
  F.push_back({"lprd", 2, W12(0x0014, 0x1000), kW1W2Nib, "{p:19-16},{pd:23-20}"});
  F.push_back({"spr", 2, W12(0x0014, 0x2000), kW1W2Nib, "{pr:23-20},{r:19-16}"});
  F.push_back({"sprd", 2, W12(0x0014, 0x3000), kW1W2Nib, "{pd:23-20},{p:19-16}"});
  F.push_back({"excp", 1, W1(0x00C0), W1(0xFFF0), "{v:35-32}"});
  // Bit test of a register.
  F.push_back({"tbit", 1, W1(0x0600), kW1Byte, "{h:39-36},{r:35-32}"});
  F.push_back({"tbit", 1, W1(0x0700), kW1Byte, "{r:39-36},{r:35-32}"});
  // Loads and stores: each addressing form of each size.
  struct LoadStore {
    const char* Name;
    uint32_t Opc1, Opc2, Opc3, Opc4, Opc5;  // escape forms, disp4 block, abs20, disp14, index abs20
    const char* Reg;                        // "r" or "p"
    bool Store, Scaled;
  };
  static const LoadStore Moves[] = {
      {"loadb", 0x00124, 0xBE, 0x88, 0x219, 0x45, "r", false, false},
      {"loadd", 0x00128, 0xAE, 0x87, 0x21A, 0x46, "p", false, true},
      {"loadw", 0x0012C, 0x9E, 0x89, 0x21B, 0x47, "r", false, true},
      {"storb", 0x00134, 0xFE, 0xC8, 0x319, 0x65, "r", true, false},
      {"stord", 0x00138, 0xEE, 0xC7, 0x31A, 0x66, "p", true, true},
      {"storw", 0x0013C, 0xDE, 0xC9, 0x31B, 0x67, "r", true, true},
  };
  static std::vector<std::string> Texts;  // the operand templates built here live on
  Texts.reserve(1024);
  auto Add = [&](const char* Name, uint8_t Words, uint64_t Match, uint64_t Mask, std::string Ops) {
    Texts.push_back(std::move(Ops));
    F.push_back({Name, Words, Match, Mask, Texts.back().c_str()});
  };
  auto Escape = [](uint32_t Opc) { return W12(Opc >> 4, (Opc & 0xF) << 12); };
  for (const LoadStore& M : Moves) {
    const std::string R1 = std::string("{") + M.Reg + ":39-36}", R3 = std::string("{") + M.Reg + ":23-20}";
    auto Both = [&](const std::string& Reg, const std::string& Mem) { return M.Store ? Reg + "," + Mem : Mem + "," + Reg; };
    Add(M.Name, 2, W1(M.Opc3 << 8), kW1Byte, Both(R1, "{f:35-32.31-16}"));
    Add(M.Name, 3, Escape(M.Opc1 + 3), kW1W2Nib, Both(R3, "{a:19-16.27-24.15-0}"));
    Add(M.Name, 2, W1(M.Opc5 << 9), W1(0xFE00), Both(R1, "{xb:40-40}{F:35-32.31-16}"));
    Add(M.Name, 1, W1((M.Opc2 >> 4) << 12), W1(0xF000), Both(R1, std::string(M.Scaled ? "{e2:43-40}" : "{u2:43-40}") + "{p:35-32}"));
    Add(M.Name, 1, W1(M.Opc2 << 8), kW1Byte, Both(R1, "00{xq:35-32}"));
    Add(M.Name, 2, W1(M.Opc4 << 6), W1(0xFFC0), Both(R1, "{d14:37-16}{xq:35-32}"));
    Add(M.Name, 3, Escape(M.Opc1 + 0x60), kW1W2Nib, Both(R3, "{u:27-24.15-0}({r:19-16})"));
    Add(M.Name, 3, Escape(M.Opc1), kW1W2Nib, Both(R3, "{u:27-24.15-0}({r:19-16})"));
    Add(M.Name, 2, W1((M.Opc2 + 1) << 8), kW1Byte, Both(R1, "{u:31-16}{p:35-32}"));
    Add(M.Name, 3, Escape(M.Opc1 + 1), kW1W2Nib, Both(R3, "{u:27-24.15-0}{p:19-16}"));
    Add(M.Name, 3, Escape(M.Opc1 + 0x61), kW1W2Nib, Both(R3, "{u:27-24.15-0}{p:19-16}"));
    Add(M.Name, 3, Escape(M.Opc1 + 2), kW1W2Nib, Both(R3, "{u:27-24.15-0}{xq:19-16}"));
  }
  // Stores of a 4-bit immediate.
  struct StoreImm {
    const char* Name;
    uint32_t Opc1, Opc2, Opc3, Opc4;
  };
  static const StoreImm Imms[] = {{"storb", 0x81, 0x00120, 0x42, 0x218}, {"storw", 0xC1, 0x00130, 0x62, 0x318}};
  for (const StoreImm& M : Imms) {
    Add(M.Name, 2, W1(M.Opc1 << 8), kW1Byte, "{h:39-36},{f:35-32.31-16}");
    Add(M.Name, 3, Escape(M.Opc2 + 3), kW1W2Nib, "{h:23-20},{a:19-16.27-24.15-0}");
    Add(M.Name, 2, W1(M.Opc3 << 9), W1(0xFE00), "{h:39-36},{xb:40-40}{F:35-32.31-16}");
    Add(M.Name, 2, W1(M.Opc4 << 6), W1(0xFFC0), "{h:23-20},{d14:37-16}{xq:35-32}");
    Add(M.Name, 1, W1((M.Opc1 + 1) << 8), kW1Byte, "{h:39-36},00{p:35-32}");
    Add(M.Name, 3, Escape(M.Opc2), kW1W2Nib, "{h:23-20},{u:27-24.15-0}({r:19-16})");
    Add(M.Name, 2, W1((M.Opc1 + 2) << 8), kW1Byte, "{h:39-36},{u:31-16}{p:35-32}");
    Add(M.Name, 3, Escape(M.Opc2 + 1), kW1W2Nib, "{h:23-20},{u:27-24.15-0}{p:19-16}");
    Add(M.Name, 3, Escape(M.Opc2 + 2), kW1W2Nib, "{h:23-20},{u:27-24.15-0}{xq:19-16}");
  }
  // Bit operations on memory: byte forms with a 3-bit position, word forms with 4 bits.
  struct BitOp {
    const char* Name;
    uint32_t Opc1, Opc2, Opc3, Opc4;
    bool Word;
  };
  static const BitOp Bits[] = {
      {"cbitb", 0x68, 0x00104, 0xD6, 0x1AA, false}, {"sbitb", 0x70, 0x00108, 0xE6, 0x1CA, false},
      {"tbitb", 0x78, 0x0010C, 0xF6, 0x1EA, false}, {"cbitw", 0x69, 0x00114, 0x36, 0x1AB, true},
      {"sbitw", 0x71, 0x00118, 0x3A, 0x1CB, true},  {"tbitw", 0x79, 0x0011C, 0x3E, 0x1EB, true},
  };
  for (const BitOp& B : Bits) {
    const std::string P1 = B.Word ? "{h:39-36}" : "{h:38-36}", P3 = B.Word ? "{h:23-20}" : "{h:22-20}";
    // With a 16-bit displacement: "$%04X(pair)" and the position as "$%02X".
    const std::string Q1 = B.Word ? "{h2:39-36}" : "{h2:38-36}";
    if (B.Word) {
      Add(B.Name, 2, W1((B.Opc1 + 6) << 8), kW1Byte, P1 + ",{f:35-32.31-16}");
      Add(B.Name, 2, W1(B.Opc3 << 9), W1(0xFE00), P1 + ",{xb:40-40}{F:35-32.31-16}");
      Add(B.Name, 1, W1((B.Opc1 + 5) << 8), kW1Byte, P1 + ",00{p:35-32}");
      Add(B.Name, 2, W1(B.Opc1 << 8), kW1Byte, Q1 + ",{h4:31-16}{p:35-32}");
    } else {
      Add(B.Name, 2, W1((B.Opc3 + 1) << 7), W1(0xFF80), P1 + ",{f:35-32.31-16}");
      Add(B.Name, 2, W1(B.Opc1 << 8), kW1Byte, P1 + ",{xb:39-39}{F:35-32.31-16}");
      Add(B.Name, 1, W1((B.Opc3 - 2) << 7), W1(0xFF80), P1 + ",00{p:35-32}");
      Add(B.Name, 2, W1(B.Opc3 << 7), W1(0xFF80), Q1 + ",{h4:31-16}{p:35-32}");
    }
    Add(B.Name, 3, Escape(B.Opc2 + 3), kW1W2Nib, P3 + ",{a:19-16.27-24.15-0}");
    Add(B.Name, 2, W1(B.Opc4 << 6), W1(0xFFC0), P3 + ",{d14:37-16}{xq:35-32}");
    Add(B.Name, 3, Escape(B.Opc2), kW1W2Nib, P3 + ",{u:27-24.15-0}({r:19-16})");
    Add(B.Name, 3, Escape(B.Opc2 + 1), kW1W2Nib, P3 + ",{u:27-24.15-0}{p:19-16}");
    Add(B.Name, 3, Escape(B.Opc2 + 2), kW1W2Nib, P3 + ",{u:27-24.15-0}{xq:19-16}");
  }
  // Operand-less.
  const std::pair<const char*, uint32_t> Plain[] = {
      {"retx", 0x0003}, {"di", 0x0004}, {"ei", 0x0005}, {"wait", 0x0006}, {"eiwait", 0x0007}};
  for (auto [Name, Op] : Plain) F.push_back({Name, 1, W1(Op), kW1, ""});
  const std::pair<const char*, uint32_t> Cinv[] = {{"[i]", 0x000A},   {"[i,u]", 0x000B}, {"[d]", 0x000C},
                                                   {"[d,u]", 0x000D}, {"[d,i]", 0x000E}, {"[d,i,u]", 0x000F}};
  for (auto [Caches, Op] : Cinv) F.push_back({"cinv", 1, W1(Op), kW1, Caches});
  return F;
}

const std::vector<Form>& Forms() {
  static const std::vector<Form> All = [] {
    std::vector<Form> F = BuildForms();
    // The most specific form wins: most selecting bits first.
    std::stable_sort(F.begin(), F.end(), [](const Form& A, const Form& B) {
      return __builtin_popcountll(A.Mask) > __builtin_popcountll(B.Mask);
    });
    return F;
  }();
  return All;
}

// ---- names

const char* const kRegisters[16] = {"R0", "R1", "R2",  "R3",  "R4",  "R5", "R6", "R7",
                                    "R8", "R9", "R10", "R11", "R12", "R13", "RA", "SP"};
// The 16-bit processor registers by their 4-bit field, DBS at 0 as the CR16C encoding
// numbers them (and the cross assembler writes them); a table that began with four "??"
// would name every register four places off, and could not reach USPH at all.
const char* const kProcessor[16] = {"DBS",  "DSR",  "DCRL",     "DCRH",     "CAR0L", "CAR0H", "CAR1L", "CAR1H",
                                    "CFG",  "PSR",  "INTBASEL", "INTBASEH", "ISPL",  "ISPH",  "USPL",  "USPH"};
const char* const kProcessor32[16] = {"DBS", "DSR", "DCR",     "?3?", "CAR0", "?5?", "CAR1", "?7?",
                                      "CFG", "PSR", "INTBASE", "?b?", "ISP",  "?d?", "USP",  "?f?"};
const char* const kConditions[16] = {"EQ", "NE", "CS", "CC", "HI", "LS", "GT", "LE",
                                     "FS", "FC", "LO", "HS", "LT", "GE", "R ", "UC"};
// The index pairs of the (prp) forms: base R12 for 0..7, R13 for 8..15.
const char* const kIndexPairs[8] = {"(R1,R0)", "(R3,R2)", "(R5,R4)", "(R7,R6)",
                                    "(R9,R8)", "(R11,R10)", "(R4,R3)", "(R6,R5)"};
const char* const kVectors[16] = {"res", "NMI", "res", "res", "res", "SVC", "DVZ", "FLG",
                                  "BPT", "TRC", "UND", "res", "IAD", "res", "DBG", "ISE"};

std::string PairText(uint32_t N) {
  if (N >= 12) return std::string("(") + kRegisters[N] + ")";
  return std::string("(") + kRegisters[N + 1] + "," + kRegisters[N] + ")";
}

// Gathers "hi-lo[.hi-lo...]" from the image; Bits receives the total width.
uint64_t Gather(uint64_t Image, const char* Fields, const char* End, int* Bits) {
  uint64_t V = 0;
  *Bits = 0;
  while (Fields < End) {
    char* P = nullptr;
    const int Hi = int(std::strtol(Fields, &P, 10));
    const int Lo = int(std::strtol(P + 1, &P, 10));
    const int W = Hi - Lo + 1;
    V = V << W | ((Image >> Lo) & ((uint64_t(1) << W) - 1));
    *Bits += W;
    Fields = P + (*P == '.' ? 1 : 0);
  }
  return V;
}

std::string Hex(const char* Format, uint64_t V) {
  char T[32];
  std::snprintf(T, sizeof T, Format, unsigned(V));
  return T;
}

// "%A": a symbol for addresses of 256 and more, else the number.
std::string AddressText(uint32_t A, bool Symbolic = true) {
  if (Symbolic && A >= 256 && Services.SymbolAt) {
    std::string Name;
    if (Services.SymbolAt(A, &Name)) {
      LastCallTarget = A;
      return Name;
    }
  }
  if (A < 0x10000) return Hex("%04X", A);
  if (Services.Plus) return Hex("%08X", A);
  char T[32];
  std::snprintf(T, sizeof T, "%02X%04X", A >> 16, A & 0xFFFF);
  return T;
}

// "%D": "(+%X) " or "(-%X) " and the address text of the target.
std::string DisplacementText(uint32_t Address, int32_t Disp) {
  char T[32];
  std::snprintf(T, sizeof T, Disp < 0 ? "(-%X) " : "(+%X) ", unsigned(Disp < 0 ? -Disp : Disp));
  const uint32_t Target = (Address + uint32_t(Disp)) & (Services.Plus ? 0xFFFFFFFFu : 0xFFFFFFu);
  return T + AddressText(Target);
}

int64_t SignExtend(uint64_t V, int Bits) {
  const uint64_t Sign = uint64_t(1) << (Bits - 1);
  return int64_t((V ^ Sign) - Sign);
}

std::string Field(const std::string& Kind, uint64_t V, int Bits, uint32_t Address) {
  if (Kind == "r") return kRegisters[V & 15];
  if (Kind == "p") return PairText(uint32_t(V & 15));
  if (Kind == "xb") return V & 1 ? "[R13]" : "[R12]";
  if (Kind == "d14") {
    // The 14-bit displacement of the (prp) forms, spread over W1 bits 5..4 and W2.
    const uint64_t D = (V & 0xF) | ((V >> 20) & 3) << 4 | ((V >> 14) & 3) << 6 | ((V >> 7) & 0x1F) << 7;
    return Hex("%X", D);
  }
  if (Kind == "xp") return kIndexPairs[V & 7];
  if (Kind == "xq") {
    // An index pair with its base inside: "(R12+R1,R0)", base R13 for 8..15.
    const std::string Pair = kIndexPairs[V & 7];
    return std::string(V & 8 ? "(R13+" : "(R12+") + Pair.substr(1);
  }
  if (Kind == "pr") return kProcessor[V & 15];
  if (Kind == "pd") return kProcessor32[V & 15];
  if (Kind == "i") return V == 9 ? "$-1" : Hex("$%02X", V);
  if (Kind == "h") return Hex("$%X", V);
  if (Kind == "h4") return Hex("$%04X", V);
  if (Kind == "h2") return Hex("$%02X", V);
  if (Kind == "hs" || (Kind == "ha" && V >= 0x8000)) return Hex("$-%04X", (0x10000 - V) & 0xFFFF);
  if (Kind == "ha") return Hex("$%04X", V);
  if (Kind == "n") return Hex("$%X", V + 1);
  if (Kind == "s") return "$" + std::to_string(SignExtend(V, Bits));
  if (Kind == "u") return Hex("%X", V);
  if (Kind == "e") return Hex("%X", V * 2);
  if (Kind == "u2") return Hex("%02X", V);
  if (Kind == "e2") return Hex("%02X", V * 2);
  if (Kind == "a") return AddressText(uint32_t(V));
  if (Kind == "f") {
    uint32_t A = uint32_t(V);
    if ((A >> 16) == 0xF) A |= 0xFF0000;
    return AddressText(A);
  }
  if (Kind == "F") return Hex("%X", V);
  if (Kind == "b8") return DisplacementText(Address, int32_t(SignExtend(V, 8) * 2));
  if (Kind == "bw") return DisplacementText(Address, V & 1 ? int32_t(V & 0xFFFE) - 0x10000 : int32_t(V));
  if (Kind == "b24") {
    const int32_t D = int32_t(V & 0xFFFFFE) - (V & 1 ? 0x1000000 : 0);
    return DisplacementText(Address, D);
  }
  if (Kind == "bz") return DisplacementText(Address, int32_t(V * 2 + 2));
  if (Kind == "v") return Hex("%X", V);
  return "?";
}

// Fills "{kind:bits}" fields of a template.
std::string Expand(const char* Template, uint64_t Image, uint32_t Address) {
  std::string Out;
  for (const char* P = Template; *P;) {
    if (*P != '{') {
      Out += *P++;
      continue;
    }
    const char* Colon = std::strchr(P, ':');
    const char* Close = std::strchr(P, '}');
    int Bits = 0;
    const uint64_t V = Gather(Image, Colon + 1, Close, &Bits);
    const std::string Kind(P + 1, Colon);
    Out += Kind == "c" ? kConditions[V & 15] : Field(Kind, V, Bits, Address);
    P = Close + 1;
  }
  return Out;
}

uint16_t Word(const uint8_t* B, int I) { return uint16_t(B[2 * I] | B[2 * I + 1] << 8); }

// ---- boot headers

struct HeaderState {
  int Kind = 0;        // 0 none, 1 first kind, 2 second kind
  uint32_t Start = 0;  // address of the header
  uint8_t Loader = 0;  // first kind: the loader kind byte
} Header;

bool BootHeader(char* Text, uint32_t Address, const uint8_t* B, uint16_t* Length) {
  const uint16_t A = Word(B, 0), Bw = Word(B, 1), C = Word(B, 2);
  if (A == 0x18E0 && C == 0x5070) {
    Header = {1, Address, B[6]};
    std::snprintf(Text, kCr16TextSize, "br * + %X", Bw);
    *Length = 4;
    return true;
  }
  if (A == 0x10E5 && Bw == 0x5070) {
    Header = {2, Address, 0};
    std::snprintf(Text, kCr16TextSize, "br * + 10");
    *Length = 2;
    return true;
  }
  const uint32_t At = Address - Header.Start;
  if (Header.Kind == 1) {
    *Length = 1;
    switch (At) {
      case 4: std::snprintf(Text, kCr16TextSize, "'p' (0x70)"); return true;
      case 5: std::snprintf(Text, kCr16TextSize, "'P' (0x50)"); return true;
      case 6:
        std::snprintf(Text, kCr16TextSize, "%s",
                      B[0] == 1 ? "4xSPI for MX25Uxxx" : B[0] == 2 ? "4xSPI for SST26VF016" : "Custom loader");
        return true;
      case 7: std::snprintf(Text, kCr16TextSize, "0"); return true;
      case 8:
        if (Header.Loader != 1 && Header.Loader != 2) {
          std::snprintf(Text, kCr16TextSize, "Loader length 0x%X", A);
          *Length = 2;
          return true;
        }
        break;
      default: break;
    }
  } else if (Header.Kind == 2) {
    *Length = 1;
    switch (At) {
      case 2: std::snprintf(Text, kCr16TextSize, "'p' (0x70)"); return true;
      case 3: std::snprintf(Text, kCr16TextSize, "'P' (0x50)"); return true;
      case 4: std::snprintf(Text, kCr16TextSize, "0"); return true;
      case 5:
        if (B[0] < 5)
          std::snprintf(Text, kCr16TextSize, "PROGRAM_SIZE %u = %u Kbyte", B[0], B[0] * 64u);
        else
          std::snprintf(Text, kCr16TextSize, "PROGRAM_SIZE %u = %u Mbyte", B[0], B[0]);
        return true;
      case 6:
        std::snprintf(Text, kCr16TextSize, "PROGRAM_START_ADDRESS 0x%X", uint32_t(A) | uint32_t(Bw) << 16);
        *Length = 4;
        return true;
      default: break;
    }
  }
  // Past its end the header state goes, and the word there is an instruction again: of
  // the default length, not the byte length of the header's fields.
  Header.Kind = 0;
  *Length = 2;
  return false;
}

// ---- dispatch table

uint32_t LastEntryAnnotated = 0xFFFFFFFF;

bool DispatchEntry(char* Text, uint32_t Address, const uint8_t* B, uint16_t* Length) {
  const uint32_t Base = Services.IntBase ? Services.IntBase() : 0;
  if (Base == 0 || !Services.SymbolAt) return false;
  const uint32_t Size = Services.ExtendedDispatch && Services.ExtendedDispatch() ? 4 : 2;
  if (Address < Base || Address >= Base + 87 * Size || (Address - Base) % Size) return false;
  const uint32_t Entry = (Address - Base) / Size;
  if (Entry != 0 && Entry != LastEntryAnnotated + 1) return false;
  const uint32_t Value = Size == 4 ? uint32_t(Word(B, 0)) | uint32_t(Word(B, 1)) << 16 : Word(B, 0);
  const uint32_t Handler = Value * 2;
  std::string Name;
  if (!Services.SymbolAt(Handler, &Name)) return false;
  char Hex8[16];
  std::snprintf(Hex8, sizeof Hex8, "%08X", Handler);
  std::snprintf(Text, kCr16TextSize, "[%02X %s] %s", Entry, Entry < 16 ? kVectors[Entry] : "int",
                Name.empty() ? Hex8 : Name.c_str());
  LastEntryAnnotated = Entry;
  *Length = uint16_t(Size);
  return true;
}

}  // namespace

void SetCr16Services(Cr16Services S) {
  Services = std::move(S);
  Header = {};
  LastEntryAnnotated = 0xFFFFFFFF;
}

uint32_t Cr16LastCallTarget() { return LastCallTarget; }

uint16_t Cr16Disassemble(char* Text, int, uint32_t Address, const uint8_t* Bytes, uint16_t* Length) {
  LastCallTarget = 0;
  std::snprintf(Text, kCr16TextSize, "%-7s", "???");
  *Length = 2;
  if (BootHeader(Text, Address, Bytes, Length)) return *Length;
  if (DispatchEntry(Text, Address, Bytes, Length)) return *Length;

  const uint64_t Image = uint64_t(Word(Bytes, 0)) << 32 | uint64_t(Word(Bytes, 1)) << 16 | Word(Bytes, 2);
  for (const Form& F : Forms()) {
    if ((Image & F.Mask) != F.Match) continue;
    std::string Mnemonic = Expand(F.Mnemonic, Image, Address);
    for (char& C : Mnemonic) C = char(std::toupper(uint8_t(C)));
    std::string Line = Mnemonic;
    if (*F.Operands) {
      Line.resize(std::max<size_t>(Line.size(), 7), ' ');
      Line += Expand(F.Operands, Image, Address);
    }
    *Length = uint16_t(2 * F.Words);
    // A call through a far-call stub: where the stub leads.
    if (LastCallTarget && Services.SymbolAt) {
      std::string Name;
      if (Services.SymbolAt(LastCallTarget, &Name) && Name.rfind("?X_CALL_", 0) == 0) {
        const uint32_t Far = (uint32_t(Word(Bytes, 3)) << 16 | Word(Bytes, 2)) * 2;
        Line += "->" + AddressText(Far);
        *Length = uint16_t(*Length + 4);
      }
    }
    std::snprintf(Text, kCr16TextSize, "%s", Line.c_str());
    return *Length;
  }
  return *Length;
}
