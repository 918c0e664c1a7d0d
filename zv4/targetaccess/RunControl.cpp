#include "RunControl.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Breakpoints.h"
#include "Clock.h"
#include "CodePatches.h"
#include "CpuHooks.h"
#include "CpuModule.h"
#include "DebugModule.h"
#include "GuiThread.h"
#include "ProbeBinding.h"
#include "Sdb.h"
#include "TargetAccess.h"
#include "TargetMemory.h"
#include "TargetSteps.h"
#include "TargetSeams.h"
#include "CpuPanel.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvHelpers.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"

CpuLocation LastFocusedPc{0, 0};
uint8_t LastShownRunning = 0;
// The run state the last PC broadcast told the windows: a core whose PC reads the same while
// it runs (ARM7/ARM9 keep the PC of the last stop) still takes the PC marks away when it runs.
uint8_t LastFocusedRunning = 0;
bool SeveralImages = false;

namespace {
SdbDatabase* CurrentImage = nullptr;
constexpr uint32_t kFlagAutoFreeze = 0x01;
constexpr uint32_t kFlagWatchdogReset = 0x100;

uint32_t Now() { return zvclock::TickCountMs(); }

std::string LocText(const CpuLocation& L, bool Padded) {
  char text[64];
  SdbLocation loc(L.Space, L.Address);
  SdbFormatLocation(text, &loc, Padded);
  return text;
}

void Halt() {
  if (CpuHooks.CpuHalt) CpuHooks.CpuHalt();
}
void Run() {
  if (CpuHooks.CpuRun) CpuHooks.CpuRun();
}
void ReadPc() {
  if (CpuHooks.CpuReadPc) CpuHooks.CpuReadPc();
}
void WritePc(int32_t Space, uint32_t Address) {
  if (CpuHooks.CpuWritePc) CpuHooks.CpuWritePc(Space, Address);
}
void ShowRegisters(int Refresh) {
  if (CpuHooks.CpuShowRegisters) CpuHooks.CpuShowRegisters(Refresh);
}
void ApplyAutoFreeze() {
  SdiAccess.SdiCpuFreezeControl((ZvConfig.DebugFlags & kFlagAutoFreeze) ? 1 : 0);
}
void RemoveStepBreakpoints() {
  RemoveBreakpoint(kBptStep1, 0, 0);
  RemoveBreakpoint(kBptStep2, 0, 0);
}
// Every temporary breakpoint of a step, a step off, a run to the cursor or a step out: once
// the core stopped (wherever and however), was reset or did not start, none of them is the
// end of anything, and one left over would stop a later run there.
void RemoveStepTemporaries() {
  for (uint32_t i = BptTable.Count; i-- > 0;) {
    const uint32_t type = BptTable.Entries[i].Type;
    if (BptTable.Entries[i].Origin == 0 && type >= kBptStep1 && type <= kBptStepOff2) RemoveBreakpoint(type, 0, 0);
  }
}
// A temporary breakpoint of a step at Where. True when the core will stop there: the entry
// was added, or an enabled code breakpoint of the user's is there already (the table then
// refuses the temporary one with its line). Nowhere to stop (a successor not found) is false.
bool PlaceStepBreakpoint(uint32_t Type, const CpuLocation& Where) {
  if (Where.Space == 0) return false;
  if (AddBreakpoint(Type, Where.Space, Where.Address, 0)) return true;
  for (uint32_t i = 0; i < BptTable.Count; ++i) {
    const BptEntry& e = BptTable.Entries[i];
    if (e.Type == kBptCode && e.Enabled && e.Space == Where.Space && e.Address == Where.Address) return true;
  }
  return false;
}
// Starts the run that a step's temporary breakpoints end; when it did not start they go.
// False then.
bool RunToStepBreakpoints(int Mode) {
  if (CpuRunControl(Mode, CpuHooks.CpuPc.Space, CpuHooks.CpuPc.Address) || CpuHooks.CpuRunning) return true;
  RemoveStepTemporaries();
  return false;
}
void EnableActions() {
  LastShownRunning = CpuHooks.CpuRunning;
  TargetSeams.EnableExecutionActions(CpuHooks.CpuRunning == 0);
}
void NotSupported(bool Report) {
  if (Report) ZvPrint("Reset not available for current emulator or target.\n");
}
// The first enabled entry whose range holds the PC: a disabled one stops nothing.
BptEntry* EnabledBreakpointContaining(const CpuLocation& Pc) {
  for (uint32_t i = 0; i < BptTable.Count; ++i) {
    BptEntry& e = BptTable.Entries[i];
    if (!e.Enabled || e.Space != Pc.Space || Pc.Address < e.Address) continue;
    const uint32_t span = e.Size > e.InstrSize ? e.Size : e.InstrSize;
    if (uint64_t(Pc.Address) - e.Address < span) return &e;
  }
  return nullptr;
}
}  // namespace

bool RefuseCpuStart() {
  const char* why = CpuHooks.CpuStartRefusal ? CpuHooks.CpuStartRefusal() : nullptr;
  if (!why) return false;
  ZvPrint("Cannot start CPU: %s.\n", why);
  return true;
}

