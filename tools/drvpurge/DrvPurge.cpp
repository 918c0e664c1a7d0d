// DrvPurge: removes the probe's udev rule files (its driver packages on Linux) and asks
// udev to reload its rules. Exit code: 0, or the Win32 error of the last file that could
// not be read or removed.
#include <cstdio>
#include <cstring>

#include "DriverStore.h"
#include "Process.h"
#include "ProgramStart.h"
#include "Win32Error.h"

namespace {
constexpr int kReloadWaitMs = 30000;

// "udevadm control --reload", found through PATH; a note when it is not there.
void ReloadRules() {
  pid_t pid = -1;
  ProcessOptions how;
  how.SearchPath = true;
  if (StartProcess("udevadm", {"control", "--reload"}, &pid, how) != 0) {
    std::printf("udevadm not found: rules not reloaded\n");
    return;
  }
  // A udevadm that does not end (no udev to answer it) is not waited for without end.
  int code = -1;
  if (!WaitProcess(pid, kReloadWaitMs, &code)) {
    EndProcess(pid, 1000);
    std::printf("udevadm did not end within %d s: rules not reloaded\n", kReloadWaitMs / 1000);
    return;
  }
  if (code != 0) std::printf("udevadm could not reload the rules\n");
}

void Usage(std::FILE* To) {
  std::fprintf(To,
               "Usage: DrvPurge [--help]\n"
               "Removes the probe's udev rule files (those naming QelPluvo) from %s\n"
               "(or the folder in $%s) and reloads the udev rules.\n",
               kDefaultRulesFolder, kRulesFolderVariable);
}
}  // namespace

int main(int argc, char** argv) {
  PlatformProgramStart();
  // The program takes no arguments: "--help" explains, anything else is refused before a
  // file is touched.
  if (argc > 1) {
    const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
    if (help && argc == 2) {
      Usage(stdout);
      return 0;
    }
    std::fprintf(stderr, "DrvPurge: unknown argument \"%s\"\n", argv[help ? 2 : 1]);
    Usage(stderr);
    return int(win32::kInvalidParameter);
  }
  // The banner names the program as it is called here: no ".exe" on Linux.
  std::printf("%s v%u.%02u\n", "DrvPurge", 1u, 1u);
  const DriverStore store;
  // The exit code is the error of the last file that could not be read or removed, whatever
  // files came after it: a later readable file does not clear it to 0, so that a purge that
  // left a package behind never ends as a success.
  uint32_t exitCode = 0;
  const std::vector<std::string> files = store.RuleFiles(&exitCode);
  // Every name and path is shown on one line (a name may hold a line break, which would
  // print a line of its own that reads as the program's).
  if (exitCode)
    std::fprintf(stderr, "Cannot list %s: %s\n", ShownName(store.Path()).c_str(), Win32ErrorText(exitCode));
  bool removed = false;
  for (const std::string& name : files) {
    const std::string shown = ShownName(name);
    std::string head, why;
    bool mask = false;
    if (const uint32_t st = store.ReadHead(name, &head, &why, &mask)) {
      std::fprintf(stderr, "Cannot read %s: %s\n", shown.c_str(), why.empty() ? Win32ErrorText(st) : why.c_str());
      exitCode = st;
      continue;
    }
    if (mask) {
      std::printf("Leaving %s: a symbolic link to /dev/null, udev's mask of a rule file\n", shown.c_str());
      continue;
    }
    if (!NamesPackage(head)) continue;
    std::printf("Deleting %s\n", shown.c_str());
    if (const uint32_t st = store.Remove(name)) {
      std::fprintf(stderr, "Cannot delete %s: %s\n", shown.c_str(), Win32ErrorText(st));
      exitCode = st;
      continue;
    }
    removed = true;
  }
  // Output nobody reads any more (a reader that went away) changes nothing of the purge:
  // the rules are reloaded all the same, and one line says the output was lost.
  PlatformOutputWritten("DrvPurge");
  if (removed) ReloadRules();
  PlatformOutputWritten("DrvPurge");
  return int(exitCode);
}
