#pragma once
// A bank of byte-addressed chip registers for the register blocks of the SC14xxx models:
// accesses of any width store or fetch their bytes, and a write tells the block which byte
// changed, so that a block models the side effects of its registers however the debugger
// cuts its accesses.
#include <cstdint>
#include <functional>
#include <vector>

#include "SparseMemory.h"

namespace pvsim {

struct RegisterBank {
  uint32_t Base;
  std::vector<uint8_t> Bytes;
  RegisterBank(uint32_t B, uint32_t Size) : Base(B), Bytes(Size, 0) {}
  uint16_t Half(uint32_t Offset) const { return uint16_t(Bytes[Offset] | Bytes[Offset + 1] << 8); }
  void SetHalf(uint32_t Offset, uint16_t Value) {
    Bytes[Offset] = uint8_t(Value);
    Bytes[Offset + 1] = uint8_t(Value >> 8);
  }
  uint32_t Read(uint32_t Address, uint32_t Width) const {
    uint32_t V = 0;
    for (uint32_t i = 0; i < Width && Address - Base + i < Bytes.size(); ++i)
      V |= uint32_t(Bytes[Address - Base + i]) << (8 * i);
    return V;
  }
  template <class F>
  void Write(uint32_t Address, uint32_t Width, uint32_t Value, F&& After) {
    for (uint32_t i = 0; i < Width && Address - Base + i < Bytes.size(); ++i) {
      Bytes[Address - Base + i] = uint8_t(Value >> (8 * i));
      After(Address - Base + i);
    }
  }
  // Serves the register region of Memory that holds Base through this bank: reads through
  // Fetch (the bank's bytes when none), writes into the bank and then After(offset).
  void Serve(SparseMemory& Memory, std::function<uint32_t(uint32_t Address, uint32_t Width)> Fetch,
             std::function<void(uint32_t Offset)> After) {
    if (!Fetch) Fetch = [this](uint32_t A, uint32_t W) { return Read(A, W); };
    Memory.SetRegisterHooks(Base, std::move(Fetch), [this, After = std::move(After)](uint32_t A, uint32_t W, uint32_t V) {
      Write(A, W, V, [&](uint32_t O) {
        if (After) After(O);
      });
    });
  }
};

}  // namespace pvsim
