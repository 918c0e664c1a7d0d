// The XOCD debug module and the Xtensa CPU module through MirkApi.so and the virtual
// probe's plain target, whose XOCD register files and memory the tests set: connect and
// defaults, the halt check and the register window, writes by name, the target kinds, the
// stepping helpers, the reset by registers and the call stack.
#include <gtest/gtest.h>

#include "RunControl.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "CpuModule.h"
#include "CpuPanel.h"
#include "EventRecorder.h"
#include "Faults.h"
#include "PvProtocol.h"
#include "TargetAccess.h"
#include "TargetAreas.h"
#include "TargetMemory.h"
#include "TargetFixture.h"
#include "TargetSeams.h"
#include "XocdModule.h"
#include "XtensaDisassembler.h"
#include "XtensaModule.h"
#include "XtensaSpecialRegSet.h"
#include "XtensaSpecialRegs.h"
#include "XtensaViews.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"

namespace {

using pvsim::MemSpace;
using pvsim::RegFile;

class XtensaTest : public TargetTest {
 protected:
  void SetUp() override {
    TargetTest::SetUp();
    UseXtensaOverXocd();
    CpuWindow = CpuPanel{};
    XtensaHalted = false;
    XtensaRegisterSnapshot = {};
    XtensaShownRegisters = {};
    XtensaTargetKind = {0, 0, 0, -1};
  }

  // A probe whose plain target is set up by Setup, connected, the module selected.
  void Start(const std::function<void(pvsim::SparseTarget&)>& Setup = {}) {
    StartProbe();
    if (Setup) WithTarget([&](pvsim::SparseTarget& T) { Setup(T); });
    Connect();
    SelectCpuModule();
  }
  static void Halted(pvsim::SparseTarget& T, uint32_t Ps, uint32_t Pc) {
    T.SetRegister(RegFile::XocdJtag, kXocdDosr, kDosrInOcdMode);
    T.SetRegister(RegFile::XocdSpecial, 230, Ps);
    T.SetRegister(RegFile::XocdSpecial, 176 + std::min(Ps & 0xF, 5u), Pc);
    for (uint32_t n = 0; n < 16; ++n) T.SetRegister(RegFile::XocdGeneral, n, 0x1000 + n);
  }
  std::vector<std::pair<uint32_t, uint32_t>> SpecialWrites() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& a : Accesses(pvsim::AccessOp::RegWrite))
      if (a.Unit == uint8_t(RegFile::XocdSpecial)) out.push_back({a.Address, a.Value});
    return out;
  }
  static std::string Line(int N) {
    std::string s = CpuWindow.Lines[N];
    for (char& c : s)
      if (uint8_t(c) < 0x20) c = '|';
    return s;
  }
};

TEST_F(XtensaTest, ConnectBindsTheProbeAndTheDefaultsReadNothing) {
  Start([](pvsim::SparseTarget& T) { T.SetRegister(RegFile::XocdSpecial, 230, 0x60025); });
  uint32_t number = 230, value = 0;
  EXPECT_EQ(0u, XocdAccess.XocdReadSpecialRegs(&value, &number, 1));
  EXPECT_EQ(value, 0x60025u);
  bool linkReset = false;
  for (const auto& r : Requests()) linkReset |= r.Command == kPvCmdXocdReset;
  EXPECT_TRUE(linkReset);

  // Without a probe library: zeros, 0xEE bytes, and no halted core.
  DisconnectTarget();
  ZvConfig.Box = kProbeOld2;
  EXPECT_FALSE(ConnectXocd());
  value = 1;
  EXPECT_NE(XocdAccess.XocdReadSpecialRegs(&value, &number, 1), 0u);
  EXPECT_EQ(value, 0u);
  uint8_t reply[5] = {};
  XocdAccess.QcaCtlSpi(2, 0, 0, reply, 5);
  EXPECT_EQ(std::vector<uint8_t>(reply, reply + 5), std::vector<uint8_t>(5, 0xEE));
  EXPECT_TRUE(XtensaIsRunning());
}

