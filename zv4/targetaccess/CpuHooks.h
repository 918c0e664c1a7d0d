#pragma once
// The CPU-module hook table: the one global table of operations through which run
// control, the breakpoint engine, the views and the chip code drive the configured
// processor. SelectCpuModule empties it and lets the module of the configured CPU type
// fill it. Operation slots may be empty (null): callers of the optional slots test them.
// Everything here runs on the GUI thread.
#include <cstdint>

#include "TargetTypes.h"

// The 64-bit answer of CpuRegisterLineValue.
struct CpuLineValue {
  uint32_t Valid;  // nonzero when the line holds an address
  uint32_t Value;
};

struct CpuHooksTable {
  void (*CpuInstall)();  // set and called by SelectCpuModule only
  void (*CpuAnnounce)();
  void (*CpuShowRegisters)(int Refresh);
  void (*CpuRegisterLineActivate)(int Line, bool Double);   // optional
  void (*CpuRegisterLineHelp)(int Line, char* Html);        // optional
  CpuLineValue (*CpuRegisterLineValue)(int Line);           // optional
  uint32_t (*CpuReadRegister)(int Reg);
  void (*CpuWriteRegister)(int Reg, uint32_t Value);
  void (*CpuSetRegisterByName)(const char* Name, uint32_t Value);
  void (*CpuDisableInterrupts)();                           // optional
  uint32_t (*CpuReadPc)();  // also stores CpuPc
  void (*CpuWritePc)(int Space, uint32_t Address);  // also stores CpuPc
  bool (*CpuIsRunning)();                                   // optional
  void (*CpuRun)();
  void (*CpuHalt)();
  void (*CpuStep)();                                        // optional
  // Why the halted core must not be started now (a run or a step), null when it may: a
  // module whose start writes back state read at the stop refuses while that read failed.
  // Run control asks it before it writes, loads or starts anything (RefuseCpuStart).
  const char* (*CpuStartRefusal)();                         // optional
  // One instruction from at least 8 bytes at Address: text and length.
  void (*CpuDisassemble)(char* Text, int Space, uint32_t Address, const uint8_t* Bytes,
                         uint16_t* Length);                 // optional
  // Successors of the instruction at Address (Length as the caller decoded it). Over is
  // an input (nonzero: step over calls). Target's address is 0 when there is no second.
  // Where both successors are the same with Over and without, Step Over takes the core's
  // own step (CpuStep), as Step Into does.
  void (*CpuNextPcs)(int Space, uint32_t Address, uint16_t Length, uint8_t* Over,
                     CpuLocation* Next, CpuLocation* Target);
  CpuLocation (*CpuReturnAddress)();                        // optional
  // The stack pointer and the interrupt stack pointer, for the call stack's scan.
  CpuLocation (*CpuStackPointer)();                         // optional
  CpuLocation (*CpuInterruptStackPointer)();                // optional
  StepInfo* (*CpuStepInfo)(StepInfo* Out, int Space, uint32_t Address);  // optional
  // True when the instruction at Address of the program image is a call or branch with a
  // constant target; the target goes to Out->Address (the record's second word).
  bool (*CpuCallTarget)(int Space, uint32_t Address, CpuLocation* Out, uint16_t* Length);
  uint16_t (*CpuBreakLength)();                             // optional
  // The distance from a return address back to the call that left it, where a call is
  // not simply the instruction in front (one with a delay slot); 0 when there is none.
  uint16_t (*CpuCallBefore)(int Space, uint32_t ReturnAddress);  // optional

  int32_t CpuRunRequest;  // RunMode
  uint8_t CpuRunning;     // nonzero while the debugger believes the target runs
  CpuLocation CpuPc;      // as last read or written
  uint32_t CpuBreakSize;  // bytes of the software-breakpoint instruction (1 to 4)
  uint32_t CpuBreakOpcode;  // that instruction, low byte first in target memory
  uint32_t CpuRunTicks;   // start tick while running, run time (ms) after a stop

  // All core registers in one heap block (free()); Size gets its length.
  void* (*CpuSaveRegisters)(uint32_t* Size);                // optional
  bool (*CpuMemoryAccessible)();                            // optional
  // True where the core's own registers do not read back what was written (write-only
  // selectors, keyed control words): a checked write there is not read back, it says only
  // whether the bus took it.
  bool (*CpuWriteNotReadBack)(int32_t Space, uint32_t Address);  // optional
};

extern CpuHooksTable CpuHooks;

// The lines of a register write by name, the same for every CPU. A value wider than the
// register is refused before anything is written: the line, and true. After the write the
// register is read back and the line says what it holds: "<Label> set to X", or "<Label>
// holds X, not the Y written." (Label is e.g. "ARM register R5").
bool RegisterValueRefused(const char* Name, uint32_t Value, uint32_t Max);
void PrintRegisterHeld(const char* Label, uint32_t Held, uint32_t Written);
// A register write takes a ProbeCallWatch before it asks the core whether it runs, and
// looks again after that question and after the write and its read back: when a probe
// call failed meanwhile (no probe library, a target that does not answer), the line
// "Cannot set register <Name> (no answer from the target)." and true: nothing is said to
// have been set, and a dead core is not called a running one.
class ProbeCallWatch;
bool RegisterWriteUnanswered(const ProbeCallWatch& Watch, const char* Name);

// The bytes of a variable in target memory (a stack or frame slot) for a CPU module's
// ReadLocation, read with their verdict: bytes that could not be read (an area or a crash
// dump that does not hold them, a lost probe) count as not read (NoteRegisterNotRead) for
// the caller's watch, as a register not read does, so that the variable shows ??, never the
// fill. True when every byte was read.
bool ReadVariableBytes(int32_t Space, uint32_t Address, uint8_t* Buffer, uint32_t Length);

// Where the return address of the frame at Pc is, by the loaded images' call-frame
// tables: still in its register (also when no table covers Pc), saved in the 32-bit word at
// *Slot (the canonical frame address, from Register's value of the table's register by its
// debug-information number, plus the saved slot's offset), or nowhere (the table marks the
// frame as the outermost one).
enum class ReturnPlace { InRegister, Saved, Outermost };
ReturnPlace FindReturnPlace(CpuLocation Pc, uint32_t (*Register)(int Dwarf), uint32_t* Slot);

// Picks the module by ZvConfig.Cpu (CpuModule.h), empties every operation slot, runs the
// module's installer, resets the run state (CpuRunRequest 3) and registers PollRunState
// once.
void SelectCpuModule();

// The installer that SelectCpuModule runs for a CPU type: the registered module's
// InstallHooks, or only the type's software-breakpoint words when none is registered
// (unknown codes count as CR16B).
using CpuInstaller = void (*)();
CpuInstaller CpuInstallerFor(uint32_t Cpu);
