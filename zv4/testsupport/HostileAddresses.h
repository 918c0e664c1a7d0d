#pragma once
// The hostile addresses of the campaign that walks every entry point writing target memory
// or flash (the command table's writers, the dialogs' jobs, the remote write and load
// requests): each must be refused in one line, nothing written. One table, shared by the
// command tests and the remote-control tests, for a 32-bit Cortex-M (the sample firmware or
// QEMU's microbit: RAM at 20000000, g_counter a RAM variable) whose project has an area of
// the SPI space at 20002000..20002FFF or no SPI area at all.
#include <cstdint>
#include <vector>

namespace hostile {

// Address texts: the forms that leave something unread (other separators, blanks, an
// offset without digits), spaces the CPU lacks or may not write (the 8051 spaces, the
// read-only image, relocatable addresses without a process), a space's end, and wraps
// past 4 GiB.
inline const std::vector<const char*>& AddressTexts() {
  static const std::vector<const char*> texts = {
      "20000020,8",     "\"20000040 +8\"", "20000040;8",    "0x",           "20000050+0x",  "+8",
      "\"20000060 \"",  "SDB:20000100",    "sdb:20000100",  "CODE:20000140", "CODE:140",     "xdata:10",
      "BANK1:140",      "SPI:20003000",    "SPI:20002FFE+4", "REL:20000100", "FFFFFFFF+1",   "100000000",
      "20000070+100000000", "g_counter+FFFFFFFF", "no_such_symbol"};
  return texts;
}

// Ranges given as numbers (a request's address and size) in the plain space whose highest
// address is MaxAddress: past MaxAddress, across it, and wrapping past 4 GiB to address 0.
struct Range {
  uint32_t First;
  uint32_t Length;
  const char* What;
};
inline std::vector<Range> NumberRanges(uint32_t MaxAddress) {
  std::vector<Range> ranges = {
      {MaxAddress - 1, 4, "two bytes past the highest address"},
      {MaxAddress, 2, "from the highest address on"},
      {MaxAddress - 0xFF, 0x101, "one byte past the highest address"},
      {0xFFFFFFF0u, 0x20, "wraps past 4 GiB to address 0"},
      {0xFFFFFFFFu, 0x100, "the last byte of 4 GiB and on"},
  };
  if (MaxAddress != 0xFFFFFFFFu) ranges.push_back({MaxAddress + 1, 4, "above the highest address"});
  return ranges;
}

// Where a load set may move an image of Size bytes linked at 0 in the plain space: a
// relocation kind (1 physical: the offset counts; 6 SPI flash) and an offset that leave
// the space.
struct Placement {
  uint32_t Relocation;
  uint32_t Offset;
  const char* What;
};
inline std::vector<Placement> ImagePlacements(uint32_t Size) {
  return {
      {1, uint32_t(-16), "an offset of -16 moves the image below 0"},
      {1, 0xFFFFFFFFu - Size + 2, "the offset moves its last byte past 4 GiB"},
      {6, 0, "into the SPI space the CPU lacks"},
  };
}

}  // namespace hostile
