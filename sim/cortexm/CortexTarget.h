#pragma once
// A Cortex-M target behind the virtual probe's SWD commands: the SW-DP (its IDCODE is
// what a JTAG reset reads), the AHB-AP with its memory-access registers, the CoreSight
// ROM table at 0xE00FF000 and the identification blocks of its components, the memory
// regions of the bus, and the core's debug registers with the architecture's semantics:
// CPUID, DHCSR (the debug key, halt, step, run, the status bits), DCRSR/DCRDR with
// S_REGRDY, DEMCR with its vector catches, DFSR, AIRCR (key, VECTCLRACTIVE, SYSRESETREQ
// with the reset vector catch), the FPB (breakpoint unit of ARMv6-M) and the DWT
// comparators, DWT_PCSR. What executes behind them is a CortexCore (CortexCore.h): by
// default the scripted core (ScriptedCore.h), which runs on the target's sparse SWD memory.
//
// Time: every access moves the target's virtual clock (SparseTarget); before each access
// the core gets the time that passed since the last one.
//
// Pin 7 of the probe is the target's reset line: its rising edge resets the core as a
// SYSRESETREQ does. SwdAction 1 (the probe's break-in test) lets a halted core run for
// Value microseconds and halts it again; SwdAction 4 reads and clears the debug port's
// sticky flags, which a transfer that ends in a bus fault sets.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CortexCore.h"
#include "ScriptedCore.h"
#include "SparseTarget.h"

namespace pvsim::cortexm {

// Addresses of the debug registers.
constexpr uint32_t kCpuid = 0xE000ED00, kIcsr = 0xE000ED04, kVtor = 0xE000ED08,
                   kAircr = 0xE000ED0C, kDfsr = 0xE000ED30, kDhcsr = 0xE000EDF0,
                   kDcrsr = 0xE000EDF4, kDcrdr = 0xE000EDF8, kDemcr = 0xE000EDFC;
constexpr uint32_t kDwtCtrl = 0xE0001000, kDwtCyccnt = 0xE0001004, kDwtPcsr = 0xE000101C,
                   kDwtComp0 = 0xE0001020;
constexpr uint32_t kFpCtrl = 0xE0002000, kFpRemap = 0xE0002004, kFpComp0 = 0xE0002008;
constexpr uint32_t kRomTable = 0xE00FF000;

// A CoreSight component's identification block (the last 48 bytes of its 4-KiB block).
struct ComponentId {
  uint32_t Base = 0;     // its 4-KiB block
  uint8_t Pid[5] = {};   // PID0..PID4
  uint8_t Cid[4] = {};   // CID0..CID3
  uint8_t DevType = 0;   // at +0xFCC (CoreSight components; MEMTYPE of a ROM table)
};

// An access port besides the AHB-AP at 0 (only its IDR and BASE answer).
struct ExtraAccessPort {
  uint8_t ApSel = 0;
  uint32_t Idr = 0;
  uint32_t Base = 0;
};

struct CortexVariant {
  std::string Name;          // "cortex-m0", "cortex-m3", "cortex-m4"
  uint32_t DpIdr = 0;        // the SW-DP IDCODE
  uint32_t ApIdr = 0;        // the AHB-AP's IDR
  uint32_t ApBase = 0;       // its BASE register (ROM table address, format and present bits)
  uint32_t Cpuid = 0;
  uint32_t FpbCode = 0, FpbLiteral = 0;  // comparators of the FPB (BPU)
  uint32_t DwtComparators = 0;
  // The most low address bits a DWT comparator ignores (DWT_MASK reads back at most this,
  // as a core's implementation limit does).
  uint32_t DwtMaskMax = 31;
  bool HasItm = false, HasTpiu = false;
  CoreProfile Core;
  std::vector<uint32_t> RomEntries;       // entry words in order (the zero end is added)
  std::vector<ComponentId> Components;    // the ROM table's own block and the others
  uint32_t FlashSize = 0;    // from 0x00000000, read-only
  uint32_t RamSize = 0;      // from 0x20000000
};
CortexVariant CortexM0();
CortexVariant CortexM3();
CortexVariant CortexM4();
// "cortex-m0", "cortex-m3", "cortex-m4" (any case, "m3" and the like too).
bool CortexVariantByName(const std::string& Name, CortexVariant* Out);

class CortexTarget : public SparseTarget {
 public:
  // Without a core the target gets a scripted one over its SWD memory.
  explicit CortexTarget(const CortexVariant& Variant = CortexM3(),
                        std::unique_ptr<CortexCore> Core = nullptr);

  const CortexVariant& Variant() const { return Config; }
  CortexCore& Core() { return *CorePtr; }
  // The scripted core, or null when another core was plugged in.
  ScriptedCore* Scripted() { return dynamic_cast<ScriptedCore*>(CorePtr.get()); }
  void SetCore(std::unique_ptr<CortexCore> Core);
  // Access ports that answer besides the AHB-AP.
  void AddAccessPort(const ExtraAccessPort& Port) { ExtraPorts.push_back(Port); }

  // Power-on reset: every debug register to its reset value, then a core reset (the core
  // runs). A system reset (SYSRESETREQ) keeps the debug registers.
  void PowerOnReset();
  void SystemReset();

