/*
 * Plants links and pipes under the names a component is about to write, runs the component's own
 * writer, and compares the name and its target before and after. ExpectNoWriteThroughPlantedNames
 * drives this: for each row and kind it makes fresh folders, lets MakeVictim prepare the target
 * before PlantName links to it, calls row.Write, then has ExpectUntouched and LinesSaying judge
 * the outcome. MakeVictim and ExpectUntouched both derive the expected text from the name, so they
 * must be given the same Name and kind. HostileInputs stands apart and prepares inputs for tests
 * of readers.
 */
#include "PlantedNames.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "TempDir.h"

namespace planted {

const std::vector<Kind> kKinds = {
    {"a dangling link", Plant::DanglingLink, "symbolic link"},
    {"a link to an existing file", Plant::LinkToFile, "symbolic link"},
    {"a hard link", Plant::HardLink, "other hard links"},
    {"a pipe", Plant::Pipe, "not a plain file"},
};

// A failed ASSERT leaves only this function, so the caller has to test HasFatalFailure before it
// goes on. A hard link needs Victim to exist already; a symbolic link does not.
void PlantName(const std::string& Folder, const std::string& Name, Plant How, const std::string& Victim) {
  const std::string path = Folder + "/" + Name;
  switch (How) {
    case Plant::DanglingLink:
    case Plant::LinkToFile: ASSERT_EQ(symlink(Victim.c_str(), path.c_str()), 0) << path; break;
    case Plant::HardLink: ASSERT_EQ(link(Victim.c_str(), path.c_str()), 0) << path; break;
    case Plant::Pipe: ASSERT_EQ(mkfifo(path.c_str(), 0666), 0) << path; break;
  }
  // lchown changes a symbolic link itself and not its target. A hard link is left out because it
  // shares its inode with the victim, whose owner would change too.
  if (geteuid() == 0 && How != Plant::HardLink) {
    ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
  }
}

// The three names are fixed, so a second call with the same Folder fails its expectations.
std::vector<HostileInput> HostileInputs(const std::string& Folder) {
  const std::string pipe = Folder + "/pipe.in", zero = Folder + "/zero.in", folder = Folder + "/folder.in";
  EXPECT_EQ(mkfifo(pipe.c_str(), 0600), 0) << pipe;
  EXPECT_EQ(symlink("/dev/zero", zero.c_str()), 0) << zero;
  EXPECT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
  return {
      {"a pipe nobody writes", pipe, "not a plain file"},
      {"/dev/zero", "/dev/zero", "not a plain file"},
      {"a link to /dev/zero", zero, "not a plain file"},
      {"a folder", folder, "folder"},
  };
}

namespace {
// A text each reader of the table takes as a plain settings file (one its store cannot
// edit is never rewritten, which would hide what a hard link does).
std::string VictimText(const std::string& Name) { return "[Victim]\nText=the user's own " + Name + "\n"; }
// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is returned;
// "sub/a.ini" gives "a.ini".
std::string BaseName(const std::string& Name) { return Name.substr(Name.rfind('/') + 1); }
}  // namespace

std::string MakeVictim(const std::string& Own, const std::string& Name, Plant How) {
  const std::string path = Own + "/" + BaseName(Name);
  // Leaves before anything is created: the link dangles only as long as this path is absent.
  if (How == Plant::DanglingLink) return path;
  std::filesystem::create_directories(Own);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    ADD_FAILURE() << path;
    return path;
  }
  std::fputs(VictimText(BaseName(Name)).c_str(), f);
  std::fclose(f);
  return path;
}

void ExpectUntouched(const std::string& Victim, Plant How, const std::string& Name) {
  struct stat st {};
  if (How == Plant::DanglingLink) {
    // lstat does not follow links, so anything at all created at this path counts, even another
    // link.
    EXPECT_NE(lstat(Victim.c_str(), &st), 0) << "the link's target was created: " << Victim;
  } else {
    EXPECT_EQ(TempDir::Read(Victim), VictimText(BaseName(Name))) << Victim;
  }
}

