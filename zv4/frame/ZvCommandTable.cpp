/*
 * Turns a typed line into a running command. The built-in rows, rows added by other components and
 * plug-in rows form one ordered list, in which a command belongs to the nearest header above it. A
 * line is vetted, echoed, split into words, looked up, checked against the row's argument format
 * and handed to a handler or to the plug-in that owns the row. The same list feeds the help output
 * and the hint shown while the user types. The list must be built before plug-in rows are merged,
 * since they go in after its "." header.
 */
#include "ZvCommandTable.h"
#include "ZvHtml.h"

#include <QFontMetrics>
#include <QTextBrowser>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "OutsideText.h"
#include "Sdb.h"
#include "ZvAddressExpr.h"
#include "ZvCommandLine.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvHelpers.h"
#include "ZvLongWork.h"
#include "ZvOutputWindow.h"
#include "ZvPrint.h"
#include "ZvScript.h"
#include "ZvTrust.h"

// Entries hold pointers to command rows, not copies, so a row must outlive the list. Order carries
// meaning: inserting a row below a different header moves it to that group in the help.
ZvCommandList ZvCommands;
// Starts with a function that does nothing, so running a plug-in's row has no effect until a real
// function is provided.
ZvProvider<void, Zv4PlugInterface*, uint32_t, const ZvCommandArgs&> RunPluginCommand(
    [](Zv4PlugInterface*, uint32_t, const ZvCommandArgs&) {});

