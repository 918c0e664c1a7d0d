// Zv4, headless, debugs the sample firmware in QEMU behind pvsim, and pvsim is killed
// outright (SIGKILL: no goodbye, its socket file stays). The loss is told once, the
// target commands meanwhile are refused with one line each and claim nothing, and a new
// pvsim on the same folder brings the session back. Every process the test starts is
// ended by its id, also when a check fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "HeadlessRun.h"
#include "Process.h"

namespace {

struct PvsimRun {
  pid_t Pid = -1;
  ~PvsimRun() { End(); }
  void End() {
    if (Pid > 0) EndProcess(Pid, 2000);
    Pid = -1;
  }
};

// Starts pvsim with QEMU on Folder and waits for its socket file; its lines go to Log.
// Form: "" for the bulk form, "--driver" for the shared-ring (kernel-driver) form.
bool StartPvsim(PvsimRun* Run, const std::string& Folder, const std::string& Log,
                const std::string& Form) {
  const std::string command = std::string("exec '") + PVSIM_PROGRAM + "' --dir '" + Folder +
                              "' --no-serial-port " + Form + " --qemu lm3s6965evb --firmware '" +
                              SAMPLE_ELF + "' > '" + Log + "' 2>&1";
  if (StartProcess("/bin/sh", {"-c", command}, &Run->Pid) != 0) return false;
  for (int i = 0; i < 200; ++i) {
    if (TempDir::Read(Log).find("serial") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

size_t Count(const std::string& Text, const std::string& Part) {
  size_t n = 0;
  for (size_t at = 0; (at = Text.find(Part, at)) != std::string::npos; at += Part.size()) ++n;
  return n;
}

// Either form of the probe: each sees the loss by itself, before the first refused
// command, so no command says it started anything.
class ProbeLoss : public ::testing::TestWithParam<const char*> {};

TEST_P(ProbeLoss, KilledProbeIsReportedOnceRefusedThenResumed) {
  const std::string form = GetParam();
  TempDir home, project, probes;
  chmod(probes.Path().c_str(), 0700);
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(home.File("config/Qel A/S"))));
  home.Write("config/Qel A/S/Qel Zorvan 4.ini",
             "[Preferences]\nFlags=4293853810\nPluginFolders=" SESSION_PLUGIN_DIR "\n");
  project.Write("Zv4.ini", std::string("[Interface]\nBox=6\nJtagIf=4\nPluvoSerial=4294967295\n\n"
                                       "[CPU]\nCpu=6\nMaxAddress=4294967295\n\n"
                                       "[Debug]\nDebugModule=5\nFlags=60\n\n"
                                       "[Files]\nFiles\\1\\Flags=7\nFiles\\1\\Format=3\nFiles\\1\\Name=") +
                               SAMPLE_ELF + "\nFiles\\size=1\n");
  // The probe is killed during the first wait and back during the second. The test
  // follows the script by the trace of each line played ("Keyplay[n]" on stderr). The
  // polls are off, so no request of the debugger's own sees the loss before "g" would.
  project.Write("loss.zs",
                "!a-\nwait 3000\n"
                "g\nrd\nb accumulate\nmf 0x2000001c 4 5\nel 0x2000001c 5\n"
                "wait 7000\n"
                "g-\nel 0x2000001c 7\nmf 0x20000020 4 9\nq\n");

  PvsimRun first, second;
  ASSERT_TRUE(StartPvsim(&first, probes.Path(), home.File("pvsim1.log"), form)) << TempDir::Read(home.File("pvsim1.log"));
  const std::string dump = home.File("output.txt");
  HeadlessRun zv4(home, project.Path());
  ASSERT_EQ(zv4.Start(ZV4_PROGRAM, {"-zvs=loss.zs"},
                      {"ZV_DEBUG=1", "ZV4_OUTPUT_DUMP=" + dump, "PV_VIRTUAL_DIR=" + probes.Path()}),
            0u);
  ASSERT_TRUE(zv4.WaitForStderr("Zv4: start-up complete", 20000)) << zv4.Stderr();
  ASSERT_TRUE(zv4.WaitForStderr("Keyplay[2]:", 20000)) << zv4.Stderr();  // the first wait began

  ASSERT_EQ(kill(first.Pid, SIGKILL), 0);
  waitpid(first.Pid, nullptr, 0);
  first.Pid = -1;
  // The library sees the end of the connection at once, without a request (its trace
  // line), before the first wait ends.
  ASSERT_TRUE(zv4.WaitForStderr("Pv: connection to", 5000)) << zv4.Stderr();
  // Once the refused commands have run (the second wait began), the probe comes back:
  // the new program takes over the socket file the killed one left.
  ASSERT_TRUE(zv4.WaitForStderr("Keyplay[8]:", 20000)) << zv4.Stderr();
  ASSERT_TRUE(StartPvsim(&second, probes.Path(), home.File("pvsim2.log"), form)) << TempDir::Read(home.File("pvsim2.log"));

  int code = -1;
  ASSERT_TRUE(zv4.WaitExit(40000, &code)) << "the script did not quit Zv4\n" << zv4.Stderr();
  EXPECT_EQ(code, 0);
  second.End();
  const std::string shown = TempDir::Read(dump);
  const size_t lost = shown.find("ICE lost.\n");
  ASSERT_NE(lost, std::string::npos) << shown;
  EXPECT_EQ(Count(shown, "ICE lost."), 1u) << shown;
  // Between the loss and the return, each target command is answered by the one refusal.
  const size_t back = shown.find("ICE present.\n", lost);
  ASSERT_NE(back, std::string::npos) << shown;
  const std::string meanwhile = shown.substr(lost, back - lost);
  const char* refusal = "Cannot access ICE: Device connection lost.\n";
  for (const char* command : {">g\n", ">rd\n", ">b accumulate\n", ">mf 0x2000001c 4 5\n", ">el 0x2000001c 5\n"}) {
    const size_t at = meanwhile.find(command);
    ASSERT_NE(at, std::string::npos) << command << " is not in\n" << meanwhile;
    EXPECT_EQ(meanwhile.compare(at + strlen(command), strlen(refusal), refusal), 0) << meanwhile;
  }
  EXPECT_EQ(Count(meanwhile, refusal), 5u) << meanwhile;
  for (const char* claim : {"Starting CPU", "CPU reset", "Set breakpoint", "g_counter =", "Write ", "CPU is running"})
    EXPECT_EQ(meanwhile.find(claim), std::string::npos) << claim << " in\n" << meanwhile;
  // Back: the session goes on where the new probe is.
  const std::string after = shown.substr(back);
  EXPECT_NE(after.find(">el 0x2000001c 7\nWrite 2000001C: 0x00000007\n"), std::string::npos) << after;
  EXPECT_NE(after.find(">mf 0x20000020 4 9\nFill memory 20000020..20000024 with 09\n"), std::string::npos) << after;
}

INSTANTIATE_TEST_SUITE_P(Forms, ProbeLoss, ::testing::Values("", "--driver"),
                         [](const ::testing::TestParamInfo<const char*>& Info) {
                           return std::string(*Info.param ? "Driver" : "Bulk");
                         });

}  // namespace
