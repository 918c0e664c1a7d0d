/*
 * Answers which symbol, source line or code bytes belong to a target location, and digs enums,
 * structs and arrays out of type records. The nearest-record lookups convert the location to its
 * process-relative form, search an address index and walk back from the position the search left.
 * The code line lookup checks that result against the function bounds the symbol lookup finds.
 * Type searches follow record links under a step or depth limit. The instruction helpers combine
 * symbols, line rows, target bytes and the CPU module's disassembler to find where an instruction
 * starts or how long the call before a return address is.
 */
#include "ZvSymbolLookup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CpuHooks.h"
#include "SdbSeams.h"
#include "TargetMemory.h"
#include "ZvAddressExpr.h"
#include "ZvConfig.h"
#include "ZvSymbolInternal.h"

namespace {
// Rewrites the location in place; without the hook it stays as it came.
void TargetToRel(int32_t* Kind, uint32_t* Value) {
  if (g_SdbHooks.ToProcessRelative) g_SdbHooks.ToProcessRelative(Kind, Value);
}

// One name for both record types, so that WalkBack can compare symbols and line rows alike.
uint32_t LocationOf(const SdbSymbol* S) { return S->Value; }
uint32_t LocationOf(const SdbXref* X) { return X->Address; }

// The nearest record at or below (Kind, Value) from the position a search left: at most
// eleven records backwards from one past that position.
template <typename Record, typename Accept>
SdbIter WalkBack(SdbIter It, int32_t Kind, uint32_t Value, uint32_t* Offset, Accept Accepts) {
  SdbIter none;
  if (!It.Index) return none;
  // Without an exact hit the search leaves only the index cursor, and the walk starts from there.
  void** p = It.Position ? It.Position : It.Index->Cursor;
  if (!p) return none;
  if (It.Position) {
    auto* r = static_cast<Record*>(*p);
    // An exact hit leaves Offset alone, which is why the callers set it to 0 before the search.
    if (r->Kind == Kind && LocationOf(r) == Value && Accepts(r, 0u)) return It;
  }
  if (void** next = It.Index->Next(p)) p = next;
  for (int i = 0; p && i < 11; ++i, p = It.Index->Prev(p)) {
    auto* r = static_cast<Record*>(*p);
    if (r->Kind != Kind || LocationOf(r) > Value) continue;
    uint32_t off = Value - LocationOf(r);
    // The first record at or below the location decides. If it is refused, the walk ends instead
    // of trying a farther one: for 0x1010, a symbol at 0x1000 with size 8 gives no result even if
    // one at 0x0F00 would reach that far.
    if (!Accepts(r, off)) return none;
    if (Offset) *Offset = off;
    It.Position = p;
    return It;
  }
  return none;
}
}  // namespace

// ---- symbols and lines at locations ---------------------------------------------------------

SdbIter FindSymbolAt(int32_t Kind, uint32_t Value, uint32_t* Offset) {
  // A symbol without a size of its own takes the size of its type. With size 0x20, offset 0x1F
  // belongs to the symbol and 0x20 does not, except on Xtensa, where offsets up to kSdbNearLimit
  // still count. A symbol whose size stays 0 gets that same limit on the other CPUs.
  if (Offset) *Offset = 0;
  TargetToRel(&Kind, &Value);
  bool xtensa = ZvConfig.Cpu == kCpuXtensa;
  return WalkBack<SdbSymbol>(SdbFindSymbolByAddress(Kind, Value, nullptr), Kind, Value, Offset,
                             [&](const SdbSymbol* S, uint32_t Off) {
                               uint32_t size = S->Size;
                               if (!size) {
                                 int32_t t = SdbTypeSize(SdbSymbolTypes(S), S->Type);
                                 size = t > 0 ? uint32_t(t) : 0;
                               }
                               return Off < size || ((size == 0 || xtensa) && Off <= kSdbNearLimit);
                             });
}

