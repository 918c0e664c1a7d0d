// ResetAllForTest in a program that links every layer with seams: each table, changed,
// comes back to what a fresh process holds, and the registries are empty again.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ResetAllForTest.h"
#include "SwdModule.h"
#include "TargetAccess.h"
#include "TargetAreas.h"
#include "TargetSeams.h"
#include "ZvConfigSeams.h"
#include "ZvFlashMonitor.h"
#include "ZvRegistry.h"
#include "ZvWatchItem.h"
#include "ZvlLoad.h"

namespace {

// One row per table. Change and IsDefault have to concern the same member, because the test
// expects IsDefault to turn false right after Change.
struct TableCase {
  const char* Name;
  std::function<void()> Change;     // puts something of its own into the table
  std::function<bool()> IsDefault;  // the table holds what a fresh process holds
};

// Captured before any test changes a table.
const ZvConfigHooks kConfig = ConfigHooks;
const TargetServices kTarget = TargetSeams;
const SwdAccessTable kSwd = SwdAccess;
const SwdChipHooks kChips = SwdChips;
const MonitorSeamTable kMonitor = MonitorSeams;
const WatchItemOps kWatch = WatchOps;
const LoadSeamTable kLoad = LoadSeams;

// The unary plus turns each captureless lambda into a plain function pointer, which can be
// compared with the pointer in the startup copy. A row compares one member as a sample of its
// table, so the other members go unchecked.
std::vector<TableCase> Tables() {
  return {
      {"config hooks", [] { ConfigHooks.SelectFolder = +[](QString&) { return true; }; },
       [] { return ConfigHooks.SelectFolder == kConfig.SelectFolder; }},
      {"target seams", [] { TargetSeams.CodeTop = +[] { return 7u; }; },
       [] { return TargetSeams.CodeTop == kTarget.CodeTop; }},
      {"access tables", [] { SwdAccess = kProbeSwdAccess; },
       [] { return SwdAccess.SwdReadApReg == kSwd.SwdReadApReg; }},
      {"SWD hooks", [] { SwdChips.ChipOf = +[](uint32_t, bool) { return 7u; }; },
       [] { return SwdChips.ChipOf == kChips.ChipOf; }},
      {"monitor seams", [] { MonitorSeams.GetSc144xxChip = +[](bool) { return 7u; }; },
       [] { return MonitorSeams.GetSc144xxChip == kMonitor.GetSc144xxChip; }},
      {"watch operations", [] { WatchOps.WatchSetType = +[](ZvWatchItem*, int32_t) {}; },
       [] { return WatchOps.WatchSetType == kWatch.WatchSetType; }},
      {"load seams", [] { LoadSeams.ZvrSendProgress = +[](uint32_t, uint32_t) {}; },
       [] { return LoadSeams.ZvrSendProgress == kLoad.ZvrSendProgress; }},
  };
}

// Changes all the tables before a single reset, so that one call has to restore them together. The
// rows hold no state of their own, which is why the second loop can build them again.
TEST(ResetAllForTest, PutsEveryTableBack) {
  for (const TableCase& c : Tables()) {
    // A table that is already off its startup value would make the comparison after the reset
    // meaningless.
    ASSERT_TRUE(c.IsDefault()) << c.Name;
    c.Change();
    // Without this check, a Change that wrote the startup value would let the test pass even if
    // the reset did nothing.
    ASSERT_FALSE(c.IsDefault()) << c.Name << ": the change did not reach the table";
  }
  ResetAllForTest();
  for (const TableCase& c : Tables()) EXPECT_TRUE(c.IsDefault()) << c.Name;
}

TEST(ResetAllForTest, EmptiesTheRegistries) {
  // The reset is not handed this list, so finding it empty afterwards shows that the reset reaches
  // hook lists by itself.
  static ZvHookList<int> Hooks;
  AddCommandHandler("zz", [](const ZvCommandArgs&) {});
  AddActionHandler("actionZz", [] {});
  Hooks.Add([](int) {});
  InstallComponents();
  ResetAllForTest();
  EXPECT_EQ(FindCommandHandler("zz"), nullptr);
  EXPECT_EQ(FindActionHandler("actionZz"), nullptr);
  EXPECT_TRUE(Hooks.Empty());
  EXPECT_FALSE(ComponentsInstalled());
}

}  // namespace
