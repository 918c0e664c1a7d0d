// The update window in the program's main window: created hidden at start-up, shown by
// "Update Zorvan", and its Install closes the main window with the installer handed over.
#include "MainWindowFixture.h"

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>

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

  // A verified installer is ready: Install asks the main window to close for it.
  UpdateWindow->CurrentFile = "Zv4Setup-6.09.ps1";
  ASSERT_FALSE(DownloadPath(UpdateWindow->CurrentFile).isEmpty());
  UpdateWindow->UpdateButton->setEnabled(true);
  UpdateWindow->UpdateButton->click();
  EXPECT_TRUE(RunEventsUntil([&] { return !Window->isVisible(); }));
  EXPECT_TRUE(RestartRequested);
  EXPECT_STREQ(InstallerPath, QFile::encodeName(DownloadPath("Zv4Setup-6.09.ps1")).constData());
  EXPECT_TRUE(PlanLaunchAtExit().Launch.Installer);
  InstallerPath[0] = 0;
  RestartRequested = false;
}
}  // namespace
