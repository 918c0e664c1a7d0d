/*
 * Turns address text into locations, and locations back into symbol names, source lines, code
 * bytes and instruction lengths. ParseAddress tries a space prefix, then a hexadecimal number,
 * then a symbol; the symbol path gathers candidates, settles ambiguity by Mode and follows a
 * member path through the type records. FindSymbolAt and FindLineAt convert a target address to
 * the database's relative form, then step back to the nearest record. SymbolPrefix is remembered
 * between calls and steers GetSymbolAddress. InstallAddressExprSeams hands the lookups to the
 * target layer.
 */
#include "ZvAddressExpr.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CpuHooks.h"
#include "SdbSeams.h"
#include "TargetMemory.h"
#include "TargetSeams.h"
#include "ZvConfig.h"
#include "ZvHelpers.h"
#include "ZvPrint.h"
#include "ZvScript.h"

AddressExprHooks AddressHooks;

namespace {
// The leading character GetSymbolAddress tries first: 0 none, '_' an underscore.
char SymbolPrefix = 0;

struct SpacePrefixRow {
  const char* Name;
  int32_t Kind;
  uint32_t Space;
};
// ParseSpacePrefix takes the first row whose name starts the typed prefix, so a name that is the
// beginning of another must stand after it. No two of the present names clash in this way.
constexpr SpacePrefixRow kSpacePrefixes[] = {
    {"CODE", 5, 1},  {"BANK", 5, 1},  {"DATA", 5, 2}, {"IDATA", 5, 4}, {"XDATA", 5, 3}, {"BIT", 5, 5},
    {"NMIFW", 5, 9}, {"DDSP", 5, 10}, {"ADSP", 5, 11}, {"SPI", 6, 0},  {"REL", 7, 0},   {"SDB", 14, 0},
};

void SetError(char* ErrorText, const char* Format, const char* Argument) {
  if (ErrorText) std::snprintf(ErrorText, kAddrErrorSize, Format, Argument);
}

// The casts to unsigned char are needed because tolower is undefined for negative values, which a
// plain char above 127 can have.
bool EqualNoCase(const char* A, const char* B) {
  size_t n = std::strlen(A);
  if (n != std::strlen(B)) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(A[i])) != std::tolower(static_cast<unsigned char>(B[i])))
      return false;
  return true;
}

CpuLocation RelToTarget(int32_t Kind, uint32_t Value) { return TargetSeams.RelToTargetAddress({Kind, Value}); }

void TargetToRel(int32_t* Kind, uint32_t* Value) {
  if (g_SdbHooks.ToProcessRelative) g_SdbHooks.ToProcessRelative(Kind, Value);
}

int DatabaseCount() {
  int n = 0;
  if (g_SdbRoot)
    for (SdbDatabase* db = g_SdbRoot->FirstDatabase; db; db = db->NextDatabase) ++n;
  return n;
}

// Answers an empty string instead of null, so the qualifier "{}" matches symbols that belong to no
// module.
const char* ModuleName(const SdbSymbol* Symbol) { return Symbol && Symbol->Module ? Symbol->Module->Name : ""; }

// A type record, or null.
SdbType* TypeOf(SdbDatabase* Database, int32_t Index) {
  return Database && Index >= 0 ? SdbTypeAt(&Database->Types, Index) : nullptr;
}

// Kinds 31 (qualified) and 32 (attributed) lead on through their second word.
bool LeadsOn(const SdbType* Type) { return Type->Kind == kTypeQualified || Type->Kind == kTypeAttributed; }

// ---- space prefixes -------------------------------------------------------------------

