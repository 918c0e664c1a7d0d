// The start-up command's trust, kept in the user's preferences: believed only from a
// preferences file no one else can change; asked for each folder and command text.
#include <sys/stat.h>
#include <unistd.h>

#include "SetupTestSupport.h"
#include "ZvTrust.h"

namespace {
int TrustAsks = 0;
TrustAnswer TrustGiven = TrustAnswer::NobodyToAsk;
TrustAnswer AskRecordedTrust(const QString&, const QString&) {
  ++TrustAsks;
  return TrustGiven;
}

class TrustTest : public SetupFixture {
 protected:
  void SetUp() override {
    SetupFixture::SetUp();
    Previous = AskTrustStartupCommand;
    AskTrustStartupCommand = &AskRecordedTrust;
    TrustAsks = 0;
  }
  void TearDown() override {
    AskTrustStartupCommand = Previous;
    SetupFixture::TearDown();
  }
  TrustAnswer (*Previous)(const QString&, const QString&) = nullptr;
};
}  // namespace

// A Yes is kept per folder and command text; another folder or another text is not
// trusted. A preferences file (or folder) others may write holds no trust: anybody could
// have put the answer there.
TEST_F(TrustTest, TrustIsKeptPerFolderAndCommandAndOnlyInAPrivateStore) {
  std::string line;
  ASSERT_TRUE(TrustStartupCommand("/p/one", "g main", &line)) << line;
  EXPECT_TRUE(StartupCommandTrusted("/p/one", "g main"));
  EXPECT_FALSE(StartupCommandTrusted("/p/one", "g main "));
  EXPECT_FALSE(StartupCommandTrusted("/p/two", "g main"));
  const std::string store = Home.ConfigDir() + "/Qel A/S/Qel Zorvan 4.ini";
  struct stat st {};
  ASSERT_EQ(lstat(store.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "the preferences are the user's alone";
  ASSERT_EQ(chmod(store.c_str(), 0620), 0);
  EXPECT_FALSE(StartupCommandTrusted("/p/one", "g main"));
  EXPECT_FALSE(TrustStartupCommand("/p/one", "g main", &line));
  EXPECT_NE(line.find("cannot keep the answer: it is writable by its group"), std::string::npos) << line;
  ASSERT_EQ(chmod(store.c_str(), 0600), 0);
  ASSERT_EQ(chmod((Home.ConfigDir() + "/Qel A/S").c_str(), 0777), 0);
  EXPECT_FALSE(StartupCommandTrusted("/p/one", "g main"));
  ASSERT_EQ(chmod((Home.ConfigDir() + "/Qel A/S").c_str(), 0700), 0);
  EXPECT_TRUE(StartupCommandTrusted("/p/one", "g main"));
}

// The question shows the command as it runs: a character that turns the text around is
// shown by its number, and nothing of it is taken as markup.
TEST_F(TrustTest, TheQuestionShowsTheFolderAndTheExactCommand) {
  const QString q = TrustQuestion("/p/<b>x</b>", QString::fromUtf8("w a\xE2\x80\xAE" "cba"));
  EXPECT_TRUE(q.contains("/p/<b>x</b>")) << q.toStdString();
  EXPECT_TRUE(q.contains("w a\\u{202e}cba")) << q.toStdString();
}

// Headless and remote starts never ask: the command is not run and one line names the
// folder and how to trust it. A No is not kept: the next start asks again.
TEST_F(TrustTest, NobodyToAskAndRemoteStartsRunNothingAndSayHowToTrust) {
  WriteProjectFile("Zv4.ini", "[Preferences]\nStartupCmd=fe\n");
  ASSERT_EQ(chmod(ProjectFile("Zv4.ini").c_str(), 0644), 0);
  LoadConfig();
  const std::string folder = QDir::current().canonicalPath().toStdString();
  const std::string head = "The startup command \"fe\" of " + folder + "/Zv4.ini is not run: ";
  const std::string how = "to trust it, start Zv4 in " + folder + " with a display and answer Yes";
  std::string line;
  EXPECT_FALSE(StartupCommandMayRun(&line));
  EXPECT_EQ(line, head + "you have not trusted this project, and nobody is there to answer (no display); " + how);
  RemoteMode = true;
  EXPECT_FALSE(StartupCommandMayRun(&line));
  EXPECT_EQ(line, head + "you have not trusted this project, and a remote-control start asks nothing; " + how);
  EXPECT_EQ(TrustAsks, 1) << "a remote start asks nothing";
  RemoteMode = false;
  TrustGiven = TrustAnswer::No;
  EXPECT_FALSE(StartupCommandMayRun(&line));
  EXPECT_EQ(line, head + "you answered No (Zv4 asks again at the next start)");
  TrustGiven = TrustAnswer::Yes;
  EXPECT_TRUE(StartupCommandMayRun(&line));
  EXPECT_EQ(line, "");
  EXPECT_EQ(TrustAsks, 3);
  EXPECT_TRUE(StartupCommandMayRun(&line)) << "kept: not asked again";
  EXPECT_EQ(TrustAsks, 3);
}
