#pragma once
// An executing ARMv8-M Mainline core (Cortex-M33, Secure state, no floating point): the
// ARMv6-M core (sim/armv6m) with the rest of the Thumb instruction set of the
// architecture: IT blocks, CBZ/CBNZ, CPS with FAULTMASK, and the 32-bit encodings (data
// processing with modified, plain and shifted operands, register shifts, bitfields,
// saturation, extends, byte and bit reversal, CLZ, multiplies and divides, the long
// multiplies, 32-bit branches, TBB/TBH, loads and stores of every addressing form,
// LDRD/STRD, LDM/STM, the exclusives with CLREX (an exception clears the monitor too),
// load-acquire and store-release, MRS and MSR with BASEPRI, BASEPRI_MAX, FAULTMASK,
// MSPLIM and PSPLIM), the signed 16-bit
// multiplies and saturating additions of the DSP extension; unaligned single loads and
// stores; the stack limits (an instruction that would move MSP below MSPLIM or PSP below
// PSPLIM faults before it changes anything).
//
// Not modelled: the Security Extension's state changes (SG, BXNS, BLXNS, TT; the
// Non-secure banked registers read 0 and ignore writes), the floating-point unit and the
// coprocessor space (an instruction there is undefined: a HardFault), the DSP extension's
// SIMD additions (SADD8 ...) and SEL, the MPU, the stack limit check of exception entry
// (the frame is stacked whatever the limit) and CCR.STKOFHFNMIGN, and exception
// priorities (as on the ARMv6-M core every configurable exception has priority 0 and every
// fault escalates to a HardFault).
//
// Time (Armv8mTiming, an approximation of the Cortex-M33's published cycle counts): 1
// cycle for data processing, multiplies and a not-taken branch, 2 for a load or store
// (LDRD/STRD 3, LDM/STM/PUSH/POP 1 + N), 2 for a taken branch (3 for BL, BX, TBB/TBH and
// a load to the PC), 2 to 12 for a divide by the size of its quotient, 12 for an
// exception entry.
#include <cstdint>

#include "Armv6mCore.h"

namespace pvsim::armv8m {

// The Cortex-M33's cycles of the instructions the ARMv6-M core executes for it.
constexpr armv6m::Armv6mTiming kCortexM33Timing{2, 3, 3, 2, 12};

class Armv8mCore : public armv6m::Armv6mCore {
 public:
  // Profile: the part's (ArmV7M is set; Dsp for the xPSR GE bits). Resets at once.
  Armv8mCore(SparseMemory& Bus, const cortexm::CoreProfile& Profile);

  uint32_t ReadCoreRegister(uint32_t RegSel) override;
  void WriteCoreRegister(uint32_t RegSel, uint32_t Value) override;
  void Reset(bool HaltAtVector) override;

  // The stack limits (MSPLIM, PSPLIM) as MSR wrote them.
  uint32_t MainStackLimit() const { return MspLim; }
  uint32_t ProcessStackLimit() const { return PspLim; }

 protected:
  uint32_t Execute() override;
  uint32_t Execute32(uint16_t Hw1, uint16_t Hw2, uint32_t At) override;
  void PcChanged() override { Redirected = true; }
  bool StackLimitOk(uint32_t NewSp) const override {
    return NewSp >= ((InHandlerMode() || !(Control & 2)) ? MspLim : PspLim);
  }

 private:
  uint32_t ItState() const;
  void SetItState(uint32_t It);
  void AdvanceIt(uint32_t It);  // past an instruction executed in state It
  uint32_t Execute16(uint16_t Op, uint32_t At);

  // The decoder's groups of 32-bit encodings.
  uint32_t DataProcessingImmediate(uint16_t Hw1, uint16_t Hw2, uint32_t At);
  uint32_t PlainImmediate(uint16_t Hw1, uint16_t Hw2, uint32_t At);
  uint32_t ShiftedRegister(uint16_t Hw1, uint16_t Hw2, uint32_t At);
  uint32_t RegisterOperations(uint16_t Hw1, uint16_t Hw2, uint32_t At);
  uint32_t Multiply(uint16_t Hw1, uint16_t Hw2, uint32_t At);
  uint32_t LongMultiply(uint16_t Hw1, uint16_t Hw2, uint32_t At);
  uint32_t BranchesAndControl(uint16_t Hw1, uint16_t Hw2, uint32_t At);
  uint32_t LoadStoreMultiple(uint16_t Hw1, uint16_t Hw2, uint32_t At);
  uint32_t LoadStoreDual(uint16_t Hw1, uint16_t Hw2, uint32_t At);
  uint32_t LoadStoreSingle(uint16_t Hw1, uint16_t Hw2, uint32_t At);
  uint32_t MoveToSpecial(uint16_t Hw1, uint16_t Hw2, uint32_t At);
  uint32_t MoveFromSpecial(uint16_t Hw1, uint16_t Hw2, uint32_t At);

  // The result of a logical or arithmetic operation (op 0-15 of the data-processing
  // encodings) on X and the operand Y with its shifter carry; false for an undefined op.
  bool Operate(uint32_t Op, bool SetFlags, uint32_t D, uint32_t N, uint32_t X, uint32_t Y,
               bool ShifterCarry);
  void SetQ() { Xpsr |= 1u << 27; }
  // A write of a result to a register: to the PC it branches (BranchWritePC).
  void WriteResult(uint32_t D, uint32_t Value);
  // A load's write to a register: to the PC it is an interworking branch.
  void WriteLoaded(uint32_t D, uint32_t Value);
  bool Privileged() const { return InHandlerMode() || !(Control & 1); }

  uint32_t MspLim = 0, PspLim = 0;
  bool Exclusive = false;     // the local exclusive monitor
  uint32_t ExclusiveAddress = 0;
  bool Redirected = false;    // an exception or the debugger moved the PC
};

}  // namespace pvsim::armv8m
