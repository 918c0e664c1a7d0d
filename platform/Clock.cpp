#include "Clock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>

namespace zvclock {
namespace {
std::atomic<Source*> g_source{nullptr};
std::atomic<uint64_t (*)()> g_lag{nullptr};
std::atomic<uint64_t> g_lastLagged{0};  // the last reading while a lag is given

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

uint64_t NowNs() {
  Source* s = g_source.load(std::memory_order_acquire);
  if (s) return s->NowNs();
  const uint64_t real = RealNowNs();
  uint64_t (*lag)() = g_lag.load(std::memory_order_acquire);
  if (!lag) return real;
  const uint64_t behind = lag();
  const uint64_t lagged = real > behind ? real - behind : 0;
  // Never back: time the target turns out not to have lived holds the clock until it is past.
  uint64_t last = g_lastLagged.load();
  while (lagged > last && !g_lastLagged.compare_exchange_weak(last, lagged)) {
  }
  return std::max(last, lagged);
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
  g_lastLagged.store(RealNowNs());
  g_lag.store(LagNs, std::memory_order_release);
}

}  // namespace zvclock
