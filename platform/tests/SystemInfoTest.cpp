#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "IpcPipe.h"
#include "NamedLock.h"
#include "SystemInfo.h"
#include "TempDir.h"
#include "Win32Error.h"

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

// The user data folder follows the private folders' rule: made 0700, a loose one refused
// with a line; without any home there is none, and nothing is made in a shared folder.
TEST(SystemInfo, DataDirIsPrivateAndNeverAFallbackInAFolderOfAll) {
  ScopedHome home;
  std::string dir = UserDataDir("Qel Zorvan 4");
  struct stat st;
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(dir, home.DataDir() + "/Qel Zorvan 4");
  ASSERT_EQ(chmod(dir.c_str(), 0757), 0);
  testing::internal::CaptureStderr();
  int err = 0;
  EXPECT_EQ(UserDataDir("Qel Zorvan 4", &err), "");
  EXPECT_EQ(err, EACCES);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "The user data folder " + dir + " is refused: it is not a folder of this user with mode 0700; remedy: chmod 0700 " +
                dir + ".\n");

  ScopedEnv noData("XDG_DATA_HOME", nullptr);
  ScopedEnv noHome("HOME", nullptr);
  struct stat before {};
  const bool hadTmp = lstat("/tmp/.local/share/NobodysApp", &before) == 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(UserDataDir("NobodysApp", &err), "");
  EXPECT_EQ(err, ENOENT);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("neither XDG_DATA_HOME nor HOME"), std::string::npos);
  EXPECT_EQ(hadTmp, lstat("/tmp/.local/share/NobodysApp", &before) == 0);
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
    const std::string folder = home.Dir().Path() + "/mycache/zv4-runtime/" + sub;
    // A folder of the user's own is mended by its mode; a link is not the user's to chmod.
    const std::string remedy = std::string(sub) == "loose" ? "; remedy: chmod 0700 " + folder : "";
    EXPECT_EQ(said, "The runtime folder " + folder + " is refused: it is not a folder of this user with mode 0700" +
                        remedy + ".\n");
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

// The private folders' rule at every folder above the runtime folder: one that another user
// owns, or may write without the sticky bit, could have the runtime folder renamed away and
// something else put in its place after the check. Each case builds the folders below a
// private temporary folder, points XDG_RUNTIME_DIR at "<case>/outer", and asks for the
// runtime folder "<case>/outer/zv4" and for a remote-control pipe in it.
namespace {

struct FolderCase {
  const char* Name;
  std::function<void(const std::string& Case)> Make;  // builds "<Case>/outer" and more
  std::string Said;  // the reason after "is refused: ", with "<case>" for the case folder; empty: accepted
};

uid_t UnusedUid() {
  uid_t uid = 54321;
  while (getpwuid(uid)) ++uid;
  return uid;
}

// Makes the folder Path with Mode, owned by Owner.
void MakeFolder(const std::string& Path, mode_t Mode, uid_t Owner) {
  ASSERT_EQ(mkdir(Path.c_str(), 0700), 0) << Path;
  ASSERT_EQ(chmod(Path.c_str(), Mode), 0) << Path;
  if (Owner != geteuid()) ASSERT_EQ(chown(Path.c_str(), Owner, Owner), 0) << Path;
}

void Link(const std::string& Target, const std::string& Path) {
  ASSERT_EQ(symlink(Target.c_str(), Path.c_str()), 0) << Path;
}

std::string Replace(std::string Text, const std::string& Case) {
  const size_t at = Text.find("<case>");
  return at == std::string::npos ? Text : Text.replace(at, 6, Case);
}

void CheckRuntimeFolders(const std::vector<FolderCase>& Cases) {
  ScopedHome home;
  int serial = 0;
  for (const FolderCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    const std::string base = home.Dir().File("case" + std::to_string(++serial));
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    c.Make(base);
    ScopedEnv runtime("XDG_RUNTIME_DIR", (base + "/outer").c_str());
    const std::string dir = base + "/outer/zv4";
    testing::internal::CaptureStderr();
    int err = -1;
    const std::string got = UserRuntimeDir("zv4", &err);
    const std::string said = testing::internal::GetCapturedStderr();
    IpcServer server;
    const uint32_t pipe = IpcInitServer(&server, 0, "case-pipe", [](uintptr_t, int) {});
    IpcCloseServer(&server);
    struct stat st;
    if (c.Said.empty()) {
      EXPECT_EQ(got, dir);
      EXPECT_EQ(err, 0);
      EXPECT_EQ(said, "");
      EXPECT_EQ(pipe, 0u);
      ASSERT_EQ(lstat(dir.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      continue;
    }
    EXPECT_EQ(got, "");
    EXPECT_EQ(err, EACCES);
    EXPECT_EQ(said, "The runtime folder " + dir + " is refused: " + Replace(c.Said, base) + ".\n");
    EXPECT_EQ(pipe, uint32_t(win32::kAccessDenied));
    if (c.Said.find("above it") != std::string::npos)
      EXPECT_NE(lstat(dir.c_str(), &st), 0) << "nothing is made under a refused folder";
  }
}

}  // namespace

TEST(PrivateFolders, AFolderAboveThatOthersMayWriteIsRefused) {
  const uid_t me = geteuid();
  auto outer = [me](mode_t Mode) { return [=](const std::string& Case) { MakeFolder(Case + "/outer", Mode, me); }; };
  CheckRuntimeFolders({
      {"the user's own", outer(0755), ""},
      {"writable by the group", outer(0775), "the folder <case>/outer above it is writable by others"},
      {"writable by all", outer(0777), "the folder <case>/outer above it is writable by others"},
      {"writable by all, sticky", outer(01777), ""},
      {"a link to a folder writable by all",
       [me](const std::string& Case) {
         MakeFolder(Case + "/open", 0777, me);
         Link(Case + "/open", Case + "/outer");
       },
       "the folder <case>/open above it is writable by others"},
      {"under a folder writable by all, two levels up",
       [me](const std::string& Case) {
         ASSERT_EQ(chmod(Case.c_str(), 0777), 0);
         MakeFolder(Case + "/outer", 0700, me);
       },
       "the folder <case> above it is writable by others"},
      {"the runtime folder a link to a private folder",
       [me](const std::string& Case) {
         MakeFolder(Case + "/outer", 0700, me);
         MakeFolder(Case + "/mine", 0700, me);
         Link(Case + "/mine", Case + "/outer/zv4");
       },
       "it is not a folder of this user with mode 0700"},
  });
}

// Another user's folders: made by chown to a user id nobody has, so only as root.
TEST(PrivateFolders, AFolderAboveThatAnotherUserOwnsIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: a folder of another user is made by chown";
  const uid_t me = geteuid(), other = UnusedUid();
  CheckRuntimeFolders({
      {"owned by another user", [other](const std::string& Case) { MakeFolder(Case + "/outer", 0755, other); },
       "the folder <case>/outer above it is owned by another user"},
      {"a link to a folder another user owns",
       [other](const std::string& Case) {
         MakeFolder(Case + "/theirs", 0755, other);
         Link(Case + "/theirs", Case + "/outer");
       },
       "the folder <case>/theirs above it is owned by another user"},
      {"the runtime folder another user's",
       [me, other](const std::string& Case) {
         MakeFolder(Case + "/outer", 0755, me);
         MakeFolder(Case + "/outer/zv4", 0700, other);
       },
       "it is not a folder of this user with mode 0700"},
  });
}
