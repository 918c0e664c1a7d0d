#pragma once
// Monotonic time for time-outs, poll timing and measured durations, with a clock and a
// sleeper that tests can replace so that time-outs run instantly and deterministically.
#include <cstdint>

namespace zvclock {

// What a test substitutes for the real clock.
class Source {
 public:
  virtual ~Source() = default;
  virtual uint64_t NowNs() = 0;
  virtual void SleepNs(uint64_t Ns) = 0;
};

// A clock that only moves when told to, or when someone sleeps on it.
class ManualSource : public Source {
 public:
  explicit ManualSource(uint64_t StartNs = 1'000'000'000ull) : Now(StartNs) {}
  uint64_t NowNs() override { return Now; }
  void SleepNs(uint64_t Ns) override { Now += Ns; }
  void Advance(uint64_t Ns) { Now += Ns; }

 private:
  uint64_t Now;
};

// Nanoseconds of CLOCK_MONOTONIC, or of the installed source; behind by a target's lag
// while one is given (SetTargetLag).
uint64_t NowNs();
// The host's own time: CLOCK_MONOTONIC, or the installed source, never behind by a target's
// lag. For what serves the user whatever the target does (letting events run in long work).
uint64_t HostNowNs();
// Milliseconds since an arbitrary start, wrapping at 32 bits (GetTickCount).
uint32_t TickCountMs();
void SleepNs(uint64_t Ns);
void SleepMs(uint32_t Ms);

// Installs a source for the whole process (null restores the real clock). Not meant to
// be switched while other threads are reading the clock.
void SetSource(Source* NewSource);

// The host time that the target the program works with did not live (a virtual probe's
// simulated target that keeps real time reports it: a machine busy with other work keeps
// the simulation from living all of the host's time). While a lag is given, the real clock
// runs behind by it, never going back, so that time-outs and waits judge the target by its
// own time; an installed source stands for the target's time as it is. Null: no lag. Any
// thread may read the clock meanwhile.
// A lag slows the clock, never stops it: between two readings the clock goes on by at least
// 1/kSlowestPace of the host time between them, whatever the lag says (a peer's note of
// 2^63 ns, or of more time than has passed), so every wait it bounds ends within
// kSlowestPace times its length of host time.
constexpr uint64_t kSlowestPace = 8;
void SetTargetLag(uint64_t (*LagNs)());

// Installs a source for the lifetime of the object.
class ScopedSource {
 public:
  explicit ScopedSource(Source* NewSource) { SetSource(NewSource); }
  ~ScopedSource() { SetSource(nullptr); }
  ScopedSource(const ScopedSource&) = delete;
  ScopedSource& operator=(const ScopedSource&) = delete;
};

}  // namespace zvclock
