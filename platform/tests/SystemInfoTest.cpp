#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "IpcPipe.h"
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

// Without XDG_RUNTIME_DIR the runtime folders (remote-control pipes, locks, update
// files) lie in the user's own cache folder, where no other user can create the name
// first; never under a shared name such as /tmp/zv4-<uid>. A folder that is not the
// user's own with mode 0700 is refused with one line.
TEST(SystemInfo, WithoutXdgRuntimeDirTheFolderLiesInTheUsersOwnCache) {
  ScopedHome home;
  ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv noCache("XDG_CACHE_HOME", nullptr);
  const std::string cache = home.Dir().Path() + "/.cache/zv4-runtime";
  for (const char* sub : {"zv4", "zv4-update"}) {
    const std::string dir = UserRuntimeDir(sub);
    EXPECT_EQ(dir, cache + "/" + sub);
    struct stat st;
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
  uint32_t error = 0;
  EXPECT_EQ(IpcPipeFolder(&error), cache + "/zv4");
  NamedLock lock;
  EXPECT_TRUE(lock.TryAcquire("LorUpdater"));
  struct stat st;
  EXPECT_EQ(lstat((cache + "/zv4/LorUpdater.lock").c_str(), &st), 0);
  lock.Release();

  // XDG_CACHE_HOME is the cache folder when set; a relative XDG_RUNTIME_DIR counts as unset.
  ScopedEnv relative("XDG_RUNTIME_DIR", "relative/run");
  ScopedEnv ownCache("XDG_CACHE_HOME", (home.Dir().Path() + "/mycache").c_str());
  EXPECT_EQ(UserRuntimeDir("zv4"), home.Dir().Path() + "/mycache/zv4-runtime/zv4");

  // A folder somebody made with other rights, or a link, is refused with one line.
  const std::string loose = home.Dir().Path() + "/mycache/zv4-runtime/loose";
  ASSERT_EQ(mkdir(loose.c_str(), 0755), 0);
  ASSERT_EQ(chmod(loose.c_str(), 0755), 0);
  ASSERT_EQ(symlink(loose.c_str(), (home.Dir().Path() + "/mycache/zv4-runtime/linked").c_str()), 0);
  for (const char* sub : {"loose", "linked"}) {
    testing::internal::CaptureStderr();
    int err = 0;
    EXPECT_EQ(UserRuntimeDir(sub, &err), "");
    EXPECT_EQ(err, EACCES);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "The runtime folder " + home.Dir().Path() + "/mycache/zv4-runtime/" + sub +
                        " is refused: it is not a folder of this user with mode 0700.\n");
  }
  // Said once per folder, not at every use.
  testing::internal::CaptureStderr();
  EXPECT_EQ(UserRuntimeDir("loose"), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SystemInfo, WithoutAnyHomeThereIsNoRuntimeFolder) {
  ScopedHome home;
  ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv noCache("XDG_CACHE_HOME", nullptr);
  ScopedEnv noHome("HOME", nullptr);
  int err = 0;
  EXPECT_EQ(UserRuntimeDir("zv4", &err), "");
  EXPECT_EQ(err, ENOENT);
}
