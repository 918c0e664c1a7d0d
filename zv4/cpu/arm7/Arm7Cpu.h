#pragma once
// The ARM7TDMI/ARM9TDMI CPU module (CPU types 2 and 3): fills CpuHooks over the
// EmbeddedICE debug module (zv4/debug/ice) and writes the register window's panel. With
// another debug module the core counts as halted, every register reads 0xEEEEEEEE and
// nothing else happens. GUI thread only.
#include <cstdint>

#include "CpuModule.h"
#include "TargetTypes.h"

void InstallArmHooks();
void ArmAnnounce();
void ArmShowRegisters(int Refresh);
uint32_t ArmReadRegister(int Reg);  // 0-15, 16 the CPSR
void ArmWriteRegister(int Reg, uint32_t Value);
void ArmSetRegisterByName(const char* Name, uint32_t Value);
uint32_t ArmReadPc();
void ArmWritePc(int Space, uint32_t Address);
bool ArmIsRunning();
// Why the halted core stopped: a watchpoint unit that compares instruction fetches at the
// PC (a breakpoint), or the vector catch of the vector at the PC (aborts are bus faults);
// otherwise not known (the ICE does not record it).
StopCause ArmStopCause();
void ArmRun();
void ArmHalt();
void ArmStep();
// What a step over must know of the instruction at Address: a call (ARM BL, BLX; Thumb BL,
// BLX) with the instruction after it in Next, where the step's run ends; anything else,
// one step of the core (kStepPlain).
StepInfo* ArmStepInfo(StepInfo* Out, int Space, uint32_t Address);
// In Thumb state the Thumb disassembler's text; in ARM state "???" (no ARM-state
// disassembler in this build). Length 4 (2 for Thumb instructions of one halfword).
void ArmDisassemble(char* Text, int Space, uint32_t Address, const uint8_t* Bytes, uint16_t* Length);
// The reset without a reset line: the core halted, SVC mode with interrupts off, PC 0;
// HaltAfterReset 0 lets it run from there.
void ArmResetTarget(uint8_t HaltAfterReset);
