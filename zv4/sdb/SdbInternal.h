#pragma once
// Shared internals of the symbol database and its readers.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Sdb.h"

// Broken invariants of the database. They name the source ("Sdb2" or "SdbElf") and the
// line; no file contents can reach them.
[[noreturn]] void SdbAssertFailed(const char* What, const char* Source, int Line);
#define SDB_ASSERT(cond, what) \
  do {                         \
    if (!(cond)) SdbAssertFailed(what, "Sdb2", __LINE__); \
  } while (0)

void* SdbVirtualAlloc(size_t Bytes);
void SdbVirtualFree(void* Block, size_t Bytes);

// Bounded byte-order aware reads. Every read checks its bounds; a read past the end sets
// Bad and gives 0, so a reader can test Bad once after a group of reads.
struct SdbCursor {
  const uint8_t* P = nullptr;
  const uint8_t* End = nullptr;
  bool Big = false;
  bool Bad = false;

  SdbCursor() = default;
  SdbCursor(const uint8_t* Begin, const uint8_t* Stop, bool BigEndian) : P(Begin), End(Stop), Big(BigEndian) {
    if (!P || P > End) {
      Bad = true;
      P = End;
    }
  }
  size_t Left() const { return size_t(End - P); }
  bool Has(size_t N) const { return !Bad && Left() >= N; }
  bool AtEnd() const { return Bad || P >= End; }
  bool Skip(size_t N) {
    if (!Has(N)) {
      Bad = true;
      P = End;
      return false;
    }
    P += N;
    return true;
  }
  uint8_t U8() {
    if (!Has(1)) return Fail();
    return *P++;
  }
  uint16_t U16() {
    if (!Has(2)) return Fail();
    uint16_t v = Big ? uint16_t(P[0] << 8 | P[1]) : uint16_t(P[1] << 8 | P[0]);
    P += 2;
    return v;
  }
  uint32_t U32() {
    if (!Has(4)) return Fail();
    uint32_t v = Big ? (uint32_t(P[0]) << 24 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 8 | P[3])
                     : (uint32_t(P[3]) << 24 | uint32_t(P[2]) << 16 | uint32_t(P[1]) << 8 | P[0]);
    P += 4;
    return v;
  }
  uint64_t U64() {
    uint64_t a = U32(), b = U32();
    return Big ? (a << 32 | b) : (b << 32 | a);
  }
  uint32_t Uleb() {
    uint32_t result = 0;
    unsigned shift = 0;
    while (true) {
      if (!Has(1)) return Fail();
      uint8_t b = *P++;
      if (shift < 32) result |= uint32_t(b & 0x7F) << shift;
      shift += 7;
      if (!(b & 0x80)) return result;
    }
  }
  int32_t Sleb() {
    uint32_t result = 0;
    unsigned shift = 0;
    uint8_t b = 0;
    do {
      if (!Has(1)) return int32_t(Fail());
      b = *P++;
      if (shift < 32) result |= uint32_t(b & 0x7F) << shift;
      shift += 7;
    } while (b & 0x80);
    if (shift < 32 && (b & 0x40)) result |= ~uint32_t(0) << shift;
    return int32_t(result);
  }
  // A NUL-terminated text inside the bounds; null (and Bad) when it is not terminated.
  const char* Str() {
    if (Bad) return nullptr;
    const void* z = std::memchr(P, 0, Left());
    if (!z) {
      Fail();
      return nullptr;
    }
    const char* s = reinterpret_cast<const char*>(P);
    P = static_cast<const uint8_t*>(z) + 1;
    return s;
  }
  uint8_t Fail() {
    Bad = true;
    P = End;
    return 0;
  }
};

