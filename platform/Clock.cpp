#include "Clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace zvclock {
namespace {
std::atomic<Source*> g_source{nullptr};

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
  return s ? s->NowNs() : RealNowNs();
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

}  // namespace zvclock
