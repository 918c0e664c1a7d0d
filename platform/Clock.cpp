#include "Clock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>

namespace zvclock {
namespace {
std::atomic<Source*> g_source{nullptr};
std::atomic<uint64_t (*)()> g_lag{nullptr};
// The last reading while a lag is given, and the host's time when it was taken.
std::mutex g_lagLock;
uint64_t g_lastLagged = 0, g_lastReal = 0;

uint64_t RealNowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000'000ull + uint64_t(ts.tv_nsec);
}

void RealSleepNs(uint64_t Ns) {
  timespec ts{time_t(Ns / 1'000'000'000ull), long(Ns % 1'000'000'000ull)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
}  // namespace

uint64_t HostNowNs() {
  Source* s = g_source.load(std::memory_order_acquire);
  return s ? s->NowNs() : RealNowNs();
}

uint64_t NowNs() {
  Source* s = g_source.load(std::memory_order_acquire);
  if (s) return s->NowNs();
  const uint64_t real = RealNowNs();
  uint64_t (*lag)() = g_lag.load(std::memory_order_acquire);
  if (!lag) return real;
  const uint64_t behind = lag();
  const uint64_t lagged = real > behind ? real - behind : 0;
  std::lock_guard<std::mutex> hold(g_lagLock);
  // Never back: time the target turns out not to have lived holds the clock back while it is
  // taken off. Never slower than a share of the host's pace either: whatever the target's
  // notes claim (2^63 ns, more than the time since the open), the clock goes on, so that the
  // waits it bounds end and the polls it paces come. Never ahead of the host.
  const uint64_t passed = real > g_lastReal ? real - g_lastReal : 0;
  const uint64_t now = std::min(real, std::max(lagged, g_lastLagged + passed / kSlowestPace));
  if (now > g_lastLagged) g_lastLagged = now;
  if (real > g_lastReal) g_lastReal = real;
  return g_lastLagged;
}

uint32_t TickCountMs() { return uint32_t(NowNs() / 1'000'000ull); }

void SleepNs(uint64_t Ns) {
  Source* s = g_source.load(std::memory_order_acquire);
  if (s)
    s->SleepNs(Ns);
  else
    RealSleepNs(Ns);
}

void SleepMs(uint32_t Ms) { SleepNs(uint64_t(Ms) * 1'000'000ull); }

void SetSource(Source* NewSource) { g_source.store(NewSource, std::memory_order_release); }

void SetTargetLag(uint64_t (*LagNs)()) {
  // From now on, not back from where the clock stands.
  {
    std::lock_guard<std::mutex> hold(g_lagLock);
    g_lastLagged = g_lastReal = RealNowNs();
  }
  g_lag.store(LagNs, std::memory_order_release);
}

}  // namespace zvclock
