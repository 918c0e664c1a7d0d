#include "Arm9QemuCore.h"

#include <cstdio>

namespace pvsim::qemu {

namespace {
constexpr uint32_t kStubCpsr = 25;
uint32_t Le32(const uint8_t* B) { return uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24; }
std::string Hex32(uint32_t V) {
  const uint8_t B[4] = {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)};
  return ToHex(B, 4);
}
}  // namespace

Arm9QemuCore::~Arm9QemuCore() {
  Link.Close();
  Proc.Stop();
}

std::unique_ptr<Arm9QemuCore> Arm9QemuCore::Start(const Arm9QemuOptions& Options, std::string* Error) {
  std::unique_ptr<Arm9QemuCore> C(new Arm9QemuCore);
  QemuFlavour Flavour;
  Flavour.ExtraArguments = {"-cpu", "arm926"};
  if (!Options.Firmware.empty()) {
    Flavour.ExtraArguments.push_back("-kernel");
    Flavour.ExtraArguments.push_back(Options.Firmware);
  }
  if (!C->Proc.Start(Options.Program, "versatilepb", Flavour, &C->Link, Error)) return nullptr;
  // The stub serves 'p' and 'P', and 'g' as R0-R15 and the CPSR, only to a client that read
  // its target description.
  std::string Xml;
  if (!C->Link.ReadXfer("features", "target.xml", &Xml)) {
    *Error = "QEMU's stub gave no target description";
    return nullptr;
  }
  return C;
}

std::unique_ptr<IceTarget> Arm9QemuCore::StartTarget(const Arm9QemuOptions& Options, std::string* Error) {
  auto Core = Start(Options, Error);
  if (!Core) return nullptr;
  return std::make_unique<IceTarget>(IceTarget::Variant::Arm9, std::move(Core));
}

bool Arm9QemuCore::Fill() {
  if (Running) return false;
  if (!Cache.empty()) return true;
  auto R = Link.Transact("g");
  std::vector<uint8_t> Bytes;
  if (!R || !FromHex(*R, &Bytes) || Bytes.size() < 17 * 4) return false;
  for (size_t i = 0; i < 17; ++i) Cache.push_back(Le32(&Bytes[4 * i]));
  return true;
}

bool Arm9QemuCore::Put(uint32_t Number, uint32_t Value) {
  char B[16];
  std::snprintf(B, sizeof B, "P%x=", Number);
  const auto R = Link.Transact(B + Hex32(Value));
  return R && *R == "OK";
}

uint32_t Arm9QemuCore::Reg(int N) { return Fill() ? Cache[N & 15] : 0; }

void Arm9QemuCore::SetReg(int N, uint32_t Value) {
  if (Running) return;
  Put(uint32_t(N & 15), Value);
  if (!Cache.empty()) Cache[N & 15] = Value;
}

uint32_t Arm9QemuCore::Cpsr() {
  if (!Fill()) return 0;
  const uint32_t V = Cache[16];
  return AsUser && (V & 31) == kModeSys ? (V & ~31u) | kModeUsr : V;
}

// The stub takes no mode change out of USR mode: USR's registers are shown through SYS
// mode, which has the same bank.
void Arm9QemuCore::SetCpsr(uint32_t Value) {
  if (Running) return;
  AsUser = (Value & 31) == kModeUsr;
  Put(kStubCpsr, AsUser ? (Value & ~31u) | kModeSys : Value);
  Cache.clear();  // another mode shows other registers
}

void Arm9QemuCore::MoveToCpsr(uint32_t Value, uint32_t FieldMask) {
  // RAM below the image (at 64 KB) that QEMU's loader leaves unused.
  constexpr uint32_t kScratch = 0x8000;
  if (Running || !Fill()) return;
  if (AsUser || (Value & FieldMask & 31) == kModeUsr) return ArmCore::MoveToCpsr(Value, FieldMask);
  uint32_t Fields = 0;
  for (int f = 0; f < 4; ++f)
    if (FieldMask & (0xFFu << (8 * f))) Fields |= 1u << f;
  uint32_t Word = 0;
  if (!Load(kScratch, 4, &Word)) return;
  const uint32_t R0 = Cache[0], Pc = Cache[15];
  if (!Store(kScratch, 4, 0xE120F000u | Fields << 16)) return;  // MSR CPSR_<fields>, R0
  Put(0, Value);
  Put(15, kScratch);
  Link.Transact("s");
  Cache.clear();
  Put(0, R0);  // R0 and the PC are not banked
  Put(15, Pc);
  Store(kScratch, 4, Word);
}

bool Arm9QemuCore::Load(uint32_t Address, uint32_t Size, uint32_t* Value) {
  std::vector<uint8_t> Bytes;
  if (Running || !Link.ReadMemory(Address, Size, &Bytes) || Bytes.size() < Size) return false;
  uint8_t B[4] = {};
  for (uint32_t i = 0; i < Size && i < 4; ++i) B[i] = Bytes[i];
  *Value = Le32(B);
  return true;
}

bool Arm9QemuCore::Store(uint32_t Address, uint32_t Size, uint32_t Value) {
  const uint8_t B[4] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16), uint8_t(Value >> 24)};
  // The stub takes a write where the machine maps nothing and says it was done; the board's
  // bus would not answer it, as it does not answer a read there (a data abort).
  std::vector<uint8_t> Bytes;
  if (Running || !Link.ReadMemory(Address, Size, &Bytes) || Bytes.size() < Size) return false;
  return Link.WriteMemory(Address, B, Size);
}

void Arm9QemuCore::Go(const std::vector<uint32_t>& Breaks, bool Step) {
  if (Running) return;
  if (AsUser) {
    Put(kStubCpsr, (Cpsr() & ~31u) | kModeUsr);
    AsUser = false;
  }
  Cache.clear();
  if (Step) {
    Link.Transact("s");  // its stop reply
    return;
  }
  for (uint32_t A : Breaks) {
    char B[32];
    std::snprintf(B, sizeof B, "Z1,%x,4", A);
    if (Link.Transact(B) == std::optional<std::string>("OK")) Inserted.push_back(A);
  }
  Running = Link.Send("c");
}

void Arm9QemuCore::TakeStop() {
  Running = false;
  Cache.clear();
  for (uint32_t A : Inserted) {
    char B[32];
    std::snprintf(B, sizeof B, "z1,%x,4", A);
    Link.Transact(B);
  }
  Inserted.clear();
}

bool Arm9QemuCore::Stopped() {
  if (!Running) return true;
  while (auto P = Link.Receive(0)) {
    if (auto S = ParseStopReply(*P)) {
      if (S->Exited) Link.Close();
      TakeStop();
      return true;
    }
  }
  if (!Link.Alive()) Running = false;
  return !Running;
}

void Arm9QemuCore::Stop() {
  if (Stopped()) return;
  Link.Interrupt();
  while (Link.Alive()) {
    auto P = Link.Receive(5000);
    if (!P || ParseStopReply(*P)) break;
  }
  TakeStop();
}

}  // namespace pvsim::qemu