TEST_F(XtensaTest, HaltShowsTheWindowAndThePcFromTheEpcOfTheLevel) {
  EventRecorder events;
  Start([](pvsim::SparseTarget& T) {
    Halted(T, 0x00060023, 0x40100234);  // INTLEVEL 3: EPC_3
    T.SetRegister(RegFile::XocdSpecial, 72, 2);
    T.SetRegister(RegFile::XocdSpecial, 238, 0xDEAD);
  });
  XtensaShowRegisters(1);
  EXPECT_TRUE(XtensaHalted);
  EXPECT_EQ(XtensaRegisterSnapshot.PcRegister, 179);
  EXPECT_EQ(XtensaReadPc(), 0x40100234u);
  EXPECT_EQ(Line(0), "AR0 : |00001000|");
  EXPECT_EQ(Line(15), "AR15: |0000100F|");
  EXPECT_EQ(Line(16), "PS  : |00060023|");
  EXPECT_EQ(Line(17), "WBSE: |00000002|");
  EXPECT_EQ(Line(19), "EXVA: |0000DEAD|");
  EXPECT_EQ(Line(22), "PC  : |40100234|");
  EXPECT_EQ(Line(23), "DOSR: |04|");
  EXPECT_EQ(CpuWindow.LineWidth, 15);
  EXPECT_EQ(CpuWindow.VisibleLines, 24);
  EXPECT_EQ(uint8_t(CpuWindow.Lines[22][6]), kCpuMarkEnd);  // a refresh: no change marks
  // A changed value gets the change mark; unchanged lines are not written again.
  WithTarget([](pvsim::SparseTarget& T) { T.SetRegister(RegFile::XocdGeneral, 3, 0x77); });
  const uint32_t repaints = CpuWindow.Repaints[4];
  XtensaShowRegisters(0);
  EXPECT_EQ(Line(3), "AR3 : |00000077|");
  EXPECT_EQ(uint8_t(CpuWindow.Lines[3][6]), kCpuMarkChanged);
  EXPECT_EQ(CpuWindow.Repaints[4], repaints);
  EXPECT_FALSE(events.TextsOf(kZvRunState).empty());

  // Levels above 5 still read EPC_5; level 0 reads CONFIGID0, which is not read: PC 0.
  WithTarget([](pvsim::SparseTarget& T) {
    T.SetRegister(RegFile::XocdSpecial, 230, 7);
    T.SetRegister(RegFile::XocdSpecial, 181, 0x5555);
  });
  XtensaShowRegisters(0);
  EXPECT_EQ(XtensaReadPc(), 0x5555u);
  WithTarget([](pvsim::SparseTarget& T) {
    T.SetRegister(RegFile::XocdSpecial, 230, 0x20);
    T.SetRegister(RegFile::XocdSpecial, 176, 0x1234);
  });
  XtensaShowRegisters(0);
  EXPECT_EQ(XtensaRegisterSnapshot.PcRegister, 176);
  EXPECT_EQ(XtensaReadPc(), 0u);
}

// A look at the halted core whose register read failed (the reply of its general registers
// came empty) gives no register as a value: the window shows them as not read, a register, the
// PC and the return address are answered as not read (no failure of the target for that; the
// return address as not known), the call stack has no frame; the next look that reads draws
// every register line again.
TEST_F(XtensaTest, ALookWhoseRegisterReadFailedGivesNoRegisterAsAValue) {
  Start([](pvsim::SparseTarget& T) { Halted(T, 0x00060023, 0x40100234); });
  XtensaShowRegisters(1);
  ASSERT_EQ(Line(3), "AR3 : |00001003|");
  FailNextReply(kPvCmdXocdReadGeneralRegs);
  XtensaShowRegisters(0);
  ASSERT_EQ(FaultHits(), 1u);
  EXPECT_EQ(Line(3), "AR3 : |????????|");
  EXPECT_EQ(Line(16), "PS  : |????????|");
  EXPECT_EQ(Line(22), "PC  : |????????|");
  char Help[4096];
  XtensaRegisterLineHelp(22, Help);
  EXPECT_STREQ(Help, "Not read: the registers could not be read at the last look.\n");
  {
    const ProbeCallWatch Calls;
    EXPECT_EQ(CpuHooks.CpuReadRegister(3), 0xEEEEEEEEu);
    EXPECT_EQ(CpuHooks.CpuReadPc(), 0xEEEEEEEEu);
    EXPECT_EQ(CpuHooks.CpuReturnAddress(), (CpuLocation{0, 0})) << "not known";
    EXPECT_TRUE(Calls.ReadFailed());
    EXPECT_FALSE(Calls.Failed()) << "the target answered the question";
  }
  EXPECT_TRUE(XtensaCallStackFrames().empty());
  XtensaShowRegisters(0);
  EXPECT_EQ(Line(3), "AR3 : |00001003|");
  EXPECT_EQ(Line(16), "PS  : |00060023|");
  EXPECT_EQ(Line(22), "PC  : |40100234|");
  const ProbeCallWatch Calls;
  EXPECT_EQ(CpuHooks.CpuReadRegister(3), 0x1003u);
  EXPECT_EQ(CpuHooks.CpuReadPc(), 0x40100234u);
  EXPECT_FALSE(Calls.ReadFailed());
}

