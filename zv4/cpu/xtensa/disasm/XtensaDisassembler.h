#pragma once
// Xtensa disassembler of the Xtensa module: the core instruction set in its 24-bit and
// 16-bit ("narrow", ".n") formats with the windowed-register, loop, MUL16/MUL32, NSA,
// boolean, MMU and exception-register instructions, the 64-bit wide branches (".w18") and
// three HiFi audio-engine instructions; other HiFi and MAC16 slots are only marked
// ("(ae_24)", "(ae_64)").
//
// A decode fills an instruction record (XtensaInsn) with a mnemonic and up to four typed
// operands; the format step writes them. Plain C++: no Qt, no target layer, so that zvtool
// links it alone. Symbols, the LITBASE and a0 of the CPU module's register snapshot and the
// target reads come through SetXtensaDisasmServices.
#include <cstdint>
#include <functional>

// Operand kinds (XtensaOperand::Kind); 0 = absent.
enum XtensaOperandKind : uint8_t {
  kXtNone = 0,
  kXtReg1 = 1, kXtReg2 = 2, kXtReg3 = 3,  // address register "a%u"
  kXtUnsigned = 4,       // "%u"
  kXtSigned = 5,         // "%d"
  kXtFrame = 6,          // ENTRY frame size: the field times 8, "%u"
  kXtLiteral = 7,        // L32R: "@0x%X" and, with a reader, "=" and the literal's value form
  kXtAbsolute = 8,       // loop end, beqz.n/bnez.n target: value form, not a transfer target
  kXtSpecialReg = 9,     // special-register name in lower case
  kXtCallTarget = 10,    // call0..call12
  kXtOffset18 = 11,      // j, wide branches
  kXtB4Const = 12,       // "%d" of B4CONST
  kXtB4ConstU = 13,      // "%u" of B4CONSTU
  kXtOffset12 = 14,      // beqz, bnez, bltz, bgez
  kXtOffset8 = 15,       // two-register and immediate branches
  kXtHifiReg = 16,       // "aed%u"
  kXtHex = 17,           // "0x%X"
  kXtMacReg = 18,        // "m%u"
  kXtNegWordOffset = 19, // L32E/S32E: (field - 16) x 4, "%d"
};

struct XtensaOperand {
  uint8_t Kind;
  uint32_t Raw;    // the field as encoded
  uint32_t Value;  // what stepping and call-target lookups see
};

// The record of one decode.
struct XtensaInsn {
  uint32_t Address;
  uint32_t Word0, Word1;  // the first two little-endian words; the instruction starts at
                          // the low byte of Word0
  uint8_t Format;         // encoding family (decoder-internal)
  uint8_t Length;         // 2, 3 or 8
  uint32_t SymbolValue;   // last operand value for which a symbol was found; 0 none
  const char* Mnemonic;   // null when the decode wrote a fallback text
  XtensaOperand Op[4];
  // Reader for literal loads (target memory, or the loaded program image); empty: none.
  std::function<bool(uint32_t Address, uint8_t* Buffer, uint32_t Length)> ReadMemory;
};

// What the disassembler asks of the rest of the debugger. Empty entries: no symbols,
// LITBASE 0, a0 0, no target reads.
struct XtensaDisasmServices {
  // The symbol holding Value: its name (at most 60 characters) and the offset into it;
  // false when none.
  std::function<bool(uint32_t Value, char* Name, uint32_t* Offset)> SymbolAt;
  std::function<uint32_t()> Litbase;  // LITBASE of the register snapshot
  std::function<uint32_t()> A0;       // AR0 of the register snapshot
  std::function<bool(uint32_t Address, uint8_t* Buffer, uint32_t Length)> ReadTarget;
  // The distance from Address to the next symbol that starts above it; 0 when none. Where
  // the program's symbols are known, a symbol ends fill, and the words between the fill
  // behind a jump or return and the next symbol are a literal pool unless they are code.
  std::function<uint32_t(uint32_t Address)> DistanceToSymbol;
};
void SetXtensaDisasmServices(XtensaDisasmServices Services);

// The buffer size callers give; the text never exceeds it.
constexpr int kXtensaTextSize = 256;

// The CpuDisassemble slot: a fresh record reading target memory (ReadTarget), then
// XtensaFormatInsn. Bytes holds at least 8 bytes.
void XtensaDisassemble(char* Text, int Space, uint32_t Address, const uint8_t* Bytes,
                       uint16_t* Length);
// The filler rule, the decode, the text.
void XtensaFormatInsn(XtensaInsn* Insn, char* Text, uint32_t Address, const uint8_t* Bytes,
                      uint16_t* Length);
// Fills the record (Address, Word0, Word1 set by the caller) or writes a fallback text.
void XtensaDecode(char* Text, XtensaInsn* Insn);
// "0x%X " and, when a symbol holds Value, "<name+0xN>" or "<name>"; a found symbol sets
// Insn->SymbolValue (when Insn is given). Returns the length written.
int XtensaFormatValue(char* Text, int Size, uint32_t Value, XtensaInsn* Insn);

// Decoder state kept between calls.
struct XtensaDecoderState {
  uint32_t Target;   // control-transfer target of the last decode; 0 none
  uint32_t End;      // address just past the last decoded instruction
  uint16_t Length;   // last length
  bool FlowEnds;     // the last instruction never falls through (a jump, a return)
  bool Returned;     // ... and was a return (the end of a function, mostly)
  uint32_t LiteralStart, LiteralEnd;  // the literal pool found behind the last jump or
                                      // return: its first word and the symbol behind it
};
const XtensaDecoderState& XtensaLastDecode();
void ResetXtensaDecoderState();

// B4CONST and B4CONSTU tables of the branch-immediate forms.
extern const int32_t kXtensaB4Const[16];
extern const uint32_t kXtensaB4ConstU[16];
