// Binding of the probe library: where it is loaded from, the binding table, opening and
// closing the probe with the texts the user sees, the wrappers, the event callback.
#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>
#include <thread>

#include "Clock.h"
#include "EventRecorder.h"
#include "Faults.h"
#include "ProbeFunctions.h"
#include "Process.h"
#include "PvProtocol.h"
#include "TargetFixture.h"

namespace {
class BindingTest : public TargetTest {
 protected:
  EventRecorder Events;
  // The interface label last shown ("" when none was).
  std::string LastInterfaceStatus() {
    const std::vector<std::string> Shown = Events.TextsOf(kZvInterfaceStatus);
    return Shown.empty() ? std::string() : Shown.back();
  }
};

std::string StandinDir() { return STANDIN_DIR; }

TEST_F(BindingTest, LibraryPathComesFromMirkDirOrTheProgramFolder) {
  EXPECT_EQ(ProbeLibraryPath(kProbeMirk), ExecutableDir() + "/MirkApi.so");
  EXPECT_EQ(ProbeLibraryPath(kProbeVelk), ExecutableDir() + "/Velk.so");
  ScopedEnv mirk("MIRKDIR", "/opt/x");
  EXPECT_EQ(ProbeLibraryPath(kProbeMirk), "/opt/x/mirkapi/MirkApi.so");
  EXPECT_EQ(ProbeLibraryPath(kProbeVelk), "/opt/x/velk/Velk.so");
}

TEST_F(BindingTest, TheWorkingFolderIsNeverSearched) {
  // A library of the right name in the current folder is not taken: the program's
  // folder has none here.
  SetProbeLibraryFolderForTests(Folder.Path() + "/empty");
  Folder.Write("MirkApi.so", "not a library");
  PifOpenProbe();
  SetProbeLibraryFolderForTests("");
  EXPECT_FALSE(ProbeLibraryBound());
  EXPECT_NE(LastProbeError, 0u);
  const std::string text = Events.Printed();
  EXPECT_NE(text.find("Cannot load " + Folder.Path() + "/empty/MirkApi.so: 0x"), std::string::npos)
      << text;
}

TEST_F(BindingTest, AMissingOperationFailsTheBindWithItsName) {
  ScopedEnv mirk("MIRKDIR", (StandinDir() + "/nover").c_str());
  PifOpenProbe();
  EXPECT_FALSE(ProbeLibraryBound());
  EXPECT_EQ(Pv.PvInit, nullptr);  // nothing stays bound
  const std::string text = Events.Printed();
  EXPECT_NE(text.find("PifLoadPvFunctions \"PvGetVersions\" failed 0x7F\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Cannot load " + StandinDir() + "/nover/mirkapi/MirkApi.so: 0x7F="),
            std::string::npos);
}

TEST_F(BindingTest, VelkBindsWithoutItsOptionalOperations) {
  ZvConfig.Box = kProbeVelk;
  ZvConfig.PluvoSerial = 17;
  ScopedEnv mirk("MIRKDIR", (StandinDir() + "/optional").c_str());
  PifOpenProbe();
  EXPECT_TRUE(ProbeLibraryBound());
  EXPECT_EQ(Pv.PvSetup, nullptr);
  EXPECT_EQ(Pv.PvQcaWriteSpi, nullptr);
  EXPECT_NE(Pv.PvSwdReadMem, nullptr);
  EXPECT_TRUE(ProbeReady);
  // The stand-in reports two probes for "any": the user is asked to select one.
  EXPECT_EQ(LastProbeError, 1417u);
  const std::string text = Events.Printed();
  EXPECT_NE(text.find("Using Velk serial# 0017\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Cannot access ICE: \n'Any device' was requested, but more than one "
                      "device was found.\n"),
            std::string::npos);
  EXPECT_EQ(LastInterfaceStatus(), " Please select ICE");
  EXPECT_FALSE(ProbeSetupAvailable());
}

TEST_F(BindingTest, VelkWithoutARequiredOperationFails) {
  ZvConfig.Box = kProbeVelk;
  ScopedEnv mirk("MIRKDIR", (StandinDir() + "/required").c_str());
  PifOpenProbe();
  EXPECT_FALSE(ProbeLibraryBound());
  EXPECT_NE(Events.Printed().find("PifLoadVelkFunctions \"VelkSwdReset\" failed 0x7F\n"),
            std::string::npos);
}

TEST_F(BindingTest, OpenFailuresNameTheirCause) {
  // No probe at all.
  PifOpenProbe();
  EXPECT_EQ(LastProbeError, 2u);
  EXPECT_TRUE(ProbeLibraryBound());  // the library stays loaded until the disconnect
  EXPECT_NE(Events.Printed().find("Cannot access ICE: \nDevice not found.\n"), std::string::npos);
  EXPECT_EQ(ProbeOpenFailure, "Cannot access ICE: Device not found.") << "a refusal repeats it on one line";
  EXPECT_EQ(LastInterfaceStatus(), " ICE not found");
  EXPECT_EQ(Events.TextsOf(kZvBoxInfo).back(), "");
  // Two probes and "any".
  Events.Clear();
  StartProbe("a");
  StartProbe("b");
  Probes[1]->With([](pvsim::ProbeModel& m) { m.Serial = 0x2000; });
  PifCloseProbe();
  PifOpenProbe();
  EXPECT_EQ(LastProbeError, 1417u);
  EXPECT_EQ(LastInterfaceStatus(), " Please select ICE");
  // A serial number that no probe has.
  ZvConfig.PluvoSerial = 4321;
  PifCloseProbe();
  Events.Clear();
  PifOpenProbe();
  EXPECT_EQ(LastProbeError, 2u);
  EXPECT_NE(Events.Printed().find("Using Pluvo serial# 4321\n"), std::string::npos);
}

TEST_F(BindingTest, OpenNamesTheProbeGenerationFromItsClocks) {
  auto* probe = StartProbe();
  probe->With([](pvsim::ProbeModel& m) {
    PvConfigClockList clocks{};
    clocks.Id = kPvCfgClockList;
    clocks.Clocks[0] = 8294400;
    clocks.Clocks[1] = 1000000;
    std::vector<uint8_t> bytes(sizeof clocks);
    std::memcpy(bytes.data(), &clocks, sizeof clocks);
    m.SetConfigBlock(kPvCfgClockList, bytes);
    m.Serial = 42;
  });
  PifOpenProbe();
  ASSERT_EQ(LastProbeError, 0u);
  EXPECT_EQ(ProbeGeneration, 2u);
  EXPECT_TRUE(ProbeSupportsClock(1000000));
  EXPECT_FALSE(ProbeSupportsClock(7200000));
  EXPECT_EQ(Events.TextsOf(kZvBoxInfo).back(), " Pluvo-II #0042 ");
  EXPECT_GE(ProbeIndex, 0);
  // The close clears the clocks and the box information.
  PifCloseProbe();
  EXPECT_FALSE(ProbeSupportsClock(1000000));
  EXPECT_EQ(Events.TextsOf(kZvBoxInfo).back(), "");
}

TEST_F(BindingTest, QuitAndDetachClosesWithValueOne) {
  // The kernel-driver form carries the close value to the probe.
  auto* probe = StartProbe("pvsim0", nullptr, 2);
  Connect();
  ProbeCloseValue = 1;
  DisconnectTarget();
  // The close request has no reply: wait until the probe took it.
  EXPECT_TRUE(probe->WaitUntil([](pvsim::ProbeModel& m) { return !m.CloseValues().empty(); }, 60000));
  EXPECT_EQ(probe->With([](pvsim::ProbeModel& m) { return m.CloseValues(); }),
            std::vector<uint32_t>{1});
  EXPECT_EQ(probe->With([](pvsim::ProbeModel& m) { return m.LedMode(); }), 0);
}

TEST_F(BindingTest, WrappersWithoutALibraryReturnNothing) {
  ASSERT_FALSE(ProbeLibraryBound());
  LastProbeError = 77;
  uint8_t buffer[4] = {1, 2, 3, 4};
  // A memory read fails: no caller may take the buffer for the target's bytes.
  EXPECT_EQ(PifSwdReadMem(0, buffer, 4), uint32_t(kPvNotOpen));
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_EQ(buffer[3], 0xEE);
  for (auto read : {PifSdiReadMem, PifEjtagReadMem, PifXocdReadMem, PifQcaReadSpi})
    EXPECT_EQ(read(0, buffer, 4), uint32_t(kPvNotOpen));
  uint32_t ap = 0x5A5A5A5A;
  EXPECT_EQ(PifSwdReadApReg(0, 15, 3, &ap), uint32_t(kPvNotOpen));
  EXPECT_EQ(ap, 0x5A5A5A5Au) << "no value from a read that failed";
  EXPECT_EQ(PifJtagReset(), 0u);
  EXPECT_EQ(PifJtagGetPin(5), 0);
  EXPECT_FALSE(PifSwdReset());
  uint32_t count = 9;
  EXPECT_EQ(PifPcSampling(0, &count, nullptr), 0u);
  EXPECT_EQ(count, 0u);
  // A write, a control request or a register read that no library carries out fails, and a
  // command's watch of its probe calls sees it: nothing is reported done.
  const ProbeCallWatch watch;
  EXPECT_EQ(PifSwdWriteMem(0, buffer, 4), uint32_t(kPvNotOpen));
  EXPECT_EQ(LastProbeError, uint32_t(kPvNotOpen));
  EXPECT_TRUE(watch.Failed());
  for (auto write : {PifSdiWriteMem, PifEjtagWriteMem, PifXocdWriteMem, PifQcaWriteSpi})
    EXPECT_EQ(write(0, buffer, 4), uint32_t(kPvNotOpen));
  EXPECT_EQ(PifSdiCpuHaltControl(1), uint32_t(kPvNotOpen));
  EXPECT_EQ(PifEjtagWriteCpuReg(4, 1), uint32_t(kPvNotOpen));
  const ProbeCallWatch read;
  EXPECT_EQ(PifSdiReadCpuReg(3), 0u);
  EXPECT_TRUE(read.Failed());
}

TEST_F(BindingTest, WrappersKeepTheLastStatus) {
  Connect();
  WithTarget([](pvsim::SparseTarget& t) {
    t.SetRegister(pvsim::RegFile::SwdAp, pvsim::SwdApRegNumber(0, 15, 3), 0x24770011);
    t.Memory(pvsim::MemSpace::Swd).Poke32(0xE000ED00, 0x412FC230);
  });
  uint32_t ap = 0;
  EXPECT_EQ(PifSwdReadApReg(0, 15, 3, &ap), 0u);
  EXPECT_EQ(ap, 0x24770011u);
  EXPECT_EQ(SwdWordRead(0xE000ED00), 0x412FC230u);
  EXPECT_EQ(LastProbeError, 0u);
  pvsim::Fault fault;
  fault.Kind = pvsim::FaultKind::FailedRead;
  Probes[0]->Faults().Add(fault);
  ap = 0x5A5A5A5A;
  EXPECT_NE(PifSwdReadApReg(0, 15, 3, &ap), 0u);
  EXPECT_EQ(ap, 0x5A5A5A5Au);
  EXPECT_NE(LastProbeError, 0u);
}

// A virtual probe whose simulated target keeps real time reports the host time its target
// did not live (here a register whose model takes 30 ms of the host's time to answer, which
// the target does not live): the debugger's clock runs behind the host's by it (by all but
// the eighth of the host's pace it keeps going at), never going back, so that time-outs judge
// the target by its own time. A target that does not keep real
// time has no say over the debugger's clock.
TEST_F(BindingTest, TheDebuggersClockRunsBehindByTheTimeARealTimeTargetDidNotLive) {
  constexpr uint32_t kSlowRegister = 0x40000000;
  constexpr uint64_t kAnswerNs = 30'000'000;  // the hook's 30 ms
  for (const bool realTime : {true, false}) {
    SCOPED_TRACE(realTime ? "real time" : "its own time");
    StartProbe();
    WithTarget([&](pvsim::SparseTarget& t) {
      pvsim::SparseMemory& m = t.Memory(pvsim::MemSpace::Swd);
      m.AddRegion({kSlowRegister, 4, pvsim::RegionKind::Register, "slow"});
      // Read a byte at a time: the first byte's read takes the time.
      m.SetRegisterHooks(kSlowRegister, [](uint32_t Address, uint32_t) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
        while ((Address & 3) == 0 && std::chrono::steady_clock::now() < until) {
        }
        return 0x600DF00Du >> (8 * (Address & 3));
      }, nullptr);
      t.SetRealTime(realTime);
    });
    Connect();
    EXPECT_EQ(SwdWordRead(0xE000ED00), SwdWordRead(0xE000ED00));  // the probe has answered since
    const auto host0 = std::chrono::steady_clock::now();
    const uint64_t clock0 = zvclock::NowNs();
    EXPECT_EQ(SwdWordRead(kSlowRegister), 0x600DF00Du);
    const uint64_t clock1 = zvclock::NowNs();
    const uint64_t host = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - host0).count());
    EXPECT_GE(clock1, clock0);
    // (It goes on at an eighth of the host's pace at least, whatever the notes say.)
    if (realTime)
      EXPECT_LE(clock1 - clock0 + kAnswerNs * (zvclock::kSlowestPace - 1) / zvclock::kSlowestPace, host);
    else
      EXPECT_GE(clock1 - clock0 + 1'000'000, host);
    DisconnectTarget();
    Probes.clear();
    // Closed: the host's clock again.
    const auto real = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    EXPECT_LE(uint64_t(real), zvclock::NowNs());
  }
}

