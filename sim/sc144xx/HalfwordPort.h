#pragma once
// A 16-bit peripheral seen through the probe's memory accesses. The probe moves bytes
// unless an alignment area asks for wider cycles, so a halfword reaches a register region
// as two byte accesses, low byte first. The port joins them again: a byte written to the
// even address is held until the odd byte of the same halfword follows; a lone odd byte
// becomes a halfword whose other byte is 0xFF (flash programming leaves 0xFF unchanged,
// and the registers served here ignore what they do not use). A byte read at the even
// address reads the halfword once and keeps its high byte for the odd address; 32-bit
// cycles are two halfwords, low first.
#include <cstdint>
#include <functional>

#include "SparseMemory.h"

namespace pvsim {

class HalfwordPort {
 public:
  using Read16 = std::function<uint16_t(uint32_t Address)>;
  using Write16 = std::function<void(uint32_t Address, uint16_t Value)>;

  HalfwordPort(Read16 Reader, Write16 Writer) : Reader(std::move(Reader)), Writer(std::move(Writer)) {}

  // Serves the register region of Memory that contains Address.
  void Serve(SparseMemory& Memory, uint32_t Address) {
    Memory.SetRegisterHooks(
        Address, [this](uint32_t At, uint32_t Width) { return Read(At, Width); },
        [this](uint32_t At, uint32_t Width, uint32_t Value) { Write(At, Width, Value); });
  }

  uint32_t Read(uint32_t At, uint32_t Width) {
    if (Width == 4) return Reader(At & ~1u) | uint32_t(Reader((At & ~1u) + 2)) << 16;
    if (Width == 2) return Reader(At & ~1u);
    if ((At & 1) == 0) {
      const uint16_t v = Reader(At);
      HeldRead = At;
      HeldHigh = uint8_t(v >> 8);
      HasRead = true;
      return v & 0xFF;
    }
    if (HasRead && HeldRead == At - 1) {
      HasRead = false;
      return HeldHigh;
    }
    return Reader(At - 1) >> 8;
  }

  void Write(uint32_t At, uint32_t Width, uint32_t Value) {
    if (Width == 4) {
      Writer(At & ~1u, uint16_t(Value));
      Writer((At & ~1u) + 2, uint16_t(Value >> 16));
      return;
    }
    if (Width == 2) {
      Writer(At & ~1u, uint16_t(Value));
      return;
    }
    if ((At & 1) == 0) {
      HasLow = true;
      HeldWrite = At;
      HeldLow = uint8_t(Value);
      return;
    }
    const uint8_t low = HasLow && HeldWrite == At - 1 ? HeldLow : 0xFF;
    HasLow = false;
    Writer(At - 1, uint16_t(low | (Value & 0xFF) << 8));
  }

 private:
  Read16 Reader;
  Write16 Writer;
  bool HasLow = false, HasRead = false;
  uint32_t HeldWrite = 0, HeldRead = 0;
  uint8_t HeldLow = 0, HeldHigh = 0;
};

}  // namespace pvsim
