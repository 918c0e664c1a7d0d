// The Select Folder dialog and the folder chooser, driven headless while they run modally.
#include <QCheckBox>
#include <QFileDialog>
#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <functional>

#include "SetupTestSupport.h"
#include "WhenModal.h"
#include "ZvSelectFolder.h"

namespace {

// Looks the button up by its object name. findChild gives null for an unknown name, and the
// callers use the result unchecked, so a button renamed in the form crashes these tests.
QPushButton* Button(QWidget* Dialog, const char* Name) { return Dialog->findChild<QPushButton*>(Name); }

// FakeBrowse has no captures, so the tests steer it and count its calls through these two
// variables; SetUp resets both for each test.
int BrowseCalls;
QString BrowseAnswer;
QString FakeBrowse() {
  ++BrowseCalls;
  return BrowseAnswer;
}
}  // namespace

class SelectFolderTest : public SetupFixture {
 protected:
  void SetUp() override {
    // This must come first: it replaces ZvPreferences with a fresh record, which would wipe the
    // recent folders set below.
    SetupFixture::SetUp();
    BrowseCalls = 0;
    // An empty answer means the chooser was cancelled, so that is what a test gets unless it sets
    // a folder.
    BrowseAnswer.clear();
    ZvSelectFolderWindow::Browse = FakeBrowse;
    ZvPreferences.RecentFolders = QStringList{"/r/one", "/r/two", "/r/three"};
  }
  void TearDown() override {
    // Browse is static and outlives the test, so the real chooser is put back here.
    ZvSelectFolderWindow::Browse = BrowseForFolder;
    SetupFixture::TearDown();
  }
};

// The window is only constructed, never run, so these are the values it has before any user
// action.
TEST_F(SelectFolderTest, TheFormAsBuilt) {
  ZvSelectFolderWindow window;
  EXPECT_EQ(window.windowTitle(), "Zv4 - Select Folder");
  EXPECT_EQ(window.size(), QSize(553, 307));
  EXPECT_FALSE(window.windowFlags() & Qt::WindowContextHelpButtonHint);
  auto* tree = window.findChild<QTreeWidget*>("Tree");
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->topLevelItemCount(), 3);
  EXPECT_EQ(tree->topLevelItem(1)->text(0), "/r/two");
  // The first row is current from the start, so OK without a selection takes the first recent
  // folder.
  EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));
  EXPECT_TRUE(Button(&window, "OkButton")->isDefault());
  EXPECT_EQ(Button(&window, "ExitButton")->text(), "&Exit");
  // Compact: no layout has margins above 6 or spacing above 3.
  for (QLayout* layout : window.findChildren<QLayout*>()) {
    QMargins m = layout->contentsMargins();
    EXPECT_LE(std::max({m.left(), m.top(), m.right(), m.bottom()}), 6) << layout->objectName().toStdString();
    EXPECT_LE(layout->spacing(), 3) << layout->objectName().toStdString();
  }
}

// The result only says whether the program goes on: Cancel also returns true. Whether a folder was
// taken shows in the string alone, which therefore starts as "unchanged" in each case.
TEST_F(SelectFolderTest, ResultsOfTheButtonsAndRows) {
  struct Case {
    const char* What;
    std::function<void(QWidget*)> Act;
    bool Result;
    QString Folder;
  } cases[] = {
      {"OK takes the current row",
       [](QWidget* d) {
         auto* tree = d->findChild<QTreeWidget*>("Tree");
         tree->setCurrentItem(tree->topLevelItem(2));
         Button(d, "OkButton")->click();
       },
       true, "/r/three"},
      {"a single click on a row takes it at once",
       [](QWidget* d) {
         auto* tree = d->findChild<QTreeWidget*>("Tree");
         QRect rect = tree->visualItemRect(tree->topLevelItem(1));
         // The click goes to the viewport, since visualItemRect gives viewport coordinates and an
         // item view takes its mouse events there.
         QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
       },
       true, "/r/two"},
      {"Cancel keeps the folder", [](QWidget* d) { Button(d, "CloseButton")->click(); }, true, "unchanged"},
      {"Escape is Cancel", [](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); }, true, "unchanged"},
      {"Exit ends the program", [](QWidget* d) { Button(d, "ExitButton")->click(); }, false, "unchanged"},
      {"Browse with a choice",
       [](QWidget* d) {
         BrowseAnswer = "/chosen";
         Button(d, "BrowseButton")->click();
       },
       true, "/chosen"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.What);
    QString folder = "unchanged";
    // The action is set up before the call below, which blocks until the action has closed the
    // dialog.
    WhenModal(c.Act);
    EXPECT_EQ(RunSelectFolderDialog(folder), c.Result);
    EXPECT_EQ(folder, c.Folder);
  }
}

TEST_F(SelectFolderTest, ABrowseCancelledKeepsTheDialogOpen) {
  QString folder = "unchanged";
  WhenModal([](QWidget* d) {
    Button(d, "BrowseButton")->click();  // cancelled: the dialog stays
    EXPECT_TRUE(d->isVisible());
    Button(d, "CloseButton")->click();
  });
  EXPECT_TRUE(RunSelectFolderDialog(folder));
  // One call shows that the button did reach the chooser, so the dialog stayed open because of the
  // empty answer.
  EXPECT_EQ(BrowseCalls, 1);
  EXPECT_EQ(folder, "unchanged");
}