// A DOSR whose read failed tells nothing of the core: its line says it was not read, the
// halted core stays halted (no run state is made of it), and nothing of that look counts as
// read; the break-in test counts no such read as a stop, even one whose byte came (a reply
// cut short).
TEST_F(XtensaTest, ADosrThatCouldNotBeReadTellsNothing) {
  Start([](pvsim::SparseTarget& T) { Halted(T, 0x00060023, 0x40100234); });
  EventRecorder Events;
  XtensaShowRegisters(1);
  ASSERT_EQ(Line(23), "DOSR: |04|");
  Events.Clear();
  FailNextReply(kPvCmdXocdReadJtag);
  XtensaShowRegisters(0);
  ASSERT_EQ(FaultHits(), 1u);
  EXPECT_EQ(Line(23), "DOSR: |??|");
  EXPECT_EQ(Line(3), "AR3 : |????????|");
  EXPECT_TRUE(XtensaHalted);
  EXPECT_TRUE(Events.TextsOf(kZvRunState).empty());
  FailNextReply(kPvCmdXocdReadJtag);
  EXPECT_FALSE(XtensaIsRunning()) << "the run state known stays";
  XtensaShowRegisters(0);
  EXPECT_EQ(Line(23), "DOSR: |04|");
  EXPECT_EQ(Line(3), "AR3 : |00001003|");

  FailEveryReply(kPvCmdXocdReadJtag, pvsim::FaultKind::ShortReply, 1);
  XtensaBreakInBlock block{0, 10, 7, 0};
  std::vector<std::string> lines;
  RefreshXtensaBreakIn(&block, &lines);
  EXPECT_EQ(lines.back(), "Stop count: 0");
}

// A core that stops again before the first check after its release (a breakpoint a few
// instructions on) is a new stop: its registers are read, not the last stop's kept.
TEST_F(XtensaTest, ARunThatStopsAtOnceShowsTheNewStop) {
  Start([](pvsim::SparseTarget& T) { Halted(T, 0x00060025, 0x40100234); });
  XtensaShowRegisters(1);
  ASSERT_EQ(XtensaReadPc(), 0x40100234u);
  WithTarget([](pvsim::SparseTarget& T) { Halted(T, 0x00060025, 0x40100300); });
  XtensaRun();
  EXPECT_TRUE(XtensaHalted);
  EXPECT_FALSE(XtensaIsRunning());
  EXPECT_EQ(XtensaReadPc(), 0x40100300u);
  // Run control's poll: running, the PC read, then the stop seen: CpuPc is the new stop's.
  WithTarget([](pvsim::SparseTarget& T) { T.SetRegister(RegFile::XocdJtag, kXocdDosr, 0); });
  XtensaRun();
  EXPECT_TRUE(XtensaIsRunning());
  XtensaReadPc();
  WithTarget([](pvsim::SparseTarget& T) { Halted(T, 0x00060025, 0x40100400); });
  EXPECT_FALSE(XtensaIsRunning());
  EXPECT_EQ(CpuHooks.CpuPc, (CpuLocation{1, 0x40100400}));
}

// A step draws every line again: red only what the step changed, the red marks of the stop
// before gone; a poll of the halted core after it keeps the step's marks.
TEST_F(XtensaTest, AStepMarksOnlyWhatItChanged) {
  Start([](pvsim::SparseTarget& T) { Halted(T, 0x00060025, 0x40100234); });
  XtensaShowRegisters(1);
  WithTarget([](pvsim::SparseTarget& T) { T.SetRegister(RegFile::XocdGeneral, 3, 0x77); });
  XtensaShowRegisters(0);
  ASSERT_EQ(uint8_t(CpuWindow.Lines[3][6]), kCpuMarkChanged);
  StepInstruction(false);  // the one-instruction step of run control
  WithTarget([](pvsim::SparseTarget& T) {
    Halted(T, 0x00060025, 0x40100237);  // the model's step leaves the core halted one on
    T.SetRegister(RegFile::XocdGeneral, 3, 0x77);
    T.SetRegister(RegFile::XocdGeneral, 4, 0x88);
  });
  for (int poll = 0; poll < 2; ++poll) {
    XtensaShowRegisters(0);
    EXPECT_EQ(Line(3), "AR3 : |00000077|") << poll;
    EXPECT_EQ(uint8_t(CpuWindow.Lines[3][6]), kCpuMarkEnd) << poll;
    EXPECT_EQ(uint8_t(CpuWindow.Lines[4][6]), kCpuMarkChanged) << poll;
    EXPECT_EQ(uint8_t(CpuWindow.Lines[22][6]), kCpuMarkChanged) << poll;
    EXPECT_EQ(uint8_t(CpuWindow.Lines[0][6]), kCpuMarkEnd) << poll;
  }
}

