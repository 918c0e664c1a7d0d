/*
 * Executes Thumb instructions one at a time on the register and flag state inherited from
 * ArchitecturalCore. Execute fetches a halfword and hands it to ExecuteFetched, which decodes on
 * the top five bits and passes some groups on to ExecuteDataProcessing, ExecuteMisc or Execute32;
 * the path that finishes an instruction counts it as retired and returns its cycles. Data accesses
 * go through Load and Store, which divide the Private Peripheral Bus from memory, and a false from
 * either ends the instruction in Abort. ReadPc and Pc are set before decoding, so the later stages
 * depend on ExecuteFetched having run first.
 */
#include "Armv6mCore.h"

namespace pvsim::armv6m {

using cortexm::ArchitecturalCore;
using cortexm::CoreProfile;

namespace {
constexpr uint32_t kN = 1u << 31, kZ = 1u << 30, kC = 1u << 29, kV = 1u << 28;
constexpr uint32_t kThumb = 1u << 24;
constexpr uint32_t kPpbStart = 0xE0000000, kPpbEnd = 0xE0100000;
constexpr uint32_t kScsStart = 0xE000E000, kScsEnd = 0xE000F000;
constexpr uint32_t kScbCcr = 0xE000ED14, kUnalignTrp = 1u << 3;

uint32_t BitCount(uint32_t List) { return uint32_t(__builtin_popcount(List)); }

}  // namespace

Armv6mCore::Armv6mCore(SparseMemory& Bus, const CoreProfile& P, const Armv6mTiming& Timing)
    : ArchitecturalCore(Bus, P), Time(Timing) {
  Profile.ArmV7M = false;  // a core of a later architecture sets it again
  ExceptionCycles = Time.Exception;
  // Comes last, with Profile, Time and ExceptionCycles in place. During construction a virtual
  // call reaches this class's version, not that of a derived core.
  Reset(false);
}

bool Armv6mCore::ConditionPassed(uint32_t Cond) const {
  const bool N = Xpsr & kN, Z = Xpsr & kZ, C = Xpsr & kC, V = Xpsr & kV;
  bool Result = false;
  // The upper three bits pick the test and the low bit inverts it: EQ (0) and NE (1) share the Z
  // case, and LE (13) is the inverse of case 6, GT.
  switch (Cond >> 1) {
    case 0: Result = Z; break;
    case 1: Result = C; break;
    case 2: Result = N; break;
    case 3: Result = V; break;
    case 4: Result = C && !Z; break;
    case 5: Result = N == V; break;
    case 6: Result = N == V && !Z; break;
    // Returns at once, because the inversion below would turn 15 into a condition that fails.
    default: return true;
  }
  return (Cond & 1) ? !Result : Result;
}
uint32_t Armv6mCore::Get(uint32_t N) const {
  if (N <= 12) return R[N];
  // Handler mode uses Msp whatever Control says; bit 1 of Control selects Psp in thread mode only.
  if (N == 13) return (InHandlerMode() || !(Control & 2)) ? Msp : Psp;
  if (N == 14) return Lr;
  return ReadPc;
}

// An N of 15 has no effect here, so a caller that can target the PC must write Pc itself, as the
// high-register ADD and MOV do.
void Armv6mCore::Set(uint32_t N, uint32_t Value) {
  if (N <= 12)
    R[N] = Value;
  else if (N == 13)
    CurrentSp() = Value & ~3u;
  else if (N == 14)
    Lr = Value;
}

void Armv6mCore::SetNz(uint32_t Value) {
  // The sign bit of Value is already at the position of N. C and V stay as they were, which the
  // logical instructions and MULS rely on.
  Xpsr = (Xpsr & ~(kN | kZ)) | (Value & kN) | (Value ? 0 : kZ);
}

void Armv6mCore::SetC(bool C) { Xpsr = C ? (Xpsr | kC) : (Xpsr & ~kC); }

// Subtraction comes through here as X + ~Y + 1, so C means "no borrow": 5 - 3 sums to 0x100000002,
// giving 2 with C set, while 3 - 5 gives 0xFFFFFFFE with C clear.
uint32_t Armv6mCore::AddWithCarry(uint32_t X, uint32_t Y, bool Carry) {
  const uint64_t Unsigned = uint64_t(X) + Y + (Carry ? 1 : 0);
  const int64_t Signed = int64_t(int32_t(X)) + int32_t(Y) + (Carry ? 1 : 0);
  const uint32_t Result = uint32_t(Unsigned);
  SetNz(Result);
  SetC(Unsigned >> 32);
  // V is set when the 32-bit result, read as signed, differs from the exact sum: 0x7FFFFFFF + 1 is
  // 2147483648 exactly but reads back as -2147483648.
  Xpsr = int64_t(int32_t(Result)) != Signed ? (Xpsr | kV) : (Xpsr & ~kV);
  return Result;
}

void Armv6mCore::BxWritePc(uint32_t Target) {
  // Only handler mode treats a target of 0xFxxxxxxx as an exception return; in thread mode it is
  // an ordinary branch address.
  if (InHandlerMode() && (Target >> 28) == 0xF) {
    ExceptionReturn(Target);
    return;
  }
  // Without the Thumb bit the next instruction faults (INVSTATE).
  Xpsr = (Target & 1) ? (Xpsr | kThumb) : (Xpsr & ~kThumb);
  Pc = Target & ~1u;
}

bool Armv6mCore::PlainRead(PageCache& Cache, uint32_t Address, uint32_t Size, uint32_t* Value) {
  const uint32_t In = Address % SparseMemory::kPlainPageSize;
  // An access that runs over the end of the page can't be served from one cached page, so BusRead
  // takes the slower way.
  if (In + Size > SparseMemory::kPlainPageSize) return false;
  const uint32_t Base = Address - In;
  if (Cache.Base != Base || Cache.Layout != Memory.LayoutGeneration()) {
    // A null result is cached too, so a page that is not plain memory is not looked up again until
    // the page or the layout changes.
    Cache.Bytes = Memory.PlainPage(Address);
    Cache.Base = Base;
    Cache.Layout = Memory.LayoutGeneration();
  }
  if (!Cache.Bytes) return false;
  uint32_t V = 0;
  // Starting from the highest byte assembles the value in little-endian order: bytes 0x34, 0x12
  // become 0x1234.
  for (uint32_t i = Size; i-- > 0;) V = V << 8 | Cache.Bytes[In + i];
  *Value = V;
  return true;
}

bool Armv6mCore::BusRead(PageCache& Cache, uint32_t Address, uint32_t Size, uint32_t* Value) {
  if (PlainRead(Cache, Address, Size, Value)) return true;
  // Zeroed so that a read of one or two bytes leaves the upper part of the value zero.
  uint8_t B[4] = {};
  // A count short of Size is a fault, and *Value is then left untouched.
  if (Memory.Read(Address, B, Size, Size) != Size) return false;
  *Value = uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24;
  return true;
}

bool Armv6mCore::Aligned(uint32_t Address, uint32_t Size, bool Single) {
  // The mask works because Size is a power of two: address 0x1002 with Size 4 leaves 2, so it is
  // unaligned.
  if (!(Address & (Size - 1))) return true;
  // ARMv7-M and later: a single load or store may be unaligned (not to the Private
  // Peripheral Bus) unless CCR.UNALIGN_TRP traps it.
  return Single && Profile.ArmV7M && !(Address >= kPpbStart && Address < kPpbEnd) &&
         !(ReadSystemRegister(kScbCcr) & kUnalignTrp);
}

bool Armv6mCore::Load(uint32_t Address, uint32_t Size, uint32_t* Value, bool Single) {
  if (!Aligned(Address, Size, Single)) return false;
  if (Address & (Size - 1)) {  // an unaligned access: byte by byte, as the bus makes it
    uint32_t V = 0;
    for (uint32_t i = Size; i-- > 0;) {
      uint32_t Byte = 0;
      // A fault on any byte returns before *Value is written, so the caller never sees a partly
      // assembled word.
      if (!BusRead(DataPage, Address + i, 1, &Byte)) return false;
      V = V << 8 | Byte;
    }
    *Value = V;
  } else if (Address >= kPpbStart && Address < kPpbEnd) {
    uint32_t Word = 0;
    // System registers are read as whole words and narrowed afterwards; a byte at offset 1 is
    // taken with a shift of 8.
    if (Address >= kScsStart && Address < kScsEnd) Word = ReadSystemRegister(Address & ~3u);
    // Size 4 is handled apart below because the mask would need a shift by 32, which C++ leaves
    // undefined.
    const uint32_t Shift = 8 * (Address & 3);
    *Value = Size == 4 ? Word : (Word >> Shift) & ((1u << (8 * Size)) - 1);
  } else if (!BusRead(DataPage, Address, Size, Value)) {
    return false;
  }
  // Reached only by an access that completed; a faulting one is not noted.
  NoteAccess(Address, Size, false);
  return true;
}

bool Armv6mCore::Store(uint32_t Address, uint32_t Size, uint32_t Value, bool Single) {
  if (!Aligned(Address, Size, Single)) return false;
  if (Address >= kPpbStart && Address < kPpbEnd) {
    if (Address >= kScsStart && Address < kScsEnd) {
      const uint32_t At = Address & ~3u;
      uint32_t Word = Value;
      if (Size < 4) {  // the other bytes of the register keep their value
        // For a byte at offset 2, Shift is 16 and Mask is 0x00FF0000, so only that byte of the
        // register's word is replaced.
        const uint32_t Shift = 8 * (Address & 3), Mask = ((1u << (8 * Size)) - 1) << Shift;
        Word = (ReadSystemRegister(At) & ~Mask) | ((Value << Shift) & Mask);
      }
      WriteSystemRegister(At, Word);
    }
  } else {
    const uint8_t B[4] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16),
                          uint8_t(Value >> 24)};
    // An unaligned store that Aligned let through goes to the bus one byte at a time.
    const uint32_t Width = (Address & (Size - 1)) ? 1 : Size;
    if (Memory.Write(Address, B, Size, Width) != Size) return false;
  }
  NoteAccess(Address, Size, true);
  return true;
}