// "PREFIX:number". True when Text has a known prefix (Out then holds the location, and
// Valid tells whether the number after the ':' is a hexadecimal number).
bool ParseSpacePrefix(const char* Text, SdbLocation* Out, bool* Valid) {
  const char* colon = std::strchr(Text, ':');
  // The limit keeps the copy within prefix: at most 15 characters and the terminator. A longer
  // text before the ':' is not treated as a space prefix at all.
  if (!colon || colon - Text >= 16) return false;
  char prefix[17];
  size_t n = size_t(colon - Text);
  for (size_t i = 0; i < n; ++i) prefix[i] = char(std::toupper(static_cast<unsigned char>(Text[i])));
  prefix[n] = 0;
  for (const SpacePrefixRow& row : kSpacePrefixes) {
    size_t len = std::strlen(row.Name);
    // Only the row's own length is compared, because digits may follow the name as a bank number,
    // as in "BANK1:8000". A known name with anything else behind it still returns true, with Valid
    // false, and ParseAddress then reports an error instead of trying a symbol.
    if (std::strncmp(prefix, row.Name, len) != 0) continue;
    const char* number = colon + 1;
    *Valid = IsHexNumber(number) && (prefix[len] == 0 || IsHexNumber(prefix + len));
    uint32_t value = ParseNumber(number, 16);
    Out->Kind = row.Kind;
    // These rows pack space, bank and a 16-bit address into one word: "BANK1:8000" gives 1 << 24 |
    // 1 << 16 | 0x8000 = 0x01018000. Spaces 2, 4 and 5 keep only the low 8 address bits, so
    // "DATA:1234" ends in 0x34. The other rows take the number whole and ignore the digits after
    // the name.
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

// ---- candidates ----------------------------------------------------------------------

// The name up to its first '.', into Buffer (Size bytes); false when it does not fit.
bool BaseName(const char* Name, char* Buffer, size_t Size) {
  size_t n = std::strcspn(Name, ".");
  if (n >= Size) return false;
  std::memcpy(Buffer, Name, n);
  Buffer[n] = 0;
  return true;
}

// Tries the name as typed, then with "_" and then with "_A_" in front, and stops at the first
// spelling that finds something. An exact spelling therefore hides the decorated ones and cannot
// become ambiguous with them. The member path after the first '.' is cut off here and followed
// later by UseCandidate.
void FindPlainSymbols(SdbSymbolList* List, const char* Name) {
  char base[kAddrExprMax + 4];
  List->Clear();
  // The 3 bytes held back make the limit kAddrExprMax characters, the same as for the other users
  // of BaseName. A name that does not fit leaves the list empty.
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
  // Without a '|' the whole text between the braces is the module and every loaded image is
  // searched. With one, "{app|main}x" limits the search to the first database whose image name is
  // app.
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
    // Symbols of equal name are neighbours in the name index, so the walk goes forward until the
    // name changes and takes the first symbol whose module matches. When none matches the function
    // still returns true with an empty list, which ResolveSymbolName answers as not found.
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
  // The bound ends the walk if type records refer to each other in a circle. Typedefs and
  // qualifiers use up steps as well as path elements. Pointers and arrays are not followed, so a
  // path through one is not found.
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
    // Member names are compared without regard to case and the first match wins. The length is
    // checked first because element is not terminated at the '.', so "ab" must not match the start
    // of "abc".
    for (int32_t i = 0; i < type->W[3] && !found; ++i) {
      const char* name = SdbNameText(&db->Names, members[i].Name, false);
      if (std::strlen(name) != len) continue;
      bool same = true;
      for (size_t k = 0; k < len && same; ++k)
        same = std::tolower(static_cast<unsigned char>(name[k])) == std::tolower(static_cast<unsigned char>(element[k]));
      if (same) found = &members[i];
    }
    if (!found) return kAddrNotFound;
    // Offsets add up over nested structures: for "s.a.b" with a at 8 inside s and b at 4 inside a,
    // the symbol's value grows by 12.
    offset += uint32_t(found->Offset);
    if (element[len] == '.') {
      element += len + 1;
      typeIndex = found->Type;
      continue;
    }
    // Out is changed only once the whole path has been resolved. The size of the outer variable no
    // longer applies, so it is set to 0, which FindSymbolAt takes as a sign to use the type's
    // size.
    Out->Value += offset;
    Out->Name = found->Name;
    Out->Type = found->Type;
    Out->Size = 0;
    return kAddrFound;
  }
  return kAddrNotFound;
}

// Works on a copy, so the record in the symbol database is never altered by the member path, and
// Out is written only on success.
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

uint32_t LocationOf(const SdbSymbol* S) { return S->Value; }
uint32_t LocationOf(const SdbXref* X) { return X->Address; }

// The nearest record at or below (Kind, Value) from the position a search left: at most
// eleven records backwards from one past that position.
template <typename Record, typename Accept>
SdbIter WalkBack(SdbIter It, int32_t Kind, uint32_t Value, uint32_t* Offset, Accept Accepts) {
  SdbIter none;
  if (!It.Index) return none;
  // Without an exact hit the search leaves a cursor near the place where the value would stand.
  // Both kinds of start are handled below by going one record forward and then back.
  void** p = It.Position ? It.Position : It.Index->Cursor;
  if (!p) return none;
  if (It.Position) {
    auto* r = static_cast<Record*>(*p);
    // An exact hit returns without writing Offset, so callers must have set it to 0 before the
    // call, as FindSymbolAt and FindLineAt do.
    if (r->Kind == Kind && LocationOf(r) == Value && Accepts(r, 0u)) return It;
  }
  if (void** next = It.Index->Next(p)) p = next;
  // Records of another kind or above Value are skipped but count towards the eleven. The first one
  // at or below Value decides alone: if it is refused, no earlier record is tried. With symbols at
  // 0x100 (size 8) and 0x108, Value 0x105 skips the second and takes the first with offset 5.
  for (int i = 0; p && i < 11; ++i, p = It.Index->Prev(p)) {
    auto* r = static_cast<Record*>(*p);
    if (r->Kind != Kind || LocationOf(r) > Value) continue;
    uint32_t off = Value - LocationOf(r);
    if (!Accepts(r, off)) return none;
    if (Offset) *Offset = off;
    It.Position = p;
    return It;
  }
  return none;
}
}  // namespace

