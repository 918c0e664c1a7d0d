// Starts the Zv4 program headless with a private home and working folder, lets it run
// its poll loop, closes it with SIGTERM (which closes the main window in order) and
// looks at what it left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QSettings>
#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "HeadlessRun.h"

TEST(Zv4Program, StartsHeadlessPollsAndSavesItsProjectOnClose) {
  TempDir home, project;
  const std::string dump = home.File("output.txt");
  HeadlessRun zv4(home, project.Path());
  ASSERT_EQ(zv4.Start(ZV4_PROGRAM, {}, {"ZV_DEBUG=1", "ZV4_OUTPUT_DUMP=" + dump}), 0u);

  ASSERT_TRUE(zv4.WaitForStderr("Zv4: start-up complete", 20000)) << zv4.Stderr();
  // The first poll round says so in the trace (a minute at most, however busy the machine).
  ASSERT_TRUE(zv4.WaitForStderr("Zv4: the poll loop runs", 60000)) << zv4.Stderr();
  int code = -1;
  ASSERT_TRUE(zv4.Terminate(20000, &code)) << "Zv4 did not end after SIGTERM";
  EXPECT_EQ(code, 0) << zv4.Stderr();

  // The banner and the start-up line were shown in the output window.
  std::string shown = TempDir::Read(dump);
  EXPECT_NE(shown.find("Qel Zorvan 4\nVersion 6.08\n"), std::string::npos) << shown;
  EXPECT_TRUE(std::regex_search(shown, std::regex("Init complete \\(\\d+(\\.\\d)? sec\\)\\.\n"))) << shown;
  // Nothing it looks for beside itself is missing ("FlashTypes.txt" is shipped there).
  EXPECT_EQ(shown.find("Cannot open"), std::string::npos) << shown;

  // The poll loop ran: without a probe every round read the target link pin, and called
  // nothing.
  std::smatch m;
  std::string trace = zv4.Stderr();
  ASSERT_TRUE(std::regex_search(trace, m, std::regex("Zv4: (\\d+) poll rounds, (\\d+) callbacks, (\\d+) pin reads")))
      << trace;
  EXPECT_GE(std::stoul(m[1]), 1u) << trace;
  EXPECT_EQ(m[2], "0") << trace;
  EXPECT_EQ(m[3], m[1]) << trace;

  // The project was saved in the working folder, and the preferences in the home.
  QSettings ini(QString::fromStdString(project.File("Zv4.ini")), QSettings::IniFormat);
  EXPECT_EQ(ini.value("Interface/Box").toUInt(), 6u);
  EXPECT_EQ(ini.value("Preferences/PollInterval").toUInt(), 10u);
  EXPECT_FALSE(ini.value("Preferences/Main/Geometry").toByteArray().isEmpty());
  // The organisation's slash makes two nested folders.
  QDir store(QString::fromStdString(home.File("config/Qel A/S")));
  QStringList files = store.entryList({"Qel Zorvan 4.*"}, QDir::Files);
  ASSERT_EQ(files.size(), 1) << "no preferences were saved";
  std::string prefs = TempDir::Read(store.filePath(files[0]).toStdString());
  EXPECT_NE(prefs.find("RecentFolders"), std::string::npos) << prefs;
  EXPECT_NE(prefs.find(project.Path()), std::string::npos) << prefs;
}

