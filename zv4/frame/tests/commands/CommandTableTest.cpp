// The command table and interpreter, typed into the real output window: argument formats
// and their errors, help and "?" listings, the live hint, the history and plug-in rows.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <cstring>
#include <set>

#include "CommandTestSupport.h"
#include "OutputHarness.h"
#include "ProbeBinding.h"
#include "ZvAddressExpr.h"
#include "ZvCommandHooks.h"
#include "ZvConfig.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvScript.h"

namespace {

// A plug-in's command list, and what its Execute received.
struct PluginCall {
  uint32_t Id;
  ZvCommandArgs Args;
};
std::vector<PluginCall> PluginCalls;
auto* const kFakeOwner = reinterpret_cast<Zv4PlugInterface*>(0x1000);

const ZvCommandDef kPluginRows[] = {
    {0x100, ".catf", "%P %P", "Analyse a crash log file", nullptr},
    {255, "b", "", "Breakpoints", nullptr},
    {0x101, "bx", "%A [%N]", "Plug-in breakpoint", nullptr},
    {255, "zz", "", "New group", nullptr},
    {0x102, "zz1", "%D", "First of the new group", nullptr},
};

class CommandTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetConfigRecord();
    ZvConfig.MaxAddress = 0xFFFFFFFF;
    CodeSpace = 1;
    PluginCalls.clear();
    Out = std::make_unique<OutputHarness>();
    RunPluginCommand.Set([](Zv4PlugInterface* Owner, uint32_t Id, const ZvCommandArgs& Args) {
      EXPECT_EQ(Owner, kFakeOwner);
      PluginCalls.push_back({Id, Args});
    });
  }
  void TearDown() override {
    Out.reset();
    ResetRegistries();
  }
  void MergePlugin() {
    QList<const ZvCommandDef*> rows;
    for (const ZvCommandDef& d : kPluginRows) rows << &d;
    MergePluginCommands(kFakeOwner, rows);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const ZvCommandEntry& e : ZvCommands) out.push_back(e.Command->Name);
    return out;
  }
  std::unique_ptr<OutputHarness> Out;
};

TEST_F(CommandTableTest, TheBuiltInTableHasItsGroupsAndRows) {
  size_t count = 0;
  const ZvCommandDef* rows = BuiltinCommands(&count);
  ASSERT_EQ(count, 112u);
  EXPECT_EQ(rows[count].Id, 0u) << "the end row";
  int headers = 0;
  std::set<uint32_t> ids;
  std::set<std::string> names;
  const ZvCommandDef* header = nullptr;
  for (size_t i = 0; i < count; ++i) {
    const ZvCommandDef& r = rows[i];
    if (r.Id == kCommandHeaderId) {
      ++headers;
      header = &r;
      continue;
    }
    ASSERT_NE(header, nullptr) << r.Name << " follows no header";
    EXPECT_TRUE(ids.insert(r.Id).second) << "id " << r.Id << " twice";
    EXPECT_TRUE(names.insert(r.Name).second) << r.Name << " twice";
    EXPECT_GE(r.Id, 1u);
    EXPECT_LE(r.Id, 99u);
    std::string topic = r.HelpTopic ? r.HelpTopic : "";
    if (!std::strcmp(header->Name, "b")) EXPECT_EQ(topic, "b") << r.Name;
    else if (!std::strcmp(header->Name, "!")) EXPECT_EQ(topic, "dbg/dbg") << r.Name;
    else if (!std::strcmp(r.Name, "?")) EXPECT_EQ(topic, "help");
    else if (!std::strcmp(r.Name, "<")) EXPECT_EQ(topic, "left");
    else EXPECT_EQ(topic, "") << r.Name;
  }
  EXPECT_EQ(headers, 16);
  EXPECT_EQ(ids.size(), 96u);
  for (uint32_t unused : {18u, 64u, 80u}) EXPECT_EQ(ids.count(unused), 0u) << unused;
  EXPECT_STREQ(rows[count - 1].Name, ".") << "the Plugins header closes the table";
  EXPECT_EQ(ZvCommands.size(), count);
}

