#pragma once
// Real execution behind the Cortex-M model: a CortexCore whose instructions run in QEMU
// (qemu-system-arm, machines "microbit" and "lm3s6965evb"), driven through QEMU's gdb
// stub. CortexTarget keeps the debug logic (DAP, DHCSR, DCRSR/DCRDR, DEMCR, DFSR, AIRCR,
// FPB and DWT); this core maps what those registers ask for onto the stub:
//
// - halt (DHCSR.C_HALT): the interrupt byte; run: 'c'; step (C_STEP): 's';
// - core registers: 'g'/'P'; the ones the stub does not show (MSP, PSP, PRIMASK,
//   BASEPRI, FAULTMASK, CONTROL) by one MRS or MSR instruction stepped in scratch RAM
//   (its bytes and the registers it touches are put back);
// - memory: 'm'/'M'; while the machine runs it is stopped for the access and goes on
//   (QEMU cannot reach memory of a running machine). Stores to the peripheral region and
//   to the system-control space (VTOR, the NVIC, the fault status registers ...) are made
//   by a STR instruction stepped in scratch RAM, because the stub's writes to device
//   memory are ignored;
// - FPB comparators, DWT comparators and software breakpoints become stub break- and
//   watchpoints while halting debug is on. A software breakpoint is a BKPT halfword the
//   debugger writes: memory holds it, as on the part (the program's loads read it, its
//   stores overwrite it), and a stub breakpoint there halts the core before QEMU, which
//   has no halting debug, would take a HardFault on it; where the program overwrote it,
//   the core runs what the program stored. The vector catches of the fault exceptions
//   become breakpoints on their handlers, checked against the active exception;
// - a data watchpoint stops QEMU before the access; the core completes the access (one
//   step with the watchpoints out) and then reports the halt, as the DWT does;
// - AIRCR.SYSRESETREQ, the reset pin: the stub's "system_reset", halting at the reset
//   vector when the reset vector catch is on.
//
// What it cannot model, in short (README.md has the whole list): QEMU has no halting-debug
// state of its own, so S_SLEEP reads 0 and S_LOCKUP shows only where the core cannot fetch
// its first instruction nor its HardFault handler (a blank vector table; any other lockup
// ends QEMU 7.2); VECTCLRACTIVE does nothing; the retired count moves with
// steps and stops, not instructions; the xPSR exception number cannot be written; stores
// to device memory need a privileged core; a 16-bit write of 0xBExx to flash or RAM is
// always taken as a software breakpoint.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "CortexCore.h"
#include "GdbRemote.h"
#include "QemuProcess.h"

namespace pvsim::qemu {

// A QEMU machine and the facts the core needs of it.
struct QemuMachine {
  std::string Name;      // QEMU's -M name
  std::string Variant;   // CortexVariantByName: "cortex-m0", "cortex-m3"
  uint32_t FlashBase = 0, FlashSize = 0;
  uint32_t RamBase = 0x20000000, RamSize = 0;
};
// "microbit" (nRF51, Cortex-M0) and "lm3s6965evb" (Cortex-M3).
bool QemuMachineByName(const std::string& Name, QemuMachine* Out);
std::vector<std::string> QemuMachineNames();

// One stretch of the CPU's address space that something answers: [First, End).
struct MappedRange {
  uint64_t First = 0, End = 0;
};
// The stretches of the CPU's own address space ("cpu-memory-0") in the text of QEMU's
// monitor command "info mtree -f", adjacent ones joined, in address order. False when the
// text shows no such address space.
bool CpuMemoryMap(const std::string& MtreeText, std::vector<MappedRange>* Out);

class QemuCore : public cortexm::CortexCore {
 public:
  // The largest block a DWT comparator's watchpoint covers in the stub: 2^16 bytes.
  static constexpr uint32_t kMaxWatchBits = 16;

  explicit QemuCore(const QemuMachine& Machine);
  ~QemuCore() override;

