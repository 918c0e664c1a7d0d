// Locations and their texts, type sizes, struct members and symbol names.
#include <cstdio>

#include "Sdb.h"
#include "SdbInternal.h"

namespace {
// SdbFormatLocation takes no buffer length, so every caller must supply at least this many bytes.
// Each snprintf here is bounded by it and cuts a longer text.
constexpr size_t kLocText = 32;

// Indexed by register number. The caller handles register 0 and numbers from 32 up itself, so only
// entries 1 to 31 are looked up.
const char* const kMipsNames[32] = {"R0", "AT", "V0", "V1", "A0", "A1", "A2", "A3", "T0", "T1", "T2",
                                    "T3", "T4", "T5", "T6", "T7", "S0", "S1", "S2", "S3", "S4", "S5",
                                    "S6", "S7", "T8", "T9", "K0", "K1", "GP", "SP", "FP", "RA"};

// Some codes stand for parts or groups of registers: 16 to 27 print as R0L to R11L, and 32 to 42
// as adjoining pairs with the higher register first, so 32 gives "R1,R0" and 42 gives "R11,R10".
// Codes outside the listed ranges, such as 47, fall through to the hex text.
void FormatCr16(char* B, uint32_t V) {
  if (V <= 11)
    std::snprintf(B, kLocText, "R%u", V);
  else if (V == 12 || V == 13)
    std::snprintf(B, kLocText, "R%uL", V);
  else if (V == 14 || V == 46)
    std::snprintf(B, kLocText, "RA");
  else if (V == 15)
    std::snprintf(B, kLocText, "SP");
  else if (V >= 16 && V <= 27)
    std::snprintf(B, kLocText, "R%uL", V - 16);
  else if (V >= 32 && V <= 42)
    std::snprintf(B, kLocText, "R%u,R%u", V - 31, V - 32);
  else if (V == 43)
    std::snprintf(B, kLocText, "R12L,R11");
  else if (V == 44)
    std::snprintf(B, kLocText, "R12");
  else if (V == 45)
    std::snprintf(B, kLocText, "R13");
  else if (V == 48)
    std::snprintf(B, kLocText, "R3,R2,R1,R0");
  else if (V == 49)
    std::snprintf(B, kLocText, "R7,R6,R5,R4");
  else if (V == 50)
    std::snprintf(B, kLocText, "R11,R10,R9,R8");
  else
    std::snprintf(B, kLocText, "CR16C reg %X", V);
}

// The value packs three fields: the memory space in the top byte, the bank in the next and a
// 16-bit address below. With padding, 0x01021234 gives space 1, bank 2 and address 1234, hence
// "BANK2:1234". The bank is shown for spaces 1 and 3 only.
void Format8051(char* B, uint32_t V, bool P) {
  uint32_t s = V >> 24, bank = (V >> 16) & 0xFF, a = V & 0xFFFF;
  switch (s) {
    case 0: std::snprintf(B, kLocText, "UNTYPED:%X", a); break;
    case 1:
      if (bank)
        std::snprintf(B, kLocText, P ? "BANK%X:%04X" : "BANK%X:%X", bank, a);
      else
        std::snprintf(B, kLocText, P ? "CODE:%04X" : "CODE:%X", a);
      break;
    case 2: std::snprintf(B, kLocText, P ? "DATA:%04X" : "DATA:%X", a); break;
    case 3:
      if (bank)
        std::snprintf(B, kLocText, P ? "XDATA%X:%04X" : "XDATA%X:%X", bank, a);
      else
        std::snprintf(B, kLocText, P ? "XDATA:%04X" : "XDATA:%X", a);
      break;
    case 4: std::snprintf(B, kLocText, P ? "IDATA:%04X" : "IDATA:%X", a); break;
    // Splits a bit address into its multiple of eight and the bit within it: 0x23 prints as
    // "BIT:20.3".
    case 5: std::snprintf(B, kLocText, P ? "BIT:%02X.%X" : "BIT:%X.%X", a & ~7u, a & 7u); break;
    case 7: std::snprintf(B, kLocText, "CONST:%X", a); break;
    case 8: std::snprintf(B, kLocText, "NUMBER:%X", a); break;
    case 9: std::snprintf(B, kLocText, P ? "NMIFW:%02X" : "NMIFW:%X", a); break;
    case 10: std::snprintf(B, kLocText, P ? "DDSP:%02X" : "DDSP:%X", a); break;
    case 11: std::snprintf(B, kLocText, P ? "ADSP:%02X" : "ADSP:%X", a); break;
    // The 5 is the location kind that leads here, and the whole value is printed, so the space
    // byte stays visible.
    default: std::snprintf(B, kLocText, "unknown %X:%X", 5u, V); break;
  }
}
}  // namespace

