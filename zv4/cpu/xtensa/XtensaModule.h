#pragma once
// The Xtensa CPU module (CPU type 8, windowed-register ABI) over the XOCD debug module
// (debug module 7). It fills CpuHooks (InstallXtensaHooks), recognises the kind of Xtensa
// target (a DA14xxx-family chip or a QCA401x) and has its default memory areas made, reads
// and writes registers only through XocdAccess (the PC of a halted core is the EPC of the
// current interrupt level, at most 5), and builds the call stack. XtensaComponent.cpp
// registers it for CPU type 8 (CpuModule.h). GUI thread only.
#include <cstdint>
#include <vector>

#include "CpuHooks.h"
#include "CpuModule.h"
#include "TargetTypes.h"

// DOSR bit 2 (InOCDMode) as last seen.
extern bool XtensaHalted;

// Taken at every entry into OCD halt mode.
struct XtensaSnapshot {
  uint32_t Dosr;
  uint8_t PcRegister;  // the special register holding the PC (176 + level)
  uint32_t Pc;
  uint32_t Ps;
  uint32_t Ar[16];     // the current window
  uint32_t Sr[256];    // by number; only the registers of kXtensaHaltRegs are read
};
extern XtensaSnapshot XtensaRegisterSnapshot;

// What the register window shows (the display cache).
struct XtensaShown {
  uint32_t Pc;
  uint32_t Dosr;
  uint32_t Ar[16];
  uint32_t Sr[256];
};
extern XtensaShown XtensaShownRegisters;

// The special registers read at each halt.
constexpr uint32_t kXtensaHaltRegs[20] = {5,   72,  73,  96,  128, 129, 144, 145, 160, 161,
                                          177, 178, 179, 180, 181, 192, 226, 228, 230, 238};

// The kind of Xtensa target.
enum XtensaKind : uint32_t { kXtensaUnknown = 0, kXtensaDa14xxx = 1, kXtensaQca401x = 2 };
struct XtensaTargetState {
  uint32_t Kind;       // XtensaKind
  uint32_t Chip;       // DA14xxx: the 3-digit chip number
  uint64_t DetectedAt; // ms of the last successful detection
  int32_t ShownKind;   // the kind last shown in the status bar (-1 none yet)
};
extern XtensaTargetState XtensaTargetKind;

// ---- the CpuHooks slots
void InstallXtensaHooks();
void XtensaAnnounce();
void XtensaShowRegisters(int Refresh);
void XtensaRegisterLineActivate(int Line, bool Double);
void XtensaRegisterLineHelp(int Line, char* Html);
void XtensaSetRegisterByName(const char* Name, uint32_t Value);
void XtensaDisableInterrupts();
uint32_t XtensaReadPc();
void XtensaWritePc(int Space, uint32_t Address);
bool XtensaIsRunning();
// Why the core stopped, from DEBUGCAUSE (IB an IBREAK, DB a DBREAK, BI/BN a break
// instruction, IC a step, DI an interrupt of the debugger's); otherwise not known.
StopCause XtensaStopCause();
void XtensaRun();
void XtensaHalt();
void XtensaStep();
void XtensaNextPcs(int Space, uint32_t Address, uint16_t Length, uint8_t* Over,
                   CpuLocation* Next, CpuLocation* Target);
CpuLocation XtensaReturnAddress();
bool XtensaCallTarget(int Space, uint32_t Address, CpuLocation* Out, uint16_t* Length);
uint16_t XtensaBreakLength();

// ---- further operations
// Reads DOSR; on the transition into OCD halt mode the registers are shown (Refresh 0).
void XtensaHaltCheck();
// Run control's reset: InDebugMode 1 stays halted.
void XtensaResetTarget(uint8_t InDebugMode);
// Detects the kind of target (Force: at once, the kind first set to unknown).
void DetectXtensaTarget(bool Force);
// The poll callback: Code nonzero, or 0 while the watch auto-poll bit is set.
void XtensaPoll(void* Context, int Code);
// The frames of the current stop for the call-stack window, innermost first: the PC, the
// return address, the callers of the live register windows, then the code addresses found
// on the stack. The call-stack window (zv4/views) turns them into its entries.
std::vector<CpuLocation> XtensaCallStackFrames();
// AR0..AR15 of the current window as last read (the variable reader's registers: DWARF
// numbers 0..15 are a0..a15); 0 for other numbers.
uint32_t XtensaReadRegister(int Reg);
// Writes AR0..AR15 of the current window while halted.
void XtensaWriteRegister(int Reg, uint32_t Value);
// The size of the physical address-register file (32 or 64) from a reading of 64
// registers.
uint32_t XtensaWindowRegisterCount(const uint32_t* Regs64);
// Gives the disassembler its symbol, snapshot and target-read services.
void SetXtensaDisasmServicesForModule();

// Made by the memory-area layer (zv4/maps fills it): the default areas of a target kind,
// run when the area list is empty. Default: nothing.
extern void (*XtensaCreateDefaultAreas)(uint32_t Kind);
