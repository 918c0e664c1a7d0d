#include "DynLib.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "SafeFile.h"
#include "Win32Error.h"

namespace {

// The names of the absolute path Path, links resolved (realpath); false when it does not
// resolve.
bool RealNames(const std::string& Path, std::vector<std::string>* Names, int* Errno) {
  char real[PATH_MAX];
  if (!realpath(Path.c_str(), real)) {
    *Errno = errno;
    return false;
  }
  const std::string text = real;
  size_t at = 1;
  while (at < text.size()) {
    size_t slash = text.find('/', at);
    if (slash == std::string::npos) slash = text.size();
    if (slash > at) Names->push_back(text.substr(at, slash - at));
    at = slash + 1;
  }
  return true;
}

// The fault of a file or folder that code is taken from (the last of the walk: Last), or
// of a folder above it (Near: the one that holds it, where a sticky bit does not excuse
// others' writing, as they could add names beside it); empty when it passes.
std::string Fault(const struct stat& St, bool Folder, bool Last, bool Near, const std::string& Path) {
  if (Folder ? !S_ISDIR(St.st_mode) : !S_ISREG(St.st_mode))
    return Last ? (Folder ? "not a folder" : "not a file") : "the folder " + Path + " above it is not a folder";
  if (St.st_uid != geteuid() && St.st_uid != 0)
    return Last ? "owned by another user" : "the folder " + Path + " above it is owned by another user";
  const bool loose = St.st_mode & (S_IWGRP | S_IWOTH);
  if (Last && loose) return "writable by group or others";
  if (!Last && loose && (Near || !(St.st_mode & S_ISVTX)))
    return "the folder " + Path + " above it is writable by others";
  return {};
}

// Walks from "/" to Path (links resolved first), each step opened without following a
// link and judged on its descriptor; the last one opened as Folder says. Its descriptor,
// or -1 with *Errno and (for a refusal) *Why.
int OpenChecked(const std::string& Path, bool Folder, std::string* Why, int* Errno) {
  if (Path.empty() || Path[0] != '/') {
    *Errno = EINVAL;
    return -1;
  }
  std::vector<std::string> names;
  if (!RealNames(Path, &names, Errno)) return -1;
  int at = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) {
    *Errno = errno;
    return -1;
  }
  std::string walked;
  for (size_t i = 0;; ++i) {
    const bool last = i == names.size();
    struct stat st;
    std::string fault;
    if (fstat(at, &st) != 0)
      fault = "cannot be read";
    else
      fault = Fault(st, last ? Folder : true, last, !Folder && i + 1 == names.size(), walked.empty() ? "/" : walked);
    if (!fault.empty()) {
      close(at);
      *Why = fault;
      *Errno = EACCES;
      return -1;
    }
    if (last) return at;
    walked += "/" + names[i];
    const bool file = !Folder && i + 1 == names.size();
    // The file is looked at before it is opened (the one reader's opener): a device or a
    // pipe in its place is refused without being opened.
    int err = 0;
    const int next = file ? safefile::OpenPlainFileAt(at, names[i], O_RDONLY, false, nullptr, &err)
                          : openat(at, names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!file) err = errno;
    close(at);
    if (next < 0) {
      const bool refused = err == ELOOP || err == ENOTDIR || err == safefile::kNotPlainFile ||
                           err == safefile::kIsFolder || err == safefile::kReplaced;
      *Errno = refused ? EACCES : err;
      if (*Errno == EACCES) *Why = file ? "not a file" : "the folder " + walked + " above it is not a folder";
      return -1;
    }
    at = next;
  }
}

}  // namespace

int OpenCheckedLibrary(const std::string& Path, std::string* Why, int* Errno) {
  const int fd = OpenChecked(Path, false, Why, Errno);
  if (fd >= 0) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return fd;
}

std::string LibraryFolderFault(const std::string& Folder) {
  std::string why;
  int err = 0;
  const int fd = OpenChecked(Folder, true, &why, &err);
  if (fd >= 0) {
    close(fd);
    return {};
  }
  return why.empty() ? std::strerror(err) : why;
}

uint32_t DynLib::Open(const std::string& Path) {
  Close();
  ErrorText.clear();
  if (Path.empty() || Path[0] != '/') {
    ErrorText = "not an absolute path: " + Path;
    return win32::kInvalidName;
  }
  std::string why;
  int err = 0;
  const int fd = OpenCheckedLibrary(Path, &why, &err);
  if (fd < 0) {
    if (err == ENOENT || err == ENOTDIR) {
      ErrorText = Path + ": not found";
      return win32::kModNotFound;
    }
    ErrorText = why.empty() ? Path + ": " + std::strerror(err) : why;
    return err == EACCES ? win32::kAccessDenied : Win32FromErrno(err);
  }
  return Load(fd, Path);
}

uint32_t DynLib::Load(int Fd, const std::string& Path) {
  Close();
  ErrorText.clear();
  int fd = Fd;
  // The loader knows a library by the name it was loaded under: a "/proc/self/fd/N" whose
  // number an earlier library (one the loader keeps after its close) was loaded under
  // would give that library. Such a number is left for another.
  char name[64];
  std::vector<int> spare;
  bool unused = false;
  for (int tries = 0; tries < 64 && fd >= 0 && !unused; ++tries) {
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    void* loaded = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    link_map* map = nullptr;
    // Loaded under another name: the same file loaded before, which the loader rightly gives.
    unused = !loaded || dlinfo(loaded, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name ||
           std::strcmp(map->l_name, name) != 0;
    if (loaded) dlclose(loaded);
    if (!unused) {
      spare.push_back(fd);
      fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    }
  }
  const int dupErr = errno;
  for (int f : spare) close(f);
  if (!unused) {
    if (fd >= 0) close(fd);
    ErrorText = Path + ": " + std::strerror(fd < 0 ? dupErr : EMFILE);
    return Win32FromErrno(fd < 0 ? dupErr : EMFILE);
  }
  Handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!Handle) {
    const char* e = dlerror();
    ErrorText = Path + ": " + (e ? e : "dlopen failed");
    close(fd);
    return win32::kBadExeFormat;
  }
  Fd = fd;
  return 0;
}

void DynLib::Close() {
  if (Handle) dlclose(Handle);
  Handle = nullptr;
  if (Fd >= 0) close(Fd);
  Fd = -1;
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
