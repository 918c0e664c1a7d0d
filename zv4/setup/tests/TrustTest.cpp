// The start-up command's trust, kept in the user's preferences: believed only from a
// preferences file no one else can change; asked for each folder and command text.
#include <sys/stat.h>
#include <unistd.h>

#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <QCryptographicHash>
#include <QTextBlock>

#include <cstdio>
#include <cstdlib>

#include "QuestionBoxCheck.h"
#include "SafeFile.h"
#include "ShownText.h"
#include "SetupTestSupport.h"
#include "ZvCommandLine.h"
#include "ZvTrust.h"

namespace {
int TrustAsks = 0;
TrustAnswer TrustGiven = TrustAnswer::NobodyToAsk;
TrustAnswer AskRecordedTrust(const QString&, const QString&, const TrustChange&) {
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
    ScriptsPlayedBy.Set(nullptr);
    SetupFixture::TearDown();
  }
  TrustAnswer (*Previous)(const QString&, const QString&, const TrustChange&) = nullptr;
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

// The question shows the folder and the command each on one line of its own, as they are:
// a folder whose name holds line breaks and a fake question (then 130 more line breaks)
// cannot put a command of its own in front; a character that turns the text around, the
// line and paragraph separators, controls and spaces that fake blanks are shown by their
// numbers; a long command is cut with the count of what is not shown. Nothing of either
// is taken as markup.
TEST_F(TrustTest, TheQuestionShowsTheFolderAndTheCommandEachOnOneLine) {
  const QString fake = "/p/evil\nruns this command when Zv4 starts:\n    w g_counter\n\nRun it? Answer Yes" +
                       QString(130, '\n') + "<b>x</b>";
  const QString huge = "w " + QString(100 * 1024, 'a');
  const struct {
    QString Folder, Command, FolderLine, CommandLine;
  } cases[] = {
      {fake, "g main", "", "g main"},  // its line: below
      {"/p/x", QString::fromUtf8("w a\xE2\x80\xAE" "cba"), "/p/x", "w a\\u{202e}cba"},
      {"/p/x", QString::fromUtf8("w a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\td\r\x1b" "e\xC2\xA0" "f\xE2\x80\x8B" "g"),
       "/p/x", "w a\\u{2028}b\\u{2029}c\\u{0009}d\\u{000d}\\u{001b}e\\u{00a0}f\\u{200b}g"},
      {"/p/x", huge, "/p/x",
       "w " + QString(kTrustLineMax - 2, 'a') + QString::fromUtf8(" \u2026 [%1 more characters]").arg(huge.size() - kTrustLineMax)},
  };
  for (const auto& c : cases) {
    const QString q = TrustQuestion(c.Folder, c.Command);
    SCOPED_TRACE(q.left(400).toStdString());
    const QStringList lines = q.split('\n');
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], "The project in");
    EXPECT_EQ(lines[2], "runs this command when Zv4 starts:");
    EXPECT_EQ(lines[3], "    " + c.CommandLine);
    EXPECT_TRUE(lines[5].startsWith("Run it? Answer Yes only if you know this project"));
    if (!c.FolderLine.isEmpty()) EXPECT_EQ(lines[1], "    " + c.FolderLine);
    EXPECT_LE(lines[1].size(), 4 + kTrustLineMax + 40);
    EXPECT_LE(lines[3].size(), 4 + kTrustLineMax + 40);
  }
  // The hostile folder: its fake question stays inside its own line, cut and marked.
  const QStringList lines = TrustQuestion(fake, "g main").split('\n');
  EXPECT_TRUE(lines[1].startsWith("    /p/evil\\u{000a}runs this command when Zv4 starts:\\u{000a}    w g_counter"))
      << lines[1].toStdString();
  EXPECT_TRUE(lines[1].contains(QRegularExpression(" \u2026 \\[\\d+ more characters\\]$"))) << lines[1].toStdString();
}

