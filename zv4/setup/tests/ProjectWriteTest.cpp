// The one writer of a file whose name came from a project: a write outside the project
// folder that a project, a script or a stored default named asks first, new files included;
// the user's own path does not; the answer and the write act on one folder descriptor, so
// a folder swapped for a link meanwhile writes nothing outside.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "SetupTestSupport.h"
#include "ZvPrint.h"
#include "ZvProjectWrite.h"

namespace {
std::vector<QString> WriteAsked;
bool WriteAnswer = false;
bool AskRecorded(const char*, const QString& Question) {
  WriteAsked.push_back(Question);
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
  bool (*Previous)(const char*, const QString&) = nullptr;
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
