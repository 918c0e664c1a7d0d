#include "MipsQemuTarget.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <cstring>

#include "ChipBlocks.h"
#include "PvProtocol.h"

namespace pvsim::qemu {

namespace {
constexpr uint32_t kSdbbp = 0x7000003F;
constexpr size_t kGWords = 73;        // r0-r31, Status, LO, HI, BadVAddr, Cause, PC, FPU
constexpr uint32_t kEcrBase = 0x0004C000;  // EJTAG Control register: ProbEn, ProbTrap, version bits
constexpr uint32_t kBrkSt = 0x8;

// The overlay serves the program's accesses for at most this long per look, waiting this
// long for the next one after each, so that a program that keeps touching the chip does
// not hold the probe's request up.
constexpr int kServeBudgetMs = 20, kServeWaitMs = 5;
// How long a stop waits for the running core's next access of the chip before it
// interrupts the core: long enough that code which touches the chip (the flash monitor
// counts its alive counter in the on-chip RAM on every pass) is never interrupted.
constexpr int kQuietMs = 250;
constexpr uint32_t kKseg0 = 0x80000000, kKseg1 = 0xA0000000, kSegSize = 0x20000000;

uint32_t Le32(const uint8_t* B) { return uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24; }
uint32_t InKseg1(uint32_t Address) { return Address - kKseg0 < kSegSize ? Address + kSegSize : Address; }

// The plain loads and stores the overlay performs: their width, and for loads whether
// the value is sign-extended.
struct Access {
  uint32_t Width = 0;
  bool Store = false, Signed = false;
};
bool Decode(uint32_t Insn, Access* A) {
  switch (Insn >> 26) {
    case 0x20: *A = {1, false, true}; return true;   // lb
    case 0x21: *A = {2, false, true}; return true;   // lh
    case 0x23: *A = {4, false, false}; return true;  // lw
    case 0x24: *A = {1, false, false}; return true;  // lbu
    case 0x25: *A = {2, false, false}; return true;  // lhu
    case 0x28: *A = {1, true, false}; return true;   // sb
    case 0x29: *A = {2, true, false}; return true;   // sh
    case 0x2B: *A = {4, true, false}; return true;   // sw
    default: return false;
  }
}
// Branches and jumps, whose next instruction is their delay slot.
bool IsBranch(uint32_t Insn) {
  const uint32_t Op = Insn >> 26, Rs = (Insn >> 21) & 31, Rt = (Insn >> 16) & 31;
  switch (Op) {
    case 0x00: return (Insn & 0x3F) == 0x08 || (Insn & 0x3F) == 0x09;  // jr, jalr
    case 0x01: return (Rt & 0x0C) == 0;                                 // bltz .. bgezall
    case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x07:   // j, jal, beq .. bgtz
    case 0x14: case 0x15: case 0x16: case 0x17: case 0x1D:              // beql .. bgtzl, jalx
      return true;
    case 0x11: case 0x12: return Rs == 8;                               // bc1x, bc2x
    default: return false;
  }
}
}  // namespace

std::vector<OverlayRange> Sc14xxxMipsOverlay() {
  const OverlayRange Kseg1[] = {{0xBFE00000, 0x200000, false},
                                {0xBFC10000, 0x2000, true},   // SCRAM
                                {0xBFC80000, 0x1000, true},   // DIP
                                {0xBFC90000, 0x5000, true},   // SHRAM1
                                {0xBFCA8000, 0x6000, true}};  // SHRAM2
  std::vector<OverlayRange> R;
  for (const OverlayRange& r : Kseg1) {
    R.push_back(r);
    R.push_back({r.Start - kSegSize, r.Size, r.CoreRam});
  }
  return R;
}

MipsQemuTarget::~MipsQemuTarget() {
  Serving = false;
  if (Server.joinable()) Server.join();
  Link.Close();
  Process.Stop();
}

std::unique_ptr<MipsQemuTarget> MipsQemuTarget::Start(const MipsQemuOptions& Options, std::string* Error) {
  std::unique_ptr<MipsQemuTarget> T(new MipsQemuTarget);
  QemuFlavour Flavour;
  Flavour.ProgramName = "qemu-system-mipsel";
  Flavour.Package = "qemu-system-mips";
  Flavour.ExtraArguments = {"-cpu", "M14Kc", "-vga", "none"};
  if (!Options.Firmware.empty()) {
    Flavour.ExtraArguments.push_back("-kernel");
    Flavour.ExtraArguments.push_back(Options.Firmware);
  }
  if (!T->Process.Start(Options.Program, "malta", Flavour, &T->Link, Error)) return nullptr;
  if (Options.Chip) {
    // The chip's blocks over QEMU's core; Variant 1: the core's own memory holds the RAM.
    ChipContext C;
    C.Family = Options.ChipFamily;
    C.Chip = Options.Chip;
    C.Variant = 1;
    C.Target = T.get();
    C.Memory = &T->Memory(MemSpace::Ejtag);
    C.Kept = &T->ChipState;
    AttachChipBlocks(C);
    if (Options.ChipFamily == "sc14xxx-mips") T->Overlay = Sc14xxxMipsOverlay();
    if (!T->ArmOverlay()) {
      *Error = "QEMU's gdb stub refused the watchpoints of the chip's registers";
      return nullptr;
    }
    if (!T->Overlay.empty()) {
      T->Serving = true;
      MipsQemuTarget* Self = T.get();
      T->Server = std::thread([Self] {
        while (Self->Serving) {
          {
            std::lock_guard<std::recursive_mutex> G(Self->Lock);
            Self->LookForStop();
          }
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      });
    }
  }
  return T;
}

// Also looked at while the probe is asked nothing: the overlay serves the program then.
bool MipsQemuTarget::Present() {
  std::lock_guard<std::recursive_mutex> Held(Lock);
  LookForStop();
  return Link.Alive();
}

// Access watchpoints over the register ranges (loads and stores reach the blocks), write
// watchpoints over the on-chip RAM (the program's loads read QEMU's memory as it is).
bool MipsQemuTarget::ArmOverlay() {
  for (const OverlayRange& r : Overlay) {
    char Z[48];
    std::snprintf(Z, sizeof Z, "Z%c,%x,%x", r.CoreRam ? '2' : '4', r.Start, r.Size);
    if (Link.Transact(Z) != std::optional<std::string>("OK")) return false;
  }
  return true;
}

// The instructions the overlay decoded at Address .. Address + Length (and the one after,
// whose branch-slot check read them) are read again.
void MipsQemuTarget::ForgetCode(uint32_t Address, uint32_t Length) {
  Code.erase(Code.lower_bound(Address & ~3u), Code.upper_bound(Address + Length + 4));
}

bool MipsQemuTarget::InOverlay(uint32_t Address, bool* CoreRam) const {
  for (const OverlayRange& r : Overlay)
    if (Address - r.Start < r.Size) {
      *CoreRam = r.CoreRam;
      return true;
    }
  return false;
}

bool MipsQemuTarget::Serve(const StopReply& Reply) {
  bool Ram = false;
  if (Overlay.empty() || Reply.Exited || Reply.WatchKind.empty() || !InOverlay(Reply.WatchAddress, &Ram))
    return false;
  // A data breakpoint of the debugger over the same bytes stops the core there.
  for (const HwBreak& B : DataBreaks) {
    unsigned Type = 0, At = 0, Length = 0;
    if (!B.Armed.empty() && std::sscanf(B.Armed.c_str(), "%u,%x,%x", &Type, &At, &Length) == 3 &&
        Reply.WatchAddress - At < Length)
      return false;
  }
  std::vector<uint32_t> R;
  if (!Regs(&R) || R.size() < 38) return false;
  const uint32_t Pc = R[37];
  auto Known = Code.find(Pc);
  if (Known == Code.end()) {
    std::vector<uint8_t> Words;
    if (!Link.ReadMemory(Pc - 4, 8, &Words)) return false;
    Known = Code.emplace(Pc, std::make_pair(Le32(Words.data()), Le32(Words.data() + 4))).first;
  }
  const uint32_t Before = Known->second.first, Insn = Known->second.second;
  Access A;
  const auto Refuse = [&](const char* Why) {
    ++Refused;
    std::fprintf(stderr,
                 "pvsim: MIPS core stopped at 0x%08X (instruction 0x%08X): its access to 0x%08X in the chip's "
                 "registers or RAM cannot be served: %s\n",
                 Pc, Insn, Reply.WatchAddress, Why);
    return false;
  };
  // An access in a branch delay slot cannot be performed and the branch resumed from the
  // stub (the monitor images are built without delay slots).
  if (IsBranch(Before)) return Refuse("it is in a branch delay slot");
  if (!Decode(Insn, &A)) return Refuse("not a plain load or store");
  const uint32_t Base = (Insn >> 21) & 31, Rt = (Insn >> 16) & 31;
  const uint32_t Ea = R[Base] + uint32_t(int32_t(int16_t(Insn & 0xFFFF)));
  bool EaRam = false;
  if (Ea & (A.Width - 1)) return Refuse("an unaligned access");
  if (!InOverlay(Ea, &EaRam) || !InOverlay(Ea + A.Width - 1, &EaRam))
    return Refuse("the access leaves the watched range");
  uint8_t B[4] = {};
  if (A.Store) {
    for (uint32_t i = 0; i < A.Width; ++i) B[i] = uint8_t(R[Rt] >> (8 * i));
    if (EaRam) ForgetCode(Ea, A.Width);
    const bool Done = EaRam ? Link.WriteMemory(Ea, B, A.Width)
                            : SparseTarget::WriteMemory(MemSpace::Ejtag, InKseg1(Ea), B, A.Width, A.Width) == A.Width;
    if (!Done) return Refuse("the store failed");
  } else {
    std::vector<uint8_t> Bytes;
    if (EaRam) {
      if (!Link.ReadMemory(Ea, A.Width, &Bytes)) return Refuse("the load failed");
      std::memcpy(B, Bytes.data(), A.Width);
    } else if (SparseTarget::ReadMemory(MemSpace::Ejtag, InKseg1(Ea), B, A.Width, A.Width) != A.Width) {
      return Refuse("the load failed");
    }
    uint32_t V = 0;
    for (uint32_t i = 0; i < A.Width; ++i) V |= uint32_t(B[i]) << (8 * i);
    if (A.Signed && (V >> (8 * A.Width - 1) & 1)) V |= ~0u << (8 * A.Width);
    if (Rt) R[Rt] = V;
  }
  R[37] = Pc + 4;
  if (!SetRegs(R)) return false;
  ++Served;
  if (static const bool Trace = getenv("PVSIM_MIPS_OVERLAY_TRACE") != nullptr; Trace)
    std::fprintf(stderr, "pvsim: overlay %08X %08X %08X\n", Pc, Insn, Ea);
  return true;
}

bool MipsQemuTarget::Overlaid(uint32_t Address) { return Memory(MemSpace::Ejtag).RegionAt(Address) != nullptr; }

void MipsQemuTarget::LookForStop() {
  if (!Running) return;
  using Clock = std::chrono::steady_clock;
  const auto Until = Clock::now() + std::chrono::milliseconds(kServeBudgetMs);
  int Wait = 0;
  while (auto P = Link.Receive(Wait)) {
    if (auto S = ParseStopReply(*P)) {
      Running = false;
      Cache.clear();
      if (Serve(*S)) {  // the program's access to the chip: done, the core goes on
        Cache.clear();
        if (!Link.Send("c")) return;
        Running = true;
        if (Clock::now() >= Until) return;
        Wait = kServeWaitMs;
        continue;
      }
      if (S->Exited) Link.Close();
      NoteStop(*S);
      return;
    }
  }
}

void MipsQemuTarget::Stop() {
  LookForStop();
  if (!Running) return;
  // The interrupt byte can meet a watch stop in QEMU: the access then runs in QEMU's own
  // memory, past the chip. While the overlay watches, the core is therefore let run to its
  // next access of the chip, which is performed, and stops behind it; only a core that
  // leaves the chip alone for kQuietMs is interrupted.
  if (!Overlay.empty()) {
    while (auto P = Link.Receive(kQuietMs)) {
      if (auto S = ParseStopReply(*P)) {
        Running = false;
        Cache.clear();
        if (S->Exited) Link.Close();
        // The access is performed and the core stays stopped behind it, so that a program
        // the probe keeps stopping still gets on.
        if (Serve(*S)) {
          Cache.clear();
          return;
        }
        NoteStop(*S);
        return;
      }
    }
    if (!Link.Alive()) return;
  }
  Link.Interrupt();
  while (Link.Alive()) {
    auto P = Link.Receive(5000);
    if (!P) break;
    if (auto S = ParseStopReply(*P)) {
      Running = false;
      Cache.clear();
      bool Ram = false;
      if (!S->WatchKind.empty() && InOverlay(S->WatchAddress, &Ram)) {
        // QEMU names a watch hit that the interrupt met: was the core stopped before the
        // access (at a load or store), or did the access run in QEMU's memory?
        std::vector<uint32_t> R;
        std::vector<uint8_t> Words;
        Access A;
        if (Regs(&R) && Link.ReadMemory(R[37], 4, &Words) && !Decode(Le32(Words.data()), &A)) {
          ++Refused;
          std::fprintf(stderr,
                       "pvsim: MIPS core interrupted just after an access to the chip's registers or RAM near 0x%08X "
                       "(PC 0x%08X): that access reached QEMU's memory, not the chip\n",
                       S->WatchAddress, R[37]);
        }
      }
      NoteStop(*S);
      break;
    }
  }
  Running = false;
  Cache.clear();
}

// The BS bits: which breakpoints the stop came from (an instruction breakpoint by the PC,
// a data breakpoint by the watched address the stub names).
void MipsQemuTarget::NoteStop(const StopReply& Reply) {
  if (Reply.Exited || Reply.Signal != 5) return;
  std::vector<uint32_t> R;
  for (size_t n = 0; n < kInstBreaks; ++n) {
    const HwBreak& B = InstBreaks[n];
    if (!B.Armed.empty() && (R.size() > 37 || Regs(&R)) && ((R[37] ^ B.Address) & ~(B.Mask | 1)) == 0)
      InstHits |= 1u << n;
  }
  if (Reply.WatchKind.empty()) return;
  for (size_t n = 0; n < kDataBreaks; ++n) {
    const HwBreak& B = DataBreaks[n];
    unsigned Type = 0, At = 0, Length = 0;
    if (!B.Armed.empty() && std::sscanf(B.Armed.c_str(), "%u,%x,%x", &Type, &At, &Length) == 3 &&
        Reply.WatchAddress - At < Length)
      DataHits |= 1u << n;
  }
}

void MipsQemuTarget::Go(bool Step) {
  LookForStop();
  if (Running) return;
  Cache.clear();
  if (Step) {
    // The stop reply of the step; a step onto the chip's registers stops before the
    // access, which the overlay then performs: the step is done.
    auto R = Link.Transact("s");
    if (auto S = R ? ParseStopReply(*R) : std::nullopt; S && Serve(*S)) Cache.clear();
    return;
  }
  if (Link.Send("c")) Running = true;
}

bool MipsQemuTarget::Regs(std::vector<uint32_t>* Out) {
  if (Cache.empty()) {
    auto R = Link.Transact("g");
    std::vector<uint8_t> Bytes;
    if (!R || !FromHex(*R, &Bytes) || Bytes.size() < 38 * 4) return false;
    for (size_t i = 0; i + 4 <= Bytes.size(); i += 4) Cache.push_back(Le32(&Bytes[i]));
  }
  *Out = Cache;
  return true;
}

bool MipsQemuTarget::SetRegs(const std::vector<uint32_t>& Words) {
  std::vector<uint8_t> Bytes;
  for (uint32_t W : Words)
    for (int i = 0; i < 4; ++i) Bytes.push_back(uint8_t(W >> (8 * i)));
  auto R = Link.Transact("G" + ToHex(Bytes.data(), Bytes.size()));
  Cache.clear();
  if (R && *R == "OK") {
    Cache = Words;
    return true;
  }
  return false;
}

// An mfc0/mtc0 of $t0 stepped in the scratch word; $t0, the PC and the word are put back.
uint32_t MipsQemuTarget::Cp0(uint8_t Reg, uint8_t Sel, bool Write, uint32_t Value) {
  std::vector<uint32_t> Saved;
  if (!Regs(&Saved)) return 0;
  std::vector<uint8_t> Words;
  if (!Link.ReadMemory(kScratch, 8, &Words)) return 0;
  // A write of Index also reads that TLB entry into EntryHi, EntryLo0/1 and PageMask
  // (the probe's TLBR access), so that the entry registers show it.
  const bool Tlbr = Write && Reg == 0 && Sel == 0;
  const uint32_t Insn[2] = {(Write ? 0x40880000u : 0x40080000u) | uint32_t(Reg & 31) << 11 | (Sel & 7u),
                            0x42000001u};
  uint8_t Code[8];
  for (int i = 0; i < 8; ++i) Code[i] = uint8_t(Insn[i / 4] >> (8 * (i % 4)));
  Link.WriteMemory(kScratch, Code, Tlbr ? 8 : 4);
  std::vector<uint32_t> R = Saved;
  R[37] = kScratch;
  if (Write) R[8] = Value;
  SetRegs(R);
  Link.Transact("s");
  if (Tlbr) Link.Transact("s");
  Cache.clear();
  uint32_t Result = 0;
  if (Regs(&R)) Result = R[8];
  Link.WriteMemory(kScratch, Words.data(), 8);
  SetRegs(Saved);
  return Result;
}

uint32_t MipsQemuTarget::ReadMemory(MemSpace Space, uint32_t Address, uint8_t* Out, uint32_t Length,
                                    uint32_t Width) {
  std::lock_guard<std::recursive_mutex> Held(Lock);
  if (Space != MemSpace::Ejtag || Overlaid(Address))
    return SparseTarget::ReadMemory(Space, Address, Out, Length, Width);
  uint32_t Word = 0;
  if (Length == 4 && DrsegRead(Address, &Word)) {
    for (int i = 0; i < 4; ++i) Out[i] = uint8_t(Word >> (8 * i));
    return 4;
  }
  const bool WasRunning = (LookForStop(), Running);
  Stop();
  std::vector<uint8_t> Bytes;
  uint32_t Done = 0;
  if (Link.ReadMemory(Address, Length, &Bytes)) {
    std::memcpy(Out, Bytes.data(), Length);
    Done = Length;
    // Memory shows the debugger's software breakpoints.
    for (const auto& [At, Original] : SoftBreaks)
      for (uint32_t i = 0; i < 4; ++i)
        if (At + i >= Address && At + i - Address < Length) Out[At + i - Address] = uint8_t(kSdbbp >> (8 * i));
  }
  if (WasRunning) Go(false);
  return Done;
}

uint32_t MipsQemuTarget::WriteMemory(MemSpace Space, uint32_t Address, const uint8_t* Data, uint32_t Length,
                                     uint32_t Width) {
  std::lock_guard<std::recursive_mutex> Held(Lock);
  if (Space != MemSpace::Ejtag || Overlaid(Address))
    return SparseTarget::WriteMemory(Space, Address, Data, Length, Width);
  if (Length == 4 && DrsegWrite(Address, Le32(Data))) return 4;
  ForgetCode(Address, Length);
  const bool WasRunning = (LookForStop(), Running);
  Stop();
  uint32_t Done = 0;
  // An SDBBP written to an aligned word is a stub breakpoint (QEMU's core would take its
  // debug exception and run on); any other write there takes it away.
  if (Length == 4 && !(Address & 3) && Le32(Data) == kSdbbp) {
    char B[32];
    std::snprintf(B, sizeof B, "Z0,%x,4", Address);
    if (Link.Transact(B) == std::optional<std::string>("OK")) {
      SoftBreaks[Address] = 0;
      Done = 4;
    }
  } else {
    for (auto It = SoftBreaks.begin(); It != SoftBreaks.end();) {
      if (It->first + 4 > Address && It->first < Address + Length) {
        char B[32];
        std::snprintf(B, sizeof B, "z0,%x,4", It->first);
        Link.Transact(B);
        It = SoftBreaks.erase(It);
      } else {
        ++It;
      }
    }
    if (Link.WriteMemory(Address, Data, Length)) Done = Length;
  }
  if (WasRunning) Go(false);
  return Done;
}

uint32_t MipsQemuTarget::ReadRegister(RegFile File, uint32_t Reg) {
  std::lock_guard<std::recursive_mutex> Held(Lock);
  LookForStop();
  if (File == RegFile::EjtagJtag) {
    if (Reg == 10) return kEcrBase | (Running ? 0 : kBrkSt);
    if (Reg == 20) return PcSample();
    return SparseTarget::ReadRegister(File, Reg);
  }
  if (Running) return 0;
  if (File == RegFile::EjtagCpu) {
    std::vector<uint32_t> R;
    return (Reg < 38 && Regs(&R)) ? R[Reg] : 0;
  }
  if (File == RegFile::EjtagCp0) return Cp0(uint8_t(Reg >> 8), uint8_t(Reg), false, 0);
  return SparseTarget::ReadRegister(File, Reg);
}

void MipsQemuTarget::WriteRegister(RegFile File, uint32_t Reg, uint32_t Value) {
  std::lock_guard<std::recursive_mutex> Held(Lock);
  LookForStop();
  if (Running || (File != RegFile::EjtagCpu && File != RegFile::EjtagCp0))
    return SparseTarget::WriteRegister(File, Reg, Value);
  if (File == RegFile::EjtagCp0) {
    Cp0(uint8_t(Reg >> 8), uint8_t(Reg), true, Value);
    return;
  }
  std::vector<uint32_t> R;
  if (Reg < 38 && Reg != 0 && Regs(&R)) {
    R[Reg] = Value;
    SetRegs(R);
  }
}

void MipsQemuTarget::Control(uint8_t Command, uint32_t Value, uint32_t Extra) {
  std::lock_guard<std::recursive_mutex> Held(Lock);
  SparseTarget::Control(Command, Value, Extra);
  switch (Command) {
    case kPvCmdEjtagCpuHaltControl:
      if (Value)
        Stop();
      else
        Go(StepOn);
      if (!Value) StepOn = false;
      break;
    case kPvCmdEjtagCpuStepControl: StepOn = Value != 0; break;
    case kPvCmdEjtagSetInts: {
      // Mode 0 clears IntE: no interrupt is taken while the core steps.
      Dcr = Value ? (Dcr | kDcrIntE) : (Dcr & ~kDcrIntE);
      const bool WasRunning = (LookForStop(), Running);
      Stop();
      Link.Transact(Value ? "Qqemu.sstep=1" : "Qqemu.sstep=7");
      if (WasRunning) Go(false);
      break;
    }
    case kPvCmdEjtagCpuReset:
      Stop();
      Link.Monitor("system_reset");
      Cache.clear();
      // The reset clears the breakpoints' enables and status.
      for (HwBreak& B : InstBreaks) B.Control = 0, Arm(B, false);
      for (HwBreak& B : DataBreaks) B.Control = 0, Arm(B, true);
      InstHits = DataHits = 0;
      if (Value == 0) Go(false);
      break;
    default: break;
  }
}

// A sample of the running core's PC: the stub stops it for the moment of the read. While
// the core is halted the register keeps the last sample.
uint32_t MipsQemuTarget::PcSample() {
  LookForStop();
  if (!Running) return LastSample;
  // The stub's interrupt can meet a watch hit: QEMU then answers the interrupt, lets the
  // access run and reports the hit only at the next continue, past the access. The core's
  // own sampling never disturbs its comparators, so while a data breakpoint is set the
  // register keeps the last sample rather than risk losing the stop.
  for (const HwBreak& B : DataBreaks)
    if (!B.Armed.empty()) return LastSample;
  Stop();
  std::vector<uint32_t> R;
  if (Regs(&R)) LastSample = R[37];
  Go(false);
  return LastSample;
}

uint32_t MipsQemuTarget::StepFlags() {
  std::lock_guard<std::recursive_mutex> Held(Lock);
  const bool WasRunning = (LookForStop(), Running);
  Stop();
  const auto R = Link.Transact("qqemu.sstep");
  if (WasRunning) Go(false);
  unsigned Flags = 0;
  return R && std::sscanf(R->c_str(), "0x%x", &Flags) == 1 ? Flags : 0;
}

// drseg words: DCR, IBS and DBS, then per breakpoint n address (+0), mask (+8), ASID
// (+0x10), control (+0x18) and, for data, value (+0x20) at 0x100 + 0x100n.
bool MipsQemuTarget::DrsegRead(uint32_t Address, uint32_t* Value) {
  if (Address == kDcr) {
    *Value = Dcr;
    return true;
  }
  if (Address == kIbs) {
    *Value = uint32_t(kInstBreaks) << 24 | InstHits;
    return true;
  }
  if (Address == kDbs) {  // NoSVmatch, NoLVmatch: no data value compare
    *Value = 0x30000000u | uint32_t(kDataBreaks) << 24 | DataHits;
    return true;
  }
  for (int Data = 0; Data < 2; ++Data) {
    const uint32_t Base = Data ? kDbs : kIbs;
    const size_t Count = Data ? kDataBreaks : kInstBreaks;
    if (Address < Base + 0x100 || Address >= Base + 0x100 + 0x100 * Count || (Address & 7)) continue;
    const HwBreak& B = Data ? DataBreaks[(Address - Base - 0x100) >> 8] : InstBreaks[(Address - Base - 0x100) >> 8];
    switch (Address & 0xFF) {
      case 0x00: *Value = B.Address; return true;
      case 0x08: *Value = B.Mask; return true;
      case 0x10: *Value = B.Asid; return true;
      case 0x18: *Value = B.Control; return true;
      case 0x20:
        if (!Data) break;
        *Value = B.Value;
        return true;
      default: break;
    }
  }
  return false;
}

bool MipsQemuTarget::DrsegWrite(uint32_t Address, uint32_t Value) {
  if (Address == kDcr) {
    Dcr = (Dcr & ~kDcrIntE) | (Value & kDcrIntE);
    return true;
  }
  if (Address == kIbs || Address == kDbs) {  // the BS bits are cleared by writing 0
    (Address == kIbs ? InstHits : DataHits) &= Value;
    return true;
  }
  for (int Data = 0; Data < 2; ++Data) {
    const uint32_t Base = Data ? kDbs : kIbs;
    const size_t Count = Data ? kDataBreaks : kInstBreaks;
    if (Address < Base + 0x100 || Address >= Base + 0x100 + 0x100 * Count || (Address & 7)) continue;
    HwBreak& B = Data ? DataBreaks[(Address - Base - 0x100) >> 8] : InstBreaks[(Address - Base - 0x100) >> 8];
    switch (Address & 0xFF) {
      case 0x00: B.Address = Value; break;
      case 0x08: B.Mask = Value; break;
      case 0x10: B.Asid = Value & 0xFF; break;
      // BE, TE, ASIDuse; for data also BLM, NoLB, NoSB and BAI.
      case 0x18: B.Control = Value & (Data ? 0x00BFFFF5u : 0x00800005u); break;
      case 0x20:
        if (!Data) return false;
        B.Value = Value;
        break;
      default: return false;
    }
    Arm(B, Data != 0);
    return true;
  }
  return false;
}

// Sets a breakpoint as the stub breakpoint that stops where the core's comparator would:
// an instruction breakpoint on one instruction as Z1, a data breakpoint on the bytes of
// its word (or of its masked block) as Z2 (stores), Z3 (loads) or Z4 (both). A comparator
// the stub cannot express (an instruction range, an ASID compare, every byte ignored)
// stays unset.
void MipsQemuTarget::Arm(HwBreak& B, bool Data) {
  std::string Want;
  const bool Enabled = (B.Control & 1) && !(B.Control & 0x00800000u);
  char Z[48];
  if (Enabled && !Data && (B.Mask | 1) == 1) {
    std::snprintf(Z, sizeof Z, "1,%x,4", B.Address & ~1u);
    Want = Z;
  } else if (Enabled && Data && (B.Control & 0x3000) != 0x3000 && ((B.Mask + 1) & B.Mask) == 0) {
    const uint32_t Ignored = (B.Control >> 14) & 0xF;  // BAI: bytes whose accesses never match
    uint32_t First = 0, Last = 3;
    while (First < 4 && (Ignored >> First & 1)) ++First;
    while (Last > First && (Ignored >> Last & 1)) --Last;
    const uint32_t Block = B.Mask | 3;
    const uint32_t Type = (B.Control & 0x1000) ? 2 : (B.Control & 0x2000) ? 3 : 4;
    if (First < 4) {
      if (Block > 3)
        std::snprintf(Z, sizeof Z, "%u,%x,%x", Type, B.Address & ~Block, Block + 1);
      else
        std::snprintf(Z, sizeof Z, "%u,%x,%x", Type, (B.Address & ~3u) + First, Last - First + 1);
      Want = Z;
    }
  }
  if (Want == B.Armed) return;
  const bool WasRunning = (LookForStop(), Running);
  Stop();
  if (!B.Armed.empty()) Link.Transact("z" + B.Armed);
  B.Armed.clear();
  if (!Want.empty() && Link.Transact("Z" + Want) == std::optional<std::string>("OK")) B.Armed = Want;
  if (WasRunning) Go(false);
}

}  // namespace pvsim::qemu
