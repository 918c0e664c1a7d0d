// The help window headless over a help folder made by the test.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTextBrowser>

#include "FrameTestApp.h"
#include "HelpWindow.h"
#include "ZvCommandTable.h"
#include "TempDir.h"
#include "ZvForms.h"
#include "ZvOutputWindow.h"
#include "ZvPreferences.h"
#include "ZvRegistry.h"

namespace {

// Gives each test a temporary folder with an empty "bin" as the program's folder. No help page
// exists until a test writes one with Page.
class HelpWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FrameTestApp();
    // Reset comes before install, because the tests call the handlers that the help component adds
    // to OutputWindowHooks.
    ResetRegistries();
    InstallComponents();
    // The preferences are global and the zoom test changes this value, so each test starts again
    // from 10.
    ZvPreferences.HelpPointSize = 10;
    RemoteMode = false;
    Bin = QString::fromStdString(Dir.Path()) + "/bin";
    // The folder must exist even when it stays empty, since a path through "bin/.." resolves only
    // if "bin" is there.
    QDir().mkpath(Bin);
    // Has to be set before a test opens the window, whose constructor reads it.
    HelpProgramFolder = Bin;
    SetFormArea(&Area);
    Area.resize(600, 500);
    Area.show();
  }
  void TearDown() override {
    // Deleted while Area still exists. The destructor also clears the global pointer, so the next
    // test creates its own window; null is harmless here.
    delete HelpWindow;
    SetFormArea(nullptr);
    HelpProgramFolder.clear();
    RemoteMode = false;
  }
  // A page at Relative (to the help folder) whose text is its own name.
  void Page(const QString& Folder, const QString& Relative) {
    QDir().mkpath(QFileInfo(Folder + "/" + Relative).path());
    // Write gets a path relative to the temporary folder, so that folder's name and the slash are
    // cut off: with "/t" as the folder, "/t/bin/Help/index.html" loses three characters and
    // becomes "bin/Help/index.html".
    Dir.Write((Folder + "/" + Relative).mid(int(Dir.Path().size()) + 1).toStdString(),
              "<html><body><p>page " + Relative.toStdString() + "</p><a href=\"file:Commands.html\">list</a></body></html>");
  }
  QString Shown() const { return HelpWindow ? HelpWindow->Browser->toPlainText() : QString(); }

  // Members are built in the order of declaration, and the widget Area needs an application
  // object. SetUp would run too late for that, so this member must stay above Area.
  bool App = (FrameTestApp(), true);
  TempDir Dir;
  QString Bin;
  QMdiArea Area;
};

TEST_F(HelpWindowTest, HelpFolderBesideOrBelowTheProgram) {
  // No index.html exists yet, so the answer is the fallback, although that folder is missing too.
  EXPECT_EQ(HelpFolder(Bin), Bin + "/Help");
  Page(Bin + "/../Help", "index.html");
  EXPECT_EQ(HelpFolder(Bin), Bin + "/../Help");
  const QStringList paths = HelpSearchPaths("/h");
  // The help folder and its 21 sub-folders; index 5 is therefore the fifth sub-folder.
  ASSERT_EQ(paths.size(), 22);
  EXPECT_EQ(paths.first(), "/h");
  EXPECT_EQ(paths[5], "/h/Commands");
  EXPECT_EQ(paths.last(), "/h/Commands/View");
}

// The pages lie in three different folders but are requested by bare name, so finding them proves
// the search paths.
TEST_F(HelpWindowTest, IndexCommandListAndCommandPagesFromTheirFolders) {
  const QString help = Bin + "/Help";
  Page(help, "index.html");
  Page(help, "Commands/Commands.html");
  Page(help, "Commands/Execution/g.html");
  ShowHelpIndex();
  ASSERT_TRUE(HelpWindow);
  EXPECT_EQ(HelpWindow->windowTitle(), "Zorvan Help");
  EXPECT_EQ(HelpWindow->objectName(), "ZvHelpWindow");
  EXPECT_TRUE(SubWindowOf(HelpWindow));
  EXPECT_TRUE(Shown().contains("page index.html"));
  EXPECT_FALSE(HelpWindow->PrevAction->isEnabled());

  // The output window's links.
  OutputWindowHooks.ShowCommandHelp("g");
  EXPECT_TRUE(Shown().contains("page Commands/Execution/g.html")) << Shown().toStdString();
  EXPECT_TRUE(HelpWindow->PrevAction->isEnabled());
  OutputWindowHooks.ShowCommandListHelp();
  EXPECT_TRUE(Shown().contains("page Commands/Commands.html"));
  // The history is index, g, command list. One step back shows g and leaves the list ahead for
  // Forward.
  HelpWindow->PrevAction->trigger();
  EXPECT_TRUE(Shown().contains("g.html"));
  EXPECT_TRUE(HelpWindow->NextAction->isEnabled());
  HelpWindow->HomeAction->trigger();
  EXPECT_TRUE(Shown().contains("page index.html"));
  EXPECT_FALSE(HelpWindow->PrevAction->isEnabled()) << "home clears the history";
  // A page that exists nowhere: the page says so, and no earlier page stays.
  ShowCommandHelp("nosuchcommand");
  EXPECT_FALSE(Shown().contains("page index.html"));
  EXPECT_TRUE(Shown().contains("No help page \"nosuchcommand.html\"")) << Shown().toStdString();
}

