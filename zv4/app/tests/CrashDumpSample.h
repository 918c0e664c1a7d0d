#pragma once
// A small crash dump for the program's tests: Zv4 opens it with "-zvd=" as an offline
// target whose memory commands can read.
#include <cstdint>
#include <string>

namespace zv4test {
// A dump of the sample's RAM and registers, as the crash-dump writer lays it out: a
// Cortex-M's registers and 256 bytes of RAM at 0x20000000.
inline std::string SampleDump() {
  auto word = [](std::string& S, uint32_t V) {
    for (int i = 0; i < 4; ++i) S += char(V >> (8 * i));
  };
  std::string d = "ZVDM";
  word(d, 0x100);
  word(d, 16 + 17 * 4), word(d, 1), word(d, 0), word(d, 0);
  for (uint32_t r = 0; r < 17; ++r) word(d, r == 15 ? 0x1B4 : r == 13 ? 0x20001000 : r == 16 ? 0x01000000 : r);
  word(d, 16 + 256), word(d, 3), word(d, 1), word(d, 0x20000000);
  for (uint32_t i = 0; i < 256; ++i) d += char(i);
  return d;
}

}  // namespace zv4test
