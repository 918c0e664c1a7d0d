#include "QemuCore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <type_traits>

#include "ArmElfFile.h"
#include "DebugTrace.h"
#include "ElfImage.h"
#include "SafeFile.h"

namespace pvsim::qemu {

using cortexm::HaltCause;
using cortexm::HaltEvent;

namespace {
constexpr uint32_t kVtor = 0xE000ED08;
constexpr uint32_t kIpsrMask = 0x1FF;
constexpr uint32_t kStubXpsr = 0x19;  // the stub's number of xPSR
// SYSm numbers of MRS and MSR.
constexpr uint32_t kSysMsp = 8, kSysPsp = 9, kSysPrimask = 16, kSysBasepri = 17,
                   kSysFaultmask = 19, kSysControl = 20;

// MRS r0, <SYSm> and MSR <SYSm>, r0 (32-bit Thumb encodings of ARMv6-M and ARMv7-M).
std::vector<uint8_t> Mrs(uint32_t SysM) { return {0xEF, 0xF3, uint8_t(SysM), 0x80}; }
std::vector<uint8_t> Msr(uint32_t SysM) { return {0x80, 0xF3, uint8_t(SysM), 0x88}; }
// STR/STRH/STRB r1, [r0].
std::vector<uint8_t> Store(uint32_t Size) {
  if (Size == 1) return {0x01, 0x70};
  if (Size == 2) return {0x01, 0x80};
  return {0x01, 0x60};
}

std::string Hex(uint32_t V) {
  char B[9];
  snprintf(B, sizeof B, "%x", V);
  return B;
}
std::string LeHex(uint32_t V) {
  const uint8_t B[4] = {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)};
  return ToHex(B, 4);
}

uint32_t IgnoreMask(uint32_t Bits) { return Bits >= 32 ? 0xFFFFFFFFu : (1u << Bits) - 1; }
}  // namespace

bool QemuMachineByName(const std::string& Name, QemuMachine* Out) {
  QemuMachine M;
  M.Name = Name;
  if (Name == "microbit") {
    M.Variant = "cortex-m0";
    M.FlashSize = 256 * 1024;
    M.RamSize = 16 * 1024;
  } else if (Name == "lm3s6965evb") {
    M.Variant = "cortex-m3";
    M.FlashSize = 256 * 1024;
    M.RamSize = 64 * 1024;
  } else {
    return false;
  }
  *Out = M;
  return true;
}

std::vector<std::string> QemuMachineNames() { return {"microbit", "lm3s6965evb"}; }

QemuCore::QemuCore(const QemuMachine& Machine) : Mach(Machine) {}

QemuCore::~QemuCore() {
  Link.Close();
  Proc.Stop();
}

bool QemuCore::Start(const std::string& Program, std::string* Error) {
  if (!Proc.Start(Program, Mach.Name, &Link, Error)) return false;
  // Until a connection has read the target description, the stub refuses 'p' and 'P'.
  std::string Xml;
  if (!Link.ReadXfer("features", "target.xml", &Xml)) {
    *Error = "QEMU's gdb stub did not give its target description. " + Proc.LogTail();
    Link.Close();
    Proc.Stop();
    return false;
  }
  // The stub's writes succeed where nothing is mapped; the bus of the part would fault.
  // Which addresses answer comes from QEMU's own memory map, read once.
  std::string Mtree;
  if (!Link.Monitor("info mtree -f", &Mtree) || !CpuMemoryMap(Mtree, &Mapped)) {
    *Error = "QEMU's monitor did not give the memory map of the machine. " + Proc.LogTail();
    Link.Close();
    Proc.Stop();
    return false;
  }
  Running = false;
  return true;
}

bool CpuMemoryMap(const std::string& MtreeText, std::vector<MappedRange>* Out) {
  Out->clear();
  std::istringstream In(MtreeText);
  std::string Line;
  bool InView = false, Cpu = false, Found = false;
  while (std::getline(In, Line)) {
    if (Line.rfind("FlatView", 0) == 0) {
      InView = true;
      Cpu = false;
      continue;
    }
    if (!InView) continue;
    if (Line.rfind(" AS \"", 0) == 0) {
      if (Line.rfind(" AS \"cpu-memory-0\"", 0) == 0) Cpu = Found = true;
      continue;
    }
    if (!Cpu) continue;
    // "  0000000020000000-000000002000ffff (prio 0, ram): name"
    unsigned long long First = 0, Last = 0;
    char Open = 0;
    if (sscanf(Line.c_str(), " %llx-%llx %c", &First, &Last, &Open) != 3 || Open != '(' || Last < First) continue;
    if (!Out->empty() && Out->back().End == First) {
      Out->back().End = Last + 1;
    } else {
      Out->push_back(MappedRange{First, Last + 1});
    }
  }
  // A flat view lists its ranges in address order, without overlaps.
  return Found && !Out->empty();
}

