// Stands in for the firmware-update program: records each start (its working folder and
// its arguments, one per line) in "LorApp.calls" beside itself, and ends; with
// LORAPP_STANDIN_HOLD (a file's path) it first adds a line "start <pid>" to
// "LorApp.starts" and runs until that file exists (a minute at most), so that a test
// decides when the updaters end.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  char self[PATH_MAX] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 2;
  std::string dir = self;
  dir.resize(dir.rfind('/'));
  char cwd[PATH_MAX] = {};
  if (!getcwd(cwd, sizeof cwd)) return 3;
  if (const char* hold = getenv("LORAPP_STANDIN_HOLD")) {
    if (FILE* starts = fopen((dir + "/LorApp.starts").c_str(), "a")) {
      fprintf(starts, "start %d\n", int(getpid()));
      fclose(starts);
    }
    struct stat st;
    for (int i = 0; i < 6000 && stat(hold, &st) != 0; ++i) usleep(10000);
  }
  FILE* f = fopen((dir + "/LorApp.calls.tmp").c_str(), "w");
  if (!f) return 4;
  fprintf(f, "cwd=%s\n", cwd);
  for (int i = 1; i < argc; ++i) fprintf(f, "arg=%s\n", argv[i]);
  fclose(f);
  // Appears whole, so a reader never sees half a record.
  return rename((dir + "/LorApp.calls.tmp").c_str(), (dir + "/LorApp.calls").c_str()) == 0 ? 0 : 5;
}