// ---- ParseAddress -----------------------------------------------------------------------

int ParseAddress(const char* Text, SdbLocation* Out, int Mode, SdbSymbol* SymbolOut, uint8_t* AmbiguousOut,
                 char* ErrorText) {
  if (!Text) return kAddrNotFound;
  // The expression ends at the first space or comma, so the caller can pass the rest of a command
  // line. Text itself is not modified, since the '+' is cut out of a local copy.
  size_t length = std::strcspn(Text, " ,");
  if (length > kAddrExprMax) {
    SetError(ErrorText, "Address expression longer than %s characters", "255");
    return kAddrNotFound;
  }
  char text[kAddrExprMax + 1];
  std::memcpy(text, Text, length);
  text[length] = 0;
  uint32_t offset = 0;
  if (char* plus = std::strchr(text, '+')) {
    *plus = 0;
    // The number after '+' is hexadecimal: "main+10" means 16 bytes past main.
    offset = ParseNumber(plus + 1, 16);
  }
  SdbLocation result = Out ? *Out : SdbLocation(int32_t(CodeSpace), 0);

  bool valid = false;
  if (ParseSpacePrefix(text, &result, &valid)) {
    if (!valid) {
      SetError(ErrorText, "Invalid hex number: '%s'", text);
      return kAddrNotFound;
    }
    // Locations in the spaces of the prefix table are mapped to a target address before they reach
    // the caller, so Out never holds the packed form unless the mapping leaves it so.
    CpuLocation mapped = RelToTarget(result.Kind, result.Value);
    if (Out) *Out = SdbLocation(mapped.Space, mapped.Address);
    return kAddrFound;
  }
  // This test comes before the symbol search, so a text that counts as a hexadecimal number is
  // never looked up as a name. Such a number is taken in CodeSpace and cut to MaxAddress.
  if (IsHexNumber(text)) {
    if (Out) *Out = SdbLocation(int32_t(CodeSpace), ParseNumber(text, 16) & ZvConfig.MaxAddress);
    return kAddrFound;
  }
  SdbSymbol symbol{};
  int answer = ResolveSymbolName(&symbol, text, Mode, AmbiguousOut, ErrorText);
  if (answer != kAddrFound) return answer;
  CpuLocation mapped = RelToTarget(symbol.Kind, (symbol.Value + offset) & ZvConfig.MaxAddress);
  if (Out) *Out = SdbLocation(mapped.Space, mapped.Address);
  // SymbolOut receives the symbol with its own kind and value, without the '+' offset and before
  // the mapping, while Out holds the final target location.
  if (SymbolOut) *SymbolOut = symbol;
  return kAddrFound;
}

int HostParseAddress(const char* Text, SdbLocation* Out, int Mode, SdbSymbol* SymbolOut) {
  return ParseAddress(Text, Out, Mode, SymbolOut, nullptr, nullptr);
}

