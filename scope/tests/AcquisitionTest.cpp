// The acquisition engine on a clock of the test's own (one tick = one nanosecond): the
// trigger fires where the test signals cross the level, in each mode; sweeps end, restart
// or stop; the coordinate maps, cursors, steps, status and the settings file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "Acquisition.h"
#include "DrainRing.h"
#include "TempDir.h"

using namespace scope;

namespace {
constexpr uint64_t kMs = 1000000;

struct Engine : testing::Test {
  uint64_t Clock = 0;
  ScopeEngine E{20000};
  void SetUp() override {
    E.Time().SetFrequency(1e9);
    E.SetClock([this] { return Clock; });
    E.InitDefaults();
  }
  // One millisecond of the tick thread's work and one drain message, at time Ms.
  void TickAt(uint64_t Ms) {
    Clock = Ms * kMs;
    E.Signals().Tick(Clock);
    E.DrainRing();
  }
  // A client sample at time Ns, drained at once.
  void SampleAt(uint64_t Ns, unsigned Ch, int32_t Value) {
    Clock = Ns;
    E.ChSample(Ch, Value);
    E.DrainRing();
  }
};
}  // namespace

TEST_F(Engine, TheTriggerFiresWhereTheTestSignalCrossesTheLevel) {
  // 50 ms/div: the window is 500 ms, 250 ms of it before the trigger. The k-th tick comes
  // at k+1 ms. Square: 255 for ticks 0-499, 0 for 500-1000, 255 again from 1001. Sine:
  // 127 x sin(2 pi k / 100) reaches 100 at k % 100 == 15 and falls below it at 36.
  struct Case {
    const char* Name;
    uint8_t Coupling, Slope, Mode;
    int FiresAt;  // the tick that triggers, -1 none within 1200 ticks
  } Cases[] = {
      {"square rising", kCouplingSquare, 0, kModeNormal, 1001},
      {"square falling", kCouplingSquare, 1, kModeNormal, 500},
      {"sine rising", kCouplingSine, 0, kModeNormal, 315},
      {"sine falling", kCouplingSine, 1, kModeNormal, 336},
      {"sine single", kCouplingSine, 0, kModeSingle, 315},
      {"ground never crosses", kCouplingGround, 0, kModeNormal, -1},
      {"ground on auto fires once the window has passed", kCouplingGround, 0, kModeAuto, 500},
      {"roll never triggers", kCouplingSine, 0, kModeRoll, -1},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    ScopeEngine Fresh{20000};
    Fresh.Time().SetFrequency(1e9);
    Fresh.SetClock([this] { return Clock; });
    Fresh.InitDefaults();
    Clock = 0;
    Fresh.SetCoupling(0, C.Coupling);
    Fresh.SetSlope(C.Slope);
    Fresh.SetMode(C.Mode);
    ASSERT_EQ(Fresh.Settings().Level, 100);
    Fresh.StartAcquisition();
    int Fired = -1;
    for (int k = 0; k < 1200 && Fired < 0; ++k) {
      Clock = uint64_t(k + 1) * kMs;
      Fresh.Signals().Tick(Clock);
      Fresh.DrainRing();
      if (Fresh.State() == kStateTriggered) Fired = k;
    }
    EXPECT_EQ(Fired, C.FiresAt);
    if (Fired >= 0) {
      EXPECT_EQ(Fresh.TriggerTick(), uint64_t(Fired + 1) * kMs);
    }
    if (C.Mode == kModeRoll) {
      EXPECT_EQ(Fresh.State(), kStateReady);
    }
  }
}