namespace {
// Help topics shared by several rows. A row whose topic is nullptr uses its own name as the topic
// (HelpTopicOf).
constexpr const char* kDbg = "dbg/dbg";
constexpr const char* kBpt = "b";

// The built-in table: group headers, each followed by its commands, and the end row.
const ZvCommandDef kBuiltin[] = {
    {255, "s", "", "Symbol Database", nullptr},
    {23, "f", "%P", "Find nearest symbol", nullptr},
    {24, "df", "%A [%N]", "Dump symbol to file", nullptr},

    {255, "v", "", "View Memory", nullptr},
    {9, "v", "%A [%N]", "View memory (raw)", nullptr},
    {8, "d", "%A [%N]", "View memory (with symbols)", nullptr},
    {10, "l", "%A %P", "View linked list", nullptr},
    {88, "vr", "", "View peripheral registers", nullptr},
    {96, "vp", "", "View PC sampling", nullptr},
    {7, "u", "[%A]", "Disassemble (CPU)", nullptr},
    {25, "w", "%P", "Add watch", nullptr},
    {22, "fp", "", "Find pattern in memory", nullptr},

    {255, "e", "", "Edit Memory", nullptr},
    {4, "e", "%A %V", "Edit memory (8-bit)", nullptr},
    {2, "ew", "%A %V", "Edit memory (16-bit)", nullptr},
    {3, "el", "%A %V", "Edit memory (32-bit)", nullptr},
    {1, "er", "%P %V", "Edit CPU register", nullptr},
    {5, "mm", "%A %A %S", "Move memory block", nullptr},
    {6, "mf", "%A %S [%V]", "Fill memory block", nullptr},

    {255, "r", "", "Execution Control", nullptr},
    {17, "r", "", "Reset target and run", nullptr},
    {15, "rd", "", "Reset target into debug mode", nullptr},
    {16, "rt", "", "Hardware reset (reset pin)", nullptr},
    {14, "g", "[%A]", "Start CPU", nullptr},
    {13, "g-", "", "Stop CPU", nullptr},
    {12, "t", "[%A]", "Enter debug mode", nullptr},

    {255, "b", "", "Breakpoints", kBpt},
    {33, "b", "%A [%N]", "Set PC breakpoint", kBpt},
    {29, "bd", "%A [%N]", "Set data breakpoint", kBpt},
    {30, "br", "%A [%N]", "Set read breakpoint", kBpt},
    {31, "bw", "%A [%N]", "Set write breakpoint", kBpt},
    {32, "be", "%N", "Breakpoint enable/disable (toggle)", kBpt},
    {26, "b-", "[%A]", "Delete breakpoint(s)", kBpt},
    {27, "ba+", "", "Enable automatic breakpoints", kBpt},
    {28, "ba-", "", "Disable automatic breakpoints", kBpt},

    {255, "c", "", "Cortex", nullptr},
    {83, "cs", "", "Display Cortex system registers", nullptr},
    {89, "cn", "", "Display Cortex NVIC registers", nullptr},

    {255, "x", "", "LMX510x", nullptr},
    {34, "xp", "", "Display LMX510x protection word", nullptr},
    {35, "xb", "%N %N %N", "Set LMX510x protection word", nullptr},
    {36, "xe", "", "Erase LMX510x internal flash", nullptr},
    {37, "xi", "", "Erase LMX510x information blocks", nullptr},

    {255, "8", "", "SC14xxx/DA14xxx", nullptr},
    {38, "8p", "", "Display SC144xx information", nullptr},
    {42, "8c", "[%D]", "Display SC144xx clocks", nullptr},
    {43, "8r", "", "Display SC144xx ports", nullptr},
    {41, "8t", "[%P]", "Display CR16C+ trace buffer", nullptr},
    {44, "8a", "[%A] [%N]", "Display CR16C+ cache", nullptr},
    {39, "8e", "", "Erase SC144xx internal flash", nullptr},
    {40, "8i", "", "Erase SC144xx information blocks", nullptr},
    {90, "dp", "", "DA14xxx power options", nullptr},
    {95, "dl", "", "DA14xxx LDO information", nullptr},

    {255, "m", "", "MIPS", nullptr},
    {91, "mcp0", "", "Display CP0 registers", nullptr},
    {92, "mtlb", "", "Display TLB registers", nullptr},

    {255, "f", "", "Flash", nullptr},
    {19, "fi", "", "Flash identification", nullptr},
    {20, "fe", "", "Erase flash", nullptr},
    {21, "ft", "", "Display flash types", nullptr},

    {255, "j", "", "JTAG", nullptr},
    {11, "js", "%N %N", "JTAG pin control", nullptr},

    {255, "o", "", "OS", nullptr},
    {46, "oh", "", "Display OS heap", nullptr},
    {47, "ohc", "", "Clear OS heap timestamps", nullptr},
    {48, "oht", "[%D]", "Display OS heap, with timestamps", nullptr},
    {49, "of", "", "Display OS DAX timers", nullptr},
    {50, "ot", "", "Display OS WEX timers", nullptr},
    {51, "om", "", "Display OS WEX mails", nullptr},
    {52, "oc", "", "Display system clock manager variables", nullptr},
    {53, "op", "", "Display OS program trace", nullptr},
    {87, "oi", "", "Display OS interrupt profiling", nullptr},

    {255, "xt", "", "Xtensa/Tensilica", nullptr},
    {97, "xtsr", "", "Display Xtensa special registers", nullptr},
    {98, "xtwr", "", "Display Xtensa windowed registers", nullptr},

    {255, "?", "", "Miscellaneous", nullptr},
    {54, "q", "", "Quit", nullptr},
    {84, "qd", "", "Quit and detach", nullptr},
    {55, "?", "[%P]", "Show help", "help"},
    {45, "<", "%P", "Execute script", "left"},

    {255, "!", "", "Zorvan Debugging", nullptr},
    {56, "!xf", "%N", "Set LMX510x frequency", kDbg},
    {57, "!xc", "", "Enable LMX510x clock output on ENV1 pin", kDbg},
    {58, "!fp", "", "Flash-load preparation sequence", kDbg},
    {59, "!uf-", "", "Disassemble all modules", kDbg},
    {60, "!uf", "%P", "Disassemble module", kDbg},
    {61, "!ur", "[%A] [%N]", "Disassemble memory area", kDbg},
    {62, "!a+", "", "Enable auto polling", kDbg},
    {63, "!a-", "", "Disable auto polling", kDbg},
    {85, "!cfi", "", "Display flash CFI data", kDbg},
    {65, "!m+", "", "Enable memory map", kDbg},
    {66, "!m-", "", "Disable memory map", kDbg},
    {67, "!sdis", "[%N]", "Set SDI+ syncronization flags", kDbg},
    {68, "!sdif", "[%N]", "Set SDI+ automatic freeze", kDbg},
    {69, "!sdib", "[%N]", "SDI+ break in", kDbg},
    {70, "!sdi", "", "Display SDI+ registers", kDbg},
    {71, "!8fe", "", "Set SC144xx frequency for external flash", kDbg},
    {72, "!8fi", "", "Set SC144xx frequency for internal flash", kDbg},
    {73, "!8fc", "%N", "Set SC144xx OWI frequency", kDbg},
    {74, "!eicer", "%N %N", "Set EICE register", kDbg},
    {75, "!eice", "", "Display EICE register", kDbg},
    {76, "!nt", "", "Display Infineon trace buffer", kDbg},
    {77, "!nf", "[%N]", "Set Infineon flags", kDbg},
    {78, "!nd", "", "Disable Infineon JTAG", kDbg},
    {79, "!nj", "", "Reset Infineon JTAG", kDbg},
    {81, "!fe", "", "Force Chip Erase", kDbg},
    {82, "!swdr", "", "Display SWD registers", kDbg},
    {93, "!swdb", "[%N]", "SWD break in", kDbg},
    {86, "!dm", "", "Display debug monitor", kDbg},
    {94, "!k2xe", "", "K2X Flash Mass Erase", kDbg},
    {99, "!xtbr", "[%N]", "Xtensa break in", kDbg},

    {255, ".", "", "Plugins", nullptr},
    {0, nullptr, nullptr, nullptr, nullptr},
};
// The end row is left out of the count, so loops over kBuiltinRows never meet its null name.
constexpr size_t kBuiltinRows = sizeof kBuiltin / sizeof kBuiltin[0] - 1;
// Adding or removing a row means changing this number and the message with it: 16 + 96 + 1 = 113.
static_assert(sizeof kBuiltin / sizeof kBuiltin[0] == 113, "16 headers, 96 commands and the end row");

// The id decides, not the name, because one name can serve both a header and a command, as "b" and
// "v" do.
bool IsHeader(const ZvCommandEntry& E) { return E.Command->Id == kCommandHeaderId; }

// Despite its name this gives the system's local 8-bit encoding. The bytes are what gets compared
// with table names and handed to the number and address readers.
QByteArray Latin(const QString& S) { return S.toLocal8Bit(); }

// Outside text (a command line, a word of one) as a printed line names it: one line that shows
// every character for what it is, in the order it runs, at most Max characters (ZvOneLine).
std::string Shown(const QString& Text, int Max) { return ZvOneLine(Text, Max).toStdString(); }

// A decimal or hexadecimal number of at most 32 bits: the whole word, every byte of it
// read (a NUL inside the word is no end of it).
bool IsNumber(const QString& Word, int Base, uint32_t* Value) {
  // The view carries the length explicitly, so the reader sees the bytes after an embedded NUL
  // too. The limit 0xFFFFFFFF makes the cast below lossless, and Value stays untouched when the
  // word is refused.
  const QByteArray text = Latin(Word);
  uint64_t value = 0;
  if (!ReadNumberWord(std::string_view(text.constData(), size_t(text.size())), Base, 0xFFFFFFFFu, &value)) return false;
  *Value = uint32_t(value);
  return true;
}

QString HelpTopicOf(const ZvCommandDef* C) { return QString::fromLatin1(C->HelpTopic ? C->HelpTopic : C->Name); }

void PrintFormat(const ZvCommandDef* C) { ZvPrint("Format: %s %s\n", C->Name, ReadableFormat(C->Args).c_str()); }

void PrintGroupLine(const ZvCommandEntry& E) {
  if (IsHeader(E))
    ZvPrint("%s:\n", E.Command->Help);
  else
    ZvPrint("  %s\t%s\n", E.Command->Name, E.Command->Help);
}
}  // namespace

