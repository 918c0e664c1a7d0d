/*
 * Exchanges the bytes with the flash model at once when word 0 is written, then hides the result
 * until the transfer's virtual time has passed. Write records the start, the end and the shifted
 * bits; Read compares them with the present time to choose between the shift register and the
 * received words. Pending stays set from the start of a transfer until an ended one is cleared,
 * and the completion bit is derived from it rather than stored.
 */
#include "Sc144xxSpiModel.h"

#include <limits>

#include "BlockTime.h"

namespace pvsim {

namespace {
constexpr uint32_t kSetData = 0xFF4832, kResetData = 0xFF4834, kSpiControl = 0xFF4950,
                   kWord0 = 0xFF4952, kWord1 = 0xFF4954, kClear = 0xFF4956;
}

ModelsOf<Sc144xxSpi>& Sc144xxSpi::Attached() {
  static ModelsOf<Sc144xxSpi> All;
  return All;
}

Sc144xxSpi::Sc144xxSpi(SparseTarget& Target_, SparseMemory& Memory_, bool Controller, uint32_t Chip_)
    : Target(Target_), Memory(Memory_), Chip(Chip_), Flash(0x200000, 0xEF, 0x4015, [this] { return BlockTimeNs(Target); }) {
  Attached().Add(&Target, this);
  // Without the controller the flash is still reachable through Of() and Nor(), but no registers
  // are served.
  if (!Controller) return;
  Port = std::make_shared<HalfwordPort>([this](uint32_t A) { return Read(A); },
                                        [this](uint32_t A, uint16_t V) { Write(A, V); });
  Memory.AddRegion({kSetData, 4, RegionKind::Register, "port data"});
  Port->Serve(Memory, kSetData);
  Memory.AddRegion({kSpiControl, 8, RegionKind::Register, "SPI controller"});
  Port->Serve(Memory, kSpiControl);
}

Sc144xxSpi::~Sc144xxSpi() { Attached().Remove(&Target); }

uint16_t Sc144xxSpi::Register(uint32_t Address) {
  uint8_t b[2] = {0, 0};
  Memory.Read(Address, b, 2, 2);
  return uint16_t(b[0] | b[1] << 8);
}

// With a source divider of 2, no low-power divider and control bits 3..4 at 0, the divider is 2 *
// 8 = 16, so a byte takes 128 Fsys clocks, or 8000 ns at 16 MHz.
uint64_t Sc144xxSpi::TransferNs(uint32_t Bytes) {
  if (Chip != 452) return ByteNs * Bytes;
  if (!(Register(0xFF4020) & 0x4000)) return std::numeric_limits<uint64_t>::max();
  const uint16_t source = Register(0xFF401E);
  uint64_t divider = source < 1024 ? 64 : source >> 10;
  if (Register(0xFF4048) & 0x200) {
    const uint64_t low = Register(0xFF404A) & 0x1F;
    divider *= low ? low : 32;
  }
  static const uint64_t kController[4] = {8, 4, 2, 14};
  divider *= kController[(Control >> 3) & 3];
  const auto* sdi = dynamic_cast<const SdiTarget*>(&Target);
  const uint64_t fsys = sdi ? sdi->CoreClockHz() : SdiTarget::kDefaultCoreClockHz;
  // Multiplies before dividing to keep the fraction; the largest dividers still fit in 64 bits for
  // a 4-byte transfer.
  return Bytes * 8 * divider * 1'000'000'000ull / fsys;
}

uint16_t Sc144xxSpi::Read(uint32_t Address) {
  switch (Address) {
    case kSetData:
    case kResetData:
      return PortData;
    case kSpiControl: {
      const bool done = Pending && !Stalled && BlockTimeNs(Target) >= DoneAt;
      return uint16_t((Control & ~0x2000) | (done ? 0x2000 : 0));
    }
    case kWord0:
    case kWord1: {
      const uint64_t now = BlockTimeNs(Target);
      // Word0 and Word1 already hold the received data during the transfer, so they are shown only
      // once it has ended or been cleared. A stalled transfer has shifted nothing and shows the
      // bits sent.
      if (!Pending || (!Stalled && now >= DoneAt)) return Address == kWord0 ? Word0 : Word1;
      const uint32_t shift = Stalled ? Shift.Sent : Shift.At(now);
      if (Shift.Bits == 8) return Address == kWord0 ? uint16_t(shift) : Word1;
      return uint16_t(Address == kWord0 ? shift : shift >> 16);
    }
    default:
      return 0;
  }
}

void Sc144xxSpi::Write(uint32_t Address, uint16_t Value) {
  switch (Address) {
    case kSetData:
      PortData |= Value;
      // The select level is worked out from the merged latch, so writes to other pins leave it as
      // it was.
      Flash.Select(!(PortData & 0x8));
      break;
    case kResetData:
      PortData &= uint16_t(~Value);
      Flash.Select(!(PortData & 0x8));
      break;
    case kSpiControl:
      // Bit 13 is dropped because Read computes it.
      Control = Value & ~0x2000;
      break;
    case kWord1:
      Word1 = Value;
      break;
    case kWord0: {
      Word0 = Value;
      // The word is kept even when no transfer starts.
      if (!(Control & 1)) break;  // disabled: no clock
      const bool wide = (Control & 0x180) == 0x100;
      if (wide) {
        const uint8_t out[4] = {uint8_t(Word1 >> 8), uint8_t(Word1), uint8_t(Word0 >> 8), uint8_t(Word0)};
        uint8_t in[4];
        for (int i = 0; i < 4; ++i) in[i] = Flash.Transfer(out[i]);
        // Must be taken before the received bytes overwrite both words. Word1 0x0300 and Word0
        // 0x1000 go out as 03 00 10 00.
        Shift.Sent = uint32_t(Word1) << 16 | Word0;
        Word1 = uint16_t(in[0] << 8 | in[1]);
        Word0 = uint16_t(in[2] << 8 | in[3]);
        Shift.Received = uint32_t(Word1) << 16 | Word0;
        Shift.Bits = 32;
        ++Transfers32;
      } else {
        Shift.Sent = uint8_t(Value);
        Word0 = Flash.Transfer(uint8_t(Value));
        Shift.Received = Word0;
        Shift.Bits = 8;
      }
      ++Transfers;
      Pending = true;
      // The duration is fixed here, so later changes to the clock registers do not affect a
      // transfer under way.
      const uint64_t ns = TransferNs(wide ? 4 : 1);
      Shift.Start = BlockTimeNs(Target);
      // The no-clock value is kept as it is; adding the start time would wrap it to a moment
      // already past.
      DoneAt = ns == std::numeric_limits<uint64_t>::max() ? ns : Shift.Start + ns;
      Shift.Done = DoneAt;
      break;
    }
    case kClear:
      // A clear during a transfer is ignored, so its completion still shows later.
      if (Pending && !Stalled && BlockTimeNs(Target) >= DoneAt) Pending = false;
      break;
    default:
      break;
  }
}

namespace {
bool BootsFromSpi(uint32_t Chip) {
  switch (Chip) {
    case 111: case 241: case 242: case 441: case 442: case 443: case 444: case 446: case 447:
    case 448: case 450: case 452: case 491:
      return true;
    default:
      return false;
  }
}

[[maybe_unused]] const bool kSc144xxSpiModelRegistered = AddChipBlock("sc144xx", "spi-flash", [](ChipContext& Context) {
  if (!BootsFromSpi(Context.Chip)) return;
  Context.Keep(std::make_shared<Sc144xxSpi>(*Context.Target, *Context.Memory, true, Context.Chip));
});
}  // namespace

}  // namespace pvsim
