#pragma once
// Address expressions: the one evaluator through which every window, command and plug-in
// turns a typed address into a location, and the symbol lookups by name. The lookups by
// location and type are in ZvSymbolLookup.h (included). Plug-ins reach most of these
// through the host table, so their signatures stay as they are.
//
// Address expressions:
//   1234              a hexadecimal number in the current address space (CodeSpace),
//                     at most ZvConfig.MaxAddress
//   CODE:1234         a memory-space prefix (CODE BANKn DATA IDATA XDATA BIT NMIFW DDSP
//                     ADSP SPI REL SDB) before a hexadecimal address
//   1234+8, CODE:1C0+2  any form plus a hexadecimal offset; the sum must not pass the top
//                     (MaxAddress, or the space's own top); an offset that is no
//                     hexadecimal number ("+zz", "+-2", "++") refuses the text
//   main+10           a symbol (masked with ZvConfig.MaxAddress) plus a hexadecimal
//                     offset; the sum must not pass MaxAddress
//   status.count      a member path of a struct symbol
//   {main.c}clamp     a symbol of one module; {fw.elf|main.c}clamp of one module of one
//                     loaded image
// ParseAddress's text ends at the first space or comma (the plug-in host table reads it so);
// the checked ranges below read the whole text or refuse it.
//
// GUI thread only (the symbol database and the configuration belong to it).
#include <cstdint>
#include <map>
#include <string>

#include "Sdb.h"
#include "ZvSymbolLookup.h"
#include "ZvTargetRange.h"

// Answers of ParseAddress, ResolveSymbolName and GetSymbolAddress. kAddrOutside (ParseAddress
// only): a number, or a symbol plus offset, above ZvConfig.MaxAddress or past 32 bits; the
// host table's words and GetSymbolAddress answer kAddrNotFound for it.
enum : int { kAddrNotFound = 0, kAddrAmbiguous = 1, kAddrFound = 2, kAddrOutside = 3 };
// Modes of the ambiguity resolution. The caller passes its own: the command interpreter
// and the plug-in host ask the user only while no script plays (kResolveList then).
enum : int {
  kResolveSilent = 0,      // several candidates: answer 1, nothing printed
  kResolveAsk = 1,         // let the user choose; else list the candidates
  kResolveCurrentImg = 2,  // the candidate of the image the CPU stopped in
  kResolveList = 3,        // list the candidates; nobody is asked
};

// Limits of the texts (longer texts are refused with an error text, not cut).
constexpr size_t kAddrExprMax = 255;
constexpr size_t kAddrImageMax = 255;
constexpr size_t kAddrModuleMax = 100;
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

// ---- checked ranges (ZvTargetRange.h) of the connected target ----------------------------
// Every address or range that comes from outside (a command word, a dialog, a watch or
// breakpoint text, a remote request) becomes a TargetRange here, and the memory writers take
// only that type.

// What the connected target has: ZvConfig's MaxAddress, code space and CPU, the memory areas
// of the other spaces (while the memory map is on), the symbols of the loaded files (Mode
// as for ParseAddress) and the process mapping of relocatable addresses.
RangeTarget ConnectedRangeTarget(int Mode = kResolveSilent);
// ParseRangeOn / CheckRangeOn on the connected target. A false answer with an empty Error
// means the candidates of an ambiguous name were listed already.
bool ParseTargetRange(std::string_view Text, const RangeRules& Rules, int Mode, TargetRange* Out,
                      std::string* Error);
bool CheckTargetRange(int32_t Space, uint64_t First, uint64_t Length, const RangeRules& Rules, TargetRange* Out,
                      std::string* Error);
// A code address from outside (a run or step start, a breakpoint, a PC write, Run to
// Cursor, Set PC, a remote run, a saved breakpoint): CheckCodeOn / ParseCodeOn on the
// connected target, the alignment the configured CPU module needs.
bool CheckCodeAddress(int32_t Space, uint64_t Address, TargetRange* Out, std::string* Error);
bool ParseCodeAddress(std::string_view Text, int Mode, TargetRange* Out, std::string* Error);
// CheckCodeAddress that prints its refusal ("Error: <reason>; <Outcome>.") and answers true
// when it refused.
bool CodeAddressRefused(int32_t Space, uint64_t Address, const char* Outcome);
// CheckWatchOn on the connected target, for a data breakpoint: prints its refusal
// ("Error: <reason>; <Outcome>.") and answers true when it refused.
bool WatchRangeRefused(int32_t Space, uint64_t First, uint64_t Length, const char* Outcome);
// How many of the Length bytes from (Space, First) a view may read: all of them, or those
// before the first one the range check refuses (past the end of a flash or of its space).
// When bytes are left out, Refusal holds the line that says why (the check's refusal of
// the bytes left out).
uint64_t ViewableTargetBytes(int32_t Space, uint32_t First, uint64_t Length, std::string* Refusal);
// The one reader of target bytes for the views ("df", "!ur", "u", the watches, the memory
// window): Length bytes from (Space, First) through Reader (TargetMemory.h), the bytes the
// range check leaves out (past MaxAddress, past the end of the space's areas, a space the
// CPU lacks) unread without an access. Unread[i] is 1 for each byte not read (Buffer holds
// kUnreadableFill there). True when every byte was read.
class TargetReader;
[[nodiscard]] bool ReadViewBytes(TargetReader& Reader, int32_t Space, uint32_t First, uint8_t* Buffer, uint8_t* Unread,
                   uint32_t Length);
// The text of a location that ParseTargetRange reads back ("20000000", "SPI:1000").
std::string TargetAddressText(int32_t Space, uint32_t Address);

// ParseAddress with the remembered leading-underscore variant first, then the other.
int GetSymbolAddress(const char* Name, SdbLocation* Out, int Mode);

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
// instruction lengths, code bytes). The symbols component does it at install; calling it
// again changes nothing.
void InstallAddressExprSeams();
// Back to the start state (tests): the remembered underscore variant.
void ResetAddressExprState();
