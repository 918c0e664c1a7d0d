#include "DriverStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "OutsideText.h"
#include "SafeFile.h"
#include "Win32Error.h"

DriverStore::DriverStore() {
  const char* folder = std::getenv(kRulesFolderVariable);
  Folder = folder && *folder ? folder : kDefaultRulesFolder;
}

// Any case, as the system's own file patterns match names.
bool IsRuleFileName(const std::string& Name) {
  static const char kSuffix[] = ".rules";
  const size_t n = sizeof kSuffix - 1;
  return Name.size() > n && strcasecmp(Name.c_str() + Name.size() - n, kSuffix) == 0;
}

bool NamesPackage(const std::string& Text) { return Text.find(kPackageName) != std::string::npos; }

std::vector<std::string> DriverStore::RuleFiles(uint32_t* Error) const {
  std::vector<std::string> names;
  *Error = 0;
  DIR* dir = opendir(Folder.c_str());
  if (!dir) {
    *Error = errno == ENOENT ? uint32_t(win32::kPathNotFound) : Win32FromErrno(errno);
    return names;
  }
  while (dirent* e = readdir(dir))
    if (IsRuleFileName(e->d_name)) names.emplace_back(e->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

namespace {
// The mask of udev: a rule file of this name elsewhere is not applied.
constexpr char kMaskTarget[] = "/dev/null";

// What a name that is no regular file is, looked at without following it; empty when it
// is (by now) a regular file or gone.
std::string NotRegularReason(const std::string& Path, bool* Mask) {
  struct stat st;
  if (lstat(Path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return "Path is a folder";
  std::string what;
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    const ssize_t n = readlink(Path.c_str(), target, sizeof target);
    if (n >= 0 && size_t(n) < sizeof target) {
      const std::string to(target, size_t(n));
      if (to == kMaskTarget) *Mask = true;
      what = "a symbolic link to " + ShownName(to) + ", which is not followed";
    } else {
      what = "a symbolic link, which is not followed";
    }
  } else if (S_ISFIFO(st.st_mode)) {
    what = "a pipe";
  } else if (S_ISSOCK(st.st_mode)) {
    what = "a socket";
  } else {
    what = "a device";
  }
  return "Not a regular file (" + what + ")";
}
}  // namespace

std::string ShownName(const std::string& Name) { return ZvOneLine(std::string_view(Name), kShownNameMax).toStdString(); }

uint32_t DriverStore::ReadHead(const std::string& Name, std::string* Head, std::string* Why, bool* Mask) const {
  Head->clear();
  if (Why) Why->clear();
  if (Mask) *Mask = false;
  const std::string path = Folder + "/" + Name;
  // Looked at before it is opened (the one reader's opener): a FIFO or a device named like a
  // rule file is neither opened nor waited on, a link not followed.
  struct stat st;
  int err = 0;
  const int fd = safefile::OpenPlainFile(path, false, &st, &err);
  if (fd < 0) {
    bool mask = false;
    const bool notRegular = err == safefile::kIsLink || err == safefile::kNotPlainFile || err == safefile::kIsFolder;
    const std::string reason = notRegular ? NotRegularReason(path, &mask) : std::string();
    if (mask) {
      if (Mask) *Mask = true;
      return 0;  // names no package: nothing of ours is left behind
    }
    const uint32_t code = safefile::Win32FromFileError(err);
    if (Why) *Why = !reason.empty() ? reason : notRegular ? safefile::ReadErrorText(err) : Win32ErrorText(code);
    return code;
  }
  uint32_t error = 0;
  if (st.st_size > 0) {
    // The head is small: read into a buffer of its own (a file cut short meanwhile reads
    // short, it does not fault as a mapping of it would).
    Head->resize(std::min<size_t>(size_t(st.st_size), kPackageScanBytes));
    size_t got = 0;
    while (got < Head->size()) {
      const ssize_t n = pread(fd, &(*Head)[got], Head->size() - got, off_t(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = Win32FromErrno(errno);
      if (n <= 0) break;
      got += size_t(n);
    }
    Head->resize(error ? 0 : got);
  }
  close(fd);
  return error;
}

uint32_t DriverStore::Remove(const std::string& Name) const {
  const std::string path = Folder + "/" + Name;
  return unlink(path.c_str()) == 0 ? 0 : Win32FromErrno(errno);
}