TEST_F(BindingTest, EventCallbackPostsOnly) {
  ProbeReady = true;
  ProbeIndex = 3;
  ProbeEventCallback(kPvEventArrived, 0, nullptr);
  ProbeEventCallback(kPvEventRemoved, 5, nullptr);  // another probe
  EXPECT_EQ(ProbeIndex, 3);
  ProbeEventCallback(kPvEventMessage, 0, "Autodetect found SWD");
  ProbeEventCallback(kPvEventMessage, 0, "SDI sync lost");
  ProbeEventCallback(kPvEventMessage, 0, nullptr);
  const uint32_t clock = 1228800;
  ProbeEventCallback(kPvEventInterface, 3, &clock);
  ProbeEventCallback(kPvEventLinkState, 0, nullptr);
  EXPECT_EQ(ProbeLinkOk.load(), 0);
  ProbeEventCallback(kPvEventRemoved, 3, nullptr);  // the open probe
  EXPECT_EQ(ProbeIndex, -1);
  const uint32_t words[2] = {0, 921600};
  ProbeEventCallback(kPvEventMonitorLink, 4, words);

  EXPECT_EQ(Events.Printed(), "ICE present.\nICE absent.\nTarget lost: no answer from the target.\nICE absent.\n");
  EXPECT_EQ(Events.TextsOf(kZvSdiError), std::vector<std::string>{"SDI sync lost"});
  const auto status = Events.TextsOf(kZvInterfaceStatus);
  ASSERT_EQ(status.size(), 4u);
  EXPECT_EQ(status[0], " 1-wire/extended, 12.288 MHz");
  EXPECT_EQ(status[2], " ICE removed");
  EXPECT_EQ(status[3], " UART, 921kbps ");
  EXPECT_EQ(Events.TextsOf(kZvProbeArrived).size(), 1u);
  EXPECT_EQ(Events.TextsOf(kZvDeviceListChanged).size(), 2u);
  // Before PvInit succeeded arrivals and removals are ignored.
  Events.Clear();
  ProbeReady = false;
  ProbeEventCallback(kPvEventArrived, 0, nullptr);
  EXPECT_EQ(Events.Printed(), "");
}

