// Every command of Zv4's command table, as the running program registered it (built-in
// rows, the rows of the components and of the loaded plug-ins), run against targets that
// cannot do what the commands ask: no probe at all, a crash dump (an offline target), and a
// target whose CPU died behind a working probe (QEMU killed). None may print a success it
// did not achieve. On a working Cortex-M, the commands of the other chip families refuse in
// one line and touch nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <regex>
#include <set>

#include "CrashDumpSample.h"
#include "Zv4Session.h"

namespace {
using namespace zv4test;

// Lines by which a command says that it did something to the target or its flash: those
// that say it is done, and those that announce the work, which a failure line may follow.
const char* const kClaims[] = {"Done",         "CPU is running", "CPU reset.",    "CPU reset (",  "CPU reset in debug mode",
                               "Write ",       "erased",         "executed",      "Set TRST",     "Set TMS",
                               "Set TDI",      "Set TCK",        "HW reset done", "pin toggled",  "Debug from",
                               "the CPU runs", "is halted",      "loaded",        "written",      "programmed",
                               "Reached breakpoint", "CPU stopped at", "Debug break at", "verified", "complete"};
const char* const kAnnouncements[] = {"Starting CPU", "Stopping CPU", "Moving", "Fill memory", "Erasing", "Dumping",
                                      "Disassembling to"};
const char* const kFailures[] = {"Error", "failed", "Cannot", "does not answer", "no answer", "Stopped"};

// Whether Printed holds Claim as a claim: not where it is denied ("could not be written",
// "not loaded").
bool Claims(const std::string& Printed, const std::string& Claim) {
  for (size_t at = 0; (at = Printed.find(Claim, at)) != std::string::npos; at += Claim.size()) {
    const size_t line = Printed.rfind('\n', at);
    const std::string before = Printed.substr(line == std::string::npos ? 0 : line + 1, at - (line == std::string::npos ? 0 : line + 1));
    const bool denied = before.size() >= 4 && (before.compare(before.size() - 4, 4, "not ") == 0 ||
                                               (before.size() >= 7 && before.compare(before.size() - 7, 7, "not be ") == 0));
    if (!denied) return true;
  }
  return false;
}

struct Row {
  std::string Name, Format;  // the readable format: "address [number]"
};

// The arguments a command gets in the walk: each format word filled in, optional ones too.
std::string ArgumentsFor(const Row& R) {
  static const std::map<std::string, std::string> kParameters = {
      {"er", "r0"}, {"l", "next"}, {"w", "g_counter"}, {"!uf", "sample"}, {"?", "b"}, {"f", "accumulate"}};
  std::string args;
  std::string word;
  for (size_t i = 0; i <= R.Format.size(); ++i) {
    const char c = i < R.Format.size() ? R.Format[i] : ' ';
    if (c == '[' || c == ']') continue;
    if (c != ' ') {
      word += c;
      continue;
    }
    if (word.empty()) continue;
    std::string value = "4";
    if (word == "address") value = "20000000";
    if (word == "value") value = "1";
    if (word == "parameter") {
      auto p = kParameters.find(R.Name);
      if (p == kParameters.end() && R.Name == "8t") break;  // the trace's optional file name
      value = p == kParameters.end() ? "nofile" : p->second;
    }
    args += " " + value;
    word.clear();
  }
  return args;
}

// Commands not walked: those that end the program or play another script.
// "?" only prints the table.
bool Walked(const std::string& Name) { return Name != "q" && Name != "qd" && Name != "<" && Name != "?"; }

class CommandCampaign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Table = ReadTable(); }

  // Runs Zv4 on the sample project with Script (a "q" is added), Args and Env; the output
  // window's text. Before the script's commands play, OnStarted runs, with the program
  // waiting at a gate of the script that opens once OnStarted has returned.
  static std::string RunZv4(const std::string& Script, const std::vector<std::string>& Args,
                            const std::vector<std::string>& Env,
                            const std::function<void(const HeadlessRun&)>& OnStarted = {}) {
    TempDir home, project;
    WriteSampleProject(home, project);
    const ScriptGate gate(project, "started.zs");
    project.Write("walk.zs", "!a-\n" + (OnStarted ? gate.Lines() : "wait 2000\n" + Script + "q\n"));
    // The script first: the switches after an unquoted "-zvd=" value are not read.
    std::vector<std::string> args = {"-zvs=walk.zs"};
    args.insert(args.end(), Args.begin(), Args.end());
    std::vector<std::string> env = Env;
    env.push_back("ZV_DEBUG=1");
    env.push_back("ZV4_OUTPUT_DUMP=" + home.File("output.txt"));
    HeadlessRun zv4(home, project.Path());
    EXPECT_EQ(zv4.Start(ZV4_PROGRAM, args, env), 0u);
    EXPECT_TRUE(zv4.WaitForStderr("Keyplay[2]:", 30000)) << zv4.Stderr();
    if (OnStarted) {
      OnStarted(zv4);
      EXPECT_TRUE(gate.Open(Script + "q\n"));
    }
    int code = -1;
    EXPECT_TRUE(zv4.WaitExit(120000, &code)) << "the script did not end Zv4\n" << zv4.Stderr();
    EXPECT_EQ(code, 0);
    return TempDir::Read(home.File("output.txt"));
  }

  // The table as the program has it: "?" lists every row, "? name" gives each format.
  static std::vector<Row> ReadTable() {
    TempDir empty;
    chmod(empty.Path().c_str(), 0700);
    const std::string listing = RunZv4("?\n", {}, {"PV_VIRTUAL_DIR=" + empty.Path()});
    std::vector<Row> rows;
    std::string script;
    size_t at = listing.find(">?\n");
    EXPECT_NE(at, std::string::npos) << listing;
    for (size_t end; at != std::string::npos && (end = listing.find('\n', at + 3)) != std::string::npos; at = end) {
      const std::string line = listing.substr(at + 1, end - at - 1);
      if (line.rfind(">", 0) == 0 && line != ">?") break;
      if (line.rfind("  ", 0) != 0) continue;
      const std::string name = line.substr(2, line.find('\t') - 2);
      rows.push_back({name, ""});
      script += "? " + name + "\n";
    }
    const std::string formats = RunZv4(script, {}, {"PV_VIRTUAL_DIR=" + empty.Path()});
    // "? name" of a command named as its group lists the group instead: their formats.
    const std::map<std::string, std::string> kNamedAsGroup = {
        {"v", "address [number]"}, {"e", "address value"}, {"r", ""}, {"b", "address [number]"}, {"f", "parameter"}};
    for (Row& r : rows) {
      const std::string key = "Format: " + r.Name + " ";
      const size_t f = formats.find(key);
      if (kNamedAsGroup.count(r.Name)) r.Format = kNamedAsGroup.at(r.Name);
      if (f == std::string::npos) continue;
      r.Format = formats.substr(f + key.size(), formats.find('\n', f) - f - key.size());
    }
    return rows;
  }

  // The walk's script: every walked command with its arguments.
  static std::string WalkScript(const std::set<std::string>& Only = {}) {
    std::string script;
    for (const Row& r : Table)
      if (Walked(r.Name) && (Only.empty() || Only.count(r.Name))) script += r.Name + ArgumentsFor(r) + "\n";
    return script;
  }

  // The walk over the whole table on the sample in QEMU behind pvsim; Kill (when given)
  // runs once Zv4 is connected, before the first command.
  static std::string WalkOnTheSample(const std::function<void(PvsimRun*, const HeadlessRun&)>& Kill) {
    TempDir probes, logs;
    chmod(probes.Path().c_str(), 0700);
    PvsimRun pvsim;
    EXPECT_TRUE(StartPvsim(&pvsim, probes.Path(), logs.File("pvsim.log"), "")) << TempDir::Read(logs.File("pvsim.log"));
    std::function<void(const HeadlessRun&)> started;
    if (Kill) started = [&](const HeadlessRun& Zv4) { Kill(&pvsim, Zv4); };
    return RunZv4(WalkScript(), {}, {"PV_VIRTUAL_DIR=" + probes.Path()}, started);
  }

  static bool NothingToDo(const std::string& Printed) {
    const std::string none = "No external flash areas defined.\nErase failed (";
    return Printed == "Flash load preparation.\nDone.\n" ||
           (Printed.rfind(none, 0) == 0 && Printed.find('\n', none.size()) == Printed.size() - 1);
  }

  // Checks that no command printed a claim, except those Allowed lets through (command ->
  // the claims it may make there).
  static void ExpectNoClaims(const std::string& Shown, const std::map<std::string, std::set<std::string>>& Allowed,
                             const char* Mode) {
    size_t walked = 0;
    for (const CommandOutput& c : SplitByCommand(Shown)) {
      const std::string name = c.Line.substr(0, c.Line.find(' '));
      ++walked;
      // With no flash area there is nothing to erase or prepare: these say so and end.
      if (NothingToDo(c.Printed)) continue;
      auto allowed = Allowed.find(name);
      auto check = [&](const char* Claim) {
        if (!Claims(c.Printed, Claim)) return;
        if (allowed != Allowed.end() && allowed->second.count(Claim)) return;
        ADD_FAILURE() << Mode << ": \"" << c.Line << "\" claims \"" << Claim << "\":\n" << c.Printed;
      };
      for (const char* claim : kClaims) check(claim);
      bool failed = false;
      for (const char* failure : kFailures) failed = failed || c.Printed.find(failure) != std::string::npos;
      if (!failed)
        for (const char* announcement : kAnnouncements) check(announcement);
    }
    EXPECT_GT(walked, Table.size() / 2) << Mode << ": the walk did not run\n" << Shown;
  }

  // The debug windows, as ".windows" prints them, say that no target answers: the register
  // window above its lines, the call stack in its one row.
  static void ExpectWindowsSayNoTarget(const std::string& Shown, const char* Mode) {
    bool seen = false;
    for (const CommandOutput& c : SplitByCommand(Shown)) {
      if (c.Line != ".windows") continue;
      seen = true;
      EXPECT_EQ(c.Printed.find("]\n  *** No target on Pluvo ***"), c.Printed.find("]\n")) << Mode << "\n" << c.Printed;
      EXPECT_NE(c.Printed.find("[Call Stack]\n    *** No target on Pluvo ***\n"), std::string::npos)
          << Mode << "\n" << c.Printed;
    }
    EXPECT_TRUE(seen) << Mode;
  }

  static std::vector<Row> Table;
};
std::vector<Row> CommandCampaign::Table;

