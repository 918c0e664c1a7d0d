#include "IceTarget.h"

namespace pvsim {

namespace {
constexpr uint8_t kTestLogicReset = 0, kRunTestIdle = 1, kCaptureDr = 3, kUpdateDr = 8, kCaptureIr = 10, kUpdateIr = 15;
constexpr uint32_t kThumbBit = 1u << 5;
constexpr uint32_t kIrqDisable = 1u << 7;
// Debug control and status bits.
constexpr uint32_t kDbgAck = 1, kDbgRq = 2, kIntDis = 4;
constexpr uint32_t kStatusIfen = 4, kStatusSysComp = 8, kStatusThumb = 16;
// Watchpoint control bits.
constexpr uint32_t kCtrlNOpc = 1u << 3, kCtrlRange = 1u << 7, kCtrlEnable = 1u << 8;

uint32_t Ror(uint32_t V, uint32_t N) { return N % 32 ? (V >> (N % 32)) | (V << (32 - N % 32)) : V; }

int BankIndex(uint32_t Mode) {
  switch (Mode & 31) {
    case kModeIrq: return 0;
    case kModeSvc: return 1;
    case kModeAbt: return 2;
    case kModeUnd: return 3;
    default: return -1;
  }
}
}  // namespace

void ArmCore::MoveToCpsr(uint32_t Value, uint32_t FieldMask) {
  const uint32_t Old = Cpsr();
  // The flags, I, F and the mode: T and 27..8 stay. (USR mode is left as any other in debug
  // state, as the debuggers' bank reads through it expect.)
  uint32_t Mask = FieldMask & 0xF00000DFu;
  switch (Value & 31) {
    case kModeUsr: case kModeFiq: case kModeIrq: case kModeSvc: case kModeAbt: case kModeUnd: case kModeSys: break;
    default: Mask &= ~31u;  // no such mode: the mode stays
  }
  SetCpsr((Old & ~Mask) | (Value & Mask));
}

// ---- the plain core

PlainArmCore::PlainArmCore() { Bus.SetFill(0); }

uint32_t* PlainArmCore::Slot(uint32_t Mode, int N) {
  N &= 15;
  if ((Mode & 31) == kModeFiq && N >= 8 && N <= 14) return &Fiq[N - 8];
  const int Bank = BankIndex(Mode);
  if (Bank >= 0 && (N == 13 || N == 14)) return &Other[Bank][N - 13];
  return &User[N];
}

uint32_t PlainArmCore::Reg(int N) { return *Slot(Psr, N); }
void PlainArmCore::SetReg(int N, uint32_t Value) { *Slot(Psr, N) = Value; }
uint32_t PlainArmCore::Banked(uint32_t Mode, int N) { return *Slot(Mode, N); }
void PlainArmCore::SetBanked(uint32_t Mode, int N, uint32_t Value) { *Slot(Mode, N) = Value; }

bool PlainArmCore::Load(uint32_t Address, uint32_t Size, uint32_t* Value) {
  uint8_t B[4] = {};
  if (Bus.Read(Address, B, Size, Size) != Size) return false;
  *Value = uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24;
  return true;
}

bool PlainArmCore::Store(uint32_t Address, uint32_t Size, uint32_t Value) {
  const uint8_t B[4] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16), uint8_t(Value >> 24)};
  return Bus.Write(Address, B, Size, Size) == Size;
}

void PlaceBootBranch(PlainArmCore& Core, uint32_t Entry) {
  Core.Store(0, 4, 0xE51FF004);
  Core.Store(4, 4, Entry);
}

// ---- the TAP

IceTarget::IceTarget(Variant Kind, std::unique_ptr<ArmCore> Core)
    : Layout(Kind), CoreState(Core ? std::move(Core) : std::make_unique<PlainArmCore>()) {
  Tap().SetIrLength(4);
  // The ARM core code (manufacturer field 0x787), family 7 or 9, core only.
  Tap().SetIdCode(Kind == Variant::Arm7 ? 0x10700F0F : 0x10900F0F);
  // The comms channel's version field: EmbeddedICE 1 on the ARM7TDMI, 2 on the ARM9TDMI.
  Ice[kDccControl] = (Kind == Variant::Arm7 ? 1u : 2u) << 28;
}