// Without a help folder, as the suite ships, the pages come from the command table: the
// index and the command list name every command by group, linked to its page, which gives
// its help line, its format and its group; a page that is neither says so and names the
// command line's own help. The table's texts are text, also a plug-in's.
TEST_F(HelpWindowTest, WithoutHelpPagesThePagesComeFromTheCommandTable) {
  // Static, so that the address handed to AddCommand stays valid after the test. Its help text
  // holds markup that would turn into a picture and bold type if it were not escaped.
  static const ZvCommandDef kOdd = {200, "zz", "%P", "shows <img src=\"x\"> & <b>bold</b>", nullptr};
  AddCommand(".", &kOdd, [](const ZvCommandArgs&) {});
  // Called after AddCommand so that the table takes in the odd command; the reset at the end keeps
  // it from later tests.
  BuildCommandTable();
  for (void (*Show)() : {&ShowHelpIndex, &ShowCommandListHelp}) {
    Show();
    ASSERT_TRUE(HelpWindow);
    const QString Text = Shown();
    EXPECT_TRUE(Text.contains("Set PC breakpoint")) << Text.toStdString();
    EXPECT_TRUE(Text.contains("Execute script")) << Text.toStdString();
    // The plain text contains the tags only if they were escaped.
    EXPECT_TRUE(Text.contains("shows <img src=\"x\"> & <b>bold</b>")) << Text.toStdString();
    EXPECT_TRUE(HelpWindow->Browser->toHtml().contains("href=\"file:b.html\"")) << "each command links its page";
  }
  // The loop ends on the command list, so this checks the introduction there.
  EXPECT_TRUE(Shown().contains("? lists every command"));
  ShowHelpIndex();
  EXPECT_TRUE(Shown().contains(QDir::cleanPath(Bin + "/Help"))) << "the index says where no pages were found";

  ShowCommandHelp("b");
  QString Text = Shown();
  // Checks the order of heading, help line and format, with the arguments in readable form.
  EXPECT_TRUE(Text.startsWith("b\nSet PC breakpoint\nFormat: b address [number]")) << Text.toStdString();
  EXPECT_TRUE(Text.contains("Breakpoints")) << "its group, with the group's other commands\n" << Text.toStdString();
  HelpWindow->Browser->setSource(QUrl("file:Commands.html"));  // the page's "All commands"
  EXPECT_TRUE(Shown().startsWith("Commands"));
  // A generated page takes part in the history just like one read from a file.
  HelpWindow->PrevAction->trigger();
  EXPECT_TRUE(Shown().startsWith("b\n"));

  ShowCommandHelp("nosuchcommand");
  Text = Shown();
  EXPECT_TRUE(Text.contains("No help page \"nosuchcommand.html\"")) << Text.toStdString();
  EXPECT_TRUE(Text.contains(QDir::cleanPath(Bin + "/Help"))) << Text.toStdString();
  EXPECT_TRUE(Text.contains("? g")) << Text.toStdString();
  ResetCommandTable();
}

// Traces the size from 10 to 12 by two steps, through a closed and reopened window, down to 11 and
// back to 10.
TEST_F(HelpWindowTest, ZoomIsKeptAcrossWindowsUntilReset) {
  Page(Bin + "/Help", "index.html");
  ShowHelpIndex();
  HelpWindow->ZoomInAction->trigger();
  HelpWindow->ZoomInAction->trigger();
  EXPECT_EQ(ZvPreferences.HelpPointSize, 12u);
  ASSERT_TRUE(ZvCloseForm(HelpWindow));
  // Deletion on close is only posted, and no event loop runs in the test, so the event is
  // delivered by hand before the pointer is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(HelpWindow, nullptr) << "closed windows delete themselves";
  ShowHelpIndex();
  ASSERT_TRUE(HelpWindow);
  EXPECT_EQ(HelpWindow->Browser->font().pointSize(), 12);
  HelpWindow->ZoomOutAction->trigger();
  EXPECT_EQ(ZvPreferences.HelpPointSize, 11u);
  HelpWindow->ResetZoomAction->trigger();
  EXPECT_EQ(ZvPreferences.HelpPointSize, 10u);
  EXPECT_EQ(HelpWindow->Browser->font().pointSize(), 10);
}

TEST_F(HelpWindowTest, SecondRequestRaisesExceptInRemoteMode) {
  Page(Bin + "/Help", "index.html");
  Page(Bin + "/Help", "Commands/Core/r.html");
  ShowHelpIndex();
  ZvHelpWindow* first = HelpWindow;
  // A second form is made active, so that raising the help window would show as a change of the
  // active sub-window.
  auto* other = new QWidget;
  QMdiSubWindow* otherSub = AddFormToArea(&Area, other);
  Area.setActiveSubWindow(otherSub);
  RemoteMode = true;
  // In remote mode the page must change while the window stays behind the other form.
  ShowCommandHelp("r");
  EXPECT_EQ(HelpWindow, first);
  EXPECT_TRUE(Shown().contains("page Commands/Core/r.html"));
  EXPECT_EQ(Area.activeSubWindow(), otherSub) << "not raised in remote-control mode";
  RemoteMode = false;
  ShowHelpIndex();
  EXPECT_EQ(Area.activeSubWindow(), SubWindowOf(HelpWindow));
  // Saves a picture of the area only when the variable names a file; unset or empty, the step is
  // skipped.
  const char* out = std::getenv("ZV_HELP_GRAB");
  if (out && *out) Area.grab().save(out);
}

}  // namespace