// Takes the smallest distance over the loaded databases: with the next symbols at 0x140 and 0x120,
// Value 0x100 gives 0x20. The answer is 0 when no higher symbol of this kind turns up within 64
// records.
uint32_t DistanceToNextSymbol(int32_t Kind, uint32_t Value) {
  uint32_t best = 0;
  for (SdbDatabase* db = g_SdbRoot ? g_SdbRoot->FirstDatabase : nullptr; db; db = db->NextDatabase) {
    SdbSymAdrIdx& idx = db->SymAdrIdx;
    SdbIter it = db->FindSymbolByAddress(Kind, Value);
    void** p = it.Position ? it.Position : idx.Cursor ? idx.Cursor : idx.First();
    if (void** before = idx.Prev(p)) p = before;
    for (int steps = 0; p && steps < 64; p = idx.Next(p), ++steps) {
      auto* s = static_cast<SdbSymbol*>(*p);
      // Relies on the index being sorted by kind first: after a higher kind no record of the
      // wanted one follows.
      if (s->Kind > Kind) break;
      if (s->Kind == Kind && s->Value > Value) {
        if (!best || s->Value - Value < best) best = s->Value - Value;
        break;
      }
    }
  }
  return best;
}

// Unlike a symbol, a row is not tested against a size here, so kSdbNearLimit alone bounds how far
// past its address it counts.
SdbIter FindLineAt(int32_t Kind, uint32_t Value, uint32_t* Offset) {
  if (Offset) *Offset = 0;
  TargetToRel(&Kind, &Value);
  return WalkBack<SdbXref>(SdbFindXrefByAddress(Kind, Value, nullptr), Kind, Value, Offset,
                           [](const SdbXref*, uint32_t Off) { return Off <= kSdbNearLimit; });
}

// Keeps the nearest row only if it lies in the same function as the location, so that code without
// rows does not show the last line of the function before it.
SdbIter FindCodeLineAt(int32_t Kind, uint32_t Value, uint32_t* Offset) {
  uint32_t offset = 0;
  SdbIter row = FindLineAt(Kind, Value, &offset);
  if (Offset) *Offset = offset;
  if (!row.Get<SdbXref>() || offset == 0) return row;
  // The function that holds the row's first byte, looked up the way the location was.
  uint32_t into = 0;
  const auto* function = FindSymbolAt(Kind, Value - offset, &into).Get<SdbSymbol>();
  // A row at 0x1000 in a function at 0x0FF0 of size 0x20 gives into 0x10; for location 0x1018
  // offset is 0x18, and the sum 0x28 is past the function. The 64-bit sum cannot wrap.
  if (!function || function->Size == 0 || uint64_t(into) + offset < function->Size) return row;
  if (Offset) *Offset = 0;
  // Past that function. In a function of its own whose first bytes have no row (an
  // assembler's prologue), the location belongs to that function's first line; elsewhere
  // (code without lines after the program) to none.
  uint32_t at = 0;
  const auto* own = FindSymbolAt(Kind, Value, &at).Get<SdbSymbol>();
  if (!own || own->Size == 0 || at >= own->Size) return {};
  const auto* x = row.Get<SdbXref>();
  // Start is computed from the row's address, not from Value, because the rows hold converted
  // addresses while Value is still the caller's. In the example, with the location 8 bytes into
  // its own function, start is 0x1000 + 0x18 - 8 = 0x1010.
  const uint64_t start = uint64_t(x->Address) + offset - at, end = start + own->Size;
  for (void** p = row.Index->Next(row.Position); p; p = row.Index->Next(p)) {
    const auto* next = static_cast<SdbXref*>(*p);
    if (next->Kind != x->Kind || next->Address >= end) break;
    if (next->Address >= start) {
      // This row may begin above the location, as after a prologue; the reported offset stays 0.
      row.Position = p;
      return row;
    }
  }
  return {};
}

