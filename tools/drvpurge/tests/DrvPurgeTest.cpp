// DrvPurge as a program over a rules folder of the test's own: which files go, which stay,
// the reload of udev, and a file that cannot be removed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <cstdlib>
#include <string>

#include "DriverStore.h"
#include "TempDir.h"

namespace {

struct RunResult {
  int Exit;
  std::string Out, Err;
};

// Runs DrvPurge with the rules folder Rules and PATH = PathDirs. A run that does not end is
// killed (QProcess ends its own child by id) and fails the test.
RunResult RunDrvPurge(const std::string& Rules, const std::string& PathDirs, const QStringList& Args = {}) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kRulesFolderVariable, QString::fromStdString(Rules));
  env.insert("PATH", QString::fromStdString(PathDirs));
  p.setProcessEnvironment(env);
  p.start(QString(std::getenv("ZV_TEST_BINARY_DIR")) + "/bin/DrvPurge", Args);
  const bool ended = p.waitForFinished(20000);
  EXPECT_TRUE(ended) << "DrvPurge did not end";
  if (!ended) {
    p.kill();
    p.waitForFinished(5000);
  }
  return {p.exitCode(), p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}

bool Exists(const TempDir& D, const std::string& Name) { return access(D.File(Name).c_str(), F_OK) == 0; }

// A udevadm that records its arguments.
std::string FakeUdevadm(const TempDir& Bin) {
  const std::string path = Bin.Write("udevadm", "#!/bin/sh\necho \"$@\" >> \"${0%/*}/calls\"\n");
  chmod(path.c_str(), 0755);
  return Bin.Path();
}

}  // namespace

// A rule file's name is matched without case (as the system's own file patterns are); the
// package name in its text with case, so that a file that only mentions the word in
// another spelling stays.
TEST(DriverStoreTest, TheNamePatternIgnoresCaseAndThePackageNameKeepsIt) {
  struct Case {
    const char* Name;
    bool Rule;
  } names[] = {{"99-pluvo.rules", true}, {"10-X.RULES", true}, {"a.Rules", true},
               {".rules", false},        {"rules", false},     {"x.rules.bak", false}};
  for (const Case& c : names) EXPECT_EQ(IsRuleFileName(c.Name), c.Rule) << c.Name;
  EXPECT_TRUE(NamesPackage("ATTRS{product}==\"QelPluvo\""));
  EXPECT_TRUE(NamesPackage("xxQelPluvoxx"));
  EXPECT_FALSE(NamesPackage("qelpluvo"));
  EXPECT_FALSE(NamesPackage("xxQELPLUVO"));
  EXPECT_FALSE(NamesPackage("QelPluv"));
  EXPECT_FALSE(NamesPackage(""));
}

TEST(DrvPurgeTest, RemovesExactlyThePackagesAndReloadsUdev) {
  TempDir rules, bin;
  rules.Write("99-qelpluvo.rules", "SUBSYSTEM==\"usb\", ATTRS{product}==\"QelPluvo\", MODE=\"0666\"\n");
  rules.Write("60-QELPLUVO-UPDATE.RULES", "# QelPluvo update device\n");
  rules.Write("80-mention.rules", "# the qelpluvo group is made elsewhere\n");
  rules.Write("50-other.rules", "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"1234\"\n");
  rules.Write("qelpluvo.txt", "QelPluvo, but not a rule file\n");
  // The name first stands after the bytes that are looked at.
  rules.Write("70-late.rules", std::string(2047 - 3, '#') + "QelPluvo\n");
  const std::string path = FakeUdevadm(bin);
  const RunResult r = RunDrvPurge(rules.Path(), path);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out.rfind("DrvPurge v1.01\n", 0), 0u) << r.Out;
  EXPECT_NE(r.Out.find("Deleting 99-qelpluvo.rules\n"), std::string::npos);
  EXPECT_NE(r.Out.find("Deleting 60-QELPLUVO-UPDATE.RULES\n"), std::string::npos);
  EXPECT_FALSE(Exists(rules, "99-qelpluvo.rules"));
  EXPECT_FALSE(Exists(rules, "60-QELPLUVO-UPDATE.RULES"));
  EXPECT_TRUE(Exists(rules, "50-other.rules"));
  EXPECT_TRUE(Exists(rules, "80-mention.rules"));
  EXPECT_TRUE(Exists(rules, "qelpluvo.txt"));
  EXPECT_TRUE(Exists(rules, "70-late.rules"));
  EXPECT_EQ(TempDir::Read(bin.File("calls")), "control --reload\n");
}

