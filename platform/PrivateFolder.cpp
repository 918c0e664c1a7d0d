#include "PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int Fail(int* Errno, int Code) {
  if (Errno) *Errno = Code;
  return -1;
}

int Refuse(std::string* Why, int* Errno, const std::string& Text) {
  if (Why) *Why = Text;
  return Fail(Errno, EACCES);
}

// The names of an absolute path; false for a relative path or one that climbs with "..".
bool SplitPath(const std::string& Path, std::vector<std::string>* Names) {
  if (Path.empty() || Path[0] != '/') return false;
  size_t at = 0;
  while (at < Path.size()) {
    const size_t slash = Path.find('/', at);
    const std::string name = Path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    at = slash == std::string::npos ? Path.size() : slash + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") return false;
    Names->push_back(name);
  }
  return true;
}

// The folder that holds the last name: the longest part of it that exists, with its links
// resolved, and the names that do not exist yet.
std::vector<std::string> CanonicalParent(const std::vector<std::string>& Names) {
  const size_t parents = Names.size() - 1;
  for (size_t have = parents + 1; have-- > 0;) {
    std::string prefix = "/";
    for (size_t i = 0; i < have; ++i) prefix += (i ? "/" : "") + Names[i];
    char real[PATH_MAX];
    if (!realpath(prefix.c_str(), real)) continue;
    std::vector<std::string> out;
    SplitPath(real, &out);
    out.insert(out.end(), Names.begin() + long(have), Names.begin() + long(parents));
    return out;
  }
  return {};
}

// Opens Name in the folder At without following a link, making it (mode 0700 exactly,
// whatever the umask) when it is missing.
int OpenFolderIn(int At, const std::string& Name, int Flags) {
  int fd = openat(At, Name.c_str(), Flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT) return fd;
  const bool made = mkdirat(At, Name.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) return -1;
  fd = openat(At, Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  // A umask that takes the owner's bits away would leave a folder its user cannot use: the
  // folder this call made gets 0700 (one somebody else made meanwhile is judged as found).
  struct stat st;
  if (made && fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 07777) != 0700) fchmod(fd, 0700);
  if (Flags & O_PATH) {
    const int path = openat(fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int err = errno;
    close(fd);
    errno = err;
    fd = path;
  }
  return fd;
}

// A folder above the one asked for: the user's or root's, writable by others only when
// sticky. The reason for a refusal, else empty.
std::string ParentFault(int Fd, const std::string& Path) {
  struct stat st;
  if (fstat(Fd, &st) != 0 || !S_ISDIR(st.st_mode)) return "the folder " + Path + " above it is not a folder";
  if (st.st_uid != geteuid() && st.st_uid != 0) return "the folder " + Path + " above it is owned by another user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
    return "the folder " + Path + " above it is writable by others";
  return {};
}

const char kNotPrivate[] = "it is not a folder of this user with mode 0700";

// Why the folder asked for is refused under Rule; empty when it is taken.
std::string FolderFault(const struct stat& st, FolderRule Rule) {
  if (Rule == FolderRule::Private)
    return st.st_uid != geteuid() || (st.st_mode & 07777) != 0700 ? kNotPrivate : "";
  if (st.st_uid != geteuid()) return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  const bool group = st.st_mode & S_IWGRP, others = st.st_mode & S_IWOTH;
  if (group && others) return "it is writable by its group and by others";
  if (group) return "it is writable by its group";
  if (others) return "it is writable by others";
  return {};
}

}  // namespace

std::string FolderRefusedLine(const char* What, const std::string& Path, const std::string& Why) {
  std::string line = std::string(What) + " " + Path + " is refused: " + Why;
  struct stat st;
  if (lstat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
    if (Why.rfind("it is writable by", 0) == 0)
      line += "; remedy: chmod go-w " + Path;
    else if (Why == kNotPrivate)
      line += "; remedy: chmod 0700 " + Path;
  }
  return line;
}

int OpenPrivateFolder(const std::string& Path, std::string* Real, std::string* Why, int* Errno) {
  return OpenUserFolder(Path, FolderRule::Private, Real, Why, Errno);
}

int OpenUserFolder(const std::string& Path, FolderRule Rule, std::string* Real, std::string* Why, int* Errno) {
  std::vector<std::string> names;
  if (!SplitPath(Path, &names) || names.empty()) return Fail(Errno, EINVAL);
  const std::vector<std::string> parents = CanonicalParent(names);
  int at = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return Fail(Errno, errno);
  std::string walked;
  for (size_t i = 0;; ++i) {
    const std::string fault = ParentFault(at, walked.empty() ? "/" : walked);
    if (!fault.empty()) {
      close(at);
      return Refuse(Why, Errno, fault);
    }
    if (i == parents.size()) break;
    walked += "/" + parents[i];
    const int next = OpenFolderIn(at, parents[i], O_PATH);
    const int err = errno;
    close(at);
    if (next < 0)
      return err == ELOOP || err == ENOTDIR ? Refuse(Why, Errno, "the folder " + walked + " above it is not a folder")
                                            : Fail(Errno, err);
    at = next;
  }
  const int fd = OpenFolderIn(at, names.back(), O_RDONLY);
  const int err = errno;
  close(at);
  if (fd < 0)
    return err == ELOOP || err == ENOTDIR
               ? Refuse(Why, Errno, Rule == FolderRule::Private ? kNotPrivate : "it is a symbolic link or not a folder")
               : Fail(Errno, err);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int failed = errno;
    close(fd);
    return Fail(Errno, failed);
  }
  if (const std::string fault = FolderFault(st, Rule); !fault.empty()) {
    close(fd);
    return Refuse(Why, Errno, fault);
  }
  if (Real) *Real = walked + "/" + names.back();
  if (Errno) *Errno = 0;
  return fd;
}
