#include "ZvAddressExpr.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CpuHooks.h"
#include "TargetSeams.h"
#include "ZvConfig.h"
#include "ZvHelpers.h"
#include "ZvPrint.h"
#include "ZvSymbolInternal.h"

AddressExprHooks AddressHooks;

namespace {
// The leading character GetSymbolAddress tries first: 0 none, '_' an underscore.
char SymbolPrefix = 0;

struct SpacePrefixRow {
  const char* Name;
  int32_t Kind;
  uint32_t Space;
};
constexpr SpacePrefixRow kSpacePrefixes[] = {
    {"CODE", 5, 1},  {"BANK", 5, 1},  {"DATA", 5, 2}, {"IDATA", 5, 4}, {"XDATA", 5, 3}, {"BIT", 5, 5},
    {"NMIFW", 5, 9}, {"DDSP", 5, 10}, {"ADSP", 5, 11}, {"SPI", 6, 0},  {"REL", 7, 0},   {"SDB", 14, 0},
};

void SetError(char* ErrorText, const char* Format, const char* Argument) {
  if (ErrorText) std::snprintf(ErrorText, kAddrErrorSize, Format, Argument);
}

// The value of a hexadecimal number ("0x" allowed); any value past 32 bits comes back as
// 2^32, so that it is never mistaken for the address its low bits name.
uint64_t HexValue(const char* Text) {
  if (Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) Text += 2;
  while (*Text == '0' && Text[1]) ++Text;  // leading zeros do not count
  if (std::strlen(Text) > 8) return uint64_t(1) << 32;
  return ParseNumber(Text, 16);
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

const char* ModuleName(const SdbSymbol* Symbol) { return Symbol && Symbol->Module ? Symbol->Module->Name : ""; }

// ---- space prefixes -------------------------------------------------------------------

// "PREFIX:number". True when Text has a known prefix (Out then holds the location, and
// Valid tells whether the number after the ':' is a hexadecimal number).
bool ParseSpacePrefix(const char* Text, SdbLocation* Out, bool* Valid) {
  const char* colon = std::strchr(Text, ':');
  if (!colon || colon - Text >= 16) return false;
  char prefix[17];
  size_t n = size_t(colon - Text);
  for (size_t i = 0; i < n; ++i) prefix[i] = char(std::toupper(static_cast<unsigned char>(Text[i])));
  prefix[n] = 0;
  for (const SpacePrefixRow& row : kSpacePrefixes) {
    size_t len = std::strlen(row.Name);
    if (std::strncmp(prefix, row.Name, len) != 0) continue;
    const char* number = colon + 1;
    *Valid = IsHexNumber(number) && HexValue(number) <= 0xFFFFFFFFu &&
             (prefix[len] == 0 || IsHexNumber(prefix + len));
    uint32_t value = ParseNumber(number, 16);
    Out->Kind = row.Kind;
    if (row.Kind == kLocSpace8051) {
      uint32_t bank = ParseNumber(prefix + len, 16) & 0xFF;
      uint32_t address = value & 0xFFFF;
      if (row.Space == 2 || row.Space == 4 || row.Space == 5) address &= 0xFF;
      Out->Value = row.Space << 24 | bank << 16 | address;
    } else {
      Out->Value = value;
    }
    return true;
  }
  return false;
}

// Adds Offset to a location of a space prefix. The 8051 spaces keep their bank and space
// bytes and their 16-bit (DATA, IDATA, BIT: 8-bit) address; the others their 32 bits. False
// when the sum passes the top of the space: it would wrap to its bottom.
bool AddSpaceOffset(SdbLocation* Location, uint64_t Offset) {
  if (Location->Kind == kLocSpace8051) {
    const uint32_t space = Location->Value >> 24;
    const uint32_t top = space == 2 || space == 4 || space == 5 ? 0xFF : 0xFFFF;
    const uint64_t address = uint64_t(Location->Value & 0xFFFF) + Offset;
    if (address > top) return false;
    Location->Value = (Location->Value & 0xFFFF0000u) | uint32_t(address);
    return true;
  }
  const uint64_t value = uint64_t(Location->Value) + Offset;
  if (value > 0xFFFFFFFFu) return false;
  Location->Value = uint32_t(value);
  return true;
}

int OutsideSpace(char* ErrorText, const char* Text) {
  SetError(ErrorText, "Address '%s' is above the top of its space", Text);
  return kAddrOutside;
}

// ---- candidates ----------------------------------------------------------------------

void FindPlainSymbols(SdbSymbolList* List, const char* Name) {
  char base[kAddrExprMax + 4];
  List->Clear();
  if (!BaseName(Name, base, sizeof base - 3)) return;
  SdbListSymbols(List, base, false, nullptr);
  if (!List->Symbols.empty()) return;
  std::string alt = std::string("_") + base;
  SdbListSymbols(List, alt.c_str(), false, nullptr);
  if (!List->Symbols.empty()) return;
  alt = std::string("_A_") + base;
  SdbListSymbols(List, alt.c_str(), true, nullptr);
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
  return true;
}

// Follows the member path (after the symbol name's first '.') from the symbol's type.
int ResolveMemberPath(const char* Path, SdbSymbol* Out) {
  SdbDatabase* db = SdbSymbolDatabase(Out);
  int32_t typeIndex = Out->Type;
  uint32_t offset = 0;
  const char* element = Path;
  for (int steps = 0; steps < 64; ++steps) {
    SdbType* type = TypeOf(db, typeIndex);
    if (!type) return kAddrNotFound;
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
    Out->Size = 0;
    return kAddrFound;
  }
  return kAddrNotFound;
}

int UseCandidate(SdbSymbol* Out, const SdbSymbol* Symbol, const char* Name) {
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
  if (!Text) return kAddrNotFound;
  size_t length = std::strcspn(Text, " ,");
  if (length > kAddrExprMax) {
    SetError(ErrorText, "Address expression longer than %s characters", "255");
    return kAddrNotFound;
  }
  char text[kAddrExprMax + 1];
  std::memcpy(text, Text, length);
  text[length] = 0;
  char whole[kAddrExprMax + 1];
  std::memcpy(whole, text, length + 1);
  // A '+' ends the expression and a hexadecimal offset follows; it counts for every form.
  // An offset that is no hexadecimal number ("+zz", "+-2", "++", a bare "+") refuses the
  // text: read as 0 it would name a neighbouring address.
  uint64_t offset = 0;
  if (char* plus = std::strchr(text, '+')) {
    *plus = 0;
    if (!IsHexNumber(plus + 1)) {
      SetError(ErrorText, "Invalid hex offset: '%s'", whole);
      return kAddrNotFound;
    }
    offset = HexValue(plus + 1);
  }
  SdbLocation result = Out ? *Out : SdbLocation(int32_t(CodeSpace), 0);

  bool valid = false;
  if (ParseSpacePrefix(text, &result, &valid)) {
    if (!valid) {
      SetError(ErrorText, "Invalid hex number: '%s'", text);
      return kAddrNotFound;
    }
    if (offset && !AddSpaceOffset(&result, offset)) return OutsideSpace(ErrorText, whole);
    CpuLocation mapped = RelToTarget(result.Kind, result.Value);
    if (Out) *Out = SdbLocation(mapped.Space, mapped.Address);
    return kAddrFound;
  }
  if (IsHexNumber(text)) {
    const uint64_t value = HexValue(text) + offset;
    if (value > ZvConfig.MaxAddress) return Outside(ErrorText, offset ? whole : text);
    if (Out) *Out = SdbLocation(int32_t(CodeSpace), uint32_t(value));
    return kAddrFound;
  }
  SdbSymbol symbol{};
  int answer = ResolveSymbolName(&symbol, text, Mode, AmbiguousOut, ErrorText);
  if (answer != kAddrFound) return answer;
  // The symbol's own value is masked; an offset that takes it past the top is refused.
  const uint64_t value = uint64_t(symbol.Value & ZvConfig.MaxAddress) + offset;
  if (value > ZvConfig.MaxAddress) return Outside(ErrorText, whole);
  CpuLocation mapped = RelToTarget(symbol.Kind, uint32_t(value));
  if (Out) *Out = SdbLocation(mapped.Space, mapped.Address);
  if (SymbolOut) *SymbolOut = symbol;
  return kAddrFound;
}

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
      if (AmbiguousOut) *AmbiguousOut = 1;
      if (AddressHooks.SelectSymbol)
        if (SdbSymbol* chosen = AddressHooks.SelectSymbol(list)) return UseCandidate(Out, chosen, plain);
      [[fallthrough]];
    case kResolveList:
      ListCandidates(Name, list);
      return kAddrAmbiguous;
    case kResolveCurrentImg:
      for (SdbSymbol* s : list.Symbols)
        if (SdbDatabase* image = CurrentImageDatabase(); image && SdbSymbolDatabase(s) == image)
          return UseCandidate(Out, s, plain);
      return kAddrAmbiguous;
    default: return kAddrAmbiguous;
  }
}

SdbDatabase* CurrentImageDatabase() {
  if (AddressHooks.CurrentImage) return AddressHooks.CurrentImage();
  const CpuLocation pc = CpuHooks.CpuPc;
  if (pc.Space == 0) return nullptr;
  auto* s = FindSymbolAt(pc.Space, pc.Address, nullptr).Get<SdbSymbol>();
  return s ? SdbSymbolDatabase(s) : nullptr;
}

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
    if (attempt) SymbolPrefix = SymbolPrefix ? 0 : '_';
    std::snprintf(text, sizeof text, "%s%s", SymbolPrefix ? "_" : "", Name);
    answer = ParseAddress(text, Out, Mode, nullptr, nullptr, nullptr);
    if (answer == kAddrOutside) return kAddrNotFound;
    if (answer != kAddrNotFound) break;
  }
  return answer;
}

void ResetAddressExprState() { SymbolPrefix = 0; }
