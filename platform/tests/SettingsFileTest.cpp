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

// A file with lines the settings class would drop or change at its next write is never
// rewritten: a write goes beside it ("<file>.new"), onto what earlier writes put there,
// and says so; the file keeps every byte. The probe library's store (UserRegistry) too.
TEST(SettingsFile, AFileThatCannotBeReadWholeIsLeftAndWrittenBeside) {
  const struct {
    const char* What;
    const char* Text;
  } kCases[] = {
      {"a comment", "[Probe]\nKept=1\n; the user's note\n"},
      {"an empty key", "[Probe]\nKept=1\n=novalue\n"},
      {"a key holding a slash", "[Probe]\nKept=1\n/=~=\n"},
      {"a line without =", "[Probe]\nKept=1\njust words\n"},
      {"a group given twice", "[Probe]\nKept=1\n[Other]\nA=2\n[Probe]\nB=3\n"},
      {"a value of the class's own forms it reads as another", "[Probe]\nKept=1\nWhere=@Variant(junk)\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.What);
    TempDir dir;
    const std::string path = dir.Write("store.ini", c.Text);
    {
      SettingsFile file(QString::fromStdString(path), "UTF-8");
      EXPECT_FALSE(file.NotWhole().empty());
      EXPECT_EQ(file.value("Probe/Kept").toInt(), 1) << "what can be read is read";
      file.setValue("Probe/Mine", 5);
      EXPECT_EQ(file.Sync(), SettingsFile::kWrittenBeside);
      EXPECT_NE(file.Line().find(" whole ("), std::string::npos) << file.Line();
      EXPECT_NE(file.Line().find(path + ".new"), std::string::npos) << file.Line();
    }
    {
      SettingsFile again(QString::fromStdString(path), "UTF-8");
      again.setValue("Probe/Later", 6);
      again.Sync();
    }
    EXPECT_EQ(TempDir::Read(path), c.Text);
    std::unique_ptr<QSettings> beside(QtSettings(QString::fromStdString(path + ".new"), "UTF-8"));
    EXPECT_EQ(beside->value("Probe/Kept").toInt(), 1);
    EXPECT_EQ(beside->value("Probe/Mine").toInt(), 5);
    EXPECT_EQ(beside->value("Probe/Later").toInt(), 6) << "onto what the earlier write put there";
  }

  ScopedHome home;
  const std::string text = "[0000abcd]\nAssertLine=3\n; kept\n";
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
  EXPECT_NE(said.find("Pluvo.ini.new"), std::string::npos) << said;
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
