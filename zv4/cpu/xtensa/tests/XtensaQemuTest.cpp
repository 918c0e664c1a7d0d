// The XOCD and Xtensa modules, run control and breakpoints on a real core: Zv4's target
// layer → MirkApi.so → the virtual probe → QEMU's dc233c core (qemu-system-xtensa -M sim)
// running the Xtensa sample firmware (firmware/sample/xtensa). One QEMU per test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "EventRecorder.h"
#include "XocdModule.h"
#include "XtensaModule.h"
#include "XtensaQemuFixture.h"
#include "XtensaViews.h"
#include "ZvAddressExpr.h"

namespace {

class XtensaQemu : public XtensaQemuTest {
 protected:
  void TearDown() override {
    XtensaQemuTest::TearDown();
    // The kind the connection detected is the attached part's: the next test has none.
    XtensaTargetKind = XtensaTargetState{kXtensaUnknown, 0, 0, -1};
  }
};

std::string Hex8(uint32_t Value) {
  char text[12];
  std::snprintf(text, sizeof text, "%08X", Value);
  return text;
}

// Addresses of the sample (xtensa-lx106-elf-nm of the committed ELF).
constexpr uint32_t kStart = 0x130014, kSampleStep = 0x130030, kWstep = 0x130050, kWleaf = 0x130064,
                   kCodeEnd = 0x1300E9,  // the end of .text: locals_sum, called from main_tail
                   kCounter = 0x140000, kDepth = 0x140008, kResetVector = 0xFE000000;

TEST_F(XtensaQemu, HaltRunMemoryAndRegisters) {
  // QEMU starts halted at the reset vector: the PC is the EPC of the debug level.
  XtensaShowRegisters(1);
  ASSERT_TRUE(XtensaHalted);
  EXPECT_EQ(XtensaReadPc(), kResetVector);
  EXPECT_EQ(XtensaRegisterSnapshot.PcRegister, 181);
  // Run, halt: the program counted and its leaf ran. QEMU on a busy machine may not have
  // run the sample through its first round by the first halt (a halt between the count and
  // the leaf's store sees the count without the depth); it runs on until it has (a minute
  // at most).
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    XtensaRun();
    EXPECT_TRUE(XtensaIsRunning());
    XtensaHalt();
    ASSERT_TRUE(XtensaHalted);
    if ((Word(kCounter) > 0 && Word(kDepth) == 2u) || std::chrono::steady_clock::now() > limit) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  XtensaShowRegisters(0);
  const uint32_t pc = XtensaReadPc();
  // Anywhere in the round: its loop, the windowed functions or the C function it calls.
  EXPECT_GE(pc, kStart);
  EXPECT_LT(pc, kCodeEnd);
  const uint32_t counter = Word(kCounter);
  EXPECT_GT(counter, 0u);
  EXPECT_EQ(Word(kDepth), 2u);
  // Memory written and read back.
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(WriteTargetMemoryEx(1, 0x150001, bytes, 5, 0));
  uint8_t back[5] = {};
  ReadTargetMemory(1, 0x150001, back, 5);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 5), std::vector<uint8_t>(bytes, bytes + 5));
  // Registers written by name and read back: an address register and a special one.
  XtensaSetRegisterByName("ar13", 0x13131313);
  XtensaSetRegisterByName("sar", 0x11);
  uint32_t number = 13, value = 0;
  EXPECT_EQ(0u, XocdAccess.XocdReadGeneralRegs(&value, &number, 1));
  EXPECT_EQ(value, 0x13131313u);
  EXPECT_EQ(Special(3), 0x11u);
  // A step moves the PC by one instruction.
  const uint32_t before = XtensaReadPc();
  XtensaStep();
  EXPECT_NE(XtensaReadPc(), before);
  // The break-in test on the running core: every halt request stops it (DOSR InOCDMode),
  // so the stop count climbs to its limit, where the test ends before its run time. The run
  // time leaves room for a loaded machine: each round also waits a millisecond.
  XtensaRun();
  ASSERT_TRUE(XtensaIsRunning());
  XtensaBreakInBlock block{0, 3000, 5, 0};
  std::vector<std::string> lines;
  RefreshXtensaBreakIn(&block, &lines);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Run time: 3000 ms.");
  EXPECT_EQ(lines[1], "Loop count: 5");
  EXPECT_EQ(lines[2], "Run count: 0");
  EXPECT_EQ(lines[3], "Stop count: 100");
  EXPECT_FALSE(XtensaIsRunning());
  XtensaShowRegisters(0);
  EXPECT_GE(XtensaReadPc(), kStart);
}

