/*
 * Turns the bytes at one address into a line of ARM Thumb text and fills a ThumbDecode record with
 * the kind, target, registers and flags, so that a caller need not parse the text.
 * DisassembleThumb first asks whether the address holds data, then picks the 16-bit or 32-bit path
 * from the first halfword; the decoder walks nested bit-field tables and collects its text in one
 * string, copied out at the end. Symbols, literal values and data ranges come from one shared
 * ThumbServices set, installed beforehand through SetThumbServices. No decoding state passes
 * between instructions, so an IT block does not alter the mnemonics after it.
 */
#include "ThumbDisassembler.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace {

// Function-local static, so the set exists on first use whatever the start-up order of other
// globals. The decoder holds references into it while it works, so it must not be replaced during
// a decode.
ThumbServices& Services() {
  static ThumbServices services;
  return services;
}

const char* const kRegNames[16] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6",  "r7",
                                   "r8", "r9", "r10", "r11", "ip", "sp", "lr", "pc"};
const char* const kCondNames[16] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                    "hi", "ls", "ge", "lt", "gt", "le", "",   "--"};
const char* const kShiftNames[4] = {"lsl", "lsr", "asr", "ror"};

// The mask keeps the index inside the table, so callers may pass a field without checking its
// range.
const char* R(uint32_t n) { return kRegNames[n & 15]; }

// Takes an inclusive bit range, as the architecture's encoding diagrams do: Bits(0xE7FE, 15, 11)
// is 0x1C. The range must be narrower than 32 bits, as a shift by the full width is undefined.
uint32_t Bits(uint32_t Value, int High, int Low) {
  return (Value >> Low) & ((1u << (High - Low + 1)) - 1);
}
bool Bit(uint32_t Value, int N) { return (Value >> N) & 1; }
// Flips the sign bit and subtracts its weight, which needs no branch. For width 8, 0xFE becomes
// 0x7E, minus 0x80 gives -2. Bits above the width must already be zero.
int32_t SignExtend(uint32_t Value, int Width) {
  const uint32_t m = 1u << (Width - 1);
  return static_cast<int32_t>((Value ^ m) - m);
}

// Fallback-branch numbers: they only tell the decoding branches apart.
enum : int {
  kAtInitial = 142,
  kAtSvc = 1,
  kAtMisc16 = 2,
  kAtLdStMultiple = 10,
  kAtDualExclusive = 11,
  kAtCoprocessor = 12,
  kAtBranchControl = 13,
  kAtMiscControl = 14,
  kAtStoreSingle = 15,
  kAtLoadSingle = 16,
  kAtDataReg = 17,
  kAtMultiply = 18,
  kAtLongMultiply = 19,
  kAtPlainImm = 20,
  kAtUndefined32 = 21,
  kAtDataShifted = 22,
};

// Builds the text of one instruction.
class Decoder {
 public:
  Decoder(ThumbDecode* Record, int Space) : D(*Record), Space(Space) {}

  void Decode16(uint32_t hw);
  void Decode32(uint32_t hw1, uint32_t hw2);
  bool DataInCode(const uint8_t* Bytes);
  // Grows piece by piece through Put. Branches that recognise an encoding late may already have
  // added text, which is why Fallback assigns instead of appending.
  std::string Text;

 private:
  ThumbDecode& D;
  // Only handed to the FindCodeInfo service, to say which address space the address belongs to;
  // the decoding itself does not depend on it.
  int Space;

  void Put(const char* Format, ...) __attribute__((format(printf, 2, 3)));
  void Comment(uint32_t Value) { Put("\t; 0x%x", Value); }
  // Small immediates are readable in decimal, so the hexadecimal comment is added only from 33
  // upwards: 32 stays alone, 255 gets "; 0xff".
  void HexIfAbove32(uint32_t Value) {
    if (Value > 32) Comment(Value);
  }
  void BranchTarget(uint32_t Address);
  void LiteralTarget(uint32_t Address);
  void RegList(uint32_t List);
  void ShiftOperand(uint32_t Type, uint32_t Amount);
  void Fallback(const char* Format, ...) __attribute__((format(printf, 2, 3)));

  void Misc16(uint32_t hw);
  void LoadStoreMultiple(uint32_t hw1, uint32_t hw2);
  void DualExclusiveTable(uint32_t hw1, uint32_t hw2);
  void DataShifted(uint32_t hw1, uint32_t hw2);
  void ModifiedImmediate(uint32_t hw1, uint32_t hw2);
  void PlainImmediate(uint32_t hw1, uint32_t hw2);
  void BranchMiscControl(uint32_t hw1, uint32_t hw2);
  void LoadStoreSingle(uint32_t hw1, uint32_t hw2);
  void DataRegister(uint32_t hw1, uint32_t hw2);
  void Multiply(uint32_t hw1, uint32_t hw2);
  void LongMultiply(uint32_t hw1, uint32_t hw2);
};

// Appends formatted text. One call adds at most kThumbTextSize - 1 characters and longer output is
// cut, but the string itself may grow past that until DisassembleThumb cuts the whole line.
void Decoder::Put(const char* Format, ...) {
  char buffer[kThumbTextSize];
  va_list args;
  va_start(args, Format);
  std::vsnprintf(buffer, sizeof buffer, Format, args);
  va_end(args);
  Text += buffer;
}

// Gives up on an encoding: replaces whatever text was built and sets Kind to kThumbNone.
// Registers, offsets and flags written before the call stay in the record, so a reader must check
// Kind before using them.
void Decoder::Fallback(const char* Format, ...) {
  char buffer[kThumbTextSize];
  va_list args;
  va_start(args, Format);
  std::vsnprintf(buffer, sizeof buffer, Format, args);
  va_end(args);
  Text = buffer;
  D.Kind = kThumbNone;
}

// Prints the address in hexadecimal and then the symbol form, as in "1000 <name+0x4>". Shared by
// direct branches and, through LiteralTarget, by PC-relative addresses.
void Decoder::BranchTarget(uint32_t Address) {
  char symbol[kThumbTextSize];
  FormatBranchTarget(symbol, Address);
  Put("%x %s", Address, symbol);
}

void Decoder::LiteralTarget(uint32_t Address) {
  Put("\t; ");
  BranchTarget(Address);
}

// Prints the set bits from r0 up to pc, which is also the order of the registers in memory. List
// 0x4011 gives "{r0, r4, lr}"; ranges are not folded, and an empty list prints "{}".
void Decoder::RegList(uint32_t List) {
  Put("{");
  bool first = true;
  for (int n = 0; n < 16; ++n) {
    if (!(List & (1u << n))) continue;
    Put(first ? "%s" : ", %s", R(n));
    first = false;
  }
  Put("}");
}

// The shift of a register operand (DecodeImmShift); nothing for LSL #0.
void Decoder::ShiftOperand(uint32_t Type, uint32_t Amount) {
  if (Type == 0 && Amount == 0) return;
  // A rotate by zero is the encoding of RRX, the one-bit rotate through the carry, so it must be
  // caught before the general form.
  if (Type == 3 && Amount == 0) {
    Put(", rrx");
    return;
  }
  // A right shift by 32 does not fit in five bits and is encoded as 0. LSL #0 has already returned
  // above, so zero means 32 only for LSR and ASR.
  if ((Type == 1 || Type == 2) && Amount == 0) Amount = 32;
  Put(", %s #%u", kShiftNames[Type], Amount);
}

