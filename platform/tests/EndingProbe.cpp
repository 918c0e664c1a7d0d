// A program that starts as every program of the suite does, for the tests of its endings:
//   EndingProbe in-order          takes its end requests in order: prints "ready", then
//                                 "request N" for each one, and ends after "request 15";
//   EndingProbe at-once FOLDER    writes FOLDER/out.txt (not finished), prints "ready" and
//                                 waits: an end request ends it at once;
//   EndingProbe abort | fault     aborts, or faults (a write through a null pointer).
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ProgramStart.h"
#include "SafeFile.h"

int main(int argc, char** argv) {
  PlatformProgramStart();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "in-order") {
    const int ends = PlatformEndRequests();
    std::printf("ready\n");
    std::fflush(stdout);
    pollfd wait{ends, POLLIN, 0};
    for (;;) {
      if (poll(&wait, 1, -1) < 0 && errno != EINTR) return 1;
      while (const int signal = PlatformTakeEndRequest()) {
        std::printf("request %d\n", signal);
        std::fflush(stdout);
        if (signal == SIGTERM) return 0;
      }
    }
  }
  if (mode == "at-once" && argc > 2) {
    safefile::FileWriter out;
    if (out.Open(std::string(argv[2]) + "/out.txt") != 0 || !out.Write("half of it")) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) pause();
  }
  // Of its own fault or abort no core is written (the tests run it in the build tree).
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  if (mode == "abort") abort();
  if (mode == "fault") {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  }
  return 2;
}
