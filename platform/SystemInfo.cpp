#include "SystemInfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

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

std::string UserRuntimeDir(const std::string& Sub) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::string dir = (xdg && *xdg) ? std::string(xdg) + "/" + Sub
                                  : "/tmp/" + Sub + "-" + std::to_string(getuid());
  mkdir(dir.c_str(), 0700);
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 0777) != 0700)
    return {};
  return dir;
}