// Both ends are inclusive. They stay at (0, 0) when the module is null or no row covers the line.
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
  if (!found) return;
  *From = SdbLocation(found->Kind, found->Address);
  *To = *From;
  // The line ends where the next row of another address begins.
  SdbDatabase* db = Module->Database;
  // The row came from the line index; its neighbours by address need a second search, in the
  // database's address index.
  SdbIter at = db ? db->FindXrefByAddress(found->Kind, found->Address) : SdbIter{};
  if (!at.Position) return;
  for (void** q = at.Index->Next(at.Position); q; q = at.Index->Next(q)) {
    auto* x = static_cast<SdbXref*>(*q);
    // Rows sharing the address are skipped, or To would fall below From. Rows at 0x1030, 0x1030
    // and 0x1040 give To 0x103F; with no later row To stays equal to From.
    if (x->Kind != found->Kind || x->Address != found->Address) {
      *To = SdbLocation(x->Kind, x->Address - 1);
      return;
    }
  }
}

// Buffer needs kSymbolTextMax + 1 bytes and becomes empty when no symbol is found.
void FormatSymbolAt(char* Buffer, int32_t Kind, uint32_t Value, uint32_t* OffsetOut) {
  Buffer[0] = 0;
  uint32_t offset = 0;
  SdbIter it = FindSymbolAt(Kind, Value, &offset);
  auto* s = it.Get<SdbSymbol>();
  if (OffsetOut) *OffsetOut = s ? offset : 0;
  if (!s) return;
  const char* name = SdbSymbolName(s, false);
  // A caller that passes OffsetOut gets the bare name and the offset apart; otherwise a nonzero
  // offset goes into the text, as in "main+0x10".
  if (OffsetOut || offset == 0)
    std::snprintf(Buffer, kSymbolTextMax + 1, "%s", name);
  else
    std::snprintf(Buffer, kSymbolTextMax + 1, "%s+0x%X", name, offset);
}

// Uses the search result directly, without walking back to an earlier symbol. A nonzero Width
// makes a fixed column: with Width 8 "main" becomes "main....", and no symbol gives eight dots.
// Buffer needs Width + 1 bytes, or kSymbolTextMax + 1 when Width is 0; it may be null if only the
// answer matters.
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

// Found becomes 0 for none, 1 for several candidates and 2 for a single one. The member path is
// cut off first, so "status.count" looks up "status".
SdbSymbol* FindGlobalSymbol(int* Found, const char* Name) {
  if (Found) *Found = 0;
  char base[kAddrExprMax + 1];
  if (!Name || !BaseName(Name, base, sizeof base)) return nullptr;
  // The first spelling with a hit wins, even when it is ambiguous; the later prefixes are then not
  // tried.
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

// 0 stands for a missing or ambiguous symbol as well as for a member at the start of the struct.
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
  // The depth limit ends the recursion for types that refer to themselves, such as a struct
  // holding a pointer to its own type.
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
      // Members are searched in order and depth first, so the first one that leads to an enum
      // decides.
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
  // Set before the type is searched, so the caller may get a symbol although the answer is null.
  if (SymbolOut) *SymbolOut = s;
  return FindEnumType(SdbSymbolDatabase(s), s->Type, 0);
}

void LoadEnumNames(std::map<uint16_t, std::string>* Names, const char* Name) {
  Names->clear();
  SdbSymbol* s = nullptr;
  SdbType* e = FindEnumOfSymbol(Name, &s);
  if (!e) return;
  SdbDatabase* db = SdbSymbolDatabase(s);
  // W[2] counts the entries, and name and value pairs follow from W[3]: entry 1 has its name in
  // W[5] and its value in W[6]. Keys keep the low 16 bits, and for equal keys the last name stays.
  for (int32_t i = 0; i < e->W[2]; ++i)
    (*Names)[uint16_t(e->W[4 + 2 * i])] = SdbNameText(&db->Names, e->W[3 + 2 * i], false);
}

