#pragma once
// The target layer against a virtual probe served in the test's own process, reached
// through the real MirkApi.so (loaded from the program's folder, as Zv4 loads it).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Breakpoints.h"
#include "CpuHooks.h"
#include "CpuModule.h"
#include "DebugModule.h"
#include "DebugMonitor.h"
#include "ProbeBinding.h"
#include "ProbeConfig.h"
#include "ResetAllForTest.h"
#include "RunControl.h"
#include "SparseTarget.h"
#include "TargetAccess.h"
#include "TargetAreas.h"
#include "TargetMemory.h"
#include "TargetSeams.h"
#include "TempDir.h"
#include "VirtualProbe.h"
#include "ZvConfig.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"

// Puts the whole target layer back to the state of a fresh process, and the registries
// and seams of every layer the program links.
inline void ResetTargetLayer() {
  PifCloseProbe();
  ResetConfigRecord();
  ResetAllForTest();
  ResetBreakpointTable();
  CpuHooks = CpuHooksTable{};
  DebugMonitor = DebugMonitorState{{0, 0}, {0, 0}, 0, 0, false, 0};
  LastFocusedPc = {0, 0};
  LastShownRunning = 0;
  ClearPollList();
  ProbeCloseValue = 0;
  ProbeIndex = -1;
}

