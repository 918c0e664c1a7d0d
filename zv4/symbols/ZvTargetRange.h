#pragma once
// Checked target ranges: the one way from an address text, or from the numbers of a
// request, to a range of target memory (space, first address, length) that the memory
// writers take. A TargetRange exists only when every check passed:
//   - the whole text was read (no separator, offset, blank or byte left over);
//   - the space is one the connected CPU has: its plain space, the 8051 spaces on an 8051,
//     the loaded image (SDB, read only), or a space a memory area covers (SPI flash ...);
//   - the range stays inside its space: it does not pass MaxAddress, the 16-bit (8-bit)
//     top of an 8051 space, the end of the memory areas of its space, or 4 GiB;
//   - its length is not 0, unless the caller accepts an empty range.
// What refuses a text or a range is one line in Error (without a trailing line feed).
//
// Text forms (no blanks inside an address; a length only where the caller allows one):
//   1234  0x1234             a hexadecimal number in the plain space (at least one digit)
//   CODE:1234  BANK3:12  SPI:1000  SDB:1B4  REL:20   a space prefix before a number
//   main  g_status.count  {main.c}clamp  {fw.elf|main.c}clamp   a symbol (caller's lookup)
//   any of these + a hexadecimal offset ("20000000+10", "main+4")
//   ADDRESS LENGTH           with a hexadecimal length after one or more blanks
//
// This file knows nothing of the configuration or the symbol files: the caller says what
// the target has (RangeTarget). ParseTargetRange and CheckTargetRange (ZvAddressExpr.h)
// fill it from the connected target and are what the rest of the program calls.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "TargetRange.h"

// What the connected target has.
struct RangeTarget {
  uint32_t MaxAddress = 0xFFFFFFFF;  // the highest plain address
  int32_t PlainKind = kRangePlain;   // the kind of plain numbers: 1, or 5 on an 8051
  std::string CpuName;               // in the refusal of a space the CPU lacks
  // Memory areas of spaces other than the plain one (inclusive ranges); a range in such a
  // space must lie in them.
  struct Extent {
    int32_t Kind;
    uint32_t First, Last;
    // Last is the end of the device behind the area (a flash smaller than its area), not
    // the area's own end.
    bool DeviceEnd = false;
  };
  std::vector<Extent> Extents;
  // A symbol's location: 2 found, 1 ambiguous (the candidates were listed: no line in
  // Error), 0 not found (Error may hold a reason). Null: no symbols.
  std::function<int(const std::string& Name, int32_t* Kind, uint32_t* Value, std::string* Error)> Symbol;
  // A relocatable address to a target location; false when there is no mapping. Null: none.
  std::function<bool(int32_t* Kind, uint32_t* Value)> Relocate;
  // Code: the boundary (in bytes: 1, 2 or 4) an instruction at a location of the plain space
  // needs (the CPU's instruction set there). Null: any byte.
  std::function<uint32_t(int32_t Kind, uint32_t Address)> CodeAlignment;
  // Code: the ranges of the plain space the CPU executes nothing from (peripheral and
  // system registers, Execute Never regions).
  std::vector<NoCodeRegion> NoCode;
  // Code: the start of the instruction that holds a location of the plain space, where it
  // is known (true with *Start). Null: not known anywhere.
  std::function<bool(int32_t Kind, uint32_t Address, uint32_t* Start)> InstructionStart;
};

// What the caller accepts.
struct RangeRules {
  uint64_t Length = 1;        // the length when the text gives none
  bool LengthForm = false;    // "ADDRESS LENGTH" is allowed
  bool EmptyAllowed = false;  // a length of 0 is accepted (nothing is done with it)
  bool Write = false;         // the range is written: read-only spaces are refused
};


// Limits of the texts.
constexpr size_t kRangeTextMax = 255;

// The checks above for a range given as numbers (a remote request, a dialog's stored
// range). First may be anything a request can carry; a First past 32 bits is refused.
bool CheckRangeOn(const RangeTarget& Target, int32_t Space, uint64_t First, uint64_t Length, const RangeRules& Rules,
                  TargetRange* Out, std::string* Error);
// Reads Text (all of Text, NUL bytes included) by the forms above and checks the range.
bool ParseRangeOn(const RangeTarget& Target, std::string_view Text, const RangeRules& Rules, TargetRange* Out,
                  std::string* Error);
// A code address (a run or step start, a breakpoint, a PC write): the checks of a range of
// one byte, then the space is one the CPU executes from (its plain space; on an 8051 its
// CODE space and banks), the address lies in none of its NoCode regions, on the
// boundary its instructions need and, where the instruction that holds it is known, at its
// start. Out is the location as a range of one byte.
bool CheckCodeOn(const RangeTarget& Target, int32_t Space, uint64_t Address, TargetRange* Out, std::string* Error);
// The bytes a data breakpoint watches (typed "bd", "br", "bw", one read from "Zv4.ini"):
// the checks of a range of Length bytes (0 counts as 1), then the space is the one the
// CPU's own loads and stores reach, which its comparators watch (its plain space).
bool CheckWatchOn(const RangeTarget& Target, int32_t Space, uint64_t First, uint64_t Length, TargetRange* Out,
                  std::string* Error);
// Reads Text as ParseRangeOn reads an address (no length) and checks it as code.
bool ParseCodeOn(const RangeTarget& Target, std::string_view Text, TargetRange* Out, std::string* Error);
// The text of a location that ParseRangeOn reads back as that location ("20000000",
// "SPI:1000", "CODE:12", "SDB:1B4").
std::string FormatRangeAddress(const RangeTarget& Target, int32_t Space, uint32_t Address);
// The text of a range that ParseRangeOn with Rules reads back as the same range.
std::string FormatRange(const RangeTarget& Target, const TargetRange& Range, const RangeRules& Rules);

// ---- the pieces of the text forms, shared with ParseAddress ------------------------------

// A hexadecimal number: an optional "0x", then at least one digit and nothing else. A value
// past 32 bits is refused too (Value then is 2^32: never the address its low bits name).
bool ReadHexNumber(std::string_view Text, uint64_t* Value);
// "PREFIX:number": true when Text has a known space prefix; then Kind and Value hold the
// location and Valid tells whether the number (and the bank after the prefix's name) read.
// Strict: an 8051 address past its space's top (16 bits; 8 for DATA, IDATA, BIT) is not
// valid; else it is cut to those bits (the plug-in host table's reading).
bool ReadSpacePrefix(std::string_view Text, bool Strict, int32_t* Kind, uint32_t* Value, bool* Valid);
// Adds Offset to a location of a space prefix within its space (8051: its 16-bit or 8-bit
// address; else 32 bits); false when the sum would pass the top.
bool AddOffsetInSpace(int32_t Kind, uint32_t* Value, uint64_t Offset);
