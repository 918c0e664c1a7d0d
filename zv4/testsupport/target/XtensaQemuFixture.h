#pragma once
// The target layer on a real Xtensa core: Zv4's target layer → MirkApi.so → the virtual
// probe in the test's process → QEMU's dc233c core (qemu-system-xtensa -M sim) running the
// Xtensa sample firmware (firmware/sample/xtensa), its symbols loaded. One QEMU per test.
//
// The outside check: SecondXtensaQemu starts another QEMU with the same firmware and drives
// it through its gdb stub alone (Debian's gdb-multiarch has no Xtensa), so that a test can
// compare what the debugger shows with the registers and memory of the same stop there.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Breakpoints.h"
#include "CpuHooks.h"
#include "QemuProcess.h"
#include "RunControl.h"
#include "Sdb.h"
#include "TargetAccess.h"
#include "TargetFixture.h"
#include "TargetMemory.h"
#include "XtensaQemuTarget.h"
#include "ZvRegistry.h"

inline std::string XtensaSamplePath() {
  return std::string(ZV_SOURCE_DIR) + "/firmware/sample/xtensa/sample.elf";
}

class XtensaQemuTest : public TargetTest {
 protected:
  void SetUp() override {
    TargetTest::SetUp();
    UseXtensaOverXocd();
    SdbInit();
    ASSERT_EQ(SdbLoadFile(XtensaSamplePath().c_str(), kFmtElf, kSdbLoadSymbols, nullptr, 0, 0), 0);
    SdbEndLoad();
    std::string error;
    auto target = pvsim::qemu::StartXtensaQemuTarget({XtensaSamplePath(), "", "dc233c"}, &error);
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
    EXPECT_EQ(0u, XocdAccess.XocdReadSpecialRegs(&value, &Number, 1));
    return value;
  }
  // Runs to Address through a code breakpoint of run control.
  void RunTo(uint32_t Address) {
    ASSERT_TRUE(AddBreakpoint(kBptCode, 1, Address, 0));
    CpuRunControl(kRunGo);
    ASSERT_TRUE(WaitStopped());
    DeleteAllBreakpoints();
    ASSERT_EQ(CpuHooks.CpuReadPc(), Address);
  }

  pvsim::qemu::XtensaQemuTarget* Qemu = nullptr;
};

// A second QEMU with the sample, halted at the reset vector, driven through its stub.
class SecondXtensaQemu {
 public:
  bool Start(std::string* Error) {
    pvsim::qemu::QemuFlavour flavour;
    flavour.ProgramName = "qemu-system-xtensa";
    flavour.Package = "qemu-system-misc";
    flavour.ExtraArguments = {"-cpu", "dc233c", "-kernel", XtensaSamplePath()};
    if (!Process.Start("", "sim", flavour, &Link, Error)) return false;
    Link.Transact("?");
    return true;
  }
  ~SecondXtensaQemu() { Stop(); }
  // Ends QEMU; true when its process is gone.
  bool Stop() {
    const pid_t pid = Process.Pid();
    Link.Close();
    Process.Stop();
    return pid <= 0 || kill(pid, 0) != 0;
  }
  // Sets a stub breakpoint, goes on until a stop, removes it again.
  bool RunTo(uint32_t Address) {
    // Off a breakpoint's address first, as gdb does: QEMU would stop there again.
    const std::vector<uint32_t> now = Registers();
    if (!now.empty() && now[0] == Address) Step();
    char z[40];
    std::snprintf(z, sizeof z, "Z1,%x,3", Address);
    if (Link.Transact(z).value_or("") != "OK") return false;
    const bool stopped = Link.Send("c") && Link.Receive(5000).has_value();
    Link.Transact(std::string("z") + (z + 1));
    return stopped;
  }
  bool Step() { return Link.Transact("s").has_value(); }
  // The stub's registers (its 'g' order, sim/qemu/README.md).
  std::vector<uint32_t> Registers() {
    const std::string g = Link.Transact("g").value_or("");
    std::vector<uint32_t> values;
    for (size_t at = 0; at + 8 <= g.size(); at += 8) {
      uint32_t v = 0;
      for (int i = 3; i >= 0; --i) v = v << 8 | uint32_t(std::stoul(g.substr(at + size_t(i) * 2, 2), nullptr, 16));
      values.push_back(v);
    }
    return values;
  }
  uint32_t Word(uint32_t Address) {
    std::vector<uint8_t> b;
    if (!Link.ReadMemory(Address, 4, &b) || b.size() != 4) return 0xEEEEEEEE;
    return uint32_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
  }

  pvsim::qemu::QemuProcess Process;
  pvsim::qemu::GdbRemote Link;
};