// The array is static, so the pointer stays valid for the whole run. Count may be null and leaves
// out the end row.
const ZvCommandDef* BuiltinCommands(size_t* Count) {
  if (Count) *Count = kBuiltinRows;
  return kBuiltin;
}

void BuildCommandTable() {
  // A filled list is left as it is, which makes repeated calls harmless. Rows registered after the
  // first build therefore appear only after ResetCommandTable and another build.
  if (!ZvCommands.empty()) return;
  for (size_t i = 0; i < kBuiltinRows; ++i) ZvCommands.push_back({&kBuiltin[i], nullptr});
  for (const auto& [group, row] : AddedCommandRows()) {
    auto header = FindCommand(QString::fromStdString(group), true);
    // The search also returns commands, so a hit must be checked to be a header before rows are
    // placed below it. A row without its group is reported and skipped, and the others still go
    // in.
    if (header == ZvCommands.end() || !IsHeader(*header)) {
      ZvInternalError(__FILE__, __LINE__, "a command row for a group the table lacks");
      continue;
    }
    // Walks to the next header or the end of the list, so added rows follow the group's existing
    // ones and keep their own order among themselves.
    auto at = std::next(header);
    while (at != ZvCommands.end() && !IsHeader(*at)) ++at;
    ZvCommands.insert(at, {row, nullptr});
  }
}

