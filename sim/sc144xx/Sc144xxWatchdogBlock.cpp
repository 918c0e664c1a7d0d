// The watchdog and the software reset of the SC144xx parts.
//
// Watchdog: one byte (0xFF4C00 on CR16C+ parts, 0xFFE0E0 on CR16C parts) that counts down
// by one every 10.24 ms of virtual time (the core's time while it executes code) while the core runs, and while it is halted unless
// the SDI+ automatic freeze (DGCR bit 2) holds the peripherals. At 0 the chip resets itself;
// a write loads the written value. It comes out of reset at 0xFF.
//
// Software reset: bit 7 written set in the debug register (0xFF5004 on the CR16C+ parts
// numbered 241 and above) or in 0xFFE108 (110, 111 and the CR16C parts) resets the chip;
// the bit itself reads back clear. The registers around them (0xFF5000 to 0xFF5005,
// 0xFF5400 to 0xFF540F, 0xFFE100 to 0xFFE13F, 0xFFE200 to 0xFFE20F) are plain registers
// that a chip reset clears.
#include <memory>
#include <vector>

#include "Sc144xxRegisterFile.h"
#include "Sc144xxTarget.h"

namespace pvsim {
namespace {

constexpr uint64_t kWatchdogTickNs = 10'240'000;

struct WatchdogState {
  std::vector<std::unique_ptr<Sc144xxRegisterFile>> Files;
  uint32_t Address = 0;
  uint64_t Last = 0;   // virtual time the count was last brought up to date
  uint64_t Spent = 0;  // time counted towards the next decrement
};

const bool kSc144xxWatchdogBlockRegistered = AddChipBlock("sc144xx", "watchdog", [](ChipContext& C) {
  auto* chip = dynamic_cast<Sc144xxTarget*>(C.Target);
  if (!chip) return;
  auto* s = C.Keep(std::make_shared<WatchdogState>());
  const bool plus = C.Variant == kSc144xxCr16cPlus;
  s->Address = plus ? 0xFF4C00 : 0xFFE0E0;
  auto add = [&](uint32_t Start, uint32_t Size, const char* Name) -> Sc144xxRegisterFile& {
    s->Files.push_back(std::make_unique<Sc144xxRegisterFile>(C, Start, Size, Name));
    return *s->Files.back();
  };
  Sc144xxRegisterFile& dog = add(s->Address, 2, "watchdog");
  dog.SetReset(s->Address, 0xFF);
  // The byte is a register of its own: a halfword write loads its low byte.
  dog.OnWrite(s->Address, [](uint16_t& Stored, uint16_t Value) { Stored = Value & 0xFF; });

  const bool newLayout = plus && C.Chip >= 241 && C.Chip != 428 && C.Chip != 429;
  const uint32_t resetRegister = newLayout ? 0xFF5004 : 0xFFE108;
  Sc144xxRegisterFile& debug = newLayout ? add(0xFF5000, 6, "debug") : add(0xFFE100, 0x40, "memory-config");
  if (newLayout) add(0xFF5400, 0x10, "interrupts");
  add(0xFFE200, 0x10, "interrupts-old");
  debug.OnWrite(resetRegister, [chip](uint16_t& Stored, uint16_t Value) {
    Stored = Value & ~0x80;
    if (Value & 0x80) chip->ResetChip();
  });

  chip->OnTick([s, chip, &dog = dog] {
    const uint64_t now = chip->TimeNs();
    const uint64_t elapsed = now - s->Last;
    s->Last = now;
    const bool frozen = chip->Halted() && (chip->SdiRegister(1) & 4);
    if (frozen || chip->InReset()) return;
    s->Spent += elapsed;
    uint16_t& count = dog.At(s->Address);
    while (s->Spent >= kWatchdogTickNs && count > 0) {
      s->Spent -= kWatchdogTickNs;
      --count;
    }
    if (count == 0) {
      s->Spent = 0;
      chip->ResetChip();
    }
  });
  chip->OnChipReset([s] {
    for (auto& f : s->Files) f->Reset();
    s->Spent = 0;
  });
});

}  // namespace
}  // namespace pvsim