// Resolves a name to one symbol. Mode matters only when the candidate list is marked ambiguous;
// otherwise its first entry is used. Out stays untouched on every answer other than kAddrFound.
int ResolveSymbolName(SdbSymbol* Out, const char* Name, int Mode, uint8_t* AmbiguousOut, char* ErrorText) {
  if (!Name || !*Name) return kAddrNotFound;
  SdbSymbolList list;
  const char* plain = Name;
  if (std::strchr(Name, '{')) {
    // plain now points behind the '}', so that a '.' inside the braces, as in "{app.elf|main}s.x",
    // is not mistaken for the start of the member path.
    if (!FindQualifiedSymbols(&list, Name, &plain, ErrorText)) return kAddrNotFound;
  } else {
    FindPlainSymbols(&list, Name);
  }
  if (list.Symbols.empty()) return kAddrNotFound;
  if (!list.Ambiguous) return UseCandidate(Out, list.Symbols.front(), plain);
  switch (Mode) {
    case kResolveSilent: return kAddrAmbiguous;
    case kResolveAsk: {
      // A running script is never stopped by a selection dialog: the candidates are printed and
      // the answer is ambiguous. The same happens when no selector is installed or the user picks
      // nothing. AmbiguousOut is set only outside scripts.
      if (!ScriptRunning()) {
        if (AmbiguousOut) *AmbiguousOut = 1;
        if (AddressHooks.SelectSymbol)
          if (SdbSymbol* chosen = AddressHooks.SelectSymbol(list)) return UseCandidate(Out, chosen, plain);
      }
      ListCandidates(Name, list);
      return kAddrAmbiguous;
    }
    case kResolveCurrentImg:
      for (SdbSymbol* s : list.Symbols)
        if (SdbDatabase* image = CurrentImageDatabase(); image && SdbSymbolDatabase(s) == image)
          return UseCandidate(Out, s, plain);
      return kAddrAmbiguous;
    default: return kAddrAmbiguous;
  }
}

// An installed hook has the last word, even when it answers null. Otherwise the image is the one
// whose symbol covers the CPU's program counter, and a counter in space 0 gives no image.
SdbDatabase* CurrentImageDatabase() {
  if (AddressHooks.CurrentImage) return AddressHooks.CurrentImage();
  const CpuLocation pc = CpuHooks.CpuPc;
  if (pc.Space == 0) return nullptr;
  auto* s = FindSymbolAt(pc.Space, pc.Address, nullptr).Get<SdbSymbol>();
  return s ? SdbSymbolDatabase(s) : nullptr;
}

// Builds a spelling that ResolveSymbolName accepts again. The image part appears only when at
// least two databases are loaded: "{main}x" with one, "{app|main}x" with more. A symbol without a
// module or name gives an empty string.
std::string QualifiedSymbolName(const SdbSymbol* Symbol) {
  if (!Symbol || !Symbol->Module) return std::string();
  const char* name = SdbSymbolName(Symbol, false);
  if (!*name) return std::string();
  std::string out = "{";
  if (DatabaseCount() >= 2) out += std::string(SdbImageName(SdbSymbolDatabase(Symbol))) + "|";
  return out + Symbol->Module->Name + "}" + name;
}

// ---- symbols and lines at locations ---------------------------------------------------------

SdbIter FindSymbolAt(int32_t Kind, uint32_t Value, uint32_t* Offset) {
  if (Offset) *Offset = 0;
  TargetToRel(&Kind, &Value);
  bool xtensa = ZvConfig.Cpu == kCpuXtensa;
  return WalkBack<SdbSymbol>(SdbFindSymbolByAddress(Kind, Value, nullptr), Kind, Value, Offset,
                             [&](const SdbSymbol* S, uint32_t Off) {
                               uint32_t size = S->Size;
                               // A symbol without a stored size gets the size of its type. If that
                               // is unknown too, or the CPU is an Xtensa, an offset up to
                               // kSdbNearLimit is accepted, even past the symbol's end.
                               if (!size) {
                                 int32_t t = SdbTypeSize(SdbSymbolTypes(S), S->Type);
                                 size = t > 0 ? uint32_t(t) : 0;
                               }
                               return Off < size || ((size == 0 || xtensa) && Off <= kSdbNearLimit);
                             });
}

SdbIter FindLineAt(int32_t Kind, uint32_t Value, uint32_t* Offset) {
  if (Offset) *Offset = 0;
  TargetToRel(&Kind, &Value);
  return WalkBack<SdbXref>(SdbFindXrefByAddress(Kind, Value, nullptr), Kind, Value, Offset,
                           [](const SdbXref*, uint32_t Off) { return Off <= kSdbNearLimit; });
}

