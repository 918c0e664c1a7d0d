/*
 * The open descriptor is the lock: Acquire keeps it in Fd, and closing it gives the lock up while
 * the file stays.
 */
#include "NamedLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "SystemInfo.h"
#include "Win32Error.h"

uint32_t NamedLock::Acquire(const std::string& Name) {
  // A lock already held is given up even when this call then fails.
  Release();
  if (Name.empty() || Name.size() > 200) return win32::kInvalidName;
  for (char c : Name)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return win32::kInvalidName;
  int err = 0;
  std::string dir = UserRuntimeDir("zv4", &err);
  if (dir.empty()) return Win32FromErrno(err ? err : ENOENT);
  int fd = open((dir + "/" + Name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return LastWin32Error();
  // Fails at once instead of waiting, even against another NamedLock in this process.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close may change errno.
    const int why = errno;
    close(fd);
    return why == EWOULDBLOCK ? uint32_t(win32::kAlreadyExists) : Win32FromErrno(why);
  }
  Fd = fd;
  return 0;
}

void NamedLock::Release() {
  if (Fd >= 0) close(Fd);
  Fd = -1;
}
