// The target layer entered into the program: the breakpoints that "Zv4.ini" held before
// the table took over survive, and the poll list sees the target link.
#include <gtest/gtest.h>

#include "Breakpoints.h"
#include "ProbeBinding.h"
#include "TargetModules.h"
#include "ZvConfig.h"
#include "ZvConfigSeams.h"
#include "ZvPoll.h"

TEST(Wiring, BreakpointsReadBeforeTheTableTookOverAreKept) {
  RestoreDefaultConfigHooks();
  ResetBreakpointTable();
  ConfigBreakpoint saved;
  saved.Type = kBptWrite;
  saved.Symbol = "{main.c}counter";
  saved.Location = {1, 0x20000010};
  saved.Offset = 4;
  saved.Size = 4;
  saved.Enabled = false;
  ASSERT_TRUE(ConfigHooks.AddBreakpoint(saved));  // as the configuration loader does
  WireTargetModules();
  ASSERT_EQ(BptTable.Count, 1u);
  const BptEntry& e = BptTable.Entries[0];
  EXPECT_EQ(e.Type, uint32_t(kBptWrite));
  EXPECT_EQ(e.Address, 0x20000010u);
  EXPECT_EQ(e.Enabled, 0);
  EXPECT_STREQ(e.Symbol, "{main.c}counter");
  // Wiring again changes nothing; the list goes back to the configuration as it came.
  WireTargetModules();
  const auto listed = ConfigHooks.ListBreakpoints();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Symbol, saved.Symbol);
  EXPECT_EQ(listed[0].Offset, 4u);
  EXPECT_EQ(listed[0].Size, 4u);
  EXPECT_FALSE(listed[0].Enabled);
  ConfigHooks.ClearBreakpoints();
  EXPECT_EQ(BptTable.Count, 0u);
  RestoreDefaultConfigHooks();
}

TEST(Wiring, TheLinkIsUpOnlyWithoutAProbeFailure) {
  WireTargetModules();
  LastProbeError = 0;
  ProbeLinkOk = 1;
  EXPECT_TRUE(PollHooks().LinkUp());
  ProbeLinkOk = 0;
  EXPECT_FALSE(PollHooks().LinkUp());
  ProbeLinkOk = 1;
  LastProbeError = 2;
  EXPECT_FALSE(PollHooks().LinkUp());
  LastProbeError = 0;
  EXPECT_EQ(PollHooks().JtagGetPin(5), 0u);  // no probe: the default table answers 0
}
