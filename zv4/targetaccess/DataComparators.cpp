/*
 * Tests whether an address range fits one data comparator, works out the mask values for three
 * comparator kinds, and words the refusal when the configured debug module rejects a range. The
 * mask functions build on the same test for an aligned power-of-two block and leave their output
 * untouched when they return false.
 */
#include "DataComparators.h"

#include <cstdio>
#include <string>

#include "DebugModule.h"
#include "Sdb.h"
#include "ZvPrint.h"

int AlignedBlockBits(uint32_t Address, uint32_t Size) {
  // Size 0 needs its own test, as it would pass the other two. 16 bytes at 0x20000010 give 4; at
  // 0x20000008 they give -1.
  if (Size == 0 || (Size & (Size - 1)) || (Address & (Size - 1))) return -1;
  int bits = 0;
  while ((1u << bits) != Size) ++bits;
  return bits;
}

bool DwtWatch(uint32_t Address, uint32_t Size, uint32_t* Mask) {
  const int bits = AlignedBlockBits(Address, Size);
  if (bits < 0) return false;
  *Mask = uint32_t(bits);
  return true;
}

bool EjtagWatch(uint32_t Address, uint32_t Size, bool BigEndian, EjtagDataWatch* Out) {
  const uint32_t offset = Address & 3;
  // The 64-bit sum keeps a huge Size from wrapping round to a small end.
  if (Size >= 1 && offset + uint64_t(Size) <= 4) {
    // Bytes of one word: the lanes outside them are ignored.
    uint32_t ignored = 0xF;
    // Two bytes at offset 0 leave 0xC ignored in little-endian order and 0x3 in big-endian.
    for (uint32_t k = offset; k < offset + Size; ++k) ignored &= ~(1u << (BigEndian ? 3 - k : k));
    *Out = {Address & ~3u, 0, ignored};
    return true;
  }
  if (AlignedBlockBits(Address, Size) < 0) return false;
  *Out = {Address, Size - 1, 0};
  return true;
}

bool XtensaWatch(uint32_t Address, uint32_t Size, uint32_t* Mask) {
  const int bits = AlignedBlockBits(Address, Size);
  // Six mask bits limit the block to 64 bytes, where the mask is 0; 4 bytes give 0x3C.
  if (bits < 0 || bits > 6) return false;
  *Mask = (0x3Fu << bits) & 0x3Fu;
  return true;
}

std::string DataRangeRefusalText(int32_t Space, uint32_t Address, uint32_t Size) {
  const DebugModule* module = ConfiguredDebugModule();
  // Without a debug module the reason stays empty, which callers take as not refused.
  const std::string why = module ? module->DataRangeRefusal(Address, Size) : std::string();
  if (why.empty()) return why;
  char text[64];
  SdbLocation loc(Space, Address);
  SdbFormatLocation(text, &loc, false);
  char head[128];
  std::snprintf(head, sizeof head, "0x%X bytes at %s cannot be watched: ", unsigned(Size), text);
  return head + why;
}

bool DataRangeRefused(int32_t Space, uint32_t Address, uint32_t Size, bool Report) {
  const std::string refusal = DataRangeRefusalText(Space, Address, Size);
  if (refusal.empty()) return false;
  if (Report) ZvPrint("Error: %s; no breakpoint set.\n", refusal.c_str());
  return true;
}
