/*
 * Turns the bytes of one MIPS32 or microMIPS instruction into text, and finds calls and their
 * lengths for code that steps or walks back from a return address. MipsDisassemble picks the
 * instruction set, Tracked wraps the decoding with the bookkeeping of call delay slots, and the
 * decoders split the word by opcode and write through Decoder into Out. Register values are
 * followed from one instruction to the next through the context's Regs and Tracking, so a listing
 * should be decoded in order for its address annotations to hold. Each decode also leaves a jump
 * or branch destination in the global MipsBranchTarget, which the next decode overwrites.
 */
#include "MipsDisassembler.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

// Destination of the last decoded jump or branch, or 0 when it has none or goes through a register
// whose value is not known. Read it before the next decode, which resets it.
uint32_t MipsBranchTarget = 0;

namespace {

// Names used when ShowRegNames is set. The address of this table also serves as the flag for the
// naming style: the 16-bit decoder compares Names with it to choose between addiusp and addiu, and
// between li16 and li.
const char* const kNamesOn[32] = {
    "zero", "$at", "$v0", "$v1", "$a0", "$a1", "$a2", "$a3", "$t0", "$t1", "$t2",
    "$t3",  "$t4", "$t5", "$t6", "$t7", "$s0", "$s1", "$s2", "$s3", "$s4", "$s5",
    "$s6",  "$s7", "$t8", "$t9", "$k0", "$k1", "$gp", "$sp", "$s8", "$ra"};
// Plain numbers, except that 29 and 30 keep the names $sp and $fp.
const char* const kNamesOff[32] = {
    "$0",  "$1",  "$2",  "$3",  "$4",  "$5",  "$6",  "$7",  "$8",  "$9",  "$10",
    "$11", "$12", "$13", "$14", "$15", "$16", "$17", "$18", "$19", "$20", "$21",
    "$22", "$23", "$24", "$25", "$26", "$27", "$28", "$sp", "$fp", "$31"};

// Indexed by the top six bits of a microMIPS instruction; used for the text of encodings the
// decoder does not know.
const char* const kMajorNames[64] = {
    "POOL32A", "POOL16A", "LBU16",   "MOVE16",  "ADDI32",  "LBU32",   "SB32",    "LB32",
    "POOL32B", "POOL16B", "LHU16",   "ANDI16",  "ADDIU32", "LHU32",   "SH32",    "LH32",
    "POOL32I", "POOL16C", "LWSP16",  "POOL16D", "ORI32",   "POOL32F", "N_0x16",  "N_0x17",
    "POOL32C", "LWGP16",  "LW16",    "POOL16E", "XORI32",  "JALS32",  "ADDIUPC", "R_0x1F",
    "R_0x20",  "POOL16F", "SB16",    "BEQZ16",  "SLTI32",  "BEQ32",   "SWC132",  "LWC132",
    "R_0x28",  "R_0x29",  "SH16",    "BNEZ16",  "SLTIU32", "BNE32",   "SDC132",  "LDC132",
    "R_0x30",  "R_0x31",  "SWSP16",  "B16",     "ANDI32",  "J32",     "N_0x36",  "N_0x37",
    "R_0x38",  "R_0x39",  "SW16",    "LI16",    "JALX32",  "JAL32",   "SW32",    "LW32"};

// 3-bit register fields of the 16-bit instructions.
constexpr uint8_t kReg16[8] = {16, 17, 2, 3, 4, 5, 6, 7};
// The stored register of SB16, SH16 and SW16.
constexpr uint8_t kRegStore16[8] = {0, 17, 2, 3, 4, 5, 6, 7};
// MOVEP: destination pairs and sources.
constexpr uint8_t kMovepFirst[8] = {5, 5, 6, 4, 4, 4, 4, 4};
// Second half of each destination pair, under the same index as kMovepFirst: code 0 gives $a1 and
// $a2, code 3 gives $a0 and $s5.
constexpr uint8_t kMovepSecond[8] = {6, 7, 7, 21, 22, 5, 6, 7};
// Code 0 is the zero register here and $s0 sits at code 4, so kReg16 cannot be used for these
// fields.
constexpr uint8_t kMovepSource[8] = {0, 17, 2, 3, 16, 18, 19, 20};
// The four-bit field of andi16 picks a mask from this list instead of holding it: code 5 means
// 0x0007, code 13 means 0x00FF.
constexpr uint16_t kAndi16Values[16] = {128, 1,  2,  3,  4,  7,   8,      15,
                                        16,  31, 32, 63, 64, 255, 0x8000, 0xFFFF};
// Code 7 encodes -1, kept here as its low 16 bits and printed as 0xFFFF.
constexpr uint16_t kAddiur2Values[8] = {1, 4, 8, 12, 16, 20, 24, 0xFFFF};

// Flips the sign bit and subtracts it again, which avoids shifting signed values. For 0xFFFC and
// 16 bits, 0xFFFC ^ 0x8000 is 0x7FFC, and minus 0x8000 that is -4. Bits above the field are masked
// off first, so callers may pass the whole instruction word.
int32_t SignExtend(uint32_t Value, int Bits) {
  const uint32_t m = 1u << (Bits - 1);
  // 1u << 32 would be undefined, so a 32-bit field gets its mask directly.
  Value &= (Bits == 32) ? 0xFFFFFFFFu : ((1u << Bits) - 1);
  return int32_t((Value ^ m) - m);
}

// Writes into the caller's text, cutting what does not fit.
class Out {
 public:
  Out(char* Text) : Buf(Text) { Buf[0] = 0; }
  void Add(const char* Format, ...) __attribute__((format(printf, 2, 3))) {
    if (Used >= kMipsTextSize - 1) return;
    va_list Args;
    va_start(Args, Format);
    const int n = std::vsnprintf(Buf + Used, kMipsTextSize - Used, Format, Args);
    va_end(Args);
    // The wanted length may exceed the room left. Used then stops at the terminator's place and
    // later text is dropped, so a long symbol name shortens the line instead of overrunning it.
    // The caller's text must hold kMipsTextSize characters.
    if (n > 0) Used = (Used + n < kMipsTextSize - 1) ? Used + n : kMipsTextSize - 1;
  }

 private:
  char* Buf;
  int Used = 0;
};

// What the decoding functions share for one instruction: the context, the text being written and
// the chosen name table. It holds references, so it must not outlive the decode call that builds
// it.
struct Decoder {
  const MipsDisasmContext& C;
  Out& T;
  const char* const* Names;

  const char* R(uint32_t N) const { return Names[N & 31]; }
  uint32_t Tracked(uint32_t N) const { return (C.Regs && N) ? C.Regs[N & 31] : 0; }
  // Register 0 is known by definition. Without Tracking each register counts as known and its
  // value is taken from Regs as it stands.
  bool Knows(uint32_t N) const { return (N & 31) == 0 || !C.Tracking || ((C.Tracking->Known >> (N & 31)) & 1); }
  // Writes through the context's pointers, so a const Decoder still changes the caller's arrays;
  // that is how a value reaches the next instruction. Writes to register 0 are ignored, as on the
  // core.
  void Track(uint32_t N, uint32_t Value) const {
    if (C.Regs && (N & 31)) C.Regs[N & 31] = Value;
    if (C.Tracking && (N & 31)) C.Tracking->Known |= 1u << (N & 31);
  }
  // A write the tracking does not follow: nothing is known of N from here on.
  void End(uint32_t N) const {
    if (C.Tracking && (N & 31)) C.Tracking->Known &= ~(1u << (N & 31));
  }
  // N := Value, computed from Source: known when Source is.
  void Follow(uint32_t N, uint32_t Source, uint32_t Value) const {
    if (Knows(Source))
      Track(N, Value);
    else
      End(N);
  }
  // A call at Address whose delay slot is at Slot: Link holds the return address now (a
  // value the listing does not follow), and behind the slot the called function has had
  // the registers it may change.
  void Call(uint32_t Link, uint32_t Slot) const {
    // The link register changes at the call itself, the other registers not until the called
    // function runs. They stay known through the delay slot, which often sets up an argument, and
    // the wrapper Tracked drops them after it.
    End(Link);
    if (!C.Tracking) return;
    C.Tracking->EndAfterSlot = kCallerSaved;
    C.Tracking->Slot = Slot;
  }
  // Bits 1 to 15 are $at, $v0, $v1, $a0 to $a3 and $t0 to $t7; 24, 25 and 31 are $t8, $t9 and $ra.
  // The registers $s0 to $s8, $gp and $sp are left out because a function must hand them back
  // unchanged.
  static constexpr uint32_t kCallerSaved = 0x0000FFFEu | 1u << 24 | 1u << 25 | 1u << 31;

