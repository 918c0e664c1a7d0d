#include "MipsQemuTarget.h"

#include <cstdio>
#include <cstring>

#include "PvProtocol.h"

namespace pvsim::qemu {

namespace {
constexpr uint32_t kSdbbp = 0x7000003F;
constexpr size_t kGWords = 73;        // r0-r31, Status, LO, HI, BadVAddr, Cause, PC, FPU
constexpr uint32_t kEcrBase = 0x0004C000;  // EJTAG Control register: ProbEn, ProbTrap, version bits
constexpr uint32_t kBrkSt = 0x8;

uint32_t Le32(const uint8_t* B) { return uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24; }
}  // namespace

MipsQemuTarget::~MipsQemuTarget() {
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
  return T;
}

bool MipsQemuTarget::Present() { return Link.Alive(); }

void MipsQemuTarget::LookForStop() {
  if (!Running) return;
  while (auto P = Link.Receive(0)) {
    if (auto S = ParseStopReply(*P)) {
      Running = false;
      Cache.clear();
      if (S->Exited) Link.Close();
      return;
    }
  }
}

void MipsQemuTarget::Stop() {
  LookForStop();
  if (!Running) return;
  Link.Interrupt();
  while (Link.Alive()) {
    auto P = Link.Receive(5000);
    if (!P) break;
    if (ParseStopReply(*P)) break;
  }
  Running = false;
  Cache.clear();
}

void MipsQemuTarget::Go(bool Step) {
  LookForStop();
  if (Running) return;
  Cache.clear();
  if (Step) {
    auto R = Link.Transact("s");  // the stop reply of the step
    (void)R;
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
  if (Space != MemSpace::Ejtag) return SparseTarget::ReadMemory(Space, Address, Out, Length, Width);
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
  if (Space != MemSpace::Ejtag) return SparseTarget::WriteMemory(Space, Address, Data, Length, Width);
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
  LookForStop();
  if (File == RegFile::EjtagJtag) {
    if (Reg == 10) return kEcrBase | (Running ? 0 : kBrkSt);
    if (Reg == 20) return 0;  // no PC sampling in QEMU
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
    case kPvCmdEjtagCpuReset:
      Stop();
      Link.Monitor("system_reset");
      Cache.clear();
      if (Value == 0) Go(false);
      break;
    default: break;
  }
}

}  // namespace pvsim::qemu
