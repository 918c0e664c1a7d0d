#pragma once
// A run of 16-bit SC144xx chip registers in one register region of the chip's bus: each
// register keeps its value from a reset value, and may answer reads and take writes through
// functions of its own (a status bit that sets itself, a bit that starts an action). Byte
// accesses reach one lane of a register, 32-bit accesses two registers, low half first.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "ChipBlocks.h"

namespace pvsim {

class Sc144xxRegisterFile {
 public:
  // What a read answers; may change the stored value.
  using ReadFn = std::function<uint16_t(uint16_t& Stored)>;
  // Takes a written value (the whole register, byte writes merged into it).
  using WriteFn = std::function<void(uint16_t& Stored, uint16_t Value)>;

  Sc144xxRegisterFile(ChipContext& Context, uint32_t Start, uint32_t Size, const std::string& Name);

  // The stored value of a register (no read or write function runs).
  uint16_t& At(uint32_t Address) { return Values[Address & ~1u]; }
  void SetReset(uint32_t Address, uint16_t Value);
  void OnRead(uint32_t Address, ReadFn Fn) { Reads[Address & ~1u] = std::move(Fn); }
  void OnWrite(uint32_t Address, WriteFn Fn) { Writes[Address & ~1u] = std::move(Fn); }
  // Every register back to its reset value.
  void Reset();

 private:
  uint16_t Read16(uint32_t Address);
  void Write16(uint32_t Address, uint16_t Value);

  std::map<uint32_t, uint16_t> Values, ResetValues;
  std::map<uint32_t, ReadFn> Reads;
  std::map<uint32_t, WriteFn> Writes;
};

}  // namespace pvsim