void FindLineAddressRange(SdbLocation* From, SdbLocation* To, SdbModule* Module, uint16_t Line) {
  *From = SdbLocation(0, 0);
  *To = SdbLocation(0, 0);
  if (!Module) return;
  SdbIter it = Module->FindXrefByLine(Module->MainSource, Line, 0);
  SdbXref* found = nullptr;
  if (it.Position) {
    found = static_cast<SdbXref*>(*it.Position);
  } else {
    void** p = it.Index ? it.Index->Cursor : nullptr;
    for (int i = 0; p && i < 11 && !found; ++i, p = it.Index->Next(p)) {
      auto* x = static_cast<SdbXref*>(*p);
      if (x->Source == Module->MainSource && x->Line <= Line && Line <= std::max(x->Line, x->EndLine)) found = x;
    }
  }
  // Both ends stay at location 0 when no row covers the line, which is how a caller recognises
  // failure.
  if (!found) return;
  *From = SdbLocation(found->Kind, found->Address);
  *To = *From;
  // The line ends where the next row of another address begins.
  SdbDatabase* db = Module->Database;
  SdbIter at = db ? db->FindXrefByAddress(found->Kind, found->Address) : SdbIter{};
  if (!at.Position) return;
  // Rows that share the start address are passed over, since they would give an empty range. With
  // rows at 0x100, 0x100 and 0x108 the range is 0x100 to 0x107. When no later row follows, To
  // stays equal to From.
  for (void** q = at.Index->Next(at.Position); q; q = at.Index->Next(q)) {
    auto* x = static_cast<SdbXref*>(*q);
    if (x->Kind != found->Kind || x->Address != found->Address) {
      *To = SdbLocation(x->Kind, x->Address - 1);
      return;
    }
  }
}

void FormatSymbolAt(char* Buffer, int32_t Kind, uint32_t Value, uint32_t* OffsetOut) {
  Buffer[0] = 0;
  uint32_t offset = 0;
  SdbIter it = FindSymbolAt(Kind, Value, &offset);
  auto* s = it.Get<SdbSymbol>();
  if (OffsetOut) *OffsetOut = s ? offset : 0;
  if (!s) return;
  const char* name = SdbSymbolName(s, false);
  // A caller that passes OffsetOut gets the bare name and the offset separately; one that passes
  // null gets both in the text, such as "main+0x1C". Buffer must hold kSymbolTextMax + 1 bytes.
  if (OffsetOut || offset == 0)
    std::snprintf(Buffer, kSymbolTextMax + 1, "%s", name);
  else
    std::snprintf(Buffer, kSymbolTextMax + 1, "%s+0x%X", name, offset);
}

// Needs a symbol exactly at the address, unlike FormatSymbolAt. The text is filled with dots to
// Width: "main" in width 8 becomes "main....", and a missing symbol gives eight dots. Buffer needs
// room for the larger of Width and the copied name, plus the terminator; a Width of 0 copies up to
// kSymbolTextMax characters.
bool SymbolNameAt(char* Buffer, int32_t Kind, uint32_t Value, uint32_t Width) {
  TargetToRel(&Kind, &Value);
  SdbIter it = SdbFindSymbolByAddress(Kind, Value, nullptr);
  auto* s = it.Get<SdbSymbol>();
  size_t limit = kSymbolTextMax;
  if (Width && Width < limit) limit = Width;
  size_t n = 0;
  if (s) {
    const char* name = SdbSymbolName(s, false);
    n = std::min(std::strlen(name), limit);
    if (Buffer) std::memcpy(Buffer, name, n);
  }
  if (Buffer) {
    for (size_t i = n; i < Width; ++i) Buffer[i] = '.';
    Buffer[std::max<size_t>(n, Width)] = 0;
  }
  return s != nullptr;
}

int GetSymbolAddress(const char* Name, SdbLocation* Out, int Mode) {
  if (!Name || std::strlen(Name) > kSymbolTextMax) return kAddrNotFound;
  char text[kSymbolTextMax + 2];
  int answer = kAddrNotFound;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The second attempt flips the prefix, and the flip outlasts the call. If "main" fails and
    // "_main" succeeds, the next call starts with the underscore, which saves a failed search in
    // an image that uses it throughout. An ambiguous answer ends the loop without a flip.
    if (attempt) SymbolPrefix = SymbolPrefix ? 0 : '_';
    std::snprintf(text, sizeof text, "%s%s", SymbolPrefix ? "_" : "", Name);
    answer = ParseAddress(text, Out, Mode, nullptr, nullptr, nullptr);
    if (answer != kAddrNotFound) break;
  }
  return answer;
}

