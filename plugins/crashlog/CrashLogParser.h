#pragma once
// The crash-log parser: turns the text a dying target printed (firmware version, link
// date, error fields, time stamp and three hexadecimal dumps) into one CrashLogRecord.
// Two line layouts: the bracket layout (a '[' and one further character before the
// keyword) and the colon layout (the keyword after the first ':'). Lines are examined
// as 8-bit text, at least 25 characters long and at most their first 255 bytes; a fixed
// position past a line's end counts as absent (its digit reads as 0). No Qt here.
#include <cstdint>
#include <string>
#include <vector>

struct CrashLogRecord {
  uint16_t Version = 0;
  uint8_t LinkDate[5] = {};  // year (20xx), month, day, hour, minute: two hex digits each
  uint16_t ErrorId = 0;
  uint32_t Info = 0;
  uint32_t Address = 0;
  uint16_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  std::vector<uint8_t> DaxLog, WexLog, StackDump;
  uint16_t ImageVersion = 0;
  uint8_t ImageLinkDate[5] = {};

  bool HasLinkDate() const { return LinkDate[0] != 0; }
};

bool ParseBracketLog(const std::string& Text, CrashLogRecord& Record);
bool ParseColonLog(const std::string& Text, CrashLogRecord& Record);
bool ParseErrorFields(const std::string& Line, CrashLogRecord& Record);
bool AppendHexDumpLine(std::vector<uint8_t>& Bytes, const std::string& Text);
uint8_t HexDigitValue(char C);
