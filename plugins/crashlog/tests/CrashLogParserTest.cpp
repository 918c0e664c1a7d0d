// The crash-log parser on logs of both layouts: fixed positions, dumps and their ends,
// error fields, and lines that end before a position the layout names.
#include <gtest/gtest.h>

#include <cstring>

#include "CrashLogParser.h"
#include "CrashLogReport.h"
#include "OutsideText.h"

namespace {

// The %04X takes the line's offset within its dump, which the parser compares with the bytes
// collected so far.
const char* const kDumpLine = "12:00:00.000 [ %04X: 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10\n";

// First is a line number, not a byte offset: DumpLines(1, 5) gives one line marked 0050. Starting
// somewhere other than 0 is how the tests produce a gap.
std::string DumpLines(int Count, int First = 0) {
  std::string out;
  char line[128];
  for (int i = 0; i < Count; ++i) {
    std::snprintf(line, sizeof line, kDumpLine, (First + i) * 16);
    out += line;
  }
  return out;
}

TEST(CrashLogParser, BracketLayoutReadsVersionDateErrorsAndDumps) {
  // The stack dump has offsets 0000, 0050, 0010. After 16 bytes only 0010 would continue it, so
  // 0050 ends the dump and the 0010 that follows comes too late. The \r\n after one header checks
  // that line ending among plain \n ones.
  const std::string log = std::string("12:00:00.000 [ Firmware Version 1a.Bc (test build)\n") +
                          "12:00:00.000 [ Linkdate : 261214 18:30 (UTC)\n"
                          "12:00:00.000 [ Error Log Rep\r\n"
                          "12:00:00.000 [ Error: 0x05 Address: 0x1234abcd\n"
                          "12:00:00.000 [ TimeStamp: 28/05/18 06:57:49 and more\n"
                          "12:00:00.000 [ Error Log Dax ---------------\n" +
                          DumpLines(2) + "12:00:00.000 [ Error Log Stack -------------\n" + DumpLines(1) +
                          DumpLines(1, 5) + DumpLines(1, 1);
  CrashLogRecord r;
  EXPECT_TRUE(ParseBracketLog(log, r));
  EXPECT_EQ(r.Version, 0x1ABC);
  // The decimal digits are kept as hexadecimal pairs, so the year 26 is stored as 0x26, not 26.
  const uint8_t date[5] = {0x26, 0x12, 0x14, 0x18, 0x30};
  EXPECT_EQ(0, std::memcmp(r.LinkDate, date, 5));
  EXPECT_EQ(r.ErrorId, 5);
  EXPECT_EQ(r.Address, 0x1234ABCDu);
  EXPECT_EQ(r.Info, 0u) << "no Info: field";
  EXPECT_EQ(r.Year, 0) << "the time stamp is not on the error line after the header";
  EXPECT_EQ(r.DaxLog.size(), 32u);
  // Index 17 is the second byte of the second line, which shows that the lines were joined without
  // a gap.
  EXPECT_EQ(r.DaxLog[17], 0x02);
  EXPECT_EQ(r.StackDump.size(), 16u) << "a wrong offset ends the dump; a later right one is not collected";
  EXPECT_TRUE(r.WexLog.empty());
}

TEST(CrashLogParser, ColonLayoutRunsWhenTheBracketLayoutFindsNothing) {
  // The error header carries an Error: field of its own; expecting 0x2A below proves that the
  // fields come from the line after it. The stamp 1/2/19 is read as day, month, year, and its
  // single digits must parse as well.
  const std::string log = "GW:Gateway/12.34 build 7 of the gateway\n"
                          "LOG:Linkdate : 190301 09:15 (local time)\n"
                          "LOG:Error Log Fp - a header with Error: 0x77 ignored\n"
                          "LOG: Error: 0x2A Info: 0x20000010 TimeStamp: 1/2/19 3:4:5\n"
                          "WEX:Error Log Wex ------------------\n"
                          "WEX:0000: 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10\n";
  CrashLogRecord r;
  // Must fail first: ParseColonLog is the fallback, and here it is handed the same record.
  EXPECT_FALSE(ParseBracketLog(log, r));
  EXPECT_TRUE(ParseColonLog(log, r));
  EXPECT_EQ(r.Version, 0x1234);
  EXPECT_EQ(r.LinkDate[0], 0x19);
  EXPECT_EQ(r.LinkDate[4], 0x15);
  EXPECT_EQ(r.ErrorId, 0x2A);
  EXPECT_EQ(r.Info, 0x20000010u);
  EXPECT_EQ(r.Year, 2019);
  EXPECT_EQ(r.Month, 2);
  EXPECT_EQ(r.Day, 1);
  EXPECT_EQ(r.Second, 5);
  EXPECT_EQ(r.WexLog.size(), 16u);
}

TEST(CrashLogParser, ShortLinesAndPositionsPastTheEndReadAsAbsent) {
  CrashLogRecord r;
  EXPECT_FALSE(ParseBracketLog("[ Firmware Version 1.2\n[ Linkdate 26\n", r)) << "lines under 25 characters";
  EXPECT_FALSE(ParseColonLog("GW:Gateway/1\n", r));
  // A keyword line that ends before its digits: found, with the missing digits 0.
  CrashLogRecord s;
  // The x padding lifts the line over the 25-character minimum, so that only the missing digits
  // are tested.
  EXPECT_TRUE(ParseBracketLog("xxxxxxxxxxxxxxx [ Linkdate : 26", s));
  EXPECT_EQ(s.LinkDate[0], 0x26);
  EXPECT_EQ(s.LinkDate[1], 0);
  CrashLogRecord t;
  EXPECT_TRUE(ParseBracketLog("xxxxxxxxxxxxx [ Firmware Version 1", t));
  // The one digit present is the highest of four, hence 0x1000 and not 1.
  EXPECT_EQ(t.Version, 0x1000);
  // A dump line cut short holds no 16 values and is not collected.
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(AppendHexDumpLine(bytes, "0000: 01 02 03"));
  // The vector is still empty, so only offset 0000 is accepted; the size check at the end also
  // shows that the two refused lines added nothing.
  EXPECT_FALSE(AppendHexDumpLine(bytes, "1000: 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"));
  EXPECT_TRUE(AppendHexDumpLine(bytes, "0000: 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"));
  EXPECT_EQ(bytes.size(), 16u);
}

TEST(CrashLogParser, DigitsTagsAndEscapes) {
  EXPECT_EQ(HexDigitValue('7'), 7);
  EXPECT_EQ(HexDigitValue('b'), 11);
  EXPECT_EQ(HexDigitValue('F'), 15);
  EXPECT_EQ(HexDigitValue('.'), 0);
  EXPECT_EQ(TaskTag(0x4D41494E), "MAIN");
  EXPECT_EQ(TaskTag(0x41424300), "ABC");
  // The low byte 2E is a full stop, which is neither letter nor digit.
  EXPECT_EQ(TaskTag(0x4D41492E), "0x4D41492E");
  EXPECT_EQ(ZvHtmlEscape("operator<<(a&b)\""), "operator&lt;&lt;(a&amp;b)&quot;");
  EXPECT_EQ(LocationLinkText(1, 0x1A2), "1A2");
  EXPECT_EQ(LocationLinkText(7, 0x10), "REL:10");
}

}  // namespace