// Found tells 0 for no symbol, 1 for several of that name and 2 for exactly one. The first symbol
// is returned even for 1, so callers that need certainty must test for 2, as the member and
// enumeration lookups here do.
SdbSymbol* FindGlobalSymbol(int* Found, const char* Name) {
  if (Found) *Found = 0;
  char base[kAddrExprMax + 1];
  if (!Name || !BaseName(Name, base, sizeof base)) return nullptr;
  for (const char* prefix : {"", "_", "_A_"}) {
    std::string name = std::string(prefix) + base;
    SdbIter it = SdbFindSymbolByName(name.c_str(), nullptr);
    if (auto* s = it.Get<SdbSymbol>()) {
      if (Found) *Found = it.Several ? 1 : 2;
      return s;
    }
  }
  return nullptr;
}

// A result of 0 is not proof of failure: it stands for a missing or ambiguous symbol and also for
// a member at the start of its structure.
uint32_t MemberOffset(const char* Symbol, const char* Member) {
  int found = 0;
  SdbSymbol* s = FindGlobalSymbol(&found, Symbol);
  return found == 2 ? uint32_t(SdbMemberOffset(s, Member)) : 0;
}

uint32_t MemberSize(const char* Symbol, const char* Member) {
  int found = 0;
  SdbSymbol* s = FindGlobalSymbol(&found, Symbol);
  if (found != 2) return 0;
  SdbDatabase* db = SdbSymbolDatabase(s);
  SdbMember* m = SdbFindMember(db, s->Type, Member);
  if (!m) return 0;
  int32_t size = SdbTypeSize(&db->Types, m->Type);
  return size > 0 ? uint32_t(size) : 0;
}

// ---- types ----------------------------------------------------------------------------------

SdbType* FindEnumType(SdbDatabase* Database, int32_t Type, int Depth) {
  // The depth limit is what ends the search in a structure that points to itself, such as a list
  // node, because pointers are followed like typedefs.
  if (Depth >= 15) return nullptr;
  SdbType* t = TypeOf(Database, Type);
  if (!t) return nullptr;
  switch (t->Kind) {
    case kTypeEnum: return t;
    case kTypeTypedef:
    case kTypePointer:
    case kTypeArray: return FindEnumType(Database, t->W[0], Depth + 1);
    case kTypeQualified:
    case kTypeAttributed: return FindEnumType(Database, t->W[1], Depth + 1);
    case kTypeStruct:
      for (int32_t i = 0; i < t->W[3]; ++i)
        if (SdbType* e = FindEnumType(Database, t->Members()[i].Type, Depth + 1)) return e;
      return nullptr;
    default: return nullptr;
  }
}

SdbType* FindEnumOfSymbol(const char* Name, SdbSymbol** SymbolOut) {
  if (SymbolOut) *SymbolOut = nullptr;
  int found = 0;
  SdbSymbol* s = FindGlobalSymbol(&found, Name);
  if (found != 2) return nullptr;
  // SymbolOut is set as soon as the symbol is unique, even if its type then holds no enumeration
  // and the result is null.
  if (SymbolOut) *SymbolOut = s;
  return FindEnumType(SdbSymbolDatabase(s), s->Type, 0);
}

void LoadEnumNames(std::map<uint16_t, std::string>* Names, const char* Name) {
  Names->clear();
  SdbSymbol* s = nullptr;
  SdbType* e = FindEnumOfSymbol(Name, &s);
  if (!e) return;
  SdbDatabase* db = SdbSymbolDatabase(s);
  // W[2] is the number of entries, followed by pairs of name and value from W[3] on. Keys are cut
  // to 16 bits, so -1 is stored under 65535, and of two entries with the same key the later name
  // stays. EnumValueName compares the full value and takes the first.
  for (int32_t i = 0; i < e->W[2]; ++i)
    (*Names)[uint16_t(e->W[4 + 2 * i])] = SdbNameText(&db->Names, e->W[3 + 2 * i], false);
}

const char* EnumValueName(const SdbSymbol* Symbol, const SdbType* Enumeration, int Value) {
  if (!Symbol || !Enumeration || Enumeration->Kind != kTypeEnum) return nullptr;
  SdbDatabase* db = SdbSymbolDatabase(Symbol);
  for (int32_t i = 0; i < Enumeration->W[2]; ++i)
    if (Enumeration->W[4 + 2 * i] == Value) return db ? SdbNameText(&db->Names, Enumeration->W[3 + 2 * i], false) : nullptr;
  return nullptr;
}

