/*
 * Runs everything around the instructions of a core, which a derived class supplies in Execute.
 * Advance turns nanoseconds into a budget and calls ExecuteOne until less than a cycle is left or
 * the core halts; ExecuteOne checks breakpoints, instruction watchpoints and BKPT first, then
 * executes, then looks at the data watchpoint hit that NoteAccess left. Each halt goes through
 * EnterDebug, which parks one event in Pending for Advance to hand out. Reset, exception entry and
 * exception return rewrite the same registers the debugger reads and writes, and call PcChanged
 * once the PC is new.
 */
#include "ArchitecturalCore.h"

#include <algorithm>

namespace pvsim::cortexm {

namespace {
constexpr uint32_t kScbIcsr = 0xE000ED04, kScbVtor = 0xE000ED08, kScbCcr = 0xE000ED14;
constexpr uint32_t kScbCfsr = 0xE000ED28, kScbHfsr = 0xE000ED2C;
constexpr uint32_t kIpsrMask = 0x1FF;
constexpr uint32_t kLockupPc = 0xFFFFFFFE;

// The DEMCR vector-catch bit of an exception taken by the core, 0 when none applies.
uint32_t VectorCatchBit(uint32_t Exception) {
  switch (Exception) {
    case 3: return 1u << 10;  // VC_HARDERR
    case 4: return 1u << 4;   // VC_MMERR
    case 5: return 1u << 8;   // VC_BUSERR
    case 6: return 1u << 7;   // VC_STATERR
    default: return 0;
  }
}
}  // namespace

ArchitecturalCore::ArchitecturalCore(SparseMemory& Bus, const CoreProfile& P)
    : Memory(Bus), Profile(P) {}

uint32_t ArchitecturalCore::ReadBus(uint32_t Address, uint8_t* Out, uint32_t Length, uint32_t Width) {
  return Memory.Read(Address, Out, Length, Width);
}

uint32_t ArchitecturalCore::WriteBus(uint32_t Address, const uint8_t* Data, uint32_t Length,
                                     uint32_t Width) {
  return Memory.Write(Address, Data, Length, Width);
}

// The bytes are put together by shifts, so the value is little-endian on any host. The buffer
// starts at zero, so bytes that Memory.Read leaves untouched count as 0 and no error is reported.
uint32_t ArchitecturalCore::Read32(uint32_t Address) {
  uint8_t B[4] = {};
  Memory.Read(Address, B, 4, 4);
  return uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24;
}

uint16_t ArchitecturalCore::CodeHalfword(uint32_t Address) {
  uint8_t B[2] = {0, 0};
  Memory.Read(Address, B, 2, 2);
  return uint16_t(B[0] | B[1] << 8);
}

void ArchitecturalCore::Write32(uint32_t Address, uint32_t Value) {
  const uint8_t B[4] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16),
                        uint8_t(Value >> 24)};
  Memory.Write(Address, B, 4, 4);
}

uint32_t ArchitecturalCore::ReadSystemRegister(uint32_t Address) {
  switch (Address) {
    // With HardFault active (exception number 3) and no other bit stored, this reads 3 | 0x800 =
    // 0x803.
    case kScbIcsr: {
      const uint32_t Active = Xpsr & kIpsrMask;
      // VECTACTIVE; RETTOBASE while one exception is active (no nesting is modelled).
      return Active | (Active ? 1u << 11 : 0) | (SystemRegisters[kScbIcsr] & 0x9E000000u);
    }
    case kScbVtor:
      return Profile.HasVtor ? SystemRegisters[kScbVtor] : 0;
    case kScbCcr: {
      // Looked up with find and not with [], which would insert a 0 that hides the reset value on
      // the next read.
      auto It = SystemRegisters.find(kScbCcr);
      if (It != SystemRegisters.end()) return It->second;
      return Profile.ArmV7M ? 0x200 : 0x208;  // STKALIGN (and UNALIGN_TRP on ARMv6-M)
    }
    default: {
      auto It = SystemRegisters.find(Address);
      return It == SystemRegisters.end() ? 0 : It->second;
    }
  }
}

void ArchitecturalCore::WriteSystemRegister(uint32_t Address, uint32_t Value) {
  switch (Address) {
    case kScbIcsr:
      // Only the pend bits are stored (NMIPENDSET, PENDSVSET, PENDSTSET); their clear bits
      // clear them.
      SystemRegisters[kScbIcsr] = (SystemRegisters[kScbIcsr] | (Value & 0x94000000u)) &
                                  ~(((Value >> 1) & 0x0A000000u));
      return;
    case kScbVtor:
      // Drops the low seven bits, as the table lies on a 128-byte boundary: 0x08000155 is stored
      // as 0x08000100.
      if (Profile.HasVtor) SystemRegisters[kScbVtor] = Value & 0xFFFFFF80u;
      return;
    case kScbCcr:
      if (Profile.ArmV7M) SystemRegisters[kScbCcr] = Value & 0x0000031Bu;
      return;
    case kScbCfsr:
    case kScbHfsr:
      SystemRegisters[Address] &= ~Value;  // write one to clear
      return;
    default:
      SystemRegisters[Address] = Value;
  }
}

