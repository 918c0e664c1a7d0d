#include "TimeBase.h"

#include <ctime>

#include "Clock.h"

namespace scope {
namespace {
uint64_t RawMonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000'000ull + uint64_t(ts.tv_nsec);
}
}  // namespace

uint64_t TimeBase::ReadTicks() { return zvclock::NowNs(); }

namespace {
// A tick and the reference time it was read at: the read is bracketed by two reference
// reads, and retried a few times to get a tight bracket when the thread was preempted.
struct Reading {
  uint64_t Tick, RefNs;
};
Reading ReadPair() {
  Reading Best{0, 0};
  uint64_t BestGap = UINT64_MAX;
  for (int Try = 0; Try < 20 && BestGap > 20'000; ++Try) {
    uint64_t Before = RawMonotonicNs();
    uint64_t Tick = TimeBase::ReadTicks();
    uint64_t After = RawMonotonicNs();
    if (After - Before < BestGap) {
      BestGap = After - Before;
      Best = {Tick, Before + (After - Before) / 2};
    }
  }
  return Best;
}
}  // namespace

bool TimeBase::Calibrate() {
  Hz = kUncalibratedHz;
  // About one 256th of a second of the reference clock, as the tick counter saw it.
  Reading Start = ReadPair();
  while (RawMonotonicNs() < Start.RefNs + 1'000'000'000ull / 256) {
  }
  Reading End = ReadPair();
  if (End.Tick > Start.Tick && End.RefNs > Start.RefNs)
    Hz = double(End.Tick - Start.Tick) * 1e9 / double(End.RefNs - Start.RefNs);
  return true;
}

}  // namespace scope