// Tries to show the address as data and returns false when it is not known to be data, which sends
// the caller on to the instruction decoders. On success it fills Kind, Length and Opcode itself.
// Bytes must give up to four readable bytes.
bool Decoder::DataInCode(const uint8_t* Bytes) {
  const auto& find = Services().FindCodeInfo;
  ThumbCodeInfo info{};
  // A missing service, a failed lookup and any range kind other than 7 all mean that the bytes are
  // decoded as code.
  if (!find || !find(Space, D.Address, &info) || info.Kind != 7) return false;
  uint32_t size = 4;
  const uint32_t end = info.Start + info.Size;
  const uint32_t left = end - D.Address;
  // Near the end of the range the item shrinks so that it does not run into what follows. With
  // Start 0x100, Size 6 and Address 0x104, two bytes are left and a .short is printed. Three bytes
  // become a .short now and a .byte on the next call.
  if (end > D.Address && left >= 1 && left <= 4) size = left == 3 ? 2 : left;
  // Alignment limits the size further: an odd address allows one byte and an address that is only
  // halfword aligned allows two. This brings a walk through the data back to word boundaries.
  if (D.Address & 1)
    size = 1;
  else if ((D.Address & 3) && size > 2)
    size = 2;
  uint32_t value = 0;
  // Assembles the value in little-endian order byte by byte, so neither the host's byte order nor
  // the alignment of Bytes matters.
  for (uint32_t i = 0; i < size; ++i) value |= uint32_t(Bytes[i]) << (8 * i);
  if (size == 1)
    Put(".byte\t0x%02x", value);
  else if (size == 2)
    Put(".short\t0x%04x", value);
  else
    Put(".word\t0x%08x", value);
  D.Kind = kThumbData;
  D.Length = static_cast<uint8_t>(size);
  D.Opcode = value;
  return true;
}

// ---------------------------------------------------------------------------------------
// 16-bit instructions

void Decoder::Decode16(uint32_t hw) {
  // The same three bits serve as rm or rn depending on the format, hence the two names for one
  // value.
  const uint32_t rd = Bits(hw, 2, 0), rm = Bits(hw, 5, 3), rn = Bits(hw, 5, 3);
  const uint32_t top5 = Bits(hw, 15, 11);
  D.Kind = kThumbDataProc;

  if (top5 <= 2) {  // shift by immediate
    const uint32_t imm5 = Bits(hw, 10, 6);
    // LSL by zero is the register move, so it is printed as "movs". For LSR and ASR a zero field
    // stands for a shift by 32, which the line for the general form puts back.
    if (top5 == 0 && imm5 == 0) {
      Put("movs\t%s, %s", R(rd), R(rm));
      return;
    }
    static const char* const names[3] = {"lsls", "lsrs", "asrs"};
    Put("%s\t%s, %s, #%u", names[top5], R(rd), R(rm), imm5 == 0 ? 32u : imm5);
    return;
  }
  if (top5 == 3) {  // add/subtract register or 3-bit immediate
    const char* name = Bit(hw, 9) ? "subs" : "adds";
    const uint32_t third = Bits(hw, 8, 6);
    if (Bit(hw, 10))
      Put("%s\t%s, %s, #%u", name, R(rd), R(rn), third);
    else
      Put("%s\t%s, %s, %s", name, R(rd), R(rn), R(third));
    return;
  }
  if (top5 <= 7) {  // move/compare/add/subtract 8-bit immediate
    static const char* const names[4] = {"movs", "cmp", "adds", "subs"};
    const uint32_t imm8 = Bits(hw, 7, 0);
    Put("%s\t%s, #%u", names[top5 - 4], R(Bits(hw, 10, 8)), imm8);
    HexIfAbove32(imm8);
    return;
  }
  const uint32_t top6 = Bits(hw, 15, 10);
  if (top6 == 0x10) {  // data processing (register)
    // In the order of the four-bit opcode field, so the position of each name matters.
    static const char* const names[16] = {"ands", "eors", "lsls", "lsrs", "asrs", "adcs",
                                          "sbcs", "rors", "tst",  "rsbs", "cmp",  "cmn",
                                          "orrs", "muls", "bics", "mvns"};
    Put("%s\t%s, %s", names[Bits(hw, 9, 6)], R(rd), R(rm));
    return;
  }
  if (top6 == 0x11) {  // special data and branch exchange
    const uint32_t op = Bits(hw, 9, 8);
    const uint32_t m = Bits(hw, 6, 3);
    // BX and BLX are picked by bit 7. The target is only known at run time, so the record gets the
    // register number in Reg and no Target.
    if (op == 3) {
      const bool link = Bit(hw, 7);
      Put("%s\t%s", link ? "blx" : "bx", R(m));
      D.Kind = link ? kThumbBlx : kThumbBx;
      D.Reg = static_cast<uint8_t>(m);
      return;
    }
    // The destination's fourth bit sits apart at bit 7, which lets these forms reach r8 to pc. For
    // 0x4687 that bit is set and rd is 7, so dn is 15: "mov pc, r0".
    const uint32_t dn = (Bit(hw, 7) << 3) | rd;
    static const char* const names[4] = {"add", "cmp", "mov", "?3"};
    // Moving a register to itself changes nothing and these forms set no flags, so it is shown as
    // a nop with the real encoding in the comment.
    if (op == 2 && dn == m)
      Put("nop\t\t\t; (%s %s, %s)", names[op], R(dn), R(m));
    else
      Put("%s\t%s, %s", names[op], R(dn), R(m));
    // ADD and MOV into pc are jumps; CMP is left out because it writes no register. IndexReg names
    // the source register, and for ADD BaseReg is 15 because the old pc is part of the sum.
    if (dn == 15 && op != 1) {
      D.Flags |= kThumbWritesPc;
      D.IndexReg = static_cast<uint8_t>(m);
      if (op == 0) D.BaseReg = 15;
    }
    return;
  }
  if (Bits(hw, 15, 11) == 9) {  // LDR literal
    const uint32_t imm8 = Bits(hw, 7, 0);
    const uint32_t offset = imm8 * 4;
    D.Kind = kThumbLiteralLoad;
    // In Thumb state pc reads as the instruction's address plus 4, and literal loads round that
    // down to a word. At address 0x102 with imm8 3, 0x106 becomes 0x104 and the target is 0x110.
    // Without the rounding, addresses with bit 1 set would give a target two bytes too high.
    D.Target = ((D.Address + 4) & ~3u) + offset;
    D.BaseReg = 15;
    D.Offset = static_cast<int32_t>(offset);
    Put("ldr\t%s, [pc, #%u]", R(Bits(hw, 10, 8)), offset);
    if (imm8 > 8) Comment(offset);
    const auto& read = Services().ReadCodeWord;
    uint32_t value = 0;
    if (!read || !read(D.Target, &value)) {
      // No value, and no symbol, from a literal that could not be read.
      Put("\t; @%x=??", D.Target);
      return;
    }
    char symbol[kThumbTextSize] = "";
    uint32_t symbolOffset = 0;
    // The loaded value is looked up, not the literal's own address, so that a pointer in a literal
    // pool shows what it points to. When no symbol is found, the text shows the literal's address
    // and value instead.
    if (Services().SymbolAt) Services().SymbolAt(symbol, value, &symbolOffset);
    if (symbol[0] && symbolOffset)
      Put("\t; %s+0x%X", symbol, symbolOffset);
    else if (symbol[0])
      Put("\t; %s", symbol);
    else
      Put("\t; @%x=%x", D.Target, value);
    return;
  }
  if (Bits(hw, 15, 12) == 5) {  // load/store register offset
    static const char* const names[8] = {"str",  "strh", "strb", "ldrsb",
                                         "ldr",  "ldrh", "ldrb", "ldrsh"};
    Put("%s\t%s, [%s, %s]", names[Bits(hw, 11, 9)], R(rd), R(rn), R(Bits(hw, 8, 6)));
    D.Kind = kThumbLoadStore;
    D.BaseReg = static_cast<uint8_t>(rn);
    D.IndexReg = static_cast<uint8_t>(Bits(hw, 8, 6));
    return;
  }
  // Two format groups share this code: word and byte accesses, and halfword accesses. The five-bit
  // offset is scaled by the access size, so an encoded 3 means 12, 3 or 6 bytes for word, byte and
  // halfword.
  if (Bits(hw, 15, 13) == 3 || Bits(hw, 15, 12) == 8) {  // load/store immediate
    const uint32_t imm5 = Bits(hw, 10, 6);
    const bool load = Bit(hw, 11);
    uint32_t offset;
    if (Bits(hw, 15, 12) == 8) {
      Put("%s", load ? "ldrh" : "strh");
      offset = imm5 * 2;
    } else {
      const bool byte = Bit(hw, 12);
      Put("%s%s", load ? "ldr" : "str", byte ? "b" : "");
      offset = byte ? imm5 : imm5 * 4;
    }
    Put("\t%s, [%s, #%u]", R(rd), R(rn), offset);
    HexIfAbove32(offset);
    D.Kind = kThumbLoadStore;
    D.BaseReg = static_cast<uint8_t>(rn);
    D.Offset = static_cast<int32_t>(offset);
    return;
  }
  if (Bits(hw, 15, 12) == 9) {  // load/store SP-relative
    const uint32_t imm8 = Bits(hw, 7, 0);
    Put("%s\t%s, [sp, #%u]", Bit(hw, 11) ? "ldr" : "str", R(Bits(hw, 10, 8)), imm8 * 4);
    if (imm8 > 8) Comment(imm8 * 4);
    D.Kind = kThumbLoadStore;
    D.BaseReg = 13;
    D.Offset = static_cast<int32_t>(imm8 * 4);
    return;
  }
  if (Bits(hw, 15, 12) == 10) {  // ADR, ADD Rd, SP, #imm
    const uint32_t imm8 = Bits(hw, 7, 0);
    const bool sp = Bit(hw, 11);
    Put("%s\t%s, %s, #%u", sp ? "add" : "adr", R(Bits(hw, 10, 8)), sp ? "sp" : "pc", imm8 * 4);
    if (imm8 > 8) Comment(imm8 * 4);
    // Only the pc form has an address that can be worked out here; the sp form depends on the
    // stack pointer at run time, so Target is left alone.
    if (!sp) {
      D.Target = ((D.Address + 4) & ~3u) + imm8 * 4;
      LiteralTarget(D.Target);
    }
    return;
  }
  if (Bits(hw, 15, 12) == 11) {
    Misc16(hw);
    return;
  }
  if (Bits(hw, 15, 12) == 12) {  // STM/LDM
    const bool load = Bit(hw, 11);
    const uint32_t n = Bits(hw, 10, 8), list = Bits(hw, 7, 0);
    // LDM does not write the base back when the base is in the list.
    const bool writeback = !load || !(list & (1u << n));
    Put("%s\t%s%s, ", load ? "ldmia" : "stmia", R(n), writeback ? "!" : "");
    RegList(list);
    D.Kind = kThumbLoadStore;
    D.BaseReg = static_cast<uint8_t>(n);
    D.RegList = list;
    if (writeback) D.Flags |= kThumbWriteback;
    return;
  }
  if (Bits(hw, 15, 12) == 13) {  // B<cond>, UDF, SVC
    const uint32_t cond = Bits(hw, 11, 8), imm8 = Bits(hw, 7, 0);
    // Condition 14 would mean "always", which has its own encoding, so the pattern is used for
    // UDF. Condition 15 is SVC, which gets the numbered fallback text here.
    if (cond == 14) {
      Put("udf\t#%u", imm8);
      HexIfAbove32(imm8);
      return;
    }
    if (cond == 15) {
      Fallback("?\t(op=%04x@%d)", hw, kAtSvc);
      return;
    }
    // The offset counts halfwords from the address plus 4. For 0xD0FE, imm8 0xFE is -2, times 2 is
    // -4, so the branch goes to itself.
    D.Target = D.Address + 4 + SignExtend(imm8, 8) * 2;
    D.Cond = static_cast<uint8_t>(cond);
    D.Kind = kThumbBranch;
    Put("b%s.n\t", kCondNames[cond]);
    BranchTarget(D.Target);
    return;
  }
  // 11100: B
  D.Target = D.Address + 4 + SignExtend(Bits(hw, 10, 0), 11) * 2;
  // Cond is not written, so it keeps the 0xFF set by DisassembleThumb; that is how a reader of the
  // record tells this branch from a conditional one.
  D.Kind = kThumbBranch;
  Put("b.n\t");
  BranchTarget(D.Target);
}

