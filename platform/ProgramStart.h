#pragma once
// What every program of the suite does first, before anything else runs, and the signals
// by which it is asked to end. Plain POSIX, so that the programs without Qt take it too.
#include <signal.h>

// Two signals never end a program of the suite; the write that raised them fails instead,
// and the writer's own failure line says so:
// - SIGXFSZ, a write past the file-size limit (ulimit -f): the write fails with EFBIG;
// - SIGPIPE, a write to a pipe or socket whose reader went away (output into "| head -1",
//   a peer that closed): the write fails with EPIPE.
// A program started from here gets both back at their defaults (PlatformChildSignals).
void PlatformProgramStart();

// The signals by which a desktop or a terminal asks a program to end: SIGTERM, SIGINT
// (^C), SIGHUP (a closed terminal, an ended remote session) and SIGQUIT (^\). Each program
// takes all four the same way, the way its Exit goes. A signal the program was started
// with ignored is left out and stays ignored (nohup's SIGHUP; ^C and ^\ for a shell's
// background job), so ask before the program changes their dispositions.
void PlatformEndSignals(sigset_t* Set);

// The signals whose disposition PlatformProgramStart changed, for a child that is to start
// with the defaults (posix_spawnattr_setsigdefault).
void PlatformChildSignals(sigset_t* Set);
// The same between fork and exec: async-signal-safe.
void PlatformChildSignalDefaults();

// End requests as bytes to read: from the first call on, each of the end signals writes
// its number (one byte) to a pipe, of which the read end is returned (non-blocking, closed
// on exec); -1 when no pipe could be made. The program reads it where it can end in order
// (an event loop, between steps of a job). Every call returns the same descriptor.
int PlatformEndRequests();
// The end signal read from PlatformEndRequests(), or 0 when none came (never waits).
int PlatformTakeEndRequest();

// For a program whose output is its result: flushes stdout and, when any of it could not
// be written (a reader that went away, a full disk, the file-size limit), says so in one
// line on stderr ("<Program>: cannot write the output: <reason>", once per program) and
// returns false.
bool PlatformOutputWritten(const char* Program);
