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
  EXPECT_NE(r.Err.find("Cannot read 20-qelpluvo.rules: "), std::string::npos) << r.Err;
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
  EXPECT_NE(r.Err.find("Cannot read 20-pipe.rules: "), std::string::npos) << r.Err;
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