namespace {
// The outcome of the last run control on the GUI thread, for a caller on another thread.
std::atomic<bool> LastRunControlTaken{false};
// Where the core stopped before an access its data breakpoint watches, on a family whose
// comparators stop before the access (CpuModule::StopsBeforeWatchedAccess); space 0 when the
// last stop was no such one. Every start and step forgets it.
CpuLocation WatchedAccessAt{0, 0};
bool RunControlOnGuiThread(int Mode, int Space, uint32_t Address);
}  // namespace

bool CpuRunControl(int Mode, int Space, uint32_t Address) {
  const uint8_t handed = ZvMarshalToGuiThreadAt(kZvCpuRunControl, uint32_t(Mode), uint32_t(Space), Address);
  if (handed != uint8_t(85)) return handed == 0 && LastRunControlTaken.load();
  const bool taken = RunControlOnGuiThread(Mode, Space, Address);
  LastRunControlTaken = taken;
  return taken;
}

namespace {
// The one line of a stop, start or step (What) whose request the target did not take, the
// same on every family: where the probe reports the target gone (its link down, a call that
// failed for the link) "no answer from the target", else the failed call's status. Nothing
// where the probe itself is lost: its own line said so.
void SayRequestFailed(const char* What, const ProbeCallWatch& Watch) {
  if (ProbeLost.load()) return;
  if (ProbeLinkOk.load() == 0 || Watch.LinkFailed()) {
    ZvPrint("Cannot %s CPU (no answer from the target).\n", What);
    return;
  }
  const uint32_t code = ProbeCallWatch::LastFailure();
  ZvPrint("Cannot %s CPU: 0x%X=%s\n", What, code, SysErrorText(code));
}
// Whether a request went through: its calls answered and the probe still reaches the target.
bool RequestTaken(const ProbeCallWatch& Watch) {
  return !Watch.Failed() && ProbeLinkOk.load() != 0 && !ProbeLost.load();
}
// A PC write that a start or a step (What) goes on from: false, with the request's one line,
// when the target did not take it (a run from there would run from wherever the PC was).
bool PcWriteTaken(int32_t Space, uint32_t Address, const char* What) {
  const ProbeCallWatch write;
  WritePc(Space, Address);
  if (RequestTaken(write)) return true;
  SayRequestFailed(What, write);
  return false;
}

bool RunControlOnGuiThread(int Mode, int Space, uint32_t Address) {
  if (RefuseTargetCommand()) return false;
  if (NoDebugModule()) {
    if (CpuHooks.CpuRunning && Mode != kRunHalt && Mode != kRunContinue) {
      ZvPrint("Cannot start CPU (already running).\n");
      return false;
    }
    if (!CpuHooks.CpuRunning && Mode == kRunHalt) {
      ZvPrint("Cannot stop CPU (already stopped).\n");
      return false;
    }
  }
  CpuHooks.CpuRunRequest = Mode;
  const CpuLocation watched = WatchedAccessAt;
  WatchedAccessAt = {0, 0};
  // (A stop whose request failed may still have reached the core, its reply lost: it is
  // taken as stopped, and one line says that the request failed.)
  if (Mode == kRunHalt) {
    const ProbeCallWatch stop;
    Halt();
    // The stop's verdict: its calls went through and the probe still reaches the target.
    const bool halted = RequestTaken(stop);
    if (!halted) SayRequestFailed("stop", stop);
    CpuHooks.CpuRunning = 0;
    CpuHooks.CpuRunTicks = Now() - CpuHooks.CpuRunTicks;
    UnloadBreakpoints();
    RemoveStepTemporaries();
    ReadPc();
    RunStateChanged(0);
    RefreshAfterStop(true);
    return halted;
  }
  if (CpuHooks.CpuRunning) {
    UnloadBreakpoints();
    const uint32_t n = LoadBreakpoints();
    if (n)
      ZvPrint("CPU already running (%u breakpoints loaded).\n", n);
    else
      ZvPrint("Cannot start CPU (already running).\n");
    if (CurrentDebugModule() == kModuleSdi) ApplyAutoFreeze();
    return n != 0;
  }
  // A start the CPU module refuses: nothing is written, loaded or started.
  if (RefuseCpuStart()) return false;
  if (Mode == kRunFrom) {
    if (!PcWriteTaken(Space, Address, "start")) return false;
  } else if (Mode == kRunContinue && CpuHooks.CpuBreakLength) {
    const uint16_t length = CpuHooks.CpuBreakLength();
    if (length && !PcWriteTaken(CpuHooks.CpuPc.Space, CpuHooks.CpuPc.Address + length, "start")) return false;
  }
  bool run = true;
  // A core stopped before the access its data breakpoint watches would stop there again at
  // once, the access never done: it is done first by one step with the comparators out (a
  // run from elsewhere leaves it undone).
  const bool beforeWatchedAccess = Mode != kRunFrom && watched.Space != 0 && CpuHooks.CpuStep &&
                                   watched.Space == CpuHooks.CpuPc.Space &&
                                   watched.Address == CpuHooks.CpuPc.Address;
  // A breakpoint at the PC is stepped off first, whatever the mode: the loaders pass over
  // the entry at a stopped PC (the core would stop on it again at once), so a run that
  // started on it would leave it out of the comparators for the whole run, and a loop
  // would never stop there again.
  if (beforeWatchedAccess || IsBreakpointAt(CpuHooks.CpuPc.Space, CpuHooks.CpuPc.Address)) {
    if (CpuHooks.CpuStep) {
      CpuHooks.CpuStep();
      ReadPc();
      // Landed on another breakpoint: taken as running, the next poll reports the stop.
      if (IsBreakpointAt(CpuHooks.CpuPc.Space, CpuHooks.CpuPc.Address)) run = false;
    } else if (Mode == kRunGo && FindBreakpointOfType(kBptStep1)) {
      // The run of a software step: its own temporary breakpoints end it after the
      // instruction (a software step off would replace them).
    } else if (SoftwareStep(false, kBptStepOff1)) {
      // (Without its breakpoints the run is no step off: a stop at a breakpoint is the user's.)
      CpuHooks.CpuRunRequest = kRunSteppingOff;
    }
  }
  bool started = true;
  const ProbeCallWatch request;  // what the start's line says when it did not go through
  if (run) {
    LoadBreakpoints();
    // A step's own breakpoint that found no place in the target (every comparator that
    // could hold it taken) would let the run go on past where the step ends: no run.
    for (uint32_t i = 0; i < BptTable.Count; ++i) {
      const BptEntry& e = BptTable.Entries[i];
      if (e.Type < kBptStep1 || e.Type > kBptStepOff2 || e.NotSet == kBptNotSetNone) continue;
      ZvPrint("Cannot start CPU: the step's breakpoint at %s is not in the target (%s).\n",
              LocText(CpuLocation{e.Space, e.Address}, false).c_str(), BreakpointNotSetText(e.NotSet));
      UnloadBreakpoints();
      RemoveStepTemporaries();
      RefreshAfterStop(true);
      return false;
    }
    const ProbeCallWatch start;
    Run();
    started = !start.Failed();
  }
  // The target did not take the start (the core's own state decides, as for a stop, but only
  // as the core answered it: a look whose reads failed says nothing of the core, whatever a
  // module makes of the read it could not make), or the probe no longer reaches it: it is
  // not taken as running.
  const bool reached = ProbeLinkOk.load() != 0 && !ProbeLost.load();
  const auto runsNow = [] {
    const ProbeCallWatch look;
    return CpuHooks.CpuIsRunning && CpuHooks.CpuIsRunning() && !look.Failed();
  };
  if (!reached || (!started && !runsNow())) {
    SayRequestFailed("start", request);
    return false;
  }
  CpuHooks.CpuRunning = 1;
  CpuHooks.CpuRunTicks = Now();
  RunStateChanged(1);
  // Running: the start went through, or the core says it runs.
  return true;
}
}  // namespace

