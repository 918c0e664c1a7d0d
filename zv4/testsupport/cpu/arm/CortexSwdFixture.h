#pragma once
// The SWD and Cortex-M modules through the whole stack: the target layer and run control
// → MirkApi.so → packet protocol → virtual probe → the Cortex-M model, which runs the
// sample firmware (firmware/sample, Cortex-M3 build) as a scripted program-counter trace.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CortexM.h"
#include "CortexTarget.h"
#include "ElfImage.h"
#include "PvProtocol.h"
#include "CpuPanel.h"
#include "EventRecorder.h"
#include "Sdb.h"
#include "SwdModule.h"
#include "TargetFixture.h"
#include "ThumbDisassembler.h"

namespace cm = pvsim::cortexm;

inline std::string SourcePath(const std::string& Relative) {
  const char* Root = std::getenv("ZV_TEST_SOURCE_DIR");
  return std::string(Root ? Root : ZV_SOURCE_DIR) + "/" + Relative;
}
inline std::string SampleElf() { return SourcePath("firmware/sample/lm3s6965evb/sample.elf"); }

// Addresses in the sample firmware (arm-none-eabi-objdump -d of the committed ELF).
namespace sample {
constexpr uint32_t kResetHandler = 0x100, kHardFaultHandler = 0x168, kSampleFactor = 0x188,
                   kScale = 0x196, kAccumulate = 0x1B4, kSquare = 0x1D8, kUpdatePoint = 0x1FC,
                   kTriggerFault = 0x224, kSampleStep = 0x248, kMain = 0x2C0;
constexpr uint32_t kStoreCounter = 0x254;    // str r3, [r2, #0]: g_counter
constexpr uint32_t kCallAccumulate = 0x262;  // bl accumulate
constexpr uint32_t kCallUpdatePoint = 0x274; // bl update_point
constexpr uint32_t kFaultTest = 0x29A;       // beq: taken while g_fault_request is 0
constexpr uint32_t kKindTest = 0x230;        // bne in trigger_fault: taken unless kind 2
constexpr uint32_t kUdf = 0x23A;             // udf #0: the fault
constexpr uint32_t kCounter = 0x2000001C;
}  // namespace sample

// A program-counter trace of the program in M from Start: straight-line code, BL calls
// (which set LR), returns (POP with PC, BX LR), B, conditional branches as Taken says, a
// UDF as a HardFault that goes on in the handler of the vector table. The walk ends where
// it comes back to an instruction with the same calls open: *LoopTo is that step.
inline std::vector<cm::TraceStep> WalkProgram(
    pvsim::SparseMemory& M, uint32_t Start, const std::function<bool(uint32_t)>& Taken,
    const std::map<uint32_t, std::vector<cm::TraceAccess>>& Accesses, size_t* LoopTo) {
  std::vector<cm::TraceStep> Steps;
  std::vector<uint32_t> Calls;
  std::map<std::pair<uint32_t, std::vector<uint32_t>>, size_t> Seen;
  uint32_t Pc = Start;
  *LoopTo = size_t(-1);
  while (Steps.size() < 4000) {
    auto Key = std::make_pair(Pc, Calls);
    if (auto It = Seen.find(Key); It != Seen.end()) {
      *LoopTo = It->second;
      break;
    }
    Seen[Key] = Steps.size();
    std::vector<uint8_t> B = M.Peek(Pc, 8);
    ThumbDecode D{};
    char Text[kThumbTextSize];
    const uint8_t Length = DisassembleThumb(&D, Text, 1, Pc, B.data(), nullptr);
    cm::TraceStep S(Pc);
    if (auto A = Accesses.find(Pc); A != Accesses.end()) S.Accesses = A->second;
    uint32_t Next = Pc + Length;
    if (B[1] == 0xDE) {  // UDF
      S.Exception = 3;
      Steps.push_back(S);
      Calls.clear();
      Pc = M.Peek32(12) & ~1u;
      continue;
    }
    switch (D.Kind) {
      case kThumbBl:
        S.Sets = {{14, Next | 1}};
        Calls.push_back(Next);
        Next = D.Target;
        break;
      case kThumbBx:
        if (D.Reg == 14 && !Calls.empty()) {
          Next = Calls.back();
          Calls.pop_back();
        }
        break;
      case kThumbPop:
        if ((D.RegList & 0x8000) && !Calls.empty()) {
          Next = Calls.back();
          Calls.pop_back();
        }
        break;
      case kThumbBranch:
        if (D.Cond == 0xFF || Taken(Pc)) Next = D.Target;
        break;
      default:
        break;
    }
    Steps.push_back(S);
    Pc = Next;
  }
  return Steps;
}

