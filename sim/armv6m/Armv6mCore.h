#pragma once
// An executing ARMv6-M core (Cortex-M0, Cortex-M0+): it decodes and executes the Thumb
// instruction set of the architecture (every 16-bit instruction, BL, MRS, MSR, DMB, DSB,
// ISB) behind the Cortex-M debug registers (CortexTarget), with what every core model here
// shares (ArchitecturalCore): exception entry and return, SVC, BKPT, FPB and DWT halts,
// reset from the vector table, lockup.
//
// Loads and stores go to the target's bus (its sparse memory with the chip's register
// blocks); those to the System Control Space reach the core's own system registers, the
// rest of the Private Peripheral Bus reads 0 and ignores writes. An unaligned access, an
// access that the bus does not complete, an undefined instruction and a branch that
// clears the Thumb bit raise a HardFault, as on the part (lockup when it happens in the
// HardFault handler). Every configurable exception has priority 0, as after a reset: an
// SVC in a handler escalates to a HardFault. Interrupts are not modelled.
//
// Time: each instruction takes its cycles (1 for data processing, 2 for a load or store,
// 1 + N for LDM/STM/PUSH/POP; branches, BL, a POP that loads the PC, MRS/MSR and the
// barriers, exception entry and return as Armv6mTiming says for the Cortex-M0 or M0+) of
// NsPerCycle nanoseconds of the target's virtual clock.
#include <cstdint>

#include "ArchitecturalCore.h"

namespace pvsim::armv6m {

// The cycles that differ between the two cores of the architecture (their reference
// manuals' instruction timings); everything else is the same.
struct Armv6mTiming {
  uint32_t Branch = 3;     // a taken B/B<cond>, BX, BLX, MOV or ADD to the PC
  uint32_t Call = 4;       // BL
  uint32_t PopPc = 4;      // POP {..., PC}: PopPc + N - 1 for N registers with the PC
  uint32_t System = 4;     // MRS, MSR, DMB, DSB, ISB
  uint32_t Exception = 16;  // exception entry (and return)
};
constexpr Armv6mTiming kCortexM0Timing{};
constexpr Armv6mTiming kCortexM0PlusTiming{2, 3, 3, 3, 15};

class Armv6mCore : public cortexm::ArchitecturalCore {
 public:
  // Profile: the part's (ArmV7M false; HasVtor for a Cortex-M0+ with VTOR). The core
  // resets from the vector table at once.
  Armv6mCore(SparseMemory& Bus, const cortexm::CoreProfile& Profile,
             const Armv6mTiming& Timing = kCortexM0Timing);

 protected:
  uint32_t Execute() override;
  uint16_t CodeHalfword(uint32_t Address) override;

  // What a core of a later architecture (sim/armv8m) builds on: the registers as the
  // instructions see them, the flags, the data accesses, the faults.
  uint32_t Get(uint32_t N) const;  // R0-R12, SP, LR, PC (the instruction's address + 4)
  void Set(uint32_t N, uint32_t Value);  // R0-R12, SP, LR (not PC)
  void SetNz(uint32_t Value);
  void SetC(bool C);
  uint32_t AddWithCarry(uint32_t X, uint32_t Y, bool Carry);  // sets N, Z, C, V
  bool CarryFlag() const { return Xpsr & (1u << 29); }
  // Whether condition Cond (0-15) holds on the flags.
  bool ConditionPassed(uint32_t Cond) const;
  // BX, BLX, POP {PC}: interworking, and EXC_RETURN in handler mode.
  void BxWritePc(uint32_t Target);
  // A data access; false when it faults (the bus did not complete it, or it is unaligned
  // where the access must be aligned). Single: a single LDR/STR/LDRH/STRH/LDRSH, which an
  // ARMv7-M or later core (Profile.ArmV7M) makes unaligned unless CCR.UNALIGN_TRP is set;
  // everything else (LDM, STM, PUSH, POP, exclusives, LDRD, STRD) must be aligned always.
  bool Load(uint32_t Address, uint32_t Size, uint32_t* Value, bool Single = false);
  bool Store(uint32_t Address, uint32_t Size, uint32_t Value, bool Single = false);
  // Whether an instruction may move the stack pointer in use to NewSp (ARMv8-M's stack
  // limits; ARMv6-M has none). An instruction that may not faults before it changes
  // anything.
  virtual bool StackLimitOk(uint32_t NewSp) const { (void)NewSp; return true; }
  // The instruction whose first halfword Op was fetched from At (in Thumb state).
  uint32_t ExecuteFetched(uint16_t Op, uint32_t At);
  // The 32-bit instructions (BL, MRS, MSR and the barriers on ARMv6-M); the PC reads as
  // At + 4.
  virtual uint32_t Execute32(uint16_t Hw1, uint16_t Hw2, uint32_t At);
  uint32_t Abort(uint32_t At);  // the instruction at At faults
  uint32_t Undefined(uint32_t At) { return Abort(At); }
  // Memory as the core reads it: false when the bus does not complete the access.
  bool FetchHalfword(uint32_t Address, uint32_t* Value) { return BusRead(CodePage, Address, 2, Value); }

  uint32_t ReadPc = 0;  // what the executing instruction reads as the PC
  bool Event = false;  // the event register (SEV, WFE)
  Armv6mTiming Time;

 private:
  uint32_t ExecuteDataProcessing(uint16_t Op);
  uint32_t ExecuteMisc(uint16_t Op, uint32_t At);
  bool Aligned(uint32_t Address, uint32_t Size, bool Single);

  // Plain memory (RAM, ROM) read straight from its page: one page for the code, one for
  // the data, each valid while the memory's layout stays the same.
  struct PageCache {
    uint32_t Base = 1;  // not a page address: nothing cached
    uint64_t Layout = 0;
    const uint8_t* Bytes = nullptr;  // null: the page is not plain memory
  };
  bool PlainRead(PageCache& Cache, uint32_t Address, uint32_t Size, uint32_t* Value);
  // Memory as the core reads it: false when the bus does not complete the access.
  bool BusRead(PageCache& Cache, uint32_t Address, uint32_t Size, uint32_t* Value);

  PageCache CodePage, DataPage;
};

}  // namespace pvsim::armv6m