// Decodes the mixed group whose top four bits are 1011. Kind starts as plain data processing and
// is replaced where the instruction means more to a caller. Cases that leave the switch end in the
// fallback.
void Decoder::Misc16(uint32_t hw) {
  const uint32_t rd = Bits(hw, 2, 0), rm = Bits(hw, 5, 3);
  const uint32_t op = Bits(hw, 11, 8);
  D.Kind = kThumbDataProc;
  switch (op) {
    case 0: {  // ADD/SUB SP, SP, #imm
      const uint32_t imm = Bits(hw, 6, 0) * 4;
      Put("%s\tsp, #%u", Bit(hw, 7) ? "sub" : "add", imm);
      HexIfAbove32(imm);
      return;
    }
    case 1: case 3: case 9: case 11: {  // CBZ, CBNZ
      // The offset is unsigned, so CBZ and CBNZ can only go forward, by 0 to 126 bytes beyond the
      // address plus 4. Bit 9 is the top bit of the six-bit halfword count.
      const uint32_t offset = ((Bit(hw, 9) << 5) | Bits(hw, 7, 3)) * 2;
      D.Target = D.Address + 4 + offset;
      D.Kind = kThumbCbz;
      Put("%s\t%s, ", Bit(hw, 11) ? "cbnz" : "cbz", R(rd));
      BranchTarget(D.Target);
      return;
    }
    case 2: {  // extend
      static const char* const names[4] = {"sxth", "sxtb", "uxth", "uxtb"};
      Put("%s\t%s, %s", names[Bits(hw, 7, 6)], R(rd), R(rm));
      return;
    }
    case 4: case 5: case 12: case 13: {  // PUSH, POP
      const bool pop = Bit(hw, 11);
      uint32_t list = Bits(hw, 7, 0);
      // One extra bit names the register that the eight low bits cannot: pc for a pop, lr for a
      // push. Encoding 0xBD10 gives the list 0x8010, "{r4, pc}".
      if (Bit(hw, 8)) list |= pop ? 0x8000u : 0x4000u;
      Put("%s\t", pop ? "pop" : "push");
      RegList(list);
      D.Kind = pop ? kThumbPop : kThumbPush;
      D.RegList = list;
      D.BaseReg = 13;
      D.Flags |= kThumbWriteback;
      // A pop into pc is a return, so it is marked as writing pc from memory; a walk over the code
      // must not go on as if it fell through.
      if (pop && (list & 0x8000u)) D.Flags |= kThumbWritesPc | kThumbFromMemory;
      if (!pop) D.Flags |= kThumbDecrement;
      return;
    }
    case 6:
      if (Bits(hw, 7, 5) == 3) {  // CPS
        Put("cps%s\t%s%s", Bit(hw, 4) ? "id" : "ie", Bit(hw, 1) ? "i" : "", Bit(hw, 0) ? "f" : "");
        D.Kind = kThumbCps;
        return;
      }
      break;
    case 10: {  // reverse bytes
      static const char* const names[4] = {"rev", "rev16", "?2", "revsh"};
      Put("%s\t%s, %s", names[Bits(hw, 7, 6)], R(rd), R(rm));
      return;
    }
    case 14: {  // BKPT
      const uint32_t imm8 = Bits(hw, 7, 0);
      Put("bkpt\t#%u", imm8);
      HexIfAbove32(imm8);
      D.Kind = kThumbBkpt;
      return;
    }
    case 15: {
      const uint32_t mask = Bits(hw, 3, 0), first = Bits(hw, 7, 4);
      if (mask == 0) {  // hints
        static const char* const names[16] = {"nop", "yield", "wfe", "wfi", "sev", "?5",
                                              "?6",  "?7",    "?8",  "?9",  "?a",  "?b",
                                              "?c",  "?d",    "?e",  "?f"};
        Put("%s\t", names[first]);
        return;
      }
      Put("it");
      // The lowest set bit of the mask marks the end of the block, so its position gives the
      // length: mask 1000 covers one instruction, mask 0001 covers four.
      const int size = 4 - __builtin_ctz(mask);
      // Each mask bit above that marker is compared with the lowest bit of the condition: equal is
      // "t", different is "e". For 0xBF14 the condition is 1 (ne) and the mask 0100, so the size
      // is 2, bit 3 is 0, and the text is "ite ne".
      for (int k = 1; k < size; ++k) Put("%s", Bit(mask, 4 - k) == (first & 1) ? "t" : "e");
      Put("\t%s", kCondNames[first]);
      D.Kind = kThumbIt;
      D.ItCond = static_cast<uint8_t>(first);
      D.ItMask = static_cast<uint8_t>(mask);
      return;
    }
    default:
      break;
  }
  Fallback("?\t(op=%04x@%d)", hw, kAtMisc16);
}