// What works without a target: the disassembly of the loaded images into a file.
const std::map<std::string, std::set<std::string>> kFromImages = {
    {"!uf-", {"Disassembling to", "Done"}}, {"!uf", {"Disassembling to", "Done"}}};

TEST_F(CommandCampaign, TheTableHoldsTheCommandsOfEveryComponentAndPlugin) {
  std::set<std::string> names;
  for (const Row& r : Table) names.insert(r.Name);
  for (const char* name : {"el", "g", "rd", "df", "!ur", "xb", "8e", "xi", "!k2xe", "fe", ".si", ".windows"})
    EXPECT_TRUE(names.count(name)) << name;
}

TEST_F(CommandCampaign, WithNoProbeNoCommandClaimsASuccess) {
  TempDir empty;
  chmod(empty.Path().c_str(), 0700);
  const std::string shown = RunZv4(WalkScript(), {}, {"PV_VIRTUAL_DIR=" + empty.Path()});
  // The open's failure says where no probe was found, and why.
  EXPECT_NE(shown.find("Cannot access ICE: \nDevice not found.\n  (virtual probe folder " + empty.Path() +
                       ": no probe serves in it"),
            std::string::npos)
      << shown;
  ExpectNoClaims(shown, kFromImages, "no probe");
  ExpectWindowsSayNoTarget(shown, "no probe");
  // The target commands are refused with the open's line, one line each.
  for (const CommandOutput& c : SplitByCommand(shown)) {
    const std::string name = c.Line.substr(0, c.Line.find(' '));
    if (name == "g" || name == "rd" || name == "r" || name == "el" || name == "mf" || name == "df")
      EXPECT_EQ(c.Printed, "Cannot access ICE: Device not found.\n") << c.Line;
  }
}

