// pvsim's QEMU options, and the program with a QEMU target: it starts QEMU itself and
// ends it by its process id when it is told to stop, and QEMU does not outlive a pvsim
// that is killed.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "Process.h"
#include "PvsimOptions.h"
#include "QemuTarget.h"
#include "QemuTestSupport.h"
#include "TempDir.h"

using namespace pvsim;
using namespace qemutest;

namespace {

TEST(PvsimQemuArgs, OptionsSelectTheQemuTargetOfTheProbeNamedLast) {
  qemu::RegisterQemuPvsimOptions();
  qemu::RegisterQemuPvsimOptions();  // once only
  const std::string Elf = SampleElf("lm3s6965evb");
  PvsimConfig C;
  std::string Error;
  ASSERT_TRUE(ParsePvsimArgs({"--probe", "a", "--probe", "b", "--qemu", "lm3s6965evb", "--firmware", Elf},
                             &C, &Error))
      << Error;
  ASSERT_EQ(C.Probes.size(), 2u);
  EXPECT_EQ(C.Probes[0].Model, -1);
  EXPECT_GE(C.Probes[1].Model, 0);
  EXPECT_EQ(C.Probes[1].ModelOptions,
            (ModelOptionValues{{"--qemu", "lm3s6965evb"}, {"--firmware", Elf}}));
  const std::string Usage = PvsimUsage();
  EXPECT_NE(Usage.find("--qemu MACHINE"), std::string::npos);
  EXPECT_EQ(Usage.find("--qemu MACHINE"), Usage.rfind("--qemu MACHINE"));

  const std::vector<std::vector<std::string>> Bad = {
      {"--qemu"},
      {"--qemu", "vexpress-a9"},
      {"--firmware", Elf},
      {"--qemu", "microbit", "--firmware", "/nonexistent.elf"},
      {"--qemu", "microbit", "--qemu-program", "qemu-system-arm"},
      {"--qemu", "microbit", "--qemu-program", "/nonexistent/qemu"},
  };
  for (const auto& Args : Bad) {
    PvsimConfig Out;
    std::string Why;
    EXPECT_FALSE(ParsePvsimArgs(Args, &Out, &Why)) << Args.back();
    EXPECT_FALSE(Why.empty()) << Args.back();
  }
}

// The pvsim program with one QEMU probe; ended by its process id in every case.
class PvsimProgram : public testing::Test {
 protected:
  void SetUp() override { chmod(Temp.Path().c_str(), 0700); }
  bool Start(const std::vector<std::string>& Extra) {
    std::vector<std::string> Args = {"--dir", Temp.File("probes")};
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    return Pvsim.Start(PVSIM_PATH, Args);
  }
  TempDir Temp;
  PvsimProcess Pvsim;
};

TEST_F(PvsimProgram, StartsQemuAndEndsItByItsProcessId) {
  ASSERT_TRUE(Start({"--qemu", "microbit", "--firmware", SampleElf("microbit")})) << Pvsim.Output();
  const std::vector<pid_t> Qemu = QemuChildren(Pvsim.Pid());
  ASSERT_EQ(Qemu.size(), 1u) << "pvsim runs one QEMU of its own";
  EXPECT_EQ(Pvsim.Stop(), 0);
  EXPECT_FALSE(ProcessAlive(Qemu[0]));
}

// The targets of other architectures: each option starts its own QEMU with the sample
// firmware, and pvsim ends it by its process id.
TEST_F(PvsimProgram, OtherArchitecturesRunTheirOwnQemu) {
  struct Case {
    const char* Option;
    const char* Machine;
    const char* Program;
  };
  for (const Case& c : {Case{"--mips-qemu", "mips", "qemu-system-mipsel"},
                        Case{"--xtensa-qemu", "xtensa", "qemu-system-xtensa"}}) {
    ASSERT_TRUE(Start({c.Option, SampleElf(c.Machine)})) << c.Option << "\n" << Pvsim.Output();
    const std::vector<pid_t> Qemu = Children(Pvsim.Pid(), c.Program);
    ASSERT_EQ(Qemu.size(), 1u) << c.Option;
    EXPECT_EQ(Pvsim.Stop(), 0) << c.Option;
    EXPECT_FALSE(ProcessAlive(Qemu[0])) << c.Option;
  }
}

TEST_F(PvsimProgram, QemuDoesNotOutliveAKilledPvsim) {
  ASSERT_TRUE(Start({"--qemu", "lm3s6965evb"})) << Pvsim.Output();
  const std::vector<pid_t> Qemu = QemuChildren(Pvsim.Pid());
  ASSERT_EQ(Qemu.size(), 1u);
  ASSERT_EQ(kill(Pvsim.Pid(), SIGKILL), 0);
  EXPECT_EQ(Pvsim.Wait(10000), 128 + SIGKILL);
  const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a hang guard
  while (ProcessAlive(Qemu[0]) && std::chrono::steady_clock::now() < End)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(ProcessAlive(Qemu[0])) << "QEMU " << Qemu[0] << " outlived pvsim";
  if (ProcessAlive(Qemu[0])) EndProcess(Qemu[0], 500);
}

bool Exists(const std::string& Path) {
  struct stat St;
  return lstat(Path.c_str(), &St) == 0;
}

TEST_F(PvsimProgram, TheNextPvsimCleansWhatAKilledOneLeftButNotWhatALiveOneServes) {
  // QEMU's folders in a runtime folder of this test's own.
  const std::string Runtime = Temp.File("run");
  mkdir(Runtime.c_str(), 0700);
  ScopedEnv Xdg("XDG_RUNTIME_DIR", Runtime.c_str());
  const std::string Probes = Temp.File("probes");

  // A pvsim killed outright leaves its socket file and QEMU's folder.
  ASSERT_TRUE(Start({"--probe", "a", "--qemu", "microbit"})) << Pvsim.Output();
  std::vector<pid_t> Qemu = QemuChildren(Pvsim.Pid());
  ASSERT_EQ(Qemu.size(), 1u);
  const std::string Left = QemuFolder(Qemu[0]);
  ASSERT_EQ(Left.rfind(Runtime + "/pvsim/qemu-", 0), 0u) << Left;
  ASSERT_EQ(kill(Pvsim.Pid(), SIGKILL), 0);
  ASSERT_EQ(Pvsim.Wait(10000), 128 + SIGKILL);
  ASSERT_TRUE(Exists(Probes + "/a.pvsock"));
  ASSERT_TRUE(Exists(Left));

  // A live pvsim with its own QEMU on the same folders.
  PvsimProcess Live;
  ASSERT_TRUE(Live.Start(PVSIM_PATH, {"--dir", Probes, "--probe", "b", "--no-serial-port", "--qemu", "microbit"}))
      << Live.Output();
  Qemu = QemuChildren(Live.Pid());
  ASSERT_EQ(Qemu.size(), 1u);
  const std::string LiveFolder = QemuFolder(Qemu[0]);
  ASSERT_FALSE(LiveFolder.empty());
  EXPECT_FALSE(Exists(Left)) << "the killed pvsim's QEMU folder is cleaned by the next one";

  // Its socket is not taken by another pvsim, nor its QEMU folder removed.
  PvsimProcess Second;
  EXPECT_FALSE(Second.Start(PVSIM_PATH, {"--dir", Probes, "--probe", "b", "--no-serial-port", "--qemu", "microbit"}));
  EXPECT_EQ(Second.Wait(10000), 1);
  EXPECT_NE(Second.Output().find("served by another probe"), std::string::npos) << Second.Output();
  EXPECT_TRUE(Exists(Probes + "/b.pvsock"));
  EXPECT_TRUE(Exists(LiveFolder + "/gdb.sock"));

  // The killed probe's name is free again: its leftover socket file is replaced.
  PvsimProcess Next;
  ASSERT_TRUE(Next.Start(PVSIM_PATH, {"--dir", Probes, "--probe", "a", "--no-serial-port"})) << Next.Output();
  EXPECT_NE(Next.Output().find(Probes + "/a.pvsock serial"), std::string::npos) << Next.Output();
  EXPECT_EQ(Next.Stop(), 0);
  EXPECT_FALSE(Exists(Probes + "/a.pvsock"));

  EXPECT_EQ(Live.Stop(), 0);
  EXPECT_FALSE(ProcessAlive(Qemu[0]));
  EXPECT_FALSE(Exists(LiveFolder)) << "a pvsim that ends removes its QEMU folder";
  EXPECT_FALSE(Exists(Probes + "/b.pvsock"));
}

TEST_F(PvsimProgram, AFirmwareQemuCannotTakeEndsPvsimWithAReason) {
  const std::string Bad = Temp.Write("bad.elf", "not an ELF file");
  EXPECT_FALSE(Start({"--qemu", "microbit", "--firmware", Bad}));
  EXPECT_EQ(Pvsim.Wait(10000), 1);
  EXPECT_NE(Pvsim.Output().find("is not an ELF file"), std::string::npos) << Pvsim.Output();
}

}  // namespace
