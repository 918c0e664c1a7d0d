// DrvPurge: removes the probe's udev rule files (its driver packages on Linux) and asks
// udev to reload its rules. Exit code: 0, or the Win32 error of the last file that could
// not be read or removed.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "DriverStore.h"
#include "Win32Error.h"

extern char** environ;

namespace {
// "udevadm control --reload", found through PATH; a note when it is not there.
void ReloadRules() {
  char* const argv[] = {const_cast<char*>("udevadm"), const_cast<char*>("control"),
                        const_cast<char*>("--reload"), nullptr};
  pid_t pid;
  const int rc = posix_spawnp(&pid, "udevadm", nullptr, nullptr, argv, environ);
  if (rc != 0) {
    std::printf("udevadm not found: rules not reloaded\n");
    return;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("udevadm could not reload the rules\n");
}
}  // namespace

int main() {
  std::printf("%s v%u.%02u\n", "DrvPurge", 1u, 1u);
  const DriverStore store;
  uint32_t exitCode = 0;
  const std::vector<std::string> files = store.RuleFiles(&exitCode);
  if (exitCode) std::fprintf(stderr, "Cannot list %s: %s\n", store.Path().c_str(), Win32ErrorText(exitCode));
  bool removed = false;
  for (const std::string& name : files) {
    std::string head;
    if (const uint32_t st = store.ReadHead(name, &head)) {
      std::fprintf(stderr, "Cannot read %s: %s\n", name.c_str(), Win32ErrorText(st));
      exitCode = st;
      continue;
    }
    if (!NamesPackage(head)) continue;
    std::printf("Deleting %s\n", name.c_str());
    if (const uint32_t st = store.Remove(name)) {
      std::fprintf(stderr, "Cannot delete %s: %s\n", name.c_str(), Win32ErrorText(st));
      exitCode = st;
      continue;
    }
    removed = true;
  }
  std::fflush(stdout);
  if (removed) ReloadRules();
  return int(exitCode);
}
