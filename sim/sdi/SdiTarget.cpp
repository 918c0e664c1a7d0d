#include "SdiTarget.h"

#include "PvProtocol.h"

namespace pvsim {

namespace {
constexpr uint8_t kDgsr = 0, kDgcr = 1, kDcar = 2, kDcdr = 3, kDmcr = 4, kDmar = 5, kDmdr = 6;
// The breakpoint units' registers (unit n: status 33 + 8n, control 34 + 8n, addresses from
// 36 + 8n), the profiling control and its counters.
constexpr uint8_t kUnitsFirst = 33, kUnitsLast = 63, kCpcr = 120, kCpTotal = 121, kCpMinimum = 122,
                  kCpMaximum = 123, kCpOther = 124, kCpHits = 125;
constexpr uint32_t kCpcrEnable = 0x10000;
// Control byte of a comparator.
constexpr uint32_t kCmpEnable = 0x80, kCmpRead = 0x40, kCmpWrite = 0x20, kCmpExecute = 0x10,
                   kCmpProfiling = 0x08, kCmpRange = 0x04;
constexpr uint32_t kShiftDr = 4, kUpdateDr = 8, kShiftIr = 11, kUpdateIr = 15;

// The SDI+ CPU register address of a CR16C register number: 0..15 as they are, 16..23 at
// 0x18, PC at 0x22, the high halves of R12..SP at 0x2C.
uint8_t CpuAddress(uint32_t Reg) {
  if (Reg < 16) return uint8_t(Reg);
  if (Reg < 24) return uint8_t(Reg + 8);
  if (Reg < 26) return uint8_t(Reg + 10);
  return uint8_t(Reg + 18);
}
}  // namespace

SdiTarget::SdiTarget() { Tap().SetIrLength(8); }

uint32_t SdiTarget::Pc() const { return (uint32_t(Cpu[0x23]) << 16 | Cpu[0x22]) * 2; }
void SdiTarget::SetPc(uint32_t Address) {
  Cpu[0x22] = uint16_t(Address >> 1);
  Cpu[0x23] = uint16_t(Address >> 17);
}

uint32_t SdiTarget::JtagReset() {
  CatchUp();
  Ir = 0;
  AddressPhase = true;
  return SparseTarget::JtagReset();
}

void SdiTarget::JtagGotoState(uint32_t State) {
  CatchUp();
  SparseTarget::JtagGotoState(State);
  if (State == 0) {
    Ir = 0;
    AddressPhase = true;
  } else if (State == kShiftIr) {
    InIr = true;
    Shifted = 0;
    ShiftIn = 0;
    ShiftOut = 0x01 | (Busy ? 0x80 : 0);
    if (Busy) --Busy;
  } else if (State == kShiftDr) {
    InIr = false;
    Shifted = 0;
    ShiftIn = 0;
    ShiftOut = Ir == 9 && !AddressPhase && !Write ? ReadSdi(Reg) : 0;
  } else if (State == kUpdateIr) {
    Instruction(uint8_t(ShiftIn));
  } else if (State == kUpdateDr && Ir == 9) {
    if (AddressPhase) {
      Reg = uint8_t(ShiftIn >> 1) & 0x7F;
      Write = ShiftIn & 1;
      AddressPhase = false;
    } else {
      Accesses.push_back({Write, Reg, Write ? uint32_t(ShiftIn) : uint32_t(ShiftOut)});
      if (Write) WriteSdi(Reg, uint32_t(ShiftIn));
      AddressPhase = true;
    }
  }
}

void SdiTarget::JtagShift(uint32_t Bits, const uint8_t* Tdi, uint8_t* Tdo) {
  CatchUp();
  SparseTarget::JtagShift(Bits, Tdi, Tdo);
  for (uint32_t i = 0; i < Bits; ++i) {
    const bool In = Tdi && ((Tdi[i / 8] >> (i % 8)) & 1);
    const bool Out = (ShiftOut >> (Shifted + i)) & 1;
    if (Tdo) {
      if (Out) Tdo[i / 8] |= uint8_t(1 << (i % 8));
      else Tdo[i / 8] &= uint8_t(~(1 << (i % 8)));
    }
    if (In) ShiftIn |= uint64_t(1) << (Shifted + i);
  }
  Shifted += Bits;
}

void SdiTarget::Instruction(uint8_t Value) {
  IrLoads.push_back(Value);
  Ir = Value;
  AddressPhase = true;
  if (Value == 9) {
    Sdi[kDgsr] &= ~EnableClears;
    EnableClears = 0;
  }
  if (Value == 17) {
    // Reset: the core starts again at 0, held in debug mode when DGCR asks for it.
    ResetAsserted = true;
    for (uint16_t& R : Cpu) R = 0;
    IsHalted = (Sdi[kDgcr] & 0x11) == 0x11;
    if (Exec) {
      Sleeping = false;
      SyncToCore();
    }
  } else if (Value == 21) {
    ResetAsserted = false;
    if (!IsHalted) Run();
  }
}

uint32_t SdiTarget::ReadSdi(uint8_t R) {
  switch (R) {
    case kDgsr: return Sdi[kDgsr] | (IsHalted ? 1 : 0);
    case kDcdr: return Cpu[Sdi[kDcar] & 0x3F];
    case kDmcr: return Sdi[kDmcr] | 0x10;  // data valid: the transfer is always done
    case kDmdr: {
      if (!DmaLeft || DmaWrite) return Sdi[kDmdr];
      uint8_t B[4] = {};
      ReadMemory(MemSpace::Sdi, Sdi[kDmar], B, DmaSize, DmaSize);
      Sdi[kDmar] += DmaSize;
      --DmaLeft;
      return uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24;
    }
    default: return Sdi[R];
  }
}

void SdiTarget::WriteSdi(uint8_t R, uint32_t V) {
  switch (R) {
    case kDgsr:
      Sdi[kDgsr] &= ~V;  // status bits clear where ones are written
      break;
    case kDgcr: {
      const uint32_t Old = Sdi[kDgcr];
      Sdi[kDgcr] = V;
      if ((V & 1) && !(Old & 1)) Halt();
      else if (!(V & 1) && (Old & 1) && !ResetAsserted) (V & 2) ? Step() : Run();
      break;
    }
    case kDcdr: Cpu[Sdi[kDcar] & 0x3F] = uint16_t(V); break;
    case kDmcr:
      Sdi[kDmcr] = V;
      if (V & 1) {
        DmaWrite = V & 2;
        DmaSize = ((V >> 2) & 3) == 2 ? 4 : ((V >> 2) & 3) == 1 ? 2 : 1;
        DmaLeft = ((V >> 5) & 0x3FFF) + 1;
        if (DmaWrite && Latched) {
          WriteSdi(kDmdr, Latch);
          Latched = false;
        }
      }
      break;
    case kCpcr: {
      const bool Was = Sdi[kCpcr] & kCpcrEnable;
      Sdi[kCpcr] = V;
      // Counting starts anew: the counters cleared, no pass open.
      if ((V & kCpcrEnable) && !Was) ClearProfile();
      DecodeUnits();
      break;
    }
    case kDmdr:
      if (DmaWrite && DmaLeft) {
        const uint8_t B[4] = {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)};
        WriteMemory(MemSpace::Sdi, Sdi[kDmar], B, DmaSize, DmaSize);
        Sdi[kDmar] += DmaSize;
        --DmaLeft;
      } else {
        Latch = V;
        Latched = true;
      }
      Sdi[kDmdr] = V;
      break;
    default:
      Sdi[R & 0x7F] = V;
      if (R >= kUnitsFirst && R <= kUnitsLast) DecodeUnits();
      break;
  }
}

