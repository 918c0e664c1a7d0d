#include "IceModule.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Breakpoints.h"
#include "Clock.h"
#include "CpuHooks.h"
#include "ProbeBinding.h"
#include "Sdb.h"
#include "TargetAccess.h"
#include "TargetMemory.h"
#include "TargetTypes.h"
#include "ZvConfig.h"
#include "ZvHtml.h"
#include "ZvPrint.h"

const ArmIceRow kArmIceRows[17] = {
    {0x00, "Debug control."}, {0x01, "Debug status.."}, {0x02, "Vector/abort.."}, {0x04, "DCC control..."},
    {0x05, "DCC data......"}, {0x08, "WP0 adr value."}, {0x09, "WP0 adr mask.."}, {0x0A, "WP0 data value"},
    {0x0B, "WP0 data mask."}, {0x0C, "WP0 ctrl value"}, {0x0D, "WP0 ctrl mask."}, {0x10, "WP1 adr value."},
    {0x11, "WP1 adr mask.."}, {0x12, "WP1 data value"}, {0x13, "WP1 data mask."}, {0x14, "WP1 ctrl value"},
    {0x15, "WP1 ctrl mask."},
};
const uint32_t kArmModes[7] = {16, 17, 18, 19, 23, 27, 31};

ArmIceStateRecord ArmIce{};
ArmIceViewHooks ArmIceViews{};

namespace {

// TAP states (IEEE 1149.1 numbering) and instructions.
constexpr uint8_t kRunTestIdle = 1, kShiftDr = 4, kUpdateDr = 8, kShiftIr = 11, kUpdateIr = 15;
constexpr uint8_t kIrScanN = 2, kIrRestart = 4, kIrIntest = 12;
constexpr uint32_t kDbgAck = 1, kStatusThumb = 16;
constexpr uint32_t kCpsrThumb = 0x20;
// A Thumb instruction on the 32-bit debug bus: the same halfword in both halves.
constexpr uint32_t kThumbNop = 0x46C046C0;  // MOV R8, R8
constexpr uint32_t kWrite = 32;
constexpr uint32_t kAckWaitMs = 50;
// Watchpoint control: ENABLE; the masks compare nOPC (an instruction fetch) and, for the
// step, RANGE (unit 0's address comparison).
constexpr uint32_t kWatchEnable = 0x100, kFetchOnlyMask = 0xF7, kFetchOutsideRangeMask = 0x77;
// The register bank of Abort mode in ArmIce.Banks (kArmModes order).
constexpr int kAbortBank = 4;

void LoadIr(uint8_t Ir) {
  if (ArmIce.CurrentIr == Ir) return;
  JtagAccess.JtagGotoState(kShiftIr);
  JtagAccess.JtagShift(4, &Ir, nullptr);
  JtagAccess.JtagGotoState(kUpdateIr);
  ArmIce.CurrentIr = Ir;
}

void WriteIce(int Index, uint32_t Value) { ArmIceAccess(Index, Value, kWrite); }

void SetBit(uint8_t* Bytes, uint32_t Position, bool On) {
  if (On) Bytes[Position / 8] |= uint8_t(1u << (Position % 8));
}
bool GetBit(const uint8_t* Bytes, uint32_t Position) { return (Bytes[Position / 8] >> (Position % 8)) & 1; }

// The stored words of a block in target byte order.
void PutWord(uint8_t* Out, uint32_t Value) {
  for (int i = 0; i < 4; ++i) Out[i] = uint8_t(ZvConfig.Endian == 1 ? Value >> (24 - 8 * i) : Value >> (8 * i));
}
uint32_t GetWord(const uint8_t* In) {
  uint32_t V = 0;
  for (int i = 0; i < 4; ++i) V |= uint32_t(In[i]) << (ZvConfig.Endian == 1 ? 24 - 8 * i : 8 * i);
  return V;
}

void FlushPipeline() {
  for (int i = 0; i < 6; ++i) ArmIceDebugBus(kArmNop);
}

uint32_t RegisterList(uint32_t Words) { return ((1u << Words) - 1) << 1; }

uint8_t ReadByte() {
  ArmIceWriteCoreRegister(6, ArmIce.ReadPointer);
  ArmIceDebugBus(kArmNop);
  ArmIceDebugBus(kArmNop, 1);
  ArmIceDebugBus(0xE5D67000, 0, 1);  // LDRB R7, [R6]
  ArmIceDebugBus(0xE5C77000);        // STRB R7, [R7]
  ArmIceDebugBus(kArmNop);
  ArmIceDebugBus(kArmNop);
  const uint8_t Byte = uint8_t(ArmIceDebugBus(kArmNop));
  ArmIceDebugBus(kArmNop);
  ++ArmIce.ReadPointer;
  return Byte;
}

void WriteByte(uint8_t Byte) {
  ArmIceWriteCoreRegister(4, ArmIce.WritePointer);
  ArmIceWriteCoreRegister(5, Byte);
  ArmIceDebugBus(kArmNop, 1);
  ArmIceDebugBus(0xE5C45000, 0, 1);  // STRB R5, [R4]
  ++ArmIce.WritePointer;
}

// The CPSR through R0 (MSR CPSR_fsxc, R0); R0 is put back from the cache.
void WriteCpsr(uint32_t Value) {
  ArmIceWriteCoreRegister(0, Value);
  ArmIceDebugBus(0xE12FF000);
  ArmIceDebugBus(kArmNop);
  ArmIceDebugBus(kArmNop);
  ArmIceWriteCoreRegister(0, ArmIce.Regs[0]);
}

bool IsCodeBreakpoint(uint32_t Type) { return Type == kBptCode || (Type >= kBptStep1 && Type <= kBptStepOff2); }

void SetUnit(int Unit, uint32_t Address, uint32_t AddressMask, uint32_t Control, uint32_t ControlMask) {
  const int Base = Unit ? kIceWp1Address : kIceWp0Address;
  WriteIce(Base, Address);
  WriteIce(Base + 1, AddressMask);
  WriteIce(Base + 2, 0);
  WriteIce(Base + 3, 0xFFFFFFFF);
  WriteIce(Base + 5, ControlMask);
  WriteIce(Base + 4, Control);
}

}  // namespace

