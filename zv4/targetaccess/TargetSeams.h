#pragma once
// What the target layer needs of subsystems that are built elsewhere: the symbol lookups,
// the debug views and the status bar, the crash dump and the OS awareness (the memory areas
// are a list of this layer's own, TargetAreas.h; the steps that chip support joins are in
// TargetSteps.h). Each slot starts with a default that does nothing or answers "none"; the
// owning subsystem installs its function. Callers never test the slots.
#include <cstdint>
#include <string>
#include <vector>

#include "TargetTypes.h"

struct SdbLocation;
struct SdbDatabase;

struct TargetServices {
  // ---- crash dump
  bool (*CrashdumpLoaded)();
  // Fills Buffer from the dump (else the loaded images); false when a byte is held by
  // neither: such bytes read as 0xEE and are unread, never data.
  bool (*ReadCrashdumpMemory)(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length);
  uint32_t (*DumpReadCpuRegister)(int Reg);
  // The value the dump's SDI+ section holds for an SDI+ register number; 0 without one.
  uint32_t (*DumpReadSdiRegister)(uint32_t Reg);

  // ---- symbols (results: 2 found exactly one)
  int (*GetSymbolAddress)(const char* Name, int Mode, CpuLocation* Out);
  // The symbol holding a location: its qualified name ("{module}name", at most Size - 1
  // characters) and the offset into it; false when none.
  bool (*FindSymbolAt)(int32_t Space, uint32_t Address, char* Name, uint32_t Size,
                       uint32_t* Offset, SdbDatabase** Database);
  // "name" or "name+0x1c" (empty when none) into Text (Size bytes).
  void (*SymbolNameAt)(int32_t Space, uint32_t Address, char* Text, uint32_t Size);
  int (*ResolveSymbolName)(const char* Name, int Mode, CpuLocation* Out);
  uint16_t (*InstructionLength)(int32_t Space, uint32_t Address);  // 0 unknown
  // The loaded images as the target holds them: the program where it runs, the rest where
  // it was written (SdbReadTargetCode); 0xEE and false for a byte they do not hold.
  bool (*SdbReadCode)(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length);
  CpuLocation (*RelToTargetAddress)(CpuLocation Location);
  // The loaded databases that hold code, and an image name for the status bar.
  std::vector<SdbDatabase*> (*CodeDatabases)();
  const char* (*ImageName)(SdbDatabase* Database);

  // ---- views, status bar and actions
  void (*NotifyFocusRange)(int Sender, int Type, CpuLocation From, CpuLocation To,
                           bool RestoreFocus);
  void (*NotifyFocusKind)(int Sender, int Type);
  void (*EnableExecutionActions)(bool Stopped);
  void (*SetCurrentImageText)(const char* Text);
  void (*SetInterfaceToolTip)(const char* Text);
  void (*UpdateBptViews)();
  void (*UpdateProfilingWindow)();
  CpuLocation (*AsmCurrentLocation)();  // space 0: none
  void (*CpuWindowTitle)(const char* Title);

  // ---- OS awareness
  void (*ReportOsShutdown)();

  // ---- the loaded program
  uint32_t (*CodeTop)();  // end of the loaded code rounded up to 64 KB; 0 before a load

  // ---- program restart (the fix-up), SDI+ auto-freeze
  void (*RequestRestart)();

  // ---- the address layer's check of a code address from outside (Run to Cursor, Set PC,
  // a breakpoint at the cursor or read from Zv4.ini, a symbol's breakpoint with its offset):
  // true when it refused the location, its line ("Error: <reason>; <Outcome>.") printed.
  // The address is 64 bits wide: a sum past 4 GiB is refused, not wrapped. Default:
  // nothing refused.
  bool (*CodeLocationRefused)(int32_t Space, uint64_t Address, const char* Outcome);
  // ---- and of the bytes a data breakpoint watches (typed or read from Zv4.ini): a space
  // the CPU's comparators watch, no wrap past the space's end; Length 0 counts as 1. True
  // when it refused them, its line printed as above. Default: nothing refused.
  bool (*WatchRangeRefused)(int32_t Space, uint64_t First, uint64_t Length, const char* Outcome);
  // ---- and of a range this layer takes from target data to write to (the place a debug
  // monitor's kick word names): the checks of a range typed for a write (a space the CPU
  // has, no wrap past its end, the highest address). True when it refused the range, with
  // Refusal (when given) saying why; nothing is printed. Default: nothing refused.
  bool (*TargetRangeRefused)(int32_t Space, uint64_t First, uint64_t Length, std::string* Refusal);
};

extern TargetServices TargetSeams;
void RestoreDefaultTargetSeams();
// The defaults, so that a module can tell whether a slot was installed already.
const TargetServices& DefaultTargetServices();

// Focus senders and types used with NotifyFocusRange.
enum : int {
  kFocusSenderBrowser = 0, kFocusSenderSource = 1, kFocusSenderDisasm = 2,
  kFocusSenderDebug = 3, kFocusSenderOther = 4,
};
enum : int {
  kFocusTypeNone = 0, kFocusTypeSelected = 1, kFocusTypeDouble = 2, kFocusTypePc = 3,
  kFocusTypeSdb = 4,
};
