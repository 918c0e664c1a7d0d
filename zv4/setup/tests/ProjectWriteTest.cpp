// The one writer of a file whose name came from a project: a write outside the project
// folder that a project, a script or a stored default named asks first, new files included;
// the user's own path does not; the answer and the write act on one folder descriptor, so
// a folder swapped for a link meanwhile writes nothing outside.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "QuestionBoxCheck.h"
#include "SetupTestSupport.h"
#include "ZvPrint.h"
#include "ZvProjectWrite.h"

namespace {
std::vector<QString> WriteAsked;  // each question on its one line
bool WriteAnswer = false;
bool AskRecorded(const char*, const ZvQuestion& Question) {
  WriteAsked.push_back(Question.Line());
  return WriteAnswer;
}

class ProjectWriteTest : public SetupFixture {
 protected:
  void SetUp() override {
    SetupFixture::SetUp();
    Previous = AskReplaceOutsideProject;
    AskReplaceOutsideProject = &AskRecorded;
    WriteAsked.clear();
    WriteAnswer = false;
  }
  void TearDown() override {
    AskReplaceOutsideProject = Previous;
    SetupFixture::TearDown();
  }
  bool (*Previous)(const char*, const ZvQuestion&) = nullptr;
  TempDir Elsewhere;
};

bool PathExists(const std::string& Path) {
  struct stat st;
  return lstat(Path.c_str(), &st) == 0;
}
}  // namespace