TEST_F(Engine, SweepsCompleteThenRestartOrStop) {
  E.SetSecDiv(14);  // 1 ms/div: a 10-ms window, 5 ms before the trigger
  E.StartAcquisition();
  uint64_t T = 0;
  auto Feed = [&](int32_t Value) { SampleAt(T += 100000, 0, Value); };  // every 0.1 ms
  for (int i = 0; i < 60; ++i) Feed(0);
  EXPECT_EQ(E.State(), kStateArmed);
  Feed(200);
  const uint64_t Trigger = T;
  EXPECT_EQ(E.State(), kStateTriggered);
  EXPECT_EQ(E.TriggerTick(), Trigger);
  for (int i = 0; i < 50; ++i) Feed(200);  // 5 ms after the trigger: not yet past it
  EXPECT_EQ(E.State(), kStateTriggered);
  Feed(200);
  // Complete: drawn with the trigger point in the middle column, and a new sweep begins.
  EXPECT_EQ(E.State(), kStateReady);
  EXPECT_EQ(E.SweepStartTick(), T);
  const auto& Trace = E.Trace(0);
  // From half a window before the trigger (1.1 ms) to the completing sample (11.2 ms).
  ASSERT_EQ(Trace.size(), 102u);
  EXPECT_EQ(Trace.front().X, 0);
  EXPECT_EQ(Trace.back().X, 1000);
  EXPECT_EQ(Trace[50].X, 500) << "the trigger sample";
  EXPECT_EQ(Trace[50].Y, E.ValueToY(0, 200, 0));
  EXPECT_EQ(Trace[49].Y, 4000);

  E.SetMode(kModeSingle);
  for (int i = 0; i < 60; ++i) Feed(0);
  Feed(200);
  for (int i = 0; i < 51; ++i) Feed(200);
  EXPECT_FALSE(E.IsRunning()) << "a single sweep stops";
  EXPECT_EQ(E.StateText(), "Stop");
}

TEST_F(Engine, SignalThatStartsOnTheTriggerSideNeverTriggersAndStaleRecordsAreDropped) {
  E.SetSecDiv(14);
  // A sample stamped before the sweep began is left over from an earlier one.
  Clock = 5 * kMs;
  E.ChSample(0, 300);
  Clock = 10 * kMs;
  E.StartAcquisition();
  E.DrainRing();
  EXPECT_EQ(E.Buffer(0).Count, 0u);
  for (uint64_t T = 11 * kMs; T < 40 * kMs; T += 100000) SampleAt(T, 0, 200);
  EXPECT_EQ(E.State(), kStateArmed);
  // Forced by the user, it triggers at the next sample.
  E.RequestForce();
  SampleAt(41 * kMs, 0, 200);
  EXPECT_EQ(E.State(), kStateTriggered);
}

TEST_F(Engine, HalfLevelTakesTheMiddleOfWhatTheSourceShowed) {
  E.SetSecDiv(14);
  E.SetLevel(1000);
  E.StartAcquisition();
  uint64_t T = 0;
  for (int i = 0; i < 60; ++i) SampleAt(T += 100000, 0, i % 2 ? -40 : 300);
  EXPECT_EQ(E.State(), kStateArmed);
  E.RequestHalfLevel();
  SampleAt(T += 100000, 0, 300);
  EXPECT_EQ(E.Settings().Level, 130);
  EXPECT_EQ(E.State(), kStateTriggered) << "primed by the request, 300 is above 130";
}

TEST_F(Engine, HorizontalPositionOfHalfTheWindowArmsAtTheFirstRecord) {
  E.SetSecDiv(14);
  E.SetHorPos(-5 * int64_t(kMs));
  E.StartAcquisition();
  EXPECT_EQ(E.PreTriggerNs(), 0);
  SampleAt(1, 0, 0);
  EXPECT_EQ(E.State(), kStateArmed);
}

TEST_F(Engine, CoordinateMaps) {
  E.SetValDiv(0, 16);  // 100 per division
  EXPECT_EQ(E.ValueToY(0, 0, 0), 4000);
  EXPECT_EQ(E.ValueToY(0, 500, 0), 8000);
  EXPECT_EQ(E.ValueToY(0, -500, 0), 0);
  EXPECT_EQ(E.ValueToY(0, 250, -500), 2000);
  EXPECT_EQ(E.ValueToY(0, 0x7FFFFFFF, 0x7FFFFFFF), 8000) << "saturated, not wrapped";
  EXPECT_EQ(E.YToValue(0, 6000, 0), 250);
  for (uint8_t Row = 0; Row < kSecDivRows; ++Row) {
    E.SetSecDiv(Row);
    const int64_t W = E.WindowNs();
    EXPECT_EQ(W, int64_t(10 * kSecDivTable[Row].PerDivision));
    EXPECT_EQ(E.TimeToX(0), 500) << int(Row);
    EXPECT_EQ(E.TimeToX(-W / 2), 0) << int(Row);
    EXPECT_EQ(E.TimeToX(W / 2), 1000) << int(Row);
    EXPECT_EQ(E.TimeToX(W), 1000) << int(Row);
    EXPECT_EQ(E.XToTime(500), 0) << int(Row);
  }
  EXPECT_EQ(FormatTime(-1500), "-1.5 us");
  EXPECT_EQ(FormatTime(50000000), "50.0 ms");
  EXPECT_EQ(FormatTime(0), "0.0 s");
  EXPECT_EQ(FormatTime(999), "999.0 ns");
  EXPECT_EQ(FormatTime(3000000000000ll), "3000.0 s");
}