void BuildCommands() { BuildCommandTable(); }

// Drops the merged plug-in rows as well; after a rebuild they have to be merged again.
void ResetCommandTable() { ZvCommands.clear(); }

namespace {
// A static inside a function is created on first use, so an outcome can be set even while other
// files' globals are still being initialised.
std::map<std::string, std::string>& AddressRefusalOutcomes() {
  static std::map<std::string, std::string> outcomes;
  return outcomes;
}
}  // namespace

// Outcome is printed between "; " and a full stop, so it should be a clause without its own end
// mark. Setting the same name again replaces the earlier text.
void SetAddressRefusalOutcome(const char* Name, const char* Outcome) { AddressRefusalOutcomes()[Name] = Outcome; }

// Only the typed name is lowered, so a row must have a lower-case name to be found. The first
// match in list order wins: "b" with headers gives the Breakpoints header, and without them the
// command that sets a breakpoint.
ZvCommandList::iterator FindCommand(const QString& Name, bool WithHeaders) {
  QByteArray name = Latin(Name.toLower());
  for (auto it = ZvCommands.begin(); it != ZvCommands.end(); ++it) {
    if (!WithHeaders && IsHeader(*it)) continue;
    if (std::strcmp(it->Command->Name, name.constData()) == 0) return it;
  }
  return ZvCommands.end();
}

// The row pointers are stored with their Owner, which later routes the call to that plug-in.
// Headers in Commands steer where the rows after them go.
void MergePluginCommands(Zv4PlugInterface* Owner, const QList<const ZvCommandDef*>& Commands) {
  auto plugins = FindCommand(".", true);
  if (plugins == ZvCommands.end()) {
    ZvInternalError(__FILE__, __LINE__, "ci != ZvCommands.end()");
    return;
  }
  // Rows that come before any header go directly below ".", ahead of those merged there by an
  // earlier call.
  auto at = std::next(plugins);
  for (const ZvCommandDef* def : Commands) {
    // Null entries, rows without a name and rows with id 0, the id of the built-in end row, are
    // passed over.
    if (!def || !def->Name || def->Id == 0) continue;
    if (def->Id == kCommandHeaderId) {
      auto group = FindCommand(QString::fromLatin1(def->Name), true);
      // A header the list already has is not inserted twice. The insertion point moves to the end
      // of that group, so the rows that follow extend it; a new header is inserted like a row.
      if (group != ZvCommands.end() && IsHeader(*group)) {
        at = std::next(group);
        while (at != ZvCommands.end() && !IsHeader(*at)) ++at;
        continue;
      }
    }
    // Stepping past the new row keeps the plug-in's order, and taking the position from insert's
    // result avoids relying on an older iterator.
    at = std::next(ZvCommands.insert(at, {def, Owner}));
  }
}

// "%A [%N]" becomes "address [number]". Brackets, spaces and unknown letters pass through
// unchanged, a null format gives an empty text, and a lone '%' at the end is kept because p[1] is
// then the terminator.
std::string ReadableFormat(const char* Args) {
  std::string out;
  for (const char* p = Args ? Args : ""; *p; ++p) {
    if (*p == '%' && p[1]) {
      switch (*++p) {
        case 'A': out += "address"; break;
        case 'S': out += "size"; break;
        case 'V': out += "value"; break;
        case 'N':
        case 'D': out += "number"; break;
        case 'P': out += "parameter"; break;
        default: out += '%', out += *p; break;
      }
    } else {
      out += *p;
    }
  }
  return out;
}