uint32_t SdiTarget::ProbeRead(uint8_t R) {
  const uint32_t V = ReadSdi(R);
  Accesses.push_back({false, R, V});
  return V;
}

void SdiTarget::ProbeWrite(uint8_t R, uint32_t V) {
  Accesses.push_back({true, R, V});
  WriteSdi(R, V);
}

uint32_t SdiTarget::ReadRegister(RegFile File, uint32_t Reg) {
  CatchUp();
  if (File == RegFile::SdiReg) return ProbeRead(uint8_t(Reg & 0x7F));
  if (File == RegFile::SdiCpu) {
    if (Reg >= 30) return 0;
    ProbeWrite(kDcar, CpuAddress(Reg));
    return ProbeRead(kDcdr);
  }
  return SparseTarget::ReadRegister(File, Reg);
}

void SdiTarget::WriteRegister(RegFile File, uint32_t Reg, uint32_t Value) {
  CatchUp();
  if (File == RegFile::SdiReg) return ProbeWrite(uint8_t(Reg & 0x7F), Value);
  if (File == RegFile::SdiCpu) {
    if (Reg >= 30) return;
    ProbeWrite(kDcar, CpuAddress(Reg));
    return ProbeWrite(kDcdr, Value);
  }
  SparseTarget::WriteRegister(File, Reg, Value);
}

