// Zv4, headless, debugs the sample firmware in QEMU's lm3s6965evb behind pvsim. Breakpoints
// go only where code can run and are checked as what they are, typed or read from Zv4.ini:
// "b E000E100" (NVIC ISER0) and "b E000ED08" (VTOR) are refused, and so is a saved
// breakpoint at E000E100, so that a run leaves ISER0 as it was (a break instruction patched
// there would enable interrupts, and no write undoes a set-enable bit); a saved entry by
// its symbol alone is set and stops the run; saved data breakpoints in a space the Cortex-M
// lacks or past 4 GiB and a step's own type are refused; and after "q" the project holds
// every entry it held before. Every process the test starts is ended by its id, also when a
// check fails.
#include <gtest/gtest.h>

#include <QSettings>
#include <QString>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Zv4Session.h"

namespace {
using namespace zv4test;

// One breakpoint entry of Zv4.ini, its keys as written.
using IniEntry = std::map<std::string, std::string>;

std::vector<IniEntry> SavedBreakpoints(const std::string& File) {
  QSettings s(QString::fromStdString(File), QSettings::IniFormat);
  std::vector<IniEntry> out;
  const int n = s.beginReadArray("Breakpoints/Breakpoints");
  for (int i = 0; i < n; ++i) {
    s.setArrayIndex(i);
    IniEntry e;
    for (const QString& key : s.childKeys()) e[key.toStdString()] = s.value(key).toString().toStdString();
    out.push_back(e);
  }
  s.endArray();
  return out;
}

// The value of Key in the entry, "" when it has none.
std::string Key(const IniEntry& Entry, const char* Key) {
  const auto at = Entry.find(Key);
  return at == Entry.end() ? std::string() : at->second;
}

// What the command printed, by its line; "" when the line was not played.
std::string PrintedBy(const std::vector<CommandOutput>& Commands, const std::string& Line, size_t Nth = 0) {
  for (const CommandOutput& c : Commands)
    if (c.Line == Line && Nth-- == 0) return c.Printed;
  return "";
}

// Zv4 in the project plays Script against the sample behind pvsim and quits; what it
// printed goes to *Shown.
void PlayScript(const TempDir& Home, const TempDir& Project, const TempDir& Probes, const std::string& Script,
                std::string* Shown) {
  Project.Write("script.zs", Script);
  PvsimRun pvsim;
  ASSERT_TRUE(StartPvsim(&pvsim, Probes.Path(), Home.File("pvsim.log"), ""))
      << TempDir::Read(Home.File("pvsim.log"));
  const std::string dump = Home.File("output.txt");
  HeadlessRun zv4(Home, Project.Path());
  ASSERT_EQ(zv4.Start(ZV4_PROGRAM, {"-zvs=script.zs"},
                      {"ZV_DEBUG=1", "ZV4_OUTPUT_DUMP=" + dump, "PV_VIRTUAL_DIR=" + Probes.Path()}),
            0u);
  int code = -1;
  ASSERT_TRUE(zv4.WaitExit(120000, &code)) << "the script did not quit Zv4\n" << zv4.Stderr();
  EXPECT_EQ(code, 0);
  pvsim.End();
  *Shown = TempDir::Read(dump);
}

TEST(BreakpointPlaces, OnlyWhereCodeRunsAndSavedOnesCheckedAsWhatTheyAreAndKept) {
  TempDir home, project, probes;
  chmod(probes.Path().c_str(), 0700);
  WriteSampleProject(home, project);
  // The project's breakpoints: by a symbol alone (accumulate+0xA, an instruction the loop
  // runs), a code breakpoint on ISER0, a data breakpoint in the SPI space, a read
  // breakpoint over the top of the space, an entry of a step's own type.
  const std::string ini = TempDir::Read(project.File("Zv4.ini")) +
                          "\n[Breakpoints]\nBreakpoints\\size=5\n"
                          "Breakpoints\\1\\Type=1\nBreakpoints\\1\\Symbol={sample.c}accumulate\n"
                          "Breakpoints\\1\\Offset=10\nBreakpoints\\1\\Enabled=true\n"
                          "Breakpoints\\2\\Type=1\nBreakpoints\\2\\AdrId=1\nBreakpoints\\2\\AdrValue=3758153984\n"
                          "Breakpoints\\2\\Enabled=true\n"
                          "Breakpoints\\3\\Type=2\nBreakpoints\\3\\AdrId=6\nBreakpoints\\3\\AdrValue=256\n"
                          "Breakpoints\\3\\Size=4\nBreakpoints\\3\\Enabled=true\n"
                          "Breakpoints\\4\\Type=3\nBreakpoints\\4\\AdrId=1\nBreakpoints\\4\\AdrValue=4294967292\n"
                          "Breakpoints\\4\\Size=8\nBreakpoints\\4\\Enabled=true\n"
                          "Breakpoints\\5\\Type=9\nBreakpoints\\5\\AdrId=1\nBreakpoints\\5\\AdrValue=452\n"
                          "Breakpoints\\5\\Enabled=true\n";
  project.Write("Zv4.ini", ini);
  std::string shown;
  ASSERT_NO_FATAL_FAILURE(PlayScript(home, project, probes,
                                     "g-\nv E000E100 4\n.shown\nb E000E100\nb E000ED08\ng\nwait stop\nv E000E100 4\n"
                                     ".shown\nq\n",
                                     &shown));
  // Each saved entry Zv4 could not use says so in one line.
  for (const char* refusal :
       {"Error: Code address E000E100 is in the system region E0000000..FFFFFFFF, where the Cortex-M runs no code; "
        "Zv4.ini's breakpoint at E000E100 is left out.\n",
        "Error: No SPI space on Cortex-M: SPI:100; Zv4.ini's breakpoint at SPI:100 is left out.\n",
        "Error: 0x8 bytes at FFFFFFFC go past the highest address 0xFFFFFFFF; Zv4.ini's breakpoint at FFFFFFFC is "
        "left out.\n",
        "Error: Zv4.ini's breakpoint at 1C4 has type 9, a temporary stepping breakpoint, which only a step sets; it is "
        "left out.\n"})
    EXPECT_EQ(Count(shown, refusal), 1u) << refusal << "\n" << shown;
  EXPECT_EQ(shown.find("No kind 0 space"), std::string::npos) << shown;

  const std::vector<CommandOutput> commands = SplitByCommand(shown);
  EXPECT_EQ(PrintedBy(commands, "b E000E100"),
            "Error: Code address E000E100 is in the system region E0000000..FFFFFFFF, where the Cortex-M runs no "
            "code; no breakpoint set.\n")
      << shown;
  EXPECT_EQ(PrintedBy(commands, "b E000ED08"),
            "Error: Code address E000ED08 is in the system region E0000000..FFFFFFFF, where the Cortex-M runs no "
            "code; no breakpoint set.\n")
      << shown;
  // The run stops at the entry of the symbol alone, and ISER0 reads as before it.
  const std::string run = PrintedBy(commands, "g");
  EXPECT_NE(run.find("Reached breakpoint at"), std::string::npos) << shown;
  EXPECT_NE(run.find("1BE"), std::string::npos) << run;
  EXPECT_EQ(run.find("Cannot load"), std::string::npos) << run;
  const std::string before = PrintedBy(commands, ".shown"), after = PrintedBy(commands, ".shown", 1);
  EXPECT_NE(before.find("E000E100"), std::string::npos) << shown;
  EXPECT_EQ(before.find("??"), std::string::npos) << before;
  EXPECT_EQ(after, before) << shown;

  // After "q" the project holds its five entries: the one set, and the four refused ones as
  // they were read.
  const std::vector<IniEntry> saved = SavedBreakpoints(project.File("Zv4.ini"));
  ASSERT_EQ(saved.size(), 5u) << TempDir::Read(project.File("Zv4.ini"));
  std::map<std::string, IniEntry> byPlace;
  IniEntry bySymbol;
  for (const IniEntry& e : saved) {
    if (Key(e, "Symbol").empty())
      byPlace["@" + Key(e, "AdrValue")] = e;
    else
      bySymbol = e;
  }
  EXPECT_EQ(Key(bySymbol, "Symbol"), "{sample.c}accumulate");
  EXPECT_EQ(Key(bySymbol, "Type"), "1");
  EXPECT_EQ(Key(bySymbol, "Offset"), "10");
  EXPECT_EQ(Key(bySymbol, "Enabled"), "true");
  const struct {
    const char* Place;
    const char* Type;
    const char* AdrId;
    const char* Size;
  } kept[] = {{"@3758153984", "1", "1", ""}, {"@256", "2", "6", "4"}, {"@4294967292", "3", "1", "8"},
              {"@452", "9", "1", ""}};  // their lines as the file had them: two gave no Size
  for (const auto& k : kept) {
    ASSERT_EQ(byPlace.count(k.Place), 1u) << k.Place << "\n" << TempDir::Read(project.File("Zv4.ini"));
    const IniEntry& e = byPlace[k.Place];
    EXPECT_EQ(Key(e, "Type"), k.Type) << k.Place;
    EXPECT_EQ(Key(e, "AdrId"), k.AdrId) << k.Place;
    EXPECT_EQ(Key(e, "Size"), k.Size) << k.Place;
    EXPECT_EQ(Key(e, "Enabled"), "true") << k.Place;
  }
}

// The four bytes a memory window shows first after ".shown" in Printed (its first row,
// "ADDRESS  b0 b1 b2 b3 ..."), as one text "b0 b1 b2 b3"; "" when there is none.
std::string FirstBytes(const std::string& Printed) {
  std::istringstream lines(Printed);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string address, b[4];
    if (!(words >> address >> b[0] >> b[1] >> b[2] >> b[3])) continue;
    if (address.size() < 8 || address.find_first_not_of("0123456789ABCDEF:") != std::string::npos) continue;
    return b[0] + " " + b[1] + " " + b[2] + " " + b[3];
  }
  return "";
}

