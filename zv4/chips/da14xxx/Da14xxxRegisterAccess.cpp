#include "Da14xxxRegisterAccess.h"

#include <cstring>

#include "Da14xxxChip.h"
#include "TargetAccess.h"

RegisterReader Da14xxxTargetReader(uint32_t WidthBits) {
  if (WidthBits == 16) return [](uint32_t A) { return uint32_t(DaRead16(A)); };
  return [](uint32_t A) { return DaRead32(A); };
}

RegisterWriter Da14xxxTargetWriter(uint32_t WidthBits) {
  if (WidthBits == 16) return [](uint32_t A, uint32_t V) { DaWrite16(A, uint16_t(V)); };
  return [](uint32_t A, uint32_t V) { DaWrite32(A, V); };
}

Da14xxxSequenceAccess::Da14xxxSequenceAccess(uint32_t WidthBits) : Width(WidthBits == 16 ? 16 : 32) {}

RegisterReader Da14xxxSequenceAccess::Reader() const {
  return [Bytes = Width / 8, Stopped = Stopped](uint32_t A) {
    uint32_t value = 0;
    if (!*Stopped && !ReadRegister(SwdAccess.SwdReadMem, A, Bytes, &value)) *Stopped = true;
    return value;
  };
}

RegisterWriter Da14xxxSequenceAccess::Writer() const {
  return [Write = Da14xxxTargetWriter(Width), Stopped = Stopped](uint32_t A, uint32_t V) {
    if (!*Stopped) Write(A, V);
  };
}

bool Da14xxxReadBlock(uint32_t Address, void* Buffer, uint32_t Length) {
  std::memset(Buffer, 0xEE, Length);
  return SwdAccess.SwdReadMem(Address, Buffer, Length) == 0;
}
