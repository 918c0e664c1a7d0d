// Every program of the suite answers "--help" with its usage on stdout and exit code 0,
// and does nothing else: no window, no purge, no benchmark, no lock or settings file. Each
// runs with a working folder, HOME and XDG folders of its own that must stay empty, and is
// ended by its id when it does not end by itself.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "Process.h"
#include "TempDir.h"

namespace {

// The entries below Folder, recursively, sorted ("" when it is empty).
std::string Entries(const std::string& Folder) {
  std::vector<std::string> lines;
  DIR* dir = opendir(Folder.c_str());
  if (!dir) return "";
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = Folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      const std::string inner = Entries(path);
      lines.push_back(inner.empty() ? path + "/\n" : inner);
    } else {
      lines.push_back(path + "\n");
    }
  }
  closedir(dir);
  std::sort(lines.begin(), lines.end());
  std::string found;
  for (const std::string& line : lines) found += line;
  return found;
}

std::string Lower(std::string S) {
  for (char& c : S) c = char(std::tolower(static_cast<unsigned char>(c)));
  return S;
}

const char* const kPrograms[] = {"Zv4",    "pvsim",  "qelusbser", "LorUpdate", "LorApp",
                                 "Kandris", "Config", "DrvPurge",  "zvtool",
#ifdef ZV_HAVE_BENCH_FLASH
                                 "bench_flash",
#endif
};

class ProgramHelp : public ::testing::TestWithParam<const char*> {};

TEST_P(ProgramHelp, PrintsUsageAndExitsZeroWithoutSideEffects) {
  // The benchmark is a test instrument: it lies with the test programs, not in bin.
  const std::string folder = std::string(GetParam()) == "bench_flash" ? "/tests/" : "/bin/";
  const std::string program = BinaryDir() + folder + GetParam();
  ASSERT_EQ(access(program.c_str(), X_OK), 0) << program;
  TempDir work, home, out;
  for (const char* sub : {"config", "data", "runtime", "cache"}) mkdir(home.File(sub).c_str(), 0700);
  // A rules folder that holds a file DrvPurge would delete.
  TempDir rules;
  rules.Write("99-qelpluvo.rules", "QelPluvo\n");
  const int stdoutFd = open(out.File("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int stderrFd = open(out.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(stdoutFd, 0);
  ASSERT_GE(stderrFd, 0);
  ProcessOptions options;
  options.WorkingDir = work.Path();
  options.StdoutFd = stdoutFd;
  options.StderrFd = stderrFd;
  options.ExtraEnv = {"HOME=" + home.Path(), "XDG_CONFIG_HOME=" + home.File("config"),
                      "XDG_DATA_HOME=" + home.File("data"), "XDG_RUNTIME_DIR=" + home.File("runtime"),
                      "XDG_CACHE_HOME=" + home.File("cache"), "PV_VIRTUAL_DIR=" + home.File("runtime"),
                      "DRVPURGE_RULES_DIR=" + rules.Path(), "QT_QPA_PLATFORM=offscreen",
                      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home.File("no-bus")};
  pid_t pid = -1;
  ASSERT_EQ(StartProcess(program, {"--help"}, &pid, options), 0u);
  close(stdoutFd);
  close(stderrFd);
  int code = -1;
  // A program that takes the switch for something else runs on (opens its window, waits
  // for a device): it is ended by its id and fails.
  const bool ended = WaitProcess(pid, 30000, &code);
  if (!ended) EndProcess(pid, 1000);
  const std::string shown = TempDir::Read(out.File("stdout"));
  ASSERT_TRUE(ended) << GetParam() << " did not end on --help\n" << shown << TempDir::Read(out.File("stderr"));
  EXPECT_EQ(code, 0) << TempDir::Read(out.File("stderr"));
  EXPECT_EQ(Lower(shown).rfind("usage:", 0), 0u) << shown;
  EXPECT_EQ(Entries(work.Path()), "");
  EXPECT_EQ(Entries(home.Path()), home.File("cache") + "/\n" + home.File("config") + "/\n" + home.File("data") +
                                      "/\n" + home.File("runtime") + "/\n")
      << "files made on --help";
  EXPECT_EQ(access(rules.File("99-qelpluvo.rules").c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramHelp, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<const char*>& Info) { return std::string(Info.param); });

}  // namespace