// ---- the report over a host table of stubs: entries of size 0 and symbol names that
// need escaping.
#include "ZvPlugInterface.h"

namespace {

// Laid over an SdbType by the stub below. With total size and count both 0, ArrayOf succeeds but
// reports an entry size of 0, the case this test is after.
int32_t EmptyArray[8] = {0, kTypeArray, 0, 0, 0, 0, 0, 0};  // {Index, Kind, Element, TotalSize, Count}
SdbSymbol FakeSymbol{};
// Zero-initialised, so Cpu is 0: addresses are not doubled and no Thumb bit is cleared.
ZvConfigRecord* StubConfig() {
  static ZvConfigRecord* config = new ZvConfigRecord{};
  return config;
}

// Members not assigned here stay empty, among them SdbFindCode and SdbReadCode. The report does
// not reach them, because constants resolve to "Unknown symbol" and the entry size is 0; a test
// that goes further has to supply them. The address space is static since the returned table keeps
// a pointer to it.
Zv4PlugHost StubHost() {
  static ZvAddressSpaceRecord space{1, 1};
  Zv4PlugHost h{};
  h.Config = StubConfig();
  h.AddressSpace = &space;
  h.GetSymbolAddress = [](const char*, SdbLocation* Out, int) {
    Out->Kind = 1;
    Out->Value = 0x20000000;
    return 2;
  };
  h.HostParseAddress = [](const char*, SdbLocation*, int, SdbSymbol*) { return 0; };
  h.FindGlobalSymbol = [](int* Found, const char*) {
    *Found = 2;
    return &FakeSymbol;
  };
  h.FindArrayInType = [](const SdbSymbol*, int32_t, int) { return reinterpret_cast<SdbType*>(EmptyArray); };
  h.MemberOffset = [](const char*, const char*) { return 0u; };
  // The name contains characters that HTML reserves, to exercise the escaping. The offset is the
  // low two bits of the address, so 0x44332211 gives 1 and the stack line ends in "+0x1".
  h.FormatSymbolAt = [](char* Buffer, int32_t, uint32_t Value, uint32_t* Offset) {
    std::snprintf(Buffer, 61, "%s", "operator<<");
    if (Offset) *Offset = Value & 3;
  };
  h.IsFunctionAt = [](int32_t, uint32_t) { return true; };
  h.VtErrorIdName = [](uint16_t) -> const char* { return nullptr; };
  h.WexTaskIdName = [](uint8_t) -> const char* { return nullptr; };
  h.WexPrimitiveName = [](uint16_t) -> const char* { return nullptr; };
  return h;
}

TEST(CrashLogReport, EntriesOfSizeZeroEndTheirSectionAndNamesAreEscaped) {
  Zv4PlugHost host = StubHost();
  CrashLogReport report(&host);
  CrashLogRecord r;
  // The dumps must not be empty, or their sections would return before writing even a heading.
  r.DaxLog.assign(32, 1);
  r.WexLog.assign(32, 1);
  // Exactly one little-endian word, 0x44332211, so the stack scan makes a single step.
  r.StackDump = {0x11, 0x22, 0x33, 0x44};
  r.Info = 0x100;
  report.WriteReport(r);
  std::string all;
  for (const ReportLine& l : report.Lines) all += l.Text + "\n";
  EXPECT_NE(all.find("### Marlo context switches ###\ndaxLogContext entries of 0 bytes cannot be read.\n\n"),
            std::string::npos) << all;
  EXPECT_NE(all.find("### WEX mail trace ###\nWexLogEntries entries of 0 bytes cannot be read.\n\n"), std::string::npos)
      << all;
  EXPECT_NE(all.find("Info: 0x00000100 <a href=\"Zv4:NotifyFocus:100\">operator&lt;&lt;</a>\n"), std::string::npos) << all;
  EXPECT_NE(all.find("44332211 <a href=\"Zv4:NotifyFocus:44332211\">operator&lt;&lt;+0x1</a>\n"), std::string::npos)
      << all;
  // Searches the whole report, so a raw name in any section fails the test, not only in the two
  // lines checked above.
  EXPECT_EQ(all.find("operator<<"), std::string::npos) << all;
  EXPECT_EQ(report.Lines.back().Text, "### End ###");
}

}  // namespace
