#pragma once
// The part of a simulated Cortex-M that executes: core registers, the bus outside the
// Private Peripheral Bus, the system control registers that belong to the core (VTOR,
// ICSR, the fault status registers ...), and entering and leaving Debug state.
//
// The debug logic around it (DAP, ROM table, DHCSR/DCRSR/DCRDR/DEMCR/DFSR, AIRCR, FPB
// and DWT) lives in CortexTarget, which drives a core only through this interface: it
// hands down what the debug registers ask for (halting debug on or off, vector catches,
// breakpoint and watchpoint comparators) and learns of every entry into Debug state from
// Advance. A scripted core (ScriptedCore) follows a program-counter trace for unit tests;
// another core can put real execution behind the same debug registers.
#include <cstdint>
#include <optional>
#include <vector>

namespace pvsim::cortexm {

// DCRSR REGSEL numbers of the core registers.
enum CoreReg : uint32_t {
  kRegR0 = 0,
  kRegR12 = 12,
  kRegSp = 13,    // the current stack pointer (MSP or PSP)
  kRegLr = 14,
  kRegPc = 15,    // the debug return address
  kRegXpsr = 16,
  kRegMsp = 17,
  kRegPsp = 18,
  kRegSpecial = 20,  // CONTROL << 24 | FAULTMASK << 16 | BASEPRI << 8 | PRIMASK
};

// Why the core entered Debug state; each sets its DFSR bit.
enum class HaltCause : uint8_t {
  Request,      // DHCSR.C_HALT written (HALTED)
  Step,         // a single step completed (HALTED)
  Breakpoint,   // a BKPT instruction or an FPB comparator (BKPT)
  Watchpoint,   // a DWT comparator (DWTTRAP)
  VectorCatch,  // a DEMCR vector catch, also the reset vector catch (VCATCH)
  External,     // an external debug request (EXTERNAL)
};

struct HaltEvent {
  HaltCause Cause = HaltCause::Request;
  int Comparator = -1;  // the DWT comparator of a watchpoint halt
};

// What the debug registers currently ask of the core.
struct DebugControl {
  bool DebugEnabled = false;  // DHCSR.C_DEBUGEN: halting debug; without it no halt happens
  bool MaskInterrupts = false;  // DHCSR.C_MASKINTS
  uint32_t VectorCatch = 0;   // DEMCR bits 10..0 (VC_HARDERR 10 ... VC_CORERESET 0)
};

// A DWT comparator as the DWT programs it.
struct Watchpoint {
  int Comparator = 0;
  uint32_t Address = 0;
  uint32_t IgnoreBits = 0;  // DWT_MASK: the low address bits the comparison ignores
  uint32_t Function = 0;    // 4 instruction address, 5 read, 6 write, 7 read or write
};

class CortexCore {
 public:
  virtual ~CortexCore() = default;

  // ---- the bus outside the Private Peripheral Bus (0xE0000000-0xE00FFFFF). Both return
  // the bytes done: fewer than Length when the access ran into a bus fault.
  virtual uint32_t ReadBus(uint32_t Address, uint8_t* Out, uint32_t Length, uint32_t Width) = 0;
  virtual uint32_t WriteBus(uint32_t Address, const uint8_t* Data, uint32_t Length,
                            uint32_t Width) = 0;

  // ---- the System Control Space registers that the core owns (all of 0xE000E000-
  // 0xE000EFFF but CPUID, AIRCR, DFSR, the debug registers and the ID block), one aligned
  // word each.
  virtual uint32_t ReadSystemRegister(uint32_t Address) = 0;
  virtual void WriteSystemRegister(uint32_t Address, uint32_t Value) = 0;

  // ---- core registers (DCRSR REGSEL); the debug logic only asks while halted. Numbers
  // that the core does not have read 0 and ignore writes.
  virtual uint32_t ReadCoreRegister(uint32_t RegSel) = 0;
  virtual void WriteCoreRegister(uint32_t RegSel, uint32_t Value) = 0;

  // ---- run control
  virtual bool Halted() const = 0;
  // Enters Debug state now (reported by the next Advance); nothing when halted.
  virtual void Halt(HaltCause Cause) = 0;
  // Leaves Debug state: runs, or with Step executes one instruction and halts again.
  virtual void Resume(bool Step) = 0;
  // A local reset (SYSRESETREQ, the reset pin): registers from the vector table, then the
  // core runs, or halts at the reset vector (HaltAtVector, the reset vector catch).
  virtual void Reset(bool HaltAtVector) = 0;
  // AIRCR.VECTCLRACTIVE in Debug state: no exception active any more.
  virtual void ClearActiveExceptions() {}
  // Lets Ns nanoseconds of virtual time pass. Returns the entry into Debug state that
  // happened since the last call (the first one, when several), if any.
  virtual std::optional<HaltEvent> Advance(uint64_t Ns) = 0;
  // The PC a sampler sees while the core runs.
  virtual uint32_t SampledPc() = 0;
  // Instructions retired since the core was made (DHCSR.S_RETIRE_ST, DWT_CYCCNT).
  virtual uint64_t Retired() const = 0;
  virtual bool Sleeping() const { return false; }
  // False once the core is gone for good (its machine ended): the target has no power.
  virtual bool Present() { return true; }
  virtual bool LockedUp() const { return false; }

  // ---- what the debug registers ask for
  virtual void Configure(const DebugControl& Control) = 0;
  // Halfword addresses at which an instruction halts before it executes (FPB).
  virtual void SetBreakpoints(const std::vector<uint32_t>& Addresses) = 0;
  virtual void SetWatchpoints(const std::vector<Watchpoint>& Watchpoints) = 0;
};

}  // namespace pvsim::cortexm