bool QemuCore::LoadElf(const std::string& Path, std::string* Error) {
  // Through the one reader: a plain file only, looked at before it is opened.
  std::string Bytes;
  safefile::ReadOptions How;
  How.FollowLink = true;
  if (const int Err = safefile::ReadFile(Path, kMaxElfImageSize, &Bytes, How)) {
    *Error = "cannot read " + Path + ": " + safefile::ReadErrorText(Err);
    return false;
  }
  const std::vector<uint8_t> F(Bytes.begin(), Bytes.end());
  return LoadArmElfSegments(
      F, Path,
      [&](uint32_t Address, const uint8_t* Bytes, uint32_t Length, std::string* Why) {
        if (!InMemory(Address, Length)) {
          char B[160];
          snprintf(B, sizeof B, ": the segment at 0x%08X (%u bytes) lies outside the flash and RAM of %s", Address,
                   Length, Mach.Name.c_str());
          *Why = Path + B;
          return false;
        }
        if (WriteStub(Address, Bytes, Length) != Length) {
          *Why = "QEMU did not take the segment at 0x" + Hex(Address) + " of " + Path;
          return false;
        }
        return true;
      },
      Error);
}

// ---- stopping and going on

bool QemuCore::Interrupt(std::string* Reply) {
  Running = false;
  if (!Link.Interrupt()) {
    LinkLost();
    return false;
  }
  auto R = Link.Receive(5000);
  if (!R) {
    LinkLost();
    return false;
  }
  *Reply = *R;
  const auto S = ParseStopReply(*R);
  AfterInterrupt = S && S->Signal == 2;
  return true;
}

template <typename F>
auto QemuCore::Stopped(F&& Fn) {
  bool GoOn = false;
  if (Running && Link.Alive()) {
    std::string Reply;
    if (Interrupt(&Reply)) {
      const auto S = ParseStopReply(Reply);
      if (S && S->Signal == 2 && S->WatchKind.empty() && !S->Exited) {
        GoOn = true;  // our own stop: the machine goes on after the access
      } else {
        // It stopped for a reason of its own just before: that halt stands.
        const StopMeaning M = TakeStop(Reply, std::nullopt);
        if (M.Event)
          MarkHalted(*M.Event);
        else
          GoOn = true;
      }
    }
  }
  if constexpr (std::is_void_v<decltype(Fn())>) {
    Fn();
    if (GoOn) Continue(false);
  } else {
    auto Result = Fn();
    if (GoOn) Continue(false);
    return Result;
  }
}

void QemuCore::Continue(bool StepOffCatch) {
  if (!Link.Alive()) return;
  SyncPoints();
  const bool Watching = AfterInterrupt && DataWatchInserted();
  if (Watching || StepBeforeGo || LateHit || (StepOffCatch && !Catches.empty())) {
    const uint32_t At = Pc();
    if (Watching && Debug.DebugEnabled) {
      // A breakpoint hit that the interrupt swallowed: the instruction has not run.
      if (BreakpointAt(At)) return MarkHalted(HaltEvent{HaltCause::Breakpoint, -1});
      if (const int C = PcComparatorAt(At); C >= 0) return MarkHalted(HaltEvent{HaltCause::Watchpoint, C});
    }
    // Leaving a vector catch: the handler's first instruction runs, the catch is not taken
    // again for the exception already entered. After an interrupt with watchpoints in:
    // one step shows whether a swallowed hit is pending.
    if (Watching || StepBeforeGo || LateHit || (StepOffCatch && Catches.count(At) && !BreakpointAt(At))) {
      const StopMeaning M = StepOnce();
      if (!Link.Alive()) return;
      if (M.Event && M.Event->Cause != HaltCause::Step) return MarkHalted(*M.Event);
    }
  }
  Regs.reset();
  Specials.clear();
  AfterInterrupt = false;
  if (!Link.Send("c")) return LinkLost();
  Running = true;
}

