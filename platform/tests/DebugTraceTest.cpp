/*
 * Checks that trace text reaches an installed hook formatted and cut to length, and that a hook
 * may itself trace.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DebugTrace.h"

TEST(DebugTrace, HookSeesFormattedLinesAndLongTextsAreCut) {
  std::vector<std::string> seen;
  auto old = SetDebugTraceHook([&](const std::string& t) { seen.push_back(t); });
  DebugPrint("Pv: %s %u\n", "open", 3u);
  DebugPrint("%s", std::string(5000, 'x').c_str());
  SetDebugTraceHook(old);
  DebugPrint("after\n");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "Pv: open 3\n");
  EXPECT_EQ(seen[1].size(), 4095u);
}

TEST(DebugTrace, HookMayTraceAgainWithoutDeadlock) {
  int depth = 0;
  SetDebugTraceHook([&](const std::string&) {
    // Only the first call traces again, so depth goes 0, 1, 2 and the recursion ends.
    if (depth++ == 0) DebugOutput("nested");
  });
  DebugOutput("outer");
  SetDebugTraceHook({});
  EXPECT_EQ(depth, 2);
}
