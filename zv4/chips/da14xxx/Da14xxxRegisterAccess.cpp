/*
 * Builds the callbacks through which register windows and sequences reach the target. The plain
 * pair keeps no state between calls, while the callbacks of Da14xxxSequenceAccess share one stop
 * flag: the first failed read or write sets it, and later calls do nothing.
 */
#include "Da14xxxRegisterAccess.h"

#include <cstring>

#include "Da14xxxChip.h"
#include "TargetAccess.h"

RegisterReader Da14xxxTargetReader(uint32_t WidthBits) {
  if (WidthBits == 16)
    return [](uint32_t A, uint32_t* V) {
      // Read into a 16-bit local and then widened, so the upper half of *V becomes zero and a
      // failed read leaves *V alone.
      uint16_t half = 0;
      if (!DaRead16(A, &half)) return false;
      *V = half;
      return true;
    };
  return [](uint32_t A, uint32_t* V) { return DaRead32(A, V); };
}

namespace {
bool WriteOfWidth(uint32_t WidthBits, uint32_t A, uint32_t V) {
  return WidthBits == 16 ? DaWrite16(A, uint16_t(V)) : DaWrite32(A, V);
}
}  // namespace

RegisterWriter Da14xxxTargetWriter(uint32_t WidthBits) {
  // (A window's write shows in what the next refresh reads back.)
  return [WidthBits](uint32_t A, uint32_t V) { (void)WriteOfWidth(WidthBits, A, V); };
}

Da14xxxSequenceAccess::Da14xxxSequenceAccess(uint32_t WidthBits) : Width(WidthBits == 16 ? 16 : 32) {}

RegisterReader Da14xxxSequenceAccess::Reader() const {
  // Each callback copies the shared pointer, so it outlives this object and still sees a stop set
  // by the other.
  return [Bytes = Width / 8, Stopped = Stopped](uint32_t A, uint32_t* V) {
    if (*Stopped) return false;
    if (!ReadRegister(SwdAccess.SwdReadMem, A, Bytes, V)) {
      *Stopped = true;
      return false;
    }
    return true;
  };
}

RegisterWriter Da14xxxSequenceAccess::Writer() const {
  // A write that did not take stops the sequence as a failed read does.
  return [Width = Width, Stopped = Stopped](uint32_t A, uint32_t V) {
    if (!*Stopped && !WriteOfWidth(Width, A, V)) *Stopped = true;
  };
}

bool Da14xxxReadBlock(uint32_t Address, void* Buffer, uint32_t Length) {
  std::memset(Buffer, 0xEE, Length);
  return SwdAccess.SwdReadMem(Address, Buffer, Length) == 0;
}
