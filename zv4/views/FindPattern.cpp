// The pattern search (see FindPattern.h).
#include "FindPattern.h"

#include <cstdio>

#include "TargetMemory.h"
#include "ZvHelpers.h"

std::vector<uint8_t> ParseFindPattern(const std::string& Input) {
  // A text longer than the edit field allows (an edited configuration file) is cut to it.
  const std::string Text = Input.substr(0, kFindPatternMax);
  std::vector<uint8_t> Pattern;
  size_t At = 0;
  while (At < Text.size()) {
    // Without another space find gives npos, the largest size_t, so the minimum ends the last
    // token at the end of the text.
    const size_t End = std::min(Text.find(' ', At), Text.size());
    // A leading space stops here too and leaves the pattern empty.
    if (End == At) break;  // two spaces in a row
    const std::string Token = Text.substr(At, End - At);
    const uint32_t Value = ParseNumber(Token.c_str(), 16);
    uint8_t Bytes[4];
    size_t Count = 0;
    if (Token.size() <= 2) {
      Bytes[0] = uint8_t(Value);
      Count = 1;
    } else if (Token.size() <= 4) {
      // Raw holds the low byte first and GetTargetU16 reads it in the target's order. Typing 1234
      // gives Stored 0x3412 and bytes 12 34 on a big-endian target, 34 12 on a little-endian one.
      uint8_t Raw[2] = {uint8_t(Value), uint8_t(Value >> 8)};
      const uint16_t Stored = GetTargetU16(Raw);
      Bytes[0] = uint8_t(Stored), Bytes[1] = uint8_t(Stored >> 8);
      Count = 2;
    } else if (Token.size() <= 8) {
      uint8_t Raw[4] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16), uint8_t(Value >> 24)};
      const uint32_t Stored = GetTargetU32(Raw);
      for (int k = 0; k < 4; ++k) Bytes[k] = uint8_t(Stored >> (8 * k));
      Count = 4;
    }
    // Count is still 0 for a token of more than eight digits, which therefore adds nothing.
    for (size_t k = 0; k < Count && Pattern.size() < kFindPatternMax; ++k) Pattern.push_back(Bytes[k]);
    if (End >= Text.size()) break;
    At = End + 1;
  }
  return Pattern;
}

std::string FindPatternLabel(const std::vector<uint8_t>& Pattern) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "Pattern[%u]: ", unsigned(Pattern.size()));
  std::string Label = Text;
  for (uint8_t B : Pattern) {
    std::snprintf(Text, sizeof Text, "0x%02X ", B);
    Label += Text;
  }
  return Label;
}

std::string FindResultText(unsigned Matches) {
  char Text[32];
  if (Matches == 0) return "Not found.";
  if (Matches == 1) return "1 match.";
  if (Matches < kFindMaxMatches)
    std::snprintf(Text, sizeof Text, "%u matches.", Matches);
  else
    std::snprintf(Text, sizeof Text, ">%u matches.", Matches);
  return Text;
}

// Fail takes its size from the member Pattern, which must stay declared before it. For AA AA BB AA
// the table becomes 0, 1, 0, 1.
PatternMatcher::PatternMatcher(std::vector<uint8_t> P) : Pattern(std::move(P)), Fail(Pattern.size(), 0) {
  // Fail[i]: the length of the longest proper border of Pattern[0..i].
  for (size_t i = 1, k = 0; i < Pattern.size(); ++i) {
    while (k > 0 && Pattern[i] != Pattern[k]) k = Fail[k - 1];
    if (Pattern[i] == Pattern[k]) ++k;
    Fail[i] = k;
  }
}

bool PatternMatcher::Feed(const uint8_t* Data, uint32_t Length, uint32_t Address,
                          const std::function<bool(uint32_t)>& Found) {
  if (Pattern.empty()) return true;
  // Matched is kept between calls and is below the pattern size at the start of each pass, so it
  // is a valid index and a match can straddle pieces.
  for (uint32_t i = 0; i < Length; ++i) {
    while (Matched > 0 && Data[i] != Pattern[Matched]) Matched = Fail[Matched - 1];
    if (Data[i] == Pattern[Matched]) ++Matched;
    if (Matched == Pattern.size()) {
      Matched = Fail[Matched - 1];  // an overlapping match may follow
      // The start may lie in an earlier piece: three bytes ending at i = 0 of the piece at 0x400
      // begin at 0x3FE.
      if (!Found(Address + i - uint32_t(Pattern.size() - 1))) return false;
    }
  }
  return true;
}

PatternSearch::PatternSearch(std::vector<uint8_t> Pattern, const std::list<DumpArea>& List)
    : Matcher(Pattern), Areas(List.begin(), List.end()) {
  for (const DumpArea& A : Areas) TotalBytes += A.Size;
  Finished = Pattern.empty();
  BeginArea();
}

// Skips areas of size 0, so an unfinished search has Remaining above 0 and each Step makes
// progress.
void PatternSearch::BeginArea() {
  while (!Finished && Area < Areas.size() && Areas[Area].Size == 0) ++Area;
  if (Area >= Areas.size()) {
    Finished = true;
    return;
  }
  CurrentKind = int32_t(Areas[Area].Start.Kind);
  CurrentAddress = Areas[Area].Start.Value;
  Remaining = Areas[Area].Size;
  Matcher.Restart();
}

bool PatternSearch::Step() {
  NewMatches = 0;
  if (Finished) return false;
  const uint32_t Chunk = Remaining < kFindChunk ? Remaining : kFindChunk;
  uint8_t Buffer[kFindChunk];
  ReadTargetMemory(CurrentKind, CurrentAddress, Buffer, Chunk);
  const bool Going = Matcher.Feed(Buffer, Chunk, CurrentAddress, [this](uint32_t At) {
    Found.push_back({CurrentKind, At});
    ++NewMatches;
    // The match is stored before this test, so the 100th is kept and then ends the search.
    return Found.size() < kFindMaxMatches;
  });
  CurrentAddress += Chunk;
  Remaining -= Chunk;
  // Counts the whole piece even when the last match stopped the matcher inside it.
  SearchedBytes += Chunk;
  if (!Going) {
    Finished = true;
    return false;
  }
  if (Remaining == 0) {
    ++Area;
    BeginArea();
  }
  return !Finished;
}
