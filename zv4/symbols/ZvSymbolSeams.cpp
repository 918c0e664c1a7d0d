// The symbols component: the target layer's symbol seams answered by the address
// expressions and the lookups (breakpoints by symbol, stop texts, code bytes of the
// loaded images, instruction lengths).
#include <cstdio>

#include "TargetSeams.h"
#include "ZvAddressExpr.h"
#include "ZvConfig.h"
#include "ZvRegistry.h"

// Fills slots of the shared TargetSeams table. Most are thin adapters that convert between the
// target layer's types and those of the symbol lookups, and that accept null for out parameters
// the caller does not need.
void InstallAddressExprSeams() {
  TargetSeams.GetSymbolAddress = [](const char* Name, int Mode, CpuLocation* Out) {
    SdbLocation loc(int32_t(CodeSpace), 0);
    int answer = GetSymbolAddress(Name, &loc, Mode);
    // Out is written only for kAddrFound, so a caller must look at the answer before it reads the
    // location.
    if (answer == kAddrFound && Out) *Out = {loc.Kind, loc.Value};
    return answer;
  };
  TargetSeams.ResolveSymbolName = [](const char* Name, int Mode, CpuLocation* Out) {
    SdbLocation loc(int32_t(CodeSpace), 0);
    int answer = ParseAddress(Name, &loc, Mode, nullptr, nullptr, nullptr);
    if (answer == kAddrFound && Out) *Out = {loc.Kind, loc.Value};
    return answer;
  };
  TargetSeams.FindSymbolAt = [](int32_t Space, uint32_t Address, char* Name, uint32_t Size, uint32_t* Offset,
                                SdbDatabase** Database) {
    uint32_t offset = 0;
    auto* s = FindSymbolAt(Space, Address, &offset).Get<SdbSymbol>();
    // The string from QualifiedSymbolName lives until the end of this statement, long enough for
    // snprintf to copy it, cut to Size. Without a symbol the caller's buffer becomes an empty
    // string.
    if (Name && Size) std::snprintf(Name, Size, "%s", s ? QualifiedSymbolName(s).c_str() : "");
    if (Offset) *Offset = s ? offset : 0;
    if (Database) *Database = s ? SdbSymbolDatabase(s) : nullptr;
    return s != nullptr;
  };
  TargetSeams.SymbolNameAt = [](int32_t Space, uint32_t Address, char* Text, uint32_t Size) {
    // FormatSymbolAt takes no buffer size and needs kSymbolTextMax + 1 bytes, so it writes here
    // first; the caller's buffer may be smaller.
    char name[kSymbolTextMax + 1];
    FormatSymbolAt(name, Space, Address, nullptr);
    if (Text && Size) std::snprintf(Text, Size, "%s", name);
  };
  TargetSeams.CodeLocationRefused = [](int32_t Space, uint64_t Address, const char* Outcome) {
    return CodeAddressRefused(Space, Address, Outcome);
  };
  TargetSeams.WatchRangeRefused = WatchRangeRefused;
  TargetSeams.TargetRangeRefused = [](int32_t Space, uint64_t First, uint64_t Length, std::string* Refusal) {
    RangeRules rules;
    rules.Write = true;
    std::string error;
    // The sense turns round here: CheckTargetRange answers true for a range that passes, the seam
    // true for one that is refused.
    if (CheckTargetRange(Space, First, Length, rules, nullptr, &error)) return false;
    if (Refusal) *Refusal = error;
    return true;
  };
  TargetSeams.InstructionLength = [](int32_t Space, uint32_t Address) { return InstructionLength(Space, Address); };
  TargetSeams.SdbReadCode = [](int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) {
    return SdbReadTargetCode(Space, Address, static_cast<uint8_t*>(Buffer), Length);
  };
}

ZV_COMPONENT(Symbols, kLayerSymbols) { InstallAddressExprSeams(); }