TEST_F(XtensaQemu, BreakpointsWindowsAndReturnAddresses) {
  RunTo(kWleaf);
  // At wleaf's ENTRY: called by callx8 (CALLINC 2), its return address in AR8 of the
  // caller's window, inside wstep.
  XtensaShowRegisters(0);
  EXPECT_EQ((XtensaRegisterSnapshot.Sr[230] >> 16) & 3, 2u);
  const CpuLocation ret = XtensaReturnAddress();
  EXPECT_GT(ret.Address, kWstep);
  EXPECT_LT(ret.Address, kWleaf);
  const uint32_t base = XtensaRegisterSnapshot.Sr[72];
  EXPECT_EQ(base, 2u);  // wstep's window
  // The ENTRY rotates the window by the call increment.
  XtensaStep();
  XtensaShowRegisters(0);
  EXPECT_EQ(XtensaReadPc(), kWleaf + 3);
  EXPECT_EQ(XtensaRegisterSnapshot.Sr[72], base + 2);
  EXPECT_EQ(XtensaRegisterSnapshot.Sr[73] & 0x15, 0x15u);  // windows 0, 2 and 4 live
  // The register tree marks the current window: physical 16..31 are AR0..AR15.
  int current = 0;
  for (const XtensaWindowRow& row : XtensaWindowRows())
    if (row.Current) {
      ++current;
      EXPECT_GE(std::stoul(row.Range), 16u) << row.Range;
    }
  EXPECT_EQ(current, 4);
  // The call stack: wleaf, wstep (from AR0), sample_step (from the windows below).
  const std::vector<CpuLocation> frames = XtensaCallStackFrames();
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[1].Address, ret.Address);
  // Run to another function and come back to the first.
  RunTo(kSampleStep);
  RunTo(kWleaf);
  // A data breakpoint on the write of g_depth (DBREAKA/DBREAKC, a stub watchpoint): the
  // core stops in wleaf just behind its store.
  ASSERT_TRUE(AddBreakpoint(kBptWrite, 1, kDepth, 4));
  EventRecorder stops;
  CpuRunControl(kRunGo);
  const std::vector<std::string> points = Qemu->StubPoints();
  EXPECT_NE(std::find(points.begin(), points.end(), "Z2,140008,4"), points.end());
  ASSERT_TRUE(WaitStopped());
  DeleteAllBreakpoints();
  const uint32_t stop = CpuHooks.CpuReadPc();
  // The stop says DEBUGCAUSE's reason: a data breakpoint, not a breakpoint reached.
  char watched[64];
  std::snprintf(watched, sizeof watched, "CPU stopped at %X: data breakpoint (", stop);
  EXPECT_EQ(stops.Printed().rfind(watched, 0), 0u) << stops.Printed();
  EXPECT_GT(stop, kWleaf + 3);
  EXPECT_LT(stop, kWleaf + 0x14);
  EXPECT_EQ(Word(kDepth), 2u);
  EXPECT_TRUE(Qemu->StubPoints().empty());
  // A code breakpoint (IBREAK) is reached as one.
  stops.Clear();
  RunTo(kSampleStep);
  EXPECT_EQ(stops.Printed().rfind("Reached breakpoint at ", 0), 0u) << stops.Printed();
  // A code address inside an instruction is refused, naming its start (xtensa-lx106-elf-
  // objdump: sample_step's 24-bit "l32r" at +2, the 16-bit "l32i.n" behind it at +5).
  const struct {
    uint32_t Address;
    const char* Error;  // null: taken
  } inside[] = {
      {kSampleStep + 2, nullptr},
      {kSampleStep + 3, "Code address 130033 is inside the instruction that starts at 130032"},
      {kSampleStep + 4, "Code address 130034 is inside the instruction that starts at 130032"},
      {kSampleStep + 5, nullptr},
      {kSampleStep + 6, "Code address 130036 is inside the instruction that starts at 130035"},
  };
  for (const auto& c : inside) {
    std::string error;
    EXPECT_EQ(CheckCodeAddress(1, c.Address, nullptr, &error), c.Error == nullptr) << std::hex << c.Address;
    EXPECT_EQ(error, c.Error ? c.Error : "") << std::hex << c.Address;
  }
}