// The bytes "v ADDR 4" and ".shown" showed, the Nth time Line was played.
std::string ShownBytes(const std::vector<CommandOutput>& Commands, const std::string& Line, size_t Nth = 0) {
  for (size_t i = 0; i + 1 < Commands.size(); ++i)
    if (Commands[i].Line == Line && Nth-- == 0) return FirstBytes(Commands[i + 1].Printed);
  return "";
}

// One Zv4 on the project, its script played to its end (the script quits it); what the
// output window showed.
std::string PlayScript(const TempDir& Home, const TempDir& Project, const TempDir& Probes, const std::string& Script) {
  const std::string dump = Home.File("output.txt");
  std::remove(dump.c_str());
  HeadlessRun zv4(Home, Project.Path());
  EXPECT_EQ(zv4.Start(ZV4_PROGRAM, {"-zvs=" + Script},
                      {"ZV_DEBUG=1", "ZV4_OUTPUT_DUMP=" + dump, "PV_VIRTUAL_DIR=" + Probes.Path()}),
            0u);
  int code = -1;
  EXPECT_TRUE(zv4.WaitExit(120000, &code)) << "the script did not quit Zv4\n" << zv4.Stderr();
  EXPECT_EQ(code, 0);
  return TempDir::Read(dump) + TempDir::Read(zv4.StdoutPath());
}

