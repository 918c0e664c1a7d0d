// The Zv4 program started headless with "-zvs=FILE": it plays the script to the end
// (spacing, waits, labels and a jump, keys that reach their actions through the shortcut
// map, commands), and the script's "q" ends the program. A temporary home and working
// folder; the program is ended by its process id if a check fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "Process.h"
#include "TempDir.h"

namespace {
struct Running {
  pid_t Pid = 0;
  ~Running() {
    if (Pid > 0) EndProcess(Pid, 2000);
  }
};

TEST(Zv4Script, PlaysToTheEndAndQuits) {
  TempDir home, project;
  // A script whose name has upper-case letters: it is found by its own name.
  std::string script = project.Write("Start Up.ZS",
                                     "; played by the program test\n"
                                     "space 50\n"
                                     ":start\n"
                                     "? Q\n"
                                     "wait 100\n"
                                     "goto later\n"
                                     "? never\n"
                                     ":later\n"
                                     "ctrl+m\n"
                                     "wait 200\n"
                                     "ctrl+s\n"
                                     "wait 200\n"
                                     "q\n");
  std::string out = home.File("stdout.txt"), err = home.File("stderr.txt"), dump = home.File("output.txt");
  int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(outFd, 0);
  ASSERT_GE(errFd, 0);
  ProcessOptions options;
  options.WorkingDir = project.Path();
  options.StdoutFd = outFd;
  options.StderrFd = errFd;
  options.ExtraEnv = {"HOME=" + home.Path(), "XDG_CONFIG_HOME=" + home.File("config"),
                      "XDG_DATA_HOME=" + home.File("data"), "XDG_RUNTIME_DIR=" + home.Path(),
                      "QT_QPA_PLATFORM=offscreen", "ZV_DEBUG=1", "ZV4_OUTPUT_DUMP=" + dump};
  Running zv4;
  ASSERT_EQ(StartProcess(ZV4_PROGRAM, {"-zvs=" + script}, &zv4.Pid, options), 0u);
  close(outFd);
  close(errFd);

  // The script ends the program by itself.
  int code = -1;
  ASSERT_TRUE(WaitProcess(zv4.Pid, 60000, &code)) << "Zv4 did not end\n" << TempDir::Read(err);
  zv4.Pid = 0;
  EXPECT_EQ(code, 0) << TempDir::Read(err);

  std::string shown = TempDir::Read(dump);
  EXPECT_NE(shown.find("Running script \"" + script + "\"\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find(">? q\nFormat: q \n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("never"), std::string::npos) << "the jump skipped a line\n" << shown;
  EXPECT_NE(shown.find("\nMemory map:\nHighest Address: 0x"), std::string::npos) << "Ctrl+M reached its action\n"
                                                                                  << shown;
  EXPECT_NE(shown.find("\nOptions: not available in this build.\n"), std::string::npos)
      << "Ctrl+S reached the Options action\n"
      << shown;
  EXPECT_EQ(shown.substr(shown.size() - 17), ">q\n-- GoodBye --\n") << shown;
  // The lines were played in order, as the debug trace shows.
  std::string trace = TempDir::Read(err);
  size_t first = trace.find("Keyplay[1]:"), last = trace.find("Keyplay[13]:");
  EXPECT_NE(first, std::string::npos) << trace;
  EXPECT_NE(last, std::string::npos) << trace;
  EXPECT_LT(first, last);
  EXPECT_EQ(trace.find("Keyplay[7]:"), std::string::npos) << "line 7 was jumped over";
}

TEST(Zv4Script, AMissingScriptIsReportedAndTheProgramGoesOn) {
  TempDir home, project;
  std::string dump = home.File("output.txt"), err = home.File("stderr.txt");
  int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(errFd, 0);
  ProcessOptions options;
  options.WorkingDir = project.Path();
  options.StderrFd = errFd;
  options.ExtraEnv = {"HOME=" + home.Path(), "XDG_CONFIG_HOME=" + home.File("config"),
                      "XDG_DATA_HOME=" + home.File("data"), "XDG_RUNTIME_DIR=" + home.Path(),
                      "QT_QPA_PLATFORM=offscreen", "ZV_DEBUG=1", "ZV4_OUTPUT_DUMP=" + dump};
  Running zv4;
  ASSERT_EQ(StartProcess(ZV4_PROGRAM, {"-zvs=" + project.File("start.zs")}, &zv4.Pid, options), 0u);
  close(errFd);
  bool started = false;
  for (int waited = 0; waited < 20000 && !started; waited += 20) {
    started = TempDir::Read(err).find("Zv4: start-up complete") != std::string::npos;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(started) << TempDir::Read(err);
  ASSERT_EQ(kill(zv4.Pid, SIGTERM), 0);
  int code = -1;
  ASSERT_TRUE(WaitProcess(zv4.Pid, 20000, &code));
  zv4.Pid = 0;
  EXPECT_EQ(code, 0);
  EXPECT_NE(TempDir::Read(dump).find("Running script \"" + project.File("start.zs") +
                                     "\"\nCannot open file: 0x2=The system cannot find the file specified.\n"),
            std::string::npos)
      << TempDir::Read(dump);
}
}  // namespace
