#pragma once
// "8t" and "8a" on CR16C+ parts: the on-chip trace buffer decoded into a tree and into
// "CR16C_trace.txt", and the instruction cache's administration records beside the flash
// lines they hold. The decoding and the cache lines are plain functions of the values
// read, so that they can be checked without a target. GUI thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The registers the trace view reads (through the program's symbols).
struct Cr16cTraceRegs {
  uint16_t Cache = 0;  // CACHE_CTRL_REG (0 when the symbol is missing)
  uint16_t Control = 0, Status = 0, Start0 = 0, Len0 = 0, Start1 = 0, Len1 = 0;
};

// One decoded record: the tree's columns and the file line.
struct Cr16cTraceRow {
  uint32_t Index = 0;
  uint32_t Record = 0;
  bool HasExtension = false;
  uint32_t Extension = 0;
  std::string Type, Address, Data, Symbol;
  std::string AddressColumn;  // the tree's address column when it differs from Address
  std::string TypeColumn;     // the tree's type column when it differs from Type
  bool SymbolSlot = false;    // the text ends in a blank and the symbol (which may be empty)
  bool IsPc = false;
  uint32_t PcAddress = 0, Count = 0;  // PC rows: the address and the next PC row's count
  std::string Text() const;           // the decoded text of the file line
  std::string FileLine() const;       // without the line end
};

// Symbol and offset of the loaded program at an address ("" when none).
using Cr16cSymbolFn = std::function<std::string(uint32_t Address)>;

// Bytes of the cache administration RAM by the size field of CACHE_CTRL_REG (bits 0..2):
// 4 gives 512, 5 gives 1024, 6 gives 2048, any other value 0.
uint32_t Cr16cCacheAdminBytes(uint16_t CacheCtrl);
// Bytes of the trace buffer by TRACE_CTRL_REG bits 0..2 (2..6: 256..4096; else 0).
uint32_t Cr16cTraceBytes(uint16_t TraceCtrl);
// Where the buffer lies: directly below the cache administration RAM, which ends at 0xA000.
uint32_t Cr16cTraceBufferAddress(const Cr16cTraceRegs& Regs);

// Decodes the records of the buffer (Records.size() = trace bytes / 4), oldest first.
std::vector<Cr16cTraceRow> DecodeCr16cTrace(const Cr16cTraceRegs& Regs, const std::vector<uint32_t>& Records,
                                            const Cr16cSymbolFn& Symbol);
// The lines of "CR16C_trace.txt" (without line ends): the title, the ranges, the records.
std::vector<std::string> Cr16cTraceFileLines(const Cr16cTraceRegs& Regs, const std::vector<Cr16cTraceRow>& Rows,
                                             const std::string& FirstText, const std::string& LastText);

// The cache view's lines for the administration image (records of 16 bits), with the
// records marked changed against the kept image.
struct Cr16cCacheLayout {
  int32_t Space = 1;
  uint32_t AdminAddress = 0, AdminBytes = 0, DataAddress = 0, DataBytes = 0;
};
Cr16cCacheLayout Cr16cCacheLayoutFor(uint32_t AdminBytes, uint32_t CacheEnd);
// Line of record I with value V; Changed marks it; Symbol: the text at the tag address;
// Location: the formatted tag address (as the mismatch warning shows it).
std::string Cr16cCacheLine(const Cr16cCacheLayout& L, uint32_t I, uint16_t V, bool Changed, const Cr16cSymbolFn& Symbol,
                           const Cr16cSymbolFn& Location);
uint32_t Cr16cCacheTag(uint32_t I, uint16_t V);
// The line of record I that could not be read: its address and cache line, no value
// ("[????]") and "(not read)".
std::string Cr16cCacheUnreadLine(const Cr16cCacheLayout& L, uint32_t I);

void DisplayCr16cTraceBuffer();
void DisplayCr16cCache(uint32_t Address, uint32_t Size);
