#include "ScriptedCore.h"

#include <algorithm>

namespace pvsim::cortexm {

namespace {
constexpr uint32_t kIcsr = 0xE000ED04, kVtor = 0xE000ED08, kCcr = 0xE000ED14;
constexpr uint32_t kCfsr = 0xE000ED28, kHfsr = 0xE000ED2C;
constexpr uint32_t kIpsrMask = 0x1FF;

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

ScriptedCore::ScriptedCore(SparseMemory& Bus, const CoreProfile& P) : Memory(Bus), Profile(P) {
  Reset(false);
}

void ScriptedCore::SetTrace(std::vector<TraceStep> Steps, size_t Loop) {
  Trace = std::move(Steps);
  LoopTo = Loop;
  Index = -1;
  Locate();
}

uint32_t ScriptedCore::ReadBus(uint32_t Address, uint8_t* Out, uint32_t Length, uint32_t Width) {
  return Memory.Read(Address, Out, Length, Width);
}

uint32_t ScriptedCore::WriteBus(uint32_t Address, const uint8_t* Data, uint32_t Length,
                                uint32_t Width) {
  return Memory.Write(Address, Data, Length, Width);
}

uint32_t ScriptedCore::Read32(uint32_t Address) {
  uint8_t B[4] = {};
  Memory.Read(Address, B, 4, 4);
  return uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24;
}

void ScriptedCore::Write32(uint32_t Address, uint32_t Value) {
  const uint8_t B[4] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16),
                        uint8_t(Value >> 24)};
  Memory.Write(Address, B, 4, 4);
}

uint32_t ScriptedCore::ReadSystemRegister(uint32_t Address) {
  switch (Address) {
    case kIcsr: {
      const uint32_t Active = Xpsr & kIpsrMask;
      // VECTACTIVE; RETTOBASE while one exception is active (no nesting is modelled).
      return Active | (Active ? 1u << 11 : 0) | (SystemRegisters[kIcsr] & 0x9E000000u);
    }
    case kVtor:
      return Profile.HasVtor ? SystemRegisters[kVtor] : 0;
    case kCcr: {
      auto It = SystemRegisters.find(kCcr);
      if (It != SystemRegisters.end()) return It->second;
      return Profile.ArmV7M ? 0x200 : 0x208;  // STKALIGN (and UNALIGN_TRP on ARMv6-M)
    }
    default: {
      auto It = SystemRegisters.find(Address);
      return It == SystemRegisters.end() ? 0 : It->second;
    }
  }
}

void ScriptedCore::WriteSystemRegister(uint32_t Address, uint32_t Value) {
  switch (Address) {
    case kIcsr:
      // Only the pend bits are stored (NMIPENDSET, PENDSVSET, PENDSTSET); their clear bits
      // clear them.
      SystemRegisters[kIcsr] = (SystemRegisters[kIcsr] | (Value & 0x94000000u)) &
                               ~(((Value >> 1) & 0x0A000000u));
      return;
    case kVtor:
      if (Profile.HasVtor) SystemRegisters[kVtor] = Value & 0xFFFFFF80u;
      return;
    case kCcr:
      if (Profile.ArmV7M) SystemRegisters[kCcr] = Value & 0x0000031Bu;
      return;
    case kCfsr:
    case kHfsr:
      SystemRegisters[Address] &= ~Value;  // write one to clear
      return;
    default:
      SystemRegisters[Address] = Value;
  }
}

uint32_t& ScriptedCore::CurrentSp() {
  return (InHandlerMode() || !(Control & 2)) ? Msp : Psp;
}

uint32_t ScriptedCore::XpsrMask() const {
  if (!Profile.ArmV7M) return 0xF100003Fu;
  return 0xFF00FDFFu | (Profile.Dsp ? 0x000F0000u : 0);
}