int ArmIceRowOf(uint32_t Address) {
  for (int i = 0; i < 17; ++i)
    if (kArmIceRows[i].Address == Address) return i;
  return -1;
}

// ---- JTAG access

void ArmIceSelectChain(uint8_t Chain) {
  if (ArmIce.CurrentChain == Chain) return;
  LoadIr(kIrScanN);
  JtagAccess.JtagGotoState(kShiftDr);
  JtagAccess.JtagShift(uint8_t(ArmIce.SelectLength), &Chain, nullptr);
  JtagAccess.JtagGotoState(kUpdateDr);
  ArmIce.CurrentChain = Chain;
}

uint32_t ArmIceAccess(int Index, uint32_t Value, uint8_t Write) {
  ArmIceSelectChain(2);
  LoadIr(kIrIntest);
  const uint8_t Address = (Index >= 0 && Index < 17) ? kArmIceRows[Index].Address : 0;
  uint8_t Out[5] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16), uint8_t(Value >> 24),
                    uint8_t(Address | (Write ? kWrite : 0))};
  uint8_t In[5] = {};
  JtagAccess.JtagGotoState(kShiftDr);
  JtagAccess.JtagShift(38, Out, In);
  JtagAccess.JtagGotoState(kUpdateDr);
  return uint32_t(In[0]) | uint32_t(In[1]) << 8 | uint32_t(In[2]) << 16 | uint32_t(In[3]) << 24;
}

uint32_t ArmIceRead(int Index) {
  ArmIceAccess(Index, 0, 0);
  return ArmIceAccess(Index, 0, 0);
}

uint32_t ArmIceDebugBus(uint32_t Instruction, uint8_t Breakpt, uint8_t Mode, uint8_t* BreakOut) {
  ArmIceSelectChain(1);
  LoadIr(kIrIntest);
  uint8_t Out[9] = {}, In[9] = {};
  uint32_t Data = 0;
  JtagAccess.JtagGotoState(kShiftDr);
  if (ArmIce.Chain1Length == 33) {
    SetBit(Out, 0, Breakpt);
    for (uint32_t k = 0; k < 32; ++k) SetBit(Out, 1 + k, (Instruction >> (31 - k)) & 1);
    JtagAccess.JtagShift(33, Out, In);
    for (uint32_t k = 0; k < 32; ++k) Data |= uint32_t(GetBit(In, 1 + k)) << (31 - k);
    if (BreakOut) *BreakOut = GetBit(In, 0);
  } else {
    // The word goes on the data bus too, where the loads fed in debug state take it from.
    for (uint32_t i = 0; i < 32; ++i) SetBit(Out, i, (Instruction >> i) & 1);
    SetBit(Out, 34, Mode != 0);
    for (uint32_t i = 0; i < 32; ++i) SetBit(Out, 66 - i, (Instruction >> i) & 1);
    JtagAccess.JtagShift(67, Out, In);
    for (uint32_t i = 0; i < 32; ++i) Data |= uint32_t(GetBit(In, i)) << i;
    if (BreakOut) *BreakOut = 0;
  }
  JtagAccess.JtagGotoState(kRunTestIdle);
  if (Mode == 1) {
    LoadIr(kIrRestart);
    JtagAccess.JtagGotoState(kRunTestIdle);
    ArmIceWaitDebugAck();
    ArmIce.CurrentChain = -1;
  } else if (Mode == 2) {
    LoadIr(kIrRestart);
    JtagAccess.JtagGotoState(kRunTestIdle);
  }
  return Data;
}