  // An address with the symbol it lies in: Bare without a symbol, Exact at its start,
  // Within inside it (the formats take the name, the offset and the address).
  void Symbolic(uint32_t A, const char* Bare, const char* Exact, const char* Within) const {
    // The name starts empty, and an empty name afterwards means no symbol. The buffer has 64
    // characters, which the SymbolAt callback must respect.
    char name[64] = {};
    uint32_t off = 0;
    if (C.SymbolAt) C.SymbolAt(name, A, &off);
    if (!name[0])
      T.Add(Bare, A);
    else if (off)
      T.Add(Within, name, off, A);
    else
      T.Add(Exact, name, A);
  }
  // " ; sym+0x10 (0x...)", " ; sym (0x...)" or " ; 0x...".
  void Annotate(uint32_t A) const { Symbolic(A, " ; 0x%X", " ; %s (0x%X)", " ; %s+0x%X (0x%X)"); }
  // "sym+0x10 ; 0x...", "sym ; 0x..." or "0x...".
  void Target(uint32_t A) const { Symbolic(A, "0x%X", "%s ; 0x%X", "%s+0x%X ; 0x%X"); }
  void Branch(uint32_t Dest) const {
    MipsBranchTarget = Dest;
    Annotate(Dest);
  }
  // An address computed from Base: annotated when Base is known.
  void AnnotateFrom(uint32_t Base, uint32_t A) const {
    if (Knows(Base)) Annotate(A);
  }
  // A jump through register N: its target, annotated, when N is known (else none).
  void JumpThrough(uint32_t N, bool Annotated = true) const {
    // Must run before the link register is ended, since a jalr may use one register for both. The
    // target is the tracked value unmasked, so a microMIPS address keeps its bit 0.
    if (!Knows(N)) return;
    MipsBranchTarget = Tracked(N);
    if (Annotated) Annotate(MipsBranchTarget);
  }
  void Cp0Move(const char* Op, uint32_t Rt, uint32_t Reg, uint32_t Sel) const {
    T.Add("%s %s, %u, %u ; %s", Op, R(Rt), Reg, Sel, MipsCp0Name(Reg, Sel));
  }
  void Pref(uint32_t Hint, int32_t Offset, uint32_t Base) const {
    T.Add("pref %s, %d(%s)", MipsPrefHintName(Hint), Offset, R(Base));
  }
  // The register list of the 32-bit lwm and swm.
  void RegList(uint32_t List) const {
    // The low four bits count registers from $s0, with 9 adding register 30 after $s7, and bit 4
    // adds $ra. 0x13 has a count of 3 and gives "$s0-$s2, $ra, ". The trailing comma is left for
    // the offset the caller appends.
    const uint32_t n = List & 0xF;
    if (n == 0 || n > 9) {
      T.Add("0x%X, ", List);
      return;
    }
    if (n == 1)
      T.Add("%s, ", R(16));
    else if (n <= 8)
      T.Add("%s-%s, ", R(16), R(16 + n - 1));
    else
      T.Add("%s-%s, %s, ", R(16), R(23), R(30));
    if (List & 0x10) T.Add("%s, ", R(31));
  }
};

// Builds the word byte by byte, so Bytes needs no alignment and the host's byte order does not
// matter.
uint32_t ReadWord(const MipsDisasmContext& C, const uint8_t* B) {
  return C.BigEndian ? uint32_t(B[0]) << 24 | uint32_t(B[1]) << 16 | uint32_t(B[2]) << 8 | B[3]
                     : uint32_t(B[3]) << 24 | uint32_t(B[2]) << 16 | uint32_t(B[1]) << 8 | B[0];
}
// A 32-bit microMIPS instruction is stored as two halfwords, the high one first in either byte
// order. Little-endian bytes 34 12 78 56 are therefore 0x12345678 read by halves, while ReadWord
// would give 0x56781234.
uint16_t ReadHalf(const MipsDisasmContext& C, const uint8_t* B) {
  return C.BigEndian ? uint16_t(B[0] << 8 | B[1]) : uint16_t(B[1] << 8 | B[0]);
}

// "lui Reg, Hi" followed by an add (addiu) or an or (ori) of Next's low half into Reg,
// shown as one macro: "la Reg, target" or "li Reg, value". The length of the pair.
uint16_t LuiPair(const Decoder& D, uint32_t Reg, uint32_t Hi, uint32_t Next, bool Add) {
  uint32_t value;
  if (Add) {
    // addiu sign-extends its half, so a low half from 0x8000 up takes 0x10000 off the sum: Hi
    // 0x9D01 with 0x8000 gives 0x9D008000. The ori form below gives 0x9D018000 for the same
    // halves.
    value = (Hi << 16) + uint32_t(SignExtend(Next, 16));
    D.T.Add("la %s, ", D.R(Reg));
    D.Target(value);
  } else {
    value = (Hi << 16) | (Next & 0xFFFF);
    D.T.Add("li %s, 0x%X", D.R(Reg), value);
  }
  // The register is tracked with the finished value, as the two instructions count as one. The
  // returned 8 makes the caller's listing skip the second one.
  D.Track(Reg, value);
  return 8;
}

// ---------------------------------------------------------------------------------------
// MIPS32

void Special(const Decoder& D, uint32_t Address, uint32_t W) {
  // Opcode 0, selected by the low six bits. The helpers below print the common operand orders and
  // end the destination: results of register arithmetic are not followed, so a later use of rd
  // gets no annotation from an old value.
  const uint32_t rs = (W >> 21) & 31, rt = (W >> 16) & 31, rd = (W >> 11) & 31,
                 sa = (W >> 6) & 31, fn = W & 63;
  Out& T = D.T;
  auto three = [&](const char* Op) {
    T.Add("%s %s, %s, %s", Op, D.R(rd), D.R(rs), D.R(rt));
    D.End(rd);
  };
  // For variable shifts the value (rt) is printed before the amount (rs), the reverse of the field
  // order that three uses.
  auto shiftv = [&](const char* Op) {
    T.Add("%s %s, %s, %s", Op, D.R(rd), D.R(rt), D.R(rs));
    D.End(rd);
  };
  auto shift = [&](const char* Op) {
    T.Add("%s %s, %s, 0x%X", Op, D.R(rd), D.R(rt), sa);
    D.End(rd);
  };
  switch (fn) {
    case 0:
      // A shift into register 0 has no effect, and the shift amount tells the special forms apart:
      // the word 0 is nop, 0x40 has sa 1 and is ssnop, 0xC0 has sa 3 and is ehb.
      if (rd == 0) {
        if (sa == 0)
          T.Add("nop");
        else if (sa == 1)
          T.Add("ssnop");
        else if (sa == 3)
          T.Add("ehb");
        else
          T.Add("?\t(opcode=%u=0x%X, shf=%u=0x%X, fcn=%u=0x%X)", 0u, 0u, sa, sa, 0u, 0u);
      } else {
        shift("sll");
      }
      return;
    // A right shift and a rotate share the function code; the otherwise unused rs field marks the
    // rotate. For the variable forms bit 6 does it.
    case 2: shift(rs ? "rotr" : "srl"); return;
    case 3: shift("sra"); return;
    case 4: shiftv("sllv"); return;
    case 6: shiftv((W & 0x40) ? "rotrv" : "srlv"); return;
    case 7: shiftv("srav"); return;
    case 8:
      T.Add("jr %s", D.R(rs));
      D.JumpThrough(rs);
      return;
    case 9:
      if (rd == 31)
        T.Add("jalr %s", D.R(rs));
      else
        T.Add("jalr %s, %s", D.R(rd), D.R(rs));
      // The target is taken before Call, which ends rd; with rd equal to rs the order would
      // otherwise lose it.
      D.JumpThrough(rs);
      D.Call(rd, Address + 4);
      return;
    case 10: three("movz"); return;
    case 11: three("movn"); return;
    case 12: T.Add("syscall %u", (W >> 6) & 0xFFFFF); return;
    // The 20-bit code field is shown as one number: 0x000001CD has 0x1CD >> 6 = 7 and prints
    // "break 7".
    case 13: T.Add("break %u", (W >> 6) & 0xFFFFF); return;
    case 14: T.Add("sdbbp %u", (W >> 6) & 0xFFFFF); return;
    case 15: T.Add("sync 0x%X", sa); return;
    case 16: T.Add("mfhi %s", D.R(rd)); D.End(rd); return;
    case 17: T.Add("mthi %s", D.R(rs)); return;
    case 18: T.Add("mflo %s", D.R(rd)); D.End(rd); return;
    case 19: T.Add("mtlo %s", D.R(rs)); return;
    // mult, div and their relatives write HI and LO, which are not tracked, so no register is
    // ended.
    case 24: T.Add("mult %s, %s", D.R(rs), D.R(rt)); return;
    case 25: T.Add("multu %s, %s", D.R(rs), D.R(rt)); return;
    case 26: T.Add("div %s, %s", D.R(rs), D.R(rt)); return;
    case 27: T.Add("divu %s, %s", D.R(rs), D.R(rt)); return;
    case 32: three("add"); return;
    case 33:
      // An addu with the zero register is the usual copy. The copy is not followed either: rd
      // becomes unknown.
      if (rt == 0) {
        T.Add("move %s, %s", D.R(rd), D.R(rs));
        D.End(rd);
      } else {
        three("addu");
      }
      return;
    case 34: three("sub"); return;
    case 35: three("subu"); return;
    case 36: three("and"); return;
    case 37: three("or"); return;
    case 38: three("xor"); return;
    case 39: three("nor"); return;
    case 42: three("slt"); return;
    case 43: three("sltu"); return;
    case 52: T.Add("teq %s, %s", D.R(rs), D.R(rt)); return;
    default:
      T.Add("?\t(opcode=%u=0x%X, shf=%u=0x%X, fcn=%u=0x%X)", 0u, 0u, sa, sa, fn, fn);
  }
}

// Opcode 1, where the rt field is the operation and not a register.
void Regimm(const Decoder& D, uint32_t Address, uint32_t W) {
  const uint32_t rs = (W >> 21) & 31, rt = (W >> 16) & 31;
  const int32_t off = SignExtend(W, 16);
  const char* op = nullptr;
  switch (rt) {
    case 0: op = "bltz"; break;
    case 1: op = "bgez"; break;
    case 2: op = "bltzl"; break;
    case 3: op = "bgezl"; break;
    case 16: op = "bltzal"; break;
    case 17: op = "bgezal"; break;
    case 18: op = "bltzall"; break;
    case 19: op = "bgezall"; break;
    case 31: D.T.Add("synci 0x%X, %d(%s)", 0x1Fu, off, D.R(rs)); return;
    default: D.T.Add("?\t(opcode=%u=0x%X, fcn=%u=0x%X)", 1u, 1u, rt, rt); return;
  }
  // The field counts words from the delay slot. Adding 4 makes the printed distance relative to
  // the branch itself, so an offset of -1 prints +0 and the branch targets itself.
  D.T.Add("%s %s, %+d", op, D.R(rs), off * 4 + 4);
  D.Branch(Address + uint32_t(off * 4 + 4));
  if (rt >= 16) D.Call(31, Address + 4);  // the branch-and-link forms
}

// Opcode 16, selected by the rs field: 0 reads a CP0 register, 4 writes one, 11 switches
// interrupts, 16 is the group with its own function code.
void Cop0(const Decoder& D, uint32_t W) {
  const uint32_t rs = (W >> 21) & 31, rt = (W >> 16) & 31, rd = (W >> 11) & 31, fn = W & 63;
  Out& T = D.T;
  if (rs == 0) {
    D.End(rt);
    return D.Cp0Move("mfc0", rt, rd, W & 7);
  }
  if (rs == 4) return D.Cp0Move("mtc0", rt, rd, W & 7);
  if (rs == 11) {
    // Bit 5 tells ei from di. Both return the old Status in rt, so that register is no longer
    // known.
    T.Add("%s %s", (W & 0x20) ? "ei" : "di", D.R(rt));
    D.End(rt);
    return;
  }
  if (rs == 16) {
    switch (fn) {
      case 1: T.Add("tlbr"); return;
      case 2: T.Add("tlbwi"); return;
      case 6: T.Add("tlbwr"); return;
      case 8: T.Add("tlbp"); return;
      case 24:
        T.Add("eret");
        // The return address is in a CP0 register that the instruction does not name, so the
        // caller supplies it as Epc.
        MipsBranchTarget = D.C.Epc;
        return;
      case 31: T.Add("deret"); return;
      case 32: T.Add("wait %u", (W >> 6) & 0x7FFFF); return;
      default: T.Add("?\t(opcode=%u=0x%X, fcn16=%u=0x%X)", 16u, 16u, fn, fn); return;
    }
  }
  T.Add("?\t(opcode=%u=0x%X, mf=%u=0x%X)", 16u, 16u, rs, rs);
}

void Special2(const Decoder& D, uint32_t W) {
  const uint32_t rs = (W >> 21) & 31, rt = (W >> 16) & 31, rd = (W >> 11) & 31, fn = W & 63;
  Out& T = D.T;
  switch (fn) {
    case 0: T.Add("madd %s, %s", D.R(rs), D.R(rt)); return;
    case 1: T.Add("maddu %s, %s", D.R(rs), D.R(rt)); return;
    // mul is the form here that writes a general register. The multiply-accumulate forms around it
    // change HI and LO, so nothing is ended for them.
    case 2: T.Add("mul %s, %s, %s", D.R(rd), D.R(rs), D.R(rt)); D.End(rd); return;
    case 4: T.Add("msub %s, %s", D.R(rs), D.R(rt)); return;
    case 5: T.Add("msubu %s, %s", D.R(rs), D.R(rt)); return;
    // The destination is encoded twice (rd and rt); the tools show the rt copy.
    case 32: T.Add("clz %s, %s", D.R(rt), D.R(rs)); D.End(rt); return;
    case 33: T.Add("clo %s, %s", D.R(rt), D.R(rs)); D.End(rt); return;
    case 36: T.Add("dclz %s, %s", D.R(rt), D.R(rs)); D.End(rt); return;
    case 37: T.Add("dclo %s, %s", D.R(rt), D.R(rs)); D.End(rt); return;
    // This is the breakpoint word kMipsSdbbp: 0x7000003F has opcode 28 and function 63, and prints
    // "sdbbp 0".
    case 63: T.Add("sdbbp %u", (W >> 6) & 0xFFFFF); return;
    default: T.Add("?\t(opcode=%u=0x%X, fcn28=%u=0x%X)", 28u, 28u, fn, fn);
  }
}

void Special3(const Decoder& D, uint32_t W) {
  const uint32_t rs = (W >> 21) & 31, rt = (W >> 16) & 31, rd = (W >> 11) & 31,
                 sa = (W >> 6) & 31, fn = W & 63;
  Out& T = D.T;
  switch (fn) {
    // For ext the rd field holds the size less one; for ins it holds the top bit position. An
    // 8-bit field at bit 8 thus has rd 7 in ext and rd 15 in ins, where 15 - 8 + 1 gives 8.
    case 0: T.Add("ext %s, %s, %d, %d", D.R(rt), D.R(rs), int(sa), int(rd) + 1); D.End(rt); return;
    case 4: T.Add("ins %s, %s, %d, %d", D.R(rt), D.R(rs), int(sa), int(rd) - int(sa) + 1); D.End(rt); return;
    case 32:
      // Function 32 is a group of its own, in which the shift field selects the operation.
      switch (sa) {
        case 2: T.Add("wsbh %s, %s", D.R(rd), D.R(rt)); D.End(rd); return;
        case 16: T.Add("seb %s, %s", D.R(rd), D.R(rt)); D.End(rd); return;
        case 24: T.Add("seh %s, %s", D.R(rd), D.R(rt)); D.End(rd); return;
        default: T.Add("?\t(opcode=%u=0x%X, ext32=%u=0x%X)", 31u, 31u, 32u, 32u); return;
      }
    case 59: T.Add("rdhwr %s, $%u", D.R(rt), rd); D.End(rt); return;
    default: T.Add("?\t(opcode=%u=0x%X, ext=%u=0x%X)", 31u, 31u, fn, fn);
  }
}

}  // namespace