// A data breakpoint watches every byte it lists. DBREAKC's mask compares an aligned block of
// 1 to 64 bytes: eight bytes from 0x13FFFC (up to g_counter's first half) and twelve from
// g_counter are no such block and are refused in one line each, nothing set (masked down they
// would watch the block below, or only eight of the twelve). The eight bytes of g_counter and
// g_total are one: the core stops at the store to g_counter, then at the store to g_total,
// the block's second word.
TEST_F(XtensaQemu, DataBreakpointsWatchEveryByteTheyList) {
  // g_total, and the s32i.n that store g_counter and g_total (xtensa-lx106-elf-objdump -d).
  constexpr uint32_t kTotal = kCounter + 4, kCounterStore = 0x130039, kTotalStore = 0x13004A;
  RunTo(kSampleStep);
  EventRecorder lines;
  SetDataBreakpoint(kBptWrite, 1, kCounter - 4, 8);
  SetDataBreakpoint(kBptWrite, 1, kCounter, 12);
  EXPECT_EQ(lines.Printed(),
            "Error: 0x8 bytes at 13FFFC cannot be watched: a DBREAK register watches one block of 1, 2, 4 ... 64 "
            "bytes at a multiple of its size; no breakpoint set.\n"
            "Error: 0xC bytes at 140000 cannot be watched: a DBREAK register watches one block of 1, 2, 4 ... 64 "
            "bytes at a multiple of its size; no breakpoint set.\n");
  EXPECT_EQ(BptTable.Count, 0u);

  SetDataBreakpoint(kBptWrite, 1, kCounter, 8);
  const uint32_t counter = Word(kCounter), total = Word(kTotal);
  CpuRunControl(kRunGo);
  const std::vector<std::string> points = Qemu->StubPoints();
  EXPECT_NE(std::find(points.begin(), points.end(), "Z2,140000,8"), points.end());
  // The core stops at the store, before it: the step after each stop does it.
  ASSERT_TRUE(WaitStopped());
  EXPECT_EQ(CpuHooks.CpuReadPc(), kCounterStore);
  XtensaStep();
  EXPECT_EQ(Word(kCounter), counter + 1);
  EXPECT_EQ(Word(kTotal), total);
  CpuRunControl(kRunGo);
  ASSERT_TRUE(WaitStopped());
  EXPECT_EQ(CpuHooks.CpuReadPc(), kTotalStore) << "stopped by the store to the block's second word";
  XtensaStep();
  EXPECT_EQ(Word(kCounter), counter + 1);
  EXPECT_NE(Word(kTotal), total);

  // A run from a stop before a watched store does that store first (the comparator out),
  // then watches again: the runs stop at the two stores in turn, each having done the one
  // it started at, never at the same store twice.
  auto go = [&] {
    CpuRunControl(kRunGo);
    EXPECT_TRUE(WaitStopped());
    return CpuHooks.CpuReadPc();
  };
  ASSERT_EQ(go(), kCounterStore);
  const uint32_t c = Word(kCounter);
  EXPECT_EQ(go(), kTotalStore);
  EXPECT_EQ(Word(kCounter), c + 1);
  const uint32_t t = Word(kTotal);
  EXPECT_EQ(go(), kCounterStore);
  EXPECT_NE(Word(kTotal), t);
  EXPECT_EQ(go(), kTotalStore);
  EXPECT_EQ(Word(kCounter), c + 2);
  DeleteAllBreakpoints();
}

