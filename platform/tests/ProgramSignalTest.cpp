// How the programs of the suite end on the signals a desktop or a terminal sends. A program
// that serves until it is asked to end takes each of SIGTERM, SIGINT, SIGHUP and SIGQUIT as
// its own orderly end: exit code 0, and the names it made (sockets, links) gone. No program
// dies of SIGPIPE (its reader went away) or SIGXFSZ (the file-size limit): the write fails,
// the work goes on, and one line says the output was lost. Each program is signalled when it
// reached a state it shows (a line printed), and ended by its id when a check fails.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HeadlessRun.h"
#include "Process.h"
#include "TempDir.h"

namespace {

std::string BinProgram(const char* Name) { return BinaryDir() + "/bin/" + Name; }

bool NameThere(const std::string& Path) {
  struct stat st;
  return lstat(Path.c_str(), &st) == 0;
}

// The first word of the first line of a file.
std::string FirstWord(const std::string& Path) {
  std::istringstream in(TempDir::Read(Path));
  std::string word;
  in >> word;
  return word;
}

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

TEST(EndSignals, TheVirtualProbeEndsInOrderAndTakesItsSocketsAway) {
  DefaultEndSignals();
  for (const int signal : kEndSignals) {
    SCOPED_TRACE(strsignal(signal));
    TempDir home;
    HeadlessRun pvsim(home, home.Path());
    ASSERT_EQ(pvsim.Start(BinProgram("pvsim"), {"--dir", home.File("probes"), "--probe", "p", "--usb-serial"}), 0u);
    ASSERT_TRUE(WaitForFileText(pvsim.StdoutPath(), " serial ", 20000)) << pvsim.Stderr();
    const std::string socket = FirstWord(pvsim.StdoutPath());
    ASSERT_TRUE(NameThere(socket)) << socket;
    ASSERT_TRUE(NameThere(home.File("probes/p.pvser")));
    int code = -1;
    ASSERT_TRUE(pvsim.Signal(signal, 20000, &code)) << "pvsim did not end";
    EXPECT_EQ(code, 0) << pvsim.Stderr();
    EXPECT_FALSE(NameThere(socket));
    EXPECT_FALSE(NameThere(home.File("probes/p.pvser")));
  }
}

TEST(EndSignals, TheSerialDriverEndsInOrderAndTakesItsPortAway) {
  DefaultEndSignals();
  TempDir probes;
  HeadlessRun pvsim(probes, probes.Path());
  ASSERT_EQ(pvsim.Start(BinProgram("pvsim"), {"--dir", probes.Path(), "--probe", "p", "--usb-serial"}), 0u);
  ASSERT_TRUE(WaitForFileText(pvsim.StdoutPath(), " serial ", 20000)) << pvsim.Stderr();
  for (const int signal : kEndSignals) {
    SCOPED_TRACE(strsignal(signal));
    TempDir home;
    HeadlessRun driver(home, home.Path());
    ASSERT_EQ(driver.Start(BinProgram("qelusbser"), {"--device", probes.File("p.pvser")}), 0u);
    // "COM<n> <link> <terminal>" once the port is there.
    ASSERT_TRUE(WaitForFileText(driver.StdoutPath(), "\n", 20000)) << driver.Stderr();
    std::istringstream line(TempDir::Read(driver.StdoutPath()));
    std::string com, link, terminal;
    line >> com >> link >> terminal;
    ASSERT_TRUE(NameThere(link)) << link;
    int code = -1;
    ASSERT_TRUE(driver.Signal(signal, 20000, &code)) << "qelusbser did not end";
    EXPECT_EQ(code, 0) << driver.Stderr();
    EXPECT_FALSE(NameThere(link)) << link;
    EXPECT_FALSE(NameThere(link + ".ctl"));
  }
}

// The scope's window alone (no session bus): it closes as its close button closes it.
TEST(EndSignals, TheScopeClosesItsWindowInOrder) {
  DefaultEndSignals();
  for (const int signal : kEndSignals) {
    SCOPED_TRACE(strsignal(signal));
    TempDir home;
    HeadlessRun scope(home, home.Path());
    ASSERT_EQ(scope.Start(BinProgram("Kandris"), {},
                          {"ZV_DEBUG=1", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home.File("no-bus")}),
              0u);
    ASSERT_TRUE(scope.WaitForStderr("Kandris: start-up complete", 20000)) << scope.Stderr();
    int code = -1;
    ASSERT_TRUE(scope.Signal(signal, 20000, &code)) << "Kandris did not end";
    EXPECT_EQ(code, 0) << scope.Stderr();
  }
}

// The signal mask of Field ("SigIgn", "SigCgt", "SigBlk" ...) from a /proc status file;
// for every thread of Pid together, ORed.
uint64_t StatusMask(const std::string& StatusFile, const std::string& Field) {
  const std::string status = TempDir::Read(StatusFile);
  const size_t at = status.find("\n" + Field + ":");
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + Field.size() + 2), nullptr, 16);
}
uint64_t SignalMask(pid_t Pid, const std::string& Field) {
  const std::string tasks = "/proc/" + std::to_string(Pid) + "/task";
  uint64_t mask = 0;
  DIR* dir = opendir(tasks.c_str());
  while (dirent* e = dir ? readdir(dir) : nullptr)
    if (e->d_name[0] != '.') mask |= StatusMask(tasks + "/" + e->d_name + "/status", Field);
  if (dir) closedir(dir);
  return mask;
}