  // Starts QEMU (Program: absolute path, or empty for qemu-system-arm on PATH) halted,
  // connected to its stub. False with the reason.
  bool Start(const std::string& Program, std::string* Error);
  // Writes the loadable segments of an ELF file at their load addresses (flash and RAM of
  // the machine only); the next reset boots it. False with the reason.
  bool LoadElf(const std::string& Path, std::string* Error);

  const QemuMachine& Machine() const { return Mach; }
  const QemuProcess& Process() const { return Proc; }
  bool LinkAlive() const { return Link.Alive(); }
  // Software breakpoints in place: address → the original halfword.
  const std::map<uint32_t, uint16_t>& Patches() const { return Patched; }
  // Stub break- and watchpoints in place: (type 1..4, address, length).
  const std::set<std::tuple<char, uint32_t, uint32_t>>& StubPoints() const { return Inserted; }
  // The word at Address as the stub reads it (the CPUID of the machine and the like).
  std::optional<uint32_t> PeekWord(uint32_t Address);
  // What the CPU's bus answers, as QEMU's memory map said at start.
  const std::vector<MappedRange>& Map() const { return Mapped; }
  // A command of QEMU's own monitor, run with the machine stopped; what it printed.
  std::optional<std::string> MonitorCommand(const std::string& Command);

  // ---- CortexCore
  uint32_t ReadBus(uint32_t Address, uint8_t* Out, uint32_t Length, uint32_t Width) override;
  uint32_t WriteBus(uint32_t Address, const uint8_t* Data, uint32_t Length, uint32_t Width) override;
  uint32_t ReadSystemRegister(uint32_t Address) override;
  void WriteSystemRegister(uint32_t Address, uint32_t Value) override;
  uint32_t ReadCoreRegister(uint32_t RegSel) override;
  void WriteCoreRegister(uint32_t RegSel, uint32_t Value) override;
  bool Halted() const override { return Link.Alive() && !Running && !Lockup; }
  void Halt(cortexm::HaltCause Cause) override;
  void Resume(bool Step) override;
  void Reset(bool HaltAtVector) override;
  void ClearActiveExceptions() override;
  std::optional<cortexm::HaltEvent> Advance(uint64_t Ns) override;
  uint32_t SampledPc() override;
  uint64_t Retired() const override { return RetiredCount; }
  bool LockedUp() const override { return Lockup; }
  // False once QEMU ended (a lockup ends QEMU 7.2; or it was killed): it is reaped, its
  // folder goes, and the core stays gone.
  bool Present() override;
  void Configure(const cortexm::DebugControl& Control) override;
  void SetBreakpoints(const std::vector<uint32_t>& Addresses) override;
  void SetWatchpoints(const std::vector<cortexm::Watchpoint>& Watchpoints) override;

 private:
  // What a stop of the machine means to the debug logic.
  struct StopMeaning {
    std::optional<cortexm::HaltEvent> Event;  // none: a stop the debugger must not see
  };

  // Runs Fn with the machine stopped: a running machine is interrupted and goes on after
  // Fn, unless it stopped for a reason of its own meanwhile (then that halt is kept).
  template <typename F>
  auto Stopped(F&& Fn);
  bool Interrupt(std::string* Reply);
  // Lets the machine run; StepOffCatch: first steps off a vector-catch breakpoint at the PC.
  void Continue(bool StepOffCatch);
  // Handles a stop reply of 'c', or of 's' when StepFrom holds the PC the step began at.
  StopMeaning TakeStop(const std::string& Reply, std::optional<uint32_t> StepFrom);
  // One 's' from the PC, its stop taken.
  StopMeaning StepOnce();
  bool DataWatchInserted() const;
  // True when the core, let go at its PC now, locks up before its first instruction.
  bool LocksUpAtOnce();
  void MarkHalted(const cortexm::HaltEvent& Event);
  void LinkLost();

