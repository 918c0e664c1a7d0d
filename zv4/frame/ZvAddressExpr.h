#pragma once
// Address expressions and symbol lookups: the one evaluator through which every window,
// command and plug-in turns a typed address into a location, and the few lookups that
// show a location as a symbol or a source line. Plug-ins reach most of these through the
// host table, so their signatures stay as they are.
//
// Address expressions:
//   1234              a hexadecimal number in the current address space (CodeSpace),
//                     masked with ZvConfig.MaxAddress; an offset after '+' is ignored
//   CODE:1234         a memory-space prefix (CODE BANKn DATA IDATA XDATA BIT NMIFW DDSP
//                     ADSP SPI REL SDB) before a hexadecimal address
//   main+10           a symbol plus a hexadecimal offset
//   status.count      a member path of a struct symbol
//   {main.c}clamp     a symbol of one module; {fw.elf|main.c}clamp of one module of one
//                     loaded image
// The text ends at the first space or comma.
//
// GUI thread only (the symbol database and the configuration belong to it).
#include <cstdint>
#include <map>
#include <string>

#include "Sdb.h"

// Answers of ParseAddress, ResolveSymbolName and GetSymbolAddress.
enum : int { kAddrNotFound = 0, kAddrAmbiguous = 1, kAddrFound = 2 };
// Modes of the ambiguity resolution.
enum : int {
  kResolveSilent = 0,      // several candidates: answer 1, nothing printed
  kResolveAsk = 1,         // let the user choose; else list the candidates
  kResolveCurrentImg = 2,  // the candidate of the image the CPU stopped in
};

// Limits of the texts (longer texts are refused with an error text, not cut).
constexpr size_t kAddrExprMax = 255;
constexpr size_t kAddrImageMax = 255;
constexpr size_t kAddrModuleMax = 100;
constexpr size_t kSymbolTextMax = 60;
// The size of the caller's error-text buffer (ErrorText arguments).
constexpr size_t kAddrErrorSize = 320;

// Evaluates Text. Out (when given) comes in as the default location and receives the
// result's kind and value; SymbolOut receives a copy of the symbol record (with the
// member's name, type and location for a member path); AmbiguousOut is set to 1 when the
// user was asked to choose; ErrorText (kAddrErrorSize bytes) receives a reason when there
// is one ("Image \"fw.elf\" not found" ...), else is left alone.
int ParseAddress(const char* Text, SdbLocation* Out, int Mode, SdbSymbol* SymbolOut,
                 uint8_t* AmbiguousOut, char* ErrorText);
// ParseAddress without the ambiguity flag and the error text (host table word 34).
int HostParseAddress(const char* Text, SdbLocation* Out, int Mode, SdbSymbol* SymbolOut);
// The symbol of a name (plain, "_" + name, "_A_" + name as prefix; or a qualified name),
// with its member path.
int ResolveSymbolName(SdbSymbol* Out, const char* Name, int Mode, uint8_t* AmbiguousOut,
                      char* ErrorText);
// "{module}name", or "{image|module}name" when two or more debug files are loaded; ""
// for a symbol without a name or module.
std::string QualifiedSymbolName(const SdbSymbol* Symbol);

// The symbol that holds a location (the nearest at or below it that is large enough,
// or within 7168 bytes when it has no size or the CPU is Xtensa), and the offset into it.
SdbIter FindSymbolAt(int32_t Kind, uint32_t Value, uint32_t* Offset);
// The source-line row at or before a location, within 7168 bytes.
SdbIter FindLineAt(int32_t Kind, uint32_t Value, uint32_t* Offset);
// The code range of one line of the module's main source; both zero when none.
void FindLineAddressRange(SdbLocation* From, SdbLocation* To, SdbModule* Module, uint16_t Line);
// "name" or "name+0x1C" (at most 60 characters; Buffer holds 61); with OffsetOut the
// name alone and the offset apart. Empty when no symbol holds the location.
void FormatSymbolAt(char* Buffer, int32_t Kind, uint32_t Value, uint32_t* OffsetOut);
// The name of the symbol that starts exactly at the location, cut to 60 characters and
// to Width (when not 0), padded with '.' to Width; Width dots when there is none.
// Buffer (when given) holds max(61, Width + 1) bytes. True when a symbol was found.
bool SymbolNameAt(char* Buffer, int32_t Kind, uint32_t Value, uint32_t Width);
// ParseAddress with the remembered leading-underscore variant first, then the other.
int GetSymbolAddress(const char* Name, SdbLocation* Out, int Mode);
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
// calculation); 0 when the module cannot tell.
uint16_t InstructionLength(int32_t Kind, uint32_t Value);
uint16_t PrevInstructionLength(int32_t Kind, uint32_t ReturnAddress);

// What the lookups need of windows built elsewhere.
struct AddressExprHooks {
  // The symbol browser's choice among several candidates; null (the default, or a
  // cancelled dialog) lists the candidates in the output window instead.
  SdbSymbol* (*SelectSymbol)(const SdbSymbolList& Candidates) = nullptr;
  // The image the CPU stopped in; null: the file of the symbol at the CPU's last PC.
  SdbDatabase* (*CurrentImage)() = nullptr;
};
// The image the CPU stopped in (null when unknown).
SdbDatabase* CurrentImageDatabase();
extern AddressExprHooks AddressHooks;

// Puts the lookups into the target layer's seams (symbols by name and address,
// instruction lengths, code bytes).
void InstallAddressExprSeams();
// Back to the start state (tests): the remembered underscore variant.
void ResetAddressExprState();
