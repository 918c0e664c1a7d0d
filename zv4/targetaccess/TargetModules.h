#pragma once
// The debug modules' connect routines, the CPU modules' installers and the few module
// operations that the common target code calls. The modules live in their own files
// (and libraries); each is entered here when the program is put together
// (WireTargetModules) or by a test. An empty connect routine means "no target"; an empty
// installer fills nothing but the software-breakpoint words of its module.
#include <cstdint>

struct SdbLocation;

struct TargetModuleTable {
  // Connect routines by debug module (1, 2, 5, 6, 7). They run IdentifyTarget.
  bool (*ConnectSdi)();
  bool (*ConnectArmIce)();
  bool (*ConnectSwd)();
  bool (*ConnectEjtag)();
  bool (*ConnectXocd)();

  // CPU-module installers.
  void (*InstallArmHooks)();
  void (*InstallCortexHooks)();
  void (*InstallCr16Hooks)();
  void (*InstallMipsHooks)();
  void (*InstallXtensaHooks)();

  // The EmbeddedICE module's memory access over JTAG (debug module 2); status 0 success.
  uint32_t (*IceReadMem)(uint32_t Address, void* Buffer, uint32_t Length);
  uint32_t (*IceWriteMem)(uint32_t Address, const void* Data, uint32_t Length);

  // Resets (HaltAfterReset / HaltAtResetVector: 1 stay halted, 0 run).
  void (*CortexResetTarget)(uint8_t HaltAfterReset);
  void (*MipsResetTarget)(uint8_t Halt);
  void (*XtensaResetTarget)(uint8_t Halt);
  // The second ARM path's reset (mode 5 run, 6 debug); a Win32 status.
  uint32_t (*Arm2Reset)(uint32_t Mode);
  // The external interface's (probe kind 5) hardware reset; a Win32 status.
  uint32_t (*ExternalHwReset)();

  // After a stop that is not at a breakpoint (Cortex-M: the HardFault report).
  void (*CortexReportException)();

  // Variable readers by CPU module.
  void (*Cr16ReadLocation)(const SdbLocation* Location, int32_t Offset, uint8_t* Buffer,
                           uint32_t Length);
  void (*CortexReadLocation)(const SdbLocation* Location, int32_t Offset, uint8_t* Buffer,
                             uint32_t Length);
  void (*MipsReadLocation)(const SdbLocation* Location, int32_t Offset, uint8_t* Buffer,
                           uint32_t Length);

  // Connect routines again after a lost link (EJTAG, XOCD; ResyncDebugLink).
  void (*ReconnectEjtag)();
  void (*ReconnectXocd)();
};

extern TargetModuleTable TargetModules;
// Back to the state of a fresh process (tests).
void RestoreDefaultTargetModules();
// Enters every module that this build contains (defined in the zv_target_modules library).
void WireTargetModules();