TEST_F(XtensaTest, BrokenLinkCountsAsRunningAndResyncs) {
  Start([](pvsim::SparseTarget& T) { Halted(T, 1, 0x1000); });
  ClearAccesses();
  WithTarget([](pvsim::SparseTarget& T) { T.SetRegister(RegFile::XocdJtag, kXocdDosr, 0x84); });
  XtensaShowRegisters(1);
  EXPECT_FALSE(XtensaHalted);
  EXPECT_EQ(Line(23), "DOSR: |00|");
  EXPECT_TRUE(XtensaIsRunning());
  bool reconnected = false;
  for (const auto& r : Requests()) reconnected |= r.Command == kPvCmdXocdReset;
  EXPECT_TRUE(reconnected);
}

// A register written by name says what it holds, read back from the core. A number past
// AR15 names no register and writes nothing (it once wrote AR3 for AR19), and a core that
// runs takes no write: the line says so.
TEST_F(XtensaTest, RegistersByName) {
  Start([](pvsim::SparseTarget& T) { Halted(T, 1, 0x1000); });
  XtensaShowRegisters(1);
  ASSERT_TRUE(XtensaHalted);
  ScopedPrintCapture out;
  ClearAccesses();
  for (const char* name : {"ps", "PS", "Ps"}) XtensaSetRegisterByName(name, 0x15);
  XtensaSetRegisterByName("epc_2", 0x40001000);
  XtensaSetRegisterByName("AR3", 7);
  EXPECT_EQ(SpecialWrites(), (std::vector<std::pair<uint32_t, uint32_t>>{
                                 {230, 0x15}, {230, 0x15}, {230, 0x15}, {178, 0x40001000}}));
  EXPECT_EQ(WithTarget([](pvsim::SparseTarget& T) { return T.Register(RegFile::XocdGeneral, 3); }), 7u);
  EXPECT_EQ(out.Text(), "PS set to 15\nPS set to 15\nPS set to 15\nEPC_2 set to 40001000\nAR3 set to 7\n");
  const auto writes = [this] { return Accesses(pvsim::AccessOp::RegWrite).size(); };
  // A general register's number is read whole: one past AR15, text after it, a sign or a
  // blank make no register (the list of names), never AR3 or its low bits.
  for (const char* name : {"AR19", "ar3x", "ar 3", "ar-1", "ar+3", "ar4294967299"}) {
    out.Clear();
    ClearAccesses();
    XtensaSetRegisterByName(name, 9);
    EXPECT_EQ(writes(), 0u) << name;
    EXPECT_EQ(out.Text().rfind("Xtensa general registers:\n", 0), 0u) << name << ": " << out.Text();
  }
  // The core runs (out of OCD mode): nothing is written.
  WithTarget([](pvsim::SparseTarget& T) { T.SetRegister(RegFile::XocdJtag, kXocdDosr, 0); });
  XtensaShowRegisters(1);
  ASSERT_FALSE(XtensaHalted);
  out.Clear();
  ClearAccesses();
  XtensaSetRegisterByName("ar3", 8);
  XtensaSetRegisterByName("ps", 0x10);
  EXPECT_EQ(out.Text(), "Cannot set register AR3 while the CPU is running.\n"
                        "Cannot set register PS while the CPU is running.\n");
  EXPECT_EQ(writes(), 0u);
  out.Clear();
  XtensaSetRegisterByName("nosuch", 1);
  const std::string list = out.Text();
  EXPECT_EQ(list.rfind("Xtensa general registers:\n  AR0, AR1, ", 0), 0u) << list;
  EXPECT_NE(list.find("AR15, \nXtensa special registers:\n  LBEG, LEND, LCOUNT, SAR, BR, LITBASE, "
                      "SCOMPARE1, ACCLO, \n  ACCHI, MR_0, MR_1, MR_2, MR_3, PREFCTL, WINDOWBASE, \n  "),
            std::string::npos)
      << list;
  EXPECT_EQ(list.find("RES_"), std::string::npos);
  EXPECT_EQ(list.back(), '\n');
}