// Returns a reference, so a write through it changes whichever of MSP and PSP is in use. CONTROL
// bit 1 counts in thread mode alone. A caller that keeps the reference stays on that stack even
// when it changes Xpsr or Control afterwards.
uint32_t& ArchitecturalCore::CurrentSp() {
  return (InHandlerMode() || !(Control & 2)) ? Msp : Psp;
}

// The xPSR bits the core can hold. Bit 9 is in neither mask, because it marks a padded frame in
// the stacked copy and has no place in the live register.
uint32_t ArchitecturalCore::XpsrMask() const {
  if (!Profile.ArmV7M) return 0xF100003Fu;
  return 0xFF00FDFFu | (Profile.Dsp ? 0x000F0000u : 0);
}

uint32_t ArchitecturalCore::ReadCoreRegister(uint32_t RegSel) {
  if (RegSel <= kRegR12) return R[RegSel];
  switch (RegSel) {
    case kRegSp: return CurrentSp();
    case kRegLr: return Lr;
    case kRegPc: return Pc;
    case kRegXpsr: return Xpsr;
    case kRegMsp: return Msp;
    case kRegPsp: return Psp;
    case kRegSpecial:
      return uint32_t(Control) << 24 | uint32_t(Faultmask) << 16 | uint32_t(Basepri) << 8 | Primask;
    default: return 0;
  }
}

void ArchitecturalCore::WriteCoreRegister(uint32_t RegSel, uint32_t Value) {
  if (RegSel <= kRegR12) {
    R[RegSel] = Value;
    return;
  }
  switch (RegSel) {
    case kRegSp: CurrentSp() = Value & ~3u; break;
    case kRegLr: Lr = Value; break;
    // Bit 0 is dropped and EPSR.T stays as it was, so moving the PC does not change the Thumb
    // state; that takes a write of xPSR.
    case kRegPc:
      Pc = Value & ~1u;
      PcChanged();
      break;
    case kRegXpsr: Xpsr = Value & XpsrMask(); break;
    case kRegMsp: Msp = Value & ~3u; break;
    case kRegPsp: Psp = Value & ~3u; break;
    case kRegSpecial: {
      Primask = Value & 1;
      Control = uint8_t((Value >> 24) & (Profile.ArmV7M ? 3 : 2));
      if (Profile.ArmV7M) {
        Faultmask = (Value >> 16) & 1;
        // Keeps the implemented top bits of the priority: with PriorityBits 3 the mask is 0xE0,
        // and a written 0x5F becomes 0x40. The min keeps the shift count from going below zero.
        const uint32_t Implemented = (0xFFu << (8 - std::min<uint32_t>(Profile.PriorityBits, 8))) & 0xFF;
        Basepri = uint8_t((Value >> 8) & Implemented);
      }
      break;
    }
    default: break;
  }
}

void ArchitecturalCore::EnterDebug(HaltCause Cause, int Comparator) {
  IsHalted = true;
  StepPending = false;
  Asleep = false;  // a halt ends a WFI
  Locked = false;  // and lockup
  // The rest of the interval is thrown away, otherwise the core would catch up on halted time
  // after Resume.
  Budget = 0;
  PsOwed = 0;
  // The first cause stays until Advance has handed it out; a later entry does not replace it.
  if (!Pending) Pending = HaltEvent{Cause, Comparator};
}

void ArchitecturalCore::Halt(HaltCause Cause) {
  if (!IsHalted) EnterDebug(Cause);
}

void ArchitecturalCore::Resume(bool Step) {
  if (!IsHalted) return;
  IsHalted = false;
  StepPending = Step;
  Budget = 0;
  PsOwed = 0;
}

// Memory must already hold the vector table, since MSP and PC are read from it here. A vector of
// 0x08000101 gives PC 0x08000100 and sets EPSR.T from bit 0. CycleCount and RetiredCount run on,
// as they count from the making of the core.
void ArchitecturalCore::Reset(bool HaltAtVector) {
  std::fill(std::begin(R), std::end(R), 0);
  Lr = 0xFFFFFFFF;
  Primask = Faultmask = Basepri = Control = 0;
  SystemRegisters.clear();
  const uint32_t Table = Profile.HasVtor ? ResetVtor : 0;
  if (Table) SystemRegisters[kScbVtor] = Table;
  Msp = Read32(Table) & ~3u;
  Psp = 0;
  const uint32_t Vector = Read32(Table + 4);
  Pc = Vector & ~1u;
  Xpsr = (Vector & 1) << 24;
  IsHalted = false;
  StepPending = false;
  Asleep = false;
  Locked = false;
  Budget = 0;
  PsOwed = 0;
  Pending.reset();
  PcChanged();
  // Has to come last: the lines above would wipe out the halt and its event.
  if (HaltAtVector) EnterDebug(HaltCause::VectorCatch);
}

