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
#include "ZvFrameSeams.h"
#include "ZvMain.h"
#include "ZvMainWindow.h"
#include "ZvOutputWindow.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"

namespace mainwindow_test {
inline std::vector<std::string> Steps;
inline void Step(const std::string& Name) { Steps.push_back(Name); }

#define STEP(name) +[] { Step(name); }
inline void PollA(void*, int) {}
inline void PollB(void*, int) {}

// Records every start-up and shut-down call that leaves the frame.
inline void InstallRecordingSeams() {
  RestoreDefaultFrameSeams();
  FrameSeams.BuildCommandTable = STEP("BuildCommandTable");
  FrameSeams.CreateDockWindows = STEP("CreateDockWindows");
  FrameSeams.LoadCrashdump = +[](const char* Path) { Step(std::string("LoadCrashdump ") + Path); };
  FrameSeams.LoadFlashTypes = STEP("LoadFlashTypes");
  FrameSeams.SocDetectInit = STEP("SocDetectInit");
  FrameSeams.ConnectTarget = STEP("ConnectTarget");
  FrameSeams.ReadLoadSets = STEP("ReadLoadSets");
  FrameSeams.InitBreakpoints = STEP("InitBreakpoints");
  FrameSeams.SelectCpuModule = STEP("SelectCpuModule");
  // Two of the nine poll slots filled, the others empty (they are skipped).
  for (PollCallback* slot : {&FrameSeams.DebugMonitorNotify, &FrameSeams.OsAwarenessPoll, &FrameSeams.ProcessWindowPoll,
                             &FrameSeams.WatchPoll, &FrameSeams.RunControlPoll, &FrameSeams.CoreWindowPoll,
                             &FrameSeams.OsThreadWindowPoll, &FrameSeams.StackPoll, &FrameSeams.LocalsPoll})
    *slot = nullptr;
  FrameSeams.DebugMonitorNotify = &PollA;
  FrameSeams.LocalsPoll = &PollB;
  FrameSeams.CreateProfilingWindow = +[] { Step("CreateProfilingWindow polls=" + std::to_string(PollEntryCount())); };
  FrameSeams.FinishLoad = STEP("FinishLoad");
  FrameSeams.CpuAnnounce = STEP("CpuAnnounce");
  FrameSeams.CreateSc144xxDefaultMaps = STEP("CreateSc144xxDefaultMaps");
  FrameSeams.CreateSc144xxMipsDefaultMaps = STEP("CreateSc144xxMipsDefaultMaps");
  FrameSeams.SocCreateDefaultMaps = STEP("SocCreateDefaultMaps");
  FrameSeams.StartScript = +[](const char* Path) { Step(std::string("StartScript ") + Path); };
  FrameSeams.LoadPlugins = STEP("LoadPlugins");
  FrameSeams.CreateUpdateWindow = STEP("CreateUpdateWindow");
  FrameSeams.ShowWatchDock = STEP("ShowWatchDock");
  FrameSeams.ZvrCreatePipe = +[](const char* Name) {
    Step(std::string("ZvrCreatePipe ") + Name);
    return true;
  };
  FrameSeams.ZvrClosePipes = STEP("ZvrClosePipes");
  FrameSeams.StopScope = STEP("StopScope");
  FrameSeams.DisconnectTarget = +[] { Step(std::string("DisconnectTarget ini=") + (QFile::exists("Zv4.ini") ? "yes" : "no")); };
  FrameSeams.ClearFlashTypes = STEP("ClearFlashTypes");
  FrameSeams.ExecuteCommandLine = +[](const QString& Line) { Step("Execute " + Line.toStdString()); };
}

// A main window in a private folder and home, torn down in order at the end.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FrameTestApp();
    ResetAllForTest();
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