TEST(DrvPurgeTest, NothingToRemoveLeavesUdevAloneAndAMissingUdevadmIsANote) {
  TempDir rules, bin;
  rules.Write("50-other.rules", "nothing of ours\n");
  const std::string path = FakeUdevadm(bin);
  RunResult r = RunDrvPurge(rules.Path(), path);
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Out, "DrvPurge v1.01\n");
  EXPECT_FALSE(Exists(bin, "calls"));

  TempDir empty;
  rules.Write("99-qelpluvo.rules", "QelPluvo\n");
  r = RunDrvPurge(rules.Path(), empty.Path());
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Out, "DrvPurge v1.01\nDeleting 99-qelpluvo.rules\nudevadm not found: rules not reloaded\n");
  EXPECT_FALSE(Exists(rules, "99-qelpluvo.rules"));
}

// Root may delete any file, except one marked immutable: that is the failure used here.
TEST(DrvPurgeTest, AFileThatCannotBeRemovedIsReportedWithANonZeroExit) {
  TempDir rules, bin;
  const std::string stuck = rules.Write("10-qelpluvo.rules", "QelPluvo\n");
  rules.Write("99-qelpluvo.rules", "QelPluvo\n");
  const int fd = open(stuck.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  const bool immutable = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!immutable) {
    close(fd);
    GTEST_SKIP() << "this file system or user cannot mark a file immutable";
  }
  const RunResult r = RunDrvPurge(rules.Path(), FakeUdevadm(bin));
  flags &= ~FS_IMMUTABLE_FL;
  ioctl(fd, FS_IOC_SETFLAGS, &flags);
  close(fd);
  EXPECT_EQ(r.Exit, 5) << r.Out << r.Err;  // access denied
  EXPECT_NE(r.Err.find("Cannot delete 10-qelpluvo.rules: "), std::string::npos) << r.Err;
  EXPECT_TRUE(Exists(rules, "10-qelpluvo.rules"));
  EXPECT_FALSE(Exists(rules, "99-qelpluvo.rules"));  // the others still go
  EXPECT_EQ(TempDir::Read(bin.File("calls")), "control --reload\n");
}

TEST(DrvPurgeTest, AnUnreadableRuleFileIsReportedAndTheRestGo) {
  TempDir rules, bin;
  mkdir(rules.File("20-qelpluvo.rules").c_str(), 0755);  // a folder where a file belongs
  rules.Write("30-qelpluvo.rules", "QelPluvo\n");
  const RunResult r = RunDrvPurge(rules.Path(), FakeUdevadm(bin));
  EXPECT_NE(r.Exit, 0);
  EXPECT_NE(r.Err.find("Cannot read 20-qelpluvo.rules: Path is a folder\n"), std::string::npos) << r.Err;
  EXPECT_FALSE(Exists(rules, "30-qelpluvo.rules"));
}

