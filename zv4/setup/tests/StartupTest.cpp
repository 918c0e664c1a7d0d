// Start-up preferences: the defaults, the choice of the working folder, the two folder
// lists and the plug-in folders.
#include <QStandardPaths>

#include "SetupTestSupport.h"

namespace {
int DialogCalls;
QString DialogFolder;
bool DialogResult;

// Plays the three ways out of the dialog. True with a folder is a choice, true with a null
// DialogFolder is Cancel and leaves Folder as it came, and false is Exit.
bool FakeDialog(QString& Folder) {
  ++DialogCalls;
  if (DialogResult && !DialogFolder.isNull()) Folder = DialogFolder;
  return DialogResult;
}
}  // namespace

class StartupPreferencesTest : public SetupFixture {
 protected:
  void SetUp() override {
    SetupFixture::SetUp();
    DialogCalls = 0;
    DialogFolder = QString();
    // True with the null folder above makes Cancel the default answer, so a start that asks goes
    // on without a choice.
    DialogResult = true;
    // Set after the base SetUp, which restores the default hooks and would undo it.
    ConfigHooks.SelectFolder = FakeDialog;
    // Read after the base SetUp has moved into the private project folder, so this is where each
    // start begins.
    Launch = QDir::currentPath();
    for (const char* name : {"a", "b", "c"}) {
      Folders << QString::fromStdString(Project.File(name));
      QDir().mkpath(Folders.back());
    }
  }
  // The settings object lives only for this statement, and its destructor writes the value to the
  // file, so the code under test finds it there. StoredRecent likewise opens a new object for each
  // read.
  void StoreFlags(uint32_t Flags) { Store()->setValue("Preferences/Flags", Flags); }
  void StoreRecent(const QStringList& List) { Store()->setValue("Preferences/RecentFolders", List); }
  QStringList StoredRecent() { return Store()->value("Preferences/RecentFolders").toStringList(); }

  QString Launch;
  QStringList Folders;
};

TEST_F(StartupPreferencesTest, DefaultsOnAFirstStart) {
  // Any domain but the in-house one gives the update interval of 2 checked below; the next test
  // gets 1 with "Qel".
  ScopedEnv domain("ZV_WORKSTATION_DOMAIN", "elsewhere");
  DefaultAppFont = QFont("DejaVu Sans", 10);
  ASSERT_TRUE(InitPreferences());
  const ZvPreferencesRecord& p = ZvPreferences;
  EXPECT_EQ(p.Flags, 0xFFFF0273u);
  EXPECT_EQ(p.AppFont.family(), "DejaVu Sans");
  EXPECT_EQ(p.TextFont.family(), "Courier New");
  EXPECT_EQ(p.TextFont.pointSize(), 9);
  EXPECT_TRUE(p.TextFont.fixedPitch());
  EXPECT_GT(p.TextCell.width(), 0);
  EXPECT_EQ(p.FileTreeFlags & 1, 1u);
  EXPECT_EQ(p.FileTreeSorting, 1);
  EXPECT_EQ(p.UpdateProxy, 1);
  EXPECT_EQ(p.HelpPointSize, 10u);
  EXPECT_EQ(p.TraceFlags, 0xFFFF0000u);
  EXPECT_EQ(p.ClockTreeFlags, 0xFFFF0000u);
  EXPECT_EQ(p.UpdateInterval, 2);
  EXPECT_EQ(p.Style, "Fusion");
  // The default flags ask for the folder (the upper half is all ones); Cancel was chosen.
  EXPECT_EQ(DialogCalls, 1);
  // The folder in use heads the recent folders; the record is saved at once.
  EXPECT_EQ(QDir::currentPath(), Launch);
  EXPECT_EQ(StoredRecent(), QStringList{Launch});
  EXPECT_EQ(Store()->value("Preferences/Flags").toUInt(), 0xFFFF0273u);
  // Without a "plugins" folder beside the program, the program's folder is searched.
  EXPECT_EQ(p.PluginFolders, QStringList{QCoreApplication::applicationDirPath()});
  // The file-dialog history starts with the per-user data folder.
  EXPECT_EQ(p.FolderHistory, QStringList{QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)});
}

TEST_F(StartupPreferencesTest, InHouseWorkstationsCheckDaily) {
  ScopedEnv domain("ZV_WORKSTATION_DOMAIN", "Qel");
  ASSERT_TRUE(InitPreferences());
  EXPECT_EQ(ZvPreferences.UpdateInterval, 1);
}

