#pragma once
// The CR16 CPU module (CPU types CR16B, CR16C, CR16C+ and M8051EW), normally over the SDI+
// debug module (number 1): it fills CpuHooks (InstallCr16Hooks), writes the register
// window's panel (24 lines of 14 characters) with its bit tool tips, steps by the
// successor rules of the CR16C branches, reads variables in CR16C registers and stack
// slots, and runs two SDI+ health checks with every register refresh. Everything it does on
// the target goes through SdiAccess. Cr16Component.cpp registers it (CpuModule.h). GUI
// thread only.
#include <cstdint>
#include <vector>

#include "CpuHooks.h"
#include "CpuModule.h"
#include "TargetTypes.h"

struct SdbLocation;

// The module's register numbers (16-bit values; 32-bit registers are pairs of halves).
enum Cr16Register : int {
  kCr16R12 = 12, kCr16R13 = 13, kCr16Ra = 14, kCr16Sp = 15, kCr16Cfg = 16, kCr16Psr = 17,
  kCr16IntBaseLo = 18, kCr16IntBaseHi = 19, kCr16IspLo = 20, kCr16IspHi = 21, kCr16UspLo = 22,
  kCr16UspHi = 23, kCr16PcLo = 24, kCr16PcHi = 25, kCr16R12Hi = 26, kCr16R13Hi = 27, kCr16RaHi = 28,
  kCr16SpHi = 29, kCr16Registers = 30,
};

// The software breakpoint: the word 0x00CA (the cr16-elf assembler calls it "excp und";
// its "excp bpt" is 0x00C8). Both are EXCP instructions of 2 bytes.
constexpr uint32_t kCr16BreakOpcode = 0x00CA;

// What the register window shows (one block, invalidated as a whole by a refresh).
struct Cr16Shown {
  uint16_t R[12];
  uint32_t R12, R13, Ra, Sp, Isp, Usp, IntBase, Pc;  // Pc in 16-bit words
  uint16_t Psr, Cfg;
  uint32_t Dgsr;
};
static_assert(sizeof(Cr16Shown) == 64);
extern Cr16Shown Cr16Registers;
// The interrupt table last examined for the compiler anomaly.
extern uint32_t LastIntBaseSeen;

// ---- the CpuHooks slots
void InstallCr16Hooks();
void Cr16Announce();
void Cr16ShowRegisters(int Refresh);
// True while the register lines show the registers as not read: the halted core's register
// read failed at the last look (or there is no SDI+ to read them). Their help says so and a
// double click focuses nothing.
bool Cr16RegistersUnread();
void Cr16RegisterLineActivate(int Line, bool Double);
void Cr16RegisterLineHelp(int Line, char* Html);  // Cr16RegisterHelp.cpp
uint32_t Cr16ReadRegister(int Reg);
void Cr16WriteRegister(int Reg, uint32_t Value);
void Cr16SetRegisterByName(const char* Name, uint32_t Value);
void Cr16DisableInterrupts();
uint32_t Cr16ReadPc();
// Every register of the halted core before a code start (CpuModule::SaveStartState; empty
// while it runs), and their return into the halted core (false when it runs).
std::vector<uint32_t> Cr16SaveStartState();
bool Cr16RestoreStartState(const std::vector<uint32_t>& State);
void Cr16WritePc(int Space, uint32_t Address);
bool Cr16IsRunning();
// Why the core stopped (with the SDI+ module): DGSR's breakpoint bits and the units that
// matched (cleared once read), else a break instruction at the PC, else a PC where no
// instruction can be fetched (a bus fault); otherwise not known.
StopCause Cr16StopCause();
void Cr16Run();
void Cr16Halt();
void Cr16Step();
// CpuDisassemble is the disassembler's Cr16Disassemble (Cr16Disassembler.h).
void Cr16NextPcs(int Space, uint32_t Address, uint16_t Length, uint8_t* Over, CpuLocation* Next,
                 CpuLocation* Target);
CpuLocation Cr16ReturnAddress();
bool Cr16CallTarget(int Space, uint32_t Address, CpuLocation* Out, uint16_t* Length);
uint16_t Cr16BreakLength();
void* Cr16SaveRegisters(uint32_t* Size);
bool Cr16MemoryAccessible();

// ---- further operations
// The call-stack window's stack pointers: {1, SP} and {1, ISP}.
CpuLocation Cr16StackPointer();
CpuLocation Cr16InterruptStackPointer();
// Location kind 4 (CR16C register, debug-information numbering) and kind 2 (stack slot);
// unknown register numbers and other kinds leave Dst alone.
void Cr16ReadLocation(const SdbLocation* Loc, int Offset, uint8_t* Dst, uint32_t Len);
// The register pair n as one 32-bit value: R(n+1):R(n) below 12, R12, R13, RA, SP for 12..15.
uint32_t Cr16RegisterPair(int N);
// "%08X: " and the symbol text of v or of 2v (a word address), whichever lies closer above
// the start of its symbol. Text holds at least 128 bytes.
void FormatCr16Value(uint32_t V, char* Text);
// The core's reset through SDI+: Halt 1 stays halted at the reset vector.
void Cr16ResetTarget(int Halt);
// The check of the interrupt handlers for the compiler's PUSH anomaly (after a halt).
void Cr16CheckInterruptHandlers();