TEST_F(CommandTableTest, ArgumentFormatsAndTheirErrors) {
  EXPECT_EQ(ReadableFormat("%A [%N]"), "address [number]");
  EXPECT_EQ(ReadableFormat("%A %S [%V]"), "address size [value]");
  EXPECT_EQ(ReadableFormat("%P %D"), "parameter number");

  struct Case {
    const char* Line;
    const char* Printed;
  } cases[] = {
      {"mf 20000", ">mf 20000\nError: One or more required parameters are missing.\nFormat: mf address size [value]\n"},
      {"  e   20000  ", ">e 20000\nError: One or more required parameters are missing.\nFormat: e address value\n"},
      {"e 20000 xyz", ">e 20000 xyz\nInvalid hex number: 'xyz'\n"},
      {"e 20000 123456789", ">e 20000 123456789\nInvalid hex number: '123456789'\n"},
      {"8c 12a", ">8c 12a\nInvalid decimal number: '12a'\n"},
      {"oht 4294967296", ">oht 4294967296\nInvalid decimal number: '4294967296'\n"},
      {"b no_such_symbol", ">b no_such_symbol\nError: Unknown identifier 'no_such_symbol'; no breakpoint set.\n"},
      {"b {fw.elf|uart}rx", ">b {fw.elf|uart}rx\nError: Image \"fw.elf\" not found; no breakpoint set.\n"},
      // What the breakpoint commands leave undone is said as their other refusals say it; a
      // command without such an outcome says the reason alone.
      {"bw SPI:0 4", ">bw SPI:0 4\nError: No SPI space on CR16C+: SPI:0; no breakpoint set.\n"},
      {"v SPI:0 4", ">v SPI:0 4\nNo SPI space on CR16C+: SPI:0\n"},
      {"nosuchcommand 1 2", ">nosuchcommand 1 2\nUnknown command. Use ? for help.\n"},
      // A JTAG pin needs an open probe.
      {"js 5 1", ">js 5 1\nCannot access ICE: No probe is open.\n"},
      {"e 20000+zz 1", ">e 20000+zz 1\nInvalid hex offset: '20000+zz'\n"},
      {"!nt", ">!nt\n"},
      {"xp", ">xp\nCommand \"xp\" is not available in this build.\n"},
  };
  for (const Case& c : cases) {
    Out->Type(c.Line);
    EXPECT_EQ(Out->Take(), c.Printed) << c.Line;
  }
  // A failed line still enters the history.
  EXPECT_TRUE(Out->Window->History().contains("e 20000 xyz"));
}

// Nothing of a line is left over: a word the parser cannot read whole, and words the
// format has no place for, refuse the line in one line before the command runs.
TEST_F(CommandTableTest, WhatCannotBeReadRefusesTheLineInOneLine) {
  const struct {
    const char* Line;
    const char* Printed;
  } cases[] = {
      {"b 20000020,4", ">b 20000020,4\nError: Address '20000020,4': cannot read ',4'; no breakpoint set.\n"},
      {"b 20000020;4", ">b 20000020;4\nError: Address '20000020;4': cannot read ';4'; no breakpoint set.\n"},
      {"el \"20000040 +8\" 1", ">el \"20000040 +8\" 1\nAddress '20000040 +8': cannot read ' +8'\n"},
      {"g 0x", ">g 0x\nInvalid hex number: '0x'\n"},
      {"el 20000050+0x 33333333", ">el 20000050+0x 33333333\nInvalid hex offset: '20000050+0x'\n"},
      {"e 20000110 1 2 3", ">e 20000110 1 2 3\nError: Too many parameters: '2 3'. Format: e address value\n"},
      {"e 20000110 0x", ">e 20000110 0x\nInvalid hex number: '0x'\n"},
      {"mf 20000000 0x10", ">mf 20000000 0x10\nCannot access ICE: No probe is open.\n"},
      {"mf 20000000 10 55 66", ">mf 20000000 10 55 66\nError: Too many parameters: '66'. Format: mf address size [value]\n"},
      {"r now", ">r now\nError: Too many parameters: 'now'. Format: r \n"},
  };
  for (const auto& c : cases) {
    Out->Type(c.Line);
    EXPECT_EQ(Out->Take(), c.Printed) << c.Line;
  }
  // A NUL inside a word ends nothing: it is a control character, and the line is refused
  // whole.
  ExecuteCommandLine(QString::fromLatin1("e 20000110\0 1", 13));
  EXPECT_EQ(Out->Take(), "Error: \"e 20000110\\u{0000} 1\" holds the control character U+0000; not run.\n");
  ExecuteCommandLine(QString::fromLatin1("e 20000110 1\0", 13));
  EXPECT_EQ(Out->Take(), "Error: \"e 20000110 1\\u{0000}\" holds the control character U+0000; not run.\n");
}

