#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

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

// The program replaced in place keeps its process id (a parent that waits on it waits on
// the new program), its folder and environment, receives its arguments literally, and
// inherits no descriptor but the standard three.
TEST(Process, ReplaceProcessKeepsTheIdAndClosesTheOtherDescriptors) {
  TempDir dir;
  const std::string out = dir.File("out.txt");
  // Without close-on-exec: open in the child before the exec. Numbered far above what the
  // shell opens for its own pipeline (3 and up), so that its descriptors are never taken
  // for these.
  int made[2];
  ASSERT_EQ(pipe(made), 0);
  const int kept[2] = {fcntl(made[0], F_DUPFD, 100), fcntl(made[1], F_DUPFD, 100)};
  close(made[0]);
  close(made[1]);
  ASSERT_GE(kept[0], 100);
  ASSERT_GE(kept[1], 100);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 1) < 0 || chdir(dir.Path().c_str()) != 0) _exit(90);
    setenv("ZV_PROC_TEST", "42", 1);
    const std::string script = "echo $$ $ZV_PROC_TEST \"$1\" $(pwd); ls /proc/$$/fd | sort -n | tr '\\n' ' '";
    ReplaceProcess("/bin/sh", {"-c", script, "sh", "a b; c"});
    _exit(91);  // reached only when the program could not be replaced
  }
  close(kept[0]);
  close(kept[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string text = TempDir::Read(out);
  EXPECT_EQ(text.substr(0, text.find('\n')), std::to_string(child) + " 42 a b; c " + dir.Path()) << text;
  // The shell's own descriptors are 0 to 2, and the one ls reads the folder with.
  const std::string fds = text.substr(text.find('\n') + 1);
  EXPECT_EQ(fds.find(' ' + std::to_string(kept[0]) + ' '), std::string::npos) << fds;
  EXPECT_EQ(fds.find(' ' + std::to_string(kept[1]) + ' '), std::string::npos) << fds;
}

TEST(Process, ReplaceProcessRefusesARelativeOrMissingProgramAndReturns) {
  EXPECT_EQ(ReplaceProcess("sh", {}), win32::kInvalidName);
  // A missing program: the caller goes on with the error (in a child of its own, which the
  // attempt leaves with its descriptors marked).
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(ReplaceProcess("/nonexistent/prog", {}) == win32::kFileNotFound ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
