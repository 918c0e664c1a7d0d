/*
 * Writes values through one UserRegistry, reads them back through another, and checks that Sync
 * reports a store that cannot be written. Each test makes its ScopedHome before the registry.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "TempDir.h"
#include "UserRegistry.h"

TEST(UserRegistry, ValuesRoundTripThroughTheStoreFile) {
  ScopedHome home;
  {
    UserRegistry reg = UserRegistry::FromKeyPath("Software\\Qel A/S\\Pluvo\\0000abcd");
    reg.WriteU32("Count", 0xFFFFFFFFu);
    reg.WriteString("Text", "d\xc3\xa9j\xc3\xa0 vu");
    reg.WriteBinary("Blob", {0, 1, 0xFF});
    EXPECT_EQ(reg.Sync(), 0u);
    EXPECT_EQ(reg.FileName().rfind(home.ConfigDir(), 0), 0u) << reg.FileName();
  }
  // Names the same store by its parts instead of the key path; the writer is destroyed by now.
  UserRegistry again("Qel A/S", "Pluvo", "0000abcd");
  uint32_t n = 0;
  std::string s;
  std::vector<uint8_t> b;
  ASSERT_TRUE(again.ReadU32("Count", &n));
  EXPECT_EQ(n, 0xFFFFFFFFu);
  ASSERT_TRUE(again.ReadString("Text", &s));
  EXPECT_EQ(s, "d\xc3\xa9j\xc3\xa0 vu");
  ASSERT_TRUE(again.ReadBinary("Blob", &b));
  EXPECT_EQ(b, (std::vector<uint8_t>{0, 1, 0xFF}));
  EXPECT_FALSE(again.ReadU32("Missing", &n));
  again.Remove("Count");
  EXPECT_FALSE(again.Contains("Count"));
}

TEST(UserRegistry, SyncReportsAnUnwritableStore) {
  ScopedHome home;
  UserRegistry reg("Org", "App");
  // A folder where the store's file belongs cannot be written, not even by root.
  std::string file = reg.FileName();
  // The result of making the parent is not checked, as it may exist already; the asserted mkdir
  // below fails if it is still missing.
  std::string dir = file.substr(0, file.rfind('/'));
  mkdir(dir.c_str(), 0700);
  ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
  reg.WriteU32("X", 2);
  EXPECT_NE(reg.Sync(), 0u);
}
