/*
 * Turns the text of an address into a space and a value, and checks addresses and ranges against
 * the connected target. ParseAddress cuts off a '+' offset, then tries a space prefix, a
 * hexadecimal number and a symbol name in that order; names go through ResolveSymbolName, which
 * gathers candidates, settles ambiguity by Mode and follows any member path. The range functions
 * do not parse by themselves: ConnectedRangeTarget packs the current configuration, memory map,
 * symbol lookup and CPU module into a RangeTarget, and the shared range checks work on that. The
 * state kept here between calls is the set of hooks and the prefix GetSymbolAddress remembers.
 */
#include "ZvAddressExpr.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CpuHooks.h"
#include "CpuModule.h"
#include "DataComparators.h"
#include "TargetAreas.h"
#include "TargetMemory.h"
#include "TargetSeams.h"
#include "ZvConfig.h"
#include "ZvHelpers.h"
#include "ZvPrint.h"
#include "ZvSymbolInternal.h"
#include "ZvSymbolLookup.h"
#include "ZvTargetRange.h"

// Both hooks are optional. Without SelectSymbol an ambiguous name is listed instead of offered for
// choice, and without CurrentImage the current image is derived from the program counter.
AddressExprHooks AddressHooks;

namespace {
// The leading character GetSymbolAddress tries first: 0 none, '_' an underscore.
char SymbolPrefix = 0;

// Format must hold exactly one %s. The callers pass their limits as text ("255", "100") for that
// reason, so those strings have to change together with the constants.
void SetError(char* ErrorText, const char* Format, const char* Argument) {
  if (ErrorText) std::snprintf(ErrorText, kAddrErrorSize, Format, Argument);
}

// The value of a hexadecimal number ("0x" allowed, at least one digit); any value past 32
// bits comes back as 2^32, so that it is never mistaken for the address its low bits name.
// False when the text is no hexadecimal number.
bool HexValue(const char* Text, uint64_t* Value) {
  // *Value is examined even after ReadHexNumber has failed, since that is how a number that is too
  // large is told from text that is no number. Callers therefore pass a variable already set to 0.
  return ReadHexNumber(Text, Value) || *Value > 0xFFFFFFFFu;
}

int Outside(char* ErrorText, const char* Text) {
  if (ErrorText)
    std::snprintf(ErrorText, kAddrErrorSize, "Address '%s' is above the highest address 0x%X", Text,
                  unsigned(ZvConfig.MaxAddress));
  return kAddrOutside;
}

bool EqualNoCase(const char* A, const char* B) {
  size_t n = std::strlen(A);
  if (n != std::strlen(B)) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(A[i])) != std::tolower(static_cast<unsigned char>(B[i])))
      return false;
  return true;
}

CpuLocation RelToTarget(int32_t Kind, uint32_t Value) { return TargetSeams.RelToTargetAddress({Kind, Value}); }

int DatabaseCount() {
  int n = 0;
  if (g_SdbRoot)
    for (SdbDatabase* db = g_SdbRoot->FirstDatabase; db; db = db->NextDatabase) ++n;
  return n;
}

// A symbol without a module yields "", so "{}name" can match it.
const char* ModuleName(const SdbSymbol* Symbol) { return Symbol && Symbol->Module ? Symbol->Module->Name : ""; }

int OutsideSpace(char* ErrorText, const char* Text) {
  SetError(ErrorText, "Address '%s' is above the top of its space", Text);
  return kAddrOutside;
}

// ---- candidates ----------------------------------------------------------------------

void FindPlainSymbols(SdbSymbolList* List, const char* Name) {
  // The two fallback spellings are tried only while nothing has been found: for "main" the order
  // is "main", "_main", "_A_main". A hit on an earlier spelling hides symbols that exist only
  // under a later one. When BaseName refuses the name the list stays empty, which
  // ResolveSymbolName reports as not found.
  char base[kAddrExprMax + 4];
  List->Clear();
  if (!BaseName(Name, base, sizeof base - 3)) return;
  SdbListSymbols(List, base, false, nullptr);
  if (!List->Symbols.empty()) return;
  std::string alt = std::string("_") + base;
  SdbListSymbols(List, alt.c_str(), false, nullptr);
  if (!List->Symbols.empty()) return;
  alt = std::string("_A_") + base;
  SdbListSymbols(List, alt.c_str(), false, nullptr);
}

