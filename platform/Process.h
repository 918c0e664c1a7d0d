#pragma once
// Starting programs with an argument vector: never through a shell, never through a
// search path unless the caller asks for one by name.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct ProcessOptions {
  std::string WorkingDir;           // empty: the caller's
  std::vector<std::string> ExtraEnv;  // "NAME=value" entries added to the environment
  bool SearchPath = false;          // true: Program may be a bare name looked up in PATH
  int StdinFd = -1, StdoutFd = -1, StderrFd = -1;  // -1: inherited
};

// Starts Program with Args (Args[0] is not the program: it is added). Returns 0 and
// the process id, or a Win32 error. A relative Program is refused unless SearchPath is
// set, so that nothing is picked up from the current folder by accident. The program
// starts with no signal blocked and SIGPIPE, SIGXFSZ and SIGCHLD at their defaults.
uint32_t StartProcess(const std::string& Program, const std::vector<std::string>& Args,
                      pid_t* Pid, const ProcessOptions& Options = {});

// Replaces the running program with Program and Args (Args[0] is not the program: it is
// added) in the same process: the process id, the parent, the current folder and the
// environment stay; every descriptor but the standard three closes, the signal mask is
// cleared and SIGPIPE, SIGXFSZ and SIGCHLD return to their defaults. The standard streams
// are flushed first. Returns only on failure, with a Win32 error; a relative Program is refused.
uint32_t ReplaceProcess(const std::string& Program, const std::vector<std::string>& Args);

// Waits for the process; TimeoutMs < 0 waits for ever. Returns true with its exit code
// (128 + signal when it was killed) when it ended.
bool WaitProcess(pid_t Pid, int TimeoutMs, int* ExitCode);

// Ends a process that this program started: SIGTERM, then SIGKILL after GraceMs, and
// reaps it.
void EndProcess(pid_t Pid, int GraceMs = 2000);

// The absolute path of the running program, and its folder.
std::string ExecutablePath();
std::string ExecutableDir();