// Kind decides how Value is read. Padded changes only kinds 1 and 5; the others print the same
// either way.
void SdbFormatLocation(char* B, const SdbLocation* L, bool Padded) {
  uint32_t V = L->Value;
  switch (L->Kind) {
    case 0: std::snprintf(B, kLocText, "unknown %X:%X", 0u, V); break;
    case 1: std::snprintf(B, kLocText, Padded ? "%08X" : "%X", V); break;
    case 2: std::snprintf(B, kLocText, "SP(%X)", V); break;
    case 3: std::snprintf(B, kLocText, "opt-away"); break;
    case 4: FormatCr16(B, V); break;
    case 5: Format8051(B, V, Padded); break;
    case 6: std::snprintf(B, kLocText, "SPI:%X", V); break;
    case 7: std::snprintf(B, kLocText, "REL:%X", V); break;
    case 8:
      if (V <= 12)
        std::snprintf(B, kLocText, "R%u", V);
      else if (V == 13)
        std::snprintf(B, kLocText, "SP");
      else if (V == 14)
        std::snprintf(B, kLocText, "LR");
      else if (V == 15)
        std::snprintf(B, kLocText, "PC");
      else if (V == 16)
        std::snprintf(B, kLocText, "PSR");
      else if (V == 17)
        std::snprintf(B, kLocText, "MSP");
      else if (V == 18)
        std::snprintf(B, kLocText, "PSP");
      else if (V == 20)
        std::snprintf(B, kLocText, "CTRL");
      else
        std::snprintf(B, kLocText, "ARM reg %X", V);
      break;
    case 9:
      if (V == 0)
        std::snprintf(B, kLocText, "R0");
      else if (V < 32)
        std::snprintf(B, kLocText, "%s (R%u)", kMipsNames[V], V);
      else
        std::snprintf(B, kLocText, " MIPS R%u", V);
      break;
    // Value is unsigned, but the offset may be negative, so it is printed signed: 0xFFFFFFF8 shows
    // as CFA(-8).
    case 10: std::snprintf(B, kLocText, "CFA(%d)", int32_t(V)); break;
    case 13: std::snprintf(B, kLocText, "FP(%d)", int32_t(V)); break;
    case 14: std::snprintf(B, kLocText, "SDB:%X", V); break;
    case 15: std::snprintf(B, kLocText, "none"); break;
    default: std::snprintf(B, kLocText, "badid %X:%X", uint32_t(L->Kind), V); break;
  }
}

void SdbLocationText(char* Buffer, const SdbLocation* Location, bool Padded) {
  SdbFormatLocation(Buffer, Location, Padded);
}

const char* SdbLocation::Text(bool Padded) {
  // The buffer is made on the first call and reused, so a later call on the same location
  // overwrites the text returned earlier.
  if (!TextBuf) TextBuf = new char[kLocText];
  SdbFormatLocation(TextBuf, this, Padded);
  return TextBuf;
}

// ---------------------------------------------------------------------------------------
// Types

int32_t SdbBasicTypeSize(int32_t Index) {
  // The integer size is a setting of the root; before a root exists, 4 is assumed.
  int32_t intSize = g_SdbRoot ? g_SdbRoot->IntSize : 4;
  switch (Index) {
    case 2: case 3: case 18: return intSize;
    case 4: case 5: case 6: return 1;
    case 7: case 8: case 9: return 2;
    case 10: case 11: case 14: return 4;
    case 12: case 13: case 15: case 16: return 8;
    default: return 0;
  }
}

SdbType* SdbTypeAt(const SdbTypeTable* Types, int32_t Index) {
  // An index out of range, including the -1 that callers pass for a missing symbol, gives null, so
  // callers test the result and not the index.
  if (!Types || Index < 0 || Index >= Types->Count()) return nullptr;
  return reinterpret_cast<SdbType* const*>(Types->Index.Data())[Index];
}

