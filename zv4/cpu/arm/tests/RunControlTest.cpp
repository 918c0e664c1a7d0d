// Run control and stop detection on a Cortex-M through the whole stack: the Cortex-M
// module and the SWD module, MirkApi.so, the packet protocol and the virtual probe's
// Cortex-M model running a scripted program.
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "Armv6mCore.h"
#include "CortexM.h"
#include "CortexTarget.h"
#include "ElfImage.h"
#include "EventRecorder.h"
#include "Faults.h"
#include "PvProtocol.h"
#include "QemuTestSupport.h"
#include "Sdb.h"
#include "TargetFixture.h"
#include "TargetMemory.h"

using pvsim::MemSpace;
using pvsim::cortexm::CortexTarget;
using pvsim::cortexm::TraceStep;

namespace {
// The program (Thumb):
//   00000100  2001       movs r0, #1
//   00000102  f000 f87d  bl   0x200
//   00000106  3001       adds r0, #1
//   00000108  e7fe       b.n  0x108
//   00000200  3002       adds r0, #2
//   00000202  4770       bx   lr
//   20000100  2001       movs r0, #1         (in RAM)
//   20000102  2002       movs r0, #2
//   20000104  e7fe       b.n  0x20000104
//   00000300  f8c1 0000  str.w r0, [r1]      (stores to 0x20000400)
//   00000304  e7fe       b.n  0x304
std::vector<TraceStep> Program() {
  return {
      {0x100, {{0, 1}}},
      {0x102, {{14, 0x107}, {15, 0x200}}},
      {0x200, {{0, 3}}},
      {0x202, {{15, 0x106}}},
      {0x106, {{0, 4}}},
      {0x108, {{15, 0x108}}},
      {0x20000100, {{0, 1}}},
      {0x20000102, {{0, 2}}},
      {0x20000104, {{15, 0x20000104}}},
      {0x300, {}, {{0x20000400, 4, true, 0x55}}},
      {0x304, {{15, 0x304}}},
      {0x400, {}, {}, 3},  // a HardFault
  };
}

void LoadProgram(CortexTarget& T) {
  auto& m = T.Memory(MemSpace::Swd);
  const uint32_t vectors[4] = {0x20001000, 0x101, 0x501, 0x601};  // SP, reset, NMI, HardFault
  m.Load(0, reinterpret_cast<const uint8_t*>(vectors), sizeof vectors);
  m.Load(0x100, {0x01, 0x20, 0x00, 0xF0, 0x7D, 0xF8, 0x01, 0x30, 0xFE, 0xE7});
  m.Load(0x200, {0x02, 0x30, 0x70, 0x47});
  m.Load(0x300, {0xC1, 0xF8, 0x00, 0x00, 0xFE, 0xE7});
  m.Load(0x400, {0x00, 0xBF});
  m.Load(0x600, {0xFE, 0xE7});
  m.Load(0x20000100, {0x01, 0x20, 0x02, 0x20, 0xFE, 0xE7});
  T.Scripted()->SetTrace(Program());
}

std::vector<std::pair<int, CpuLocation>> Focused;

class RunControlTest : public TargetTest {
 protected:
  void SetUp() override {
    TargetTest::SetUp();
    Focused.clear();
    auto target = std::make_unique<CortexTarget>(pvsim::cortexm::CortexM3());
    Model = target.get();
    LoadProgram(*Model);
    Model->PowerOnReset();
    StartProbe("pvsim0", std::move(target));
    InstallComponents();  // the SWD and Cortex-M modules of this build
    TargetSeams.NotifyFocusRange = [](int, int Type, CpuLocation From, CpuLocation, bool) {
      Focused.emplace_back(Type, From);
    };
    Connect();
    SelectCpuModule();
    InitBreakpoints();
    ZvConfig.DebugFlags = 0x3C;
    Events.Clear();
  }
  template <typename F>
  auto WithModel(F&& Fn) {
    return Probes[0]->With([&](pvsim::ProbeModel&) { return Fn(*Model); });
  }
  // Lets the core run for a while (virtual time), then polls the run state.
  void Poll(uint64_t Ns = 100000) {
    WithModel([&](CortexTarget& t) { t.Elapse(Ns); });
    PollRunState(nullptr, kPollPeriodic);
  }
  // A reset that leaves the core halted at the reset vector.
  void HaltAtReset() {
    ResetTarget(kResetDebug, true);
    ASSERT_EQ(CpuHooks.CpuReadPc(), 0x100u);
    Events.Clear();
  }
  std::string Printed() { return Events.Printed(); }

