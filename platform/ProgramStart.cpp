#include "ProgramStart.h"

#include <fcntl.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

namespace {
int EndPipe[2] = {-1, -1};

void OnEndSignal(int Signal) {
  const int saved = errno;
  const char byte = char(Signal);
  [[maybe_unused]] ssize_t n = write(EndPipe[1], &byte, 1);
  errno = saved;
}
}  // namespace

void PlatformProgramStart() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
  sigaction(SIGPIPE, &ignore, nullptr);
}

namespace {
// A signal the program was started with ignored stays ignored: nohup keeps SIGHUP from
// ending what it started, and a shell keeps ^C and ^\ from its background jobs.
bool IgnoredAtStart(int Signal) {
  struct sigaction now {};
  return sigaction(Signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}
}  // namespace

void PlatformEndSignals(sigset_t* Set) {
  sigemptyset(Set);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
    if (!IgnoredAtStart(s)) sigaddset(Set, s);
}

void PlatformChildSignals(sigset_t* Set) {
  sigemptyset(Set);
  sigaddset(Set, SIGXFSZ);
  sigaddset(Set, SIGPIPE);
}

void PlatformChildSignalDefaults() {
  signal(SIGXFSZ, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
}

int PlatformEndRequests() {
  if (EndPipe[0] >= 0) return EndPipe[0];
  if (pipe2(EndPipe, O_CLOEXEC | O_NONBLOCK) != 0) return EndPipe[0] = EndPipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = &OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigset_t ends;
  PlatformEndSignals(&ends);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
    if (sigismember(&ends, s)) sigaction(s, &action, nullptr);
  return EndPipe[0];
}

int PlatformTakeEndRequest() {
  char byte = 0;
  if (EndPipe[0] < 0 || read(EndPipe[0], &byte, 1) != 1) return 0;
  return byte;
}

bool PlatformOutputWritten(const char* Program) {
  static bool Said = false;
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int err = errno;
  if (flushed && !std::ferror(stdout)) return true;
  if (!Said)
    std::fprintf(stderr, "%s: cannot write the output: %s\n", Program,
                 flushed || !err ? "a write to it failed" : std::strerror(err));
  Said = true;
  return false;
}