// ---------------------------------------------------------------------------------------
// 32-bit instructions

void Decoder::Decode32(uint32_t hw1, uint32_t hw2) {
  // The word is built with the first halfword on top, the order used in the encoding tables,
  // although each halfword is little-endian in memory.
  const uint32_t word = (hw1 << 16) | hw2;
  // These two patterns get a bare "?" and leave Kind as the caller passed it, without going
  // through Fallback.
  if (word == 0xFFFFFFFFu || word == 0xEEEEEEEEu) {
    Text = "?";
    return;
  }
  const uint32_t op1 = Bits(hw1, 12, 11), op2 = Bits(hw1, 10, 4);
  // The value 0 cannot occur: DisassembleThumb sends a halfword here only if its top five bits are
  // at least 0x1D. The code after the tests for 1 and 2 can thus rely on 3.
  if (op1 == 1) {
    if ((op2 & 0x64) == 0x00) return LoadStoreMultiple(hw1, hw2);
    if ((op2 & 0x64) == 0x04) return DualExclusiveTable(hw1, hw2);
    if ((op2 & 0x60) == 0x20) return DataShifted(hw1, hw2);
    return Fallback("?\t(op=%08x@%d)", word, kAtCoprocessor);
  }
  if (op1 == 2) {
    // Bit 15 of the second halfword separates branches and control from the two immediate groups,
    // so it has to be tested first.
    if (Bit(hw2, 15)) return BranchMiscControl(hw1, hw2);
    if (Bit(op2, 5)) return PlainImmediate(hw1, hw2);
    return ModifiedImmediate(hw1, hw2);
  }
  // op1 == 3
  if ((op2 & 0x71) == 0x00 || (op2 & 0x67) == 0x01 || (op2 & 0x67) == 0x03 ||
      (op2 & 0x67) == 0x05)
    return LoadStoreSingle(hw1, hw2);
  if ((op2 & 0x70) == 0x20) return DataRegister(hw1, hw2);
  if ((op2 & 0x78) == 0x30) return Multiply(hw1, hw2);
  if ((op2 & 0x78) == 0x38) return LongMultiply(hw1, hw2);
  // What is left here and has bit 6 set belongs to the coprocessor space; the rest are patterns of
  // the load and store space that no test above accepted.
  if (op2 & 0x40) return Fallback("?\t(op=%08x@%d)", word, kAtCoprocessor);
  Fallback("?\t(op=%08x @%d)", word, kAtUndefined32);
}

void Decoder::LoadStoreMultiple(uint32_t hw1, uint32_t hw2) {
  const uint32_t op = Bits(hw1, 8, 7), n = Bits(hw1, 3, 0);
  const bool load = Bit(hw1, 4), writeback = Bit(hw1, 5);
  D.Kind = kThumbLoadStore;
  D.BaseReg = static_cast<uint8_t>(n);
  // The two outer values of the mode field are RFE and SRS, which handle exception state and have
  // no register list. Only 1 (increment after) and 2 (decrement before) go on to the list.
  if (op == 0 || op == 3) {
    if (load)
      Put("rfe\t%s", R(n));
    else
      Put("srs\t#%u", Bits(hw2, 4, 0));
    return;
  }
  Put("%s%s\t%s%s, ", load ? "ldm" : "stm", op == 1 ? "ia.w" : "db", R(n), writeback ? "!" : "");
  RegList(hw2);
  D.RegList = hw2;
  if (writeback) D.Flags |= kThumbWriteback;
  if (op == 2) D.Flags |= kThumbDecrement;
  // A multiple load that includes pc is a jump. The wide pop takes this path too: it prints as
  // "ldmia.w sp!, ..." with Kind kThumbLoadStore, so a caller looking for returns must check the
  // flags and not only kThumbPop.
  if (load && Bit(hw2, 15)) D.Flags |= kThumbWritesPc | kThumbFromMemory;
}

// Sorts out a table that mixes exclusive accesses, doubleword transfers and table branches. The
// same fields change roles between them: bits 11 to 8 of the second halfword are the status
// register for STREX but the second data register for LDRD and STRD.
void Decoder::DualExclusiveTable(uint32_t hw1, uint32_t hw2) {
  const uint32_t op1 = Bits(hw1, 8, 7), op2 = Bits(hw1, 5, 4), op3 = Bits(hw2, 7, 4);
  const uint32_t n = Bits(hw1, 3, 0), t = Bits(hw2, 15, 12), t2 = Bits(hw2, 11, 8);
  const uint32_t d = Bits(hw2, 3, 0);
  D.Kind = kThumbLoadStore;
  D.BaseReg = static_cast<uint8_t>(n);
  if (op1 == 0 && op2 <= 1) {  // STREX, LDREX
    const uint32_t offset = Bits(hw2, 7, 0) * 4;
    if (op2 == 0)
      Put("strex\t%s, %s, [%s, #%u]", R(t2), R(t), R(n), offset);
    else
      Put("ldrex\t%s, [%s, #%u]", R(t), R(n), offset);
    // Offsets are multiples of 4, so this amounts to "above 32", the same limit as HexIfAbove32.
    if (offset > 28 && offset != 32) Comment(offset);
    D.Offset = static_cast<int32_t>(offset);
    return;
  }
  // Only the remaining combinations of the P, U and W bits get here. A post-indexed form without
  // writeback cannot occur, because P and W both clear belongs to the exclusive and table-branch
  // rows.
  if (((op1 & 2) == 0 && op2 >= 2) || (op1 & 2)) {  // LDRD, STRD
    const bool load = Bit(hw1, 4), up = Bit(hw1, 7), pre = Bit(hw1, 8), wb = Bit(hw1, 5);
    const uint32_t magnitude = Bits(hw2, 7, 0) * 4;
    const int32_t offset = up ? int32_t(magnitude) : -int32_t(magnitude);
    Put("%s\t%s, %s, [%s", load ? "ldrd" : "strd", R(t), R(t2), R(n));
    const char* sign = up ? "" : "-";
    if (!pre) {
      Put("], #%s%u", sign, magnitude);
      D.Flags |= kThumbPostIndexed | kThumbWriteback;
    } else if (magnitude == 0 && up && !wb) {
      Put("]");
    } else {
      Put(", #%s%u]", sign, magnitude);
      if (wb) {
        Put("!");
        D.Flags |= kThumbWriteback;
      }
    }
    if (up ? (magnitude > 28 && magnitude != 32) : magnitude > 32) Comment(magnitude);
    D.Offset = offset;
    // The address is known only when pc is the base and the offset is applied before the access; a
    // post-indexed access uses the base unchanged.
    if (n == 15 && pre) {
      D.Target = ((D.Address + 4) & ~3u) + offset;
      LiteralTarget(D.Target);
    }
    return;
  }
  if (op1 == 1 && op2 == 0) {  // STREXB, STREXH, STREXD
    if (op3 == 4) return Put("strexb\t%s, %s, %s", R(d), R(t), R(n));
    if (op3 == 5) return Put("strexh\t%s, %s, %s", R(d), R(t), R(n));
    if (op3 == 7) return Put("strexd\t%s, %s, %s, %s", R(d), R(t), R(t2), R(n));
  }
  if (op1 == 1 && op2 == 1) {  // TBB, TBH, LDREXB, LDREXH, LDREXD
    if (op3 == 0 || op3 == 1) {
      const bool half = op3 == 1;
      // TBH always scales its index by two, and the architecture's syntax says so: without
      // ", lsl #1" the text would read as a byte table and no assembler would take it back.
      Put("%s\t[%s, %s%s]", half ? "tbh" : "tbb", R(n), R(d), half ? ", lsl #1" : "");
      // Replaces the load/store kind set at the top, since these are jumps through a table.
      // BaseReg and IndexReg give the table and the index, and Shift gives the scale of the index,
      // 1 for halfword entries.
      D.Kind = half ? kThumbTbh : kThumbTbb;
      D.IndexReg = static_cast<uint8_t>(d);
      D.Shift = half ? 1 : 0;
      return;
    }
    if (op3 == 4) return Put("ldrexb\t%s, %s", R(t), R(n));
    if (op3 == 5) return Put("ldrexh\t%s, %s", R(t), R(n));
    if (op3 == 7) return Put("ldrexd\t%s, %s, %s", R(t), R(t2), R(n));
  }
  Fallback("?\t(op1=%x op2=%x op3=%x @%d)", op1, op2, op3, kAtDualExclusive);
}

