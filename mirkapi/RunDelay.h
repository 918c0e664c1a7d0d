#pragma once
// How long the calling thread has waited for a processor while it was ready to run: the
// scheduler's run delay of the thread (the second field of /proc/thread-self/schedstat), in
// nanoseconds since the thread started. A machine busy with other work keeps a thread that
// wakes up (a reply arrived, a sleep ended) waiting for a processor; this is that time. 0
// where the system does not say (no schedstat). Header-only: the library and the virtual
// probe both measure it, each for its own thread (VirtualPortWire.h, timed bulk messages).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace pvtime {

class ThreadRunDelay {
 public:
  ThreadRunDelay() : Fd(open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
  ~ThreadRunDelay() {
    if (Fd >= 0) close(Fd);
  }
  ThreadRunDelay(const ThreadRunDelay&) = delete;
  ThreadRunDelay& operator=(const ThreadRunDelay&) = delete;
  uint64_t Ns() const {
    if (Fd < 0) return 0;
    char text[96];
    const ssize_t n = pread(Fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    text[n] = 0;
    // "<time on a processor> <time waiting for one> <slices>"
    char* end = nullptr;
    std::strtoull(text, &end, 10);
    if (!end || *end != ' ') return 0;
    return std::strtoull(end + 1, nullptr, 10);
  }

 private:
  int Fd;
};

// The calling thread's run delay (one open file per thread that asks, closed when it ends).
inline uint64_t RunDelayNs() {
  thread_local ThreadRunDelay self;
  return self.Ns();
}

}  // namespace pvtime
