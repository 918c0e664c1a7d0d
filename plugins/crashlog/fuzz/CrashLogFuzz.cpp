// libFuzzer harness over the crash-log parser: any text is read in both layouts, and
// each of its lines as error fields and as a dump line. The dumps grow by whole lines of
// at most 16 bytes, and nothing reads outside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CrashLogParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  CrashLogRecord bracket, colon;
  ParseBracketLog(text, bracket);
  ParseColonLog(text, colon);
  size_t lines = 1;
  for (char c : text) lines += c == '\n' || c == '\r';
  for (const CrashLogRecord* r : {&bracket, &colon})
    for (const std::vector<uint8_t>* dump : {&r->DaxLog, &r->WexLog, &r->StackDump})
      if (dump->size() > 16 * lines) abort();  // more dump bytes than its lines can hold
  CrashLogRecord fields;
  std::vector<uint8_t> bytes;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    ParseErrorFields(line, fields);
    const size_t before = bytes.size();
    AppendHexDumpLine(bytes, line);
    if (bytes.size() > before + 16) abort();
    start = end + 1;
  }
  for (char c : text) HexDigitValue(c);
  return 0;
}
