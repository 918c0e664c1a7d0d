// pvsim's QEMU options, and the program with a QEMU target: it starts QEMU itself and
// ends it by its process id when it is told to stop, and QEMU does not outlive a pvsim
// that is killed.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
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

TEST_F(PvsimProgram, QemuDoesNotOutliveAKilledPvsim) {
  ASSERT_TRUE(Start({"--qemu", "lm3s6965evb"})) << Pvsim.Output();
  const std::vector<pid_t> Qemu = QemuChildren(Pvsim.Pid());
  ASSERT_EQ(Qemu.size(), 1u);
  ASSERT_EQ(kill(Pvsim.Pid(), SIGKILL), 0);
  EXPECT_EQ(Pvsim.Wait(10000), 128 + SIGKILL);
  const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ProcessAlive(Qemu[0]) && std::chrono::steady_clock::now() < End)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(ProcessAlive(Qemu[0])) << "QEMU " << Qemu[0] << " outlived pvsim";
  if (ProcessAlive(Qemu[0])) EndProcess(Qemu[0], 500);
}

TEST_F(PvsimProgram, AFirmwareQemuCannotTakeEndsPvsimWithAReason) {
  const std::string Bad = Temp.Write("bad.elf", "not an ELF file");
  EXPECT_FALSE(Start({"--qemu", "microbit", "--firmware", Bad}));
  EXPECT_EQ(Pvsim.Wait(10000), 1);
  EXPECT_NE(Pvsim.Output().find("is not an ELF file"), std::string::npos) << Pvsim.Output();
}

}  // namespace
