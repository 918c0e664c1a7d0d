// The Xtensa disassembler beyond the corpus: the filler rule, L32R literals with and
// without LITBASE and through a program-image reader, the control-transfer target left for
// stepping, symbols in the value form, the wide branches, the HiFi slots and the fallbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "XtensaDisassembler.h"
#include "XtensaSpecialRegs.h"

namespace {

struct Decoded {
  std::string Text;
  uint16_t Length;
  uint32_t Target;
};

class XtensaDisasmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetXtensaDisasmServices({});
    ResetXtensaDecoderState();
  }
  void TearDown() override { SetXtensaDisasmServices({}); }

  static Decoded At(uint32_t Address, std::vector<uint8_t> Bytes) {
    Bytes.resize(8, 0xEE);
    char text[kXtensaTextSize];
    uint16_t length = 0;
    XtensaDisassemble(text, 1, Address, Bytes.data(), &length);
    return {text, length, XtensaLastDecode().Target};
  }
};

TEST_F(XtensaDisasmTest, FillerOnlyBehindAJumpOrAReturn) {
  // call8 then two zero bytes: the call falls through, so the zeros are an instruction.
  EXPECT_EQ(At(0x1000, {0x25, 0x00, 0x00}).Length, 3);
  Decoded after_call = At(0x1003, {0x00, 0x00, 0x36, 0x41, 0x00});
  EXPECT_NE(after_call.Text, "filler");
  EXPECT_EQ(after_call.Length, 3);

  ResetXtensaDecoderState();
  EXPECT_EQ(At(0x2000, {0x1d, 0xf0}).Text, "retw.n\t");
  Decoded filler = At(0x2002, {0x00, 0x00, 0x36, 0x41, 0x00});
  EXPECT_EQ(filler.Text, "filler");
  EXPECT_EQ(filler.Length, 2);
  // The filler moves the end on: the ENTRY behind it decodes.
  EXPECT_EQ(At(0x2004, {0x36, 0x41, 0x00}).Text, "entry\ta1, 32");
  // Zeros that begin an instruction (rfe 00 30 00, add a4, a3, a0 00 43 80) are no filler
  // short of a word boundary or at one: the listing stays in step.
  ResetXtensaDecoderState();
  At(0x4000, {0x1d, 0xf0});
  EXPECT_EQ(At(0x4002, {0x00, 0x30, 0x00}).Text, "rfe\t");
  At(0x4005, {0x3d, 0x04});
  Decoded add = At(0x4007, {0x00, 0x43, 0x80});
  EXPECT_EQ(add.Text, "add\ta4, a3, a0");
  EXPECT_EQ(add.Length, 3);
  ResetXtensaDecoderState();
  At(0x400A, {0x0d, 0xf0});
  EXPECT_EQ(At(0x400C, {0x00, 0x43, 0x80}).Text, "add\ta4, a3, a0");
  // Six or more zero bytes are not filler.
  ResetXtensaDecoderState();
  At(0x3000, {0x0d, 0xf0});
  EXPECT_EQ(At(0x3002, {0, 0, 0, 0, 0, 0, 0, 0}).Text, "ill\t");
}

