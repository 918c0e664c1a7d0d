#pragma once
// An SDI+ target for the virtual probe: the SDI+ TAP (8-bit instructions; 9 selects the
// SDI+ registers, 17 and 21 assert and release the CPU reset, 25 is the break sync) with
// its register scans (8 bits of register number and direction, then 32 data bits), the
// debug status and control registers, the CPU register window (DCAR/DCDR), the DMA
// registers over the SDI+ memory space, four breakpoint units (code, data and range
// comparators; with execution also the profiling counters, README.md), and a small CR16C core
// state: halted or running, a PC that a step moves by one instruction (2 bytes) and a run
// moves to the nearest enabled code breakpoint ahead. The probe library's own SDI+
// operations (register lists, halt, step, freeze and reset requests) reach the same model
// as the sequences that the probe's firmware sends, recorded alike.
//
// With execution switched on (EnableExecution) the core is the CR16C instruction-set
// executor of sim/cr16core instead: a run executes the code in the SDI+ memory space, at
// the core's clock, until a code comparator matches the PC, a data comparator an access of
// the instruction just done, an EXCP BPT is reached or the debugger halts it; a step executes one instruction; the core's loads and stores reach the
// same memory and register blocks as the debugger's DMA. The core runs lazily: before every
// access from the probe it catches up with the virtual clock.
#include <cstdint>
#include <memory>
#include <vector>

#include "Cr16Core.h"
#include "SparseTarget.h"

namespace pvsim {

class SdiTarget : public SparseTarget {
 public:
  SdiTarget();

  struct RegisterAccess {
    bool Write;
    uint8_t Reg;
    uint32_t Value;
    bool operator==(const RegisterAccess&) const = default;
  };
  // Every SDI+ register access and every instruction loaded, in order.
  const std::vector<RegisterAccess>& RegisterAccesses() const { return Accesses; }
  const std::vector<uint8_t>& Instructions() const { return IrLoads; }
  void ClearTrace() {
    Accesses.clear();
    IrLoads.clear();
  }

  bool Halted() const { return IsHalted; }
  bool InReset() const { return ResetAsserted; }
  // The PC as a byte address (CPU registers 0x22, 0x23 hold it in words).
  uint32_t Pc() const;
  void SetPc(uint32_t Address);
  uint16_t CpuRegister(uint8_t Address) const { return Cpu[Address & 0x3F]; }
  void SetCpuRegister(uint8_t Address, uint16_t Value) { Cpu[Address & 0x3F] = Value; }
  uint32_t SdiRegister(uint8_t Reg) const { return Sdi[Reg & 0x7F]; }
  // A reset from inside the chip (its watchdog, a software reset): the core starts again at
  // 0, held in debug mode when DGCR's halt bit asks for it, else running.
  void ChipReset();
  // Fault bits of DGSR (0xF8 and 0xE000: a disturbed link; bit 1: the core is bus master
  // without a clock). ClearedOnEnable: a load of instruction 9 (the interface enabled
  // again) clears them, as a re-synchronised link does.
  void SetDgsrBits(uint32_t Bits, bool ClearedOnEnable) {
    Sdi[0] |= Bits;
    EnableClears = ClearedOnEnable ? Bits : 0;
  }
  // The interface answers busy (bit 7 of the instruction capture) this many times.
  void SetBusyScans(uint32_t Count) { Busy = Count; }

  // Execution on the instruction-set executor (Plus: CR16C+). Clock: the core's clock.
  static constexpr uint64_t kDefaultCoreClockHz = 10'368'000;
  void EnableExecution(bool Plus, uint64_t ClockHz = kDefaultCoreClockHz);
  bool Executing() const { return Exec != nullptr; }
  void SetCoreClockHz(uint64_t Hz) { ClockHz = Hz ? Hz : 1; }
  uint64_t CoreClockHz() const { return ClockHz; }
  // The executor's counts (0 without execution).
  uint64_t CoreCycles() const { return Exec ? Exec->Cycles() : 0; }
  uint64_t CoreInstructions() const { return Exec ? Exec->Instructions() : 0; }
  // Why the core last entered debug mode by itself.
  // DataBreakpoint: a data comparator matched an access of the instruction before the stop.
  enum class StopCause : uint8_t { None, Breakpoint, BreakInstruction, Undefined, BusFault, Wait, DataBreakpoint };
  StopCause LastStop() const { return Stop; }
  // The time the chip's blocks live in: the core's own time while it runs behind the
  // virtual clock, else the virtual clock.
  uint64_t TimeNs() const { return Exec ? CoreNs : NowNs(); }
  // Runs the core up to the virtual clock (every access from the probe does this first).
  void CatchUp() override;

  uint32_t JtagReset() override;
  void JtagGotoState(uint32_t State) override;
  void JtagShift(uint32_t Bits, const uint8_t* Tdi, uint8_t* Tdo) override;
  // The probe library's SDI+ requests.
  uint32_t ReadRegister(RegFile File, uint32_t Reg) override;
  void WriteRegister(RegFile File, uint32_t Reg, uint32_t Value) override;
  void Control(uint8_t Command, uint32_t Value, uint32_t Extra) override;
  uint32_t ReadMemory(MemSpace Space, uint32_t Address, uint8_t* Out, uint32_t Length,
                      uint32_t Width) override;
  uint32_t WriteMemory(MemSpace Space, uint32_t Address, const uint8_t* Data, uint32_t Length,
                       uint32_t Width) override;

