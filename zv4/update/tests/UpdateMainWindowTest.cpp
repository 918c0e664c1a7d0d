// The update window in the program's main window: created hidden at start-up, shown by
// "Update Zorvan", and its Install closes the main window with the installer handed over.
#include "MainWindowFixture.h"

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>

#include "InstallerCopy.h"
#include "UpdateDownload.h"
#include "UpdateWindow.h"

namespace {
class UpdateInMainWindow : public mainwindow_test::MainWindowTest {};

TEST_F(UpdateInMainWindow, StartupActionAndInstallCloseTheWindow) {
  ScopedEnv tmp("TMPDIR", Home.Dir().Path().c_str());
  InstallComponents();  // the update window's component beside the recorded steps
  Open();
  ASSERT_TRUE(UpdateWindow);
  EXPECT_EQ(UpdateWindow->parentWidget(), Window);
  EXPECT_FALSE(UpdateWindow->isVisible()) << "created hidden";

  Window->findChild<QAction*>("actionUpdate")->trigger();
  QCoreApplication::processEvents();
  EXPECT_FALSE(Output().contains("not available")) << Output().toStdString();
  ASSERT_TRUE(UpdateWindow->SubWindow);
  EXPECT_EQ(UpdateWindow->SubWindow->mdiArea(), Window->MdiArea);
  EXPECT_TRUE(UpdateWindow->isVisible());
  EXPECT_EQ(UpdateWindow->ChecksStarted, 1) << "the first opening checks";

  // A verified installer is ready (its private copy stands for one): Install asks the main
  // window to close for it and hands the copy over.
  UpdateWindow->CurrentFile = "Zv4Setup-6.09.ps1";
  {
    QFile download(DownloadPath(UpdateWindow->CurrentFile));
    ASSERT_TRUE(download.open(QIODevice::WriteOnly));
    download.write("#!/bin/sh\nexit 0\n");
  }
  QString why;
  const int copy = CopyDownloadedInstaller(UpdateWindow->CurrentFile, &why);
  ASSERT_GE(copy, 0) << why.toStdString();
  UpdateWindow->VerifiedCopy = copy;
  UpdateWindow->UpdateButton->setEnabled(true);
  UpdateWindow->UpdateButton->click();
  EXPECT_TRUE(RunEventsUntil([&] { return !Window->isVisible(); }));
  EXPECT_TRUE(RestartRequested);
  EXPECT_EQ(InstallerPath, InstallerLaunchPath(copy));
  EXPECT_TRUE(PlanLaunchAtExit().Launch.Installer);
  InstallerPath[0] = 0;
  RestartRequested = false;
}
}  // namespace