TEST_F(Engine, CursorsReadValuesAndTimes) {
  // CH2 at position 25, 50 per division: its marker is 25 units above the middle, and a
  // value cursor on a sample of 0 reads 0.
  E.SetChannelOn(1, true);
  EXPECT_EQ(E.Settings().Channels[1].Position, 25);
  EXPECT_EQ(E.ChannelMarker(1).A.Y, 4000 + 25 * 8000 / 500);
  E.SetCursorMode(kCursorValue);
  E.SetCursorChannel(1);
  E.SetCursorPos(0, E.ValueToY(1, 0, 25), 0);
  EXPECT_EQ(E.CursorLabel(0), "0");
  EXPECT_EQ(E.CursorLine(0).A.Y, 4400);

  E.SetSecDiv(14);  // 10 us per column
  E.SetCursorMode(kCursorTime);
  struct {
    int32_t A, B;
    const char *Delta, *Frequency;
  } Cases[] = {{400, 500, "1.0 ms", "1.0 kHz"}, {300, 500, "2.0 ms", "500.0 Hz"}, {500, 500, "0.0 s", "N/A"}};
  for (auto& C : Cases) {
    E.SetCursorPos(0, 0, C.A);
    E.SetCursorPos(1, 0, C.B);
    EXPECT_EQ(E.DeltaLabel(), C.Delta);
    EXPECT_EQ(E.FrequencyLabel(), C.Frequency);
  }
  // 500 ms per division, the trigger point 1 s left of the centre: a cursor 3 s right of
  // the trigger shows a positive time.
  E.SetSecDiv(6);
  E.SetHorPos(-1000000000);
  E.SetCursorPos(0, 0, 900);
  EXPECT_EQ(E.CursorLabel(0), "3.0 s");
  E.CursorStep(0, true, 1);  // one step of 20 ms
  EXPECT_EQ(E.CursorLabel(0), "3.0 s");
  EXPECT_EQ(E.Settings().Cursors[0].HorPos, 904);
  E.SetCursorMode(kCursorOff);
  EXPECT_FALSE(E.CursorLine(0).Shown);
  EXPECT_EQ(E.CursorLabel(0), "");
}

TEST_F(Engine, StepsRoundTowardZeroAndKeysMultiply) {
  E.SetPosition(0, -31);  // row 17: step 2
  E.PositionStep(0, false, 1);
  EXPECT_EQ(E.Settings().Channels[0].Position, -32);
  E.SetPosition(0, -31);
  E.PositionStep(0, true, 1);
  EXPECT_EQ(E.Settings().Channels[0].Position, -28);
  EXPECT_EQ(KeyStepFactor(false, false), 1u);
  EXPECT_EQ(KeyStepFactor(true, false), 10u);
  EXPECT_EQ(KeyStepFactor(false, true), 100u);
  EXPECT_EQ(KeyStepFactor(true, true), 1000u);
  E.SetLevel(0x7FFFFFFF);
  E.LevelStep(true, 1);
  EXPECT_EQ(E.Settings().Level, 0x7FFFFFFF) << "a step out of range is not taken";
  E.SetSecDiv(14);
  E.HorPosStep(false, 10);
  EXPECT_EQ(E.Settings().PositionNs, -400000);
}

