/*
 * Fills a CrashLogRecord from a text log in one of two layouts, which differ in the mark before
 * the keyword: '[' or ':'. ParseBracketLog and ParseColonLog each pass a keyword handler to Parse,
 * which goes through the lines and keeps a state: a heading decides whether the following lines
 * are read as error fields or as rows of a hex dump. The record is filled in place, so what the
 * text does not mention keeps the caller's value.
 */
#include "CrashLogParser.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Parse takes every state from kDax up as a dump, so a state that is no dump must stay below it.
enum State { kKeywords = 0, kErrorFields = 1, kDax = 2, kWex = 3, kStack = 4 };

// The character at Index, or 0 past the end.
char At(const std::string& S, size_t Index) { return Index < S.size() ? S[Index] : '\0'; }

bool StartsWith(const std::string& S, const char* Word) { return S.compare(0, std::strlen(Word), Word) == 0; }

// The text from Index on, empty past the end.
std::string From(const std::string& S, size_t Index) { return Index < S.size() ? S.substr(Index) : std::string(); }

// Packs four digits into four bits each: '1', '2', '3', '4' give 0x1234. A position past the end
// counts as 0.
uint16_t Version(const std::string& S, size_t A, size_t B, size_t C, size_t D) {
  return uint16_t(HexDigitValue(At(S, A)) << 12 | HexDigitValue(At(S, B)) << 8 | HexDigitValue(At(S, C)) << 4 |
                  HexDigitValue(At(S, D)));
}

uint8_t Pair(const std::string& S, size_t A) { return uint8_t(HexDigitValue(At(S, A)) << 4 | HexDigitValue(At(S, A + 1))); }

// The digits stay as written, two to a byte: "59" becomes 0x59, not 59. Positions 17 and 20 are
// separators and are skipped.
void ReadLinkDate(const std::string& K, CrashLogRecord& R) {
  R.LinkDate[0] = Pair(K, 11);
  R.LinkDate[1] = Pair(K, 13);
  R.LinkDate[2] = Pair(K, 15);
  R.LinkDate[3] = Pair(K, 18);
  R.LinkDate[4] = Pair(K, 21);
}

// The lines worth looking at: non-empty pieces between "\n", at least 25 characters,
// cut to 255 bytes.
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= Text.size()) {
    size_t end = Text.find('\n', start);
    if (end == std::string::npos) end = Text.size();
    // The length is tested before the cut and includes a trailing CR.
    if (end - start >= 25) out.push_back(Text.substr(start, std::min<size_t>(end - start, 255)));
    start = end + 1;
  }
  return out;
}

// A hexadecimal number from Index (leading blanks and "0x" accepted); false when none.
bool HexAt(const std::string& S, size_t Index, uint32_t* Out) {
  if (Index >= S.size()) return false;
  const char* p = S.c_str() + Index;
  while (*p == ' ' || *p == '\t') ++p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  char* end = nullptr;
  const unsigned long v = std::strtoul(p, &end, 16);
  // No digit was read; *Out keeps its value.
  if (end == p) return false;
  *Out = uint32_t(v);
  return true;
}

// Call it only in a dump state: whatever is neither kDax nor kWex gets the stack dump.
std::vector<uint8_t>* DumpOf(CrashLogRecord& R, int State) {
  return State == kDax ? &R.DaxLog : State == kWex ? &R.WexLog : &R.StackDump;
}

// The keywords of both layouts that open a dump.
int DumpState(const std::string& K) {
  if (StartsWith(K, "Error Log Dax")) return kDax;
  if (StartsWith(K, "Error Log Wex")) return kWex;
  if (StartsWith(K, "Error Log Stack")) return kStack;
  return kKeywords;
}

// Skip is the distance from the separator to the keyword. A line without the separator is passed
// over and leaves the state as it is.
template <typename Keywords>
bool Parse(const std::string& Text, CrashLogRecord& R, char Separator, size_t Skip, Keywords OnKeywords) {
  bool found = false;
  int state = kKeywords;
  for (const std::string& line : Lines(Text)) {
    const size_t mark = line.find(Separator);
    if (mark == std::string::npos) continue;
    const std::string k = From(line, mark + Skip);
    if (state >= kDax) {
      if (AppendHexDumpLine(*DumpOf(R, state), k)) continue;
      // The line that ends a dump is not dropped: it goes on to the keywords, as it may be the
      // next heading.
      state = kKeywords;
    }
    if (state == kErrorFields) {
      // Exactly one line is taken for the fields, whether it holds any or not. Only in the colon
      // layout do they count as a find.
      if (ParseErrorFields(line, R) && Separator == ':') found = true;
      state = kKeywords;
      continue;
    }
    OnKeywords(line, k, &state, &found);
  }
  return found;
}
}  // namespace

// Any other character gives 0, so callers cannot tell it from the digit '0'.
uint8_t HexDigitValue(char C) {
  if (C >= '0' && C <= '9') return uint8_t(C - '0');
  if (C >= 'a' && C <= 'f') return uint8_t(C - 'a' + 10);
  if (C >= 'A' && C <= 'F') return uint8_t(C - 'A' + 10);
  return 0;
}

