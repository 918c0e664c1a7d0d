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

struct MipsDisasmContext {
  // Tracked values of r0..r31 (read and updated); null: all read as 0, nothing kept.
  uint32_t* Regs = nullptr;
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

// The name of a CP0 register by number and select ("Status", "EBase" ...), else
// "CP0(%u,%u)" in a static buffer the next call overwrites.
const char* MipsCp0Name(uint32_t Reg, uint32_t Sel);
// The name of a microMIPS major opcode (0..63) as the fallback texts show it.
const char* MicroMipsMajorName(uint32_t Major);
// The name of a PREF hint, else "%u" in a static buffer.
const char* MipsPrefHintName(uint32_t Hint);
