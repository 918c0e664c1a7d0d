#include "DynLib.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "Win32Error.h"

uint32_t DynLib::Open(const std::string& Path) {
  Close();
  ErrorText.clear();
  if (Path.empty() || Path[0] != '/') {
    ErrorText = "not an absolute path: " + Path;
    return win32::kInvalidName;
  }
  struct stat st;
  if (stat(Path.c_str(), &st) != 0) {
    ErrorText = Path + ": not found";
    return win32::kModNotFound;
  }
  Handle = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!Handle) {
    const char* e = dlerror();
    ErrorText = e ? e : "dlopen failed";
    return win32::kBadExeFormat;
  }
  return 0;
}

void DynLib::Close() {
  if (Handle) dlclose(Handle);
  Handle = nullptr;
}

void* DynLib::Symbol(const char* Name) const { return Handle ? dlsym(Handle, Name) : nullptr; }

std::string ModuleDirOf(const void* Address) {
  Dl_info info{};
  if (!dladdr(Address, &info) || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  if (!realpath(info.dli_fname, resolved)) return {};
  std::string path = resolved;
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