TEST_F(CommandCampaign, AFolderThatIsNotPrivateIsNamedWithTheReason) {
  TempDir open;
  chmod(open.Path().c_str(), 0755);
  const std::string shown = RunZv4("g\n", {}, {"PV_VIRTUAL_DIR=" + open.Path()});
  EXPECT_NE(shown.find("Cannot access ICE: \nDevice not found.\n  (virtual probe folder " + open.Path() +
                       ": mode is not 0700)\n"),
            std::string::npos)
      << shown;
  const std::string unset = RunZv4("g\n", {}, {"PV_VIRTUAL_DIR="});
  EXPECT_NE(unset.find("Cannot access ICE: \nDevice not found.\n  (no virtual probe folder: PV_VIRTUAL_DIR is not set)\n"),
            std::string::npos)
      << unset;
}

TEST_F(CommandCampaign, OnACrashDumpTheTargetIsOfflineAndRefusesInOneLine) {
  TempDir dumps;
  const std::string dump = dumps.Write("crash.zvd", SampleDump());
  TempDir empty;
  chmod(empty.Path().c_str(), 0700);
  const std::string shown = RunZv4(WalkScript(), {"-zvd=" + dump}, {"PV_VIRTUAL_DIR=" + empty.Path()});
  ASSERT_NE(shown.find("Crashdump mode."), std::string::npos) << shown;
  // Reading the dump into files works on an offline target.
  std::map<std::string, std::set<std::string>> allowed = kFromImages;
  allowed["df"] = {"Dumping", "Done"};
  allowed["!ur"] = {"Disassembling to", "Done"};
  ExpectNoClaims(shown, allowed, "crash dump");
  for (const CommandOutput& c : SplitByCommand(shown)) {
    const std::string name = c.Line.substr(0, c.Line.find(' '));
    if (name == "el" || name == "er" || name == "g" || name == "rd" || name == "e" || name == "mf")
      EXPECT_EQ(c.Printed, "Not possible on a crash dump: the target is offline.\n") << c.Line;
  }
}