// A double click on a register line focuses the address the line holds, as another
// sender's double click that gives the keyboard focus back: the AR lines their value, a
// return address without the window increment in its two top bits; the special-register
// lines their value; the PC line the PC, whole. DOSR, and a single click, focus nothing.
TEST_F(XtensaTest, ADoubleClickedLineFocusesTheAddressItHolds) {
  Start([](pvsim::SparseTarget& T) {
    Halted(T, 0x00060023, 0x40100234);  // the PC from EPC_3
    T.SetRegister(RegFile::XocdGeneral, 0, 0x80401236);  // a return address of a CALL8
    T.SetRegister(RegFile::XocdSpecial, 72, 2);
    T.SetRegister(RegFile::XocdSpecial, 73, 0x5);
    T.SetRegister(RegFile::XocdSpecial, 238, 0x3FFB0000);
    T.SetRegister(RegFile::XocdSpecial, 226, 0x40);
    T.SetRegister(RegFile::XocdSpecial, 228, 0x41);
  });
  XtensaShowRegisters(1);
  ASSERT_TRUE(XtensaHalted);
  static std::vector<std::tuple<int, int, CpuLocation, bool>> Focused;
  Focused.clear();
  TargetSeams.NotifyFocusRange = [](int Sender, int Type, CpuLocation From, CpuLocation, bool Restore) {
    Focused.emplace_back(Sender, Type, From, Restore);
  };
  std::map<int, uint32_t> Want = {{0, 0x00401236}, {16, 0x00060023}, {17, 2},    {18, 0x5},
                                  {19, 0x3FFB0000}, {20, 0x40},      {21, 0x41}, {22, 0x40100234}};
  for (int Line = 1; Line < 16; ++Line) Want[Line] = 0x1000u + uint32_t(Line);
  for (int Line = 0; Line < 24; ++Line) {
    SCOPED_TRACE(Line);
    Focused.clear();
    XtensaRegisterLineActivate(Line, false);
    EXPECT_TRUE(Focused.empty()) << "a single click";
    XtensaRegisterLineActivate(Line, true);
    decltype(Focused) Expected;
    if (Want.count(Line)) Expected.emplace_back(kFocusSenderOther, kFocusTypeDouble, CpuLocation{1, Want[Line]}, true);
    EXPECT_EQ(Focused, Expected);
  }
}

TEST_F(XtensaTest, TargetKinds) {
  EventRecorder events;
  struct Case {
    const char* Digits;
    uint32_t QcaWord;
    uint32_t Kind;
    const char* Status;
  } cases[] = {
      {"500", 0, kXtensaDa14xxx, " DA14500 "},
      {"195", 0, kXtensaDa14xxx, " DA14195 "},
      {"194", 0, kXtensaUnknown, " unknown "},
      {"501", 0, kXtensaUnknown, " unknown "},
      {"xyz", 0x08001234, kXtensaQca401x, " QCA401x "},
      {"xyz", 0x08100000, kXtensaUnknown, " unknown "},
  };
  Start();
  for (const Case& c : cases) {
    WithTarget([&](pvsim::SparseTarget& T) {
      T.Memory(MemSpace::Xocd).Write(0x40103200, reinterpret_cast<const uint8_t*>(c.Digits), 3);
      const uint8_t w[4] = {uint8_t(c.QcaWord), uint8_t(c.QcaWord >> 8), uint8_t(c.QcaWord >> 16),
                            uint8_t(c.QcaWord >> 24)};
      T.Memory(MemSpace::Xocd).Write(0x40F0, w, 4);
    });
    events.Clear();
    DetectXtensaTarget(true);
    EXPECT_EQ(XtensaTargetKind.Kind, c.Kind) << c.Digits;
    EXPECT_EQ(events.TextsOf(kZvDeviceStatus), std::vector<std::string>{c.Status}) << c.Digits;
  }
  // A known kind stays for 2 s without a forced detection.
  DetectXtensaTarget(true);
  WithTarget([](pvsim::SparseTarget& T) {
    const uint8_t zero[4] = {};
    T.Memory(MemSpace::Xocd).Write(0x40F0, zero, 4);
  });
  WithTarget([](pvsim::SparseTarget& T) {
    const uint8_t w[4] = {0x34, 0x12, 0x00, 0x08};
    T.Memory(MemSpace::Xocd).Write(0x40F0, w, 4);
  });
  DetectXtensaTarget(true);
  ASSERT_EQ(XtensaTargetKind.Kind, kXtensaQca401x);
  WithTarget([](pvsim::SparseTarget& T) {
    const uint8_t zero[4] = {};
    T.Memory(MemSpace::Xocd).Write(0x40F0, zero, 4);
  });
  XtensaPoll(nullptr, 1);
  EXPECT_EQ(XtensaTargetKind.Kind, kXtensaQca401x);
  XtensaTargetKind.DetectedAt -= 2001;
  XtensaPoll(nullptr, 1);
  EXPECT_EQ(XtensaTargetKind.Kind, kXtensaUnknown);
}

