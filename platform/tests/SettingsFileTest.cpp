// The settings files written through the one file helper: the text is the settings
// class's own (the settings class itself is the oracle, both ways), writers changing
// different keys at the same time keep each other's, and a name planted in the store's
// place is neither read nor written through.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QSize>
#include <QStringList>

#include "DebugTrace.h"
#include "PlantedNames.h"
#include "SettingsFile.h"
#include "TempDir.h"
#include "UserRegistry.h"

namespace {
// Values of the kinds the suite stores, in groups and an array, with texts that need
// escapes in the file.
void PutSample(QSettings& S) {
  S.setValue("Plain", "text with = and ; and \"quotes\"");
  S.setValue("Number", 4660);
  S.setValue("Big", qulonglong(0xFFFFFFFFu));
  S.setValue("Group/List", QStringList{"/opt/a", "/opt/b, c"});
  S.setValue("Group/Bytes", QByteArray("\x01\x00\xFF", 3));
  S.setValue("Group/Size", QSize(640, 480));
  S.setValue("Group/When", QDateTime(QDate(2024, 2, 29), QTime(13, 14, 15)));
  S.setValue("Group/Name", QString::fromUtf8("J\xc3\xb8rgen \xe2\x82\xac"));
  S.setValue("Odd Key/with space", "v");
  S.beginWriteArray("MRU", 3);
  for (int i = 0; i < 3; ++i) {
    S.setArrayIndex(i);
    S.setValue("Symbol", QString("sym%1").arg(i));
  }
  S.endArray();
}

QSettings* QtSettings(const QString& Path, const char* Codec) {
  auto* S = new QSettings(Path, QSettings::IniFormat);
  S->setFallbacksEnabled(false);
  if (Codec) S->setIniCodec(Codec);
  return S;
}
}  // namespace

// Written the settings class's way: the same text as the settings class writes, which it
// reads back value for value; and a file the settings class wrote reads the same here.
TEST(SettingsFile, TheTextIsTheSettingsClasssOwnBothWays) {
  for (const char* codec : {static_cast<const char*>(nullptr), "UTF-8"}) {
    SCOPED_TRACE(codec ? codec : "default codec");
    TempDir dir;
    const QString ours = QString::fromStdString(dir.File("ours.ini"));
    const QString theirs = QString::fromStdString(dir.File("theirs.ini"));
    {
      SettingsFile file(ours, codec);
      PutSample(file.Values());
      ASSERT_EQ(file.Sync(), 0);
    }
    {
      std::unique_ptr<QSettings> qt(QtSettings(theirs, codec));
      PutSample(*qt);
    }
    EXPECT_EQ(TempDir::Read(ours.toStdString()), TempDir::Read(theirs.toStdString()));

    std::unique_ptr<QSettings> qt(QtSettings(ours, codec));
    SettingsFile file(theirs, codec);
    EXPECT_EQ(file.ReadError(), 0);
    EXPECT_EQ(qt->allKeys(), file.allKeys());
    for (const QString& key : qt->allKeys()) {
      SCOPED_TRACE(key.toStdString());
      EXPECT_EQ(qt->value(key), file.value(key));
    }
    EXPECT_EQ(qt->value("Group/Name").toString(), QString::fromUtf8("J\xc3\xb8rgen \xe2\x82\xac"));
    EXPECT_EQ(qt->value("Group/Size").toSize(), QSize(640, 480));
  }
}

