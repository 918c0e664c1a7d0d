#pragma once
// A main window in a private folder and home, with every start-up and shut-down call that
// leaves the frame recorded, torn down in order at the end of each test.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <string>
#include <vector>

#include "FrameTestApp.h"
#include "ResetAllForTest.h"
#include "TempDir.h"
#include "ZvConfig.h"
#include "ZvConfigSeams.h"
#include "ZvMain.h"
#include "ZvMainWindow.h"
#include "ZvOutputWindow.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvRegistry.h"

namespace mainwindow_test {
inline std::vector<std::string> Steps;
inline void Step(const std::string& Name) { Steps.push_back(Name); }

#define STEP(name) +[] { Step(name); }
inline void PollA(void*, int) {}
inline void PollB(void*, int) {}

// Records every start-up and shut-down call that leaves the frame: each component's step
// stands in for it at the component's order.
inline void InstallRecordingSeams() {
  ResetRegistries();
  AddStartupStep(kStartupWindow, 0, STEP("BuildCommandTable"));
  AddStartupStep(kStartupDocks, 10, STEP("CreateDockWindows"));
  AddStartupStep(kStartupDocks, 20, [] { Step(std::string("LoadCrashdump ") + StartupArgs().CrashDumpPath); });
  AddStartupStep(kStartupDocks, 30, STEP("LoadFlashTypes"));
  AddStartupStep(kStartupPostInit, 10, STEP("SocDetectInit"));
  AddStartupStep(kStartupPostInit, 20, STEP("ConnectTarget"));
  AddStartupStep(kStartupPostInit, 30, STEP("ReadLoadSets"));
  AddStartupStep(kStartupPostInit, 40, STEP("InitBreakpoints"));
  AddStartupStep(kStartupPostInit, 50, STEP("SelectCpuModule"));
  // Two of the nine poll callbacks (debug monitor and locals); the others are not built.
  AddStartupStep(kStartupPostInit, 60, [] { AddPollEntry(nullptr, &PollA); });
  AddStartupStep(kStartupPostInit, 68, [] { AddPollEntry(nullptr, &PollB); });
  AddStartupStep(kStartupPostInit, 70,
                 [] { Step("CreateProfilingWindow polls=" + std::to_string(PollEntryCount())); });
  AddStartupStep(kStartupPostInit, 80, STEP("FinishLoad"));
  AddStartupStep(kStartupPostInit, 90, STEP("CpuAnnounce"));
  AddStartupStep(kStartupPostInit, 100, STEP("CreateSc144xxDefaultMaps"));
  AddStartupStep(kStartupPostInit, 110, STEP("CreateSc144xxMipsDefaultMaps"));
  AddStartupStep(kStartupPostInit, 120, STEP("SocCreateDefaultMaps"));
  AddStartupStep(kStartupPostInit, 130, [] {
    if (StartupArgs().StartScriptPath[0]) Step(std::string("StartScript ") + StartupArgs().StartScriptPath);
  });
  AddStartupStep(kStartupPostInit, 140, STEP("LoadPlugins"));
  AddStartupStep(kStartupPostInit, 150, STEP("CreateUpdateWindow"));
  AddStartupStep(kStartupRemote, 10, [] { Step(std::string("ZvrCreatePipe ") + StartupArgs().PipeName); });
  AddStartupStep(kStartupComplete, 10, STEP("ShowWatchDock"));
  AddStartupStep(kShutdownClose, 10, STEP("ZvrClosePipes"));
  ScopeHooks.Stop.Add(STEP("StopScope"));
  AddStartupStep(kShutdownWindow, 10,
                 [] { Step(std::string("DisconnectTarget ini=") + (QFile::exists("Zv4.ini") ? "yes" : "no")); });
  AddStartupStep(kShutdownWindow, 20, STEP("ClearFlashTypes"));
  OutputWindowHooks.ExecuteLine.Set([](const QString& Line) { Step("Execute " + Line.toStdString()); });
}

// A main window in a private folder and home, torn down in order at the end.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FrameTestApp();
    ResetAllForTest();
    // A main window that went away disabled the polls; a new one starts with them on, as the
    // program's first window does.
    EnablePolls(true);
    Start = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(Folder.Path()));
    ResetConfigRecord();
    ConfigHooks.SelectFolder = +[](QString&) { return true; };  // nobody answers dialogs here
    InitPreferences();
    Steps.clear();
    InstallRecordingSeams();
  }
  void TearDown() override {
    delete Window;
    Window = nullptr;
    ResetAllForTest();
    ApplySwitches({});
    ResetConfigRecord();
    QDir::setCurrent(Start);
  }
  void Open() {
    Window = new ZvMainWindow;
    Window->show();
    ASSERT_TRUE(RunEventsUntil([] { return std::find(Steps.begin(), Steps.end(), "ShowWatchDock") != Steps.end(); }));
    QCoreApplication::processEvents();
  }
  QString Output() { return OutputWindow ? OutputWindow->OutputText->toPlainText() : QString(); }

  ScopedHome Home;
  TempDir Folder;
  QString Start;
  ZvMainWindow* Window = nullptr;
};

}  // namespace mainwindow_test