uint32_t IceTarget::JtagReset() {
  Ir = kIdcode;
  Chain = 3;
  return SparseTarget::JtagReset();
}

void IceTarget::HaltNow() {
  if (Debug) return;
  if (CoreState->ExecutesItself()) CoreState->Stop();
  EnterDebug(CoreState->Reg(15));
}

void IceTarget::Tick() {
  if (Debug) return;
  if (CoreState->ExecutesItself()) {
    if (CoreState->Stopped()) EnterDebug(CoreState->Reg(15));
    return;
  }
  // The plain core: one instruction per TAP state change, in ARM state.
  const uint32_t Pc = CoreState->Reg(15);
  uint32_t Word = 0;
  const bool Fetched = CoreState->Load(Pc, 4, &Word);
  if (BreakBefore(Pc, Word)) return EnterDebug(Pc);
  if (CoreState->Cpsr() & kThumbBit) return;  // Thumb code is not executed outside debug state
  CoreState->SetReg(15, Pc + 4);
  ++ExecutedCount;
  Aborted = false;
  const bool Known = Fetched && Execute(Word, Pc, true, true);
  if (Known && Aborted) {
    TakeDataAbort(Pc);
  } else if (!Known) {
    // Undefined instruction: the core takes the exception.
    const uint32_t Old = CoreState->Cpsr();
    CoreState->SetCpsr((Old & ~0x3Fu) | kModeUnd | kIrqDisable);
    CoreState->SetReg(14, Pc + 4);
    CoreState->SetReg(15, 4);
  }
}

// The states the TAP passes on its shortest way from From to To (To included; staying in
// Run-Test/Idle is one more clock there).
std::vector<uint8_t> IceTarget::Path(uint8_t From, uint8_t To) {
  if (From == To) return {To};
  std::vector<int> Previous(16, -1);
  std::deque<uint8_t> Queue{From};
  Previous[From] = From;
  while (!Queue.empty()) {
    const uint8_t S = Queue.front();
    Queue.pop_front();
    for (bool Tms : {false, true}) {
      const uint8_t N = JtagTap::Next(S, Tms);
      if (Previous[N] >= 0) continue;
      Previous[N] = S;
      Queue.push_back(N);
    }
  }
  std::vector<uint8_t> Way;
  for (uint8_t S = To; S != From && Previous[S] >= 0; S = uint8_t(Previous[S])) Way.insert(Way.begin(), S);
  return Way;
}

void IceTarget::Enter(uint8_t State) {
  switch (State) {
    case kTestLogicReset:
      Ir = kIdcode;
      break;
    case kCaptureIr:
      InIr = true;
      Reg = {true, false, false, false};
      Out.clear();
      break;
    case kCaptureDr:
      InIr = false;
      Capture();
      break;
    case kUpdateIr: {
      uint8_t V = 0;
      for (size_t i = 0; i < Reg.size() && i < 4; ++i) V |= uint8_t(Reg[i]) << i;
      Ir = V;
      IrLog.push_back(V);
      break;
    }
    case kUpdateDr:
      Update();
      break;
    case kRunTestIdle:
      if (Ir == kRestart) {
        Restart();
      } else if (Debug && Ir == kIntest && Chain == 1 && Latched) {
        Latched = false;
        ClockDebug(LatchedInstruction, LatchedData, LatchedFlag);
      }
      break;
    default:
      break;
  }
}

void IceTarget::JtagGotoState(uint32_t State) {
  const uint8_t From = Tap().GetState();
  SparseTarget::JtagGotoState(State);
  for (uint8_t S : Path(From, uint8_t(State & 15))) Enter(S);
  Tick();
}

// The selected register is a true shift register: TDI enters at its far end, TDO leaves
// from bit 0, so a scan shorter or longer than the register moves its bits as hardware
// would (a 4-bit chain select into the 5-bit register of an ARM9TDMI selects another chain).
void IceTarget::JtagShift(uint32_t Bits, const uint8_t* Tdi, uint8_t* Tdo) {
  SparseTarget::JtagShift(Bits, Tdi, Tdo);
  for (uint32_t i = 0; i < Bits; ++i) {
    const bool In = Tdi && ((Tdi[i / 8] >> (i % 8)) & 1);
    bool Bit = false;
    if (!Reg.empty()) {
      Bit = Reg.front();
      Reg.pop_front();
      Reg.push_back(In);
    }
    Out.push_back(Bit);
    if (Tdo) {
      if (Bit) Tdo[i / 8] |= uint8_t(1 << (i % 8));
      else Tdo[i / 8] &= uint8_t(~(1 << (i % 8)));
    }
  }
}

