#pragma once
// What a monitor command ended with, as the tests read it from the mailbox.
#include <gtest/gtest.h>

#include <cstdint>

struct MonitorResult {
  int Status = -1;  // -1: the command did not end
  int Error = -1;
};

#define EXPECT_MONITOR_RESULT(result, status, error) \
  do {                                               \
    MonitorResult r_ = (result);                     \
    EXPECT_EQ(r_.Status, (status));                  \
    EXPECT_EQ(r_.Error, (error));                    \
  } while (0)

inline uint32_t Le32(const uint8_t* p)
{
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