void FormatRunTime(char* Text) {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  const uint32_t ms = CpuHooks.CpuRunTicks;
  const uint32_t h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, rest = ms % 1000;
  if (h || m || s)
    std::snprintf(Text, 64, "%02u:%02u:%02u runtime %02u:%02u:%02u:%03u", unsigned(local.tm_hour),
                  unsigned(local.tm_min), unsigned(local.tm_sec), h, m, s, rest);
  else
    std::snprintf(Text, 64, "%02u:%02u:%02u runtime %u ms", unsigned(local.tm_hour),
                  unsigned(local.tm_min), unsigned(local.tm_sec), ms);
}

bool ReportStepBreak() {
  ZvPrint("Debug break at %s\n", LocText(CpuHooks.CpuPc, true).c_str());
  RemoveStepBreakpoints();
  return true;
}

void PollRunState(void*, int Code) {
  if (Code == kPollPeriodic && !(ZvConfig.DebugFlags & kDebugFlagRegisters)) return;
  PollRunStateNow(Code);
}

void PollRunStateNow(int Code) {
  // A lost probe, or none, tells nothing of the run state: what was last known stays.
  if (TargetUnreachable()) return;
  if (!CpuHooks.CpuIsRunning) {
    if (Code >= 1) ShowRegisters(1);
    return;
  }
  const CpuLocation before = CpuHooks.CpuPc;
  const ProbeCallWatch watch;
  // Whether the module answered the PC last read as read (a module whose read at the stop
  // failed answers it as not read).
  bool pcRead = true;
  const auto readPc = [&pcRead] {
    const ProbeCallWatch pcWatch;
    ReadPc();
    pcRead = !pcWatch.ReadFailed();
  };
  bool running = CpuHooks.CpuIsRunning();
  readPc();
  if (running && CpuHooks.CpuPc.Address != 0) {
    running = CpuHooks.CpuIsRunning();
    // A core that stopped between the two looks stands elsewhere than the PC read while
    // it ran.
    if (!running) readPc();
  }
  // A target that did not answer (the probe stays, the CPU behind it is gone) tells nothing
  // either: no start or stop is made up from the failed reads.
  if (NoteTargetAnswer(!watch.Failed())) {
    CpuHooks.CpuPc = before;
    return;
  }
  const CpuLocation pc = CpuHooks.CpuPc;
  if (CpuHooks.CpuRunning && !running) {
    // Why it stopped, asked before the breakpoints leave the target.
    CpuModule* module = ConfiguredCpuModule();
    const StopCause cause = module ? module->ReadStopCause() : StopCause{};
    if (cause.Kind == StopKind::Watchpoint && pcRead && module->StopsBeforeWatchedAccess()) WatchedAccessAt = pc;
    CpuHooks.CpuRunning = 0;
    CpuHooks.CpuRunTicks = Now() - CpuHooks.CpuRunTicks;
    char runTime[64];
    FormatRunTime(runTime);
    UnloadBreakpoints();
    RunStateChanged(0);
    // A breakpoint explains the stop only where the core's cause does not name another (a
    // step of the debugger's own that ended on one is a stop at it).
    const bool breakCause = cause.Kind == StopKind::Unknown || cause.Kind == StopKind::Breakpoint ||
                            cause.Kind == StopKind::BreakInstruction || cause.Kind == StopKind::Step;
    // A PC answered as not read is no address: the stop is at no breakpoint the line names.
    BptEntry* e = breakCause && pcRead ? EnabledBreakpointContaining(pc) : nullptr;
    const bool sdi = CurrentDebugModule() == kModuleSdi;
    if (!e) {
      RemoveStepTemporaries();
      if (pcRead)
        ZvPrint("CPU stopped at %s: %s (%s)\n", LocText(pc, false).c_str(), StopCauseText(cause).c_str(), runTime);
      else
        ZvPrint("CPU stopped; its PC could not be read: %s (%s)\n", StopCauseText(cause).c_str(), runTime);
      RefreshAfterStop(true);
      if (module) module->ReportException();
      TargetSeams.ReportOsShutdown();
    } else {
      const uint32_t type = e->Type;
      const uint32_t origin = e->Origin;
      // The run goes on only after a step off a breakpoint, whose own temporary entries it
      // ends; every other stop ends the step, run to the cursor or step out it served.
      if (CpuHooks.CpuRunRequest != kRunSteppingOff) RemoveStepTemporaries();
      if (CpuHooks.CpuRunRequest == kRunSteppingOff) {
        RemoveBreakpoint(kBptStepOff1, 0, 0);
        RemoveBreakpoint(kBptStepOff2, 0, 0);
        CpuRunControl(kRunContinue, pc.Space, pc.Address);
      } else if (type < kBptStep1) {
        // Only a breakpoint of the user's is reported as reached; the automatic ones of the
        // CR16C parts (code outside the program, the boot ROM) say what they are.
        if (origin == 0)
          ZvPrint("Reached breakpoint at %s (%s)\n", LocText(pc, false).c_str(), runTime);
        else
          ZvPrint("CPU stopped at %s: automatic breakpoint%s (%s)\n", LocText(pc, false).c_str(),
                  origin == 2 ? " at the boot ROM" : "", runTime);
        if (sdi) {
          if (!(ZvConfig.DebugFlags & kFlagAutoFreeze)) ZvPrint("SDI+ Auto Freeze is disabled.\n");
          if (origin == 2) BootRomBreakpointReached();
        }
      } else {
        ReportStepBreak();
      }
      if (sdi) SdiAccess.SdiEnable();
    }
  } else if (!CpuHooks.CpuRunning && running) {
    CpuHooks.CpuRunning = 1;
    CpuHooks.CpuRunTicks = Now();
    ZvPrint("CPU is running.\n");
    if (CurrentDebugModule() == kModuleSdi) {
      SdiAccess.SdiEnable();
      ApplyAutoFreeze();
      LoadBreakpoints();
    }
    RunStateChanged(1);
  }
  // Symbols about to be replaced come before a load, which may run code on the core (a
  // flash monitor) and ends with the symbols loaded: the registers are shown then, not
  // read twice.
  if (Code != kPollSymbolsReplacing) ShowRegisters(Code >= 1);
}