// "--help" and a start without a display end before the toolkit is touched (it would
// abort): the usage text on stdout with 0, or one line on stderr with 2. The program is
// started through env(1), which takes the display variables away and then becomes it.
TEST(Zv4Program, HelpAndNoDisplayEndBeforeTheToolkit) {
  const std::vector<std::string> noDisplay = {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"};
  struct Case {
    const char* Name;
    std::vector<std::string> Env;  // env(1) arguments before the program
    std::vector<std::string> Args;
    int Code;
    bool Usage;
  } cases[] = {
      {"help with the offscreen platform", {}, {"--help"}, 0, true},
      {"help without a display", noDisplay, {"-zvs=start.zs", "-h"}, 0, true},
      // An unclosed quote ends the switch scan, not the search for the help switch.
      {"help after an unclosed dump path", noDisplay, {"-zvd=\"/tmp/a.zvd", "--help"}, 0, true},
      {"no display", noDisplay, {"-zvs=start.zs"}, 2, false},
      {"empty display variables", {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}, {}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir home, project;
    HeadlessRun zv4(home, project.Path());
    std::vector<std::string> args = c.Env;
    args.push_back(ZV4_PROGRAM);
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    ASSERT_EQ(zv4.Start("/usr/bin/env", args), 0u);
    int code = -1;
    ASSERT_TRUE(zv4.WaitExit(20000, &code)) << "Zv4 did not end by itself\n" << zv4.Stderr();
    EXPECT_EQ(code, c.Code) << zv4.Stderr();
    const std::string out = TempDir::Read(zv4.StdoutPath()), err = zv4.Stderr();
    if (c.Usage) {
      EXPECT_EQ(out.rfind("Usage: Zv4 ", 0), 0u) << out;
      for (const char* word : {"-zvd=\"DUMP\"", "-zvs=SCRIPT", "-zvr=PIPE", "--help", "QT_QPA_PLATFORM=offscreen"})
        EXPECT_NE(out.find(word), std::string::npos) << word << " is not in\n" << out;
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(out, "");
      EXPECT_EQ(err.rfind("Zv4: no display", 0), 0u) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
  }
}

// Every signal a desktop or a terminal sends to end a program (SIGTERM, SIGINT from ^C,
// SIGHUP from a closed terminal or an ended remote session, SIGQUIT from ^\), and the others
// whose default would end it (a user's, a timer's, a real-time one, a fault's sent by another
// process), close Zv4 in order: exit code 0 and the project saved. SIGPIPE and SIGXFSZ, sent
// first, end nothing.
TEST(Zv4Program, EverySignalThatEndsItClosesItInOrder) {
  DefaultEndSignals();
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGRTMIN + 1, SIGSEGV}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir home, project;
    HeadlessRun zv4(home, project.Path());
    ASSERT_EQ(zv4.Start(ZV4_PROGRAM, {}, {"ZV_DEBUG=1"}), 0u);
    ASSERT_TRUE(zv4.WaitForStderr("Zv4: start-up complete", 20000)) << zv4.Stderr();
    kill(zv4.Id(), SIGPIPE);
    kill(zv4.Id(), SIGXFSZ);
    int code = -1;
    ASSERT_TRUE(zv4.Signal(signal, 20000, &code)) << "Zv4 did not end";
    EXPECT_EQ(code, 0) << zv4.Stderr();
    QSettings ini(QString::fromStdString(project.File("Zv4.ini")), QSettings::IniFormat);
    EXPECT_EQ(ini.value("Interface/Box").toUInt(), 6u) << "the project was not saved";
  }
}

// Under a file-size limit (ulimit -f) smaller than the project file no signal ends Zv4: the
// project file cannot be taken in (its private copy would be cut), the start says so, and
// the file is left as it was at exit.
TEST(Zv4Program, AFileSizeLimitEndsNoRunAndLeavesTheProject) {
  TempDir home, project;
  {
    HeadlessRun first(home, project.Path());
    ASSERT_EQ(first.Start(ZV4_PROGRAM, {}, {"ZV_DEBUG=1"}), 0u);
    ASSERT_TRUE(first.WaitForStderr("Zv4: start-up complete", 20000)) << first.Stderr();
    int code = -1;
    ASSERT_TRUE(first.Terminate(20000, &code));
    ASSERT_EQ(code, 0);
  }
  const std::string before = TempDir::Read(project.File("Zv4.ini"));
  ASSERT_GT(before.size(), 2048u) << "the project file is to be larger than the limit";
  const std::string dump = home.File("output.txt");
  HeadlessRun zv4(home, project.Path());
  ASSERT_EQ(zv4.Start("/usr/bin/prlimit", {"--fsize=2048", ZV4_PROGRAM}, {"ZV_DEBUG=1", "ZV4_OUTPUT_DUMP=" + dump}),
            0u);
  ASSERT_TRUE(zv4.WaitForStderr("Zv4: start-up complete", 20000)) << zv4.Stderr();
  int code = -1;
  ASSERT_TRUE(zv4.Terminate(20000, &code)) << "Zv4 did not end";
  EXPECT_EQ(code, 0) << "ended by a signal (153 is SIGXFSZ)";
  const std::string shown = TempDir::Read(dump);
  EXPECT_NE(shown.find("Cannot read " + project.File("Zv4.ini") +
                       ": 0xDF=The file size exceeds the limit allowed and cannot be saved."),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("the defaults are used and the file is left as it is."), std::string::npos) << shown;
  EXPECT_EQ(TempDir::Read(project.File("Zv4.ini")), before) << "the project file changed";
}

// A project's values that Zv4 reads and cannot use are refused for the session with their
// line and are in Zv4.ini after "q" as they were: a load set's name of 467 bytes (too long
// for its field), a number past its field's range and a watch no table takes. A session
// that changed nothing leaves the file byte for byte, a group given twice included.
TEST(Zv4Program, AProjectKeepsWhatZv4CannotUseAfterQuit) {
  const std::string name467 = "/home/ada/firmware/" + std::string(448, 'n');
  const std::string ini = "[Debug]\nSdiSyncFlags=300\n\n[Files]\nFiles\\2\\Name=" + name467 +
                          "\nFiles\\size=2\n\n[Watch]\nWatches\\1\\Text=" + std::string(300, 'w') +
                          "\nWatches\\size=1\n";
  const std::string twice = "[CPU]\nCpu=6\n\n[Team]\nOwner=ada\n\n[CPU]\nSoc=3\n";
  for (const std::string& before : {ini, twice}) {
    TempDir home, project;
    project.Write("Zv4.ini", before);
    project.Write("quit.zs", "q\n");
    const std::string dump = home.File("output.txt");
    HeadlessRun zv4(home, project.Path());
    ASSERT_EQ(zv4.Start(ZV4_PROGRAM, {"-zvs=quit.zs"}, {"ZV4_OUTPUT_DUMP=" + dump}), 0u);
    int code = -1;
    ASSERT_TRUE(zv4.WaitExit(60000, &code)) << "Zv4 did not end\n" << zv4.Stderr();
    EXPECT_EQ(code, 0) << zv4.Stderr();
    const std::string shown = TempDir::Read(dump), saved = TempDir::Read(project.File("Zv4.ini"));
    // The file's lines stay byte for byte; what follows is the session's window layout.
    EXPECT_EQ(saved.rfind(before, 0), 0u) << "the file was rewritten\n" << saved;
    EXPECT_EQ(saved.find("[Preferences]\nMain\\Geometry=", before.size()), before.size() + 1) << saved;
    if (before == twice) {
      EXPECT_EQ(shown.find("Zv4.ini"), std::string::npos) << shown;
      continue;
    }
    for (const char* line : {"WARNING: Zv4.ini: value of \"Files/Files/2/Name\" is 467 bytes long (at most 259); ignored.",
                             "WARNING: Zv4.ini: value of \"Debug/SdiSyncFlags\" is \"300\", not a number from 0 to 255",
                             "WARNING: Zv4.ini: value of \"Watch/Watches/1/Text\" is 300 bytes long"})
      EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
    for (const std::string& kept : {"Files\\2\\Name=" + name467 + "\n", std::string("SdiSyncFlags=300\n"),
                                    "Watches\\1\\Text=" + std::string(300, 'w') + "\n"})
      EXPECT_NE(saved.find(kept), std::string::npos) << kept << "\n" << saved;
  }
}

// Starts Zv4 with Runtime as its runtime folder (shared by the Zv4s of one test, as one
// user's session has it; env(1) sets it), its output window dumped into Home.
static void StartWithRuntime(HeadlessRun& Run, const TempDir& Home, const std::string& Runtime) {
  ASSERT_EQ(Run.Start("/usr/bin/env", {"XDG_RUNTIME_DIR=" + Runtime, ZV4_PROGRAM},
                      {"ZV_DEBUG=1", "ZV4_OUTPUT_DUMP=" + Home.File("output.txt")}),
            0u);
  ASSERT_TRUE(Run.WaitForStderr("Zv4: start-up complete", 20000)) << Run.Stderr();
}

// Two Zv4s on one project folder: the second says at start that the project is open in
// another Zv4 (the first, alone in the folder then, says nothing of it); once the first has
// ended, a third in the folder is alone again.
TEST(Zv4Program, ASecondZv4InTheProjectFolderSaysSoAtStart) {
  TempDir firstHome, secondHome, thirdHome, project;
  ASSERT_EQ(chmod(firstHome.Path().c_str(), 0700), 0);  // a runtime folder is private
  const std::string warning = "is open in another Zv4";
  auto start = [&](HeadlessRun& Run, TempDir& Home) { StartWithRuntime(Run, Home, firstHome.Path()); };
  HeadlessRun first(firstHome, project.Path()), second(secondHome, project.Path());
  ASSERT_NO_FATAL_FAILURE(start(first, firstHome));
  ASSERT_NO_FATAL_FAILURE(start(second, secondHome));
  int code = -1;
  ASSERT_TRUE(second.Terminate(20000, &code));
  ASSERT_TRUE(first.Terminate(20000, &code));
  const std::string firstSaw = TempDir::Read(firstHome.File("output.txt"));
  const std::string secondSaw = TempDir::Read(secondHome.File("output.txt"));
  EXPECT_EQ(firstSaw.find(warning), std::string::npos) << firstSaw;
  EXPECT_NE(secondSaw.find("WARNING: the project in " + project.Path() + " is open in another Zv4"), std::string::npos)
      << secondSaw;
  HeadlessRun third(thirdHome, project.Path());
  ASSERT_NO_FATAL_FAILURE(start(third, thirdHome));
  ASSERT_TRUE(third.Terminate(20000, &code));
  const std::string thirdSaw = TempDir::Read(thirdHome.File("output.txt"));
  EXPECT_EQ(thirdSaw.find(warning), std::string::npos) << thirdSaw;
}

// The project's lock belongs to its folder: two folders whose names are no UTF-8 text have a
// lock each (both were named by one empty path and shared it: the second Zv4 said the project
// was open elsewhere), and the folder named in the warning is one line, its line break escaped.
TEST(Zv4Program, EachFolderHasItsOwnProjectLockWhateverItsName) {
  TempDir runtime, firstHome, secondHome, parent;
  ASSERT_EQ(chmod(runtime.Path().c_str(), 0700), 0);
  const std::string oddA = parent.File("odd-\xff"), oddB = parent.File("odd-\xfe");
  const std::string broken = parent.File("line\nbreak");
  for (const std::string& dir : {oddA, oddB, broken}) ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
  // A project file Zv4 cannot edit (UTF-16 text): its lines name the file by the folder too.
  parent.Write("line\nbreak/Zv4.ini", std::string("\xFF\xFE[\0C\0P\0U\0]\0\n\0", 12));
  auto start = [&](HeadlessRun& Run, TempDir& Home) { StartWithRuntime(Run, Home, runtime.Path()); };
  struct Case {
    std::string First, Second;
    bool Shared;
  };
  for (const Case& c : {Case{oddA, oddB, false}, Case{broken, broken, true}}) {
    HeadlessRun first(firstHome, c.First), second(secondHome, c.Second);
    ASSERT_NO_FATAL_FAILURE(start(first, firstHome));
    ASSERT_NO_FATAL_FAILURE(start(second, secondHome));
    int code = -1;
    ASSERT_TRUE(second.Terminate(20000, &code));
    ASSERT_TRUE(first.Terminate(20000, &code));
    const std::string secondSaw = TempDir::Read(secondHome.File("output.txt"));
    if (!c.Shared) {
      EXPECT_EQ(secondSaw.find("is open in another Zv4"), std::string::npos) << secondSaw;
    } else {
      EXPECT_NE(secondSaw.find("WARNING: the project in " + parent.Path() + "/line\\u{000a}break is open in another Zv4"),
                std::string::npos)
          << secondSaw;
      EXPECT_NE(secondSaw.find("WARNING: " + parent.Path() + "/line\\u{000a}break/Zv4.ini cannot be edited"),
                std::string::npos)
          << secondSaw;
    }
  }
}