void ArchitecturalCore::ClearActiveExceptions() { Xpsr &= ~kIpsrMask; }

// Returns the number of the first data comparator whose range overlaps the access, or -1. Address
// 0x20000004 with IgnoreBits 2 covers 0x20000004 to 0x20000007, so a halfword read at 0x20000006
// hits. The ends are 64-bit so that an access at the top of the address space does not wrap.
int ArchitecturalCore::WatchHit(uint32_t Address, uint32_t Size, bool Write) const {
  for (const Watchpoint& W : Watchpoints) {
    const uint32_t Function = W.Function & 0xF;
    if (Function < 5 || Function > 7) continue;
    if ((Function == 5 && Write) || (Function == 6 && !Write)) continue;
    // Shifting a 32-bit value by 32 or more is undefined, hence the separate case.
    const uint32_t Ignore = W.IgnoreBits >= 32 ? 0xFFFFFFFFu : (1u << W.IgnoreBits) - 1;
    const uint64_t First = W.Address & ~Ignore, Last = uint64_t(First) + Ignore;
    const uint64_t From = Address, To = uint64_t(Address) + (Size ? Size : 1) - 1;
    if (From <= Last && To >= First) return W.Comparator;
  }
  return -1;
}

void ArchitecturalCore::NoteAccess(uint32_t Address, uint32_t Size, bool Write) {
  if (Debug.DebugEnabled && DataHit < 0) DataHit = WatchHit(Address, Size, Write);
}

void ArchitecturalCore::TakeException(uint32_t Number, uint32_t ReturnAddress) {
  uint32_t FrameXpsr = Xpsr;
  uint32_t& Sp = CurrentSp();
  // From SP 0x20001004 the frame would start at 0x20000FE4; bit 2 is set, so it moves down to
  // 0x20000FE0 and bit 9 of the stacked xPSR records the extra word. ExceptionReturn then adds 32
  // + 4 and is back at 0x20001004.
  uint32_t Frame = Sp - 32;
  if (Frame & 4) {  // the frame is kept on an 8-byte boundary (STKALIGN)
    Frame &= ~7u;
    FrameXpsr |= 1u << 9;
  }
  const uint32_t Words[8] = {R[0], R[1], R[2], R[3], R[12], Lr, ReturnAddress, FrameXpsr};
  for (int i = 0; i < 8; ++i) Write32(Frame + 4 * uint32_t(i), Words[i]);
  Sp = Frame;
  // EXC_RETURN describes the interrupted state, so it must be worked out before the next two
  // statements change CONTROL and the exception number.
  Lr = InHandlerMode() ? 0xFFFFFFF1u : (Control & 2) ? 0xFFFFFFFDu : 0xFFFFFFF9u;
  Control &= ~2u;  // handlers run on the main stack
  Xpsr = (Xpsr & ~(kIpsrMask | 0x0600FC00u)) | (Number & kIpsrMask);
  if (Number == 3) SystemRegisters[kScbHfsr] |= 1u << 30;  // FORCED
  const uint32_t Vtor = Profile.HasVtor ? SystemRegisters[kScbVtor] : 0;
  const uint32_t Vector = Read32(Vtor + 4 * Number);
  Pc = Vector & ~1u;
  // EPSR.T from the vector's bit 0: a vector without it faults at once.
  Xpsr = (Xpsr & ~(1u << 24)) | (Vector & 1) << 24;
  PcChanged();
  // The halt comes after the entry is complete, so the debugger finds the PC at the handler's
  // first instruction and the frame already stacked.
  if (Debug.DebugEnabled && (Debug.VectorCatch & VectorCatchBit(Number)))
    EnterDebug(HaltCause::VectorCatch);
}

void ArchitecturalCore::Fault() {
  const uint32_t Active = Xpsr & kIpsrMask;
  if (Active == 2 || Active == 3) {  // a fault in the NMI or HardFault handler: lockup
    Locked = true;
    Pc = kLockupPc;
    PcChanged();
    return;
  }
  TakeException(3, Pc);
}