// The probe's firmware runs the sequences of the direct path; the automatic freeze stays
// as DGCR holds it.
void SdiTarget::Control(uint8_t Command, uint32_t Value, uint32_t Extra) {
  CatchUp();
  SparseTarget::Control(Command, Value, Extra);
  auto SetDgcr = [this](uint32_t Bit, bool On) {
    const uint32_t Dgcr = ProbeRead(kDgcr);
    ProbeWrite(kDgcr, On ? Dgcr | Bit : Dgcr & ~Bit);
  };
  switch (Command) {
    case kPvCmdSdiZorvanEnable: Instruction(9); break;
    case kPvCmdSdiCpuHaltControl:
      if (Value & 0xFF) {
        Instruction(25);
        Instruction(9);
      }
      SetDgcr(1, Value & 0xFF);
      break;
    case kPvCmdSdiCpuStepControl: SetDgcr(2, Value & 0xFF); break;
    case kPvCmdSdiCpuFreezeControl: SetDgcr(4, Value & 0xFF); break;
    case kPvCmdSdiCpuResetControl: {
      const bool Assert = Value & 0xFFFF, HaltAfter = Value >> 16;
      const uint32_t Freeze = Sdi[kDgcr] & 4;
      if (Assert) {
        Instruction(25);
        Instruction(9);
        ProbeWrite(kDgcr, Freeze | (HaltAfter ? 0x11 : 0));
        Instruction(17);
        Instruction(9);
      } else {
        Instruction(21);
        Instruction(9);
        ProbeWrite(kDgcr, Freeze | (HaltAfter ? 1 : 0));
        ProbeWrite(kDgsr, 0xFFFFFFFF);
      }
      break;
    }
    default: break;
  }
}

void SdiTarget::Halt() {
  if (Exec && !IsHalted) {
    Stop = StopCause::None;
    Sleeping = false;
    SyncFromCore();
  }
  IsHalted = true;
}

void SdiTarget::ChipReset() {
  for (uint16_t& R : Cpu) R = 0;
  IsHalted = Sdi[kDgcr] & 1;
  if (Exec) {
    Sleeping = false;
    // Inside an instruction (a store to the reset register, the watchdog while the core
    // runs) the executor's registers follow once the instruction is done.
    if (InCatchUp || InStep) PendingReset = true;
    else SyncToCore();
    if (!IsHalted && !ResetAsserted) FirstAfterRun = false;
    return;
  }
  if (!IsHalted && !ResetAsserted) Run();
}

// The core executes one instruction and enters debug mode again, which sets the halt bit
// of DGCR (so that clearing the step bit afterwards does not start it).
void SdiTarget::Step() {
  if (Exec) {
    SyncToCore();
    InStep = true;
    Stop = StopCause::None;
    ExecuteOne(false);
    InStep = false;
    if (CoreNs > NowNs()) AdvanceNs(CoreNs - NowNs());
    CoreNs = NowNs();
    SyncFromCore();
  } else {
    SetPc(Pc() + 2);
  }
  IsHalted = true;
  Sdi[kDgcr] |= 1;
}

// ---- the breakpoint units

