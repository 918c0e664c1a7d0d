#pragma once
// A deterministic Cortex-M core for unit tests: it does not decode instructions, it walks
// a scripted program-counter trace. Each trace step names the PC of one instruction and
// what that instruction does besides moving on to the next step: registers it sets, data
// accesses it makes (which the DWT sees and which change memory), or an exception it
// raises. Everything around the trace is the architecture's: the bus is the target's
// sparse memory, BKPT instructions and FPB comparators halt before the instruction,
// DWT data comparators halt after it, exceptions stack their frame and take their vector
// from the table at VTOR, vector catches halt at the handler, a reset loads SP and PC
// from the vector table.
//
// Time: while running, one instruction retires every NsPerInstruction nanoseconds of
// the target's virtual clock. A PC that the trace does not hold (written by the
// debugger, or a vector that leads off the script) behaves as a branch to itself.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "CortexCore.h"
#include "SparseMemory.h"

namespace pvsim::cortexm {

// Architecture version and options of the core.
struct CoreProfile {
  bool ArmV7M = true;        // false: ARMv6-M (no BASEPRI/FAULTMASK, no VTOR on a Cortex-M0)
  bool HasVtor = true;
  bool Dsp = false;          // the xPSR GE bits (Cortex-M4)
  uint32_t PriorityBits = 3;  // implemented bits of an 8-bit priority (BASEPRI)
};

struct TraceAccess {
  uint32_t Address = 0;
  uint32_t Size = 4;     // 1, 2 or 4
  bool Write = false;
  uint32_t Value = 0;    // stored by a write (little-endian)
};

struct TraceStep {
  uint32_t Pc = 0;
  // Registers (REGSEL numbers) the instruction sets, e.g. LR by a BL; setting the PC
  // branches (to the next trace step with that PC).
  std::vector<std::pair<uint32_t, uint32_t>> Sets;
  std::vector<TraceAccess> Accesses;
  // An exception the instruction raises instead of completing (3 HardFault ...); 0 none.
  uint32_t Exception = 0;

  TraceStep(uint32_t Pc_, std::vector<std::pair<uint32_t, uint32_t>> Sets_ = {},
            std::vector<TraceAccess> Accesses_ = {}, uint32_t Exception_ = 0)
      : Pc(Pc_), Sets(std::move(Sets_)), Accesses(std::move(Accesses_)), Exception(Exception_) {}
};

class ScriptedCore : public CortexCore {
 public:
  ScriptedCore(SparseMemory& Bus, const CoreProfile& Profile);

  // The program. After the last step execution continues at step LoopTo (the last step
  // again when LoopTo is past the end: a branch to itself).
  void SetTrace(std::vector<TraceStep> Steps, size_t LoopTo = size_t(-1));
  // The time one instruction takes while running (the time already passed is dropped).
  void SetNsPerInstruction(uint64_t Ns) {
    NsPerInstruction = Ns ? Ns : 1;
    Budget = 0;
  }
  // Where the trace stands: the index of the step at the PC (-1 off the script).
  long TraceIndex() const { return Index; }
  bool InHandlerMode() const { return (Xpsr & 0x1FF) != 0; }

  uint32_t ReadBus(uint32_t Address, uint8_t* Out, uint32_t Length, uint32_t Width) override;
  uint32_t WriteBus(uint32_t Address, const uint8_t* Data, uint32_t Length, uint32_t Width) override;
  uint32_t ReadSystemRegister(uint32_t Address) override;
  void WriteSystemRegister(uint32_t Address, uint32_t Value) override;
  uint32_t ReadCoreRegister(uint32_t RegSel) override;
  void WriteCoreRegister(uint32_t RegSel, uint32_t Value) override;
  bool Halted() const override { return IsHalted; }
  void Halt(HaltCause Cause) override;
  void Resume(bool Step) override;
  void Reset(bool HaltAtVector) override;
  void ClearActiveExceptions() override;
  std::optional<HaltEvent> Advance(uint64_t Ns) override;
  uint32_t SampledPc() override { return Pc; }
  uint64_t Retired() const override { return RetiredCount; }
  void Configure(const DebugControl& Control) override { Debug = Control; }
  void SetBreakpoints(const std::vector<uint32_t>& Addresses) override { Breakpoints = Addresses; }
  void SetWatchpoints(const std::vector<Watchpoint>& W) override { Watchpoints = W; }

 private:
  // Executes the instruction at the PC: false when the core entered Debug state instead.
  bool ExecuteOne();
  void EnterDebug(HaltCause Cause, int Comparator = -1);
  void TakeException(uint32_t Number, uint32_t ReturnAddress);
  void Locate();  // finds the trace step of the PC
  uint32_t& CurrentSp();
  uint32_t Read32(uint32_t Address);
  void Write32(uint32_t Address, uint32_t Value);
  int WatchHit(uint32_t Address, uint32_t Size, bool Write) const;
  uint32_t XpsrMask() const;

  SparseMemory& Memory;
  CoreProfile Profile;
  std::vector<TraceStep> Trace;
  size_t LoopTo = size_t(-1);
  long Index = -1;

  uint32_t R[13] = {};
  uint32_t Msp = 0, Psp = 0, Lr = 0xFFFFFFFF, Pc = 0, Xpsr = 0x01000000;
  uint8_t Primask = 0, Faultmask = 0, Basepri = 0, Control = 0;
  std::map<uint32_t, uint32_t> SystemRegisters;  // by address: plain storage

  bool IsHalted = false;
  bool StepPending = false;  // Resume(Step): one instruction, then halt
  std::optional<HaltEvent> Pending;
  DebugControl Debug;
  std::vector<uint32_t> Breakpoints;
  std::vector<Watchpoint> Watchpoints;
  uint64_t NsPerInstruction = 250;
  uint64_t Budget = 0;  // nanoseconds not yet spent on instructions
  uint64_t RetiredCount = 0;
};

}  // namespace pvsim::cortexm
