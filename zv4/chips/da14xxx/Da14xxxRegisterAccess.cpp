#include "Da14xxxRegisterAccess.h"

#include <cstring>

#include "Da14xxxChip.h"
#include "TargetAccess.h"

RegisterReader Da14xxxTargetReader(uint32_t WidthBits) {
  if (WidthBits == 16)
    return [](uint32_t A, uint32_t* V) {
      uint16_t half = 0;
      if (!DaRead16(A, &half)) return false;
      *V = half;
      return true;
    };
  return [](uint32_t A, uint32_t* V) { return DaRead32(A, V); };
}

RegisterWriter Da14xxxTargetWriter(uint32_t WidthBits) {
  if (WidthBits == 16) return [](uint32_t A, uint32_t V) { DaWrite16(A, uint16_t(V)); };
  return [](uint32_t A, uint32_t V) { DaWrite32(A, V); };
}

Da14xxxSequenceAccess::Da14xxxSequenceAccess(uint32_t WidthBits) : Width(WidthBits == 16 ? 16 : 32) {}

RegisterReader Da14xxxSequenceAccess::Reader() const {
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
  return [Write = Da14xxxTargetWriter(Width), Stopped = Stopped](uint32_t A, uint32_t V) {
    if (!*Stopped) Write(A, V);
  };
}

bool Da14xxxReadBlock(uint32_t Address, void* Buffer, uint32_t Length) {
  std::memset(Buffer, 0xEE, Length);
  return SwdAccess.SwdReadMem(Address, Buffer, Length) == 0;
}