void SdiTarget::DecodeUnits() {
  Stops.clear();
  Watches.clear();
  Profiling.clear();
  for (uint8_t U = 0; U < 4; ++U) {
    const uint32_t Control = Sdi[34 + 8 * U];
    const uint32_t A = (Sdi[37 + 8 * U] & 0xFFFF) << 16 | (Sdi[36 + 8 * U] & 0xFFFF);
    const uint32_t B = (Sdi[39 + 8 * U] & 0xFFFF) << 16 | (Sdi[38 + 8 * U] & 0xFFFF);
    const bool Range = (Control & (kCmpEnable | kCmpRange)) == (kCmpEnable | kCmpRange);
    for (uint8_t C = 0; C < 2; ++C) {
      const uint8_t Byte = uint8_t(Control >> (8 * C));
      // A range takes address B as its end: comparator B is not one of its own then.
      if (!(Byte & kCmpEnable) || (C == 1 && Range)) continue;
      Comparator K{U, C, Byte, 0, 0};
      if (C == 0 && Range) {
        K.First = A;
        K.Last = B;
      } else {
        const uint32_t Size = 1u << (Byte & 3);  // 1, 2, 4 or 8 bytes, aligned to it
        K.First = (C ? B : A) & ~(Size - 1);
        K.Last = K.First + (Size - 1);
      }
      if (Byte & kCmpProfiling) {
        Profiling.push_back(K);
        continue;
      }
      if (Byte & kCmpExecute) Stops.push_back(K);
      if (Byte & (kCmpRead | kCmpWrite)) Watches.push_back(K);
    }
  }
  const uint32_t Cpcr = Sdi[kCpcr];
  ProfilingOn = Cpcr & kCpcrEnable;
  ProfStart = NamedProfiling(Cpcr & 0xF, -1);
  ProfEnd = NamedProfiling((Cpcr >> 8) & 0xF, ProfStart);
  // A pass whose comparators went is over, uncounted.
  if (!ProfilingOn || ProfStart < 0) InPass = false;
  if (Exec) Exec->SetDataWatch(Watches.empty() ? nullptr : ExecBus.get());
}

// CPCR's comparator numbers count units: Number names comparator A of unit Number and
// comparator B of unit Number - 1. Of these, the profiling comparator A, else B; but not
// Taken (the start's) when the other one is a profiling comparator as well.
int SdiTarget::NamedProfiling(uint32_t Number, int Taken) const {
  int Named[2] = {-1, -1};
  for (int i = 0; i < int(Profiling.size()); ++i) {
    const Comparator& K = Profiling[i];
    if (!(K.Flags & kCmpExecute) || K.Unit + K.Which != Number) continue;
    Named[K.Which] = i;
  }
  if (Named[0] >= 0 && Named[0] != Taken) return Named[0];
  if (Named[1] >= 0 && Named[1] != Taken) return Named[1];
  return Named[0] >= 0 ? Named[0] : Named[1];
}

void SdiTarget::Matched(const Comparator& C) {
  Sdi[kDgsr] |= 1u << 12 | 1u << (16 + C.Unit);
  Sdi[kUnitsFirst + 8 * C.Unit] |= 1u << C.Which;
}

void SdiTarget::DataAccess(uint32_t Address, uint32_t Size, bool Write) {
  for (const Comparator& K : Watches)
    if ((K.Flags & (Write ? kCmpWrite : kCmpRead)) && K.Holds(Address, Size)) WatchHits |= 1u << (2 * K.Unit + K.Which);
}

void SdiTarget::ClearProfile() {
  Sdi[kCpTotal] = 0;
  Sdi[kCpMinimum] = 0xFFFFFFFF;
  Sdi[kCpMaximum] = 0;
  Sdi[kCpOther] = 0;
  Sdi[kCpHits] = 0;
  InPass = false;
  PassCycles = 0;
}

// A hit of the end comparator closes the pass in progress (also when the same instruction
// opens the next one); a hit of the start comparator outside a pass opens one.
void SdiTarget::ProfileBefore(uint32_t Pc) {
  if (InPass && ProfEnd >= 0 && Profiling[ProfEnd].Holds(Pc, 1)) {
    const uint32_t Pass = PassCycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(PassCycles);
    Sdi[kCpHits] = (Sdi[kCpHits] + 1) & 0xFFFF;
    Sdi[kCpTotal] += Pass;
    if (Pass < Sdi[kCpMinimum]) Sdi[kCpMinimum] = Pass;
    if (Pass > Sdi[kCpMaximum]) Sdi[kCpMaximum] = Pass;
    InPass = false;
  }
  if (!InPass && ProfStart >= 0 && Profiling[ProfStart].Holds(Pc, 1)) {
    InPass = true;
    PassCycles = 0;
  }
}