TEST_F(XtensaTest, SteppingHelpersReadTheInstructionAtThePc) {
  Start([](pvsim::SparseTarget& T) {
    Halted(T, 0x00020000 | 1, 0x1000);  // CALLINC 2: after a call8
    const uint8_t code[] = {0x36, 0x41, 0x00,   // 1000 entry a1, 32
                            0x65, 0x00, 0x00,   // 1003 call8 0x1008
                            0x00, 0x40, 0x00,   // 1006 break 0, 0
                            0x0d, 0xf0,         // 1009 ret.n
                            0x00, 0x40, 0x00};  // 100B break 0, 0
    T.Memory(MemSpace::Xocd).Write(0x1000, code, sizeof code);
    T.SetRegister(RegFile::XocdGeneral, 8, 0x80100234);
  });
  XtensaShowRegisters(1);
  XtensaReadPc();
  // At ENTRY the return address is in AR[CALLINC x 4], without its window bits.
  EXPECT_EQ(XtensaReturnAddress(), (CpuLocation{1, 0x00100234}));
  CpuLocation next{}, target{};
  uint8_t over = 0;
  XtensaNextPcs(1, 0x1003, 3, &over, &next, &target);
  EXPECT_EQ(next, (CpuLocation{1, 0x1008}));
  EXPECT_EQ(target, (CpuLocation{1, 0x1006}));
  over = 1;
  XtensaNextPcs(1, 0x1003, 3, &over, &next, &target);
  EXPECT_EQ(next, (CpuLocation{1, 0x1006}));
  EXPECT_EQ(target.Address, 0u);
  XtensaNextPcs(1, 0x1000, 3, &over, &next, &target);
  EXPECT_EQ(next, (CpuLocation{1, 0x1003}));
  EXPECT_EQ(XtensaBreakLength(), 0);
  CpuHooks.CpuPc = {1, 0x1006};
  EXPECT_EQ(XtensaBreakLength(), 3);
  // The instruction at the PC is read as itself, also where a listing's last line ended in
  // front of it with a return (a listing would take its zero byte for fill).
  char text[kXtensaTextSize];
  uint16_t length = 0;
  const uint8_t ret[8] = {0x0d, 0xf0, 0x00, 0x40, 0x00, 0, 0, 0};
  CpuHooks.CpuDisassemble(text, 1, 0x1009, ret, &length);
  CpuHooks.CpuPc = {1, 0x100B};
  EXPECT_EQ(XtensaBreakLength(), 3);
}

TEST_F(XtensaTest, ResetByRegistersStartsTheLoadedCodeOrAsksTheProbe) {
  Start([](pvsim::SparseTarget& T) { Halted(T, 0x1F, 0x2000); });
  XtensaShowRegisters(1);
  ClearAccesses();
  CpuModuleFor(kCpuXtensa)->Reset(1);
  const std::vector<std::pair<uint32_t, uint32_t>> want = {{40, 0}, {5, 0}, {99, 0x15}, {230, 0x1F}};
  std::vector<std::pair<uint32_t, uint32_t>> got = SpecialWrites();
  got.resize(std::min(got.size(), want.size()));
  EXPECT_EQ(got, want);
  for (uint32_t n = 0; n < 16; ++n)
    EXPECT_EQ(WithTarget([&](pvsim::SparseTarget& T) { return T.Register(RegFile::XocdGeneral, n); }), 0u);
  bool reset = false;
  for (const auto& r : Requests()) reset |= r.Command == kPvCmdXocdCpuReset;
  EXPECT_FALSE(reset);

  // A QCA401x: the probe's reset, kept halted.
  WithTarget([](pvsim::SparseTarget& T) {
    const uint8_t w[4] = {0x34, 0x12, 0x00, 0x08};
    T.Memory(MemSpace::Xocd).Write(0x40F0, w, 4);
    T.ClearLog();
  });
  CpuModuleFor(kCpuXtensa)->Reset(1);
  EXPECT_TRUE(WithTarget([](pvsim::SparseTarget& T) { return T.HasControl(kPvCmdXocdCpuReset); }));
  EXPECT_EQ(WithTarget([](pvsim::SparseTarget& T) { return T.LastControl(kPvCmdXocdCpuReset); }), 1u);
  EXPECT_TRUE(SpecialWrites().empty());
}

// The reset keeps the interrupt level of PS as the core holds it: a PS that could not be
// read (its reply came empty) ends the reset before anything is written; the next reset,
// with PS read, writes its registers from it (not from the window's last values).
TEST_F(XtensaTest, AResetWhosePsCouldNotBeReadWritesNothing) {
  Start([](pvsim::SparseTarget& T) { Halted(T, 0x1F, 0x2000); });
  XtensaShowRegisters(1);
  WithTarget([](pvsim::SparseTarget& T) { T.SetRegister(RegFile::XocdSpecial, 230, 0x23); });
  pvsim::Fault empty;
  empty.Kind = pvsim::FaultKind::EmptyReply;
  empty.Command = kPvCmdXocdReadSpecialRegs;
  Probes[0]->Faults().Add(empty);
  ClearAccesses();
  CpuModuleFor(kCpuXtensa)->Reset(1);
  EXPECT_EQ(Probes[0]->Faults().Hits(pvsim::FaultKind::EmptyReply), 1u);
  EXPECT_TRUE(Accesses(pvsim::AccessOp::RegWrite).empty());
  ClearAccesses();
  CpuModuleFor(kCpuXtensa)->Reset(1);
  const std::vector<std::pair<uint32_t, uint32_t>> want = {{40, 0}, {5, 0}, {99, 0x15}, {230, 0x13}};
  std::vector<std::pair<uint32_t, uint32_t>> got = SpecialWrites();
  got.resize(std::min(got.size(), want.size()));
  EXPECT_EQ(got, want);
}

