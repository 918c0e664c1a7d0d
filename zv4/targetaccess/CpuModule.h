#pragma once
// What the common target code needs of a CPU family's module. One module is registered
// per CPU type (RegisterCpuModule, from the module's own folder in its ZV_COMPONENT body);
// SelectCpuModule, run control, the variable reader and the flash monitor reach it through
// here. A CPU type with nothing registered gets its software-breakpoint words and no
// operations. GUI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "TargetRange.h"
#include "ZvRegistry.h"

struct SdbLocation;

// Why a core stopped by itself, as its debug logic tells it.
enum class StopKind : uint8_t {
  Unknown,           // the debug logic does not say
  Breakpoint,        // a comparator on an instruction fetch
  BreakInstruction,  // a break instruction in the code
  Watchpoint,        // a data breakpoint
  Request,           // a halt request (not the debugger's own halt, which says nothing)
  Step,              // a single step
  BusFault,          // an access where nothing answers
  Lockup,            // the core locked up
  Exception,         // a fault or exception the debug logic caught
};
struct StopCause {
  StopKind Kind = StopKind::Unknown;
  std::string Detail;  // more words, when the debug logic gives them
};
// The cause as a stop line gives it: "bus fault", "data breakpoint, comparator 1" ...
std::string StopCauseText(const StopCause& Cause);

// The software-breakpoint instruction: its size (1 to 4 bytes) and its bytes, low byte
// first in target memory.
struct CpuBreakWords {
  uint32_t Size;
  uint32_t Opcode;
};

class CpuModule {
 public:
  virtual ~CpuModule() = default;
  // Fills the operation slots of CpuHooks (SelectCpuModule emptied them) and the
  // software-breakpoint words.
  virtual void InstallHooks() = 0;
  virtual CpuBreakWords BreakWords() const = 0;
  // The core's reset: HaltAfterReset 1 stays halted at the reset vector, 0 runs.
  virtual void Reset(uint8_t HaltAfterReset) = 0;
  // After a stop that is not at a breakpoint (a fault report and the like).
  virtual void ReportException() {}
  // Why the core stopped by itself: asked by the run-state poll right after it saw the stop,
  // before the breakpoints are unloaded. Default: not known.
  virtual StopCause ReadStopCause() { return {}; }
  // Whether the core's data breakpoints stop it before the access they watch, with the PC
  // at it (the access not done): a run from such a stop does that access first, with the
  // comparators out, and only then puts them in. Default: the stop comes after the access.
  virtual bool StopsBeforeWatchedAccess() const { return false; }
  // The bytes of a variable in a register or a stack slot of this CPU.
  virtual void ReadLocation(const SdbLocation* Location, int32_t Offset, uint8_t* Buffer,
                            uint32_t Length) = 0;
  // Starts code whose vector table (at least its first two words: stack and entry) was
  // written to Table. VectorRegister false: the part has no vector-table register.
  virtual void StartFromVectorTable(uint32_t Table, const uint32_t* Vectors,
                                    bool VectorRegister) = 0;
  // The boundary (1, 2 or 4 bytes) an instruction needs at Address of the CPU's own space,
  // in the instruction set the core would run there. Default: any byte.
  virtual uint32_t CodeAlignment(int32_t /*Space*/, uint32_t /*Address*/) const { return 1; }
  // Whether the disassembler (CpuHooks.CpuDisassemble) decodes the code at Address in the
  // instruction set that code has, whatever state the core is in now: then the code check
  // finds the start of the instruction that holds an address by decoding its function from
  // its symbol on. Default: yes.
  virtual bool DecodesCodeAsItIs(int32_t /*Space*/, uint32_t /*Address*/) const { return true; }
  // The ranges of the CPU's own space its core executes no code from, as the architecture
  // or every part of the family has them; everything else of the space may hold code.
  // Default: none known.
  virtual std::vector<NoCodeRegion> NoCodeRegions() const { return {}; }
  // The ranges of the CPU's own space where its parts have code or data (their memory): a
  // register's value outside them is a number, not a place. Default: not known (anywhere).
  virtual std::vector<NoCodeRegion> MemoryRegions() const { return {}; }
  // Whether the register name that "er" takes names the PC (its value is a code address).
  // Default: "PC" in any case.
  virtual bool NamesPc(const char* Name) const;
  // Starts code at an address (default: run control's run from there).
  virtual void StartAt(int32_t Space, uint32_t Address);
  // A flash monitor that parks leaves the core in a loop of one branch that keeps every
  // register, and writes them into its data area first (kParkedWords words: R0 to R12, LR,
  // MSP, PSP, xPSR as the core's MRS reads it, PRIMASK, CONTROL, BASEPRI, FAULTMASK, then
  // the loop's address). A module that can take them says so; it is given them right after
  // the core's halt, and takes them only where the core sits in that loop. Default: none.
  virtual bool TakesParkedRegisters() const { return false; }
  virtual void TakeParkedRegisters(const uint32_t* /*Words*/) {}
  // What a code start changes of the halted core (its registers, its vector table), taken
  // before the start, and put back once the core is halted again: a start to be undone (a
  // flash monitor that did not start). Restore returns false when it put nothing back.
  // Default: nothing kept.
  virtual std::vector<uint32_t> SaveStartState() { return {}; }
  virtual bool RestoreStartState(const std::vector<uint32_t>& /*State*/) { return false; }
};
constexpr uint32_t kParkedWords = 22;