void IceTarget::Capture() {
  Reg.clear();
  Out.clear();
  auto Put = [this](uint64_t V, uint32_t Bits) {
    for (uint32_t i = 0; i < Bits; ++i) Reg.push_back((V >> i) & 1);
  };
  switch (Ir) {
    case kIdcode: Put(Tap().GetIdCode(), 32); break;
    case kScanN: Layout == Variant::Arm7 ? Put(0x8, 4) : Put(0x10, 5); break;
    case kIntest:
      if (Chain == 2) {
        Put(ReadLatch, 32);
        Put(0, 6);
      } else if (Chain == 1) {
        if (Layout == Variant::Arm7) {
          Reg.push_back(false);  // BREAKPT
          for (int b = 31; b >= 0; --b) Reg.push_back((BusWord >> b) & 1);
        } else {
          Put(BusWord, 32);
          Put(0, 35);
        }
      } else {
        Put(0, 1);  // a chain this model does not have
      }
      break;
    default: Put(0, 1); break;  // BYPASS, RESTART
  }
}

void IceTarget::Update() {
  auto Field = [this](uint32_t From, uint32_t Bits) {
    uint64_t V = 0;
    for (uint32_t i = 0; i < Bits && From + i < Reg.size(); ++i) V |= uint64_t(Reg[From + i]) << i;
    return V;
  };
  auto OutWord = [this]() {
    uint32_t V = 0;
    if (Layout == Variant::Arm7) {
      for (int b = 0; b < 32 && size_t(1 + b) < Out.size(); ++b) V |= uint32_t(Out[1 + b]) << (31 - b);
    } else {
      for (int b = 0; b < 32 && size_t(b) < Out.size(); ++b) V |= uint32_t(Out[b]) << b;
    }
    return V;
  };
  const uint32_t Bits = uint32_t(Out.size());
  if (Ir == kScanN) {
    Chain = uint8_t(Field(0, 5));
    ScanLog.push_back({Ir, Chain, Bits, Chain, 0, 0});
  } else if (Ir == kIntest && Chain == 2 && Reg.size() == 38) {
    const uint32_t Data = uint32_t(Field(0, 32));
    const uint8_t Address = uint8_t(Field(32, 5));
    const bool Write = Field(37, 1);
    uint32_t Shifted = 0;
    for (int b = 0; b < 32 && size_t(b) < Out.size(); ++b) Shifted |= uint32_t(Out[b]) << b;
    ScanLog.push_back({Ir, Chain, Bits, Data, uint8_t(Address | (Write ? 32 : 0)), Shifted});
    if (Write) WriteIce(Address, Data);
    else ReadLatch = ReadIce(Address);
  } else if (Ir == kIntest && Chain == 1 && Reg.size() > 32) {
    uint32_t Instruction = 0, Data = 0;
    bool Flag = false;
    if (Layout == Variant::Arm7) {
      Flag = Field(0, 1);
      for (int b = 0; b < 32; ++b) Instruction |= uint32_t(Field(1 + b, 1)) << (31 - b);
      Data = Instruction;
    } else {
      Data = uint32_t(Field(0, 32));
      Flag = Field(34, 1);
      for (int b = 0; b < 32; ++b) Instruction |= uint32_t(Field(66 - b, 1)) << b;
    }
    ScanLog.push_back({Ir, Chain, Bits, Instruction, uint8_t(Flag), OutWord()});
    Latched = true;
    LatchedInstruction = Instruction;
    LatchedData = Data;
    LatchedFlag = Flag;
  } else {
    ScanLog.push_back({Ir, Chain, Bits, uint32_t(Field(0, 32)), 0, 0});
  }
}

// ---- EmbeddedICE registers

