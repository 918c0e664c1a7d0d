#include "Sc14xxxMipsSpi.h"

#include <chrono>
#include <vector>

#include "BlockTime.h"
#include "ChipBlocks.h"
#include "Sc14xxxMipsTarget.h"

namespace pvsim {

ModelsOf<Sc14xxxMipsSpi>& Sc14xxxMipsSpi::Attached() {
  static ModelsOf<Sc14xxxMipsSpi> All;
  return All;
}

Sc14xxxMipsSpi::Sc14xxxMipsSpi(SparseTarget& Target_, SparseMemory& Memory, std::function<uint64_t()> Now_)
    : Target(Target_), Now(std::move(Now_)), Flash(0x200000, 0xEF, 0x4015, Now) {
  Attached().Add(&Target, this);
  Port = std::make_shared<HalfwordPort>([this](uint32_t A) { return Read(A); },
                                        [this](uint32_t A, uint16_t V) { Write(A, V); });
  Memory.AddRegion({kSc14xxxMipsPort4Data, 2, RegionKind::Register, "port 4 data"});
  Port->Serve(Memory, kSc14xxxMipsPort4Data);
  Memory.AddRegion({kSc14xxxMipsSpiControl, 16, RegionKind::Register, "SPI controller"});
  Port->Serve(Memory, kSc14xxxMipsSpiControl);
}

Sc14xxxMipsSpi::~Sc14xxxMipsSpi() { Attached().Remove(&Target); }

uint16_t Sc14xxxMipsSpi::Read(uint32_t Address) {
  switch (Address) {
    case kSc14xxxMipsPort4Data: return PortData;
    case kSc14xxxMipsSpiControl: {
      if (Pending && !Stalled && Now() >= DoneAt) {
        Pending = false;
        Control |= kDone;
      }
      return Control;
    }
    case kSc14xxxMipsSpiData:
      // While a byte is on the wire the register is the shift register.
      if (Pending && (Stalled || Now() < DoneAt)) return uint16_t(Stalled ? Shift.Sent : Shift.At(Now()));
      return Data;
    case kSc14xxxMipsSpiBurstAddress: return uint16_t(BurstAddress);
    case kSc14xxxMipsSpiBurstAddress + 2: return uint16_t(BurstAddress >> 16);
    case kSc14xxxMipsSpiBurstLength: return BurstLength;
    default: return 0;
  }
}

void Sc14xxxMipsSpi::Write(uint32_t Address, uint16_t Value) {
  switch (Address) {
    case kSc14xxxMipsPort4Data:
      PortData = Value;
      Flash.Select(Selected());
      break;
    case kSc14xxxMipsSpiControl: Control = uint16_t((Control & kDone) | (Value & ~kDone)); break;
    case kSc14xxxMipsSpiData:
      if (!(Control & 1)) break;
      // The byte crosses the wire now; its end shows after the byte time.
      Data = Flash.Transfer(uint8_t(Value));
      ++Transfers;
      Started(1);
      Shift = ShiftRegister{uint8_t(Value), Data, 8, Now(), DoneAt};
      break;
    case kSc14xxxMipsSpiClear: Control &= uint16_t(~kDone); break;
    case kSc14xxxMipsSpiBurstAddress: BurstAddress = (BurstAddress & 0xFFFF0000u) | Value; break;
    case kSc14xxxMipsSpiBurstAddress + 2: BurstAddress = (BurstAddress & 0xFFFFu) | uint32_t(Value) << 16; break;
    case kSc14xxxMipsSpiBurstLength: BurstLength = Value; break;
    case kSc14xxxMipsSpiBurstStart:
      if ((Control & 1) && BurstLength && (Value == 1 || Value == 2) && !InBurst && !OverlapsRegisters())
        Burst(Value);
      break;
    default: break;
  }
}

// Whether the burst's buffer covers any of the controller's registers, at its kseg1 address
// or the kseg0 one of the same physical bytes: such a burst would reach the controller from
// inside a burst, and is refused (no byte moves, no transfer starts).
bool Sc14xxxMipsSpi::OverlapsRegisters() const {
  constexpr uint64_t kSize = 16;
  const uint64_t First = BurstAddress, End = First + BurstLength;
  for (const uint64_t Registers : {uint64_t(kSc14xxxMipsSpiControl), uint64_t(kSc14xxxMipsSpiControl) - 0x20000000u})
    if (First < Registers + kSize && Registers < End) return true;
  return false;
}

// The bytes move through the core's memory as the target's own memory accesses (QEMU's
// memory behind its core).
void Sc14xxxMipsSpi::Burst(uint16_t Direction) {
  InBurst = true;
  std::vector<uint8_t> Bytes(BurstLength, 0);
  if (Direction == 2) {
    Target.ReadMemory(MemSpace::Ejtag, BurstAddress, Bytes.data(), BurstLength, 0);
    for (uint8_t B : Bytes) Flash.Transfer(B);
  } else {
    for (uint8_t& B : Bytes) B = Flash.Transfer(0);
    Target.WriteMemory(MemSpace::Ejtag, BurstAddress, Bytes.data(), BurstLength, 0);
  }
  InBurst = false;
  Transfers += BurstLength;
  ++Bursts;
  Started(BurstLength);
}

void Sc14xxxMipsSpi::Started(uint32_t Bytes) {
  Control &= uint16_t(~kDone);
  Pending = true;
  DoneAt = Now() + Bytes * ByteNs;
  Shift = ShiftRegister{Data, Data, 0, 0, 0};  // a burst leaves the register as it was
}

namespace {

uint64_t HostNs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

const bool kSpi = AddChipBlock("sc14xxx-mips", "Sc14xxxMipsSpi", [](ChipContext& C) {
  SparseTarget* T = C.Target;
  std::function<uint64_t()> Now = C.Variant == kSc14xxxMipsBehindCore ? std::function<uint64_t()>(HostNs)
                                                                       : [T] { return BlockTimeNs(*T); };
  C.Keep(std::make_shared<Sc14xxxMipsSpi>(*T, *C.Memory, std::move(Now)));
});

}  // namespace
}  // namespace pvsim
