#pragma once
// What the disassembly window lists around one address: the header lines of the modules
// and symbols that the code belongs to and one line per instruction, decoded by the CPU
// module from target memory; the texts of those lines and the breakpoint marks. Plain
// functions, so that tests read a listing without a window. GUI thread only.
#include <QString>
#include <cstdint>
#include <vector>

#include "Sdb.h"
#include "TargetTypes.h"

struct BptEntry;

// Bits of ZvPreferences.Flags that the window and the disassemblers share.
enum : uint32_t {
  kPrefAsmShowAddresses = 0x4,
  kPrefAsmShowCodeBytes = 0x8,
  kPrefAsmFollowFocus = 0x10,
  kPrefAsmShowMacros = 0x4000,
  kPrefAsmShowRegNames = 0x1000000,
};

// Marks of a line.
enum : uint32_t {
  kAsmMarkPc = 0x1,
  kAsmMarkBpt = 0x2,
  kAsmMarkBptDisabled = 0x4,
  kAsmMarkProfileStart = 0x8,
  kAsmMarkProfileEnd = 0x10,
};

constexpr int kAsmTextSize = 262;
// The text of a line whose bytes the target did not give (a read that failed, a space the CPU
// lacks): they are never decoded as instructions.
constexpr const char* kAsmNotReadText = "??";

struct AsmLine {
  enum LineKind { ModuleLine, SymbolLine, StatementLine };
  LineKind Kind = StatementLine;
  CpuLocation Location{0, 0};
  SdbModule* Module = nullptr;  // Module lines
  SdbSymbol* Symbol = nullptr;  // Symbol lines
  uint16_t Length = 0;          // Statement lines: code bytes shown (at most 8)
  uint8_t Code[8] = {};
  char Text[kAsmTextSize] = {};  // the CPU module's text (mnemonic, a tab, operands)
};

struct AsmListing {
  std::vector<AsmLine> Lines;
  CpuLocation Top{0, 0};     // the first location; (0, 0) when nothing is listed
  CpuLocation Bottom{0, 0};  // the last byte covered
  int Shown = -1;            // the statement line at the requested address, or -1
};

// Locations in order: space as a signed number, then address.
inline bool AsmBefore(const CpuLocation& A, const CpuLocation& B) {
  return A.Space != B.Space ? A.Space < B.Space : A.Address < B.Address;
}
inline bool AsmSame(const CpuLocation& A, const CpuLocation& B) {
  return A.Space == B.Space && A.Address == B.Address;
}
inline bool AsmInRange(const AsmListing& L, CpuLocation At) {
  return !AsmBefore(At, L.Top) && !AsmBefore(L.Bottom, At) && !(L.Top.Space == 0 && L.Bottom.Space == 0);
}

// The listing around Around (at least 128 bytes; from the symbol's start when Around lies
// less than 256 bytes into it). Flags: ZvPreferences.Flags (Show Assembler Macros).
AsmListing BuildAsmListing(CpuLocation Around, uint32_t Flags);
// The bytes the window lists of a symbol at a time: its size, or the distance to the next
// symbol when that is below 4096; 256 without a symbol.
uint32_t AsmSymbolSpan(const SdbIter& It);

// The text of a line as the window shows it (Flags: Show Addresses, Show Code Bytes).
QString AsmLineText(const AsmLine& Line, uint32_t Flags);
// The code-byte column of a statement for a CPU type.
QString AsmCodeBytes(const uint8_t* Code, uint16_t Length, uint32_t Cpu);
// The instruction text: the mnemonic padded to 7 characters, tabs turned into blanks.
QString AsmInstructionText(const char* Text);

// The mark bit that a breakpoint gives its line (0: none; automatic and boot-ROM entries
// and types other than code and profiling give none).
uint32_t AsmBreakpointMark(const BptEntry& Entry);
// The mark icon's resource name for a line's marks.
const char* AsmMarkIcon(uint32_t Marks);
