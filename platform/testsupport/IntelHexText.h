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

// One table of cases that the suite's Intel HEX reader (platform/intelhex) and each reading
// built on it (LorApi's firmware images, Zv4's load) are run against: what a file gives
// (Bytes, address and data) or that it is refused (Accepted false).
struct IntelHexCase {
  const char* Name;
  std::string Text;
  bool Accepted;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Bytes;
};

inline std::vector<IntelHexCase> IntelHexReaderCases() {
  const std::vector<uint8_t> a = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  const std::vector<uint8_t> b = {0xA1, 0xB2, 0xC3, 0xD4};
  const std::string end = IntelHexRecord(0, 1, {});
  return {
      {"data records", IntelHexRecord(0x100, 0, a) + IntelHexRecord(0x108, 0, b) + end, true,
       {{0x100, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xA1, 0xB2, 0xC3, 0xD4}}}},
      {"an 04 record moves the data by 64 KiB steps",
       IntelHexRecord(0, 4, {0x00, 0x01}) + IntelHexRecord(0x20, 0, a) + end, true, {{0x10020, a}}},
      {"an 02 record moves the data by 16-byte steps",
       IntelHexRecord(0, 2, {0x10, 0x00}) + IntelHexRecord(0x40, 0, b) + end, true, {{0x10040, b}}},
      // An address record of another length gives no base: its data would land 64 KiB low.
      {"an 04 record of one data byte", IntelHexRecord(0, 4, {0x01}) + IntelHexRecord(0x20, 0, a) + end, false, {}},
      {"an 02 record of three data bytes", IntelHexRecord(0, 2, {0x10, 0x00, 0x00}) + IntelHexRecord(0x40, 0, b) + end,
       false, {}},
      {"two records for the same addresses", IntelHexRecord(0x100, 0, a) + IntelHexRecord(0x100, 0, a) + end, false, {}},
      {"records that overlap", IntelHexRecord(0x100, 0, a) + IntelHexRecord(0x104, 0, b) + end, false, {}},
      {"a checksum error", ":0401000001020304F0\n" + end, false, {}},
      {"a record cut short at the end of the file", IntelHexRecord(0x100, 0, a) + ":1001", false, {}},
      {"a record past 4 GiB", IntelHexRecord(0, 4, {0xFF, 0xFF}) + IntelHexRecord(0xFFFC, 0, a) + end, false, {}},
      {"a record type above 5", IntelHexRecord(0x100, 0, a) + IntelHexRecord(0, 6, {}) + end, false, {}},
      {"lowercase digits and CR LF line ends", ":04010800a1b2c3d409\r\n:00000001ff\r\n", true,
       {{0x108, b}}},
      {"nothing after the end record is read", IntelHexRecord(0x100, 0, b) + end + IntelHexRecord(0x200, 0, a) + "junk",
       true, {{0x100, b}}},
      // A file that carries nothing is no image.
      {"only an end record", end, false, {}},
      // A file cut at a line boundary reads as whole records: only the end record says it
      // is all there.
      {"a file cut at a line boundary, without its end record", IntelHexRecord(0x100, 0, a) + IntelHexRecord(0x108, 0, b),
       false, {}},
  };
}