void ArchitecturalCore::ExceptionReturn(uint32_t ExcReturn) {
  const uint32_t Kind = ExcReturn & 0xF;
  if ((ExcReturn & 0x0FFFFFF0u) != 0x0FFFFFF0u || (Kind != 1 && Kind != 9 && Kind != 0xD)) {
    Fault();  // not a return the architecture knows (INVPC)
    return;
  }
  if (Kind == 0xD)
    Control |= 2;
  else
    Control &= ~2u;
  // Chosen from EXC_RETURN and not with CurrentSp, which would still answer MSP while Xpsr holds
  // the number of the active exception.
  uint32_t& Sp = Kind == 0xD ? Psp : Msp;
  uint32_t Words[8];
  for (int i = 0; i < 8; ++i) Words[i] = Read32(Sp + 4 * uint32_t(i));
  for (int i = 0; i < 4; ++i) R[i] = Words[i];
  R[12] = Words[4];
  Lr = Words[5];
  // Bit 9 is taken from the stacked word, because the masked Xpsr below no longer has it.
  Sp += 32 + ((Words[7] >> 9) & 1 ? 4 : 0);
  Pc = Words[6] & ~1u;
  Xpsr = Words[7] & XpsrMask();
  PcChanged();
}

bool ArchitecturalCore::ExecuteOne() {
  LastCycles = 1;
  if (Locked || Asleep) {  // a locked-up or sleeping core spends its cycles doing nothing
    ++CycleCount;
    return true;
  }
  if (Debug.DebugEnabled) {
    // A breakpoint still set at the PC halts the core again after a Resume, with nothing executed;
    // the debugger has to lift it to get past.
    if (std::find(Breakpoints.begin(), Breakpoints.end(), Pc) != Breakpoints.end()) {
      EnterDebug(HaltCause::Breakpoint);
      return false;
    }
    for (const Watchpoint& W : Watchpoints) {
      const uint32_t Ignore = W.IgnoreBits >= 32 ? 0xFFFFFFFFu : (1u << W.IgnoreBits) - 1;
      if ((W.Function & 0xF) == 4 && (Pc & ~Ignore) == (W.Address & ~Ignore & ~1u)) {
        EnterDebug(HaltCause::Watchpoint, W.Comparator);
        return false;
      }
    }
  }
  if ((CodeHalfword(Pc) >> 8) == 0xBE) {  // BKPT: a debug event, or a HardFault without halting debug
    if (Debug.DebugEnabled) {
      EnterDebug(HaltCause::Breakpoint);
      return false;
    }
    Fault();
    LastCycles = ExceptionCycles;
    CycleCount += LastCycles;
    return !IsHalted;
  }
  // Cleared before each instruction, since NoteAccess records a hit only while this is negative.
  DataHit = -1;
  LastCycles = Execute();
  CycleCount += LastCycles;
  // A halt inside Execute, such as a vector catch, takes precedence over a data watchpoint hit by
  // the same instruction.
  if (IsHalted) return false;
  if (DataHit >= 0) {  // a data watchpoint halts once the access is done
    EnterDebug(HaltCause::Watchpoint, DataHit);
    return false;
  }
  return true;
}

std::optional<HaltEvent> ArchitecturalCore::Advance(uint64_t Ns) {
  if (!IsHalted) {
    // A step does not depend on Ns, so Advance(0) completes it. If ExecuteOne returns false the
    // core has already halted for a cause of its own, and no Step is reported.
    if (StepPending) {
      StepPending = false;
      if (ExecuteOne()) EnterDebug(HaltCause::Step);
    } else {
      Budget += int64_t(Ns);
      // Spends Cycles of the clock (read again: an instruction may have changed it).
      auto spend = [this](int64_t Cycles) {
        // The part below a nanosecond is carried: at 20833 ps a cycle the first takes 20 ns and
        // leaves 833, the second makes 21666, takes 21 ns and leaves 666.
        const int64_t Ps = PsOwed + Cycles * int64_t(PsPerCycle);
        Budget -= Ps / 1000;
        PsOwed = Ps % 1000;
      };
      // An instruction starts when one whole cycle fits, but may cost more. At 250 ns a cycle, a
      // budget of 300 ns lets a three-cycle instruction run and leaves -450, which later calls
      // must fill up first.
      while (!IsHalted && Budget * 1000 - PsOwed >= int64_t(PsPerCycle)) {
        if (Locked || Asleep) {  // nothing happens until a halt or a reset: all cycles at once
          const int64_t Cycles = (Budget * 1000 - PsOwed) / int64_t(PsPerCycle);
          CycleCount += uint64_t(Cycles);
          spend(Cycles);
          break;
        }
        if (!ExecuteOne()) break;
        spend(int64_t(LastCycles));
      }
    }
  }
  std::optional<HaltEvent> Event = Pending;
  Pending.reset();
  return Event;
}

}  // namespace pvsim::cortexm