// Positions at the ends of their types go into the pre-trigger span, the points' times,
// the markers and the cursor labels: the setters keep them within bounds whose sums cannot
// overflow, and what the scope shows stays on the chart.
TEST_F(Engine, ExtremePositionsAreKeptWithinBoundsAndTheirSumsStayOnTheChart) {
  E.SetHorPos(INT64_MAX);
  EXPECT_EQ(E.Settings().PositionNs, kMaxPositionNs);
  E.HorPosStep(true, 1000);
  EXPECT_LE(E.Settings().PositionNs, kMaxPositionNs);
  E.SetHorPos(INT64_MIN);
  EXPECT_EQ(E.Settings().PositionNs, -kMaxPositionNs);
  E.HorPosStep(false, 1000);
  EXPECT_GE(E.Settings().PositionNs, -kMaxPositionNs);
  E.SetPosition(0, INT32_MIN);
  EXPECT_EQ(E.Settings().Channels[0].Position, -INT32_MAX);
  E.PositionStep(0, false, 1000);
  EXPECT_EQ(E.Settings().Channels[0].Position, -INT32_MAX);

  E.SetCursorMode(kCursorTime);
  EXPECT_EQ(E.CursorLabel(0).back(), 's');
  E.SetCursorMode(kCursorValue);
  E.SetCursorChannel(0);
  EXPECT_EQ(E.CursorLabel(0).front(), '2') << "the value at the cursor, the position taken off: " << E.CursorLabel(0);
  E.SetCoupling(0, kCouplingSine);
  E.SetChannelOn(0, true);
  E.StartAcquisition();
  for (uint64_t Ms = 1; Ms < 50; ++Ms) TickAt(Ms);
  E.Redraw();
  for (const ChartLine& L : {E.HorPosMarker(), E.LevelMarker(), E.ChannelMarker(0), E.ProgressMarker()}) {
    if (!L.Shown) continue;
    for (const ChartPoint& P : {L.A, L.B}) {
      EXPECT_TRUE(P.X >= 0 && P.X <= kChartColumns) << P.X;
      EXPECT_TRUE(P.Y >= 0 && P.Y <= kChartRows) << P.Y;
    }
  }
}

TEST_F(Engine, SettingsOutOfRangeAreRefusedAndIndexNothing) {
  const ScopeSettings Before = E.Settings();
  E.SetMode(4);
  E.SetSource(4);
  E.SetSlope(2);
  E.SetSecDiv(kSecDivRows);
  E.SetValDiv(0, kValDivRows);
  E.SetValDiv(7, 3);
  E.SetCoupling(0, 4);
  E.SetCoupling(255, 1);
  E.SetCursorMode(3);
  E.SetCursorChannel(4);
  E.SetChannelOn(4, true);
  E.SetPosition(9, 5);
  E.SetSourceName(4, "x");
  const ScopeSettings& After = E.Settings();
  EXPECT_EQ(After.Mode, Before.Mode);
  EXPECT_EQ(After.SourceCh, Before.SourceCh);
  EXPECT_EQ(After.Slope, Before.Slope);
  EXPECT_EQ(After.SecDivRow, Before.SecDivRow);
  EXPECT_EQ(After.Channels[0].ValDivRow, Before.Channels[0].ValDivRow);
  EXPECT_EQ(After.Channels[0].Coupling, Before.Channels[0].Coupling);
  EXPECT_EQ(After.CursorOrientation, Before.CursorOrientation);
  EXPECT_EQ(After.CursorSourceCh, Before.CursorSourceCh);
  EXPECT_EQ(E.SourceName(3), "");
}

TEST_F(Engine, ClientSamplesOnlyForDcChannelsThatAreOn) {
  Clock = 7;
  E.ChSample(0, 11);
  E.ChSample(1, 12);  // off
  E.ChSample(4, 13);
  E.ChSample(255, 14);
  E.SetChannelOn(2, true);
  E.SetCoupling(2, kCouplingSine);
  E.ChSample(2, 15);
  auto Records = DrainAll(E.Ring());
  ASSERT_EQ(Records.size(), 1u);
  EXPECT_EQ(Records[0].Value, 11);
  EXPECT_EQ(Records[0].Tick, 7u);

  EXPECT_FALSE(E.SetSampleRate(0)) << "no step for a rate of 0";
  EXPECT_EQ(E.SampleStep(), kMs);
  ASSERT_TRUE(E.SetSampleRate(3));
  EXPECT_EQ(E.SampleStep(), 333333333u);
  Clock = 100;
  E.ChSamples(0, {1, 2, 3});
  E.ChSamples(1, {4});
  Records = DrainAll(E.Ring());
  ASSERT_EQ(Records.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(Records[k].Value, k + 1);
    EXPECT_EQ(Records[k].Tick, 100 + uint64_t(k) * 333333333u);
  }
}

