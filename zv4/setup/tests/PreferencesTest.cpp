// The per-user preferences: the store's layout, the fallback to the older organisation,
// the window-layout reset, and the sealed proxy password.
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "DebugTrace.h"
#include "PlantedNames.h"
#include "ZvPrint.h"
#include "SealedSecret.h"
#include "SetupTestSupport.h"

class ZvPreferencesTest : public SetupFixture {
 protected:
  void SetUp() override {
    SetupFixture::SetUp();
    DefaultAppFont = QFont("DejaVu Sans", 11);
    StartValues();
  }
  // What InitPreferences puts in before it reads the store.
  static void StartValues() {
    ZvPreferences.Flags = 0xFFFF0273;
    ZvPreferences.AppFont = DefaultAppFont;
    ZvPreferences.TextFont = QFont("Courier New", 9);
    ZvPreferences.HelpPointSize = 10;
    ZvPreferences.TraceFlags = 0xFFFF0000;
    ZvPreferences.UpdateProxy = 1;
  }
  std::string StoreText(const char* Organization = "Qel A/S") {
    return TempDir::Read(Store(Organization)->fileName().toStdString());
  }
  std::string StorePath() { return Store()->fileName().toStdString(); }
  void WriteStore(const std::string& Text) {
    const std::string path = StorePath();
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
    std::ofstream(path, std::ios::binary) << Text;
  }
};

