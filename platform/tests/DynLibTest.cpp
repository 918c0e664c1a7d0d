#include <gtest/gtest.h>

#include "DynLib.h"
#include "Win32Error.h"

TEST(DynLib, BindsByNameFromAnAbsolutePath) {
  DynLib lib;
  ASSERT_EQ(lib.Open(TEST_DYNLIB_PATH), 0u) << lib.LastErrorText();
  auto add = lib.Bind<int (*)(int, int)>("TestAdd");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_EQ(lib.Symbol("Missing"), nullptr);
  std::string dir = ModuleDirOf(reinterpret_cast<const void*>(add));
  EXPECT_EQ(std::string(TEST_DYNLIB_PATH).rfind(dir, 0), 0u) << dir;
}

TEST(DynLib, RefusesRelativeAndMissingLibraries) {
  DynLib lib;
  EXPECT_EQ(lib.Open("TestDynLib.so"), win32::kInvalidName);
  EXPECT_EQ(lib.Open("/nonexistent/MirkApi.so"), win32::kModNotFound);
  EXPECT_FALSE(lib.IsOpen());
}