 protected:
  // The core's own bus cycles (Size 1, 2 or 4); a chip model puts its blocks' time first.
  virtual bool CoreRead(uint32_t Address, uint32_t Size, uint32_t* Value);
  virtual bool CoreWrite(uint32_t Address, uint32_t Size, uint32_t Value);
  // Called now and then while the core runs, so that time-driven blocks follow it.
  virtual void CoreTimePassed() {}

 private:
  class CoreBus : public cr16::Bus, public cr16::DataWatch {
   public:
    explicit CoreBus(SdiTarget& T) : Owner(T) {}
    bool Read(uint32_t Address, uint32_t Size, uint32_t* Value) override { return Owner.CoreRead(Address, Size, Value); }
    bool Write(uint32_t Address, uint32_t Size, uint32_t Value) override { return Owner.CoreWrite(Address, Size, Value); }
    void DataAccess(uint32_t Address, uint32_t Size, bool Write) override { Owner.DataAccess(Address, Size, Write); }

   private:
    SdiTarget& Owner;
  };
  // One comparator of a breakpoint unit as its registers set it: the control byte and the
  // bytes it watches (a single address by its size code, or a range from address A to
  // address B).
  struct Comparator {
    uint8_t Unit = 0;
    uint8_t Which = 0;  // 0: comparator A, 1: comparator B
    uint8_t Flags = 0;  // the control byte
    uint32_t First = 0, Last = 0;
    bool Holds(uint32_t Address, uint32_t Size) const {
      return Address <= Last && uint64_t(Address) + Size > First;
    }
  };
  // The units' registers (33 to 63) and CPCR decoded, after every write of them.
  void DecodeUnits();
  int NamedProfiling(uint32_t Number, int Taken) const;
  // A comparator that stops the core: the pending bits of DGSR and its unit's status.
  void Matched(const Comparator& C);
  // A data access of the executing core (the debugger's DMA is none).
  void DataAccess(uint32_t Address, uint32_t Size, bool Write);
  // The profiling counters before an instruction at Pc, and after it spent Cycles.
  void ProfileBefore(uint32_t Pc);
  void ClearProfile();
  // The register window and the executor's registers.
  void SyncToCore();
  void SyncFromCore();
  // One instruction on the executor; false when the core entered debug mode.
  bool ExecuteOne(bool CheckComparators);
  void EnterDebug(StopCause Cause);
  void ApplyPendingReset();

  uint32_t ReadSdi(uint8_t Reg);
  void WriteSdi(uint8_t Reg, uint32_t Value);
  void Run();
  void Step();
  void Halt();
  void Instruction(uint8_t Ir);
  // A register access of the probe's firmware, recorded as a scan would be.
  uint32_t ProbeRead(uint8_t Reg);
  void ProbeWrite(uint8_t Reg, uint32_t Value);

  uint32_t Sdi[128] = {};
  uint16_t Cpu[64] = {};
  bool IsHalted = true;
  bool ResetAsserted = false;
  uint32_t Busy = 0;
  uint32_t EnableClears = 0;
  uint8_t Ir = 9;
  bool InIr = false;      // the last shift state was Shift-IR
  bool AddressPhase = true;
  uint8_t Reg = 0;
  bool Write = false;
  uint64_t ShiftIn = 0, ShiftOut = 0;
  uint32_t Shifted = 0;
  // DMA
  uint32_t DmaLeft = 0, DmaSize = 0;
  bool DmaWrite = false, Latched = false;
  uint32_t Latch = 0;
  std::vector<RegisterAccess> Accesses;
  std::vector<uint8_t> IrLoads;
  // Execution.
  std::unique_ptr<CoreBus> ExecBus;
  // The plain page the core read last (null: not plain), and the memory layout it was
  // found in.
  const uint8_t* ReadPage = nullptr;
  uint32_t ReadPageAt = 1;  // no page starts there
  uint64_t ReadPageLayout = ~uint64_t(0);
  std::unique_ptr<cr16::Core> Exec;
  uint64_t ClockHz = kDefaultCoreClockHz;
  uint64_t CoreNs = 0, CycleRest = 0;
  bool FirstAfterRun = false;  // the instruction a run starts on does not stop it again
  bool InCatchUp = false, InStep = false;
  bool Sleeping = false;  // WAIT: no interrupt comes in this model
  bool PendingReset = false;
  StopCause Stop = StopCause::None;
  // The comparators that stop the core before an instruction (execute), after one whose
  // access they watch (read, write), and the profiling ones (they never stop it).
  std::vector<Comparator> Stops, Watches, Profiling;
  // Data comparators that matched during the instruction executing (bit Unit * 2 + Which).
  uint32_t WatchHits = 0;
  // Profiling: counting (CPCR bit 16), the start and end comparators (indices into
  // Profiling, -1: none), a pass between them in progress and its cycles so far.
  bool ProfilingOn = false, InPass = false;
  int ProfStart = -1, ProfEnd = -1;
  uint64_t PassCycles = 0;
};

}  // namespace pvsim