uint32_t IceTarget::ReadIce(uint8_t Address) {
  Address &= 31;
  if (Address == kDebugStatus) {
    uint32_t V = Ice[kDebugControl] & (kDbgRq);
    if (Debug || (Ice[kDebugControl] & kDbgAck)) V |= kDbgAck;
    if (!(Ice[kDebugControl] & kIntDis) && !(CoreState->Cpsr() & kIrqDisable)) V |= kStatusIfen;
    if (SystemDone) V |= kStatusSysComp;
    if (Debug && (CoreState->Cpsr() & kThumbBit)) V |= kStatusThumb;
    return V;
  }
  return Ice[Address];
}

void IceTarget::WriteIce(uint8_t Address, uint32_t Value) {
  Address &= 31;
  if (Address == kDebugStatus) return;  // read-only
  if (Address == kDccControl) {
    Ice[Address] = (Ice[Address] & 0xF0000000u) | (Value & 0x3);
    return;
  }
  Ice[Address] = Value;
  if (Address == kDebugControl && (Value & kDbgRq) && !Debug) HaltNow();
}

// The comparison of one watchpoint unit with an instruction fetch (nRW 0, MAS word or
// halfword, nOPC 0, nTRANS 1 outside user mode), its CHAIN and RANGE inputs as given.
bool IceTarget::WatchMatch(int Unit, uint32_t Address, uint32_t Word, bool RangeIn) {
  const uint8_t Base = Unit ? 0x10 : 0x08;
  const uint32_t CtrlValue = Ice[Base + 4], CtrlMask = Ice[Base + 5] & 0xFF;
  if (!(CtrlValue & kCtrlEnable)) return false;
  const bool Thumb = CoreState->Cpsr() & kThumbBit;
  uint32_t Ctrl = (Thumb ? 1u : 2u) << 1;  // MAS
  if ((CoreState->Cpsr() & 31) != kModeUsr) Ctrl |= 1u << 4;
  if (RangeIn) Ctrl |= kCtrlRange;
  if (((Address ^ Ice[Base]) & ~Ice[Base + 1]) != 0) return false;
  if (((Word ^ Ice[Base + 2]) & ~Ice[Base + 3]) != 0) return false;
  return ((Ctrl ^ CtrlValue) & ~CtrlMask & 0xFF) == 0;
}

// Unit 0's address comparison drives unit 1's RANGE input.
bool IceTarget::BreakBefore(uint32_t Address, uint32_t Word) {
  // (The comparison drives RANGE whether or not unit 0 itself is enabled.)
  const bool Range0 = ((Address ^ Ice[0x08]) & ~Ice[0x09]) == 0;
  if (WatchMatch(0, Address, Word, false) || WatchMatch(1, Address, Word, Range0)) return true;
  return Address < 32 && !(Address & 3) && ((Ice[kVectorCatch] >> (Address / 4)) & 1);
}

// What the units ask for, as addresses to stop before: a unit that compares the whole
// address of a fetch; with Step set, unit 1 matches every fetch outside unit 0's address.
std::vector<uint32_t> IceTarget::BreakAddresses(bool* Step) {
  std::vector<uint32_t> Breaks;
  *Step = false;
  for (int Unit = 0; Unit < 2; ++Unit) {
    const uint8_t Base = Unit ? 0x10 : 0x08;
    if (!(Ice[Base + 4] & kCtrlEnable) || (Ice[Base + 5] & kCtrlNOpc) || (Ice[Base + 4] & kCtrlNOpc)) continue;
    if (Unit == 1 && !(Ice[Base + 5] & kCtrlRange) && !(Ice[Base + 4] & kCtrlRange) && Ice[Base + 1] == 0xFFFFFFFF) {
      *Step = true;
      continue;
    }
    if ((Ice[Base + 1] & ~3u) == 0 && Ice[Base + 3] == 0xFFFFFFFF) Breaks.push_back(Ice[Base] & ~1u);
  }
  for (uint32_t V = 0; V < 8; ++V)
    if ((Ice[kVectorCatch] >> V) & 1) Breaks.push_back(V * 4);
  return Breaks;
}

// ---- debug state

// The data abort of ARMv4T: Abort mode with IRQs masked in ARM state, R14_abt the aborted
// instruction's address + 8, and the vector at 0x10. (The model keeps no SPSR.)
void IceTarget::TakeDataAbort(uint32_t Address) {
  ArmCore& C = *CoreState;
  C.SetCpsr((C.Cpsr() & ~0x3Fu) | kModeAbt | kIrqDisable);
  C.SetReg(14, Address + 8);
  C.SetReg(15, 0x10);
  Aborted = false;
}