// Polls the run state, as the main loop does, until the debugger saw the core stop (at
// most Ms milliseconds).
inline bool WaitForRunStop(int Ms = 5000) {
  const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (std::chrono::steady_clock::now() < End) {
    PollRunState(nullptr, 0);
    if (!CpuHooks.CpuRunning) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The word at Address over SWD, for a test that expects it read: a read that fails fails
// the test (0 is answered then).
inline uint32_t SwdWordRead(uint32_t Address) {
  uint32_t Value = 0;
  if (!SwdReadWord(Address, &Value)) ADD_FAILURE() << "the word at " << std::hex << Address << " was not read";
  return Value;
}
// An access port register, the same way.
inline uint32_t SwdApRegRead(uint8_t ApSel, uint32_t Bank, uint32_t Reg) {
  uint32_t Value = 0;
  if (SwdAccess.SwdReadApReg(ApSel, Bank, Reg, &Value) != 0) ADD_FAILURE() << "the AP register was not read";
  return Value;
}

// The target gone: the QEMU behind the probe (process Qemu) killed, then the probe asked
// (Ask: one harmless request) until it reports the target link down, a minute at most (a
// hang guard). True once it did. The run-control lines after it: a stop, a start and a
// step each say that the target did not answer, on every family.
inline bool KillTargetUntilLinkDown(pid_t Qemu, const std::function<void()>& Ask) {
  if (Qemu <= 0 || kill(Qemu, SIGKILL) != 0) return false;
  const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ProbeLinkOk.load() != 0 && std::chrono::steady_clock::now() < End) {
    Ask();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ProbeLinkOk.load() == 0;
}
inline constexpr const char* kRunControlOfAGoneTarget =
    "Cannot stop CPU (no answer from the target).\n"
    "Cannot start CPU (no answer from the target).\n"
    "Cannot step CPU (no answer from the target).\n";
// The stop, start and step of kRunControlOfAGoneTarget.
inline void StopStartAndStep() {
  CpuRunControl(kRunHalt);
  CpuRunControl(kRunGo);
  StepInto();
}

// What ConnectSwd does, for the tests of the common layer: the probe's SWD operations,
// then the identification.
inline bool ConnectSwdForTests() {
  SwdAccess = kProbeSwdAccess;
  return IdentifyTarget() && PifSwdReset();
}

// A debug module as the tests of the common layer register it: SWD memory through the
// access table; the connect routine, the reconnect and the breakpoint loaders as given.
struct TestDebugModule : DebugModule {
  bool (*ConnectWith)() = nullptr;
  void (*ReconnectWith)() = nullptr;
  uint32_t (*LoadWith)() = nullptr;
  void (*UnloadWith)() = nullptr;
  bool Connect() override { return ConnectWith && ConnectWith(); }
  void Reconnect() override {
    if (ReconnectWith) ReconnectWith();
  }
  ReadVerdict ReadMemory(uint32_t Address, void* Buffer, uint32_t Length) override {
    return SwdAccess.SwdReadMem(Address, Buffer, Length) == 0;
  }
  bool WriteMemory(uint32_t Address, const void* Data, uint32_t Length) override {
    return SwdAccess.SwdWriteMem(Address, Data, Length) == 0;
  }
  uint32_t LoadBreakpoints() override { return LoadWith ? LoadWith() : 0; }
  void UnloadBreakpoints() override {
    if (UnloadWith) UnloadWith();
  }
};

// The SWD module of the tests of the common layer: ConnectSwdForTests and the SWD loader.
inline TestDebugModule& TestSwdModule() {
  static TestDebugModule module;
  module.ConnectWith = ConnectSwdForTests;
  module.LoadWith = LoadSwdBreakpoints;
  module.UnloadWith = UnloadSwdBreakpoints;
  return module;
}

// The virtual probes and the library meet in Folder (made private, mode 0700); MIRKDIR
// is unset, so the library comes from the program's folder.
inline void UsePrivateProbeFolder(const TempDir& Folder, std::unique_ptr<ScopedEnv>& ProbeDir,
                                  std::unique_ptr<ScopedEnv>& NoMirkDir) {
  chmod(Folder.Path().c_str(), 0700);
  ProbeDir = std::make_unique<ScopedEnv>("PV_VIRTUAL_DIR", Folder.Path().c_str());
  NoMirkDir = std::make_unique<ScopedEnv>("MIRKDIR", nullptr);
}

// The target layer reset, and the project of the tests: a Cortex-M over SWD on any Pluvo
// probe, the whole address range, little-endian, the default polls.
inline void ResetForCortexSwd() {
  ResetTargetLayer();
  ZvConfig.Box = kProbeMirk;
  ZvConfig.PluvoSerial = 0xFFFFFFFF;
  ZvConfig.Cpu = kCpuCortexM;
  ZvConfig.DebugModule = kModuleSwd;
  ZvConfig.JtagIf = kJtagSwd;
  ZvConfig.MaxAddress = 0xFFFFFFFF;
  ZvConfig.Endian = 0;
  ZvConfig.DebugFlags = 0x3C;
}

// The Xtensa CPU over the XOCD debug module (5-wire JTAG), with the components installed.
inline void UseXtensaOverXocd() {
  ZvConfig.Cpu = kCpuXtensa;
  ZvConfig.DebugModule = kModuleXocd;
  ZvConfig.JtagIf = kJtag5Wire;
  InstallComponents();
}

class TargetTest : public testing::Test {
 protected:
  void SetUp() override {
    UsePrivateProbeFolder(Folder, ProbeDir, NoMirkDir);
    ResetForCortexSwd();
    RegisterDebugModule(kModuleSwd, &TestSwdModule());
  }
  void TearDown() override {
    DisconnectTarget();
    Probes.clear();
    ResetTargetLayer();
  }

  // Class 3: the bulk form; 2: the kernel-driver form (rings).
  pvsim::VirtualProbe* StartProbe(const std::string& Name = "pvsim0",
                                  std::unique_ptr<pvsim::TargetModel> Target = nullptr,
                                  uint32_t Class = 3) {
    pvsim::ProbeOptions o;
    o.Class = Class;
    o.Dir = Folder.Path();
    o.Name = Name;
    o.RestartMs = 50;
    o.SerialPort = false;
    std::string error;
    auto p = pvsim::VirtualProbe::Start(o, &error, std::move(Target));
    EXPECT_TRUE(p) << error;
    Probes.push_back(std::move(p));
    return Probes.back().get();
  }

  // Arms the virtual probe's fault Kind (a reply without its payload, one cut short ...) for
  // the next request of Command; FaultHits says how often faults of a kind hit.
  void FailNextReply(int Command, pvsim::FaultKind Kind = pvsim::FaultKind::EmptyReply, size_t Index = 0) {
    ArmFault(Command, Kind, 1, std::nullopt, Index);
  }
  // The same for every request of Command from now on (Param as the fault kind reads it).
  void FailEveryReply(int Command, pvsim::FaultKind Kind, std::optional<uint32_t> Param = std::nullopt,
                      size_t Index = 0) {
    ArmFault(Command, Kind, -1, Param, Index);
  }
  void ArmFault(int Command, pvsim::FaultKind Kind, int32_t Times, std::optional<uint32_t> Param, size_t Index) {
    pvsim::Fault F;
    F.Kind = Kind;
    F.Command = Command;
    F.Times = Times;
    F.Param = Param;
    Probes.at(Index)->Faults().Add(F);
  }
  uint32_t FaultHits(pvsim::FaultKind Kind = pvsim::FaultKind::EmptyReply, size_t Index = 0) {
    return Probes.at(Index)->Faults().Hits(Kind);
  }

  // Runs Fn on the probe's plain target under the probe's lock.
  template <typename F>
  auto WithTarget(F&& Fn, size_t Index = 0) {
    return Probes.at(Index)->With([&](pvsim::ProbeModel& m) { return Fn(*m.Sparse()); });
  }
  std::vector<pvsim::AccessRecord> Accesses(pvsim::AccessOp Op, size_t Index = 0) {
    return WithTarget([&](pvsim::SparseTarget& t) { return t.LogOf(Op); }, Index);
  }
  void ClearAccesses() {
    WithTarget([](pvsim::SparseTarget& t) { t.ClearLog(); });
  }
  std::vector<pvsim::RequestRecord> Requests(size_t Index = 0) {
    return Probes.at(Index)->With([](pvsim::ProbeModel& m) {
      return std::vector<pvsim::RequestRecord>(m.Requests().begin(), m.Requests().end());
    });
  }

  // A probe and the target connected over SWD.
  void Connect() {
    if (Probes.empty()) StartProbe();
    ConnectTarget();
    ASSERT_EQ(LastProbeError, 0u);
    ASSERT_TRUE(ProbeLibraryBound());
  }

  ScopedHome Home;
  TempDir Folder;
  std::unique_ptr<ScopedEnv> ProbeDir, NoMirkDir;
  std::vector<std::unique_ptr<pvsim::VirtualProbe>> Probes;
};