// "{image|module}name" or "{module}name". False with ErrorText when a part is too long
// or the image is not loaded. Name receives the text after '}'.
bool FindQualifiedSymbols(SdbSymbolList* List, const char* Text, const char** Name, char* ErrorText) {
  List->Clear();
  const char* open = std::strchr(Text, '{');
  const char* close = open ? std::strchr(open, '}') : nullptr;
  if (!close) {
    *Name = Text;
    return false;
  }
  *Name = close + 1;
  std::string inner(open + 1, close);
  std::string image, module = inner;
  bool haveImage = false;
  // "{img|mod}f" splits into image "img" and module "mod" and searches that image alone; "{mod}f"
  // leaves haveImage false, so every loaded database is a candidate.
  if (size_t bar = inner.find('|'); bar != std::string::npos) {
    image = inner.substr(0, bar);
    module = inner.substr(bar + 1);
    haveImage = true;
  }
  if (image.size() > kAddrImageMax) {
    SetError(ErrorText, "Image name longer than %s characters", "255");
    return false;
  }
  if (module.size() > kAddrModuleMax) {
    SetError(ErrorText, "Module name longer than %s characters", "100");
    return false;
  }
  char base[kAddrExprMax + 1];
  if (!BaseName(*Name, base, sizeof base)) return false;
  std::vector<SdbDatabase*> files;
  if (g_SdbRoot)
    for (SdbDatabase* db = g_SdbRoot->FirstDatabase; db; db = db->NextDatabase)
      if (!haveImage || EqualNoCase(SdbImageName(db), image.c_str())) {
        files.push_back(db);
        if (haveImage) break;
      }
  if (haveImage && files.empty()) {
    SetError(ErrorText, "Image \"%s\" not found", image.c_str());
    return false;
  }
  for (SdbDatabase* db : files) {
    SdbIter it = db->FindSymbolByName(base);
    if (!it.Position) continue;  // no symbol of that name here: the next file
    // Walks on from the first hit through the index entries of the same name, looking for the one
    // whose module matches. The first entry with another name ends the walk.
    for (void** p = it.Position; p; p = it.Index->Next(p)) {
      auto* s = static_cast<SdbSymbol*>(*p);
      if (SdbCompareNames(SdbSymbolName(s, false), base, false) != 0) break;
      if (EqualNoCase(ModuleName(s), module.c_str())) {
        List->Symbols.push_back(s);
        List->Unique = true;
        break;
      }
    }
    break;  // this file held the name: the search ends here
  }
  // True does not mean that a symbol was found: when the name exists but not in that module, the
  // list is empty and ResolveSymbolName turns this into kAddrNotFound.
  return true;
}

// Follows the member path (after the symbol name's first '.') from the symbol's type.
int ResolveMemberPath(const char* Path, SdbSymbol* Out) {
  SdbDatabase* db = SdbSymbolDatabase(Out);
  int32_t typeIndex = Out->Type;
  uint32_t offset = 0;
  const char* element = Path;
  // The limit counts typedef and other type hops as well as member steps, so type records that
  // refer to each other in a circle end in kAddrNotFound instead of an endless loop.
  for (int steps = 0; steps < 64; ++steps) {
    SdbType* type = TypeOf(db, typeIndex);
    if (!type) return kAddrNotFound;
    // Such a type has no members of its own. The hop changes only typeIndex; element and offset
    // stay, so the same path element is looked up again in the type it leads to.
    if (type->Kind == kTypeTypedef || LeadsOn(type)) {
      typeIndex = type->Kind == kTypeTypedef ? type->W[0] : type->W[1];
      continue;
    }
    if (type->Kind != kTypeStruct) return kAddrNotFound;
    size_t len = std::strcspn(element, ".");
    const SdbMember* found = nullptr;
    const SdbMember* members = type->Members();
    for (int32_t i = 0; i < type->W[3] && !found; ++i) {
      const char* name = SdbNameText(&db->Names, members[i].Name, false);
      // Comparing lengths first keeps "ab" from matching a member "abc", and bounds the character
      // loop because element is not terminated at the '.'.
      if (std::strlen(name) != len) continue;
      bool same = true;
      for (size_t k = 0; k < len && same; ++k)
        same = std::tolower(static_cast<unsigned char>(name[k])) == std::tolower(static_cast<unsigned char>(element[k]));
      if (same) found = &members[i];
    }
    if (!found) return kAddrNotFound;
    offset += uint32_t(found->Offset);
    if (element[len] == '.') {
      element += len + 1;
      typeIndex = found->Type;
      continue;
    }
    Out->Value += offset;
    Out->Name = found->Name;
    Out->Type = found->Type;
    // The size copied from the enclosing symbol does not describe the member.
    Out->Size = 0;
    return kAddrFound;
  }
  return kAddrNotFound;
}

