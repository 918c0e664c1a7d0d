#pragma once
// The MIPS CPU module (CPU type 7, M14K: MIPS32 Release 2 with microMIPS) over the EJTAG
// debug module (number 6): it fills CpuHooks (InstallMipsHooks), keeps whether the core
// is in EJTAG debug mode and the register snapshot taken when it entered it, and writes
// the register window's panel. Everything it does on the target goes through EjtagAccess.
// MipsComponent.cpp registers it for CPU type 7 (CpuModule.h). GUI thread only.
#include <cstdint>
#include <vector>

#include "CpuHooks.h"
#include "CpuModule.h"
#include "TargetTypes.h"
#include "ZvRegistry.h"

struct SdbLocation;

// Block register numbers of EjtagReadCpuReg/EjtagWriteCpuReg/EjtagReadCpuRegs.
enum : int {
  kMipsBlockStatus = 32, kMipsBlockLo = 33, kMipsBlockHi = 34, kMipsBlockBadVAddr = 35,
  kMipsBlockCause = 36, kMipsBlockPc = 37, kMipsBlockCount = 38,
};
// Words of the snapshot (and of the panel's lines 0..41).
enum : int {
  kMipsSnapLo = 32, kMipsSnapHi = 33, kMipsSnapStatus = 34, kMipsSnapCause = 35,
  kMipsSnapPc = 36, kMipsSnapEpc = 37, kMipsSnapBadVAddr = 38, kMipsSnapSrsCtl = 39,
  kMipsSnapPcSample = 40, kMipsSnapControl = 41, kMipsSnapWords = 42,
};
constexpr uint32_t kMipsSdbbp = 0x7000003F;
constexpr const char* kMipsCpuName = "M14K";

// True while the module believes the core is in debug mode (EJTAG Control register BrkSt).
extern bool MipsInDebugMode;
// The 42 words taken at the last entry into debug mode (words 0..31 also the disassemblers'
// tracked register values).
extern uint32_t MipsRegisterSnapshot[kMipsSnapWords];
// The words the register window shows.
extern uint32_t MipsShownRegisters[kMipsSnapWords];
// Register names of the panel, index 1..31 ("AT" ... "RA"); 0 has none.
extern const char* const kMipsRegisterNames[32];

// The chip support's answers (SC144xx MIPS parts); defaults: no chip, no boot from flash.
// The chip number (Force: read it again).
extern ZvProvider<uint32_t, bool> MipsChipNumber;
// Boots the chip from its SPI flash (the reset that runs on such a chip); false: none.
extern ZvProvider<bool> MipsBootFromSpiFlash;
// Run before a reset in debug mode (the chip's own registers back to their reset values).
extern ZvHookList<> MipsBeforeDebugReset;
// Whether {Space, Address} is microMIPS code; default: the symbol's type is a function
// type marked microMIPS.
extern ZvProvider<bool, int, uint32_t> MipsMicroMipsCode;

// ---- the CpuHooks slots
void InstallMipsHooks();
void MipsAnnounce();
void MipsShowRegisters(int Refresh);
// True while the core is in debug mode and the last snapshot's register read failed: the
// panel shows the registers as not read, and no successor, return address or line's value is
// taken from that snapshot.
bool MipsRegistersUnread();
void MipsRegisterLineActivate(int Line, bool Double);
void MipsRegisterLineHelp(int Line, char* Html);  // MipsRegisterHelp.cpp
uint32_t MipsReadRegister(int Reg);
void MipsWriteRegister(int Reg, uint32_t Value);
void MipsSetRegisterByName(const char* Name, uint32_t Value);
void MipsDisableInterrupts();
uint32_t MipsReadPc();
// What a code start changes of the halted core (CpuModule::SaveStartState): the register
// block (r0 to r31, Status, LO, HI, BadVAddr, Cause, PC) and EPC; empty while it runs or
// when the probe could not read them. Restore puts back into the halted core each word the
// start changed, the PC last, and reads the window's registers again; false when the core
// runs, a write failed, or what the core holds now could not be read (then nothing is
// written).
std::vector<uint32_t> MipsSaveStartState();
bool MipsRestoreStartState(const std::vector<uint32_t>& State);
void MipsWritePc(int Space, uint32_t Address);
bool MipsIsRunning();
// Why the core stopped: the status bits of the instruction and data breakpoints (IBS, DBS
// in drseg, cleared by every breakpoint load), else not known.
StopCause MipsStopCause();
void MipsRun();
void MipsHalt();
void MipsStep();
void MipsDisassemble(char* Text, int Space, uint32_t Address, const uint8_t* Bytes, uint16_t* Length);
void MipsNextPcs(int Space, uint32_t Address, uint16_t Length, uint8_t* Over, CpuLocation* Next,
                 CpuLocation* Target);
CpuLocation MipsReturnAddress();
uint16_t MipsBreakLength();
// What a step meets at Address: a call (Next its return address, past the delay slot), the
// core's own sdbbp (Next the instruction after it), else an instruction the core's own
// step (EJTAG single step) executes, a jump, a branch or one that traps among them.
StepInfo* MipsStepInfo(StepInfo* Out, int Space, uint32_t Address);
// The call in front of a return address, with its delay slot: 8 bytes back in MIPS32 code,
// by the call found there in microMIPS code (MipsCallDistance).
uint16_t MipsCallBefore(int Space, uint32_t ReturnAddress);

// ---- further operations
// InDebugMode 1: reset and stay in debug mode; 0: reset and run.
void MipsResetTarget(int InDebugMode);
// Location kind 9 (MIPS register) and 2 (stack slot); other kinds leave Buffer alone.
void ReadMipsLocation(const SdbLocation* Location, uint32_t Offset, uint8_t* Buffer, int Length);
bool IsMicroMipsAt(int Space, uint32_t Address);
// The debug-mode check after run, halt, step and reset.
void MipsCheckDebugMode();
