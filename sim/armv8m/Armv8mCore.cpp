#include "Armv8mCore.h"

#include <algorithm>

namespace pvsim::armv8m {

namespace {
constexpr uint32_t kN = 1u << 31, kZ = 1u << 30, kC = 1u << 29, kV = 1u << 28;
constexpr uint32_t kFlags = kN | kZ | kC | kV;
constexpr uint32_t kItBits = 0x0600FC00u;

uint32_t Bit(uint32_t Value, uint32_t N) { return (Value >> N) & 1; }
uint32_t Bits(uint32_t Value, uint32_t High, uint32_t Low) {
  return (Value >> Low) & ((High - Low == 31) ? 0xFFFFFFFFu : ((1u << (High - Low + 1)) - 1));
}
uint32_t Ror(uint32_t X, uint32_t N) {
  N &= 31;
  return N ? (X >> N) | (X << (32 - N)) : X;
}
// SP or PC where the encoding wants neither (UNPREDICTABLE: treated as undefined).
bool Bad(uint32_t R) { return R == 13 || R == 15; }
uint32_t BitCount(uint32_t List) { return uint32_t(__builtin_popcount(List)); }
uint32_t ReverseBits(uint32_t X) {
  uint32_t Result = 0;
  for (int i = 0; i < 32; ++i, X >>= 1) Result = Result << 1 | (X & 1);
  return Result;
}

// Shift (the architecture's Shift_C): Type 0 LSL, 1 LSR, 2 ASR, 3 ROR, 4 RRX; Amount 0
// leaves the value and the carry.
uint32_t Shift(uint32_t X, uint32_t Type, uint32_t Amount, bool CarryIn, bool* CarryOut) {
  *CarryOut = CarryIn;
  if (Type == 4) {
    *CarryOut = X & 1;
    return (X >> 1) | (CarryIn ? kN : 0);
  }
  if (Amount == 0) return X;
  switch (Type) {
    case 0:
      *CarryOut = Amount <= 32 && ((uint64_t(X) << Amount) >> 32) & 1;
      return Amount >= 32 ? 0 : X << Amount;
    case 1:
      *CarryOut = Amount <= 32 && ((X >> (Amount - 1)) & 1);
      return Amount >= 32 ? 0 : X >> Amount;
    case 2:
      *CarryOut = Amount >= 32 ? (X >> 31) : ((X >> (Amount - 1)) & 1);
      return uint32_t(int32_t(X) >> (Amount >= 32 ? 31 : Amount));
    default: {
      const uint32_t Result = Ror(X, Amount);
      *CarryOut = Result >> 31;
      return Result;
    }
  }
}

// The shift of an immediate-shifted operand (DecodeImmShift): 0 means 32 for LSR and
// ASR, RRX for ROR.
uint32_t ImmediateShift(uint32_t X, uint32_t Type, uint32_t Imm5, bool CarryIn, bool* CarryOut) {
  if (Type == 3 && Imm5 == 0) return Shift(X, 4, 1, CarryIn, CarryOut);
  if ((Type == 1 || Type == 2) && Imm5 == 0) Imm5 = 32;
  return Shift(X, Type, Imm5, CarryIn, CarryOut);
}

// ThumbExpandImm_C: the modified immediate of i:imm3:imm8 and its carry.
uint32_t ExpandImmediate(uint32_t Imm12, bool CarryIn, bool* CarryOut) {
  *CarryOut = CarryIn;
  const uint32_t Imm8 = Imm12 & 0xFF;
  if (Bits(Imm12, 11, 10) == 0) {
    switch (Bits(Imm12, 9, 8)) {
      case 0: return Imm8;
      case 1: return Imm8 << 16 | Imm8;
      case 2: return Imm8 << 24 | Imm8 << 8;
      default: return Imm8 * 0x01010101u;
    }
  }
  const uint32_t Result = Ror(0x80 | (Imm12 & 0x7F), Bits(Imm12, 11, 7));
  *CarryOut = Result >> 31;
  return Result;
}

// Signed saturation of X to Bits bits (1-32); Saturated tells whether it clipped.
int64_t SignedSaturate(int64_t X, uint32_t N, bool* Saturated) {
  const int64_t Max = (int64_t(1) << (N - 1)) - 1, Min = -(int64_t(1) << (N - 1));
  *Saturated = X > Max || X < Min;
  return X > Max ? Max : X < Min ? Min : X;
}
int64_t UnsignedSaturate(int64_t X, uint32_t N, bool* Saturated) {
  const int64_t Max = (int64_t(1) << N) - 1;
  *Saturated = X > Max || X < 0;
  return X > Max ? Max : X < 0 ? 0 : X;
}

int32_t Half(uint32_t X, bool Top) { return int16_t(Top ? X >> 16 : X); }

// A divide's cycles: 2 to 12, by the size of its quotient (the divider stops early).
uint32_t DivideCycles(uint32_t Quotient) {
  return 2 + (32 - uint32_t(__builtin_clz(Quotient | 1))) * 10 / 32;
}
}  // namespace

Armv8mCore::Armv8mCore(SparseMemory& Bus, const cortexm::CoreProfile& P)
    : Armv6mCore(Bus, P, kCortexM33Timing) {
  Profile = P;
  Profile.ArmV7M = true;
  Profile.HasVtor = true;
  Reset(false);
}

void Armv8mCore::Reset(bool HaltAtVector) {
  MspLim = PspLim = 0;
  Exclusive = false;
  Event = false;
  Armv6mCore::Reset(HaltAtVector);
}

uint32_t Armv8mCore::ReadCoreRegister(uint32_t RegSel) {
  switch (RegSel) {
    case 0x1A: return Msp;  // the Secure stack pointers and their limits
    case 0x1B: return Psp;
    case 0x1C: return MspLim;
    case 0x1D: return PspLim;
    default: return Armv6mCore::ReadCoreRegister(RegSel);
  }
}

void Armv8mCore::WriteCoreRegister(uint32_t RegSel, uint32_t Value) {
  switch (RegSel) {
    case 0x1A: Msp = Value & ~3u; break;
    case 0x1B: Psp = Value & ~3u; break;
    case 0x1C: MspLim = Value & ~7u; break;
    case 0x1D: PspLim = Value & ~7u; break;
    default: Armv6mCore::WriteCoreRegister(RegSel, Value);
  }
}

uint32_t Armv8mCore::ItState() const {
  return ((Xpsr >> 25) & 3) | ((Xpsr >> 8) & 0xFC);
}

void Armv8mCore::AdvanceIt(uint32_t It) {
  SetItState((It & 7) ? ((It & 0xE0) | ((It << 1) & 0x1F)) : 0);
}

void Armv8mCore::SetItState(uint32_t It) {
  Xpsr = (Xpsr & ~kItBits) | (It & 3) << 25 | (It & 0xFC) << 8;
}

uint32_t Armv8mCore::Execute() {
  const uint32_t At = Pc;
  uint32_t First = 0;
  if (!(Xpsr & (1u << 24)) || !FetchHalfword(At, &First))
    return Armv6mCore::Execute();  // the fault of the fetch
  const uint16_t Op = uint16_t(First);
  const bool Wide = (Op >> 11) >= 0x1D;
  const uint32_t It = ItState();
  if ((It & 0xF) && !ConditionPassed(It >> 4)) {  // a conditional instruction that fails
    Pc = At + (Wide ? 4 : 2);
    AdvanceIt(It);
    ++RetiredCount;
    return 1;
  }
  Redirected = false;
  const uint32_t Cycles = Wide ? ExecuteFetched(Op, At) : Execute16(Op, At);
  // The IT block advances past an instruction that completed in it (an exception stacked
  // or restored its own state).
  if ((It & 0xF) && !Redirected && ItState() == It)
    AdvanceIt(It);
  if (Redirected) Exclusive = false;  // exception entry and return clear the local monitor
  return Cycles;
}

uint32_t Armv8mCore::Execute16(uint16_t Op, uint32_t At) {
  ReadPc = At + 4;
  if ((Op & 0xF500) == 0xB100) {  // CBZ, CBNZ
    const uint32_t Offset = (Bit(Op, 9) << 6) | (Bits(Op, 7, 3) << 1);
    Pc = At + 2;
    uint32_t Cycles = 1;
    if ((R[Op & 7] == 0) != bool(Bit(Op, 11))) {
      Pc = At + 4 + Offset;
      Cycles = Time.Branch;
    }
    ++RetiredCount;
    return Cycles;
  }
  if ((Op & 0xFF00) == 0xBF00 && (Op & 0xF)) {  // IT
    if (Bits(Op, 7, 4) == 15 || (Bits(Op, 7, 4) == 14 && BitCount(Op & 0xF) != 1))
      return Undefined(At);
    Pc = At + 2;
    SetItState(Op & 0xFF);
    ++RetiredCount;
    return 1;
  }
  if ((Op & 0xFFE8) == 0xB660) {  // CPSIE/CPSID with I and F
    if (Privileged()) {
      const uint8_t Disable = Bit(Op, 4);
      if (Op & 2) Primask = Disable;
      if ((Op & 1) && (Disable == 0 || (Xpsr & 0x1FF) != 2)) Faultmask = Disable;
      // FAULTMASK cannot be set in the NMI handler; a return from a handler clears it.
    }
    Pc = At + 2;
    ++RetiredCount;
    return 1;
  }
  if ((Op & 0xFF00) == 0xBF00 && Bits(Op, 7, 4) > 4) {  // the other hints: NOPs
    Pc = At + 2;
    ++RetiredCount;
    return 1;
  }
  if ((Op & 0xFF00) == 0xDF00 && (ItState() & 0xF)) {
    // An SVC completes before its exception: the frame keeps the IT state of the
    // instructions after it.
    const uint32_t It = ItState();
    AdvanceIt(It);
    return ExecuteFetched(Op, At);
  }
  // Inside an IT block the 16-bit data-processing instructions do not set the flags
  // (CMP, CMN and TST always do).
  bool KeepFlags = false;
  if (ItState() & 0xF) {
    const uint32_t Group = Op >> 11;
    if (Group <= 3 || Group == 4 || Group == 6 || Group == 7) KeepFlags = true;
    if ((Op & 0xFC00) == 0x4000) {
      const uint32_t Kind = Bits(Op, 9, 6);
      KeepFlags = Kind != 8 && Kind != 10 && Kind != 11;
    }
  }
  const uint32_t Flags = Xpsr & kFlags;
  const uint32_t Cycles = ExecuteFetched(Op, At);
  if (KeepFlags) Xpsr = (Xpsr & ~kFlags) | Flags;
  return Cycles;
}

void Armv8mCore::WriteResult(uint32_t D, uint32_t Value) {
  if (D == 15)
    Pc = Value & ~1u;
  else
    Set(D, Value);
}

void Armv8mCore::WriteLoaded(uint32_t D, uint32_t Value) {
  if (D == 15)
    BxWritePc(Value);
  else
    Set(D, Value);
}

uint32_t Armv8mCore::Execute32(uint16_t Hw1, uint16_t Hw2, uint32_t At) {
  Pc = At + 4;
  const uint32_t Op1 = Bits(Hw1, 12, 11);
  if (Op1 == 1) {
    if ((Hw1 & 0xFE40) == 0xE800) return LoadStoreMultiple(Hw1, Hw2, At);
    if ((Hw1 & 0xFE40) == 0xE840) return LoadStoreDual(Hw1, Hw2, At);
    if ((Hw1 & 0xFE00) == 0xEA00) return ShiftedRegister(Hw1, Hw2, At);
    return Undefined(At);  // the coprocessor and floating-point space
  }
  if (Op1 == 2) {
    if (Hw2 & 0x8000) return BranchesAndControl(Hw1, Hw2, At);
    return (Hw1 & 0x0200) ? PlainImmediate(Hw1, Hw2, At) : DataProcessingImmediate(Hw1, Hw2, At);
  }
  if ((Hw1 & 0xFE00) == 0xF800) return LoadStoreSingle(Hw1, Hw2, At);
  if ((Hw1 & 0xFF00) == 0xFA00) return RegisterOperations(Hw1, Hw2, At);
  if ((Hw1 & 0xFF80) == 0xFB00) return Multiply(Hw1, Hw2, At);
  if ((Hw1 & 0xFF80) == 0xFB80) return LongMultiply(Hw1, Hw2, At);
  return Undefined(At);
}

bool Armv8mCore::Operate(uint32_t Op, bool S, uint32_t D, uint32_t N, uint32_t X, uint32_t Y,
                         bool ShifterCarry) {
  const uint32_t Before = Xpsr;
  uint32_t Result = 0;
  bool Write = true, Logical = true;
  switch (Op) {
    case 0: Result = X & Y; Write = !(D == 15 && S); break;  // AND, TST
    case 1: Result = X & ~Y; break;                           // BIC
    case 2: Result = N == 15 ? Y : X | Y; break;              // ORR, MOV
    case 3: Result = N == 15 ? ~Y : X | ~Y; break;            // ORN, MVN
    case 4: Result = X ^ Y; Write = !(D == 15 && S); break;  // EOR, TEQ
    default: {
      Logical = false;
      const uint32_t Flags = Xpsr;
      switch (Op) {
        case 8: Result = AddWithCarry(X, Y, false); Write = !(D == 15 && S); break;  // ADD, CMN
        case 10: Result = AddWithCarry(X, Y, Flags & kC); break;                     // ADC
        case 11: Result = AddWithCarry(X, ~Y, Flags & kC); break;                    // SBC
        case 13: Result = AddWithCarry(X, ~Y, true); Write = !(D == 15 && S); break;  // SUB, CMP
        case 14: Result = AddWithCarry(~X, Y, true); break;                          // RSB
        default: return false;
      }
      if (!S) Xpsr = (Xpsr & ~kFlags) | (Flags & kFlags);
    }
  }
  if (Logical && S) {
    SetNz(Result);
    SetC(ShifterCarry);
  }
  if (Write) {
    if (D == 15) return false;
    if (D == 13 && !StackLimitOk(Result)) {  // the stack limit: a fault, nothing changes
      Xpsr = Before;
      return false;
    }
    Set(D, Result);
  }
  return true;
}

uint32_t Armv8mCore::DataProcessingImmediate(uint16_t Hw1, uint16_t Hw2, uint32_t At) {
  const uint32_t N = Hw1 & 15, D = Bits(Hw2, 11, 8), Op = Bits(Hw1, 8, 5);
  const bool S = Bit(Hw1, 4);
  const uint32_t Imm12 = Bit(Hw1, 10) << 11 | Bits(Hw2, 14, 12) << 8 | (Hw2 & 0xFF);
  bool Carry = false;
  const uint32_t Y = ExpandImmediate(Imm12, Xpsr & kC, &Carry);
  if (!Operate(Op, S, D, N, Get(N), Y, Carry)) return Undefined(At);
  ++RetiredCount;
  return 1;
}

uint32_t Armv8mCore::ShiftedRegister(uint16_t Hw1, uint16_t Hw2, uint32_t At) {
  const uint32_t N = Hw1 & 15, D = Bits(Hw2, 11, 8), M = Hw2 & 15, Op = Bits(Hw1, 8, 5);
  const bool S = Bit(Hw1, 4);
  const uint32_t Type = Bits(Hw2, 5, 4), Imm5 = Bits(Hw2, 14, 12) << 2 | Bits(Hw2, 7, 6);
  if (Op == 6) {  // PKHBT, PKHTB
    if (S || (Type & 1)) return Undefined(At);
    bool Unused = false;
    const uint32_t Y = ImmediateShift(Get(M), Type, Imm5, false, &Unused);
    const uint32_t X = Get(N);
    Set(D, Type ? (X & 0xFFFF0000u) | (Y & 0xFFFF) : (Y & 0xFFFF0000u) | (X & 0xFFFF));
    ++RetiredCount;
    return 1;
  }
  bool Carry = false;
  const uint32_t Y = ImmediateShift(Get(M), Type, Imm5, Xpsr & kC, &Carry);
  if (!Operate(Op, S, D, N, Get(N), Y, Carry)) return Undefined(At);
  ++RetiredCount;
  return 1;
}

uint32_t Armv8mCore::PlainImmediate(uint16_t Hw1, uint16_t Hw2, uint32_t At) {
  const uint32_t N = Hw1 & 15, D = Bits(Hw2, 11, 8), Op = Bits(Hw1, 8, 4);
  const uint32_t Imm12 = Bit(Hw1, 10) << 11 | Bits(Hw2, 14, 12) << 8 | (Hw2 & 0xFF);
  const uint32_t Imm5 = Bits(Hw2, 14, 12) << 2 | Bits(Hw2, 7, 6), Field = Hw2 & 31;
  if (D == 15) return Undefined(At);
  const uint32_t X = N == 15 ? (ReadPc & ~3u) : Get(N);
  if (D == 13 && (Op == 0x00 || Op == 0x0A) && !StackLimitOk(Op ? X - Imm12 : X + Imm12)) return Abort(At);
  switch (Op) {
    case 0x00: Set(D, X + Imm12); break;  // ADDW, ADR
    case 0x0A: Set(D, X - Imm12); break;  // SUBW, ADR
    case 0x04: Set(D, (Hw1 & 15) << 12 | Imm12); break;  // MOVW
    case 0x0C: Set(D, (Get(D) & 0xFFFF) | ((Hw1 & 15) << 12 | Imm12) << 16); break;  // MOVT
    case 0x10:
    case 0x12: {  // SSAT (SSAT16 with ASR #0)
      bool Saturated = false, Unused = false;
      if (Op == 0x12 && Imm5 == 0) {
        if (Field > 15) return Undefined(At);
        const int64_t Lo = SignedSaturate(Half(X, false), Field + 1, &Saturated);
        bool HighSaturated = false;
        const int64_t Hi = SignedSaturate(Half(X, true), Field + 1, &HighSaturated);
        Set(D, uint32_t(Hi) << 16 | (uint32_t(Lo) & 0xFFFF));
        if (Saturated || HighSaturated) SetQ();
        break;
      }
      const uint32_t Operand = ImmediateShift(X, Op == 0x12 ? 2 : 0, Imm5, false, &Unused);
      Set(D, uint32_t(SignedSaturate(int32_t(Operand), Field + 1, &Saturated)));
      if (Saturated) SetQ();
      break;
    }
    case 0x18:
    case 0x1A: {  // USAT (USAT16 with ASR #0)
      bool Saturated = false, Unused = false;
      if (Op == 0x1A && Imm5 == 0) {
        if (Field > 15) return Undefined(At);
        const int64_t Lo = UnsignedSaturate(Half(X, false), Field, &Saturated);
        bool HighSaturated = false;
        const int64_t Hi = UnsignedSaturate(Half(X, true), Field, &HighSaturated);
        Set(D, uint32_t(Hi) << 16 | uint32_t(Lo));
        if (Saturated || HighSaturated) SetQ();
        break;
      }
      const uint32_t Operand = ImmediateShift(X, Op == 0x1A ? 2 : 0, Imm5, false, &Unused);
      Set(D, uint32_t(UnsignedSaturate(int32_t(Operand), Field, &Saturated)));
      if (Saturated) SetQ();
      break;
    }
    case 0x14:
    case 0x1C: {  // SBFX, UBFX
      if (Imm5 + Field > 31) return Undefined(At);
      const uint32_t Value = Bits(X, Imm5 + Field, Imm5);
      const uint32_t Sign = Op == 0x14 ? 31 - Field : 0;
      Set(D, Op == 0x14 ? uint32_t(int32_t(Value << Sign) >> Sign) : Value);
      break;
    }
    case 0x16: {  // BFI, BFC
      if (Field < Imm5) return Undefined(At);
      const uint32_t Width = Field - Imm5 + 1;
      const uint32_t Mask = (Width == 32 ? 0xFFFFFFFFu : ((1u << Width) - 1)) << Imm5;
      const uint32_t Source = N == 15 ? 0 : Get(N) << Imm5;
      Set(D, (Get(D) & ~Mask) | (Source & Mask));
      break;
    }
    default: return Undefined(At);
  }
  ++RetiredCount;
  return 1;
}

uint32_t Armv8mCore::RegisterOperations(uint16_t Hw1, uint16_t Hw2, uint32_t At) {
  const uint32_t N = Hw1 & 15, D = Bits(Hw2, 11, 8), M = Hw2 & 15;
  const uint32_t Op1 = Bits(Hw1, 7, 4), Op2 = Bits(Hw2, 7, 4);
  if ((Hw2 & 0xF000) != 0xF000 || Bad(D) || Bad(M)) return Undefined(At);
  const uint32_t X = Get(N), Y = Get(M);
  if (Op1 < 8 && Op2 == 0) {  // LSL, LSR, ASR, ROR by a register
    if (Bad(N)) return Undefined(At);
    bool Carry = false;
    const uint32_t Result = Shift(X, Op1 >> 1, Y & 0xFF, Xpsr & kC, &Carry);
    if (Op1 & 1) {
      SetNz(Result);
      SetC(Carry);
    }
    Set(D, Result);
  } else if (Op1 < 6 && (Op2 & 0xC) == 8) {  // the extends, with an addition unless Rn is the PC
    const uint32_t Rotated = Ror(Y, 8 * (Op2 & 3));
    uint32_t Value = 0;
    switch (Op1) {
      case 0: Value = uint32_t(int32_t(int16_t(Rotated))); break;  // SXTH
      case 1: Value = Rotated & 0xFFFF; break;                      // UXTH
      case 4: Value = uint32_t(int32_t(int8_t(Rotated))); break;   // SXTB
      case 5: Value = Rotated & 0xFF; break;                        // UXTB
      case 2:  // SXTB16
        Value = (uint32_t(int32_t(int8_t(Rotated))) & 0xFFFF) |
                (uint32_t(int32_t(int8_t(Rotated >> 16))) << 16);
        break;
      default: Value = Rotated & 0x00FF00FFu; break;  // UXTB16
    }
    if (N != 15) {
      if (Op1 == 2 || Op1 == 3)
        Value = ((X + Value) & 0xFFFF) | (((X >> 16) + (Value >> 16)) << 16);
      else
        Value += X;
    }
    Set(D, Value);
  } else if ((Op1 & 0xC) == 8 && (Op2 & 0xC) == 8) {
    const uint32_t Kind = (Op1 & 3) << 2 | (Op2 & 3);
    bool Saturated = false;
    switch (Kind) {
      case 0x0: case 0x1: case 0x2: case 0x3: {  // QADD, QDADD, QSUB, QDSUB
        int64_t Second = int32_t(X);
        if (Kind & 1) {
          Second = SignedSaturate(2 * Second, 32, &Saturated);
          if (Saturated) SetQ();
        }
        const int64_t Sum = (Kind & 2) ? int64_t(int32_t(Y)) - Second : int64_t(int32_t(Y)) + Second;
        Set(D, uint32_t(SignedSaturate(Sum, 32, &Saturated)));
        if (Saturated) SetQ();
        break;
      }
      case 0x4: Set(D, __builtin_bswap32(Y)); break;  // REV
      case 0x5: Set(D, ((Y & 0x00FF00FFu) << 8) | ((Y >> 8) & 0x00FF00FFu)); break;  // REV16
      case 0x6: Set(D, ReverseBits(Y)); break;  // RBIT
      case 0x7: Set(D, uint32_t(int32_t(int16_t(uint16_t((Y & 0xFF) << 8 | ((Y >> 8) & 0xFF)))))); break;  // REVSH
      case 0xC: Set(D, Y ? uint32_t(__builtin_clz(Y)) : 32); break;  // CLZ
      default: return Undefined(At);  // SEL and what is not assigned
    }
  } else {
    return Undefined(At);  // the SIMD additions and subtractions
  }
  ++RetiredCount;
  return 1;
}

uint32_t Armv8mCore::Multiply(uint16_t Hw1, uint16_t Hw2, uint32_t At) {
  const uint32_t N = Hw1 & 15, D = Bits(Hw2, 11, 8), M = Hw2 & 15, A = Bits(Hw2, 15, 12);
  const uint32_t Op1 = Bits(Hw1, 6, 4), Op2 = Bits(Hw2, 5, 4);
  if (Bad(D) || Bad(N) || Bad(M) || A == 13 || Bits(Hw2, 7, 6)) return Undefined(At);
  const uint32_t X = Get(N), Y = Get(M), Acc = A == 15 ? 0 : Get(A);
  switch (Op1) {
    case 0:
      if (Op2 == 0) Set(D, X * Y + Acc);  // MUL, MLA
      else if (Op2 == 1 && A != 15) Set(D, Acc - X * Y);  // MLS
      else return Undefined(At);
      break;
    case 1: {  // SMULxy, SMLAxy
      const int64_t Product = int64_t(Half(X, Op2 & 2)) * Half(Y, Op2 & 1);
      const int64_t Sum = Product + int32_t(Acc);
      Set(D, uint32_t(Sum));
      if (A != 15 && Sum != int64_t(int32_t(uint32_t(Sum)))) SetQ();
      break;
    }
    case 2:
    case 4: {  // SMUAD, SMLAD, SMUSD, SMLSD (X: the top halves exchanged)
      if (Op2 & 2) return Undefined(At);
      const uint32_t Ys = (Op2 & 1) ? Ror(Y, 16) : Y;
      const int64_t Low = int64_t(Half(X, false)) * Half(Ys, false);
      const int64_t High = int64_t(Half(X, true)) * Half(Ys, true);
      const int64_t Sum = (Op1 == 2 ? Low + High : Low - High) + int32_t(Acc);
      Set(D, uint32_t(Sum));
      if (Sum != int64_t(int32_t(uint32_t(Sum)))) SetQ();
      break;
    }
    case 3: {  // SMULWy, SMLAWy
      if (Op2 & 2) return Undefined(At);
      const int64_t Product = (int64_t(int32_t(X)) * Half(Y, Op2 & 1)) >> 16;
      const int64_t Sum = Product + int32_t(Acc);
      Set(D, uint32_t(Sum));
      if (A != 15 && Sum != int64_t(int32_t(uint32_t(Sum)))) SetQ();
      break;
    }
    case 5:
    case 6: {  // SMMUL, SMMLA, SMMLS (R: rounded)
      if (Op1 == 6 && A == 15) return Undefined(At);
      const int64_t Product = int64_t(int32_t(X)) * int32_t(Y);
      int64_t Result = Op1 == 5 ? (int64_t(uint64_t(Acc) << 32) + Product)
                                : (int64_t(uint64_t(Acc) << 32) - Product);
      if (Op2 & 1) Result += 0x80000000LL;
      Set(D, uint32_t(uint64_t(Result) >> 32));
      break;
    }
    default: return Undefined(At);  // USAD8, USADA8
  }
  ++RetiredCount;
  return 1;
}

uint32_t Armv8mCore::LongMultiply(uint16_t Hw1, uint16_t Hw2, uint32_t At) {
  const uint32_t N = Hw1 & 15, Lo = Bits(Hw2, 15, 12), Hi = Bits(Hw2, 11, 8), M = Hw2 & 15;
  const uint32_t Op1 = Bits(Hw1, 6, 4), Op2 = Bits(Hw2, 7, 4);
  if (Bad(N) || Bad(M)) return Undefined(At);
  const uint32_t X = Get(N), Y = Get(M);
  if (Op1 == 1 || Op1 == 3) {  // SDIV, UDIV (no divide-by-zero trap: 0)
    if (Op2 != 15 || Lo != 15 || Bad(Hi)) return Undefined(At);
    uint32_t Quotient = 0;
    if (Y == 0)
      Quotient = 0;
    else if (Op1 == 3)
      Quotient = X / Y;
    else if (X == 0x80000000u && Y == 0xFFFFFFFFu)
      Quotient = X;
    else
      Quotient = uint32_t(int32_t(X) / int32_t(Y));
    Set(Hi, Quotient);
    ++RetiredCount;
    const bool Negative = Op1 == 1 && int32_t(Quotient) < 0;
    return DivideCycles(Negative ? 0u - Quotient : Quotient);
  }
  if (Bad(Lo) || Bad(Hi) || Lo == Hi) return Undefined(At);
  const uint64_t Acc = uint64_t(Get(Hi)) << 32 | Get(Lo);
  uint64_t Result = 0;
  switch (Op1 << 4 | Op2) {
    case 0x00: Result = uint64_t(int64_t(int32_t(X)) * int32_t(Y)); break;        // SMULL
    case 0x20: Result = uint64_t(X) * Y; break;                                     // UMULL
    case 0x40: Result = Acc + uint64_t(int64_t(int32_t(X)) * int32_t(Y)); break;  // SMLAL
    case 0x60: Result = Acc + uint64_t(X) * Y; break;                               // UMLAL
    case 0x66: Result = uint64_t(X) * Y + Get(Hi) + Get(Lo); break;                // UMAAL
    case 0x48: case 0x49: case 0x4A: case 0x4B:  // SMLALxy
      Result = Acc + uint64_t(int64_t(Half(X, Op2 & 2)) * Half(Y, Op2 & 1));
      break;
    case 0x4C: case 0x4D: case 0x5C: case 0x5D: {  // SMLALD, SMLSLD
      const uint32_t Ys = (Op2 & 1) ? Ror(Y, 16) : Y;
      const int64_t Low = int64_t(Half(X, false)) * Half(Ys, false);
      const int64_t High = int64_t(Half(X, true)) * Half(Ys, true);
      Result = Acc + uint64_t(Op1 == 4 ? Low + High : Low - High);
      break;
    }
    default: return Undefined(At);
  }
  Set(Lo, uint32_t(Result));
  Set(Hi, uint32_t(Result >> 32));
  ++RetiredCount;
  return 2;
}

uint32_t Armv8mCore::BranchesAndControl(uint16_t Hw1, uint16_t Hw2, uint32_t At) {
  const uint32_t Op = Bits(Hw1, 10, 4), Op1 = Bits(Hw2, 14, 12);
  const uint32_t S = Bit(Hw1, 10), J1 = Bit(Hw2, 13), J2 = Bit(Hw2, 11);
  if (Op1 & 1) {  // B.W and BL
    const uint32_t I1 = !(J1 ^ S), I2 = !(J2 ^ S);
    const uint32_t Imm = S << 24 | I1 << 23 | I2 << 22 | (Hw1 & 0x3FFu) << 12 | (Hw2 & 0x7FFu) << 1;
    const uint32_t Target = At + 4 + uint32_t(int32_t(Imm << 7) >> 7);
    if (!(Op1 & 4)) {
      Pc = Target;
      ++RetiredCount;
      return Time.Branch;
    }
    if (!(Op1 & 2)) return Undefined(At);  // BLX to ARM code
    Lr = (At + 4) | 1;
    Pc = Target;
    ++RetiredCount;
    return Time.Call;
  }
  if ((Op1 & 5) == 0 && (Op & 0x38) != 0x38) {  // B<cond>.W
    const uint32_t Imm = S << 20 | J2 << 19 | J1 << 18 | (Hw1 & 0x3Fu) << 12 | (Hw2 & 0x7FFu) << 1;
    if (!ConditionPassed(Bits(Hw1, 9, 6))) {
      ++RetiredCount;
      return 1;
    }
    Pc = At + 4 + uint32_t(int32_t(Imm << 11) >> 11);
    ++RetiredCount;
    return Time.Branch;
  }
  if (Op1 == 2 && Op == 0x7F) return Undefined(At);  // UDF.W
  if ((Op1 & 5) != 0) return Undefined(At);
  switch (Op) {
    case 0x38:
    case 0x39: return MoveToSpecial(Hw1, Hw2, At);
    case 0x3E:
    case 0x3F: return MoveFromSpecial(Hw1, Hw2, At);
    case 0x3A: {  // the hints, 32 bits wide
      if (Hw2 & 0x0700) return Undefined(At);
      switch (Hw2 & 0xFF) {
        case 2: if (!Event) Sleep(); Event = false; break;  // WFE
        case 3: Sleep(); break;                              // WFI
        case 4: Event = true; break;                         // SEV
        default: break;
      }
      ++RetiredCount;
      return 1;
    }
    case 0x3B:  // CLREX, DSB, DMB, ISB
      switch (Bits(Hw2, 7, 4)) {
        case 2: Exclusive = false; break;
        case 4: case 5: case 6: break;
        default: return Undefined(At);
      }
      ++RetiredCount;
      return Time.System;
    default: return Undefined(At);
  }
}

uint32_t Armv8mCore::MoveToSpecial(uint16_t Hw1, uint16_t Hw2, uint32_t At) {
  const uint32_t N = Hw1 & 15, SysM = Hw2 & 0xFF, Mask = Bits(Hw2, 11, 10), V = Get(N);
  if (Bad(N)) return Undefined(At);
  switch (SysM) {
    case 0: case 1: case 2: case 3:  // APSR and its combinations (IPSR and EPSR ignore writes)
      if (Mask & 2) Xpsr = (Xpsr & ~0xF8000000u) | (V & 0xF8000000u);
      if ((Mask & 1) && Profile.Dsp) Xpsr = (Xpsr & ~0x000F0000u) | (V & 0x000F0000u);
      break;
    case 4: case 5: case 6: case 7: break;
    default:
      if (!Privileged()) break;
      switch (SysM) {
        case 8: Msp = V & ~3u; break;
        case 9: Psp = V & ~3u; break;
        case 10: MspLim = V & ~7u; break;
        case 11: PspLim = V & ~7u; break;
        case 16: Primask = V & 1; break;
        case 17:
        case 18: {  // BASEPRI, BASEPRI_MAX (which only raises the priority)
          const uint32_t Implemented = (0xFFu << (8 - Profile.PriorityBits)) & 0xFF;
          const uint8_t Value = uint8_t(V & Implemented);
          if (SysM == 17 || (Value && (Value < Basepri || !Basepri))) Basepri = Value;
          break;
        }
        case 19: {  // FAULTMASK: not from the NMI or HardFault handler
          const uint32_t Active = Xpsr & 0x1FF;
          if (Active != 2 && Active != 3) Faultmask = V & 1;
          break;
        }
        case 20:  // CONTROL: nPRIV; SPSEL only in Thread mode
          Control = uint8_t((Control & ~1u) | (V & 1));
          if (!InHandlerMode()) Control = uint8_t((Control & ~2u) | (V & 2));
          break;
        default: break;  // the Non-secure registers: not modelled
      }
  }
  ++RetiredCount;
  return Time.System;
}

uint32_t Armv8mCore::MoveFromSpecial(uint16_t Hw1, uint16_t Hw2, uint32_t At) {
  const uint32_t D = Bits(Hw2, 11, 8), SysM = Hw2 & 0xFF;
  if (Hw1 != 0xF3EF || Bad(D)) return Undefined(At);
  uint32_t V = 0;
  if (SysM < 8) {
    if (SysM & 1) V |= Xpsr & 0x1FF;
    if (!(SysM & 4)) V |= Xpsr & (0xF8000000u | (Profile.Dsp ? 0x000F0000u : 0));
  } else if (Privileged() || SysM == 20) {
    switch (SysM) {
      case 8: V = Msp; break;
      case 9: V = Psp; break;
      case 10: V = MspLim; break;
      case 11: V = PspLim; break;
      case 16: V = Primask; break;
      case 17: case 18: V = Basepri; break;
      case 19: V = Faultmask; break;
      case 20: V = Control & 3; break;
      default: break;
    }
  }
  Set(D, V);
  ++RetiredCount;
  return Time.System;
}

uint32_t Armv8mCore::LoadStoreMultiple(uint16_t Hw1, uint16_t Hw2, uint32_t At) {
  const uint32_t Kind = Bits(Hw1, 8, 7), N = Hw1 & 15;
  const bool Wback = Bit(Hw1, 5), L = Bit(Hw1, 4);
  const uint32_t List = Hw2;
  if (Kind == 0 || Kind == 3) return Undefined(At);  // SRS, RFE
  if (N == 15 || BitCount(List) < 2 || (List & 0x2000) || (!L && (List & 0x8000)) ||
      (L && (List & 0xC000) == 0xC000))
    return Undefined(At);
  const uint32_t Count = BitCount(List), Base = Get(N);
  const uint32_t Start = Kind == 1 ? Base : Base - 4 * Count;
  const uint32_t End = Kind == 1 ? Base + 4 * Count : Start;
  if (Wback && N == 13 && !StackLimitOk(std::min(Base, End))) return Abort(At);
  uint32_t Address = Start, Loaded[16] = {};
  for (uint32_t i = 0; i < 16; ++i) {
    if (!(List & (1u << i))) continue;
    if (L) {
      if (!Load(Address, 4, &Loaded[i])) return Abort(At);
    } else if (!Store(Address, 4, Get(i))) {
      return Abort(At);
    }
    Address += 4;
  }
  if (Wback && !(L && (List & (1u << N)))) Set(N, End);
  if (L) {
    for (uint32_t i = 0; i < 15; ++i)
      if (List & (1u << i)) Set(i, Loaded[i]);
    if (List & 0x8000) {
      ++RetiredCount;
      BxWritePc(Loaded[15]);
      return 1 + Count + Time.PopPc - 2;
    }
  }
  ++RetiredCount;
  return 1 + Count;
}

uint32_t Armv8mCore::LoadStoreDual(uint16_t Hw1, uint16_t Hw2, uint32_t At) {
  const uint32_t Op1 = Bits(Hw1, 8, 7), Op2 = Bits(Hw1, 5, 4), N = Hw1 & 15;
  const uint32_t T = Bits(Hw2, 15, 12), T2 = Bits(Hw2, 11, 8), Imm8 = Hw2 & 0xFF;
  if ((Op1 & 2) || (Op2 & 2)) {  // LDRD, STRD (immediate, literal)
    const bool P = Bit(Hw1, 8), U = Bit(Hw1, 7), W = Bit(Hw1, 5), L = Bit(Hw1, 4);
    const uint32_t Base = N == 15 ? (ReadPc & ~3u) : Get(N);
    const uint32_t Offset = U ? Base + Imm8 * 4 : Base - Imm8 * 4;
    const uint32_t Address = P ? Offset : Base;
    if (Bad(T) || Bad(T2) || (W && (N == T || N == T2 || N == 15)) || (L && T == T2) ||
        (!L && N == 15))
      return Undefined(At);
    if (W && N == 13 && !StackLimitOk(std::min(Base, Offset))) return Abort(At);
    if (L) {
      uint32_t First = 0, Second = 0;
      if (!Load(Address, 4, &First) || !Load(Address + 4, 4, &Second)) return Abort(At);
      Set(T, First);
      Set(T2, Second);
    } else if (!Store(Address, 4, Get(T)) || !Store(Address + 4, 4, Get(T2))) {
      return Abort(At);
    }
    if (W) Set(N, Offset);
    ++RetiredCount;
    return 3;
  }
  if (Op1 == 0) {  // STREX, LDREX
    if (N == 15) return Undefined(At);
    const uint32_t Address = Get(N) + Imm8 * 4;
    if (Op2 == 1) {
      uint32_t Value = 0;
      if (Bad(T) || !Load(Address, 4, &Value)) return Bad(T) ? Undefined(At) : Abort(At);
      Set(T, Value);
      Exclusive = true;
      ExclusiveAddress = Address;
    } else {
      if (Bad(T2) || Bad(T) || T2 == N || T2 == T) return Undefined(At);
      if (Address & 3) return Abort(At);
      const bool Pass = Exclusive && ExclusiveAddress == Address;
      if (Pass && !Store(Address, 4, Get(T))) return Abort(At);
      Set(T2, Pass ? 0 : 1);
      Exclusive = false;
    }
    ++RetiredCount;
    return 2;
  }
  const uint32_t Op3 = Bits(Hw2, 7, 4), Rd = Hw2 & 15, Address = Get(N);
  if (Op2 == 1 && Op3 <= 1) {  // TBB, TBH
    if (Bad(Rd) || (Hw2 & 0xFF00) != 0xF000) return Undefined(At);
    uint32_t Entry = 0;
    if (!Load(Op3 ? Address + 2 * Get(Rd) : Address + Get(Rd), Op3 ? 2 : 1, &Entry)) return Abort(At);
    Pc = ReadPc + 2 * Entry;
    ++RetiredCount;
    return 4;
  }
  if (N == 15) return Undefined(At);
  // The byte, halfword and word forms of the exclusives, load-acquire and store-release.
  static constexpr uint8_t Sizes[4] = {1, 2, 4, 0};
  const uint32_t Size = Sizes[Op3 & 3];
  const bool Exclusives = (Op3 & 0xC) == 4 || (Op3 & 0xC) == 0xC, Ordered = Op3 & 8;
  if (!Size || (!Ordered && !Exclusives) || (Op3 == 6 || Op3 == 7) || Bad(T)) return Undefined(At);
  if (Op2 == 1) {  // LDREXB/H, LDAB/H/LDA, LDAEXB/H/LDAEX
    uint32_t Value = 0;
    if (!Load(Address, Size, &Value)) return Abort(At);
    Set(T, Value);
    if (Exclusives) {
      Exclusive = true;
      ExclusiveAddress = Address;
    }
  } else {  // STREXB/H, STLB/H/STL, STLEXB/H/STLEX
    if (!Exclusives) {
      if (!Store(Address, Size, Get(T))) return Abort(At);
    } else {
      if (Bad(Rd) || Rd == N || Rd == T) return Undefined(At);
      if (Address & (Size - 1)) return Abort(At);
      const bool Pass = Exclusive && ExclusiveAddress == Address;
      if (Pass && !Store(Address, Size, Get(T))) return Abort(At);
      Set(Rd, Pass ? 0 : 1);
      Exclusive = false;
    }
  }
  ++RetiredCount;
  return 2;
}

uint32_t Armv8mCore::LoadStoreSingle(uint16_t Hw1, uint16_t Hw2, uint32_t At) {
  const uint32_t N = Hw1 & 15, T = Bits(Hw2, 15, 12);
  const bool L = Bit(Hw1, 4), Signed = Bit(Hw1, 8);
  const uint32_t SizeCode = Bits(Hw1, 6, 5);
  if (SizeCode == 3 || (!L && Signed)) return Undefined(At);
  const uint32_t Size = 1u << SizeCode;
  uint32_t Address = 0, WriteBack = 0;
  bool Wback = false;
  if (N == 15) {  // literal
    if (!L) return Undefined(At);
    const uint32_t Base = ReadPc & ~3u, Imm12 = Hw2 & 0xFFF;
    Address = Bit(Hw1, 7) ? Base + Imm12 : Base - Imm12;
  } else if (Bit(Hw1, 7)) {  // imm12
    Address = Get(N) + (Hw2 & 0xFFF);
  } else if (Bit(Hw2, 11)) {  // imm8 with P, U, W (and the unprivileged forms)
    const bool P = Bit(Hw2, 10), U = Bit(Hw2, 9), W = Bit(Hw2, 8);
    if (!P && !W) return Undefined(At);
    const uint32_t Offset = U ? Get(N) + (Hw2 & 0xFF) : Get(N) - (Hw2 & 0xFF);
    Address = P ? Offset : Get(N);
    Wback = W;
    WriteBack = Offset;
    if (W && (N == T)) return Undefined(At);
    if (W && N == 13 && !StackLimitOk(std::min(Get(N), Offset))) return Abort(At);
  } else if (Bits(Hw2, 11, 6) == 0) {  // register, shifted left 0-3
    const uint32_t M = Hw2 & 15;
    if (Bad(M)) return Undefined(At);
    Address = Get(N) + (Get(M) << Bits(Hw2, 5, 4));
  } else {
    return Undefined(At);
  }
  if (!L) {
    if (T == 15 || (T == 13 && Size != 4)) return Undefined(At);
    if (!Store(Address, Size, Get(T), true)) return Abort(At);
    if (Wback) Set(N, WriteBack);
    ++RetiredCount;
    return 2;
  }
  if (T == 15 && Size != 4) {  // PLD, PLI: hints
    ++RetiredCount;
    return 1;
  }
  uint32_t Value = 0;
  if (!Load(Address, Size, &Value, true)) return Abort(At);
  if (Signed) Value = Size == 1 ? uint32_t(int32_t(int8_t(Value))) : uint32_t(int32_t(int16_t(Value)));
  if (Wback) Set(N, WriteBack);
  ++RetiredCount;
  if (T == 15) {
    if (Address & 3) {
      --RetiredCount;
      return Abort(At);
    }
    BxWritePc(Value);
    return 3;
  }
  Set(T, Value);
  return 2;
}

}  // namespace pvsim::armv8m