// No WhenModal action is set for the first run: the chooser's answer alone must end the dialog,
// with no click on OK.
TEST_F(SelectFolderTest, WithoutRecentFoldersTheChooserOpensAtOnce) {
  ZvPreferences.RecentFolders.clear();
  BrowseAnswer = "/picked";
  QString folder;
  EXPECT_TRUE(RunSelectFolderDialog(folder));
  EXPECT_EQ(folder, "/picked");
  EXPECT_EQ(BrowseCalls, 1);

  // The chooser cancelled: the empty list stays; OK then gives no folder.
  BrowseAnswer.clear();
  // The text differs from the expected "" so that the check sees OK write an empty folder, where
  // Cancel would leave "unchanged".
  folder = "unchanged";
  WhenModal([](QWidget* d) {
    // The 20 ms leave the dialog time to open the chooser by itself before OK closes it; the
    // second Browse call counted below depends on that. With d as context, the timer is dropped if
    // the dialog goes first.
    QTimer::singleShot(20, d, [d] { Button(d, "OkButton")->click(); });
  });
  EXPECT_TRUE(RunSelectFolderDialog(folder));
  EXPECT_EQ(folder, "");
  EXPECT_EQ(BrowseCalls, 2);
}

TEST_F(SelectFolderTest, TheAskBoxAndTheWindowSizeAreKept) {
  ZvPreferences.Flags = 0xFFFF0273;
  ZvPreferences.AskFolderSize = QSize(700, 420);
  QString folder;
  WhenModal([](QWidget* d) {
    EXPECT_EQ(d->size(), QSize(700, 420));
    // A click toggles the box, so the flag must be set beforehand, as it is in 0xFFFF0273; from a
    // cleared flag the click would set it.
    d->findChild<QCheckBox*>("AskCheckBox")->click();
    d->resize(800, 500);
    Button(d, "OkButton")->click();
  });
  EXPECT_TRUE(RunSelectFolderDialog(folder));
  EXPECT_EQ(folder, "/r/one");
  EXPECT_EQ(ZvPreferences.Flags & kPrefAskStartupFolder, 0u);
  EXPECT_EQ(ZvPreferences.AskFolderSize, QSize(800, 500));
}

TEST_F(SelectFolderTest, ClearingTheAskBoxStopsTheQuestionAtTheNextStart) {
  // Puts the real dialog behind InitPreferences, so that the whole way from the check box to the
  // stored flag is run.
  ConfigHooks.SelectFolder = RunSelectFolderDialog;
  QString chosen = QString::fromStdString(Project.File("work"));
  // The folder must exist, or the start could not make it the current one.
  QDir().mkpath(chosen);
  ZvPreferences.RecentFolders.clear();
  Store()->setValue("Preferences/RecentFolders", QStringList{chosen});
  int shown = 0;
  WhenModal([&shown](QWidget* d) {
    ++shown;
    d->findChild<QCheckBox*>("AskCheckBox")->click();
    Button(d, "OkButton")->click();
  });
  ASSERT_TRUE(InitPreferences());
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(QDir::currentPath(), chosen);
  EXPECT_EQ(Store()->value("Preferences/Flags").toUInt() & kPrefAskStartupFolder, 0u);

  // The next start does not ask: a dialog would wait here for ever.
  ZvPreferences = ZvPreferencesRecord{};
  // The record was just emptied, so the answer can only come from the stored flags.
  ASSERT_TRUE(InitPreferences());
  EXPECT_EQ(shown, 1);
}

TEST_F(SelectFolderTest, TheFolderChooserSharesTheFileDialogHistory) {
  ZvSelectFolderWindow::Browse = BrowseForFolder;
  QString target = QString::fromStdString(Project.File("target"));
  // In Directory mode the file dialog accepts only a folder that exists.
  QDir().mkpath(target);
  Store()->setValue("Preferences/FolderHistory", QStringList{"/h/old"});
  WhenModal([target](QWidget* d) {
    auto* dialog = qobject_cast<QFileDialog*>(d);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), "Zv4 - Select Folder");
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_TRUE(dialog->testOption(QFileDialog::ReadOnly));
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontResolveSymlinks));
    EXPECT_TRUE(dialog->history().contains("/h/old"));
    dialog->setDirectory(target);
    dialog->selectFile(target);
    // QFileDialog::accept is protected; calling it by name through the meta-object reaches it all
    // the same.
    QMetaObject::invokeMethod(dialog, "accept");
  });
  EXPECT_EQ(BrowseForFolder(), target);
  EXPECT_TRUE(Store()->value("Preferences/FolderHistory").toStringList().contains("/h/old"));

  // A rejected chooser gives "", the same answer with which FakeBrowse plays a cancel.
  WhenModal([](QWidget* d) { qobject_cast<QDialog*>(d)->reject(); });
  EXPECT_EQ(BrowseForFolder(), "");
}