// A reply that came seconds late (the probe busy; the target lived that time, unseen) is
// said in one line, through the real library against the virtual probe, with the request it
// answered and how late it came; replies in time say nothing. Said once per operation: a
// second late reply in the same operation, or in one nested in it, adds no line; the next
// operation says its own.
TEST_F(BindingTest, AReplyThatCameSecondsLateIsSaidOncePerOperation) {
  Connect();
  Events.Clear();
  (void)SwdWordRead(0xE000ED00);
  EXPECT_EQ(Events.Printed(), "");
  ArmFault(kPvCmdSwdReadMem, pvsim::FaultKind::LateReply, 1, 2300, 0);
  {
    const ProbeOperation Operation;
    (void)SwdWordRead(0xE000ED00);
  }
  ASSERT_EQ(FaultHits(pvsim::FaultKind::LateReply), 1u);
  const std::string Said = Events.Printed();
  const std::regex Line("The probe's reply to request " + std::to_string(kPvCmdSwdReadMem) +
                        " came ([0-9]+)\\.[0-9] s late \\(the target ran on meanwhile\\)\\.\n");
  std::smatch Late;
  ASSERT_TRUE(std::regex_match(Said, Late, Line)) << Said;
  EXPECT_GE(std::stoi(Late[1]), 2);

  // The same events as the library raises them, for the operations around them.
  const uint32_t Ms = 2500;
  Events.Clear();
  {
    const ProbeOperation Operation;
    ProbeEventCallback(kPvEventLateReply, kPvCmdSwdReadMem, &Ms);
    {
      const ProbeOperation Nested;
      ProbeEventCallback(kPvEventLateReply, kPvCmdSwdWriteMem, &Ms);
    }
    ProbeEventCallback(kPvEventLateReply, kPvCmdSwdReadMem, &Ms);
  }
  {
    const ProbeOperation Next;
    ProbeEventCallback(kPvEventLateReply, kPvCmdSwdWriteMem, &Ms);
  }
  const std::string Once = "The probe's reply to request %u came 2.5 s late (the target ran on meanwhile).\n";
  char Expected[2][128];
  std::snprintf(Expected[0], sizeof Expected[0], Once.c_str(), unsigned(kPvCmdSwdReadMem));
  std::snprintf(Expected[1], sizeof Expected[1], Once.c_str(), unsigned(kPvCmdSwdWriteMem));
  EXPECT_EQ(Events.Printed(), std::string(Expected[0]) + Expected[1]);
}

