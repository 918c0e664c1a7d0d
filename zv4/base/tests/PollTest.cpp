#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Clock.h"
#include "ZvLongWork.h"
#include "ZvPoll.h"
#include "ZvUtility.h"

namespace {
zvclock::ManualSource* Clock = nullptr;
std::vector<std::string> Calls;
uint64_t CallCost = 0;  // ns each periodic callback takes
bool Link = true;
int PinReads = 0;

bool LinkUp() { return Link; }
uint32_t GetPin(int Pin) {
  EXPECT_EQ(Pin, 5);
  ++PinReads;
  return 0;
}

void Record(void* Context, int Code) {
  Calls.push_back(std::string(static_cast<const char*>(Context)) + ":" + std::to_string(Code));
  if (Code == 0) Clock->Advance(CallCost);
}

char A[] = "A", B[] = "B", C[] = "C", D[] = "D", N[] = "N";

void AddsN(void* Context, int Code) {
  Record(Context, Code);
  if (!FindPollEntry(N, &Record)) AddPollEntry(N, &Record);
}
void RemovesSelf(void* Context, int Code) {
  Record(Context, Code);
  RemovePollEntry(Context, &RemovesSelf);
}
void RemovesC(void* Context, int Code) {
  Record(Context, Code);
  RemovePollEntry(C, &Record);
}

class PollListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clock = &Manual;
    ClearPollList();
    Calls.clear();
    CallCost = 0;
    Link = true;
    PinReads = 0;
    PollHooks().LinkUp = &LinkUp;
    PollHooks().JtagGetPin = &GetPin;
    AutoPollWord() = 0xFFFF003D;
    EnablePolls(true);
    SetPollInterval(9);  // budget 3 ms, a round every 9 ms
  }
  void TearDown() override { ClearPollList(); }
  // Advances to the next due time and runs one round.
  void Round() {
    PollTiming t = GetPollTiming();
    if (Manual.NowNs() < t.NextDue) Manual.Advance(t.NextDue - Manual.NowNs());
    RunPollRound();
  }
  std::string Joined() {
    std::string s;
    for (auto& c : Calls) s += (s.empty() ? "" : " ") + c;
    Calls.clear();
    return s;
  }
  zvclock::ManualSource Manual{1'000'000'000};
  zvclock::ScopedSource Scoped{&Manual};
};
}  // namespace

TEST_F(PollListTest, TimingFollowsTheInterval) {
  struct Case {
    uint32_t Interval;
    uint64_t BudgetMs, PeriodMs;
    uint32_t TimerMs;
  } cases[] = {{10, 3, 10, 5}, {1, 0, 1, 1}, {2, 0, 2, 1}, {255, 85, 255, 127}};
  for (const auto& c : cases) {
    SetPollInterval(c.Interval);
    PollTiming t = GetPollTiming();
    EXPECT_EQ(t.Budget, NanosecondsToTicks(c.BudgetMs * 1000000)) << c.Interval;
    EXPECT_EQ(t.Period, NanosecondsToTicks(c.PeriodMs * 1000000)) << c.Interval;
    EXPECT_EQ(t.NextDue, 0u);
    EXPECT_EQ(PollTimerPeriod(), c.TimerMs) << c.Interval;
  }
}

TEST_F(PollListTest, FastCallbacksAllRunOncePerRoundAndEarlyTicksAreDropped) {
  AddPollEntry(A, &Record);
  AddPollEntry(B, &Record);
  AddPollEntry(C, &Record);
  Round();
  EXPECT_EQ(Joined(), "A:0 B:0 C:0");
  RunPollRound();  // not due yet
  EXPECT_EQ(Joined(), "");
  Round();
  EXPECT_EQ(Joined(), "A:0 B:0 C:0");
}

TEST_F(PollListTest, SlowCallbacksTakeTurnsOnePerRound) {
  AddPollEntry(A, &Record);
  AddPollEntry(B, &Record);
  AddPollEntry(C, &Record);
  CallCost = 4'000'000;  // longer than the 3 ms budget
  for (int i = 0; i < 5; ++i) Round();
  EXPECT_EQ(Joined(), "A:0 B:0 C:0 A:0 B:0");
  CallCost = 1'500'000;  // two fit into a budget
  Round();
  Round();
  EXPECT_EQ(Joined(), "C:0 A:0 B:0 C:0");
}

TEST_F(PollListTest, NextRoundIsMeasuredFromTheEndOfThePass) {
  AddPollEntry(A, &Record);
  CallCost = 2'000'000;
  Round();
  EXPECT_EQ(GetPollTiming().NextDue, Manual.NowNs() + NanosecondsToTicks(9'000'000));
}