bool ArmIceWaitDebugAck() {
  const uint32_t Start = zvclock::TickCountMs();
  do {
    if (ArmIceRead(kIceDebugStatus) & kDbgAck) return true;
  } while (zvclock::TickCountMs() - Start < kAckWaitMs);
  return false;
}

void ArmIceWriteCoreRegister(int Reg, uint32_t Value) {
  ArmIceDebugBus(0xE59F0000 | uint32_t(Reg & 15) << 12);  // LDR Rn, [PC]
  ArmIceDebugBus(kArmNop);
  ArmIceDebugBus(kArmNop);
  ArmIceDebugBus(Value);
  ArmIceDebugBus(kArmNop);
}

uint32_t ArmIceReadCoreRegister(int Reg) {
  if (Reg == 16) {
    ArmIceDebugBus(0xE10F0000);  // MRS R0, CPSR
    ArmIceDebugBus(0xE5800000);  // STR R0, [R0]
  } else {
    ArmIceDebugBus(0xE5800000 | uint32_t(Reg & 15) << 12);  // STR Rn, [R0]
  }
  ArmIceDebugBus(kArmNop);
  ArmIceDebugBus(kArmNop);
  const uint32_t Value = ArmIceDebugBus(kArmNop);
  // (R0 of a cache that was not read is no value: the core's R0 stays the scratch it is.)
  if (Reg == 16 && ArmIce.RegistersRead) ArmIceWriteCoreRegister(0, ArmIce.Regs[0]);
  return Value;
}

// ---- connect, halt, run

bool ConnectArmIce() {
  ArmIce = ArmIceStateRecord{};
  ArmIce.CurrentIr = ArmIce.CurrentChain = -1;
  ArmIce.IceState = 3;
  if (!IdentifyTarget()) return false;
  ArmIce.SelectLength = 4;
  ArmIce.Chain1Length = 33;
  uint32_t Dcc = ArmIceRead(kIceDccControl);
  if (Dcc == 0) {
    ArmIce.SelectLength = 5;
    ArmIce.Chain1Length = 67;
    ArmIce.CurrentIr = ArmIce.CurrentChain = -1;
    Dcc = ArmIceRead(kIceDccControl);
  }
  ArmIce.IceVersion = Dcc >> 28;
  if (ArmIce.IceVersion != 1 && ArmIce.IceVersion != 2)
    ZvPrint("WARNING: Unknown EmbeddedICE version: 0x%X.\n", ArmIce.IceVersion);
  WriteIce(kIceWp0Address + 5, 0);
  WriteIce(kIceWp1Address + 5, 0);
  if (ArmIceRead(kIceDebugStatus) & kDbgAck) ArmIceEnterDebug();
  else ArmIce.IceState = 0;
  return true;
}

bool ArmIceIsRunning() { return !(ArmIceRead(kIceDebugStatus) & kDbgAck); }

bool ArmIceEnterDebug() {
  WriteIce(kIceDebugControl, 0);
  WriteIce(kIceDebugControl, 7);  // DBGACK, DBGRQ, INTDIS
  JtagAccess.JtagGotoState(kRunTestIdle);
  if (!ArmIceWaitDebugAck()) return false;
  // The PC is told by where the STM of the read falls after the flush: the cache holds the
  // program's registers only when every scan from here on answered.
  const ProbeCallWatch Watch;
  WriteIce(kIceDebugControl, 0);
  ArmIce.IceState = 3;
  FlushPipeline();
  ArmIceReadCoreRegisters();
  if (Watch.Failed()) ArmIce.RegistersRead = false;
  return true;
}

