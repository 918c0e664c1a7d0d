/*
 * Checks both steps of error reporting: Win32FromErrno turns an errno into a Win32 code, and
 * Win32ErrorText turns that code into words. A code without a text must give an empty string.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "Win32Error.h"

TEST(Win32Error, TextsOfTheCodesTheSuiteReports) {
  struct Case {
    uint32_t Code;
    const char* Text;
  } cases[] = {
      {0, "The operation completed successfully."},
      {2, "The system cannot find the file specified."},
      {5, "Access is denied."},
      {87, "The parameter is incorrect."},
      {1460, "This operation returned because the timeout period expired."},
      {1820, "A communications failure occurred during a remote procedure call."},
  };
  for (const auto& c : cases) EXPECT_STREQ(Win32ErrorText(c.Code), c.Text) << c.Code;
}

TEST(Win32Error, UnknownCodeGivesEmptyText) {
  // EXPECT_STREQ tells a null pointer from an empty string, so null would fail here.
  EXPECT_STREQ(Win32ErrorText(0xDEADBEEF), "");
  EXPECT_STREQ(Win32ErrorText(7), "");
}

TEST(Win32Error, EveryMappedErrnoHasAText) {
  // 9999 stands for an errno outside the table: it too must give a nonzero code with a text.
  int errnos[] = {ENOENT, EACCES, EPERM, ENOMEM, EINVAL, EEXIST, ENOSPC, ENAMETOOLONG, EPIPE,
                  ETIMEDOUT, EBUSY, EIO, ENODEV, ENOTDIR, EMFILE, EAGAIN, ECONNREFUSED, 9999};
  for (int e : errnos) {
    uint32_t code = Win32FromErrno(e);
    EXPECT_NE(code, 0u) << e;
    EXPECT_STRNE(Win32ErrorText(code), "") << e << " -> " << code;
  }
  EXPECT_EQ(Win32FromErrno(ENOENT), 2u);
  EXPECT_EQ(Win32FromErrno(EACCES), 5u);
  EXPECT_EQ(Win32FromErrno(0), 0u);
}
