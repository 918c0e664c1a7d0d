#pragma once
// A checked target range (space, first address, length): the one type that the writes of
// target memory for outside requests take (TargetMemory.h: WriteRange, WriteRangeRaw,
// WriteRangeValue). Only the range check of the address layer (CheckRangeOn in
// zv4/symbols/ZvTargetRange.h, which ParseRangeOn, ParseTargetRange and CheckTargetRange
// use) makes one: a TargetRange is a range whose whole text was read, whose space the
// connected CPU has and which stays inside that space. A part of a checked range is
// checked. The memory layer's plain writers (WriteTargetMemory ...) are its own and its
// internal users' (loads, flash areas, chip set-up), never an outside request's.
#include <cstdint>
#include <cstdio>
#include <string>

// Location kinds the ranges use (those of SdbLocation).
constexpr int32_t kRangePlain = 1;   // a plain address of the CPU
constexpr int32_t kRange8051 = 5;    // an 8051 space: space byte, bank byte, 16-bit address
constexpr int32_t kRangeSpi = 6;     // SPI flash
constexpr int32_t kRangeRel = 7;     // relocatable (mapped to the target by the caller)
constexpr int32_t kRangeImage = 14;  // the bytes of the loaded program images

struct RangeTarget;
struct RangeRules;

// A range of a CPU's own space its core fetches no instruction from (peripheral and system
// registers, a region the architecture marks Execute Never), inclusive. Name says which in
// a refusal ("the system region"). The CPU modules declare them (CpuModule.h); the code
// check (CheckCodeOn) refuses an address in one.
struct NoCodeRegion {
  uint32_t First, Last;
  const char* Name;
};
// The words of a refusal after the location: " is in the system region E0000000..FFFFFFFF,
// where the Cortex-M runs no code".
inline std::string NoCodeRegionText(const NoCodeRegion& Region, const std::string& CpuName) {
  char range[40];
  std::snprintf(range, sizeof range, " %X..%X", unsigned(Region.First), unsigned(Region.Last));
  return std::string(" is in ") + (Region.Name ? Region.Name : "a region") + range + ", where the " +
         (CpuName.empty() ? std::string("CPU") : CpuName) + " runs no code";
}

class TargetRange {
 public:
  // No range: no space (0) and no bytes; the memory layer refuses a write to space 0 and
  // reads it as unreadable.
  TargetRange() = default;
  int32_t Space() const { return SpaceKind; }
  uint32_t First() const { return FirstAddress; }
  uint64_t Length() const { return Bytes; }
  bool Empty() const { return Bytes == 0; }
  // The last byte's address (First for an empty range).
  uint32_t Last() const { return Bytes ? uint32_t(FirstAddress + (Bytes - 1)) : FirstAddress; }
  // Bytes Offset .. Offset+Length-1 of this range, cut to its end: a part of a checked
  // range is checked.
  TargetRange Part(uint64_t Offset, uint64_t Length) const {
    if (Offset > Bytes) Offset = Bytes;
    if (Length > Bytes - Offset) Length = Bytes - Offset;
    const uint32_t first = SpaceKind == kRange8051 ? (FirstAddress & 0xFFFF0000u) | uint32_t((FirstAddress & 0xFFFF) + Offset)
                                                   : uint32_t(FirstAddress + Offset);
    return TargetRange(SpaceKind, first, Length);
  }
  friend bool operator==(const TargetRange& A, const TargetRange& B) {
    return A.SpaceKind == B.SpaceKind && A.FirstAddress == B.FirstAddress && A.Bytes == B.Bytes;
  }

 private:
  // Only the range check (zv4/symbols/ZvTargetRange.h) makes a range.
  friend bool CheckRangeOn(const RangeTarget&, int32_t, uint64_t, uint64_t, const RangeRules&, TargetRange*,
                           std::string*);
  TargetRange(int32_t Space, uint32_t First, uint64_t Length) : SpaceKind(Space), FirstAddress(First), Bytes(Length) {}
  int32_t SpaceKind = 0;
  uint32_t FirstAddress = 0;
  uint64_t Bytes = 0;
};