// The target gone (its QEMU killed): a stop, a start and a step each say that it did not
// answer, as on a Cortex-M, instead of the lines of a request that was carried out.
TEST_F(XtensaQemu, RunControlOfAGoneTargetSaysItFailed) {
  RunTo(kSampleStep);
  EventRecorder lines;
  ASSERT_TRUE(KillTargetUntilLinkDown(Qemu->Process().Pid(), [] { XtensaIsRunning(); }));
  lines.Clear();
  StopStartAndStep();
  EXPECT_EQ(lines.Printed(), kRunControlOfAGoneTarget);
  EXPECT_EQ(CpuHooks.CpuRunning, 0) << "a start that did not go through is no run";
}

TEST_F(XtensaQemu, ResetOfAQcaTargetThroughTheProbe) {
  RunTo(kWstep);
  ResetTarget(kResetDebug, false);
  EXPECT_EQ(XtensaTargetKind.Kind, kXtensaQca401x);  // the sample's word at 0x40F0
  XtensaShowRegisters(0);
  EXPECT_EQ(CpuHooks.CpuReadPc(), kResetVector);
  // From the reset vector the program starts again.
  RunTo(kWleaf);
  EXPECT_EQ(Word(kCounter), 1u);
}

// Instructions through the OCD TAP on the QEMU core: DIR loaded and executed, DDR between
// the debugger and the core, DOSR's Exception and DODReady bits. The encodings are those of
// xtensa-lx106-elf-as (the windowed register's by its number's field, as the assembler's
// core lacks it).
TEST_F(XtensaQemu, InstructionsThroughDirRunOnTheCore) {
  using pvsim::qemu::XtensaQemuTarget;
  RunTo(kWleaf);
  // The TAP writes reach the model under the probe's lock; reads go the library's way.
  auto Tap = [&](uint32_t Reg, uint32_t Value) {
    Probes.at(0)->With([&](pvsim::ProbeModel&) { Qemu->WriteRegister(pvsim::RegFile::XocdJtag, Reg, Value); });
  };
  auto Ar = [](uint32_t N) {
    uint32_t value = 0;
    EXPECT_EQ(0u, XocdAccess.XocdReadGeneralRegs(&value, &N, 1));
    return value;
  };
  auto Dosr = [] { return XocdAccess.XocdReadJtag(kXocdDosr); };
  const uint32_t pc = Special(181), ps = Special(230), windowBase = Special(72), sar = Special(3);
  uint32_t saved[16];
  for (uint32_t n = 0; n < 16; ++n) saved[n] = Ar(n);
  std::vector<uint8_t> scratch(4), after(4);
  ReadTargetMemory(1, XtensaQemuTarget::kScratch, scratch.data(), 4);
  EXPECT_EQ(Dosr(), pvsim::qemu::kXtDosrInOcdMode);

  // rsr a3, sar: a special register into an address register.
  XocdAccess.XocdWriteSpecialReg(3, 0x15);
  Tap(pvsim::qemu::kXtTapLoadWdi, 0x030330);
  EXPECT_EQ(Ar(3), 0x15u);
  // rsr a6, windowbase (LoadDI, then ExecuteDI): the windowed core's own register.
  Tap(pvsim::qemu::kXtTapLoadDi, 0x034860);
  Tap(pvsim::qemu::kXtTapExecuteDi, 0);
  EXPECT_EQ(Ar(6), windowBase);
  // The debugger's word through DDR into the core: ScanDDR, then rsr a5, ddr.
  Tap(pvsim::qemu::kXtTapScanDdr, 0x12345678);
  Tap(pvsim::qemu::kXtTapLoadWdi, 0x036850);
  EXPECT_EQ(Ar(5), 0x12345678u);
  EXPECT_EQ(Dosr() & pvsim::qemu::kXtDosrDodReady, 0u) << "a read of DDR by the core is no new word";
  // The core's word out: wsr a4, ddr sets DODReady until the debugger reads DDR.
  XocdAccess.XocdWriteGeneralReg(4, 0xCAFEF00D);
  Tap(pvsim::qemu::kXtTapLoadWdi, 0x136840);
  EXPECT_EQ(Dosr(), pvsim::qemu::kXtDosrInOcdMode | pvsim::qemu::kXtDosrDodReady);
  EXPECT_EQ(XocdAccess.XocdReadJtag(pvsim::qemu::kXtTapScanDdr), 0xCAFEF00Du);
  EXPECT_EQ(Dosr(), pvsim::qemu::kXtDosrInOcdMode);
  // A narrow instruction: mov.n a8, a5.
  Tap(pvsim::qemu::kXtTapLoadWdi, 0x058D);
  EXPECT_EQ(Ar(8), 0x12345678u);
  // rsr of a register the core lacks (14): the illegal-instruction exception sets the
  // Exception bit and changes nothing; the next instruction clears it.
  const uint32_t a7 = Ar(7);
  Tap(pvsim::qemu::kXtTapLoadWdi, 0x030E70);
  EXPECT_EQ(Dosr(), pvsim::qemu::kXtDosrInOcdMode | pvsim::qemu::kXtDosrException);
  EXPECT_EQ(Ar(7), a7);
  EXPECT_EQ(Special(230), ps);
  Tap(pvsim::qemu::kXtTapLoadWdi, 0x030330);
  EXPECT_EQ(Dosr(), pvsim::qemu::kXtDosrInOcdMode);
  // The program is where it was, the scratch word as it was, and it goes on.
  EXPECT_EQ(Special(181), pc);
  EXPECT_EQ(Special(230), ps);
  ReadTargetMemory(1, XtensaQemuTarget::kScratch, after.data(), 4);
  EXPECT_EQ(after, scratch);
  // The registers the instructions wrote put back (a8 holds wleaf's return address).
  for (uint32_t n = 0; n < 16; ++n) XocdAccess.XocdWriteGeneralReg(n, saved[n]);
  XocdAccess.XocdWriteSpecialReg(3, sar);
  XtensaStep();  // wleaf's ENTRY
  XtensaShowRegisters(0);
  EXPECT_EQ(XtensaReadPc(), kWleaf + 3);
  RunTo(kWstep);
  EXPECT_EQ(Word(kDepth), 2u);
}