int UseCandidate(SdbSymbol* Out, const SdbSymbol* Symbol, const char* Name) {
  // Working on a copy keeps the member path from altering the database's own symbol, and Out is
  // written only on success.
  SdbSymbol copy = *Symbol;
  int answer = kAddrFound;
  if (const char* dot = std::strchr(Name, '.')) answer = ResolveMemberPath(dot + 1, &copy);
  if (answer == kAddrFound && Out) *Out = copy;
  return answer;
}

void ListCandidates(const char* Name, const SdbSymbolList& List) {
  ZvPrint("Ambiguous symbol '%s', could be:\n", Name);
  for (SdbSymbol* s : List.Symbols) {
    SdbLocation loc(s->Kind, s->Value);
    ZvPrint("%s %s (%s), use \"%s\"\n", loc.Text(false), SdbSymbolName(s, false), SdbImageName(SdbSymbolDatabase(s)),
            QualifiedSymbolName(s).c_str());
  }
}

}  // namespace

// ---- ParseAddress -----------------------------------------------------------------------

int ParseAddress(const char* Text, SdbLocation* Out, int Mode, SdbSymbol* SymbolOut, uint8_t* AmbiguousOut,
                 char* ErrorText) {
  // Only the text up to the first space or comma is read. Out is an input too: its old contents
  // seed the result handed to ReadSpacePrefix, so the caller must initialise it. On failure Out
  // and SymbolOut are left untouched.
  if (!Text) return kAddrNotFound;
  size_t length = std::strcspn(Text, " ,");
  if (length > kAddrExprMax) {
    SetError(ErrorText, "Address expression longer than %s characters", "255");
    return kAddrNotFound;
  }
  char text[kAddrExprMax + 1];
  std::memcpy(text, Text, length);
  text[length] = 0;
  // Kept for error messages, because text is cut at the '+' below.
  char whole[kAddrExprMax + 1];
  std::memcpy(whole, text, length + 1);
  // A '+' ends the expression and a hexadecimal offset follows; it counts for every form.
  // An offset that is no hexadecimal number ("+zz", "+-2", "++", a bare "+", "+0x")
  // refuses the text: read as 0 it would name a neighbouring address.
  uint64_t offset = 0;
  if (char* plus = std::strchr(text, '+')) {
    *plus = 0;
    if (!HexValue(plus + 1, &offset)) {
      SetError(ErrorText, "Invalid hex offset: '%s'", whole);
      return kAddrNotFound;
    }
  }
  SdbLocation result = Out ? *Out : SdbLocation(int32_t(CodeSpace), 0);

  bool valid = false;
  if (ReadSpacePrefix(text, false, &result.Kind, &result.Value, &valid)) {
    if (!valid) {
      SetError(ErrorText, "Invalid hex number: '%s'", text);
      return kAddrNotFound;
    }
    if (offset && !AddOffsetInSpace(result.Kind, &result.Value, offset)) return OutsideSpace(ErrorText, whole);
    CpuLocation mapped = RelToTarget(result.Kind, result.Value);
    if (Out) *Out = SdbLocation(mapped.Space, mapped.Address);
    return kAddrFound;
  }
  // Numbers come before symbols, so a name made only of hexadecimal digits, such as "add", is
  // taken as 0xADD and never looked up.
  if (uint64_t number = 0; HexValue(text, &number)) {
    // The sum is formed in 64 bits so that it cannot wrap: FFFFFFFF+1 becomes 0x100000000 and is
    // refused instead of turning into address 0.
    const uint64_t value = number + offset;
    if (value > ZvConfig.MaxAddress) return Outside(ErrorText, offset ? whole : text);
    if (Out) *Out = SdbLocation(int32_t(CodeSpace), uint32_t(value));
    return kAddrFound;
  }
  SdbSymbol symbol{};
  int answer = ResolveSymbolName(&symbol, text, Mode, AmbiguousOut, ErrorText);
  if (answer != kAddrFound) return answer;
  // The symbol's own value is masked; an offset that takes it past the top is refused.
  const uint64_t value = uint64_t(symbol.Value & ZvConfig.MaxAddress) + offset;
  // With a highest address of 0xFFFF, a symbol value of 0x1FFF0 is masked to 0xFFF0; adding 0x20
  // gives 0x10010, which is refused.
  if (value > ZvConfig.MaxAddress) return Outside(ErrorText, whole);
  CpuLocation mapped = RelToTarget(symbol.Kind, uint32_t(value));
  if (Out) *Out = SdbLocation(mapped.Space, mapped.Address);
  // SymbolOut receives the symbol as resolved, with its value neither masked nor relocated and
  // without the '+' offset. The space and number forms do not write it.
  if (SymbolOut) *SymbolOut = symbol;
  return kAddrFound;
}

