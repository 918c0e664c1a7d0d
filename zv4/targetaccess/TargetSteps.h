#pragma once
// The steps of run control and the resets that chip support joins: hook lists (every
// added function runs) and answer slots (one answer, a default while none is set), named
// for the step they serve. The chip components above fill them; ResetRegistries empties
// them. GUI thread only.
#include <cstdint>

#include "ZvRegistry.h"

// The number of the attached chip as its support code knows it; 0 (the default): no
// chip support answers. The SDI+ reset hands over to the chip's steps when nonzero, and
// the automatic breakpoints of CR16C+ parts depend on it.
extern ZvProvider<uint32_t> AttachedChipNumber;
// The same read afresh (no cached answer), its status label posted even when unchanged:
// the SDI+ connect asks it once, so that the label names the part just connected.
extern ZvProvider<uint32_t> ReadAttachedChipNumber;

// The run state as the debugger believes it changed: 1 running, 0 stopped.
extern ZvHookList<int> RunStateChanged;
// The CPU module's set-PC operation is about to write the PC (CpuPc still holds the PC
// it leaves).
extern ZvHookList<> BeforePcWrite;
// What the debug windows read from the target became stale (the text they show in its
// place, kNoTargetText) or current again (null): CheckTargetStale, TargetMemory.h.
extern ZvHookList<const char*> TargetStaleChanged;
// A stop at an automatic breakpoint that stands for a boot-ROM invocation (SDI+).
extern ZvHookList<> BootRomBreakpointReached;

// The reset into debug mode through the CPU module (Kind 1): before the core's reset, and
// after it (with the run state already stopped).
extern ZvProvider<void, int> BeforeDebugReset;
extern ZvProvider<void, int> AfterDebugReset;

// The SDI+ reset of a chip that answers AttachedChipNumber: before the reset; the reset
// itself by the chip's watchdog (debug flag 0x100) instead of the reset line; after a
// reset that runs (breakpoints loaded); after a reset into debug mode.
extern ZvHookList<> BeforeChipReset;
extern ZvHookList<> ChipWatchdogReset;
extern ZvHookList<> AfterChipRunReset;
extern ZvHookList<> AfterChipDebugReset;

// The hardware reset through the external interface (probe kind 5); a Win32 status
// (default 1: not available).
extern ZvProvider<uint32_t> ExternalInterfaceReset;