namespace {

// Decodes one MIPS32 instruction and returns the bytes it covers: 4, or 8 when a lui and its
// partner are shown as one macro. With ShowMacros set and a lui at hand it reads eight bytes, so
// Bytes must reach that far.
uint16_t Decode32(const MipsDisasmContext& Ctx, char* Text, uint32_t Address, const uint8_t* Bytes) {
  Out T(Text);
  Decoder D{Ctx, T, Ctx.ShowRegNames ? kNamesOn : kNamesOff};
  MipsBranchTarget = 0;
  const uint32_t W = ReadWord(Ctx, Bytes);
  const uint32_t op = W >> 26, rs = (W >> 21) & 31, rt = (W >> 16) & 31;
  const uint32_t imm = W & 0xFFFF;
  const int32_t simm = SignExtend(W, 16);
  // Indexed by the opcode less 32, loads in the first half and stores in the second. A null entry
  // leads to the unknown form at the end.
  static const char* const kMem[16] = {"lb", "lh", "lwl", "lw", "lbu", "lhu", "lwr", nullptr,
                                       "sb", "sh", "swl", "sw", nullptr, nullptr, "swr", nullptr};
  if (op > 51) {
    T.Add("?\t(opcode=%u=0x%X)", op, op);
    return 4;
  }
  switch (op) {
    case 0: Special(D, Address, W); return 4;
    case 1: Regimm(D, Address, W); return 4;
    case 2:
    case 3:
    case 29: {
      // The field counts words within the 256 MB region that Address lies in. At 0xBFC00000 a
      // field of 0x3F00040 becomes 0x0FC00100, and the target is 0xBFC00100.
      const uint32_t dest = (Address & 0xF0000000) | ((W & 0x3FFFFFF) << 2);
      T.Add("%s ", op == 2 ? "j" : op == 3 ? "jal" : "jalx");
      D.Target(dest);
      MipsBranchTarget = dest;
      // jal and jalx link through $ra; a plain j leaves the tracking as it is.
      if (op != 2) D.Call(31, Address + 4);
      return 4;
    }
    case 4: case 5: case 20: case 21: {
      static const char* const kTwo[] = {"beq", "bne", "beql", "bnel"};
      // Bit 0 of the opcode picks the condition and the range the likely form: opcode 21 gives 1 |
      // 2 = 3, bnel.
      T.Add("%s %s, %s, %+d", kTwo[(op & 1) | (op >= 20 ? 2 : 0)], D.R(rs), D.R(rt), simm * 4 + 4);
      D.Branch(Address + uint32_t(simm * 4 + 4));
      return 4;
    }
    case 6: case 7: case 22: case 23: {
      static const char* const kOne[] = {"blez", "bgtz", "blezl", "bgtzl"};
      T.Add("%s %s, %+d", kOne[(op & 1) | (op >= 22 ? 2 : 0)], D.R(rs), simm * 4 + 4);
      D.Branch(Address + uint32_t(simm * 4 + 4));
      return 4;
    }
    case 8:
    case 9: {
      // Computed before Follow changes anything, because rt is often rs too, as in "addiu $sp,
      // $sp, -32".
      const uint32_t sum = D.Tracked(rs) + uint32_t(simm);
      if (op == 8)
        T.Add("addi %s, %s, %d", D.R(rt), D.R(rs), simm);
      else if (rs == 0)
        T.Add("li %s, 0x%X", D.R(rt), uint32_t(simm));
      else if (simm < 0)
        T.Add("addiu %s, %s, %d", D.R(rt), D.R(rs), simm);
      else
        T.Add("addiu %s, %s, 0x%X", D.R(rt), D.R(rs), imm);
      D.AnnotateFrom(rs, sum);
      // If rs is known the sum becomes the value of rt; if not, rt becomes unknown, so a stale
      // value never feeds an annotation.
      D.Follow(rt, rs, sum);
      return 4;
    }
    case 10: T.Add("slti %s, %s, %+d", D.R(rt), D.R(rs), simm); D.End(rt); return 4;
    case 11: T.Add("sltiu %s, %s, 0x%X", D.R(rt), D.R(rs), imm); D.End(rt); return 4;
    case 12: T.Add("andi %s, %s, 0x%X", D.R(rt), D.R(rs), imm); D.End(rt); return 4;
    case 13:
      if (rs == 0)
        T.Add("li %s, 0x%X", D.R(rt), imm);
      else
        T.Add("ori %s, %s, 0x%X", D.R(rt), D.R(rs), imm);
      // ori zero-extends its half, hence imm and not simm. With rs 0 this is an li, known without
      // any earlier tracking.
      D.Follow(rt, rs, D.Tracked(rs) | imm);
      return 4;
    case 14:
      T.Add("xori %s, %s, 0x%X", D.R(rt), D.R(rs), imm);
      D.Follow(rt, rs, D.Tracked(rs) | imm);
      return 4;
    case 15: {
      if (Ctx.ShowMacros) {
        const uint32_t N = ReadWord(Ctx, Bytes + 4);
        const uint32_t nop = N >> 26, nrs = (N >> 21) & 31, nrt = (N >> 16) & 31;
        // The pair is merged when the second instruction reads and writes the register lui set.
        // Otherwise that register would keep the bare high half, or another one would receive the
        // sum, and the macro would hide this.
        if ((nop == 9 || nop == 13) && nrs == rt && nrt == rt) return LuiPair(D, rt, imm, N, nop == 9);
      }
      T.Add("lui %s, 0x%X", D.R(rt), imm);
      // The high half alone is tracked, so a later load or addiu from this register is annotated
      // even when other instructions stand between them.
      D.Track(rt, imm << 16);
      return 4;
    }
    case 16: Cop0(D, W); return 4;
    case 28: Special2(D, W); return 4;
    case 31: Special3(D, W); return 4;
    case 47: T.Add("cache 0x%X, %d(%s)", rt, simm, D.R(rs)); return 4;
    case 51: D.Pref(rt, simm, rs); return 4;
    default: break;
  }
  if (op >= 32 && op < 48 && kMem[op - 32]) {
    T.Add("%s %s, %d(%s)", kMem[op - 32], D.R(rt), simm, D.R(rs));
    // Annotated before the load ends rt: in "lw $v0, 0($v0)" the base is the register that becomes
    // unknown.
    D.AnnotateFrom(rs, D.Tracked(rs) + uint32_t(simm));
    if (op < 40) D.End(rt);  // a load
    return 4;
  }
  T.Add("?\t(opcode=%u=0x%X)", op, op);
  return 4;
}

// ---------------------------------------------------------------------------------------
// microMIPS

void UnknownMinor(const Decoder& D, uint32_t Major, uint32_t Minor) {
  D.T.Add("?\t(opcode=%u=0x%X=%s minor=%X)", Major, Major, kMajorNames[Major], Minor);
}
void UnknownMajor(const Decoder& D, uint32_t Major) {
  D.T.Add("?\t(opcode=%u=0x%X=%s)", Major, Major, kMajorNames[Major]);
}

// Decodes a 16-bit instruction, whose top six bits select the form. Most register fields have
// three bits and go through kReg16; r95 and r40 are the five-bit ones. The result is 2 in each
// case.
uint16_t MicroMips16(const Decoder& D, uint32_t Address, uint16_t H) {
  Out& T = D.T;
  const uint32_t major = H >> 10;
  const uint32_t r97 = kReg16[(H >> 7) & 7], r64 = kReg16[(H >> 4) & 7], r31 = kReg16[(H >> 1) & 7];
  const uint32_t r95 = (H >> 5) & 31, r40 = H & 31;
  switch (major) {
    case 1:
      T.Add("%s %s, %s, %s", (H & 1) ? "subu16" : "addu16", D.R(r97), D.R(r31), D.R(r64));
      D.End(r97);
      break;
    case 2: {
      const uint32_t f = H & 15;
      // Offset code 15 stands for -1; the other codes are the byte offset itself.
      T.Add("lbu16 %s, %d(%s)", D.R(r97), f == 15 ? -1 : int(f), D.R(r64));
      D.End(r97);
      break;
    }
    case 3:
      // The halfword 0x0C00 moves register 0 to itself and is the 16-bit nop.
      if (r95 == 0 && r40 == 0)
        T.Add("nop");
      else
        T.Add("move16 %s, %s", D.R(r95), D.R(r40));
      D.End(r95);
      break;
    case 9: {
      const uint32_t sa = (H >> 1) & 7;
      // A shift of 0 would be useless, so code 0 means 8.
      T.Add("%s %s, %s, %u", (H & 1) ? "srl16" : "sll16", D.R(r97), D.R(r64), sa ? sa : 8u);
      D.End(r97);
      break;
    }
    case 10: T.Add("lhu16 %s, %u(%s)", D.R(r97), (H & 15u) * 2, D.R(r64)); D.End(r97); break;
    case 11:
      T.Add("andi16 %s, %s, 0x%04X", D.R(r97), D.R(r64), unsigned(kAndi16Values[H & 15]));
      D.End(r97);
      break;
    case 17: {
      const uint32_t rf = kReg16[(H >> 3) & 7], rg = kReg16[H & 7];
      // This group is split by fields of growing width: four bits find the logic and load/store
      // multiple forms, then five bits the jumps and HI/LO moves, then six bits the breakpoints.
      // The order matters, as the wider fields contain the narrower ones.
      const uint32_t m4 = (H >> 6) & 15;
      if (m4 <= 3) {
        static const char* const kLogic[4] = {"not16", "xor16", "and16", "or16"};
        T.Add("%s %s, %s", kLogic[m4], D.R(rf), D.R(rg));
        D.End(rf);
        break;
      }
      if (m4 == 4 || m4 == 5) {
        // The list code is the number of registers after $s0, and $ra is part of it each time:
        // code 2 gives "$s0-$s2, $ra".
        const uint32_t list = (H >> 4) & 3;
        T.Add("%s %s", m4 == 4 ? "lwm16" : "swm16", D.R(16));
        if (list) T.Add("-%s", D.R(16 + list));
        T.Add(", %s, %u(%s)", D.R(31), (H & 15u) * 4, D.R(29));
        // A load multiple changes all registers it names, $ra included; the store form changes
        // none.
        if (m4 == 4)
          for (uint32_t r = 16; r <= 16 + list; ++r) D.End(r);
        if (m4 == 4) D.End(31);
        break;
      }
      const uint32_t m5 = (H >> 5) & 31;
      switch (m5) {
        // The target is recorded but not annotated in the 16-bit register jumps.
        case 12: T.Add("jr16 %s", D.R(r40)); D.JumpThrough(r40, false); return 2;
        case 13: T.Add("jrc16 %s", D.R(r40)); D.JumpThrough(r40, false); return 2;
        case 14:
        case 15:
          T.Add("%s %s", m5 == 14 ? "jalr16" : "jalrs16", D.R(r40));
          D.JumpThrough(r40, false);
          // The call is two bytes long, so its delay slot starts at Address + 2. JumpThrough comes
          // first because the register may be $ra, which Call ends.
          D.Call(31, Address + 2);
          return 2;
        case 16: T.Add("mfhi16 %s", D.R(r40)); D.End(r40); return 2;
        case 18: T.Add("mflo16 %s", D.R(r40)); D.End(r40); return 2;
        case 24:
          T.Add("jraddiusp %u", (H & 31u) * 4);
          // The jump goes through $ra, which the text does not name. The stack pointer is raised
          // by the same instruction and is not followed, so it is ended.
          D.JumpThrough(31);
          D.End(29);
          return 2;
        default: break;
      }
      const uint32_t m6 = (H >> 4) & 63;
      if (m6 == 0x28) {
        T.Add("break16 %d", int(H & 15));
        break;
      }
      if (m6 == 0x2C) {
        T.Add("sdbbp16 %d", int(H & 15));
        break;
      }
      UnknownMinor(D, major, m6);
      break;
    }
    case 18: T.Add("lwsp %s, %u(%s)", D.R(r95), (H & 31u) * 4, D.R(29)); D.End(r95); break;
    case 19:
      if (H & 1) {
        // Nine bits counting words. The values -2 to 1 are not needed and their codes extend the
        // range instead: 0 and 1 mean 256 and 257, 510 and 511 mean -258 and -257. Code 508 is 508
        // - 512 = -4 and prints -16 bytes.
        const uint32_t f = (H >> 1) & 0x1FF;
        int32_t v;
        if (f <= 1)
          v = int32_t(f) + 256;
        else if (f <= 255)
          v = int32_t(f);
        else if (f <= 509)
          v = int32_t(f) - 512;
        else
          v = int32_t(f) - 768;  // 510 and 511: -258 and -257
        if (D.Names == kNamesOn)
          T.Add("addiusp %d", v * 4);
        else
          T.Add("addiu %s, %s, %d", D.R(29), D.R(29), v * 4);
        D.End(29);
      } else {
        // The four-bit signed immediate sits above bit 0, so the halfword is shifted first: code
        // 15 gives -1.
        T.Add("addius5 %s, %d", D.R(r95), SignExtend(H >> 1, 4));
        D.End(r95);
      }
      break;
    case 26: T.Add("lw16 %s, %u(%s)", D.R(r97), (H & 15u) * 4, D.R(r64)); D.End(r97); break;
    case 27:
      if (H & 1)
        T.Add("addiur1sp %s, %u", D.R(r97), ((H >> 1) & 63u) * 4);
      else
        T.Add("addiur2 %s, %s, 0x%04X", D.R(r97), D.R(r64), unsigned(kAddiur2Values[(H >> 1) & 7]));
      D.End(r97);
      break;
    case 33:
      if (H & 1) {
        UnknownMinor(D, major, H & 1);
        break;
      }
      T.Add("movep %s, %s, %s, %s", D.R(kMovepFirst[(H >> 7) & 7]), D.R(kMovepSecond[(H >> 7) & 7]),
            D.R(kMovepSource[(H >> 1) & 7]), D.R(kMovepSource[(H >> 4) & 7]));
      // One movep writes two registers, so both are ended.
      D.End(kMovepFirst[(H >> 7) & 7]);
      D.End(kMovepSecond[(H >> 7) & 7]);
      break;
    // The stores use kRegStore16, where code 0 is the zero register, so clearing memory needs no
    // other register. The offset is scaled by the access size: 1 here, 2 for sh16 and 4 for sw16.
    case 34: T.Add("sb16 %s, %u(%s)", D.R(kRegStore16[(H >> 7) & 7]), H & 15u, D.R(r64)); break;
    case 42: T.Add("sh16 %s, %u(%s)", D.R(kRegStore16[(H >> 7) & 7]), (H & 15u) * 2, D.R(r64)); break;
    case 58: T.Add("sw16 %s, %u(%s)", D.R(kRegStore16[(H >> 7) & 7]), (H & 15u) * 4, D.R(r64)); break;
    case 50: T.Add("swsp %s, %u(%s)", D.R(r95), (H & 31u) * 4, D.R(29)); break;
    case 35:
    case 43: {
      // The distance is counted from the next instruction, in halfwords. A field of 0x7F gives -2,
      // and Address + 2 - 2 is the branch itself. Unlike the MIPS32 branches, the text shows the
      // distance without the instruction's length.
      const int32_t off = SignExtend(H, 7) * 2;
      T.Add("%s %s, %+d", major == 35 ? "beqz16" : "bnez16", D.R(r97), off);
      D.Branch(Address + 2 + uint32_t(off));
      break;
    }
    case 51: {
      const int32_t off = SignExtend(H, 10) * 2;
      T.Add("b16 %+d", off);
      D.Branch(Address + 2 + uint32_t(off));
      break;
    }
    case 59: {
      const uint32_t f = H & 0x7F;
      // Code 0x7F stands for -1, so the range is -1 to 126.
      T.Add("%s %s, %d", D.Names == kNamesOn ? "li16" : "li", D.R(r97), f == 0x7F ? -1 : int(f));
      D.End(r97);
      break;
    }
    default: UnknownMajor(D, major); break;
  }
  return 2;
}

void Pool32Axf(const Decoder& D, uint32_t Address, uint32_t W) {
  Out& T = D.T;
  const uint32_t rt = (W >> 21) & 31, rs = (W >> 16) & 31;
  const uint32_t ext = (W >> 6) & 0x3FF;
  // The CP0 moves keep the select number in bits 11 to 13, which the mask leaves out. They are
  // tested before the switch because those bits are part of ext and would change its value; bit 9
  // tells mtc0 from mfc0.
  if ((W & 0xC7FF) == 0x00FC || (W & 0xC7FF) == 0x02FC) {
    if (!(W & 0x200)) D.End(rt);  // mfc0
    return D.Cp0Move((W & 0x200) ? "mtc0" : "mfc0", rt, rs, (W >> 11) & 7);
  }
  // teq keeps a trap code in the top four bits of ext, so just the lower six are compared.
  if ((ext & 0x3F) == 0) {
    T.Add("teq %s, %s", D.R(rs), D.R(rt));
    return;
  }
  auto pair = [&](const char* Op) { T.Add("%s %s, %s", Op, D.R(rs), D.R(rt)); };
  auto unary = [&](const char* Op) {
    T.Add("%s %s, %s", Op, D.R(rt), D.R(rs));
    D.End(rt);
  };
  // rt is the link register and is left out of the text when it is $ra. The target is read before
  // Call ends the link register, which may be the same as rs.
  auto jump = [&](const char* Op) {
    if (rt == 31)
      T.Add("%s %s", Op, D.R(rs));
    else
      T.Add("%s %s, %s", Op, D.R(rt), D.R(rs));
    D.JumpThrough(rs);
    D.Call(rt, Address + 4);
  };
  switch (ext) {
    case 0x22C: pair("mult"); return;
    case 0x26C: pair("multu"); return;
    case 0x2AC: pair("div"); return;
    case 0x2EC: pair("divu"); return;
    case 0x32C: pair("madd"); return;
    case 0x36C: pair("maddu"); return;
    case 0x3AC: pair("msub"); return;
    case 0x3EC: pair("msubu"); return;
    case 0x12C: unary("clo"); return;
    case 0x16C: unary("clz"); return;
    case 0x0AC: unary("seb"); return;
    case 0x0EC: unary("seh"); return;
    case 0x1EC: unary("wsbh"); return;
    case 0x1AC: T.Add("rdhwr %s, $%u", D.R(rt), rs); D.End(rt); return;
    case 0x03C: jump("jalr"); return;
    case 0x07C: jump("jalr.hb"); return;
    case 0x13C: jump("jalrs"); return;
    case 0x17C: jump("jalrs.hb"); return;
    case 0x035: T.Add("mfhi %s", D.R(rs)); D.End(rs); return;
    case 0x075: T.Add("mflo %s", D.R(rs)); D.End(rs); return;
    case 0x0B5: T.Add("mthi %s", D.R(rs)); return;
    case 0x0F5: T.Add("mtlo %s", D.R(rs)); return;
    case 0x11D:
    case 0x15D:
      if (rs == 0)
        T.Add("%s", ext == 0x11D ? "di" : "ei");
      else
        T.Add("%s %s", ext == 0x11D ? "di" : "ei", D.R(rs));
      // The register receives the old Status; for register 0 this does nothing.
      D.End(rs);
      return;
    case 0x22D: T.Add("syscall %u", (W >> 16) & 0x3FF); return;
    case 0x24D: T.Add("wait %u", (W >> 16) & 0x3FF); return;
    case 0x36D: T.Add("sdbbp %u", (W >> 16) & 0x3FF); return;
    case 0x00D: T.Add("tlbp"); return;
    case 0x04D: T.Add("tlbr"); return;
    case 0x08D: T.Add("tlbwi"); return;
    case 0x0CD: T.Add("tlbwr"); return;
    case 0x3CD:
      T.Add("eret");
      MipsBranchTarget = D.C.Epc;
      return;
    case 0x38D: T.Add("deret"); return;
    case 0x1AD: T.Add("sync 0x%X", rs); return;
    default: UnknownMinor(D, 0, ext); return;
  }
}

// Major opcode 0, selected by the low six bits and, in some groups, by the four bits from bit 6. A
// break out of the switch leads to the unknown form at the end.
void Pool32A(const Decoder& D, uint32_t Address, uint32_t W) {
  Out& T = D.T;
  const uint32_t rt = (W >> 21) & 31, rs = (W >> 16) & 31, rd = (W >> 11) & 31;
  const uint32_t m6 = W & 63, sub = (W >> 6) & 15;
  switch (m6) {
    case 0x00: {
      if (W & 0x400) break;
      static const char* const kShift[4] = {"sll", "srl", "sra", "rotr"};
      if (sub > 3) break;
      // In this group rt is the destination and rd holds the shift amount, so the test for a shift
      // into register 0 looks at rt.
      if (sub == 0 && rt == 0) {
        // sll $0, $x, sa: the no-operation forms by their shift (source ignored, as in MIPS32).
        if (rd == 0) { T.Add("nop"); return; }
        if (rd == 1) { T.Add("ssnop"); return; }
        if (rd == 3) { T.Add("ehb"); return; }
        if (rd == 5) { T.Add("pause"); return; }
        T.Add("?\t(opcode=%u=0x%X, shf=%u=0x%X, fcn=%u=0x%X)", 0u, 0u, rd, rd, 0u, 0u);
        return;
      }
      T.Add("%s %s, %s, %u", kShift[sub], D.R(rt), D.R(rs), rd);
      D.End(rt);
      return;
    }
    case 0x10: {
      if (W & 0x400) break;
      static const char* const kOps[16] = {"sllv", "srlv", "srav", "rotrv", "add", "addu",
                                           "sub",  "subu", "mul",  "and",   "or",  "nor",
                                           "xor",  "slt",  "sltu", nullptr};
      if (!kOps[sub]) break;
      // The first four entries are variable shifts, which print the value (rt) before the amount
      // (rs); the rest print rs first.
      if (sub <= 3)
        T.Add("%s %s, %s, %s", kOps[sub], D.R(rd), D.R(rt), D.R(rs));
      else if (sub == 5 && rt == 0)
        T.Add("move %s, %s", D.R(rd), D.R(rs));
      else
        T.Add("%s %s, %s, %s", kOps[sub], D.R(rd), D.R(rs), D.R(rt));
      D.End(rd);
      return;
    }
    case 0x18:
      if (W & 0x400) break;
      if (sub == 0 || sub == 1) {
        T.Add("%s %s, %s, %s", sub ? "movz" : "movn", D.R(rd), D.R(rs), D.R(rt));
        D.End(rd);
        return;
      }
      if (sub == 4) {
        T.Add("lwxs %s, %s(%s)", D.R(rd), D.R(rt), D.R(rs));
        D.End(rd);
        return;
      }
      break;
    case 0x2C:
      T.Add("ext %s, %s, %d, %d", D.R(rt), D.R(rs), int((W >> 6) & 31), int(rd) + 1);
      D.End(rt);
      return;
    case 0x0C:
      // The rd field is the top bit of the target field, as in the MIPS32 form, so the size is
      // worked out from both ends.
      T.Add("ins %s, %s, %d, %d", D.R(rt), D.R(rs), int((W >> 6) & 31),
            int(rd) - int((W >> 6) & 31) + 1);
      D.End(rt);
      return;
    case 0x07: T.Add("break %u", (W >> 6) & 0xFFFFF); return;
    case 0x3C: Pool32Axf(D, Address, W); return;
    default: break;
  }
  UnknownMinor(D, 0, m6);
}

// Decodes one microMIPS instruction and returns its length: 2, 4, or 8 for a lui pair. With
// ShowMacros a lui needs eight readable bytes.
uint16_t DecodeMicroMips(const MipsDisasmContext& Ctx, char* Text, uint32_t Address, const uint8_t* Bytes) {
  Out T(Text);
  Decoder D{Ctx, T, Ctx.ShowRegNames ? kNamesOn : kNamesOff};
  MipsBranchTarget = 0;
  Address &= ~1u;  // the ISA-mode bit of a PC
  const uint16_t H = ReadHalf(Ctx, Bytes);
  const uint32_t major = H >> 10;
  // The low three bits of the major opcode give the length: 1 to 3 mark a 16-bit instruction. It
  // is handed on before the second halfword is read, so two bytes are enough for it.
  const uint32_t low = major & 7;
  if (low >= 1 && low <= 3) return MicroMips16(D, Address, H);

  const uint32_t W = uint32_t(H) << 16 | ReadHalf(Ctx, Bytes + 2);
  // The 32-bit forms have rt above rs, the reverse of MIPS32.
  const uint32_t rt = (W >> 21) & 31, rs = (W >> 16) & 31;
  const uint32_t imm = W & 0xFFFF;
  const int32_t simm = SignExtend(W, 16), off12 = SignExtend(W, 12);
  auto mem = [&](const char* Op) {
    T.Add("%s %s, %d(%s)", Op, D.R(rt), simm, D.R(rs));
    D.AnnotateFrom(rs, D.Tracked(rs) + uint32_t(simm));
    // The first letter of the mnemonic decides whether rt is overwritten, so a name passed to mem
    // must begin with l exactly when it is a load. The annotation comes first, because the base
    // may be the same register.
    if (Op[0] == 'l') D.End(rt);  // a load
  };
  auto longJump = [&](const char* Op, uint32_t Dest) {
    T.Add("%s ", Op);
    D.Target(Dest);
    MipsBranchTarget = Dest;
  };
  switch (major) {
    case 0: Pool32A(D, Address, W); break;
    case 5: mem("lbu"); break;
    case 6: mem("sb"); break;
    case 7: mem("lb"); break;
    case 13: mem("lhu"); break;
    case 14: mem("sh"); break;
    case 15: mem("lh"); break;
    case 62: mem("sw"); break;
    case 63: mem("lw"); break;
    case 8: {
      const uint32_t minor = (W >> 12) & 15;
      switch (minor) {
        case 1:
          T.Add("lwp %s, %d(%s)", D.R(rt), off12, D.R(rs));
          // A pair load fills rt and the register after it.
          D.End(rt);
          D.End(rt + 1);
          break;
        case 9: T.Add("swp %s, %d(%s)", D.R(rt), off12, D.R(rs)); break;
        case 5:
        case 13:
          T.Add("%s ", minor == 5 ? "lwm" : "swm");
          D.RegList(rt);
          T.Add("%d(%s)", off12, D.R(rs));
          if (minor == 5) {  // every register of the list, whatever its form
            for (uint32_t r = 16; r <= 23; ++r) D.End(r);
            D.End(30);
            D.End(31);
          }
          break;
        case 6: T.Add("cache 0x%X, %d(%s)", rt, off12, D.R(rs)); break;
        default:
          T.Add("?\t(opcode=%u=0x%X=%s minor=0x%X)", major, major, kMajorNames[major], minor);
      }
      break;
    }
    case 24: {
      const uint32_t minor = (W >> 12) & 15;
      switch (minor) {
        case 3: T.Add("ll %s, %d(%s)", D.R(rt), off12, D.R(rs)); D.End(rt); break;
        // sc is a store, but it also writes its success flag into rt.
        case 11: T.Add("sc %s, %d(%s)", D.R(rt), off12, D.R(rs)); D.End(rt); break;
        case 14: T.Add("lwu %s, %d(%s)", D.R(rt), off12, D.R(rs)); D.End(rt); break;
        case 2: D.Pref(rt, off12, rs); break;
        default:
          T.Add("?\t(opcode=%u=0x%X=%s minor=0x%X)", major, major, kMajorNames[major], minor);
      }
      break;
    }
    case 12: {
      // Taken before Follow writes rt, which may be the same register as rs.
      const uint32_t sum = D.Tracked(rs) + uint32_t(simm);
      if (rs == 0)
        T.Add("li %s, 0x%X", D.R(rt), uint32_t(simm));
      else if (simm < 0)
        T.Add("addiu %s, %s, %d", D.R(rt), D.R(rs), simm);
      else
        T.Add("addiu %s, %s, 0x%X", D.R(rt), D.R(rs), imm);
      D.AnnotateFrom(rs, sum);
      D.Follow(rt, rs, sum);
      break;
    }
    case 20:
      if (rs == 0)
        T.Add("li %s, 0x%X", D.R(rt), imm);
      else
        T.Add("ori %s, %s, 0x%X", D.R(rt), D.R(rs), imm);
      D.Follow(rt, rs, D.Tracked(rs) | imm);
      break;
    case 28:
      T.Add("xori %s, %s, 0x%X", D.R(rt), D.R(rs), imm);
      D.Follow(rt, rs, D.Tracked(rs) | imm);
      break;
    case 52: T.Add("andi %s, %s, 0x%X", D.R(rt), D.R(rs), imm); D.End(rt); break;
    case 36: T.Add("slti %s, %s, 0x%X", D.R(rt), D.R(rs), uint32_t(simm)); D.End(rt); break;
    case 44: T.Add("sltiu %s, %s, 0x%X", D.R(rt), D.R(rs), imm); D.End(rt); break;
    case 16: {
      static const char* const kBranch[8] = {"bltz", "bltzal", "bgez", "bgezal",
                                             "blez", "bnezc",  "bgtz", "beqzc"};
      // The values below 8 are branches named by this index; the larger ones use the same field
      // for unrelated instructions.
      if (rt < 8) {
        // bgezal on register 0 is taken each time, hence the name bal.
        if (rt == 3 && rs == 0)
          T.Add("bal %+d", simm * 2);
        else
          T.Add("%s %s, %+d", kBranch[rt], D.R(rs), simm * 2);
        // The distance counts halfwords from the end of the instruction: a field of -2 prints -4
        // and targets the branch itself.
        D.Branch(Address + 4 + uint32_t(simm * 2));
        if (rt == 1 || rt == 3) D.Call(31, Address + 4);  // bltzal, bgezal
        break;
      }
      if (rt == 8) {
        T.Add("tlti %s, %d", D.R(rs), simm);
        break;
      }
      if (rt == 13) {
        if (Ctx.ShowMacros) {
          const uint32_t N = uint32_t(ReadHalf(Ctx, Bytes + 4)) << 16 | ReadHalf(Ctx, Bytes + 6);
          const uint32_t nmajor = N >> 26, nrs = (N >> 16) & 31, nrt = (N >> 21) & 31;
          if ((nmajor == 12 || nmajor == 20) && nrs == rs) return LuiPair(D, nrt, imm, N, nmajor == 12);
        }
        T.Add("lui %s, 0x%X", D.R(rs), imm);
        // Tracked as in MIPS32, so addresses built from this register later can be annotated.
        D.Track(rs, imm << 16);
        break;
      }
      if (rt == 16) {
        T.Add("synci 0x%X, %d(%s)", 0x1Fu, simm, D.R(rs));
        break;
      }
      UnknownMinor(D, major, rt);
      break;
    }
    case 37:
    case 45: {
      // These two print the destination with its symbol in place of a distance. A beq of register
      // 0 with itself is shown as b, since it is taken each time.
      const uint32_t dest = Address + 4 + uint32_t(simm * 2);
      if (major == 37 && rs == 0 && rt == 0)
        T.Add("b ");
      else
        T.Add("%s %s, %s, ", major == 37 ? "beq" : "bne", D.R(rs), D.R(rt));
      D.Target(dest);
      MipsBranchTarget = dest;
      break;
    }
    // The 26-bit field counts halfwords, which covers 27 bits, so the top five bits come from
    // Address. jalx further down leads to MIPS32 code and counts words, so it keeps just the top
    // four.
    case 61: longJump("jal", (Address & 0xF8000000) + (W & 0x3FFFFFF) * 2); D.Call(31, Address + 4); break;
    case 53: longJump("j", (Address & 0xF8000000) + (W & 0x3FFFFFF) * 2); break;
    case 29: longJump("jals", (Address & 0xF8000000) + (W & 0x3FFFFFF) * 2); D.Call(31, Address + 4); break;
    case 60: longJump("jalx", (Address & 0xF0000000) + (W & 0x3FFFFFF) * 4); D.Call(31, Address + 4); break;
    default: UnknownMajor(D, major); break;
  }
  return 4;
}

// A call's registers end behind its delay slot, or before any other instruction the listing
// goes on with (it went elsewhere).
template <typename Decode>
uint16_t Tracked(const MipsDisasmContext& Ctx, uint32_t Address, Decode Run) {
  MipsTracking* t = Ctx.Tracking;
  // Read before Run, which may decode another call and store its own set there.
  const uint32_t pending = t ? t->EndAfterSlot : 0;
  const bool slot = pending && t->Slot == Address;
  // A listing that did not go on at the delay slot still has the called function behind it, so the
  // registers are dropped before anything is annotated from them.
  if (pending && !slot) {
    t->Known &= ~pending;
    t->EndAfterSlot = 0;
  }
  const uint16_t n = Run();
  if (slot) {
    // After a call at 0x1000 the instruction at 0x1004 still sees its arguments; they are dropped
    // here, once it is decoded, along with what it wrote to those registers.
    t->Known &= ~pending;
    // If the slot's instruction was itself a call, Slot has moved on and the new set must stay
    // pending.
    if (t->Slot == Address) t->EndAfterSlot = 0;
  }
  return n;
}

}  // namespace

