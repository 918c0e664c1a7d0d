#pragma once
// Test helpers: Intel HEX text written record by record, for the readers' tests.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// One record line (LF-terminated) with its checksum.
inline std::string IntelHexRecord(uint16_t Offset, uint8_t Type, const std::vector<uint8_t>& Data) {
  char line[600];
  uint8_t sum = uint8_t(Data.size() + (Offset >> 8) + Offset + Type);
  int n = std::snprintf(line, sizeof line, ":%02X%04X%02X", unsigned(Data.size()), Offset, Type);
  for (uint8_t b : Data) {
    n += std::snprintf(line + n, sizeof line - size_t(n), "%02X", b);
    sum = uint8_t(sum + b);
  }
  std::snprintf(line + n, sizeof line - size_t(n), "%02X\n", uint8_t(-sum));
  return line;
}

// Data records at 32-bit addresses, each preceded by a type-04 record when its upper half
// differs from the one before, and the end record.
inline std::string IntelHexText(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& Records) {
  std::string text;
  uint64_t base = ~uint64_t(0);
  for (const auto& [at, data] : Records) {
    if ((at >> 16) != base) {
      base = at >> 16;
      text += IntelHexRecord(0, 4, {uint8_t(base >> 8), uint8_t(base)});
    }
    text += IntelHexRecord(uint16_t(at), 0, data);
  }
  return text + IntelHexRecord(0, 1, {});
}

// One-byte records two bytes apart from Start: the sparse file that costs a reader most.
inline std::string SparseIntelHex(uint32_t Start, uint32_t Count) {
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> records;
  for (uint32_t i = 0; i < Count; ++i) records.push_back({Start + 2 * i, {uint8_t(i * 7)}});
  return IntelHexText(records);
}