void IceTarget::EnterDebug(uint32_t Address) {
  Debug = true;
  Pipe.clear();
  Work = Pending{};
  FlushNext = false;
  NextSystemSpeed = false;
  Latched = false;
  // The core stopped before the instruction at Address; the instructions fed in debug
  // state count from 16 bytes before it (the debugger takes 20 off the PC that the seventh
  // instruction, an STM, stores).
  Counter = Address - 16;
  CoreState->SetReg(15, Address);
}

void IceTarget::LeaveDebug(uint32_t Address) {
  Debug = false;
  Pipe.clear();
  Work = Pending{};
  CoreState->SetReg(15, Address);
  if (CoreState->ExecutesItself()) {
    bool Step = false;
    const std::vector<uint32_t> Breaks = BreakAddresses(&Step);
    CoreState->Go(Breaks, Step);
  }
}

// One clock of the core in debug state with the word just scanned in.
void IceTarget::ClockDebug(uint32_t Instruction, uint32_t Data, bool Flag) {
  const bool Thumb = CoreState->Cpsr() & kThumbBit;
  BusWord = Instruction;
  if (Work.LoadLeft) {
    // A data cycle of a load: the word is its data, nothing is fetched.
    const int R = Work.LoadRegs[Work.LoadRegs.size() - Work.LoadLeft];
    CoreState->SetReg(R, Work.LoadByte ? (Data & 0xFF) : Data);
    if (--Work.LoadLeft == 0 && R == 15) FlushNext = true;
    BusWord = Data;
    return;
  }
  const bool SystemSpeed = Layout == Variant::Arm7 ? NextSystemSpeed : Flag;
  if (Layout == Variant::Arm7) NextSystemSpeed = Flag;
  if (FlushNext) {
    // The load of the PC empties the pipeline, the word fetched meanwhile included.
    FlushNext = false;
    Pipe.clear();
    Counter = CoreState->Reg(15);
  } else {
    Pipe.push_back({Instruction, SystemSpeed});
    if (Pipe.size() == 3) {
      const Fed F = Pipe.front();
      Pipe.pop_front();
      const uint32_t At = Counter;
      Counter += Thumb ? 2 : 4;
      if (Thumb) ExecuteThumb(uint16_t(At & 2 ? F.Word >> 16 : F.Word), At);
      else Execute(F.Word, At, false, false);
    }
  }
  if (!Work.Stores.empty()) {
    BusWord = Work.Stores.front();
    Work.Stores.pop_front();
  }
}

// RESTART: the instructions in the pipeline run out, the one fed at system speed among
// them on the memory bus; after a branch at system speed the core leaves debug state,
// after anything else it comes back (DBGACK).
void IceTarget::Restart() {
  if (!Debug) return;
  bool Left = false;
  uint32_t Target = 0;
  while (!Pipe.empty()) {
    const Fed F = Pipe.front();
    Pipe.pop_front();
    const uint32_t At = Counter;
    const bool Thumb = CoreState->Cpsr() & kThumbBit;
    Counter += Thumb ? 2 : 4;
    if (!F.SystemSpeed) {
      if (Thumb) ExecuteThumb(uint16_t(At & 2 ? F.Word >> 16 : F.Word), At);
      else Execute(F.Word, At, false, false);
      Work = Pending{};
      continue;
    }
    const uint16_t Half = uint16_t(At & 2 ? F.Word >> 16 : F.Word);
    if (!Thumb && (F.Word & 0x0E000000) == 0x0A000000) {  // B or BL
      const int32_t Offset = int32_t(F.Word << 8) >> 6;
      Target = At + 8 + uint32_t(Offset);
      Left = true;
    } else if (Thumb && (Half & 0xF800) == 0xE000) {  // B (Thumb): the core goes on in Thumb state
      const int32_t Offset = int32_t(uint32_t(Half) << 21) >> 20;
      Target = At + 4 + uint32_t(Offset);
      Left = true;
    } else if (Thumb) {
      SystemDone = true;  // no Thumb load or store at system speed in this model
    } else {
      Aborted = false;
      Execute(F.Word, At, true, false);
      SystemDone = true;
      // A transfer that nothing on the bus answered: the core takes the data abort before
      // it is back in debug state.
      if (Aborted) TakeDataAbort(At);
    }
    break;
  }
  Pipe.clear();
  Work = Pending{};
  NextSystemSpeed = false;
  Latched = false;
  if (Left) {
    SystemDone = false;
    LeaveDebug(Target);
  } else {
    EnterDebug(CoreState->Reg(15));
  }
}