// Only a half that is all zero is filled in: 0x0272 becomes 0xFFFF0272, while 0xFFEF0001 in the
// next test keeps its cleared bit. The filled half includes the bit that asks for the folder, so
// this start calls FakeDialog, which answers Cancel.
TEST_F(StartupPreferencesTest, AnEmptyUpperHalfOfTheFlagsReadsAsAllOnes) {
  StoreFlags(0x0272);
  ASSERT_TRUE(InitPreferences());
  EXPECT_EQ(ZvPreferences.Flags, 0xFFFF0272u);
}

// Three bits decide: 0x800 marks a restart, 0x100000 asks, 0x1 takes the last folder. The restart
// wins over the question, and the question over the last folder, which then serves only when the
// answer is Cancel. 0xFFFF0000 already holds 0x100000, so the "or" in the table only spells it
// out; 0xFFEF0000 is the same half without it.
TEST_F(StartupPreferencesTest, WorkingFolderChoice) {
  struct Case {
    const char* What;
    uint32_t Flags;
    bool Remote;
    bool Answer;          // the dialog's result
    int Folder;           // the dialog's folder: index into Folders, -1 none, -2 missing
    int DialogCalls;
    int Current;          // expected folder: index, -1 the launch folder
    bool Started;
  } cases[] = {
      {"restart: first recent folder, no question", 0xFFFF0800 | 0x100000, false, true, 2, 0, 0, true},
      {"ask, folder chosen", 0xFFFF0000 | 0x100000, false, true, 2, 1, 2, true},
      {"ask, folder chosen, last folder on", 0xFFFF0001 | 0x100000, false, true, 2, 1, 2, true},
      {"ask, Cancel", 0xFFFF0000 | 0x100000, false, true, -1, 1, -1, true},
      {"ask, Cancel, last folder on", 0xFFFF0001 | 0x100000, false, true, -1, 1, 0, true},
      {"ask, folder gone", 0xFFFF0000 | 0x100000, false, true, -2, 1, -1, true},
      {"ask, Exit", 0xFFFF0001 | 0x100000, false, false, -1, 1, -1, false},
      {"ask in remote mode: no question, last folder", 0xFFFF0001 | 0x100000, true, true, 2, 0, 0, true},
      {"ask in remote mode: no question, stay", 0xFFFF0000 | 0x100000, true, true, 2, 0, -1, true},
      {"last folder", 0xFFEF0001, false, true, -1, 0, 0, true},
      {"stay", 0xFFEF0000, false, true, -1, 0, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // The case before may have moved to another folder, and "stay" is measured against Launch.
    ASSERT_TRUE(QDir::setCurrent(Launch));
    Store()->clear();
    StoreFlags(c.Flags);
    // The dialog's choice, index 2, is not in this list, so a start that ends there can only have
    // got it from the dialog.
    StoreRecent({Folders[0], Folders[1]});
    RemoteMode = c.Remote;
    DialogCalls = 0;
    DialogResult = c.Answer;
    // The "gone" folder is never created, so the start must refuse it and stay where it is.
    DialogFolder = c.Folder >= 0 ? Folders[c.Folder] : c.Folder == -2 ? Launch + "/gone" : QString();
    ZvPreferences = ZvPreferencesRecord{};

    EXPECT_EQ(InitPreferences(), c.Started);
    EXPECT_EQ(DialogCalls, c.DialogCalls);
    QString expected = c.Current >= 0 ? Folders[c.Current] : Launch;
    EXPECT_EQ(QDir::currentPath(), expected);
    if (!c.Started) {
      // Exit saves nothing.
      EXPECT_EQ(Store()->value("Preferences/Flags").toUInt(), c.Flags);
      // The order is unchanged too: a start that ends with Exit does not put its folder at the
      // head.
      EXPECT_EQ(StoredRecent(), (QStringList{Folders[0], Folders[1]}));
      continue;
    }
    EXPECT_EQ(StoredRecent().first(), expected);
    // A folder already listed is moved, not added again: with a and b stored, a start in a leaves
    // a, b, while one in Launch gives Launch, a, b.
    EXPECT_EQ(StoredRecent().count(expected), 1);
    // The restart marker is consumed and the cleared bit saved.
    EXPECT_EQ(Store()->value("Preferences/Flags").toUInt() & 0x800, 0u);
  }
}

TEST_F(StartupPreferencesTest, AMissingRecentFolderIsIgnoredSilently) {
  // The last folder is on and the question off, so FakeDialog plays no part here.
  StoreFlags(0xFFEF0001);
  StoreRecent({Launch + "/gone", Folders[0]});
  ASSERT_TRUE(InitPreferences());
  // The start does not fall back to the second entry, although that folder exists; it stays in the
  // launch folder.
  EXPECT_EQ(QDir::currentPath(), Launch);
  // The missing folder keeps its place in the list, behind the new head.
  EXPECT_EQ(StoredRecent(), (QStringList{Launch, Launch + "/gone", Folders[0]}));
}

TEST_F(StartupPreferencesTest, RecentFolders) {
  StoreRecent({"/x/1", "/x/2", "/x/3"});
  // These paths need not exist: the list takes the text as given.
  AddRecentFolder("/x/3");
  EXPECT_EQ(StoredRecent(), (QStringList{"/x/3", "/x/1", "/x/2"}));
  EXPECT_EQ(ZvPreferences.RecentFolders, StoredRecent());
  // Letter case makes another folder text.
  AddRecentFolder("/X/1");
  EXPECT_EQ(StoredRecent(), (QStringList{"/X/1", "/x/3", "/x/1", "/x/2"}));

  // The list is re-read before each change, so other running copies are not overwritten.
  StoreRecent({"/other/1"});
  AddRecentFolder("/mine");
  EXPECT_EQ(StoredRecent(), (QStringList{"/mine", "/other/1"}));

  QStringList fifteen;
  for (int i = 1; i <= 15; ++i) fifteen << QString("/f/%1").arg(i);
  StoreRecent(fifteen);
  // The sixteenth folder goes to the head and pushes out the last one, /f/15, so /f/14 ends the
  // list of fifteen.
  AddRecentFolder("/f/16");
  QStringList list = StoredRecent();
  ASSERT_EQ(list.size(), 15);
  EXPECT_EQ(list.first(), "/f/16");
  EXPECT_EQ(list.last(), "/f/14");

  // The folder lists never come from the older organisation.
  Store()->clear();
  Store("Qel Telecom A/S")->setValue("Preferences/RecentFolders", QStringList{"/old"});
  LoadRecentFolders();
  EXPECT_TRUE(ZvPreferences.RecentFolders.isEmpty());
}

// Here the newest entry is last, the reverse of the recent folders, so the cut falls on the front:
// of 25 entries /h/1 to /h/5 go and /h/6 becomes the first.
TEST_F(StartupPreferencesTest, FolderHistoryKeepsTheNewestTwenty) {
  QStringList stored;
  for (int i = 1; i <= 25; ++i) stored << QString("/h/%1").arg(i);
  Store()->setValue("Preferences/FolderHistory", stored);
  LoadFolderHistory();
  ASSERT_EQ(ZvPreferences.FolderHistory.size(), 20);
  EXPECT_EQ(ZvPreferences.FolderHistory.first(), "/h/6");
  EXPECT_EQ(ZvPreferences.FolderHistory.last(), "/h/25");
  ZvPreferences.FolderHistory << "/h/26";
  SaveFolderHistory();
  // Saving does not cut: the 20 loaded entries and the new one are stored as 21. The limit is
  // applied when the list is loaded.
  EXPECT_EQ(Store()->value("Preferences/FolderHistory").toStringList().size(), 21);
}

// A single folder of the older installation gives way to the program's folder, as does an empty
// list. A list of two is kept whole, even with "Telecom" in one of its paths.
TEST_F(StartupPreferencesTest, PluginFoldersOfTheOlderInstallationAreReplaced) {
  QString program = QCoreApplication::applicationDirPath();
  struct {
    QStringList Stored, Expected;
  } cases[] = {
      {{"C:/Program Files/Qel Telecom/Zorvan/plugins"}, {program}},
      {{"/opt/telecom"}, {"/opt/telecom"}},  // case-sensitive
      {{"/a/Telecom", "/b"}, {"/a/Telecom", "/b"}},
      {{}, {program}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Stored.join(";").toStdString());
    Store()->setValue("Preferences/PluginFolders", c.Stored);
    // Without a fresh record the plug-in folders of the case before would still be in it.
    ZvPreferences = ZvPreferencesRecord{};
    ASSERT_TRUE(InitPreferences());
    EXPECT_EQ(ZvPreferences.PluginFolders, c.Expected);
  }
}