// True means that a label was present, even if no number could be read after it; the number's
// field then keeps its value.
bool ParseErrorFields(const std::string& Line, CrashLogRecord& R) {
  bool any = false;
  uint32_t v = 0;
  size_t at;
  if ((at = Line.find("Error:")) != std::string::npos) {
    any = true;
    v = 0;
    if (HexAt(Line, at + 6, &v)) R.ErrorId = uint16_t(v);
  }
  if ((at = Line.find("Info:")) != std::string::npos) {
    any = true;
    v = 0;
    if (HexAt(Line, at + 5, &v)) R.Info = v;
  }
  if ((at = Line.find("Address:")) != std::string::npos) {
    any = true;
    v = 0;
    if (HexAt(Line, at + 8, &v)) R.Address = v;
  }
  if ((at = Line.find("TimeStamp:")) != std::string::npos) {
    any = true;
    unsigned n[6] = {};
    // 11 is the label and one character after it. "TimeStamp: 05/11/23 14:30:09" gives day 5,
    // month 11, year 2023; numbers that sscanf does not reach stay 0.
    if (at + 11 < Line.size())
      std::sscanf(Line.c_str() + at + 11, "%u/%u/%u %u:%u:%u", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]);
    R.Day = uint16_t(n[0]);
    R.Month = uint16_t(n[1]);
    R.Year = uint16_t(n[2] + 2000);
    R.Hour = uint16_t(n[3]);
    R.Minute = uint16_t(n[4]);
    R.Second = uint16_t(n[5]);
  }
  return any;
}

bool AppendHexDumpLine(std::vector<uint8_t>& Bytes, const std::string& Text) {
  if (Text.empty() || Text[0] != '0') return false;
  uint32_t offset = 0;
  // The offset must equal the bytes gathered so far: the third row has to start with 0x20, that is
  // 32. A missing or repeated row therefore ends the dump.
  if (!HexAt(Text, 0, &offset) || offset != Bytes.size()) return false;
  uint8_t values[16];
  for (size_t i = 0; i < 16; ++i) {
    const size_t at = 6 + 3 * i;
    uint32_t v = 0;
    // Byte 0 stands at column 6, byte 15 at column 51. The digit test is needed because HexAt
    // skips blanks and would take the next byte for an empty column. Values are added only once
    // all 16 are read, so a short row adds nothing.
    if (at >= Text.size() || !std::isxdigit(static_cast<unsigned char>(Text[at])) || !HexAt(Text, at, &v)) return false;
    values[i] = uint8_t(v);
  }
  Bytes.insert(Bytes.end(), values, values + 16);
  return true;
}

bool ParseBracketLog(const std::string& Text, CrashLogRecord& R) {
  return Parse(Text, R, '[', 2, [&R](const std::string& Line, const std::string& K, int* State, bool* Found) {
    if (StartsWith(K, "Firmware Version ")) {
      // "Firmware Version 12.34" gives 0x1234; position 19 is the dot.
      R.Version = Version(K, 17, 18, 20, 21);
      *Found = true;
    } else if (StartsWith(K, "Firmware Device ") || StartsWith(K, "Device ")) {
      const bool firmware = StartsWith(K, "Firmware Device ");
      std::string v = From(K, firmware ? 16 : 7);
      // The shorter label matches "Version:" and "version:" alike. If it is absent, the digits are
      // read from the start of the rest.
      const char* label = firmware ? "Version:" : "ersion:";
      const size_t at = v.find(label);
      if (at != std::string::npos) v = From(v, at + std::strlen(label));
      R.Version = Version(v, 0, 1, 2, 3);
      *Found = true;
    } else if (StartsWith(K, "Linkdate")) {
      ReadLinkDate(K, R);
      *Found = true;
    } else if (StartsWith(K, "Error Log for") || StartsWith(K, "Error Log Fp") || StartsWith(K, "Error Log Pp") ||
               StartsWith(K, "Error Log Rep")) {
      // The fields may stand on the heading line itself; only when it has none is the next line
      // read for them.
      if (!ParseErrorFields(Line, R)) *State = kErrorFields;
    } else {
      *State = DumpState(K);
    }
  });
}

bool ParseColonLog(const std::string& Text, CrashLogRecord& R) {
  return Parse(Text, R, ':', 1, [&R](const std::string&, const std::string& K, int* State, bool* Found) {
    if (StartsWith(K, "Gateway/")) {
      // "Gateway/12.34" gives 0x1234.
      R.Version = Version(K, 8, 9, 11, 12);
      *Found = true;
    } else if (StartsWith(K, "Linkdate")) {
      ReadLinkDate(K, R);
      *Found = true;
    } else if (StartsWith(K, "Error Log Fp") || StartsWith(K, "Error Log Pp") || StartsWith(K, "Error Log Rep")) {
      *State = kErrorFields;
    } else {
      *State = DumpState(K);
    }
  });
}