// Zv4 owns the bytes it patches, and only those (the sample in QEMU's lm3s6965evb; a code
// breakpoint in RAM is a patched break instruction): the program's own write over a patch
// (a breakpoint on g_counter, one whole round of the loop with it in) stays as the program
// wrote it, the counter counted on from the patched word; while the CPU runs, a patched
// place shows the program's bytes, and a write there is what the memory keeps after the
// stop and "b-"; "b-" takes the project's breakpoints with it, those kept as read too. And
// no ending leaves a patch behind: after "q" and after SIGTERM while the CPU runs, a fresh
// Zv4 on the same probe reads the program's bytes where the patches were.
TEST(BreakpointPatches, TheProgramsBytesStayItsOwnAndNoEndingLeavesAPatch) {
  TempDir home, project, probes;
  chmod(probes.Path().c_str(), 0700);
  WriteSampleProject(home, project);
  // Entries the table cannot take, kept as read: a step's type, the "any type" key, a code
  // address where no code runs.
  project.Write("Zv4.ini", TempDir::Read(project.File("Zv4.ini")) +
                               "\n[Breakpoints]\nBreakpoints\\size=3\n"
                               "Breakpoints\\1\\Type=9\nBreakpoints\\1\\AdrId=1\nBreakpoints\\1\\AdrValue=452\n"
                               "Breakpoints\\1\\Enabled=true\n"
                               "Breakpoints\\2\\Type=7\nBreakpoints\\2\\AdrId=1\nBreakpoints\\2\\AdrValue=456\n"
                               "Breakpoints\\2\\Enabled=true\n"
                               "Breakpoints\\3\\Type=1\nBreakpoints\\3\\AdrId=1\nBreakpoints\\3\\AdrValue=3758153984\n"
                               "Breakpoints\\3\\Enabled=true\n");
  project.Write("owned.zs",
                "g-\n"
                "el 20003000 11112222\n"
                "b sample_step\n"
                "b 2000001C\n"
                "g\nwait stop\n"
                "v 2000001C 4\n.shown\n"
                "g\nwait stop\n"
                "v 2000001C 4\n.shown\n"
                "b- sample_step\n"
                "b 20003000\n"
                "g\n"
                "v 20003000 4\n.shown\n"
                "el 20003000 33334444\n"
                "v 20003000 4\n.shown\n"
                "g-\n"
                "b-\n"
                "v 20003000 4\n.shown\n"
                "q\n");
  PvsimRun pvsim;
  ASSERT_TRUE(StartPvsim(&pvsim, probes.Path(), home.File("pvsim.log"), "")) << TempDir::Read(home.File("pvsim.log"));

  const std::string owned = PlayScript(home, project, probes, "owned.zs");
  const std::vector<CommandOutput> commands = SplitByCommand(owned);
  // The start-up names what the refused types are.
  for (const char* line :
       {"Error: Zv4.ini's breakpoint at 1C4 has type 9, a temporary stepping breakpoint, which only a step sets; it is "
        "left out.\n",
        "Error: Zv4.ini's breakpoint at 1C8 has type 7, \"any type\", which only removals and searches use; it is left "
        "out.\n"})
    EXPECT_EQ(Count(owned, line), 1u) << line << owned;
  // One whole round of the loop with the break instruction in g_counter's low half: the
  // program counted on from the patched word, and its write stays, said in one line.
  const std::string before = ShownBytes(commands, "v 2000001C 4", 0), after = ShownBytes(commands, "v 2000001C 4", 1);
  ASSERT_EQ(before.size(), 11u) << owned;
  ASSERT_EQ(after.size(), 11u) << owned;
  const uint32_t high = std::stoul(before.substr(9, 2) + before.substr(6, 2), nullptr, 16);
  const uint32_t counted = ((high << 16) | 0xBE00u) + 1;
  char expected[16];
  std::snprintf(expected, sizeof expected, "%02X %02X %02X %02X", counted & 0xFF, (counted >> 8) & 0xFF,
                (counted >> 16) & 0xFF, counted >> 24);
  EXPECT_EQ(after, expected) << owned;
  EXPECT_NE(owned.find("Breakpoint at 2000001C: the program wrote over its break instruction; its bytes stay as the "
                       "program wrote them.\n"),
            std::string::npos)
      << owned;
  // While the CPU runs, the patched place shows the program's bytes, and the user's write
  // there is what the memory holds after the stop and "b-".
  EXPECT_EQ(ShownBytes(commands, "v 20003000 4", 0), "22 22 11 11") << owned;
  EXPECT_NE(owned.find(">el 20003000 33334444\nWrite 20003000: 0x33334444\n"), std::string::npos) << owned;
  EXPECT_EQ(ShownBytes(commands, "v 20003000 4", 1), "44 44 33 33") << owned;
  EXPECT_EQ(ShownBytes(commands, "v 20003000 4", 2), "44 44 33 33") << owned;
  // "b-" left the project no breakpoint, those kept as read included.
  EXPECT_TRUE(SavedBreakpoints(project.File("Zv4.ini")).empty()) << TempDir::Read(project.File("Zv4.ini"));

  // "q" while the CPU runs with a patch in.
  project.Write("quit.zs", "el 20002000 11112222\nb 20002000\ng\nq\n");
  const std::string quit = PlayScript(home, project, probes, "quit.zs");
  EXPECT_EQ(quit.find("Cannot load"), std::string::npos) << quit;
  EXPECT_EQ(quit.find("break instruction"), std::string::npos) << quit;
  // SIGTERM while the CPU runs with two patches in (the one of the project saved by "q").
  const ScriptGate gate(project, "hold.zs");
  project.Write("term.zs", "v 20002000 4\n.shown\nel 20002100 11112222\nb 20002100\ng\n" + gate.Lines());
  const std::string dump = home.File("output.txt");
  std::string term;
  {
    HeadlessRun zv4(home, project.Path());
    ASSERT_EQ(zv4.Start(ZV4_PROGRAM, {"-zvs=term.zs"},
                        {"ZV_DEBUG=1", "ZV4_OUTPUT_DUMP=" + dump, "PV_VIRTUAL_DIR=" + probes.Path()}),
              0u);
    ASSERT_TRUE(zv4.WaitForStderr(gate.Reached(), 60000)) << zv4.Stderr();
    int code = -1;
    ASSERT_TRUE(zv4.Terminate(20000, &code)) << zv4.Stderr();
    EXPECT_EQ(code, 0);
    term = TempDir::Read(dump) + TempDir::Read(zv4.StdoutPath());
  }
  EXPECT_EQ(ShownBytes(SplitByCommand(term), "v 20002000 4"), "22 22 11 11") << term;
  EXPECT_EQ(term.find("Cannot load"), std::string::npos) << term;
  project.Write("look.zs", "v 20002000 4\n.shown\nv 20002100 4\n.shown\nq\n");
  const std::string look = PlayScript(home, project, probes, "look.zs");
  const std::vector<CommandOutput> looked = SplitByCommand(look);
  EXPECT_EQ(ShownBytes(looked, "v 20002000 4"), "22 22 11 11") << look;
  EXPECT_EQ(ShownBytes(looked, "v 20002100 4"), "22 22 11 11") << look;
  pvsim.End();
}

