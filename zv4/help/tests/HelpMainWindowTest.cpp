// The help window in the program's main window: the Help menu's action and a command-help
// link of the output window.
#include "MainWindowFixture.h"

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTextBrowser>
#include <QUrl>

#include "HelpWindow.h"
#include "ZvForms.h"

namespace {
class HelpInMainWindow : public mainwindow_test::MainWindowTest {};

TEST_F(HelpInMainWindow, MenuActionAndCommandHelpLink) {
  const std::string bin = Home.Dir().Path() + "/bin";
  Home.Dir().Write("Help/index.html", "<p>the index</p>");
  Home.Dir().Write("Help/Commands/Breakpoints/b.html", "<p>set a breakpoint</p>");
  QDir().mkpath(QString::fromStdString(bin));
  HelpProgramFolder = QString::fromStdString(bin);
  InstallComponents();  // the help window's component beside the recorded steps
  Open();
  Window->findChild<QAction*>("actionZorvan_Help")->trigger();
  QCoreApplication::processEvents();
  ASSERT_TRUE(HelpWindow);
  EXPECT_FALSE(Output().contains("not available")) << Output().toStdString();
  ASSERT_TRUE(SubWindowOf(HelpWindow));
  EXPECT_EQ(SubWindowOf(HelpWindow)->mdiArea(), Window->MdiArea);
  EXPECT_EQ(HelpWindow->Browser->toPlainText(), "the index");
  HandleLink(QUrl("Zv4:CommandHelp:b"));
  EXPECT_EQ(HelpWindow->Browser->toPlainText(), "set a breakpoint");
  HelpProgramFolder.clear();
}
}  // namespace
