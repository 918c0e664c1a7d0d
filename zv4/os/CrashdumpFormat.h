#pragma once
// The crash-dump file ("*.zvd"), shared by the writer and the loader. All integers are
// 32-bit little-endian.
//
//   header   "ZVDM" (bytes in file order), version 0x100
//   section  Size (header included, at least 16), Type, Space, Address, Size - 16 data bytes
//
// Types: 1 the CPU registers (register n as the word n, as the CPU module's register
// reader numbers them), 2 the SDI+ debug registers ({id, value} pairs), 3 memory at
// Space:Address (at most 4096 data bytes a section). Sections follow one another to the
// end of the file, in any order; of several sections for the same place the later wins.
#include <cstdint>

constexpr char kDumpMagic[4] = {'Z', 'V', 'D', 'M'};
constexpr uint32_t kDumpVersion = 0x100;
constexpr uint32_t kDumpHeaderSize = 8;
constexpr uint32_t kDumpSectionHeaderSize = 16;
constexpr uint32_t kDumpSectionData = 4096;  // memory bytes a section at most

enum : uint32_t { kDumpCpuRegisters = 1, kDumpSdiRegisters = 2, kDumpMemory = 3 };

struct DumpSectionHeader {
  uint32_t Size;
  uint32_t Type;
  uint32_t Space;
  uint32_t Address;
};
static_assert(sizeof(DumpSectionHeader) == kDumpSectionHeaderSize);

inline void PutLe32(uint8_t* P, uint32_t V) {
  P[0] = uint8_t(V);
  P[1] = uint8_t(V >> 8);
  P[2] = uint8_t(V >> 16);
  P[3] = uint8_t(V >> 24);
}
inline uint32_t GetLe32(const uint8_t* P) {
  return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}