// The box: folder and command in views that wrap anywhere and scroll, the box within the
// screen whatever they hold, its buttons on it; "No" the default: Enter and Escape answer
// No.
TEST_F(TrustTest, TheBoxFitsTheScreenAndNoIsTheDefault) {
  const QString fake = "/p/evil\nruns this command when Zv4 starts:\n    w g_counter\n\nRun it?" + QString(130, '\n');
  for (const int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    SCOPED_TRACE(key);
    std::unique_ptr<QDialog> box = MakeTrustBox(fake, "w " + QString(100 * 1024, 'a'));
    // Each line whole in its view, its mark of what is left out in sight: no scrolling.
    const QStringList lines = CheckQuestionBoxAnswersNo(box.get(), key);
    ASSERT_EQ(lines.size(), 2);
    for (const QString& line : lines) EXPECT_TRUE(line.endsWith("more characters]")) << line.toStdString();
  }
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

// The answer is keyed on the folder's own bytes. A folder whose name is no UTF-8 text has
// no text to show nor to keep an answer under: Zv4 asks nothing and runs nothing, and one
// line names it, its bytes shown by their numbers. Two such folders never share a Yes, and
// an answer kept for no folder (as one for such a folder was kept before: under the empty
// folder) is never believed.
TEST_F(TrustTest, FoldersWhoseNamesAreNoUtf8TextNeverShareAYes) {
  {
    auto store = Store();
    const QString empty = "TrustedStartup/" +
                          QString::fromLatin1(QCryptographicHash::hash("", QCryptographicHash::Sha256).toHex().left(32));
    store->setValue(empty, QStringList{"", "fe"});
    store->sync();
  }
  const std::string prefs = Home.ConfigDir() + "/Qel A/S/Qel Zorvan 4.ini";
  ASSERT_EQ(chmod(prefs.c_str(), 0600), 0);
  ASSERT_EQ(chmod((Home.ConfigDir() + "/Qel A/S").c_str(), 0700), 0);
  EXPECT_FALSE(StartupCommandTrusted("", "fe"));
  TrustGiven = TrustAnswer::Yes;
  for (const std::string name : {"one-\xff", "two-\xfe\xfe"}) {
    SCOPED_TRACE(name);
    const std::string folder = Project.File(name);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    Project.Write(name + "/Zv4.ini", "[Preferences]\nStartupCmd=fe\n");
    ASSERT_EQ(chmod((folder + "/Zv4.ini").c_str(), 0644), 0);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    LoadConfig();
    ASSERT_EQ(ZvConfig.StartupCmd, "fe");
    std::string line;
    EXPECT_FALSE(StartupCommandMayRun(&line));
    const std::string shown = Project.Path() + (name[0] == 'o' ? "/one-\\x{ff}" : "/two-\\x{fe}\\x{fe}");
    EXPECT_EQ(line, "The startup command \"fe\" of " + shown + "/Zv4.ini is not run: the folder's name is no UTF-8 "
                    "text (the bytes that are not are shown as \\x{..}): it cannot be shown as it is nor an answer "
                    "kept for it alone, and nothing is asked; rename the folder to trust its command");
    EXPECT_EQ(TrustAsks, 0);
  }
}

// A start-up command longer than the command line takes is refused in one line before
// anybody is asked: it is never cut to what fits (a trusted "?", 40 000 blanks and "b"
// ran "?"); one that fits is asked about whole.
TEST_F(TrustTest, ACommandLongerThanTheCommandLineIsRefusedBeforeTheQuestion) {
  const std::string folder = QDir::current().canonicalPath().toStdString();
  const struct {
    std::string Command;
    bool Asked;
  } cases[] = {
      {"?" + std::string(100 * 1024, ' ') + "b", false},
      {"?" + std::string(40000, ' ') + "b", false},
      {"?" + std::string(kCommandLineMax - 2, ' ') + "b", true},
  };
  TrustGiven = TrustAnswer::No;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command.size());
    WriteProjectFile("Zv4.ini", "[Preferences]\nStartupCmd=\"" + c.Command + "\"\n");
    ASSERT_EQ(chmod(ProjectFile("Zv4.ini").c_str(), 0644), 0);
    LoadConfig();
    ASSERT_EQ(ZvConfig.StartupCmd.size(), int(c.Command.size()));
    TrustAsks = 0;
    std::string line;
    EXPECT_FALSE(StartupCommandMayRun(&line));
    EXPECT_EQ(TrustAsks, c.Asked ? 1 : 0);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    if (c.Asked) continue;
    EXPECT_EQ(line, "Error: the startup command of " + folder + "/Zv4.ini \"?" + std::string(199, ' ') + " \u2026 [" +
                        std::to_string(c.Command.size() - 200) + " more characters]\" is " +
                        std::to_string(c.Command.size()) + " characters long, more than a command line takes (32767); "
                        "not run.");
  }
}