const char* const kDataOpNames[16] = {"and", "bic", "orr", "orn", "eor", "?5", "?6", "?7",
                                      "add", "?9",  "adc", "sbc", "?c",  "sub", "rsb", "?f"};

// A data-processing operation of the 32-bit forms after the renamings for Rd or Rn being
// PC: TST, TEQ, CMN and CMP have no Rd (and set the flags without an "s"), MOV and MVN no
// Rn. Other operations show PC like any register.
struct DataOp {
  const char* Name;
  bool ShowS;
  bool OmitRd;
  bool OmitRn;
};
// The compare test comes first and needs S to be set; the same operations without S keep their
// names and show pc as the destination. The two cases cannot clash, as they cover different
// operation numbers. Op 13 with Rd 15 and S set becomes "cmp", op 2 with Rn 15 becomes "mov".
DataOp DecodeDataOp(uint32_t Op, bool S, uint32_t Rd, uint32_t Rn) {
  DataOp result{kDataOpNames[Op], S, false, false};
  if (Rd == 15 && S && (Op == 0 || Op == 4 || Op == 8 || Op == 13)) {
    result.Name = Op == 0 ? "tst" : Op == 4 ? "teq" : Op == 8 ? "cmn" : "cmp";
    result.ShowS = false;
    result.OmitRd = true;
  } else if (Rn == 15 && (Op == 2 || Op == 3)) {
    result.Name = Op == 2 ? "mov" : "mvn";
    result.OmitRn = true;
  }
  return result;
}

// ORN, RSB and TEQ have no 16-bit form, so they go without ".w".
bool TakesWideSuffix(const char* Name) {
  return std::strcmp(Name, "orn") && std::strcmp(Name, "rsb") && std::strcmp(Name, "teq");
}

// Handles data processing with a register shifted by a constant. The shift amount is split into
// three bits and two bits: 2 and 1 join to (2 << 2) | 1 = 9.
void Decoder::DataShifted(uint32_t hw1, uint32_t hw2) {
  const uint32_t op = Bits(hw1, 8, 5), n = Bits(hw1, 3, 0);
  const uint32_t d = Bits(hw2, 11, 8), m = Bits(hw2, 3, 0), type = Bits(hw2, 5, 4);
  const uint32_t amount = (Bits(hw2, 14, 12) << 2) | Bits(hw2, 7, 6);
  const bool s = Bit(hw1, 4);
  D.Kind = kThumbDataProc;
  // Operation 6 has no name in kDataOpNames. PKHBT allows only LSL and PKHTB only ASR, so the
  // shift type picks the name.
  if (op == 6 && !s && (type == 0 || type == 2)) {  // PKHBT, PKHTB
    Put("%s\t%s, %s, %s", type == 0 ? "pkhbt" : "pkhtb", R(d), R(n), R(m));
    ShiftOperand(type, amount);
    return;
  }
  const DataOp dp = DecodeDataOp(op, s, d, n);
  const char* name = dp.Name;
  const char* sfx = dp.ShowS ? "s" : "";
  const char* w = TakesWideSuffix(name) ? ".w" : "";
  if (dp.OmitRn) {
    Put("%s%s%s\t%s, %s", name, sfx, w, R(d), R(m));
  } else if (dp.OmitRd) {
    Put("%s%s\t%s, %s", name, w, R(n), R(m));
  } else {
    Put("%s%s%s\t%s, %s, %s", name, sfx, w, R(d), R(n), R(m));
  }
  ShiftOperand(type, amount);
}

// Expands the 12-bit constant of the modified-immediate forms. With the top two bits clear, the
// byte is placed in one of four patterns: 0x1AB gives 0x00AB00AB. Otherwise an eight-bit value
// with its top bit forced to 1 is rotated right: 0x4FF is 0xFF rotated by 9, which is 0x7F800000.
uint32_t ThumbExpandImm(uint32_t imm12) {
  const uint32_t imm8 = imm12 & 0xFF;
  if ((imm12 >> 10) == 0) {
    switch ((imm12 >> 8) & 3) {
      case 0: return imm8;
      case 1: return imm8 << 16 | imm8;
      case 2: return imm8 << 24 | imm8 << 8;
      default: return imm8 << 24 | imm8 << 16 | imm8 << 8 | imm8;
    }
  }
  const uint32_t unrotated = 0x80 | (imm12 & 0x7F);
  // At least 8 here, because one of the top two bits is set, and at most 31. Both shifts below
  // therefore stay under 32, which C++ requires.
  const uint32_t rot = imm12 >> 7;
  return (unrotated >> rot) | (unrotated << (32 - rot));
}

void Decoder::ModifiedImmediate(uint32_t hw1, uint32_t hw2) {
  const uint32_t op = Bits(hw1, 8, 5), n = Bits(hw1, 3, 0), d = Bits(hw2, 11, 8);
  const bool s = Bit(hw1, 4);
  // The constant is scattered over both halfwords as one, three and eight bits and has to be
  // joined in that order before it is expanded.
  const uint32_t imm12 = (Bit(hw1, 10) << 11) | (Bits(hw2, 14, 12) << 8) | Bits(hw2, 7, 0);
  const uint32_t value = ThumbExpandImm(imm12);
  const DataOp dp = DecodeDataOp(op, s, d, n);
  D.Kind = kThumbDataProc;
  Put("%s%s%s\t", dp.Name, dp.ShowS ? "s" : "", TakesWideSuffix(dp.Name) ? ".w" : "");
  if (!dp.OmitRd) Put("%s, ", R(d));
  if (!dp.OmitRn) Put("%s, ", R(n));
  Put("#%u", value);
  HexIfAbove32(value);
}