void UpdateRunState() { PollRunState(nullptr, kPollPeriodic); }

void ForgetLastStop() { WatchedAccessAt = {0, 0}; }

void DecodeInstructionAt(DecodedInstruction* Record) {
  if (!Record->Held) ReadTargetMemory(Record->Location.Space, Record->Location.Address, Record->Bytes, 8);
  Record->Text[0] = 0;
  Record->Length = 0;
  if (CpuHooks.CpuDisassemble)
    CpuHooks.CpuDisassemble(Record->Text, Record->Location.Space, Record->Location.Address,
                            Record->Bytes, &Record->Length);
}

namespace {
// Whether the last software step found the instruction's successor (for its refusal line).
bool SuccessorFound = false;
}  // namespace

bool SoftwareStep(bool Over, int FirstType) {
  RemoveStepBreakpoints();
  DecodedInstruction decoded{};
  decoded.Location = CpuHooks.CpuPc;
  DecodeInstructionAt(&decoded);
  uint8_t over = Over ? 1 : 0;
  CpuLocation next{0, 0}, target{0, 0};
  if (CpuHooks.CpuNextPcs)
    CpuHooks.CpuNextPcs(CpuHooks.CpuPc.Space, CpuHooks.CpuPc.Address, decoded.Length, &over,
                        &next, &target);
  // No successor found (the CPU module could not decode the instruction): nothing to stop
  // the run at, so no run. Space 0 is no place the core executes.
  SuccessorFound = next.Space != 0 && (CurrentDebugModule() != kModuleOci || next.Address != 0);
  if (!SuccessorFound) return false;
  if (CurrentDebugModule() == kModuleOci) {
    if (CpuHooks.CpuStep) CpuHooks.CpuStep();
    return PlaceStepBreakpoint(uint32_t(FirstType), next);
  }
  // Every successor stops the run, or the run does not start: one left without a
  // breakpoint would let the program run on from there.
  if (PlaceStepBreakpoint(uint32_t(FirstType), next) &&
      (target.Address == 0 || PlaceStepBreakpoint(uint32_t(FirstType + 1), target)))
    return true;
  RemoveBreakpoint(uint32_t(FirstType), 0, 0);
  return false;
}