QemuCore::StopMeaning QemuCore::StepOnce() {
  const uint32_t From = Pc();
  AfterInterrupt = StepBeforeGo = false;
  auto R = Link.Transact("s");
  if (R && LateHit) {
    LateHit = false;
    const auto S = ParseStopReply(*R);
    Regs.reset();
    if (S && S->Signal == 5 && S->WatchKind.empty() && Pc() == From) R = Link.Transact("s");
  }
  if (!R) {
    LinkLost();
    return {};
  }
  return TakeStop(*R, From);
}

bool QemuCore::DataWatchInserted() const {
  for (const auto& P : Inserted)
    if (std::get<0>(P) != '1') return true;
  return false;
}

void QemuCore::MarkHalted(const HaltEvent& Event) {
  Running = false;
  if (!Pending) Pending = Event;
}

void QemuCore::LinkLost() {
  Running = false;
  Regs.reset();
  Specials.clear();
  Link.Close();
  DebugPrint("pvsim: the link to QEMU is gone. %s\n", Proc.LogTail().c_str());
  // A stub that stopped answering is not trusted again: QEMU is ended (when it is not
  // gone already) and reaped, and its folder removed.
  Proc.Stop();
}

bool QemuCore::Present() {
  if (Link.Alive() && !Proc.Ended()) return true;
  // The link failed (QEMU ended, or its stub stopped answering) or QEMU ended: once,
  // QEMU is reaped and its folder goes.
  if (!Proc.Folder().empty()) LinkLost();
  return false;
}

QemuCore::StopMeaning QemuCore::TakeStop(const std::string& Reply, std::optional<uint32_t> StepFrom) {
  Running = false;
  Regs.reset();
  Specials.clear();
  ++RetiredCount;
  const auto S = ParseStopReply(Reply);
  if (!S) {
    DebugPrint("pvsim: unexpected reply from QEMU: %s\n", Reply.c_str());
    return {HaltEvent{HaltCause::External, -1}};
  }
  if (S->Exited) {
    LinkLost();
    return {};
  }
  if (!S->WatchKind.empty()) {
    const int Comparator = DataComparatorFor(S->WatchAddress);
    // QEMU stops before the access, unless it reports a hit that an interrupt swallowed:
    // then the access is done. A step that did not move the PC stopped before it.
    if (!StepFrom || Pc() == *StepFrom)
      CompleteAccess();
    else
      LateHit = true;
    return {HaltEvent{HaltCause::Watchpoint, Comparator}};
  }
  if (S->Signal == 2) return {HaltEvent{HaltCause::Request, -1}};
  if (StepFrom) return {HaltEvent{HaltCause::Step, -1}};
  const uint32_t At = Pc();
  if (BreakpointAt(At)) return {HaltEvent{HaltCause::Breakpoint, -1}};
  if (const int C = PcComparatorAt(At); C >= 0) return {HaltEvent{HaltCause::Watchpoint, C}};
  if (auto It = Catches.find(At); It != Catches.end()) {
    const uint32_t Active = LoadRegisters() ? (*Regs)[16] & kIpsrMask : 0;
    if (Active < 32 && (It->second & (1u << Active))) return {HaltEvent{HaltCause::VectorCatch, -1}};
    return {};  // the handler was reached without its exception: not a catch
  }
  DebugPrint("pvsim: QEMU stopped at %08X for no known reason; it goes on\n", At);
  StepBeforeGo = true;
  return {};
}

void QemuCore::CompleteAccess() {
  AfterInterrupt = false;
  // The stub stops before the access and would stop there again: the watchpoints go out
  // for one step.
  std::vector<std::tuple<char, uint32_t, uint32_t>> Out;
  for (const auto& P : Inserted)
    if (std::get<0>(P) != '1') Out.push_back(P);
  for (const auto& [Type, Address, Length] : Out)
    Link.Transact(std::string("z") + Type + "," + Hex(Address) + "," + Hex(Length));
  auto R = Link.Transact("s");
  if (!R) return LinkLost();
  ++RetiredCount;
  for (const auto& [Type, Address, Length] : Out)
    Link.Transact(std::string("Z") + Type + "," + Hex(Address) + "," + Hex(Length));
  Regs.reset();
}

// ---- run control

void QemuCore::Halt(HaltCause Cause) {
  if (Lockup && Link.Alive()) {
    Lockup = false;
    return MarkHalted(HaltEvent{Cause, -1});
  }
  if (!Running || !Link.Alive()) return;
  std::string Reply;
  if (!Interrupt(&Reply)) return;
  const auto S = ParseStopReply(Reply);
  if (S && S->Signal == 2 && S->WatchKind.empty()) {
    MarkHalted(HaltEvent{Cause, -1});
    ++RetiredCount;
    Regs.reset();
    Specials.clear();
    return;
  }
  const StopMeaning M = TakeStop(Reply, std::nullopt);
  MarkHalted(M.Event.value_or(HaltEvent{Cause, -1}));
}

