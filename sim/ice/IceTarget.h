#pragma once
// An ARM7TDMI or ARM9TDMI target for the virtual probe, reached through its EmbeddedICE
// logic over JTAG:
//
// - the TAP: a 4-bit instruction register (SCAN_N 2, RESTART 4, INTEST 12, IDCODE 14,
//   BYPASS 15), the scan-path select register (4 bits on ARM7TDMI, 5 on ARM9TDMI);
// - scan chain 1, the debug bus (33 bits: BREAKPT, then the word from bit 31 down; or 67
//   bits: 32 data bits, 3 control bits with SYSSPEED last, the instruction from bit 31
//   down), clocked into the core's pipeline at every Run-Test/Idle while INTEST is loaded;
// - scan chain 2, the EmbeddedICE registers (38 bits: data, 5 address bits, write bit): a
//   read request latches the register, the next scan shifts it out;
// - a small core: R0-R15 banked by mode and the CPSR (ArmCore), executing the words fed in
//   debug state through a three-stage delay line, the word after a BREAKPT word (the
//   word with SYSSPEED on ARM9TDMI) at system speed on RESTART, and, outside debug state,
//   the ARM code in its memory until a watchpoint unit, a vector catch or DBGRQ stops it
//   (one instruction per TAP state change; a core that executes by itself, such as QEMU's,
//   runs on its own).
//
// Every scan is recorded (Scans()) for the tests. See README.md for what the model does
// not show.
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "SparseMemory.h"
#include "SparseTarget.h"

namespace pvsim {

// CPSR mode numbers.
enum ArmMode : uint32_t { kModeUsr = 16, kModeFiq = 17, kModeIrq = 18, kModeSvc = 19, kModeAbt = 23, kModeUnd = 27, kModeSys = 31 };

// The state behind the debug logic: registers and memory.
class ArmCore {
 public:
  virtual ~ArmCore() = default;
  // R0-R15 of the current mode (R15 is the address of the next instruction to execute).
  virtual uint32_t Reg(int N) = 0;
  virtual void SetReg(int N, uint32_t Value) = 0;
  virtual uint32_t Cpsr() = 0;
  // A new mode switches the register bank.
  virtual void SetCpsr(uint32_t Value) = 0;
  // MSR CPSR_<fields>: Value's bytes that FieldMask selects (0xFF per field), as the core
  // takes them. ARMv4T: the flags (N, Z, C, V), I, F and a valid mode (an invalid one
  // leaves the mode); never T, nor the reserved bits 27..8.
  virtual void MoveToCpsr(uint32_t Value, uint32_t FieldMask);
  // Little-endian memory of 1 or 4 bytes; false when nothing answers.
  virtual bool Load(uint32_t Address, uint32_t Size, uint32_t* Value) = 0;
  virtual bool Store(uint32_t Address, uint32_t Size, uint32_t Value) = 0;

  // A core that executes code by itself (outside debug state): Go lets it run, stopping
  // before an instruction at one of Breaks (or after one instruction with Step); Stopped
  // tells whether it stopped since; Stop stops it.
  virtual bool ExecutesItself() const { return false; }
  virtual void Go(const std::vector<uint32_t>& /*Breaks*/, bool /*Step*/) {}
  virtual bool Stopped() { return true; }
  virtual void Stop() {}
  virtual bool Present() { return true; }
};

// The plain core: registers banked as on the ARM7TDMI (FIQ R8-R14; IRQ, SVC, ABT, UND R13,
// R14; USR and SYS share) over a sparse memory.
class PlainArmCore : public ArmCore {
 public:
  PlainArmCore();
  uint32_t Reg(int N) override;
  void SetReg(int N, uint32_t Value) override;
  uint32_t Cpsr() override { return Psr; }
  void SetCpsr(uint32_t Value) override { Psr = Value; }
  bool Load(uint32_t Address, uint32_t Size, uint32_t* Value) override;
  bool Store(uint32_t Address, uint32_t Size, uint32_t Value) override;

  SparseMemory& Memory() { return Bus; }
  // A register of a given mode's bank.
  uint32_t Banked(uint32_t Mode, int N);
  void SetBanked(uint32_t Mode, int N, uint32_t Value);

 private:
  uint32_t* Slot(uint32_t Mode, int N);
  uint32_t User[16] = {};
  uint32_t Fiq[7] = {};           // R8-R14
  uint32_t Other[4][2] = {};      // IRQ, SVC, ABT, UND: R13, R14
  uint32_t Psr = 0xD3;            // SVC, I and F set: the state out of reset
  SparseMemory Bus;
};

// A loader's boot code at the reset vector, for an image that does not start at 0: the
// core out of reset loads its PC with Entry (LDR PC, [PC, #-4] at 0, Entry at 4).
void PlaceBootBranch(PlainArmCore& Core, uint32_t Entry);

class IceTarget : public SparseTarget {
 public:
  enum class Variant { Arm7, Arm9 };
  // The core: null makes a PlainArmCore.
  explicit IceTarget(Variant Kind = Variant::Arm7, std::unique_ptr<ArmCore> Core = nullptr);