// The module of a CPU type; the last registration wins, null removes it. The registry is
// emptied by ResetRegistries.
void RegisterCpuModule(uint32_t Cpu, CpuModule* Module);
// Null when nothing is registered for the type.
CpuModule* CpuModuleFor(uint32_t Cpu);
// The module of the configured CPU (ZvConfig.Cpu); codes past the known types count as
// CR16B.
CpuModule* ConfiguredCpuModule();

// The ranges of the configured CPU's own space where no code can run: its module's
// (NoCodeRegions) and those the support of the connected part adds (PartNoCodeRegions),
// by First. A code address (a breakpoint, a run or step start, a PC write) in one of them is
// refused, and no break instruction is ever patched into one.
std::vector<NoCodeRegion> ConfiguredNoCodeRegions();
// The region of ConfiguredNoCodeRegions that holds Address; false when none does.
bool NoCodeRegionAt(uint32_t Address, NoCodeRegion* Region);

// Whether Address of the configured CPU's own space lies where its parts have code or data
// (the module's MemoryRegions; anywhere when it names none).
bool CodeOrDataAt(uint32_t Address);
// A register line's double click: the windows go to the place the register's value names,
// only where CodeOrDataAt holds it (V0 = 1 moves nothing). True when it went.
bool FocusRegisterValue(uint32_t Address);

// Chip support adds the register blocks of the part it found (SC144xx, DA14xxx ...) to the
// list its argument points at. The functions run at every check: they answer from what the
// support knows already and never read the target.
extern ZvHookList<std::vector<NoCodeRegion>*> PartNoCodeRegions;

// The software-breakpoint words of a CPU type whose module is not registered.
CpuBreakWords DefaultBreakWords(uint32_t Cpu);

// Code start for the flash monitor through the configured CPU's module: from a vector
// table (nothing without a module), or at an address (run control's run from there
// without a module).
void StartCodeFromVectorTable(uint32_t Table, const uint32_t* Vectors, bool VectorRegister);
void StartCodeAt(int32_t Space, uint32_t Address);
// The configured CPU's state before a code start, and its return after the start was undone
// (CpuModule::SaveStartState); false when nothing was put back.
std::vector<uint32_t> SaveCodeStartState();
bool RestoreCodeStartState(const std::vector<uint32_t>& State);
