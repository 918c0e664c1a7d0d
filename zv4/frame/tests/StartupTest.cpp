/*
 * Checks how the program starts and how it decides what to launch when it ends. The command line
 * is scanned into a StartSwitches value, which ApplySwitches then carries into process-wide
 * variables. At the other end, PlanLaunchAtExit turns the restart, folder and installer variables
 * into a launch plan without starting anything here. The two ends meet in the dump path, which the
 * plan writes as a switch that the scan must read back. The variables and the current folder
 * belong to the whole process, so the tests put them back for those that follow.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <string>
#include <vector>

#include "FrameTestApp.h"
#include "Process.h"
#include "TempDir.h"
#include "Win32Error.h"
#include "ZvMain.h"
#include "ZvPreferences.h"

// The first argument is scanned like the others, since a restarted program may get its switch
// there. A closing quote ends the dump path and lets the scan go on to "-zvr=pipe"; an unquoted
// script path does not stop it either.
TEST(Switches, ScanTakesTheThreeSwitchesFromEveryArgument) {
  struct Case {
    std::vector<std::string> Args;
    std::string Dump, Script, Pipe;
    // Kept apart from Pipe because "-zvr=" with no name still turns remote mode on.
    bool Remote;
  } cases[] = {
      // A restarted program receives its switch as the whole command line, quotes included.
      {{"-zvd=\"C:\\dumps\\a.zvd\""}, "C:\\dumps\\a.zvd", "", "", false},
      {{"Zv4", "-zvd=\"/tmp/x y.zvd\"", "-zvr=pipe"}, "/tmp/x y.zvd", "", "pipe", true},
      // Without a closing quote the rest is the path and the scan stops there.
      {{"Zv4", "-zvd=/tmp/a.zvd", "-zvr=pipe"}, "/tmp/a.zvd", "", "", false},
      {{"Zv4", "-zvs=start.zs", "-zvr=ctl"}, "", "start.zs", "ctl", true},
      {{"Zv4", "-ZVS=upper.zs", "zvs=noDash", "--zvs=x"}, "", "", "", false},  // case-sensitive prefixes
      {{"Zv4", "-zvr="}, "", "", "", true},
  };
  for (const auto& c : cases) {
    StartSwitches s = ScanSwitches(c.Args);
    EXPECT_EQ(s.CrashDumpPath, c.Dump) << c.Args.back();
    EXPECT_EQ(s.StartScriptPath, c.Script) << c.Args.back();
    EXPECT_EQ(s.PipeName, c.Pipe) << c.Args.back();
    EXPECT_EQ(s.RemoteMode, c.Remote) << c.Args.back();
  }
}

// The longest value taken is 259 characters, not counting the quotes around it; 260 is refused. A
// refused switch leaves its field empty, and its prefix is listed in argument order. The switches
// that fit still count.
TEST(Switches, ValuesThatDoNotFitAreRefusedNotCut) {
  std::string longValue(260, 'a');
  StartSwitches s = ScanSwitches({"Zv4", "-zvs=" + longValue, "-zvr=" + longValue, "-zvd=\"" + std::string(259, 'b') + "\""});
  EXPECT_EQ(s.StartScriptPath, "");
  EXPECT_FALSE(s.RemoteMode);
  EXPECT_EQ(s.CrashDumpPath, std::string(259, 'b'));
  EXPECT_EQ(s.Refused, (std::vector<std::string>{"-zvs=", "-zvr="}));
  ApplySwitches(s);
  EXPECT_EQ(std::string(CrashDumpPath), std::string(259, 'b'));
  // Applies an empty set, so that the long dump path does not stay behind for later tests.
  ApplySwitches({});
}

TEST(WorkingFolder, StartedInTheProgramFolderItMovesToTheDataFolder) {
  FrameTestApp();
  ScopedHome home;
  QString start = QDir::currentPath();
  TempDir program;
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(program.Path())));
  // The "/." makes the text differ from the current folder's path, so the rule has to recognise
  // the same folder in another spelling.
  QString now = ApplyWorkingFolderRule(QString::fromStdString(program.Path()) + "/.");
  // The organisation's slash makes two nested folders.
  QString expected = QString::fromStdString(home.DataDir()) + "/Qel A/S/Qel Zorvan 4";
  EXPECT_EQ(now, expected);
  EXPECT_TRUE(QFileInfo(expected).isDir());
  EXPECT_EQ(QDir::currentPath(), expected);

  // Started elsewhere, the folder stays.
  TempDir elsewhere;
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(elsewhere.Path())));
  EXPECT_EQ(ApplyWorkingFolderRule(QString::fromStdString(program.Path())), QDir::currentPath());
  // The canonical path is needed because the temporary folder may be reached through a symbolic
  // link, while currentPath() gives the resolved one.
  EXPECT_EQ(QDir::currentPath(), QFileInfo(QString::fromStdString(elsewhere.Path())).canonicalFilePath());
  // Leaves the temporary folder before the TempDir objects go out of scope.
  QDir::setCurrent(start);
}

namespace {
// Clears the exit variables on entry and again in the destructor, so they are clean even when a
// failed ASSERT returns from the test early.
struct ExitState {
  ExitState() { Reset(); }
  ~ExitState() { Reset(); }
  static void Reset() {
    RestartRequested = FolderChangeRequested = false;
    InstallerPath[0] = RestartDumpPath[0] = 0;
    ZvPreferences.RecentFolders.clear();
  }
};
}  // namespace

// The settings pile up without a reset between the steps. In the last step the restart flag and
// the dump path are still set, which shows that an installer takes precedence over both.
TEST(LaunchAtExit, WhatIsStartedAfterTheEventLoop) {
  ExitState state;
  EXPECT_TRUE(PlanLaunchAtExit().Launch.Program.empty()) << "no restart: nothing is started";

  RestartRequested = true;
  ExitLaunchPlan plan = PlanLaunchAtExit();
  EXPECT_EQ(plan.Launch.Program, ExecutablePath());
  EXPECT_TRUE(plan.Launch.Args.empty());

  std::snprintf(RestartDumpPath, sizeof RestartDumpPath, "/tmp/dumps/a b.zvd");
  plan = PlanLaunchAtExit();
  ASSERT_EQ(plan.Launch.Args.size(), 1u);
  // The quotes are part of the single argument; they keep the blank in "a b.zvd" inside the path.
  EXPECT_EQ(plan.Launch.Args[0], "-zvd=\"/tmp/dumps/a b.zvd\"");
  // The restarted program finds the dump path in its own switch scan.
  EXPECT_EQ(ScanSwitches(plan.Launch.Args).CrashDumpPath, "/tmp/dumps/a b.zvd");

  std::snprintf(InstallerPath, sizeof InstallerPath, "/tmp/setup.bin");
  plan = PlanLaunchAtExit();
  EXPECT_TRUE(plan.Launch.Installer);
  EXPECT_EQ(plan.Launch.Program, "/tmp/setup.bin");
  EXPECT_EQ(plan.Launch.Args, (std::vector<std::string>{"/SP-", "/silent", "/noicons", "/log"}));
}

TEST(LaunchAtExit, FolderChangeEntersTheFirstRecentFolderOrFails) {
  ExitState state;
  QString start = QDir::currentPath();
  TempDir target;
  FolderChangeRequested = true;
  ZvPreferences.RecentFolders = QStringList{QString::fromStdString(target.Path()), start};
  ExitLaunchPlan plan = PlanLaunchAtExit();
  EXPECT_EQ(plan.Caption, nullptr);
  // The plan itself sets this flag: ExitState had cleared it, and only the folder change was asked
  // for.
  EXPECT_TRUE(RestartRequested);
  EXPECT_EQ(plan.Launch.Program, ExecutablePath());
  EXPECT_EQ(QDir::currentPath(), QFileInfo(QString::fromStdString(target.Path())).canonicalFilePath());
  QDir::setCurrent(start);

  // The first half left RestartRequested on, which must not carry over into the check that nothing
  // is started.
  ExitState::Reset();
  FolderChangeRequested = true;
  ZvPreferences.RecentFolders = QStringList{"/nonexistent/zv4/folder"};
  plan = PlanLaunchAtExit();
  ASSERT_NE(plan.Caption, nullptr);
  EXPECT_STREQ(plan.Caption, "Change Directory Failed");
  EXPECT_EQ(plan.Error, Win32FromErrno(ENOENT));
  EXPECT_TRUE(plan.Launch.Program.empty()) << "nothing is started";
  EXPECT_EQ(QDir::currentPath(), start);
}