void QemuCore::Resume(bool Step) {
  if (Running || Lockup || !Link.Alive()) return;
  if (Debug.DebugEnabled) {
    // An instruction with a breakpoint on it does not execute: the core halts again.
    const uint32_t At = Pc();
    if (BreakpointAt(At)) return MarkHalted(HaltEvent{HaltCause::Breakpoint, -1});
    if (const int C = PcComparatorAt(At); C >= 0) return MarkHalted(HaltEvent{HaltCause::Watchpoint, C});
  }
  if (LocksUpAtOnce()) {
    Lockup = true;
    DebugPrint("pvsim: neither the instruction at %08X nor the HardFault handler can be fetched: the core is "
               "locked up until the debugger halts or resets it\n", Pc());
    return;
  }
  SyncPoints(true);
  if (!Step) return Continue(true);
  const StopMeaning M = StepOnce();
  if (Link.Alive()) MarkHalted(M.Event.value_or(HaltEvent{HaltCause::Step, -1}));
}

void QemuCore::Reset(bool HaltAtVector) {
  if (!Link.Alive()) return;
  if (Running) {
    std::string Dropped;
    if (!Interrupt(&Dropped)) return;
  }
  Pending.reset();
  Regs.reset();
  Specials.clear();
  Lockup = false;
  if (!Link.Monitor("system_reset")) DebugPrint("pvsim: QEMU refused system_reset\n");
  ++RetiredCount;
  SyncPoints(true);
  if (HaltAtVector) return MarkHalted(HaltEvent{HaltCause::VectorCatch, -1});
  uint8_t B[4] = {};
  const uint32_t Vector = ReadStub(4, B, 4) == 4 ? uint32_t(B[0] | B[1] << 8 | B[2] << 16 | uint32_t(B[3]) << 24) : 0;
  if (Vector == 0 || Vector == 0xFFFFFFFFu) {
    Lockup = true;
    DebugPrint("pvsim: no reset vector: the core is locked up until the debugger halts it\n");
    return;
  }
  Continue(false);
}

void QemuCore::ClearActiveExceptions() {
  DebugPrint("pvsim: QEMU cannot leave handler mode on request (VECTCLRACTIVE)\n");
}

std::optional<HaltEvent> QemuCore::Advance(uint64_t) {
  if (Running && Link.Alive()) {
    ++RetiredCount;  // time passed while it ran
    if (auto R = Link.Receive(0)) {
      const StopMeaning M = TakeStop(*R, std::nullopt);
      if (M.Event)
        MarkHalted(*M.Event);
      else
        Continue(true);
    } else if (!Link.Alive()) {
      LinkLost();
    }
  }
  std::optional<HaltEvent> Event = Pending;
  Pending.reset();
  return Event;
}

uint32_t QemuCore::SampledPc() {
  if (!Link.Alive()) return 0xFFFFFFFFu;
  return Stopped([&] { return Pc(); });
}

void QemuCore::Configure(const cortexm::DebugControl& Control) {
  const bool Changed = Control.DebugEnabled != Debug.DebugEnabled || Control.VectorCatch != Debug.VectorCatch;
  Debug = Control;
  if (Changed && Link.Alive()) Stopped([&] { SyncPoints(true); });
}

void QemuCore::SetBreakpoints(const std::vector<uint32_t>& Addresses) {
  if (Addresses == Breakpoints) return;
  Breakpoints = Addresses;
  if (Link.Alive()) Stopped([&] { SyncPoints(); });
}

void QemuCore::SetWatchpoints(const std::vector<cortexm::Watchpoint>& W) {
  Watchpoints = W;
  if (Link.Alive()) Stopped([&] { SyncPoints(); });
}

// ---- break- and watchpoints

bool QemuCore::BreakpointAt(uint32_t Address) {
  if (auto It = Patched.find(Address); It != Patched.end()) {
    uint8_t Now[2];
    if (ReadStub(Address, Now, 2) == 2 && Now[1] != 0xBE) {
      // The program stored over the BKPT: no breakpoint is there any more.
      Patched.erase(It);
      SyncPoints();
    }
  }
  return std::find(Breakpoints.begin(), Breakpoints.end(), Address) != Breakpoints.end() ||
         Patched.count(Address);
}