void Decoder::PlainImmediate(uint32_t hw1, uint32_t hw2) {
  const uint32_t op = Bits(hw1, 8, 4), n = Bits(hw1, 3, 0), d = Bits(hw2, 11, 8);
  const uint32_t imm12 = (Bit(hw1, 10) << 11) | (Bits(hw2, 14, 12) << 8) | Bits(hw2, 7, 0);
  D.Kind = kThumbDataProc;
  if (op == 0x00 || op == 0x0A) {  // ADDW, SUBW, ADR
    const bool sub = op == 0x0A;
    if (n == 15) {
      // The wide ADR as the narrow one: the target in the comment, and the subtracting form
      // with its sign ("#%u" alone would show an offset forward for one that goes back).
      D.Target = ((D.Address + 4) & ~3u) + (sub ? -imm12 : imm12);
      Put("adr\t%s, pc, #%s%u", R(d), sub ? "-" : "", imm12);
      HexIfAbove32(imm12);
      LiteralTarget(D.Target);
    } else {
      Put("%s\t%s, %s, #%u", sub ? "subw" : "addw", R(d), R(n), imm12);
      HexIfAbove32(imm12);
    }
    return;
  }
  if (op == 0x04 || op == 0x0C) {  // MOVW, MOVT
    // In these two forms the field that is otherwise the base register holds the top four bits of
    // the constant: n 1 with imm12 0x234 is 0x1234.
    const uint32_t imm16 = (n << 12) | imm12;
    Put("%s\t%s, #%u", op == 0x04 ? "movw" : "movt", R(d), imm16);
    HexIfAbove32(imm16);
    return;
  }
  // The operations left after this are even and at least 0x10, which lets the switch below work on
  // op >> 1.
  if (op & 1 || op < 0x10) return Fallback("?\t(op1=%x @%d)", op, kAtPlainImm);
  const uint32_t lsb = (Bits(hw2, 14, 12) << 2) | Bits(hw2, 7, 6);
  const uint32_t field = Bits(hw2, 4, 0);
  switch (op >> 1) {
    case 8 + 2:  // SBFX
    case 8 + 6:  // UBFX
      // The field holds the width minus one, so 7 prints as a width of 8.
      Put("%s\t%s, %s, #%u, #%u", op == 0x14 ? "sbfx" : "ubfx", R(d), R(n), lsb, field + 1);
      return;
    case 8 + 3:  // BFI, BFC
      // BFI and BFC store the top bit instead of the width, so a top bit below the start is not a
      // valid field. With the top bit at 11 and the start at 8, the width is 11 + 1 - 8 = 4. A
      // source of pc means clearing, which is BFC.
      if (field < lsb) return Fallback("?\t(op1=%x @%d)", op, kAtPlainImm);
      if (n == 15)
        Put("bfc\t%s, #%u, #%u", R(d), lsb, field + 1 - lsb);
      else
        Put("bfi\t%s, %s, #%u, #%u", R(d), R(n), lsb, field + 1 - lsb);
      return;
    default:
      break;
  }
  // SSAT, USAT and their 16-bit-lane forms; the remaining op value (0x1E) has no name.
  const bool sat16 = (op == 0x12 || op == 0x1A) && lsb == 0;
  if (sat16 && Bit(hw2, 4)) return Fallback("?\t(op1=%x @%d)", op, kAtPlainImm);
  const bool signedSat = op == 0x10 || op == 0x12;
  const char* name = op == 0x1E ? "" : sat16 ? (signedSat ? "ssat16" : "usat16")
                                             : (signedSat ? "ssat" : "usat");
  const uint32_t sat = sat16 ? Bits(hw2, 3, 0) : field;
  // Signed saturation encodes the bit count minus one, unsigned saturation the count itself: a
  // field of 7 prints as #8 for SSAT and #7 for USAT.
  Put("%s\t%s, #%u, %s", name, R(d), signedSat ? sat + 1 : sat, R(n));
  if (!sat16 && op != 0x1E) ShiftOperand(Bit(hw1, 5) ? 2 : 0, lsb);
}

void Decoder::BranchMiscControl(uint32_t hw1, uint32_t hw2) {
  const uint32_t op = Bits(hw1, 10, 4), op1 = Bits(hw2, 14, 12);
  const uint32_t s = Bit(hw1, 10), j1 = Bit(hw2, 13), j2 = Bit(hw2, 11);
  const uint32_t word = (hw1 << 16) | hw2;
  if ((op1 & 5) == 0) {  // op1 0x0
    // Conditions 14 and 15 do not exist for this branch; their patterns are the control
    // instructions handled below.
    if ((op & 0x38) != 0x38) {  // B<cond>.W
      const uint32_t cond = Bits(hw1, 9, 6);
      // Here J1 and J2 are plain offset bits, with J2 above J1, unlike in B.W and BL below. The
      // total is 21 bits with bit 0 always zero.
      const uint32_t imm = (s << 20) | (j2 << 19) | (j1 << 18) | (Bits(hw1, 5, 0) << 12) |
                           (Bits(hw2, 10, 0) << 1);
      D.Target = D.Address + 4 + SignExtend(imm, 21);
      D.Cond = static_cast<uint8_t>(cond);
      D.Kind = kThumbBranch;
      Put("b%s.w\t", kCondNames[cond]);
      BranchTarget(D.Target);
      return;
    }
    if (op == 0x38 || op == 0x39) {  // MSR
      Put("msr\t%s, %s", SpecialRegisterName(Bits(hw2, 7, 0)), R(Bits(hw1, 3, 0)));
      D.Kind = kThumbMsr;
      return;
    }
    if (op == 0x3B) {  // barriers, CLREX
      static const char* const names[16] = {"?0", "?1", "clrex", "?3", "dsb", "dmb",
                                            "isb", "?7", "?8",   "?9", "?a",  "?b",
                                            "?c", "?d", "?e",   "?f"};
      const uint32_t option = Bits(hw2, 3, 0);
      Put("%s\t", names[Bits(hw2, 7, 4)]);
      if (option == 15)
        Put("sy");
      else
        Put("#%u", option);
      D.Kind = kThumbDataProc;
      return;
    }
    if (op == 0x3E || op == 0x3F) {  // MRS
      Put("mrs\t%s, %s", R(Bits(hw2, 11, 8)), SpecialRegisterName(Bits(hw2, 7, 0)));
      D.Kind = kThumbMrs;
      return;
    }
    return Fallback("?\t(op1=%x op2=%x @%d)", op1, op, kAtMiscControl);
  }
  if (op1 & 1) {  // B.W (op1 0x1), BL (op1 1x1)
    // The long branches store the two high offset bits combined with the sign. For F000 F800, s is
    // 0 and both J bits are 1, so i1 and i2 are 0 and the target is the address plus 4; for F7FF
    // FFFE they are 1 and the offset is -4.
    const uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
    const uint32_t imm = (s << 24) | (i1 << 23) | (i2 << 22) | (Bits(hw1, 9, 0) << 12) |
                         (Bits(hw2, 10, 0) << 1);
    D.Target = D.Address + 4 + SignExtend(imm, 25);
    const bool link = op1 & 4;
    D.Kind = link ? kThumbBl : kThumbBranch;
    Put("%s\t", link ? "bl" : "b.w");
    BranchTarget(D.Target);
    return;
  }
  Fallback("?\t(op=%08x@%d)", word, kAtBranchControl);  // BLX (immediate), UDF
}

