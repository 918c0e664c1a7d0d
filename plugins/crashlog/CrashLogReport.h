#pragma once
// The crash-log analysis: a CrashLogRecord interpreted against the program the debugger
// has loaded, through the host table only (symbols from the debug information, constants
// and interrupt vectors from the program image, never from the target). The report is a
// list of lines, one paragraph each; a line with tags is HTML (symbol names in it are
// escaped, ZvHtmlEscape), the others plain text. Code locations link to
// "Zv4:NotifyFocus:<location>".
#include <string>
#include <vector>

#include "CrashLogParser.h"

struct Zv4PlugHost;

struct ReportLine {
  std::string Text;
  bool Html = false;
};

class CrashLogReport {
 public:
  explicit CrashLogReport(Zv4PlugHost* Host) : Host(Host) {}
  // Every section, then "### End ###".
  void WriteReport(CrashLogRecord& Record);
  void ReportVersions(CrashLogRecord& Record);
  void ReportErrorInformation(const CrashLogRecord& Record);
  void ReportContextSwitches(const CrashLogRecord& Record);
  void ReportMailTrace(const CrashLogRecord& Record);
  void ReportCallStack(const CrashLogRecord& Record);

  void Add(const std::string& Text, bool Html = false) { Lines.push_back({Text, Html}); }
  std::vector<ReportLine> Lines;

 private:
  void ReportSymbolConst(uint8_t* Destination, int Length, const char* Name);
  int32_t Space() const;
  bool WordAddresses() const;
  // The array's address, entry size and element count; false when missing.
  bool ArrayOf(const char* Name, uint32_t* Address, uint32_t* EntrySize, uint32_t* Count);
  // "name" or "name+0x1C" for a location; empty when no symbol holds it.
  std::string SymbolText(uint32_t Address);
  std::string Link(uint32_t Address);

  Zv4PlugHost* Host;
};

// The location text of the debugger's address evaluator ("%X", "SPI:%X", "REL:%X").
std::string LocationLinkText(int32_t Space, uint32_t Address);
// A Dax task word as its tag ("MAIN") or "0x%X".
std::string TaskTag(uint32_t Task);