int QemuCore::PcComparatorAt(uint32_t Address) const {
  for (const cortexm::Watchpoint& W : Watchpoints) {
    const uint32_t Ignore = IgnoreMask(W.IgnoreBits);
    if ((W.Function & 0xF) == 4 && (Address & ~Ignore) == (W.Address & ~Ignore & ~1u)) return W.Comparator;
  }
  return -1;
}

int QemuCore::DataComparatorFor(uint32_t Address) const {
  for (const cortexm::Watchpoint& W : Watchpoints) {
    const uint32_t Function = W.Function & 0xF;
    const uint32_t Ignore = IgnoreMask(W.IgnoreBits);
    if (Function >= 5 && Function <= 7 && (Address & ~Ignore) == (W.Address & ~Ignore)) return W.Comparator;
  }
  // The stub names the start of its range; a range of one byte that the access covered
  // may start above it.
  for (const cortexm::Watchpoint& W : Watchpoints) {
    const uint32_t Function = W.Function & 0xF;
    if (Function >= 5 && Function <= 7 && W.Address - Address < 4) return W.Comparator;
  }
  return -1;
}

std::map<uint32_t, uint32_t> QemuCore::VectorCatchAddresses() {
  std::map<uint32_t, uint32_t> Out;
  if (!Debug.DebugEnabled) return Out;
  const bool V7 = Mach.Variant != "cortex-m0";
  // DEMCR vector-catch bits and the exception each catches on this core.
  const std::pair<uint32_t, uint32_t> Bits[] = {
      {1u << 10, 3},                                 // VC_HARDERR
      {V7 ? 1u << 4 : 0, 4},                         // VC_MMERR: MemManage
      {V7 ? 1u << 8 : 0, 5},                         // VC_BUSERR: BusFault
      {V7 ? (1u << 7 | 1u << 6 | 1u << 5) : 0, 6},  // VC_STATERR, VC_CHKERR, VC_NOCPERR
  };
  uint8_t B[4];
  const uint32_t Vtor = ReadStub(kVtor, B, 4) == 4
                            ? (uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24) & ~0x7Fu
                            : 0;
  for (const auto& [Mask, Exception] : Bits) {
    if (!(Debug.VectorCatch & Mask)) continue;
    if (ReadStub(Vtor + 4 * Exception, B, 4) != 4) continue;
    const uint32_t Handler =
        (uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24) & ~1u;
    if (Handler && Handler != 0xFFFFFFFEu) Out[Handler] |= 1u << Exception;
  }
  return Out;
}

std::set<std::tuple<char, uint32_t, uint32_t>> QemuCore::WantedPoints() {
  std::set<std::tuple<char, uint32_t, uint32_t>> Out;
  if (!Debug.DebugEnabled) return Out;
  for (uint32_t A : Breakpoints) Out.insert({'1', A & ~1u, 2});
  for (const auto& P : Patched) Out.insert({'1', P.first, 2});
  for (const cortexm::Watchpoint& W : Watchpoints) {
    const uint32_t Bits = std::min<uint32_t>(W.IgnoreBits, kMaxWatchBits);
    const uint32_t Base = W.Address & ~IgnoreMask(Bits), Length = 1u << Bits;
    switch (W.Function & 0xF) {
      case 4: Out.insert({'1', Base & ~1u, 2}); break;
      case 5: Out.insert({'3', Base, Length}); break;
      case 6: Out.insert({'2', Base, Length}); break;
      case 7: Out.insert({'4', Base, Length}); break;
      default: break;
    }
  }
  for (const auto& C : Catches) Out.insert({'1', C.first, 2});
  return Out;
}

void QemuCore::SyncPoints(bool RefreshCatches) {
  if (!Link.Alive() || Running) return;
  if (RefreshCatches) Catches = VectorCatchAddresses();
  const auto Wanted = WantedPoints();
  std::vector<std::tuple<char, uint32_t, uint32_t>> Gone, New;
  std::set_difference(Inserted.begin(), Inserted.end(), Wanted.begin(), Wanted.end(), std::back_inserter(Gone));
  std::set_difference(Wanted.begin(), Wanted.end(), Inserted.begin(), Inserted.end(), std::back_inserter(New));
  for (const auto& P : Gone) {
    const auto& [Type, Address, Length] = P;
    Link.Transact(std::string("z") + Type + "," + Hex(Address) + "," + Hex(Length));
    Inserted.erase(P);
  }
  for (const auto& P : New) {
    const auto& [Type, Address, Length] = P;
    const auto R = Link.Transact(std::string("Z") + Type + "," + Hex(Address) + "," + Hex(Length));
    if (R && *R == "OK")
      Inserted.insert(P);
    else
      DebugPrint("pvsim: QEMU refused Z%c at %08X\n", Type, Address);
  }
}

