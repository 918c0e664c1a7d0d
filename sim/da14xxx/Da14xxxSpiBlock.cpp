// Block "spi-flash" of "da14xxx": the SPI controller with the serial NOR behind it
// (Da14xxxSpi.h). The flash monitor's image drives it from the executing core; its time is
// the core's own (the accesses of an instruction happen at the instruction's time).
#include "Da14xxxSpi.h"

#include <cmath>
#include <limits>

#include "CortexTarget.h"
#include "Da14xxxClockTree.h"
#include "Da14xxxPorts.h"
#include "Da14xxxTarget.h"
#include "ModelsOf.h"

namespace pvsim {
namespace {

constexpr uint32_t kSpiBase = 0x40101200, kSpiControl = kSpiBase, kSpiWord0 = kSpiBase + 2, kSpiWord1 = kSpiBase + 4,
                   kSpiClear = kSpiBase + 6;
constexpr uint32_t kSpiP0Data = 0x40103000, kSpiChipSelect = 0x8;
constexpr uint32_t kSpiFlashSize = 0x400000;
constexpr uint16_t kSpiInt = 0x2000;

ModelsOf<Da14xxxSpi>& SpiModels() {
  static ModelsOf<Da14xxxSpi> All;
  return All;
}

uint32_t SpiStored16(const SparseMemory& Bus, uint32_t Address) { return Bus.Peek32(Address) & 0xFFFF; }

}  // namespace

Da14xxxSpi* Da14xxxSpi::Of(const SparseTarget& Target) { return SpiModels().Find(&Target); }

// The hooks below capture this, so the object must stay where it was built for as long as the bus
// can call them.
Da14xxxSpi::Da14xxxSpi(ChipContext& C)
    : Context(C),
      Time(C.Target),
      Bus(*C.Memory),
      Flash(kSpiFlashSize, 0xC2, 0x2016, [this] { return Now(); }),
      Registers(*C.Memory, kSpiBase, 0x10, 2, "SPI controller") {
  SpiModels().Add(C.Target, this);
  Registers.OnRead(kSpiControl, [this](uint32_t Stored) { return Control(Stored); });
  // The flag bit is dropped from what is stored, because Control works it out from Pending and
  // DoneAt on each read.
  Registers.OnWrite(kSpiControl, [](uint32_t Value, uint32_t, uint32_t) { return Value & ~uint32_t(kSpiInt); });
  Registers.OnWrite(kSpiWord0, [this](uint32_t Value, uint32_t, uint32_t) {
    // The register file stores whatever this function returns, so returning Value here would
    // overwrite the bytes Start has just received.
    Start(Value);
    return Registers.Stored(kSpiWord0);  // Start keeps what came in
  });
  // While a transfer is on the wire the data words are the shift register.
  Registers.OnRead(kSpiWord0, [this](uint32_t Stored) {
    if (!Pending || Now() >= DoneAt) return Stored;
    return Shift.At(Now()) & 0xFFFFu;
  });
  Registers.OnRead(kSpiWord1, [this](uint32_t Stored) {
    // An 8-bit transfer leaves word 1 alone, so its stored value shows even while bits are moving.
    if (!Pending || Now() >= DoneAt || Shift.Bits == 8) return Stored;
    return Shift.At(Now()) >> 16;
  });
  Registers.OnWrite(kSpiClear, [this](uint32_t, uint32_t, uint32_t) {
    // A clear that comes before DoneAt is ignored: the transfer stays pending and its flag still
    // appears at the end.
    if (Ended()) Pending = false;
    return 0u;
  });
  // The flash at 0, as the remap shows the image the chip boots from; writes do nothing.
  Bus.AddRegion({0, kSpiFlashSize, RegionKind::Register, "SPI flash at 0"});
  Bus.SetRegisterHooks(
      0,
      [this](uint32_t At, uint32_t Width) {
        uint32_t v = 0;
        // Bytes are put together little-endian and the offset wraps at the flash's size: four
        // bytes at 0x3FFFFE are the last two, then bytes 0 and 1.
        for (uint32_t i = 0; i < Width; ++i) v |= uint32_t(Flash.Contents()[(At + i) % kSpiFlashSize]) << (8 * i);
        return v;
      },
      [](uint32_t, uint32_t, uint32_t) {});
  Selected = !(SpiStored16(Bus, kSpiP0Data) & kSpiChipSelect);
  Flash.Select(Selected);
  WatchDa14xxxPort(*C.Target, kSpiP0Data, [this](uint32_t Levels) {
    const bool low = !(Levels & kSpiChipSelect);
    // A port change that leaves P0_3 as it was stops here, so the flash is told only of real
    // edges.
    if (low == Selected) return;
    Selected = low;
    Flash.Select(low);
  });
}

Da14xxxSpi::~Da14xxxSpi() { SpiModels().Remove(Context.Target); }

double Da14xxxSpi::ClockHz() const {
  return Da14xxxClockTree{Bus, *Context.Target, Context.Chip}.SpiClk(Registers.Stored(kSpiControl));
}

bool Da14xxxSpi::Ended() const { return Pending && Now() >= DoneAt; }

uint32_t Da14xxxSpi::Control(uint32_t Stored) const {
  return (Stored & ~uint32_t(kSpiInt)) | (Ended() ? kSpiInt : 0);
}

// Exchanges all bytes with the flash at once and stores the answer; the wire time is modelled
// afterwards, with the read hooks showing Shift until DoneAt.
void Da14xxxSpi::Start(uint32_t Word0) {
  // With the controller off the written word simply stays in the register; otherwise the received
  // bytes replace it below.
  Registers.Store(kSpiWord0, Word0);
  const uint32_t control = Registers.Stored(kSpiControl);
  if (!(control & 1)) return;  // off: nothing is shifted
  const bool wide = (control & 0x180) == 0x100;
  if (wide) {
    const uint32_t word1 = Registers.Stored(kSpiWord1);
    // Word 1 of 0x0300 and word 0 of 0x1000 go out as 03, 00, 10, 00.
    const uint8_t out[4] = {uint8_t(word1 >> 8), uint8_t(word1), uint8_t(Word0 >> 8), uint8_t(Word0)};
    uint8_t in[4];
    for (int i = 0; i < 4; ++i) in[i] = Flash.Transfer(out[i]);
    Registers.Store(kSpiWord1, uint32_t(in[0]) << 8 | in[1]);
    Registers.Store(kSpiWord0, uint32_t(in[2]) << 8 | in[3]);
    Shift.Sent = word1 << 16 | (Word0 & 0xFFFFu);
    Shift.Received = uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | in[3];
    Shift.Bits = 32;
    ++Transfers32;
  } else {
    Registers.Store(kSpiWord0, Flash.Transfer(uint8_t(Word0)));
    Shift.Sent = Word0 & 0xFFu;
    Shift.Received = Registers.Stored(kSpiWord0);
    Shift.Bits = 8;
  }
  ++Transfers;
  Pending = true;
  const double hz = ClockHz();
  if (hz > FastestHz) FastestHz = hz;
  const uint32_t bits = wide ? 32 : 8;
  // Rounded up to whole nanoseconds: 8 bits at 16 MHz take 500, 32 bits at 6 MHz take 5334. With
  // no clock the end is the largest time there is, so the flag does not come up.
  DoneAt = hz > 0 ? Now() + uint64_t(std::ceil(bits * 1e9 / hz)) : std::numeric_limits<uint64_t>::max();
  Shift.Start = Now();
  Shift.Done = DoneAt;
}

namespace {
[[maybe_unused]] const bool kDa14xxxSpiRegistered = AddChipBlock("da14xxx", "spi-flash", [](ChipContext& Context) {
  Context.Keep(std::make_shared<Da14xxxSpi>(Context));
});
}  // namespace

}  // namespace pvsim