TEST_F(BindingTest, TheTargetLinkGoingDownIsSaidOnceEachTime) {
  ProbeLinkOk = 1;
  const struct {
    int32_t State;
    const char* Printed;
  } steps[] = {{1, ""}, {0, "Target lost: no answer from the target.\n"}, {0, ""}, {2, ""},
               {0, "Target lost: no answer from the target.\n"}};
  for (const auto& s : steps) {
    Events.Clear();
    ProbeEventCallback(kPvEventLinkState, s.State, nullptr);
    EXPECT_EQ(ProbeLinkOk.load(), s.State);
    EXPECT_EQ(Events.Printed(), s.Printed) << "link state " << s.State;
    EXPECT_EQ(Events.TextsOf(kZvInterfaceStatus).size(), 1u) << "the status bar shows it";
  }
  ProbeLinkOk = 1;
}

TEST_F(BindingTest, RemovingTheOpenProbeIsReported) {
  auto* probe = StartProbe();
  Connect();
  Events.Clear();
  probe->Unplug();
  for (int i = 0; i < 6000 && ProbeIndex != -1; ++i) {  // a minute at most
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ProbeIndex, -1);
  EXPECT_NE(Events.Printed().find("ICE absent.\n"), std::string::npos);
  EXPECT_EQ(LastInterfaceStatus(), " ICE removed");
}
// The open probe's connection ended: "ICE lost." once; until the probe is opened again
// the target's entry points answer with the one refusal and nothing else, memory reads
// as unreadable and writes fail, and the poll's link is down. Opened again, all works.
TEST_F(BindingTest, LostProbeIsToldOnceAndRefusedUntilOpenedAgain) {
  Connect();
  ASSERT_TRUE(WriteTarget32(1, 0x20000000, 0x12345678));
  Events.Clear();
  // The library tells the end of the connection (the program test kills a real pvsim);
  // another probe's, or a second telling, changes nothing.
  ProbeEventCallback(kPvEventLost, ProbeIndex + 1, nullptr);
  EXPECT_FALSE(ProbeLost.load());
  ProbeEventCallback(kPvEventLost, ProbeIndex, nullptr);
  ProbeEventCallback(kPvEventLost, ProbeIndex, nullptr);
  ASSERT_TRUE(ProbeLost.load());
  EXPECT_EQ(Events.Printed(), "ICE lost.\n");
  EXPECT_EQ(LastInterfaceStatus(), " ICE lost");
  EXPECT_FALSE(PollHooks().LinkUp());
  Events.Clear();

  const std::string refusal = "Cannot access ICE: Device connection lost.\n";
  const struct {
    const char* Name;
    std::function<void()> Call;
  } commands[] = {
      {"run", [] { CpuRunControl(kRunContinue, 1, 0); }},
      {"halt", [] { CpuRunControl(kRunHalt, 1, 0); }},
      {"reset into debug mode", [] { ResetTarget(kResetDebug, true); }},
      {"reset and run", [] { ResetTarget(kResetRun, true); }},
      {"breakpoint", [] { SetOrRemoveBreakpoint(true, 1, 0x100, 0); }},
      {"data breakpoint", [] { SetDataBreakpoint(kBptData, 1, 0x20000000, 4); }},
      {"delete all breakpoints", [] { DeleteAllBreakpoints(); }},
      {"step", [] { StepInto(); }},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.Name);
    c.Call();
    EXPECT_EQ(Events.Printed(), refusal);
    Events.Clear();
  }
  EXPECT_EQ(BptTable.Count, 0u);
  EXPECT_EQ(ReadTarget32(1, 0x20000000), 0xEEEEEEEEu);
  EXPECT_FALSE(WriteTarget32(1, 0x20000000, 5));
  EXPECT_EQ(Events.Printed(), "");  // memory accesses fail without a word

  // The probe is back: its arrival reconnects, and the session goes on.
  ReconnectOnProbeArrival();
  EXPECT_FALSE(ProbeLost.load());
  EXPECT_EQ(LastProbeError, 0u);
  EXPECT_EQ(ReadTarget32(1, 0x20000000), 0x12345678u);
}

