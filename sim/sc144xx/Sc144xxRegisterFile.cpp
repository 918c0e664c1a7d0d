/*
 * Turns bus accesses of 1, 2 and 4 bytes into whole 16-bit register accesses, which go to the
 * register's own function if it has one and otherwise to the stored value. The bus hooks capture
 * this, so the object must neither move nor die while the bus can call them.
 */
#include "Sc144xxRegisterFile.h"

namespace pvsim {

Sc144xxRegisterFile::Sc144xxRegisterFile(ChipContext& Context, uint32_t Start, uint32_t Size,
                                         const std::string& Name) {
  Context.Memory->AddRegion({Start, Size, RegionKind::Register, Name});
  Context.Memory->SetRegisterHooks(
      Start,
      [this](uint32_t Address, uint32_t Width) -> uint32_t {
        if (Width == 4) return Read16(Address) | uint32_t(Read16(Address + 2)) << 16;
        const uint16_t v = Read16(Address);
        return Width == 1 ? (Address & 1 ? v >> 8 : v & 0xFF) : v;
      },
      [this](uint32_t Address, uint32_t Width, uint32_t Value) {
        if (Width == 4) {
          Write16(Address, uint16_t(Value));
          Write16(Address + 2, uint16_t(Value >> 16));
        } else if (Width == 1) {
          // Merges with the stored value, so no read function runs: 0xAB written to the odd byte
          // of 0x1234 gives 0xAB34.
          const uint16_t old = At(Address);
          Write16(Address, Address & 1 ? uint16_t((old & 0x00FF) | (Value & 0xFF) << 8)
                                       : uint16_t((old & 0xFF00) | (Value & 0xFF)));
        } else {
          Write16(Address, uint16_t(Value));
        }
      });
}

void Sc144xxRegisterFile::SetReset(uint32_t Address, uint16_t Value) {
  ResetValues[Address & ~1u] = Value;
  Values[Address & ~1u] = Value;
}

void Sc144xxRegisterFile::Reset() {
  // Write functions do not run here. Registers without a reset value become 0.
  for (auto& [address, value] : Values) {
    auto it = ResetValues.find(address);
    value = it == ResetValues.end() ? 0 : it->second;
  }
}

uint16_t Sc144xxRegisterFile::Read16(uint32_t Address) {
  // Creates the register as 0 on first access; map references stay valid if the function touches
  // other registers.
  uint16_t& stored = At(Address);
  auto it = Reads.find(Address & ~1u);
  return it == Reads.end() ? stored : it->second(stored);
}

void Sc144xxRegisterFile::Write16(uint32_t Address, uint16_t Value) {
  uint16_t& stored = At(Address);
  auto it = Writes.find(Address & ~1u);
  if (it == Writes.end())
    stored = Value;
  else
    it->second(stored, Value);
}

}  // namespace pvsim
