// The one folder maker: what it makes is the user's alone whatever the umask; what it
// finds is taken only when no one else can change it, and a loose folder is refused with
// a line that names the remedy.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "PrivateFolder.h"
#include "TempDir.h"

namespace {
mode_t FolderModeOf(const std::string& Path) {
  struct stat st {};
  return lstat(Path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct ScopedUmask {
  explicit ScopedUmask(mode_t Mask) : Old(umask(Mask)) {}
  ~ScopedUmask() { umask(Old); }
  mode_t Old;
};
}  // namespace

TEST(UserFolder, MadeFoldersAreTheUsersAloneWhateverTheUmask) {
  for (mode_t mask : {mode_t(0), mode_t(002), mode_t(0277)}) {
    SCOPED_TRACE(mask);
    TempDir top;
    const std::string path = top.File("a/b/c");
    std::string real, why;
    int err = -1;
    int fd;
    {
      const ScopedUmask under(mask);
      fd = OpenUserFolder(path, FolderRule::OwnerOnly, &real, &why, &err);
    }
    ASSERT_GE(fd, 0) << why << " " << err;
    close(fd);
    EXPECT_EQ(real, path);
    for (const char* made : {"a", "a/b", "a/b/c"}) EXPECT_EQ(FolderModeOf(top.File(made)), 0700u) << made;
  }
}

// A folder found is judged by its rule: a private one only with mode 0700, an owner-only
// one (settings, the bus's services folder) when no one else may write it; a link in its
// place and a folder above it that others may write are refused too. Nothing is changed.
TEST(UserFolder, AFolderFoundIsTakenOnlyWhenNoOneElseCanChangeIt) {
  const struct {
    const char* What;
    mode_t Mode;
    FolderRule Rule;
    const char* Why;  // empty: taken
    const char* Remedy;
  } cases[] = {
      {"owner-only, readable by all", 0755, FolderRule::OwnerOnly, "", ""},
      {"owner-only, writable by its group", 0775, FolderRule::OwnerOnly, "it is writable by its group", "chmod go-w"},
      {"owner-only, writable by all", 0777, FolderRule::OwnerOnly, "it is writable by its group and by others",
       "chmod go-w"},
      {"private, 0700", 0700, FolderRule::Private, "", ""},
      {"private, readable by all", 0755, FolderRule::Private, "it is not a folder of this user with mode 0700",
       "chmod 0700"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir top;
    const std::string path = top.File("found");
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(chmod(path.c_str(), c.Mode), 0);
    std::string real, why;
    int err = 0;
    const int fd = OpenUserFolder(path, c.Rule, &real, &why, &err);
    if (fd >= 0) close(fd);
    EXPECT_EQ(fd >= 0, !*c.Why);
    EXPECT_EQ(why, c.Why);
    if (*c.Why) {
      EXPECT_EQ(err, EACCES);
      EXPECT_EQ(FolderRefusedLine("The folder", path, why),
                "The folder " + path + " is refused: " + c.Why + "; remedy: " + c.Remedy + " " + path);
    }
    EXPECT_EQ(FolderModeOf(path), c.Mode) << "a loose folder is refused, never repaired";
  }

  TempDir top, elsewhere;
  ASSERT_EQ(symlink(elsewhere.Path().c_str(), top.File("link").c_str()), 0);
  std::string real, why;
  int err = 0;
  EXPECT_LT(OpenUserFolder(top.File("link"), FolderRule::OwnerOnly, &real, &why, &err), 0);
  EXPECT_EQ(why, "it is a symbolic link or not a folder");
  EXPECT_EQ(FolderRefusedLine("The folder", top.File("link"), why).find("remedy"), std::string::npos);

  ASSERT_EQ(mkdir(top.File("shared").c_str(), 0777), 0);
  ASSERT_EQ(chmod(top.File("shared").c_str(), 0777), 0);
  EXPECT_LT(OpenUserFolder(top.File("shared/mine"), FolderRule::OwnerOnly, &real, &why, &err), 0);
  EXPECT_EQ(why, "the folder " + top.File("shared") + " above it is writable by others");
  EXPECT_NE(access(top.File("shared/mine").c_str(), F_OK), 0) << "nothing made below a loose folder";
  if (geteuid() == 0) {
    ASSERT_EQ(mkdir(top.File("theirs").c_str(), 0755), 0);
    ASSERT_EQ(chown(top.File("theirs").c_str(), 65534, 65534), 0);
    EXPECT_LT(OpenUserFolder(top.File("theirs"), FolderRule::OwnerOnly, &real, &why, &err), 0);
    EXPECT_EQ(why, "it belongs to another user (uid 65534)");
  }
}