TEST_F(PollListTest, GatedRoundsCallNothingButStillMoveOn) {
  AddPollEntry(A, &Record);
  AutoPollWord() &= ~kAutoPollOn;
  Round();
  EXPECT_EQ(Joined(), "");
  EXPECT_EQ(GetPollTiming().NextDue, Manual.NowNs() + NanosecondsToTicks(9'000'000));
  AutoPollWord() |= kAutoPollOn;
  EnablePolls(false);
  Round();
  EXPECT_EQ(Joined(), "");
  EXPECT_EQ(PinReads, 0);
  EnablePolls(true);
  Link = false;  // no link: the probe's pin 5 is read once per round, no callback
  Round();
  Round();
  EXPECT_EQ(Joined(), "");
  EXPECT_EQ(PinReads, 2);
}

// Long work that lets events run (an erase, a load, a dump) is not interleaved with the
// polls' target accesses: its rounds call nothing and read no pin; the next round after it
// polls again.
TEST_F(PollListTest, NoRoundPollsWhileLongWorkRuns) {
  AddPollEntry(A, &Record);
  for (const bool link : {true, false}) {
    Link = link;
    {
      const ZvBusyScope work("xe");
      Round();
      Round();
      EXPECT_EQ(Joined(), "") << link;
      EXPECT_EQ(PinReads, 0) << link;
    }
    Round();
    EXPECT_EQ(Joined(), link ? "A:0" : "") << link;
    EXPECT_EQ(PinReads, link ? 0 : 1) << link;
  }
  ResetLongWorkForTest();
}

TEST_F(PollListTest, RemovingItselfDoesNotEndTheRound) {
  AddPollEntry(A, &Record);
  AddPollEntry(B, &RemovesSelf);
  AddPollEntry(C, &Record);
  Round();
  // B goes, the walk restarts at the first entry and ends when it is back at A.
  EXPECT_EQ(Joined(), "A:0 B:0");
  Round();
  EXPECT_EQ(Joined(), "A:0 C:0");
  EXPECT_EQ(PollEntryCount(), 2);

  ClearPollList();
  AddPollEntry(A, &RemovesSelf);  // the entry the round started at goes away
  AddPollEntry(B, &Record);
  AddPollEntry(C, &Record);
  Round();
  EXPECT_EQ(Joined(), "A:0 B:0 C:0");
  Round();
  EXPECT_EQ(Joined(), "B:0 C:0");
}

TEST_F(PollListTest, NotificationsReachEveryEntryOnceWhileTheListChanges) {
  AddPollEntry(A, &Record);
  AddPollEntry(B, &AddsN);
  AddPollEntry(C, &Record);
  NotifyPollEntries(kPollSymbolsLoaded);
  EXPECT_EQ(Joined(), "A:3 B:3 C:3 N:3");  // the entry added during the pass is reached
  NotifyPollEntries(kPollFontChanged);
  EXPECT_EQ(Joined(), "A:7 B:7 C:7 N:7");

  ClearPollList();
  AddPollEntry(A, &Record);
  AddPollEntry(B, &RemovesC);
  AddPollEntry(C, &Record);
  AddPollEntry(D, &Record);
  NotifyPollEntries(kPollClearChangeMarks);
  EXPECT_EQ(Joined(), "A:1 B:1 D:1");  // restart from the head skips A and B
}

TEST_F(PollListTest, NotificationsIgnoreThePollGates) {
  AddPollEntry(A, &Record);
  EnablePolls(false);
  AutoPollWord() = 0;
  Link = false;
  NotifyPollEntries(kPollOtherModule);
  EXPECT_EQ(Joined(), "A:5");
}

TEST_F(PollListTest, BoostCallsOneEntryPerMillisecond) {
  AddPollEntry(A, &Record);
  AddPollEntry(B, &Record);
  BoostPolls();
  EXPECT_EQ(PollTimerPeriod(), 1u);
  Round();
  Round();
  Round();
  EXPECT_EQ(Joined(), "A:0 B:0 A:0");
  EXPECT_EQ(GetPollTiming().Period, NanosecondsToTicks(1'000'000));
}

TEST_F(PollListTest, ViewPollsSuspendAndResume) {
  AutoPollWord() = 0xFFFF003D;
  SuspendViewPolls();
  EXPECT_EQ(AutoPollWord(), 0xFFFF000Du);
  SuspendViewPolls();  // nested: the first copy stays
  AutoPollWord() |= 0x08;
  ResumeViewPolls();
  EXPECT_EQ(AutoPollWord(), 0xFFFF003Du);
  ResumeViewPolls();
  EXPECT_EQ(AutoPollWord(), 0xFFFF003Du);
}

using PollListDeathTest = PollListTest;
TEST_F(PollListDeathTest, RegisteringAPairTwiceIsAnInternalError) {
  AddPollEntry(A, &Record);
  EXPECT_EXIT(AddPollEntry(A, &Record), ::testing::ExitedWithCode(1),
              "FindPollEntry\\(Context, Callback\\) == 0");
  EXPECT_EXIT(AddPollEntry(A, nullptr), ::testing::ExitedWithCode(1), "Callback != 0");
}
