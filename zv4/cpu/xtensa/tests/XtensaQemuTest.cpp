// The XOCD and Xtensa modules, run control and breakpoints on a real core: Zv4's target
// layer → MirkApi.so → the virtual probe → QEMU's dc233c core (qemu-system-xtensa -M sim)
// running the Xtensa sample firmware (firmware/sample/xtensa). One QEMU per test.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdio>
#include <string>
#include <thread>

#include "Breakpoints.h"
#include "CpuHooks.h"
#include "RunControl.h"
#include "Sdb.h"
#include "TargetAccess.h"
#include "TargetFixture.h"
#include "TargetMemory.h"
#include "TargetSeams.h"
#include "XocdModule.h"
#include "XtensaModule.h"
#include "QemuProcess.h"
#include "XtensaQemuTarget.h"
#include "XtensaViews.h"
#include "ZvRegistry.h"

namespace {

std::string SamplePath() { return std::string(ZV_SOURCE_DIR) + "/firmware/sample/xtensa/sample.elf"; }

// Addresses of the sample (xtensa-lx106-elf-nm of the committed ELF).
constexpr uint32_t kStart = 0x130014, kSampleStep = 0x130030, kWstep = 0x130050, kWleaf = 0x130064,
                   kCounter = 0x140000, kDepth = 0x140008, kResetVector = 0xFE000000;

class XtensaQemuTest : public TargetTest {
 protected:
  void SetUp() override {
    TargetTest::SetUp();
    ZvConfig.Cpu = kCpuXtensa;
    ZvConfig.DebugModule = kModuleXocd;
    ZvConfig.JtagIf = kJtag5Wire;
    InstallComponents();
    SdbInit();
    ASSERT_EQ(SdbLoadFile(SamplePath().c_str(), kFmtElf, kSdbLoadSymbols, nullptr, 0, 0), 0);
    SdbEndLoad();
    std::string error;
    auto target = pvsim::qemu::StartXtensaQemuTarget({SamplePath(), "", "dc233c"}, &error);
    ASSERT_TRUE(target) << error;
    Qemu = target.get();
    StartProbe("pvsim0", std::move(target));
    Connect();
    SelectCpuModule();
    InitBreakpoints();
  }
  void TearDown() override {
    TargetTest::TearDown();
    SdbTerminate();
  }
  bool WaitStopped(int Ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (std::chrono::steady_clock::now() < end) {
      PollRunState(nullptr, 0);
      if (!CpuHooks.CpuRunning) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  uint32_t Word(uint32_t Address) { return ReadTarget32(1, Address); }
  uint32_t Special(uint32_t Number) {
    uint32_t value = 0;
    XocdAccess.XocdReadSpecialRegs(&value, &Number, 1);
    return value;
  }
  // Runs to Function through a code breakpoint of run control.
  void RunTo(uint32_t Function) {
    ASSERT_TRUE(AddBreakpoint(kBptCode, 1, Function, 0));
    CpuRunControl(kRunGo);
    ASSERT_TRUE(WaitStopped());
    DeleteAllBreakpoints();
    ASSERT_EQ(CpuHooks.CpuReadPc(), Function);
  }

  pvsim::qemu::XtensaQemuTarget* Qemu = nullptr;
};

TEST_F(XtensaQemuTest, HaltRunMemoryAndRegisters) {
  // QEMU starts halted at the reset vector: the PC is the EPC of the debug level.
  XtensaShowRegisters(1);
  ASSERT_TRUE(XtensaHalted);
  EXPECT_EQ(XtensaReadPc(), kResetVector);
  EXPECT_EQ(XtensaRegisterSnapshot.PcRegister, 181);
  // Run, halt: the program counted.
  XtensaRun();
  EXPECT_TRUE(XtensaIsRunning());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  XtensaHalt();
  ASSERT_TRUE(XtensaHalted);
  XtensaShowRegisters(0);
  const uint32_t pc = XtensaReadPc();
  EXPECT_GE(pc, kStart);
  EXPECT_LT(pc, kWleaf + 0x20);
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
  XocdAccess.XocdReadGeneralRegs(&value, &number, 1);
  EXPECT_EQ(value, 0x13131313u);
  EXPECT_EQ(Special(3), 0x11u);
  // A step moves the PC by one instruction.
  const uint32_t before = XtensaReadPc();
  XtensaStep();
  EXPECT_NE(XtensaReadPc(), before);
}

TEST_F(XtensaQemuTest, BreakpointsWindowsAndReturnAddresses) {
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
  const std::vector<CpuLocation> frames = BuildXtensaCallStack();
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[1].Address, ret.Address);
  // Run to another function and come back to the first.
  RunTo(kSampleStep);
  RunTo(kWleaf);
}

TEST_F(XtensaQemuTest, ResetOfAQcaTargetThroughTheProbe) {
  RunTo(kWstep);
  ResetTarget(kResetDebug, false);
  EXPECT_EQ(XtensaTargetKind.Kind, kXtensaQca401x);  // the sample's word at 0x40F0
  XtensaShowRegisters(0);
  EXPECT_EQ(CpuHooks.CpuReadPc(), kResetVector);
  // From the reset vector the program starts again.
  RunTo(kWleaf);
  EXPECT_EQ(Word(kCounter), 1u);
}

// The outside check. gdb-multiarch of Debian 12 has no Xtensa architecture (its "set
// architecture" list has none, and it takes the ELF for i386), so a second QEMU with the same
// firmware is driven through its stub directly: the same breakpoint, and the registers of
// each stop compared with what the debugger showed through XOCD.
TEST_F(XtensaQemuTest, StopsAgreeWithASecondQemuDrivenThroughItsStub) {
  struct StopRegs {
    uint32_t Pc, Ar[16], WindowBase, WindowStart, Ps, Counter;
  };
  // Zv4 through XOCD: three stops at wleaf (wstep between them, so that the breakpoint is
  // not at the PC when the core goes on).
  std::vector<StopRegs> ours;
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
  }
  // The second QEMU, the same breakpoint through its stub.
  pvsim::qemu::QemuProcess second;
  pvsim::qemu::GdbRemote link;
  pvsim::qemu::QemuFlavour flavour;
  flavour.ProgramName = "qemu-system-xtensa";
  flavour.Package = "qemu-system-misc";
  flavour.ExtraArguments = {"-cpu", "dc233c", "-kernel", SamplePath()};
  std::string error;
  ASSERT_TRUE(second.Start("", "sim", flavour, &link, &error)) << error;
  link.Transact("?");
  char z[40];
  std::snprintf(z, sizeof z, "Z1,%x,3", kWleaf);
  ASSERT_EQ(link.Transact(z).value_or(""), "OK");
  for (int hit = 0; hit < 3; ++hit) {
    if (hit) {  // off the breakpoint first, as gdb does: QEMU would stop there again
      link.Transact(std::string("z") + (z + 1));
      link.Transact("s");
      link.Transact(z);
    }
    ASSERT_TRUE(link.Send("c"));
    ASSERT_TRUE(link.Receive(5000).has_value());
    const std::string g = link.Transact("g").value_or("");
    ASSERT_GE(g.size(), 121u * 8);
    auto Reg = [&](int Index) {
      uint32_t v = 0;
      for (int i = 3; i >= 0; --i)
        v = v << 8 | uint32_t(std::stoul(g.substr(size_t(Index) * 8 + size_t(i) * 2, 2), nullptr, 16));
      return v;
    };
    std::vector<uint8_t> counter;
    ASSERT_TRUE(link.ReadMemory(kCounter, 4, &counter));
    const StopRegs& s = ours[size_t(hit)];
    EXPECT_EQ(s.Pc, Reg(0)) << hit;
    for (int n = 0; n < 16; ++n) EXPECT_EQ(s.Ar[n], Reg(105 + n)) << "a" << n << " at hit " << hit;
    EXPECT_EQ(s.WindowBase, Reg(38));
    EXPECT_EQ(s.WindowStart, Reg(39));
    EXPECT_EQ(s.Ps, Reg(42));
    EXPECT_EQ(s.Counter, uint32_t(counter[0] | counter[1] << 8 | counter[2] << 16 | counter[3] << 24));
    EXPECT_EQ(s.Counter, uint32_t(hit + 1));
  }
  link.Close();
  const pid_t pid = second.Pid();
  second.Stop();
  EXPECT_NE(kill(pid, 0), 0) << "the second QEMU was left behind";
}

}  // namespace