// The result is a snapshot of the limits and the memory map, so it is built anew for each check.
// Mode is captured by value, since the Symbol callback outlives this call.
RangeTarget ConnectedRangeTarget(int Mode) {
  RangeTarget target;
  target.MaxAddress = ZvConfig.MaxAddress;
  target.PlainKind = int32_t(CodeSpace);
  target.CpuName = CpuTypeName(ZvConfig.Cpu);
  // With the memory map off every access goes straight to the CPU: the other spaces are
  // not reached then.
  if (MemoryMapEnabled)
    for (const TargetMap* area : TargetAreas)
      if (area->Start.Space == area->End.Space && area->Start.Space != target.PlainKind) {
        // An area whose device is smaller ends where the device ends.
        const CpuLocation served = AreaServedEnd(*area);
        target.Extents.push_back(
            {area->Start.Space, area->Start.Address, served.Address, served.Address != area->End.Address});
      }
  target.Symbol = [Mode](const std::string& Name, int32_t* Kind, uint32_t* Value, std::string* Error) {
    SdbSymbol symbol{};
    char error[kAddrErrorSize] = "";
    const int answer = ResolveSymbolName(&symbol, Name.c_str(), Mode, nullptr, error);
    if (answer == kAddrFound) {
      *Kind = symbol.Kind;
      *Value = symbol.Value;
    }
    // Silent mode prints no candidates and leaves no error text, so the reason is written here and
    // the answer becomes not found.
    if (answer == kAddrAmbiguous && Mode == kResolveSilent)
      *Error = "Ambiguous symbol '" + Name + "'";
    else
      *Error = error;
    return answer == kAddrAmbiguous && Mode == kResolveSilent ? kAddrNotFound : answer;
  };
  target.Relocate = [](int32_t* Kind, uint32_t* Value) {
    const CpuLocation mapped = RelToTarget(*Kind, *Value);
    *Kind = mapped.Space;
    *Value = mapped.Address;
    // False when the location is still relocatable after mapping, meaning that it has no target
    // address yet.
    return mapped.Space != kLocRelocatable;
  };
  target.CodeAlignment = [](int32_t Kind, uint32_t Address) -> uint32_t {
    const CpuModule* module = ConfiguredCpuModule();
    // Without a CPU module an alignment of 1 accepts every address.
    return module ? module->CodeAlignment(Kind, Address) : 1;
  };
  target.NoCode = ConfiguredNoCodeRegions();
  target.InstructionStart = [](int32_t Kind, uint32_t Address, uint32_t* Start) {
    const CpuModule* module = ConfiguredCpuModule();
    return module && module->DecodesCodeAsItIs(Kind, Address) && InstructionStartAt(Kind, Address, Start);
  };
  return target;
}

bool CheckCodeAddress(int32_t Space, uint64_t Address, TargetRange* Out, std::string* Error) {
  return CheckCodeOn(ConnectedRangeTarget(), Space, Address, Out, Error);
}

bool ParseCodeAddress(std::string_view Text, int Mode, TargetRange* Out, std::string* Error) {
  return ParseCodeOn(ConnectedRangeTarget(Mode), Text, Out, Error);
}

