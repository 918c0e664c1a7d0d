#pragma once
// The scope's time stamps: a monotonic tick counter and its frequency, with the
// conversions between ticks and nanoseconds.
#include <cstdint>

namespace scope {

class TimeBase {
 public:
  // The frequency assumed before calibration, in ticks per second.
  static constexpr double kUncalibratedHz = 500000000.0;

  // The current tick (the monotonic clock, in its own units).
  static uint64_t ReadTicks();
  // Measures the tick frequency against the system's monotonic clock over about 4 ms.
  // Always succeeds.
  bool Calibrate();

  double Frequency() const { return Hz; }
  void SetFrequency(double NewHz) { Hz = NewHz > 0 ? NewHz : kUncalibratedHz; }
  long double TicksToNanos(uint64_t Ticks) const {
    return (long double)Ticks * 1e9L / (long double)Hz;
  }
  uint64_t NanosToTicks(uint64_t Nanos) const {
    return uint64_t((long double)Nanos * (long double)Hz * 1e-9L);
  }

 private:
  double Hz = kUncalibratedHz;
};

}  // namespace scope