  CortexTarget* Model = nullptr;
  EventRecorder Events;
};

const std::string kTime = "\\d\\d:\\d\\d:\\d\\d runtime \\d+ ms";

TEST_F(RunControlTest, AStartThePollSeesAndAHalt) {
  // The core runs from its reset vector; the poll notices a start run control did not make.
  Poll();
  EXPECT_EQ(CpuHooks.CpuRunning, 1);
  EXPECT_EQ(Printed(), "CPU is running.\n");
  Events.Clear();
  CpuRunControl(kRunHalt);
  EXPECT_EQ(CpuHooks.CpuRunning, 0);
  EXPECT_EQ(CpuHooks.CpuPc, (CpuLocation{1, 0x108}));
  EXPECT_EQ(Printed(), "");  // a halt request prints nothing
  ASSERT_FALSE(Focused.empty());
  EXPECT_EQ(Focused.back().second, (CpuLocation{1, 0x108}));
  // Stopped and polled again: nothing new.
  Poll();
  EXPECT_EQ(Printed(), "");
}

TEST_F(RunControlTest, BreakpointReachedAndReported) {
  HaltAtReset();
  EXPECT_TRUE(AddBreakpoint(kBptCode, 1, 0x200, 0));
  CpuRunControl(kRunGo);
  EXPECT_EQ(CpuHooks.CpuRunning, 1);
  EXPECT_EQ(BptLoaded, 1);
  Poll();
  EXPECT_EQ(CpuHooks.CpuRunning, 0);
  EXPECT_TRUE(std::regex_match(Printed(), std::regex("Reached breakpoint at 200 \\(" + kTime + "\\)\n")))
      << Printed();
  EXPECT_EQ(BptLoaded, 0);  // unloaded at the stop
  EXPECT_EQ(WithModel([](CortexTarget& t) { return t.PeekRegister(0xE0002000) & 1; }), 0u);
  EXPECT_EQ(CpuHooks.CpuReadRegister(0), 1u);
  EXPECT_EQ(CpuHooks.CpuReadRegister(14), 0x107u);
}

TEST_F(RunControlTest, ContinueStepsOffTheBreakpointAtThePc) {
  HaltAtReset();
  AddBreakpoint(kBptCode, 1, 0x100, 0);
  AddBreakpoint(kBptCode, 1, 0x106, 0);
  CpuRunControl(kRunContinue, 1, 0x100);
  Poll();
  EXPECT_TRUE(std::regex_match(Printed(), std::regex("Reached breakpoint at 106 \\(.*\\)\n"))) << Printed();
  EXPECT_EQ(CpuHooks.CpuReadRegister(0), 3u);
  // Mode 1 steps off the breakpoint at the PC too, then runs with every breakpoint in the
  // comparators, that one included: the core runs on in its loop at 0x108.
  Events.Clear();
  CpuRunControl(kRunGo);
  EXPECT_EQ(BptLoaded, 1);
  const uint32_t comparators[2] = {
      WithModel([](CortexTarget& t) { return t.PeekRegister(0xE0002008); }),
      WithModel([](CortexTarget& t) { return t.PeekRegister(0xE000200C); })};
  EXPECT_EQ(comparators[0], 0x40000101u) << "0x100, lower halfword";
  EXPECT_EQ(comparators[1], 0x80000105u) << "0x106, upper halfword";
  Poll();
  EXPECT_EQ(CpuHooks.CpuRunning, 1);
  EXPECT_EQ(Printed(), "");
}

TEST_F(RunControlTest, GoFromABreakpointOnABranchToItselfStopsThereAgain) {
  HaltAtReset();
  AddBreakpoint(kBptCode, 1, 0x108, 0);
  for (const int mode : {kRunContinue, kRunGo, kRunGo}) {
    SCOPED_TRACE(mode);
    Events.Clear();
    if (mode == kRunContinue) {
      CpuRunControl(kRunFrom, 1, 0x106);
    } else {
      // The step off the breakpoint lands on it again: taken as running, the poll
      // reports the stop.
      CpuRunControl(mode);
    }
    EXPECT_EQ(CpuHooks.CpuRunning, 1);
    Poll();
    EXPECT_EQ(CpuHooks.CpuRunning, 0);
    EXPECT_TRUE(std::regex_match(Printed(), std::regex("Reached breakpoint at 108 \\(.*\\)\n"))) << Printed();
    EXPECT_EQ(CpuHooks.CpuReadPc(), 0x108u);
  }
}

TEST_F(RunControlTest, AStepOffThatLandsOnABreakpointIsReportedByThePoll) {
  HaltAtReset();
  AddBreakpoint(kBptCode, 1, 0x100, 0);
  AddBreakpoint(kBptCode, 1, 0x102, 0);
  CpuRunControl(kRunContinue, 1, 0x100);
  EXPECT_EQ(CpuHooks.CpuRunning, 1);  // taken as running, though the core never ran
  EXPECT_EQ(BptLoaded, 0);
  PollRunState(nullptr, kPollPeriodic);
  EXPECT_TRUE(std::regex_match(Printed(), std::regex("Reached breakpoint at 102 \\(.*\\)\n"))) << Printed();
}

TEST_F(RunControlTest, WithoutAHardwareStepTheStepOffIsSoftware) {
  HaltAtReset();
  AddBreakpoint(kBptCode, 1, 0x100, 0);
  AddBreakpoint(kBptCode, 1, 0x200, 0);
  CpuHooks.CpuStep = nullptr;
  CpuRunControl(kRunContinue, 1, 0x100);
  EXPECT_EQ(CpuHooks.CpuRunRequest, int32_t(kRunSteppingOff));
  ASSERT_NE(FindBreakpointOfType(kBptStepOff1), nullptr);
  EXPECT_EQ(FindBreakpointOfType(kBptStepOff1)->Address, 0x102u);
  // The core stops on the successor and goes on by itself, without a message.
  Poll();
  EXPECT_EQ(Printed(), "");
  EXPECT_EQ(CpuHooks.CpuRunning, 1);
  EXPECT_EQ(FindBreakpointOfType(kBptStepOff1), nullptr);
  Poll();
  EXPECT_TRUE(std::regex_match(Printed(), std::regex("Reached breakpoint at 200 \\(.*\\)\n"))) << Printed();
}

TEST_F(RunControlTest, SteppingIntoOverAndOut) {
  HaltAtReset();
  StepInto();  // movs
  EXPECT_EQ(CpuHooks.CpuReadPc(), 0x102u);
  StepInto();  // bl: into the function
  EXPECT_EQ(CpuHooks.CpuReadPc(), 0x200u);
  EXPECT_EQ(CpuHooks.CpuRunning, 0);
  EXPECT_EQ(Printed(), "");
  // Step out: a temporary breakpoint at the return address.
  StepOut();
  EXPECT_EQ(CpuHooks.CpuRunning, 1);
  Poll();
  EXPECT_EQ(Printed(), "Debug break at 00000106\n");
  EXPECT_EQ(CpuHooks.CpuPc, (CpuLocation{1, 0x106}));
  EXPECT_EQ(FindBreakpointOfType(kBptStep1), nullptr);  // removed again
  // Step over a call: from the start, over the BL to the instruction behind it.
  HaltAtReset();
  StepOver();
  EXPECT_EQ(CpuHooks.CpuReadPc(), 0x102u);
  StepOver();
  Poll();
  EXPECT_EQ(Printed(), "Debug break at 00000106\n");
  EXPECT_EQ(CpuHooks.CpuReadRegister(0), 3u);  // the function ran
  EXPECT_EQ(BptTable.Count, 0u);
}

// A step's temporary breakpoints end with the step, however it ends: the core stopped
// by a breakpoint of the user's inside the call it steps over, halted, reset, or a step out
// or run to the cursor stopped first by another stop. None stays to stop a later run.
TEST_F(RunControlTest, AStepsTemporaryBreakpointsGoWithEveryStop) {
  static CpuLocation cursor{1, 0x108};
  TargetSeams.AsmCurrentLocation = [] { return cursor; };
  const struct {
    const char* Name;
    std::function<void()> Step;  // from the reset vector, a breakpoint of the user's at 0x200
    std::function<void()> End;
    const char* Line;            // the first line the end prints (a regular expression)
  } cases[] = {
      {"step over a call, stopped in it", [] {
         StepInto();
         StepOver();
       }, nullptr, "Reached breakpoint at 200 \\("},
      {"run to the cursor, stopped before it", [] { RunToCursor(); }, nullptr, "Reached breakpoint at 200 \\("},
      {"step over a call, halted", [] {
         StepInto();
         StepOver();
       }, [] { CpuRunControl(kRunHalt); }, "$"},
      {"step over a call, reset", [] {
         StepInto();
         StepOver();
       }, [] { ResetTarget(kResetDebug, false); }, "$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    HaltAtReset();
    AddBreakpoint(kBptCode, 1, 0x200, 0);
    c.Step();
    EXPECT_NE(FindBreakpointOfType(kBptStep1), nullptr) << "the step's own breakpoint";
    Events.Clear();
    if (c.End) c.End();
    else Poll();
    EXPECT_EQ(CpuHooks.CpuRunning, 0);
    EXPECT_TRUE(std::regex_search(Printed(), std::regex(std::string("^") + c.Line))) << Printed();
    ASSERT_EQ(BptTable.Count, 1u);
    EXPECT_EQ(BptTable.Entries[0].Type, uint32_t(kBptCode));
    DeleteAllBreakpoints();
  }
}

// Where no successor of the instruction is known and the core has no step of its own, a
// step is refused in one line: nothing is placed (no breakpoint at 0:0), the core stays.
TEST_F(RunControlTest, AStepWithoutAKnownSuccessorIsRefused) {
  HaltAtReset();
  CpuHooks.CpuStepInfo = nullptr;
  CpuHooks.CpuStep = nullptr;
  CpuHooks.CpuNextPcs = [](int, uint32_t, uint16_t, uint8_t*, CpuLocation*, CpuLocation*) {};
  for (bool Over : {true, false}) {
    Events.Clear();
    StepInstruction(Over);
    EXPECT_EQ(Printed(), "Cannot step at 100: the next instruction is not known; the CPU was not started.\n");
    EXPECT_EQ(CpuHooks.CpuRunning, 0);
    EXPECT_EQ(BptTable.Count, 0u);
  }
  // A successor the table cannot take (full) is no step either: its line, then the refusal.
  for (uint32_t i = 0; i < kBptTableSize; ++i) AddBreakpoint(kBptCode, 1, 0x1000 + 4 * i, 0);
  CpuHooks.CpuNextPcs = [](int, uint32_t, uint16_t, uint8_t*, CpuLocation* Next, CpuLocation*) { *Next = {1, 0x102}; };
  Events.Clear();
  StepOver();
  EXPECT_EQ(Printed(), "Cannot add breakpoint (list full, max. 20)\n"
                       "Cannot step at 100: no breakpoint could end the step; the CPU was not started.\n");
  EXPECT_EQ(CpuHooks.CpuRunning, 0);
  EXPECT_EQ(BptTable.Count, kBptTableSize);
}

// A step's breakpoint that gets no comparator (the user's take the FPB's six) would let the
// step's run go on past its end: the run is not started, one line says why, nothing of the
// step stays.
TEST_F(RunControlTest, AStepWhoseBreakpointFindsNoComparatorDoesNotRun) {
  HaltAtReset();
  for (uint32_t i = 0; i < 6; ++i) AddBreakpoint(kBptCode, 1, 0x500 + 4 * i, 0);
  StepInto();  // to the bl
  Events.Clear();
  StepOver();
  EXPECT_EQ(Printed(),
            "<font color=red>WARNING</font>: Cannot load SWD breakpoint at 106.<br>"
            "Cannot start CPU: the step's breakpoint at 106 is not in the target (all hardware comparators that "
            "could hold it are in use).\n");
  Poll();
  EXPECT_EQ(CpuHooks.CpuRunning, 0);
  EXPECT_EQ(CpuHooks.CpuReadPc(), 0x102u);
  EXPECT_EQ(BptTable.Count, 6u);
}

TEST_F(RunControlTest, RunToCursorAndRunFrom) {
  HaltAtReset();
  static CpuLocation cursor{1, 0x108};
  TargetSeams.AsmCurrentLocation = [] { return cursor; };
  RunToCursor();
  Poll();
  EXPECT_EQ(Printed(), "Debug break at 00000108\n");
  // Set the PC to the cursor, then run from there.
  cursor = {1, 0x200};
  SetPcToCursor();
  EXPECT_EQ(CpuHooks.CpuReadPc(), 0x200u);
  Events.Clear();
  AddBreakpoint(kBptCode, 1, 0x20000102, 0);
  CpuRunControl(kRunFrom, 1, 0x20000100);
  Poll();
  EXPECT_TRUE(std::regex_match(Printed(), std::regex("Reached breakpoint at 20000102 \\(.*\\)\n"))) << Printed();
}

TEST_F(RunControlTest, SoftwareBreakpointPatchedAndRestored) {
  HaltAtReset();
  AddBreakpoint(kBptCode, 1, 0x20000104, 0);
  CpuRunControl(kRunFrom, 1, 0x20000100);
  // While running the instruction is a BKPT.
  EXPECT_EQ(WithModel([](CortexTarget& t) { return t.Memory(MemSpace::Swd).Peek(0x20000104, 2); }),
            (std::vector<uint8_t>{0x00, 0xBE}));
  Poll();
  EXPECT_TRUE(std::regex_match(Printed(), std::regex("Reached breakpoint at 20000104 \\(.*\\)\n"))) << Printed();
  EXPECT_EQ(WithModel([](CortexTarget& t) { return t.Memory(MemSpace::Swd).Peek(0x20000104, 2); }),
            (std::vector<uint8_t>{0xFE, 0xE7}));
  EXPECT_EQ(CpuHooks.CpuReadRegister(0), 2u);
}

TEST_F(RunControlTest, DataBreakpointStopsTheCore) {
  HaltAtReset();
  AddBreakpoint(kBptWrite, 1, 0x20000400, 4);
  CpuRunControl(kRunFrom, 1, 0x300);
  Poll();
  EXPECT_EQ(CpuHooks.CpuRunning, 0);
  // The core stops after the store, outside any breakpoint's range.
  EXPECT_TRUE(std::regex_match(Printed(), std::regex("CPU stopped at 304: data breakpoint \\(.*\\)\n"))) << Printed();
  EXPECT_EQ(WithModel([](CortexTarget& t) { return t.Memory(MemSpace::Swd).Peek32(0x20000400); }), 0x55u);
}

TEST_F(RunControlTest, HardFaultIsReported) {
  HaltAtReset();
  CpuRunControl(kRunFrom, 1, 0x400);
  Poll();
  const std::string text = Printed();
  EXPECT_TRUE(std::regex_search(text, std::regex("^CPU stopped at 600: exception, HardFault caught as it was taken \\(.*\\)\n")))
      << text;
  EXPECT_NE(text.find("<p>Cortex HardFault exception from <a href=\"Zv4:NotifyFocus:400\">400</a>="),
            std::string::npos)
      << text;
}

// A stop says the cause DFSR gives: a breakpoint is reported only where one of the user's is
// at the PC and the core stopped at a breakpoint; a BKPT in the code, a data breakpoint and
// a fault caught as it was taken say so, also where a breakpoint's range holds the PC.
TEST_F(RunControlTest, AStopSaysItsCause) {
  const struct {
    const char* Name;
    uint32_t From;
    std::function<void(CortexTarget&)> Program;
    std::function<void()> Breakpoints;
    const char* Line;  // the first line, as a regular expression without its run time
    std::function<void()> Meanwhile = nullptr;  // while the core runs
  } cases[] = {
      {"a breakpoint of the user's (FPB)", 0x100, nullptr, [] { AddBreakpoint(kBptCode, 1, 0x200, 0); },
       "Reached breakpoint at 200"},
      {"a breakpoint of the user's (patched)", 0x20000100, nullptr,
       [] { AddBreakpoint(kBptCode, 1, 0x20000104, 0); }, "Reached breakpoint at 20000104"},
      {"a BKPT in the code", 0x20000100,
       [](CortexTarget& T) { T.Memory(MemSpace::Swd).Load(0x20000102, {0x00, 0xBE}); }, [] {},
       "CPU stopped at 20000102: break instruction"},
      {"a data breakpoint", 0x300, nullptr, [] { AddBreakpoint(kBptWrite, 1, 0x20000400, 4); },
       "CPU stopped at 304: data breakpoint"},
      {"a HardFault caught where a breakpoint of the user's is", 0x400, nullptr,
       [] { AddBreakpoint(kBptCode, 1, 0x600, 0); }, "CPU stopped at 600: exception, HardFault caught as it was taken"},
      // A flash job or a chip's support halts the core outside run control ("fi"): DFSR
      // says HALTED, as after a step, but the debugger asked for no step.
      {"a halt asked for outside run control", 0x108, nullptr, [] {}, "CPU stopped at 108: halt request",
       [] { CpuHooks.CpuHalt(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Program)
      WithModel([&](CortexTarget& T) {
        c.Program(T);
        return 0;
      });
    HaltAtReset();
    c.Breakpoints();
    Events.Clear();
    CpuRunControl(kRunFrom, 1, c.From);
    if (c.Meanwhile) {
      Poll();
      c.Meanwhile();
    }
    Poll();
    EXPECT_EQ(CpuHooks.CpuRunning, 0);
    EXPECT_TRUE(std::regex_search(Printed(), std::regex(std::string("^") + c.Line + " \\(" + kTime + "\\)\n")))
        << Printed();
    DeleteAllBreakpoints();
    WithModel([](CortexTarget& T) {
      LoadProgram(T);
      return 0;
    });
  }
}

// A software breakpoint's patch whose write the probe did not confirm (the reply with the
// debug port's sticky flags, which say whether the write ended in a bus fault, is lost) is
// not in: the line says so, the entry tells why, the instruction is the program's (the write
// may have landed), and nothing is put back at the stop.
TEST_F(RunControlTest, ABreakpointPatchWhoseWriteFailedIsNotIn) {
  HaltAtReset();
  AddBreakpoint(kBptCode, 1, 0x20000104, 0);
  Events.Clear();
  pvsim::Fault f;
  f.Kind = pvsim::FaultKind::LoseReply;
  f.Command = kPvCmdSwdAction;
  f.After = 1;  // the verdict of the first write (FP_CTRL) goes through, the patch's is lost
  Probes[0]->Faults().Add(f);
  LoadSwdBreakpoints();
  Probes[0]->Faults().Clear();
  EXPECT_NE(Printed().find("Cannot load SWD breakpoint at 20000104"), std::string::npos) << Printed();
  const BptEntry* e = FindBreakpointOfType(kBptCode);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->NotSet, kBptNotSetUnwritable);
  EXPECT_EQ(e->Software, 0);
  EXPECT_EQ(WithModel([](CortexTarget& t) { return t.Memory(MemSpace::Swd).Peek(0x20000104, 2); }),
            (std::vector<uint8_t>{0xFE, 0xE7}));
  UnloadSwdBreakpoints();
  EXPECT_EQ(WithModel([](CortexTarget& t) { return t.Memory(MemSpace::Swd).Peek(0x20000104, 2); }),
            (std::vector<uint8_t>{0xFE, 0xE7}));
}

// A start whose posted write the probe did not answer (its reply lost, as the operation of
// a command sees it: the calls after it fail at once) is no start: one line says so, and
// no run state is made of the DHCSR read that could not be made after it. The run request
// itself may have landed: the next look (an operation of its own) finds the core running
// and says so. A run from an address whose PC write was not answered does not run from
// wherever the PC was: the core stays halted.
TEST_F(RunControlTest, AStartWhosePostedWriteWasNotAnsweredSaysSo) {
  struct Case {
    const char* Name;
    uint32_t Address, Value;  // the SWD write whose reply is lost
    int Mode;
    uint32_t From;
    const char* NextLook;
  } const Cases[] = {
      {"run request", 0xE000EDF0, kCortexRun, kRunGo, 0, "CPU is running.\n"},
      {"PC of a run from an address", 0xE000EDF8, 0x20000100, kRunFrom, 0x20000100, ""},
  };
  for (const Case& C : Cases) {
    HaltAtReset();
    Probes[0]->SetReplyFilter([&C](const pvsim::SimPacket& Request, pvsim::ShapedReply& Reply) {
      uint32_t Word[2] = {};
      if (Request.Command != kPvCmdSwdWriteMem || Request.Payload.size() < sizeof Word) return;
      std::memcpy(Word, Request.Payload.data(), sizeof Word);
      if (Word[0] == C.Address && Word[1] == C.Value) Reply.Messages.clear();
    });
    {
      const ProbeOperation Operation;
      EXPECT_FALSE(CpuRunControl(C.Mode, 1, C.From)) << C.Name;
    }
    Probes[0]->SetReplyFilter(nullptr);
    EXPECT_EQ(Printed(), "Cannot start CPU (no answer from the target).\n") << C.Name;
    EXPECT_EQ(CpuHooks.CpuRunning, 0) << C.Name;
    Events.Clear();
    {
      const ProbeOperation Operation;
      PollRunState(nullptr, kPollPeriodic);
    }
    EXPECT_EQ(Printed(), C.NextLook) << C.Name;
    if (!*C.NextLook) {
      EXPECT_NE(WithModel([](CortexTarget& t) { return t.PeekRegister(0xE000EDF0) & (1u << 17); }), 0u)
          << C.Name << ": still halted";
    }
    CpuRunControl(kRunHalt);
  }
}

TEST_F(RunControlTest, SuccessorsForTheCallStack) {
  HaltAtReset();
  StepInto();
  ASSERT_EQ(CpuHooks.CpuPc.Address, 0x102u);
  CpuLocation next1, target1, next2, target2;
  GetNextPcs(1, 0x102, &next1, &target1, &next2, &target2);
  // Into the call: its destination and the return point; over it: the return point only.
  EXPECT_EQ(next1, (CpuLocation{1, 0x200}));
  EXPECT_EQ(target1, (CpuLocation{1, 0x106}));
  EXPECT_EQ(next2, (CpuLocation{1, 0x106}));
  EXPECT_EQ(target2.Address, 0u);
  DecodedInstruction decoded{};
  decoded.Location = {1, 0x102};
  DecodeInstructionAt(&decoded);
  EXPECT_EQ(decoded.Length, 4);
  EXPECT_EQ(std::string(decoded.Text).rfind("bl", 0), 0u) << decoded.Text;
}

TEST_F(RunControlTest, DebugFromAndToggles) {
  HaltAtReset();
  TargetSeams.SymbolNameAt = [](int32_t, uint32_t Address, char* Text, uint32_t Size) {
    std::snprintf(Text, Size, Address == 0x200 ? "func" : "");
  };
  SdbLocation from(1, 0x200);
  DebugFrom(from);
  EXPECT_EQ(Printed(), "Debug from 00000200 func\n");
  EXPECT_EQ(CpuHooks.CpuReadPc(), 0x200u);
  EXPECT_EQ(Focused.back().first, kFocusTypeDouble);
  SdbLocation here(1, 0xFFFFFFFF);  // the PC
  Events.Clear();
  DebugFrom(here);
  EXPECT_EQ(Printed(), "Debug from 00000200 func\n");
  // A breakpoint toggled at a location, and profiling marks at the cursor.
  SdbLocation at(1, 0x106);
  ToggleBreakpointAt(&at);
  EXPECT_TRUE(IsBreakpointAt(1, 0x106));
  ToggleBreakpointAt(&at);
  EXPECT_FALSE(IsBreakpointAt(1, 0x106));
  static CpuLocation cursor{1, 0x100};
  TargetSeams.AsmCurrentLocation = [] { return cursor; };
  ToggleProfileStartAtCursor();
  cursor = {1, 0x108};
  ToggleProfileStartAtCursor();  // moves: only one start mark
  ASSERT_EQ(BptTable.Count, 1u);
  EXPECT_EQ(BptTable.Entries[0].Address, 0x108u);
  ToggleProfileEndAtCursor();    // an entry at the cursor: removed instead
  EXPECT_EQ(BptTable.Count, 0u);
}

TEST_F(RunControlTest, StopsInAnotherImageSwitchTheImageFirst) {
  HaltAtReset();
  static std::vector<SdbDatabase*> images = {reinterpret_cast<SdbDatabase*>(0x10),
                                             reinterpret_cast<SdbDatabase*>(0x20)};
  static SdbDatabase* imageAtPc = images[1];
  static std::string shown;
  TargetSeams.CodeDatabases = [] { return images; };
  TargetSeams.ImageName = [](SdbDatabase* D) { return D == images[0] ? "boot.elf" : "app.elf"; };
  TargetSeams.SetCurrentImageText = [](const char* T) { shown = T; };
  TargetSeams.FindSymbolAt = [](int32_t, uint32_t, char* Name, uint32_t Size, uint32_t* Offset,
                                SdbDatabase** Db) {
    std::snprintf(Name, Size, "x");
    *Offset = 0;
    *Db = imageAtPc;
    return true;
  };
  // The refresh after the load finds the PC in another image than none: it is shown, the
  // views are told (event 1019, which comes back as poll code 5), nothing is focused yet.
  Focused.clear();
  RunControlPoll(nullptr, kPollSymbolsLoaded);
  EXPECT_TRUE(SeveralImages);
  EXPECT_EQ(shown, "app.elf");
  EXPECT_TRUE(Focused.empty());
  EXPECT_EQ(Events.TextsOf(kZvStopInOtherModule).size(), 1u);
  RunControlPoll(nullptr, kPollOtherModule);
  ASSERT_EQ(Focused.size(), 1u);
  EXPECT_EQ(Focused[0].first, kFocusTypePc);
  // One image only: its name, no lookups at stops.
  images.pop_back();
  RunControlPoll(nullptr, kPollSymbolsLoaded);
  EXPECT_FALSE(SeveralImages);
  EXPECT_EQ(shown, "boot.elf");
  RunControlPoll(nullptr, kPollSymbolsReplacing);
  EXPECT_EQ(shown, "");
}

TEST_F(RunControlTest, RequestsFromAnotherThreadRunOnTheGuiThread) {
  // What the main window does with event 1030: run control again, on its own thread.
  struct Dispatcher : QObject {
    bool event(QEvent* E) override {
      if (E->type() != QEvent::Type(kZvCpuRunControl)) return QObject::event(E);
      auto* e = static_cast<ZvCustomEvent*>(E);
      CpuRunControl(int(e->Value), int(e->Value2), e->Value3);
      return true;
    }
  } dispatcher;
  ZvSetEventReceiver(&dispatcher);
  Poll();  // the core runs
  std::atomic<bool> done{false};
  std::thread worker([&] {
    CpuRunControl(kRunHalt);
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  worker.join();
  ZvSetEventReceiver(&Events);
  EXPECT_EQ(CpuHooks.CpuRunning, 0);
  EXPECT_EQ(CpuHooks.CpuPc.Address, 0x108u);
  EXPECT_EQ(WithModel([](CortexTarget& t) { return t.Core().Halted(); }), true);
}

TEST_F(RunControlTest, TheThreeResets) {
  HaltAtReset();
  EXPECT_EQ(CpuHooks.CpuRunRequest, int32_t(kResetDebug));
  AddBreakpoint(kBptCode, 1, 0x200, 0);
  // Reset and run: the breakpoints are loaded before the core starts.
  ResetTarget(kResetRun, true);
  EXPECT_EQ(Printed(), "CPU reset (1 breakpoints loaded).\n");
  EXPECT_EQ(CpuHooks.CpuRunning, 1);
  Poll();
  EXPECT_TRUE(std::regex_match(Printed(), std::regex("CPU reset \\(1 breakpoints loaded\\)\\.\nReached breakpoint at 200 \\(.*\\)\n")))
      << Printed();
  DeleteAllBreakpoints();
  Events.Clear();
  ResetTarget(kResetRun, true);
  EXPECT_EQ(Printed(), "CPU reset.\n");
  // The hardware reset pulls the reset line: the core starts again from its vector.
  CpuRunControl(kRunHalt);
  Events.Clear();
  ResetTarget(kResetHardware, true);
  EXPECT_EQ(Printed(), "JTAG HW reset pin toggled.\n");
  EXPECT_EQ(CpuHooks.CpuRunning, 0);
  Poll();
  EXPECT_EQ(Printed(), "JTAG HW reset pin toggled.\nCPU is running.\n");
}
}  // namespace

// ---------------------------------------------------------------------------------------
// Go from a breakpoint, end to end: the sample firmware executing on the ARMv6-M core
// behind the probe, a breakpoint at the entry of the loop's sample_step, whose first act
// is g_counter++. Each go from the breakpoint must stop at it again, one round later. In
// the flash the breakpoint is an FPB comparator; in the RAM build a patched BKPT.
namespace {

struct GoCase {
  const char* Name;
  const char* Elf;  // under firmware/sample
  bool InRam;       // linked for the RAM: its vector table is copied to 0, as a boot ROM would
};
void PrintTo(const GoCase& C, std::ostream* Out) { *Out << C.Name; }

class GoFromABreakpoint : public TargetTest, public testing::WithParamInterface<GoCase> {
 protected:
  void SetUp() override {
    TargetTest::SetUp();
    Elf = qemutest::SourceDir() + "/firmware/sample/" + GetParam().Elf;
    Symbols = qemutest::Symbols(Elf);
    ASSERT_TRUE(Symbols.count("sample_step") && Symbols.count("g_counter"))
        << "arm-none-eabi-nm is needed (binutils-arm-none-eabi)";
    auto target = std::make_unique<CortexTarget>(pvsim::cortexm::CortexM0());
    target->SetCore(std::make_unique<pvsim::armv6m::Armv6mCore>(target->Memory(MemSpace::Swd),
                                                                pvsim::cortexm::CortexM0().Core));
    std::string error;
    ASSERT_TRUE(pvsim::LoadElfImage(Elf, target->Memory(MemSpace::Swd), &error)) << error;
    if (GetParam().InRam) target->Memory(MemSpace::Swd).Load(0, target->Memory(MemSpace::Swd).Peek(0x20000000, 8));
    target->PowerOnReset();
    Model = target.get();
    StartProbe("pvsim0", std::move(target));
    InstallComponents();
    Connect();
    SelectCpuModule();
    InitBreakpoints();
    ZvConfig.DebugFlags = 0x3C;
    ResetTarget(kResetDebug, false);
    Events.Clear();
  }
  // Lets the core run in steps of virtual time until the debugger has seen it stop.
  bool RunUntilStopped() {
    for (int i = 0; i < 10000 && CpuHooks.CpuRunning; ++i) {
      Probes[0]->With([&](pvsim::ProbeModel&) { Model->Elapse(100000); });
      PollRunState(nullptr, kPollPeriodic);
    }
    return !CpuHooks.CpuRunning;
  }
  uint32_t Counter() {
    return Probes[0]->With(
        [&](pvsim::ProbeModel&) { return Model->Memory(MemSpace::Swd).Peek32(Symbols["g_counter"]); });
  }

  std::string Elf;
  std::map<std::string, uint32_t> Symbols;
  CortexTarget* Model = nullptr;
  EventRecorder Events;
};

TEST_P(GoFromABreakpoint, StopsAtTheSameBreakpointOneRoundLater) {
  const uint32_t at = Symbols["sample_step"] & ~1u;
  char reached[64];
  std::snprintf(reached, sizeof reached, "Reached breakpoint at %X \\(.*\\)\n", at);
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, at, 0));
  CpuRunControl(kRunGo);
  ASSERT_TRUE(RunUntilStopped());
  ASSERT_EQ(CpuHooks.CpuReadPc(), at);
  uint32_t counter = Counter();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Events.Clear();
    CpuRunControl(kRunGo);
    EXPECT_EQ(CpuHooks.CpuRunning, 1);
    ASSERT_TRUE(RunUntilStopped()) << "the go from the breakpoint never stopped again";
    EXPECT_TRUE(std::regex_match(Events.Printed(), std::regex(reached))) << Events.Printed();
    EXPECT_EQ(CpuHooks.CpuReadPc(), at);
    EXPECT_EQ(Counter(), counter + 1) << "one round of the loop";
    counter = Counter();
  }
  // The stop took the breakpoint out again: the program's own instruction is there.
  std::vector<uint8_t> code(2);
  ASSERT_TRUE(ReadTargetMemoryRaw(1, at, code.data(), 2));
  EXPECT_NE(code[1], 0xBE);
}

INSTANTIATE_TEST_SUITE_P(SampleFirmware, GoFromABreakpoint,
                         testing::Values(GoCase{"FlashFpbComparator", "microbit/sample.elf", false},
                                         GoCase{"RamPatchedBkpt", "m0ram/sample.elf", true}),
                         [](const auto& I) { return std::string(I.param.Name); });

}  // namespace