// ---- the instructions

bool IceTarget::Condition(uint32_t Word) {
  const uint32_t F = CoreState->Cpsr() >> 28;
  const bool N = F & 8, Z = F & 4, C = F & 2, V = F & 1;
  switch (Word >> 28) {
    case 0: return Z;
    case 1: return !Z;
    case 2: return C;
    case 3: return !C;
    case 4: return N;
    case 5: return !N;
    case 6: return V;
    case 7: return !V;
    case 8: return C && !Z;
    case 9: return !C || Z;
    case 10: return N == V;
    case 11: return N != V;
    case 12: return !Z && N == V;
    case 13: return Z || N != V;
    default: return true;
  }
}

uint32_t IceTarget::Operand2(uint32_t Word, uint32_t Address, bool* Carry) {
  if (Word & (1u << 25)) {
    const uint32_t Rot = ((Word >> 8) & 15) * 2;
    const uint32_t V = Ror(Word & 0xFF, Rot);
    if (Rot) *Carry = V >> 31;
    return V;
  }
  const int Rm = Word & 15;
  const uint32_t V = Rm == 15 ? Address + 8 : CoreState->Reg(Rm);
  const uint32_t Amount = (Word >> 7) & 31;
  if (Word & 0x10) return V;  // register-specified shifts are not modelled
  switch ((Word >> 5) & 3) {
    case 0:
      if (Amount) *Carry = (V >> (32 - Amount)) & 1;
      return V << Amount;
    case 1:
      if (!Amount) { *Carry = V >> 31; return 0; }
      *Carry = (V >> (Amount - 1)) & 1;
      return V >> Amount;
    case 2:
      if (!Amount) { *Carry = V >> 31; return V >> 31 ? 0xFFFFFFFF : 0; }
      *Carry = (V >> (Amount - 1)) & 1;
      return uint32_t(int32_t(V) >> Amount);
    default:
      if (!Amount) return (V >> 1) | (uint32_t(*Carry) << 31);  // RRX
      *Carry = (V >> (Amount - 1)) & 1;
      return Ror(V, Amount);
  }
}

