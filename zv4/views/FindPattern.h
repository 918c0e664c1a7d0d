#pragma once
// The pattern search of the find-pattern window, without the window: the typed pattern
// (hexadecimal tokens: one byte, or a 16- or 32-bit value in the target's byte order), a
// matcher that finds every occurrence, overlapping ones included, in linear time over
// memory fed in pieces, and the stepped search over a list of memory areas. A match never
// spans two areas: the matcher starts afresh at each area's start.
// GUI thread only (target memory and the configuration belong to it).
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "ZvConfig.h"

constexpr size_t kFindPatternMax = 70;     // pattern bytes, and characters of the text
constexpr uint32_t kFindChunk = 1024;      // bytes read per step
constexpr uint64_t kFindAreaMax = 0xFFFFFFFF;  // an area's size is kept in 32 bits
constexpr unsigned kFindMaxMatches = 100;  // the search stops at the 100th match

// The text is cut to 70 characters, split at single spaces (two spaces or the end stop
// it); a token of 1-2 digits is a byte, 3-4 a 16-bit value, 5-8 a 32-bit value (both in
// target storage order); longer tokens are skipped. At most 70 bytes.
std::vector<uint8_t> ParseFindPattern(const std::string& Text);
// "Pattern[%u]: " and "0x%02X " per byte.
std::string FindPatternLabel(const std::vector<uint8_t>& Pattern);
// "Not found.", "1 match.", "%u matches.", ">%u matches." (100 and more).
std::string FindResultText(unsigned Matches);

// Knuth-Morris-Pratt over a stream: every match is reported by the address of its first
// byte, also when it overlaps the previous one or straddles two pieces.
class PatternMatcher {
 public:
  explicit PatternMatcher(std::vector<uint8_t> Pattern);
  // Forgets a partial match (a new area begins).
  void Restart() { Matched = 0; }
  // Feeds Length bytes, the first at Address. Found gets each match's first address and
  // answers false to stop; Feed then answers false too.
  bool Feed(const uint8_t* Data, uint32_t Length, uint32_t Address,
            const std::function<bool(uint32_t)>& Found);

 private:
  std::vector<uint8_t> Pattern;
  std::vector<size_t> Fail;
  size_t Matched = 0;
};

// The stepped search over the areas: one step reads at most 1024 bytes of the current
// area (ReadTargetMemory) and matches them; when an area is done the next one begins.
struct FindMatch {
  int32_t Kind;
  uint32_t Address;
};
class PatternSearch {
 public:
  PatternSearch(std::vector<uint8_t> Pattern, const std::list<DumpArea>& Areas);
  // One step; false when the search has ended (all areas searched or 100 matches).
  bool Step();
  bool Done() const { return Finished; }
  uint64_t Total() const { return TotalBytes; }
  uint64_t Searched() const { return SearchedBytes; }
  // The next byte to search (kind and address).
  int32_t Kind() const { return CurrentKind; }
  uint32_t Address() const { return CurrentAddress; }
  const std::vector<FindMatch>& Matches() const { return Found; }
  // Matches found by the last step (the window adds their rows).
  size_t NewMatches = 0;

 private:
  void BeginArea();
  PatternMatcher Matcher;
  std::vector<DumpArea> Areas;
  size_t Area = 0;
  int32_t CurrentKind = 0;
  uint32_t CurrentAddress = 0;
  uint32_t Remaining = 0;
  uint64_t TotalBytes = 0, SearchedBytes = 0;
  std::vector<FindMatch> Found;
  bool Finished = false;
};