TEST_F(ProjectWriteTest, APathOutsideTheProjectAsksWhenTheProjectNamedItNewFilesIncluded) {
  ASSERT_EQ(mkdir(ProjectFile("sub").c_str(), 0700), 0);
  ASSERT_EQ(symlink(Elsewhere.Path().c_str(), ProjectFile("away").c_str()), 0);
  const std::string there = Elsewhere.Write("there.bin", "precious");
  const std::string up = "../" + Elsewhere.Path().substr(Elsewhere.Path().rfind('/') + 1);
  const struct {
    std::string Path;
    PathFrom From;
    const char* Question;  // empty: written without a question
  } cases[] = {
      {"new.bin", PathFrom::Project, ""},
      {ProjectFile("sub/new.bin"), PathFrom::Project, ""},
      {Elsewhere.File("new.bin"), PathFrom::Project, "Create it?"},
      {there, PathFrom::Project, "and exists. Replace it?"},
      {up + "/new.bin", PathFrom::Project, "Create it?"},
      {"away/new.bin", PathFrom::Project, "Create it?"},  // through a link of the project
      {Elsewhere.File("new.bin"), PathFrom::User, ""},
      {there, PathFrom::User, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    WriteAsked.clear();
    safefile::WriteTarget target;
    const int err = OpenWriteTarget(QString::fromStdString(c.Path), c.From, "Save", &target);
    EXPECT_EQ(err, *c.Question ? ECANCELED : 0);
    EXPECT_EQ(WriteAsked.size(), *c.Question ? 1u : 0u);
    if (*c.Question && !WriteAsked.empty()) {
      // The question names where the file really goes, and the project folder.
      const QString file = QString::fromStdString(Elsewhere.File(c.Path == there ? "there.bin" : "new.bin"));
      EXPECT_TRUE(WriteAsked[0].startsWith(file + " is outside the project folder " + QDir::current().canonicalPath()))
          << WriteAsked[0].toStdString();
      EXPECT_TRUE(WriteAsked[0].endsWith(c.Question)) << WriteAsked[0].toStdString();
      EXPECT_FALSE(target.IsOpen());
    }
  }
  EXPECT_EQ(TempDir::Read(there), "precious");
  EXPECT_FALSE(PathExists(Elsewhere.File("new.bin")));
  // Answered Yes, the write goes where the question said.
  WriteAnswer = true;
  safefile::WriteTarget target;
  ASSERT_EQ(OpenWriteTarget(QString::fromStdString(Elsewhere.File("new.bin")), PathFrom::Project, "Save", &target), 0);
  ASSERT_EQ(safefile::ReplaceFile(target, "yes"), 0);
  EXPECT_EQ(TempDir::Read(Elsewhere.File("new.bin")), "yes");
}

// Headless nobody can answer: the default box says the question and its "No" in one line
// of the output, and nothing is written.
TEST_F(ProjectWriteTest, HeadlessTheAnswerIsNoInOneLine) {
  AskReplaceOutsideProject = Previous;
  ScopedPrintCapture out;
  safefile::WriteTarget target;
  EXPECT_EQ(OpenWriteTarget(QString::fromStdString(Elsewhere.File("x.bin")), PathFrom::Project, "Save Crashdump", &target),
            ECANCELED);
  EXPECT_EQ(out.Text(), "Save Crashdump: " + Elsewhere.File("x.bin") + " is outside the project folder " +
                            QDir::current().canonicalPath().toStdString() + ". Create it? No (nobody is there to answer)\n");
}

// A file whose path a project names may hold anything a file name can: line breaks that
// would put a fake "... is inside the project" before the user, and length enough to push
// the question's own words and buttons off the screen. The question names file and folder
// each on one line of its own (every line break by its number), cut with the count of what
// is left out; its one line in the output is one line.
TEST_F(ProjectWriteTest, TheQuestionShowsAHostilePathOnOneLine) {
  // Folders whose names break the line and fake the end of the question, 2 000 characters
  // and more in all.
  const std::string fake = "x\n is inside the project folder. Nothing to ask.\n\n";
  std::string path = Elsewhere.Path();
  while (path.size() < 2000) {
    path += "/" + fake + std::string(120, 'd');
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path.size();
  }
  path += "/new.bin";
  safefile::WriteTarget target;
  ASSERT_EQ(target.Open(path), 0);
  const ZvQuestion question = WriteOutsideProjectQuestion(target);
  const QStringList lines = question.Text().split('\n');
  ASSERT_EQ(lines.size(), 4) << question.Text().toStdString();
  const QString shown = QString::fromStdString(Elsewhere.Path() + "/x\\u{000a} is inside the project folder.");
  EXPECT_TRUE(lines[0].startsWith("    " + shown)) << lines[0].toStdString();
  const QRegularExpression mark(QString::fromUtf8(" \u2026 \\[(\\d+) more characters\\]$"));
  const QRegularExpressionMatch cut = mark.match(lines[0]);
  ASSERT_TRUE(cut.hasMatch()) << lines[0].toStdString();
  EXPECT_LE(lines[0].size(), 4 + kZvQuestionLineMax + 40);
  EXPECT_EQ(lines[1], "is outside the project folder");
  EXPECT_EQ(lines[2], "    " + QString::fromStdString(Project.Path()));
  EXPECT_EQ(lines[3], "Create it?");
  // How much is left out: the path's characters past those shown (a line break shows as
  // its eight-character number).
  const QString shownText = lines[0].mid(4, cut.capturedStart(0) - 4);
  const int consumed = shownText.size() - 7 * shownText.count("\\u{000a}");
  EXPECT_EQ(cut.captured(1).toInt(), int(path.size()) - consumed) << lines[0].toStdString();
  EXPECT_FALSE(question.Line().contains('\n'));
  EXPECT_TRUE(question.Line().endsWith("more characters] is outside the project folder " +
                                       QString::fromStdString(Project.Path()) + ". Create it?"))
      << question.Line().toStdString();

  // Its box: within the screen, both buttons on it, "No" the default; Enter, Escape answer No.
  for (const int key : {Qt::Key_Return, Qt::Key_Escape}) {
    SCOPED_TRACE(key);
    std::unique_ptr<QDialog> box = MakeWriteOutsideBox("Save Memory to File", question);
    EXPECT_EQ(CheckQuestionBoxAnswersNo(box.get(), key), QStringList({lines[0].mid(4), lines[2].mid(4)}));
  }
}

// A project folder whose name is no UTF-8 text is named by its bytes, never by an empty
// name (nor one whose bytes were replaced).
TEST_F(ProjectWriteTest, AProjectFolderThatIsNoUtf8TextIsNamedByItsBytes) {
  const std::string folder = Project.Path() + "/p-\xff\xfe";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chdir(folder.c_str()), 0);
  safefile::WriteTarget target;
  const std::string there = Elsewhere.Write("there.bin", "precious");
  ASSERT_EQ(target.Open(there), 0);
  const ZvQuestion question = WriteOutsideProjectQuestion(target);
  EXPECT_EQ(question.Line().toStdString(),
            there + " is outside the project folder " + Project.Path() + "/p-\\x{ff}\\x{fe} and exists. Replace it?");
}

// A project's folder "out" swapped, again and again, with a link to a folder outside: each
// write is decided on the folder it opened and made in that very folder, so whatever the
// moment of the swap, nothing lands outside and nothing is asked for a folder that was
// inside when opened.
TEST_F(ProjectWriteTest, AFolderSwappedForALinkWritesNothingOutside) {
  ASSERT_EQ(mkdir(ProjectFile("out").c_str(), 0700), 0);
  ASSERT_EQ(symlink(Elsewhere.Path().c_str(), ProjectFile("swap").c_str()), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    const std::string a = ProjectFile("out"), b = ProjectFile("swap");
    while (!stop.load()) {
      if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    }
  });
  int written = 0;
  for (int i = 0; i < 300 || swaps.load() < 2; ++i) {
    safefile::WriteTarget target;
    const std::string name = "out/f" + std::to_string(i);
    if (OpenWriteTarget(QString::fromStdString(name), PathFrom::Project, "Save", &target) == 0 &&
        safefile::ReplaceFile(target, "data") == 0)
      ++written;
  }
  stop = true;
  swapper.join();
  int outside = 0;
  for (int i = 0; i < 1000; ++i) outside += PathExists(Elsewhere.File("f" + std::to_string(i)));
  EXPECT_EQ(outside, 0) << written << " written, " << WriteAsked.size() << " asked";
  EXPECT_GT(written, 0);
}
