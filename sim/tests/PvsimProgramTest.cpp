// The pvsim command line, and the program itself: it serves the probes it was asked for
// and removes their socket files when it is told to stop.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "Process.h"
#include "PvsimOptions.h"
#include "RawClient.h"
#include "SparseTarget.h"
#include "TempDir.h"

using namespace pvsim;
using pvsim::test::RawClient;
using pvsim::test::Words;

namespace {

// A failed parse is recorded with the parser's own message, but the config is still returned, so
// the caller's checks run on it as well.
PvsimConfig Parse(std::vector<std::string> Args) {
  PvsimConfig C;
  std::string Error;
  EXPECT_TRUE(ParsePvsimArgs(Args, &C, &Error)) << Error;
  return C;
}

// Options given ahead of the first --probe go to a probe named pvsim0, which is why two --probe
// options make three probes here. StartProbeSetsTheModelUp shows the other side: --dir alone adds
// no such probe, so index 0 is the first one named.
TEST(PvsimArgs, OptionsApplyToTheProbeNamedLast) {
  PvsimConfig C = Parse({"--dir", "/x", "--serial", "0x42", "--probe", "b", "--driver", "--protocol", "0x100",
                         "--fault", "lose,cmd=9", "--fault", "busy", "--probe", "c", "--no-serial-port",
                         "--link-date", "2403211405", "--assert", "main.c@77", "--exception", "1,2,3,4"});
  EXPECT_EQ(C.Dir, "/x");
  ASSERT_EQ(C.Probes.size(), 3u);
  EXPECT_EQ(C.Probes[0].Options.Name, "pvsim0");
  EXPECT_EQ(C.Probes[0].Serial, 0x42u);
  EXPECT_EQ(C.Probes[0].Options.Class, 3u);
  EXPECT_EQ(C.Probes[1].Options.Name, "b");
  EXPECT_EQ(C.Probes[1].Options.Class, 2u);
  EXPECT_EQ(C.Probes[1].Protocol, 0x100u);
  ASSERT_EQ(C.Probes[1].Faults.size(), 2u);
  EXPECT_EQ(C.Probes[1].Faults[0].Command, 9);
  EXPECT_FALSE(C.Probes[2].Options.SerialPort);
  // Each pair of decimal digits becomes one byte with the same hex digits: 2403211405 is stored as
  // 24 03 21 14 05.
  EXPECT_EQ(*C.Probes[2].LinkDate, (std::vector<uint8_t>{0x24, 0x03, 0x21, 0x14, 0x05}));
  EXPECT_EQ(C.Probes[2].Assertion->first, "main.c");
  EXPECT_EQ(C.Probes[2].Assertion->second, 77u);
  EXPECT_EQ(*C.Probes[2].Exception, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(Parse({}).Probes.size(), 1u);
  EXPECT_TRUE(Parse({"--help"}).Help);
}

TEST(PvsimArgs, BadInputIsRefusedWithAReason) {
  // Near misses sit beside plain nonsense: 0x10000 is one more than 16 bits hold, 24032114 has
  // eight digits instead of ten, 24O3211405 has a letter O among its digits, and --exception gets
  // three numbers instead of four.
  const std::vector<std::vector<std::string>> Bad = {
      {"--serial"}, {"--serial", "x"}, {"--serial", "-1"}, {"--lor-version", "0x10000"},
      {"--fault", "melt"}, {"--link-date", "24032114"}, {"--link-date", "24O3211405"},
      {"--assert", "main.c"}, {"--assert", "a-very-long-name.c@1"}, {"--exception", "1,2,3"},
      {"--probe", "a", "--probe", "a"}, {"--frobnicate"},
  };
  for (const auto& Args : Bad) {
    PvsimConfig C;
    std::string Error;
    EXPECT_FALSE(ParsePvsimArgs(Args, &C, &Error)) << Args[0];
    EXPECT_FALSE(Error.empty()) << Args[0];
  }
}

TEST(PvsimArgs, StartProbeSetsTheModelUp) {
  TempDir Temp;
  PvsimConfig C = Parse({"--dir", Temp.File("p"), "--probe", "a", "--probe", "b", "--serial", "7",
                         "--label", "X_V9", "--idcode", "0x3F", "--lor-version", "0x1FF"});
  std::string Error;
  auto A = StartProbe(C, 0, &Error);
  auto B = StartProbe(C, 1, &Error);
  ASSERT_TRUE(A && B) << Error;
  // Probe a was given no --serial; the 7 stands after --probe b and must not reach it.
  EXPECT_EQ(A->With([](ProbeModel& M) { return M.Serial; }), 0x1000u);
  B->With([](ProbeModel& M) {
    EXPECT_EQ(M.Serial, 7u);
    EXPECT_EQ(M.Updater().LorVersion, 0x1FF);
    EXPECT_EQ(M.Updater().Slots[M.Updater().Current].Label, "X_V9");
    EXPECT_EQ(M.Sparse()->Tap().GetIdCode(), 0x3Fu);
  });
}

// Runs the real program as a child process. Its standard output comes back through a pipe, which
// tells the test when both sockets can be connected to.
TEST(PvsimProgram, ServesUntilTerminatedAndCleansUp) {
  TempDir Temp;
  std::string Dir = Temp.File("probes");
  int Pipe[2];
  ASSERT_EQ(pipe2(Pipe, O_CLOEXEC), 0);
  ProcessOptions O;
  O.StdoutFd = Pipe[1];
  pid_t Pid = 0;
  ASSERT_EQ(StartProcess(PVSIM_PATH, {"--dir", Dir, "--probe", "one", "--serial", "0x11", "--probe", "two",
                                      "--driver", "--serial", "0x22", "--fault", "busy"},
                         &Pid, O),
            0u);
  // With the parent's write end closed, a program that exits early ends the pipe and the loop
  // below stops at once instead of waiting out its five seconds.
  close(Pipe[1]);
  // A failing ASSERT returns from the test early; this destructor then ends the child so that it
  // doesn't outlive the test.
  struct Ender {
    pid_t Pid;
    ~Ender() {
      if (Pid) EndProcess(Pid);
    }
  } End{Pid};

  // The program names each probe once it is ready.
  std::string Out;
  pollfd P{Pipe[0], POLLIN, 0};
  // One read may bring half a line or both lines, so newlines are counted over all the text so
  // far.
  while (std::count(Out.begin(), Out.end(), '\n') < 2 && poll(&P, 1, 5000) > 0) {
    char Buf[512];
    ssize_t N = read(Pipe[0], Buf, sizeof Buf);
    if (N <= 0) break;
    Out.append(Buf, size_t(N));
  }
  close(Pipe[0]);
  EXPECT_NE(Out.find(Dir + "/one.pvsock serial 00000011 port /dev/pts/"), std::string::npos) << Out;
  EXPECT_NE(Out.find(Dir + "/two.pvsock serial 00000022"), std::string::npos) << Out;

  RawClient One, Two;
  ASSERT_TRUE(One.Connect(Dir + "/one.pvsock"));
  EXPECT_STREQ(One.Identify()->Serial, "00000011");
  ASSERT_EQ(One.Open(), 0);
  ASSERT_TRUE(One.SendPacket({kPvCmdVersion, 5, {}}));
  auto R = One.ReceiveTransfer(2000);
  ASSERT_TRUE(R);
  // Command, sequence 5 and payload length 8 in two bytes, then two little-endian words: version
  // 0x106 and serial 0x11.
  EXPECT_EQ(*R, (std::vector<uint8_t>{kPvCmdVersion, 5, 8, 0, 6, 1, 0, 0, 0x11, 0, 0, 0}));
  ASSERT_TRUE(Two.Connect(Dir + "/two.pvsock"));
  EXPECT_EQ(Two.Identify()->Class, 2u);
  EXPECT_EQ(Two.Open(), 5);  // the fault from the command line
  // The busy fault, given without a count, refuses a single open.
  EXPECT_EQ(Two.Open(), 0);

  // Both clients are still connected here, so the program has to stop with open connections.
  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  int Code = -1;
  ASSERT_TRUE(WaitProcess(Pid, 5000, &Code));
  // The child has been waited for and its process number may be used again, so Ender must not act
  // on it.
  End.Pid = 0;
  EXPECT_EQ(Code, 0);
  struct stat St;
  EXPECT_NE(lstat((Dir + "/one.pvsock").c_str(), &St), 0);
  EXPECT_NE(lstat((Dir + "/two.pvsock").c_str(), &St), 0);
}

// The exit code tells the two refusals apart: 2 for a bad command line, 1 for a folder the program
// won't serve from.
TEST(PvsimProgram, RefusesBadArgumentsAndAnUnsafeFolder) {
  TempDir Temp;
  int Code = -1;
  pid_t Pid = 0;
  ProcessOptions Quiet;
  Quiet.StderrFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_EQ(StartProcess(PVSIM_PATH, {"--bogus"}, &Pid, Quiet), 0u);
  ASSERT_TRUE(WaitProcess(Pid, 5000, &Code));
  EXPECT_EQ(Code, 2);
  ASSERT_EQ(mkdir(Temp.File("wide").c_str(), 0777), 0);
  // mkdir's mode is cut down by the umask (0777 becomes 0755 under 022), so the wide mode is set
  // again explicitly.
  chmod(Temp.File("wide").c_str(), 0777);
  ASSERT_EQ(StartProcess(PVSIM_PATH, {"--dir", Temp.File("wide")}, &Pid, Quiet), 0u);
  ASSERT_TRUE(WaitProcess(Pid, 5000, &Code));
  EXPECT_EQ(Code, 1);
  close(Quiet.StderrFd);
}

}  // namespace