TEST_F(XtensaTest, CallStackFollowsTheWindowIncrements) {
  Start([](pvsim::SparseTarget& T) {
    Halted(T, 0x1, 0x40100100);
    T.SetRegister(RegFile::XocdSpecial, 72, 4);  // WINDOWBASE 4: physical 16..31 is AR0..15
    // A 32-register file (64 read: the upper half repeats it).
    for (uint32_t n = 0; n < 64; ++n) T.SetRegister(RegFile::XocdWindow, n, 0);
    auto Phys = [&](uint32_t n, uint32_t v) {
      T.SetRegister(RegFile::XocdWindow, n, v);
      T.SetRegister(RegFile::XocdWindow, n + 32, v);
    };
    Phys(16, 0x80100200);  // a0 of the current window: call8 from 0x40100200
    Phys(17, 0x3FFE0000);  // its stack pointer
    Phys(8, 0x40100300);   // a0 eight registers below: call4 from 0x40100300
    Phys(9, 0x3FFE0100);
    Phys(4, 0);            // the outermost frame
    T.SetRegister(RegFile::XocdGeneral, 0, 0x80100200);
  });
  XtensaShowRegisters(1);
  XtensaReadPc();
  uint32_t regs[64];
  EXPECT_EQ(0u, XocdAccess.XocdReadWindowRegs(regs, 64));
  EXPECT_EQ(XtensaWindowRegisterCount(regs), 32u);
  const std::vector<CpuLocation> frames = XtensaCallStackFrames();
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[0], (CpuLocation{1, 0x40100100}));
  EXPECT_EQ(frames[1], (CpuLocation{1, 0x00100200}));  // AR0 without its window bits
  // The current window's AR0 is that return address: the caller is listed once.
  EXPECT_EQ(frames[2], (CpuLocation{1, 0x00100300}));
}

TEST(XtensaSpecialRegSet, DefaultsByKind) {
  const std::bitset<256> qca = DefaultXtensaSpecialRegs(kXtensaQca401x),
                         da = DefaultXtensaSpecialRegs(kXtensaDa14xxx),
                         none = DefaultXtensaSpecialRegs(kXtensaUnknown);
  EXPECT_TRUE(qca.test(230) && da.test(230) && none.test(230));
  EXPECT_FALSE(qca.test(14));  // reserved
  EXPECT_TRUE(qca.test(244));  // MISC_REG_0
  EXPECT_FALSE(da.test(244));
  EXPECT_TRUE(da.test(16));    // ACCLO: the DA14xxx core has MAC16
  EXPECT_FALSE(qca.test(16));
  EXPECT_EQ(none, qca & da);
}

}  // namespace

// ---- the register views and the break-in test

