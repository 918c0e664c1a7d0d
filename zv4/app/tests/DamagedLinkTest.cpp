// Zv4, headless, on the virtual probe's Cortex-M model behind a damaged link (sim's
// LinkRelay): from a point on, every N-th reply of the probe comes cut short, padded,
// misnumbered or not at all. Each command and each refresh of the memory window then fails
// once, with one line, instead of waiting out a time-out byte by byte; a fill says whether
// its bytes are there; and the session still answers, and ends in order within 10 s on "q"
// and on SIGTERM. Every process the test starts is ended by its id, also when a check fails.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "CortexTarget.h"
#include "ElfImage.h"
#include "LinkRelay.h"
#include "VirtualProbe.h"
#include "Zv4Session.h"

namespace {
using namespace zv4test;
using Clock = std::chrono::steady_clock;

struct Damage {
  pvsim::LinkDamage Kind;
  uint32_t Every;
  bool Quit;  // ended by "q" (else by SIGTERM)
};

void PrintTo(const Damage& D, std::ostream* Out) {
  *Out << pvsim::LinkDamageName(D.Kind) << " every " << D.Every << (D.Quit ? ", q" : ", SIGTERM");
}

class DamagedLink : public ::testing::TestWithParam<Damage> {};

constexpr uint32_t kFill = 0x20000000, kFillLength = 0x2000;

TEST_P(DamagedLink, EveryOperationFailsOnceAndTheSessionEndsInOrder) {
  const Damage damage = GetParam();
  DefaultEndSignals();
  TempDir home, project, probes, relayed;
  chmod(probes.Path().c_str(), 0700);
  chmod(relayed.Path().c_str(), 0700);
  WriteSampleProject(home, project);

  // The probe in this process: the Cortex-M3 model with the sample in its memory.
  std::string error;
  auto target = std::make_unique<pvsim::cortexm::CortexTarget>(pvsim::cortexm::CortexM3());
  ASSERT_TRUE(pvsim::LoadElfImage(SAMPLE_ELF, target->Memory(pvsim::MemSpace::Swd), &error)) << error;
  target->PowerOnReset();
  pvsim::ProbeOptions options;
  options.Dir = probes.Path();
  options.SerialPort = false;
  auto probe = pvsim::VirtualProbe::Start(options, &error, std::move(target));
  ASSERT_TRUE(probe) << error;
  pvsim::RelayOptions link;
  link.Probe = probe->SocketPath();
  link.Dir = relayed.Path();
  link.Every = 0;  // whole until the session is up
  auto relay = pvsim::LinkRelay::Start(link, &error);
  ASSERT_TRUE(relay) << error;

  // The session comes up through the relay whole; at the first gate the link is damaged,
  // then a memory window, a fill and a write run over it, and the second gate waits while
  // the window refreshes.
  const ScriptGate damaged(project, "damaged.zs"), end(project, "end.zs");
  project.Write("main.zs", "v 20000000 100\n" + damaged.Lines());
  const std::string dump = home.File("output.txt");
  HeadlessRun zv4(home, project.Path());
  ASSERT_EQ(zv4.Start(ZV4_PROGRAM, {"-zvs=main.zs"},
                      {"ZV_DEBUG=1", "ZV4_OUTPUT_DUMP=" + dump, "PV_VIRTUAL_DIR=" + relayed.Path()}),
            0u);
  ASSERT_TRUE(zv4.WaitForStderr(damaged.Reached(), 60000)) << zv4.Stderr();
  relay->Arm(damage.Kind, damage.Every);
  ASSERT_TRUE(damaged.Open("mf 20000000 2000 11\nel 20000010 12345678\n" + end.Lines()));
  ASSERT_TRUE(zv4.WaitForStderr(end.Reached(), 120000)) << zv4.Stderr();
  EXPECT_GT(relay->Damaged(), 0u);

  // The ending, counted from its request: the signal, or "q" as the script plays it (the
  // script's lines take their turns with the polls, each of which may wait out a time-out).
  int code = -1;
  if (damage.Quit) ASSERT_TRUE(end.Open("q\n"));
  if (damage.Quit) ASSERT_TRUE(zv4.WaitForStderr("c=\"q\"", 60000)) << zv4.Stderr();
  const auto asked = Clock::now();
  if (damage.Quit) {
    ASSERT_TRUE(zv4.WaitExit(10000, &code)) << "still running 10 s after q\n" << zv4.Stderr();
  } else {
    ASSERT_TRUE(zv4.Terminate(10000, &code)) << "still running 10 s after SIGTERM\n" << zv4.Stderr();
  }
  EXPECT_EQ(code, 0);
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(10));

  // Each command said what became of it: the fill failed with one line, or every byte of it
  // is in the target's memory; the write after it was answered.
  const std::string shown = TempDir::Read(dump);
  std::string fill, write;
  for (const CommandOutput& c : SplitByCommand(shown)) {
    if (c.Line.rfind("mf ", 0) == 0) fill = c.Printed;
    if (c.Line.rfind("el ", 0) == 0) write = c.Printed;
  }
  ASSERT_EQ(fill.rfind("Fill memory 20000000..20001FFF with 11\n", 0), 0u) << shown;
  const std::vector<uint8_t> held = probe->With([](pvsim::ProbeModel& m) {
    return m.Sparse()->Memory(pvsim::MemSpace::Swd).Peek(kFill, kFillLength);
  });
  // A window that refreshes while the fill lets events run says its own line about the
  // link ("View Memory ...: the target did not answer ..."); it may come before the fill's
  // verdict, and is no line of the fill's.
  std::string second = fill.substr(fill.find('\n') + 1);
  while (second.rfind("View Memory", 0) == 0 && second.find('\n') != std::string::npos)
    second = second.substr(second.find('\n') + 1);
  if (held != std::vector<uint8_t>(kFillLength, 0x11)) {
    EXPECT_EQ(second.rfind("Error: ", 0), 0u) << shown;
    EXPECT_EQ(Count(fill, "Error: "), 1u) << shown;
  }
  EXPECT_TRUE(write.rfind("Write 20000010: 0x12345678\n", 0) == 0 || write.rfind("Error: ", 0) == 0) << shown;
  EXPECT_EQ(Count(write, "Error: "), write.rfind("Error: ", 0) == 0 ? 1u : 0u) << shown;
  std::cout << shown;
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedLink,
                         ::testing::Values(Damage{pvsim::LinkDamage::Cut, 5, true},
                                           Damage{pvsim::LinkDamage::Cut, 5, false},
                                           Damage{pvsim::LinkDamage::Misnumber, 4, true},
                                           Damage{pvsim::LinkDamage::Misnumber, 4, false},
                                           Damage{pvsim::LinkDamage::Pad, 6, true},
                                           Damage{pvsim::LinkDamage::Pad, 6, false},
                                           Damage{pvsim::LinkDamage::Drop, 7, true},
                                           Damage{pvsim::LinkDamage::Drop, 7, false}),
                         [](const ::testing::TestParamInfo<Damage>& Info) {
                           return std::string(pvsim::LinkDamageName(Info.param.Kind)) +
                                  (Info.param.Quit ? "Quit" : "Terminated");
                         });

}  // namespace
