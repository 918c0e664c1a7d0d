// The CY4xxx system-call interface: CPUSS_SYSREQ (0x40100004) and CPUSS_SYSARG
// (0x40100008). Writing SYSREQ with bit 31 starts the call of its opcode; the SROM code runs
// on the CPU, so a call completes only in test mode (TST_CTRL 0x40030014 bit 31) with the
// CPU running, after the call's time on the virtual clock; until then SYSREQ reads with
// bits 31 and 28 set. A finished call leaves its status in the top nibble of SYSARG (0xA
// success, 0xF failure with an error code). Erased flash reads as zeros; a row program
// replaces the 128-byte row with the latch.
//
// The core: a part whose protection state is "Protected" refuses debug halts (the CPU runs
// on); Cy4xxxProtect switches that state of a model.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "ChipBlocks.h"
#include "CortexTarget.h"
#include "Da14xxxTarget.h"

namespace pvsim {
namespace {

constexpr uint32_t kSysReq = 0x40100004, kSysArg = 0x40100008, kTestCtrl = 0x40030014;
constexpr uint32_t kFlashSize = 0x10000, kRow = 128;
constexpr uint32_t kFamily = 0x093, kProtectionOpen = 1;
constexpr uint32_t kSiliconId = 0x04C8, kRevision = 0x11;

// The lanes of a 32-bit register that an access of Width bytes at At covers.
uint32_t Lanes(uint32_t Register, uint32_t At, uint32_t Width) {
  const uint32_t shift = 8 * (At & 3);
  return Width >= 4 ? Register : (Register >> shift) & ((1u << (8 * Width)) - 1);
}
uint32_t Merge(uint32_t Register, uint32_t At, uint32_t Width, uint32_t Value) {
  if (Width >= 4) return Value;
  const uint32_t shift = 8 * (At & 3);
  const uint32_t mask = ((1u << (8 * Width)) - 1) << shift;
  return (Register & ~mask) | ((Value << shift) & mask);
}
bool TouchesTopLane(uint32_t At, uint32_t Width) { return (At & 3) + Width >= 4; }

struct Srom {
  SparseMemory* Bus = nullptr;
  cortexm::CortexTarget* Target = nullptr;
  uint32_t SysReq = 0, SysArg = 0, TestCtrl = 0;
  bool Pending = false;       // a call waits for the CPU in test mode
  uint64_t ReadyNs = 0;       // when the running call is over
  uint32_t Result = 0;        // SYSARG after the call
  uint32_t ReqAfter = 0;      // SYSREQ after the call
  std::vector<uint8_t> Latch = std::vector<uint8_t>(kRow, 0);
  uint32_t Calls = 0;

  static constexpr uint32_t Key(uint32_t Opcode) { return 0xB6u | (0xD3u + Opcode) << 8; }

  bool CpuRuns() const { return Target && !Target->Core().Halted(); }

  uint32_t Error(uint32_t Code) const { return 0xF0000000u | Code; }

  // Runs the call (Opcode from SysReq) at once; returns its duration in ns.
  uint64_t Execute() {
    const uint32_t opcode = SysReq & 0xFF;
    ++Calls;
    ReqAfter = 0;
    auto blockWord = [this](uint32_t Offset) { return Bus->Peek32(SysArg + Offset); };
    switch (opcode) {
      case 0x00:  // silicon ID
        if ((SysArg & 0xFFFF) != Key(0)) return Result = Error(3), 20000;
        Result = 0xA0000000u | kRevision << 16 | kSiliconId;
        ReqAfter = kProtectionOpen << 12 | kFamily;
        return 20000;
      case 0x15:  // test clock
        Result = (SysArg & 0xFFFF) == Key(0x15) ? 0xA0000000u : Error(3);
        return 20000;
      case 0x04: {  // load latch
        if ((blockWord(0) & 0xFFFF) != Key(4)) return Result = Error(3), 20000;
        const uint32_t length = std::min(blockWord(4) + 1, kRow);
        const std::vector<uint8_t> data = Bus->Peek(SysArg + 8, length);
        std::copy(data.begin(), data.end(), Latch.begin());
        Result = 0xA0000000u;
        return 50000;
      }
      case 0x06: {  // program row
        const uint32_t word = blockWord(0);
        const uint32_t row = word >> 16;
        if ((word & 0xFFFF) != Key(6) || row * kRow >= kFlashSize) return Result = Error(3), 20000;
        Bus->Load(row * kRow, Latch);
        Result = 0xA0000000u;
        return 10000000;  // erase and program of one row
      }
      case 0x0A:  // erase all
        if ((blockWord(0) & 0xFFFF) != Key(0x0A)) return Result = Error(3), 20000;
        Bus->Load(0, std::vector<uint8_t>(kFlashSize, 0));
        Result = 0xA0000000u;
        return 35000000;
      default:
        Result = Error(0xB);  // unknown opcode
        return 20000;
    }
  }

  // Lets a waiting call start once the CPU runs in test mode.
  void Advance() {
    if (!Pending || !(TestCtrl & 0x80000000u) || !CpuRuns()) return;
    Pending = false;
    ReadyNs = Target->NowNs() + Execute();
  }