uint16_t Armv6mCore::CodeHalfword(uint32_t Address) {
  uint32_t Value = 0;
  // A failed read gives 0, which a caller can't tell from a real halfword 0; Execute calls BusRead
  // itself because it must see the failure.
  return BusRead(CodePage, Address, 2, &Value) ? uint16_t(Value) : 0;
}

// At: the return address the exception stacks (the faulting instruction, or the one after
// an escalated SVC).
uint32_t Armv6mCore::Abort(uint32_t At) {
  // Set before Fault, which stacks it as the return address. Callers return Abort's result
  // directly and so skip their own count of a retired instruction.
  Pc = At;
  Fault();
  return ExceptionCycles;
}

uint32_t Armv6mCore::Execute() {
  const uint32_t At = Pc;
  uint32_t Fetched = 0;
  // The Thumb bit is tested first, so a core out of Thumb state faults without fetching.
  if (!(Xpsr & kThumb) || !BusRead(CodePage, At, 2, &Fetched)) return Abort(At);
  return ExecuteFetched(uint16_t(Fetched), At);
}

uint32_t Armv6mCore::ExecuteFetched(uint16_t Op, uint32_t At) {
  // ReadPc stays fixed for the whole instruction while Pc already points to the next one; a branch
  // just overwrites Pc.
  ReadPc = At + 4;
  Pc = At + 2;
  uint32_t Cycles = 1;
  const uint32_t Rd = Op & 7, Rn = (Op >> 3) & 7, Rm = (Op >> 6) & 7;
  const uint32_t Imm5 = (Op >> 6) & 31, Imm8 = Op & 0xFF, Rh = (Op >> 8) & 7;
  uint32_t Value = 0;
  switch (Op >> 11) {
    case 0x00: {  // LSLS (MOVS Rd, Rm when the amount is 0)
      const uint32_t X = R[Rn];
      // An amount of 0 must keep C, and it would also make this a shift by 32.
      if (Imm5) SetC((X >> (32 - Imm5)) & 1);
      R[Rd] = X << Imm5;
      SetNz(R[Rd]);
      break;
    }
    case 0x01: {  // LSRS #1..32
      // An encoded 0 means 32: C then gets bit 31 and the result is 0, chosen explicitly below
      // because C++ does not define a shift by 32.
      const uint32_t X = R[Rn], Amount = Imm5 ? Imm5 : 32;
      SetC((X >> (Amount - 1)) & 1);
      R[Rd] = Amount == 32 ? 0 : X >> Amount;
      SetNz(R[Rd]);
      break;
    }
    case 0x02: {  // ASRS #1..32
      const uint32_t X = R[Rn], Amount = Imm5 ? Imm5 : 32;
      SetC((X >> (Amount - 1)) & 1);
      // A shift by 31 gives the same result as one by 32 would, every bit a copy of the sign.
      R[Rd] = Amount == 32 ? uint32_t(int32_t(X) >> 31) : uint32_t(int32_t(X) >> Amount);
      SetNz(R[Rd]);
      break;
    }
    case 0x03: {  // ADDS/SUBS Rd, Rn, Rm or #imm3
      // Bit 10 turns the Rm field into the immediate itself, and bit 9 selects subtraction: 0x1E41
      // is SUBS R1, R0, #1.
      const uint32_t Operand = (Op & 0x400) ? Rm : R[Rm];
      R[Rd] = (Op & 0x200) ? AddWithCarry(R[Rn], ~Operand, true) : AddWithCarry(R[Rn], Operand, false);
      break;
    }
    case 0x04: R[Rh] = Imm8; SetNz(Imm8); break;             // MOVS #imm8
    case 0x05: AddWithCarry(R[Rh], ~Imm8, true); break;      // CMP #imm8
    case 0x06: R[Rh] = AddWithCarry(R[Rh], Imm8, false); break;  // ADDS #imm8
    case 0x07: R[Rh] = AddWithCarry(R[Rh], ~Imm8, true); break;  // SUBS #imm8
    case 0x08:
      // Returns directly because ExecuteDataProcessing counts the instruction itself.
      if (!(Op & 0x400)) return ExecuteDataProcessing(Op);
      {  // ADD, CMP, MOV with high registers; BX, BLX
        // The top bit of D sits apart at bit 7: 0x4685 gives 5 | 8 = 13, so it is MOV SP, R0.
        const uint32_t D = (Op & 7) | ((Op >> 4) & 8), M = (Op >> 3) & 15;
        switch ((Op >> 8) & 3) {
          case 0: {
            // A plain addition, as this form leaves the flags alone.
            const uint32_t Result = Get(D) + Get(M);
            if (D == 13 && !StackLimitOk(Result)) return Abort(At);
            if (D == 15) {
              // Unlike BX, a write to the PC by ADD or MOV drops bit 0 without changing the Thumb
              // state.
              Pc = Result & ~1u;
              Cycles = Time.Branch;
            } else {
              Set(D, Result);
            }
            break;
          }
          case 1:
            AddWithCarry(Get(D), ~Get(M), true);
            break;
          case 2:
            if (D == 13 && !StackLimitOk(Get(M))) return Abort(At);
            if (D == 15) {
              Pc = Get(M) & ~1u;
              Cycles = Time.Branch;
            } else {
              Set(D, Get(M));
            }
            break;
          default: {
            // Read before Lr is overwritten, or BLX LR would jump to its own return address.
            const uint32_t Target = Get(M);
            if (Op & 0x80) {  // BLX
              if (M == 15) return Undefined(At);
              Lr = (At + 2) | 1;
            }
            BxWritePc(Target);
            Cycles = Time.Branch;
            break;
          }
        }
      }
      break;
    case 0x09:  // LDR Rt, [PC, #imm8*4]
      // The base is rounded down to a word: an instruction at 0x102 reads the PC as 0x106 and
      // counts from 0x104.
      if (!Load((ReadPc & ~3u) + Imm8 * 4, 4, &Value)) return Abort(At);
      R[Rh] = Value;
      Cycles = 2;
      break;
    case 0x0A:
    case 0x0B: {  // loads and stores with a register offset
      const uint32_t Address = R[Rn] + R[Rm];
      const uint32_t Kind = (Op >> 9) & 7;
      // Indexed by Kind: STR, STRH, STRB, LDRSB, LDR, LDRH, LDRB, LDRSH. The stores come first,
      // hence the test for Kind below 3.
      static constexpr uint8_t Sizes[8] = {4, 2, 1, 1, 4, 2, 1, 2};
      const uint32_t Size = Sizes[Kind];
      if (Kind < 3) {
        if (!Store(Address, Size, R[Rd], true)) return Abort(At);
      } else {
        if (!Load(Address, Size, &Value, true)) return Abort(At);
        if (Kind == 3) Value = uint32_t(int32_t(int8_t(Value)));
        if (Kind == 7) Value = uint32_t(int32_t(int16_t(Value)));
        R[Rd] = Value;
      }
      Cycles = 2;
      break;
    }
    case 0x0C:
    case 0x0D:
    case 0x0E:
    case 0x0F:
    case 0x10:
    case 0x11: {  // STR/LDR #imm5*4, STRB/LDRB #imm5, STRH/LDRH #imm5*2
      // Odd groups are loads. The offset is in units of the access size, so an Imm5 of 5 means 10
      // bytes for a halfword.
      const uint32_t Group = Op >> 11;
      const uint32_t Size = Group <= 0x0D ? 4 : Group <= 0x0F ? 1 : 2;
      const uint32_t Address = R[Rn] + Imm5 * Size;
      if (Group & 1) {
        if (!Load(Address, Size, &Value, true)) return Abort(At);
        R[Rd] = Value;
      } else if (!Store(Address, Size, R[Rd], true)) {
        return Abort(At);
      }
      Cycles = 2;
      break;
    }
    case 0x12:
    case 0x13: {  // STR/LDR Rt, [SP, #imm8*4]
      const uint32_t Address = Get(13) + Imm8 * 4;
      if (Op & 0x800) {
        if (!Load(Address, 4, &Value, true)) return Abort(At);
        R[Rh] = Value;
      } else if (!Store(Address, 4, R[Rh], true)) {
        return Abort(At);
      }
      Cycles = 2;
      break;
    }
    case 0x14: R[Rh] = (ReadPc & ~3u) + Imm8 * 4; break;  // ADR
    case 0x15: R[Rh] = Get(13) + Imm8 * 4; break;         // ADD Rd, SP, #imm8*4
    case 0x16:
    case 0x17: return ExecuteMisc(Op, At);
    case 0x18: {  // STM Rn!, {list}
      const uint32_t List = Imm8;
      if (!List) return Undefined(At);
      // The base advances in a local and is written back only after the last store, so a fault
      // leaves Rn unchanged and an Rn in the list is stored with its original value.
      uint32_t Address = R[Rh];
      for (uint32_t i = 0; i < 8; ++i) {
        if (!(List & (1u << i))) continue;
        if (!Store(Address, 4, R[i])) return Abort(At);
        Address += 4;
      }
      R[Rh] = Address;
      Cycles = 1 + BitCount(List);
      break;
    }
    case 0x19: {  // LDM Rn!, {list} (no write-back when Rn is in the list)
      const uint32_t List = Imm8;
      if (!List) return Undefined(At);
      // Values are collected first and copied to the registers once all loads have succeeded; a
      // fault halfway must not change the base or any other register.
      uint32_t Address = R[Rh], Loaded[8] = {};
      for (uint32_t i = 0; i < 8; ++i) {
        if (!(List & (1u << i))) continue;
        if (!Load(Address, 4, &Loaded[i])) return Abort(At);
        Address += 4;
      }
      for (uint32_t i = 0; i < 8; ++i)
        if (List & (1u << i)) R[i] = Loaded[i];
      if (!(List & (1u << Rh))) R[Rh] = Address;
      Cycles = 1 + BitCount(List);
      break;
    }
    case 0x1A:
    case 0x1B: {  // B<cond>, UDF, SVC
      const uint32_t Cond = (Op >> 8) & 15;
      if (Cond == 14) return Undefined(At);
      if (Cond == 15) {
        ++RetiredCount;  // the SVC completes; its exception follows
        if (InHandlerMode()) return Abort(At + 2);  // no SVC at priority 0 in a handler: escalation
        // 11 is the exception number of SVCall; the handler returns to the instruction after the
        // SVC.
        TakeException(11, At + 2);
        return ExceptionCycles;
      }
      if (ConditionPassed(Cond)) {
        // The offset counts halfwords from ReadPc: 0xD1FC at 0x46 gives 0x4A - 8 = 0x42.
        Pc = ReadPc + uint32_t(int32_t(int8_t(Imm8)) * 2);
        Cycles = Time.Branch;
      }
      break;
    }
    case 0x1C: {  // B
      // Shifting up by 21 and arithmetically down by 20 sign-extends the 11 bits and doubles them:
      // 0x7FE becomes -4, a branch to itself.
      const int32_t Offset = int32_t(uint32_t(Op & 0x7FF) << 21) >> 20;
      Pc = ReadPc + uint32_t(Offset);
      Cycles = Time.Branch;
      break;
    }
    default: {  // a 32-bit instruction
      uint32_t Second = 0;
      if (!BusRead(CodePage, At + 2, 2, &Second)) return Abort(At);
      return Execute32(Op, uint16_t(Second), At);
    }
  }
  ++RetiredCount;
  return Cycles;
}