uint16_t MipsDisassemble32(const MipsDisasmContext& Ctx, char* Text, uint32_t Address,
                           const uint8_t* Bytes) {
  return Tracked(Ctx, Address, [&] { return Decode32(Ctx, Text, Address, Bytes); });
}

uint16_t MipsDisassembleMicroMips(const MipsDisasmContext& Ctx, char* Text, uint32_t Address,
                                  const uint8_t* Bytes) {
  // Bit 0 is cleared here as well, since the decoder stores Slot from the cleared address and the
  // comparison would otherwise fail for an odd one.
  return Tracked(Ctx, Address & ~1u, [&] { return DecodeMicroMips(Ctx, Text, Address, Bytes); });
}

uint16_t MipsDisassemble(const MipsDisasmContext& Ctx, char* Text, int Space, uint32_t Address,
                         const uint8_t* Bytes, uint16_t* Length) {
  Text[0] = 0;
  MipsBranchTarget = 0;
  uint16_t n;
  // MIPS32 code is word-aligned, so an address with either low bit set is taken as microMIPS
  // without asking. An aligned one is MIPS32 unless the callback says otherwise; a null callback
  // means MIPS32.
  if ((Address & 3) == 0 && !(Ctx.IsMicroMipsAt && Ctx.IsMicroMipsAt(Space, Address)))
    n = MipsDisassemble32(Ctx, Text, Address, Bytes);
  else
    n = MipsDisassembleMicroMips(Ctx, Text, Address, Bytes);
  if (Length) *Length = n;
  return n;
}