// ---- registers

bool QemuCore::LoadRegisters() {
  if (Regs) return true;
  if (Running || !Link.Alive()) return false;
  auto R = Link.Transact("g");
  std::vector<uint8_t> B;
  if (!R || !FromHex(*R, &B) || B.size() < 68) return false;
  std::array<uint32_t, 17> V{};
  auto Word = [&](size_t At) {
    return uint32_t(B[At]) | uint32_t(B[At + 1]) << 8 | uint32_t(B[At + 2]) << 16 | uint32_t(B[At + 3]) << 24;
  };
  for (size_t i = 0; i < 16; ++i) V[i] = Word(4 * i);
  V[16] = Word(B.size() - 4);  // xPSR is last (after the old FPA block when it is there)
  Regs = V;
  return true;
}

uint32_t QemuCore::Pc() { return LoadRegisters() ? (*Regs)[15] : 0; }

bool QemuCore::SetRegister(uint32_t Number, uint32_t Value) {
  Regs.reset();
  const auto R = Link.Transact("P" + Hex(Number) + "=" + LeHex(Value));
  return R && *R == "OK";
}

bool QemuCore::RunInstruction(const std::vector<uint8_t>& Code, uint32_t R0, uint32_t R1,
                              uint32_t* R0Out) {
  if (!LoadRegisters()) return false;
  const std::array<uint32_t, 17> Saved = *Regs;
  const uint32_t At = Mach.RamBase;
  std::vector<uint8_t> Old;
  if (!Link.ReadMemory(At, 4, &Old)) return false;
  const bool Thumb = Saved[16] & (1u << 24);
  bool Ok = Link.WriteMemory(At, Code.data(), uint32_t(Code.size())) && SetRegister(0, R0) &&
            SetRegister(1, R1) && SetRegister(15, At) &&
            (Thumb || SetRegister(kStubXpsr, Saved[16] | 1u << 24));
  std::optional<std::string> Reply;
  if (Ok) Reply = Link.Transact("s");
  Ok = Ok && Reply && !Reply->empty() && (*Reply)[0] == 'T';
  uint32_t Result = 0;
  if (Ok && LoadRegisters()) {
    Result = (*Regs)[0];
    if ((*Regs)[15] != At + Code.size()) {
      DebugPrint("pvsim: the instruction stepped at %08X did not complete (pc %08X)\n", At, (*Regs)[15]);
      Ok = false;
    }
  }
  // Put back what the instruction borrowed.
  SetRegister(0, Saved[0]);
  SetRegister(1, Saved[1]);
  SetRegister(15, Saved[15]);
  if (!Thumb) SetRegister(kStubXpsr, Saved[16]);
  Link.WriteMemory(At, Old.data(), 4);
  Regs.reset();
  if (!Link.Alive()) LinkLost();
  if (Ok && R0Out) *R0Out = Result;
  return Ok;
}

std::optional<uint32_t> QemuCore::ReadSpecial(uint32_t SysM) {
  if (auto It = Specials.find(SysM); It != Specials.end()) return It->second;
  uint32_t V = 0;
  if (!RunInstruction(Mrs(SysM), 0, 0, &V)) return std::nullopt;
  Specials[SysM] = V;
  return V;
}

bool QemuCore::WriteSpecial(uint32_t SysM, uint32_t Value) {
  Specials.clear();
  return RunInstruction(Msr(SysM), Value, 0, nullptr);
}

bool QemuCore::Privileged() {
  if (!LoadRegisters()) return false;
  if ((*Regs)[16] & kIpsrMask) return true;  // handler mode
  const auto Control = ReadSpecial(kSysControl);
  return Control && !(*Control & 1);
}

bool QemuCore::GuestStore(uint32_t Address, uint32_t Value, uint32_t Size) {
  if (!Privileged()) {
    DebugPrint("pvsim: a store to %08X needs a privileged core\n", Address);
    return false;
  }
  return RunInstruction(Store(Size), Address, Value, nullptr);
}

