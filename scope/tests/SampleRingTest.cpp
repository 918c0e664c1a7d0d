/*
 * Exercises the sample ring through pushes, pops and its read-and-reset counters, then the
 * tick-to-nanosecond conversion. Most ring tests number their samples, so value, channel and tick
 * can be recomputed on the reading side and a lost or reordered record shows up. One test runs two
 * writers against a single reader. The time base tests share no state with the ring; one swaps in
 * a manual clock for its scope.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Clock.h"
#include "DrainRing.h"
#include "SampleRing.h"
#include "TimeBase.h"

using namespace scope;


TEST(SampleRing, KeepsOrderAndStampsAcrossWrapAround) {
  SampleRing Ring;
  // Several partial fills and drains move the indices around the end of the array.
  uint64_t Tick = 1000;
  int32_t Next = 0, Expected = 0;
  // The ring holds 3999 samples, so the second round of 2500 already passes the end of the array.
  for (int Round = 0; Round < 5; ++Round) {
    for (int i = 0; i < 2500; ++i, ++Tick, ++Next) ASSERT_TRUE(Ring.Push(uint8_t(Next % 4), Next, Tick));
    EXPECT_EQ(Ring.Fill(), 2500);
    for (const SampleRecord& R : DrainAll(Ring)) {
      EXPECT_EQ(R.Value, Expected);
      EXPECT_EQ(R.Channel, Expected % 4);
      EXPECT_EQ(R.Tick, 1000u + uint64_t(Expected));
      ++Expected;
    }
    EXPECT_EQ(Ring.Fill(), 0);
  }
  EXPECT_EQ(Expected, Next);
}

TEST(SampleRing, FullRingDropsNewestAndStillCountsTriggerChannel) {
  SampleRing Ring;
  Ring.SetTriggerSource(2);
  for (int i = 0; i < SampleRing::kCapacity; ++i) ASSERT_TRUE(Ring.Push(2, i, uint64_t(i)));
  EXPECT_FALSE(Ring.Push(2, 99999, 99999));  // the 4000th
  EXPECT_FALSE(Ring.Push(1, 99999, 99999));
  EXPECT_EQ(Ring.Fill(), 3999);
  EXPECT_EQ(Ring.TakePeakFill(), 3999);
  EXPECT_EQ(Ring.TakePeakFill(), 0);  // taken
  EXPECT_EQ(Ring.TakeTriggerCount(), 4000);  // the dropped one counted, channel 1 not
  EXPECT_EQ(Ring.TakeTriggerCount(), 0);
  std::vector<SampleRecord> All = DrainAll(Ring);
  ASSERT_EQ(All.size(), 3999u);
  EXPECT_EQ(All.back().Value, 3998);  // the oldest were kept
  // Space again after draining.
  EXPECT_TRUE(Ring.Push(0, 7, 8));
}

TEST(SampleRing, ChannelAboveThreeChangesNothing) {
  SampleRing Ring;
  Ring.SetTriggerSource(0);
  EXPECT_FALSE(Ring.Push(4, 1, 1));
  EXPECT_FALSE(Ring.Push(255, 1, 1));
  EXPECT_EQ(Ring.Fill(), 0);
  EXPECT_EQ(Ring.TakePeakFill(), 0);
  EXPECT_EQ(Ring.TakeTriggerCount(), 0);
  SampleRecord R;
  EXPECT_FALSE(Ring.Pop(&R));
}

TEST(SampleRing, BatchStampsConsecutiveSamplesOneStepApart) {
  SampleRing Ring;
  const int32_t Values[] = {5, -6, 7, -8};
  const uint64_t First = 0xFFFFFFFF00000000ull;  // 64-bit arithmetic past 32 bits
  // The stamps also wrap at 64 bits: 0xFFFFFFFF00000000, 0xFFFFFFFF80000000, then 0 and
  // 0x80000000.
  Ring.PushBatch(3, 4, Values, First, 0x80000000ull);
  std::vector<SampleRecord> All = DrainAll(Ring);
  ASSERT_EQ(All.size(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(All[k].Value, Values[k]);
    EXPECT_EQ(All[k].Tick, First + k * 0x80000000ull);
    EXPECT_EQ(All[k].Channel, 3);
  }
}

TEST(SampleRing, ConcurrentWritersAndOneReaderKeepEveryTakenSampleInOrder) {
  SampleRing Ring;
  constexpr int kPerWriter = 20000;
  std::atomic<int> Taken{0}, Finished{0};
  auto Writer = [&](uint8_t Ch) {
    for (int i = 0; i < kPerWriter; ++i)
      if (Ring.Push(Ch, i, uint64_t(i))) Taken.fetch_add(1);
    // Counted after the writer's last push, so once Finished reads 2 no more samples can arrive.
    Finished.fetch_add(1);
  };
  std::thread A(Writer, 0), B(Writer, 1);
  int Read = 0, Last[2] = {-1, -1};
  bool InOrder = true;
  auto ReadAll = [&] {
    SampleRecord R;
    while (Ring.Pop(&R)) {
      // Values need only rise, not be consecutive, because a push into a full ring is dropped and
      // leaves a gap. The channel test comes first and keeps Last from being indexed out of range.
      InOrder &= R.Channel < 2 && R.Value > Last[R.Channel] && R.Tick == uint64_t(R.Value);
      Last[R.Channel & 1] = R.Value;
      ++Read;
    }
  };
  while (Finished.load() < 2) ReadAll();
  A.join();
  B.join();
  // Picks up samples pushed after the loop's last empty Pop but before Finished reached 2; without
  // it Read could fall short of Taken.
  ReadAll();
  EXPECT_TRUE(InOrder);
  EXPECT_EQ(Read, Taken.load());
  EXPECT_EQ(Ring.Fill(), 0);
}

TEST(TimeBase, ConvertsWithTheMeasuredFrequency) {
  TimeBase Base;
  EXPECT_EQ(Base.Frequency(), 500000000.0);
  EXPECT_EQ(int64_t(Base.TicksToNanos(500000000)), 1000000000);
  // At 500 MHz a tick lasts 2 ns, so 1000000 ns make 500000 ticks.
  EXPECT_EQ(Base.NanosToTicks(1000000), 500000u);
  EXPECT_TRUE(Base.Calibrate());
  // The ticks are the monotonic clock's nanoseconds: the measurement lands near 1 GHz.
  EXPECT_NEAR(Base.Frequency(), 1e9, 1e7);
  Base.SetFrequency(3e9);
  EXPECT_EQ(Base.NanosToTicks(1000000), 3000000u);
  EXPECT_EQ(int64_t(Base.TicksToNanos(3000000000ull * 100)), 100000000000ll);
}

TEST(TimeBase, CalibrationAgainstAStoppedClockKeepsTheDefault) {
  zvclock::ManualSource Clock;
  zvclock::ScopedSource Use(&Clock);
  TimeBase Base;
  // A value other than the default, so the last check shows that Calibrate replaced it. With no
  // time passing there is nothing to measure, yet the call still returns true.
  Base.SetFrequency(2e9);
  EXPECT_TRUE(Base.Calibrate());
  EXPECT_EQ(Base.Frequency(), TimeBase::kUncalibratedHz);
}
