#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Clock.h"
#include "TickThread.h"

TEST(Clock, RealClockIsMonotonic) {
  uint64_t a = zvclock::NowNs();
  zvclock::SleepMs(2);
  uint64_t b = zvclock::NowNs();
  EXPECT_GE(b - a, 2'000'000u);
}

TEST(Clock, ManualSourceMovesOnlyWhenToldOrSlept) {
  zvclock::ManualSource manual(5'000'000'000ull);
  zvclock::ScopedSource scope(&manual);
  EXPECT_EQ(zvclock::NowNs(), 5'000'000'000ull);
  EXPECT_EQ(zvclock::TickCountMs(), 5000u);
  zvclock::SleepMs(4000);  // returns at once
  EXPECT_EQ(zvclock::TickCountMs(), 9000u);
  manual.Advance(40'000'000);
  EXPECT_EQ(zvclock::TickCountMs(), 9040u);
}

// A target lag holds the real clock behind by what the target did not live; a lag that grows
// by more than the time that passed slows the clock to an eighth of the host's pace instead
// of turning it back. An installed source is the target's time as it is.
namespace {
std::atomic<uint64_t> g_testLag{0};
uint64_t TestLag() { return g_testLag.load(); }
uint64_t RealNs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}
}  // namespace

TEST(Clock, ATargetLagHoldsTheRealClockBehindNeverBack) {
  const auto real = RealNs;
  g_testLag = 0;
  zvclock::SetTargetLag(TestLag);
  const uint64_t a = zvclock::NowNs();
  g_testLag = 3'600'000'000'000ull;  // an hour not lived
  const uint64_t before = real();
  const uint64_t b = zvclock::NowNs(), c = zvclock::NowNs();
  const uint64_t after = real();
  EXPECT_GE(b, a);
  EXPECT_GE(c, b) << "not back";
  EXPECT_LE(c - b, (after - before) / zvclock::kSlowestPace + 1) << "held: an eighth of the host's pace";
  EXPECT_LE(b, real());
  g_testLag = 0;
  EXPECT_GE(zvclock::NowNs() + 1'000'000, real()) << "the lag gone: real time";
  {
    zvclock::ManualSource manual(5'000'000'000ull);
    zvclock::ScopedSource scope(&manual);
    g_testLag = 1'000'000'000ull;
    EXPECT_EQ(zvclock::NowNs(), 5'000'000'000ull);
  }
  zvclock::SetTargetLag(nullptr);
  EXPECT_GE(zvclock::NowNs() + 1'000'000, real());
}

// A lag no target can have (2^63 ns, twice the time since it was given) slows the clock to
// an eighth of the host's pace and never stops it: a wait it bounds ends, a poll it paces
// comes. The host's own clock is never held.
namespace {
std::atomic<uint64_t> g_lagFrom{0};
uint64_t HugeLag() { return uint64_t(1) << 63; }
uint64_t TwiceTheTimeSince() { return 2 * (RealNs() - g_lagFrom.load()); }
}  // namespace

TEST(Clock, AHostileLagSlowsTheClockButNeverStopsIt) {
  for (uint64_t (*lag)() : {&HugeLag, &TwiceTheTimeSince}) {
    g_lagFrom = RealNs();
    zvclock::SetTargetLag(lag);
    const uint64_t start = zvclock::NowNs(), hostStart = zvclock::HostNowNs();
    zvclock::SleepMs(40);
    const uint64_t end = zvclock::NowNs(), hostEnd = zvclock::HostNowNs();
    EXPECT_GE(hostEnd - hostStart, 40'000'000u);
    EXPECT_GE(end - start, 40'000'000u / zvclock::kSlowestPace) << "it goes on";
    EXPECT_LE(end, RealNs());
    zvclock::SetTargetLag(nullptr);
  }
}

TEST(TickThread, TicksPeriodicallyChangesPeriodAndStops) {
  TickThread timer;
  std::atomic<int> ticks{0};
  ASSERT_EQ(timer.Start(1, [&] { ++ticks; }), 0u);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ticks < 20 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(ticks.load(), 20);
  EXPECT_EQ(timer.SetPeriod(0), 0u);
  EXPECT_EQ(timer.PeriodMs(), 1u);
  timer.Stop();
  int after = ticks;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ticks.load(), after);
  EXPECT_FALSE(timer.Running());
  timer.Stop();  // twice is harmless
}

TEST(TickThread, StopFromInsideTheTickDoesNotDeadlock) {
  TickThread timer;
  std::atomic<int> ticks{0};
  ASSERT_EQ(timer.Start(1, [&] {
    if (++ticks == 3) timer.Stop();
  }), 0u);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (timer.Running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(timer.Running());
  EXPECT_EQ(ticks.load(), 3);
}