// The fill of compiled code (xtensa-lx106-elf-gcc -O2 and -Os, as objdump lists it from
// the object's property tables) behind a jump or return, in front of the next function or
// branch target at any byte: one filler, then the instruction where objdump has it.
TEST_F(XtensaDisasmTest, TheFillOfCompiledCodeIsFiller) {
  const struct {
    uint32_t Address;
    std::vector<uint8_t> Jump, Rest;
    uint16_t Fill;
    const char* Next;
  } Cases[] = {
      // One byte to the word boundary, though "00 36 41" would decode.
      {0x1005, {0x1d, 0xf0}, {0x00, 0x36, 0x41, 0x00}, 1, "entry\ta1, 32"},
      // j, one byte, then an L32R (21 00 00): "00 21 00" is no instruction.
      {0x00fe, {0x46, 0x02, 0x00}, {0x00, 0x21, 0x00, 0x00}, 1, "l32r\ta2, @0xFFFC0104"},
      // j, two bytes past the boundary, then addi at an odd address.
      {0x004c, {0x06, 0x03, 0x00}, {0x00, 0x00, 0x42, 0xc3, 0xf9}, 2, "addi\ta4, a3, -7"},
      // j, one byte short of the boundary, then l32i.n: "00 78 15" (extui a7, a0 ...) is
      // no special instruction.
      {0x0426, {0xc6, 0x47, 0x00}, {0x00, 0x78, 0x15, 0x88, 0x41}, 1, "l32i.n\ta7, a5, 4"},
      // ret.n, three bytes: the end of a function.
      {0x0017, {0x0d, 0xf0}, {0x00, 0x00, 0x00, 0x36, 0x41, 0x00}, 3, "entry\ta1, 32"},
      // ret.n, two bytes to the boundary, then a function whose first instruction begins
      // with a zero byte (ssai 3, 00 43 40): the fill ends at the boundary; behind the whole
      // run "43 40 20" decodes as nothing.
      {0x0068, {0x0d, 0xf0}, {0x00, 0x00, 0x00, 0x43, 0x40, 0x20, 0x22, 0x81}, 2, "ssai\t3"},
      // The same with slli a2, a2, 16 (00 22 11): behind the whole run the bytes decode as
      // far as they are known, and behind a return the fill pads a function.
      {0x0088, {0x0d, 0xf0}, {0x00, 0x00, 0x00, 0x22, 0x11, 0x0d, 0xf0}, 2, "slli\ta2, a2, 16"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Next);
    ResetXtensaDecoderState();
    At(C.Address, C.Jump);
    const uint32_t gap = C.Address + uint32_t(C.Jump.size());
    const Decoded fill = At(gap, C.Rest);
    EXPECT_EQ(fill.Text, "filler");
    EXPECT_EQ(fill.Length, C.Fill);
    EXPECT_EQ(At(gap + C.Fill, std::vector<uint8_t>(C.Rest.begin() + C.Fill, C.Rest.end())).Text, C.Next);
  }
}

// Where the program's symbols are known: a symbol ends the fill in front of it, and the words
// in front of a symbol from the lowest one that an l32r behind the symbol loads are a literal
// pool, one word a line.
TEST_F(XtensaDisasmTest, SymbolsEndFillAndMarkLiteralPools) {
  // 0x100: ret.n, two zero bytes of fill, two literal words (the second begins with a zero
  // byte), the function at 0x10C, whose l32r loads the first;
  // 0x10C: l32r, j, two zero bytes, code at 0x114 (movi.n, ret.n) up to the function at
  // 0x118, whose code loads no literal;
  // 0x118: j, one zero byte, the function at 0x11C whose first instruction begins with a
  // zero byte (slli a2, a2, 16): without its symbol, behind a jump, the whole run of zeros
  // would be fill (the bytes behind it decode as well: l16ui, callx12, orb ...).
  const std::vector<uint8_t> memory = {
      0x0d, 0xf0, 0x00, 0x00, 0x10, 0x08, 0x14, 0x00, 0x00, 0x56, 0x34, 0x12,  // 0x100
      0x21, 0xfe, 0xff, 0x46, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x02, 0x0d, 0xf0,  // 0x10C
      0x06, 0x00, 0x00, 0x00, 0x00, 0x22, 0x11, 0x0d, 0xf0, 0x00, 0x00, 0x00,  // 0x118
      0x3a, 0x22, 0x4a, 0x22, 0x0d, 0xf0,                                      // 0x124
  };
  const uint32_t base = 0x100;
  XtensaDisasmServices services;
  services.ReadTarget = [&](uint32_t Address, uint8_t* Buffer, uint32_t Length) {
    for (uint32_t i = 0; i < Length; ++i)
      Buffer[i] = Address + i - base < memory.size() ? memory[Address + i - base] : 0xEE;
    return true;
  };
  services.DistanceToSymbol = [](uint32_t Address) -> uint32_t {
    for (uint32_t symbol : {0x10Cu, 0x118u, 0x11Cu})
      if (symbol > Address) return symbol - Address;
    return 0;
  };
  SetXtensaDisasmServices(services);
  struct Line {
    uint32_t Address;
    uint16_t Length;
    const char* Text;
  };
  const Line want[] = {
      {0x100, 2, "ret.n\t"},           {0x102, 2, "filler"},
      {0x104, 4, ".word\t0x00140810"}, {0x108, 4, ".word\t0x12345600"},
      {0x10C, 3, "l32r\ta2, @0x104=0x140810 "},
      {0x10F, 3, "j\t0x114 "},         {0x112, 2, "filler"},
      {0x114, 2, "movi.n\ta2, 0"},     {0x116, 2, "ret.n\t"},
      {0x118, 3, "j\t0x11C "},         {0x11B, 1, "filler"},
      {0x11C, 3, "slli\ta2, a2, 16"},  {0x11F, 2, "ret.n\t"},
  };
  for (const Line& line : want) {
    std::vector<uint8_t> bytes(8);
    services.ReadTarget(line.Address, bytes.data(), 8);
    const Decoded d = At(line.Address, bytes);
    EXPECT_EQ(d.Text, line.Text) << std::hex << line.Address;
    EXPECT_EQ(d.Length, line.Length) << std::hex << line.Address;
  }
}