// The core runs ahead to the nearest code comparator that stops it, within 64 KB; without
// one it keeps running. With execution the run only starts here: the core executes as the
// virtual clock goes on (CatchUp).
void SdiTarget::Run() {
  IsHalted = false;
  if (Exec) {
    SyncToCore();
    Stop = StopCause::None;
    Sleeping = false;
    FirstAfterRun = true;
    CoreNs = NowNs();
    return;
  }
  const uint32_t From = Pc();
  const Comparator* Best = nullptr;
  for (const Comparator& K : Stops)
    if (K.First > From && K.First - From < 0x10000 && (!Best || K.First < Best->First)) Best = &K;
  if (!Best) return;
  SetPc(Best->First);
  IsHalted = true;
  Sdi[kDgcr] |= 1;
  Matched(*Best);
}

// ---- execution

void SdiTarget::EnableExecution(bool Plus, uint64_t Hz) {
  ExecBus = std::make_unique<CoreBus>(*this);
  Exec = std::make_unique<cr16::Core>(*ExecBus, Plus);
  // EXCP BPT and the debugger's software breakpoint (EXCP UND, 0x00CA) enter debug mode
  // with the PC on them.
  Exec->SetHostVectors(1u << cr16::kVecBpt | 1u << cr16::kVecUnd);
  SetCoreClockHz(Hz);
  CoreNs = NowNs();
  SyncToCore();
  DecodeUnits();
  // A core held in debug mode shows it in DGCR's halt bit, as after the debugger's halt: the
  // debugger's run (the bit cleared) then starts it. (Left clear, a run straight after the
  // power-up changed nothing, and the debugger saw the core stopped where it had put the PC.)
  if (IsHalted) Sdi[kDgcr] |= 1;
}

void SdiTarget::SyncToCore() {
  if (!Exec) return;
  cr16::Registers& R = Exec->Regs();
  for (int i = 0; i < 16; ++i) R.R[i] = i < 12 ? Cpu[i] : (uint32_t(Cpu[0x2C + i - 12]) << 16 | Cpu[i]);
  R.Cfg = Cpu[0x18];
  R.Psr = Cpu[0x19];
  R.Intbase = uint32_t(Cpu[0x1B]) << 16 | Cpu[0x1A];
  R.Isp = uint32_t(Cpu[0x1D]) << 16 | Cpu[0x1C];
  R.Usp = uint32_t(Cpu[0x1F]) << 16 | Cpu[0x1E];
  R.Pc = Pc() & Exec->AddressMask();
}

void SdiTarget::SyncFromCore() {
  if (!Exec) return;
  const cr16::Registers& R = Exec->Regs();
  for (int i = 0; i < 16; ++i) {
    Cpu[i] = uint16_t(R.R[i]);
    if (i >= 12) Cpu[0x2C + i - 12] = uint16_t(R.R[i] >> 16);
  }
  Cpu[0x18] = R.Cfg;
  Cpu[0x19] = R.Psr;
  Cpu[0x1A] = uint16_t(R.Intbase);
  Cpu[0x1B] = uint16_t(R.Intbase >> 16);
  Cpu[0x1C] = uint16_t(R.Isp);
  Cpu[0x1D] = uint16_t(R.Isp >> 16);
  Cpu[0x1E] = uint16_t(R.Usp);
  Cpu[0x1F] = uint16_t(R.Usp >> 16);
  SetPc(R.Pc);
}

void SdiTarget::EnterDebug(StopCause Cause) {
  Stop = Cause;
  IsHalted = true;
  Sdi[kDgcr] |= 1;
  SyncFromCore();
}

void SdiTarget::ApplyPendingReset() {
  PendingReset = false;
  SyncToCore();  // the register window was cleared by the reset
}

