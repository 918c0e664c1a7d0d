// The MIPS disassemblers' own conventions: the decoder choice, register names, the macro
// forms, the tracked register values behind the annotations, branch targets for stepping,
// the fallback texts and the CP0 names. (The decoding of every group is checked against
// the outside disassemblers by the corpus, mips_corpus.py.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MipsCp0Table.h"
#include "MipsDisassembler.h"

namespace {

struct Listing {
  MipsDisasmContext Ctx;
  uint32_t Regs[32] = {};
  MipsTracking Tracking;
  Listing() {
    Ctx.Regs = Regs;
    Ctx.Tracking = &Tracking;
  }
  // Decodes little-endian words (MIPS32) or halfwords (microMIPS) at Address.
  std::string At(uint32_t Address, std::initializer_list<uint32_t> Units, bool Half = false,
                 uint16_t* Length = nullptr) {
    uint8_t Bytes[8] = {};
    size_t n = 0;
    for (uint32_t u : Units)
      for (int i = 0; i < (Half ? 2 : 4) && n < 8; ++i) Bytes[n++] = uint8_t(u >> (8 * i));
    char Text[kMipsTextSize];
    uint16_t L = 0;
    MipsDisassemble(Ctx, Text, 1, Address, Bytes, &L);
    if (Length) *Length = L;
    return Text;
  }
};

bool MicroAt(int, uint32_t Address) { return Address >= 0x9D000000 && Address < 0x9D001000; }

void Symbols(char* Name, uint32_t Address, uint32_t* Offset) {
  Name[0] = 0;
  if (Address >= 0x80000100 && Address < 0x80000200) {
    std::strcpy(Name, "main");
    *Offset = Address - 0x80000100;
  } else if (Address >= 0x801003d0 && Address < 0x801003d4) {
    std::strcpy(Name, "g_counter");
    *Offset = Address - 0x801003d0;
  }
}

TEST(MipsDisasm, RegisterNamesFollowThePreference) {
  Listing L;
  L.Ctx.ShowRegNames = true;
  EXPECT_EQ(L.At(0x1000, {0x00852021}), "addu $a0, $a0, $a1");
  EXPECT_EQ(L.At(0x1000, {0x03a0f021}), "move $s8, $sp");
  L.Ctx.ShowRegNames = false;
  EXPECT_EQ(L.At(0x1000, {0x00852021}), "addu $4, $4, $5");
  EXPECT_EQ(L.At(0x1000, {0x03a0f021}), "move $fp, $sp");
}

TEST(MipsDisasm, LuiAddiuPairIsOneLaLineOnlyWithMacros) {
  Listing L;
  L.Ctx.SymbolAt = Symbols;
  uint16_t Length = 0;
  // lui t0, 0x8000; addiu t0, t0, 0x104
  L.Ctx.ShowMacros = true;
  EXPECT_EQ(L.At(0x80000000, {0x3c088000, 0x25080104}, false, &Length), "la $t0, main+0x4 ; 0x80000104");
  EXPECT_EQ(Length, 8);
  EXPECT_EQ(L.Regs[8], 0x80000104u);
  // lui t0, 0x1234; ori t0, t0, 0x5678
  EXPECT_EQ(L.At(0x80000000, {0x3c081234, 0x35085678}, false, &Length), "li $t0, 0x12345678");
  EXPECT_EQ(Length, 8);
  // The next word works on another register: no pair.
  EXPECT_EQ(L.At(0x80000000, {0x3c081234, 0x35295678}, false, &Length), "lui $t0, 0x1234");
  EXPECT_EQ(Length, 4);
  L.Ctx.ShowMacros = false;
  EXPECT_EQ(L.At(0x80000000, {0x3c088000, 0x25080104}, false, &Length), "lui $t0, 0x8000");
  EXPECT_EQ(Length, 4);
}

TEST(MipsDisasm, TrackedValuesAnnotateLoadsAndJumps) {
  Listing L;
  L.Ctx.SymbolAt = Symbols;
  L.Regs[31] = 0x80000110;  // ra of the stop
  EXPECT_EQ(L.At(0x80000000, {0x03e00008}), "jr $ra ; main+0x10 (0x80000110)");
  EXPECT_EQ(MipsBranchTarget, 0x80000110u);
  // A lui into ra earlier in the listing replaces the snapshot's value.
  L.At(0x80000000, {0x3c1f8000});
  EXPECT_EQ(L.At(0x80000004, {0x03e00008}), "jr $ra ; 0x80000000");
  // lui/addiu build an address; the load annotates it, the symbol start without offset.
  L.At(0x80000000, {0x3c048000});
  EXPECT_EQ(L.At(0x80000004, {0x24840100}), "addiu $a0, $a0, 0x100 ; main (0x80000100)");
  EXPECT_EQ(L.At(0x80000008, {0x8c85fff8}), "lw $a1, -8($a0) ; 0x800000F8");
  // Register 0 stays 0 whatever is written to it.
  L.At(0x80000000, {0x3c008000});
  EXPECT_EQ(L.Regs[0], 0u);
}

// A register the tracking does not follow (a load, a result of any other kind, a link) is
// no longer known: what is computed from it is annotated with nothing.
TEST(MipsDisasm, WritesTheTrackingDoesNotFollowEndWhatIsKnown) {
  // The sample's g_counter++ (mips-linux-gnu-gcc -O0): the load replaces v0.
  Listing L;
  L.Ctx.SymbolAt = Symbols;
  L.At(0x801001b0, {0x3c028010});
  EXPECT_EQ(L.At(0x801001b4, {0x8c4203d0}), "lw $v0, 976($v0) ; g_counter (0x801003D0)");
  EXPECT_EQ(L.At(0x801001b8, {0x24430001}), "addiu $v1, $v0, 0x1");
  L.At(0x801001bc, {0x3c028010});
  EXPECT_EQ(L.At(0x801001c0, {0xac4303d0}), "sw $v1, 976($v0) ; g_counter (0x801003D0)");
  EXPECT_EQ(L.At(0x801001c4, {0x24430004}), "addiu $v1, $v0, 0x4 ; 0x80100004");

  // Every kind of write of v0 (words from mips-linux-gnu-as -mips32r2), after v0 was built.
  const struct {
    uint32_t Word;
    const char* Text;
  } Writes[] = {
      {0x8c820008, "lw"},   {0x88820008, "lwl"},  {0x90820001, "lbu"},   {0x00031080, "sll"},
      {0x00641021, "addu"}, {0x00601025, "move"}, {0x00001010, "mfhi"},  {0x40026000, "mfc0"},
      {0x28620005, "slti"}, {0x30620005, "andi"}, {0x00601009, "jalr"},  {0x7c621800, "ext"},
      {0x7c031420, "seb"},  {0x70641002, "mul"},  {0x70621020, "clz"},   {0x7c02e83b, "rdhwr"},
      {0x41626000, "di"},   {0x0064100a, "movz"},
  };
  for (const auto& W : Writes) {
    Listing M;
    M.Ctx.SymbolAt = Symbols;
    M.At(0x80000000, {0x3c028000});  // lui v0, 0x8000
    EXPECT_EQ(M.At(0x80000004, {0x24430104}), "addiu $v1, $v0, 0x104 ; main+0x4 (0x80000104)");
    M.At(0x80000008, {W.Word});
    EXPECT_EQ(M.At(0x8000000C, {0x24430104}), "addiu $v1, $v0, 0x104") << W.Text;
    EXPECT_EQ(M.At(0x80000010, {0x8c450000}), "lw $a1, 0($v0)") << W.Text;
    // Built again, it is known again.
    M.At(0x80000014, {0x3c028000});
    EXPECT_EQ(M.At(0x80000018, {0x8c450100}), "lw $a1, 256($v0) ; main (0x80000100)") << W.Text;
  }

  // microMIPS: lui v0 (POOL32I), lw16 into v0, then ADDIU32 from v0.
  Listing U;
  U.Ctx.IsMicroMipsAt = MicroAt;
  U.At(0x9D000000, {0x41a2, 0x8000}, true);
  EXPECT_EQ(U.At(0x9D000004, {0x3062, 0x0004}, true), "addiu $v1, $v0, 0x4 ; 0x80000004");
  U.At(0x9D000008, {0x6941}, true);  // lw16 v0, 4(a0)
  EXPECT_EQ(U.At(0x9D00000A, {0x3062, 0x0004}, true), "addiu $v1, $v0, 0x4");
}

// A call: the return address is written at once; the registers the called function may
// change end behind its delay slot (the slot still sets up the call), the ones it keeps stay.
TEST(MipsDisasm, ACallEndsTheRegistersTheCalleeMayChange) {
  Listing L;
  L.Ctx.SymbolAt = Symbols;
  L.At(0x80000000, {0x3c048000});  // lui a0, 0x8000
  L.At(0x80000004, {0x3c108000});  // lui s0, 0x8000
  L.At(0x80000008, {0x0c000040});  // jal 0x80000100
  EXPECT_EQ(L.At(0x8000000C, {0x24840104}), "addiu $a0, $a0, 0x104 ; main+0x4 (0x80000104)");
  EXPECT_EQ(L.At(0x80000010, {0x24850004}), "addiu $a1, $a0, 0x4");
  EXPECT_EQ(L.At(0x80000014, {0x26110108}), "addiu $s1, $s0, 0x108 ; main+0x8 (0x80000108)");
  EXPECT_EQ(L.At(0x80000018, {0x03e00008}), "jr $ra");
  // A listing that goes on elsewhere than the delay slot: the call's effects count at once.
  L.At(0x80000000, {0x3c048000});
  L.At(0x80000008, {0x0c000040});
  EXPECT_EQ(L.At(0x80000020, {0x24850004}), "addiu $a1, $a0, 0x4");
}

// The call in front of a return address, by mips-linux-gnu-as -mmicromips -mips32r2 -EL:
//   jal f; nop32; jals f; nop16; jalr $25; nop32; jalrs $25; nop16; jalr16 $25; nop32;
//   jalrs16 $25; nop16; bgezal $4, f; nop32; bgezals $4, f; nop16; bltzal $4, f; nop32;
//   jalx 0; nop32; jalr32 $25; nop32; jalrs32 $25; nop16; jalr.hb $31, $25; nop32
// (the assembler writes the first jalr and jalrs in their 16-bit forms); the calls where
// mips-linux-gnu-objdump -d lists them.
TEST(MipsDisasm, TheCallInFrontOfAReturnAddress) {
  const std::string Hex =
      "00f400000000000000740000000cd94500000000f945000cd94500000000f945000c6440feff000000006442feff000c"
      "2440feff0000000000f0000000000000f9033c0f00000000f9033c4f000cf9033c1f00000000";
  std::vector<uint8_t> Code(8, 0xEE);  // what lies before the first call
  for (size_t i = 0; i < Hex.size(); i += 2) Code.push_back(uint8_t(std::stoul(Hex.substr(i, 2), nullptr, 16)));
  const struct {
    uint32_t Call, Return;
    const char* Form;
  } Calls[] = {
      {0x00, 0x08, "jal"},     {0x08, 0x0E, "jals"},    {0x0E, 0x14, "jalr16"}, {0x14, 0x18, "jalrs16"},
      {0x18, 0x1E, "jalr16"},  {0x1E, 0x22, "jalrs16"}, {0x22, 0x2A, "bgezal"}, {0x2A, 0x30, "bgezals"},
      {0x30, 0x38, "bltzal"},  {0x38, 0x40, "jalx"},    {0x40, 0x48, "jalr"},   {0x48, 0x4E, "jalrs"},
      {0x4E, 0x56, "jalr.hb"},
  };
  MipsDisasmContext Ctx;
  for (const auto& C : Calls)
    EXPECT_EQ(MipsCallDistance(Ctx, true, &Code[8 + C.Return - 8]), C.Return - C.Call) << C.Form;
  // Behind an instruction that is no call, nothing.
  EXPECT_EQ(MipsCallDistance(Ctx, true, &Code[8 + 0x0C - 8]), 0);
  // MIPS32: the call and its delay slot, one word each.
  const uint8_t Words[8] = {0x2e, 0x00, 0x04, 0x0c, 0, 0, 0, 0};  // jal 0x801000b8; nop
  EXPECT_EQ(MipsCallDistance(Ctx, false, Words), 8);
}

TEST(MipsDisasm, BranchTargetsForStepping) {
  Listing L;
  L.Ctx.Epc = 0x80001234;
  struct Case {
    uint32_t Address, Word;
    const char* Text;
    uint32_t Target;
  } Cases[] = {
      {0x80000100, 0x1085fffe, "beq $a0, $a1, -4 ; 0x800000FC", 0x800000FC},
      {0x80000100, 0x0c000040, "jal 0x80000100", 0x80000100},
      {0x80000100, 0x42000018, "eret", 0x80001234},
      {0x80000100, 0x00000000, "nop", 0},
      {0x80000100, 0x04110003, "bgezal zero, +16 ; 0x80000110", 0x80000110},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(L.At(C.Address, {C.Word}), C.Text);
    EXPECT_EQ(MipsBranchTarget, C.Target) << C.Text;
  }
}

TEST(MipsDisasm, DecoderChoice) {
  Listing L;
  L.Ctx.IsMicroMipsAt = MicroAt;
  uint16_t Length = 0;
  // The same bytes: MIPS32 outside microMIPS code, microMIPS inside, and at any odd or
  // halfword address.
  EXPECT_EQ(L.At(0x80000000, {0x0c00, 0x0000}, true, &Length), "sll $at, zero, 0x10");
  EXPECT_EQ(Length, 4);
  EXPECT_EQ(L.At(0x9D000000, {0x0c00}, true, &Length), "nop");
  EXPECT_EQ(Length, 2);
  EXPECT_EQ(L.At(0x80000001, {0x0c00}, true, &Length), "nop");
  EXPECT_EQ(L.At(0x80000002, {0x4585}, true, &Length), "jr16 $a1");
  EXPECT_EQ(Length, 2);
}

TEST(MipsDisasm, MicroMipsForms) {
  Listing L;
  struct Case {
    std::initializer_list<uint32_t> Halves;
    const char* Text;
    uint16_t Length;
  } Cases[] = {
      {{0x2d3d}, "andi16 $v0, $v1, 0x00FF", 2},
      {{0x6d3e}, "addiur2 $v0, $v1, 0xFFFF", 2},
      {{0x6d3f}, "addiur1sp $v0, 124", 2},
      {{0x093f}, "lbu16 $v0, -1($v1)", 2},
      {{0x4ffd}, "addiusp -1032", 2},
      {{0x4c03}, "addiusp 1028", 2},
      {{0xed7f}, "li16 $v0, -1", 2},
      {{0x4512}, "lwm16 $s0-$s1, $ra, 8($sp)", 2},
      {{0x8414}, "movep $a1, $a2, $v0, $s1", 2},
      {{0x2530}, "sll16 $v0, $v1, 8", 2},
      {{0xe400}, "?\t(opcode=57=0x39=R_0x39)", 2},
      {{0x1000, 0x0000}, "?\t(opcode=4=0x4=ADDI32)", 4},
      {{0x2265, 0x5008}, "lwm $s0-$s2, $ra, 8($a1)", 4},
      {{0x008c, 0x10fc}, "mfc0 $a0, 12, 2 ; SRSCtl", 4},
      {{0x0000, 0x477c}, "di", 4},
      {{0x2000, 0x7000}, "?\t(opcode=8=0x8=POOL32B minor=0x7)", 4},
  };
  for (const Case& C : Cases) {
    uint16_t Length = 0;
    EXPECT_EQ(L.At(0x9D000001, C.Halves, true, &Length), C.Text);
    EXPECT_EQ(Length, C.Length) << C.Text;
  }
  // With register numbers li16 and addiusp take their long names.
  L.Ctx.ShowRegNames = false;
  EXPECT_EQ(L.At(0x9D000001, {0xed7f}, true), "li $2, -1");
  EXPECT_EQ(L.At(0x9D000001, {0x4ffd}, true), "addiu $sp, $sp, -1032");
}

TEST(MipsDisasm, Mips32Fallbacks) {
  Listing L;
  EXPECT_EQ(L.At(0x1000, {0xdc000000}), "?\t(opcode=55=0x37)");
  EXPECT_EQ(L.At(0x1000, {0x0000003f}), "?\t(opcode=0=0x0, shf=0=0x0, fcn=63=0x3F)");
  EXPECT_EQ(L.At(0x1000, {0x00000080}), "?\t(opcode=0=0x0, shf=2=0x2, fcn=0=0x0)");
  EXPECT_EQ(L.At(0x1000, {0x7000003e}), "?\t(opcode=28=0x1C, fcn28=62=0x3E)");
  EXPECT_EQ(L.At(0x1000, {0x42000003}), "?\t(opcode=16=0x10, fcn16=3=0x3)");
  EXPECT_EQ(L.At(0x1000, {0x7c000060}), "?\t(opcode=31=0x1F, ext32=32=0x20)");
  EXPECT_EQ(L.At(0x1000, {0x7000003f}), "sdbbp 0");
  EXPECT_EQ(L.At(0x1000, {0xcc850008}), "pref store_streamed, 8($a0)");
  EXPECT_EQ(L.At(0x1000, {0xcd290008}), "pref 9, 8($t1)");
}

TEST(MipsDisasm, BigEndianWords) {
  Listing L;
  L.Ctx.BigEndian = true;
  EXPECT_EQ(L.At(0x1000, {0x24208424}), "addiu $a0, $a0, 0x2024 ; 0x2024");
}

TEST(MipsCp0, NamesAndFields) {
  EXPECT_STREQ(MipsCp0Name(15, 1), "EBase");
  EXPECT_STREQ(MipsCp0Name(16, 6), "CP0(16,6)");
  EXPECT_STREQ(MipsCp0Name(0x112, 0x103), "CP0(18,3)");
  int Rows = 0;
  for (const MipsCp0Row* R = MipsCp0Table; R->Reg != 0xFF; ++R) ++Rows;
  EXPECT_EQ(Rows, kMipsCp0Rows);
  const Cp0FieldRow* F = MipsCp0Fields(16, 5);
  ASSERT_NE(F, nullptr);
  EXPECT_STREQ(F[0].Name, "NFExists");
  // Every field table covers its bits once, from bit 0 up.
  for (const MipsCp0Row* R = MipsCp0Table; R->Reg != 0xFF; ++R) {
    const Cp0FieldRow* T = MipsCp0Fields(R->Reg, R->Sel);
    if (!T) continue;
    uint64_t Seen = 0;
    for (; T->Name; ++T) {
      ASSERT_LE(T->Lsb, T->Msb) << R->Name;
      const uint64_t Mask = ((uint64_t(1) << (T->Msb - T->Lsb + 1)) - 1) << T->Lsb;
      EXPECT_EQ(Seen & Mask, 0u) << R->Name << " " << T->Name;
      Seen |= Mask;
    }
  }
}

}  // namespace
