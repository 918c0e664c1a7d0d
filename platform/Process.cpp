/*
 * Starts, replaces, waits for and ends processes with plain POSIX calls, and finds the running
 * program's own path. StartProcess and ReplaceProcess build their arguments the same way and both
 * clear the signal mask and restore default dispositions, because a blocked or ignored signal
 * would otherwise pass through exec. The process id StartProcess hands out is reaped by
 * WaitProcess, called directly or through EndProcess. The code keeps no state of its own between
 * calls.
 */
#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <chrono>
#include "ProgramStart.h"
#include "Win32Error.h"

extern char** environ;

namespace {
// The argument vector of Program with Args: the strings live in Store.
std::vector<char*> ArgumentVector(const std::string& Program, const std::vector<std::string>& Args,
                                  std::vector<std::string>* Store) {
  Store->reserve(Args.size() + 1);
  Store->push_back(Program);
  Store->insert(Store->end(), Args.begin(), Args.end());
  std::vector<char*> argv;
  // The pointers lead into Store's strings, so Store must outlive the vector and stay unchanged
  // until the exec.
  for (auto& a : *Store) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}
}  // namespace

uint32_t StartProcess(const std::string& Program, const std::vector<std::string>& Args,
                      pid_t* Pid, const ProcessOptions& Options) {
  *Pid = -1;
  if (Program.empty()) return win32::kFileNotFound;
  if (!Options.SearchPath && Program[0] != '/') return win32::kInvalidName;

  std::vector<std::string> argStore;
  std::vector<char*> argv = ArgumentVector(Program, Args, &argStore);

  std::vector<std::string> envStore;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& extra : Options.ExtraEnv) {
      auto eq = extra.find('=');
      // The comparison takes in the '=', so "PATH=/bin" replaces PATH but leaves PATHEXT alone. An
      // extra without '=' replaces nothing.
      if (eq != std::string::npos && entry.compare(0, eq + 1, extra, 0, eq + 1) == 0) replaced = true;
    }
    if (!replaced) envStore.push_back(entry);
  }
  for (const auto& extra : Options.ExtraEnv) envStore.push_back(extra);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child runs these in the order added: with StdoutFd 5 and StderrFd 1, descriptor 1 is
  // already 5's copy, so both streams go to 5.
  if (Options.StdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, Options.StdinFd, 0);
  if (Options.StdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, Options.StdoutFd, 1);
  if (Options.StderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, Options.StderrFd, 2);
  if (!Options.WorkingDir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, Options.WorkingDir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // The calling thread may be holding end requests (PlatformHoldEndRequests); a child with that
  // mask would not see EndProcess's SIGTERM.
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  PlatformChildSignals(&defaults);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = Options.SearchPath
               ? posix_spawnp(&pid, Program.c_str(), &actions, &attr, argv.data(), envp.data())
               : posix_spawn(&pid, Program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return Win32FromErrno(rc);
  *Pid = pid;
  return 0;
}

namespace {
// Every descriptor from First up closes when the program is replaced.
void CloseOnExecFrom(int First) {
#ifdef CLOSE_RANGE_CLOEXEC
  // Marking instead of closing keeps the descriptors usable if execv fails and the caller goes on.
  if (close_range(unsigned(First), ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  const int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are no numbers, and the listing's own descriptor, which closedir
    // still needs.
    if (end == entry->d_name || *end || fd < First || fd == own) continue;
    const int flags = fcntl(int(fd), F_GETFD);
    if (flags >= 0) fcntl(int(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  closedir(dir);
}
}  // namespace

uint32_t ReplaceProcess(const std::string& Program, const std::vector<std::string>& Args) {
  if (Program.empty()) return win32::kFileNotFound;
  if (Program[0] != '/') return win32::kInvalidName;
  std::vector<std::string> argStore;
  std::vector<char*> argv = ArgumentVector(Program, Args, &argStore);
  // Exec throws away the memory that holds unwritten stdio output.
  std::fflush(nullptr);
  CloseOnExecFrom(3);
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  PlatformChildSignalDefaults();
  signal(SIGCHLD, SIG_DFL);
  execv(Program.c_str(), argv.data());
  return Win32FromErrno(errno);
}

bool WaitProcess(pid_t Pid, int TimeoutMs, int* ExitCode) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs < 0 ? 0 : TimeoutMs);
  for (;;) {
    int status = 0;
    // With WNOHANG a process that still runs gives 0, which falls through to the deadline check.
    pid_t r = waitpid(Pid, &status, TimeoutMs < 0 ? 0 : WNOHANG);
    if (r == Pid) {
      // An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
      if (ExitCode) *ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    if (r < 0 && errno != EINTR) return false;
    // Checked after the look, so a timeout of 0 still reaps a process that has already ended.
    if (TimeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
    if (TimeoutMs >= 0) usleep(2000);
  }
}

void EndProcess(pid_t Pid, int GraceMs) {
  // To kill, 0 means the caller's own process group and -1 every process it may signal.
  if (Pid <= 0) return;
  if (kill(Pid, SIGTERM) != 0) {
    WaitProcess(Pid, 0, nullptr);
    return;
  }
  if (!WaitProcess(Pid, GraceMs, nullptr)) {
    kill(Pid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait has no limit.
    WaitProcess(Pid, -1, nullptr);
  }
}

std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink writes no terminating zero; the size passed above leaves room for it.
  buf[n] = 0;
  return buf;
}

std::string ExecutableDir() {
  std::string path = ExecutablePath();
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}