namespace {
// The lengths of a microMIPS call at Bytes and of the delay slot it takes; {0, 0}: no call.
struct CallShape {
  uint16_t Call, Slot;
};
// Recognises calls by their bits alone and writes no text. Two bytes are enough for major opcode
// 17; otherwise four are read.
CallShape MicroMipsCallAt(const MipsDisasmContext& Ctx, const uint8_t* Bytes) {
  const uint16_t H = ReadHalf(Ctx, Bytes);
  const uint32_t major = H >> 10;
  if (major == 17) {  // POOL16C: jalr16 and jalrs16
    const uint32_t m5 = (H >> 5) & 31;
    // The forms with an s in the name take a 16-bit delay slot, the others a 32-bit one, so both
    // lengths follow from the call.
    if (m5 == 14) return {2, 4};
    if (m5 == 15) return {2, 2};
    return {0, 0};
  }
  const uint32_t W = uint32_t(H) << 16 | ReadHalf(Ctx, Bytes + 2);
  const uint32_t rt = (W >> 21) & 31;
  switch (major) {
    case 61:  // jal
    case 60:  // jalx
      return {4, 4};
    case 29:  // jals
      return {4, 2};
    case 16:  // POOL32I: the branch-and-link forms
      if (rt == 1 || rt == 3) return {4, 4};
      if (rt == 0x11 || rt == 0x13) return {4, 2};
      return {0, 0};
    case 0:  // POOL32AXf: jalr, jalr.hb, jalrs, jalrs.hb with a link register
      // Without a link register the instruction is a plain jump and leaves no return address.
      if ((W & 0x3F) != 0x3C || rt == 0) return {0, 0};
      switch ((W >> 6) & 0x3FF) {
        case 0x03C:
        case 0x07C: return {4, 4};
        case 0x13C:
        case 0x17C: return {4, 2};
        default: return {0, 0};
      }
    default: return {0, 0};
  }
}
}  // namespace

