// Zv4, headless, on QEMU's nRF51 (microbit, a Cortex-M0 over SWD) behind pvsim: what the
// commands of other parts and debug modules, and the flash commands, answer there; and what
// the commands that change the target answer once the CPU behind the live probe is dead (its
// QEMU killed). Each says what happened, in one line, and none claims what it did not do.
// Every process the test starts is ended by its id, also when a check fails.
#include <gtest/gtest.h>

#include <QDir>
#include <map>

#include "Zv4Session.h"

namespace {
using namespace zv4test;

class Nrf51Answers : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(Probes.Path().c_str(), 0700);
    ASSERT_TRUE(StartPvsimWith(&Pvsim, Probes.Path(), Logs.File("pvsim.log"), "--qemu microbit"))
        << TempDir::Read(Logs.File("pvsim.log"));
    QDir().mkpath(QString::fromStdString(Home.File("config/Qel A/S")));
    Home.Write("config/Qel A/S/Qel Zorvan 4.ini", "[Preferences]\nFlags=4293853810\n");
    // The nRF51 family named (QEMU's part has no hardware id): its flash is an area.
    Project.Write("Zv4.ini",
                  "[Interface]\nBox=6\nJtagIf=4\nPluvoSerial=4294967295\n\n"
                  "[CPU]\nCpu=6\nMaxAddress=4294967295\nSoc=5\n\n[Debug]\nDebugModule=5\nFlags=60\n");
  }
  // Plays Lines and quits (with OnStarted, once it has run: the script waits at a gate
  // meanwhile); what each command printed, by its line.
  std::map<std::string, std::string> Play(const std::string& Lines, const std::function<void()>& OnStarted = {}) {
    const ScriptGate gate(Project, "started.zs");
    Project.Write("s.zs", "!a-\n" + (OnStarted ? gate.Lines() : "wait 2000\n" + Lines + "q\n"));
    HeadlessRun zv4(Home, Project.Path());
    EXPECT_EQ(zv4.Start(ZV4_PROGRAM, {"-zvs=s.zs"},
                        {"ZV_DEBUG=1", "ZV4_OUTPUT_DUMP=" + Home.File("output.txt"), "PV_VIRTUAL_DIR=" + Probes.Path()}),
              0u);
    EXPECT_TRUE(zv4.WaitForStderr("Keyplay[2]:", 30000)) << zv4.Stderr();
    if (OnStarted) {
      OnStarted();
      EXPECT_TRUE(gate.Open(Lines + "q\n"));
    }
    int code = -1;
    EXPECT_TRUE(zv4.WaitExit(120000, &code)) << "the script did not end Zv4\n" << zv4.Stderr();
    EXPECT_EQ(code, 0);
    Shown = TempDir::Read(Home.File("output.txt"));
    std::map<std::string, std::string> out;
    for (const CommandOutput& c : SplitByCommand(Shown)) out[c.Line] = c.Printed;
    return out;
  }

  TempDir Probes, Logs, Home, Project;
  PvsimRun Pvsim;
  std::string Shown;
};

TEST_F(Nrf51Answers, CommandsOfOtherPartsAndModulesSayWhyNotAndTheFlashHasNoInventedCfiData) {
  const std::map<std::string, std::string> said = Play("g-\n8e\n8i\ndl\ndp\n!8fc 5\n!sdi\n!swdb 1\n!cfi\n");
  const struct {
    const char* Line;
    const char* Answer;
  } kAnswers[] = {
      {"8e", "This command is not available on Cortex-M.\n"},
      {"8i", "This command is not available on Cortex-M.\n"},
      {"dl", "This command is not available on Cortex-M.\n"},
      {"dp", "This command is not available on Cortex-M.\n"},
      {"!8fc 5", "This command is not available on Cortex-M.\n"},
      {"!sdi", "This command is only usable with SDI+ debug module.\n"},
      {"!swdb 1", "SWD break-in test (loop count 1) runs in the window \"SWD Break In\".\n"},
  };
  for (const auto& a : kAnswers) {
    ASSERT_TRUE(said.count(a.Line)) << a.Line << " did not run\n" << Shown;
    EXPECT_EQ(said.at(a.Line), a.Answer) << a.Line;
  }
  // The nRF51's flash is identified by its flash monitor: it has no CFI table to show.
  ASSERT_TRUE(said.count("!cfi")) << Shown;
  const std::string& cfi = said.at("!cfi");
  EXPECT_NE(cfi.find("Area 00000000..0003FFFF:\n"), std::string::npos) << cfi;
  EXPECT_EQ(cfi.find("CFI data begin"), std::string::npos) << cfi;
  EXPECT_NE(cfi.find("No CFI data: the flash did not answer the CFI query.\n"), std::string::npos) << cfi;
}

TEST_F(Nrf51Answers, WithTheCpuDeadBehindTheProbeNothingIsClaimed) {
  // QEMU is killed once Zv4 is connected: the probe stays, the CPU behind it is gone.
  const std::map<std::string, std::string> said = Play("er r0 5\nfe\ndf 20000000 20\n", [this] {
    const std::vector<pid_t> qemu = ChildrenOf(Pvsim.Pid);
    ASSERT_EQ(qemu.size(), 1u);
    ASSERT_EQ(kill(qemu[0], SIGKILL), 0);
    ASSERT_TRUE(WaitGone(qemu[0]));
  });
  for (const char* line : {"er r0 5", "fe", "df 20000000 20"}) ASSERT_TRUE(said.count(line)) << line << "\n" << Shown;
  EXPECT_EQ(said.at("er r0 5").find("set to"), std::string::npos) << said.at("er r0 5");
  EXPECT_NE(said.at("er r0 5").find("Cannot set register R0 (no answer from the target).\n"), std::string::npos)
      << said.at("er r0 5");
  for (const char* claim : {"CPU is running", "Done"}) EXPECT_EQ(said.at("fe").find(claim), std::string::npos) << said.at("fe");
  EXPECT_NE(said.at("fe").find("Cannot access external flash (no answer from the target).\n"), std::string::npos)
      << said.at("fe");
  // The dump says the target did not answer, and its file shows no contents for what it
  // could not read, never zeros or a fill: it ends where the target stopped answering.
  EXPECT_NE(said.at("df 20000000 20").find("Error: the target did not answer; memdump.txt ends at 20000000.\n"),
            std::string::npos)
      << said.at("df 20000000 20");
  const std::string dump = TempDir::Read(Project.File("memdump.txt"));
  EXPECT_EQ(dump.find(" 00"), std::string::npos) << dump;
  EXPECT_EQ(dump.find(" EE"), std::string::npos) << dump;
}

// A core let go on a blank flash (no vector table: nothing it can execute, no HardFault
// handler) locks up: the run says so in one line, the target stays, and a reset brings the
// core back halted at its reset vector.
TEST_F(Nrf51Answers, ALockedUpCoreIsSaidAndAResetBringsItBack) {
  const std::map<std::string, std::string> said = Play("rd\ng\nrd\ner r0 5\n");
  for (const char* line : {"rd", "g", "er r0 5"}) ASSERT_TRUE(said.count(line)) << line << "\n" << Shown;
  EXPECT_NE(said.at("g").find("The CPU is locked up"), std::string::npos) << said.at("g");
  EXPECT_EQ(Shown.find("Target lost"), std::string::npos) << Shown;
  EXPECT_EQ(said.at("rd"), "CPU reset in debug mode.\n") << "the reset after the lockup";
  EXPECT_NE(said.at("er r0 5").find("set to 5"), std::string::npos) << "the halted core takes a register\n"
                                                                    << said.at("er r0 5");
}

}  // namespace
