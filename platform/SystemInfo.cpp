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
void MakePath(const std::string& Path, mode_t Mode) {
  for (size_t i = 1; i <= Path.size(); ++i)
    if (i == Path.size() || Path[i] == '/') mkdir(Path.substr(0, i).c_str(), Mode);
}
}  // namespace

std::string UserDataDir(const std::string& Application) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg && *xdg)
    base = xdg;
  else
    base = std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/.local/share";
  std::string dir = base + "/" + Application;
  MakePath(dir, 0700);
  return dir;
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
  std::string real, why;
  int err = 0;
  const int fd = OpenPrivateFolder(dir, &real, &why, &err);
  if (fd < 0) {
    if (!why.empty()) {
      static std::mutex lock;
      static std::set<std::string> told;
      std::lock_guard<std::mutex> hold(lock);
      if (told.insert(dir).second)
        std::fprintf(stderr, "The runtime folder %s is refused: %s.\n", dir.c_str(), why.c_str());
    }
    return fail(err);
  }
  close(fd);
  if (Errno) *Errno = 0;
  return real;
}