SdbType* FindStructType(const SdbSymbol* Symbol, int32_t Type) {
  SdbDatabase* db = SdbSymbolDatabase(Symbol);
  for (int steps = 0; steps < 64; ++steps) {
    SdbType* t = TypeOf(db, Type);
    if (!t) return nullptr;
    if (t->Kind == kTypeStruct) return t;
    // Pointers are followed here, so a pointer variable leads to the structure it points to.
    // ResolveMemberPath does not do this.
    if (t->Kind == kTypeTypedef || t->Kind == kTypePointer)
      Type = t->W[0];
    else if (LeadsOn(t))
      Type = t->W[1];
    else
      return nullptr;
  }
  return nullptr;
}

SdbType* FindArrayInType(const SdbSymbol* Symbol, int32_t Type, int Depth) {
  if (Depth >= 10) return nullptr;
  SdbDatabase* db = SdbSymbolDatabase(Symbol);
  SdbType* t = TypeOf(db, Type);
  if (!t) return nullptr;
  switch (t->Kind) {
    case kTypeArray: return t;
    case kTypeTypedef:
    case kTypePointer: return FindArrayInType(Symbol, t->W[0], Depth + 1);
    case kTypeQualified:
    case kTypeAttributed: return FindArrayInType(Symbol, t->W[1], Depth + 1);
    case kTypeStruct:
      for (int32_t i = 0; i < t->W[3]; ++i) {
        const SdbMember& m = t->Members()[i];
        // Filler members are passed over so that they do not hide the real array behind them. The
        // test is case-sensitive and matches "pad" anywhere in the name, so "padding" is skipped
        // too.
        if (std::strstr(SdbNameText(&db->Names, m.Name, false), "pad")) continue;
        if (SdbType* a = FindArrayInType(Symbol, m.Type, Depth + 1)) return a;
      }
      return nullptr;
    default: return nullptr;
  }
}

// ---- code bytes -----------------------------------------------------------------------------

SdbCode* SdbFirstCode() {
  if (!g_SdbRoot) return nullptr;
  for (SdbDatabase* db = g_SdbRoot->FirstDatabase; db; db = db->NextDatabase)
    for (SdbModule* m = db->FirstModule; m; m = m->NextModule)
      if (m->CodeIdx.Count()) return static_cast<SdbCode*>(m->CodeIdx.At(0));
  return nullptr;
}

const uint8_t* SdbFindCode(int32_t Kind, uint32_t Address, uint32_t* BytesLeft) {
  if (BytesLeft) *BytesLeft = 0;
  if (!g_SdbRoot) return nullptr;
  for (SdbDatabase* db = g_SdbRoot->FirstDatabase; db; db = db->NextDatabase)
    for (SdbModule* m = db->FirstModule; m; m = m->NextModule)
      for (int32_t i = 0, n = m->CodeIdx.Count(); i < n; ++i) {
        auto* c = static_cast<SdbCode*>(m->CodeIdx.At(i));
        if (Kind != kLocImage && c->Kind != Kind) continue;
        // Compares the distance from the start and not the end address, which could overflow for a
        // block at the top of the address space. For a block at 0x8000 of 0x100 bytes, 0x8010
        // leaves 0xF0 bytes. The returned pointer is into the database's own data and is valid for
        // BytesLeft bytes only.
        if (Address < c->Address || Address - c->Address >= c->Length) continue;
        if (BytesLeft) *BytesLeft = c->Length - (Address - c->Address);
        return c->Data + (Address - c->Address);
      }
  return nullptr;
}

bool SdbReadCode(int32_t Kind, uint32_t Address, void* Buffer, uint32_t Length) {
  return SdbReadCodeBytes(Kind, Address, static_cast<uint8_t*>(Buffer), Length);
}

bool IsFunctionAt(int32_t Kind, uint32_t Value) {
  auto* s = SdbFindSymbolByAddress(Kind, Value, nullptr).Get<SdbSymbol>();
  return s && SdbSymbolClass(s) == 32;
}

bool GetFunctionInfoAt(int32_t Kind, uint32_t Value, uint32_t* SizeOut) {
  auto* s = SdbFindSymbolByAddress(Kind, Value, nullptr).Get<SdbSymbol>();
  if (!s) return false;
  SdbType* t = SdbSymbolType(s);
  if (!t || (t->Kind != 1 && t->Kind != kTypeFunction && t->Kind != kTypeAttributed)) return false;
  // The size is written before the flags are tested, so it can be filled in although the function
  // returns false. True needs an attributed type with at least one of the two bits in 0x50000.
  if (SizeOut) *SizeOut = SdbSymbolSize(s);
  return t->Kind == kTypeAttributed && (uint32_t(t->W[2]) & 0x50000) != 0;
}

