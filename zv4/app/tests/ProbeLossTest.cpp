// Zv4, headless, debugs the sample firmware in QEMU behind pvsim, and pvsim is killed
// outright (SIGKILL: no goodbye, its socket file stays). The loss is told once, the
// target commands meanwhile are refused with one line each and claim nothing, and a new
// pvsim on the same folder brings the session back. Every process the test starts is
// ended by its id, also when a check fails.
#include <gtest/gtest.h>

#include <cstring>

#include "Zv4Session.h"

namespace {
using namespace zv4test;

// Either form of the probe: each sees the loss by itself, before the first refused
// command, so no command says it started anything.
class ProbeLoss : public ::testing::TestWithParam<const char*> {};

TEST_P(ProbeLoss, KilledProbeIsReportedOnceRefusedThenResumed) {
  const std::string form = GetParam();
  TempDir home, project, probes;
  chmod(probes.Path().c_str(), 0700);
  WriteSampleProject(home, project);
  // The probe is killed while the script waits at a gate, which opens once Zv4 has seen
  // the loss; it comes back while the script waits at a second gate after the refused
  // commands, which opens once Zv4 has connected to it again. The test follows the script
  // by the trace of each line played ("Keyplay[n]" on stderr). The polls are off, so no
  // request of the debugger's own sees the loss before "g" would.
  const ScriptGate gate(project, "lost.zs"), again(project, "back.zs");
  project.Write("loss.zs", "!a-\n" + gate.Lines());

  PvsimRun first, second;
  ASSERT_TRUE(StartPvsim(&first, probes.Path(), home.File("pvsim1.log"), form)) << TempDir::Read(home.File("pvsim1.log"));
  const std::string dump = home.File("output.txt");
  HeadlessRun zv4(home, project.Path());
  ASSERT_EQ(zv4.Start(ZV4_PROGRAM, {"-zvs=loss.zs"},
                      {"ZV_DEBUG=1", "ZV4_OUTPUT_DUMP=" + dump, "PV_VIRTUAL_DIR=" + probes.Path()}),
            0u);
  ASSERT_TRUE(zv4.WaitForStderr("Zv4: start-up complete", 20000)) << zv4.Stderr();
  ASSERT_TRUE(zv4.WaitForStderr(gate.Reached(), 60000)) << zv4.Stderr();

  ASSERT_EQ(kill(first.Pid, SIGKILL), 0);
  waitpid(first.Pid, nullptr, 0);
  first.Pid = -1;
  // The library sees the end of the connection at once, without a request (its trace
  // line); then the commands play (lines 1-5 of the gate's file).
  ASSERT_TRUE(zv4.WaitForStderr("Pv: connection to", 60000)) << zv4.Stderr();
  ASSERT_TRUE(gate.Open("g\nrd\nb accumulate\nmf 0x2000001c 4 5\nel 0x2000001c 5\n" + again.Lines()));
  // Once the refused commands have run (the script reached the second gate), the probe
  // comes back: the new program takes over the socket file the killed one left. Zv4 finds
  // it and connects again; then the session goes on.
  ASSERT_TRUE(zv4.WaitForStderr(again.Reached(), 60000)) << zv4.Stderr();
  ASSERT_TRUE(StartPvsim(&second, probes.Path(), home.File("pvsim2.log"), form)) << TempDir::Read(home.File("pvsim2.log"));
  ASSERT_TRUE(zv4.WaitForStderr("Zv4: connected again to the probe that arrived", 60000)) << zv4.Stderr();
  ASSERT_TRUE(again.Open("g-\nel 0x2000001c 7\nmf 0x20000020 4 9\nq\n"));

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
  EXPECT_NE(after.find(">mf 0x20000020 4 9\nFill memory 20000020..20000023 with 09\n"), std::string::npos) << after;
}

INSTANTIATE_TEST_SUITE_P(Forms, ProbeLoss, ::testing::Values("", "--driver"),
                         [](const ::testing::TestParamInfo<const char*>& Info) {
                           return std::string(*Info.param ? "Driver" : "Bulk");
                         });

}  // namespace