TEST_F(XtensaDisasmTest, L32rLiteralAddress) {
  // Offset field 0xFFFF: the word just below the aligned base.
  EXPECT_EQ(At(0x1001, {0x21, 0xff, 0xff}).Text, "l32r\ta2, @0x1000");
  XtensaDisasmServices services;
  services.Litbase = [] { return 0x40001001u; };
  SetXtensaDisasmServices(services);
  EXPECT_EQ(At(0x1001, {0x21, 0xff, 0xff}).Text, "l32r\ta2, @0x40000FFC");
}

TEST_F(XtensaDisasmTest, ProgramImageReaderResolvesTheLiteralSymbol) {
  XtensaDisasmServices services;
  services.SymbolAt = [](uint32_t Value, char* Name, uint32_t* Offset) {
    if (Value < 0x40100000 || Value >= 0x40100040) return false;
    std::strcpy(Name, "app_main");
    *Offset = Value - 0x40100000;
    return true;
  };
  SetXtensaDisasmServices(services);
  const std::map<uint32_t, uint32_t> image = {{0x40101000, 0x40100010}};
  XtensaInsn insn{};
  insn.ReadMemory = [&](uint32_t Address, uint8_t* Buffer, uint32_t Length) {
    auto it = image.find(Address);
    if (it == image.end() || Length != 4) return false;
    std::memcpy(Buffer, &it->second, 4);
    return true;
  };
  const uint8_t bytes[8] = {0x81, 0xff, 0xff, 0, 0, 0, 0, 0};  // l32r a8, [0x40101000]
  char text[kXtensaTextSize];
  uint16_t length = 0;
  XtensaFormatInsn(&insn, text, 0x40101004, bytes, &length);
  EXPECT_STREQ(text, "l32r\ta8, @0x40101000=0x40100010 <app_main+0x10>");
  EXPECT_EQ(insn.SymbolValue, 0x40100010u);
  EXPECT_EQ(insn.Op[1].Value, 0x40100010u);
}