// Decodes single loads and stores, rejecting unallocated patterns first. The addressing forms are
// then tested from the most specific: a pc base overrides the other bits, then the 12-bit offset,
// the register index, and the 8-bit forms with indexing options.
void Decoder::LoadStoreSingle(uint32_t hw1, uint32_t hw2) {
  const uint32_t word = (hw1 << 16) | hw2;
  const bool load = Bit(hw1, 4), sign = Bit(hw1, 8);
  const uint32_t size = Bits(hw1, 6, 5), n = Bits(hw1, 3, 0), t = Bits(hw2, 15, 12);
  // A word fills the register, so there is no sign-extending word load.
  if (load && size == 2 && sign) return Fallback("?\t(op=%08x@%d)", word, kAtLoadSingle);
  // Stores relative to pc are not allowed, so the pc-relative branch below only sees loads.
  if (!load && n == 15) return Fallback("?\t(op=%08x@%d)", word, kAtStoreSingle);
  static const char* const sizeNames[4] = {"b", "h", "", "?"};
  const char* base = load ? "ldr" : "str";
  const char* sgn = sign ? "s" : "";
  // Memory hints: byte loads into PC are PLD and PLI; halfword loads into PC are
  // unallocated hints.
  if (load && t == 15 && size == 1) return Fallback("?\t(op=%08x@%d)", word, kAtLoadSingle);
  const bool hint = load && t == 15 && size == 0;
  D.BaseReg = static_cast<uint8_t>(n);
  D.Kind = hint ? kThumbDataProc : kThumbLoadStore;
  // Loading a word into pc is a jump through memory, so Kind becomes a branch. Target then holds
  // at most the address of the literal, and kThumbFromMemory tells a reader that the destination
  // has to be loaded from there.
  if (load && t == 15 && size == 2) {
    D.Kind = kThumbBranch;
    D.Flags |= kThumbWritesPc | kThumbFromMemory;
  }
  // Called by each addressing form once it is known to be valid. A hint has no destination
  // register, so it prints neither size nor register.
  auto mnemonic = [&](const char* Wide) {
    if (hint)
      Put("%s\t", sign ? "pli" : "pld");
    else
      Put("%s%s%s%s\t%s, ", base, sgn, sizeNames[size], Wide, R(t));
  };

  if (n == 15) {  // PC-relative (literal)
    const bool up = Bit(hw1, 7);
    const uint32_t imm12 = Bits(hw2, 11, 0);
    D.Target = ((D.Address + 4) & ~3u) + (up ? imm12 : -imm12);
    D.Offset = up ? int32_t(imm12) : -int32_t(imm12);
    mnemonic(".w");
    Put("[pc, #%s%u]", up ? "" : "-", imm12);
    LiteralTarget(D.Target);
    return;
  }
  if (Bit(hw1, 7)) {  // 12-bit positive offset
    const uint32_t imm12 = Bits(hw2, 11, 0);
    D.Offset = int32_t(imm12);
    mnemonic(".w");
    if (imm12 == 0)
      Put("[%s]", R(n));
    else
      Put("[%s, #%u]", R(n), imm12);
    HexIfAbove32(imm12);
    return;
  }
  // These bits must all be zero for a register index. Bit 11 is among them, and it marks the 8-bit
  // forms tested next.
  if (Bits(hw2, 11, 6) == 0) {  // register offset
    const uint32_t m = Bits(hw2, 3, 0), shift = Bits(hw2, 5, 4);
    D.IndexReg = static_cast<uint8_t>(m);
    D.Shift = static_cast<uint8_t>(shift);
    mnemonic(".w");
    Put("[%s, %s", R(n), R(m));
    if (shift) Put(", lsl #%u", shift);
    Put("]");
    return;
  }
  if (Bit(hw2, 11)) {  // 8-bit offset: P U W
    const bool pre = Bit(hw2, 10), up = Bit(hw2, 9), wb = Bit(hw2, 8);
    const uint32_t imm8 = Bits(hw2, 7, 0);
    const int32_t offset = up ? int32_t(imm8) : -int32_t(imm8);
    D.Offset = offset;
    // Adding an offset without writeback already has the 12-bit form, so this combination is used
    // for the unprivileged accesses with their "t" suffix.
    if (pre && up && !wb) {  // unprivileged LDRT, STRT ...
      if (hint) return Fallback("?\t(op=%08x@%d)", word, kAtLoadSingle);
      Put("%s%s%st\t%s, [%s", base, sgn, sizeNames[size], R(t), R(n));
      if (imm8) Put(", #%u", imm8);
      Put("]");
      HexIfAbove32(imm8);
      return;
    }
    // Neither pre-indexing nor writeback would make the offset pointless, so that pattern is
    // rejected. A hint may only use a plain negative offset, as it must not change its base.
    if ((!pre && !wb) || (hint && (wb || up)))
      return Fallback("?\t(op=%08x@%d)", word, load ? kAtLoadSingle : kAtStoreSingle);
    mnemonic(".w");
    if (!pre) {
      Put("[%s], #%s%u", R(n), up ? "" : "-", imm8);
      D.Flags |= kThumbPostIndexed | kThumbWriteback;
    } else {
      Put("[%s, #%s%u]%s", R(n), up ? "" : "-", imm8, wb ? "!" : "");
      if (wb) D.Flags |= kThumbWriteback;
    }
    if (up) HexIfAbove32(imm8);
    return;
  }
  Fallback("?\t(op=%08x@%d)", word, load ? kAtLoadSingle : kAtStoreSingle);
}

void Decoder::DataRegister(uint32_t hw1, uint32_t hw2) {
  const uint32_t op1 = Bits(hw1, 7, 4), op2 = Bits(hw2, 7, 4);
  const uint32_t n = Bits(hw1, 3, 0), d = Bits(hw2, 11, 8), m = Bits(hw2, 3, 0);
  D.Kind = kThumbDataProc;
  // Bits 2 and 1 of op1 follow the order of kShiftNames, and bit 0 asks for the flags: op1 3 gives
  // "lsrs.w".
  if (op1 < 8 && op2 == 0 && Bits(hw2, 15, 12) == 15) {  // register shifts
    Put("%s%s.w\t%s, %s, %s", kShiftNames[op1 >> 1], (op1 & 1) ? "s" : "", R(d), R(n), R(m));
    return;
  }
  if (op1 < 8 && (op2 & 8) && Bits(hw2, 15, 12) == 15) {  // extend (and add)
    static const char* const plain[8] = {"sxth", "uxth", "sxtb16", "uxtb16",
                                         "sxtb", "uxtb", "?6",     "?7"};
    static const char* const add[8] = {"sxtah", "uxtah", "sxtab16", "uxtab16",
                                       "sxtab", "uxtab", "?6",      "?7"};
    // The two-bit field counts whole bytes, so 3 means a rotation by 24. A first operand of pc
    // stands for the form without an addition.
    const uint32_t rotation = Bits(hw2, 5, 4) * 8;
    if (n == 15)
      Put("%s.w\t%s, %s", plain[op1], R(d), R(m));
    else
      Put("%s\t%s, %s, %s", add[op1], R(d), R(n), R(m));
    if (rotation) Put(", ror #%u", rotation);
    return;
  }
  if ((op1 & 0xC) == 0x8 && (op2 & 0xC) == 0x8 && Bits(hw2, 15, 12) == 15) {  // misc
    const uint32_t a = op1 & 3, b = op2 & 3;
    static const char* const sat[4] = {"qadd", "qdadd", "qsub", "qdsub"};
    static const char* const rev[4] = {"rev", "rev16", "rbit", "revsh"};
    if (a == 0)
      Put("%s\t%s, %s, %s", sat[b], R(d), R(m), R(n));
    else if (a == 1)  // Rm is encoded twice; the first field is the one that counts
      Put("%s\t%s, %s", rev[b], R(d), R(n));
    else if (a == 2 && b == 0)
      Put("sel\t%s, %s, %s", R(d), R(n), R(m));
    else if (a == 3 && b == 0)
      Put("clz\t%s, %s", R(d), R(n));
    else
      Put("?3r\t%s, %s", R(d), R(m));
    return;
  }
  Fallback("?\t(op1=%x op2=%x @%d)", op1, op2, kAtDataReg);
}

