// The frame's execution-control and breakpoint commands: resets, run and stop, debug
// mode, and the breakpoint table.
#include "Breakpoints.h"
#include "RunControl.h"
#include "Sdb.h"
#include "TargetMemory.h"
#include "ZvAddressExpr.h"
#include "ZvCommandTable.h"
#include "ZvConfig.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"

namespace {
bool Has(const ZvCommandArgs& Args, int Index) { return Index < Args.size(); }

// A command's code address (a run or debug start, a breakpoint): one the CPU cannot run
// from is refused in one line, Outcome saying what was not done.
bool CodeArgRefused(const QVariant& Location, const char* Outcome) {
  return CodeAddressRefused(ArgSpace(Location), ArgAddress(Location), Outcome);
}

std::string LocationText(int32_t Space, uint32_t Address) {
  SdbLocation loc(Space, Address);
  return loc.Text(true);
}

// "bd", "br", "bw": a data breakpoint of that kind.
ZvCommandHandler DataBreakpoint(uint32_t Kind) {
  return [Kind](const ZvCommandArgs& A) { SetDataBreakpoint(Kind, ArgSpace(A[0]), ArgAddress(A[0]), ArgNumber(A, 1)); };
}

// "ba+", "ba-".
ZvCommandHandler AutomaticBreakpoints(bool Enable) {
  return [Enable](const ZvCommandArgs&) {
    SetAutomaticBreakpoints(Enable);
    ReportAutomaticBreakpoints();
  };
}
}  // namespace

ZV_COMPONENT(RunCommands, kLayerFrame) {
  AddCommandHandler("r", [](const ZvCommandArgs&) { ResetTarget(kResetRun, true); });
  AddCommandHandler("rd", [](const ZvCommandArgs&) { ResetTarget(kResetDebug, true); });
  AddCommandHandler("rt", [](const ZvCommandArgs&) { ResetTarget(kResetHardware, true); });
  AddCommandHandler("g", [](const ZvCommandArgs& A) {
    if (RefuseTargetCommand() || RefuseCpuStart()) return;  // before the line that says it starts
    if (Has(A, 0)) {
      if (CodeArgRefused(A[0], "the CPU was not started")) return;
      ZvPrint("Starting CPU at %s.\n", LocationText(ArgSpace(A[0]), ArgAddress(A[0])).c_str());
      CpuRunControl(kRunFrom, ArgSpace(A[0]), ArgAddress(A[0]));
    } else {
      ZvPrint("Starting CPU.\n");
      CpuRunControl(kRunContinue, int32_t(CodeSpace), 0);
    }
  });
  AddCommandHandler("g-", [](const ZvCommandArgs&) {
    if (RefuseTargetCommand()) return;
    ZvPrint("Stopping CPU.\n");
    CpuRunControl(kRunHalt, int32_t(CodeSpace), 0);
  });
  AddCommandHandler("t", [](const ZvCommandArgs& A) {
    if (Has(A, 0) && CodeArgRefused(A[0], "the PC is unchanged")) return;
    DebugFrom(Has(A, 0) ? SdbLocation(ArgSpace(A[0]), ArgAddress(A[0])) : SdbLocation(int32_t(CodeSpace), 0xFFFFFFFF));
  });

  AddCommandHandler("b", [](const ZvCommandArgs& A) {
    if (CodeArgRefused(A[0], "no breakpoint set")) return;
    SetOrRemoveBreakpoint(true, ArgSpace(A[0]), ArgAddress(A[0]), ArgNumber(A, 1));
  });
  AddCommandHandler("b-", [](const ZvCommandArgs& A) {
    if (Has(A, 0))
      SetOrRemoveBreakpoint(false, ArgSpace(A[0]), ArgAddress(A[0]), 0);
    else
      DeleteAllBreakpoints();
  });
  AddCommandHandler("bd", DataBreakpoint(kBptData));
  AddCommandHandler("br", DataBreakpoint(kBptRead));
  AddCommandHandler("bw", DataBreakpoint(kBptWrite));
  // An address the table refuses is answered as the commands' own refusals are.
  for (const char* name : {"b", "bd", "br", "bw"}) SetAddressRefusalOutcome(name, "no breakpoint set");
  AddCommandHandler("be", [](const ZvCommandArgs& A) { ToggleBreakpointEnabled(ArgNumber(A, 0)); });
  AddCommandHandler("ba+", AutomaticBreakpoints(true));
  AddCommandHandler("ba-", AutomaticBreakpoints(false));
}
