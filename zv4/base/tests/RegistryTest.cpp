// The component registry: components found although nothing names them, installed once in
// layer order, hook lists and answer slots, commands and actions by name, start-up phases,
// and the reset between tests.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "ZvRegistry.h"

std::vector<std::string>& InstallTrace();  // filled by the fixture components

namespace {
// Both objects outlive each test, so handlers added by one test stay in place until
// ResetRegistries empties the list and puts the negating default back.
ZvHookList<int> Doubled;
ZvProvider<int, int> Answer([](int X) { return -X; });

// Each test starts and ends with a reset. The one before it removes whatever ran earlier left
// behind; the one after it drops lambdas that hold references to the test's own locals, which are
// gone by then. The trace is no part of the registries, so it is cleared by hand.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRegistries();
    InstallTrace().clear();
  }
  void TearDown() override { ResetRegistries(); }
};

TEST_F(Registry, ComponentsOfAWholeLinkedLibraryInstallOnceLowerLayersFirst) {
  // The fixture library's components are referred to by nothing but their registrars.
  InstallComponents();
  InstallComponents();
  // The fixture file defines High, LowB and LowA in that order, so definition order cannot give
  // this result: the layer puts High last, and LowA comes before LowB within their common layer.
  EXPECT_EQ(InstallTrace(), (std::vector<std::string>{"LowA", "LowB", "High"}));
  EXPECT_TRUE(ComponentsInstalled());
  ResetRegistries();
  EXPECT_FALSE(ComponentsInstalled());
  InstallComponents();
  // The reset does not clear the trace, so the second install appends three names to the first
  // three.
  EXPECT_EQ(InstallTrace().size(), 6u);
  // What the components added is there again after the second install.
  ASSERT_NE(FindCommandHandler("zz"), nullptr);
}

TEST_F(Registry, HookListsCallByOrderThenInOrderAddedAndEmptyOnReset) {
  std::vector<int> seen;
  // Each handler leaves its own last digit, so the calls can be told apart: with 7, order 1 gives
  // 72 first, then the two of order 5 give 71 and 73 as added.
  Doubled.Add([&](int X) { seen.push_back(X * 10 + 1); }, 5);
  Doubled.Add([&](int X) { seen.push_back(X * 10 + 2); }, 1);
  Doubled.Add([&](int X) { seen.push_back(X * 10 + 3); }, 5);
  Doubled(7);
  EXPECT_EQ(seen, (std::vector<int>{72, 71, 73}));
  ResetRegistries();
  EXPECT_TRUE(Doubled.Empty());
}

TEST_F(Registry, ProviderAnswersWithItsDefaultUntilSetAndAfterReset) {
  EXPECT_EQ(Answer(3), -3);
  Answer.Set([](int X) { return X * 2; });
  EXPECT_TRUE(Answer.Provided());
  EXPECT_EQ(Answer(3), 6);
  ResetRegistries();
  EXPECT_EQ(Answer(3), -3);
}

TEST_F(Registry, CommandsAndActionsByNameLastOneWins) {
  int calls = 0;
  EXPECT_EQ(FindCommandHandler("cs"), nullptr);
  AddCommandHandler("cs", [&](const ZvCommandArgs&) { calls += 1; });
  // Two arguments make this handler add 20. Had the replaced handler run as well, the total would
  // be 21.
  AddCommandHandler("cs", [&](const ZvCommandArgs& A) { calls += 10 * int(A.size()); });
  (*FindCommandHandler("cs"))(ZvCommandArgs{1, 2});
  EXPECT_EQ(calls, 20);

  // AddCommand is given the row's address, so static storage keeps the row valid through the reset
  // in TearDown, after the test body has ended.
  static const ZvCommandDef row{200, "cx", "", "A new command", nullptr};
  AddCommand("Cortex", &row, [&](const ZvCommandArgs&) { calls = -1; });
  ASSERT_EQ(AddedCommandRows().size(), 1u);
  EXPECT_EQ(AddedCommandRows()[0].first, "Cortex");
  (*FindCommandHandler("cx"))({});
  EXPECT_EQ(calls, -1);

  EXPECT_EQ(FindActionHandler("actionWatch"), nullptr);
  AddActionHandler("actionWatch", [&] { calls = 5; });
  (*FindActionHandler("actionWatch"))();
  EXPECT_EQ(calls, 5);
  ResetRegistries();
  EXPECT_EQ(FindCommandHandler("cs"), nullptr);
  EXPECT_EQ(FindActionHandler("actionWatch"), nullptr);
  EXPECT_TRUE(AddedCommandRows().empty());
}

TEST_F(Registry, StartupPhasesRunTheirStepsByOrder) {
  std::string seen;
  AddStartupStep(kStartupPostInit, 20, [&] { seen += "connect "; });
  AddStartupStep(kStartupPostInit, 10, [&] { seen += "detect "; });
  AddStartupStep(kShutdownWindow, 10, [&] { seen += "disconnect "; });
  RunStartupPhase(kStartupPostInit);
  EXPECT_EQ(seen, "detect connect ");
  // Running a phase does not use up its steps; both are still counted.
  EXPECT_EQ(StartupStepCount(kStartupPostInit), 2u);
  EXPECT_EQ(StartupStepCount(kStartupProgram), 0u);
  ResetRegistries();
  EXPECT_EQ(StartupStepCount(kStartupPostInit), 0u);
}

TEST_F(Registry, AnOrderRangeRunsOnlyItsStepsAndEveryPhaseKeepsItsOwn) {
  std::string seen;
  // The step captures the loop variable by value because it runs after the loop has ended.
  for (int order : {30, 10, 20, 19})
    AddStartupStep(kStartupDocks, order, [&seen, order] { seen += std::to_string(order) + " "; });
  AddStartupStep(kShutdownClose, 10, [&] { seen += "close "; });
  AddStartupStep(kStartupComplete, 10, [&] { seen += "complete "; });
  // Both bounds are inclusive: step 19 belongs to this call and step 20 to the next, so
  // neighbouring ranges neither skip nor repeat a step.
  RunStartupSteps(kStartupDocks, INT_MIN, 19);
  seen += "| ";
  RunStartupSteps(kStartupDocks, 20, INT_MAX);
  EXPECT_EQ(seen, "10 19 | 20 30 ");
  seen.clear();
  RunStartupPhase(kStartupComplete);
  RunStartupPhase(kShutdownClose);
  RunStartupPhase(kStartupRemote);
  EXPECT_EQ(seen, "complete close ");
  // A phase outside the list takes and runs nothing.
  AddStartupStep(kStartupPhaseCount, 0, [&] { seen += "never "; });
  RunStartupPhase(kStartupPhaseCount);
  RunStartupSteps(kStartupPhaseCount, INT_MIN, INT_MAX);
  EXPECT_EQ(seen, "complete close ");
  EXPECT_EQ(StartupStepCount(kStartupPhaseCount), 0u);
}
}  // namespace