// Follows the chain from type to type until one has a size of its own, collecting array counts in
// factor on the way. A result of 0 means that no size was found, and SdbSymbolSize then tries the
// address gap.
int32_t SdbTypeSize(const SdbTypeTable* Types, int32_t Index, const char*) {
  // Bounded walk: a corrupt or self-referring chain ends after 64 steps.
  int64_t factor = 1;
  for (int steps = 0; steps < 64; ++steps) {
    SdbType* t = SdbTypeAt(Types, Index);
    if (!t) return 0;
    int32_t k = t->Kind;
    int64_t size = -1;
    // The kind alone does not make a type basic: the entry's own Index must equal it too.
    if (k >= 2 && k <= 16 && t->Index == k)
      size = SdbBasicTypeSize(k);
    else
      switch (k) {
        case kTypeTypedef: Index = t->W[0]; continue;
        // Bits 8 to 15 of W[2] hold the pointer's size, with 0 meaning 4 bytes. The target is not
        // followed, so a struct that points to itself ends here.
        case kTypePointer: size = (t->W[2] >> 8) & 0xFF ? (t->W[2] >> 8) & 0xFF : 4; break;
        case kTypeArray:
          // A recorded byte size wins over count times element size, but is still multiplied by
          // the counts of outer arrays.
          if (t->W[1]) {
            size = uint32_t(t->W[1]);
            break;
          }
          // For 3 arrays of 4 elements of 4 bytes, factor goes 3, then 12, and the result is 48.
          factor *= uint32_t(t->W[2]);
          if (factor == 0 || factor > 0xFFFFFFFFll) return 0;
          Index = t->W[0];
          continue;
        case kTypeEnum: Index = t->W[1]; continue;
        case kTypeQualified:
        case kTypeAttributed: Index = t->W[1]; continue;
        case kTypeStruct: size = t->W[1]; break;
        default: size = 0; break;
      }
    int64_t total = size * factor;
    return total > 0x7FFFFFFF ? 0 : int32_t(total);
  }
  return 0;
}

namespace {
// Steps is shared by the whole recursion, so one search visits at most 20 types in total, however
// the structs nest or refer to each other. Pointers and arrays are searched through to what they
// refer to.
SdbMember* FindMemberIn(SdbDatabase* Db, int32_t Type, const char* Name, int* Steps) {
  while (++*Steps <= 20) {
    SdbType* t = SdbTypeAt(&Db->Types, Type);
    if (!t) return nullptr;
    switch (t->Kind) {
      case kTypeTypedef:
      case kTypePointer:
      case kTypeArray: Type = t->W[0]; continue;
      case kTypeQualified:
      case kTypeAttributed: Type = t->W[1]; continue;
      case kTypeStruct: {
        int32_t n = t->W[3];
        SdbMember* m = t->Members();
        // All direct members are compared before any is searched inside, so an outer member hides
        // a nested one of the same name.
        for (int32_t i = 0; i < n; ++i)
          if (std::strcmp(SdbNameText(&Db->Names, m[i].Name, false), Name) == 0) return &m[i];
        for (int32_t i = 0; i < n; ++i)
          if (SdbMember* hit = FindMemberIn(Db, m[i].Type, Name, Steps)) return hit;
        return nullptr;
      }
      default: return nullptr;
    }
  }
  return nullptr;
}
}  // namespace

SdbMember* SdbFindMember(SdbDatabase* Database, int32_t Type, const char* MemberName) {
  if (!Database || !MemberName) return nullptr;
  int steps = 0;
  return FindMemberIn(Database, Type, MemberName, &steps);
}

SdbDatabase* SdbSymbolDatabase(const SdbSymbol* Symbol) {
  return Symbol && Symbol->Module ? Symbol->Module->Database : nullptr;
}

int32_t SdbMemberOffset(const SdbSymbol* Symbol, const char* MemberName) {
  SdbMember* m = SdbFindMember(SdbSymbolDatabase(Symbol), Symbol ? Symbol->Type : -1, MemberName);
  // A member that is not found gives 0, the same as a member at the start of its struct.
  return m ? m->Offset : 0;
}

SdbTypeTable* SdbSymbolTypes(const SdbSymbol* Symbol) {
  SdbDatabase* db = SdbSymbolDatabase(Symbol);
  return db ? &db->Types : nullptr;
}

SdbType* SdbSymbolType(const SdbSymbol* Symbol) { return SdbTypeAt(SdbSymbolTypes(Symbol), Symbol ? Symbol->Type : -1); }

SdbNamePool* SdbSymbolNames(const SdbSymbol* Symbol) {
  SdbDatabase* db = SdbSymbolDatabase(Symbol);
  return db ? &db->Names : nullptr;
}