TEST_F(BindingTest, AFailedLinkIsToldOnceAndTheNextCommandOpensTheProbeAgain) {
  Connect();
  ASSERT_TRUE(WriteTarget32(1, 0x20000000, 0x12345678));
  Events.Clear();
  // The reply to the next request cannot be read: the library takes no more requests
  // until the probe is opened again, and says so with 6.
  pvsim::Fault f;
  f.Kind = pvsim::FaultKind::FailedRead;
  Probes[0]->Faults().Add(f);
  EXPECT_EQ(ReadTarget32(1, 0x20000000), 0xEEEEEEEEu);
  ASSERT_TRUE(ProbeLost.load());
  EXPECT_TRUE(ProbeLinkFailed.load());
  EXPECT_EQ(Events.Printed(), "ICE lost.\n");
  // Meanwhile memory is not asked (no time-out per access) and gives nothing made up.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadTarget32(1, 0x20000000), 0xEEEEEEEEu);
  EXPECT_FALSE(WriteTarget32(1, 0x20000000, 5));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  EXPECT_EQ(Events.Printed(), "ICE lost.\n");

  // The next target command opens the probe again and is carried out.
  Events.Clear();
  CpuRunControl(kRunHalt, 1, 0);
  EXPECT_FALSE(ProbeLost.load());
  EXPECT_EQ(LastProbeError, 0u);
  EXPECT_EQ(Events.Printed().find("Cannot access ICE"), std::string::npos) << Events.Printed();
  EXPECT_EQ(ReadTarget32(1, 0x20000000), 0x12345678u);
}

