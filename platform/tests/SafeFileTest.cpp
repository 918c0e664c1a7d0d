// The one way of writing a file: what a planted name (a link, a hard link, a pipe, a
// folder) gets in each mode, the permissions of a replacement, a failed write, and the
// bounded reader.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "FileMap.h"
#include "SafeFile.h"
#include "TempDir.h"

namespace {

struct Planted {
  const char* What;
  // Puts something under Name in the folder; Target is a file of somebody else's that
  // must stay as it is (for the links).
  std::function<void(const TempDir&, const std::string& Name, const std::string& Target)> Plant;
  int ReplaceError;  // 0: written as a new file
  int AppendError;
  bool Remark;       // a replacement says what it did
};

const Planted kPlanted[] = {
    {"nothing", [](const TempDir&, const std::string&, const std::string&) {}, 0, 0, false},
    {"a plain file", [](const TempDir& D, const std::string& N, const std::string&) { D.Write(N, "old"); }, 0, 0,
     false},
    {"a dangling link",
     [](const TempDir& D, const std::string& N, const std::string& T) {
       std::remove(T.c_str());
       ASSERT_EQ(symlink(T.c_str(), D.File(N).c_str()), 0);
     },
     safefile::kIsLink, safefile::kIsLink, false},
    {"a link to a file",
     [](const TempDir& D, const std::string& N, const std::string& T) {
       ASSERT_EQ(symlink(T.c_str(), D.File(N).c_str()), 0);
     },
     safefile::kIsLink, safefile::kIsLink, false},
    {"a hard link",
     [](const TempDir& D, const std::string& N, const std::string& T) {
       ASSERT_EQ(link(T.c_str(), D.File(N).c_str()), 0);
     },
     0, safefile::kOtherLinks, true},
    {"a pipe",
     [](const TempDir& D, const std::string& N, const std::string&) {
       ASSERT_EQ(mkfifo(D.File(N).c_str(), 0600), 0);
     },
     safefile::kNotPlainFile, safefile::kNotPlainFile, false},
    {"a folder",
     [](const TempDir& D, const std::string& N, const std::string&) {
       ASSERT_EQ(mkdir(D.File(N).c_str(), 0700), 0);
     },
     safefile::kIsFolder, safefile::kIsFolder, false},
};

bool Exists(const std::string& Path) {
  struct stat St;
  return lstat(Path.c_str(), &St) == 0;
}

mode_t ModeOf(const std::string& Path) {
  struct stat St;
  return lstat(Path.c_str(), &St) == 0 ? St.st_mode : 0;
}

// The private copies left in a folder (hidden names): none stays behind.
int HiddenEntries(const TempDir& D) {
  int n = 0;
  if (DIR* dir = opendir(D.Path().c_str())) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] == '.' && std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
    closedir(dir);
  }
  return n;
}
}  // namespace

TEST(SafeFile, APlantedNameIsNeverWrittenThrough) {
  for (const Planted& p : kPlanted) {
    for (safefile::FileWriter::Mode mode : {safefile::FileWriter::kReplace, safefile::FileWriter::kAppend}) {
      const bool append = mode == safefile::FileWriter::kAppend;
      SCOPED_TRACE(std::string(p.What) + (append ? ", append" : ", replace"));
      TempDir work, other;
      const std::string target = other.Write("victim", "precious\n");
      p.Plant(work, "out", target);
      const std::string path = work.File("out");
      const mode_t before = ModeOf(path);

      safefile::FileWriter w;
      safefile::FileWriter::Options how;
      how.How = mode;
      int err = w.Open(path, how);
      if (err == 0) {
        ASSERT_TRUE(w.Write("new\n"));
        std::fprintf(w.Stream(), "more %d\n", 1);
        err = w.Commit();
      }
      const int expected = append ? p.AppendError : p.ReplaceError;
      EXPECT_EQ(err, expected) << safefile::FileErrorText(err);
      EXPECT_EQ(!w.Notice().empty(), p.Remark && !append) << w.Notice();
      // The other user's file is as it was, whatever happened to the name.
      if (std::string(p.What) != "a dangling link") {
        EXPECT_EQ(TempDir::Read(target), "precious\n");
      } else {
        EXPECT_FALSE(Exists(target));
      }
      if (expected == 0) {
        const bool appended = append && std::string(p.What) == "a plain file";
        EXPECT_EQ(TempDir::Read(path), (appended ? "old" : "") + std::string("new\nmore 1\n"));
        EXPECT_TRUE(S_ISREG(ModeOf(path)));
      } else {
        EXPECT_EQ(ModeOf(path), before);  // the planted name is left as it is
      }
      EXPECT_EQ(HiddenEntries(work), 0);
    }
  }
}

