/*
 * Plays a list of trace steps in place of decoding instructions. Index is the step being played,
 * or -1 when none matches Pc; Locate finds it again after a jump or a new trace.
 */
#include "ScriptedCore.h"

#include <algorithm>

namespace pvsim::cortexm {

ScriptedCore::ScriptedCore(SparseMemory& Bus, const CoreProfile& P) : ArchitecturalCore(Bus, P) {
  Reset(false);
}

void ScriptedCore::SetTrace(std::vector<TraceStep> Steps, size_t Loop) {
  Trace = std::move(Steps);
  LoopTo = Loop;
  Index = -1;
  Locate();
}

void ScriptedCore::Locate() {
  const long Count = long(Trace.size());
  if (Index >= 0 && Index < Count && Trace[size_t(Index)].Pc == Pc) return;
  // Searches from the step after Index and wraps, so a repeated Pc resolves to its next
  // occurrence: with Index 1 of 4 the order is 2, 3, 0, 1.
  for (long k = 1; k <= Count; ++k) {
    const long i = (Index + k + Count) % Count;
    if (Trace[size_t(i)].Pc == Pc) {
      Index = i;
      return;
    }
  }
  Index = -1;
}

uint32_t ScriptedCore::Execute() {
  if (Index < 0) {  // off the script: a branch to itself
    ++RetiredCount;
    return 1;
  }
  const TraceStep& Step = Trace[size_t(Index)];
  // An exception step ends here: its accesses and register sets are not applied.
  if (Step.Exception) {
    TakeException(Step.Exception, Pc);
    return 1;
  }
  for (const TraceAccess& A : Step.Accesses) {
    const uint32_t Size = std::clamp<uint32_t>(A.Size, 1, 4);
    if (A.Write) {
      const uint8_t B[4] = {uint8_t(A.Value), uint8_t(A.Value >> 8), uint8_t(A.Value >> 16),
                            uint8_t(A.Value >> 24)};
      Memory.Write(A.Address, B, Size, Size);
    }
    NoteAccess(A.Address, Size, A.Write);
  }
  bool Jumped = false;
  for (const auto& [Reg, Value] : Step.Sets) {
    if (Reg == kRegPc) {
      Pc = Value & ~1u;
      Jumped = true;
    } else {
      WriteCoreRegister(Reg, Value);
    }
  }
  ++RetiredCount;
  if (Jumped) {
    Locate();
  } else {
    const size_t Next = size_t(Index) + 1;
    // Past the last step play resumes at LoopTo; if that is out of range, the last step repeats.
    Index = Next < Trace.size() ? long(Next) : LoopTo < Trace.size() ? long(LoopTo) : Index;
    Pc = Trace[size_t(Index)].Pc;
  }
  return 1;
}

}  // namespace pvsim::cortexm