// One exchange that failed while the probe opened (the first one's reply lost, or a later
// one answered with another request's command; each ends the open in its time-out) leaves the session without a probe only until the
// next command that needs it: that command opens the probe again and is carried out, and
// the failed open's line is not said again. An absent probe is not opened again (its
// arrival is), and a command keeps refusing with the open's one line.
TEST_F(BindingTest, AnOpenThatFailedInAnExchangeIsOpenedAgainByTheNextCommand) {
  const struct {
    pvsim::FaultKind Kind;
    uint32_t After;
  } cases[] = {{pvsim::FaultKind::LoseReply, 0}, {pvsim::FaultKind::OtherCommand, 2}};
  StartProbe();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(pvsim::FaultKindName(c.Kind)) + " after " + std::to_string(c.After));
    DisconnectTarget();
    pvsim::Fault f;
    f.Kind = c.Kind;
    f.After = c.After;
    Probes[0]->Faults().Add(f);
    ConnectTarget();
    ASSERT_FALSE(ProbeOpen.load()) << Events.Printed();
    ASSERT_FALSE(ProbeOpenFailure.empty());
    const std::string failure = ProbeOpenFailure;
    Events.Clear();
    EXPECT_TRUE(CpuRunControl(kRunHalt, 1, 0)) << Events.Printed();
    EXPECT_TRUE(ProbeOpen.load());
    EXPECT_EQ(Events.Printed().find(failure), std::string::npos) << Events.Printed();
    EXPECT_TRUE(WriteTarget32(1, 0x20000000, 0x12345678));
    EXPECT_EQ(ReadTarget32(1, 0x20000000), 0x12345678u);
  }
  // No probe there: the open's line refuses, once per command, and nothing is opened.
  DisconnectTarget();
  Probes.clear();
  ConnectTarget();
  Events.Clear();
  CpuRunControl(kRunHalt, 1, 0);
  CpuRunControl(kRunHalt, 1, 0);
  EXPECT_EQ(Events.Printed(), "Cannot access ICE: Device not found.\nCannot access ICE: Device not found.\n");
}

TEST_F(BindingTest, ANotOpenStatusWithoutAnOpenProbeIsNoLoss) {
  Connect();
  DisconnectTarget();
  Events.Clear();
  // Closed on purpose: a 6 from the library is not a lost probe.
  ReadTarget32(1, 0x20000000);
  EXPECT_FALSE(ProbeLost.load());
  EXPECT_EQ(Events.Printed().find("ICE lost."), std::string::npos);
}

}  // namespace
