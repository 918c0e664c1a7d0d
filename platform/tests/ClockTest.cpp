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