namespace {
// The lines of a settings text by group ("" before the first group).
std::map<std::string, std::set<std::string>> LinesByGroup(const std::string& Text) {
  std::map<std::string, std::set<std::string>> out;
  std::string group, line;
  std::istringstream in(Text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[')
      group = line;
    else if (!line.empty())
      out[group].insert(line);
  }
  return out;
}

// Values of the store the read cannot use, each with its group.
struct BadValue {
  const char* Group;
  const char* Line;
};
const BadValue kBadValues[] = {
    {"[Preferences]", "Flags=abc"},                // no number
    {"[Preferences]", "TraceFlags=0x10"},          // no decimal number
    {"[Preferences]", "ClockTreeFlags=-5"},        // out of range
    {"[Preferences]", "HelpPointSize=5000"},       // a layout entry past its range
    {"[Preferences]", "AskFolderSize=wide"},       // a layout entry that is no size
    {"[Preferences]", "FontPointSize=0"},          // no point size
    {"[Preferences]", "AppPointSize=2000"},        // too large a point size
    {"[Preferences]", "FontFamily=Dejavu, Mono"},  // read as a list, not one text
    {"[Preferences]", "Future=1"},                 // a key Zv4 does not know
    {"[FileTree]", "Sorting=7"},                   // no sorting there is
    {"[FileTree]", "Flags=4294967296"},            // past 32 bits
    {"[Update]", "Interval=9"},                    // no interval there is
    {"[Update]", "Proxy=-1"},                      // no proxy setting there is
    {"[Update]", "Port=99999999999"},              // no port
    {"[Update]", "Last=soon"},                     // no date and time
    {"[Update]", "Address=a, b"},                  // read as a list
    {"[Update]", "Password=sealed1:AAAA"},         // sealed with a key this user lacks
    {"[SDB]", "MRU\\1\\Symbol=a_symbol_name_longer_than_its_slot_of_32"},
    {"[SDB]", "MRU\\size=12"},                   // more than the ten slots
    {"[Later]", "Key=value"},                      // a group Zv4 does not know
};
}  // namespace

// A value the read cannot use is not taken, is said in one line, and is written back at
// the save exactly as the file held it, while the session's own change is saved.
TEST_F(ZvPreferencesTest, ValuesTheReadCannotUseAreKeptAsRead) {
  std::string text;
  for (const char* group : {"[Preferences]", "[FileTree]", "[Update]", "[SDB]", "[Later]"}) {
    text += std::string(group) + "\n";
    for (const BadValue& b : kBadValues)
      if (std::string(b.Group) == group) text += std::string(b.Line) + "\n";
  }
  WriteStore(text);
  std::string trace, output;
  DebugTraceHook was = SetDebugTraceHook([&](const std::string& Text) { trace += Text; });
  uint32_t read;
  {
    ScopedPrintCapture capture;
    read = UserSettingsReadWrite(true);
    output = capture.Text();
  }
  SetDebugTraceHook(was);
  ASSERT_EQ(read, 0u);

  // The session uses what it had.
  const ZvPreferencesRecord& p = ZvPreferences;
  EXPECT_EQ(p.Flags, 0xFFFF0273u);
  EXPECT_EQ(p.TraceFlags, 0xFFFF0000u);
  EXPECT_EQ(p.HelpPointSize, 10u);
  EXPECT_FALSE(p.AskFolderSize.isValid());
  EXPECT_EQ(p.TextFont.family(), "Courier New");
  EXPECT_EQ(p.TextFont.pointSize(), 9);
  EXPECT_EQ(p.AppFont.pointSize(), 11);
  EXPECT_EQ(p.UpdateProxy, 1);
  EXPECT_EQ(p.ProxyPort, 0);
  EXPECT_TRUE(p.ProxyAddress.isEmpty());
  EXPECT_FALSE(p.UpdateLast.isValid());
  EXPECT_STREQ(p.SdbMru[0], "");
  for (const char* key : {"Preferences/Flags", "Preferences/TraceFlags", "Preferences/ClockTreeFlags",
                          "Preferences/HelpPointSize", "Preferences/AskFolderSize", "Preferences/FontPointSize",
                          "Preferences/AppPointSize", "Preferences/FontFamily", "FileTree/Sorting", "FileTree/Flags",
                          "Update/Interval", "Update/Proxy", "Update/Port", "Update/Last", "Update/Address",
                          "SDB/MRU/1/Symbol"}) {
    // Said on the output, where the user reads it, in one line.
    const std::string said = std::string("WARNING: the preference ") + key + " ";
    EXPECT_NE(output.find(said), std::string::npos) << key << "\n" << output;
    EXPECT_EQ(output.find(said), output.rfind(said)) << "one line: " << key << "\n" << output;
  }
  EXPECT_NE(trace.find("proxy password cannot be unsealed; it is not used"), std::string::npos) << trace;

  ZvPreferences.Style = "Windows";
  ASSERT_EQ(UserSettingsReadWrite(false), 0u);
  const std::string saved = StoreText();
  auto lines = LinesByGroup(saved);
  for (const BadValue& b : kBadValues)
    EXPECT_EQ(lines[b.Group].count(b.Line), 1u) << b.Group << " " << b.Line << "\n" << saved;
  EXPECT_EQ(lines["[Preferences]"].count("Style=Windows"), 1u) << saved;

  // Read again, the same values are refused again, and the next save keeps them still.
  StartValues();
  ASSERT_EQ(UserSettingsReadWrite(true), 0u);
  ASSERT_EQ(UserSettingsReadWrite(false), 0u);
  EXPECT_EQ(StoreText(), saved);
}

// Flags without the upper half an older version did not keep are used with the default
// upper half, and the store keeps them as they were.
TEST_F(ZvPreferencesTest, FlagsTheReadCompletesAreKeptAsRead) {
  WriteStore("[Preferences]\nFlags=627\n");
  ASSERT_EQ(UserSettingsReadWrite(true), 0u);
  EXPECT_EQ(ZvPreferences.Flags, 0xFFFF0273u);
  ZvPreferences.Style = "Windows";
  ASSERT_EQ(UserSettingsReadWrite(false), 0u);
  EXPECT_EQ(LinesByGroup(StoreText())["[Preferences]"].count("Flags=627"), 1u) << StoreText();
}

// A refused value the session then changed is the session's.
TEST_F(ZvPreferencesTest, ARefusedValueTheSessionChangedIsWritten) {
  WriteStore("[Preferences]\nFlags=abc\n[Update]\nInterval=9\nPort=70000\n");
  ASSERT_EQ(UserSettingsReadWrite(true), 0u);
  ZvPreferences.Flags = 5;
  ZvPreferences.UpdateInterval = 3;
  ASSERT_EQ(UserSettingsReadWrite(false), 0u);
  auto lines = LinesByGroup(StoreText());
  EXPECT_EQ(lines["[Preferences]"].count("Flags=5"), 1u);
  EXPECT_EQ(lines["[Update]"].count("Interval=3"), 1u);
  EXPECT_EQ(lines["[Update]"].count("Port=70000"), 1u);
}

// The preferences are their user's text: a comment stays where it stood, the session's
// change is made on its own line, and the recent folders of two projects' sessions are
// both kept.
TEST_F(ZvPreferencesTest, TheStoreKeepsACommentAndBothProjectsRecentFolders) {
  const std::string text = "; my note\n[Preferences]\n# kept too\nStyle=Old ; was new\nFlags=3\n";
  WriteStore(text);
  {
    ScopedPrintCapture said;
    ASSERT_EQ(UserSettingsReadWrite(true), 0u);
    EXPECT_EQ(said.Text(), "");
  }
  EXPECT_EQ(ZvPreferences.Style, "Old");
  EXPECT_EQ(ZvPreferences.Flags, 0xFFFF0003u);
  ZvPreferences.Style = "Windows";
  ASSERT_EQ(UserSettingsReadWrite(false), 0u);
  EXPECT_EQ(StoreText(), "; my note\n[Preferences]\n# kept too\nStyle=Windows ; was new\nFlags=3\n");

  AddRecentFolder("/home/ada/projA");  // a session in projA
  StartValues();
  ASSERT_EQ(UserSettingsReadWrite(true), 0u);
  AddRecentFolder("/home/ada/projB");  // the next, in projB
  ASSERT_EQ(UserSettingsReadWrite(false), 0u);
  const std::string saved = StoreText();
  EXPECT_EQ(saved.rfind("; my note\n[Preferences]\n# kept too\nStyle=Windows ; was new\nFlags=3\n", 0), 0u) << saved;
  StartValues();
  LoadRecentFolders();
  EXPECT_EQ(ZvPreferences.RecentFolders, (QStringList{"/home/ada/projB", "/home/ada/projA"})) << saved;
}

TEST_F(ZvPreferencesTest, TheStoreLivesUnderXdgConfigHome) {
  ASSERT_EQ(UserSettingsReadWrite(false), 0u);
  // QSettings writes the organisation name as a path, so "Qel A/S" makes two folders.
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(Home.ConfigDir()) + "/Qel A/S/Qel Zorvan 4.ini"));
}