int32_t SdbSymbolClass(const SdbSymbol* Symbol) {
  SdbType* t = SdbSymbolType(Symbol);
  if (!t) return 31;
  switch (t->Kind) {
    case 1: case 20: case kTypeFunction: case kTypeAttributed: return 32;
    case 0: return 0;
    default: return 31;
  }
}

// Measures how far the next different location lies in the address index. Both walks stop after
// ten entries, and 0 means that no gap was found.
uint32_t SdbSymbolGap(const SdbSymbol* Symbol) {
  SdbDatabase* db = SdbSymbolDatabase(Symbol);
  if (!db) return 0;
  SdbIter it = db->FindSymbolByAddress(Symbol->Kind, Symbol->Value);
  void** p = it.Position;
  int i = 0;
  // Several symbols can share one address, so the entry found may be another one; step on until
  // this very symbol turns up.
  while (p && *p != Symbol && i < 10) {
    p = db->SymAdrIdx.Next(p);
    ++i;
  }
  if (!p || *p != Symbol) return 0;
  for (i = 0; i < 10; ++i) {
    p = db->SymAdrIdx.Next(p);
    if (!p) return 0;
    auto* s = static_cast<SdbSymbol*>(*p);
    // Symbols at the same location are passed over, since they would give a gap of 0.
    if (s->Kind != Symbol->Kind || s->Value != Symbol->Value) return SdbAddressDistance(Symbol->Value, s->Value);
  }
  return 0;
}

// Tries the most reliable source first: the recorded size, then the type's size, then the distance
// to the next symbol.
uint32_t SdbSymbolSize(const SdbSymbol* Symbol) {
  if (!Symbol) return 0;
  if (Symbol->Size) return Symbol->Size;
  int32_t t = SdbTypeSize(SdbSymbolTypes(Symbol), Symbol->Type);
  if (t) return uint32_t(t);
  uint32_t gap = SdbSymbolGap(Symbol);
  // A gap above 0x100000 bytes is taken as no size at all.
  return gap < 0x100001 ? gap : 0;
}

const char* SdbSymbolName(const SdbSymbol* Symbol, bool Qualified) {
  if (!Symbol || !Symbol->Module) return "";
  return SdbNameText(SdbSymbolNames(Symbol), Symbol->Name, Qualified);
}

namespace {
// Composed names go into rotating buffers; a composed text stays valid until ten more
// entries were visited. Longer texts are cut at the buffer's end.
constexpr int kNameBuffers = 10;
constexpr size_t kNameBufferSize = 512;
char g_NameBuf[kNameBuffers][kNameBufferSize];
int g_NameNext = 0;

// Hands out the buffers in turn from plain globals without a lock, so names must be composed by
// one thread at a time.
char* NextBuffer() {
  char* b = g_NameBuf[g_NameNext];
  g_NameNext = (g_NameNext + 1) % kNameBuffers;
  return b;
}

const char* NameText(const SdbNamePool* Names, int32_t Index, bool Qualified, int Depth) {
  const SdbNameEntry* e = Names ? Names->At(Index) : nullptr;
  // The depth limit ends a parent chain that loops. It also keeps one call to at most nine
  // buffers, depths 0 to 8, so with ten in rotation the recursion cannot overwrite a buffer that
  // an outer level still fills.
  if (!e || Depth > 8) return "";
  switch (e->Kind) {
    case 0:
      if (Qualified && e->Parent != -1 && Names->At(e->Parent)) {
        char* b = NextBuffer();
        const char* parent = NameText(Names, e->Parent, true, Depth + 1);
        std::snprintf(b, kNameBufferSize, "%s::%s", parent, e->Text);
        return b;
      }
      return e->Text;
    // Such an entry has no text of its own: it yields its parent's qualified name even when the
    // plain one was asked for.
    case 1: NextBuffer(); return NameText(Names, e->Parent, true, Depth + 1);
    case 2: {
      char* b = NextBuffer();
      // Here Parent is printed as a number and not followed as a name.
      std::snprintf(b, kNameBufferSize, "block(%d,%d)", e->Parent, e->Value);
      return b;
    }
    default: return "";
  }
}
}  // namespace

// The result is either the pool's own text or a rotating buffer, so a caller that keeps it must
// copy it.
const char* SdbNameText(const SdbNamePool* Names, int32_t Index, bool Qualified) {
  return NameText(Names, Index, Qualified, 0);
}
