#pragma once
// A CR16C / CR16C+ instruction-set executor: the register file, the processor registers
// and one instruction at a time over a bus the owner provides. It knows nothing of the
// probe or of the chip around it: the SDI+ target model drives it, the tests drive it
// directly over plain memory.
//
// Registers: R0..R11 are 16 bits, R12, R13, RA (R14) and SP (R15) 32 bits; a register pair
// (Rn+1,Rn) below R12 holds 32 bits. Code addresses in registers (RA, a jump target, the
// dispatch table's entries) are word addresses: the byte address shifted right by one.
//
// Timing: every instruction costs one cycle per instruction word, one per data access
// (a double word on the 16-bit bus: two) and two more when it changes the flow of control
// (a taken branch, a jump, a call or return, an exception). Cycles() adds them up; the owner
// turns cycles into time with the core's clock.
#include <cstdint>

namespace cr16 {

// The memory the core sees. Size is 1, 2 or 4 bytes; false: nothing answers there.
class Bus {
 public:
  virtual ~Bus() = default;
  virtual bool Read(uint32_t Address, uint32_t Size, uint32_t* Value) = 0;
  virtual bool Write(uint32_t Address, uint32_t Size, uint32_t Value) = 0;
};

// Sees the core's data accesses as they reach the bus, one call per bus cycle that answered
// (a double word is two halfword cycles, low half first): loads, stores, the stack, the
// dispatch table. Instruction fetches are not data accesses and are not seen.
class DataWatch {
 public:
  virtual ~DataWatch() = default;
  virtual void DataAccess(uint32_t Address, uint32_t Size, bool Write) = 0;
};

// PSR bits.
constexpr uint16_t kPsrC = 0x0001, kPsrT = 0x0002, kPsrL = 0x0004, kPsrU = 0x0008,
                   kPsrF = 0x0020, kPsrZ = 0x0040, kPsrN = 0x0080, kPsrE = 0x0200,
                   kPsrP = 0x0400, kPsrI = 0x0800;
// CFG: extended (32-bit) dispatch table entries.
constexpr uint16_t kCfgEd = 0x0100;

// Exception vectors.
enum Vector : uint8_t {
  kVecNmi = 1, kVecSvc = 5, kVecDvz = 6, kVecFlg = 7, kVecBpt = 8, kVecTrc = 9, kVecUnd = 10,
  kVecIad = 12, kVecDbg = 14, kVecIse = 15,
};

// What a step ended with.
enum class Event : uint8_t {
  None,       // the instruction was executed
  Exception,  // an excp instruction whose vector the owner asked to see (PC stays on it)
  Wait,       // WAIT or EIWAIT: the core sleeps until an interrupt (PC past it)
  Undefined,  // no instruction has this encoding (PC stays on it)
  BusFault,   // an instruction fetch or data access reached nothing (PC stays on it)
};

struct Registers {
  uint32_t R[16] = {};  // R0..R11 use their low 16 bits
  uint32_t Pc = 0;      // byte address
  uint16_t Psr = 0;
  uint16_t Cfg = 0;
  uint32_t Intbase = 0, Isp = 0, Usp = 0;
  uint16_t Dbs = 0, Dsr = 0;
  uint32_t Dcr = 0, Car0 = 0, Car1 = 0;
  bool operator==(const Registers&) const = default;
};

class Core {
 public:
  // Plus: CR16C+ (32-bit code addresses); else CR16C (24-bit).
  Core(Bus& Memory, bool Plus);

  Registers& Regs() { return State; }
  const Registers& Regs() const { return State; }
  uint64_t Cycles() const { return CycleCount; }
  uint64_t Instructions() const { return Executed; }
  uint32_t AddressMask() const { return Mask; }

  // excp instructions with a vector in this mask (bit per vector) are not taken: the step
  // returns Event::Exception with the vector in LastVector(). Default: BPT.
  void SetHostVectors(uint32_t Mask) { HostVectors = Mask; }
  uint8_t LastVector() const { return Vec; }
  // The address of the last data access that found nothing, for Event::BusFault.
  uint32_t FaultAddress() const { return Fault; }
  // The watch of the data accesses (null: none).
  void SetDataWatch(DataWatch* W) { Watch = W; }

  // Executes one instruction.
  Event Step();
  // An interrupt or trap through the dispatch table: the PSR and the return address go on
  // the interrupt stack, the core continues at the entry of Vector.
  bool TakeException(uint32_t Vector, uint32_t ReturnAddress);

 private:
  struct Abort {};  // a bus fault inside an instruction
  uint32_t Read(uint32_t Address, uint32_t Size);
  void Write(uint32_t Address, uint32_t Size, uint32_t Value);
  uint16_t Fetch(uint32_t Address);
  bool FetchOptional(uint32_t Address, uint32_t* Word);

  uint16_t Get16(uint32_t N) const { return uint16_t(State.R[N & 15]); }
  void Set16(uint32_t N, uint32_t V);
  void Set8(uint32_t N, uint32_t V) { Set16(N, (Get16(N) & 0xFF00) | (V & 0xFF)); }
  uint32_t Pair(uint32_t N) const;
  void SetPair(uint32_t N, uint32_t V);
  bool Condition(uint32_t Cond) const;
  void Flag(uint16_t Bit, bool On) { State.Psr = On ? uint16_t(State.Psr | Bit) : uint16_t(State.Psr & ~Bit); }
  uint32_t ProcessorRegister(uint32_t N) const;
  void SetProcessorRegister(uint32_t N, uint32_t V, bool Double);

  // Execution groups; each returns the instruction's length in words and sets Next when it
  // changes the flow of control.
  uint32_t Arithmetic(uint32_t Op, uint32_t W1, uint32_t W2);
  uint32_t Shift(uint32_t W1);
  uint32_t LoadStore(uint32_t W1, uint32_t W2, uint32_t W3);
  uint32_t Escape(uint32_t W1, uint32_t W2, uint32_t W3);
  uint32_t BitOp(uint32_t Kind, uint32_t Size, uint32_t Pos, uint32_t Address);
  uint32_t PushPop(uint32_t W1);
  void Branch(uint32_t Target);
  bool Excp(uint32_t Vector);

  Bus& Memory;
  Registers State;
  uint32_t Mask;
  uint64_t CycleCount = 0, Executed = 0;
  uint32_t HostVectors = 1u << kVecBpt;
  uint8_t Vec = 0;
  uint32_t Fault = 0;
  DataWatch* Watch = nullptr;
  // Per step.
  uint32_t Next = 0;
  bool Jumped = false;
  Event Result = Event::None;
};

}  // namespace cr16