class CortexSwdTest : public TargetTest {
 protected:
  void SetUp() override {
    TargetTest::SetUp();
    RestoreDefaultSwdHooks();
    InstallComponents();  // the SWD and Cortex-M modules of this build
    CpuWindow = CpuPanel{};
    CortexDisplay = CortexDisplayCache{};
    CortexHalted = 0;
    SdbInit();
  }
  void TearDown() override {
    TargetTest::TearDown();
    SdbTerminate();
  }

  // A probe with a Cortex-M; Setup prepares the model before the probe serves it.
  void StartCortex(const cm::CortexVariant& V = cm::CortexM3(),
                   const std::function<void(cm::CortexTarget&)>& Setup = {}) {
    auto T = std::make_unique<cm::CortexTarget>(V);
    if (Setup) Setup(*T);
    StartProbe("pvsim0", std::move(T));
  }
  template <typename F>
  auto WithCortex(F&& Fn) {
    return Probes.at(0)->With(
        [&](pvsim::ProbeModel& M) { return Fn(*dynamic_cast<cm::CortexTarget*>(&M.Target())); });
  }

  // The sample firmware in the model's flash, running as its trace; its symbols loaded.
  // FaultRequest: the round that calls trigger_fault (with kind 1: the UDF). Elf: the
  // sample or a copy of it with other symbol names.
  void StartSample(bool FaultRequest = false,
                   const std::function<void(cm::CortexTarget&)>& Setup = {},
                   const std::string& Elf = SampleElf()) {
    ASSERT_EQ(SdbLoadFile(Elf.c_str(), kFmtElf, kSdbLoadCode | kSdbLoadSymbols, nullptr, 0, 0), 0);
    StartCortex(cm::CortexM3(), [&](cm::CortexTarget& T) {
      std::string Error;
      ASSERT_TRUE(pvsim::LoadElfImage(Elf, T.Memory(pvsim::MemSpace::Swd), &Error)) << Error;
      auto Taken = [&](uint32_t Pc) {
        if (Pc == sample::kFaultTest) return !FaultRequest;
        return Pc == sample::kKindTest;  // the copy loops of the reset handler end at once
      };
      size_t LoopTo = 0;
      std::vector<cm::TraceStep> Steps =
          WalkProgram(T.Memory(pvsim::MemSpace::Swd), sample::kResetHandler, Taken,
                      {{sample::kStoreCounter, {{sample::kCounter, 4, true, 1}}}}, &LoopTo);
      T.Scripted()->SetTrace(Steps, LoopTo);
      T.PowerOnReset();
      if (Setup) Setup(T);
    });
  }

  // Connected over SWD with the Cortex-M module installed.
  void ConnectCortex() {
    Connect();
    SelectCpuModule();
    Events.Clear();
  }

  // Polls the run state until the debugger has seen the core stop.
  bool PollUntilStopped(int MaxPolls = 500) {
    for (int i = 0; i < MaxPolls; ++i) {
      PollRunState(nullptr, 0);
      if (!CpuHooks.CpuRunning) return true;
    }
    return false;
  }

  uint32_t CoreRegister(uint32_t Reg) {
    return WithCortex([&](cm::CortexTarget& T) { return T.Core().ReadCoreRegister(Reg); });
  }
  // The values written to an address, in order, as the probe carried them out.
  std::vector<uint32_t> WritesTo(uint32_t Address) {
    std::vector<uint32_t> Out;
    for (const auto& R : Accesses(pvsim::AccessOp::MemWrite))
      if (R.Address == Address && R.Length == 4) Out.push_back(R.Value);
    return Out;
  }
  size_t ReadsOf(uint32_t Address) {
    size_t N = 0;
    for (const auto& R : Accesses(pvsim::AccessOp::MemRead))
      if (R.Address == Address) ++N;
    return N;
  }

  EventRecorder Events;
};