const char* EnumValueName(const SdbSymbol* Symbol, const SdbType* Enumeration, int Value) {
  if (!Symbol || !Enumeration || Enumeration->Kind != kTypeEnum) return nullptr;
  SdbDatabase* db = SdbSymbolDatabase(Symbol);
  // Compares the whole value, and the first of several names for it wins.
  for (int32_t i = 0; i < Enumeration->W[2]; ++i)
    if (Enumeration->W[4 + 2 * i] == Value) return db ? SdbNameText(&db->Names, Enumeration->W[3 + 2 * i], false) : nullptr;
  return nullptr;
}

// Looks through typedefs, pointers and qualifiers but not into arrays, which give null. The 64
// steps end a chain that loops.
SdbType* FindStructType(const SdbSymbol* Symbol, int32_t Type) {
  SdbDatabase* db = SdbSymbolDatabase(Symbol);
  for (int steps = 0; steps < 64; ++steps) {
    SdbType* t = TypeOf(db, Type);
    if (!t) return nullptr;
    if (t->Kind == kTypeStruct) return t;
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
        // Members with "pad" anywhere in their name are passed over, so that a filler array is not
        // taken for the data.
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

// The pointer leads into the database's own bytes and is good for BytesLeft bytes: address 0x1018
// in a block at 0x1000 of length 0x20 leaves 8. kLocImage matches blocks of any kind.
const uint8_t* SdbFindCode(int32_t Kind, uint32_t Address, uint32_t* BytesLeft) {
  if (BytesLeft) *BytesLeft = 0;
  if (!g_SdbRoot) return nullptr;
  for (SdbDatabase* db = g_SdbRoot->FirstDatabase; db; db = db->NextDatabase)
    for (SdbModule* m = db->FirstModule; m; m = m->NextModule)
      for (int32_t i = 0, n = m->CodeIdx.Count(); i < n; ++i) {
        auto* c = static_cast<SdbCode*>(m->CodeIdx.At(i));
        if (Kind != kLocImage && c->Kind != Kind) continue;
        // Subtracting after the lower bound check avoids a sum that could wrap at the top of the
        // address space.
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
  // The size is written for each type kind let through above, even if the flag test below then
  // answers false.
  if (SizeOut) *SizeOut = SdbSymbolSize(s);
  return t->Kind == kTypeAttributed && (uint32_t(t->W[2]) & 0x50000) != 0;
}

// ---- instruction lengths --------------------------------------------------------------------

uint16_t InstructionLength(int32_t Kind, uint32_t Value) {
  uint8_t bytes[8];
  ReadTargetMemory(Kind, Value, bytes, sizeof bytes);
  if (!CpuHooks.CpuDisassemble) return 0;
  char text[256];
  uint16_t length = 0;
  CpuHooks.CpuDisassemble(text, Kind, Value, bytes, &length);
  return length;
}

// Instruction lengths vary, so the start is found by decoding forward from the function's first
// byte. An address that is itself a start comes back unchanged.
bool InstructionStartAt(int32_t Kind, uint32_t Value, uint32_t* Start) {
  constexpr uint32_t kDecodeLimit = 0x4000;
  if (!CpuHooks.CpuDisassemble) return false;
  uint32_t offset = 0;
  const auto* function = FindSymbolAt(Kind, Value, &offset).Get<SdbSymbol>();
  if (!function || SdbSymbolClass(function) != 32 || offset >= SdbSymbolSize(function) || offset > kDecodeLimit)
    return false;
  const uint32_t from = Value - offset;
  // The function's bytes up to the address, then the disassembler's 8 bytes from there (which
  // only the instruction that may run over the address takes, from its first ones on).
  std::vector<uint8_t> bytes(size_t(offset) + 8, kUnreadableFill);
  // Bytes before the address must all be readable, since one wrong length would shift the decoding
  // after it.
  if (!ReadTargetMemoryChecked(Kind, from, bytes.data(), offset)) return false;
  ReadTargetMemory(Kind, Value, bytes.data() + offset, 8);
  uint32_t at = 0;
  while (at < offset) {
    char text[256];
    uint16_t length = 0;
    CpuHooks.CpuDisassemble(text, Kind, from + at, bytes.data() + at, &length);
    // A zero length would keep the loop at the same place forever.
    if (length == 0) return false;
    // This instruction runs over the address, so it is the one wanted: with offset 6 and two
    // 4-byte instructions, the second starts at 4 and Start is from + 4.
    if (at + length > offset) break;
    at += length;
  }
  *Start = from + at;
  return true;
}

namespace {
// The call in front of a Thumb return address, decoded: "blx Rm" is 16 bits, "bl" 32 bits;
// other code asks the disassembler whether a 32-bit instruction ends there. Taking the
// CPU's alignment of 2 instead would put the call site into the middle of a "bl", where no
// branch is found and the frame is lost.
uint16_t ThumbCallLength(int32_t Kind, uint32_t ReturnAddress) {
  uint8_t b[4];
  if (ReturnAddress < 4) return 2;
  ReadTargetMemory(Kind, ReturnAddress - 4, b, sizeof b);
  const uint16_t first = uint16_t(b[0] | b[1] << 8), second = uint16_t(b[2] | b[3] << 8);
  // The mask drops the register bits: 0x4798 (blx r3) becomes 0x4780.
  if ((second & 0xFF87) == 0x4780) return 2;              // blx Rm
  if ((first & 0xF800) == 0xF000 && (second & 0xD000) == 0xD000) return 4;  // bl
  // A length other than 4, including 0 from a missing disassembler, counts as a 16-bit call.
  return InstructionLength(Kind, ReturnAddress - 4) == 4 ? 4 : 2;
}
// The CR16C's call before a return address: BAL (RA) with its 24-bit displacement is two
// words (the first with 0xC0 in its high byte), a JAL through a register pair one.
uint16_t Cr16CallLength(int32_t Kind, uint32_t ReturnAddress) {
  uint8_t b[2] = {};
  if (ReturnAddress < 4) return 2;
  ReadTargetMemory(Kind, ReturnAddress - 4, b, sizeof b);
  // The low byte of a word comes first in memory, so b[1] is the high byte of the first word.
  return b[1] == 0xC0 ? 4 : 2;
}
}  // namespace

// The CPU module's own answer comes first. Otherwise a per-CPU length is the fallback, replaced
// when decoding from the preceding line row up to the return address succeeds.
uint16_t PrevInstructionLength(int32_t Kind, uint32_t ReturnAddress) {
  if (CpuHooks.CpuCallBefore)
    if (const uint16_t call = CpuHooks.CpuCallBefore(Kind, ReturnAddress)) return call;
  uint16_t length = 4;
  switch (ZvConfig.Cpu) {
    case kCpuCr16c:
    case kCpuCr16cPlus: length = Cr16CallLength(Kind, ReturnAddress); break;
    case kCpuM14k: length = 2; break;
    case kCpuCortexM: length = ThumbCallLength(Kind, ReturnAddress); break;
    case kCpuXtensa: length = 3; break;
    default: break;
  }
  uint32_t offset = 0;
  SdbIter it = FindLineAt(Kind, ReturnAddress, &offset);
  if (!it.Position || offset > 4) return length;
  void** prev = it.Index->Prev(it.Position);
  if (!prev) return length;
  auto* x = static_cast<SdbXref*>(*prev);
  // Decoding needs a start of the same kind, below the return address and less than 48 bytes away;
  // else the fallback stands.
  if (x->Kind != Kind || x->Address >= ReturnAddress || ReturnAddress - x->Address >= 48) return length;
  uint32_t at = x->Address;
  uint16_t last = length;
  // The last length decoded belongs to the instruction before the return address: from 0x100 to
  // 0x10A, lengths 4, 4 and 2 give 2. If decoding stops early, the last length known so far is
  // returned.
  while (at < ReturnAddress) {
    uint16_t n = InstructionLength(Kind, at);
    if (!n) break;
    last = n;
    at += n;
  }
  return last;
}
