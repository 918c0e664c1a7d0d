#pragma once
// The Cortex-M CPU module: drives an ARMv6-M or ARMv7-M core (Cortex-M0, M3, M4) through
// the debug registers of its System Control Space, reached as 32-bit words through the
// SWD module's SwdReadMem/SwdWriteMem (which read a crash dump in crash-dump mode). It
// fills CpuHooks (InstallCortexHooks) and offers the reset procedure, the start of a
// program from its vector table, the HardFault report and the variable reader of core
// registers and stack slots; CortexComponent.cpp registers it for CPU type 6 (CpuModule.h).
// GUI thread only.
#include <cstdint>
#include <vector>

#include "CpuHooks.h"
#include "CpuModule.h"
#include "TargetTypes.h"

struct SdbLocation;

// Debug and system registers.
constexpr uint32_t kCortexCpuid = 0xE000ED00, kCortexIcsr = 0xE000ED04,
                   kCortexVtor = 0xE000ED08, kCortexAircr = 0xE000ED0C,
                   kCortexDfsr = 0xE000ED30, kCortexDhcsr = 0xE000EDF0,
                   kCortexDcrsr = 0xE000EDF4, kCortexDcrdr = 0xE000EDF8,
                   kCortexDemcr = 0xE000EDFC, kCortexDwtPcsr = 0xE000101C;
// DHCSR words written (DBGKEY in the upper half), and DEMCR's default (TRCENA and the
// fault vector catches; VC_CORERESET is bit 0).
constexpr uint32_t kCortexRun = 0xA05F0001, kCortexHaltReq = 0xA05F0003,
                   kCortexStepReq = 0xA05F0005, kCortexDemcrDefault = 0x010007F0;

// Register numbers (the DCRSR REGSEL values): 0-12 R0-R12, 13 SP, 14 LR, 15 PC, 16 xPSR,
// 17 MSP, 18 PSP, 20 CTL (PRIMASK, BASEPRI, FAULTMASK, CONTROL in bytes 0 to 3).
constexpr int kCortexRegSp = 13, kCortexRegLr = 14, kCortexRegPc = 15, kCortexRegXpsr = 16,
              kCortexRegMsp = 17, kCortexRegPsp = 18, kCortexRegCtl = 20;
// xPSR's T bit: the Thumb state, the only one the core has.
constexpr uint32_t kXpsrThumb = 0x01000000;

// 1 when the last DHCSR read showed S_HALT; register reads and writes need it.
extern uint8_t CortexHalted;

// What the register window showed last (the display cache).
struct CortexDisplayCache {
  uint32_t R[13];
  uint32_t Lr, Pc, Psr, Msp, Psp, Ctl, Dhcsr, Pcsr;
};
extern CortexDisplayCache CortexDisplay;

// ---- the CpuHooks slots
void InstallCortexHooks();
void CortexAnnounce();
void CortexShowRegisters(int Refresh);
void CortexRegisterLineActivate(int Line, bool Double);
void CortexRegisterLineHelp(int Line, char* Html);
CpuLineValue CortexRegisterLineValue(int Line);
uint32_t CortexReadRegister(int Reg);
void CortexWriteRegister(int Reg, uint32_t Value);
void CortexSetRegisterByName(const char* Name, uint32_t Value);
void CortexDisableInterrupts();
uint32_t CortexReadPc();
void CortexWritePc(int Space, uint32_t Address);
bool CortexIsRunning();
void CortexRun();
void CortexHalt();
void CortexStep();
void CortexDisassemble(char* Text, int Space, uint32_t Address, const uint8_t* Bytes,
                       uint16_t* Length);
void CortexNextPcs(int Space, uint32_t Address, uint16_t Length, uint8_t* Over,
                   CpuLocation* Next, CpuLocation* Target);
CpuLocation CortexReturnAddress();
StepInfo* CortexStepInfo(StepInfo* Out, int Space, uint32_t Address);
bool CortexCallTarget(int Space, uint32_t Address, CpuLocation* Out, uint16_t* Length);
uint16_t CortexBreakLength();
void* CortexSaveRegisters(uint32_t* Size);

// ---- further operations
// HaltAfterReset 0: a plain reset (chip variants); 1: reset and halt at the reset vector.
void CortexResetTarget(uint8_t HaltAfterReset);
void CortexSystemReset(uint8_t HaltAtResetVector);
// Vectors: at least the first two words of the table as loaded.
void CortexStartFromVectorTable(uint32_t TableAddress, const uint32_t* Vectors);
// A parked flash monitor's registers (CpuModule::TakeParkedRegisters), known from now on
// when the halted core's PC is the monitor's loop.
void CortexTakeParkedRegisters(const uint32_t* Words);
// What a program start changes (CpuModule::SaveStartState): R0 to R12, LR, PC, xPSR, MSP,
// PSP, CTL and VTOR of the halted core; empty while it runs or when one of them could not be
// read. Restore writes them back into the halted core (VTOR only where it changed, read
// first: nothing is written when it cannot be read); false when the core is not halted or a
// call failed.
std::vector<uint32_t> CortexSaveStartState();
bool CortexRestoreStartState(const std::vector<uint32_t>& State);
// After a stop that is not at a breakpoint: reports a HardFault with its stacked PC.
void CortexReportException();
// Why the core stopped, from DFSR (cleared at every run) and DHCSR's lockup bit: a vector
// catch names the exception taken, a BKPT stop tells a BKPT in the code from an FPB match.
StopCause CortexStopCause();
// Location kind 8 (core register) and 2 (stack slot); other kinds leave Buffer as it is.
void CortexReadLocation(const SdbLocation* Location, int32_t Offset, uint8_t* Buffer,
                        uint32_t Length);
// "None", "HardFault", ... "Interrupt %u" (in a static buffer the next call overwrites).
const char* CortexExceptionName(uint32_t Number);

// Gives the Thumb disassembler its symbol, code-info and code-word services (the
// module's component does at installation).
void SetCortexThumbServices();