TEST(SafeFile, AReplacementKeepsTheModeAndANewFileIsPrivate) {
  TempDir work;
  const std::string path = work.File("settings.ini");
  ASSERT_EQ(safefile::ReplaceFile(path, "a"), 0);
  EXPECT_EQ(ModeOf(path) & 07777, safefile::ModeUnderUmask(0600));
  work.Write("shared.ini", "x");
  ASSERT_EQ(chmod(work.File("shared.ini").c_str(), 0640), 0);
  ASSERT_EQ(safefile::ReplaceFile(work.File("shared.ini"), "y"), 0);
  EXPECT_EQ(ModeOf(work.File("shared.ini")) & 07777, 0640u);
  EXPECT_EQ(TempDir::Read(work.File("shared.ini")), "y");
  // A read-only file the user chose to write keeps its mode with the owner's write bit.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  safefile::FileWriter::Options how;
  how.AddMode = S_IWUSR;
  ASSERT_EQ(safefile::ReplaceFile(path, "b", how), 0);
  EXPECT_EQ(ModeOf(path) & 07777, 0644u);
}

// A file another user put under the name lends none of its permissions to the user's
// replacement; a new-only write leaves a name that exists by then as it is.
TEST(SafeFile, AReplacementTakesNoModeFromAnotherUsersFileAndANewOnlyWriteNeverReplaces) {
  TempDir work;
  if (geteuid() == 0) {
    const std::string planted = work.Write("planted.ini", "theirs");
    ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(planted.c_str(), 0666), 0);
    safefile::FileWriter::Options how;
    how.NewMode = 0644;
    ASSERT_EQ(safefile::ReplaceFile(planted, "mine", how), 0);
    struct stat st {};
    ASSERT_EQ(lstat(planted.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, safefile::ModeUnderUmask(0644));
  }
  safefile::FileWriter::Options fresh;
  fresh.NoReplace = true;
  EXPECT_EQ(safefile::ReplaceFile(work.File("key"), "first", fresh), 0);
  EXPECT_EQ(safefile::ReplaceFile(work.File("key"), "second", fresh), EEXIST);
  EXPECT_EQ(TempDir::Read(work.File("key")), "first");
  EXPECT_EQ(HiddenEntries(work), 0);
}