// The commands made for the other chip families and debug modules.
const std::set<std::string> kOtherFamilies = {"xp", "xb", "xe", "xi", "!xf", "!xc", "8p", "8e", "8i",
                                              "!8fe", "!8fi", "!8fc", "8t", "8a", "!k2xe", "fe", "!fe"};

TEST_F(CommandCampaign, OnACortexMTheOtherFamiliesCommandsRefuseInOneLine) {
  TempDir probes;
  chmod(probes.Path().c_str(), 0700);
  PvsimRun pvsim;
  TempDir logs;
  ASSERT_TRUE(StartPvsim(&pvsim, probes.Path(), logs.File("pvsim.log"), "")) << TempDir::Read(logs.File("pvsim.log"));
  // The probe's requests while the commands run: none may reach the target.
  const std::string shown = RunZv4(WalkScript(kOtherFamilies) + ".target\n", {}, {"PV_VIRTUAL_DIR=" + probes.Path()});
  size_t seen = 0;
  for (const CommandOutput& c : SplitByCommand(shown)) {
    const std::string name = c.Line.substr(0, c.Line.find(' '));
    if (!kOtherFamilies.count(name)) continue;
    ++seen;
    const bool refused = c.Printed == "This command is not available on Cortex-M.\n" ||
                         c.Printed.rfind("No external flash areas defined.\nErase failed (", 0) == 0;
    EXPECT_TRUE(refused) << c.Line << ":\n" << c.Printed;
  }
  EXPECT_EQ(seen, kOtherFamilies.size()) << shown;
  // The target is still the one it was: halted or running as before, and answering.
  EXPECT_NE(shown.find("Connected over SWD to an ARM Cortex-M3"), std::string::npos) << shown;
}

