#pragma once
// The probe folder's check, one rule for both ends of the virtual-device port (the
// library and the virtual probe), so neither trusts a folder the other refuses.
//
// The folder is opened once, without following a link (O_DIRECTORY | O_NOFOLLOW), and
// judged on that descriptor: a folder owned by the effective user with mode 0700
// exactly. The given path must be the folder's canonical path (no link, "." or ".."
// anywhere in it, so "<link>/." is refused), and every folder above it must belong to
// the user or root and be writable by nobody else unless it is sticky: no other user
// can then swap the folder, or a folder on its path, after the check. Socket files are
// reached through the descriptor (PvwInFolder), not by the path again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace pvw_detail {

inline bool Refuse(std::string* Why, const std::string& Text) {
  if (Why) *Why = Text;
  return false;
}

// The folders above Path (absolute, canonical): each one the user's or root's, and
// writable by others only when sticky.
inline bool ParentsAreSafe(const std::string& Path, std::string* Why) {
  const uid_t me = geteuid();
  for (size_t at = Path.rfind('/'); at != std::string::npos && at > 0; at = Path.rfind('/', at - 1)) {
    const std::string parent = Path.substr(0, at);
    struct stat st;
    if (lstat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return Refuse(Why, parent + ": not a folder");
    if (st.st_uid != me && st.st_uid != 0) return Refuse(Why, parent + ": owned by another user");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
      return Refuse(Why, parent + ": writable by others");
  }
  struct stat root;
  if (stat("/", &root) != 0 || (root.st_uid != me && root.st_uid != 0))
    return Refuse(Why, "/: owned by another user");
  return true;
}

}  // namespace pvw_detail

// Opens and checks the probe folder. Returns its descriptor (close-on-exec), or -1 with
// the reason in *Why.
inline int PvwOpenProbeFolder(const std::string& Path, std::string* Why) {
  using pvw_detail::Refuse;
  const int fd = open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    struct stat st;
    const bool link = lstat(Path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    Refuse(Why, Path + (link || e == ELOOP ? std::string(": a symbolic link")
                        : e == ENOTDIR ? std::string(": not a folder")
                                       : ": " + std::string(strerror(e))));
    return -1;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0 || Refuse(Why, Path + ": " + strerror(errno));
  ok = ok && (st.st_uid == geteuid() || Refuse(Why, Path + ": owned by another user"));
  ok = ok && ((st.st_mode & 07777) == 0700 || Refuse(Why, Path + ": mode is not 0700"));
  if (ok) {
    char real[PATH_MAX];
    struct stat there;
    ok = (realpath(Path.c_str(), real) && Path == real && stat(real, &there) == 0 &&
          there.st_dev == st.st_dev && there.st_ino == st.st_ino) ||
         Refuse(Why, Path + ": not the folder's own path (a link or \".\" on the way)");
  }
  ok = ok && pvw_detail::ParentsAreSafe(Path, Why);
  if (!ok) {
    close(fd);
    return -1;
  }
  return fd;
}

// The name of a file in the folder open as FolderFd, for calls that take a path (bind,
// connect): the path through the descriptor, so it always lands in the folder checked;
// Folder's own path only where /proc is missing.
inline std::string PvwInFolder(int FolderFd, const std::string& Folder, const std::string& Name) {
  const std::string fdPath = "/proc/self/fd/" + std::to_string(FolderFd);
  if (FolderFd < 0 || access(fdPath.c_str(), X_OK) != 0) return Folder + "/" + Name;
  return fdPath + "/" + Name;
}
