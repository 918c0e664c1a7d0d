/*
 * Drives TestSignalSource with hand-made tick numbers and reads back what it put in the ring, so
 * sample values, stamps and drain notices can be checked without waiting for a clock. Bench ties a
 * ring, the channel settings and a counter of posted drains to one source. Only the last test runs
 * a ScopeTicker, which calls the source in real time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "Clock.h"
#include "DrainRing.h"
#include "TestSignals.h"

using namespace scope;

namespace {
// Source comes last because it is built from the addresses of Ring and Channels and a callback
// that counts in Posted; members are initialised in the order they are declared. The callback
// holds this, so a Bench must stay where it was made.
struct Bench {
  SampleRing Ring;
  TestChannel Channels[kChannels];
  int Posted = 0;
  TestSignalSource Source{&Ring, Channels, [this] { ++Posted; }};

  std::vector<SampleRecord> Drain() { return DrainAll(Ring); }
};
}  // namespace

TEST(TestSignals, SineTableHoldsTenTruncatedPeriods) {
  const int32_t* T = SineTable();
  EXPECT_EQ(T[0], 0);
  // A period is 100 entries, so entry 25 is a quarter period, 127 x sin(pi/2), and entry 75 is the
  // negative peak.
  EXPECT_EQ(T[25], 127);
  EXPECT_EQ(T[75], -127);
  for (uint32_t i = 0; i < kSineEntries; ++i) {
    // Python's math gives the same truncation: int(127*sin(2*pi*i*0.01)).
    EXPECT_EQ(T[i], int32_t(127.0 * std::sin(2.0 * M_PI * i * 0.01))) << i;
    EXPECT_EQ(T[i], T[i % 100]) << i;
  }
  EXPECT_EQ(T[1], 7);    // 127 x sin(0.0628...) = 7.97
  EXPECT_EQ(T[51], -7);  // truncated toward zero, not down
}

TEST(TestSignals, SquareIs500HighThen501LowAndSineRepeatsEvery100) {
  Bench B;
  B.Channels[0] = {kCouplingSquare, true, 0};
  B.Channels[1] = {kCouplingSine, true, 0};
  B.Channels[2] = {kCouplingGround, true, 0};
  B.Channels[3] = {kCouplingDc, true, 0};  // DC comes from the client only
  B.Source.SetAcquiring(true);
  std::vector<int32_t> Square, Sine;
  for (uint64_t t = 0; t < 2100; ++t) {
    B.Source.Tick(5000 + t);
    std::vector<SampleRecord> Got = B.Drain();
    ASSERT_EQ(Got.size(), 3u);
    for (const SampleRecord& R : Got) {
      EXPECT_EQ(R.Tick, 5000 + t);  // one stamp for the whole tick
      if (R.Channel == 0) Square.push_back(R.Value);
      if (R.Channel == 1) Sine.push_back(R.Value);
      if (R.Channel == 2) {
        EXPECT_EQ(R.Value, 0);
      }
      EXPECT_NE(R.Channel, 3);
    }
  }
  // The period is 1001 ticks: 0 to 499 read 255, 500 to 1000 read 0, and 1001 is high again. The
  // 2100 ticks cover two whole periods and the start of a third.
  for (size_t i = 0; i < Square.size(); ++i)
    EXPECT_EQ(Square[i], i % 1001 < 500 ? 255 : 0) << i;
  for (size_t i = 0; i < Sine.size(); ++i) EXPECT_EQ(Sine[i], SineTable()[i % 100]) << i;
}

TEST(TestSignals, StoppedAcquisitionProducesNothingAndPostsNoDrain) {
  Bench B;
  B.Channels[0] = {kCouplingSine, true, 0};
  B.Channels[1] = {kCouplingSquare, false, 0};  // off
  // Asking for a drain while stopped posts nothing by itself, and neither do the ten ticks that
  // follow.
  B.Source.RequestDrain();
  for (int t = 0; t < 10; ++t) B.Source.Tick(t);
  EXPECT_TRUE(B.Drain().empty());
  EXPECT_EQ(B.Posted, 0);
  EXPECT_EQ(B.Channels[0].Counter, 0u);

  B.Source.SetAcquiring(true);
  B.Source.Tick(10);
  EXPECT_EQ(B.Posted, 1);
  B.Source.Tick(11);  // no drain ran: nothing more is posted
  EXPECT_EQ(B.Posted, 1);
  // Each request allows one more post, made by the next tick that produces samples.
  B.Source.RequestDrain();
  B.Source.Tick(12);
  EXPECT_EQ(B.Posted, 2);
  // Ticks 10, 11 and 12 left one sample each: tick 11 was stored although it posted nothing.
  EXPECT_EQ(B.Drain().size(), 3u);  // only the channel that is on
}

TEST(TestSignals, TimerTicksOnlyWhileEnabled) {
  Bench B;
  B.Channels[2] = {kCouplingGround, true, 0};
  B.Source.SetAcquiring(true);
  ScopeTicker Ticker(&B.Source);
  ASSERT_EQ(Ticker.StartTick(), 0u);
  // A started ticker must stay silent until EnableTick, so 20 ms pass with the ring still empty.
  zvclock::SleepMs(20);
  EXPECT_EQ(B.Ring.Fill(), 0);
  Ticker.EnableTick();
  // Waits for five samples but gives up after 400 x 5 ms, about two seconds, so a dead timer fails
  // the test instead of hanging it.
  for (int i = 0; i < 400 && B.Ring.Fill() < 5; ++i) zvclock::SleepMs(5);
  Ticker.DisableTick();
  Ticker.StopTick();
  std::vector<SampleRecord> Got = B.Drain();
  ASSERT_GE(Got.size(), 5u);
  for (size_t i = 1; i < Got.size(); ++i) EXPECT_GT(Got[i].Tick, Got[i - 1].Tick);
}
