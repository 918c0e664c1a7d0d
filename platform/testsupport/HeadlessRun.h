#pragma once
// A program started by a test in a private home: HOME and the XDG folders point into the
// home folder, the working folder is the test's, the toolkit draws off screen, stdout and
// stderr go to "stdout.txt" and "stderr.txt" in the home folder. If a check fails while
// the program still runs, the destructor ends it by its process id.
#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TempDir.h"

class HeadlessRun {
 public:
  HeadlessRun(const TempDir& Home, std::string WorkingDir);
  ~HeadlessRun();
  HeadlessRun(const HeadlessRun&) = delete;
  HeadlessRun& operator=(const HeadlessRun&) = delete;

  // Starts Program with Args; ExtraEnv entries ("NAME=value") come on top. Returns 0 or
  // the Win32 error of the start.
  uint32_t Start(const std::string& Program, const std::vector<std::string>& Args,
                 const std::vector<std::string>& ExtraEnv = {});
  // Waits until stderr holds Text.
  bool WaitForStderr(const std::string& Text, int TimeoutMs) const;
  // Waits for the program to end by itself; true with its exit code.
  bool WaitExit(int TimeoutMs, int* ExitCode);
  // Sends SIGTERM (or Signal) and waits for the program to end; true with its exit code.
  bool Terminate(int TimeoutMs, int* ExitCode) { return Signal(SIGTERM, TimeoutMs, ExitCode); }
  bool Signal(int Number, int TimeoutMs, int* ExitCode);

  pid_t Id() const { return Pid; }  // 0 once it ended
  std::string StdoutPath() const { return Home.File("stdout.txt"); }
  std::string StderrPath() const { return Home.File("stderr.txt"); }
  std::string Stderr() const { return TempDir::Read(StderrPath()); }

 private:
  const TempDir& Home;
  std::string WorkingDir;
  pid_t Pid = 0;
};

// Puts every signal that would end a program (SIGTERM, SIGINT, SIGHUP, SIGQUIT ... the
// table of ProgramStart.h) that the calling test process ignores back at its default, so that the
// programs it starts do not inherit an ignore from whoever started the tests (nohup, a
// shell's background job): a test of their endings calls it first.
void DefaultEndSignals();

// Waits until the file at Path holds Text.
bool WaitForFileText(const std::string& Path, const std::string& Text, int TimeoutMs);

// A program's answer to its command line: run headless in a private home, whether it ended by
// itself within TimeoutMs (it is ended by its id otherwise), its exit code and what it wrote.
struct ProgramAnswer {
  bool Ended = false;
  int Code = -1;
  std::string Out, Err;
};
ProgramAnswer RunToItsEnd(const std::string& Program, const std::vector<std::string>& Args, int TimeoutMs);