TEST_F(XtensaDisasmTest, ControlTransferTargets) {
  struct Case {
    uint32_t Address;
    std::vector<uint8_t> Bytes;
    const char* Text;
    uint32_t Target;
  };
  const Case cases[] = {
      // beqz a2 with offset 0x7FF: 2047 + 4 bytes forward.
      {0x1000, {0x16, 0xf2, 0x7f}, "beqz\ta2, 0x1803 ", 0x1803},
      {0x1000, {0x16, 0x02, 0x80}, "beqz\ta2, 0x804 ", 0x804},
      // call8: (Address & ~3) + offset x 4 + 4.
      {0x1002, {0x65, 0x00, 0x00}, "call8\t0x1008 ", 0x1008},
      {0x1000, {0xc6, 0xff, 0xff}, "j\t0x1003 ", 0x1003},
      {0x1000, {0x27, 0x13, 0xfe}, "beq\ta3, a2, 0x1002 ", 0x1002},
      {0x1000, {0x66, 0x92, 0x10}, "bnei\ta2, 10, 0x1014 ", 0x1014},
      {0x1000, {0xb6, 0x02, 0x10}, "bltui\ta2, 32768, 0x1014 ", 0x1014},
      // Loop ends and the narrow branches are shown but are no transfer target.
      {0x1000, {0x76, 0x82, 0x10}, "loop\ta2, 0x1014 ", 0},
      {0x1000, {0x8c, 0x52}, "beqz.n\ta2, 0x1009 ", 0},
      {0x1000, {0xcc, 0x52}, "bnez.n\ta2, 0x1009 ", 0},
      {0x1000, {0x36, 0x81, 0x00}, "entry\ta1, 64", 0},
  };
  for (const Case& c : cases) {
    ResetXtensaDecoderState();
    Decoded d = At(c.Address, c.Bytes);
    EXPECT_EQ(d.Text, c.Text);
    EXPECT_EQ(d.Target, c.Target) << c.Text;
  }
}

TEST_F(XtensaDisasmTest, RetwNTargetKeepsTheWindowBitsOfTheAddress) {
  XtensaDisasmServices services;
  services.A0 = [] { return 0x80100234u; };  // a call8's return address
  SetXtensaDisasmServices(services);
  EXPECT_EQ(At(0x40101000, {0x1d, 0xf0}).Target, 0x40100234u);
}

TEST_F(XtensaDisasmTest, SymbolsInTheValueForm) {
  XtensaDisasmServices services;
  services.SymbolAt = [](uint32_t Value, char* Name, uint32_t* Offset) {
    if (Value != 0x1008 && Value != 0x1010) return false;
    std::strcpy(Name, "work");
    *Offset = Value - 0x1008;
    return true;
  };
  SetXtensaDisasmServices(services);
  EXPECT_EQ(At(0x1002, {0x65, 0x00, 0x00}).Text, "call8\t0x1008 <work>");
  EXPECT_EQ(At(0x1000, {0x06, 0x03, 0x00}).Text, "j\t0x1010 <work+0x8>");
}

TEST_F(XtensaDisasmTest, SpecialRegisterOperandsAndTable) {
  EXPECT_EQ(At(0x1000, {0x20, 0xe6, 0x03}).Text, "rsr\ta2, ps");
  EXPECT_EQ(At(0x1000, {0x20, 0x48, 0x13}).Text, "wsr\ta2, windowbase");
  EXPECT_EQ(At(0x1000, {0x20, 0xe8, 0x61}).Text, "xsr\ta2, exccause");
  EXPECT_EQ(At(0x1000, {0x20, 0x0e, 0x03}).Text, "rsr\ta2, res_0e");
  EXPECT_STREQ(XtensaSpecialRegTable(0x0e).ShortName, "R0E");
  EXPECT_STREQ(XtensaSpecialRegTable(0x0e).Option, "N/A");
  EXPECT_STREQ(XtensaSpecialRegTable(233).Description, "Cause of last debug exception");
  EXPECT_STREQ(XtensaSpecialRegTable(243).Option, "Unknown");
  EXPECT_EQ(FindXtensaSpecialReg("Ps"), 230);
  EXPECT_EQ(FindXtensaSpecialReg("epc_5"), 181);
  EXPECT_EQ(FindXtensaSpecialReg("nosuch"), -1);
  for (uint32_t n = 0; n < 256; ++n) EXPECT_LE(std::strlen(XtensaSpecialRegTable(n).ShortName), 4u) << n;
}