namespace {
// Whether a step over the instruction at the PC differs from a step into it (a call, whose
// return the step over runs to): the successors CpuNextPcs finds with Over and without.
// Where they are the same, Step Over is the core's own step, as Step Into is.
bool OverDiffersFromInto() {
  if (!CpuHooks.CpuNextPcs) return true;
  DecodedInstruction decoded{};
  decoded.Location = CpuHooks.CpuPc;
  DecodeInstructionAt(&decoded);
  CpuLocation next[2] = {}, target[2] = {};
  for (int i = 0; i < 2; ++i) {
    uint8_t over = uint8_t(i);  // (a module may change it)
    CpuHooks.CpuNextPcs(CpuHooks.CpuPc.Space, CpuHooks.CpuPc.Address, decoded.Length, &over, &next[i], &target[i]);
  }
  return next[0].Space != next[1].Space || next[0].Address != next[1].Address ||
         target[0].Space != target[1].Space || target[0].Address != target[1].Address;
}

// The core's own step of one instruction. False, with its line, when the probe no longer
// reaches the target (the step's register read may fail on its own without that).
bool HardwareStep() {
  const ProbeCallWatch step;
  CpuHooks.CpuStep();
  if (ProbeLinkOk.load() == 0 || step.LinkFailed()) {
    SayRequestFailed("step", step);
    return false;
  }
  UpdateRunState();
  return true;
}
}  // namespace

bool StepInstruction(bool Over) {
  if (RefuseTargetCommand() || RefuseCpuStart()) return false;
  // The register window's marks show what this step changes: the values shown now are the
  // baseline, as when a run starts (a step that is no run says no run state).
  CpuPanelSettleMarks(&CpuWindow);
  SuccessorFound = false;
  // The step does the access a data breakpoint stopped before (the comparators are out).
  WatchedAccessAt = {0, 0};
  if ((ZvPreferences.Flags & kPrefKillInterruptsBeforeStep) && CpuHooks.CpuDisableInterrupts)
    CpuHooks.CpuDisableInterrupts();
  RemoveStepBreakpoints();
  if (CpuHooks.CpuStepInfo) {
    StepInfo info{};
    CpuHooks.CpuStepInfo(&info, CpuHooks.CpuPc.Space, CpuHooks.CpuPc.Address);
    if (info.Kind == kStepBreak) return PcWriteTaken(info.Next.Space, info.Next.Address, "step");
    if (info.Kind == kStepCall && Over) {
      // The call runs to the instruction after it; where no breakpoint could go there,
      // the table said why and the core stays.
      return PlaceStepBreakpoint(kBptStep1, info.Next) && RunToStepBreakpoints(kRunGo);
    }
  } else {
    if (CpuHooks.CpuBreakLength) {
      const uint16_t length = CpuHooks.CpuBreakLength();
      if (length) return PcWriteTaken(CpuHooks.CpuPc.Space, CpuHooks.CpuPc.Address + length, "step");
    }
    if (!Over && CpuHooks.CpuStep) return HardwareStep();
    // Over anything but a call the core's own step does it, as for Step Into: a run to the
    // next instruction would run free from one that traps.
    if (CpuHooks.CpuStep && !OverDiffersFromInto()) return HardwareStep();
    if (SoftwareStep(Over, kBptStep1)) return RunToStepBreakpoints(kRunGo);
  }
  if (CpuHooks.CpuStep) return HardwareStep();
  // (Where a successor was found, the table has said why no breakpoint could go there.)
  ZvPrint(SuccessorFound ? "Cannot step at %s: no breakpoint could end the step; the CPU was not started.\n"
                         : "Cannot step at %s: the next instruction is not known; the CPU was not started.\n",
          LocText(CpuHooks.CpuPc, false).c_str());
  return false;
}

void StepInto() { StepInstruction(false); }
void StepOver() { StepInstruction(true); }

void StepOut() {
  if (RefuseTargetCommand()) return;
  if (!CpuHooks.CpuReturnAddress) {
    ZvPrint("Step out not available for current emulator or target.\n");
    return;
  }
  const CpuLocation ret = CpuHooks.CpuReturnAddress();
  RemoveStepBreakpoints();
  if (!PlaceStepBreakpoint(kBptStep1, ret)) {
    if (ret.Space == 0) ZvPrint("Step out: the return address is not known; the CPU was not started.\n");
    return;
  }
  RunToStepBreakpoints(kRunContinue);
}