uint32_t Armv6mCore::ExecuteDataProcessing(uint16_t Op) {
  const uint32_t Dn = Op & 7, M = (Op >> 3) & 7;
  // Register shifts use only the low byte of Y, so 0x120 shifts by 32 and 0x100 by 0.
  const uint32_t X = R[Dn], Y = R[M], Amount = Y & 0xFF;
  uint32_t Result = 0;
  bool Write = true;
  switch ((Op >> 6) & 15) {
    case 0: Result = X & Y; SetNz(Result); break;   // ANDS
    case 1: Result = X ^ Y; SetNz(Result); break;   // EORS
    case 2:                                          // LSLS by register
      Result = Amount >= 32 ? 0 : X << Amount;
      // An amount of 32 puts bit 0 of X in C, a larger one clears it, and 0 keeps it. The
      // comparison comes first to stop 32 - Amount from wrapping.
      if (Amount) SetC(Amount <= 32 && ((X >> (32 - Amount)) & 1));
      SetNz(Result);
      break;
    case 3:  // LSRS by register
      Result = Amount >= 32 ? 0 : X >> Amount;
      if (Amount) SetC(Amount <= 32 && ((X >> (Amount - 1)) & 1));
      SetNz(Result);
      break;
    case 4:  // ASRS by register
      Result = uint32_t(int32_t(X) >> (Amount >= 32 ? 31 : Amount));
      if (Amount) SetC(Amount >= 32 ? (X >> 31) : ((X >> (Amount - 1)) & 1));
      SetNz(Result);
      break;
    case 5: Result = AddWithCarry(X, Y, CarryFlag()); break;   // ADCS
    case 6: Result = AddWithCarry(X, ~Y, CarryFlag()); break;  // SBCS
    case 7: {                                                   // RORS
      // A nonzero multiple of 32 leaves X as it is but still copies bit 31 to C; testing Rotate
      // also avoids a shift by 32.
      const uint32_t Rotate = Amount & 31;
      Result = Rotate ? (X >> Rotate) | (X << (32 - Rotate)) : X;
      if (Amount) SetC(Result >> 31);
      SetNz(Result);
      break;
    }
    case 8: SetNz(X & Y); Write = false; break;                 // TST
    // 0 - Y is formed as ~Y + 1; for Y = 0 the sum carries out, setting both Z and C.
    case 9: Result = AddWithCarry(~Y, 0, true); break;          // RSBS Rd, Rn, #0
    case 10: AddWithCarry(X, ~Y, true); Write = false; break;   // CMP
    case 11: AddWithCarry(X, Y, false); Write = false; break;   // CMN
    case 12: Result = X | Y; SetNz(Result); break;              // ORRS
    case 13: Result = X * Y; SetNz(Result); break;              // MULS (C and V kept)
    case 14: Result = X & ~Y; SetNz(Result); break;             // BICS
    default: Result = ~Y; SetNz(Result); break;                 // MVNS
  }
  if (Write) R[Dn] = Result;
  ++RetiredCount;
  return 1;
}