// ---- instruction lengths --------------------------------------------------------------------

uint16_t InstructionLength(int32_t Kind, uint32_t Value) {
  uint8_t bytes[8];
  ReadTargetMemory(Kind, Value, bytes, sizeof bytes);
  // On this CPU the length is the distance to the following instruction's address as CpuNextPcs
  // reports it; the others get it from the disassembler. Without a disassembler the answer is 0,
  // meaning unknown.
  if (ZvConfig.Cpu == kCpuM14k && CpuHooks.CpuNextPcs) {
    uint8_t over = 0;
    CpuLocation next{0, 0}, target{0, 0};
    CpuHooks.CpuNextPcs(Kind, Value, 0, &over, &next, &target);
    return uint16_t(next.Address - Value);
  }
  if (!CpuHooks.CpuDisassemble) return 0;
  char text[256];
  uint16_t length = 0;
  CpuHooks.CpuDisassemble(text, Kind, Value, bytes, &length);
  return length;
}

// Instructions of varying length cannot be decoded backwards, so this starts at the preceding line
// row and decodes forward to ReturnAddress. From 0x100 with lengths 2, 4 and 2 it reaches 0x108
// and answers 2. When no suitable row lies less than 48 bytes before, the CPU's usual length is
// the answer.
uint16_t PrevInstructionLength(int32_t Kind, uint32_t ReturnAddress) {
  uint16_t length = 4;
  switch (ZvConfig.Cpu) {
    case kCpuCr16c:
    case kCpuCr16cPlus:
    case kCpuCortexM:
    case kCpuM14k: length = 2; break;
    case kCpuXtensa: length = 3; break;
    default: break;
  }
  uint32_t offset = 0;
  SdbIter it = FindLineAt(Kind, ReturnAddress, &offset);
  if (!it.Position || offset > 4) return length;
  void** prev = it.Index->Prev(it.Position);
  if (!prev) return length;
  auto* x = static_cast<SdbXref*>(*prev);
  if (x->Kind != Kind || x->Address >= ReturnAddress || ReturnAddress - x->Address >= 48) return length;
  uint32_t at = x->Address;
  uint16_t last = length;
  while (at < ReturnAddress) {
    uint16_t n = InstructionLength(Kind, at);
    // A length of 0 would never advance the address, so the loop must stop here; the last known
    // length is then returned.
    if (!n) break;
    last = n;
    at += n;
  }
  return last;
}

// ---- seams ----------------------------------------------------------------------------------

void ResetAddressExprState() { SymbolPrefix = 0; }

// Wraps the functions above in the target layer's simpler signatures. Results go to Out only on
// kAddrFound. The ResolveSymbolName slot goes to ParseAddress, so it also takes numbers and
// prefixes but does not try the remembered underscore, which the GetSymbolAddress slot does.
void InstallAddressExprSeams() {
  TargetSeams.GetSymbolAddress = [](const char* Name, int Mode, CpuLocation* Out) {
    SdbLocation loc(int32_t(CodeSpace), 0);
    int answer = GetSymbolAddress(Name, &loc, Mode);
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
    if (Name && Size) std::snprintf(Name, Size, "%s", s ? QualifiedSymbolName(s).c_str() : "");
    if (Offset) *Offset = s ? offset : 0;
    if (Database) *Database = s ? SdbSymbolDatabase(s) : nullptr;
    return s != nullptr;
  };
  TargetSeams.SymbolNameAt = [](int32_t Space, uint32_t Address, char* Text, uint32_t Size) {
    char name[kSymbolTextMax + 1];
    // The null offset pointer makes the offset part of the text, so this slot yields "name+0x..."
    // for an address inside a symbol.
    FormatSymbolAt(name, Space, Address, nullptr);
    if (Text && Size) std::snprintf(Text, Size, "%s", name);
  };
  TargetSeams.InstructionLength = [](int32_t Space, uint32_t Address) { return InstructionLength(Space, Address); };
  TargetSeams.SdbReadCode = [](int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) {
    return SdbReadCode(Space, Address, Buffer, Length);
  };
}