TEST_F(ZvPreferencesTest, EveryFieldSurvivesSaveAndLoad) {
  ZvPreferencesRecord& p = ZvPreferences;
  p.Flags = 0x12340001;
  std::strcpy(p.SdbMru[0], "main");
  std::strcpy(p.SdbMru[9], "g_\xc3\xa9t\xc3\xa9");
  p.AppFont = QFont("DejaVu Serif", 13);
  p.TextFont.setFamily("DejaVu Sans Mono");
  p.TextFont.setPointSize(12);
  p.Style = "Windows";
  p.FileTreeSorting = 2;
  p.FileTreeFlags = 6;
  p.UpdateLast = QDateTime(QDate(2024, 2, 29), QTime(13, 14, 15));
  p.UpdateInterval = 3;
  p.UpdateProxy = 0;
  p.ProxyAddress = "proxy.example";
  p.ProxyPort = 3128;
  p.ProxyName = QString::fromUtf8("J\xc3\xb8rgen");
  p.ProxyPassword = "s3cret!";
  p.HelpPointSize = 14;
  p.PluginFolders = QStringList{"/opt/a", "/opt/b"};
  p.FindPatternState = QByteArray("\x01\x00\x02", 3);
  p.AskFolderSize = QSize(640, 480);
  p.TraceFlags = 0xFFFF0005;
  p.ClockTreeFlags = 0xFFFF0006;
  ASSERT_EQ(UserSettingsReadWrite(false), 0u);

  ZvPreferencesRecord saved = p;
  ZvPreferences = ZvPreferencesRecord{};
  StartValues();
  ASSERT_EQ(UserSettingsReadWrite(true), 0u);
  EXPECT_EQ(p.Flags, saved.Flags);
  EXPECT_STREQ(p.SdbMru[0], "main");
  EXPECT_STREQ(p.SdbMru[9], "g_\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(p.AppFont.family(), "DejaVu Serif");
  EXPECT_EQ(p.AppFont.pointSize(), 13);
  EXPECT_EQ(p.TextFont.family(), "DejaVu Sans Mono");
  EXPECT_EQ(p.TextFont.pointSize(), 12);
  EXPECT_TRUE(p.TextFont.fixedPitch());
  EXPECT_EQ(p.Style, "Windows");
  EXPECT_EQ(p.FileTreeSorting, 2);
  EXPECT_EQ(p.FileTreeFlags, 6u);
  EXPECT_EQ(p.UpdateLast, saved.UpdateLast);
  EXPECT_EQ(p.UpdateInterval, 3);
  EXPECT_EQ(p.UpdateProxy, 0);
  EXPECT_EQ(p.ProxyAddress, "proxy.example");
  EXPECT_EQ(p.ProxyPort, 3128);
  EXPECT_EQ(p.ProxyName, saved.ProxyName);
  EXPECT_EQ(p.ProxyPassword, "s3cret!");
  EXPECT_EQ(p.HelpPointSize, 14u);
  EXPECT_EQ(p.PluginFolders, saved.PluginFolders);
  EXPECT_EQ(p.FindPatternState, saved.FindPatternState);
  EXPECT_EQ(p.AskFolderSize, QSize(640, 480));
  EXPECT_EQ(p.TraceFlags, 0xFFFF0005u);
  EXPECT_EQ(p.ClockTreeFlags, 0xFFFF0006u);
  EXPECT_TRUE(p.TextCell.isValid());

  // All ten recent-symbol slots are written, empty ones included.
  EXPECT_EQ(Store()->value("SDB/MRU/size").toInt(), 10);
  // The password is sealed, never in the clear.
  std::string text = StoreText();
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_NE(text.find("sealed1:"), std::string::npos) << text;
}

TEST_F(ZvPreferencesTest, AbsentKeysKeepTheStartValues) {
  Store()->setValue("Preferences/TraceFlags", 7);  // one key: the store is not empty
  ASSERT_EQ(UserSettingsReadWrite(true), 0u);
  EXPECT_EQ(ZvPreferences.Flags, 0xFFFF0273u);
  EXPECT_EQ(ZvPreferences.Style, "Fusion");
  EXPECT_EQ(ZvPreferences.HelpPointSize, 10u);
  EXPECT_EQ(ZvPreferences.TraceFlags, 7u);
  EXPECT_EQ(ZvPreferences.AppFont.family(), "DejaVu Sans");
  EXPECT_EQ(ZvPreferences.AppFont.pointSize(), 11);
  EXPECT_EQ(ZvPreferences.TextFont.family(), "Courier New");
  EXPECT_EQ(ZvPreferences.TextFont.pointSize(), 9);
  EXPECT_FALSE(ZvPreferences.AskFolderSize.isValid());
  EXPECT_EQ(ZvPreferences.UpdateProxy, 1);
  EXPECT_EQ(ZvrFlags, 0u);
}

TEST_F(ZvPreferencesTest, TheOlderOrganisationIsReadOnlyWhenTheStoreIsEmpty) {
  {
    auto old = Store("Qel Telecom A/S");
    old->setValue("Preferences/Style", "Old");
    old->setValue("Preferences/ZvrFlags", 2);
    old->setValue("Update/Address", "old.proxy");
  }
  std::string oldText = StoreText("Qel Telecom A/S");
  ASSERT_EQ(UserSettingsReadWrite(true), 0u);
  EXPECT_EQ(ZvPreferences.Style, "Old");
  EXPECT_EQ(ZvPreferences.ProxyAddress, "old.proxy");
  EXPECT_EQ(ZvrFlags, 2u);
  // Saved under the new organisation; the old store stays as it was.
  ASSERT_EQ(UserSettingsReadWrite(false), 0u);
  EXPECT_EQ(Store()->value("Preferences/Style").toString(), "Old");
  EXPECT_EQ(StoreText("Qel Telecom A/S"), oldText);

  // With any key under the new organisation the old one is not consulted.
  ZvPreferences.Style.clear();
  Store()->clear();
  Store()->setValue("FileTree/Sorting", 0);
  ASSERT_EQ(UserSettingsReadWrite(true), 0u);
  EXPECT_EQ(ZvPreferences.Style, "Fusion");
  EXPECT_EQ(ZvPreferences.ProxyAddress, "old.proxy");  // untouched by the read
}

TEST_F(ZvPreferencesTest, RecentSymbolsReadAtMostTen) {
  {
    auto s = Store();
    s->beginGroup("SDB");
    s->beginWriteArray("MRU");
    for (int i = 0; i < 12; ++i) {
      s->setArrayIndex(i);
      s->setValue("Symbol", i == 3 ? QString(40, 'x') : QString("sym%1").arg(i));
    }
    s->endArray();
  }
  ASSERT_EQ(UserSettingsReadWrite(true), 0u);
  EXPECT_STREQ(ZvPreferences.SdbMru[0], "sym0");
  EXPECT_STREQ(ZvPreferences.SdbMru[3], "");  // longer than its slot: dropped
  EXPECT_STREQ(ZvPreferences.SdbMru[9], "sym9");
}

TEST_F(ZvPreferencesTest, ResetLayoutRemovesTheLayoutEntries) {
  ZvPreferences.FindPatternState = "state";
  ZvPreferences.AskFolderSize = QSize(1, 2);
  ASSERT_EQ(UserSettingsReadWrite(false), 0u);
  ResetLayoutRequested = true;
  ASSERT_EQ(UserSettingsReadWrite(false), 0u);
  auto s = Store();
  EXPECT_FALSE(s->contains("Preferences/HelpPointSize"));
  EXPECT_FALSE(s->contains("Preferences/FindPatternState"));
  EXPECT_FALSE(s->contains("Preferences/AskFolderSize"));
  EXPECT_TRUE(s->contains("Preferences/Flags"));

  // The next start uses the defaults.
  ResetLayoutRequested = false;
  ZvPreferences = ZvPreferencesRecord{};
  StartValues();
  ASSERT_EQ(UserSettingsReadWrite(true), 0u);
  EXPECT_EQ(ZvPreferences.HelpPointSize, 10u);
  EXPECT_TRUE(ZvPreferences.FindPatternState.isEmpty());
  EXPECT_FALSE(ZvPreferences.AskFolderSize.isValid());
}

TEST_F(ZvPreferencesTest, APasswordStoredInClearIsAcceptedAndRewrittenSealed) {
  Store()->setValue("Update/Password", "plain-old");
  ASSERT_EQ(UserSettingsReadWrite(true), 0u);
  EXPECT_EQ(ZvPreferences.ProxyPassword, "plain-old");
  ASSERT_EQ(UserSettingsReadWrite(false), 0u);
  std::string stored = Store()->value("Update/Password").toString().toStdString();
  EXPECT_EQ(stored.find("plain-old"), std::string::npos);
  std::string plain;
  ASSERT_TRUE(UnsealSecret(stored, &plain));
  EXPECT_EQ(plain, "plain-old");

  // A sealed value whose key is gone is dropped, not taken as a password.
  std::remove(SecretKeyPath().c_str());
  ZvPreferences.ProxyPassword = "kept?";
  ASSERT_EQ(UserSettingsReadWrite(true), 0u);
  EXPECT_EQ(ZvPreferences.ProxyPassword, "");
}

// The older store is only read, yet a password it held in clear must not outlive the
// import: once the store in use holds it sealed, the clear copy is removed (and only it).
TEST_F(ZvPreferencesTest, AClearPasswordInTheOlderStoreGoesOnceItIsResealed) {
  {
    auto old = Store("Qel Telecom A/S");
    old->setValue("Update/Address", "old.proxy");
    old->setValue("Update/Password", "plain-old");
  }
  ASSERT_EQ(UserSettingsReadWrite(true), 0u);
  EXPECT_EQ(ZvPreferences.ProxyPassword, "plain-old");
  EXPECT_EQ(Store("Qel Telecom A/S")->value("Update/Password").toString(), "plain-old")
      << "reading changes nothing";
  ASSERT_EQ(UserSettingsReadWrite(false), 0u);
  std::string plain;
  ASSERT_TRUE(UnsealSecret(Store()->value("Update/Password").toString().toStdString(), &plain));
  EXPECT_EQ(plain, "plain-old");
  EXPECT_FALSE(Store("Qel Telecom A/S")->contains("Update/Password"));
  EXPECT_EQ(StoreText("Qel Telecom A/S").find("plain-old"), std::string::npos);
  EXPECT_EQ(Store("Qel Telecom A/S")->value("Update/Address").toString(), "old.proxy");
}

// The preferences in the table of planted names: read at the start, written when a folder
// is entered and at the end. A name that is no plain file is neither read nor written
// (one line says why); a file with other links is replaced by a new one.
TEST_F(ZvPreferencesTest, APlantedNameInThePreferencesPlaceIsNotWrittenThrough) {
  planted::Row row{"the preferences", "Qel A/S/Qel Zorvan 4.ini", [this](const std::string& Folder) {
          ScopedEnv config("XDG_CONFIG_HOME", Folder.c_str());
          QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(Folder));
          ScopedPrintCapture said;
          ZvPreferences = ZvPreferencesRecord{};
          StartValues();
          UserSettingsReadWrite(true);
          AddRecentFolder("/somewhere");
          ZvPreferences.Style = "Windows";
          UserSettingsReadWrite(false);
          QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(Home.ConfigDir()));
          return said.Text();
        }};
  row.OwnFolder = true;  // the user's own settings folder
  planted::ExpectNoWriteThroughPlantedNames({row});
}