uint32_t Armv6mCore::ExecuteMisc(uint16_t Op, uint32_t At) {
  const uint32_t Rd = Op & 7, Rm = (Op >> 3) & 7;
  uint32_t Cycles = 1;
  switch ((Op >> 8) & 15) {
    case 0x0: {  // ADD/SUB SP, SP, #imm7*4
      const uint32_t Offset = (Op & 0x7F) * 4;
      const uint32_t Sp = (Op & 0x80) ? Get(13) - Offset : Get(13) + Offset;
      if (!StackLimitOk(Sp)) return Abort(At);
      Set(13, Sp);
      break;
    }
    case 0x2: {  // SXTH, SXTB, UXTH, UXTB
      const uint32_t X = R[Rm];
      switch ((Op >> 6) & 3) {
        case 0: R[Rd] = uint32_t(int32_t(int16_t(X))); break;
        case 1: R[Rd] = uint32_t(int32_t(int8_t(X))); break;
        case 2: R[Rd] = X & 0xFFFF; break;
        default: R[Rd] = X & 0xFF; break;
      }
      break;
    }
    case 0x4:
    case 0x5: {  // PUSH {list, LR}
      const uint32_t List = (Op & 0xFF) | ((Op & 0x100) ? 1u << 14 : 0);
      if (!List) return Undefined(At);
      const uint32_t Count = BitCount(List);
      // Registers go upwards from the new stack top: PUSH {R4, LR} at 0x20001000 puts R4 at
      // 0x20000FF8 and LR at 0x20000FFC.
      uint32_t Address = Get(13) - 4 * Count;
      const uint32_t Start = Address;
      if (!StackLimitOk(Start)) return Abort(At);
      for (uint32_t i = 0; i <= 14; ++i) {
        if (!(List & (1u << i))) continue;
        if (!Store(Address, 4, Get(i))) return Abort(At);
        Address += 4;
      }
      // SP moves only after all stores have succeeded, so an aborted PUSH leaves it unchanged.
      Set(13, Start);
      Cycles = 1 + Count;
      break;
    }
    case 0x6:
      // The mask ignores bit 4, the one that differs between CPSIE (0xB662) and CPSID (0xB672) and
      // that becomes Primask.
      if ((Op & 0xFFEF) != 0xB662) return Undefined(At);  // CPSIE i / CPSID i
      Primask = (Op >> 4) & 1;
      break;
    case 0xA: {  // REV, REV16, REVSH
      const uint32_t X = R[Rm];
      switch ((Op >> 6) & 3) {
        case 0: R[Rd] = __builtin_bswap32(X); break;
        // Swaps the bytes within each halfword: 0x11223344 becomes 0x22114433.
        case 1: R[Rd] = ((X & 0x00FF00FFu) << 8) | ((X >> 8) & 0x00FF00FFu); break;
        // Swaps the low two bytes and then sign-extends: 0x0080 becomes 0xFFFF8000.
        case 3: R[Rd] = uint32_t(int32_t(int16_t(uint16_t(((X & 0xFF) << 8) | ((X >> 8) & 0xFF))))); break;
        default: return Undefined(At);
      }
      break;
    }
    case 0xC:
    case 0xD: {  // POP {list, PC}
      const uint32_t List = (Op & 0xFF) | ((Op & 0x100) ? 1u << 15 : 0);
      if (!List) return Undefined(At);
      const uint32_t Count = BitCount(List);
      uint32_t Address = Get(13), Loaded[16] = {};
      for (uint32_t i = 0; i <= 15; ++i) {
        if (!(List & (1u << i))) continue;
        if (!Load(Address, 4, &Loaded[i])) return Abort(At);
        Address += 4;
      }
      for (uint32_t i = 0; i < 8; ++i)
        if (List & (1u << i)) R[i] = Loaded[i];
      // Must precede BxWritePc, which may perform an exception return, and that unstacks from the
      // updated SP.
      Set(13, Address);
      Cycles = 1 + Count;
      if (List & (1u << 15)) {
        ++RetiredCount;
        BxWritePc(Loaded[15]);
        // Cycles is already 1 + N, so POP {R4, PC} with PopPc 4 takes 3 + 4 - 2 = 5.
        return Cycles + Time.PopPc - 2;  // PopPc + N - 1, N counting the PC
      }
      break;
    }
    case 0xF:  // hints: NOP, YIELD, WFE, WFI, SEV (IT does not exist here)
      if (Op & 0xF) return Undefined(At);
      switch ((Op >> 4) & 15) {
        case 2:  // WFE: sleeps unless an event (SEV) is pending
          // The event is cleared whether or not the core sleeps, so it lets one WFE pass however
          // many SEVs came before.
          if (!Event) Sleep();
          Event = false;
          Cycles = 2;
          break;
        case 3:  // WFI: nothing here wakes the core but the debugger
          Sleep();
          Cycles = 2;
          break;
        case 4: Event = true; break;  // SEV
        default: break;
      }
      break;
    default: return Undefined(At);
  }
  ++RetiredCount;
  return Cycles;
}

