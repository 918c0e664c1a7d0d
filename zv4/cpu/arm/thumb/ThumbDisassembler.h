#pragma once
// Thumb/Thumb-2 disassembler of the Cortex-M module (ARMv7-M with the ARMv6-M subset and
// the DSP extension's multiplies and extends).
//
// One instruction is decoded at a time, without IT-block state: instructions inside an IT
// block are shown without a condition suffix, and the 16-bit data-processing forms always
// show their flag-setting names ("adds", "movs" ...). Besides the text, the decoder fills a
// decode record (ThumbDecode) that the stepping code reads to find the successors of an
// instruction.
#include <cstdint>
#include <functional>

// Classification codes (ThumbDecode::Kind). An encoding that is not decoded leaves Kind at
// its cleared value, 0.
enum ThumbKind : uint32_t {
  kThumbNone = 0,
  kThumbData = 1,           // .word, .short, .byte inside a "$d" range
  kThumbLiteralLoad = 2,    // 16-bit LDR from a PC-relative literal
  kThumbLoadStore = 3,      // loads and stores (single, multiple, dual, exclusive), RFE, SRS
  kThumbDataProc = 4,       // data processing, multiplies, extends, hints, barriers, UDF
  kThumbCps = 5,
  kThumbMsr = 6,
  kThumbMrs = 7,
  kThumbBkpt = 8,
  kThumbPush = 9,           // 16-bit PUSH
  kThumbPop = 10,           // 16-bit POP
  kThumbBranch = 11,        // B, B<cond>, B.W, B<cond>.W, a load whose destination is PC
  kThumbBx = 12,
  kThumbBl = 13,
  kThumbBlx = 14,           // BLX (register)
  kThumbIt = 15,
  kThumbCbz = 16,           // CBZ, CBNZ
  kThumbTbb = 17,
  kThumbTbh = 18,
};

// ThumbDecode::Flags
enum ThumbFlag : uint8_t {
  kThumbWritesPc = 0x01,    // the instruction writes PC other than as a direct branch:
                            // MOV/ADD PC (16-bit), LDR PC, LDM or POP with PC in the list
  kThumbFromMemory = 0x02,  // the new PC (kThumbWritesPc) is loaded from memory
  kThumbWriteback = 0x04,   // the base register is updated (pre-indexed "!", LDM/STM "!")
  kThumbPostIndexed = 0x08, // the access uses the base alone; Offset is added afterwards
  kThumbDecrement = 0x10,   // LDMDB/STMDB: the block ends below the base register
};

// The decode record. The caller clears it (value-initialises it) before each call.
struct ThumbDecode {
  uint32_t Address;  // address of the instruction
  uint32_t Opcode;   // 16-bit: the halfword; 32-bit: first halfword << 16 | second halfword
  uint32_t Kind;     // ThumbKind
  uint8_t Length;    // 2 or 4 (data directives: 1, 2 or 4)
  uint8_t Cond;      // condition 0..13 of a conditional branch; 0xFF when none
  uint8_t Reg;       // register of a branch or call through a register (BX, BLX); 0xFF none
  uint32_t RegList;  // register list of PUSH, POP, LDM and STM: bit n = register n
  uint32_t Target;   // address of a branch, call, CBZ/CBNZ, ADR or PC-relative load; 0 none

  // For stepping over instructions that change PC indirectly, and for IT blocks:
  uint8_t Flags;     // ThumbFlag bits
  uint8_t BaseReg;   // Rn of a load or store (LDM, STM, TBB, TBH included); for ADD PC, Rm:
                     // 15; 0xFF when none
  uint8_t IndexReg;  // Rm of a register-offset load, TBB/TBH, or the source of MOV/ADD PC,
                     // Rm; 0xFF when none
  uint8_t Shift;     // left shift of IndexReg (register-offset loads; 1 for TBH)
  int32_t Offset;    // signed immediate offset of a load or store
  uint8_t ItCond;    // IT: first condition
  uint8_t ItMask;    // IT: the mask (bits 3..0); 0 for any other instruction
};

// Number of instructions an IT instruction makes conditional (1 to 4); 0 for a record
// that is not an IT instruction.
int ThumbItBlockSize(const ThumbDecode& Record);

// The buffer size the callers give to DisassembleThumb; the text never exceeds it.
constexpr int kThumbTextSize = 256;

// Decodes the instruction at Bytes (at least 4 bytes, little-endian halfwords) that lies
// at Address in Space. Writes the text (at most kThumbTextSize bytes with the terminator)
// and stores the length in *Length (when given) and returns it. Never fails: bytes that
// match no decoded encoding give a fallback text beginning with "?".
uint8_t DisassembleThumb(ThumbDecode* Record, char* Text, int Space, uint32_t Address,
                         const uint8_t* Bytes, uint16_t* Length);

// The symbolic form of a code address: "<name+0x1c>", "<name>", or "<>" when no symbol
// covers it. Returns the length written (Text needs 80 bytes).
int FormatBranchTarget(char* Text, uint32_t Address);

// Special-register name of MSR/MRS by SYSm; "0x%x" (a static buffer) for unknown values.
const char* SpecialRegisterName(uint32_t SYSm);

// What the disassembler asks of the rest of the debugger. An empty entry means: no
// symbols, no data ranges in code, nothing readable.
struct ThumbCodeInfo {
  uint32_t Kind;   // 1 Thumb code ("$t"), 7 data ("$d")
  uint32_t Start;
  uint32_t Size;
};
struct ThumbServices {
  // Symbol covering a code address: writes the name (at most 60 characters) and the
  // offset into it; leaves Name empty when there is none.
  std::function<void(char* Name, uint32_t Address, uint32_t* Offset)> SymbolAt;
  // The code-info record holding (Space, Address), from the ELF mapping symbols.
  std::function<bool(int Space, uint32_t Address, ThumbCodeInfo* Out)> FindCodeInfo;
  // A word of code memory (a literal) with the read's verdict: false (and *Value untouched)
  // where it could not be read; the literal's comment then shows "??".
  std::function<bool(uint32_t Address, uint32_t* Value)> ReadCodeWord;
};
// Installs the services (replaces all three entries); a default-constructed value
// removes them.
void SetThumbServices(ThumbServices Services);