uint32_t QemuCore::ReadCoreRegister(uint32_t RegSel) {
  if (!Halted()) return 0;
  const bool V7 = Mach.Variant != "cortex-m0";
  if (RegSel <= cortexm::kRegPc) return LoadRegisters() ? (*Regs)[RegSel] : 0;
  switch (RegSel) {
    case cortexm::kRegXpsr: return LoadRegisters() ? (*Regs)[16] : 0;
    case cortexm::kRegMsp: return ReadSpecial(kSysMsp).value_or(0);
    case cortexm::kRegPsp: return ReadSpecial(kSysPsp).value_or(0);
    case cortexm::kRegSpecial: {
      uint32_t V = ReadSpecial(kSysPrimask).value_or(0) & 1;
      V |= (ReadSpecial(kSysControl).value_or(0) & 3) << 24;
      if (V7) {
        V |= (ReadSpecial(kSysBasepri).value_or(0) & 0xFF) << 8;
        V |= (ReadSpecial(kSysFaultmask).value_or(0) & 1) << 16;
      }
      return V;
    }
    default: return 0;
  }
}

void QemuCore::WriteCoreRegister(uint32_t RegSel, uint32_t Value) {
  if (!Halted()) return;
  const bool V7 = Mach.Variant != "cortex-m0";
  switch (RegSel) {
    case cortexm::kRegSp: SetRegister(13, Value & ~3u); break;
    case cortexm::kRegPc: SetRegister(15, Value & ~1u); break;
    case cortexm::kRegXpsr: SetRegister(kStubXpsr, Value); break;
    case cortexm::kRegMsp: WriteSpecial(kSysMsp, Value & ~3u); break;
    case cortexm::kRegPsp: WriteSpecial(kSysPsp, Value & ~3u); break;
    case cortexm::kRegSpecial:
      WriteSpecial(kSysPrimask, Value & 1);
      if (V7) {
        WriteSpecial(kSysBasepri, (Value >> 8) & 0xFF);
        WriteSpecial(kSysFaultmask, (Value >> 16) & 1);
      }
      WriteSpecial(kSysControl, (Value >> 24) & (V7 ? 3 : 2));
      break;
    default:
      if (RegSel <= cortexm::kRegLr) SetRegister(RegSel, Value);
      break;
  }
  Regs.reset();
  Specials.clear();
}

// ---- memory

bool QemuCore::LocksUpAtOnce() {
  // A core let go where it cannot execute (no memory answers at the PC, or the Thumb bit
  // is clear, as with the PC of a blank vector table) takes a HardFault; when it cannot
  // execute the HardFault handler either, it locks up. QEMU 7.2 ends the whole machine
  // there instead, so that lockup is taken before QEMU runs.
  constexpr uint32_t kThumb = 1u << 24;
  const bool Thumb = LoadRegisters() && ((*Regs)[16] & kThumb);
  if (Thumb && InMemory(Pc() & ~1u, 2)) return false;
  uint8_t B[4];
  const auto Word = [&] { return uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24; };
  const uint32_t Vtor = ReadStub(kVtor, B, 4) == 4 ? Word() & ~0x7Fu : 0;
  if (ReadStub(Vtor + 4 * 3, B, 4) != 4) return true;
  const uint32_t Handler = Word();
  return !(Handler & 1) || !InMemory(Handler & ~1u, 2);
}

bool QemuCore::InMemory(uint32_t Address, uint32_t Length) const {
  const uint64_t End = uint64_t(Address) + Length;
  return (Address >= Mach.FlashBase && End <= uint64_t(Mach.FlashBase) + Mach.FlashSize) ||
         (Address >= Mach.RamBase && End <= uint64_t(Mach.RamBase) + Mach.RamSize);
}

uint32_t QemuCore::MappedPrefix(uint32_t Address, uint32_t Length) const {
  uint64_t At = Address;
  const uint64_t End = uint64_t(Address) + Length;
  for (const MappedRange& R : Mapped) {
    if (At >= End) break;
    if (R.End <= At) continue;
    if (R.First > At) break;
    At = std::min(End, R.End);
  }
  return uint32_t(At - Address);
}

std::optional<std::string> QemuCore::MonitorCommand(const std::string& Command) {
  if (!Link.Alive()) return std::nullopt;
  return Stopped([&]() -> std::optional<std::string> {
    std::string Text;
    if (!Link.Monitor(Command, &Text)) return std::nullopt;
    return Text;
  });
}