// Bytes must point 8 bytes before the return address. The result is how far back the call starts,
// or 0 when no microMIPS call fits; MIPS32 has a fixed 4-byte call and slot, so nothing is read
// for it.
uint16_t MipsCallDistance(const MipsDisasmContext& Ctx, bool MicroMips, const uint8_t* Bytes) {
  if (!MicroMips) return 8;
  for (const uint16_t Distance : {8, 6, 4}) {
    const CallShape Shape = MicroMipsCallAt(Ctx, Bytes + 8 - Distance);
    // The call and its slot must end exactly at the return address. A jals takes 4 + 2 = 6 bytes
    // and is found at Bytes + 2. Longer distances are tried first, so the farthest fit wins.
    if (Shape.Call && Shape.Call + Shape.Slot == Distance) return Distance;
  }
  return 0;
}

// Length of the call at Bytes together with its delay slot, which is the distance to its return
// address; 0 when there is no call.
uint16_t MipsCallLength(const MipsDisasmContext& Ctx, bool MicroMips, const uint8_t* Bytes) {
  if (MicroMips) {
    const CallShape Shape = MicroMipsCallAt(Ctx, Bytes);
    return uint16_t(Shape.Call + Shape.Slot);
  }
  const uint32_t W = ReadWord(Ctx, Bytes);
  const uint32_t op = W >> 26, rt = (W >> 16) & 31, rd = (W >> 11) & 31;
  // A jalr with rd 0 keeps no return address and does not count as a call.
  const bool call = op == 3 || op == 0x1D ||                  // jal, jalx
                    (op == 0 && (W & 0x3F) == 9 && rd != 0) ||  // jalr (jalr.hb) that links
                    (op == 1 && rt >= 0x10 && rt <= 0x13);      // bltzal, bgezal (bal), bltzall, bgezall
  return call ? 8 : 0;
}

// The mask keeps the index within the table for any argument.
const char* MicroMipsMajorName(uint32_t Major) { return kMajorNames[Major & 63]; }

const char* MipsPrefHintName(uint32_t Hint) {
  switch (Hint) {
    case 0: return "load";
    case 1: return "store";
    case 2: return "L1LRU";
    case 4: return "load_streamed";
    case 5: return "store_streamed";
    case 6: return "load_retained";
    case 7: return "store_retained";
    case 25: return "writeback_invalidate";
    case 30: return "PrepareForStore";
    default: break;
  }
  // Hints without a name are returned in one shared buffer: the text lasts until the next such
  // call, so two of them cannot go into one format, and calls must not overlap between threads.
  static char buf[16];
  std::snprintf(buf, sizeof buf, "%u", Hint);
  return buf;
}