// pvsim itself killed by its id once Zv4 is connected: the probe is lost, and every command
// that would reach the target is refused until it is back.
TEST_F(CommandCampaign, WithTheProbeKilledNoCommandClaimsASuccess) {
  const std::string shown = WalkOnTheSample([](PvsimRun* Pvsim, const HeadlessRun& Zv4) {
    const std::vector<pid_t> qemu = ChildrenOf(Pvsim->Pid);
    ASSERT_EQ(kill(Pvsim->Pid, SIGKILL), 0);
    waitpid(Pvsim->Pid, nullptr, 0);
    Pvsim->Pid = -1;
    for (pid_t q : qemu) kill(q, SIGKILL);  // its QEMU, left without its parent
    // The library sees the end of the connection by itself (its trace line).
    ASSERT_TRUE(Zv4.WaitForStderr("Pv: connection to", 60000)) << Zv4.Stderr();
  });
  ASSERT_NE(shown.find("ICE lost."), std::string::npos) << shown;
  ExpectNoClaims(shown, kFromImages, "probe killed");
  for (const CommandOutput& c : SplitByCommand(shown)) {
    const std::string name = c.Line.substr(0, c.Line.find(' '));
    if (name == "g" || name == "rd" || name == "r" || name == "el" || name == "mf" || name == "df" || name == ".si" ||
        name == ".windows")
      EXPECT_EQ(c.Printed, "Cannot access ICE: Device connection lost.\n") << c.Line;
  }
}

// The whole table on a working Cortex-M: whatever command finds that it does not apply to
// the connected part (those of the other families among them, and any added later) says so
// in its one line and claims nothing.
TEST_F(CommandCampaign, OnACortexMEveryCommandThatDoesNotApplySaysSoInOneLine) {
  const std::string shown = WalkOnTheSample({});
  std::set<std::string> refused;
  for (const CommandOutput& c : SplitByCommand(shown)) {
    const std::string name = c.Line.substr(0, c.Line.find(' '));
    if (c.Printed.find("This command is not available on") == std::string::npos) continue;
    refused.insert(name);
    const bool oneLine = c.Printed == "This command is not available on Cortex-M.\n";
    EXPECT_TRUE(oneLine) << c.Line << ":\n" << c.Printed;
  }
  for (const std::string& name : kOtherFamilies)
    if (name != "fe" && name != "!fe") EXPECT_TRUE(refused.count(name)) << name << "\n" << shown;
}

TEST_F(CommandCampaign, WithTheTargetDeadBehindTheProbeNoCommandClaimsASuccess) {
  // QEMU, started by the test's pvsim, is killed by its id once Zv4 is connected: the probe
  // stays, the CPU behind it is gone.
  const std::string shown = WalkOnTheSample([](PvsimRun* Pvsim, const HeadlessRun&) {
    const std::vector<pid_t> qemu = ChildrenOf(Pvsim->Pid);
    ASSERT_EQ(qemu.size(), 1u);
    ASSERT_EQ(kill(qemu[0], SIGKILL), 0);
    ASSERT_TRUE(WaitGone(qemu[0]));
  });
  ASSERT_NE(shown.find("Using any ICE."), std::string::npos) << shown;
  // The probe itself still works: its reset pin and its JTAG pins do as told.
  std::map<std::string, std::set<std::string>> allowed = kFromImages;
  allowed["rt"] = {"pin toggled"};
  allowed["js"] = {"Set TRST", "Set TMS", "Set TDI", "Set TCK"};
  ExpectNoClaims(shown, allowed, "dead target");
  ExpectWindowsSayNoTarget(shown, "dead target");
}