namespace {

TEST_F(XtensaTest, SpecialRegisterTreeReadsTheTickedRegistersSixteenAtATime) {
  Start([](pvsim::SparseTarget& T) {
    for (uint32_t n = 0; n < 256; ++n) T.SetRegister(RegFile::XocdSpecial, n, 0xA000 + n);
  });
  SetXtensaSrSelection(DefaultXtensaSpecialRegs(kXtensaUnknown));
  XtensaSrTree tree;
  FillXtensaSrTree(tree);
  size_t named = 0;
  for (uint32_t n = 0; n < 256; ++n) named += std::strncmp(XtensaSpecialRegTable(n).Name, "RES", 3) != 0;
  ASSERT_EQ(tree.Rows.size(), named);
  EXPECT_EQ(tree.Rows[0].Name, "LBEG");
  EXPECT_EQ(tree.Rows[0].Description, "Loop begin [Loop Option]");
  size_t read = 0;
  for (const XtensaSrRow& row : tree.Rows) read += !row.Value.empty();
  EXPECT_EQ(read, 16u);
  const auto ps = std::find_if(tree.Rows.begin(), tree.Rows.end(), [](const XtensaSrRow& R) { return R.Number == 230; });
  ASSERT_NE(ps, tree.Rows.end());
  EXPECT_TRUE(ps->Checked);
  // The next polls go on where the last stopped, until every ticked register was read.
  for (int poll = 0; poll < 10; ++poll) ReadXtensaSrValues(tree);
  EXPECT_EQ(ps->Value, "0000A0E6");
  for (const XtensaSrRow& row : tree.Rows) EXPECT_EQ(row.Value.empty(), !row.Checked) << row.Name;

  // Reserved rows come and go; their ticks stay as they were.
  std::bitset<256> bits = XtensaSrSelection();
  bits.set(0x0E);
  SetXtensaSrSelection(bits);
  XtensaSrAction(tree, 0, nullptr);
  EXPECT_EQ(tree.Rows.size(), 256u);
  XtensaSrAction(tree, 1, nullptr);
  EXPECT_EQ(tree.Rows.size(), named);
  EXPECT_TRUE(XtensaSrSelection().test(0x0E));
  // Unticking a row clears its bit; the actions set, clear and default the whole set.
  const auto row230 = std::find_if(tree.Rows.begin(), tree.Rows.end(), [](const XtensaSrRow& R) { return R.Number == 230; });
  XtensaSrItemChanged(tree, size_t(row230 - tree.Rows.begin()), false);
  EXPECT_FALSE(XtensaSrSelection().test(230));
  XtensaSrAction(tree, 3, nullptr);
  EXPECT_TRUE(XtensaSrSelection().all());
  XtensaSrAction(tree, 4, nullptr);
  EXPECT_TRUE(XtensaSrSelection().none());
  XtensaSrAction(tree, 5, nullptr);
  EXPECT_EQ(XtensaSrSelection(), DefaultXtensaSpecialRegs(XtensaTargetKind.Kind));
  std::string copy;
  XtensaSrAction(tree, 2, &copy);
  EXPECT_EQ(copy.substr(0, copy.find('\n') + 1), "  0 LBEG         0000A000 Loop begin [Loop Option]\n");
}

TEST_F(XtensaTest, WindowedRegisterTreeMarksTheCurrentWindowAcrossTheWrap) {
  Start([](pvsim::SparseTarget& T) {
    Halted(T, 1, 0x1000);
    T.SetRegister(RegFile::XocdSpecial, 72, 15);  // WINDOWBASE 15 of a 64-register file
    for (uint32_t n = 0; n < 64; ++n) T.SetRegister(RegFile::XocdWindow, n, 0x100 + n);
  });
  XtensaShowRegisters(1);
  const std::vector<XtensaWindowRow> rows = XtensaWindowRows();
  ASSERT_EQ(rows.size(), 16u);
  EXPECT_EQ(rows[0].Range, "60..63");
  EXPECT_EQ(rows[0].Window, "AR0..AR3 ");
  EXPECT_EQ(rows[0].Regs[3], "0000013F");
  EXPECT_EQ(rows[15].Range, "0..3 ");
  EXPECT_EQ(rows[15].Window, "AR4..AR7 ");
  EXPECT_EQ(rows[14].Window, "AR8..AR11");
  EXPECT_EQ(rows[13].Window, "AR12..AR15");
  int current = 0;
  for (const XtensaWindowRow& row : rows) current += row.Current;
  EXPECT_EQ(current, 4);
  EXPECT_FALSE(XtensaWindowRowsStale());
  CpuHooks.CpuPc.Address += 3;
  EXPECT_TRUE(XtensaWindowRowsStale());
}

TEST_F(XtensaTest, BreakInCountsTheHaltsDuringResetPulses) {
  Start();
  XtensaBreakInBlock block{0, 10, 7, 0};
  std::vector<std::string> lines;
  RefreshXtensaBreakIn(&block, &lines);  // a core that never halts
  EXPECT_EQ(lines, (std::vector<std::string>{"Run time: 10 ms.", "Loop count: 7", "Run count: 0",
                                             "Stop count: 0"}));
  EXPECT_EQ(block.RunCount, 1u);
  bool pulsed = false, halted = false;
  for (const auto& r : Requests()) {
    pulsed |= r.Command == kPvCmdJtagSetPin;
    halted |= r.Command == kPvCmdXocdCpuHaltControl;
  }
  EXPECT_TRUE(pulsed && halted);
  WithTarget([](pvsim::SparseTarget& T) { T.SetRegister(RegFile::XocdJtag, kXocdDosr, kDosrInOcdMode); });
  block.RunTime = 400;
  RefreshXtensaBreakIn(&block, &lines);
  EXPECT_EQ(lines.back(), "Stop count: 100");
  // The commands need the XOCD module; without windows they say so.
  ScopedPrintCapture out;
  ShowXtensaSpecialRegisters();
  ShowXtensaWindowedRegisters();
  ShowXtensaBreakIn(3);
  EXPECT_EQ(out.Text(), "TreeCreate failed.\nTreeCreate failed.\nViewCreate failed.\n");
  out.Clear();
  ZvConfig.DebugModule = kModuleSwd;
  ShowXtensaSpecialRegisters();
  ShowXtensaBreakIn(3);
  EXPECT_EQ(out.Text(), "This command is only usable with Xtensa OCD.\nThis command is only usable with Xtensa OCD.\n");
}

}  // namespace