// An ARM instruction. In debug state (not SystemSpeed) R15 reads as Address + 8 and loads
// and stores use the debug bus; otherwise the core's own R15 (already advanced) and memory.
bool IceTarget::Execute(uint32_t Word, uint32_t Address, bool SystemSpeed, bool Running) {
  ArmCore& C = *CoreState;
  auto Read = [&](int R) { return R == 15 ? Address + 8 : C.Reg(R); };
  auto WritePc = [&](uint32_t V) {
    C.SetReg(15, V & ~3u);
    if (!Running && !SystemSpeed) FlushNext = true;
  };
  if (Word == 0xE1A00000) return true;  // NOP
  if (!Condition(Word)) return true;
  // BX Rm
  if ((Word & 0x0FFFFFF0) == 0x012FFF10) {
    const uint32_t T = Read(Word & 15);
    C.SetCpsr(T & 1 ? C.Cpsr() | kThumbBit : C.Cpsr() & ~kThumbBit);
    C.SetReg(15, T & ~1u);
    if (!Running && !SystemSpeed) BranchInDebug(T);
    return true;
  }
  // MRS Rd, CPSR
  if ((Word & 0x0FBF0FFF) == 0x010F0000) {
    C.SetReg((Word >> 12) & 15, C.Cpsr());
    return true;
  }
  // MSR CPSR_<fields>, Rm or #imm
  if ((Word & 0x0FB0F000) == 0x0320F000 || (Word & 0x0FB0FFF0) == 0x0120F000) {
    if (Word & (1u << 22)) return true;  // SPSR: not modelled
    bool Carry = false;
    const uint32_t V = (Word & (1u << 25)) ? Operand2(Word, Address, &Carry) : Read(Word & 15);
    uint32_t Mask = 0;
    for (int f = 0; f < 4; ++f)
      if (Word & (1u << (16 + f))) Mask |= 0xFFu << (8 * f);
    C.MoveToCpsr(V, Mask);
    return true;
  }
  // Data processing
  if ((Word & 0x0C000000) == 0) {
    if (!(Word & (1u << 25)) && (Word & 0x90) == 0x90) return false;  // multiplies, halfword transfers
    const uint32_t Op = (Word >> 21) & 15;
    const bool S = Word & (1u << 20);
    const int Rd = (Word >> 12) & 15;
    bool Carry = (C.Cpsr() >> 29) & 1;
    const uint32_t B = Operand2(Word, Address, &Carry);
    const uint32_t A = Read((Word >> 16) & 15);
    uint64_t Wide = 0;
    bool Overflow = (C.Cpsr() >> 28) & 1;
    uint32_t R = 0;
    bool Writes = true;
    auto Add = [&](uint32_t X, uint32_t Y, uint32_t Cin) {
      Wide = uint64_t(X) + Y + Cin;
      R = uint32_t(Wide);
      Carry = Wide >> 32;
      Overflow = (~(X ^ Y) & (X ^ R)) >> 31;
    };
    switch (Op) {
      case 0: R = A & B; break;
      case 1: R = A ^ B; break;
      case 2: Add(A, ~B, 1); break;
      case 3: Add(B, ~A, 1); break;
      case 4: Add(A, B, 0); break;
      case 5: Add(A, B, (C.Cpsr() >> 29) & 1); break;
      case 6: Add(A, ~B, (C.Cpsr() >> 29) & 1); break;
      case 7: Add(B, ~A, (C.Cpsr() >> 29) & 1); break;
      case 8: R = A & B; Writes = false; break;
      case 9: R = A ^ B; Writes = false; break;
      case 10: Add(A, ~B, 1); Writes = false; break;
      case 11: Add(A, B, 0); Writes = false; break;
      case 12: R = A | B; break;
      case 13: R = B; break;
      case 14: R = A & ~B; break;
      default: R = ~B; break;
    }
    if (S && Rd != 15) {
      uint32_t P = C.Cpsr() & 0x0FFFFFFF;
      P |= (R >> 31) << 31 | uint32_t(R == 0) << 30 | uint32_t(Carry) << 29 | uint32_t(Overflow) << 28;
      C.SetCpsr(P);
    }
    if (Writes) {
      if (Rd == 15) WritePc(R);
      else C.SetReg(Rd, R);
    }
    return true;
  }
  // LDR, STR, LDRB, STRB with an immediate offset or a register offset shifted by an
  // immediate (a register-specified shift there is an undefined instruction)
  if ((Word & 0x0C000000) == 0x04000000 && !((Word & 0x02000010) == 0x02000010)) {
    const bool P = Word & (1u << 24), U = Word & (1u << 23), Byte = Word & (1u << 22),
               W = Word & (1u << 21), L = Word & (1u << 20);
    const int Rn = (Word >> 16) & 15, Rd = (Word >> 12) & 15;
    const uint32_t Base = Read(Rn);
    bool Carry = (C.Cpsr() >> 29) & 1;  // the shifter's carry is not used by a transfer
    const uint32_t Offset = (Word & (1u << 25)) ? Operand2(Word & ~(1u << 25), Address, &Carry) : Word & 0xFFF;
    const uint32_t Moved = U ? Base + Offset : Base - Offset;
    const uint32_t At = P ? Moved : Base;
    if (L) {
      if (SystemSpeed || Running) {
        uint32_t V = 0;
        if (C.Load(Byte ? At : At & ~3u, Byte ? 1 : 4, &V)) {
          if (!Byte) V = Ror(V, 8 * (At & 3));
          if (Rd == 15) WritePc(V);
          else C.SetReg(Rd, V);
        } else {
          Aborted = true;
        }
      } else {
        Work.LoadLeft = 1;
        Work.LoadRegs = {Rd};
        Work.LoadByte = Byte;
      }
    } else {
      uint32_t V = Rd == 15 ? Address + 12 : C.Reg(Rd);
      if (Byte) V = (V & 0xFF) * 0x01010101u;
      if (SystemSpeed || Running) {
        if (!C.Store(Byte ? At : At & ~3u, Byte ? 1 : 4, Byte ? V & 0xFF : V)) Aborted = true;
      } else {
        Work.Stores.push_back(V);
      }
    }
    if ((!P || W) && !(L && Rn == Rd)) C.SetReg(Rn, Moved);
    return true;
  }
  // LDM, STM
  if ((Word & 0x0E000000) == 0x08000000) {
    const bool P = Word & (1u << 24), U = Word & (1u << 23), W = Word & (1u << 21), L = Word & (1u << 20);
    const int Rn = (Word >> 16) & 15;
    const uint32_t List = Word & 0xFFFF;
    uint32_t Count = 0;
    for (int r = 0; r < 16; ++r) Count += (List >> r) & 1;
    const uint32_t Base = C.Reg(Rn);
    uint32_t Lowest = U ? Base : Base - 4 * Count;
    if (P == U) Lowest += 4;
    const uint32_t Final = U ? Base + 4 * Count : Base - 4 * Count;
    std::vector<int> Regs;
    for (int r = 0; r < 16; ++r)
      if (List & (1u << r)) Regs.push_back(r);
    if (L) {
      if (W) C.SetReg(Rn, Final);
      if (SystemSpeed || Running) {
        uint32_t At = Lowest;
        for (int r : Regs) {
          uint32_t V = 0;
          if (!C.Load(At, 4, &V)) {
            Aborted = true;
            break;
          }
          if (r == 15) WritePc(V);
          else C.SetReg(r, V);
          At += 4;
        }
      } else if (!Regs.empty()) {
        Work.LoadLeft = uint32_t(Regs.size());
        Work.LoadRegs = Regs;
        Work.LoadByte = false;
      }
    } else {
      uint32_t At = Lowest;
      for (int r : Regs) {
        const uint32_t V = r == 15 ? Address + 12 : C.Reg(r);
        if (SystemSpeed || Running) {
          if (!Aborted && !C.Store(At, 4, V)) Aborted = true;
        } else {
          Work.Stores.push_back(V);
        }
        At += 4;
      }
      if (W) C.SetReg(Rn, Final);
    }
    return true;
  }
  // B, BL
  if ((Word & 0x0E000000) == 0x0A000000) {
    const int32_t Offset = int32_t(Word << 8) >> 6;
    if (Word & (1u << 24)) C.SetReg(14, Address + 4);
    if (Running) C.SetReg(15, Address + 8 + uint32_t(Offset));
    else Counter = Address + 8 + uint32_t(Offset);
    return true;
  }
  return false;
}

