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

bool TimeBase::Calibrate() {
  Hz = kUncalibratedHz;
  // One 256th of a second of the reference clock, as the tick counter saw it.
  const uint64_t Span = 1'000'000'000ull / 256;
  uint64_t Start = RawMonotonicNs(), Target = Start + Span, Now = Start;
  uint64_t T0 = ReadTicks(), T1 = T0;
  do {
    T1 = ReadTicks();
    Now = RawMonotonicNs();
  } while (Now < Target);
  double Measured = double(T1 - T0) * 1e9 / double(Now - Start);
  if (Measured > 0) Hz = Measured;
  return true;
}

}  // namespace scope