bool ArmIceReadRegistersForReset() {
  if (ArmIce.RegistersRead) return true;
  return ArmIceReadCoreRegisters();
}

const char* ArmIceStartRefusal() {
  if (ArmIce.IceState != 0 && !ArmIce.RegistersRead)
    return "the registers could not be read when the core stopped (a reset reads them again)";
  return nullptr;
}

bool ArmIceReadCoreRegisters() {
  const ProbeCallWatch Watch;
  ArmIce.RegistersRead = false;
  std::memset(ArmIce.Regs, 0, sizeof ArmIce.Regs);
  std::memset(ArmIce.Banks, 0, sizeof ArmIce.Banks);
  ArmIceSelectChain(1);
  LoadIr(kIrIntest);
  const uint32_t Status = ArmIceRead(kIceDebugStatus);
  int First = 0, Last = 15;
  uint32_t StoredPc = 0;
  const bool Thumb = Status & kStatusThumb;
  if (Thumb) {
    // The core goes to ARM state for the reads: the PC and the state are the cache's, and
    // the restart takes the core back into Thumb state there (ArmIceRestart).
    ArmIceDebugBus(0x60006000);  // STR R0, [R0]
    ArmIceDebugBus(0x46784678);  // MOV R0, PC
    ArmIceDebugBus(0x60006000);
    ArmIce.Regs[0] = ArmIceDebugBus(kThumbNop);
    ArmIceDebugBus(0x47784778);  // BX PC: to ARM state; the two words behind it are not run
    StoredPc = ArmIceDebugBus(kThumbNop);
    ArmIceDebugBus(kThumbNop);
    ArmIceDebugBus(0xE8007FFE);  // STM R0, {R1-R14}
    First = 1;
    Last = 14;
  } else {
    ArmIceDebugBus(0xE800FFFF);  // STM R0, {R0-R15}
  }
  ArmIceDebugBus(kArmNop);
  ArmIceDebugBus(kArmNop);
  for (int r = First; r <= Last; ++r) ArmIce.Regs[r] = ArmIceDebugBus(kArmNop);
  if (Last == 15) StoredPc = ArmIce.Regs[15];
  // After the six instructions of the flush, an STM of R15 as the seventh ARM instruction
  // stores the stop address + 20; a MOV from the PC as the eighth Thumb instruction reads it
  // + 2 (instructions count from 16 bytes before it, two bytes each in Thumb state, and read
  // the PC 4 bytes ahead).
  ArmIce.Regs[15] = Thumb ? StoredPc - 2 : StoredPc - 20;
  ArmIceDebugBus(0xE10F0000);  // MRS R0, CPSR
  ArmIceDebugBus(0xE1A01000);  // MOV R1, R0
  ArmIceDebugBus(0xE5800000);  // STR R0, [R0]
  ArmIceDebugBus(kArmNop);
  ArmIceDebugBus(kArmNop);
  ArmIce.Regs[16] = ArmIceDebugBus(kArmNop);
  for (int m = 0; m < 7; ++m) {
    ArmIceDebugBus(0xE3C0001F);               // BIC R0, R0, #0x1F
    ArmIceDebugBus(0xE3800000 | kArmModes[m]);  // ORR R0, R0, #mode
    ArmIceDebugBus(0xE129F000);               // MSR CPSR, R0
    ArmIceDebugBus(0xE800FFFF);
    ArmIceDebugBus(kArmNop);
    ArmIceDebugBus(kArmNop);
    for (int r = 0; r < 16; ++r) ArmIce.Banks[m][r] = ArmIceDebugBus(kArmNop, 0);
    ArmIceDebugBus(0xE10F0000);
    ArmIceDebugBus(0xE5800000);
    ArmIceDebugBus(kArmNop);
    ArmIceDebugBus(kArmNop);
    ArmIce.Banks[m][16] = ArmIceDebugBus(kArmNop);
  }
  for (auto& Bank : ArmIce.Banks) {
    Bank[0] = ArmIce.Regs[0];
    Bank[1] = ArmIce.Regs[1];
    Bank[15] = ArmIce.Regs[15];
  }
  ArmIceDebugBus(0xE129F001);  // MSR CPSR, R1: the mode of before
  // The CPSR read in ARM state lacks the program's T bit.
  if (Thumb) {
    ArmIce.Regs[16] |= kCpsrThumb;
    for (auto& Bank : ArmIce.Banks) Bank[16] |= kCpsrThumb;
  }
  ArmIce.RegistersRead = !Watch.Failed();
  return ArmIce.RegistersRead;
}

