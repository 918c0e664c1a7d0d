#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "Process.h"
#include "TempDir.h"
#include "Win32Error.h"

TEST(Process, ArgumentsReachTheProgramLiterallyWithoutAShell) {
  TempDir dir;
  std::string out = dir.File("out.txt");
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ProcessOptions options;
  options.StdoutFd = fd;
  options.ExtraEnv = {"ZV_PROC_TEST=42"};
  pid_t pid;
  // Each argument is one argv entry: the ';', quotes and $ are never interpreted.
  ASSERT_EQ(StartProcess("/usr/bin/printf", {"[%s][%s][%s]\n", "a b", "x; touch pwned", "$ZV_PROC_TEST"},
                         &pid, options), 0u);
  close(fd);
  int code = -1;
  ASSERT_TRUE(WaitProcess(pid, 10000, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(TempDir::Read(out), "[a b][x; touch pwned][$ZV_PROC_TEST]\n");
  EXPECT_NE(access("pwned", F_OK), 0);
}

TEST(Process, EnvironmentAndWorkingFolderAreSet) {
  TempDir dir;
  ProcessOptions options;
  options.WorkingDir = dir.Path();
  options.ExtraEnv = {"ZV_PROC_TEST=42"};
  pid_t pid;
  ASSERT_EQ(StartProcess("/bin/sh", {"-c", "echo $ZV_PROC_TEST > here.txt"}, &pid, options), 0u);
  int code = -1;
  ASSERT_TRUE(WaitProcess(pid, 10000, &code));
  EXPECT_EQ(TempDir::Read(dir.File("here.txt")), "42\n");
}

TEST(Process, RelativeProgramIsRefusedAndMissingProgramFails) {
  pid_t pid;
  EXPECT_EQ(StartProcess("printf", {"x"}, &pid), win32::kInvalidName);
  EXPECT_EQ(StartProcess("/nonexistent/prog", {}, &pid), win32::kFileNotFound);
}

TEST(Process, EndProcessStopsARunningChild) {
  pid_t pid;
  ASSERT_EQ(StartProcess("/bin/sleep", {"60"}, &pid), 0u);
  EndProcess(pid, 1000);
  EXPECT_NE(kill(pid, 0), 0);
}

TEST(Process, ExecutableDirIsAbsolute) {
  EXPECT_EQ(ExecutableDir()[0], '/');
  // This folder's test program (platform-tests), a file in that folder.
  EXPECT_NE(ExecutablePath().find("/platform-tests"), std::string::npos) << ExecutablePath();
  EXPECT_EQ(ExecutablePath().rfind(ExecutableDir() + "/", 0), 0u) << ExecutablePath();
}
