// Block "qspi-flash" of "da1469x": the QSPI controller in manual mode with the serial NOR
// behind it (Da1469xQspi.h). The flash monitor's image drives it from the executing core;
// its time is the core's own.
#include "Da1469xQspi.h"

#include <cmath>

#include "Da14xxxClockTree.h"
#include "ModelsOf.h"

namespace pvsim {
namespace {

constexpr uint32_t kQspiBase = 0x38000000, kQspiCtrlBus = kQspiBase, kQspiCtrlMode = kQspiBase + 0x04,
                   kQspiWriteData = kQspiBase + 0x18, kQspiReadData = kQspiBase + 0x1C;
constexpr uint32_t kQspiFlashSize = 0x400000, kQspiAutoWindow = 0x16000000;

ModelsOf<Da1469xQspi>& QspiModels() {
  static ModelsOf<Da1469xQspi> All;
  return All;
}

}  // namespace

Da1469xQspi* Da1469xQspi::Of(const SparseTarget& Target) { return QspiModels().Find(&Target); }

Da1469xQspi::Da1469xQspi(ChipContext& C)
    : Context(C),
      Time(C.Target),
      Bus(*C.Memory),
      Flash(kQspiFlashSize, 0xC2, 0x2016, [this] { return Now(); }),
      Registers(*C.Memory, kQspiBase, 0x20, 4, "QSPI controller") {
  QspiModels().Add(C.Target, this);
  Registers.OnWrite(kQspiCtrlBus, [this](uint32_t Value, uint32_t, uint32_t) {
    Time.WaitUntil(DoneAt);  // the chip select changes once the bytes on the wire are out
    if ((Value & 0x8) && !Selected) Flash.Select(Selected = true);
    if ((Value & 0x10) && Selected) Flash.Select(Selected = false);
    return 0u;  // actions only: reads as 0
  });
  Registers.OnWrite(kQspiWriteData, [this](uint32_t Value, uint32_t Mask, uint32_t) {
    Shift(Value, Mask);
    return Registers.Stored(kQspiWriteData);
  });
  Registers.OnRead(kQspiReadData, [this](uint32_t Stored) {
    Time.WaitUntil(DoneAt);
    return Stored;
  });
  // The flash where auto mode maps it and at 0, as the remap shows the boot image; writes
  // do nothing.
  auto flashRead = [this](uint32_t At, uint32_t Width) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < Width; ++i) v |= uint32_t(Flash.Contents()[(At + i) % kQspiFlashSize]) << (8 * i);
    return v;
  };
  for (const auto& [at, name] : {std::pair{kQspiAutoWindow, "QSPI flash (auto mode)"}, std::pair{0u, "QSPI flash at 0"}}) {
    Bus.AddRegion({at, kQspiFlashSize, RegionKind::Register, name});
    Bus.SetRegisterHooks(at, flashRead, [](uint32_t, uint32_t, uint32_t) {});
  }
}

Da1469xQspi::~Da1469xQspi() { QspiModels().Remove(Context.Target); }

double Da1469xQspi::ClockHz() const { return Da1469xClockTree{Bus, *Context.Target}.QspiClk(); }

void Da1469xQspi::Shift(uint32_t Value, uint32_t Mask) {
  Time.WaitUntil(DoneAt);  // the bytes before still on the wire
  const double hz = ClockHz();
  if ((Registers.Stored(kQspiCtrlMode) & 1) || hz <= 0) return;
  uint32_t in = Registers.Stored(kQspiReadData);
  uint32_t bytes = 0;
  for (uint32_t lane = 0; lane < 4; ++lane) {
    if (!((Mask >> (8 * lane)) & 0xFF)) continue;
    const uint8_t got = Flash.Transfer(uint8_t(Value >> (8 * lane)));
    in = (in & ~(0xFFu << (8 * lane))) | uint32_t(got) << (8 * lane);
    ++bytes;
  }
  Registers.Store(kQspiReadData, in);
  if (bytes == 4) ++Words;
  if (hz > FastestHz) FastestHz = hz;
  ++Transfers;
  BytesShifted += bytes;
  DoneAt = Now() + uint64_t(std::ceil(8.0 * bytes * 1e9 / hz));
}

namespace {
[[maybe_unused]] const bool kDa1469xQspiRegistered = AddChipBlock("da1469x", "qspi-flash", [](ChipContext& Context) {
  Context.Keep(std::make_shared<Da1469xQspi>(Context));
});
}  // namespace

}  // namespace pvsim