bool ArmIceRestart() {
  // The restart writes every register back from the cache: one that was not read would put
  // the failed scans' words into the core as the program's. The core stays halted. (A read
  // now would not do: the pipeline has moved since the stop, and the read runs through R0,
  // R1 and the modes.)
  if (!ArmIce.RegistersRead) return false;
  for (int i = 0; i < 12; ++i) ArmIceDebugBus(kArmNop);
  WriteIce(kIceDebugControl, 0);
  WriteIce(kIceDebugStatus, 0);
  // The register read uses R0 and R1, the memory transfers R0 to R14: the registers go
  // back from the cache before the core runs on.
  if (ArmIce.Regs[16] & kCpsrThumb) {
    // A core stopped in Thumb state goes back to it at the cached PC: BX with the PC's
    // bit 0 set, R0 loaded again in Thumb state, then the branch back at system speed.
    for (int r = 1; r <= 14; ++r) ArmIceWriteCoreRegister(r, ArmIce.Regs[r]);
    ArmIceWriteCoreRegister(0, ArmIce.Regs[15] | 1);
    ArmIceDebugBus(0xE12FFF10);  // BX R0: Thumb state from the cached PC on
    ArmIceDebugBus(kArmNop);     // (the two words behind a BX are not run)
    ArmIceDebugBus(kArmNop);
    ArmIceDebugBus(0x48004800);  // LDR R0, [PC]
    ArmIceDebugBus(kThumbNop);
    ArmIceDebugBus(kThumbNop);
    ArmIceDebugBus(ArmIce.Regs[0]);
    ArmIceDebugBus(kThumbNop);
    ArmIceDebugBus(kThumbNop, 1);
    ArmIceDebugBus(0xE7F9E7F9, 0, 2);  // B . - 10: the core resumes at the cached PC
  } else {
    for (int r = 0; r <= 15; ++r) ArmIceWriteCoreRegister(r, ArmIce.Regs[r]);
    ArmIceDebugBus(kArmNop);
    ArmIceDebugBus(kArmNop, 1);
    ArmIceDebugBus(0xEAFFFFFC, 0, 2);  // B . - 8: the core resumes at the cached PC
  }
  JtagAccess.JtagGotoState(kRunTestIdle);
  ArmIce.IceState = 0;
  return true;
}

bool ArmIceStep() {
  if (ArmIce.IceState == 0 || !ArmIce.RegistersRead) return false;
  const bool Thumb = ArmIce.Regs[16] & 0x20;
  // Unit 0 compares the PC only to drive RANGE; unit 1 stops at any fetch outside it.
  SetUnit(0, ArmIce.Regs[15], Thumb ? 1 : 0, 0, kFetchOnlyMask);
  SetUnit(1, 0, 0xFFFFFFFF, kWatchEnable, kFetchOutsideRangeMask);
  const uint32_t From = ArmIce.Regs[15];
  ArmIceRestart();
  const bool Stopped = ArmIceWaitDebugAck();
  WriteIce(kIceWp0Address + 4, 0);
  WriteIce(kIceWp1Address + 4, 0);
  if (Stopped) return ArmIceEnterDebug();
  // A target the probe no longer reaches gave no answer at all: run control says so.
  if (ProbeLinkOk.load() == 0) return false;
  // The core did not come back (an instruction that branches to itself never fetches from
  // elsewhere, an instruction that waits): it is not left running behind a step.
  const bool Read = ArmIceEnterDebug();
  if (Read)
    ZvPrint("Step at %08X: the CPU did not stop within %u ms; it was halted at %08X.\n", From,
            unsigned(kAckWaitMs), ArmIce.Regs[15]);
  else if (ArmIce.IceState == 3)
    ZvPrint("Step at %08X: the CPU did not stop within %u ms; it was halted, its registers not read.\n", From,
            unsigned(kAckWaitMs));
  else
    ZvPrint("Step at %08X: the CPU did not stop within %u ms, nor when it was halted; it runs.\n", From,
            unsigned(kAckWaitMs));
  return false;
}

// ---- memory

