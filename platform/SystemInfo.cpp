#include "SystemInfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "PrivateFolder.h"

std::string WorkstationDomain() {
  const char* forced = std::getenv("ZV_WORKSTATION_DOMAIN");
  if (forced) return forced;
  char name[256] = {};
  if (getdomainname(name, sizeof name - 1) != 0) return {};
  std::string domain = name;
  if (domain == "(none)") return {};
  return domain;
}

namespace {
// Opens Dir through the private folders' rule; its canonical path, or "" with the refusal
// said once per folder on stderr (What names the folder: "The runtime folder").
std::string PrivateFolderOrSay(const std::string& Dir, const char* What, int* Errno) {
  std::string real, why;
  int err = 0;
  const int fd = OpenPrivateFolder(Dir, &real, &why, &err);
  if (fd < 0) {
    if (!why.empty()) {
      static std::mutex lock;
      static std::set<std::string> told;
      std::lock_guard<std::mutex> hold(lock);
      if (told.insert(Dir).second) std::fprintf(stderr, "%s.\n", FolderRefusedLine(What, Dir, why).c_str());
    }
    if (Errno) *Errno = err;
    return {};
  }
  close(fd);
  if (Errno) *Errno = 0;
  return real;
}
}  // namespace

std::string UserDataDir(const std::string& Application, int* Errno) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else if (home && home[0] == '/') {
    base = std::string(home) + "/.local/share";
  } else {
    // No folder of the user's own to fall back to: never a shared name such as one in /tmp.
    static std::once_flag told;
    std::call_once(told, [] {
      std::fprintf(stderr, "The user data folder cannot be found: neither XDG_DATA_HOME nor HOME names a folder.\n");
    });
    if (Errno) *Errno = ENOENT;
    return {};
  }
  return PrivateFolderOrSay(base + "/" + Application, "The user data folder", Errno);
}

std::string UserRuntimeDir(const std::string& Sub, int* Errno) {
  auto fail = [&](int Code) {
    if (Errno) *Errno = Code;
    return std::string();
  };
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::string dir;
  if (xdg && xdg[0] == '/') {
    dir = std::string(xdg) + "/" + Sub;
  } else {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    std::string base;
    if (cache && cache[0] == '/')
      base = cache;
    else if (home && home[0] == '/')
      base = std::string(home) + "/.cache";
    else
      return fail(ENOENT);  // no folder of the user's own to fall back to
    dir = base + "/zv4-runtime/" + Sub;
  }
  return PrivateFolderOrSay(dir, "The runtime folder", Errno);
}