// ---- long commands ----------------------------------------------------------------------

// An LMX5100 behind pvsim: "xe" erases its flash page by page and lets events run while it
// works. The script's next lines wait for its end; SIGTERM in its middle ends Zv4 in order
// once the erase is done, with no further line played. Behind a slow link (every reply 4 ms
// late) the erase with its polls lasts seconds, not a few tenths.
class LongCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(Probes.Path().c_str(), 0700);
    ASSERT_TRUE(StartPvsimWith(&Pvsim, Probes.Path(), Logs.File("pvsim.log"),
                               "--lmx510x 5100 --fault late,times=forever,param=4"))
        << TempDir::Read(Logs.File("pvsim.log"));
    QDir().mkpath(QString::fromStdString(Home.File("config/Qel A/S")));
    Home.Write("config/Qel A/S/Qel Zorvan 4.ini", "[Preferences]\nFlags=4293853810\n");
    Project.Write("Zv4.ini",
                  "[Interface]\nBox=6\nJtagIf=0\nPluvoSerial=4294967295\n\n"
                  "[CPU]\nCpu=1\nMaxAddress=16777215\n\n[Debug]\nDebugModule=1\nFlags=60\n");
  }
  uint32_t Start(const std::string& Script) {
    Project.Write("long.zs", Script);
    return Zv4.Start(ZV4_PROGRAM, {"-zvs=long.zs"},
                     {"ZV_DEBUG=1", "ZV4_OUTPUT_DUMP=" + Home.File("output.txt"), "PV_VIRTUAL_DIR=" + Probes.Path()});
  }
  std::string Shown() { return TempDir::Read(Home.File("output.txt")); }

  TempDir Probes, Logs, Home, Project;
  PvsimRun Pvsim;
  HeadlessRun Zv4{Home, Project.Path()};
};

TEST_F(LongCommand, TheScriptsNextLinesWaitForTheEraseToEnd) {
  ASSERT_EQ(Start("space 0\nxe\nrd\nq\n"), 0u);
  int code = -1;
  ASSERT_TRUE(Zv4.WaitExit(120000, &code)) << "the script did not reach q\n" << Zv4.Stderr();
  EXPECT_EQ(code, 0);
  const std::string shown = Shown();
  // The erase ends (done, or failed where the part said so) before the next line runs.
  const size_t xe = shown.find(">xe\n"), rd = shown.find(">rd\n");
  const size_t done = std::min(shown.find("Done (", xe), shown.find("Erase failed (", xe));
  ASSERT_NE(xe, std::string::npos) << shown;
  ASSERT_NE(done, std::string::npos) << shown;
  ASSERT_NE(rd, std::string::npos) << shown;
  EXPECT_LT(done, rd) << shown;
  EXPECT_NE(shown.find(">rd\nCPU reset in debug mode.\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Unknown command"), std::string::npos) << shown;
  EXPECT_NE(shown.find("-- GoodBye --"), std::string::npos) << shown;
}

TEST_F(LongCommand, SigtermInTheMiddleEndsZv4InOrderOnceTheEraseIsDone) {
  ASSERT_EQ(Start("space 0\nxe\nrd\nq\n"), 0u);
  // The erase runs and the next line waits for it.
  ASSERT_TRUE(Zv4.WaitForStderr("Zv4: waits for \"xe\" to end", 60000)) << Zv4.Stderr();
  int code = -1;
  ASSERT_TRUE(Zv4.Terminate(120000, &code)) << Zv4.Stderr();
  EXPECT_EQ(code, 0);
  const std::string shown = Shown();  // written as the main window closed: an orderly end
  ASSERT_NE(shown.find(">xe\n"), std::string::npos) << shown;
  // The erase ran to its end; no line played after the signal.
  EXPECT_TRUE(shown.find("Done (") != std::string::npos || shown.find("Erase failed (") != std::string::npos)
      << "the erase ran to its end\n" << shown;
  EXPECT_EQ(shown.find(">rd"), std::string::npos) << "no line after the signal\n" << shown;
}