uint32_t ArmIceBlockSize(uint32_t Address, uint32_t Length) {
  const int64_t Aligned = (int64_t(Address) + 3) & ~int64_t(3);
  const int64_t Words = (int64_t(Address) + Length - Aligned) / 4;
  return uint32_t(std::clamp<int64_t>(Words, 1, 14));
}

namespace {
// The CPSR that a transfer's abort is told against: the one of the stop, or, where the stop's
// registers could not be read, the core's own read before the transfer (TransferCpsrRead
// false when that read failed too).
uint32_t TransferCpsr = 0;
bool TransferCpsrRead = false;
void BeginTransfer() {
  const ProbeCallWatch Watch;
  TransferCpsr = ArmIce.RegistersRead ? ArmIce.Regs[16] : ArmIceReadCoreRegister(16);
  TransferCpsrRead = !Watch.Failed();
}
}  // namespace

bool ArmIceTransferAborted() {
  // A mode that is not known tells no abort, and is written nowhere: the transfer failed.
  if (!ArmIce.RegistersRead && !TransferCpsrRead) return true;
  const uint32_t Cpsr = ArmIceReadCoreRegister(16);
  const uint32_t Stopped = ArmIce.RegistersRead ? ArmIce.Regs[16] : TransferCpsr;
  if ((Cpsr & 0x1F) == (Stopped & 0x1F)) return false;
  // The transfers after the abort ran in Abort mode with its own R13 and R14: both go back to
  // what the core held when it stopped (where they were read), then the mode it stopped in.
  if (ArmIce.RegistersRead) {
    ArmIceWriteCoreRegister(13, ArmIce.Banks[kAbortBank][13]);
    ArmIceWriteCoreRegister(14, ArmIce.Banks[kAbortBank][14]);
  }
  WriteCpsr(Stopped & ~0x20u);
  return true;
}

bool ArmIceReadMemory(uint32_t Address, uint8_t* Buffer, uint32_t Length) {
  if (ArmIce.IceState == 0) return false;
  if (Length == 0) return true;
  BeginTransfer();
  const uint32_t Words = ArmIceBlockSize(Address, Length);
  const uint32_t List = RegisterList(Words);
  ArmIce.ReadPointer = Address;
  uint32_t Done = 0;
  ArmIceWriteCoreRegister(6, ArmIce.ReadPointer);
  while ((ArmIce.ReadPointer & 3) && Done < Length) Buffer[Done++] = ReadByte();
  while (Length - Done >= Words * 4) {
    ArmIceWriteCoreRegister(0, ArmIce.ReadPointer);
    ArmIceDebugBus(kArmNop, 1);
    ArmIceDebugBus(0xE8B00000 | List, 0, 1);  // LDMIA R0!, {list} at system speed
    ArmIceDebugBus(0xE8800000 | List);        // STMIA R0, {list}
    ArmIceDebugBus(kArmNop);
    ArmIceDebugBus(kArmNop);
    for (uint32_t w = 0; w < Words; ++w, Done += 4) PutWord(Buffer + Done, ArmIceDebugBus(kArmNop));
    ArmIce.ReadPointer += Words * 4;
  }
  if (Done < Length) ArmIceWriteCoreRegister(6, ArmIce.ReadPointer);
  while (Done < Length) Buffer[Done++] = ReadByte();
  return !ArmIceTransferAborted();
}

bool ArmIceWriteMemory(uint32_t Address, const uint8_t* Data, uint32_t Length) {
  if (ArmIce.IceState == 0) return false;
  if (Length == 0) return true;
  BeginTransfer();
  const uint32_t Words = ArmIceBlockSize(Address, Length);
  const uint32_t List = RegisterList(Words);
  ArmIce.WritePointer = Address;
  uint32_t Done = 0;
  while ((ArmIce.WritePointer & 3) && Done < Length) WriteByte(Data[Done++]);
  while (Length - Done >= Words * 4) {
    ArmIceWriteCoreRegister(0, ArmIce.WritePointer);
    ArmIceDebugBus(0xE8900000 | List);  // LDMIA R0, {list}
    ArmIceDebugBus(kArmNop);
    ArmIceDebugBus(kArmNop);
    for (uint32_t w = 0; w < Words; ++w, Done += 4) ArmIceDebugBus(GetWord(Data + Done));
    ArmIceDebugBus(kArmNop, 1);
    ArmIceDebugBus(0xE8A00000 | List, 0, 1);  // STMIA R0!, {list} at system speed
    ArmIce.WritePointer += Words * 4;
  }
  if (Done < Length) ArmIceWriteCoreRegister(4, ArmIce.WritePointer);
  while (Done < Length) WriteByte(Data[Done++]);
  return !ArmIceTransferAborted();
}