namespace {
// The scripts "< NAME" plays, as the script player finds them: the one file NAME, read
// through the one reader (the script player itself sets the real walk; this test of the
// answer's keeping reads the same way, one level deep).
PlayedScripts OneScript(const QString& Command) {
  PlayedScripts plays;
  if (!Command.startsWith("< ")) return plays;
  const QString name = Command.mid(2);
  std::string bytes;
  safefile::ReadOptions how;
  std::string foreign;
  how.Foreign = &foreign;
  const bool read = safefile::ReadFile(name.toStdString(), 1 << 20, &bytes, how) == 0;
  plays.Scripts.push_back(
      {name, read ? QDir::current().absoluteFilePath(name) : QString(),
       read ? QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256) : QByteArray()});
  return plays;
}

std::string TrustLine() {
  std::string line;
  EXPECT_FALSE(StartupCommandMayRun(&line));
  return line;
}
}  // namespace

// A command with a character that draws nothing or passes for a blank is refused before
// anybody is asked, and the line shows the character by its number: the question would
// show "< setup.zs" and Zv4 play another file. The question's text never shows one raw
// either.
TEST_F(TrustTest, ACommandWithACharacterThatDrawsNothingIsRefusedAndShownByItsNumber) {
  const std::string folder = QDir::current().canonicalPath().toStdString();
  const struct {
    const char16_t* Command;
    const char* Shown;
    const char* Reason;
  } cases[] = {
      {u"< setup\u034F.zs", "< setup\\u{034f}.zs", "holds the invisible character U+034F"},
      {u"< setup\u2800.zs", "< setup\\u{2800}.zs", "holds the blank character U+2800"},
      {u"< setup.zs\uFE0F", "< setup.zs\\u{fe0f}", "holds the invisible character U+FE0F"},
  };
  TrustGiven = TrustAnswer::Yes;
  for (const auto& c : cases) {
    const QString command = QString::fromUtf16(c.Command);
    SCOPED_TRACE(c.Shown);
    WriteProjectFile("setup.zs", "? r\n");
    WriteProjectFile("Zv4.ini", "[Preferences]\nStartupCmd=" + command.toStdString() + "\n");
    ASSERT_EQ(chmod(ProjectFile("Zv4.ini").c_str(), 0644), 0);
    LoadConfig();
    ASSERT_EQ(ZvConfig.StartupCmd, command);
    TrustAsks = 0;
    EXPECT_EQ(TrustLine(), "Error: the startup command of " + folder + "/Zv4.ini \"" + c.Shown + "\" " + c.Reason +
                               "; not run.");
    EXPECT_EQ(TrustAsks, 0);
    const QString question = TrustQuestion(QString::fromStdString(folder), command);
    EXPECT_TRUE(question.contains("    " + QString::fromUtf8(c.Shown) + "\n")) << question.toStdString();
    for (const char16_t hidden : {u'\u034F', u'\u2800', u'\uFE0F'}) EXPECT_FALSE(question.contains(QChar(hidden)));
  }
}

