#pragma once
// A register region of a chip model whose registers all have one width (2 or 4 bytes).
// The values live in the memory's own bytes (so that tests can Peek and Load them); a
// register may have a read function (a status computed from other registers) and a write
// function (set/clear registers, read-only bits). Bus accesses of any width reach the
// registers byte-lane by byte-lane: a narrower write merges into the register's value and
// the write function sees the merged value and the lanes written.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "SparseMemory.h"

namespace pvsim {

class Da14xxxRegisterFile {
 public:
  using ReadFn = std::function<uint32_t(uint32_t Stored)>;
  // Value: the register after the merge; Mask: the bits the access wrote. Returns the
  // value to keep.
  using WriteFn = std::function<uint32_t(uint32_t Value, uint32_t Mask, uint32_t Stored)>;

  // Adds the register region [Start, Start + Size) to Memory and serves it.
  Da14xxxRegisterFile(SparseMemory& Memory, uint32_t Start, uint32_t Size, uint32_t Width, const std::string& Name);
  void OnRead(uint32_t Address, ReadFn Read) { Reads[Address] = std::move(Read); }
  void OnWrite(uint32_t Address, WriteFn Write) { Writes[Address] = std::move(Write); }
  // A register's stored value, and setting it without side effects (reset values).
  uint32_t Stored(uint32_t Address) const;
  void Store(uint32_t Address, uint32_t Value);
  // The register as the bus reads it.
  uint32_t Value(uint32_t Address) const;

 private:
  uint32_t BusRead(uint32_t Address, uint32_t Width) const;
  void BusWrite(uint32_t Address, uint32_t Width, uint32_t Value);
  SparseMemory& Memory;
  uint32_t Width;
  std::map<uint32_t, ReadFn> Reads;
  std::map<uint32_t, WriteFn> Writes;
};

}  // namespace pvsim
