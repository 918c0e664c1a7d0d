#include "NamedLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>

#include "SystemInfo.h"

bool NamedLock::TryAcquire(const std::string& Name) {
  Release();
  if (Name.empty() || Name.size() > 200) return false;
  for (char c : Name)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return false;
  std::string dir = UserRuntimeDir("zv4");
  if (dir.empty()) return false;
  int fd = open((dir + "/" + Name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  Fd = fd;
  return true;
}

void NamedLock::Release() {
  if (Fd >= 0) close(Fd);
  Fd = -1;
}