  // TAP instructions.
  static constexpr uint8_t kScanN = 2, kRestart = 4, kIntest = 12, kIdcode = 14, kBypass = 15;
  // EmbeddedICE register addresses.
  static constexpr uint8_t kDebugControl = 0, kDebugStatus = 1, kVectorCatch = 2, kDccControl = 4,
                           kDccData = 5;

  // One scan through a data register, as the model took it.
  struct Scan {
    uint8_t Ir;
    uint8_t Chain;    // selected scan chain (SCAN_N and INTEST scans)
    uint32_t Bits;
    uint32_t Word;    // chain 1: the instruction word; chain 2: the data field; SCAN_N: the chain
    uint8_t Flag;     // chain 1: BREAKPT (ARM7TDMI) or SYSSPEED (ARM9TDMI); chain 2: address | write << 5
    uint32_t Out;     // the data word shifted out
  };
  const std::vector<Scan>& Scans() const { return ScanLog; }
  // The instructions loaded, in order.
  const std::vector<uint8_t>& Instructions() const { return IrLog; }
  void ClearTrace() {
    ScanLog.clear();
    IrLog.clear();
  }

  ArmCore& Core() { return *CoreState; }
  // The plain core, or null when another core is behind the model.
  PlainArmCore* Plain() { return dynamic_cast<PlainArmCore*>(CoreState.get()); }
  Variant Kind() const { return Layout; }
  bool InDebug() const { return Debug; }
  // Enters debug state at once (as a breakpoint would), the core stopped before PC.
  void HaltNow();
  uint32_t IceRegister(uint8_t Address) const { return Ice[Address & 31]; }
  void SetIceRegister(uint8_t Address, uint32_t Value) { Ice[Address & 31] = Value; }
  // Instructions the plain core executed outside debug state.
  uint64_t Executed() const { return ExecutedCount; }

  bool Present() override { return CoreState->Present(); }
  uint32_t JtagReset() override;
  void JtagGotoState(uint32_t State) override;
  void JtagShift(uint32_t Bits, const uint8_t* Tdi, uint8_t* Tdo) override;

 private:
  struct Fed {
    uint32_t Word;
    bool SystemSpeed;
  };
  // What an instruction executed in debug state leaves for the following clocks.
  struct Pending {
    uint32_t LoadLeft = 0;         // data words a load still takes from the bus
    std::vector<int> LoadRegs;     // their registers, in order
    bool LoadByte = false;
    std::deque<uint32_t> Stores;   // words a store puts on the bus, one per clock
  };

  static std::vector<uint8_t> Path(uint8_t From, uint8_t To);
  void Enter(uint8_t State);
  void Capture();
  void Update();
  void ClockDebug(uint32_t Instruction, uint32_t Data, bool Flag);
  void Restart();
  void EnterDebug(uint32_t Address);
  void TakeDataAbort(uint32_t Address);
  void LeaveDebug(uint32_t Address);
  void Tick();
  // Executes Word at Address in the current state. SystemSpeed: memory on the bus, else
  // loads and stores use the debug bus. Returns false for a word it does not know.
  bool Execute(uint32_t Word, uint32_t Address, bool SystemSpeed, bool Running);
  bool ExecuteThumb(uint16_t Half, uint32_t Address);
  void BranchInDebug(uint32_t Target);
  bool Condition(uint32_t Word);
  uint32_t Operand2(uint32_t Word, uint32_t Address, bool* Carry);
  void WriteIce(uint8_t Address, uint32_t Value);
  uint32_t ReadIce(uint8_t Address);
  bool WatchMatch(int Unit, uint32_t Address, uint32_t Word, bool RangeIn);
  bool BreakBefore(uint32_t Address, uint32_t Word);
  std::vector<uint32_t> BreakAddresses(bool* Step);

  Variant Layout;
  std::unique_ptr<ArmCore> CoreState;
  uint32_t Ice[32] = {};
  uint8_t Ir = kIdcode;
  uint8_t Chain = 0;
  bool InIr = false;
  std::deque<bool> Reg;     // the selected register, bit 0 next out
  std::vector<bool> Out;    // the bits shifted out by the current scan
  uint32_t ReadLatch = 0;
  // Debug state
  bool Debug = false;
  bool Latched = false;  // a chain-1 word waits for its clock
  uint32_t LatchedInstruction = 0, LatchedData = 0;
  bool LatchedFlag = false;
  bool NextSystemSpeed = false;
  std::deque<Fed> Pipe;
  Pending Work;
  bool FlushNext = false;
  uint32_t Counter = 0;  // the address of the next instruction executed in debug state
  uint32_t BusWord = 0;
  bool SystemDone = false;
  bool Aborted = false;  // a load or store of the instruction executing found nothing on the bus
  uint64_t ExecutedCount = 0;
  std::vector<Scan> ScanLog;
  std::vector<uint8_t> IrLog;
};

}  // namespace pvsim