// The space takes the low 32 bits and the address the high 32: space 1 with address 0x1234 gives
// 0x0000123400000001. Casting Space to uint32_t first keeps a negative value from spreading its
// sign bits into the address.
uint64_t PackLocation(int32_t Space, uint32_t Address) { return uint64_t(uint32_t(Space)) | uint64_t(Address) << 32; }
int32_t ArgSpace(const QVariant& Location) { return int32_t(uint32_t(Location.toULongLong())); }
uint32_t ArgAddress(const QVariant& Location) { return uint32_t(Location.toULongLong() >> 32); }
// An optional argument that was not typed has no entry in Args, so handlers get Default through
// the index check.
uint32_t ArgNumber(const ZvCommandArgs& Args, int Index, uint32_t Default) {
  return Index < Args.size() ? Args[Index].toUInt() : Default;
}

// Walks the format and the words side by side; Words[0] is the command's name, so arguments start
// at index 1. With "%A [%N]", the words "v 1000 20" give a packed location and 0x20 = 32, while "v
// 1000" gives the location alone. On failure a reason has been shown and Args may already hold
// earlier arguments, so the caller must not run the command.
bool ParseArguments(const ZvCommandDef* Command, const QStringList& Words, ZvCommandArgs& Args) {
  bool optional = false;
  int word = 0;
  for (const char* p = Command->Args ? Command->Args : ""; *p; ++p) {
    if (*p == '[') {
      optional = true;
      continue;
    }
    if (*p == ' ' || *p == ']') {
      optional = false;
      continue;
    }
    if (*p != '%') continue;
    ++word;
    if (word >= Words.size()) {
      // The first missing optional word ends the parse, since no later word can exist either. No
      // word is left over here, so skipping the check at the end loses nothing.
      if (optional) return true;
      ZvPrint("Error: One or more required parameters are missing.\n");
      PrintFormat(Command);
      return false;
    }
    const QString& text = Words[word];
    QByteArray bytes = Latin(text);
    uint32_t value = 0;
    switch (p[1]) {
      case 'A': {
        // The whole word is the address, in a space the CPU has; the command checks the
        // length it works on.
        TargetRange range;
        std::string error;
        if (!ParseTargetRange(std::string_view(bytes.constData(), size_t(bytes.size())), RangeRules{},
                              InterpreterResolveMode(kResolveAsk), &range, &error)) {
          // (No line when the candidates of an ambiguous name were listed.)
          const auto outcome = AddressRefusalOutcomes().find(Command->Name);
          // The registered outcome tells the user what the refusal means for this particular
          // command; without one the bare reason is printed. The precision cuts a long reason at
          // 400 bytes.
          if (!error.empty() && outcome != AddressRefusalOutcomes().end())
            ZvPrint("Error: %.400s; %s.\n", error.c_str(), outcome->second.c_str());
          else if (!error.empty())
            ZvPrint("%.400s\n", error.c_str());
          return false;
        }
        Args.append(QVariant(qulonglong(PackLocation(range.Space(), range.First()))));
        break;
      }
      case 'D':
      case 'N':
      case 'S':
      case 'V': {
        // Only 'D' reads decimal: "8c 16" passes 16, but "be 16" passes 0x16 = 22. The readable
        // format shows "number" for both 'D' and 'N'.
        bool decimal = p[1] == 'D';
        if (!IsNumber(text, decimal ? 10 : 16, &value)) {
          ZvPrintText(std::string(decimal ? "Invalid decimal number: '" : "Invalid hex number: '") + Shown(text, 255) +
                      "'\n");
          return false;
        }
        Args.append(QVariant(uint(value)));
        break;
      }
      case 'P': Args.append(QVariant(text)); break;
      default: break;
    }
    // Skips the type letter. The test keeps a format ending in '%' from stepping over its
    // terminator, after which the loop would read past the text.
    if (p[1]) ++p;
  }
  // Words the format has no place for are not dropped in silence: the command does not run.
  if (word + 1 < Words.size()) {
    // For "g- now" the format is empty, so word is still 0 and the rest is "now".
    const QString rest = QStringList(Words.mid(word + 1)).join(' ');
    ZvPrintText("Error: Too many parameters: '" + Shown(rest, 200) + "'. Format: " + Command->Name + " " +
                ReadableFormat(Command->Args) + "\n");
    return false;
  }
  return true;
}