void Decoder::Multiply(uint32_t hw1, uint32_t hw2) {
  const uint32_t op1 = Bits(hw1, 6, 4), op2 = Bits(hw2, 5, 4);
  const uint32_t n = Bits(hw1, 3, 0), a = Bits(hw2, 15, 12), d = Bits(hw2, 11, 8);
  const uint32_t m = Bits(hw2, 3, 0);
  static const char* const xy[4] = {"bb", "bt", "tb", "tt"};
  const char* x = Bit(hw2, 4) ? "x" : "";
  const char* y = Bit(hw2, 4) ? "t" : "b";
  const char* r = Bit(hw2, 4) ? "r" : "";
  // An accumulator field of 15 means that nothing is added, which turns MLA into MUL, SMLAD into
  // SMUAD and so on.
  const bool three = a == 15;
  char name[16] = "";
  D.Kind = kThumbDataProc;
  // These bits must be clear in all the named multiplies; otherwise the placeholder name is
  // printed with all four registers.
  if (Bits(hw2, 7, 6) != 0) {
    std::snprintf(name, sizeof name, "?m32");
  } else {
    switch (op1) {
      case 0:
        if (op2 == 0) std::snprintf(name, sizeof name, "%s", three ? "mul.w" : "mla");
        else if (op2 == 1) std::snprintf(name, sizeof name, "mls");
        break;
      case 1: std::snprintf(name, sizeof name, "%s%s", three ? "smul" : "smla", xy[op2]); break;
      case 2:
        if (op2 < 2) std::snprintf(name, sizeof name, "%s%s", three ? "smuad" : "smlad", x);
        break;
      case 3:
        if (op2 < 2) std::snprintf(name, sizeof name, "%s%s", three ? "smulw" : "smlaw", y);
        break;
      case 4:
        if (op2 < 2) std::snprintf(name, sizeof name, "%s%s", three ? "smusd" : "smlsd", x);
        break;
      case 5:
        if (op2 < 2) std::snprintf(name, sizeof name, "%s%s", three ? "smmul" : "smmla", r);
        break;
      case 6:
        if (op2 < 2) std::snprintf(name, sizeof name, "smmls%s", r);
        break;
      case 7:
        if (op2 == 0) std::snprintf(name, sizeof name, "%s", three ? "usad8" : "usada8");
        break;
    }
  }
  // Combinations that the switch did not name end here and are shown with the three registers
  // only. Kind stays kThumbDataProc, as Fallback is not used.
  if (!name[0]) {
    Put("?m32\t%s, %s, %s", R(d), R(n), R(m));
    return;
  }
  // MLS and SMMLS have no three-register form: they keep Ra even when it is PC.
  const bool noThree = (op1 == 0 && op2 == 1) || op1 == 6 || !std::strcmp(name, "?m32");
  if (three && !noThree)
    Put("%s\t%s, %s, %s", name, R(d), R(n), R(m));
  else
    Put("%s\t%s, %s, %s, %s", name, R(d), R(n), R(m), R(a));
}

// Covers the multiplies with a 64-bit result and the divisions. The result is split over two
// fields, low half first, and printed in that order.
void Decoder::LongMultiply(uint32_t hw1, uint32_t hw2) {
  const uint32_t op1 = Bits(hw1, 6, 4), op2 = Bits(hw2, 7, 4);
  const uint32_t n = Bits(hw1, 3, 0), lo = Bits(hw2, 15, 12), hi = Bits(hw2, 11, 8);
  const uint32_t m = Bits(hw2, 3, 0);
  static const char* const xy[4] = {"bb", "bt", "tb", "tt"};
  char name[16] = "";
  D.Kind = kThumbDataProc;
  switch (op1) {
    case 0: if (op2 == 0) std::snprintf(name, sizeof name, "smull"); break;
    case 1: if (op2 == 15) std::snprintf(name, sizeof name, "sdiv"); break;
    case 2: if (op2 == 0) std::snprintf(name, sizeof name, "umull"); break;
    case 3: if (op2 == 15) std::snprintf(name, sizeof name, "udiv"); break;
    case 4:
      if (op2 == 0) std::snprintf(name, sizeof name, "smlal");
      else if ((op2 & 0xC) == 8) std::snprintf(name, sizeof name, "smlal%s", xy[op2 & 3]);
      else if ((op2 & 0xE) == 0xC) std::snprintf(name, sizeof name, "smlald%s", (op2 & 1) ? "x" : "");
      break;
    case 5:
      if ((op2 & 0xE) == 0xC) std::snprintf(name, sizeof name, "smlsld%s", (op2 & 1) ? "x" : "");
      break;
    case 6:
      if (op2 == 0) std::snprintf(name, sizeof name, "umlal");
      else if (op2 == 6) std::snprintf(name, sizeof name, "umaal");
      break;
    default: break;
  }
  // The divisions have a 32-bit result, and their destination sits in the field that holds the
  // high half for the multiplies. Unnamed patterns share this shorter form.
  if (!name[0] || op1 == 1 || op1 == 3) {
    if (!name[0]) std::snprintf(name, sizeof name, "?m64");
    Put("%s\t%s, %s, %s", name, R(hi), R(n), R(m));
    return;
  }
  Put("%s\t%s, %s, %s, %s", name, R(lo), R(hi), R(n), R(m));
}

}  // namespace

// Gives the number of instructions an IT covers, 1 to 4, and 0 for a record of another kind. The
// zero mask is ruled out first because __builtin_ctz is undefined for 0.
int ThumbItBlockSize(const ThumbDecode& Record) {
  if (Record.Kind != kThumbIt || (Record.ItMask & 15) == 0) return 0;
  return 4 - __builtin_ctz(Record.ItMask & 15u);
}

// Replaces the whole set at once, so a service left empty in the new set is switched off. The
// decoder tests each service before calling it.
void SetThumbServices(ThumbServices NewServices) { Services() = std::move(NewServices); }

// Writes at most 80 bytes, so Text must have room for them; BranchTarget passes a buffer of
// kThumbTextSize, which must therefore not be smaller. The return value is that of snprintf, the
// length without the terminator.
int FormatBranchTarget(char* Text, uint32_t Address) {
  char name[kThumbTextSize] = "";
  uint32_t offset = 0;
  if (Services().SymbolAt) Services().SymbolAt(name, Address, &offset);
  // Limits the name to 60 characters so that the offset always fits: with "<", "+0x", eight
  // digits, ">" and the terminator the longest text takes 74 bytes.
  name[60] = 0;
  if (offset) return std::snprintf(Text, 80, "<%s+0x%x>", name, offset);
  return std::snprintf(Text, 80, "<%s>", name);
}

const char* SpecialRegisterName(uint32_t SYSm) {
  switch (SYSm) {
    case 0: return "APSR";
    case 1: return "IAPSR";
    case 2: return "EAPSR";
    case 3: return "XPSR";
    case 5: return "IPSR";
    case 6: return "EPSR";
    case 7: return "IEPSR";
    case 8: return "MSP";
    case 9: return "PSP";
    case 16: return "PRIMASK";
    case 17: return "BASEPRI";
    case 18: return "BASEPRI_MAX";
    case 19: return "FAULTMASK";
    case 20: return "CONTROL";
    default: break;
  }
  // Shared by all calls, so a returned number text is valid only until the next unnamed register
  // is asked for. Named registers return string constants without that limit.
  static char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%x", SYSm);
  return buffer;
}

// Text must hold kThumbTextSize bytes, and Bytes needs four readable bytes for data and 32-bit
// instructions. The length is returned and, if Length is not null, stored there too. Only the
// fields set below are reset: flags are added with |=, so the caller should pass a cleared record.
uint8_t DisassembleThumb(ThumbDecode* Record, char* Text, int Space, uint32_t Address,
                         const uint8_t* Bytes, uint16_t* Length) {
  std::snprintf(Text, kThumbTextSize, "?@%d", kAtInitial);
  Record->Address = Address;
  // 0xFF stands for "none" in these fields; zero would not do, as it is the condition eq and the
  // register r0.
  Record->Cond = 0xFF;
  Record->Reg = 0xFF;
  Record->BaseReg = 0xFF;
  Record->IndexReg = 0xFF;
  Decoder decoder(Record, Space);
  // Data is tried first, because a literal pool between functions would otherwise be decoded as
  // meaningless instructions and could put the walk out of step.
  if (!decoder.DataInCode(Bytes)) {
    const uint32_t hw1 = Bytes[0] | (Bytes[1] << 8);
    // Top five bits of 0x1D, 0x1E or 0x1F, so halfwords from 0xE800 up, start a 32-bit
    // instruction. 0xE7FE gives 0x1C and is still the short branch. The second halfword is read
    // only once this is known.
    if ((hw1 >> 11) >= 0x1D) {
      const uint32_t hw2 = Bytes[2] | (Bytes[3] << 8);
      Record->Length = 4;
      Record->Opcode = (hw1 << 16) | hw2;
      decoder.Decode32(hw1, hw2);
    } else {
      Record->Length = 2;
      Record->Opcode = hw1;
      decoder.Decode16(hw1);
    }
  }
  std::snprintf(Text, kThumbTextSize, "%s", decoder.Text.c_str());
  if (Length) *Length = Record->Length;
  return Record->Length;
}