void RunToCursor() {
  if (RefuseTargetCommand()) return;
  const CpuLocation c = TargetSeams.AsmCurrentLocation();
  if (c.Space == 0 || TargetSeams.CodeLocationRefused(c.Space, c.Address, "the CPU was not started")) return;
  RemoveStepBreakpoints();
  if (PlaceStepBreakpoint(kBptStep1, c)) RunToStepBreakpoints(kRunContinue);
}

void SetPcToCursor() {
  if (RefuseTargetCommand()) return;
  const CpuLocation c = TargetSeams.AsmCurrentLocation();
  if (c.Space == 0 || TargetSeams.CodeLocationRefused(c.Space, c.Address, "the PC is unchanged")) return;
  const ProbeCallWatch write;
  WritePc(c.Space, c.Address);
  (void)RegisterWriteUnanswered(write, "PC");  // its line, when the target did not take it
}

void ToggleBreakpointAt(const SdbLocation* Loc) {
  CpuLocation at{0, 0};
  if (Loc)
    at = {Loc->Kind, Loc->Value};
  else
    at = TargetSeams.AsmCurrentLocation();
  if (at.Space == 0) return;
  if (IsBreakpointAt(at.Space, at.Address))
    RemoveBreakpoint(kBptCode, at.Space, at.Address);
  else if (!TargetSeams.CodeLocationRefused(at.Space, at.Address, "no breakpoint set"))
    AddBreakpoint(kBptCode, at.Space, at.Address, 0);
}

namespace {
void ToggleProfileAtCursor(uint32_t Type) {
  const CpuLocation c = TargetSeams.AsmCurrentLocation();
  if (c.Space == 0) return;
  if (IsBreakpointAt(c.Space, c.Address)) {
    RemoveBreakpoint(kBptAny, c.Space, c.Address);
    return;
  }
  if (TargetSeams.CodeLocationRefused(c.Space, c.Address, "no breakpoint set")) return;
  RemoveBreakpoint(Type, 0, 0);
  AddBreakpoint(Type, c.Space, c.Address, 0);
}
}  // namespace

void ToggleProfileStartAtCursor() { ToggleProfileAtCursor(kBptProfStart); }
void ToggleProfileEndAtCursor() { ToggleProfileAtCursor(kBptProfEnd); }

void DebugFrom(const SdbLocation& Loc) {
  if (RefuseTargetCommand()) return;
  // The probe reports that it no longer reaches the target: no debug mode to enter.
  if (!ProbeLinkOk.load()) {
    ZvPrint("Cannot enter debug mode (no answer from the target).\n");
    return;
  }
  CpuLocation at{Loc.Kind, Loc.Value};
  if (Loc.Value == 0xFFFFFFFF) {
    at = CpuHooks.CpuPc;
  } else {
    // The core is asked whether it runs (the state last polled may be old: a run the
    // remote control or the target itself began): a core that runs takes no PC write,
    // and a core that does not answer is not written either.
    const ProbeCallWatch watch;
    const bool running = CpuHooks.CpuIsRunning ? CpuHooks.CpuIsRunning() : CpuHooks.CpuRunning != 0;
    if (!watch.Failed() && running) {
      ZvPrint("Cannot set the PC while the CPU is running; the PC is unchanged.\n");
      return;
    }
    if (!watch.Failed()) WritePc(at.Space, at.Address);
    if (watch.Failed()) {
      const uint32_t code = ProbeCallWatch::LastFailure();
      ZvPrint("Cannot set the PC: 0x%X=%s\n", code, SysErrorText(code));
      return;
    }
  }
  char symbol[256];
  TargetSeams.SymbolNameAt(at.Space, at.Address, symbol, sizeof symbol);
  ZvPrint("Debug from %s %s\n", LocText(at, true).c_str(), symbol);
  TargetSeams.NotifyFocusRange(kFocusSenderDebug, kFocusTypeDouble, at, at, false);
}

void ShowDebugLocation(int Space, uint32_t Address) {
  const CpuLocation at{Space, Address};
  TargetSeams.NotifyFocusRange(kFocusSenderDebug, kFocusTypeDouble, at, at, false);
}

void RefreshAfterStop(bool Force) {
  if (!IsGuiThread() || !CpuHooks.CpuDisassemble) return;
  const CpuLocation pc = CpuHooks.CpuPc;
  if (Force || !(pc == LastFocusedPc) || CpuHooks.CpuRunning != LastFocusedRunning) {
    if (SeveralImages) {
      SdbDatabase* database = nullptr;
      char name[256];
      uint32_t offset = 0;
      TargetSeams.FindSymbolAt(pc.Space, pc.Address, name, sizeof name, &offset, &database);
      if (database != CurrentImage) {
        CurrentImage = database;
        TargetSeams.SetCurrentImageText(database ? TargetSeams.ImageName(database) : "");
        ZvPostEvent(new ZvCustomEvent(kZvStopInOtherModule));
        return;
      }
    }
    TargetSeams.NotifyFocusRange(kFocusSenderDebug, kFocusTypePc, pc, pc, true);
    LastFocusedPc = pc;
    LastFocusedRunning = CpuHooks.CpuRunning;
    if (Force) {
      EnableActions();
      return;
    }
  }
  if (CpuHooks.CpuRunning != LastShownRunning) EnableActions();
}