  // Registers r0-r15 and xPSR as 'g' shows them.
  bool LoadRegisters();
  uint32_t Pc();
  bool SetRegister(uint32_t Number, uint32_t Value);  // stub numbering (0x19 xPSR)
  // One instruction (two or four bytes) stepped at the scratch address with R0 and R1 set
  // as given; *R0Out receives R0 afterwards. The registers and the bytes are put back.
  bool RunInstruction(const std::vector<uint8_t>& Code, uint32_t R0, uint32_t R1, uint32_t* R0Out);
  std::optional<uint32_t> ReadSpecial(uint32_t SysM);
  bool WriteSpecial(uint32_t SysM, uint32_t Value);
  bool Privileged();
  bool GuestStore(uint32_t Address, uint32_t Value, uint32_t Size);

  bool InMemory(uint32_t Address, uint32_t Length) const;  // flash or RAM of the machine
  // How many bytes from Address on lie in the map: an access past them is a bus fault.
  uint32_t MappedPrefix(uint32_t Address, uint32_t Length) const;
  static bool InPeripherals(uint32_t Address) { return Address >= 0x40000000 && Address < 0x60000000; }
  uint32_t ReadStub(uint32_t Address, uint8_t* Out, uint32_t Length);
  uint32_t WriteStub(uint32_t Address, const uint8_t* Data, uint32_t Length);

  // The stub's break- and watchpoints brought in line with what is asked for.
  void SyncPoints(bool RefreshCatches = false);
  std::set<std::tuple<char, uint32_t, uint32_t>> WantedPoints();
  std::map<uint32_t, uint32_t> VectorCatchAddresses();  // handler address → exception
  // An FPB comparator's or a software breakpoint's address. A software breakpoint whose
  // BKPT the program has overwritten (memory no longer holds one there) is gone first: the
  // core runs what the program stored.
  bool BreakpointAt(uint32_t Address);
  int PcComparatorAt(uint32_t Address) const;
  int DataComparatorFor(uint32_t Address) const;
  // A data watchpoint stopped the machine before its access: completes it.
  void CompleteAccess();

  QemuMachine Mach;
  QemuProcess Proc;
  GdbRemote Link;
  std::vector<MappedRange> Mapped;
  bool Running = false;
  // Out of reset with a blank vector table the core would lock up at once, and QEMU 7.2
  // ends itself on a lockup: the machine is kept stopped and shows as locked up until the
  // debugger halts the core.
  bool Lockup = false;
  // The last stop was our interrupt: QEMU may have swallowed a watchpoint hit in it (the
  // interrupt won the race), and then reports that hit after the access once the machine
  // goes on. The first instruction after such a stop is stepped, so that the core can tell.
  bool AfterInterrupt = false;
  // A stop for no reason the debugger knows (QEMU's left-over debug interrupt after such a
  // late hit fires at the next 'c'): the machine goes on, one step first.
  bool StepBeforeGo = false;
  // A hit was reported after its access: QEMU keeps a debug interrupt pending, which stops
  // the next step or run at once, before any instruction; that stop is not shown.
  bool LateHit = false;
  std::optional<cortexm::HaltEvent> Pending;
  uint64_t RetiredCount = 0;

  std::optional<std::array<uint32_t, 17>> Regs;  // r0-r15, xPSR while halted
  std::map<uint32_t, uint32_t> Specials;         // SYSm → value while halted

  cortexm::DebugControl Debug;
  std::vector<uint32_t> Breakpoints;
  std::vector<cortexm::Watchpoint> Watchpoints;
  std::map<uint32_t, uint16_t> Patched;  // software breakpoints: address → original
  std::map<uint32_t, uint32_t> Catches;  // vector-catch breakpoints: address → exception
  std::set<std::tuple<char, uint32_t, uint32_t>> Inserted;
};

}  // namespace pvsim::qemu
