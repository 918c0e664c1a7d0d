#pragma once
// The EmbeddedICE debug module (debug module 2) of ARM7TDMI and ARM9TDMI cores: all of its
// JTAG traffic goes through JtagAccess (JtagGotoState, JtagShift). It selects scan chains,
// reads and writes the EmbeddedICE registers on chain 2, feeds ARM and Thumb instructions
// through the debug bus (chain 1) to halt and restart the core and to read and write its
// registers and memory, keeps the register cache of the last halt, loads the code
// breakpoints into the two watchpoint units and steps with them. GUI thread only; the
// sequences must not interleave with other JTAG users.
#include <cstdint>
#include <string>
#include <vector>

// EmbeddedICE register rows: the address byte and the name padded with dots.
struct ArmIceRow {
  uint8_t Address;
  char Name[15];
};
extern const ArmIceRow kArmIceRows[17];
// The row index of a register address; -1 when no row has it.
int ArmIceRowOf(uint32_t Address);
// Row indexes used by the module.
enum ArmIceIndex : int {
  kIceDebugControl = 0, kIceDebugStatus = 1, kIceVectorCatch = 2, kIceDccControl = 3, kIceDccData = 4,
  kIceWp0Address = 5, kIceWp1Address = 11,  // then address mask, data value, data mask, control value, control mask
};

// The access state.
struct ArmIceStateRecord {
  int CurrentIr;
  int CurrentChain;
  uint32_t SelectLength;   // 4 ARM7TDMI, 5 ARM9TDMI
  uint32_t Chain1Length;   // 33 or 67
  uint32_t IceVersion;
  uint32_t IceState;       // 0 running, 3 halted
  uint32_t Regs[17];       // R0-R15 and the CPSR of the current mode
  uint32_t Banks[7][17];   // USR, FIQ, IRQ, SVC, ABT, UND, SYS
  uint32_t ReadPointer, WritePointer;
  // Whether Regs and Banks hold what the core held at its last stop: every scan of the
  // stop's register read answered. Nothing of a cache that was not read goes into the core.
  bool RegistersRead;
};
extern ArmIceStateRecord ArmIce;
extern const uint32_t kArmModes[7];  // 16, 17, 18, 19, 23, 27, 31

constexpr uint32_t kArmNop = 0xE1A00000;

// The connect routine of debug module 2: true when the target was identified.
bool ConnectArmIce();

// JTAG access.
void ArmIceSelectChain(uint8_t Chain);
uint32_t ArmIceAccess(int Index, uint32_t Value, uint8_t Write);
// Two accesses of a row: the register's value.
uint32_t ArmIceRead(int Index);
// Mode 0 debug speed; 1 system speed (waits for DBGACK again); 2 leave debug state.
uint32_t ArmIceDebugBus(uint32_t Instruction, uint8_t Breakpt = 0, uint8_t Mode = 0, uint8_t* BreakOut = nullptr);
bool ArmIceWaitDebugAck();
void ArmIceWriteCoreRegister(int Reg, uint32_t Value);
// What the core holds now in R0 to R14, or the CPSR as 16 (R0 is put back from the cache
// when the cache was read).
uint32_t ArmIceReadCoreRegister(int Reg);

// Halt (false when DBGACK does not come within 50 ms), then the pipeline flushed and the
// register read; RegistersRead says whether every scan of both answered.
bool ArmIceEnterDebug();
// The register read into the cache: RegistersRead set when every scan of it answered.
bool ArmIceReadCoreRegisters();
// The core's registers read again where the stop's read failed (RegistersRead), for a reset,
// which keeps nothing of the program's: the cache then holds what the core holds now (its PC
// is no stop address: the pipeline has moved since). True when the cache is read.
bool ArmIceReadRegistersForReset();
// Why the halted core must not be started (run, step, the run after a reset): null when it
// may. A cache that was not read is never written back into the core.
const char* ArmIceStartRefusal();
// R0-R15 and the CPSR back from the cache, then the core runs on. False, with nothing
// written and the core halted, when the cache was not read.
bool ArmIceRestart();
// One instruction: the two watchpoint units stop the core at the first fetch away from
// the cached PC; false when it did not stop within 50 ms (then it is halted, and one line
// says where), or was not started (the cache was not read).
bool ArmIceStep();
// Writes the CPSR through R0 and MSR (R0 is put back; the core keeps ARM state, the T bit
// goes to the cache only), and the cache. False, nothing written, when the cache was not
// read (a new mode writes the old mode's registers back from it).
bool ArmIceWriteCpsr(uint32_t Value);
// True while the core runs (DBGACK clear).
bool ArmIceIsRunning();

// Memory through the core (nothing while it runs: false). An access at system speed that
// nothing on the bus answers makes the core take the data abort (Abort mode); after each
// transfer the CPSR is read, and a transfer the core aborted puts the core back into the
// mode it stopped in (with Abort mode's R13 and R14 as they were; its SPSR keeps the
// abort's) and answers false. (A core stopped in Abort mode shows no such change.) Where the
// stop's registers could not be read, the mode is the one read before the transfer, and no
// R13 or R14 goes back; a transfer whose mode could not be read either fails.
[[nodiscard]] bool ArmIceReadMemory(uint32_t Address, uint8_t* Buffer, uint32_t Length);
bool ArmIceWriteMemory(uint32_t Address, const uint8_t* Data, uint32_t Length);
// After a transfer: true when the core took a data abort during it, and then back as above.
bool ArmIceTransferAborted();
// The block geometry: words of one block transfer (1..14) for a transfer at Address.
uint32_t ArmIceBlockSize(uint32_t Address, uint32_t Length);

// The breakpoint table's code breakpoints in the watchpoint units; the count considered.
uint32_t LoadArmIceBreakpoints();
void UnloadArmIceBreakpoints();

// "!eice": the view's 17 lines "%02X %s: %08X"; ShowArmIceRegisters opens the view.
std::vector<std::string> ArmIceRegisterLines();
void ShowArmIceRegisters();
// "!eicer Address Value".
void WriteArmIceRegister(uint32_t Address, uint32_t Value);

// The window layer fills this: a refreshing view of Columns x Lines titled Title whose
// every refresh writes Fill()'s lines from line 0; false when none could be made.
struct ArmIceViewHooks {
  bool (*CreateView)(const char* Title, uint32_t Columns, uint32_t Lines,
                     std::vector<std::string> (*Fill)());
};
extern ArmIceViewHooks ArmIceViews;
