#include "SourceStep.h"

#include <chrono>
#include <thread>

#include "CpuHooks.h"
#include "CpuPanel.h"
#include "RunControl.h"
#include "SourceWindow.h"
#include "ZvPoll.h"
#include "ZvSymbolLookup.h"

namespace {

constexpr int kMaxSteps = 20000;
constexpr int kStopTimeoutMs = 10000;

// Polls the run state until the debugger saw the core stop; the registers keep their
// change marks.
bool WaitStopped() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
  while (CpuHooks.CpuRunning) {
    PollRunStateNow(kPollPeriodic);
    if (!CpuHooks.CpuRunning) break;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct LineAt {
  SdbXref* Row = nullptr;
  uint32_t Offset = 0;  // from the row's address
  SdbSymbol* Function = nullptr;
  uint32_t FunctionOffset = 0;
};

LineAt Where() {
  LineAt at;
  const CpuLocation pc = CpuHooks.CpuPc;
  at.Row = FindLineAt(pc.Space, pc.Address, &at.Offset).Get<SdbXref>();
  at.Function = FindSymbolAt(pc.Space, pc.Address, &at.FunctionOffset).Get<SdbSymbol>();
  return at;
}

bool SameLine(const SdbXref* A, const SdbXref* B) {
  return A && B && SdbXrefModule(A) == SdbXrefModule(B) && A->Source == B->Source && A->Line == B->Line;
}

}  // namespace

bool SrcStepLine(bool Over) {
  if (CpuHooks.CpuRunning || !CpuHooks.CpuReadPc) return false;
  CpuHooks.CpuReadPc();
  // The registers' change marks show what the whole line step changed, not its last
  // instruction.
  const CpuPanelHoldBaseline base(&CpuWindow);
  LineAt start = Where();
  if (!start.Row) {
    if (StepInstruction(Over)) WaitStopped();
    return false;
  }
  SdbXref* line = start.Row;
  SdbSymbol* function = start.Function;
  for (int n = 0; n < kMaxSteps; ++n) {
    // A step refused (its line printed) ends the line step: the next would be refused too.
    if (!StepInstruction(Over) || !WaitStopped()) return false;
    LineAt at = Where();
    if (!at.Row) {
      // A function without line rows: back out to its caller.
      if (!CpuHooks.CpuReturnAddress) continue;
      StepOut();
      if (!WaitStopped()) return false;
      continue;
    }
    if (at.Function != function) {
      function = at.Function;
      if (at.Function && at.FunctionOffset == 0) {
        // Entered by a call: its first line is the prologue, step on to the next line.
        line = at.Row;
        continue;
      }
    }
    if (at.Offset == 0 && !SameLine(at.Row, line)) break;
    // A jump back to the start of the line we began in (a loop on one line) ends the step
    // too, rather than running the loop for ever.
    if (at.Row == start.Row && at.Offset == 0 && CpuHooks.CpuPc.Address == start.Row->Address) break;
    if (!SameLine(at.Row, line)) line = at.Row;  // entered in its middle: to its end
  }
  RefreshAfterStop(true);
  return true;
}