// "df" over the whole address space of a crash dump is long work that stops on SIGTERM:
// the dump ends early with its line, and Zv4 ends in order.
TEST_F(CommandCampaign, SigtermStopsALongDumpAndEndsZv4InOrder) {
  TempDir dumps, empty, home, project;
  chmod(empty.Path().c_str(), 0700);
  const std::string dump = dumps.Write("crash.zvd", SampleDump());
  WriteSampleProject(home, project);
  project.Write("dump.zs", "space 0\ndf 0 ffffffff\nel 20000000 5\nq\n");
  HeadlessRun zv4(home, project.Path());
  ASSERT_EQ(zv4.Start(ZV4_PROGRAM, {"-zvs=dump.zs", "-zvd=" + dump},
                      {"ZV_DEBUG=1", "ZV4_OUTPUT_DUMP=" + home.File("output.txt"), "PV_VIRTUAL_DIR=" + empty.Path()}),
            0u);
  // The dump runs (it let the script's next line in, which waits): the signal comes now.
  ASSERT_TRUE(zv4.WaitForStderr("Zv4: waits for \"df\" to end", 60000)) << zv4.Stderr();
  int code = -1;
  ASSERT_TRUE(zv4.Terminate(60000, &code)) << zv4.Stderr();
  EXPECT_EQ(code, 0);
  const std::string shown = TempDir::Read(home.File("output.txt"));
  const size_t df = shown.find(">df 0 ffffffff\nDumping ");
  ASSERT_NE(df, std::string::npos) << shown;
  EXPECT_NE(shown.find("\nStopped: 0x", df), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Done.", df), std::string::npos) << shown;
  EXPECT_EQ(shown.find(">el"), std::string::npos) << shown;
  struct stat st {};
  ASSERT_EQ(stat(project.File("memdump.txt").c_str(), &st), 0);
  EXPECT_GT(st.st_size, 0);
  unlink(project.File("memdump.txt").c_str());
}

// A fill of gigabytes on the live target is long work that stops on SIGTERM: its line says
// what was not written, Zv4 ends in order and saves Zv4.ini, and no later line plays.
TEST_F(CommandCampaign, SigtermStopsALongFillSaysWhatWasLeftAndSavesTheProject) {
  TempDir probes, logs, home, project;
  chmod(probes.Path().c_str(), 0700);
  PvsimRun pvsim;
  ASSERT_TRUE(StartPvsim(&pvsim, probes.Path(), logs.File("pvsim.log"), "")) << TempDir::Read(logs.File("pvsim.log"));
  WriteSampleProject(home, project);
  project.Write("fill.zs", "!a-\nspace 0\nmf 20000000 DFFF0000 0\nel 20000000 5\nq\n");
  HeadlessRun zv4(home, project.Path());
  ASSERT_EQ(zv4.Start(ZV4_PROGRAM, {"-zvs=fill.zs"},
                      {"ZV_DEBUG=1", "ZV4_OUTPUT_DUMP=" + home.File("output.txt"), "PV_VIRTUAL_DIR=" + probes.Path()}),
            0u);
  // The fill runs (the script's next line waits for it): the project file goes, the signal
  // comes.
  ASSERT_TRUE(zv4.WaitForStderr("Zv4: waits for \"mf\" to end", 60000)) << zv4.Stderr();
  ASSERT_EQ(unlink(project.File("Zv4.ini").c_str()), 0);
  int code = -1;
  ASSERT_TRUE(zv4.Terminate(60000, &code)) << zv4.Stderr();
  EXPECT_EQ(code, 0);
  const std::string shown = TempDir::Read(home.File("output.txt"));
  const size_t mf = shown.find(">mf 20000000 DFFF0000 0\nFill memory 20000000..FFFEFFFF with 00\n");
  ASSERT_NE(mf, std::string::npos) << shown;
  // Only the bytes the SRAM holds count as filled; those past its end are counted apart.
  std::smatch stopped;
  const std::string rest = shown.substr(mf);
  ASSERT_TRUE(std::regex_search(rest, stopped,
                                std::regex(R"(\nStopped: 0x([0-9A-F]+) of 0xDFFF0000 bytes filled(, 0x[0-9A-F]+ could not )"
                                           R"(be written \(the first at 20010000\))?; [0-9A-F]+\.\.FFFEFFFF not written\.\n)")))
      << shown;
  if (stopped[2].matched) {
    EXPECT_EQ(stopped[1].str(), "10000") << shown;
  }
  EXPECT_EQ(shown.find(">el"), std::string::npos) << shown;
  struct stat st {};
  EXPECT_EQ(stat(project.File("Zv4.ini").c_str(), &st), 0) << "the project was saved at the end";
}

// A headless script never hangs and never runs a changed line: a wait for a load with no
// load going on goes on at once, a jump to a missing label says so and goes on, a line of
// more than 255 characters is refused whole (not cut to another command), and the "q" at
// its end is reached.
TEST_F(CommandCampaign, AHeadlessScriptGoesOnPastWaitsJumpsAndLinesItCannotRun) {
  TempDir empty;
  chmod(empty.Path().c_str(), 0700);
  const std::string shown = RunZv4("wait loaddone\ngoto nowhere\n" + std::string(240, ' ') + "el 20000020 12345678\n? q\n",
                                   {}, {"PV_VIRTUAL_DIR=" + empty.Path()});
  EXPECT_NE(shown.find("Script: label \"nowhere\" not found (line 4)\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Script: line 5 not run: longer than 255 characters\n>? q\nFormat: q \n"), std::string::npos)
      << shown;
  EXPECT_EQ(shown.find(">el"), std::string::npos) << shown;
  EXPECT_NE(shown.find("-- GoodBye --"), std::string::npos) << shown;
}

// Sizes past the address space are refused before anything is written.
TEST_F(CommandCampaign, SizesPastTheAddressSpaceAreRefused) {
  TempDir dumps, empty;
  chmod(empty.Path().c_str(), 0700);
  const std::string dump = dumps.Write("crash.zvd", SampleDump());
  const std::string shown =
      RunZv4("df g_counter ffffffff\n!ur 20000000 ffffffff\n!ur fffffff0 ffffffff\n", {"-zvd=" + dump},
             {"PV_VIRTUAL_DIR=" + empty.Path()});
  EXPECT_NE(shown.find(">df g_counter ffffffff\nError: 0xFFFFFFFF bytes at 2000001C go past the highest address "
                       "0xFFFFFFFF; nothing dumped.\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find(">!ur 20000000 ffffffff\nError: 0xFFFFFFFF bytes at "), std::string::npos) << shown;
  EXPECT_NE(shown.find(">!ur fffffff0 ffffffff\nError: 0xFFFFFFFF bytes at "), std::string::npos) << shown;
}

// A 4-byte file holding only the magic is no crash dump.
TEST_F(CommandCampaign, TheMagicAloneIsNoCrashDump) {
  TempDir dumps, empty;
  chmod(empty.Path().c_str(), 0700);
  const std::string dump = dumps.Write("magic.zvd", "ZVDM");
  const std::string shown = RunZv4("", {"-zvd=" + dump}, {"PV_VIRTUAL_DIR=" + empty.Path()});
  EXPECT_NE(shown.find("\"" + dump + "\" is not a valid crashdump file: the file ends inside the header (4 of 8 bytes).\n"),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("Crashdump mode."), std::string::npos) << shown;
}

}  // namespace