// The outside check. gdb-multiarch of Debian 12 has no Xtensa architecture (its "set
// architecture" list has none, and it takes the ELF for i386), so a second QEMU with the same
// firmware is driven through its stub directly: the same breakpoint, and the registers of
// each stop compared with what the debugger showed through XOCD.
TEST_F(XtensaQemu, StopsAgreeWithASecondQemuDrivenThroughItsStub) {
  struct StopRegs {
    uint32_t Pc, Ar[16], WindowBase, WindowStart, Ps, Counter;
  };
  // Zv4 through XOCD: three stops at wleaf (wstep between them, so that the breakpoint is
  // not at the PC when the core goes on).
  std::vector<StopRegs> ours;
  XtensaSrTree tree;
  for (int hit = 0; hit < 3; ++hit) {
    if (hit) RunTo(kWstep);
    RunTo(kWleaf);
    XtensaShowRegisters(0);
    StopRegs s{};
    s.Pc = CpuHooks.CpuReadPc();
    for (int n = 0; n < 16; ++n) s.Ar[n] = XtensaShownRegisters.Ar[n];
    s.WindowBase = XtensaRegisterSnapshot.Sr[72];
    s.WindowStart = XtensaRegisterSnapshot.Sr[73];
    s.Ps = Special(197);  // EPS_5: the program's PS
    s.Counter = Word(kCounter);
    ours.push_back(s);
    if (hit == 0) {  // the special-register view, every register ticked, read to its end
      XtensaSrAction(tree, 3, nullptr);
      do ReadXtensaSrValues(tree);
      while (tree.Cursor != 0);
    }
  }
  // The second QEMU, the same breakpoint through its stub.
  SecondXtensaQemu second;
  std::string error;
  ASSERT_TRUE(second.Start(&error)) << error;
  for (int hit = 0; hit < 3; ++hit) {
    ASSERT_TRUE(second.RunTo(kWleaf));
    const std::vector<uint32_t> reg = second.Registers();
    ASSERT_GE(reg.size(), size_t(pvsim::qemu::kXtStubCount));
    const StopRegs& s = ours[size_t(hit)];
    EXPECT_EQ(s.Pc, reg[0]) << hit;
    for (int n = 0; n < 16; ++n) EXPECT_EQ(s.Ar[n], reg[size_t(105 + n)]) << "a" << n << " at hit " << hit;
    EXPECT_EQ(s.WindowBase, reg[38]);
    EXPECT_EQ(s.WindowStart, reg[39]);
    EXPECT_EQ(s.Ps, reg[42]);
    EXPECT_EQ(s.Counter, second.Word(kCounter));
    EXPECT_EQ(s.Counter, uint32_t(hit + 1));
    if (hit != 0) continue;
    // The view's values are the stub's registers of the same stop, except those the probe
    // keeps itself (the break registers; DEBUGCAUSE, which says IB at this stop at an
    // IBREAK), shows as the debug exception's (PS, EPC_5, EPS_5), and the cycle counter.
    int compared = 0;
    for (const XtensaSrRow& row : tree.Rows) {
      const int index = pvsim::qemu::XtensaStubIndexOfSpecial(row.Number);
      if (index < 0 || !row.Checked) continue;
      const uint32_t n = row.Number;
      if (n == 233) EXPECT_EQ(row.Value, "00000002") << row.Name;
      if (n == 96 || n == 128 || n == 129 || (n >= 144 && n <= 161) || n == 181 || n == 197 || n == 230 ||
          n == 233 || n == 234)
        continue;
      EXPECT_EQ(row.Value, Hex8(reg[size_t(index)])) << row.Name;
      ++compared;
    }
    EXPECT_GE(compared, 50);
  }
  EXPECT_TRUE(second.Stop()) << "the second QEMU was left behind";
}

// "er" on a special register says what the core kept: the model writes it with a WSR run on
// QEMU's core. SAR holds 6 bits; PRID is read-only (the WSR's exception writes nothing).
TEST_F(XtensaQemu, SpecialRegisterWritesSayWhatTheCoreKept) {
  XtensaShowRegisters(1);
  ASSERT_TRUE(XtensaHalted);
  const uint32_t prid = Special(235);
  EventRecorder events;
  XtensaSetRegisterByName("sar", 0x12345678);
  EXPECT_EQ(events.Printed(), "SAR holds 38, not the 12345678 written.\n");
  EXPECT_EQ(Special(3), 0x38u);
  events.Clear();
  XtensaSetRegisterByName("sar", 0x21);
  EXPECT_EQ(events.Printed(), "SAR set to 21\n");
  events.Clear();
  XtensaSetRegisterByName("prid", prid ^ 0xFF);
  char line[80];
  std::snprintf(line, sizeof line, "PRID holds %X, not the %X written.\n", prid, prid ^ 0xFF);
  EXPECT_EQ(events.Printed(), line);
  EXPECT_EQ(Special(235), prid);
}

}  // namespace
