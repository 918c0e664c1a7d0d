#pragma once
// What every program of the suite does first, before anything else runs, and the one path
// of every signal that would end it. Plain POSIX, so that the programs without Qt take it too.
#include <signal.h>

// Takes every signal whose default action ends a process, once for the whole program:
// - SIGXFSZ (a write past the file-size limit, ulimit -f) and SIGPIPE (a write to a pipe or
//   socket whose reader went away) are ignored: the write fails with EFBIG or EPIPE, and the
//   writer's own failure line says so. A program started from here gets both back at their
//   defaults (PlatformChildSignals).
// - Every other one is an end request (PlatformEndingSignals): SIGTERM, SIGINT, SIGHUP,
//   SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT,
//   SIGXCPU and the real-time signals; SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV and
//   SIGSYS too when another process sent them (kill). A fault of the program's own (or its
//   own abort) takes the disposition the signal had before: the default, or a sanitizer's
//   report. A signal the program was started with ignored stays ignored (nohup's SIGHUP; ^C
//   and ^\ for a shell's background job).
// Until the program takes its end requests in order (PlatformEndRequests), an end request
// ends it at once: the files being written that it named (PlatformRemoveAtEnding) are
// removed, one line on stderr says which signal ended it ("zvtool: ended by signal 10
// (SIGUSR1)"), and it exits with 128 + the signal's number. That is the whole ending of a
// program that holds nothing else (a command-line tool) and of one that has not started yet.
void PlatformProgramStart();

// Every signal PlatformProgramStart takes as an end request (whether or not this program
// was started with it ignored).
void PlatformEndingSignals(sigset_t* Set);

// The signals whose disposition PlatformProgramStart set to ignore, for a child that is to
// start with the defaults (posix_spawnattr_setsigdefault).
void PlatformChildSignals(sigset_t* Set);
// The same between fork and exec: async-signal-safe.
void PlatformChildSignalDefaults();

// From the first call on, the program takes its end requests in order: each one writes its
// signal's number (one byte) to a pipe, of which the read end is returned (non-blocking,
// closed on exec), and the program ends the way its Exit goes where it reads it (an event
// loop, a main loop's poll, a wait that watches it). -1 when no pipe could be made (the
// requests then still end the program at once). Every call returns the same descriptor.
int PlatformEndRequests();
// Keeps the end requests from the calling thread (Hold) or lets them in again (the faults'
// signals are never held, nor one the program was started with ignored). Threads made while it holds them inherit that: a program without
// an event loop makes its worker threads so, and their waits never see a signal.
void PlatformHoldEndRequests(bool Hold);
// Holds the end requests off the calling thread for its life, then puts the thread's signal
// mask back as it was: a step that must not be cut by an ending at once (a file made and
// named for removal) runs inside one.
class PlatformEndRequestsHeld {
 public:
  PlatformEndRequestsHeld();
  ~PlatformEndRequestsHeld();
  PlatformEndRequestsHeld(const PlatformEndRequestsHeld&) = delete;
  PlatformEndRequestsHeld& operator=(const PlatformEndRequestsHeld&) = delete;

 private:
  sigset_t Before;
};
// The end signal read from PlatformEndRequests(), or 0 when none came (never waits).
int PlatformTakeEndRequest();
// Whether an end request came that was not taken yet: for work that runs long without the
// event loop, to stop where it can. Never waits.
bool PlatformEndPending();

// A file being written (Name in the open folder Dir) that an ending at once removes: until
// PlatformKeepAtEnding(slot), an end request that ends the program at once takes it away, so
// that no half-written file is left. Returns the slot, or -1 when all are taken (the file
// is then left as the program left it).
int PlatformRemoveAtEnding(int Dir, const char* Name);
void PlatformKeepAtEnding(int Slot);

// For a program whose output is its result: flushes stdout and, when any of it could not
// be written (a reader that went away, a full disk, the file-size limit), says so in one
// line on stderr ("<Program>: cannot write the output: <reason>", once per program) and
// returns false.
bool PlatformOutputWritten(const char* Program);