// The target's folder is opened once: the decision about it (inside the project?) and the
// write act on that folder, whatever its path names by the time of the write. Up the
// descriptor's own ".." entries, a link on the way counts where it leads.
TEST(SafeFile, AWriteTargetIsDecidedAndWrittenOnTheFolderItOpened) {
  TempDir project, outside;
  ASSERT_EQ(mkdir(project.File("sub").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(project.File("sub/deeper").c_str(), 0700), 0);
  ASSERT_EQ(symlink(outside.Path().c_str(), project.File("away").c_str()), 0);
  const int root = open(project.Path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root, 0);
  const struct {
    std::string Path;
    bool Within;
  } cases[] = {
      {project.File("f"), true},
      {project.File("sub/deeper/f"), true},
      {project.File("sub/../f"), true},
      {project.File("away/f"), false},
      {project.File("sub/../../") + outside.Path().substr(outside.Path().rfind('/') + 1) + "/f", false},
      {"/f", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    safefile::WriteTarget target;
    ASSERT_EQ(target.Open(c.Path), 0);
    EXPECT_EQ(target.Within(root), c.Within);
    EXPECT_EQ(target.Name(), "f");
  }
  // Decided inside, then the folder is swapped for a link to elsewhere: the file still
  // goes into the folder that was decided on, which now lies elsewhere in the tree.
  safefile::WriteTarget target;
  ASSERT_EQ(target.Open(project.File("sub/f")), 0);
  ASSERT_TRUE(target.Within(root));
  ASSERT_EQ(rename(project.File("sub").c_str(), project.File("moved").c_str()), 0);
  ASSERT_EQ(symlink(outside.Path().c_str(), project.File("sub").c_str()), 0);
  EXPECT_EQ(target.RealPath(), project.File("moved/f"));
  ASSERT_EQ(safefile::ReplaceFile(target, "text"), 0);
  EXPECT_EQ(TempDir::Read(project.File("moved/f")), "text");
  EXPECT_FALSE(Exists(outside.File("f")));
  EXPECT_EQ(target.What(), safefile::Kind::File);
  EXPECT_EQ(safefile::WriteTarget().OpenAt(root, "a/b"), EINVAL);
  close(root);
}

TEST(SafeFile, AnAbandonedOrFailedReplacementLeavesTheOldFile) {
  TempDir work;
  const std::string path = work.Write("out", "old");
  {
    safefile::FileWriter w;
    ASSERT_EQ(w.Open(path), 0);
    ASSERT_TRUE(w.Write("half"));
  }  // dropped without Commit
  EXPECT_EQ(TempDir::Read(path), "old");
  // A stream whose file cannot be renamed into place (the name became a folder) fails
  // at close and leaves no private copy.
  int err = 0;
  std::FILE* f = safefile::OpenFileStream(work.File("gone"), &err);
  ASSERT_NE(f, nullptr);
  std::fputs("text", f);
  ASSERT_EQ(mkdir(work.File("gone").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(work.File("gone/x").c_str(), 0700), 0);
  EXPECT_NE(std::fclose(f), 0);
  EXPECT_EQ(HiddenEntries(work), 0);
  // A folder that cannot be written refuses before anything is written.
  TempDir ro;
  ASSERT_EQ(chmod(ro.Path().c_str(), 0500), 0);
  if (geteuid() != 0) {
    EXPECT_EQ(safefile::ReplaceFile(ro.File("x"), "y"), EACCES);
  }
  chmod(ro.Path().c_str(), 0700);
}

TEST(SafeFile, TheReaderTakesPlainFilesWithinItsBound) {
  TempDir work, other;
  const std::string target = other.Write("victim", "secret");
  work.Write("small", "12345");
  ASSERT_EQ(symlink(target.c_str(), work.File("link").c_str()), 0);
  ASSERT_EQ(mkfifo(work.File("pipe").c_str(), 0600), 0);
  ASSERT_EQ(symlink("loop", work.File("loop").c_str()), 0);  // a link to itself
  struct Case {
    const char* Name;
    size_t Limit;
    int Error;
    const char* Text;
  } cases[] = {
      {"small", 5, 0, "12345"},
      {"small", 4, safefile::kTooLarge, ""},
      {"link", 100, safefile::kIsLink, ""},
      {"pipe", 100, safefile::kNotPlainFile, ""},  // not waited on
      {"missing", 100, ENOENT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string text = "left";
    EXPECT_EQ(safefile::ReadFile(work.File(c.Name), c.Limit, &text), c.Error);
    EXPECT_EQ(text, c.Text);
  }
  // The reader of names from outside: a link followed only when asked; a pipe, a device or
  // a folder refused at once (never waited on, never read without end); a file cut at the
  // bound only when asked, which it says.
  struct OutsideCase {
    std::string Path;
    bool Follow, Cut;
    size_t Limit;
    int Error;
    const char* Text;
    bool WasCut;
  } outside[] = {
      {work.File("link"), true, false, 100, 0, "secret", false},
      {work.File("link"), false, false, 100, safefile::kIsLink, "", false},
      {work.File("pipe"), true, false, 100, safefile::kNotPlainFile, "", false},
      {"/dev/zero", true, true, 100, safefile::kNotPlainFile, "", false},
      {"/dev/null", true, false, 100, safefile::kNotPlainFile, "", false},
      {other.Path(), true, false, 100, safefile::kIsFolder, "", false},
      {work.File("small"), true, true, 3, 0, "123", true},
      {work.File("small"), true, true, 5, 0, "12345", false},
      {work.File("small"), true, false, 3, safefile::kTooLarge, "", false},
      // A loop of links is its own reason where links are followed (the last name, or a
      // folder on the way), not the refusal of a link.
      {work.File("loop"), true, false, 100, safefile::kLinkLoop, "", false},
      {work.File("loop"), false, false, 100, safefile::kIsLink, "", false},
      {work.File("loop") + "/small", false, false, 100, safefile::kLinkLoop, "", false},
  };
  for (const OutsideCase& c : outside) {
    SCOPED_TRACE(c.Path + (c.Follow ? " followed" : "") + (c.Cut ? " cut" : ""));
    std::string text = "left";
    bool cut = !c.WasCut;
    struct stat st {};
    safefile::ReadOptions how;
    how.FollowLink = c.Follow;
    how.CutAtLimit = c.Cut;
    how.Cut = &cut;
    how.Info = &st;
    EXPECT_EQ(safefile::ReadFile(c.Path, c.Limit, &text, how), c.Error);
    EXPECT_EQ(text, c.Text);
    if (c.Error == 0) {
      EXPECT_EQ(cut, c.WasCut);
      EXPECT_TRUE(S_ISREG(st.st_mode));
    }
  }
  EXPECT_EQ(safefile::CannotReadLine("p", safefile::kNotPlainFile),
            "Cannot read p: it is not a plain file (a pipe, a device or a socket)");
  EXPECT_EQ(safefile::CannotReadLine("p", safefile::kLinkLoop),
            "Cannot read p: too many levels of symbolic links (its links loop)");
  EXPECT_EQ(safefile::ReadFailureText(safefile::kLinkLoop),
            "The system cannot find the path specified. (too many levels of symbolic links (its links loop))");
  // A file written where a folder on the way loops: the same reason.
  EXPECT_EQ(safefile::ReplaceFile(work.File("loop") + "/new", "x"), safefile::kLinkLoop);
  // Opened for a reader in steps: the descriptor waits again once it is known to be a file.
  int err = 0;
  const int fd = safefile::OpenPlainFile(work.File("link"), true, nullptr, &err);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  close(fd);
  EXPECT_EQ(safefile::OpenPlainFile(work.File("pipe"), true, nullptr, &err), -1);
  EXPECT_EQ(err, safefile::kNotPlainFile);

  EXPECT_EQ(safefile::Lookup(work.File("link")), safefile::Kind::Link);
  ASSERT_EQ(unlink(target.c_str()), 0);
  EXPECT_EQ(safefile::Lookup(work.File("link")), safefile::Kind::Link);  // dangling: still there
  EXPECT_EQ(safefile::Lookup(work.File("missing")), safefile::Kind::Missing);
}

// A name is looked at before anything is opened: a pipe or a device named where a plain
// file is read, mapped, appended to or locked is refused without being opened (no pty is
// made for a name that is a pty master, no serial line's modem lines move, no writer of a
// pipe is let through). The kernel's watch on each name sees every open of it.
TEST(SafeFile, APipeOrADeviceIsRefusedWithoutBeingOpened) {
  TempDir work;
  std::vector<std::string> names;
  for (const std::string& name : {std::string("pipe"), std::string("pipe.lock")})
    if (mkfifo(work.File(name).c_str(), 0600) == 0) names.push_back(name);
  // A device where the user may make one: the null device's numbers, whose open succeeds
  // wherever its node is (as the opens of /dev/ptmx and of a serial line do).
  for (const std::string& name : {std::string("device"), std::string("device.lock")})
    if (mknod(work.File(name).c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) names.push_back(name);
  ASSERT_GE(names.size(), 2u);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  for (const std::string& name : names) ASSERT_GE(inotify_add_watch(watch, work.File(name).c_str(), IN_OPEN), 0);

  const struct {
    const char* What;
    std::function<int(const std::string& Path)> Open;
  } openers[] = {
      {"read", [](const std::string& P) { std::string t; return safefile::ReadFile(P, 100, &t); }},
      {"read, a link followed",
       [](const std::string& P) {
         std::string t;
         safefile::ReadOptions how;
         how.FollowLink = true;
         return safefile::ReadFile(P, 100, &t, how);
       }},
      {"read in steps",
       [](const std::string& P) {
         int err = 0;
         const int fd = safefile::OpenPlainFile(P, true, nullptr, &err);
         if (fd >= 0) close(fd);
         return err;
       }},
      {"read in its folder",
       [&](const std::string& P) {
         std::string t;
         const int dir = open(work.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         const int err = safefile::ReadFileAt(dir, P.substr(P.rfind('/') + 1), 100, &t);
         close(dir);
         return err;
       }},
      {"mapped",
       [](const std::string& P) {
         FileMapping map;
         const uint32_t err = MapReadOnly(P.c_str(), &map);
         UnmapFile(&map);
         return int(err);
       }},
      {"appended to",
       [](const std::string& P) {
         safefile::FileWriter w;
         safefile::FileWriter::Options how;
         how.How = safefile::FileWriter::kAppend;
         return w.Open(P, how);
       }},
      {"locked",
       [](const std::string& P) {
         if (P.size() < 5 || P.compare(P.size() - 5, 5, ".lock") != 0) return EINVAL;  // only the lock's own name
         safefile::FileLock lock;
         return lock.Take(P.substr(0, P.size() - 5));
       }},
  };
  for (const std::string& name : names)
    for (const auto& opener : openers) {
      SCOPED_TRACE(name + ", " + opener.What);
      EXPECT_NE(opener.Open(work.File(name)), 0);
    }
  alignas(inotify_event) char events[4096];
  const ssize_t seen = read(watch, events, sizeof events);
  const int readErr = errno;
  for (ssize_t at = 0; at < seen; at += ssize_t(sizeof(inotify_event)) + reinterpret_cast<inotify_event*>(events + at)->len)
    ADD_FAILURE() << "opened: watch " << reinterpret_cast<inotify_event*>(events + at)->wd << " of " << names.size();
  if (seen <= 0) EXPECT_EQ(readErr, EAGAIN);
  close(watch);
}