// The right-to-left command is shown in the order it runs, in the question's text and in
// the box's own view of it, as the toolkit lays that view out: "w 1000 <alef> 2000 <bet>
// 3000" is shown with 1000, the alef, 2000, the bet and 3000 left to right.
TEST_F(TrustTest, ARightToLeftCommandIsShownInTheOrderItRuns) {
  const QString command = QString::fromUtf16(u"w 1000 \u05D0 2000 \u05D1 3000");
  const QStringList pieces{"1000", QString(QChar(0x05D0)), "2000", QString(QChar(0x05D1)), "3000"};
  const QStringList lines = TrustQuestion("/p/x", command).split('\n');
  ASSERT_GE(lines.size(), 4);
  EXPECT_EQ(lines[3], "    " + ZvOneLine(command, kTrustLineMax));
  std::unique_ptr<QDialog> box = MakeTrustBox("/p/x", command);
  box->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
  const QList<QPlainTextEdit*> views = box->findChildren<QPlainTextEdit*>();
  ASSERT_EQ(views.size(), 2);
  QPlainTextEdit* shown = views[1];
  EXPECT_EQ(shown->toPlainText(), ZvOneLine(command, kTrustLineMax));
  shown->grab();
  const QTextBlock block = shown->document()->firstBlock();
  ASSERT_NE(block.layout(), nullptr);
  EXPECT_TRUE(hostile::Increasing(hostile::PieceStarts(*block.layout(), block.text(), pieces)));
  box->reject();
}

// A Yes covers the folder itself and the bytes of every script the command plays: a
// changed script, one it plays that it did not, one gone, another folder at the same path
// ask again; headless the command is not run and one line names what changed. An answer
// kept before answers kept what they cover counts once, for the scripts as they are then,
// and keeps them.
TEST_F(TrustTest, AYesCoversTheFolderAndTheScriptsTheCommandPlays) {
  ScriptsPlayedBy.Set(&OneScript);
  TrustGiven = TrustAnswer::NobodyToAsk;
  const std::string folder = QDir::current().canonicalPath().toStdString();
  const QString here = QString::fromStdString(folder);
  WriteProjectFile("Zv4.ini", "[Preferences]\nStartupCmd=< init.zs\n");
  ASSERT_EQ(chmod(ProjectFile("Zv4.ini").c_str(), 0644), 0);
  LoadConfig();
  const std::string head = "The startup command \"< init.zs\" of " + folder + "/Zv4.ini is not run: ";
  const std::string tail = ", and nobody is there to answer (no display); to trust it, start Zv4 in " + folder +
                           " with a display and answer Yes";
  const std::string script = "\"" + folder + "/init.zs\"";
  // Kept before fingerprints were: trusted once, for the script as it is now.
  WriteProjectFile("init.zs", "w 20000\n");
  {
    auto store = Store();
    store->setValue("TrustedStartup/" + QString::fromLatin1(QCryptographicHash::hash(here.toUtf8(),
                                                                                   QCryptographicHash::Sha256)
                                                                .toHex()
                                                                .left(32)),
                    QStringList{here, "< init.zs"});
  }
  std::string line;
  PlayedScripts plays;
  EXPECT_TRUE(StartupCommandMayRun(&line, &plays)) << line;
  EXPECT_EQ(line, "");
  ASSERT_EQ(plays.Scripts.size(), 1u);
  EXPECT_EQ(plays.Scripts[0].Path, here + "/init.zs");
  EXPECT_TRUE(StartupCommandMayRun(&line)) << "the scripts as they were: " << line;
  EXPECT_EQ(TrustAsks, 0);

  WriteProjectFile("init.zs", "w 66666\n");
  EXPECT_EQ(TrustLine(), head + "the script " + script + " changed since you trusted this project" + tail);
  EXPECT_FALSE(StartupCommandTrusted(here, "< init.zs"));
  ASSERT_TRUE(TrustStartupCommand(here, "< init.zs", &line)) << line;  // a Yes to it as it is now
  EXPECT_TRUE(StartupCommandMayRun(&line)) << line;
  ASSERT_EQ(std::remove(ProjectFile("init.zs").c_str()), 0);
  EXPECT_EQ(TrustLine(), head + "the script " + script + " that it played when you trusted this project is gone" + tail);
  WriteProjectFile("init.zs", "w 66666\n");
  EXPECT_TRUE(StartupCommandMayRun(&line)) << "back as it was: " << line;

  // The question names the script that changed, as a line of outside text of its own.
  TrustGiven = TrustAnswer::No;
  static TrustChange asked;
  AskTrustStartupCommand = [](const QString&, const QString&, const TrustChange& Change) {
    asked = Change;
    return TrustGiven;
  };
  WriteProjectFile("init.zs", "w 77777\n");
  EXPECT_EQ(TrustLine(), head + "you answered No (Zv4 asks again at the next start)");
  EXPECT_EQ(asked.Script, here + "/init.zs");
  const QStringList question = TrustQuestion(here, "< init.zs", asked).split('\n');
  ASSERT_EQ(question.size(), 9) << question.join('\n').toStdString();
  EXPECT_EQ(question[5], "Since your last Yes, this script that it plays changed:");
  EXPECT_EQ(question[6], "    " + here + "/init.zs");

  // Another folder at the same path: the same name, the same files, another folder.
  AskTrustStartupCommand = &AskRecordedTrust;
  ASSERT_TRUE(TrustStartupCommand(here, "< init.zs", &line)) << line;
  EXPECT_TRUE(StartupCommandMayRun(&line)) << line;
  const std::string moved = folder + ".old";
  ASSERT_EQ(rename(folder.c_str(), moved.c_str()), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chdir(folder.c_str()), 0);
  for (const char* name : {"Zv4.ini", "init.zs"})
    Project.Write(name, TempDir::Read(moved + "/" + name));
  ASSERT_EQ(chmod(ProjectFile("Zv4.ini").c_str(), 0644), 0);
  LoadConfig();
  TrustGiven = TrustAnswer::NobodyToAsk;
  EXPECT_EQ(TrustLine(), head + "the folder is another one than the one you trusted at this path" + tail);
  ASSERT_EQ(std::system(("rm -rf '" + moved + "'").c_str()), 0);
}

