// Zv4, headless, debugs the sample firmware in QEMU behind a pvsim whose every reply carries
// a time note no target can give (pvsim's fault "time-note": 2^63 ns not lived, or twice the
// host time since the open): the notes may slow Zv4's clock, never stop it. A stop at a
// breakpoint is seen ("wait stop" goes on), and SIGTERM in the middle of a long fill ends Zv4
// in order within 10 s. Every process the test starts is ended by its id, also when a check
// fails.
#include <gtest/gtest.h>

#include <chrono>

#include "Zv4Session.h"

namespace {
using namespace zv4test;
using Clock = std::chrono::steady_clock;

class HostileTimeNote : public ::testing::TestWithParam<const char*> {};

TEST_P(HostileTimeNote, StopsAreSeenAndSigtermIsServedDuringAFill) {
  DefaultEndSignals();
  TempDir home, project, probes;
  chmod(probes.Path().c_str(), 0700);
  WriteSampleProject(home, project);
  const ScriptGate stopped(project, "stopped.zs");
  project.Write("main.zs", "rd\nb accumulate\ng\nwait stop\n" + stopped.Lines());
  PvsimRun pvsim;
  ASSERT_TRUE(StartPvsimWith(&pvsim, probes.Path(), home.File("pvsim.log"),
                             std::string("--qemu lm3s6965evb --firmware '") + SAMPLE_ELF +
                                 "' --fault time-note,times=forever" + GetParam()))
      << TempDir::Read(home.File("pvsim.log"));
  const std::string dump = home.File("output.txt");
  HeadlessRun zv4(home, project.Path());
  ASSERT_EQ(zv4.Start(ZV4_PROGRAM, {"-zvs=main.zs"},
                      {"ZV_DEBUG=1", "ZV4_OUTPUT_DUMP=" + dump, "PV_VIRTUAL_DIR=" + probes.Path()}),
            0u);
  // The breakpoint's stop is seen by the polls: the script goes on past "wait stop" (which
  // gives up after 120 s when it is not).
  ASSERT_TRUE(zv4.WaitForStderr(stopped.Reached(), 90000)) << zv4.Stderr();

  // A fill over the first 256 MB of the address space (most of it answers nothing) runs long;
  // the script's next line waits for it. SIGTERM then ends Zv4 in order, and soon.
  ASSERT_TRUE(stopped.Open("mf 0 fffffff\n.target\nq\n"));
  ASSERT_TRUE(zv4.WaitForStderr("Zv4: waits for \"mf\" to end", 90000)) << zv4.Stderr();
  const auto asked = Clock::now();
  int code = -1;
  ASSERT_TRUE(zv4.Terminate(10000, &code)) << "still running 10 s after SIGTERM\n" << zv4.Stderr();
  EXPECT_EQ(code, 0);
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(10));
  const std::string shown = TempDir::Read(dump);
  EXPECT_NE(shown.find(">g\nStarting CPU.\nReached breakpoint at "), std::string::npos) << shown;
  EXPECT_EQ(shown.find("did not stop"), std::string::npos) << shown;
  EXPECT_NE(shown.find(">mf 0 fffffff\nFill memory 0..FFFFFFE with 00.01.02.03 etc.\n"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("\nStopped: 0x"), std::string::npos) << shown;
  EXPECT_EQ(shown.find(">.target"), std::string::npos) << "a line played after the signal\n" << shown;
}

INSTANTIATE_TEST_SUITE_P(Notes, HostileTimeNote, ::testing::Values("", ",param=2"),
                         [](const ::testing::TestParamInfo<const char*>& Info) {
                           return std::string(*Info.param ? "TwiceTheTimeSinceTheOpen" : "TwoToThe63Ns");
                         });

}  // namespace