uint32_t ScriptedCore::ReadCoreRegister(uint32_t RegSel) {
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

void ScriptedCore::WriteCoreRegister(uint32_t RegSel, uint32_t Value) {
  if (RegSel <= kRegR12) {
    R[RegSel] = Value;
    return;
  }
  switch (RegSel) {
    case kRegSp: CurrentSp() = Value & ~3u; break;
    case kRegLr: Lr = Value; break;
    case kRegPc:
      Pc = Value & ~1u;
      Locate();
      break;
    case kRegXpsr: Xpsr = Value & XpsrMask(); break;
    case kRegMsp: Msp = Value & ~3u; break;
    case kRegPsp: Psp = Value & ~3u; break;
    case kRegSpecial: {
      Primask = Value & 1;
      Control = uint8_t((Value >> 24) & (Profile.ArmV7M ? 3 : 2));
      if (Profile.ArmV7M) {
        Faultmask = (Value >> 16) & 1;
        const uint32_t Implemented = (0xFFu << (8 - std::min<uint32_t>(Profile.PriorityBits, 8))) & 0xFF;
        Basepri = uint8_t((Value >> 8) & Implemented);
      }
      break;
    }
    default: break;
  }
}

void ScriptedCore::EnterDebug(HaltCause Cause, int Comparator) {
  IsHalted = true;
  StepPending = false;
  Budget = 0;
  if (!Pending) Pending = HaltEvent{Cause, Comparator};
}

void ScriptedCore::Halt(HaltCause Cause) {
  if (!IsHalted) EnterDebug(Cause);
}

void ScriptedCore::Resume(bool Step) {
  if (!IsHalted) return;
  IsHalted = false;
  StepPending = Step;
  Budget = 0;
}

void ScriptedCore::Reset(bool HaltAtVector) {
  std::fill(std::begin(R), std::end(R), 0);
  Lr = 0xFFFFFFFF;
  Primask = Faultmask = Basepri = Control = 0;
  SystemRegisters.clear();
  Msp = Read32(0) & ~3u;
  Psp = 0;
  const uint32_t Vector = Read32(4);
  Pc = Vector & ~1u;
  Xpsr = (Vector & 1) << 24;
  IsHalted = false;
  StepPending = false;
  Budget = 0;
  Pending.reset();
  Locate();
  if (HaltAtVector) EnterDebug(HaltCause::VectorCatch);
}

void ScriptedCore::ClearActiveExceptions() { Xpsr &= ~kIpsrMask; }

void ScriptedCore::Locate() {
  const long Count = long(Trace.size());
  if (Index >= 0 && Index < Count && Trace[size_t(Index)].Pc == Pc) return;
  for (long k = 1; k <= Count; ++k) {
    const long i = (Index + k + Count) % Count;
    if (Trace[size_t(i)].Pc == Pc) {
      Index = i;
      return;
    }
  }
  Index = -1;
}

int ScriptedCore::WatchHit(uint32_t Address, uint32_t Size, bool Write) const {
  for (const Watchpoint& W : Watchpoints) {
    const uint32_t Function = W.Function & 0xF;
    if (Function < 5 || Function > 7) continue;
    if ((Function == 5 && Write) || (Function == 6 && !Write)) continue;
    const uint32_t Ignore = W.IgnoreBits >= 32 ? 0xFFFFFFFFu : (1u << W.IgnoreBits) - 1;
    const uint64_t First = W.Address & ~Ignore, Last = uint64_t(First) + Ignore;
    const uint64_t From = Address, To = uint64_t(Address) + (Size ? Size : 1) - 1;
    if (From <= Last && To >= First) return W.Comparator;
  }
  return -1;
}

void ScriptedCore::TakeException(uint32_t Number, uint32_t ReturnAddress) {
  uint32_t FrameXpsr = Xpsr;
  uint32_t& Sp = CurrentSp();
  uint32_t Frame = Sp - 32;
  if (Frame & 4) {  // the frame is kept on an 8-byte boundary (STKALIGN)
    Frame &= ~7u;
    FrameXpsr |= 1u << 9;
  }
  const uint32_t Words[8] = {R[0], R[1], R[2], R[3], R[12], Lr, ReturnAddress, FrameXpsr};
  for (int i = 0; i < 8; ++i) Write32(Frame + 4 * uint32_t(i), Words[i]);
  Sp = Frame;
  Lr = InHandlerMode() ? 0xFFFFFFF1u : (Control & 2) ? 0xFFFFFFFDu : 0xFFFFFFF9u;
  Xpsr = (Xpsr & ~(kIpsrMask | 0x0600FC00u)) | (Number & kIpsrMask);
  if (Number == 3) SystemRegisters[kHfsr] |= 1u << 30;  // FORCED
  const uint32_t Vtor = Profile.HasVtor ? SystemRegisters[kVtor] : 0;
  Pc = Read32(Vtor + 4 * Number) & ~1u;
  Locate();
  if (Debug.DebugEnabled && (Debug.VectorCatch & VectorCatchBit(Number)))
    EnterDebug(HaltCause::VectorCatch);
}

bool ScriptedCore::ExecuteOne() {
  if (Debug.DebugEnabled) {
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
  uint8_t Op[2] = {0, 0};
  Memory.Read(Pc, Op, 2, 2);
  if (Op[1] == 0xBE) {  // BKPT: a debug event, or a HardFault without halting debug
    if (Debug.DebugEnabled) {
      EnterDebug(HaltCause::Breakpoint);
      return false;
    }
    TakeException(3, Pc);
    return !IsHalted;
  }
  if (Index < 0) {  // off the script: a branch to itself
    ++RetiredCount;
    return true;
  }
  const TraceStep& Step = Trace[size_t(Index)];
  if (Step.Exception) {
    TakeException(Step.Exception, Pc);
    return !IsHalted;
  }
  int Hit = -1;
  for (const TraceAccess& A : Step.Accesses) {
    const uint32_t Size = std::clamp<uint32_t>(A.Size, 1, 4);
    if (A.Write) {
      const uint8_t B[4] = {uint8_t(A.Value), uint8_t(A.Value >> 8), uint8_t(A.Value >> 16),
                            uint8_t(A.Value >> 24)};
      Memory.Write(A.Address, B, Size, Size);
    }
    if (Debug.DebugEnabled && Hit < 0) Hit = WatchHit(A.Address, Size, A.Write);
  }
  bool Jumped = false;
  for (const auto& [Reg, Value] : Step.Sets) {
    if (Reg == kRegPc) {
      Pc = Value & ~1u;
      Jumped = true;
    } else {
      WriteCoreRegister(Reg, Value);
    }
  }
  ++RetiredCount;
  if (Jumped) {
    Locate();
  } else {
    const size_t Next = size_t(Index) + 1;
    Index = Next < Trace.size() ? long(Next) : LoopTo < Trace.size() ? long(LoopTo) : Index;
    Pc = Trace[size_t(Index)].Pc;
  }
  if (Hit >= 0) {  // a data watchpoint halts once the access is done
    EnterDebug(HaltCause::Watchpoint, Hit);
    return false;
  }
  return true;
}

std::optional<HaltEvent> ScriptedCore::Advance(uint64_t Ns) {
  if (!IsHalted) {
    if (StepPending) {
      StepPending = false;
      if (ExecuteOne()) EnterDebug(HaltCause::Step);
    } else {
      Budget += Ns;
      while (!IsHalted && Budget >= NsPerInstruction) {
        Budget -= NsPerInstruction;
        ExecuteOne();
      }
    }
  }
  std::optional<HaltEvent> Event = Pending;
  Pending.reset();
  return Event;
}

}  // namespace pvsim::cortexm
