#pragma once
// What every Cortex-M core model here shares around the instructions it executes: the
// core registers, the system registers that belong to the core, exception entry (the
// eight-word frame on an 8-byte boundary, EXC_RETURN in LR, the handler from the table at
// VTOR, vector catches) and exception return, reset from the vector table, lockup,
// halting (BKPT, FPB addresses and DWT instruction comparators before an instruction, DWT
// data comparators after it), single steps, and time: while running, instructions take
// their cycles of PsPerCycle picoseconds each of the target's virtual clock.
//
// A core derives from it and executes the instruction at the PC in Execute.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "CortexCore.h"
#include "SparseMemory.h"

namespace pvsim::cortexm {

// Architecture version and options of the core.
struct CoreProfile {
  bool ArmV7M = true;        // false: ARMv6-M (no BASEPRI/FAULTMASK, no VTOR on a Cortex-M0)
  bool HasVtor = true;
  bool Dsp = false;          // the xPSR GE bits (Cortex-M4)
  uint32_t PriorityBits = 3;  // implemented bits of an 8-bit priority (BASEPRI)
};

class ArchitecturalCore : public CortexCore {
 public:
  ArchitecturalCore(SparseMemory& Bus, const CoreProfile& Profile);

  // The time one cycle takes while running (the time already passed is dropped).
  void SetNsPerCycle(uint64_t Ns) {
    SetPsPerCycle(Ns * 1000);
    Budget = 0;
    PsOwed = 0;
  }
  // The same in picoseconds, the time already passed kept: the clock of a part whose
  // clock tree changes it while the core runs (from the next instruction on).
  void SetPsPerCycle(uint64_t Ps) { PsPerCycle = Ps ? Ps : 1; }
  uint64_t PsPerCycleNow() const { return PsPerCycle; }
  // How far the core's own time lies behind the end of the interval Advance was given:
  // while an instruction executes, the time of its start is the end of the interval less
  // this (negative: the core is ahead, owing the rest of a longer instruction). The chip's
  // blocks see the core's accesses at that time.
  int64_t LagNs() const { return Budget; }
  // Holds the executing instruction's bus access Ns longer (a peripheral's wait states):
  // its later accesses, and the next instruction, come that much later.
  void StallNs(uint64_t Ns) { Budget -= int64_t(Ns); }
  // Where a reset finds the vector table (VTOR's reset value; 0 unless the part sets it).
  void SetResetVectorTable(uint32_t Address) { ResetVtor = Address & 0xFFFFFF80u; }
  bool InHandlerMode() const { return (Xpsr & 0x1FF) != 0; }
  // Cycles spent since the core was made (instructions, exception entries and returns,
  // sleep and lockup).
  uint64_t Cycles() const { return CycleCount; }

  uint32_t ReadBus(uint32_t Address, uint8_t* Out, uint32_t Length, uint32_t Width) override;
  uint32_t WriteBus(uint32_t Address, const uint8_t* Data, uint32_t Length, uint32_t Width) override;
  uint32_t ReadSystemRegister(uint32_t Address) override;
  void WriteSystemRegister(uint32_t Address, uint32_t Value) override;
  uint32_t ReadCoreRegister(uint32_t RegSel) override;
  void WriteCoreRegister(uint32_t RegSel, uint32_t Value) override;
  bool Halted() const override { return IsHalted; }
  void Halt(HaltCause Cause) override;
  void Resume(bool Step) override;
  void Reset(bool HaltAtVector) override;
  void ClearActiveExceptions() override;
  std::optional<HaltEvent> Advance(uint64_t Ns) override;
  uint32_t SampledPc() override { return Pc; }
  uint64_t Retired() const override { return RetiredCount; }
  bool Sleeping() const override { return Asleep; }
  bool LockedUp() const override { return Locked; }
  void Configure(const DebugControl& Control) override { Debug = Control; }
  void SetBreakpoints(const std::vector<uint32_t>& Addresses) override { Breakpoints = Addresses; }
  void SetWatchpoints(const std::vector<Watchpoint>& W) override { Watchpoints = W; }

 protected:
  // Executes the instruction at the PC (no BKPT there, no halt before it) and returns the
  // cycles it took. It counts RetiredCount when the instruction completed, reports its
  // data accesses to NoteAccess, and may take an exception, sleep or enter Debug state.
  virtual uint32_t Execute() = 0;
  // The PC was written from outside the instructions (the debugger, a reset, an exception).
  virtual void PcChanged() {}
  // The halfword of code at Address (for the BKPT check before an instruction).
  virtual uint16_t CodeHalfword(uint32_t Address);

  void EnterDebug(HaltCause Cause, int Comparator = -1);
  // Stacks the frame and enters the handler of exception Number; ReturnAddress is stacked.
  void TakeException(uint32_t Number, uint32_t ReturnAddress);
  // A fault of the instruction at the PC: a HardFault, or lockup when the core is already
  // in the HardFault or NMI handler.
  void Fault();
  // BX, POP or LDM loading EXC_RETURN in handler mode: unstacks the frame.
  void ExceptionReturn(uint32_t ExcReturn);
  void Sleep() { Asleep = true; }
  // A data access the instruction made: the DWT's data comparators see it.
  void NoteAccess(uint32_t Address, uint32_t Size, bool Write);
  uint32_t& CurrentSp();
  uint32_t Read32(uint32_t Address);
  void Write32(uint32_t Address, uint32_t Value);
  uint32_t XpsrMask() const;

  SparseMemory& Memory;
  CoreProfile Profile;
  uint32_t R[13] = {};
  uint32_t Msp = 0, Psp = 0, Lr = 0xFFFFFFFF, Pc = 0, Xpsr = 0x01000000;
  uint8_t Primask = 0, Faultmask = 0, Basepri = 0, Control = 0;
  std::map<uint32_t, uint32_t> SystemRegisters;  // by address: plain storage
  uint64_t RetiredCount = 0;
  DebugControl Debug;
  uint32_t ExceptionCycles = 1;  // the cycles of an exception entry or return
  uint32_t ResetVtor = 0;

 private:
  // Executes one instruction (or sleeps a cycle): false when the core entered Debug state.
  bool ExecuteOne();
  int WatchHit(uint32_t Address, uint32_t Size, bool Write) const;

  bool IsHalted = false;
  bool StepPending = false;  // Resume(Step): one instruction, then halt
  bool Asleep = false;       // WFI/WFE: nothing wakes the core but a halt or a reset
  bool Locked = false;
  std::optional<HaltEvent> Pending;
  std::vector<uint32_t> Breakpoints;
  std::vector<Watchpoint> Watchpoints;
  int DataHit = -1;          // the first DWT data comparator the instruction hit
  uint32_t LastCycles = 1;
  uint64_t PsPerCycle = 250000;
  int64_t Budget = 0;  // nanoseconds not yet spent (negative: owed to a longer instruction)
  int64_t PsOwed = 0;  // and the picoseconds below a nanosecond owed beyond it (0 to 999)
  uint64_t CycleCount = 0;
};

}  // namespace pvsim::cortexm