// A line keeps its words as written, whoever wrote it: the command's name matches without
// case, and file names, symbol names and other text keep theirs (a script's line was
// lowered whole unless its command was known when the script was read, so ".catf
// /tmp/Logs/Big.log" of a script read before the plug-in came opened /tmp/logs/big.log).
TEST_F(CommandTableTest, ScriptLinesKeepTheirWordsAsWritten) {
  TempDir dir;
  ScriptRun(dir.Write("case.zs", "space 0\n"
                                 ".CATF /tmp/Logs/Big.log Out.TXT\n"
                                 ".catf \"/tmp/My Logs/a;b.log\" out.txt ; a comment\n"
                                 "F Main_Loop\n"
                                 "? MF\n")
                .c_str());
  MergePlugin();  // after the script was read, as a plug-in may load after the start script
  ASSERT_TRUE(RunEventsUntil([] { return !ScriptRunning(); }));
  ASSERT_EQ(PluginCalls.size(), 2u) << Out->Output();
  EXPECT_EQ(PluginCalls[0].Args, (ZvCommandArgs{QString("/tmp/Logs/Big.log"), QString("Out.TXT")}));
  EXPECT_EQ(PluginCalls[1].Args, (ZvCommandArgs{QString("/tmp/My Logs/a;b.log"), QString("out.txt")}));
  const std::string shown = Out->Output();
  EXPECT_NE(shown.find(">F Main_Loop\nSymbol Main_Loop not found.\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find(">? MF\nFormat: mf address size [value]\n"), std::string::npos) << shown;
}

TEST_F(CommandTableTest, OverlongArgumentsAreRefusedWithTheirError) {
  // An address expression, a number and a help topic far longer than any buffer: each
  // gets its error, the lines that show them are cut with the count of what is left out
  // (each still ends its line), and nothing else happens.
  const std::string name(600, 'q');
  Out->Type(QString::fromStdString("b " + name));
  std::string shown = Out->Take();
  EXPECT_EQ(shown, ">b " + name.substr(0, 398) +
                       " \u2026 [202 more characters]\nError: Address expression longer than 255 characters; no breakpoint set.\n");
  Out->Type(QString::fromStdString("e 20000 " + std::string(400, '1')));
  shown = Out->Take();
  EXPECT_NE(shown.find("\nInvalid hex number: '1111"), std::string::npos) << shown;
  Out->Type(QString::fromStdString("? " + name));
  shown = Out->Take();
  EXPECT_EQ(shown.rfind(">? " + name.substr(0, 398) + " \u2026 [202 more characters]\n", 0), 0u) << shown;
  for (const std::string& line : SplitLines(shown)) EXPECT_LE(line.size(), 430u);
  EXPECT_EQ(Out->Window->History().size(), 3);
}

TEST_F(CommandTableTest, NamesMatchInLowerCaseAndParametersKeepTheirCase) {
  MergePlugin();
  // Words beyond the format refuse the line: the plug-in is not called.
  Out->Type("  .CATF  In.Log   Out.HTML extra words ");
  EXPECT_EQ(Out->Take(), ">.CATF In.Log Out.HTML extra words\n"
                         "Error: Too many parameters: 'extra words'. Format: .catf parameter parameter\n");
  EXPECT_TRUE(PluginCalls.empty());
  Out->Type("  .CATF  In.Log   Out.HTML ");
  EXPECT_EQ(Out->Take(), ">.CATF In.Log Out.HTML\n");
  ASSERT_EQ(PluginCalls.size(), 1u);
  EXPECT_EQ(PluginCalls[0].Id, 0x100u);
  ASSERT_EQ(PluginCalls[0].Args.size(), 2);
  EXPECT_EQ(PluginCalls[0].Args[0].toString(), "In.Log");
  EXPECT_EQ(PluginCalls[0].Args[1].toString(), "Out.HTML");
  // An address and an optional number: a location (space low, address high) and a uint.
  Out->Type("BX 1234 ff");
  ASSERT_EQ(PluginCalls.size(), 2u);
  ASSERT_EQ(PluginCalls[1].Args.size(), 2);
  EXPECT_EQ(PluginCalls[1].Args[0].userType(), QMetaType::ULongLong);
  EXPECT_EQ(ArgSpace(PluginCalls[1].Args[0]), 1);
  EXPECT_EQ(ArgAddress(PluginCalls[1].Args[0]), 0x1234u);
  EXPECT_EQ(PluginCalls[1].Args[1].userType(), QMetaType::UInt);
  EXPECT_EQ(PluginCalls[1].Args[1].toUInt(), 0xFFu);
  // An optional part not typed is absent; a decimal stays decimal.
  Out->Type("bx 10");
  ASSERT_EQ(PluginCalls.size(), 3u);
  EXPECT_EQ(PluginCalls[2].Args.size(), 1);
  Out->Type("zz1 0100");
  ASSERT_EQ(PluginCalls.size(), 4u);
  EXPECT_EQ(PluginCalls[3].Args[0].toUInt(), 100u);
}

TEST_F(CommandTableTest, HelpListsGroupsFormatsAndEverything) {
  Out->Type("? b");
  EXPECT_EQ(Out->Take(),
            ">? b\nBreakpoints:\n  b\tSet PC breakpoint\n  bd\tSet data breakpoint\n  br\tSet read breakpoint\n"
            "  bw\tSet write breakpoint\n  be\tBreakpoint enable/disable (toggle)\n  b-\tDelete breakpoint(s)\n"
            "  ba+\tEnable automatic breakpoints\n  ba-\tDisable automatic breakpoints\n");
  Out->Type("? f");
  EXPECT_EQ(Out->Take(), ">? f\nFormat: f parameter\n") << "the command f comes before the Flash header";
  Out->Type("? mf");
  EXPECT_EQ(Out->Take(), ">? mf\nFormat: mf address size [value]\n");
  Out->Type("? xyz");
  std::vector<std::string> lines = SplitLines(Out->Take());
  ASSERT_EQ(lines.size(), 1u + 112u);
  EXPECT_EQ(lines[1], "Symbol Database:");
  EXPECT_EQ(lines[2], "  f\tFind nearest symbol");
  EXPECT_EQ(lines.back(), "Plugins:");
  Out->Type("?");
  EXPECT_EQ(SplitLines(Out->Take()).size(), 1u + 112u);

  MergePlugin();
  Out->Type("? .");
  EXPECT_EQ(Out->Take(), ">? .\nPlugins:\n  .catf\tAnalyse a crash log file\n");
  Out->Type("? zz");
  EXPECT_EQ(Out->Take(), ">? zz\nNew group:\n  zz1\tFirst of the new group\n");
}

TEST_F(CommandTableTest, PluginRowsJoinTheirGroups) {
  MergePlugin();
  std::vector<std::string> names = Names();
  auto at = [&](const std::string& N) { return std::find(names.begin(), names.end(), N) - names.begin(); };
  // Without a header of its own: right after "Plugins".
  EXPECT_EQ(at(".catf"), at(".") + 1);
  // Under a repeated header: at the end of that group, before the next header; what
  // follows goes on from there (a new header with its commands).
  EXPECT_EQ(at("bx"), at("ba-") + 1);
  EXPECT_EQ(names[size_t(at("bx") + 1)], "zz");
  EXPECT_EQ(names[size_t(at("bx") + 2)], "zz1");
  EXPECT_EQ(names[size_t(at("bx") + 3)], "c");
  EXPECT_EQ(ZvCommands.size(), 112u + 4u) << "the repeated header is not inserted";
  // A second plug-in whose list starts with a new header: after "Plugins", at the end.
  static const ZvCommandDef kMore[] = {{255, "yy", "", "Another group", nullptr}, {0x200, "yy1", "", "One", nullptr}};
  MergePluginCommands(kFakeOwner, {&kMore[0], &kMore[1]});
  names = Names();
  EXPECT_EQ(names[names.size() - 4], ".");
  EXPECT_EQ(names[names.size() - 3], "yy");
  EXPECT_EQ(names[names.size() - 2], "yy1");
  EXPECT_EQ(names.back(), ".catf") << "the first plug-in's row stays last";
  // Lookups skip headers unless asked for them.
  EXPECT_EQ(FindCommand("ZZ", false), ZvCommands.end());
  EXPECT_NE(FindCommand("ZZ", true), ZvCommands.end());
}

TEST_F(CommandTableTest, TheLiveHintFollowsTheInput) {
  QTextBrowser* hint = Out->Window->HintText;
  EXPECT_TRUE(hint->isHidden());
  Out->Keys("b");
  EXPECT_FALSE(hint->isHidden());
  CommandHintText h = CommandHint("b");
  EXPECT_EQ(h.Lines, 9);
  EXPECT_EQ(h.Html.count("<a href=\"Zv4:CommandHelp:b\">"), 8) << "the eight commands that begin with b";
  EXPECT_EQ(hint->toPlainText().count('\n'), 7);
  const int line = QFontMetrics(hint->font()).height();
  EXPECT_EQ(hint->height(), 9 * line);

  Out->Keys(" ");
  h = CommandHint("b ");
  EXPECT_EQ(h.Html, "<a href=\"Zv4:CommandHelp:b\">b</a> Set PC breakpoint<br>Format: <b>b</b> address [number]");
  EXPECT_EQ(h.Lines, 3);
  EXPECT_EQ(hint->height(), 3 * line);
  EXPECT_EQ(hint->toPlainText(), "b Set PC breakpoint\nFormat: b address [number]");

  h = CommandHint("q");
  EXPECT_EQ(h.Lines, 3) << "q and qd";
  h = CommandHint("qd x");
  EXPECT_EQ(h.Html, "<a href=\"Zv4:CommandHelp:qd\">qd</a> Quit and detach");
  EXPECT_EQ(h.Lines, 2);
  h = CommandHint("< a");
  EXPECT_EQ(h.Html, "<a href=\"Zv4:CommandHelp:left\">&lt;</a> Execute script<br>Format: <b>&lt;</b> parameter");
  h = CommandHint("x<y");
  EXPECT_EQ(h.Html, "\"<b>x&lt;y</b>\" Unknown command");
  EXPECT_EQ(h.Lines, 2);

  // Return hides it; an empty input hides it.
  Out->Type("");
  EXPECT_TRUE(hint->isHidden());
  EXPECT_TRUE(CommandHint("").Html.isEmpty());
}

TEST_F(CommandTableTest, HistoryKeepsSixteenTypedLines) {
  for (int i = 1; i <= 20; ++i) Out->Type(QString("? x%1").arg(i));
  QStringList expected;
  for (int i = 5; i <= 20; ++i) expected << QString("? x%1").arg(i);
  EXPECT_EQ(Out->Window->History(), expected);
  EXPECT_EQ(Out->Window->CommandCombo->currentText(), "");
  // A line typed by the program runs but is not kept.
  Out->Clear();
  Out->Window->TypeCommand("? q");
  Out->Settle();
  EXPECT_EQ(Out->Take(), ">? q\nFormat: q \n");
  expected.removeFirst();
  EXPECT_EQ(Out->Window->History(), expected);
}

TEST_F(CommandTableTest, TabCompletesFromTheSymbolBrowserAndTheLineRuns) {
  // A symbol browser that answers at once with the symbol the user picked.
  static QString searched;
  OutputWindowHooks.BrowseFindText.Set([](const QString& Word) {
    searched = Word;
    ZvCustomEvent* answer = new ZvCustomEvent(kZvCompleteCommand);
    answer->Text = "util_checksum";
    ZvPostEvent(answer);
    return true;
  });
  Out->Keys("w util_ch");
  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
  QCoreApplication::sendEvent(Out->Window->CommandCombo, &tab);
  Out->Settle();
  EXPECT_EQ(searched, "util_ch");
  EXPECT_EQ(Out->Window->CommandCombo->currentText(), "w util_checksum");
  Out->Type("");
  EXPECT_EQ(Out->Take(), ">w util_checksum\nCommand \"w\" is not available in this build.\n");
  EXPECT_EQ(Out->Window->History(), QStringList{"w util_checksum"});
}
}  // namespace

namespace {
TEST_F(CommandTableTest, ComponentRowsJoinTheEndOfTheirGroupBeforePluginRows) {
  static const ZvCommandDef kRows[] = {
      {0x300, "cz", "%N", "Added to Cortex", nullptr},
      {0x301, "bz", "", "Added to Breakpoints", nullptr},
  };
  static std::vector<uint32_t> got;
  got.clear();
  AddCommand("c", &kRows[0], [](const ZvCommandArgs& A) { got.push_back(ArgNumber(A, 0)); });
  AddCommand("b", &kRows[1], [](const ZvCommandArgs&) { got.push_back(0xB2); });
  ResetCommandTable();
  BuildCommandTable();
  MergePlugin();
  std::vector<std::string> names = Names();
  auto at = [&](const std::string& N) { return std::find(names.begin(), names.end(), N) - names.begin(); };
  EXPECT_EQ(at("cz"), at("cn") + 1);
  EXPECT_EQ(names[size_t(at("cz") + 1)], "x") << "the next group's header follows";
  EXPECT_EQ(at("bz"), at("ba-") + 1);
  EXPECT_EQ(at("bx"), at("bz") + 1) << "a plug-in's row of the group comes after the component's";
  EXPECT_EQ(ZvCommands.size(), 112u + 2u + 4u);

  Out->Type("? c");
  EXPECT_EQ(Out->Take(), ">? c\nCortex:\n  cs\tDisplay Cortex system registers\n  cn\tDisplay Cortex NVIC registers\n"
                         "  cz\tAdded to Cortex\n");
  Out->Type("cz 12");
  Out->Type("bz");
  Out->Type("cs");
  EXPECT_EQ(got, (std::vector<uint32_t>{0x12, 0xB2}));
  EXPECT_EQ(Out->Take(), ">cz 12\n>bz\n>cs\nCommand \"cs\" is not available in this build.\n");
  // A row of the table whose operation a component adds: one handler, found by name.
  AddCommandHandler("cs", [](const ZvCommandArgs&) { got.push_back(0xC5); });
  Out->Type("cs");
  EXPECT_EQ(got.back(), 0xC5u);
  EXPECT_EQ(Out->Take(), ">cs\n");
}

TEST_F(CommandTableTest, SharedChipCommandsRunTheConnectedFamilysHandler) {
  struct Case {
    const char* Command;
    ChipFamily Family;
    const char* Handler;
  } cases[] = {
      {"8c", ChipFamily::Da14xxx, "8c:da14xxx"},       {"8c", ChipFamily::Da1469x, "8c:da1469x"},
      {"8r", ChipFamily::Sc144xxMips, "8r:sc14xxx-mips"}, {"8r", ChipFamily::Sc144xx, "8r:sc144xx"},
      {"8t", ChipFamily::Da14xxx, "8t:da14xxx"},       {"8t", ChipFamily::Sc144xxMips, "8t:cr16c"},
      {"8a", ChipFamily::Da1469x, "8a:cr16c"},         {"8a", ChipFamily::Sc144xx, "8a:cr16c"},
  };
  for (const Case& c : cases) EXPECT_EQ(ChipCommandName(c.Command, c.Family), c.Handler) << c.Command;

  static std::vector<std::string> ran;
  ran.clear();
  for (const char* name : {"8r:da1469x", "8r:sc14xxx-mips", "8r:sc144xx", "8a:cr16c"})
    AddCommandHandler(name, [name](const ZvCommandArgs&) { ran.push_back(name); });
  // No probe finds its chip: SC144xx.
  Out->Type("8r");
  // The earlier probe wins over a later one that also finds its chip; a probe added later
  // with a lower order runs first.
  static bool da1469x = false;
  ChipFamilyProbes.Add(
      [](ChipFamilyAnswer& A) {
        if (!A.Found) A = {true, ChipFamily::Sc144xxMips};
      },
      30);
  Out->Type("8r");
  ChipFamilyProbes.Add(
      [](ChipFamilyAnswer& A) {
        if (!A.Found && da1469x) A = {true, ChipFamily::Da1469x};
      },
      20);
  da1469x = true;
  Out->Type("8r");
  Out->Type("8a 1000 20");
  EXPECT_EQ(ran, (std::vector<std::string>{"8r:sc144xx", "8r:sc14xxx-mips", "8r:da1469x", "8a:cr16c"}));
  // A family without its handler: the shared command is not available.
  Out->Take();
  Out->Type("8c 12");
  EXPECT_EQ(Out->Take(), ">8c 12\nCommand \"8c\" is not available in this build.\n");
}

TEST_F(CommandTableTest, QuitAndDetachClearsTheMarkerThreeTimesWhenItCan) {
  static int cleared = 0;
  cleared = 0;
  ProbeCloseValue = 0;
  Out->Type("qd");
  EXPECT_EQ(Out->Take(), ">qd\nCommand \"qd\" is not available in this build.\n-- GoodBye --\n");
  EXPECT_EQ(ProbeCloseValue, 1u) << "detaches all the same";
  ProbeCloseValue = 0;
  ClearDebuggerPresent.Add([] { ++cleared; });
  Out->Type("qd");
  EXPECT_EQ(Out->Take(), ">qd\n-- GoodBye --\n");
  EXPECT_EQ(cleared, 3);
  EXPECT_EQ(ProbeCloseValue, 1u);
  ProbeCloseValue = 0;
  Out->Type("q");
  EXPECT_EQ(Out->Take(), ">q\n-- GoodBye --\n");
  EXPECT_EQ(ProbeCloseValue, 0u);
}

// A double-quoted stretch of a typed line is one word, blanks and all, without its quotes.
TEST(CommandWords, QuotedStretchesStayWholeAndLoseTheirQuotes) {
  const struct {
    const char* Line;
    QStringList Words;
  } cases[] = {
      {".catf \"logs/my log.txt\" \"logs/my out.txt\"", {".catf", "logs/my log.txt", "logs/my out.txt"}},
      {"  el   20000000\t1 ", {"el", "20000000", "1"}},
      {"< \"a  b.zvs\"", {"<", "a  b.zvs"}},
      {"f x\"y z\"w", {"f", "xy zw"}},
      {"< \"unclosed path", {"<", "unclosed path"}},
      {"w \"\"", {"w", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandWords(c.Line), c.Words) << c.Line;
}

}  // namespace
