// The one path of every signal whose default action would end a program (ProgramStart.h),
// on a program that starts as every program of the suite does: each such signal is an end
// request the program reads in order; before it takes them in order, one ends it at once,
// with one line and no half-written file left; the two it ignores by choice, and one it was
// started with ignored, end nothing; a fault or an abort of its own is not taken for a
// request.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "HeadlessRun.h"
#include "Process.h"
#include "ProgramStart.h"
#include "TempDir.h"

namespace {

// The probe program with its stdout and stderr on pipes of the test.
struct Probe {
  pid_t Pid = -1;
  int Out = -1, Err = -1;
  std::string Pending;

  explicit Probe(const std::vector<std::string>& Args) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    ProcessOptions how;
    how.StdoutFd = out[1];
    how.StderrFd = err[1];
    StartProcess(ENDING_PROBE, Args, &Pid, how);
    close(out[1]);
    close(err[1]);
    Out = out[0];
    Err = err[0];
  }
  ~Probe() {
    if (Pid > 0) EndProcess(Pid, 1000);
    close(Out);
    close(Err);
  }
  // The next line on stdout, or "" when none came within a minute.
  std::string Line() {
    for (;;) {
      const size_t end = Pending.find('\n');
      if (end != std::string::npos) {
        std::string line = Pending.substr(0, end);
        Pending.erase(0, end + 1);
        return line;
      }
      pollfd p{Out, POLLIN, 0};
      char buffer[256];
      if (poll(&p, 1, 60000) <= 0) return "";
      const ssize_t n = read(Out, buffer, sizeof buffer);
      if (n <= 0) return "";
      Pending.append(buffer, size_t(n));
    }
  }
  std::string Stderr() {
    std::string all;
    char buffer[256];
    for (ssize_t n; (n = read(Err, buffer, sizeof buffer)) > 0;) all.append(buffer, size_t(n));
    return all;
  }
  // Waits for the end: the raw wait status.
  int Status() {
    int status = 0;
    if (waitpid(Pid, &status, 0) == Pid) Pid = -1;
    return status;
  }
};

std::vector<int> EndingSignals() {
  sigset_t set;
  PlatformEndingSignals(&set);
  std::vector<int> all;
  for (int s = 1; s < NSIG; ++s)
    if (sigismember(&set, s) == 1) all.push_back(s);
  return all;
}


TEST(ProgramEnding, EverySignalThatWouldEndTheProgramIsAnEndRequestReadInOrder) {
  DefaultEndSignals();
  const std::vector<int> all = EndingSignals();
  // Every one of them: the asynchronous ones, the real-time ones, and the faults' signals
  // when another process sends them.
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
                SIGSTKFLT, SIGXCPU, SIGRTMIN, SIGRTMAX, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS})
    EXPECT_NE(std::find(all.begin(), all.end(), s), all.end()) << strsignal(s);
  for (int s : {SIGPIPE, SIGXFSZ, SIGCHLD, SIGWINCH, SIGURG, SIGCONT, SIGTSTP})
    EXPECT_EQ(std::find(all.begin(), all.end(), s), all.end()) << strsignal(s);

  Probe probe({"in-order"});
  ASSERT_EQ(probe.Line(), "ready");
  for (int s : all) {
    if (s == SIGTERM) continue;  // the last: it ends the probe
    SCOPED_TRACE(strsignal(s));
    ASSERT_EQ(kill(probe.Pid, s), 0);
    ASSERT_EQ(probe.Line(), "request " + std::to_string(s));
  }
  // The two ignored by choice end nothing and ask nothing: the next line is SIGTERM's.
  kill(probe.Pid, SIGPIPE);
  kill(probe.Pid, SIGXFSZ);
  kill(probe.Pid, SIGTERM);
  EXPECT_EQ(probe.Line(), "request " + std::to_string(SIGTERM));
  const int status = probe.Status();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(probe.Stderr(), "");
}

// Not yet reading its requests in order, a program ends at once: the file it was writing
// goes, one line says which signal, and the exit code is 128 + its number (no core).
TEST(ProgramEnding, BeforeTheRequestsAreReadInOrderOneEndsTheProgramAtOnceAndLeavesNoFileHalfWritten) {
  DefaultEndSignals();
  for (int s : {SIGTERM, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, SIGRTMIN + 2, SIGSEGV, SIGBUS}) {
    SCOPED_TRACE(strsignal(s));
    TempDir folder;
    Probe probe({"at-once", folder.Path()});
    ASSERT_EQ(probe.Line(), "ready");
    ASSERT_EQ(folder.Names().size(), 1u) << "the file being written";
    ASSERT_EQ(kill(probe.Pid, s), 0);
    const int status = probe.Status();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + s) << status;
    const std::string err = probe.Stderr();
    EXPECT_NE(err.find(": ended by signal " + std::to_string(s) + " ("), std::string::npos) << err;
    EXPECT_EQ(folder.Names(), std::set<std::string>{}) << "left behind";
  }
}

// A signal the program was started with ignored stays ignored (nohup's SIGHUP); its own
// abort and fault take their way as before (the default, or a sanitizer's report), never
// the end request's.
TEST(ProgramEnding, WhatItWasStartedWithIgnoredAndItsOwnFaultsAreNoRequests) {
  DefaultEndSignals();
  signal(SIGHUP, SIG_IGN);
  {
    Probe probe({"in-order"});
    signal(SIGHUP, SIG_DFL);
    ASSERT_EQ(probe.Line(), "ready");
    kill(probe.Pid, SIGHUP);
    kill(probe.Pid, SIGTERM);
    EXPECT_EQ(probe.Line(), "request " + std::to_string(SIGTERM)) << "SIGHUP asked for an end";
    EXPECT_EQ(probe.Status(), 0);
  }
  signal(SIGHUP, SIG_DFL);
  for (const char* mode : {"abort", "fault"}) {
    SCOPED_TRACE(mode);
    Probe probe({mode});
    const int status = probe.Status();
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) >= 128) << "taken for an end request: " << status;
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(probe.Stderr().find("ended by signal"), std::string::npos);
  }
}

}  // namespace