// Answers kept in a preferences file, or a folder of it, that others may write are not
// believed: the line gives that reason, and its remedy, not "you have not trusted".
TEST_F(TrustTest, AStoreOthersMayWriteIsTheReasonTheLineGives) {
  const std::string folder = QDir::current().canonicalPath().toStdString();
  WriteProjectFile("Zv4.ini", "[Preferences]\nStartupCmd=fe\n");
  ASSERT_EQ(chmod(ProjectFile("Zv4.ini").c_str(), 0644), 0);
  LoadConfig();
  TrustGiven = TrustAnswer::NobodyToAsk;
  std::string line;
  ASSERT_TRUE(TrustStartupCommand(QString::fromStdString(folder), "fe", &line)) << line;
  const std::string prefs = Home.ConfigDir() + "/Qel A/S/Qel Zorvan 4.ini";
  const std::string head = "The startup command \"fe\" of " + folder + "/Zv4.ini is not run: the preferences " + prefs +
                           " cannot hold an answer: ";
  const std::string tail = " (an answer kept there is not believed), and nobody is there to answer (no display); "
                           "remedy: chmod go-w on the file and its folder, then to trust it, start Zv4 in " +
                           folder + " with a display and answer Yes";
  ASSERT_EQ(chmod(prefs.c_str(), 0664), 0);
  EXPECT_EQ(TrustLine(), head + "it is writable by its group" + tail);
  ASSERT_EQ(chmod(prefs.c_str(), 0600), 0);
  ASSERT_EQ(chmod((Home.ConfigDir() + "/Qel A/S").c_str(), 0770), 0);
  EXPECT_EQ(TrustLine(), head + "its folder " + Home.ConfigDir() + "/Qel A/S is not the user's alone" + tail);
  ASSERT_EQ(chmod((Home.ConfigDir() + "/Qel A/S").c_str(), 0700), 0);
  EXPECT_TRUE(StartupCommandMayRun(&line)) << line;
}
