#include <gtest/gtest.h>

#include <sys/stat.h>

#include "NamedLock.h"
#include "SystemInfo.h"
#include "TempDir.h"

TEST(SystemInfo, DomainCanBeForced) {
  ScopedEnv env("ZV_WORKSTATION_DOMAIN", "Qel");
  EXPECT_EQ(WorkstationDomain(), "Qel");
}

TEST(SystemInfo, RuntimeDirIsPrivateAndALooseOneIsRefused) {
  ScopedHome home;
  std::string dir = UserRuntimeDir("zv4");
  ASSERT_FALSE(dir.empty());
  struct stat st;
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  chmod(dir.c_str(), 0755);
  EXPECT_EQ(UserRuntimeDir("zv4"), "");
}

TEST(SystemInfo, DataDirIsCreated) {
  ScopedHome home;
  std::string dir = UserDataDir("Qel Zorvan 4");
  struct stat st;
  EXPECT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(dir, home.DataDir() + "/Qel Zorvan 4");
}

TEST(NamedLock, SecondHolderIsRefusedUntilReleased) {
  ScopedHome home;
  NamedLock a, b;
  ASSERT_TRUE(a.TryAcquire("LorUpdater"));
  EXPECT_FALSE(b.TryAcquire("LorUpdater"));
  a.Release();
  EXPECT_TRUE(b.TryAcquire("LorUpdater"));
  EXPECT_FALSE(a.TryAcquire("../escape"));
}
