/*
 * Interprets CR16 machine code one instruction per Step: it fetches up to three halfwords, picks
 * an instruction group by the top byte of the first, and the group's code changes State and memory
 * and yields the number of halfwords used, 0 for an undefined instruction. Code addresses in
 * registers, vectors and stack frames count halfwords, so they are shifted left by one to become
 * the byte address State.Pc holds. Branches just record their target, and Step commits the PC
 * last. A failed bus access throws Abort, on which Step restores the registers; memory already
 * written stays written.
 */
#include "Cr16Core.h"

namespace cr16 {

namespace {

// Cuts V to its low Bits bits, flips the sign bit and subtracts it: 0xFE with 8 bits gives 0x7E -
// 0x80 = -2. It also holds for 32 bits, where Sign << 1 wraps to 0 and the mask becomes all ones.
int32_t SignExtend(uint32_t V, int Bits) {
  const uint32_t Sign = 1u << (Bits - 1);
  return int32_t(((V & ((Sign << 1) - 1)) ^ Sign) - Sign);
}

// The 4-bit immediate of the short arithmetic forms: 9 stands for -1 (0xB selects a
// 16-bit immediate in the next word and is handled by the caller).
uint32_t Imm4(uint32_t V) { return V == 9 ? 0xFFFFFFFFu : V; }

// The eight index pairs of the [Rindex]disp(Rpair) forms, by their low base register.
constexpr uint8_t kIndexPairBase[8] = {0, 2, 4, 6, 8, 10, 3, 5};

// Displacements of 24 bits whose bit 0 carries the sign (code is halfword aligned).
int32_t Disp24(uint32_t V) { return int32_t(V & 0xFFFFFE) - ((V & 1) ? 0x1000000 : 0); }

}  // namespace

// Mask sets the address width: 32 bits with Plus, otherwise 24, where addresses wrap at 16 MiB and
// 0xFFFFFF + 1 is address 0.
Core::Core(Bus& M, bool Plus) : Memory(M), Mask(Plus ? 0xFFFFFFFFu : 0xFFFFFFu) {}

// Data reads go through here, so that each successful bus access is reported to Watch and costs a
// cycle. A refused access leaves its address in Fault and throws Abort.
uint32_t Core::Read(uint32_t Address, uint32_t Size) {
  Address &= Mask;
  uint32_t V = 0;
  if (Size == 4) {
    // Two accesses on the 16-bit bus, low half first.
    uint32_t Hi = 0;
    // The second half is masked on its own: with a 24-bit mask, a 4-byte read at 0xFFFFFE takes
    // its upper half from address 0.
    const uint32_t High = (Address + 2) & Mask;
    if (!Memory.Read(Address, 2, &V)) {
      Fault = Address;
      throw Abort{};
    }
    if (Watch) Watch->DataAccess(Address, 2, false);
    if (!Memory.Read(High, 2, &Hi)) {
      // Fault names the start of the 4-byte operand even when it was the upper half that failed.
      Fault = Address;
      throw Abort{};
    }
    if (Watch) Watch->DataAccess(High, 2, false);
    CycleCount += 2;
    return (V & 0xFFFF) | Hi << 16;
  }
  if (!Memory.Read(Address, Size, &V)) {
    Fault = Address;
    throw Abort{};
  }
  if (Watch) Watch->DataAccess(Address, Size, false);
  ++CycleCount;
  return V;
}

// The counterpart of Read. A 4-byte write stores the low half first; if the high half is then
// refused, the low half stays in memory, and Watch has heard of that half alone.
void Core::Write(uint32_t Address, uint32_t Size, uint32_t Value) {
  Address &= Mask;
  bool Ok;
  if (Size == 4) {
    const uint32_t High = (Address + 2) & Mask;
    Ok = Memory.Write(Address, 2, Value & 0xFFFF);
    if (Ok && Watch) Watch->DataAccess(Address, 2, true);
    Ok = Ok && Memory.Write(High, 2, Value >> 16);
    if (Ok && Watch) Watch->DataAccess(High, 2, true);
    CycleCount += 2;
  } else {
    Ok = Memory.Write(Address, Size, Value);
    if (Ok && Watch) Watch->DataAccess(Address, Size, true);
    ++CycleCount;
  }
  if (!Ok) {
    Fault = Address;
    throw Abort{};
  }
}

// Reports a missing word by its return value instead of throwing, because the words after the
// first may not belong to the instruction. Instruction fetches neither reach Watch nor count
// cycles here; Step charges for the words used.
bool Core::FetchOptional(uint32_t Address, uint32_t* Word) {
  return Memory.Read(Address & Mask, 2, Word);
}

uint16_t Core::Fetch(uint32_t Address) {
  uint32_t V = 0;
  if (!Memory.Read(Address & Mask, 2, &V)) {
    Fault = Address & Mask;
    throw Abort{};
  }
  return uint16_t(V);
}

// A 16-bit result written to R12..SP replaces the whole register (its upper half cleared),
// as GDB's CR16 simulator does.
void Core::Set16(uint32_t N, uint32_t V) { State.R[N & 15] = V & 0xFFFF; }

// R0 to R11 hold 16 bits each, so a pair joins register N (low) with N + 1 (high): R2 = 0x2345 and
// R3 = 0x0001 give 0x00012345. From R12 on one register holds 32 bits and stands for the pair by
// itself.
uint32_t Core::Pair(uint32_t N) const {
  N &= 15;
  if (N >= 12) return State.R[N];
  return (State.R[N + 1] & 0xFFFF) << 16 | (State.R[N] & 0xFFFF);
}

// Splits the value as Pair joins it. For N = 11 the high half goes to R12 through Set16, which
// clears R12's upper half.
void Core::SetPair(uint32_t N, uint32_t V) {
  N &= 15;
  if (N >= 12) {
    State.R[N] = V;
    return;
  }
  State.R[N] = V & 0xFFFF;
  Set16(N + 1, V >> 16);
}

// Looks at the low four bits of Cond, so callers can pass W1 >> 4 unmasked. The compares set L and
// N when the source is greater than the destination, hence codes 10 and 12 mean that the source is
// lower, unsigned and signed. Codes 14 and 15 hold unconditionally.
bool Core::Condition(uint32_t Cond) const {
  const uint16_t P = State.Psr;
  const bool Z = P & kPsrZ, C = P & kPsrC, L = P & kPsrL, N = P & kPsrN, F = P & kPsrF;
  switch (Cond & 15) {
    case 0: return Z;
    case 1: return !Z;
    case 2: return C;
    case 3: return !C;
    case 4: return L;
    case 5: return !L;
    case 6: return N;
    case 7: return !N;
    case 8: return F;
    case 9: return !F;
    case 10: return !Z && !L;
    case 11: return Z || L;
    case 12: return !Z && !N;
    case 13: return Z || N;
    default: return true;
  }
}

// The 32-bit registers take two numbers, the even one for the low half and the odd one for the
// high half. Dbs, Dsr, Cfg and Psr are 16 bits wide and have one number each.
uint32_t Core::ProcessorRegister(uint32_t N) const {
  switch (N & 15) {
    case 0: return State.Dbs;
    case 1: return State.Dsr;
    case 2: return State.Dcr & 0xFFFF;
    case 3: return State.Dcr >> 16;
    case 4: return State.Car0 & 0xFFFF;
    case 5: return State.Car0 >> 16;
    case 6: return State.Car1 & 0xFFFF;
    case 7: return State.Car1 >> 16;
    case 8: return State.Cfg;
    case 9: return State.Psr;
    case 10: return State.Intbase & 0xFFFF;
    case 11: return State.Intbase >> 16;
    case 12: return State.Isp & 0xFFFF;
    case 13: return State.Isp >> 16;
    case 14: return State.Usp & 0xFFFF;
    default: return State.Usp >> 16;
  }
}

// A 16-bit write goes to the half the number names; a 32-bit write (LPRD) to the whole
// register the even number names.
void Core::SetProcessorRegister(uint32_t N, uint32_t V, bool Double) {
  N &= 15;
  // Without Double the other half is kept: number 11 with V = 0x0012 turns an Intbase of
  // 0x00005678 into 0x00125678.
  auto Half = [&](uint32_t& R) {
    if (Double) R = V;
    else if (N & 1) R = (R & 0xFFFF) | (V & 0xFFFF) << 16;
    else R = (R & 0xFFFF0000u) | (V & 0xFFFF);
  };
  switch (N) {
    case 0: State.Dbs = uint16_t(V); break;
    case 1: State.Dsr = uint16_t(V); break;
    case 2: case 3: Half(State.Dcr); break;
    case 4: case 5: Half(State.Car0); break;
    case 6: case 7: Half(State.Car1); break;
    case 8: State.Cfg = uint16_t(V); break;
    // Bits 4, 8 and 12 to 15 of the PSR cannot be set by a write; retx applies the same mask to
    // the PSR it pops.
    case 9: State.Psr = uint16_t(V & 0x0EEF); break;
    case 10: case 11: Half(State.Intbase); break;
    case 12: case 13: Half(State.Isp); break;
    default: Half(State.Usp); break;
  }
}

// State.Pc keeps the address of the running instruction until Step commits Next, so code that runs
// after a Branch can still compute from it.
void Core::Branch(uint32_t Target) {
  Next = Target & Mask;
  Jumped = true;
}

// Enters the handler of Vector. Table entries take 2 bytes, or 4 with kCfgEd in Cfg: vector 5 is
// read at Intbase + 10 or Intbase + 20. ReturnAddress is a byte address and is halved for the
// frame.
bool Core::TakeException(uint32_t Vector, uint32_t ReturnAddress) {
  const bool Extended = State.Cfg & kCfgEd;
  const uint32_t Entry = State.Intbase + Vector * (Extended ? 4 : 2);
  try {
    // The handler is read before anything is pushed, so an unreadable table entry leaves Isp and
    // the stack as they were.
    const uint32_t Handler = Extended ? Read(Entry, 4) : Read(Entry, 2);
    // The frame: the return address (a word address, low half first), then the PSR.
    State.Isp -= 6;
    // The PSR is saved before the next lines clear its bits, so that retx brings back the
    // interrupted state. It lies above the 4-byte return address.
    Write(State.Isp + 4, 2, State.Psr);
    Write(State.Isp, 4, (ReturnAddress & Mask) >> 1);
    // Vectors below 16 leave the E bit as it is; from 16 on it is cleared as well.
    State.Psr &= uint16_t(~(kPsrT | kPsrU | kPsrP | (Vector < 16 ? 0 : kPsrE)));
    State.Pc = (Handler << 1) & Mask;
  } catch (const Abort&) {
    // State is not rolled back here, and Isp may already be lowered by 6. Excp turns the false
    // into an Abort, so that Step restores the registers.
    return false;
  }
  CycleCount += 2;
  return true;
}

// Serves the excp instruction, whose 4-bit operand keeps Vector below 16. A vector whose bit is
// set in HostVectors is not entered: its number goes to Vec, and the false return makes Step undo
// the instruction and report Event::Exception with the PC still on the excp.
bool Core::Excp(uint32_t Vector) {
  if (HostVectors & (1u << Vector)) {
    Vec = uint8_t(Vector);
    Result = Event::Exception;
    return false;
  }
  // The saved address is that of the next instruction, excp being one halfword long.
  if (!TakeException(Vector, State.Pc + 2)) throw Abort{};
  // TakeException has put the handler in State.Pc, which Step is about to overwrite; passing it on
  // as a jump keeps it.
  Next = State.Pc;
  Jumped = true;
  return true;
}

// Runs the instruction at State.Pc. With None and Wait it has completed and Executed goes up. With
// Exception, Undefined and BusFault the registers are those from before it, the PC included, so
// the caller can act on the same instruction.
Event Core::Step() {
  const uint32_t Pc = State.Pc;
  Result = Event::None;
  Jumped = false;
  // Instructions such as push, pop and loadm change registers or memory in several accesses, each
  // of which can fail, so the whole register set is copied up front.
  const Registers Saved = State;
  const uint64_t SavedCycles = CycleCount;
  try {
    // The words after the first are fetched as far as memory answers; an instruction that
    // needs a word that is not there faults below.
    const uint32_t W1 = Fetch(Pc);
    uint32_t Fetched = 1, W2 = 0, W3 = 0;
    if (FetchOptional(Pc + 2, &W2)) {
      ++Fetched;
      if (FetchOptional(Pc + 4, &W3)) ++Fetched;
    }
    uint32_t Words = 0;
    const uint32_t Top = W1 >> 8;
    if (Top >= 0x10 && Top <= 0x1F) {
      // Conditional branch, 8-bit displacement; 0x80 takes a 16-bit one from W2.
      const uint32_t D = (W1 >> 4 & 0xF0) | (W1 & 0xF);
      // D joins bits 8 to 11 and bits 0 to 3 of W1, the condition sitting between them. 0x1F0E
      // gives D = 0xFE, thus -2 halfwords or -4 bytes.
      int32_t Disp;
      if (D == 0x80) {
        Words = 2;
        // Instructions are halfword aligned, so bit 0 is free to carry the sign: W2 = 0xFFFD gives
        // 0xFFFC - 0x10000 = -4.
        Disp = (W2 & 1) ? int32_t(W2 & 0xFFFE) - 0x10000 : int32_t(W2);
      } else {
        Words = 1;
        Disp = SignExtend(D, 8) * 2;
      }
      if (Condition(W1 >> 4)) Branch(Pc + uint32_t(Disp));
    } else if ((Top >= 0x20 && Top <= 0x3F) || (Top >= 0x50 && Top <= 0x53) ||
               (Top >= 0x58 && Top <= 0x5B) || (Top >= 0x64 && Top <= 0x67)) {
      Words = Arithmetic(Top, W1, W2);
    } else if ((Top >= 0x40 && Top <= 0x4F) || (Top == 0x09 && (W1 & 0x80))) {
      Words = Shift(W1);
    } else if (Top >= 0x68) {
      // 0xC0 lies in the middle of the load and store opcodes but is a branch, so it is kept away
      // from LoadStore.
      Words = Top == 0xC0 ? 0 : LoadStore(W1, W2, W3);
      if (Top == 0xC0) {
        // bal (RA), disp24
        Words = 2;
        // The link is the halfword number of the next instruction: a bal at 0x1000 leaves 0x802 in
        // R14.
        State.R[14] = ((Pc + 4) & Mask) >> 1;
        Branch(Pc + uint32_t(Disp24((W1 & 0xFF) << 16 | W2)));
      }
    } else {
      const uint32_t Lo = W1 & 0xFF, A = (W1 >> 4) & 15, B = W1 & 15;
      switch (Top) {
        case 0x00:
          if (Lo == 0x03) {  // retx
            Words = 1;
            // Pops the frame TakeException builds: 4 bytes of return address, then the PSR. Isp
            // moves after both reads.
            const uint32_t Ret = Read(State.Isp, 4);
            State.Psr = uint16_t(Read(State.Isp + 4, 2) & 0x0EEF);
            State.Isp += 6;
            Branch(Ret << 1);
          } else if (Lo == 0x04 || Lo == 0x05) {  // di, ei
            Words = 1;
            Flag(kPsrE, Lo == 0x05);
          } else if (Lo == 0x06 || Lo == 0x07) {  // wait, eiwait
            Words = 1;
            if (Lo == 0x07) Flag(kPsrE, true);
            // The wait itself completes, so the PC is past it when the caller sees the event.
            Result = Event::Wait;
          } else if (Lo >= 0x0A && Lo <= 0x0F) {  // cinv: no caches modelled
            Words = 1;
          } else if (Lo >= 0x10 && Lo <= 0x1F) {
            Words = Escape(W1, W2, W3);
          } else if ((Lo >= 0x20 && Lo <= 0x7F) || (Lo >= 0x90 && Lo <= 0x9F)) {
            // 32-bit immediate on a register pair.
            Words = 3;
            // In the instruction stream the high half of the immediate comes first, unlike 32-bit
            // data in memory.
            const uint32_t Imm = W2 << 16 | W3, D = B, Old = Pair(D);
            switch (A) {
              case 2: {  // addd
                const uint64_t R = uint64_t(Old) + Imm;
                // The sum is formed in 64 bits so that bit 32 is the carry. F is set when both
                // operands have the same sign and the result the other one: 0x7FFFFFFF + 1 sets F
                // but not C.
                Flag(kPsrC, R >> 32);
                Flag(kPsrF, (~(Old ^ Imm) & (Old ^ uint32_t(R))) >> 31);
                SetPair(D, uint32_t(R));
                break;
              }
              case 3: {  // subd
                const uint32_t R = Old - Imm;
                Flag(kPsrC, Imm > Old);
                Flag(kPsrF, ((Old ^ Imm) & (Old ^ R)) >> 31);
                SetPair(D, R);
                break;
              }
              case 4: SetPair(D, Old & Imm); break;
              case 5: SetPair(D, Old | Imm); break;
              case 6: SetPair(D, Old ^ Imm); break;
              case 7: SetPair(D, Imm); break;
              case 9:  // cmpd
                // The immediate is the left side of the comparison: $5 against a pair holding 3
                // sets N and L.
                Flag(kPsrZ, Imm == Old);
                Flag(kPsrN, int32_t(Imm) > int32_t(Old));
                Flag(kPsrL, Imm > Old);
                break;
              default: Words = 0; break;
            }
          } else if (Lo >= 0xA0 && Lo <= 0xBF) {  // loadm, loadmp, storm, stormp
            Words = 1;
            // Moves 1 to 8 halfwords to or from R2 upwards. The pointer is R0 for loads and R1 for
            // stores, or in the far forms the pairs starting at R0 and R6.
            const uint32_t Count = (Lo & 7) + 1;
            const bool Store = Lo >= 0xB0, Far = Lo & 8;
            const uint32_t PtrReg = Store ? (Far ? 6 : 1) : 0;
            uint32_t Address = Far ? Pair(PtrReg) : Get16(PtrReg);
            for (uint32_t i = 0; i < Count; ++i, Address += 2) {
              if (Store) Write(Address, 2, Get16(2 + i));
              else Set16(2 + i, Read(Address, 2));
            }
            // The advanced pointer is written after the loop, so a far store whose list reaches R6
            // and R7 stores their old values.
            if (Far) SetPair(PtrReg, Address);
            else Set16(PtrReg, Address);
          } else if (Lo >= 0xC0 && Lo <= 0xCF) {  // excp
            Words = 1;
            // Zero words here goes with Result being Exception, which Step tests before it looks
            // at the word count.
            if (!Excp(B)) Words = 0;
          } else if (Lo >= 0xD0 && Lo <= 0xDF) {  // jal (RA), pair
            Words = 1;
            // The target is read before the link is written, since the pair may be R14 itself.
            const uint32_t To = Pair(B) << 1;
            State.R[14] = ((Pc + 2) & Mask) >> 1;
            Branch(To);
          }
          break;
        case 0x01: case 0x02: case 0x03: Words = PushPop(W1); break;
        case 0x04: case 0x05: {  // addd, movd $imm20
          Words = 2;
          // The 20-bit immediate is not sign-extended; its top four bits sit in W1, and it ranges
          // up to 0xFFFFF.
          const uint32_t Imm = B << 16 | W2, Old = Pair(A);
          if (Top == 0x05) {
            SetPair(A, Imm);
          } else {
            const uint64_t R = uint64_t(Old) + Imm;
            Flag(kPsrC, R >> 32);
            Flag(kPsrF, (~(Old ^ Imm) & (Old ^ uint32_t(R))) >> 31);
            SetPair(A, uint32_t(R));
          }
          break;
        }
        case 0x06: case 0x07: {  // tbit $imm4 / reg, reg
          Words = 1;
          const uint32_t Pos = Top == 0x06 ? A : Get16(A) & 15;
          Flag(kPsrF, (Get16(B) >> Pos) & 1);
          break;
        }
        case 0x08:  // scond
          // Codes 14 and 15 leave Words at 0, which makes them undefined instructions.
          if (A < 14) {
            Words = 1;
            Set16(B, Condition(A) ? 1 : 0);
          }
          break;
        case 0x0A: {  // jcond, jump, jusr
          Words = 1;
          // Code 15 is jusr, which sets the U bit and jumps unconditionally, as code 14 does
          // without the bit.
          if (A == 15) Flag(kPsrU, true);
          if (A >= 14 || Condition(A)) Branch(Pair(B) << 1);
          break;
        }
        case 0x0B:  // mulsb
          Words = 1;
          Set16(B, uint32_t(int32_t(int8_t(Get16(A))) * int32_t(int8_t(Get16(B)))));
          break;
        case 0x0C: case 0x0D: case 0x0E: case 0x0F: {  // beq0b, bne0b, beq0w, bne0w
          Words = 1;
          const uint32_t V = Top <= 0x0D ? Get16(B) & 0xFF : Get16(B);
          // These branches go forward by 2 to 32 bytes: A = 0 reaches the next halfword and A = 15
          // lands at Pc + 32.
          if ((V == 0) == (Top == 0x0C || Top == 0x0E)) Branch(Pc + A * 2 + 2);
          break;
        }
        case 0x54: case 0x55: case 0x56: case 0x57: case 0x60: case 0x61: {  // movd, cmpd, addd
          Words = 1;
          uint32_t Src;
          // Odd opcodes take a register pair as source, even ones an immediate. 0x6092 adds -1 to
          // the pair at R2: the 9 becomes 0xFFFFFFFF, and the sum carries unless the pair was 0.
          if (Top & 1) {
            Src = Pair(A);
          } else if (A == 0xB) {
            Words = 2;
            Src = uint32_t(SignExtend(W2, 16));
          } else {
            Src = Imm4(A);
          }
          const uint32_t Old = Pair(B);
          if (Top <= 0x55) {
            SetPair(B, Src);
          } else if (Top <= 0x57) {
            Flag(kPsrZ, Src == Old);
            Flag(kPsrN, int32_t(Src) > int32_t(Old));
            Flag(kPsrL, Src > Old);
          } else {
            const uint64_t R = uint64_t(Old) + Src;
            Flag(kPsrC, R >> 32);
            Flag(kPsrF, (~(Old ^ Src) & (Old ^ uint32_t(R))) >> 31);
            SetPair(B, uint32_t(R));
          }
          break;
        }
        // The byte is widened to 16 bits, so 0x80 becomes 0xFF80; the movxw and movzw forms below
        // widen a word to a register pair.
        case 0x5C: Words = 1; Set16(B, uint32_t(int32_t(int8_t(Get16(A))))); break;   // movxb
        case 0x5D: Words = 1; Set16(B, Get16(A) & 0xFF); break;                        // movzb
        case 0x5E: Words = 1; SetPair(B, uint32_t(int32_t(int16_t(Get16(A))))); break; // movxw
        case 0x5F: Words = 1; SetPair(B, Get16(A)); break;                             // movzw
        case 0x62:  // mulsw
          Words = 1;
          SetPair(B, uint32_t(int32_t(int16_t(Get16(A))) * int32_t(int16_t(Get16(B)))));
          break;
        case 0x63:  // muluw
          Words = 1;
          SetPair(B, uint32_t(Get16(A)) * Get16(B));
          break;
        default: break;
      }
    }
    // Must come before the test for zero words, because a vector left to the host also ends with
    // Words at 0 and would be reported as Undefined.
    if (Result == Event::Exception) {
      State = Saved;
      CycleCount = SavedCycles;
      return Result;
    }
    // Fault is the first word that could not be fetched: a three-word instruction at 0x100 with
    // one word fetched faults at 0x102.
    if (Words > Fetched) {
      Fault = (Pc + 2 * Fetched) & Mask;
      throw Abort{};
    }
    if (Words == 0) {
      State = Saved;
      CycleCount = SavedCycles;
      return Result = Event::Undefined;
    }
    // One cycle per instruction word and two for a jump, on top of what the data accesses have
    // added: a bal with disp24 costs 4.
    CycleCount += Words + (Jumped ? 2 : 0);
    State.Pc = Jumped ? Next : (Pc + 2 * Words) & Mask;
    ++Executed;
    return Result;
  } catch (const Abort&) {
    State = Saved;
    // Whatever the instruction had counted is dropped, and the failed attempt costs one cycle.
    CycleCount = SavedCycles + 1;
    return Result = Event::BusFault;
  }
}

// Two-operand instructions on bytes and words. Bit 0 of the opcode selects a register as source,
// bit 1 word size. With an immediate source, the value 0xB takes the next halfword instead, which
// makes the instruction two words long.
uint32_t Core::Arithmetic(uint32_t Op, uint32_t W1, uint32_t W2) {
  const uint32_t Base = Op & ~1u, D = W1 & 15, S = (W1 >> 4) & 15;
  const bool Byte = !(Base & 2);
  const uint32_t Width = Byte ? 0xFF : 0xFFFF, Sign = Byte ? 0x80 : 0x8000;
  uint32_t Words = 1, Src;
  if (Op & 1) {
    Src = Get16(S);
  } else if (S == 0xB) {
    Src = W2;
    Words = 2;
  } else {
    Src = Imm4(S);
  }
  const uint32_t A = Src & Width, B = Get16(D) & Width;
  const uint32_t Carry = (State.Psr & kPsrC) ? 1 : 0;
  uint32_t R = 0;
  bool Store = true;
  switch (Base) {
    // The logical operations, the 0x2C and 0x2E additions, moves and multiplications leave the PSR
    // alone.
    case 0x20: case 0x22: R = A & B; break;
    case 0x24: case 0x26: R = A | B; break;
    case 0x28: case 0x2A: R = A ^ B; break;
    case 0x2C: case 0x2E: R = A + B; break;
    case 0x30: case 0x32: case 0x34: case 0x36: {
      const uint32_t In = Base >= 0x34 ? Carry : 0;
      R = A + B + In;
      // R keeps the bits above the operand width: a byte addition of 0xFF and 1 gives 0x100, which
      // exceeds 0xFF and sets C. For F, 0x7F + 1 = 0x80 turns two positive operands into a
      // negative result.
      Flag(kPsrC, R > Width);
      Flag(kPsrF, (~(A ^ B) & (A ^ R)) & Sign);
      break;
    }
    case 0x38: case 0x3A: case 0x3C: case 0x3E: {
      const uint32_t In = Base >= 0x3C ? Carry : 0;
      R = B - A - In;
      // C is the borrow. The carry-in is added to the subtrahend first, so 3 - 3 with carry set
      // compares 4 > 3 and borrows.
      Flag(kPsrC, A + In > B);
      Flag(kPsrF, ((A ^ B) & (B ^ R)) & Sign);
      break;
    }
    case 0x50: case 0x52: {
      Store = false;
      // The same operands are compared signed for N and unsigned for L: byte source 0xFF against 1
      // sets L but not N, being -1 when signed.
      const int32_t As = SignExtend(A, Byte ? 8 : 16), Bs = SignExtend(B, Byte ? 8 : 16);
      Flag(kPsrZ, A == B);
      Flag(kPsrN, As > Bs);
      Flag(kPsrL, A > B);
      break;
    }
    case 0x58: case 0x5A: R = A; break;
    case 0x64: case 0x66: R = A * B; break;
    default: return 0;
  }
  if (Store) {
    if (Byte) Set8(D, R);
    else Set16(D, R);
  }
  return Words;
}

// A positive count shifts left, a negative one right, and the PSR is not touched. Counts from a
// register use its low byte as a signed number, so 0x00FF shifts right by one.
uint32_t Core::Shift(uint32_t W1) {
  const uint32_t Top = W1 >> 8, D = W1 & 15, S = (W1 >> 4) & 15;
  int32_t Count = 0;
  uint32_t Size = 0;  // 1, 2 or 4 bytes
  bool Arith = false;
  switch (Top) {
    case 0x09: Count = SignExtend(S, 4); Size = 1; break;                       // lshb $imm
    case 0x40: Count = SignExtend(S, 4); Size = 1; Arith = true; break;         // ashub $imm
    case 0x41: Count = int8_t(Get16(S)); Size = 1; Arith = true; break;         // ashub reg
    // The count reaches into bit 8 of W1, hence the two opcodes: 0x42 shifts left by 0 to 15, and
    // 0x43F0 has the count 0x1F, which is -1.
    case 0x42: case 0x43: Count = SignExtend(W1 >> 4, 5); Size = 2; Arith = true; break;
    case 0x44: Count = int8_t(Get16(S)); Size = 1; break;                       // lshb reg
    case 0x45: Count = int8_t(Get16(S)); Size = 2; Arith = true; break;         // ashuw reg
    case 0x46: Count = int8_t(Get16(S)); Size = 2; break;                       // lshw reg
    case 0x47: Count = int8_t(Get16(S)); Size = 4; break;                       // lshd reg
    case 0x48: Count = int8_t(Get16(S)); Size = 4; Arith = true; break;         // ashud reg
    // Bit 8 is set in this opcode and acts as the count's sign bit, so it shifts right by 1 to 16.
    // Opcodes 0x4A and 0x4B below likewise shift right by 1 to 32.
    case 0x49: Count = SignExtend(W1 >> 4, 5); Size = 2; break;                 // lshw $imm
    case 0x4A: case 0x4B: Count = SignExtend(W1 >> 4, 6); Size = 4; break;      // lshd $imm
    default: Count = SignExtend(W1 >> 4, 6); Size = 4; Arith = true; break;     // ashud $imm
  }
  const uint32_t Bits = Size * 8;
  // Built in 64 bits because shifting a 32-bit one by 32 is undefined in C++.
  const uint64_t Width = (uint64_t(1) << Bits) - 1;
  uint64_t V = Size == 4 ? Pair(D) : Size == 2 ? Get16(D) : Get16(D) & 0xFF;
  if (Count >= 0) {
    // Register counts reach 127, so counts of the operand width or more are answered without
    // shifting.
    V = Count >= int32_t(Bits) ? 0 : (V << Count) & Width;
  } else {
    const uint32_t N = uint32_t(-Count);
    if (Arith) {
      // The operand is extended from its own width so that its sign moves in from the left; past
      // the width nothing but the sign is left: the word 0x8000 shifted right by 20 gives 0xFFFF.
      const int64_t Signed = SignExtend(uint32_t(V), int(Bits));
      V = uint64_t(N >= Bits ? (Signed < 0 ? -1 : 0) : Signed >> N) & Width;
    } else {
      V = N >= Bits ? 0 : V >> N;
    }
  }
  if (Size == 4) SetPair(D, uint32_t(V));
  else if (Size == 2) Set16(D, uint32_t(V));
  else Set8(D, uint32_t(V));
  return 1;
}

// One move between a register (or a 4-bit immediate) and memory.
namespace {
// Immediate matters for stores alone: the register field of the instruction is then the value
// itself, 0 to 15.
struct Move {
  uint32_t Size;  // 1, 2, 4
  bool Store;
  bool Immediate;
};
}  // namespace

// Decodes loads, stores and memory bit operations by their top byte and returns the length in
// halfwords. The lambdas build the addresses; Do makes the access, and on a load sets the register
// after the read has succeeded.
uint32_t Core::LoadStore(uint32_t W1, uint32_t W2, uint32_t /*W3*/) {
  const uint32_t Top = W1 >> 8, R = (W1 >> 4) & 15, P = W1 & 15;
  const uint32_t Disp20 = (W1 & 15) << 16 | W2;
  // The top 64 KiB of the 20-bit range stand for the top 64 KiB of the 24-bit space: 0xFF123
  // becomes 0xFFF123, while 0xEFFFF stays as it is.
  auto Abs20 = [&] { return Disp20 >= 0xF0000 ? Disp20 | 0xFF0000 : Disp20; };
  auto Index20 = [&](uint32_t Which) { return State.R[Which ? 13 : 12] + Disp20; };
  // Bit 3 picks R13 over R12, the low three bits the pair: 0xE adds R13 and the pair at R3.
  auto IndexPair = [&] { return State.R[(W1 & 8) ? 13 : 12] + Pair(kIndexPairBase[W1 & 7]); };
  auto Do = [&](Move M, uint32_t Address, uint32_t Words) -> uint32_t {
    if (M.Store) {
      const uint32_t V = M.Immediate ? R : M.Size == 4 ? Pair(R) : Get16(R);
      Write(Address, M.Size, M.Size == 1 ? V & 0xFF : V);
    } else {
      const uint32_t V = Read(Address, M.Size);
      if (M.Size == 4) SetPair(R, V);
      else if (M.Size == 2) Set16(R, V);
      else Set8(R, V);
    }
    return Words;
  };
  // Bit operations on memory.
  if (Top >= 0x68 && Top <= 0x7F) {
    // Each operation owns eight opcodes, and the low three bits give size and addressing: 0x73 is
    // sbit with Sub 3.
    const uint32_t Kind = (Top - 0x68) >> 3;  // 0 cbit, 1 sbit, 2 tbit
    const uint32_t Sub = Top & 7;
    // A bit position in a byte needs three bits, so the byte forms use bit 7 of W1 to tell two
    // address forms apart.
    const uint32_t PosB = (W1 >> 4) & 7, PosW = (W1 >> 4) & 15;
    switch (Sub) {
      case 0: return BitOp(Kind, 1, PosB, Index20(W1 & 0x80)) ? 2 : 2;              // [Rx]disp20
      case 1: return BitOp(Kind, 2, PosW, Pair(P) + W2), 2;                          // disp16(p)
      case 2:
        if (!(W1 & 0x80)) return BitOp(Kind, 1, PosB, Pair(P)), 1;                   // 0(p)
        return 0;                                                                     // disp14 forms
      case 3:
        if (W1 & 0x80) return BitOp(Kind, 1, PosB, Abs20()), 2;                      // abs20
        return BitOp(Kind, 1, PosB, Pair(P) + W2), 2;                                 // disp16(p)
      case 4: case 5: return BitOp(Kind, 2, PosW, Index20(Top & 1)), 2;              // [Rx]disp20
      case 6: return BitOp(Kind, 2, PosW, Pair(P)), 1;                               // 0(p)
      default: return BitOp(Kind, 2, PosW, Abs20()), 2;                              // abs20
    }
  }
  const Move StorbImm{1, true, true}, StorwImm{2, true, true};
  const Move Loadb{1, false, false}, Loadw{2, false, false}, Loadd{4, false, false};
  const Move Storb{1, true, false}, Storw{2, true, false}, Stord{4, true, false};
  // The opcodes in the blocks 0x8 and 0xC follow no common pattern and are listed singly. One that
  // is not listed, such as 0x80 or 0x86, ends at the block switch below and returns 0.
  switch (Top) {
    case 0x81: return Do(StorbImm, Abs20(), 2);
    case 0x82: return Do(StorbImm, Pair(P), 1);
    case 0x83: return Do(StorbImm, Pair(P) + W2, 2);
    case 0x84: case 0x85: return Do(StorbImm, Index20(Top & 1), 2);
    case 0x87: return Do(Loadd, Abs20(), 2);
    case 0x88: return Do(Loadb, Abs20(), 2);
    case 0x89: return Do(Loadw, Abs20(), 2);
    case 0x8A: case 0x8B: return Do(Loadb, Index20(Top & 1), 2);
    case 0x8C: case 0x8D: return Do(Loadd, Index20(Top & 1), 2);
    case 0x8E: case 0x8F: return Do(Loadw, Index20(Top & 1), 2);
    case 0xC1: return Do(StorwImm, Abs20(), 2);
    case 0xC2: return Do(StorwImm, Pair(P), 1);
    case 0xC3: return Do(StorwImm, Pair(P) + W2, 2);
    case 0xC4: case 0xC5: return Do(StorwImm, Index20(Top & 1), 2);
    case 0xC7: return Do(Stord, Abs20(), 2);
    case 0xC8: return Do(Storb, Abs20(), 2);
    case 0xC9: return Do(Storw, Abs20(), 2);
    case 0xCA: case 0xCB: return Do(Storb, Index20(Top & 1), 2);
    case 0xCC: case 0xCD: return Do(Stord, Index20(Top & 1), 2);
    case 0xCE: case 0xCF: return Do(Storw, Index20(Top & 1), 2);
    default: break;
  }
  // The blocks with a 4-bit displacement: 0x9x loadw, 0xAx loadd, 0xBx loadb, 0xDx storw,
  // 0xEx stord, 0xFx storb; nibble 0xE: [Rindex]0(Rpair), 0xF: disp16(Rpair).
  const uint32_t Block = Top >> 4, Nib = Top & 15;
  Move M;
  switch (Block) {
    case 0x9: M = Loadw; break;
    case 0xA: M = Loadd; break;
    case 0xB: M = Loadb; break;
    case 0xD: M = Storw; break;
    case 0xE: M = Stord; break;
    case 0xF: M = Storb; break;
    default: return 0;
  }
  if (Nib == 0xE) return Do(M, IndexPair(), 1);
  if (Nib == 0xF) return Do(M, Pair(P) + W2, 2);
  // The short displacement counts bytes for byte moves and halfwords otherwise: opcode 0xB3
  // addresses pair + 3, opcode 0x93 pair + 6.
  return Do(M, Pair(P) + Nib * (M.Size == 1 ? 1 : 2), 1);
}

// cbit, sbit, tbit on a byte or word in memory: PSR.F gets the bit's old value.
uint32_t Core::BitOp(uint32_t Kind, uint32_t Size, uint32_t Pos, uint32_t Address) {
  // Reads, sets F, then writes back for cbit and sbit; tbit makes no write. If the write fails,
  // Step takes the change of F back.
  const uint32_t V = Read(Address, Size);
  Flag(kPsrF, (V >> Pos) & 1);
  if (Kind == 0) Write(Address, Size, V & ~(1u << Pos));
  else if (Kind == 1) Write(Address, Size, V | (1u << Pos));
  return 1;
}

// The three-word forms behind W1 = 0x0010..0x0019.
uint32_t Core::Escape(uint32_t W1, uint32_t W2, uint32_t W3) {
  // Op picks the operation and its low two bits the address form. W2 = 0x5123 with W3 = 0x4567
  // gives Op 5, Sub 1, R = 2, B = 3 and Disp20 = 0x14567, so the address is the pair at R3 plus
  // 0x14567.
  const uint32_t Op = W2 >> 12, Sub = Op & 3, R = (W2 >> 4) & 15, B = W2 & 15;
  const uint32_t Disp20 = ((W2 >> 8) & 15) << 16 | W3;
  const uint32_t Abs24 = (W2 & 15) << 20 | Disp20;
  const uint32_t Pc = State.Pc;
  // The address of the memory forms: disp20(Rb), disp20(Rp), [Rx]disp20(Rp), abs24; the
  // 0x0018 and 0x0019 escapes carry the displacement as a negative number.
  auto Address = [&](bool Negative) -> uint32_t {
    // As a negative number, 0xFFFFE is -2; in the other escapes it is a plain offset of 1048574.
    const uint32_t D = Negative ? uint32_t(SignExtend(Disp20, 20)) : Disp20;
    switch (Sub) {
      case 0: return Get16(B) + D;
      case 1: return Pair(B) + D;
      case 2: return State.R[(W2 & 8) ? 13 : 12] + Pair(kIndexPairBase[W2 & 7]) + D;
      default: return Abs24;
    }
  };
  auto Move = [&](uint32_t Size, bool Store, bool Immediate, bool Negative) -> uint32_t {
    // The negative escapes exist for the two base register forms; the others are refused before
    // memory is touched.
    if (Negative && Sub > 1) return 0;
    const uint32_t A = Address(Negative);
    if (Store) {
      const uint32_t V = Immediate ? R : Size == 4 ? Pair(R) : Get16(R);
      Write(A, Size, Size == 1 ? V & 0xFF : V);
    } else {
      const uint32_t V = Read(A, Size);
      if (Size == 4) SetPair(R, V);
      else if (Size == 2) Set16(R, V);
      else Set8(R, V);
    }
    return 3;
  };
  switch (W1) {
    case 0x0010:
    case 0x0011:
      if (W1 == 0x0010 && Op == 0) {  // bcond disp24
        // R is the condition code here, and B supplies the top four bits of the displacement.
        if (Condition(R)) Branch(Pc + uint32_t(Disp24(B << 20 | Disp20)));
        return 3;
      }
      if (W1 == 0x0010 && Op == 2) {  // bal pair, disp24
        SetPair(R, ((Pc + 6) & Mask) >> 1);
        Branch(Pc + uint32_t(Disp24(B << 20 | Disp20)));
        return 3;
      }
      // Op 4 to 7 is cbit, 8 to 11 sbit and 12 to 15 tbit, so (Op >> 2) - 1 yields the Kind BitOp
      // expects.
      if (Op < 4) return 0;
      // cbit, sbit, tbit (byte: 0x0010, word: 0x0011); the byte forms' position has 3 bits.
      return BitOp((Op >> 2) - 1, W1 == 0x0010 ? 1 : 2, W1 == 0x0010 ? R & 7 : R, Address(false)) ? 3 : 3;
    case 0x0012:
      if (Op < 4) return Move(1, true, true, false);  // storb $imm4
      // Op 4 to 7 moves a byte, 8 to 11 a register pair and 12 to 15 a word; the escapes below use
      // the same split.
      return Move(Op < 8 ? 1 : Op < 12 ? 4 : 2, false, false, false);
    case 0x0013:
      if (Op < 4) return Move(2, true, true, false);  // storw $imm4
      return Move(Op < 8 ? 1 : Op < 12 ? 4 : 2, true, false, false);
    case 0x0018:
      if (Op < 4) return 0;
      return Move(Op < 8 ? 1 : Op < 12 ? 4 : 2, false, false, true);
    case 0x0019:
      if (Op < 4) return 0;
      return Move(Op < 8 ? 1 : Op < 12 ? 4 : 2, true, false, true);
    case 0x0014:
      switch (Op) {
        case 0: SetProcessorRegister(R, Get16(B), false); return 2;  // lpr
        case 1: SetProcessorRegister(R, Pair(B), true); return 2;    // lprd
        case 2: Set16(B, ProcessorRegister(R)); return 2;            // spr
        case 3:                                                      // sprd
          SetPair(B, ProcessorRegister(R & 14) | ProcessorRegister(R | 1) << 16);
          // Numbers 0, 1, 8 and 9 are 16-bit registers without a second half. Their pair gets the
          // value zero-extended instead of, say, Dbs joined with Dsr.
          if (R == 0 || R == 1 || R == 8 || R == 9) SetPair(B, ProcessorRegister(R));
          return 2;
        case 8: {  // jal link pair, target pair
          // Read before the link is stored, as both operands may name the same pair.
          const uint32_t To = Pair(R) << 1;
          SetPair(B, ((Pc + 4) & Mask) >> 1);
          Branch(To);
          return 2;
        }
        case 9: SetPair(B, Pair(B) | Pair(R)); return 2;   // ord
        case 10: SetPair(B, Pair(B) ^ Pair(R)); return 2;  // xord
        case 11: SetPair(B, Pair(B) & Pair(R)); return 2;  // andd
        case 12: {                                          // subd
          const uint32_t A = Pair(R), Old = Pair(B), Res = Old - A;
          Flag(kPsrC, A > Old);
          Flag(kPsrF, ((Old ^ A) & (Old ^ Res)) >> 31);
          SetPair(B, Res);
          return 2;
        }
        default: {  // macqw, macuw, macsw: (Rp) += R1 * R2
          const uint32_t Acc = (W2 >> 8) & 15;
          const uint32_t X = Get16(R), Y = Get16(B);
          if (Op == 14) {
            // Unsigned arithmetic, so the accumulator wraps modulo 2^32, as the signed form below
            // does too.
            SetPair(Acc, Pair(Acc) + X * Y);
          } else if (Op == 15) {
            SetPair(Acc, Pair(Acc) + uint32_t(int32_t(int16_t(X)) * int16_t(Y)));
          } else {
            // Q15 fractions: the doubled product, the sum saturated.
            const int64_t Sum = int64_t(int32_t(Pair(Acc))) + 2 * int64_t(int16_t(X)) * int16_t(Y);
            // With an accumulator of 0, 0x8000 times 0x8000 doubles to 2^31, one more than an
            // int32_t holds, and is stored as 0x7FFFFFFF.
            SetPair(Acc, uint32_t(Sum > INT32_MAX ? INT32_MAX : Sum < INT32_MIN ? INT32_MIN : Sum));
          }
          return 2;
        }
      }
    default: return 0;
  }
}

// push, pop, popret: the count is in words: registers from First (those below R12 take a
// word each, R12 and up two) until Count words are covered; RA with them when bit 7 says
// so. The lowest register lies at the lowest address, RA at the highest.
uint32_t Core::PushPop(uint32_t W1) {
  // Op 1 is push, 2 pop and 3 popret. The register list and its size are worked out first, so push
  // and pop use the same layout.
  const uint32_t Op = W1 >> 8;
  uint32_t First = W1 & 15, Count = ((W1 >> 4) & 7) + 1;
  bool WithRa = W1 & 0x80;
  if ((W1 & 0xFF) == 0x1E) {  // RA alone
    Count = 0;
    WithRa = true;
  }
  // The registers covered.
  uint32_t List[16], Listed = 0, Bytes = WithRa ? 4 : 0;
  // 0x012B pushes 3 words from R11: R11 covers one, R12 the other two, 6 bytes in all. A 32-bit
  // register is taken whole even when a single word is left to cover. After R15 the numbering goes
  // on at R0.
  for (uint32_t Covered = 0, N = First; Covered < Count && Listed < 16; ++N) {
    List[Listed++] = N & 15;
    Covered += (N & 15) >= 12 ? 2 : 1;
    Bytes += (N & 15) >= 12 ? 4 : 2;
  }
  uint32_t& Sp = State.R[15];
  if (Op == 1) {
    // Storing goes upwards from the new bottom of the stack: with Sp at 0x1000 and 6 bytes, R11
    // lands at 0xFFA and R12 at 0xFFC. Sp itself moves after the last store.
    uint32_t At = Sp - Bytes;
    for (uint32_t i = 0; i < Listed; ++i) {
      const uint32_t N = List[i];
      if (N >= 12) {
        Write(At, 4, State.R[N]);
        At += 4;
      } else {
        Write(At, 2, Get16(N));
        At += 2;
      }
    }
    if (WithRa) Write(At, 4, State.R[14]);
    Sp -= Bytes;
    return 1;
  }
  uint32_t At = Sp;
  for (uint32_t i = 0; i < Listed; ++i) {
    const uint32_t N = List[i];
    if (N >= 12) {
      State.R[N] = Read(At, 4);
      At += 4;
    } else {
      Set16(N, Read(At, 2));
      At += 2;
    }
  }
  if (WithRa) State.R[14] = Read(At, 4);
  Sp += Bytes;
  // Uses R14 after the pop. Without bit 7 nothing was loaded into it, and popret returns through
  // the link it already held.
  if (Op == 3) Branch(State.R[14] << 1);
  return 1;
}

}  // namespace cr16