// Under nohup (SIGHUP ignored from the start) a closed terminal ends neither the probe nor the
// scope: the signal stays ignored, and the others still end them in order.
TEST(EndSignals, WhatNohupIgnoresStaysIgnored) {
  DefaultEndSignals();
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    const char* Ready;  // on stdout, else on stderr
    bool OnStdout;
  };
  const Case programs[] = {{"pvsim", {"--probe", "p"}, " serial ", true},
                           {"Kandris", {}, "Kandris: start-up complete", false}};
  for (const Case& p : programs) {
    SCOPED_TRACE(p.Name);
    TempDir home;
    HeadlessRun run(home, home.Path());
    std::vector<std::string> args = {BinProgram(p.Name)};
    args.insert(args.end(), p.Args.begin(), p.Args.end());
    if (std::string(p.Name) == "pvsim") args.insert(args.end(), {"--dir", home.File("probes")});
    ASSERT_EQ(run.Start("/usr/bin/nohup", args,
                        {"ZV_DEBUG=1", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home.File("no-bus")}),
              0u);
    ASSERT_TRUE(WaitForFileText(p.OnStdout ? run.StdoutPath() : run.StderrPath(), p.Ready, 20000)) << run.Stderr();
    const uint64_t hup = uint64_t(1) << (SIGHUP - 1);
    EXPECT_EQ(SignalMask(run.Id(), "SigIgn") & hup, hup);
    // Neither caught nor blocked in any thread (a blocked one waits for a sigwait to take it;
    // the thread in sigwait shows it unblocked meanwhile). A thread the C library is creating
    // shows every signal blocked for a moment, the thread that creates it as well: a thread
    // of the program's own that blocks it shows so at every look, and at none while the
    // program is settled.
    EXPECT_EQ(SignalMask(run.Id(), "SigCgt") & hup, 0u);
    uint64_t blocked = SignalMask(run.Id(), "SigBlk") & hup;
    for (int look = 0; blocked && look < 2000; ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      blocked = SignalMask(run.Id(), "SigBlk") & hup;
    }
    EXPECT_EQ(blocked, 0u);
    int code = -1;
    ASSERT_TRUE(run.Terminate(20000, &code));
    EXPECT_EQ(code, 0) << run.Stderr();
  }
}

// Output into a pipe whose reader went away, or into a file past the file-size limit
// (prlimit --fsize): the program runs to its end, and says in one line that its output was
// lost. zvtool's output is its result, so it fails; DrvPurge's result is the purge, which is
// done whole (the file removed, the rules reloaded) and keeps its exit code.
TEST(WriteSignals, NoProgramDiesOfALostReaderOrTheFileSizeLimit) {
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    int Code;
  };
  const std::vector<Case> programs = {
      {"zvtool", {"disasm", "thumb", "0", "00bf00bf00bf00bf00bf00bf00bf00bf00bf00bf00bf00bf"}, 1},
      {"DrvPurge", {}, 0},
  };
  struct Ending {
    const char* Name;
    bool Pipe;  // else a file under a file-size limit
    const char* Reason;
  };
  const Ending endings[] = {{"reader gone", true, "Broken pipe"}, {"file-size limit", false, "File too large"}};
  for (const Case& p : programs) {
    for (const Ending& e : endings) {
      SCOPED_TRACE(std::string(p.Name) + ", " + e.Name);
      TempDir work, rules, bin;
      rules.Write("99-qelpluvo.rules", "QelPluvo\n");
      // A udevadm that leaves an empty file: a mark that is not cut by the size limit.
      const std::string udevadm = bin.Write("udevadm", "#!/bin/sh\n: > \"${0%/*}/reloaded\"\n");
      chmod(udevadm.c_str(), 0755);
      int outFd = -1;
      if (e.Pipe) {
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        close(ends[0]);  // the reader is gone before the first write
        outFd = ends[1];
      } else {
        outFd = open(work.File("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      }
      // stderr into a pipe, which the size limit does not cut.
      int errEnds[2];
      ASSERT_EQ(pipe2(errEnds, O_CLOEXEC), 0);
      const int errFd = errEnds[1];
      ASSERT_GE(outFd, 0);
      ProcessOptions options;
      options.WorkingDir = work.Path();
      options.StdoutFd = outFd;
      options.StderrFd = errFd;
      options.ExtraEnv = {"DRVPURGE_RULES_DIR=" + rules.Path(), "PATH=" + bin.Path() + ":/usr/bin:/bin"};
      std::vector<std::string> args = p.Args;
      std::string program = BinProgram(p.Name);
      if (!e.Pipe) {
        args.insert(args.begin(), {"--fsize=8", program});
        program = "/usr/bin/prlimit";
      }
      pid_t pid = -1;
      ASSERT_EQ(StartProcess(program, args, &pid, options), 0u);
      close(outFd);
      close(errFd);
      int code = -1;
      const bool ended = WaitProcess(pid, 20000, &code);
      if (!ended) EndProcess(pid, 1000);
      ASSERT_TRUE(ended);
      std::string err;
      char buffer[512];
      for (ssize_t n; (n = read(errEnds[0], buffer, sizeof buffer)) > 0;) err.append(buffer, size_t(n));
      close(errEnds[0]);
      EXPECT_EQ(code, p.Code) << "141 is SIGPIPE, 153 SIGXFSZ\n" << err;
      EXPECT_EQ(err, std::string(p.Name) + ": cannot write the output: " + e.Reason + "\n");
      if (std::string(p.Name) == "DrvPurge") {
        EXPECT_FALSE(NameThere(rules.File("99-qelpluvo.rules")));
        EXPECT_TRUE(NameThere(bin.File("reloaded"))) << "the rules were not reloaded";
      }
    }
  }
}

}  // namespace