uint32_t QemuCore::ReadStub(uint32_t Address, uint8_t* Out, uint32_t Length) {
  if (!Length) return 0;
  std::vector<uint8_t> B;
  if (Link.ReadMemory(Address, Length, &B)) {
    std::copy(B.begin(), B.end(), Out);
    return Length;
  }
  // A read that runs into unmapped memory fails whole: find where it ends.
  if (Length == 1 || !Link.Alive()) return 0;
  const uint32_t Half = Length / 2;
  const uint32_t Done = ReadStub(Address, Out, Half);
  if (Done < Half) return Done;
  return Half + ReadStub(Address + Half, Out + Half, Length - Half);
}

uint32_t QemuCore::WriteStub(uint32_t Address, const uint8_t* Data, uint32_t Length) {
  if (!Length) return 0;
  if (Link.WriteMemory(Address, Data, Length)) return Length;
  if (Length == 1 || !Link.Alive()) return 0;
  const uint32_t Half = Length / 2;
  const uint32_t Done = WriteStub(Address, Data, Half);
  if (Done < Half) return Done;
  return Half + WriteStub(Address + Half, Data + Half, Length - Half);
}

std::optional<uint32_t> QemuCore::PeekWord(uint32_t Address) {
  if (!Link.Alive()) return std::nullopt;
  return Stopped([&]() -> std::optional<uint32_t> {
    uint8_t B[4];
    if (ReadStub(Address, B, 4) != 4) return std::nullopt;
    return uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24;
  });
}

uint32_t QemuCore::ReadBus(uint32_t Address, uint8_t* Out, uint32_t Length, uint32_t) {
  if (!Link.Alive()) return 0;
  Length = MappedPrefix(Address, Length);  // the rest faults
  return Stopped([&] { return ReadStub(Address, Out, Length); });
}

uint32_t QemuCore::WriteBus(uint32_t Address, const uint8_t* Data, uint32_t Length, uint32_t Width) {
  if (!Link.Alive()) return 0;
  Length = MappedPrefix(Address, Length);  // the rest faults
  // The internal flash takes no plain write from the bus: the part programs it through its
  // flash controller, and a store there ends in a bus fault, whatever QEMU's machine lets its
  // stub write there. The write stops before it.
  if (const uint64_t Flash = Mach.FlashBase, FlashEnd = Flash + Mach.FlashSize;
      Address < FlashEnd && uint64_t(Address) + Length > Flash)
    Length = Address < Flash ? uint32_t(Flash - Address) : 0;
  return Stopped([&]() -> uint32_t {
    if (InPeripherals(Address)) {
      // Device registers take only the core's own stores.
      uint32_t Done = 0;
      while (Done < Length) {
        const uint32_t A = Address + Done, Left = Length - Done;
        uint32_t Size = Width ? Width : ((A & 3) == 0 && Left >= 4) ? 4 : ((A & 1) == 0 && Left >= 2) ? 2 : 1;
        if (Size > Left || (A & (Size - 1))) Size = 1;
        uint32_t V = 0;
        for (uint32_t k = 0; k < Size; ++k) V |= uint32_t(Data[Done + k]) << (8 * k);
        if (!GuestStore(A, V, Size)) break;
        Done += Size;
      }
      return Done;
    }
    if (Length == 2 && !(Address & 1) && Data[1] == 0xBE && InMemory(Address, 2)) {
      // A software breakpoint: memory holds the BKPT, the stub breaks there.
      if (!Patched.count(Address)) {
        uint8_t Old[2];
        if (ReadStub(Address, Old, 2) != 2) return 0;
        Patched[Address] = uint16_t(Old[0] | Old[1] << 8);
      }
      SyncPoints();
      return WriteStub(Address, Data, 2);
    }
    // Any other write over a software breakpoint takes the breakpoint away.
    bool Dropped = false;
    for (auto It = Patched.begin(); It != Patched.end();) {
      if (It->first + 1 >= Address && uint64_t(It->first) < uint64_t(Address) + Length) {
        It = Patched.erase(It);
        Dropped = true;
      } else {
        ++It;
      }
    }
    const uint32_t Done = WriteStub(Address, Data, Length);
    if (Dropped) SyncPoints();
    return Done;
  });
}

uint32_t QemuCore::ReadSystemRegister(uint32_t Address) {
  return PeekWord(Address).value_or(0);
}

void QemuCore::WriteSystemRegister(uint32_t Address, uint32_t Value) {
  if (!Link.Alive()) return;
  Stopped([&] { GuestStore(Address, Value, 4); });
}

}  // namespace pvsim::qemu