void RunControlPoll(void*, int Code) {
  switch (Code) {
    case kPollPeriodic:
      if (ZvConfig.DebugFlags & kDebugFlagRegisters) RefreshAfterStop(false);
      break;
    case kPollClearChangeMarks:
      RefreshAfterStop(false);
      break;
    case kPollSymbolsReplacing:
      SeveralImages = false;
      CurrentImage = nullptr;
      TargetSeams.SetCurrentImageText("");
      RefreshAfterStop(true);
      break;
    case kPollSymbolsLoaded: {
      const std::vector<SdbDatabase*> code = TargetSeams.CodeDatabases();
      if (code.size() == 1) {
        SeveralImages = false;
        CurrentImage = code.back();
        TargetSeams.SetCurrentImageText(TargetSeams.ImageName(CurrentImage));
      } else {
        SeveralImages = true;
        CurrentImage = nullptr;
      }
      TargetSeams.NotifyFocusKind(kFocusSenderDebug, kFocusTypeSdb);
      RefreshAfterStop(true);
      break;
    }
    default:
      RefreshAfterStop(true);
      break;
  }
}

void GetNextPcs(int Space, uint32_t Address, CpuLocation* Next1, CpuLocation* Target1,
                CpuLocation* Next2, CpuLocation* Target2) {
  DecodedInstruction decoded{};
  decoded.Location = {Space, Address};
  DecodeInstructionAt(&decoded);
  *Next1 = *Target1 = *Next2 = *Target2 = CpuLocation{0, 0};
  if (!CpuHooks.CpuNextPcs) return;
  uint8_t over = 0;
  CpuHooks.CpuNextPcs(Space, Address, decoded.Length, &over, Next1, Target1);
  over = 1;
  CpuHooks.CpuNextPcs(CpuHooks.CpuPc.Space, CpuHooks.CpuPc.Address, decoded.Length, &over, Next2,
                      Target2);
}

// ---- resets

namespace {
// The probe calls of the reset in progress (ResetTarget): a reset whose calls failed did
// not happen, and says so.
const ProbeCallWatch* ResetWatch = nullptr;

bool ResetFailed(bool Report) {
  if (!ResetWatch || !ResetWatch->Failed()) return false;
  const uint32_t code = ProbeCallWatch::LastFailure();
  if (Report) ZvPrint("CPU reset failed: 0x%X=%s\n", code, SysErrorText(code));
  return true;
}
}  // namespace

void ReportRunReset(bool Report, uint32_t Loaded) {
  if (ResetFailed(Report)) return;
  if (Report) {
    if (Loaded)
      ZvPrint("CPU reset (%u breakpoints loaded).\n", Loaded);
    else
      ZvPrint("CPU reset.\n");
  }
  CpuHooks.CpuRunning = 1;
  CpuHooks.CpuRunTicks = Now();
}

void ReportDebugReset(bool Report) {
  if (ResetFailed(Report)) return;
  if (Report) ZvPrint("CPU reset in debug mode.\n");
  CpuHooks.CpuRunning = 0;
  CpuHooks.CpuRunTicks = Now();
}

void HaltForReset() {
  UnloadBreakpoints();
  RemoveStepTemporaries();
  CpuHooks.CpuPc = {int32_t(CodeSpace), 0xFFFFFFFF};
  Halt();
}

void ResetThroughCpuModule(int Kind, bool Report) {
  HaltForReset();
  CpuModule* cpu = ConfiguredCpuModule();
  if (Kind == kResetRun) {
    const uint32_t loaded = LoadBreakpoints();
    if (cpu) cpu->Reset(0);
    ReportRunReset(Report, loaded);
  } else if (Kind == kResetDebug) {
    BeforeDebugReset(1);
    if (cpu) cpu->Reset(1);
    ReportDebugReset(Report);
    AfterDebugReset(1);
  }
}

void ResetThroughSdi(int Kind, bool Report) {
  HaltForReset();
  const bool chip = AttachedChipNumber() != 0;
  if (Kind == kResetRun) {
    uint32_t loaded = 0;
    if (chip) {
      BeforeChipReset();
      if (ZvConfig.DebugFlags & kFlagWatchdogReset) {
        ChipWatchdogReset();
      } else {
        SdiAccess.SdiCpuResetControl(1, 0);
        SdiAccess.SdiCpuResetControl(0, 0);
      }
      loaded = LoadBreakpoints();
      AfterChipRunReset();
    } else {
      SdiAccess.SdiCpuResetControl(1, 0);
      loaded = LoadBreakpoints();
      SdiAccess.SdiCpuResetControl(0, 0);
    }
    RunStateChanged(1);
    ReportRunReset(Report, loaded);
  } else if (Kind == kResetDebug) {
    if (chip) BeforeChipReset();
    // A chip resets itself through its watchdog when the option asks for it; otherwise
    // the reset line, chip or not.
    if (chip && (ZvConfig.DebugFlags & kFlagWatchdogReset)) {
      ChipWatchdogReset();
    } else {
      SdiAccess.SdiCpuResetControl(1, 1);
      SdiAccess.SdiCpuResetControl(0, 1);
    }
    ReportDebugReset(Report);
    if (chip) {
      AfterChipDebugReset();
      ApplyAutoFreeze();
    }
    RunStateChanged(0);
  }
}

