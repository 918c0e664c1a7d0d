#pragma once
// The CR16C/CR16C+ disassembler: one line of assembler text and the length of the
// instruction at an address, from a table of instruction forms. It also annotates the
// boot headers of the SC14xxx loaders, the entries of the interrupt dispatch table and
// calls through far-call stubs, and puts symbol names in place of addresses (through the
// services below). Qt-free; GUI thread only (it keeps the header state and the call target
// of the last instruction between calls).
#include <cstdint>
#include <functional>
#include <string>

// Text buffers given to Cr16Disassemble hold at least this many bytes.
constexpr size_t kCr16TextSize = 256;

// Decodes the instruction whose bytes (at least 8, memory order) lie at Address; writes
// the text and stores and returns the length in bytes (2 to 8, 1 in boot headers).
uint16_t Cr16Disassemble(char* Text, int Space, uint32_t Address, const uint8_t* Bytes, uint16_t* Length);

// The address of the call or branch target that the last Cr16Disassemble printed as an
// address of 256 or more (0 when none).
uint32_t Cr16LastCallTarget();

// What the disassembler asks of the debugger. Empty entries: no symbols, no dispatch
// table annotation, a CR16C (24-bit addresses).
struct Cr16Services {
  // The name of the symbol that starts exactly at Address; false when there is none.
  std::function<bool(uint32_t Address, std::string* Name)> SymbolAt;
  // The interrupt dispatch table: its base (0: none) and whether entries are 32-bit
  // (CFG bit 8).
  std::function<uint32_t()> IntBase;
  std::function<bool()> ExtendedDispatch;
  // CR16C+: addresses print with 8 digits.
  bool Plus = false;
};
// Installs the services (replaces all of them) and forgets the header state.
void SetCr16Services(Cr16Services Services);