// "--help" explains and touches nothing; other arguments are refused before any file goes.
TEST(DrvPurgeTest, HelpAndUnknownArgumentsRemoveNothing) {
  TempDir rules, bin;
  rules.Write("99-qelpluvo.rules", "QelPluvo\n");
  const std::string path = FakeUdevadm(bin);
  RunResult r = RunDrvPurge(rules.Path(), path, {"--help"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out.rfind("Usage: DrvPurge", 0), 0u) << r.Out;
  EXPECT_EQ(r.Out.find("Deleting"), std::string::npos) << r.Out;
  r = RunDrvPurge(rules.Path(), path, {"--now"});
  EXPECT_EQ(r.Exit, 87) << r.Out;
  EXPECT_NE(r.Err.find("unknown argument \"--now\""), std::string::npos) << r.Err;
  EXPECT_TRUE(Exists(rules, "99-qelpluvo.rules"));
  EXPECT_FALSE(Exists(bin, "calls"));
}

// A FIFO named like a rule file is refused without waiting for a writer; the files after it
// still go and udev still reloads.
TEST(DrvPurgeTest, AFifoNamedLikeARuleFileDoesNotHoldThePurge) {
  TempDir rules, bin;
  rules.Write("10-qelpluvo.rules", "QelPluvo\n");
  ASSERT_EQ(mkfifo(rules.File("20-pipe.rules").c_str(), 0600), 0);
  rules.Write("30-qelpluvo.rules", "QelPluvo\n");
  const RunResult r = RunDrvPurge(rules.Path(), FakeUdevadm(bin));
  EXPECT_NE(r.Exit, 0);
  EXPECT_NE(r.Err.find("Cannot read 20-pipe.rules: Not a regular file (a pipe)\n"), std::string::npos) << r.Err;
  EXPECT_FALSE(Exists(rules, "10-qelpluvo.rules"));
  EXPECT_FALSE(Exists(rules, "30-qelpluvo.rules"));
  EXPECT_TRUE(Exists(rules, "20-pipe.rules"));
  EXPECT_EQ(TempDir::Read(bin.File("calls")), "control --reload\n");
}

TEST(DrvPurgeTest, AMissingFolderIsReportedWithANonZeroExit) {
  TempDir parent, bin;
  const RunResult r = RunDrvPurge(parent.File("no-such-folder"), FakeUdevadm(bin));
  EXPECT_EQ(r.Exit, 3) << r.Out;  // path not found
  EXPECT_NE(r.Err.find("Cannot list " + parent.File("no-such-folder") + ": "), std::string::npos) << r.Err;
  EXPECT_FALSE(Exists(bin, "calls"));
}

// A rule file that is a symbolic link is not followed, and the line says so: udev's mask (a
// link to /dev/null) names no package and is left without a failure; a link to anything else
// is named with its target, left as it is, and the purge fails (access denied, as for a
// pipe) since it may keep a package in force. Neither is "path not found".
TEST(DrvPurgeTest, ALinkIsNotFollowedAndSaysWhatItIs) {
  TempDir elsewhere;
  const std::string package = elsewhere.Write("99-qelpluvo.rules", "ATTRS{product}==\"QelPluvo\"\n");
  struct Case {
    const char* What;
    const char* Link;
    std::string Target;
    int Exit;
    std::string Out, Err;  // the line about the link
  } cases[] = {
      {"udev's mask", "90-masked.rules", "/dev/null", 0,
       "Leaving 90-masked.rules: a symbolic link to /dev/null, udev's mask of a rule file\n", ""},
      {"a link to a package", "91-linked.rules", package, 5, "",
       "Cannot read 91-linked.rules: Not a regular file (a symbolic link to " + package + ", which is not followed)\n"},
      {"a link that loops", "92-loop.rules", "92-loop.rules", 5, "",
       "Cannot read 92-loop.rules: Not a regular file (a symbolic link to 92-loop.rules, which is not followed)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir rules, bin;
    rules.Write("10-qelpluvo.rules", "QelPluvo\n");
    ASSERT_EQ(symlink(c.Target.c_str(), rules.File(c.Link).c_str()), 0);
    const RunResult r = RunDrvPurge(rules.Path(), FakeUdevadm(bin));
    EXPECT_EQ(r.Exit, c.Exit) << r.Out << r.Err;
    EXPECT_EQ(r.Out, "DrvPurge v1.01\nDeleting 10-qelpluvo.rules\n" + c.Out) << r.Out;
    EXPECT_EQ(r.Err, c.Err);
    struct stat st {};
    EXPECT_EQ(lstat(rules.File(c.Link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is left as it is";
    EXPECT_FALSE(Exists(rules, "10-qelpluvo.rules")) << "the files beside it still go";
    EXPECT_EQ(TempDir::Read(bin.File("calls")), "control --reload\n");
  }
  EXPECT_EQ(TempDir::Read(package), "ATTRS{product}==\"QelPluvo\"\n") << "nothing through the link";
}

// A name with a line break, a control character or bytes that are no UTF-8 text is printed
// on one line, those characters by their numbers: no line of the output is the name's own
// ("Deleting 99-other.rules" for a file that is not there). Each file is still found by its
// real name.
TEST(DrvPurgeTest, NamesArePrintedAsOneEscapedLine) {
  TempDir rules, bin;
  rules.Write("10-qelpluvo\nDeleting 99-other.rules", "QelPluvo\n");
  rules.Write("20-\x1b[2K\xff.rules", "QelPluvo\n");
  ASSERT_EQ(mkfifo(rules.File("30-pipe\rCannot read 40.rules").c_str(), 0600), 0);
  const RunResult r = RunDrvPurge(rules.Path(), FakeUdevadm(bin));
  EXPECT_EQ(r.Out,
            "DrvPurge v1.01\n"
            "Deleting 10-qelpluvo\\u{000a}Deleting 99-other.rules\n"
            "Deleting 20-\\u{001b}[2K\\x{ff}.rules\n");
  EXPECT_EQ(r.Err, "Cannot read 30-pipe\\u{000d}Cannot read 40.rules: Not a regular file (a pipe)\n");
  EXPECT_EQ(r.Exit, 5);
  EXPECT_FALSE(Exists(rules, "10-qelpluvo\nDeleting 99-other.rules"));
  EXPECT_FALSE(Exists(rules, "20-\x1b[2K\xff.rules"));
}