inline uint32_t SdbGet32(const uint8_t* P, bool Big) {
  return Big ? (uint32_t(P[0]) << 24 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 8 | P[3])
             : (uint32_t(P[3]) << 24 | uint32_t(P[2]) << 16 | uint32_t(P[1]) << 8 | P[0]);
}
inline uint16_t SdbGet16(const uint8_t* P, bool Big) {
  return Big ? uint16_t(P[0] << 8 | P[1]) : uint16_t(P[1] << 8 | P[0]);
}
inline void SdbPut32(uint8_t* P, uint32_t V, bool Big) {
  for (int i = 0; i < 4; ++i) P[Big ? 3 - i : i] = uint8_t(V >> (8 * i));
}

// Copies at most Size-1 characters of Text (Length -1: up to its NUL) and terminates.
inline void SdbCopyText(char* Out, size_t Size, const char* Text, size_t Length = size_t(-1)) {
  if (!Size) return;
  size_t n = 0;
  if (Text)
    while (n + 1 < Size && n < Length && Text[n]) ++n;
  if (n) std::memcpy(Out, Text, n);
  Out[n] = 0;
}

// ----------------------------------------------------------------------------------------
// State of the ELF reader that its DWARF parts share.
struct SdbElfSection {
  const uint8_t* Data = nullptr;
  uint32_t Size = 0;
  bool Present() const { return Data != nullptr; }
  const uint8_t* End() const { return Data + Size; }
};

struct SdbElfState {
  bool BigEndian = false;
  uint16_t Machine = 0;
  uint16_t FileType = 0;
  int32_t AddressKind = kLocAddress;
  int32_t RegisterKind = 0;  // 0: none
  uint32_t CodeBytes = 0;
  SdbElfSection Debug1, Abbrev, Info, Types, Line, Loc, Str;
  SdbElfSection Frame, EhFrame;  // call-frame tables; EhFrameAddress: where .eh_frame loads
  uint32_t EhFrameAddress = 0;
  const char* ZeroAddressName = nullptr;
  int32_t Compiler = 0;  // 0 other, 1 GNU, 2 IAR, 3 clang
};

struct SdbElfWork;     // the ELF reader's section table and relocated copies (SdbElf.cpp)
struct SdbDwarfState;  // the DWARF readers' entries and current unit (SdbDwarf.h)

// What one load holds while it runs: the mapped file, the ELF reader's state that its
// DWARF parts share, and the working state of both. SdbLoadFile makes one per load and
// hands it down through the readers; nothing of it outlives the load.
struct SdbLoadContext {
  SdbFileView File;
  bool FileMapped = false;  // File is a read-only mapping of the file (SdbLetGoOfFilePages)
  SdbElfState Elf;
  SdbElfWork* ElfWork = nullptr;  // while SdbReadElf runs
  SdbDwarfState* Dw = nullptr;    // from the first DWARF pass to SdbDwarfRelease
  SdbLoadContext() = default;
  SdbLoadContext(const SdbLoadContext&) = delete;
  SdbLoadContext& operator=(const SdbLoadContext&) = delete;
};

// Gives the pages of the mapped file read so far back to the system: they are read again
// from the file when used again. A large file is read part by part (sections, then unit by
// unit), so the load holds only the part it reads in memory, not the whole file.
void SdbLetGoOfFilePages(SdbLoadContext& Load);

// Adds a whole run of code bytes, as SdbAddCode does, but its last chunk gets room for its
// own bytes only, not a whole kSdbCodeChunk: for readers that merge what adjoins into
// runs themselves (Intel HEX), so that short runs far apart cost about their own size.
void SdbAddCodeRun(int32_t Kind, uint32_t Address, uint32_t Length, const uint8_t* Data);

int32_t SdbDwarfReadUnits(SdbLoadContext& Load, bool SymbolsPass);
// Reads the call-frame table (.debug_frame, else .eh_frame) into the database's CfaRows.
void SdbReadFrameRules(SdbLoadContext& Load);
int32_t SdbDwarfReadTypeUnits(SdbLoadContext& Load);
int32_t SdbDwarf1Walk(SdbLoadContext& Load, bool SymbolsPass);
void SdbDwarfRelease(SdbLoadContext& Load);
// Names the record adds to the name pool; bounded.
int32_t SdbAddNameText(const char* Text);
