/*
 * Runs a program with its home, environment and output files in one folder, and follows it by
 * process id and by polling those files. Start fills Pid, a successful WaitExit sets it back to 0,
 * and the destructor ends the process that Pid still names.
 */
#include "HeadlessRun.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "Process.h"
#include "ProgramStart.h"

HeadlessRun::HeadlessRun(const TempDir& HomeDir, std::string Working)
    : Home(HomeDir), WorkingDir(std::move(Working)) {}

HeadlessRun::~HeadlessRun() {
  if (Pid > 0) EndProcess(Pid, 2000);
}

uint32_t HeadlessRun::Start(const std::string& Program, const std::vector<std::string>& Args,
                            const std::vector<std::string>& ExtraEnv) {
  const int outFd = open(StdoutPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int errFd = open(StderrPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ProcessOptions options;
  options.WorkingDir = WorkingDir;
  options.StdoutFd = outFd;
  options.StderrFd = errFd;
  options.ExtraEnv = {"HOME=" + Home.Path(), "XDG_CONFIG_HOME=" + Home.File("config"),
                      "XDG_DATA_HOME=" + Home.File("data"), "XDG_RUNTIME_DIR=" + Home.Path(),
                      "QT_QPA_PLATFORM=offscreen"};
  options.ExtraEnv.insert(options.ExtraEnv.end(), ExtraEnv.begin(), ExtraEnv.end());
  // If either file cannot be opened, the answer is 5 (access denied) whatever the errno was, and
  // nothing is started.
  const uint32_t result = (outFd < 0 || errFd < 0) ? 5u : StartProcess(Program, Args, &Pid, options);
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
  return result;
}

bool HeadlessRun::WaitForStderr(const std::string& Text, int TimeoutMs) const {
  return WaitForFileText(StderrPath(), Text, TimeoutMs);
}

bool HeadlessRun::WaitExit(int TimeoutMs, int* ExitCode) {
  if (Pid <= 0 || !WaitProcess(Pid, TimeoutMs, ExitCode)) return false;
  // An ended program's id can be given to another process, which the destructor would then end.
  Pid = 0;
  return true;
}

bool HeadlessRun::Signal(int Number, int TimeoutMs, int* ExitCode) {
  // The check on Pid matters: kill with 0 would signal the test's own process group.
  if (Pid <= 0 || kill(Pid, Number) != 0) return false;
  return WaitExit(TimeoutMs, ExitCode);
}

void DefaultEndSignals() {
  sigset_t ending;
  PlatformEndingSignals(&ending);
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction now {};
    // Only an ignore: a handler of the test process's own (a sanitizer's) stays.
    if (sigismember(&ending, s) == 1 && sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
      signal(s, SIG_DFL);
  }
}

bool WaitForFileText(const std::string& Path, const std::string& Text, int TimeoutMs) {
  // Looks before it checks the time, so a timeout of 0 still reads the file once; 50 gives looks
  // at 0, 20, 40 and 60 ms of sleep.
  for (int waited = 0;; waited += 20) {
    if (TempDir::Read(Path).find(Text) != std::string::npos) return true;
    if (waited >= TimeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ProgramAnswer RunToItsEnd(const std::string& Program, const std::vector<std::string>& Args, int TimeoutMs) {
  TempDir home;
  ProgramAnswer answer;
  {
    HeadlessRun run(home, home.Path());
    // A failed start leaves the defaults: Ended false, Code -1, no output.
    if (run.Start(Program, Args) != 0) return answer;
    answer.Ended = run.WaitExit(TimeoutMs, &answer.Code);
  }  // ended by its id when it did not end by itself
  answer.Out = TempDir::Read(home.File("stdout.txt"));
  answer.Err = TempDir::Read(home.File("stderr.txt"));
  return answer;
}