bool CodeAddressRefused(int32_t Space, uint64_t Address, const char* Outcome) {
  std::string error;
  if (CheckCodeAddress(Space, Address, nullptr, &error)) return false;
  ZvPrint("Error: %.300s; %s.\n", error.c_str(), Outcome);
  return true;
}

bool WatchRangeRefused(int32_t Space, uint64_t First, uint64_t Length, const char* Outcome) {
  std::string error;
  // The bytes are the CPU's own, and the connected debug module's comparators watch exactly
  // them (a typed, a saved and a resolved data breakpoint alike).
  if (CheckWatchOn(ConnectedRangeTarget(), Space, First, Length, nullptr, &error))
    error = DataRangeRefusalText(Space, uint32_t(First), Length ? uint32_t(Length) : 1);
  if (error.empty()) return false;
  ZvPrint("Error: %.300s; %s.\n", error.c_str(), Outcome);
  return true;
}

bool ParseTargetRange(std::string_view Text, const RangeRules& Rules, int Mode, TargetRange* Out,
                      std::string* Error) {
  return ParseRangeOn(ConnectedRangeTarget(Mode), Text, Rules, Out, Error);
}

bool CheckTargetRange(int32_t Space, uint64_t First, uint64_t Length, const RangeRules& Rules, TargetRange* Out,
                      std::string* Error) {
  return CheckRangeOn(ConnectedRangeTarget(), Space, First, Length, Rules, Out, Error);
}

// Returns how many bytes from First on may be shown, which is Length when the whole range passes.
// Otherwise Refusal tells why the rest may not be shown.
uint64_t ViewableTargetBytes(int32_t Space, uint32_t First, uint64_t Length, std::string* Refusal) {
  const RangeTarget target = ConnectedRangeTarget();
  RangeRules rules;
  rules.EmptyAllowed = true;
  if (CheckRangeOn(target, Space, First, Length, rules, nullptr, Refusal)) return Length;
  // The longest start of the range that passes: the check passes every shorter one too.
  uint64_t good = 0, bad = Length;
  // If even one byte is refused, the search is skipped, 0 is returned and Refusal keeps the text
  // of the first check.
  if (!CheckRangeOn(target, Space, First, 1, rules, nullptr, nullptr)) bad = 0;
  // Invariant: good bytes pass (or good is 0) and bad bytes fail. With Length 16 and 10 viewable
  // bytes, mid runs 8, 12, 10, 11 and the loop ends with good 10 and bad 11.
  while (bad > good + 1) {
    const uint64_t mid = good + (bad - good) / 2;
    (CheckRangeOn(target, Space, First, mid, rules, nullptr, nullptr) ? good : bad) = mid;
  }
  // Checks the remainder again so that Refusal speaks of the first byte that cannot be shown, not
  // of the whole range.
  if (good) CheckRangeOn(target, Space, First + good, Length - good, rules, nullptr, Refusal);
  return good;
}

// Fills the viewable start of the range from Reader and marks the rest unread, so all Length
// entries are accounted for. A range cut short makes the result false even if the part that was
// read succeeded.
bool ReadViewBytes(TargetReader& Reader, int32_t Space, uint32_t First, uint8_t* Buffer, uint8_t* Unread,
                   uint32_t Length) {
  const auto shown = uint32_t(ViewableTargetBytes(Space, First, Length, nullptr));
  RangeRules rules;
  rules.EmptyAllowed = true;
  TargetRange range;
  bool read = shown == Length;
  if (shown && CheckTargetRange(Space, First, shown, rules, &range, nullptr)) {
    if (!Reader.Read(range, Buffer, Unread)) read = false;
  } else {
    Reader.MarkUnread(Buffer, Unread, shown);
  }
  Reader.MarkUnread(Buffer + shown, Unread + shown, Length - shown);
  return read;
}

// Needs no connected target: only PlainKind is set, and neither the memory map nor the CPU is
// consulted.
std::string TargetAddressText(int32_t Space, uint32_t Address) {
  RangeTarget target;
  target.PlainKind = int32_t(CodeSpace);
  return FormatRangeAddress(target, Space, Address);
}