TEST_F(Engine, StatusShowsRateFillAndOverflow) {
  E.SetClientName("Qel Zorvan 4");
  E.StartAcquisition();
  for (int i = 0; i < 3999; ++i) E.ChSample(0, i);
  E.ChSample(0, 0);  // dropped, still counted
  ScopeEngine::StatusTexts T = E.Status();
  EXPECT_EQ(T.Rate, "4000/s");
  EXPECT_EQ(T.Fill, "100%");
  EXPECT_TRUE(T.Overflow);
  EXPECT_EQ(T.Client, "Input buffer overflow");
  DrainAll(E.Ring());
  T = E.Status();
  EXPECT_EQ(T.Fill, "0%");
  EXPECT_FALSE(T.Overflow);
  EXPECT_EQ(T.Client, "Qel Zorvan 4");
  EXPECT_EQ(FillPercent(1999), 49u);
}

TEST_F(Engine, SettingsFileRoundTripsThroughTheEngine) {
  TempDir Dir;
  E.SetLevel(-77);
  E.SetMode(kModeAuto);
  E.SetSecDiv(12);
  E.SetHorPos(-1200000);
  E.SetValDiv(3, 4);
  E.SetCoupling(3, kCouplingSquare);
  E.SetChannelOn(3, true);
  E.SetCursorMode(kCursorTime);
  E.SetCursorPos(1, 123, 456);
  ASSERT_EQ(E.SaveState(Dir.Path()), 0u);
  std::ifstream In(Dir.Path() + "/Kandris.ini", std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  EXPECT_EQ(Text.str().rfind("[Trigger]\r\nSlope=0000\r\nMode=0202\r\nLevel=B3FFFFFFB0\r\n", 0), 0u) << Text.str();

  ScopeEngine Other{100};
  Other.InitDefaults();
  Other.StartAcquisition();
  const uint64_t Start = Other.SweepStartTick();
  ASSERT_EQ(Other.LoadState(Dir.Path()), 0u);
  EXPECT_TRUE(Other.IsRunning());
  EXPECT_GE(Other.SweepStartTick(), Start);
  const ScopeSettings &A = E.Settings(), &B = Other.Settings();
  EXPECT_EQ(B.Level, -77);
  EXPECT_EQ(B.Mode, kModeAuto);
  EXPECT_EQ(B.SecDivRow, 12);
  EXPECT_EQ(B.PositionNs, -1200000);
  EXPECT_EQ(B.Channels[3].ValDivRow, 4);
  EXPECT_EQ(B.Channels[3].Coupling, kCouplingSquare);
  EXPECT_TRUE(B.Channels[3].On);
  EXPECT_EQ(B.CursorOrientation, kCursorTime);
  EXPECT_EQ(B.Cursors[1].VertPos, 123);
  EXPECT_EQ(B.Cursors[1].HorPos, 456);
  EXPECT_EQ(Other.WindowNs(), E.WindowNs());
  EXPECT_EQ(A.Channels[1].Position, B.Channels[1].Position);

  // A folder whose file path does not fit is refused and changes nothing.
  EXPECT_NE(Other.LoadState(std::string(300, 'd')), 0u);
  EXPECT_EQ(Other.Settings().Level, -77);
}

TEST_F(Engine, CentringTakesTheMiddleOfTheSweep) {
  E.SetSecDiv(14);
  E.StartAcquisition();
  SampleAt(1000, 0, 1000);
  SampleAt(2000, 0, 3001);
  E.RequestCentre(0);
  E.Redraw();
  EXPECT_EQ(E.Settings().Channels[0].Position, -2000);
  E.SetChannelOn(0, false);
  E.Redraw();
  EXPECT_TRUE(E.Trace(0).empty());
  EXPECT_FALSE(E.ChannelMarker(0).Shown);
}
