#pragma once
// A deterministic Cortex-M core for unit tests: it does not decode instructions, it walks
// a scripted program-counter trace. Each trace step names the PC of one instruction and
// what that instruction does besides moving on to the next step: registers it sets, data
// accesses it makes (which the DWT sees and which change memory), or an exception it
// raises. Everything around the trace is the architecture's (ArchitecturalCore): the bus
// is the target's sparse memory, BKPT instructions and FPB comparators halt before the
// instruction, DWT data comparators halt after it, exceptions stack their frame and take
// their vector from the table at VTOR, vector catches halt at the handler, a reset loads
// SP and PC from the vector table.
//
// Time: while running, one instruction retires every NsPerInstruction nanoseconds of
// the target's virtual clock. A PC that the trace does not hold (written by the
// debugger, or a vector that leads off the script) behaves as a branch to itself.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ArchitecturalCore.h"

namespace pvsim::cortexm {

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

class ScriptedCore : public ArchitecturalCore {
 public:
  ScriptedCore(SparseMemory& Bus, const CoreProfile& Profile);

  // The program. After the last step execution continues at step LoopTo (the last step
  // again when LoopTo is past the end: a branch to itself).
  void SetTrace(std::vector<TraceStep> Steps, size_t LoopTo = size_t(-1));
  // The time one instruction takes while running (the time already passed is dropped).
  void SetNsPerInstruction(uint64_t Ns) { SetNsPerCycle(Ns); }
  // Where the trace stands: the index of the step at the PC (-1 off the script).
  long TraceIndex() const { return Index; }

 protected:
  uint32_t Execute() override;
  void PcChanged() override { Locate(); }

 private:
  void Locate();  // finds the trace step of the PC

  std::vector<TraceStep> Trace;
  size_t LoopTo = size_t(-1);
  long Index = -1;
};

}  // namespace pvsim::cortexm