  // Lets Ns nanoseconds of virtual time pass and the core run meanwhile.
  void Elapse(uint64_t Ns) {
    AdvanceNs(Ns);
    Sync();
  }
  void CatchUp() override { Sync(); }

  // DHCSR reads after a DCRSR write until S_REGRDY is set (0: at once; -1: never).
  void SetRegisterReadyDelay(uint32_t DhcsrReads) { ReadyDelay = DhcsrReads; }
  // A debug or PPB register as it reads, without the side effects of a read.
  uint32_t PeekRegister(uint32_t Address);
  uint32_t DhcsrControl() const { return Ctl; }
  // The FPB breakpoint addresses and the DWT watchpoints currently handed to the core.
  const std::vector<uint32_t>& ActiveBreakpoints() const { return ActiveBps; }
  const std::vector<Watchpoint>& ActiveWatchpoints() const { return ActiveWps; }

  void JtagSetPin(uint32_t Pin, uint8_t Level) override;
  uint32_t ReadMemory(MemSpace Space, uint32_t Address, uint8_t* Out, uint32_t Length,
                      uint32_t Width) override;
  uint32_t WriteMemory(MemSpace Space, uint32_t Address, const uint8_t* Data, uint32_t Length,
                       uint32_t Width) override;
  uint32_t ReadRegister(RegFile File, uint32_t Reg) override;
  void WriteRegister(RegFile File, uint32_t Reg, uint32_t Value) override;
  uint32_t Query(uint8_t Command, uint32_t A, uint32_t B) override;
  // Scripted samples when a test set them; else, while the core runs, its program counter
  // as the DWT samples it (DWT_PCSR), at most 64 per request; none while it is halted.
  std::vector<uint32_t> PcSamples(uint32_t Param, uint32_t MaxSamples) override;
  bool Present() override { return CorePtr->Present(); }

 private:
  // Lets the core run for the time since the last access and takes its halts.
  void Sync();
  void TakeHalt(const std::optional<HaltEvent>& Event);
  void Configure();           // DHCSR/DEMCR to the core
  void UpdateComparators();   // FPB and DWT to the core

  uint32_t BusRead(uint32_t Address, uint8_t* Out, uint32_t Length, uint32_t Width);
  uint32_t BusWrite(uint32_t Address, const uint8_t* Data, uint32_t Length, uint32_t Width);
  // One word of the Private Peripheral Bus; false where nothing answers. Peek reads
  // without side effects. Lanes: the written byte lanes (0xF a whole word).
  bool PpbRead(uint32_t Address, uint32_t* Value, bool Peek);
  bool PpbWrite(uint32_t Address, uint32_t Value, uint32_t Lanes);
  bool IdBlockRead(uint32_t Address, uint32_t* Value) const;

  void WriteDhcsr(uint32_t Value);
  uint32_t ReadDhcsr(bool Peek);
  void WriteDcrsr(uint32_t Value);
  void FinishRegisterTransfer();
  void WriteAircr(uint32_t Value);

  uint32_t ApRead(uint32_t Offset);
  void ApWrite(uint32_t Offset, uint32_t Value);
  uint32_t ApSize() const;  // access size in bytes from CSW
  void ApIncrement();

  CortexVariant Config;
  std::unique_ptr<CortexCore> CorePtr;
  std::vector<ExtraAccessPort> ExtraPorts;
  uint64_t LastSyncNs = 0;

  // DHCSR control bits (C_DEBUGEN, C_HALT, C_STEP, C_MASKINTS, C_SNAPSTALL) and state.
  uint32_t Ctl = 0;
  bool ResetSticky = false;
  uint64_t RetiredSeen = 0;
  bool RegReady = true;
  bool TransferPending = false;
  uint32_t TransferSelect = 0;
  uint32_t ReadyDelay = 0, ReadyCountdown = 0;
  uint32_t Dcrdr = 0, Demcr = 0, Dfsr = 0, PriGroup = 0;

  uint32_t FpEnable = 0;
  std::vector<uint32_t> FpComp;
  struct DwtComparator {
    uint32_t Comp = 0, Mask = 0, Function = 0;
    bool Matched = false;
  };
  std::vector<DwtComparator> Dwt;
  uint32_t DwtCtrl = 0;
  uint32_t CyccntBase = 0;
  uint64_t CyccntRetired = 0;
  std::vector<uint32_t> ActiveBps;
  std::vector<Watchpoint> ActiveWps;
  std::map<uint32_t, uint32_t> PlainPpb;  // ITM and TPIU registers

  uint32_t Csw = 0x03000042, Tar = 0;
  // The debug port's sticky flags (CTRL/STAT): STICKYERR is set by a transfer of the
  // MEM-AP that ends in a bus fault (memory requests, DRW and BDx alike); while it is set
  // every access-port access is answered FAULT (nothing is transferred). SWD action 4
  // reads and clears them (ABORT), as does a power-on reset.
  uint32_t DpSticky = 0;
  uint8_t ResetPin = 1;
};

// The pvsim options of this model: "--cortex-m VARIANT" (m0, m3, m4) and
// "--cortex-image ELF" (its segments in the model's memory before the power-on reset).
// Without a trace the scripted core stays at the reset vector.
void RegisterCortexPvsimOptions();

}  // namespace pvsim::cortexm