// The reason must follow the first mention of the name: "a.log: not a plain file" counts for a
// pipe, "not a plain file: a.log" does not. A line counts once, and a last line without a line end
// counts as well.
size_t LinesSaying(const std::string& Said, const std::string& Name, const Kind& K) {
  const std::string name = BaseName(Name);
  size_t lines = 0;
  size_t start = 0;
  while (start < Said.size()) {
    size_t end = Said.find('\n', start);
    if (end == std::string::npos) end = Said.size();
    const std::string line = Said.substr(start, end - start);
    const size_t at = line.find(name);
    if (at != std::string::npos && line.find(K.Said, at) != std::string::npos) ++lines;
    start = end + 1;
  }
  return lines;
}

void ExpectNoWriteThroughPlantedNames(const std::vector<Row>& Rows) {
  for (const Row& row : Rows) {
    if (row.OwnFolder) {
      // In the team's folder the folder rule refuses the write whole: nothing is made.
      SCOPED_TRACE(row.What + " (" + row.Name + "), in a folder others can write");
      TempDir folder;
      // TempDir's folder starts as 0700. chmod sets the exact mode, while the mode of a folder
      // being created is cut by the umask.
      chmod(folder.Path().c_str(), 0777);
      const std::string path = folder.File(row.Name);
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      chmod(std::filesystem::path(path).parent_path().c_str(), 0777);
      const std::string said = row.Write(folder.Path());
      struct stat made {};
      EXPECT_NE(lstat(path.c_str(), &made), 0) << path;
      size_t lines = 0;
      for (size_t at = said.find(" is refused: "); at != std::string::npos; at = said.find(" is refused: ", at + 1))
        ++lines;
      EXPECT_EQ(lines, 1u) << said;
      EXPECT_NE(said.find("writable by"), std::string::npos) << said;
    }
    for (const Kind& k : kKinds) {
      SCOPED_TRACE(row.What + " (" + row.Name + "), under " + k.What);
      TempDir own, folder;
      const mode_t shared = row.OwnFolder ? 0700 : 0777;  // the user's own folder, or the team's
      chmod(folder.Path().c_str(), shared);
      const std::string path = folder.File(row.Name);
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      chmod(std::filesystem::path(path).parent_path().c_str(), shared);
      const std::string victim = MakeVictim(own.Path(), row.Name, k.How);
      PlantName(folder.Path(), row.Name, k.How, victim);
      // An assertion that failed in PlantName ended only that function; without this check the
      // writer would run against a name that was not planted.
      if (::testing::Test::HasFatalFailure()) return;
      struct stat before {};
      lstat(path.c_str(), &before);

      const std::string said = row.Write(folder.Path());

      ExpectUntouched(victim, k.How, row.Name);
      EXPECT_EQ(LinesSaying(said, row.Name, k), 1u) << said;
      struct stat after {};
      ASSERT_EQ(lstat(path.c_str(), &after), 0) << "the planted name is gone: " << path;
      // The same inode on the same device means the name still holds the planted object.
      const bool left = after.st_ino == before.st_ino && after.st_dev == before.st_dev;
      switch (k.How) {
        case Plant::DanglingLink:
        case Plant::LinkToFile: {
          // Refused: the link is still there and still points at the victim.
          ASSERT_TRUE(S_ISLNK(after.st_mode)) << path;
          // readlink writes no terminating zero; the zeroed buffer and the byte held back supply
          // it.
          char target[PATH_MAX] = {};
          ASSERT_GT(readlink(path.c_str(), target, sizeof target - 1), 0);
          EXPECT_EQ(std::string(target), victim);
          break;
        }
        case Plant::Pipe: EXPECT_TRUE(S_ISFIFO(after.st_mode) && left) << path; break;
        case Plant::HardLink:
          if (row.Appends) {
            EXPECT_TRUE(left) << "a log is not appended to a file with other links";
          } else {
            // The victim keeps the planted inode in use, so a file written anew must have another
            // one. A write in place would keep both the inode and the second link.
            EXPECT_TRUE(S_ISREG(after.st_mode) && after.st_nlink == 1 && !left) << "written as a new file";
          }
          break;
      }
    }
  }
}

}  // namespace planted