// ---- breakpoints

uint32_t LoadArmIceBreakpoints() {
  uint32_t Count = 0;
  int Unit = 0;
  // Two units: a step's own breakpoints take them first (the step the user asks for now
  // ends there); the user's take what is left.
  std::vector<BptEntry*> Order;
  for (const bool Temporary : {true, false})
    for (uint32_t i = 0; i < BptTable.Count; ++i)
      if ((BptTable.Entries[i].Type >= kBptStep1) == Temporary) Order.push_back(&BptTable.Entries[i]);
  for (BptEntry* Entry : Order) {
    BptEntry& e = *Entry;
    if (!e.Enabled || !e.Resolved || e.Space != 1 || !IsCodeBreakpoint(e.Type)) continue;
    // The core would stop at once at a breakpoint where it stands.
    if (ArmIce.IceState != 0 && e.Address == ArmIce.Regs[15]) continue;
    ++Count;
    if (Unit < 2) {
      SetUnit(Unit++, e.Address, 1, kWatchEnable, kFetchOnlyMask);
      e.Loaded = 1;
    } else {
      e.NotSet = kBptNotSetNoComparator;
      char Where[64];
      SdbLocation Location(e.Space, e.Address);
      SdbFormatLocation(Where, &Location, false);
      ZvPrintHtml("<font color=red>WARNING</font>: Cannot load EmbeddedICE breakpoint at %s.<br>",
                  ZvHtmlEscape(Where).c_str());
    }
  }
  for (; Unit < 2; ++Unit) WriteIce((Unit ? kIceWp1Address : kIceWp0Address) + 4, 0);
  return Count;
}

void UnloadArmIceBreakpoints() {
  WriteIce(kIceWp0Address + 4, 0);
  WriteIce(kIceWp1Address + 4, 0);
  for (uint32_t i = 0; i < BptTable.Count; ++i) BptTable.Entries[i].Loaded = 0;
}

// ---- commands

std::vector<std::string> ArmIceRegisterLines() {
  std::vector<std::string> Lines;
  for (int i = 0; i < 17; ++i) {
    char Line[40];
    std::snprintf(Line, sizeof Line, "%02X %s: %08X", kArmIceRows[i].Address, kArmIceRows[i].Name, ArmIceRead(i));
    Lines.push_back(Line);
  }
  return Lines;
}

void ShowArmIceRegisters() {
  if (!ArmIceViews.CreateView || !ArmIceViews.CreateView("EmbeddedICE", 28, 18, ArmIceRegisterLines))
    ZvPrint("ViewCreate failed.\n");
}

void WriteArmIceRegister(uint32_t Address, uint32_t Value) {
  ZvPrint("Write EmbeddedICE register 0x%X:\n", Address);
  const int Row = ArmIceRowOf(Address);
  if (Row < 0) {
    ZvPrint("Invalid register index.\n");
    return;
  }
  WriteIce(Row, Value);
  ArmIceAccess(Row, 0, 0);
  const uint32_t Back = ArmIceAccess(Row, 0, 0);
  ZvPrint("%02X %s: Write 0x%X, read back 0x%X.\n", Address, kArmIceRows[Row].Name, Value, Back);
}

// The CPSR write the register window and the name command use.
bool ArmIceWriteCpsr(uint32_t Value) {
  if (!ArmIce.RegistersRead) return false;
  // A new mode brings its own banked registers (R8-R14 in FIQ mode, R13 and R14 in the
  // others): the old mode's go back from the cache first (the memory transfers ran through
  // them), and the new mode's are read into it, for the window and for the restart, which
  // writes R0-R15 back from the cache.
  const bool NewMode = ((Value ^ ArmIce.Regs[16]) & 0x1F) != 0;
  if (NewMode)
    for (int r = 1; r <= 14; ++r) ArmIceWriteCoreRegister(r, ArmIce.Regs[r]);
  // The core stays in ARM state while in debug state: the T bit is the program's, kept in
  // the cache.
  WriteCpsr(Value & ~0x20u);
  if (NewMode)
    for (int r = 8; r <= 14; ++r) ArmIce.Regs[r] = ArmIceReadCoreRegister(r);
  ArmIce.Regs[16] = Value;
  return true;
}
