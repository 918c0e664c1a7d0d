// The clock registers of the SC144xx parts with the newer register layout (0xFF4000 to
// 0xFF404F: the parts of N; the older parts keep their clocks elsewhere): plain registers
// with reset values, and PLLs that lock some time after they are switched on. A PLL's
// control register (0xFF4010, on 450 also PLL2 at 0xFF4014, on 452 0xFF403A and PLL2 at
// 0xFF403E) has its enable in bit 4 and its lock status in bit 1: the lock bit cannot be
// written; it reads as set from the fourth read after the PLL was enabled, as the lock
// takes its time while the debugger polls. Writing the enable bit clear drops the lock.
// The clock divider register (0xFF401A; 0xFF4030 on 452) comes out of reset in the crystal
// set-up. A chip reset puts every register back.
#include <memory>

#include "Sc144xxRegisterFile.h"
#include "Sc144xxTarget.h"

namespace pvsim {
namespace {

constexpr uint32_t kLockReads = 4;

bool HasNewLayout(uint32_t Chip) {
  switch (Chip) {
    case 110: case 111: case 241: case 242: case 441: case 442: case 443: case 444: case 446:
    case 447: case 448: case 450: case 452: case 480: case 481: case 482: case 488: case 491:
      return true;
    default: return false;
  }
}

bool InSetD(uint32_t Chip) {
  switch (Chip) {
    case 110: case 111: case 443: case 444: case 446: case 447: case 448: case 491: return true;
    default: return false;
  }
}

struct Pll {
  bool Enabled = false;
  uint32_t Reads = 0;
};

struct ClockState {
  std::unique_ptr<Sc144xxRegisterFile> Regs;
  Pll Plls[2];
};

// Enable (bit 4) and lock (bit 1) of a PLL control register.
void AddPll(Sc144xxRegisterFile& Regs, uint32_t Address, Pll& P) {
  Regs.OnWrite(Address, [&P](uint16_t& Stored, uint16_t Value) {
    const bool on = Value & 0x10;
    if (on && !P.Enabled) P.Reads = 0;
    P.Enabled = on;
    Stored = uint16_t(Value & ~2);
  });
  Regs.OnRead(Address, [&P](uint16_t& Stored) -> uint16_t {
    if (!P.Enabled) return Stored;
    if (P.Reads < kLockReads) ++P.Reads;
    return P.Reads >= kLockReads ? uint16_t(Stored | 2) : Stored;
  });
}

const bool kSc144xxClockBlockRegistered = AddChipBlock("sc144xx", "clock", [](ChipContext& C) {
  if (!HasNewLayout(C.Chip)) return;
  auto* s = C.Keep(std::make_shared<ClockState>());
  s->Regs = std::make_unique<Sc144xxRegisterFile>(C, 0xFF4000, 0x50, "clock");
  Sc144xxRegisterFile& regs = *s->Regs;
  if (C.Chip == 452) {
    regs.SetReset(0xFF4000, 0x0020);  // running from the crystal
    regs.SetReset(0xFF4030, 0x0003);
    AddPll(regs, 0xFF403A, s->Plls[0]);
    AddPll(regs, 0xFF403E, s->Plls[1]);
  } else {
    regs.SetReset(0xFF4000, 0x0001);
    regs.SetReset(0xFF401A, InSetD(C.Chip) ? 0x0008 : 0x0020);
    AddPll(regs, 0xFF4010, s->Plls[0]);
    AddPll(regs, 0xFF4014, s->Plls[1]);
  }
  if (auto* chip = dynamic_cast<Sc144xxTarget*>(C.Target))
    chip->OnChipReset([s] {
      s->Regs->Reset();
      s->Plls[0] = s->Plls[1] = Pll{};
    });
});

}  // namespace
}  // namespace pvsim