  uint32_t ReadReq() {
    Advance();
    if (Pending || Target->NowNs() < ReadyNs) return SysReq | 0x90000000u;
    return ReqAfter ? ReqAfter : (SysReq & ~0x90000000u);
  }
  uint32_t ReadArg() {
    Advance();
    if (Pending || Target->NowNs() < ReadyNs) return SysArg;
    return Result ? Result : SysArg;
  }
};

// The part's executing core behind a halt gate.
class GatedCore : public cortexm::CortexCore {
 public:
  GatedCore(SparseMemory& Bus, const cortexm::CoreProfile& Profile)
      : InnerCore(MakeDa14xxxCore("cy4xxx", Bus, Profile)), Inner(*InnerCore) {}
  bool RefuseHalts = false;

  uint32_t ReadBus(uint32_t A, uint8_t* O, uint32_t L, uint32_t W) override { return Inner.ReadBus(A, O, L, W); }
  uint32_t WriteBus(uint32_t A, const uint8_t* D, uint32_t L, uint32_t W) override {
    return Inner.WriteBus(A, D, L, W);
  }
  uint32_t ReadSystemRegister(uint32_t A) override { return Inner.ReadSystemRegister(A); }
  void WriteSystemRegister(uint32_t A, uint32_t V) override { Inner.WriteSystemRegister(A, V); }
  uint32_t ReadCoreRegister(uint32_t R) override { return Inner.ReadCoreRegister(R); }
  void WriteCoreRegister(uint32_t R, uint32_t V) override { Inner.WriteCoreRegister(R, V); }
  bool Halted() const override { return Inner.Halted(); }
  void Halt(cortexm::HaltCause Cause) override {
    if (!RefuseHalts) Inner.Halt(Cause);
  }
  void Resume(bool Step) override { Inner.Resume(Step); }
  void Reset(bool HaltAtVector) override { Inner.Reset(HaltAtVector && !RefuseHalts); }
  void ClearActiveExceptions() override { Inner.ClearActiveExceptions(); }
  std::optional<cortexm::HaltEvent> Advance(uint64_t Ns) override {
    auto event = Inner.Advance(Ns);
    if (RefuseHalts && event) return std::nullopt;
    return event;
  }
  uint32_t SampledPc() override { return Inner.SampledPc(); }
  uint64_t Retired() const override { return Inner.Retired(); }
  void Configure(const cortexm::DebugControl& Control) override { Inner.Configure(Control); }
  void SetBreakpoints(const std::vector<uint32_t>& A) override { Inner.SetBreakpoints(A); }
  void SetWatchpoints(const std::vector<cortexm::Watchpoint>& W) override { Inner.SetWatchpoints(W); }
  bool Sleeping() const override { return Inner.Sleeping(); }
  bool LockedUp() const override { return Inner.LockedUp(); }

 private:
  std::unique_ptr<cortexm::ArchitecturalCore> InnerCore;
  cortexm::ArchitecturalCore& Inner;
};

const bool kBlock = AddChipBlock("cy4xxx", "srom", [](ChipContext& C) {
  auto* s = C.Keep(std::make_shared<Srom>());
  if (auto* cortex = dynamic_cast<cortexm::CortexTarget*>(C.Target))
    cortex->SetCore(std::make_unique<GatedCore>(*C.Memory, cortex->Variant().Core));
  s->Bus = C.Memory;
  s->Target = dynamic_cast<cortexm::CortexTarget*>(C.Target);
  SparseMemory& bus = *C.Memory;
  bus.Load(0, std::vector<uint8_t>(kFlashSize, 0));  // erased
  // Accesses come as whole words or byte by byte: each lane merges into its register, and
  // a call starts when the lane holding bit 31 of SYSREQ is written.
  bus.AddRegion({kSysReq, 8, RegionKind::Register, "CPUSS_SYSREQ/SYSARG"});
  bus.SetRegisterHooks(
      kSysReq,
      [s](uint32_t At, uint32_t Width) {
        const uint32_t value = At < kSysArg ? s->ReadReq() : s->ReadArg();
        return Lanes(value, At, Width);
      },
      [s](uint32_t At, uint32_t Width, uint32_t Value) {
        if (At >= kSysArg) {
          s->SysArg = Merge(s->SysArg, At, Width, Value);
          s->Result = 0;
          return;
        }
        s->SysReq = Merge(s->SysReq, At, Width, Value);
        if (TouchesTopLane(At, Width) && (s->SysReq & 0x80000000u)) {
          s->Pending = true;
          s->Result = 0;
          s->Advance();
        }
      });
  bus.AddRegion({kTestCtrl, 4, RegionKind::Register, "TST_CTRL"});
  bus.SetRegisterHooks(
      kTestCtrl, [s](uint32_t At, uint32_t Width) { return Lanes(s->TestCtrl, At, Width); },
      [s](uint32_t At, uint32_t Width, uint32_t Value) {
        s->TestCtrl = Merge(s->TestCtrl, At, Width, Value);
      });
});

}  // namespace

void Cy4xxxProtect(TargetModel& Target, bool Protected) {
  auto* cortex = dynamic_cast<cortexm::CortexTarget*>(&Target);
  if (auto* core = cortex ? dynamic_cast<GatedCore*>(&cortex->Core()) : nullptr)
    core->RefuseHalts = Protected;
}

}  // namespace pvsim