bool SdiTarget::ExecuteOne(bool CheckComparators) {
  const uint32_t Pc = Exec->Regs().Pc;
  if (CheckComparators && !FirstAfterRun) {
    for (const Comparator& K : Stops)
      if (K.Holds(Pc, 1)) {
        Matched(K);
        EnterDebug(StopCause::Breakpoint);
        return false;
      }
  }
  FirstAfterRun = false;
  if (ProfilingOn) ProfileBefore(Pc);
  WatchHits = 0;
  const uint64_t Before = Exec->Cycles();
  const cr16::Event E = Exec->Step();
  const uint64_t Spent = Exec->Cycles() - Before;
  if (ProfilingOn) {
    if (InPass) PassCycles += Spent;
    else Sdi[kCpOther] += uint32_t(Spent);
  }
  // Cycles into time at the core's clock, the remainder kept for the next instruction.
  const uint64_t Scaled = Spent * 1'000'000'000ull + CycleRest;
  CoreNs += Scaled / ClockHz;
  CycleRest = Scaled % ClockHz;
  if (PendingReset) {
    ApplyPendingReset();
    return !IsHalted;
  }
  // A data comparator stops the core once the instruction whose access it matched is done
  // (the PC on the next one); an instruction that did not complete matched nothing.
  if (WatchHits && E == cr16::Event::None) {
    for (const Comparator& K : Watches)
      if (WatchHits >> (2 * K.Unit + K.Which) & 1) Matched(K);
    WatchHits = 0;
    EnterDebug(StopCause::DataBreakpoint);
    return false;
  }
  WatchHits = 0;
  switch (E) {
    case cr16::Event::None: return true;
    case cr16::Event::Wait: Sleeping = true; return true;
    case cr16::Event::Exception: EnterDebug(StopCause::BreakInstruction); return false;
    case cr16::Event::Undefined: EnterDebug(StopCause::Undefined); return false;
    case cr16::Event::BusFault: EnterDebug(StopCause::BusFault); return false;
  }
  return true;
}

void SdiTarget::CatchUp() {
  if (!Exec || InCatchUp || InStep) return;
  InCatchUp = true;
  // At most this many instructions per catch-up: a core far behind the clock (the host
  // was away) catches up over the next accesses.
  uint32_t Budget = 4'000'000;
  uint32_t Since = 0;
  while (!IsHalted && !ResetAsserted && !Sleeping && CoreNs < NowNs() && Budget) {
    --Budget;
    ExecuteOne(true);
    if (++Since == 256) {
      Since = 0;
      CoreTimePassed();
    }
  }
  if (IsHalted || ResetAsserted || Sleeping) CoreNs = NowNs();
  else SyncFromCore();
  InCatchUp = false;
}

bool SdiTarget::CoreRead(uint32_t Address, uint32_t Size, uint32_t* Value) {
  // Plain memory (the code, the stack, the data) straight from its page.
  SparseMemory& M = Memory(MemSpace::Sdi);
  const uint32_t In = Address % SparseMemory::kPlainPageSize;
  if (In + Size <= SparseMemory::kPlainPageSize) {
    const uint32_t Page = Address - In;
    if (ReadPageLayout != M.LayoutGeneration() || ReadPageAt != Page) {
      ReadPage = M.PlainPage(Address);
      ReadPageAt = Page;
      ReadPageLayout = M.LayoutGeneration();
    }
    if (ReadPage) {
      uint32_t V = 0;
      for (uint32_t i = Size; i-- > 0;) V = V << 8 | ReadPage[In + i];
      *Value = V;
      return true;
    }
  }
  uint8_t B[4] = {};
  if (Memory(MemSpace::Sdi).Read(Address, B, Size, Size) != Size) return false;
  *Value = uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24;
  return true;
}

bool SdiTarget::CoreWrite(uint32_t Address, uint32_t Size, uint32_t Value) {
  const uint8_t B[4] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16), uint8_t(Value >> 24)};
  return Memory(MemSpace::Sdi).Write(Address, B, Size, Size) == Size;
}

uint32_t SdiTarget::ReadMemory(MemSpace Space, uint32_t Address, uint8_t* Out, uint32_t Length,
                               uint32_t Width) {
  CatchUp();
  return SparseTarget::ReadMemory(Space, Address, Out, Length, Width);
}

uint32_t SdiTarget::WriteMemory(MemSpace Space, uint32_t Address, const uint8_t* Data,
                                uint32_t Length, uint32_t Width) {
  CatchUp();
  return SparseTarget::WriteMemory(Space, Address, Data, Length, Width);
}

}  // namespace pvsim