// For callers that know no kAddrOutside: it is folded into kAddrNotFound, while kAddrAmbiguous is
// passed on.
int HostParseAddress(const char* Text, SdbLocation* Out, int Mode, SdbSymbol* SymbolOut) {
  const int answer = ParseAddress(Text, Out, Mode, SymbolOut, nullptr, nullptr);
  return answer == kAddrOutside ? kAddrNotFound : answer;
}

int ResolveSymbolName(SdbSymbol* Out, const char* Name, int Mode, uint8_t* AmbiguousOut, char* ErrorText) {
  if (!Name || !*Name) return kAddrNotFound;
  SdbSymbolList list;
  const char* plain = Name;
  if (std::strchr(Name, '{')) {
    if (!FindQualifiedSymbols(&list, Name, &plain, ErrorText)) return kAddrNotFound;
  } else {
    FindPlainSymbols(&list, Name);
  }
  if (list.Symbols.empty()) return kAddrNotFound;
  if (!list.Ambiguous) return UseCandidate(Out, list.Symbols.front(), plain);
  switch (Mode) {
    case kResolveSilent: return kAddrAmbiguous;
    case kResolveAsk:
      // Set as soon as the name proves ambiguous, even if a choice is then made and the call
      // succeeds.
      if (AmbiguousOut) *AmbiguousOut = 1;
      if (AddressHooks.SelectSymbol)
        if (SdbSymbol* chosen = AddressHooks.SelectSymbol(list)) return UseCandidate(Out, chosen, plain);
      // With no hook, or no choice made, the candidates are printed as in list mode.
      [[fallthrough]];
    case kResolveList:
      ListCandidates(Name, list);
      return kAddrAmbiguous;
    case kResolveCurrentImg:
      // The first candidate from the current image wins, even if that image holds several. If none
      // belongs to it, the name stays ambiguous and nothing is printed.
      for (SdbSymbol* s : list.Symbols)
        if (SdbDatabase* image = CurrentImageDatabase(); image && SdbSymbolDatabase(s) == image)
          return UseCandidate(Out, s, plain);
      return kAddrAmbiguous;
    default: return kAddrAmbiguous;
  }
}

// The hook's answer is final, even when it is null. Otherwise the image is that of the symbol
// found at the program counter, or null when the counter has no space or no symbol is there.
SdbDatabase* CurrentImageDatabase() {
  if (AddressHooks.CurrentImage) return AddressHooks.CurrentImage();
  const CpuLocation pc = CpuHooks.CpuPc;
  if (pc.Space == 0) return nullptr;
  auto* s = FindSymbolAt(pc.Space, pc.Address, nullptr).Get<SdbSymbol>();
  return s ? SdbSymbolDatabase(s) : nullptr;
}

// Builds the form FindQualifiedSymbols reads back, such as "{mod}f", or "{img|mod}f" once two or
// more databases are loaded. Empty when the symbol has no module or no name, as it then cannot be
// qualified.
std::string QualifiedSymbolName(const SdbSymbol* Symbol) {
  if (!Symbol || !Symbol->Module) return std::string();
  const char* name = SdbSymbolName(Symbol, false);
  if (!*name) return std::string();
  std::string out = "{";
  if (DatabaseCount() >= 2) out += std::string(SdbImageName(SdbSymbolDatabase(Symbol))) + "|";
  return out + Symbol->Module->Name + "}" + name;
}

int GetSymbolAddress(const char* Name, SdbLocation* Out, int Mode) {
  if (!Name || std::strlen(Name) > kSymbolTextMax) return kAddrNotFound;
  char text[kSymbolTextMax + 2];
  int answer = kAddrNotFound;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The switched prefix stays in force after the call, so the next lookup begins with the
    // spelling tried last here, whether or not it was found.
    if (attempt) SymbolPrefix = SymbolPrefix ? 0 : '_';
    std::snprintf(text, sizeof text, "%s%s", SymbolPrefix ? "_" : "", Name);
    answer = ParseAddress(text, Out, Mode, nullptr, nullptr, nullptr);
    // An address that is out of range ends the lookup without trying the other spelling, as does
    // an ambiguous name below.
    if (answer == kAddrOutside) return kAddrNotFound;
    if (answer != kAddrNotFound) break;
  }
  return answer;
}

// Makes the next GetSymbolAddress call start without the underscore again, whatever earlier
// lookups left behind.
void ResetAddressExprState() { SymbolPrefix = 0; }
