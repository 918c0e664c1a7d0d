// The I/O ports of the CR16C+ parts with the fixed pin decoder (241, 242, 441 .. 448, 480
// .. 482, 488, 491): four ports of eight pins at 0xFF4830 + 0x10 n with the data register at
// +0, the direction register at +6 (two bits a pin: 0 input, 1 with pull-up, 2 with
// pull-down, 3 output) and the select register at +8. A data read gives the pins' levels:
// an output drives its latch (the last value written), a pulled input its pull, a floating
// input reads low. Writes to the data register only set the latch.
#include "ChipBlocks.h"
#include "Sc14xxxRegisterBank.h"

namespace pvsim {
namespace {

constexpr uint32_t kPorts = 0xFF4830, kPortsSize = 0x40;

struct Ports {
  RegisterBank Bank{kPorts, kPortsSize};
  uint16_t Latch[4] = {};

  uint16_t Levels(unsigned Port) const {
    const uint16_t Dir = Bank.Half(0x10 * Port + 6);
    uint16_t Level = 0;
    for (unsigned Pin = 0; Pin < 8; ++Pin) {
      const unsigned Mode = (Dir >> (2 * Pin)) & 3;
      const bool High = Mode == 3 ? (Latch[Port] >> Pin) & 1 : Mode == 1;
      Level |= uint16_t(High) << Pin;
    }
    return Level;
  }
};

bool HasFixedPorts(uint32_t Chip) {
  for (uint32_t C : {241, 242, 441, 442, 443, 444, 446, 447, 448, 480, 481, 482, 488, 491})
    if (C == Chip) return true;
  return false;
}

const bool kPortsBlock = AddChipBlock("sc144xx", "Sc144xxPorts", [](ChipContext& C) {
  if (!HasFixedPorts(C.Chip)) return;
  auto* P = C.Keep(std::make_shared<Ports>());
  C.Memory->AddRegion({kPorts, kPortsSize, RegionKind::Register, "ports"});
  P->Bank.Serve(
      *C.Memory,
      [P](uint32_t Address, uint32_t Width) {
        uint32_t Value = 0;
        for (uint32_t i = 0; i < Width; ++i) {
          const uint32_t Offset = Address - kPorts + i;
          const uint8_t Byte = (Offset % 0x10) < 2 ? uint8_t(P->Levels(Offset / 0x10) >> (8 * (Offset % 2)))
                                                   : P->Bank.Bytes[Offset];
          Value |= uint32_t(Byte) << (8 * i);
        }
        return Value;
      },
      [P](uint32_t Offset) {
        if (Offset % 0x10 < 2) P->Latch[Offset / 0x10] = P->Bank.Half(Offset & ~1u);
      });
});

}  // namespace
}  // namespace pvsim
