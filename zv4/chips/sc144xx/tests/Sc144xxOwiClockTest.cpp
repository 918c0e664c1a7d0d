// The OWI clock decisions against the virtual part: the probe's clock-control requests
// (clock, mode) in the part's ordered access log, with the clock registers as the model
// keeps them, per chip group; the PLL raise with its debounce, the setting, the poll entry
// and the interface that keeps all of it away from the probe.
#include "Faults.h"
#include "ProbeConfig.h"
#include "PvProtocol.h"
#include "Sc144xxFixture.h"
#include "Sc144xxOwiClock.h"
#include "ZvFlashMonitor.h"
#include "ZvPoll.h"

namespace {

using Lines = std::vector<std::string>;

class Sc144xxOwiClockTest : public Sc144xxTest {
 protected:
  void SetUp() override {
    Sc144xxTest::SetUp();
    ZvConfig.OwiClock = 2;
  }
  void TearDown() override {
    ProbeClockList[1] = 0;
    Sc144xxTest::TearDown();
  }
  // The probe's interface clock (10-Hz units) and one clock it lists (Hz).
  void ProbeAt(uint32_t Clock, uint32_t Listed = 0) {
    ProbeClock = Clock;
    ProbeClockTimes10 = Clock * 10;
    ProbeClockList[1] = Listed;
  }
  template <typename F>
  Lines Run(F&& Step) {
    GetSc144xxChip(false);
    ClearAccesses();
    Step();
    return BusLines();
  }
  // The PLL enabled and given time to lock (the model locks after some reads).
  void LockPll(uint16_t Divider) {
    Sc144xxWrite16(0xFF4012, Divider);
    Sc144xxWrite16(0xFF4010, 0x10);
    for (int i = 0; i < 4; ++i) ProbeRead16(0xFF4010);
  }
};

TEST(Sc144xxOwi, ModesAndPllClocks) {
  const std::pair<uint32_t, int> modes[] = {{110, 2}, {443, 2}, {491, 2}, {241, 3}, {242, 3},
                                            {452, 1}, {441, 0}, {450, 0}, {428, 0}, {0, 0}};
  for (auto [chip, mode] : modes) EXPECT_EQ(Sc144xxOwiMode(chip), mode) << chip;
  // Half the PLL in 10-Hz units: x18 from 10.368 MHz.
  EXPECT_EQ(Sc144xxPllOwiClock(10368000, 0x14, false, false), 9331200u);
  EXPECT_EQ(Sc144xxPllOwiClock(10368000, 0x15, false, false), 4665600u) << "input halved (bits = 1)";
  EXPECT_EQ(Sc144xxPllOwiClock(10368000, 0x16, false, false), 9331200u) << "bits = 2: not halved";
  EXPECT_EQ(Sc144xxPllOwiClock(10368000, 0x16, true, false), 4665600u) << "452: any input bit halves";
  EXPECT_EQ(Sc144xxPllOwiClock(10368000, 0x0C, true, true), 259200u) << "x1, output halved";
  EXPECT_EQ(Sc144xxPllOwiClock(12000000, 0x08, false, false), 7200000u);
}

TEST_F(Sc144xxOwiClockTest, SafeClockPerChipGroup) {
  StartChip(441);
  struct Case {
    uint32_t Chip;
    uint32_t Register;
    uint16_t Value;
    Lines Expected;
  };
  const Case cases[] = {
      {441, 0xFF401A, 0x20, {"R 16 FF401A"}},
      {441, 0xFF401A, 0xA0, {"R 16 FF401A", "CLOCK 0,0"}},
      {488, 0xFF401A, 0x40, {"R 16 FF401A", "CLOCK 0,0"}},
      {450, 0xFF401A, 0x3F, {"R 16 FF401A"}},
      {241, 0xFF401A, 0x20, {"R 16 FF401A"}},
      {242, 0xFF401A, 0x00, {"R 16 FF401A", "CLOCK 0,3"}},
      {443, 0xFF401A, 0x08, {"R 16 FF401A"}},
      {110, 0xFF401A, 0x0F, {"R 16 FF401A"}},
      {491, 0xFF401A, 0x10, {"R 16 FF401A", "CLOCK 0,2"}},
      {446, 0xFF401A, 0x48, {"R 16 FF401A", "CLOCK 0,2"}},
      {452, 0xFF4030, 0x0103, {"R 16 FF4030"}},
      {452, 0xFF4030, 0x0302, {"R 16 FF4030", "CLOCK 0,1"}},
      {444, 0xFF401A, 0x20, {"R 16 FF401A", "CLOCK 0,2"}},
      {428, 0xFF401A, 0x00, {}},
      {448, 0xFF401A, 0x00, {"R 16 FF401A", "CLOCK 0,2"}},
  };
  for (const Case& c : cases) {
    PretendChip(c.Chip);
    Sc144xxWrite16(c.Register, c.Value);
    EXPECT_EQ(Run([] { SetOwiFrequencySafe(); }), c.Expected) << c.Chip << " " << std::hex << c.Value;
  }
}

TEST_F(Sc144xxOwiClockTest, LowHalvesADoubledClock) {
  StartChip(443);
  Sc144xxWrite16(0xFF401A, 0x08);  // crystal set-up: Safe leaves it
  struct Case {
    uint32_t Clock;
    Lines Expected;
  };
  const Case cases[] = {{2073600, {"CLOCK 1036800,2"}},
                        {2400000, {"CLOCK 1200000,2"}},
                        {1036800, {"R 16 FF401A"}}};
  for (const Case& c : cases) {
    ProbeAt(c.Clock);
    EXPECT_EQ(Run([] { MonitorSeams.SetOwiFrequencyLow(); }), c.Expected) << c.Clock;
  }
  PretendChip(441);
  ProbeAt(2073600);
  EXPECT_EQ(Run([] { SetSc144xxOwiFrequency(2); }), Lines{"CLOCK 1036800,0"});
}

TEST_F(Sc144xxOwiClockTest, HighStopsThePllAndDoublesTheCrystalClock) {
  StartChip(441);
  Sc144xxWrite16(0xFF401A, 0x20);
  Sc144xxWrite16(0xFF4018, 0x02);
  LockPll(0x14);
  const Lines pllOff = {"R 16 FF401A", "R 16 FF4018", "W 16 FF4010=0000", "W 16 FF4010=0000"};
  struct Case {
    uint32_t Clock, Raised;
  };
  for (const Case& c : {Case{518400, 1036800}, Case{1200000, 2400000}, Case{1036800, 2073600}}) {
    ProbeAt(c.Clock);
    Lines expected = pllOff;
    expected.push_back("CLOCK " + std::to_string(c.Raised) + ",0");
    EXPECT_EQ(Run([] { MonitorSeams.SetOwiFrequencyHigh(); }), expected) << c.Clock;
  }
  EXPECT_EQ(Peek16(0xFF4010), 0) << "the PLL is off";
  // Without bit 1 of 0xFF4018 the PLL stays; 450 is not in P.
  Sc144xxWrite16(0xFF4018, 0);
  EXPECT_EQ(Run([] { SetOwiFrequencyHigh(); }), (Lines{"R 16 FF401A", "R 16 FF4018"}));
  PretendChip(450);
  Sc144xxWrite16(0xFF4018, 2);
  EXPECT_EQ(Run([] { SetOwiFrequencyHigh(); }), Lines{"R 16 FF401A"});
}

TEST_F(Sc144xxOwiClockTest, RaiseFollowsThePllAfterTenLockedPolls) {
  StartChip(441);
  ProbeAt(1036800, 8294400);
  Sc144xxWrite16(0xFF401A, 0x20);
  LockPll(0x14);
  for (int poll = 1; poll < 10; ++poll) {
    bool apply = true;
    EXPECT_EQ(Run([&] { EXPECT_TRUE(MonitorSeams.SetOwiFrequencyFromPll(&apply)); }),
              Lines{"R 16 FF4010"})
        << poll;
    EXPECT_FALSE(apply) << poll;
  }
  bool apply = true;
  // 10368000 x 18 / 2, in 10-Hz units, mode 0.
  EXPECT_EQ(Run([&] { SetOwiFrequencyFromPll(&apply); }),
            (Lines{"R 16 FF4010", "R 16 FF401A", "R 16 FF4012", "CLOCK 9331200,0"}));
  EXPECT_TRUE(apply);
  // Bit 7 of the divider register: the clock is left, the raise still finished.
  Sc144xxWrite16(0xFF401A, 0xA0);
  apply = true;
  EXPECT_EQ(Run([&] { SetOwiFrequencyFromPll(&apply); }), (Lines{"R 16 FF4010", "R 16 FF401A"}));
  EXPECT_TRUE(apply);
  // A PLL that is off stops the raise.
  Sc144xxWrite16(0xFF4010, 0);
  apply = true;
  EXPECT_EQ(Run([&] { SetOwiFrequencyFromPll(&apply); }), Lines{"R 16 FF4010"});
  EXPECT_FALSE(apply);
}

TEST_F(Sc144xxOwiClockTest, RaisesOfSetD452And241) {
  StartChip(441);
  LockPll(0x1C);  // x16
  Sc144xxPllDebounce() = 10;
  ProbeAt(1036800, 8294400);
  PretendChip(446);
  Sc144xxWrite16(0xFF401A, 0x08);
  bool apply = true;
  EXPECT_EQ(Run([&] { SetOwiFrequencyFromPll(&apply); }),
            (Lines{"R 16 FF4010", "R 16 FF401A", "R 16 FF4012", "CLOCK 8294400,2"}));
  Sc144xxWrite16(0xFF401A, 0x48);  // set D leaves the clock on 0xC0
  EXPECT_EQ(Run([&] { SetOwiFrequencyFromPll(&apply); }), (Lines{"R 16 FF4010", "R 16 FF401A"}));

  PretendChip(452);
  Sc144xxWrite16(0xFF4000, 0);
  Sc144xxWrite16(0xFF403A, 0x16);  // on, locked, output halved
  Sc144xxWrite16(0xFF403C, 0x15);  // x18, input halved
  // The PLL: 5.184 MHz x 18, output halved: 46.656 MHz; the probe takes half of it.
  EXPECT_EQ(Run([&] { SetOwiFrequencyFromPll(&apply); }),
            (Lines{"R 16 FF4000", "R 16 FF403A", "R 16 FF403C", "CLOCK 2332800,1"}));
  Sc144xxWrite16(0xFF4000, 0x20);  // from the crystal
  apply = true;
  EXPECT_EQ(Run([&] { SetOwiFrequencyFromPll(&apply); }), Lines{"R 16 FF4000"});
  EXPECT_FALSE(apply);

  PretendChip(241);
  ProbeAt(1200000, 9600000);
  Sc144xxWrite16(0xFF401A, 0x20);
  Sc144xxWrite16(0xFF4012, 0x08);  // x12
  apply = true;
  EXPECT_EQ(Run([&] { SetOwiFrequencyFromPll(&apply); }),
            (Lines{"R 16 FF4010", "R 16 FF401A", "R 16 FF4012", "CLOCK 7200000,3"}));
  // 441 at 12 MHz: handled, but no raise of its own.
  PretendChip(441);
  apply = true;
  EXPECT_EQ(Run([&] { EXPECT_TRUE(SetOwiFrequencyFromPll(&apply)); }), Lines{});
  // A probe without the PLL clock: not handled.
  ProbeAt(1200000, 0);
  EXPECT_FALSE(SetOwiFrequencyFromPll(&apply));
}

// A clock register whose read failed (its reply came without data) decides nothing: the raise
// sets no clock from it and does not end (the next poll reads again, and raises); the high
// clock stops no PLL; the safe clock is set where the set-up could not be read.
TEST_F(Sc144xxOwiClockTest, ARegisterThatCouldNotBeReadChangesNoClock) {
  enum class Op { Raise, High, Safe };
  const Lines raise441 = {"R 16 FF4010", "R 16 FF401A", "R 16 FF4012", "CLOCK 9331200,0"};
  const Lines raise452 = {"R 16 FF4000", "R 16 FF403A", "R 16 FF403C", "CLOCK 2332800,1"};
  const Lines high = {"R 16 FF401A", "R 16 FF4018", "W 16 FF4010=0000", "W 16 FF4010=0000", "CLOCK 2073600,0"};
  const struct {
    const char* Name;
    uint32_t Chip;
    uint32_t Failed;  // the reads let through first
    Op Operation;
    Lines Expected, After;
  } cases[] = {
      {"PLL control", 441, 0, Op::Raise, {"R 16 FF4010"}, raise441},
      {"divider", 441, 1, Op::Raise, {"R 16 FF4010", "R 16 FF401A"}, raise441},
      {"PLL word", 441, 2, Op::Raise, {"R 16 FF4010", "R 16 FF401A", "R 16 FF4012"}, raise441},
      {"452 clock source", 452, 0, Op::Raise, {"R 16 FF4000"}, raise452},
      {"452 PLL control", 452, 1, Op::Raise, {"R 16 FF4000", "R 16 FF403A"}, raise452},
      {"452 divider", 452, 2, Op::Raise, {"R 16 FF4000", "R 16 FF403A", "R 16 FF403C"}, raise452},
      {"high: the PLL option", 441, 1, Op::High, {"R 16 FF401A", "R 16 FF4018"}, high},
      {"safe", 441, 0, Op::Safe, {"R 16 FF401A", "CLOCK 0,0"}, {"R 16 FF401A"}},
      {"452 safe", 452, 0, Op::Safe, {"R 16 FF4030", "CLOCK 0,1"}, {"R 16 FF4030"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    StartChip(441);
    PretendChip(c.Chip);
    ProbeAt(1036800, 8294400);
    Sc144xxWrite16(0xFF401A, 0x20);  // the safe clock's set-up: left
    Sc144xxWrite16(0xFF4030, 0x0103);
    Sc144xxWrite16(0xFF4018, 0x02);
    LockPll(0x14);
    Sc144xxWrite16(0xFF4000, 0);
    Sc144xxWrite16(0xFF403A, 0x16);
    Sc144xxWrite16(0xFF403C, 0x15);
    Sc144xxPllDebounce() = 10;
    GetSc144xxChip(false);  // identified before the fault counts the reads
    pvsim::Fault f;
    f.Kind = pvsim::FaultKind::EmptyReply;
    f.Command = kPvCmdSdiReadMem;
    f.After = c.Failed;
    Probes[0]->Faults().Add(f);
    bool apply = true;
    const auto Step = [&] {
      if (c.Operation == Op::Raise) EXPECT_TRUE(SetOwiFrequencyFromPll(&apply));
      else if (c.Operation == Op::High) SetOwiFrequencyHigh();
      else SetOwiFrequencySafe();
    };
    EXPECT_EQ(Run(Step), c.Expected);
    EXPECT_EQ(Probes[0]->Faults().Hits(pvsim::FaultKind::EmptyReply), 1u);
    if (c.Operation == Op::Raise) EXPECT_FALSE(apply) << "the raise ended on a word it did not read";
    EXPECT_NE(Peek16(0xFF4010), 0) << "the PLL runs";
    Probes[0]->Faults().Clear();
    apply = true;
    EXPECT_EQ(Run(Step), c.After);
    EXPECT_TRUE(apply);
    DisconnectTarget();
    Probes.clear();
  }
}

TEST_F(Sc144xxOwiClockTest, TheSettingDecidesWhetherTheRaiseRuns) {
  StartChip(441);
  ProbeAt(1036800, 8294400);
  LockPll(0x14);
  Sc144xxPllDebounce() = 10;
  for (uint32_t setting : {0u, 1u}) {  // "Never", "Only when loading" with no load
    ZvConfig.OwiClock = setting;
    bool apply = true;
    EXPECT_EQ(Run([&] { EXPECT_TRUE(SetOwiFrequencyFromPll(&apply)); }), Lines{}) << setting;
    EXPECT_TRUE(apply);
    // The poll entry goes at once.
    AddPollEntry(nullptr, &Sc144xxOwiPllPoll);
    Sc144xxOwiPllPoll(nullptr, kPollSymbolsLoaded);
    EXPECT_FALSE(FindPollEntry(nullptr, &Sc144xxOwiPllPoll));
  }
}

TEST_F(Sc144xxOwiClockTest, PollActsOnPeriodicRoundsOnlyWithTheWatchBit) {
  StartChip(441);
  ProbeAt(1036800, 8294400);
  LockPll(0x14);
  AddPollEntry(nullptr, &Sc144xxOwiPllPoll);
  ZvConfig.DebugFlags &= ~uint32_t(kAutoPollWatches);
  EXPECT_EQ(Run([] { Sc144xxOwiPllPoll(nullptr, kPollPeriodic); }), Lines{});
  ZvConfig.DebugFlags |= kAutoPollWatches;
  for (int i = 0; i < 9; ++i) Sc144xxOwiPllPoll(nullptr, kPollPeriodic);
  EXPECT_TRUE(FindPollEntry(nullptr, &Sc144xxOwiPllPoll)) << "still debouncing";
  EXPECT_EQ(Run([] { Sc144xxOwiPllPoll(nullptr, kPollPeriodic); }).back(), "CLOCK 9331200,0");
  EXPECT_FALSE(FindPollEntry(nullptr, &Sc144xxOwiPllPoll)) << "done: removed";
  // "!8fc 1" removes the entry and raises at once.
  AddPollEntry(nullptr, &Sc144xxOwiPllPoll);
  Sc144xxPllDebounce() = 0;
  EXPECT_EQ(Run([] { (*FindCommandHandler("!8fc"))(ZvCommandArgs{1}); }).back(), "CLOCK 9331200,0");
  EXPECT_FALSE(FindPollEntry(nullptr, &Sc144xxOwiPllPoll));
}

TEST_F(Sc144xxOwiClockTest, NothingReachesTheProbeWithoutTheAutomaticInterface) {
  StartChip(441);
  ProbeAt(2073600, 8294400);
  Sc144xxWrite16(0xFF401A, 0xA0);
  Sc144xxWrite16(0xFF4018, 2);
  for (uint32_t jtagIf : {kJtag5Wire, kJtag1WireClassic}) {
    ZvConfig.JtagIf = jtagIf;
    bool apply = true;
    EXPECT_EQ(Run([&] {
                for (uint32_t m = 0; m < 4; ++m) SetSc144xxOwiFrequency(m);
                EXPECT_FALSE(SetOwiFrequencyFromPll(&apply));
              }),
              Lines{})
        << jtagIf;
  }
}

}  // namespace
