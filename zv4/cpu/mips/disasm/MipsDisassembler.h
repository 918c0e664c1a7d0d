#pragma once
// The MIPS disassemblers of the MIPS module: MIPS32 Release 2 (one 32-bit word) and
// microMIPS32 (16- and 32-bit instructions). One instruction at a time into text; the
// decoders read and update the tracked register values of the context (lui/addiu/ori
// sequences build addresses that later loads, stores and jumps are annotated with) and
// leave the branch target of the instruction in MipsBranchTarget for stepping.
//
// Plain C++: no Qt, no target layer, so that zvtool links it alone.
#include <cstdint>

// The buffer size the callers give; the text never exceeds it.
constexpr int kMipsTextSize = 256;

// What a listing knows of the tracked values, kept beside them from one instruction to the
// next. Only lui, addi, addiu, ori and xori of known values are followed; every other write
// of a register (a load, an arithmetic or logical result, a move, a link register, a CP0
// read) ends what is known of it, and a call ends the registers the called function may
// change (at, v0-v1, a0-a3, t0-t9, ra) once its delay slot has run. An address computed
// from a register not known is annotated with nothing.
struct MipsTracking {
  uint32_t Known = 0xFFFFFFFFu;  // bit n: the tracked value of register n is its value
  uint32_t EndAfterSlot = 0;     // the registers a call ends behind its delay slot
  uint32_t Slot = 0;             // the address of that delay slot
};

struct MipsDisasmContext {
  // Tracked values of r0..r31 (read and updated); null: all read as 0, nothing kept.
  uint32_t* Regs = nullptr;
  // Which of them are known (read and updated); null: every one is.
  MipsTracking* Tracking = nullptr;
  // CP0 EPC as last read: the target of eret.
  uint32_t Epc = 0;
  bool ShowRegNames = true;  // "$a0" rather than "$4"
  bool ShowMacros = false;   // lui with addiu/ori as one "la"/"li"
  bool BigEndian = false;    // byte order of the instruction words
  // The symbol covering an address: writes the name (at most 60 characters) and the
  // offset into it; leaves Name empty when there is none. Null: no symbols.
  void (*SymbolAt)(char* Name, uint32_t Address, uint32_t* Offset) = nullptr;
  // True when {Space, Address} lies in code marked microMIPS. Null: never.
  bool (*IsMicroMipsAt)(int Space, uint32_t Address) = nullptr;
};

// The branch, jump or eret target of the last decoded instruction; 0 when it has none.
extern uint32_t MipsBranchTarget;

// Picks the decoder: a word-aligned address outside microMIPS code decodes as MIPS32
// (length 4); any other address (the ISA-mode bit of a PC among them) as microMIPS
// (length 2, 4, or 8 for a macro pair). Bytes: at least 8. Returns the length.
uint16_t MipsDisassemble(const MipsDisasmContext& Ctx, char* Text, int Space, uint32_t Address,
                         const uint8_t* Bytes, uint16_t* Length);
// One MIPS32 instruction (Bytes: 8, the second word is read only for the macro forms).
uint16_t MipsDisassemble32(const MipsDisasmContext& Ctx, char* Text, uint32_t Address,
                           const uint8_t* Bytes);
// One microMIPS instruction (Bytes: 8).
uint16_t MipsDisassembleMicroMips(const MipsDisasmContext& Ctx, char* Text, uint32_t Address,
                                  const uint8_t* Bytes);

// The distance from a return address back to the call that left it: the call and its
// delay slot. Bytes: the 8 bytes in front of the return address. In MIPS32 code 8; in
// microMIPS code the call's length and its slot's, as the call found there says (jal,
// jalr, jalx, bgezal, bltzal 4 + 4; jals, jalrs, bgezals, bltzals 4 + 2; jalr16 2 + 4;
// jalrs16 2 + 2), 0 when no call ends there.
uint16_t MipsCallDistance(const MipsDisasmContext& Ctx, bool MicroMips, const uint8_t* Bytes);
// The call at Bytes (at least 8): the distance from it to its return address, the call and
// its delay slot (MIPS32 8; microMIPS as MipsCallDistance lists them); 0 when it is no call
// (a jump or a branch that does not link, a jalr whose link register is $0).
uint16_t MipsCallLength(const MipsDisasmContext& Ctx, bool MicroMips, const uint8_t* Bytes);

// The name of a CP0 register by number and select ("Status", "EBase" ...), else
// "CP0(%u,%u)" in a static buffer the next call overwrites.
const char* MipsCp0Name(uint32_t Reg, uint32_t Sel);
// The name of a microMIPS major opcode (0..63) as the fallback texts show it.
const char* MicroMipsMajorName(uint32_t Major);
// The name of a PREF hint, else "%u" in a static buffer.
const char* MipsPrefHintName(uint32_t Hint);