// Values inside a saved breakpoint that Zv4 cannot use (a symbol of 200 characters, longer
// than the table holds; an offset past 32 bits; "no"; a size that is no number; a space of
// -1) come back byte for byte after "b accumulate" and "q": the list changed, but not that
// entry.
TEST(BreakpointPlaces, ASavedEntryZv4CannotUseComesBackByteForByteAfterB) {
  TempDir home, project, probes;
  chmod(probes.Path().c_str(), 0700);
  WriteSampleProject(home, project);
  const std::string entry = "Breakpoints\\1\\Type=1\nBreakpoints\\1\\Symbol=" + std::string(200, 's') +
                            "\nBreakpoints\\1\\Offset=99999999999\nBreakpoints\\1\\Enabled=no\n"
                            "Breakpoints\\1\\Size=abc\nBreakpoints\\1\\AdrId=-1\n";
  project.Write("Zv4.ini", TempDir::Read(project.File("Zv4.ini")) + "\n[Breakpoints]\nBreakpoints\\size=1\n" + entry);
  std::string shown;
  ASSERT_NO_FATAL_FAILURE(PlayScript(home, project, probes, "g-\nb accumulate\nq\n", &shown));
  const std::string saved = TempDir::Read(project.File("Zv4.ini"));
  EXPECT_NE(shown.find("names a symbol of 200 bytes, longer than the 181 the breakpoint table holds; it is left out."),
            std::string::npos)
      << shown;
  EXPECT_EQ(PrintedBy(SplitByCommand(shown), "b accumulate").find("Error"), std::string::npos) << shown;
  // The entry follows the one the table holds, as the breakpoint list gives them: its lines
  // are those of the file but for their number.
  std::string second = entry;
  for (size_t at = 0; (at = second.find("Breakpoints\\1\\", at)) != std::string::npos; at += 15) second[at + 12] = '2';
  EXPECT_NE(saved.find(second), std::string::npos) << saved;
  const std::vector<IniEntry> entries = SavedBreakpoints(project.File("Zv4.ini"));
  ASSERT_EQ(entries.size(), 2u) << saved;
  EXPECT_EQ(Key(entries[0], "Symbol"), "{sample.c}accumulate") << saved;
}

}  // namespace