uint32_t Armv6mCore::Execute32(uint16_t Hw1, uint16_t Hw2, uint32_t At) {
  Pc = At + 4;
  if ((Hw1 & 0xF800) == 0xF000 && (Hw2 & 0xD000) == 0xD000) {  // BL
    const uint32_t S = (Hw1 >> 10) & 1, J1 = (Hw2 >> 13) & 1, J2 = (Hw2 >> 11) & 1;
    // J1 and J2 are stored combined with the sign. In 0xF000 0xF801 at 0x48, S is 0 and both are
    // 1, so I1 and I2 are 0, the offset is 2 and the target 0x4E.
    const uint32_t I1 = !(J1 ^ S), I2 = !(J2 ^ S);
    const uint32_t Imm = S << 24 | I1 << 23 | I2 << 22 | (Hw1 & 0x3FFu) << 12 | (Hw2 & 0x7FFu) << 1;
    const int32_t Offset = int32_t(Imm << 7) >> 7;
    // Bit 0 is set so that a later BX LR stays in Thumb state.
    Lr = (At + 4) | 1;
    Pc = At + 4 + uint32_t(Offset);
    ++RetiredCount;
    return Time.Call;
  }
  if ((Hw1 & 0xFFF0) == 0xF380 && (Hw2 & 0xFF00) == 0x8800) {  // MSR
    const uint32_t N = Hw1 & 15, SysM = Hw2 & 0xFF, V = Get(N);
    if (N >= 13) return Undefined(At);
    switch (SysM >> 3) {
      case 0:
        // Only the four condition flags can be written this way; the Thumb bit and the exception
        // number are kept.
        if (!(SysM & 4)) Xpsr = (Xpsr & ~0xF0000000u) | (V & 0xF0000000u);
        break;
      case 1:
        if ((SysM & 7) == 0) Msp = V & ~3u;
        if ((SysM & 7) == 1) Psp = V & ~3u;
        break;
      case 2:
        if ((SysM & 7) == 0) Primask = V & 1;
        // Only the stack selection bit changes, and a write in handler mode is ignored. The next
        // Get(13) already follows it.
        if ((SysM & 7) == 4 && !InHandlerMode()) Control = uint8_t((Control & ~2u) | (V & 2));
        break;
      default: break;
    }
    ++RetiredCount;
    return Time.System;
  }
  if (Hw1 == 0xF3EF && (Hw2 & 0xF000) == 0x8000) {  // MRS
    const uint32_t D = (Hw2 >> 8) & 15, SysM = Hw2 & 0xFF;
    if (D >= 13) return Undefined(At);
    // Starts at 0, which is also what a special register number not handled below reads as.
    uint32_t V = 0;
    switch (SysM >> 3) {
      case 0:
        // The low nine bits are the exception number; SysM 3 returns them together with the flags.
        if (SysM & 1) V |= Xpsr & 0x1FF;
        if (!(SysM & 4)) V |= Xpsr & 0xF0000000u;
        break;
      case 1:
        if ((SysM & 7) == 0) V = Msp;
        if ((SysM & 7) == 1) V = Psp;
        break;
      case 2:
        if ((SysM & 7) == 0) V = Primask;
        if ((SysM & 7) == 4) V = Control & 3;
        break;
      default: break;
    }
    R[D] = V;
    ++RetiredCount;
    return Time.System;
  }
  // The low four bits, the barrier option, are ignored. Accesses here already complete in program
  // order, so a barrier only takes time.
  if (Hw1 == 0xF3BF && (Hw2 & 0xFFC0) == 0x8F40 && (Hw2 & 0x30) != 0x30) {  // DSB, DMB, ISB
    ++RetiredCount;
    return Time.System;
  }
  return Undefined(At);
}

}  // namespace pvsim::armv6m