// Quotes group text and are themselves removed: a"b c"d is the single word "ab cd". An unclosed
// quote runs to the end of the line.
QStringList SplitCommandWords(const QString& Line) {
  QStringList words;
  QString word;
  bool inWord = false, quoted = false;
  for (const QChar c : Line) {
    if (quoted) {
      if (c == '"')
        quoted = false;
      else
        word += c;
    } else if (c == '"') {
      // Setting inWord here makes "" count as an empty word, so an argument can be given as empty
      // text.
      quoted = inWord = true;
    } else if (c.isSpace()) {
      if (inWord) words << word;
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words << word;
  return words;
}

// The order matters: refusal and the busy check come before the echo, and the arguments are parsed
// last because resolving an ambiguous address may ask the user.
void ExecuteCommandLine(const QString& Line) {
  if (OutputWindow) OutputWindow->HintText->hide();
  if (Line.isEmpty()) return;
  // A line that is not what it looks like runs nothing: one line says why.
  if (CommandLineRefused(Line)) return;
  QString simplified = Line.simplified();
  // One command at a time: a line typed while another command still works (it lets
  // events run) is refused, whole, with one line.
  if (ZvBusy()) {
    ZvPrintText("\"" + ZvBusyWhat() + "\" still runs: \"" + Shown(simplified, 200) + "\" was not started.\n");
    return;
  }
  ZvPrintText(">" + Shown(simplified, 400) + "\n");  // a long line is cut, not joined to the next
  // Splits the line as typed, not the simplified copy, which would have collapsed the spaces
  // inside quotes.
  const QStringList words = SplitCommandWords(Line);
  if (words.isEmpty()) return;
  auto it = FindCommand(words[0], false);
  if (it == ZvCommands.end()) {
    ZvPrint("Unknown command. Use ? for help.\n");
    return;
  }
  ZvCommandArgs args;
  if (!ParseArguments(it->Command, words, args)) return;
  RunCommand(*it, args);
}

// Prints the reason itself, so a caller only has to return on true. Whole selects which of the two
// checks applies; an empty reason means the line is accepted.
bool CommandLineRefused(const QString& Line, bool Whole, const char* What) {
  const std::string why = Whole ? CommandLineRefusal(Line) : CommandTextRefusal(Line);
  if (why.empty()) return false;
  ZvPrint("%s\n", CommandRefusalLine(Line, why, What).c_str());
  return true;
}

// The command goes through the output window's input like a typed line. Without a window it is
// announced but not typed, and the approval for Scripts is passed on only while the typed line's
// Return is still pending.
void TypeStartupCommand(const QString& Command, const PlayedScripts& Scripts) {
  if (CommandLineRefused(Command, true, "the startup command")) return;
  ZvPrintText("Executing startup command \"" + Shown(Command, 400) + "\"\n");
  if (!OutputWindow) return;
  OutputWindow->TypeCommand(Command.toUtf8().constData());
  if (OutputWindow->ReturnPending) ScriptPlayApproved(Command, Scripts);
}

void RunCommand(const ZvCommandEntry& Entry, const ZvCommandArgs& Args) {
  // Started from elsewhere (a remote request, a plug-in) while a command works: it waits
  // for that command's end.
  if (ZvBusy()) {
    // Entry and Args are captured by copy, because the caller's objects may be gone when the
    // command finally runs. The call then starts from the top, so it waits again if another
    // command has become busy meanwhile.
    ZvWhenIdle([Entry, Args] { RunCommand(Entry, Args); });
    return;
  }
  // Marks the program busy until this function returns, on each path below. The name is what
  // ExecuteCommandLine shows when it refuses a second line.
  const ZvBusyScope busy(Entry.Command->Name);
  if (Entry.Owner) {
    RunPluginCommand(Entry.Owner, Entry.Command->Id, Args);
    return;
  }
  // Rows without an owner are matched to a handler by name at each run, so a handler may be
  // registered after the list was built; the row's id plays no part.
  if (const ZvCommandHandler* handler = FindCommandHandler(Entry.Command->Name))
    (*handler)(Args);
  else
    PrintCommandNotAvailable(Entry.Command->Name);
}

void PrintCommandNotAvailable(const char* Name) {
  ZvPrint("Command \"%s\" is not available in this build.\n", Name);
}

// A command prints its format and a header prints its whole group, so "bd" gives "Format: bd
// address [number]" and "b" lists the breakpoint commands. An empty or unknown topic falls through
// to the complete list.
void ShowHelp(const QString& Topic) {
  if (!Topic.isEmpty()) {
    auto it = FindCommand(Topic, true);
    if (it != ZvCommands.end()) {
      if (!IsHeader(*it)) {
        PrintFormat(it->Command);
        return;
      }
      PrintGroupLine(*it);
      for (++it; it != ZvCommands.end() && !IsHeader(*it); ++it) PrintGroupLine(*it);
      return;
    }
  }
  for (const ZvCommandEntry& e : ZvCommands) PrintGroupLine(e);
}

// An empty Html tells UpdateCommandHint to hide the view, which is the answer for empty input and
// while a script runs.
CommandHintText CommandHint(const QString& Input) {
  CommandHintText hint;
  if (Input.isEmpty() || ScriptRunning()) return hint;
  QString lower = Input.toLower();
  QStringList words = lower.split(' ', Qt::SkipEmptyParts);
  // A space after the first word means the name is complete, so only an exact match counts. In the
  // built-in table "b" matches eight commands by prefix, while "b " matches just the one.
  bool exact = words.size() >= 2 || lower.endsWith(' ');
  QString first = words.isEmpty() ? QString() : words[0];
  QList<const ZvCommandDef*> matches;
  if (!first.isEmpty()) {
    QByteArray name = Latin(first);
    for (const ZvCommandEntry& e : ZvCommands) {
      if (IsHeader(e)) continue;
      if (exact) {
        if (std::strcmp(e.Command->Name, name.constData()) == 0) {
          matches << e.Command;
          break;
        }
      } else if (std::strncmp(e.Command->Name, name.constData(), size_t(name.size())) == 0) {
        matches << e.Command;
      }
    }
  }
  // Names need escaping because the "<" command would otherwise be read as the start of a tag. The
  // link carries the help topic, which can differ from the name shown.
  auto link = [](const ZvCommandDef* C) {
    return QString("<a href=\"Zv4:CommandHelp:%1\">%2</a> %3")
        .arg(ZvHtmlEscape(HelpTopicOf(C)), ZvHtmlEscape(QString::fromLatin1(C->Name)), ZvHtmlEscape(QString::fromLatin1(C->Help)));
  };
  if (matches.isEmpty()) {
    // The input is the user's own text, so it is escaped before it becomes part of the HTML.
    hint.Html = QString("\"<b>%1</b>\" Unknown command").arg(ZvHtmlEscape(Input));
    hint.Lines = 2;
  } else if (matches.size() == 1) {
    const ZvCommandDef* c = matches[0];
    hint.Html = link(c);
    hint.Lines = 2;
    if (c->Args && *c->Args) {
      hint.Html += QString("<br>Format: <b>%1</b> %2")
                       .arg(ZvHtmlEscape(QString::fromLatin1(c->Name)),
                            ZvHtmlEscape(QString::fromStdString(ReadableFormat(c->Args))));
      hint.Lines = 3;
    }
  } else {
    for (int i = 0; i < matches.size(); ++i) {
      hint.Html += link(matches[i]);
      if (i + 1 < matches.size()) hint.Html += "<br>";
    }
    // Lines is one more than the rows shown, here as in the cases above: eight matches ask for
    // nine lines.
    hint.Lines = int(matches.size()) + 1;
  }
  return hint;
}

void UpdateCommandHint(const QString& Input) {
  if (!OutputWindow) return;
  QTextBrowser* view = OutputWindow->HintText;
  CommandHintText hint = CommandHint(Input);
  if (hint.Html.isEmpty()) {
    view->hide();
    return;
  }
  view->clear();
  view->insertHtml(hint.Html);
  view->show();
  // Nine lines is the most the view grows to, however many commands match, so a one-letter prefix
  // cannot take over the window.
  int lines = std::min(hint.Lines, 9);
  view->setFixedHeight(lines * QFontMetrics(view->font()).height());
}
