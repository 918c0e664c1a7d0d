// How the programs of the suite end on the signals that would end a program: those a desktop
// or a terminal sends and the others of the table (a user's, a timer's, a real-time one, a
// fault's sent by another process ...). A program that serves until it is asked to end takes
// each as its own orderly end: exit code 0, and the names it made (sockets, links) gone. A
// command-line tool ends at once, in one line, leaving no file half-written. No program dies
// of SIGPIPE (its reader went away) or SIGXFSZ (the file-size limit): the write fails, the
// work goes on, and one line says the output was lost. Each program is signalled when it
// reached a state it shows (a line printed, a file made), and ended by its id when a check
// fails.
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

// The signals a desktop or a terminal sends to end a program, and others whose default
// would end it as well: a user's, a timer's, the CPU-time limit's, a real-time one and a
// fault's sent by another process (the whole table takes the same one path, whose own test
// is ProgramEndingTest).
std::vector<int> EndSignals() {
  return {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, SIGRTMIN + 1, SIGSEGV};
}

// The two signals every program ignores by choice: sent first, they must end nothing (the
// ending that follows then says 0, not 141 or 153).
void SendTheIgnoredOnes(pid_t Pid) {
  kill(Pid, SIGPIPE);
  kill(Pid, SIGXFSZ);
}

TEST(EndSignals, TheVirtualProbeEndsInOrderAndTakesItsSocketsAway) {
  DefaultEndSignals();
  for (const int signal : EndSignals()) {
    SCOPED_TRACE(strsignal(signal));
    TempDir home;
    HeadlessRun pvsim(home, home.Path());
    ASSERT_EQ(pvsim.Start(BinProgram("pvsim"), {"--dir", home.File("probes"), "--probe", "p", "--usb-serial"}), 0u);
    ASSERT_TRUE(WaitForFileText(pvsim.StdoutPath(), " serial ", 20000)) << pvsim.Stderr();
    const std::string socket = FirstWord(pvsim.StdoutPath());
    ASSERT_TRUE(NameThere(socket)) << socket;
    ASSERT_TRUE(NameThere(home.File("probes/p.pvser")));
    SendTheIgnoredOnes(pvsim.Id());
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
  for (const int signal : EndSignals()) {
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
    SendTheIgnoredOnes(driver.Id());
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
  for (const int signal : EndSignals()) {
    SCOPED_TRACE(strsignal(signal));
    TempDir home;
    HeadlessRun scope(home, home.Path());
    ASSERT_EQ(scope.Start(BinProgram("Kandris"), {},
                          {"ZV_DEBUG=1", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home.File("no-bus")}),
              0u);
    ASSERT_TRUE(scope.WaitForStderr("Kandris: start-up complete", 20000)) << scope.Stderr();
    SendTheIgnoredOnes(scope.Id());
    int code = -1;
    ASSERT_TRUE(scope.Signal(signal, 20000, &code)) << "Kandris did not end";
    EXPECT_EQ(code, 0) << scope.Stderr();
  }
}


// A command-line tool holds nothing but what it writes: an end request ends it at once, with
// one line and the exit code 128 + the signal's number, and the file it was writing is not
// left half-written. zvtool is held while it writes its output file (its one line of notice
// waits on a stderr pipe that is full); DrvPurge while it waits for udevadm (a stand-in that
// waits on a FIFO).
TEST(EndSignals, ACommandLineToolEndsAtOnceAndLeavesNoFileHalfWritten) {
  DefaultEndSignals();
  for (const int signal : {SIGTERM, SIGUSR1, SIGALRM, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir work;
    const std::string hex = work.Write("in.hex", ":0400000001020304F2\n:00000001FF\n");
    const std::string out = work.Write("out.bin", "the old image");
    ASSERT_EQ(link(out.c_str(), work.File("other-name").c_str()), 0);  // its notice: written as a new file
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    fcntl(err[1], F_SETPIPE_SZ, 4096);
    fcntl(err[1], F_SETFL, O_NONBLOCK);
    const std::string filler(65536, '.');
    const ssize_t filled = write(err[1], filler.data(), filler.size());
    fcntl(err[1], F_SETFL, 0);
    ProcessOptions how;
    how.WorkingDir = work.Path();
    how.StderrFd = err[1];
    pid_t pid = -1;
    ASSERT_EQ(StartProcess(BinProgram("zvtool"), {"sdb", "bin", hex, out}, &pid, how), 0u);
    close(err[1]);
    const auto before = std::set<std::string>{"in.hex", "out.bin", "other-name"};
    for (int look = 0; work.Names() == before && look < 20000; ++look)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(work.Names().size(), 4u) << "the new file being written";
    ASSERT_EQ(kill(pid, signal), 0);
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(n));
    close(err[0]);
    int code = -1;
    const bool ended = WaitProcess(pid, 20000, &code);
    if (!ended) EndProcess(pid, 1000);
    ASSERT_TRUE(ended);
    EXPECT_EQ(code, 128 + signal);
    said.erase(0, size_t(filled > 0 ? filled : 0));
    EXPECT_NE(said.find("zvtool: ended by signal " + std::to_string(signal) + " ("), std::string::npos) << said;
    EXPECT_EQ(work.Names(), before) << "a file left behind";
    EXPECT_EQ(TempDir::Read(out), "the old image");
  }
  {
    TempDir work, rules, bin;
    rules.Write("99-qelpluvo.rules", "QelPluvo\n");
    ASSERT_EQ(mkfifo(bin.File("gate").c_str(), 0600), 0);
    const std::string udevadm = bin.Write("udevadm", "#!/bin/sh\n: > \"${0%/*}/started\"\nexec cat \"${0%/*}/gate\"\n");
    chmod(udevadm.c_str(), 0755);
    HeadlessRun purge(work, work.Path());
    ASSERT_EQ(purge.Start(BinProgram("DrvPurge"), {},
                          {"DRVPURGE_RULES_DIR=" + rules.Path(), "PATH=" + bin.Path() + ":/usr/bin:/bin"}),
              0u);
    for (int look = 0; !NameThere(bin.File("started")) && look < 20000; ++look)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int code = -1;
    const bool ended = purge.Signal(SIGUSR1, 20000, &code);
    const int gate = open(bin.File("gate").c_str(), O_WRONLY | O_CLOEXEC);  // the stand-in ends
    if (gate >= 0) close(gate);
    ASSERT_TRUE(ended);
    EXPECT_EQ(code, 128 + SIGUSR1);
    EXPECT_EQ(purge.Stderr(), "DrvPurge: ended by signal " + std::to_string(SIGUSR1) + " (SIGUSR1)\n");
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