TEST_F(XtensaDisasmTest, WideBranchesAndHifi) {
  auto Wide = [](uint64_t W) {
    std::vector<uint8_t> b(8);
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(W >> (8 * i));
    return b;
  };
  // beq.w18 a2, a3 with offset 0x100; bbsi.w18 a4, 17; beqi.w18 a5, 10; bgez.w18 a6.
  Decoded beq = At(0x1000, Wide(0xE | 0 << 4 | 2 << 8 | 3 << 12 | uint64_t(0x100) << 20));
  EXPECT_EQ(beq.Text, "beq.w18\ta2, a3, 0x1104 ");
  EXPECT_EQ(beq.Length, 8);
  EXPECT_EQ(beq.Target, 0x1104u);
  EXPECT_EQ(At(0x1000, Wide(0xE | 13 << 4 | 4 << 8 | 1 << 12 | 1 << 16 | uint64_t(0x3FFFF) << 20)).Text,
            "bbsi.w18\ta4, 17, 0x1003 ");
  EXPECT_EQ(At(0x1000, Wide(0xE | 14 << 4 | 5 << 8 | 9 << 16 | uint64_t(8) << 20)).Text,
            "beqi.w18\ta5, 10, 0x100C ");
  EXPECT_EQ(At(0x1000, Wide(0xE | 15 << 4 | 6 << 8 | uint64_t(8) << 20 | uint64_t(3) << 38)).Text,
            "bgez.w18\ta6, 0x100C ");
  EXPECT_EQ(At(0x1000, Wide(0xE | 15 << 4 | uint64_t(9) << 38)).Text,
            "?\t(op0=0xE, op1=0xF, op3=0x9, t=0x0, s=0x0, r=0x0) (2123)");
  EXPECT_EQ(At(0x1000, Wide(0xE | uint64_t(0x10000000) << 32)).Text, "(ae_64)\t");
  // HiFi: selector in bits 12..15 of the second word.
  EXPECT_EQ(At(0x1000, Wide(0xF | uint64_t(0x00002032) << 32)).Text, "addi.ae\ta2, a3");
  Decoded movi = At(0x1000, Wide(0xF | uint64_t(0x0FFF4005) << 32));
  EXPECT_EQ(movi.Text, "movi.ae\ta5, -1");
  EXPECT_EQ(movi.Length, 8);
  EXPECT_EQ(At(0x1000, Wide(0xF | uint64_t(0x00009000) << 32)).Text, "(ae_64)\t");
}

TEST_F(XtensaDisasmTest, FallbacksKeepTheirFormatLength) {
  Decoded lsci = At(0x1000, {0x03, 0x00, 0x00});
  EXPECT_EQ(lsci.Text, "?\t(op0=0x3) (2122)");
  EXPECT_EQ(lsci.Length, 3);
  EXPECT_EQ(lsci.Target, 0u);
  EXPECT_EQ(At(0x1000, {0x44, 0x00, 0x00}).Text, "(ae_24)\t");
  Decoded narrow = At(0x1000, {0x4d, 0xf0});  // op0 13, r 15, t 4
  EXPECT_EQ(narrow.Text, "?\t(op0=0xD, op1=0x0, op2=0x0, r=0xF, t=0x4, s=0x0) (2120)");
  EXPECT_EQ(narrow.Length, 2);
  EXPECT_EQ(At(0x1000, {0x00, 0x00, 0x0e}).Text, "(setb_24)\t");
  EXPECT_EQ(At(0x1000, {0x32, 0x30, 0x00}).Text, "?\t(op0=0x2, r=0x3) (2117)");
}

}  // namespace
