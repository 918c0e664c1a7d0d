// The decode record and the texts that the stepping code and the windows rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ThumbDisassembler.h"

namespace {

// Gathers the three outputs of one DisassembleThumb call. The text is copied into a std::string,
// so it outlives the local buffer in Decode.
struct Decoded {
  ThumbDecode Record{};
  std::string Text;
  uint16_t Length = 0;
};

// Decodes halfwords (a 32-bit instruction as two halfwords, first one first).
Decoded Decode(uint32_t Address, std::vector<uint16_t> Halfwords, int Space = 1) {
  // Eight bytes are room for two 32-bit instructions, and the i < 4 bound below drops any halfword
  // beyond that.
  uint8_t bytes[8];
  // Halfwords that a test does not supply read as 0xEEEE, a fixed value, so a decode that depends
  // on bytes after the instruction gives the same result on each run.
  std::memset(bytes, 0xEE, sizeof bytes);
  for (size_t i = 0; i < Halfwords.size() && i < 4; ++i) {
    // Thumb code is stored low byte first: 0xBE00 becomes the bytes 00 BE.
    bytes[2 * i] = Halfwords[i] & 0xFF;
    bytes[2 * i + 1] = Halfwords[i] >> 8;
  }
  Decoded d;
  char text[kThumbTextSize];
  // The length comes back three ways: as the return value, through the pointer and in the record.
  // The two checks below tie them together for every test that uses this helper, so a test need
  // only look at d.Length.
  const uint8_t returned = DisassembleThumb(&d.Record, text, Space, Address, bytes, &d.Length);
  EXPECT_EQ(returned, d.Length);
  EXPECT_EQ(d.Record.Length, d.Length);
  d.Text = text;
  return d;
}

class ThumbDecodeTest : public ::testing::Test {
 protected:
  // The services stay installed between calls to the decoder. Without this reset, the symbols and
  // data ranges of one test would change the texts of the next, many of which expect "<>" for an
  // address without a symbol.
  void TearDown() override { SetThumbServices({}); }
};

// Marks a condition or register field that does not apply. Zero cannot serve, because it already
// means condition eq or register r0.
constexpr uint8_t kNone = 0xFF;

// One instruction with the record it must produce. Target is 0 where the instruction has no fixed
// destination. RegList has bit n set for register n, so {r4, lr} is 0x10 + 0x4000 = 0x4010.
struct RecordCase {
  const char* What;
  uint32_t Address;
  std::vector<uint16_t> Halfwords;
  const char* Text;
  uint32_t Kind;
  uint8_t Length;
  uint32_t Target;
  uint8_t Cond;
  uint8_t Reg;
  uint32_t RegList;
};

// Direct targets count from the instruction's address plus 4. For b.n 0xE002 at 0x100 the field 2
// is doubled, giving 0x104 + 4 = 0x108; for beq.n 0xD0FC at 0x200 the field is -4, giving 0x204 -
// 8 = 0x1FC. For bx and blx with a register the destination is known only at run time, so Target
// stays 0 and Reg names the register.
TEST_F(ThumbDecodeTest, BranchesCallsAndReturns) {
  const RecordCase cases[] = {
      {"bkpt 0", 0x100, {0xBE00}, "bkpt\t#0", kThumbBkpt, 2, 0, kNone, kNone, 0},
      {"bkpt 171", 0x100, {0xBEAB}, "bkpt\t#171\t; 0xab", kThumbBkpt, 2, 0, kNone, kNone, 0},
      {"bx lr", 0x100, {0x4770}, "bx\tlr", kThumbBx, 2, 0, kNone, 14, 0},
      {"blx r3", 0x100, {0x4798}, "blx\tr3", kThumbBlx, 2, 0, kNone, 3, 0},
      {"b.n to itself", 0x100, {0xE7FE}, "b.n\t100 <>", kThumbBranch, 2, 0x100, kNone, kNone, 0},
      {"b.n forward", 0x100, {0xE002}, "b.n\t108 <>", kThumbBranch, 2, 0x108, kNone, kNone, 0},
      {"beq.n backward", 0x200, {0xD0FC}, "beq.n\t1fc <>", kThumbBranch, 2, 0x1FC, 0, kNone, 0},
      {"ble.n", 0x200, {0xDD01}, "ble.n\t206 <>", kThumbBranch, 2, 0x206, 13, kNone, 0},
      {"beq.w", 0x1000, {0xF000, 0x8004}, "beq.w\t100c <>", kThumbBranch, 4, 0x100C, 0, kNone, 0},
      {"bne.w backward", 0x1000, {0xF47F, 0xAFFE}, "bne.w\t1000 <>", kThumbBranch, 4, 0x1000, 1,
       kNone, 0},
      {"b.w far", 0x08000000, {0xF400, 0x9000}, "b.w\t7000004 <>", kThumbBranch, 4, 0x07000004,
       kNone, kNone, 0},
      {"bl forward", 0x1000, {0xF000, 0xF800}, "bl\t1004 <>", kThumbBl, 4, 0x1004, kNone, kNone, 0},
      {"bl backward", 0x1000, {0xF7FF, 0xFFFE}, "bl\t1000 <>", kThumbBl, 4, 0x1000, kNone, kNone, 0},
      {"cbz", 0x100, {0xB108}, "cbz\tr0, 106 <>", kThumbCbz, 2, 0x106, kNone, kNone, 0},
      {"cbnz", 0x100, {0xBBFF}, "cbnz\tr7, 182 <>", kThumbCbz, 2, 0x182, kNone, kNone, 0},
      {"push", 0x100, {0xB510}, "push\t{r4, lr}", kThumbPush, 2, 0, kNone, kNone, 0x4010},
      {"pop with pc", 0x100, {0xBD70}, "pop\t{r4, r5, r6, pc}", kThumbPop, 2, 0, kNone, kNone,
       0x8070},
      {"tbb", 0x100, {0xE8DF, 0xF001}, "tbb\t[pc, r1]", kThumbTbb, 4, 0, kNone, kNone, 0},
      {"tbh", 0x100, {0xE8DF, 0xF012}, "tbh\t[pc, r2, lsl #1]", kThumbTbh, 4, 0, kNone, kNone, 0},
      {"it", 0x100, {0xBF08}, "it\teq", kThumbIt, 2, 0, kNone, kNone, 0},
      {"msr", 0x100, {0xF380, 0x8810}, "msr\tPRIMASK, r0", kThumbMsr, 4, 0, kNone, kNone, 0},
      {"mrs", 0x100, {0xF3EF, 0x8014}, "mrs\tr0, CONTROL", kThumbMrs, 4, 0, kNone, kNone, 0},
      {"cpsid", 0x100, {0xB672}, "cpsid\ti", kThumbCps, 2, 0, kNone, kNone, 0},
      {"udf", 0x100, {0xDEFE}, "udf\t#254\t; 0xfe", kThumbDataProc, 2, 0, kNone, kNone, 0},
      {"erased flash", 0x100, {0xFFFF, 0xFFFF}, "?", kThumbNone, 4, 0, kNone, kNone, 0},
      {"unreadable fill", 0x100, {0xEEEE, 0xEEEE}, "?", kThumbNone, 4, 0, kNone, kNone, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const Decoded d = Decode(c.Address, c.Halfwords);
    EXPECT_EQ(d.Text, c.Text);
    EXPECT_EQ(d.Record.Kind, c.Kind);
    EXPECT_EQ(d.Length, c.Length);
    EXPECT_EQ(d.Record.Address, c.Address);
    EXPECT_EQ(d.Record.Target, c.Target);
    EXPECT_EQ(d.Record.Cond, c.Cond);
    EXPECT_EQ(d.Record.Reg, c.Reg);
    EXPECT_EQ(d.Record.RegList, c.RegList);
  }
}

// For a 32-bit instruction the first halfword goes in the upper half of Opcode, although a
// little-endian word read of the same bytes would put it in the lower half. A 16-bit opcode leaves
// the upper half zero.
TEST_F(ThumbDecodeTest, OpcodeHoldsBothHalfwords) {
  EXPECT_EQ(Decode(0, {0xF000, 0xF800}).Record.Opcode, 0xF000F800u);
  EXPECT_EQ(Decode(0, {0xBE00}).Record.Opcode, 0xBE00u);
}

// Instructions that change PC other than as a direct branch: what the stepping code needs
// to find where they go.
struct PcWriteCase {
  const char* What;
  std::vector<uint16_t> Halfwords;
  const char* Text;
  uint32_t Kind;
  // Compared as a whole, so a flag too many fails the case just as a missing one does.
  uint8_t Flags;
  // For a load this is the address register. "add pc, r2" has 15 here and 2 in IndexReg, while
  // "mov pc, lr" has no base and carries its source, 14, in IndexReg.
  uint8_t BaseReg;
  uint8_t IndexReg;
  // Left shift applied to the index register: [r0, r1, lsl #2] addresses r0 + r1 * 4.
  uint8_t Shift;
  // With kThumbPostIndexed the offset moves the base only after the access: "ldr.w pc, [sp], #4"
  // takes the new PC from the old sp and leaves sp 4 higher.
  int32_t Offset;
  uint32_t RegList;
};

// Kind alone does not tell that PC is written: the cases that do so come back as branch,
// load/store, pop or data processing. The flag kThumbWritesPc is what they share, and the last two
// rows check that a push and a load into r0 do not carry it.
TEST_F(ThumbDecodeTest, IndirectWritesOfPc) {
  // PC is written and its new value comes from memory. A register move such as "mov pc, lr" has
  // only the first of these flags.
  const uint8_t pcMem = kThumbWritesPc | kThumbFromMemory;
  const PcWriteCase cases[] = {
      {"ldr.w pc, [sp], #4", {0xF85D, 0xFB04}, "ldr.w\tpc, [sp], #4", kThumbBranch,
       pcMem | kThumbPostIndexed | kThumbWriteback, 13, kNone, 0, 4, 0},
      {"ldr.w pc, [r0, r1, lsl #2]", {0xF850, 0xF021}, "ldr.w\tpc, [r0, r1, lsl #2]", kThumbBranch,
       pcMem, 0, 1, 2, 0, 0},
      {"ldr.w pc, [r3, #8]", {0xF8D3, 0xF008}, "ldr.w\tpc, [r3, #8]", kThumbBranch, pcMem, 3, kNone,
       0, 8, 0},
      {"pop.w with pc", {0xE8BD, 0x8FF0},
       "ldmia.w\tsp!, {r4, r5, r6, r7, r8, r9, r10, r11, pc}", kThumbLoadStore,
       pcMem | kThumbWriteback, 13, kNone, 0, 0, 0x8FF0},
      {"ldmdb with pc", {0xE910, 0x8003}, "ldmdb\tr0, {r0, r1, pc}", kThumbLoadStore,
       pcMem | kThumbDecrement, 0, kNone, 0, 0, 0x8003},
      {"pop with pc", {0xBD01}, "pop\t{r0, pc}", kThumbPop, pcMem | kThumbWriteback, 13, kNone, 0, 0,
       0x8001},
      {"mov pc, lr", {0x46F7}, "mov\tpc, lr", kThumbDataProc, kThumbWritesPc, kNone, 14, 0, 0, 0},
      {"add pc, r2", {0x4497}, "add\tpc, r2", kThumbDataProc, kThumbWritesPc, 15, 2, 0, 0, 0},
      {"push is no pc write", {0xB500}, "push\t{lr}", kThumbPush, kThumbWriteback | kThumbDecrement, 13,
       kNone, 0, 0, 0x4000},
      {"ldr r0 is no pc write", {0xF8D3, 0x0008}, "ldr.w\tr0, [r3, #8]", kThumbLoadStore, 0, 3, kNone,
       0, 8, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const Decoded d = Decode(0x2000, c.Halfwords);
    EXPECT_EQ(d.Text, c.Text);
    EXPECT_EQ(d.Record.Kind, c.Kind);
    EXPECT_EQ(d.Record.Flags, c.Flags);
    EXPECT_EQ(d.Record.BaseReg, c.BaseReg);
    EXPECT_EQ(d.Record.IndexReg, c.IndexReg);
    EXPECT_EQ(d.Record.Shift, c.Shift);
    EXPECT_EQ(d.Record.Offset, c.Offset);
    EXPECT_EQ(d.Record.RegList, c.RegList);
  }
}

// The lowest set bit of the mask ends the block, and each bit above it picks "t" when it equals
// the low bit of the condition, else "e". In 0xBF0C the condition is 0 and the mask 1100: bit 2
// ends the block and bit 3 is 1, which differs from 0, so the text is "ite". Condition 14 has no
// name in the text.
TEST_F(ThumbDecodeTest, ItBlocks) {
  struct ItCase {
    uint16_t Halfword;
    const char* Text;
    uint8_t Cond;
    int Size;
  } cases[] = {
      {0xBF08, "it\teq", 0, 1},     // mask 1000
      {0xBF04, "itt\teq", 0, 2},    // mask 0100, even condition
      {0xBF0C, "ite\teq", 0, 2},    // mask 1100
      {0xBF14, "ite\tne", 1, 2},    // mask 0100, odd condition: its bit is 0, so "e"
      {0xBFC2, "ittt\tgt", 12, 3},  // mask 0010
      {0xBF21, "itttt\tcs", 2, 4},  // mask 0001
      {0xBF2F, "iteee\tcs", 2, 4},  // mask 1111
      {0xBFE8, "it\t", 14, 1},      // always
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const Decoded d = Decode(0x100, {c.Halfword});
    EXPECT_EQ(d.Text, c.Text);
    EXPECT_EQ(d.Record.Kind, kThumbIt);
    EXPECT_EQ(d.Record.ItCond, c.Cond);
    EXPECT_EQ(d.Record.ItMask, c.Halfword & 15);
    EXPECT_EQ(d.Record.Cond, kNone);  // not a conditional branch
    // The size counts the instructions after the IT itself, 4 minus the number of zero bits below
    // the lowest set one: mask 1000 gives 1 and mask 0001 gives 4.
    EXPECT_EQ(ThumbItBlockSize(d.Record), c.Size);
  }
  // Instructions inside a block are decoded on their own: no condition, flag-setting names.
  EXPECT_EQ(Decode(0x102, {0x2001}).Text, "movs\tr0, #1");
  // NOP lies in the same 0xBFxx group with a mask of 0, so the size of 0 must come from telling
  // the two apart.
  EXPECT_EQ(ThumbItBlockSize(Decode(0x100, {0xBF00}).Record), 0);  // nop, not IT
}

TEST_F(ThumbDecodeTest, PcRelativeLoadsAndAdr) {
  // A 16-bit literal at an address that is 2 modulo 4 counts from the next multiple of 4.
  Decoded d = Decode(0x1002, {0x4801});
  EXPECT_EQ(d.Record.Kind, kThumbLiteralLoad);
  // 0x1002 + 4 = 0x1006 is rounded down to 0x1004, and the offset 4 leads to 0x1008.
  EXPECT_EQ(d.Record.Target, 0x1008u);
  // No reader: the literal is not read, and its value is not shown as one.
  EXPECT_EQ(d.Text, "ldr\tr0, [pc, #4]\t; @1008=??");
  d = Decode(0x1000, {0x4801});
  // 0x1004 needs no rounding here, so the same halfword at 0x1000 reaches the same literal as at
  // 0x1002.
  EXPECT_EQ(d.Record.Target, 0x1008u);
  // Offsets above 32 also get the hexadecimal comment.
  EXPECT_EQ(Decode(0x1000, {0x4909}).Text, "ldr\tr1, [pc, #36]\t; 0x24\t; @1028=??");

  ThumbServices services;
  services.ReadCodeWord = [](uint32_t Address, uint32_t* Value) {
    *Value = Address == 0x1008 ? 0x20000104u : 0u;
    return true;
  };
  // Two ranges keep the two uses of symbols apart: "buffer" can only come from a literal's value,
  // "main" only from a code address.
  services.SymbolAt = [](char* Name, uint32_t Address, uint32_t* Offset) {
    if (Address >= 0x20000100 && Address < 0x20000200) {
      std::strcpy(Name, "buffer");
      *Offset = Address - 0x20000100;
    } else if (Address >= 0x1000 && Address < 0x1100) {
      std::strcpy(Name, "main");
      *Offset = Address - 0x1000;
    } else {
      // An empty name is the answer for an address without a symbol.
      Name[0] = 0;
      *Offset = 0;
    }
  };
  SetThumbServices(services);
  // The symbol belongs to the value loaded, not to the place it is loaded from: 0x20000104 is
  // buffer + 4.
  EXPECT_EQ(Decode(0x1002, {0x4801}).Text, "ldr\tr0, [pc, #4]\t; buffer+0x4");
  EXPECT_EQ(Decode(0x1008, {0x4800}).Text, "ldr\tr0, [pc, #0]\t; @100c=0");  // no symbol at 0

  // 32-bit literal loads, up and down, and ADR.
  d = Decode(0x101A, {0xF8DF, 0x0004});
  // Unlike the 16-bit form, this text gives the literal's address and not its value, and the kind
  // is a plain load/store. 0x101A + 4 is rounded down to 0x101C, plus 4 is 0x1020.
  EXPECT_EQ(d.Text, "ldr.w\tr0, [pc, #4]\t; 1020 <main+0x20>");
  EXPECT_EQ(d.Record.Kind, kThumbLoadStore);
  EXPECT_EQ(d.Record.Target, 0x1020u);
  d = Decode(0x1010, {0xF85F, 0x1008});
  EXPECT_EQ(d.Text, "ldr.w\tr1, [pc, #-8]\t; 100c <main+0xc>");
  // A negative offset counts down from the same base: 0x1014 - 8 = 0x100C.
  EXPECT_EQ(d.Record.Target, 0x100Cu);
  d = Decode(0x1002, {0xA001});
  EXPECT_EQ(d.Text, "adr\tr0, pc, #4\t; 1008 <main+0x8>");
  EXPECT_EQ(d.Record.Target, 0x1008u);
  d = Decode(0x1040, {0xF2AF, 0x0010});
  EXPECT_EQ(d.Text, "adr\tr0, pc, #-16\t; 1034 <main+0x34>");
  EXPECT_EQ(d.Record.Target, 0x1034u);
  d = Decode(0x1000, {0xE9DF, 0x0102});
  EXPECT_EQ(d.Text, "ldrd\tr0, r1, [pc, #8]\t; 100c <main+0xc>");
  // The field of ldrd counts words: 2 * 4 = 8, and 0x1004 + 8 = 0x100C.
  EXPECT_EQ(d.Record.Target, 0x100Cu);
}

TEST_F(ThumbDecodeTest, BranchTargetsSymbolic) {
  char text[80];
  // The returned count leaves out the terminator: 2 for "<>".
  EXPECT_EQ(FormatBranchTarget(text, 0x1234), 2);
  EXPECT_STREQ(text, "<>");
  ThumbServices services;
  services.SymbolAt = [](char* Name, uint32_t Address, uint32_t* Offset) {
    std::strcpy(Name, "func");
    *Offset = Address - 0x1000;
  };
  SetThumbServices(services);
  FormatBranchTarget(text, 0x1000);
  EXPECT_STREQ(text, "<func>");
  FormatBranchTarget(text, 0x101C);
  EXPECT_STREQ(text, "<func+0x1c>");
  EXPECT_EQ(Decode(0x1000, {0xE002}).Text, "b.n\t1008 <func+0x8>");

  // A symbol name longer than the symbol text allows is cut; the text stays in bounds.
  services.SymbolAt = [](char* Name, uint32_t, uint32_t* Offset) {
    // The callback writes 201 bytes including the terminator, so the name buffer handed to it must
    // hold at least that many.
    std::memset(Name, 'x', 200);
    Name[200] = 0;
    *Offset = 0x12345678;
  };
  SetThumbServices(services);
  const Decoded d = Decode(0x1000, {0xF000, 0xF800});
  // Only the name is shortened, to 60 characters; the offset after it and the closing bracket stay
  // whole.
  EXPECT_EQ(d.Text, "bl\t1004 <" + std::string(60, 'x') + "+0x12345678>");
}

TEST_F(ThumbDecodeTest, DataInCode) {
  // A "$d" range 0x2000..0x200B (12 bytes) inside code.
  ThumbServices services;
  services.FindCodeInfo = [](int Space, uint32_t Address, ThumbCodeInfo* Out) {
    // The end is exclusive: at 0x2008 there are 0x200B - 0x2008 = 3 bytes left, too few for a word
    // although the address is aligned. A false answer makes the decoder treat the bytes as
    // instructions.
    if (Space != 1 || Address < 0x2000 || Address >= 0x200B) return false;
    *Out = {7, 0x2000, 0x0B};
    return true;
  };
  SetThumbServices(services);
  struct {
    uint32_t Address;
    const char* Text;
    uint8_t Length;
  } cases[] = {
      {0x2000, ".word\t0x22221111", 4},  // aligned: a word
      {0x2002, ".short\t0x1111", 2},     // 2 modulo 4: a halfword
      {0x2001, ".byte\t0x11", 1},        // odd: a byte
      {0x2008, ".short\t0x1111", 2},     // 3 bytes left: taken as 2
      {0x200A, ".byte\t0x11", 1},        // 1 byte left
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // The bytes 11 11 22 22 are the same for each row, so only the address and the room left in
    // the range decide between word, halfword and byte.
    const Decoded d = Decode(c.Address, {0x1111, 0x2222});
    EXPECT_EQ(d.Text, c.Text);
    EXPECT_EQ(d.Length, c.Length);
    EXPECT_EQ(d.Record.Kind, kThumbData);
  }
  // Outside the range, and in another space, the bytes are code again.
  EXPECT_EQ(Decode(0x200B, {0xBE00}).Text, "bkpt\t#0");
  // The address lies inside the data range, so only the space number makes this an instruction.
  EXPECT_EQ(Decode(0x2000, {0xBE00}, 2).Text, "bkpt\t#0");
  // A "$t" record is code.
  services.FindCodeInfo = [](int, uint32_t, ThumbCodeInfo* Out) {
    *Out = {1, 0, 0x10000};
    return true;
  };
  SetThumbServices(services);
  EXPECT_EQ(Decode(0x100, {0xBE00}).Text, "bkpt\t#0");
}

// An instruction without a decoded text must still report its true length, or a listing or step
// that advances by it would land in the middle of the next instruction.
TEST_F(ThumbDecodeTest, FallbacksKeepTheLength) {
  Decoded d = Decode(0x100, {0xDF05});  // SVC
  // rfind with position 0 can match only at the start, so this compares a prefix and leaves the
  // rest of the text open.
  EXPECT_EQ(d.Text.rfind("?\t(op=df05@", 0), 0u) << d.Text;
  EXPECT_EQ(d.Record.Kind, kThumbNone);
  EXPECT_EQ(d.Length, 2);
  d = Decode(0x100, {0xEE00, 0x0A10});  // coprocessor (VMOV)
  EXPECT_EQ(d.Text.rfind("?\t(op=ee000a10", 0), 0u) << d.Text;
  EXPECT_EQ(d.Length, 4);
  d = Decode(0x100, {0xF3AF, 0x8000});  // NOP.W: the 32-bit hints are not decoded
  EXPECT_EQ(d.Text[0], '?');
  EXPECT_EQ(d.Length, 4);
  d = Decode(0x100, {0xF000, 0xC000});  // BLX (immediate) does not exist on M profile
  EXPECT_EQ(d.Text[0], '?');
  EXPECT_EQ(d.Record.Kind, kThumbNone);
  // The 5 is the hint number, bits 7 to 4 of 0xBF50.
  EXPECT_EQ(Decode(0x100, {0xBF50}).Text, "?5\t");  // unallocated hint
}

// Several rows show where a text changes. #32 has no hexadecimal comment but #100 does; ldmia
// drops the "!" when the base is in its own list (0xC803 loads r0) and keeps it otherwise. Some
// fields are not printed as encoded: ssat stores 4 for #5, and bfc stores the top bit 6, shown as
// the width 6 - 3 + 1 = 4.
TEST_F(ThumbDecodeTest, TextDetails) {
  const struct {
    std::vector<uint16_t> Halfwords;
    const char* Text;
  } cases[] = {
      {{0x46C0}, "nop\t\t\t; (mov r8, r8)"},
      {{0x4240}, "rsbs\tr0, r0"},
      {{0x2064}, "movs\tr0, #100\t; 0x64"},
      {{0x2020}, "movs\tr0, #32"},
      {{0xBF00}, "nop\t"},
      {{0xF04F, 0x0001}, "mov.w\tr0, #1"},
      {{0xF1BC, 0x0F00}, "cmp.w\tip, #0"},
      {{0xF06F, 0x0001}, "mvn.w\tr0, #1"},
      {{0xF1C1, 0x0001}, "rsb\tr0, r1, #1"},
      {{0xEB01, 0x0082}, "add.w\tr0, r1, r2, lsl #2"},
      {{0xEA5F, 0x0001}, "movs.w\tr0, r1"},
      {{0xFA11, 0xF002}, "lsls.w\tr0, r1, r2"},
      {{0xFA0F, 0xF091}, "sxth.w\tr0, r1, ror #8"},
      {{0xF301, 0x00C4}, "ssat\tr0, #5, r1, lsl #3"},
      {{0xF3A1, 0x00C5}, "usat\tr0, #5, r1, asr #3"},
      {{0xF36F, 0x00C6}, "bfc\tr0, #3, #4"},
      {{0xF3C1, 0x00C3}, "ubfx\tr0, r1, #3, #4"},
      {{0xFB11, 0xF012}, "smulbt\tr0, r1, r2"},
      {{0xFA82, 0xF081}, "qadd\tr0, r1, r2"},
      {{0xE8F2, 0x0102}, "ldrd\tr0, r1, [r2], #8"},
      {{0xE972, 0x0102}, "ldrd\tr0, r1, [r2, #-8]!"},
      {{0xE8D1, 0x0F4F}, "ldrexb\tr0, r1"},
      {{0xF3BF, 0x8F4F}, "dsb\tsy"},
      {{0xF3BF, 0x8F55}, "dmb\t#5"},
      {{0xF851, 0x0E04}, "ldrt\tr0, [r1, #4]"},
      {{0xF890, 0xF004}, "pld\t[r0, #4]"},
      {{0xC803}, "ldmia\tr0, {r0, r1}"},
      {{0xC806}, "ldmia\tr0!, {r1, r2}"},
      {{0xF240, 0x1234}, "movw\tr2, #308\t; 0x134"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(0x100, c.Halfwords).Text, c.Text);
}

TEST_F(ThumbDecodeTest, SpecialRegisterNames) {
  EXPECT_STREQ(SpecialRegisterName(0), "APSR");
  EXPECT_STREQ(SpecialRegisterName(3), "XPSR");
  EXPECT_STREQ(SpecialRegisterName(9), "PSP");
  EXPECT_STREQ(SpecialRegisterName(18), "BASEPRI_MAX");
  EXPECT_STREQ(SpecialRegisterName(20), "CONTROL");
  // A number without a name comes back as hexadecimal text, so the result can be printed without a
  // null check.
  EXPECT_STREQ(SpecialRegisterName(4), "0x4");
  EXPECT_STREQ(SpecialRegisterName(0x95), "0x95");
}

// The length pointer is optional; a caller that passes null takes the length from the return
// value. The bytes are the bl pair 0xF000, 0xF800, low byte first.
TEST_F(ThumbDecodeTest, NullLengthPointer) {
  uint8_t bytes[8] = {0x00, 0xF0, 0x00, 0xF8, 0, 0, 0, 0};
  ThumbDecode record{};
  char text[kThumbTextSize];
  EXPECT_EQ(DisassembleThumb(&record, text, 1, 0, bytes, nullptr), 4);
}

}  // namespace

namespace {

// Every 16-bit encoding and a spread of 32-bit ones: the length follows the first
// halfword, the text is bounded and never the initial placeholder, and only data
// directives or decoded kinds come back.
TEST(ThumbEveryEncoding, LengthAndTextAlwaysSet) {
  // A fixed seed gives the same encodings on each run, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of a generator of this kind repeat after short periods, so they are dropped.
    return seed >> 8;
  };
  for (uint32_t i = 0; i < 0x10000 + 200000; ++i) {
    // The first 65536 rounds take each first halfword once, with 0 as the second. The other 200000
    // draw both; the mask holds the top five bits at 11101 or 11111, so each drawn pair is a
    // 32-bit instruction.
    const uint32_t hw1 = i < 0x10000 ? i : 0xE800 | (next() & 0x17FF);
    const uint32_t hw2 = i < 0x10000 ? 0 : next() & 0xFFFF;
    const uint8_t bytes[8] = {uint8_t(hw1), uint8_t(hw1 >> 8), uint8_t(hw2), uint8_t(hw2 >> 8), 0, 0, 0, 0};
    ThumbDecode record{};
    char text[kThumbTextSize];
    // The fill has no zero byte, so a terminator found inside the buffer was written by the
    // decoder.
    std::memset(text, 'z', sizeof text);
    uint16_t length = 0;
    DisassembleThumb(&record, text, 1, 0x1000 + 2 * (i & 0xFFF), bytes, &length);
    // Top five bits of 0x1D or more mean a 32-bit instruction. 0xE000 gives 0x1C and is still the
    // 16-bit b.n.
    const bool wide = (hw1 >> 11) >= 0x1D;
    // ASSERT ends the test at the first bad encoding, where EXPECT could repeat the failure for up
    // to 265536 rounds. The two halfwords in the message identify it.
    ASSERT_EQ(length, wide ? 4 : 2) << std::hex << hw1 << " " << hw2;
    ASSERT_LT(std::strlen(text), size_t(kThumbTextSize));
    ASSERT_STRNE(text, "?@142");
    ASSERT_NE(text[0], 0);
    ASSERT_LE(record.Kind, uint32_t(kThumbTbh));
    // Data directives need a FindCodeInfo service, and none is installed here. This test has no
    // fixture of its own and relies on the earlier ones having reset the services.
    ASSERT_NE(record.Kind, uint32_t(kThumbData));
    // Checked in one direction only: an undecoded instruction must show "?", but a text that
    // starts with "?" is not required to have this kind.
    if (record.Kind == kThumbNone) {
      ASSERT_EQ(text[0], '?') << text;
    }
  }
}

}  // namespace