// Two objects read the file, each changes its own keys (one removes one), and both write:
// every change lands and the keys nobody touched stay. Then processes write at the same
// time, each its own keys, one write per key: none is lost.
TEST(SettingsFile, WritersOfDifferentKeysKeepEachOthers) {
  TempDir dir;
  const QString path = QString::fromStdString(dir.File("store.ini"));
  {
    SettingsFile first(path);
    first.setValue("Kept/A", 1);
    first.setValue("Gone/B", 2);
    ASSERT_EQ(first.Sync(), 0);
  }
  {
    SettingsFile one(path), two(path);
    one.setValue("One/X", "x");
    two.setValue("Two/Y", "y");
    two.remove("Gone/B");
    ASSERT_EQ(one.Sync(), 0);
    ASSERT_EQ(two.Sync(), 0);
    EXPECT_EQ(two.value("One/X").toString(), "x") << "a write shows the file as written";
  }
  {
    std::unique_ptr<QSettings> qt(QtSettings(path, nullptr));
    EXPECT_EQ(qt->value("Kept/A").toInt(), 1);
    EXPECT_EQ(qt->value("One/X").toString(), "x");
    EXPECT_EQ(qt->value("Two/Y").toString(), "y");
    EXPECT_FALSE(qt->contains("Gone/B"));
  }

  constexpr int kWriters = 6, kKeys = 15;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failed = 0;
      for (int k = 0; k < kKeys; ++k) {
        SettingsFile file(path);
        file.setValue(QString("W%1/K%2").arg(w).arg(k), w * 100 + k);
        failed += file.Sync() != 0;
      }
      _exit(failed ? 1 : 0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  SettingsFile file(path);
  for (int w = 0; w < kWriters; ++w)
    for (int k = 0; k < kKeys; ++k) EXPECT_EQ(file.value(QString("W%1/K%2").arg(w).arg(k)).toInt(), w * 100 + k);
  EXPECT_EQ(file.value("Kept/A").toInt(), 1);
  struct stat st {};
  EXPECT_NE(lstat((path.toStdString() + ".lock").c_str(), &st), 0) << "the lock is removed after use";
}

// A name planted in the lock's place is not followed either: the write is refused.
TEST(SettingsFile, APlantedLockIsNotFollowed) {
  for (const planted::Kind& k : planted::kKinds) {
    if (k.How == planted::Plant::HardLink) continue;  // a lock is never written to
    SCOPED_TRACE(k.What);
    TempDir dir, own;
    const std::string victim = planted::MakeVictim(own.Path(), "victim", k.How);
    planted::PlantName(dir.Path(), "store.ini.lock", k.How, victim);
    SettingsFile file(QString::fromStdString(dir.File("store.ini")));
    file.setValue("A", 1);
    EXPECT_NE(file.Sync(), 0);
    EXPECT_NE(file.Line().find(k.Said), std::string::npos) << file.Line();
    planted::ExpectUntouched(victim, k.How, "victim");
    struct stat st {};
    EXPECT_NE(lstat(dir.File("store.ini").c_str(), &st), 0);
  }
}

// The file is its user's text: a save edits only the lines of what the session changed.
// Each case starts from a file holding what a hand edit leaves (comments of both kinds, a
// note after a value, blank lines, an odd line, a group given twice, a Latin-1 byte, a
// control character, values of forms the settings class would write otherwise, a
// byte-order mark, CRLF line ends), makes one change and compares the whole text; the
// settings class reads the result as the session wrote it.
TEST(SettingsFile, ASaveEditsOnlyTheLinesTheSessionChanged) {
  const std::string hand =
      "; top comment\n"
      "# hash comment\n"
      "[CPU]\n"
      "Cpu=4 ; note\n"
      "  Name = caf\xe9\n"
      "just words\n"
      "\n"
      "# inside\n"
      "[Values]\n"
      "List=a,b\n"
      "Quoted=\"quoted\"\n"
      "Padded=  padded  \n"
      "Escaped=\\x41\n"
      "Control=a\x01" "b\n"
      "[CPU]\n"
      "Soc=2\n";
  const struct {
    const char* What;
    std::string Text;
    std::function<void(QSettings&)> Change;
    std::string Saved;
  } kCases[] = {
      {"a value replaced on its own line, its note kept", hand, [](QSettings& S) { S.setValue("CPU/Cpu", 5); },
       [&] {
         std::string t = hand;
         t.replace(t.find("Cpu=4"), 5, "Cpu=5");
         return t;
       }()},
      {"a key given in the second section of its group, replaced there", hand,
       [](QSettings& S) { S.setValue("CPU/Soc", 3); }, hand.substr(0, hand.size() - 6) + "Soc=3\n"},
      {"a new key at the end of its group", hand, [](QSettings& S) { S.setValue("Values/New", "x y"); },
       [&] {
         std::string t = hand;
         t.insert(t.find("[CPU]\nSoc"), "New=x y\n");
         return t;
       }()},
      {"a new key at the end of its group's last section", hand, [](QSettings& S) { S.setValue("CPU/Endian", 1); },
       hand + "Endian=1\n"},
      {"a new group at the end", hand, [](QSettings& S) { S.setValue("Debug/Flags", 7); }, hand + "\n[Debug]\nFlags=7\n"},
      {"a removed key's line goes", hand, [](QSettings& S) { S.remove("Values/Quoted"); },
       [&] {
         std::string t = hand;
         t.erase(t.find("Quoted="), std::string("Quoted=\"quoted\"\n").size());
         return t;
       }()},
      {"a byte-order mark and CRLF kept", "\xEF\xBB\xBF; note\r\n[A]\r\nX=1\r\n",
       [](QSettings& S) { S.setValue("A/Y", 2); }, "\xEF\xBB\xBF; note\r\n[A]\r\nX=1\r\nY=2\r\n"},
      {"a value the settings class writes quoted", "[A]\nX=1 ; why\n", [](QSettings& S) { S.setValue("A/X", "p;q"); },
       "[A]\nX=\"p;q\" ; why\n"},
      {"a top-level key before the first group", "; head\n\n[A]\nX=1\n", [](QSettings& S) { S.setValue("Top", 1); },
       "; head\nTop=1\n\n[A]\nX=1\n"},
      {"a last line without its end", "[A]\nX=1", [](QSettings& S) { S.setValue("A/Y", 2); }, "[A]\nX=1\nY=2\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.What);
    TempDir dir;
    const std::string path = dir.Write("store.ini", c.Text);
    QMap<QString, QVariant> before;
    {
      std::unique_ptr<QSettings> qt(QtSettings(QString::fromStdString(path), "UTF-8"));
      for (const QString& key : qt->allKeys()) before.insert(key, qt->value(key));
    }
    SettingsFile file(QString::fromStdString(path), "UTF-8");
    EXPECT_EQ(file.StartLine(), "");
    c.Change(file.Values());
    ASSERT_EQ(file.Sync(), 0) << file.Line();
    EXPECT_EQ(TempDir::Read(path), c.Saved);
    // The settings class reads every other value as before, and the session's change.
    std::unique_ptr<QSettings> qt(QtSettings(QString::fromStdString(path), "UTF-8"));
    for (const QString& key : qt->allKeys()) EXPECT_EQ(qt->value(key), file.value(key)) << key.toStdString();
    for (auto it = before.begin(); it != before.end(); ++it)
      if (file.contains(it.key()) && file.value(it.key()) == it.value())
        EXPECT_EQ(qt->value(it.key()), it.value()) << it.key().toStdString();
    // A second save with nothing changed writes nothing.
    const std::string once = TempDir::Read(path);
    EXPECT_EQ(file.Sync(), 0);
    EXPECT_FALSE(file.Wrote());
    EXPECT_EQ(TempDir::Read(path), once);
  }
}

// A list the session changed is one block where it stood, its elements in the session's
// order; an element it did not change keeps its lines, a note and the spelling of its
// values included. The settings class's array calls make the change.
TEST(SettingsFile, AChangedListIsOneBlockWhereItStood) {
  TempDir dir;
  const std::string path = dir.Write("store.ini",
                                     "[SDB]\n; recent symbols\nMRU\\1\\Symbol=  main  ; the start\nMRU\\2\\Symbol=a,b\n"
                                     "MRU\\size=2\nAfter=1\n[Other]\nX=1\n");
  SettingsFile file(QString::fromStdString(path), "UTF-8");
  QSettings& s = file.Values();
  s.beginGroup("SDB");
  const int n = s.beginReadArray("MRU");
  QList<QVariant> kept;
  for (int i = 0; i < n; ++i) {
    s.setArrayIndex(i);
    kept.append(s.value("Symbol"));
  }
  s.endArray();
  s.beginWriteArray("MRU", n + 1);
  s.setArrayIndex(0);
  s.setValue("Symbol", "new");
  for (int i = 0; i < n; ++i) {
    s.setArrayIndex(i + 1);
    s.setValue("Symbol", kept[i]);
  }
  s.endArray();
  s.endGroup();
  ASSERT_EQ(file.Sync(), 0) << file.Line();
  EXPECT_EQ(TempDir::Read(path),
            "[SDB]\n; recent symbols\nMRU\\1\\Symbol=new\nMRU\\2\\Symbol=  main  ; the start\nMRU\\3\\Symbol=a,b\n"
            "MRU\\size=3\nAfter=1\n[Other]\nX=1\n");
}

// An edit made on disk while the session ran (in place, or a new file renamed over the
// name) is kept: the session's changes are applied to the text on disk. A key both
// changed gets the session's value, and one line names it.
TEST(SettingsFile, AnEditMadeMeanwhileIsKept) {
  for (const bool renamed : {false, true}) {
    SCOPED_TRACE(renamed ? "by rename" : "in place");
    TempDir dir;
    const std::string path = dir.Write("store.ini", "[CPU]\nCpu=4\nSoc=1\n");
    SettingsFile file(QString::fromStdString(path), "UTF-8");
    const std::string edited = "[CPU]\nCpu=4\n; added meanwhile\nSoc=2\nodd line\n\n[Notes]\nA=1\n";
    if (renamed) {
      dir.Write("other.ini", edited);
      ASSERT_EQ(rename(dir.File("other.ini").c_str(), path.c_str()), 0);
    } else {
      std::ofstream(path, std::ios::binary | std::ios::trunc) << edited;
    }
    file.setValue("CPU/Cpu", 5);
    file.setValue("CPU/Soc", 3);
    file.setValue("Watch/W", "g_a");
    ASSERT_EQ(file.Sync(), 0) << file.Line();
    EXPECT_EQ(TempDir::Read(path),
              "[CPU]\nCpu=5\n; added meanwhile\nSoc=3\nodd line\n\n[Notes]\nA=1\n\n[Watch]\nW=g_a\n");
    EXPECT_EQ(file.BothChanged(), QStringList{"CPU/Soc"});
    EXPECT_EQ(file.Line(), path + ": \"CPU/Soc\" was changed there since it was read; this session's value is kept.");
  }
}

// Where the text cannot be edited (a key the session changed is given twice, the file is
// no text), the file keeps every byte and the session's values go beside it, under a name
// no earlier session used; the start says where, and so does the save. The probe
// library's store (UserRegistry) too.
TEST(SettingsFile, WhatCannotBeEditedIsLeftAndTheSessionGoesBesideUnderANewName) {
  const struct {
    const char* What;
    std::string Text;
    const char* Said;
  } kCases[] = {
      {"a key the session changes given twice", "[Probe]\nKept=1\nMine=1\n; x\nMine=2\n",
       "gives \"Probe/Mine\" twice (lines 3 and 5)"},
      {"UTF-16 text", std::string("\xFF\xFE[\0P\0]\0\n\0", 10), "cannot be edited (it is UTF-16 text, not UTF-8)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.What);
    TempDir dir;
    const std::string path = dir.Write("store.ini", c.Text);
    for (int session = 1; session <= 2; ++session) {
      SettingsFile file(QString::fromStdString(path), "UTF-8");
      const std::string beside = path + ".session-" + std::to_string(session);
      EXPECT_NE(file.StartLine().find(c.Said), std::string::npos) << file.StartLine();
      EXPECT_NE(file.StartLine().find(beside), std::string::npos) << file.StartLine();
      file.setValue("Probe/Mine", 5 + session);
      EXPECT_EQ(file.Sync(), SettingsFile::kWrittenBeside);
      EXPECT_NE(file.Line().find("were saved in " + beside), std::string::npos) << file.Line();
      std::unique_ptr<QSettings> saved(QtSettings(QString::fromStdString(beside), "UTF-8"));
      EXPECT_EQ(saved->value("Probe/Mine").toInt(), 5 + session);
    }
    EXPECT_EQ(TempDir::Read(path), c.Text);
    EXPECT_EQ(TempDir::Read(path + ".session-1").find("Mine=6"), TempDir::Read(path + ".session-1").find("Mine="))
        << "the second session did not write over the first";
  }

  ScopedHome home;
  const std::string text = "[0000abcd]\nAssertLine=3\n; kept\nAssertLine=4\n";
  const std::string store = home.ConfigDir() + "/Qel A/S/Pluvo.ini";
  std::filesystem::create_directories(home.ConfigDir() + "/Qel A/S");
  std::ofstream(store, std::ios::binary) << text;
  std::string said;
  DebugTraceHook old = SetDebugTraceHook([&said](const std::string& Text) { said += Text; });
  {
    UserRegistry key = UserRegistry::FromKeyPath("Software\\Qel A/S\\Pluvo\\0000abcd");
    key.WriteU32("AssertLine", 12);
    key.Sync();
  }
  SetDebugTraceHook(old);
  EXPECT_EQ(TempDir::Read(store), text);
  EXPECT_NE(said.find("Pluvo.ini.session-1"), std::string::npos) << said;
}

// The per-user store of the probe library in the table of planted names: a probe's key
// written as the probe library writes it; the lines go to the debugger output.
static std::string WriteProbeKey(const std::string& Folder) {
  std::string said;
  DebugTraceHook old = SetDebugTraceHook([&said](const std::string& Text) { said += Text; });
  {
    ScopedEnv config("XDG_CONFIG_HOME", Folder.c_str());
    UserRegistry key = UserRegistry::FromKeyPath("Software\\Qel A/S\\Pluvo\\0000abcd");
    key.WriteU32("AssertLine", 12);
    key.Sync();
  }
  SetDebugTraceHook(old);
  return said;
}

TEST(PlantedNames, ThePerUserStore) {
  planted::Row row{"the per-user store", "Qel A/S/Pluvo.ini", &WriteProbeKey};
  row.OwnFolder = true;
  planted::ExpectNoWriteThroughPlantedNames({row});
}
