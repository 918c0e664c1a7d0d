#pragma once
// Lookups by location and by type in the loaded symbol files: the symbol or source line
// that holds a location, the names of enumerations, structs and arrays reached through a
// symbol's type, the code bytes of the loaded images and instruction lengths. Plug-ins
// reach several of these through the host table, so their signatures stay as they are.
//
// GUI thread only (the symbol database and the configuration belong to it).
#include <cstdint>
#include <map>
#include <string>

#include "Sdb.h"

// The longest symbol text these lookups give (longer names are cut).
constexpr size_t kSymbolTextMax = 60;

// The symbol that holds a location (the nearest at or below it that is large enough,
// or within 7168 bytes when it has no size or the CPU is Xtensa), and the offset into it.
SdbIter FindSymbolAt(int32_t Kind, uint32_t Value, uint32_t* Offset);
// The distance from a location to the next symbol that starts above it (0 when none).
uint32_t DistanceToNextSymbol(int32_t Kind, uint32_t Value);
// The source-line row at or before a location, within 7168 bytes.
SdbIter FindLineAt(int32_t Kind, uint32_t Value, uint32_t* Offset);
// The row of FindLineAt, unless the location lies past the end of the function that
// holds the row (by its symbol's size): then the first row of the function that holds the
// location (an assembler's prologue without a row of its own; Offset 0), or none when no
// function holds it (code without lines after the program: a loader in RAM). Where the
// row's function has no size, FindLineAt's answer stands.
SdbIter FindCodeLineAt(int32_t Kind, uint32_t Value, uint32_t* Offset);
// The code range of one line of the module's main source; both zero when none.
void FindLineAddressRange(SdbLocation* From, SdbLocation* To, SdbModule* Module, uint16_t Line);
// "name" or "name+0x1C" (at most 60 characters; Buffer holds 61); with OffsetOut the
// name alone and the offset apart. Empty when no symbol holds the location.
void FormatSymbolAt(char* Buffer, int32_t Kind, uint32_t Value, uint32_t* OffsetOut);
// The name of the symbol that starts exactly at the location, cut to 60 characters and
// to Width (when not 0), padded with '.' to Width; Width dots when there is none.
// Buffer (when given) holds max(61, Width + 1) bytes. True when a symbol was found.
bool SymbolNameAt(char* Buffer, int32_t Kind, uint32_t Value, uint32_t Width);
// A global symbol by name, "_" + name, "_A_" + name. Found: 0 none, 1 several, 2 one.
SdbSymbol* FindGlobalSymbol(int* Found, const char* Name);
uint32_t MemberOffset(const char* Symbol, const char* Member);
uint32_t MemberSize(const char* Symbol, const char* Member);

// Enumerations. The enumeration record: Name, Underlying, Count, then Count {Name, Value}.
SdbType* FindEnumOfSymbol(const char* Name, SdbSymbol** SymbolOut);
void LoadEnumNames(std::map<uint16_t, std::string>* Names, const char* Name);
const char* EnumValueName(const SdbSymbol* Symbol, const SdbType* Enumeration, int Value);
SdbType* FindEnumType(SdbDatabase* Database, int32_t Type, int Depth);
// The struct record reached through typedefs, pointers and qualifiers (its Members()),
// or null.
SdbType* FindStructType(const SdbSymbol* Symbol, int32_t Type);
// The first array reached through typedefs, pointers, qualifiers and the members of
// structs whose names do not contain "pad"; null when none within 10 levels.
SdbType* FindArrayInType(const SdbSymbol* Symbol, int32_t Type, int Depth);

// Code bytes of the loaded images.
SdbCode* SdbFirstCode();
const uint8_t* SdbFindCode(int32_t Kind, uint32_t Address, uint32_t* BytesLeft);
bool SdbReadCode(int32_t Kind, uint32_t Address, void* Buffer, uint32_t Length);

bool IsFunctionAt(int32_t Kind, uint32_t Value);
bool GetFunctionInfoAt(int32_t Kind, uint32_t Value, uint32_t* SizeOut);

// Instruction lengths through the CPU module's disassembler (M14K: its successor
// calculation) over the target's memory; 0 when the module cannot tell.
uint16_t InstructionLength(int32_t Kind, uint32_t Value);
uint16_t PrevInstructionLength(int32_t Kind, uint32_t ReturnAddress);
// The start of the instruction that holds the code address (Kind, Value) in *Start: the
// function whose symbol holds it, decoded forward from its start through the CPU module's
// disassembler as the disassembly window lists it, over the target's memory (where a
// patched break instruction reads as the program's bytes). False when that is not known:
// no function's symbol holds the address, no disassembler, a length it cannot tell, bytes
// that could not be read, an address more than 16 KiB into its function.
bool InstructionStartAt(int32_t Kind, uint32_t Value, uint32_t* Start);