namespace {
// The second ARM path without a module of its own: its reset reports status 1.
void ResetSecondArmPath(int Kind, bool Report) {
  const uint32_t code = 1;
  if (Kind == kResetRun) {
    if (Report) ZvPrint("CPU reset failed: 0x%X=%s\n", code, SysErrorText(code));
  } else if (Kind == kResetDebug) {
    if (Report) ZvPrint("CPU reset failed: 0x%X=%s\n", code, SysErrorText(code));
    CpuHooks.CpuRunning = 0;
    CpuHooks.CpuRunTicks = Now();
  }
}

// What a debug-module number without a registered module resets with: the procedure its
// module would use, with nothing of the module behind it.
using ResetProcedure = void (*)(int Kind, bool Report);
ResetProcedure UnregisteredReset(uint32_t Module) {
  switch (Module) {
    case kModuleArm2: return ResetSecondArmPath;
    case kModuleSdi: return ResetThroughSdi;
    case kModuleSwd:
    case kModuleEjtag:
    case kModuleXocd:
      return ResetThroughCpuModule;
    default: return nullptr;
  }
}
}  // namespace

bool ResetTarget(int Kind, bool Report) {
  if (RefuseTargetCommand()) return false;
  CpuHooks.CpuRunRequest = Kind;
  if (Kind == kResetHardware) {
    const uint32_t probe = CurrentProbeKind();
    if (probe == kProbeOld2 || probe == kProbeMirk || probe == kProbeVelk) {
      const ProbeCallWatch pin;
      JtagAccess.JtagSetPin(7, 0);
      zvclock::SleepMs(1);
      JtagAccess.JtagSetPin(7, 1);
      if (Report) ZvPrint("JTAG HW reset pin toggled.\n");
      CpuHooks.CpuRunning = 0;
      CpuHooks.CpuRunTicks = Now();
      return !pin.Failed() && !ProbeLost.load();
    }
    if (probe == kProbeExternal) {
      const uint32_t code = ExternalInterfaceReset();
      if (code) {
        if (Report) ZvPrint("HW reset failed: 0x%X=%s\n", code, SysErrorText(code));
        return false;
      }
      if (Report) ZvPrint("HW reset done.\n");
      CpuHooks.CpuRunning = 0;
      CpuHooks.CpuRunTicks = Now();
      return true;
    }
    NotSupported(Report);
    return false;
  }
  const uint32_t number = CurrentDebugModule();
  const ProbeCallWatch watch;
  ResetWatch = &watch;
  struct Done {
    ~Done() { ResetWatch = nullptr; }
  } done;
  if (DebugModule* module = DebugModuleFor(number)) {
    module->Reset(Kind, Report);
  } else if (ResetProcedure reset = UnregisteredReset(number)) {
    reset(Kind, Report);
    if (reset == ResetSecondArmPath) return false;  // it has no reset of its own
  } else {
    NotSupported(Report);
    return false;
  }
  // Done when its probe calls went through and the probe is still there.
  return !watch.Failed() && !ProbeLost.load() && ProbeLinkOk.load() != 0;
}

namespace {
// How long an ending waits for the core to stop before it says it could not.
constexpr uint32_t kEndHaltMs = 1000;

// The halt request, asked again until the core says it stopped (bounded on the host's
// clock); false when it did not.
bool HaltAndWait() {
  const uint64_t start = zvclock::HostNowNs();
  Halt();
  while (CpuHooks.CpuIsRunning && CpuHooks.CpuIsRunning()) {
    if (zvclock::HostNowNs() - start > uint64_t(kEndHaltMs) * 1000000u || ProbeLost.load()) return false;
    zvclock::SleepMs(1);
    Halt();
  }
  return true;
}
}  // namespace

void LeaveNoPatchInTarget() {
  // Said once per loss (a refused command may reopen the probe, and disconnect, again).
  static bool lossSaid = false;
  if (!PatchesInTarget()) {
    lossSaid = false;
    return;
  }
  if (ProbeLost.load() || !ProbeOpen.load()) {
    if (!lossSaid)
      ZvPrint("The probe is lost with break instructions in the target at %s: the program stops there.\n",
              PatchPlaces().c_str());
    lossSaid = true;
    return;
  }
  lossSaid = false;
  const bool running = CpuHooks.CpuRunning != 0;
  if (running && !HaltAndWait()) {
    ZvPrint("Cannot take the breakpoints out of the target: the CPU did not stop; break instructions stay at %s.\n",
            PatchPlaces().c_str());
    return;
  }
  UnloadBreakpoints();
  // What the module's unload left (a patch whose take-out failed before) is tried once more;
  // each one that stays says so in its own line.
  (void)TakeOutEveryPatch();
  if (running) Run();
}

void ResyncDebugLink() {
  if (DebugModule* module = ConfiguredDebugModule()) module->Reconnect();
}

void ResyncSdiLink() {
  SdiAccess.SdiEnable();
  ApplyAutoFreeze();
  if (CpuHooks.CpuRunning) {
    UnloadBreakpoints();
    LoadBreakpoints();
  }
}
