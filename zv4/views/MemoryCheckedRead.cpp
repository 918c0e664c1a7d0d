// A mapped read that reports failures (see MemoryCheckedRead.h).
#include "MemoryCheckedRead.h"

#include <cstring>

#include "TargetMemory.h"

bool ReadTargetMemoryChecked(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) {
  auto* Out = static_cast<uint8_t*>(Buffer);
  if (Space == kSpaceNone) {
    std::memset(Out, kUnreadableFill, Length);
    return false;
  }
  bool Ok = true;
  while (Length > 0) {
    uint32_t Plain = PlainBytesUp(Space, Address, Length);
    if (Plain > 0) {
      if (!ReadTargetMemoryRaw(Space, Address, Out, Plain)) Ok = false;
    } else {
      // The bytes up to the next plain one belong to areas (or to the address wrap).
      Plain = 1;
      while (Plain < Length && PlainBytesUp(Space, Address + Plain, 1) == 0) ++Plain;
      ReadTargetMemory(Space, Address, Out, Plain);
    }
    Out += Plain;
    Address += Plain;
    Length -= Plain;
  }
  return Ok;
}
