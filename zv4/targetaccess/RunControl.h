#pragma once
// Run control: starts, stops, steps and resets the target through CpuHooks, keeps the
// debugger's belief of the run state, and finds stops by polling (PollRunState).
// Everything runs on the GUI thread; CpuRunControl hands itself over when called on
// another thread.
#include <cstdint>

#include "TargetTypes.h"

struct SdbLocation;

// Mode: RunMode 0 halt, 1 run, 4 continue, 5 run from (Space, Address). True when the
// target took the request: halted, or started (also when it ran already and only its
// breakpoints were loaded); false when it was refused, the probe or the target did not
// answer, or there was nothing to do ("already stopped"). Called on another thread, the
// GUI thread's result of the hand-over.
bool CpuRunControl(int Mode, int Space = 0, uint32_t Address = 0);
// The one line that refuses a start the CPU module cannot make now (CpuStartRefusal: "Cannot
// start CPU: <why>."), and true; false when the core may start. Run control asks it before a
// run or a step writes, loads or starts anything; commands ask it before they print that the
// CPU starts.
bool RefuseCpuStart();
// Kind 6 reset and run, 7 reset into debug mode, 8 hardware reset through the reset pin.
// True when the reset was done: false when it was refused, is not available, or its probe
// calls failed.
bool ResetTarget(int Kind, bool Report);

// Poll callbacks: PollRunState is registered by SelectCpuModule, RunControlPoll by the
// deferred start-up.
void PollRunState(void* Context, int Code);
// PollRunState's look at the run state whatever the register-poll flag says: a start or
// stop found, the registers shown (code 0: with their change marks; 1 and up: redrawn).
void PollRunStateNow(int Code);
void UpdateRunState();
// Nothing known of the last stop (a new CPU module, a new session): a run starts as from any
// other place.
void ForgetLastStop();
void RunControlPoll(void* Context, int Code);

// One instruction (over a call with Over). False when the step was refused or could not be
// made (its line printed): the core was not started.
bool StepInstruction(bool Over);
void StepInto();
void StepOver();
void StepOut();
bool SoftwareStep(bool Over, int FirstType);
void RunToCursor();
void SetPcToCursor();
void ToggleBreakpointAt(const SdbLocation* Loc);  // null: the disassembly cursor
void ToggleProfileStartAtCursor();
void ToggleProfileEndAtCursor();
void DebugFrom(const SdbLocation& Loc);
void ShowDebugLocation(int Space, uint32_t Address);
void RefreshAfterStop(bool Force);
// "%02u:%02u:%02u runtime ..." from the time of day and CpuRunTicks (Text: 64 bytes).
void FormatRunTime(char* Text);
bool ReportStepBreak();
// After a lost link: the debug module's Reconnect.
void ResyncDebugLink();
// Before the probe closes (every ending of Zv4, a change of probe): no break instruction
// Zv4 patched stays in the target. While the CPU runs, its core is stopped, the
// breakpoints unloaded (every patch comes out as CodePatches.h says) and the core let run
// on; one line says why it could not (the core did not stop). A probe lost with patches in
// place says so in one line; they stay known, for a probe that comes back.
void LeaveNoPatchInTarget();

// ---- the steps the debug modules' resets are made of
// Breakpoints unloaded, the PC unknown, the core halted.
void HaltForReset();
// "CPU reset (...)." / "CPU reset in debug mode." when Report; the run state.
void ReportRunReset(bool Report, uint32_t Loaded);
void ReportDebugReset(bool Report);
// Halted, then reset by the configured CPU's module (the SWD, EJTAG and XOCD modules);
// the reset into debug mode runs BeforeDebugReset and AfterDebugReset around it.
void ResetThroughCpuModule(int Kind, bool Report);
// Halted, then reset through the SDI+ reset line, or by the attached chip's steps.
void ResetThroughSdi(int Kind, bool Report);
// The SDI+ module's resync after a lost link: enabled again, auto freeze, breakpoints
// loaded again while the target runs.
void ResyncSdiLink();

// One decoded instruction for run control and the call-stack window.
struct DecodedInstruction {
  CpuLocation Location;
  uint32_t Held;  // bytes already held (0: read them)
  uint16_t Length;
  uint8_t Bytes[8];
  char Text[256];
};
void DecodeInstructionAt(DecodedInstruction* Record);
void GetNextPcs(int Space, uint32_t Address, CpuLocation* Next1, CpuLocation* Target1,
                CpuLocation* Next2, CpuLocation* Target2);

// State kept for the refresh after a stop.
extern CpuLocation LastFocusedPc;
extern uint8_t LastShownRunning;
extern bool SeveralImages;
