/*
 * Interprets a parsed crash record against the loaded program and collects the result as text
 * lines in Lines. WriteReport runs the sections in a fixed order; each appends through Add, and
 * the three dump sections add nothing when their dump is empty. Entry sizes and member offsets
 * come from the debug information, so each structured dump is checked against them before bytes
 * are picked out of an entry. Addresses found in the log are turned into symbol names and links by
 * SymbolText and Link, while interrupt handlers are looked up in the program image. The Host
 * pointer is used without a null check throughout.
 */
#include "CrashLogReport.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "OutsideText.h"
#include "ZvPlugInterface.h"

namespace {
// The host's symbol texts are at most 60 characters.
constexpr size_t kSymbolTextMaxForPlugins = 60;

// The attribute lets the compiler check the arguments against the format; it sits on a separate
// declaration because GCC does not accept it on a definition.
std::string Printf(const char* Format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 characters is cut off, since vsnprintf keeps the last byte of the buffer for the
// terminator.
std::string Printf(const char* Format, ...) {
  char text[512];
  va_list args;
  va_start(args, Format);
  std::vsnprintf(text, sizeof text, Format, args);
  va_end(args);
  return text;
}

// Reads low byte first: 11 22 33 44 gives 0x44332211. There is no bounds check, so callers must
// guarantee At + 4 <= B.size(). The casts come before the shifts because a plain byte would
// promote to signed int, where << 24 can reach the sign bit.
uint32_t Le32(const std::vector<uint8_t>& B, size_t At) {
  return uint32_t(B[At]) | uint32_t(B[At + 1]) << 8 | uint32_t(B[At + 2]) << 16 | uint32_t(B[At + 3]) << 24;
}
uint16_t Le16(const std::vector<uint8_t>& B, size_t At) { return uint16_t(B[At] | B[At + 1] << 8); }
}  // namespace

std::string LocationLinkText(int32_t Space, uint32_t Address) {
  switch (Space) {
    case 6: return Printf("SPI:%X", Address);
    case 7: return Printf("REL:%X", Address);
    default: return Printf("%X", Address);
  }
}

// A task word is shown as text only if the bytes checked are ASCII letters or digits. The check
// runs from the low byte, the output from the high byte: 0x4D41494E is 4D 41 49 4E, "MAIN". A
// single other character, such as the 2E in 0x4D41492E, turns the whole word into hexadecimal.
std::string TaskTag(uint32_t Task) {
  bool tag = true;
  for (int i = 0; i < 4; ++i) {
    const uint8_t c = uint8_t(Task >> (8 * i));
    if (c == 0) break;
    if (!std::isalnum(c) || c > 0x7F) {
      tag = false;
      break;
    }
  }
  if (!tag) return Printf("0x%X", Task);
  std::string out;
  for (int i = 3; i >= 0; --i) {
    const char c = char(Task >> (8 * i));
    if (c == 0) break;
    out += c;
  }
  return out;
}

int32_t CrashLogReport::Space() const { return int32_t(Host->AddressSpace->CodeSpace); }

// For these two Cpu values the callers double a logged code address before looking it up.
bool CrashLogReport::WordAddresses() const { return Host->Config->Cpu == 1 || Host->Config->Cpu == 4; }

// The buffer starts zeroed, so a call that writes nothing yields an empty string, which
// ReportErrorInformation takes as "no symbol".
std::string CrashLogReport::SymbolText(uint32_t Address) {
  char text[kSymbolTextMaxForPlugins + 1] = {};
  Host->FormatSymbolAt(text, Space(), Address, nullptr);
  return text;
}

std::string CrashLogReport::Link(uint32_t Address) { return LocationLinkText(Space(), Address); }

// The outputs are written only on success. Note that an array at address 0 counts as missing,
// which ReportContextSwitches has to work around for the vector table.
bool CrashLogReport::ArrayOf(const char* Name, uint32_t* Address, uint32_t* EntrySize, uint32_t* Count) {
  SdbLocation at;
  if (Host->GetSymbolAddress(Name, &at, 2) != 2 || at.Value == 0) return false;
  int found = 0;
  SdbSymbol* symbol = Host->FindGlobalSymbol(&found, Name);
  if (!symbol) return false;
  SdbType* array = Host->FindArrayInType(symbol, symbol->Type, 0);
  if (!array || array->Kind != kTypeArray) return false;
  // The array's own total size wins; the symbol's size stands in when the type gives none. A total
  // of 64 with a count of 4 makes entries of 16 bytes.
  const uint32_t total = array->W[1] > 0 ? uint32_t(array->W[1]) : symbol->Size;
  const uint32_t count = array->W[2] > 0 ? uint32_t(array->W[2]) : 0;
  *Address = at.Value;
  *Count = count;
  // Entry sizes are 8-bit values; an array without elements has none.
  *EntrySize = count ? (total / count) & 0xFF : 0;
  return true;
}

// Length must be 2 (a version, stored low byte first) or 5 (a link date, one byte per two-digit
// field), as any other value would be printed as a date. On failure Destination is left untouched
// and the reason is reported instead.
void CrashLogReport::ReportSymbolConst(uint8_t* Destination, int Length, const char* Name) {
  SdbLocation at;
  const int found = Host->HostParseAddress(Name, &at, 2, nullptr);
  if (found == 2) {
    uint32_t left = 0;
    // The host also returns how many bytes remain from this place, so a constant running past the
    // end of the loaded code is refused rather than copied.
    const uint8_t* bytes = Host->SdbFindCode(at.Kind, at.Value, &left);
    if (!bytes || left < uint32_t(Length)) {
      Add(Printf("  %s: Const not available.", Name));
      return;
    }
    std::memcpy(Destination, bytes, size_t(Length));
    if (Length == 2)
      Add(Printf("  %s: %02X%02X", Name, bytes[1], bytes[0]));
    else
      Add(Printf("  %s: 20%02X%02X%02X %02X:%02X", Name, bytes[0], bytes[1], bytes[2], bytes[3], bytes[4]));
  } else if (found == 1) {
    Add(Printf("  %s: Ambiguous symbol.", Name));
  } else {
    Add(Printf("  %s: Unknown symbol.", Name));
  }
}

void CrashLogReport::ReportVersions(CrashLogRecord& R) {
  Add("### Versions ###");
  Add("Files loaded:");
  for (const LoadSet& set : Host->Config->Files)
    if (set.Name[0] && (set.Flags & 3) == 3) Add(Printf("  %.260s", set.Name));
  Add("Symbols:");
  // Stays zero when the constant cannot be read; any nonzero version in the log then gives the
  // mismatch warning below.
  uint8_t version[2] = {};
  ReportSymbolConst(version, 2, "VersionHexFormat");
  R.ImageVersion = uint16_t(version[0] | version[1] << 8);
  ReportSymbolConst(R.ImageLinkDate, 5, "LinkDate");
  Add("From log:");
  Add(Printf("  VersionHexFormat: %04X", R.Version));
  if (R.HasLinkDate())
    Add(Printf("  LinkDate: 20%02X%02X%02X %02X:%02X", R.LinkDate[0], R.LinkDate[1], R.LinkDate[2], R.LinkDate[3],
               R.LinkDate[4]));
  if (R.Version != R.ImageVersion) Add("WARNING: Version labels do not match.");
  // A first byte of 0 means the log held no link date, so the comparison is skipped rather than
  // warning about a missing field.
  if (R.HasLinkDate() && std::memcmp(R.LinkDate, R.ImageLinkDate, 5) != 0) Add("WARNING: Link dates do not match.");
  Add("");
}

void CrashLogReport::ReportErrorInformation(const CrashLogRecord& R) {
  Add("### Error information ###");
  if (const char* name = Host->VtErrorIdName(R.ErrorId))
    Add(Printf("Error: 0x%02X=%s", R.ErrorId, name));
  else
    Add(Printf("Error: 0x%02X", R.ErrorId));
  const struct {
    const char* Label;
    uint32_t Word;
  } words[] = {{"Info", R.Info}, {"Address", R.Address}};
  for (const auto& w : words) {
    const std::string symbol = SymbolText(w.Word);
    if (symbol.empty())
      Add(Printf("%s: 0x%08X", w.Label, w.Word));
    else
      Add(Printf("%s: 0x%08X <a href=\"Zv4:NotifyFocus:%s\">%s</a>", w.Label, w.Word, Link(w.Word).c_str(),
                 ZvHtmlEscape(symbol).c_str()),
          true);
  }
  Add(Printf("Timestamp: %04u%02u%02u %02u:%02u:%02u", R.Year, R.Month, R.Day, R.Hour, R.Minute, R.Second));
  Add("");
}

void CrashLogReport::ReportContextSwitches(const CrashLogRecord& R) {
  if (R.DaxLog.empty()) return;
  Add("### Marlo context switches ###");
  uint32_t address = 0, entry = 0, count = 0;
  if (!ArrayOf("daxLogContext", &address, &entry, &count)) {
    Add("daxLogContext symbol not found.");
    Add("");
    return;
  }
  const uint32_t values = Host->MemberOffset("daxLogContext", "Values") & 0xFF;
  const uint32_t task = Host->MemberOffset("daxLogContext", "DaxTaskId") & 0xFF;
  // An entry of size 0, or members that do not fit in an entry, cannot be read.
  if (entry == 0 || values + 4 > entry || task + 4 > entry) {
    Add(Printf("daxLogContext entries of %u bytes cannot be read.", entry));
    Add("");
    return;
  }
  // The vector table may well lie at address 0 (Cortex-M): found is what counts.
  uint32_t table = 0, vectorSize = 4, vectorCount = 0;
  bool haveTable = false;
  SdbLocation at;
  // Looked up directly, not just through ArrayOf, which refuses address 0. For a table there,
  // haveTable is still set and vectorSize keeps its default of 4.
  if (Host->GetSymbolAddress("VtIsrs", &at, 2) == 2) {
    table = at.Value;
    haveTable = true;
    uint32_t tableAt = 0, size = 0;
    if (ArrayOf("VtIsrs", &tableAt, &size, &vectorCount) && size) vectorSize = size;
  }
  // p never passes the dump's size, so the unsigned subtraction cannot wrap. A partial entry at
  // the end is dropped: 40 bytes with 16-byte entries give two lines. An entry size of 0 would
  // loop forever, hence the check above.
  for (size_t p = 0; R.DaxLog.size() - p >= entry; p += entry) {
    const uint8_t kind = R.DaxLog[p];
    const uint32_t value = Le32(R.DaxLog, p + values);
    std::string kindText, taskText = "----", valueText;
    switch (kind) {
      case 1: kindText = " &nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Save"; break;
      case 2: kindText = " &nbsp;&nbsp;Restore"; break;
      case 3: kindText = "Interrupt"; break;
      default: kindText = Printf(" %08X", kind); break;
    }
    // Offset 0 is where the kind byte lies, so a task offset of 0 is taken as having no task word
    // and the dashes stay.
    if ((kind == 1 || kind == 2) && task) {
      const uint32_t t = Le32(R.DaxLog, p + task);
      if (t) taskText = ZvHtmlEscape(TaskTag(t));
    }
    uint32_t code = value;
    // For an interrupt the value is a vector number, not an address. Number 15 in a table at 0
    // with 4-byte vectors reads the handler from 0x3C; if that read fails, code stays 0.
    if (kind == 3) {
      valueText = Printf(" &nbsp;&nbsp;int=%02u", value);
      code = 0;
      if (haveTable && (vectorSize == 2 || vectorSize == 4)) {
        uint8_t bytes[4] = {};
        if (Host->SdbReadCode(Space(), table + value * vectorSize, bytes, vectorSize))
          code = vectorSize == 2 ? uint32_t(bytes[0] | bytes[1] << 8)
                                 : uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                                       uint32_t(bytes[3]) << 24;
      }
    } else {
      valueText = Printf("%08X", value);
    }
    if (WordAddresses()) code *= 2;
    // A Cortex-M handler address carries the Thumb bit.
    if (kind == 3 && Host->Config->Cpu == 6) code &= ~1u;
    Add(Printf("%s %s %s <a href=\"Zv4:NotifyFocus:%s\">%s</a>", kindText.c_str(), taskText.c_str(), valueText.c_str(),
               Link(code).c_str(), ZvHtmlEscape(SymbolText(code)).c_str()),
        true);
  }
  Add("");
}

void CrashLogReport::ReportMailTrace(const CrashLogRecord& R) {
  if (R.WexLog.empty()) return;
  Add("### WEX mail trace ###");
  uint32_t address = 0, entry = 0, count = 0;
  if (!ArrayOf("WexLogEntries", &address, &entry, &count)) {
    Add("WexLogEntries symbol not found.");
    Add("");
    return;
  }
  const uint32_t src = Host->MemberOffset("WexLogEntries", "Src") & 0xFF;
  const uint32_t dst = Host->MemberOffset("WexLogEntries", "Dst") & 0xFF;
  const uint32_t primitive = Host->MemberOffset("WexLogEntries", "Primitive") & 0xFF;
  // Sender and receiver are single bytes and the primitive takes two, so these limits keep every
  // read below inside its entry.
  if (entry == 0 || src >= entry || dst >= entry || primitive + 2 > entry) {
    Add(Printf("WexLogEntries entries of %u bytes cannot be read.", entry));
    Add("");
    return;
  }
  for (size_t p = 0; R.WexLog.size() - p >= entry; p += entry) {
    const uint8_t from = R.WexLog[p + src], to = R.WexLog[p + dst];
    const uint16_t prim = Le16(R.WexLog, p + primitive);
    const char* fromName = Host->WexTaskIdName(from);
    const char* toName = Host->WexTaskIdName(to);
    const char* primName = Host->WexPrimitiveName(prim);
    // The temporary strings behind c_str() live until the end of this full expression, which is
    // long enough for Printf; storing those pointers in variables first would leave them dangling.
    Add(Printf("%s > %s: %s", fromName ? fromName : Printf("0x%02X", from).c_str(),
               toName ? toName : Printf("0x%02X", to).c_str(), primName ? primName : Printf("0x%04X", prim).c_str()));
  }
  Add("");
}

// There is no frame information: the dump is scanned for words that fall within the first 4096
// bytes of a function. Leftover values on the stack that happen to match are therefore listed too.
void CrashLogReport::ReportCallStack(const CrashLogRecord& R) {
  if (R.StackDump.empty()) return;
  Add("### Call stack ###");
  for (size_t p = 0; R.StackDump.size() - p >= 4;) {
    uint32_t w = Le32(R.StackDump, p);
    if (WordAddresses()) w *= 2;
    char name[kSymbolTextMaxForPlugins + 1] = {};
    uint32_t offset = 0;
    Host->FormatSymbolAt(name, Space(), w, &offset);
    // w - offset is the start of the symbol found, so data symbols are rejected here even though
    // they have a name.
    if (name[0] && offset < 4096 && Host->IsFunctionAt(Space(), w - offset)) {
      Add(Printf("%08X <a href=\"Zv4:NotifyFocus:%X\">%s+0x%X</a>", w, w, ZvHtmlEscape(name).c_str(), offset), true);
      p += 4;
    } else {
      // Without a match the scan moves by a single byte, as the dump need not start on a word
      // boundary; after a match it skips the whole word so that its bytes are not used twice.
      p += 1;
    }
  }
  Add("");
}

// The record is not const because ReportVersions stores the image's version and link date in it.
void CrashLogReport::WriteReport(CrashLogRecord& R) {
  ReportVersions(R);
  ReportErrorInformation(R);
  ReportContextSwitches(R);
  ReportMailTrace(R);
  ReportCallStack(R);
  Add("### End ###");
}