// A branch that changes the state in debug state (BX) empties the pipeline, as any branch
// does: the words fetched behind it are not executed, and the instructions fed next count
// from its target.
void IceTarget::BranchInDebug(uint32_t Target) {
  Pipe.clear();
  Counter = Target & ~1u;
}

// The Thumb forms fed in debug state: STR Rd, [Rn, #imm], LDR Rd, [PC, #imm] (its word from
// the debug bus), MOV between high and low registers, BX; everything else passes as a NOP.
bool IceTarget::ExecuteThumb(uint16_t Half, uint32_t Address) {
  ArmCore& C = *CoreState;
  auto Read = [&](int R) { return R == 15 ? Address + 4 : C.Reg(R); };
  if ((Half & 0xF800) == 0x6000) {  // STR Rd, [Rn, #imm5 * 4]
    Work.Stores.push_back(C.Reg(Half & 7));
    return true;
  }
  if ((Half & 0xF800) == 0x4800) {  // LDR Rd, [PC, #imm8 * 4]
    Work.LoadLeft = 1;
    Work.LoadRegs = {(Half >> 8) & 7};
    Work.LoadByte = false;
    return true;
  }
  if ((Half & 0xFF00) == 0x4600) {  // MOV Rd, Rm (high registers)
    const int Rd = (Half & 7) | ((Half >> 4) & 8), Rm = (Half >> 3) & 15;
    if (Rd != 15) C.SetReg(Rd, Read(Rm));
    return true;
  }
  if ((Half & 0xFF87) == 0x4700) {  // BX Rm
    const uint32_t T = Read((Half >> 3) & 15);
    C.SetCpsr(T & 1 ? C.Cpsr() | kThumbBit : C.Cpsr() & ~kThumbBit);
    BranchInDebug(T);
    return true;
  }
  return false;
}

}  // namespace pvsim
