#include "ProgramStart.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// The signals that end a process by default and are asynchronous: whoever sent them asks
// the program to end.
constexpr int kRequestSignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1,   SIGUSR2, SIGALRM,
                                   SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT, SIGXCPU};
// The signals of a fault (or an abort): a request only when another process sent one.
constexpr int kFaultSignals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

template <typename Function>
void ForEachEndingSignal(Function F) {
  for (int s : kRequestSignals) F(s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) F(s);
  for (int s : kFaultSignals) F(s);
}

bool IsFault(int Signal) {
  for (int s : kFaultSignals)
    if (s == Signal) return true;
  return false;
}

int EndPipe[2] = {-1, -1};
std::atomic<bool> InOrder{false};    // the program reads its end requests from EndPipe
std::atomic<bool> Ending{false};     // an ending at once has begun
pid_t Owner = 0;                     // the process that took the signals (not a child before its exec)
struct sigaction Before[NSIG];       // a fault signal's disposition before ours

// The files an ending at once removes. Dir is -1 for a free slot and -2 while its name is
// being written.
struct RemoveSlot {
  std::atomic<int> Dir{-1};
  char Name[256] = {};
};
RemoveSlot Removals[16];

// Async-signal-safe text for the line of an ending at once.
size_t Put(char* To, size_t At, size_t Size, const char* Text) {
  while (*Text && At + 1 < Size) To[At++] = *Text++;
  return At;
}
size_t PutNumber(char* To, size_t At, size_t Size, unsigned Value) {
  char digits[12];
  int n = 0;
  do digits[n++] = char('0' + Value % 10); while ((Value /= 10) && n < 11);
  while (n && At + 1 < Size) To[At++] = digits[--n];
  return At;
}

const char* SignalName(int Signal) {
  switch (Signal) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGTERM: return "SIGTERM";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGALRM: return "SIGALRM";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGPROF: return "SIGPROF";
    case SIGIO: return "SIGIO";
    case SIGPWR: return "SIGPWR";
    case SIGSTKFLT: return "SIGSTKFLT";
    case SIGXCPU: return "SIGXCPU";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGSEGV: return "SIGSEGV";
    case SIGSYS: return "SIGSYS";
    default: return nullptr;  // a real-time signal
  }
}

[[noreturn]] void EndAtOnce(int Signal) {
  for (RemoveSlot& slot : Removals) {
    const int dir = slot.Dir.load();
    if (dir >= 0) unlinkat(dir, slot.Name, 0);
  }
  char line[160];
  size_t n = Put(line, 0, sizeof line, program_invocation_short_name);
  n = Put(line, n, sizeof line, ": ended by signal ");
  n = PutNumber(line, n, sizeof line, unsigned(Signal));
  n = Put(line, n, sizeof line, " (");
  if (const char* name = SignalName(Signal)) {
    n = Put(line, n, sizeof line, name);
  } else {
    n = Put(line, n, sizeof line, "SIGRTMIN+");
    n = PutNumber(line, n, sizeof line, unsigned(Signal - SIGRTMIN));
  }
  n = Put(line, n, sizeof line, ")\n");
  // A stderr nobody reads does not hold the ending: the line may wait 2 s at most, then the
  // timer's signal ends the program by its default.
  struct sigaction timer {};
  timer.sa_handler = SIG_DFL;
  sigemptyset(&timer.sa_mask);
  sigaction(SIGALRM, &timer, nullptr);
  sigset_t alarmOnly;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &alarmOnly, nullptr);
  alarm(2);
  [[maybe_unused]] ssize_t written = write(STDERR_FILENO, line, n);
  _exit(128 + Signal);
}

void OnEndingSignal(int Signal, siginfo_t* Info, void*) {
  const int saved = errno;
  // A child between its fork and its exec has nobody to end in order.
  if (getpid() != Owner) _exit(128 + Signal);
  if (IsFault(Signal) && !(Info && Info->si_code <= 0 && Info->si_pid != Owner)) {
    // The program's own fault or abort: the disposition it had before takes it. A fault
    // comes again when the instruction is run again; a raised signal waits for this
    // handler's end.
    sigaction(Signal, &Before[Signal], nullptr);
    if (Info && Info->si_code <= 0) raise(Signal);
    errno = saved;
    return;
  }
  if (InOrder.load()) {
    const char byte = char(Signal);
    [[maybe_unused]] ssize_t n = write(EndPipe[1], &byte, 1);
  } else if (!Ending.exchange(true)) {
    EndAtOnce(Signal);
  }
  errno = saved;
}

// A signal the program was started with ignored stays ignored: nohup keeps SIGHUP from
// ending what it started, and a shell keeps ^C and ^\ from its background jobs.
bool IgnoredAtStart(int Signal) {
  struct sigaction now {};
  return sigaction(Signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

}  // namespace

void PlatformProgramStart() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
  sigaction(SIGPIPE, &ignore, nullptr);

  Owner = getpid();
  struct sigaction action {};
  action.sa_sigaction = &OnEndingSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  ForEachEndingSignal([&](int s) {
    if (IgnoredAtStart(s)) return;
    sigaction(s, &action, &Before[s]);
  });
}

void PlatformEndingSignals(sigset_t* Set) {
  sigemptyset(Set);
  ForEachEndingSignal([Set](int s) { sigaddset(Set, s); });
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
  InOrder = true;
  return EndPipe[0];
}

namespace {
// The asynchronous ending signals that are requests of this program (one it was started
// with ignored is none).
sigset_t RequestSignals() {
  sigset_t requests;
  sigemptyset(&requests);
  auto add = [&requests](int s) {
    struct sigaction now {};
    if (sigaction(s, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) && now.sa_sigaction == &OnEndingSignal)
      sigaddset(&requests, s);
  };
  for (int s : kRequestSignals) add(s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) add(s);
  return requests;
}
}  // namespace

void PlatformHoldEndRequests(bool Hold) {
  const sigset_t requests = RequestSignals();
  pthread_sigmask(Hold ? SIG_BLOCK : SIG_UNBLOCK, &requests, nullptr);
}

PlatformEndRequestsHeld::PlatformEndRequestsHeld() {
  const sigset_t requests = RequestSignals();
  pthread_sigmask(SIG_BLOCK, &requests, &Before);
}

PlatformEndRequestsHeld::~PlatformEndRequestsHeld() { pthread_sigmask(SIG_SETMASK, &Before, nullptr); }

int PlatformTakeEndRequest() {
  char byte = 0;
  if (EndPipe[0] < 0 || read(EndPipe[0], &byte, 1) != 1) return 0;
  return static_cast<unsigned char>(byte);
}

bool PlatformEndPending() {
  int queued = 0;
  return EndPipe[0] >= 0 && ioctl(EndPipe[0], FIONREAD, &queued) == 0 && queued > 0;
}

int PlatformRemoveAtEnding(int Dir, const char* Name) {
  if (Dir < 0 || std::strlen(Name) >= sizeof Removals[0].Name) return -1;
  for (int i = 0; i < int(sizeof Removals / sizeof Removals[0]); ++i) {
    int free = -1;
    if (!Removals[i].Dir.compare_exchange_strong(free, -2)) continue;
    std::strcpy(Removals[i].Name, Name);
    Removals[i].Dir = Dir;
    return i;
  }
  return -1;
}

void PlatformKeepAtEnding(int Slot) {
  if (Slot >= 0 && Slot < int(sizeof Removals / sizeof Removals[0])) Removals[Slot].Dir = -1;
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
