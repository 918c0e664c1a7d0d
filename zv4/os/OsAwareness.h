#pragma once
// The window-independent pieces of OS awareness: the poll that shows the target's CPU
// load and fills the seven value-to-name maps at every symbol load, the name functions
// over those maps (host words 50 to 55), the shutdown report after a stop on a break
// instruction compiled into the program, the selection of the running task after a
// fault, and the Dax profile cache kept while a thread window is open. GUI thread only.
#include <cstdint>
#include <map>
#include <string>

#include "TargetTypes.h"

using EnumNameMap = std::map<uint16_t, std::string>;

// The load in percent last handed to the status bar; 255: no value.
extern uint8_t TargetCpuLoad;

void OsAwarenessPoll(void* Context, int Code);

// Null when the value has no name. WexTaskIdName: the first map, then the second; 255
// in neither is "(WEX)".
const char* WexTaskIdName(uint8_t Id);
const char* WexTimerIdName(uint16_t Id);
const char* WexPrimitiveName(uint16_t Id);
const char* VtRunLevelName(uint8_t Level);
const char* VtErrorIdName(uint16_t Id);
const char* VtShutDownReasonName(uint8_t Reason);

// After the run-state poll saw the CPU stop: why the framework stopped (run level
// HOOK_DEAD: the shutdown reason and its caller; CRASH_DUMP: the error and the call site).
void ReportOsShutdown();
// Moves the source, disassembly and browser windows to the call of the failing function.
void FocusCrashCaller();

// The thread windows ask to select their running task after a fault on the process
// stack; each open window adds itself (Dax first, then Kz).
struct OsThreadSelectors {
  void (*SelectDaxActiveTask)() = nullptr;
  void (*SelectKzCurrentThread)() = nullptr;
};
extern OsThreadSelectors OsThreadSelect;
void SelectCurrentOsThread();

// The thread windows that are open: each has its own bit, so that closing one leaves
// the other's cache in place.
enum : uint32_t { kThreadWindowDax = 0x1, kThreadWindowKz = 0x2 };
uint32_t ThreadWindowsOpenMask();
void SetThreadWindowOpen(uint32_t Window, bool Open);

// The Dax profile cache (exists while a thread window is open and daxProfileData exists).
struct DaxLoadSlot {
  uint32_t Id = 0xFFFFFFFF;
  uint16_t LoadBasisPoints = 0xFFFF;
};
struct DaxProfileCache {
  CpuLocation Location{};
  uint32_t Pointer = 0;
  uint8_t Version = 0, Sequence = 0, SlotCount = 0;
  uint32_t IntPerSecond = 0, CtxPerSecond = 0;
  DaxLoadSlot Slots[100];
};
const DaxProfileCache* DaxProfile();  // null without a cache
void DaxProfilePoll(void* Context, int Code);
uint16_t DaxTaskLoad(uint32_t Id);
// A Dax task tag (a task's userId, a trace entry's task id): when every byte from the least
// significant up to the first zero byte is an ASCII letter or digit, the bytes from the most
// significant down, ending at the first zero byte (0x00414243 gives ""); else "0x%X".
std::string DaxTaskTag(uint32_t Tag);
bool DaxInterruptsPerSecond(uint32_t* Out);
bool DaxContextSwitchesPerSecond(uint32_t* Out);
// Ticks / (Total / 10000), cut to 16 bits; 0 when Total is below 10000.
uint16_t LoadBasisPoints(uint32_t Total, uint32_t Ticks);

// Back to the start state (tests): maps emptied, no load, no cache.
void ResetOsAwareness();
