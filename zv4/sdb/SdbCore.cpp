// The root, databases, modules and the builders through which readers fill the database
// that is being loaded.
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "DebugTrace.h"
#include "Sdb.h"
#include "SdbInternal.h"
#include "SdbSeams.h"

// Null until SdbInit and again after SdbTerminate. The functions below that walk the databases
// test it first; SdbNewDatabase creates the root itself when there is none.
SdbRoot* g_SdbRoot = nullptr;
// The shared cursor of the builders: the current database, module, segment, open blocks and last
// symbol. Readers pass no handles, so the order of their calls decides where a record lands.
SdbBuildState g_SdbBuild;


namespace {
// The position is the basic type's number. SdbNewDatabase copies entry i into the type record with
// index i, so reordering the list would rename types.
const char* const kBasicNames[21] = {
    "undefined type", "void",  "int",       "unsigned int",       "bool",   "char",
    "unsigned char",  "wchar", "short",     "unsigned short",     "long",   "unsigned long",
    "long long",      "unsigned long long", "float",  "double", "long double", "...",
    "address",        "bit",   "label"};

// The plain names (no parent) of the database being built, by text: a name that a
// program repeats (a local variable's, a parameter's) is kept once. Emptied when a
// database begins and when the loads end.
struct PlainNameTable {
  const SdbDatabase* Database = nullptr;
  // The keys are views of the text inside the name pool's entries, not copies, so the table must
  // not be searched once its database is gone.
  std::unordered_map<std::string_view, int32_t> Index;
  void Reset(const SdbDatabase* Db) {
    Database = Db;
    // Swapping with an empty map gives the buckets' memory back, which clear() need not do.
    std::unordered_map<std::string_view, int32_t>().swap(Index);
  }
} g_PlainNames;

// The gate at the head of the builders for names, types, symbols and blocks: without a database or
// the symbols flag they add no record and return null or -1.
bool Symbols() { return g_SdbBuild.Database && (g_SdbBuild.Flags & kSdbLoadSymbols); }
// Records that arrive while no module is open go to the "(global)" module, which SdbNewDatabase
// makes for each database, so there is an owner whenever there is a database.
SdbModule* OwnerModule() { return g_SdbBuild.Module ? g_SdbBuild.Module : g_SdbBuild.Global; }

// Words after {Index, Kind} that a type record of this kind needs.
int32_t TypeWords(int32_t Kind, int32_t Count) {
  // A negative count is taken as 0, so the result does not fall below the fixed words of the kind.
  if (Count < 0) Count = 0;
  switch (Kind) {
    case kTypeTypedef: return 2;
    case kTypePointer: return 3;
    case kTypeReference: return 2;
    case kTypeReserved: return 3;
    case kTypeArray: return 3;
    // Three fixed words, then a name and a value for each enumerator: 4 enumerators need 11 words,
    // and the last pair lies in W[9] and W[10].
    case kTypeEnum: return 3 + 2 * Count;
    // Four fixed words, then three for each member (offset, name and type): 2 members need 10
    // words.
    case kTypeStruct: return 4 + 3 * Count;
    case kTypeBitField: return 3;
    case kTypeFunction: return 3 + Count;
    case kTypeQualified: return 3;
    case kTypeAttributed: return 3;
    default: return Kind >= 0 && Kind <= 20 ? 10 : -1;  // basic: 40 characters
  }
}
}  // namespace

// Does not return: std::abort ends the process without running destructors, so the text is written
// to both outputs first.
void SdbAssertFailed(const char* What, const char* Source, int Line) {
  DebugPrint("Assertion failed: %s, file %s, line %d\n", What, Source, Line);
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", What, Source, Line);
  std::abort();
}

// Without a callback the message is dropped. What Data points to depends on Code: here code 5
// carries a report's text, and the DWARF reader sends a module's name with code 0.
void SdbPrint(uint32_t Code, const void* Data) {
  if (g_SdbBuild.Print) g_SdbBuild.Print(Code, Data);
}

void SdbReport(const char* Format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, Format);
  // Longer text is cut to 511 characters and still ends in a zero.
  std::vsnprintf(text, sizeof text, Format, ap);
  va_end(ap);
  // Counted as a message only when it starts with a newline and has text after it; a bare newline
  // or the continuation of a line is not counted.
  if (text[0] == '\n' && text[1]) ++g_SdbBuild.Messages;
  SdbPrint(5, text);
}

// Clamped instead of wrapping: from 0x100 to 0x180 gives 0x80, from 0x180 to 0x100 gives 0.
uint32_t SdbAddressDistance(uint32_t From, uint32_t To) { return From < To ? To - From : 0; }

// ---------------------------------------------------------------------------------------
// Lifetime

void SdbInit() {
  if (g_SdbRoot) SdbTerminate();
  g_SdbRoot = new SdbRoot();
  // This clears the flags and the print callback too, so they have to be set after SdbInit.
  // SdbNewDatabase calls SdbInit when there is no root, which would drop settings made before it.
  g_SdbBuild = SdbBuildState();
}

namespace {
// When false, SdbTerminate drops the root but leaves the databases allocated.
bool g_ReleaseAtTerminate = true;

std::vector<void (*)()>& TerminateListeners() {
  // Built at the first call, so a listener can be registered from another file's static
  // initializer, whatever the order in which the files are initialized.
  static std::vector<void (*)()> listeners;
  return listeners;
}
}  // namespace

void SdbSetReleaseAtTerminate(bool Release) { g_ReleaseAtTerminate = Release; }

// A null or already registered listener is ignored, so each is called once per SdbTerminate. The
// list is kept afterwards and serves the next root as well.
void SdbOnTerminate(void (*Listener)()) {
  std::vector<void (*)()>& listeners = TerminateListeners();
  if (Listener && std::find(listeners.begin(), listeners.end(), Listener) == listeners.end())
    listeners.push_back(Listener);
}

// The listeners run first, while the root and its databases still exist, so they can let go of
// pointers into them.
void SdbTerminate() {
  if (!g_SdbRoot) return;
  // A copy: a listener may add another.
  for (void (*listener)() : std::vector<void (*)()>(TerminateListeners())) listener();
  SdbDatabase* db = g_SdbRoot->FirstDatabase;
  while (db && g_ReleaseAtTerminate) {
    // Read before the delete, since the link is part of the database being deleted.
    SdbDatabase* next = db->NextDatabase;
    delete db;
    db = next;
  }
  delete g_SdbRoot;
  g_SdbRoot = nullptr;
  // The cursor still points into the deleted databases, so it goes back to its empty state.
  g_SdbBuild = SdbBuildState();
  g_PlainNames.Reset(nullptr);
}

// Segments and modules are deleted one by one because they were made with new; symbols, code and
// the other small records come from pools and must not be deleted singly.
SdbDatabase::~SdbDatabase() {
  for (SdbSegment* s : Segments) delete s;
  SdbModule* m = FirstModule;
  while (m) {
    SdbModule* next = m->NextModule;
    delete m;
    m = next;
  }
}

void SdbDatabase::FillLineIndexes() {
  // the rows in reading order: the runs in the order they were made
  int32_t row = 0;
  // Here row counts the rows of the runs already passed. With runs of 5 and 4 rows and 7 rows
  // filled, the first run is skipped and the second starts at its row 2, so just the 2 new rows
  // are appended.
  for (const SdbXrefRun& run : XrefRuns) {
    const int32_t length = int32_t(run.End - run.First);
    if (row + length > LineRowsFilled)
      for (const SdbXref* x = run.First + std::max(0, LineRowsFilled - row); x < run.End; ++x)
        run.Module->XrefLineIdx.Append(const_cast<SdbXref*>(x));
    row += length;
  }
  // The mark does not go back: SdbAddXref may have moved it ahead by filling the line index
  // itself.
  LineRowsFilled = std::max(LineRowsFilled, row);
}

// Keeps the owner of rows by address range instead of in each row. A row that directly follows the
// last one in memory and has the same module extends the last run.
void SdbDatabase::NoteXrefModule(const SdbXref* Row, SdbModule* Module) {
  if (!XrefRuns.empty()) {
    SdbXrefRun& last = XrefRuns.back();
    if (last.Module == Module && last.End == Row) {
      last.End = Row + 1;
      return;
    }
  }
  // A new page of the pool, or another module: a run of its own.
  XrefRuns.push_back({Row, Row + 1, Module});
  // Pool pages can lie at any address, so a second list orders the runs by start address. It holds
  // run numbers, which stay right when XrefRuns grows and moves.
  auto at = std::upper_bound(XrefRunsByAddress.begin(), XrefRunsByAddress.end(), Row,
                             [&](const SdbXref* R, int32_t Run) { return R < XrefRuns[size_t(Run)].First; });
  XrefRunsByAddress.insert(at, int32_t(XrefRuns.size() - 1));
}

SdbModule* SdbDatabase::XrefModule(const SdbXref* Row) const {
  if (!XrefRuns.empty()) {  // rows are mostly looked at near the last one added
    const SdbXrefRun& last = XrefRuns.back();
    if (Row >= last.First && Row < last.End) return last.Module;
  }
  // The search finds the first run that starts after Row, so the one before it is the only
  // candidate. The test against End then rejects an address in the gap between two runs.
  auto at = std::upper_bound(XrefRunsByAddress.begin(), XrefRunsByAddress.end(), Row,
                             [&](const SdbXref* R, int32_t Run) { return R < XrefRuns[size_t(Run)].First; });
  if (at == XrefRunsByAddress.begin()) return nullptr;
  const SdbXrefRun& run = XrefRuns[size_t(*(at - 1))];
  return Row < run.End ? run.Module : nullptr;
}

void SdbDatabase::Sort() {
  TypeNames.Sort();
  SymAdrIdx.Sort();
  SymNameIdx.Sort();
  XrefAdrIdx.Sort();
  // Has to come before the loop over the modules, so that the rows it appends to their XrefLineIdx
  // take part in the sort there.
  FillLineIndexes();
  CtxBlockIdx.Sort();
  CodeInfoIdx.Sort();
  for (SdbModule* m = FirstModule; m; m = m->NextModule) {
    m->SymIdx.Sort();
    m->CodeIdx.Sort();
    m->XrefLineIdx.Sort();
  }
}

// Ends a load: sorts the indexes of every database under the root, not just the last one, because
// the builders append in reading order.
void SdbEndLoad() {
  g_PlainNames.Reset(nullptr);
  if (!g_SdbRoot) return;
  int n = 0;
  for (SdbDatabase* db = g_SdbRoot->FirstDatabase; db; db = db->NextDatabase) {
    db->Sort();
    if (db->Symbols.Count) ++n;
  }
  // Capped because the field is one byte: 256 databases would otherwise be stored as 0.
  g_SdbRoot->DatabasesWithSymbols = uint8_t(std::min(n, 255));
}

void SdbSortSymbolsByAddress() {
  if (!g_SdbRoot) return;
  for (SdbDatabase* db = g_SdbRoot->FirstDatabase; db; db = db->NextDatabase) {
    // The flag is cleared before the sort and again after it, so the rows are in address order on
    // return but the index is not marked as sorted.
    db->SymAdrIdx.Sorted = false;
    db->SymAdrIdx.Sort();
    db->SymAdrIdx.Sorted = false;
  }
}

// ---------------------------------------------------------------------------------------
// Builders

SdbDatabase* SdbNewDatabase() {
  if (!g_SdbRoot) SdbInit();
  auto* db = new SdbDatabase();
  db->PrevDatabase = g_SdbRoot->LastDatabase;
  if (g_SdbRoot->LastDatabase)
    g_SdbRoot->LastDatabase->NextDatabase = db;
  else
    g_SdbRoot->FirstDatabase = db;
  g_SdbRoot->LastDatabase = db;

  SdbBuildState& b = g_SdbBuild;
  // Everything that points into the previous database is reset here, or new records would be hung
  // on its modules and blocks. Flags, the print callback and the relocation are left as they were
  // set.
  b.Database = db;
  g_PlainNames.Reset(db);
  b.Module = b.Global = nullptr;
  b.Symbol = nullptr;
  b.Segment = nullptr;
  b.BlockDepth = 0;
  b.BlockStack.clear();
  b.LastClosed = nullptr;
  b.ChainOpen = false;
  b.LastSym = nullptr;

  // basic types 0..20 and placeholders up to the first user type
  SdbTypeTable& t = db->Types;
  // Each record's index equals its position in the table. Numbers 0 to 20 are the basic types, and
  // the rest up to kSdbFirstUserType are filled with kind 0, so the first type a reader adds gets
  // kSdbFirstUserType.
  for (int32_t i = 0; i < kSdbFirstUserType; ++i) {
    auto* rec = static_cast<SdbType*>(t.Data.Alloc(sizeof(int32_t) * (2 + 10)));
    rec->Index = i;
    rec->Kind = i <= 20 ? i : 0;
    if (i <= 20) SdbCopyText(reinterpret_cast<char*>(rec->W), 40, kBasicNames[i]);
    *static_cast<SdbType**>(t.Index.Alloc(sizeof(void*))) = rec;
    t.NextIndex = i + 1;
  }
  SDB_ASSERT(t.NextIndex == kSdbFirstUserType, "NextIdx == TypeIdxOffset");

  // This module is first in the list but does not become the current one; it collects what is
  // added while no module is open.
  SdbModule* global = new SdbModule();
  global->Database = db;
  db->FirstModule = db->LastModule = global;
  SdbCopyText(global->Name, sizeof global->Name, "(global)");
  b.Global = global;
  return db;
}

void SdbSetFileInfo(int32_t Format, uint8_t Major, uint8_t Minor, uint8_t Revision, uint8_t Flags) {
  SdbDatabase* db = g_SdbBuild.Database;
  if (!db) return;
  db->Format = Format;
  db->Version[0] = Major;
  db->Version[1] = Minor;
  db->Version[2] = Revision;
  db->Flags = Flags;
}

SdbModule* SdbNewModule() {
  SdbDatabase* db = g_SdbBuild.Database;
  if (!db) return nullptr;
  auto* m = new SdbModule();
  m->Database = db;
  m->PrevModule = db->LastModule;
  if (db->LastModule)
    db->LastModule->NextModule = m;
  else
    db->FirstModule = m;
  db->LastModule = m;
  // Current until the next SdbNewModule or SdbEndModule; records added in between belong to it.
  g_SdbBuild.Module = m;
  // Makes AddCode start a new chunk. Otherwise adjoining bytes of this module could be appended to
  // a chunk that is listed in the previous module's CodeIdx.
  db->LastCode = nullptr;
  return m;
}

// The module stays in the database's list; what follows goes to the global module.
void SdbEndModule() { g_SdbBuild.Module = nullptr; }

SdbSource* SdbModule::SourceAt(int32_t I) const {
  if (I < 0 || I >= SourceCount()) return nullptr;
  return reinterpret_cast<SdbSource* const*>(SourcesIdx.Data())[I];
}

SdbSource* SdbAddSource() {
  SdbModule* m = g_SdbBuild.Module;
  // Unlike symbols, a source needs an open module and does not fall back to the global one. The
  // caller fills in the record it gets.
  if (!m || !Symbols()) return nullptr;
  auto* s = static_cast<SdbSource*>(m->Sources.Alloc(sizeof(SdbSource)));
  *static_cast<SdbSource**>(m->SourcesIdx.Alloc(sizeof(void*))) = s;
  return s;
}

SdbNameEntry* SdbNamePool::At(int32_t I) const {
  // An index of -1, which stands for no name, gives null here too.
  if (I < 0 || I >= Count()) return nullptr;
  return reinterpret_cast<SdbNameEntry* const*>(Index.Data())[I];
}

// Returns the index of the name, or -1 when symbols are not loaded or when a name without parent
// has no text.
int32_t SdbAddName(int32_t Kind, int32_t Parent, int32_t Value, const char* Text, int32_t Length) {
  if (!Symbols()) return -1;
  SdbNamePool& names = g_SdbBuild.Database->Names;
  constexpr size_t kMaxName = 4000;  // a name entry fits one page
  size_t textLen = 0;
  // Kinds 1 and 2 carry a number in Value and no text, so Text may be null for them.
  if (Kind != 1 && Kind != 2) {
    if (!Text) {
      if (Parent == -1) return -1;
      Text = "";
    }
    // With a length given, the text still ends at the first zero byte inside it.
    textLen = Length < 0 ? std::strlen(Text) : strnlen(Text, size_t(Length));
    if (textLen > kMaxName) textLen = kMaxName;
  }
  const bool plain = Kind == 0 && Parent == -1;
  if (plain) {
    // The indexes in the table mean nothing in another database, so a change of database empties
    // it before the search.
    if (g_PlainNames.Database != g_SdbBuild.Database) g_PlainNames.Reset(g_SdbBuild.Database);
    auto found = g_PlainNames.Index.find(std::string_view(Text, textLen));
    if (found != g_PlainNames.Index.end()) return found->second;
  }
  int32_t index = names.Count();
  // Counts the closing zero and rounds up to a multiple of 4: 14 bytes become 16.
  size_t bytes = (offsetof(SdbNameEntry, Text) + textLen + 1 + 3) & ~size_t(3);
  auto* e = static_cast<SdbNameEntry*>(names.Data.Alloc(bytes));
  if (Kind == 1 || Kind == 2) {
    e->Kind = Kind;
    e->Parent = Parent;
    e->Value = Value;
  } else {
    e->Kind = Kind;
    e->Parent = Parent;
    std::memcpy(e->Text, Text, textLen);
    e->Text[textLen] = 0;
  }
  *static_cast<SdbNameEntry**>(names.Index.Alloc(sizeof(void*))) = e;
  // The key must view the pool's copy; the caller's text may be gone after this call.
  if (plain) g_PlainNames.Index.emplace(std::string_view(e->Text, textLen), index);
  return index;
}

int32_t SdbAddNameText(const char* Text) { return Text ? SdbAddName(0, -1, 0, Text, -1) : -1; }

// The caller fills the words that follow. The record must stay at its address while more types are
// added, since SdbDwarfBuildType goes on writing to it after building nested types.
SdbType* SdbNewType(int32_t Kind, int32_t Count) {
  if (!Symbols()) return nullptr;
  if (Kind == 21 || Kind > 32 || Kind < 0) return nullptr;
  int32_t words = TypeWords(Kind, Count);
  if (words < 0) return nullptr;
  SdbTypeTable& t = g_SdbBuild.Database->Types;
  auto* rec = static_cast<SdbType*>(t.Data.Alloc(sizeof(int32_t) * size_t(2 + words)));
  // The number and the table position advance together, and a refused kind returns before either
  // changes.
  rec->Index = t.NextIndex++;
  rec->Kind = Kind;
  *static_cast<SdbType**>(t.Index.Alloc(sizeof(void*))) = rec;
  return rec;
}

void SdbAddTypeName(SdbType* Type, int32_t Name) {
  if (!Symbols() || !Type || Name == -1) return;
  SdbTypeNames& tn = g_SdbBuild.Database->TypeNames;
  auto* e = static_cast<SdbTypeNameEntry*>(tn.Pool.Alloc(sizeof(SdbTypeNameEntry)));
  e->Name = Name;
  e->Type = Type->Index;
  // The entry was appended at the end, so the table is out of order until the next sort.
  tn.Sorted = false;
}

// Enters the symbol in three indexes: its module's, the one by address and the one by name. They
// are put in order by SdbEndLoad. The caller completes the source position and the size, as
// EmitPending does.
SdbSymbol* SdbAddSymbol(int32_t Name, int32_t Kind, uint32_t Value, int32_t Type) {
  if (!Symbols()) return nullptr;
  SdbDatabase* db = g_SdbBuild.Database;
  SdbModule* m = OwnerModule();
  auto* s = static_cast<SdbSymbol*>(db->Symbols.Alloc(sizeof(SdbSymbol)));
  s->Kind = Kind;
  s->Value = Value;
  s->Size = 0;
  s->Name = Name;
  s->Type = Type;
  s->Source = -1;
  s->Module = m;
  m->SymIdx.Append(s);
  db->SymAdrIdx.Append(s);
  db->SymNameIdx.Append(s);
  g_SdbBuild.Symbol = s;
  return s;
}

SdbXref* SdbAddXref(int32_t Statement, int32_t Kind, uint32_t Address, int32_t Source, uint16_t Line,
                    uint16_t Column, uint16_t EndLine, uint16_t EndColumn) {
  if (!Symbols()) return nullptr;
  SdbDatabase* db = g_SdbBuild.Database;
  SdbModule* m = OwnerModule();
  auto* x = static_cast<SdbXref*>(db->Xrefs.Alloc(sizeof(SdbXref)));
  x->Kind = Kind;
  x->Address = Address;
  x->Statement = Statement;
  x->Source = Source;
  x->Line = Line;
  x->Column = Column;
  x->EndLine = EndLine;
  x->EndColumn = EndColumn;
  // The row itself does not hold its module, so the owner is noted by the row's address;
  // SdbDatabase::XrefModule looks it up.
  db->NoteXrefModule(x, m);
  db->XrefAdrIdx.Append(x);
  if (db->XrefAdrIdx.Sorted) {  // the line indexes are filled already
    m->XrefLineIdx.Append(x);
    // Marks the row as done, so that FillLineIndexes does not append it a second time.
    db->LineRowsFilled = db->XrefAdrIdx.Count();
  }
  return x;
}

namespace {
// The chunk added last and the bytes it has room for: a whole kSdbCodeChunk, or for a
// chunk made for a run whole only its own bytes (nothing is appended to it then).
const SdbCode* g_RoomCode = nullptr;
uint32_t g_Room = 0;

// Moves the run by the relocation, then copies it into chunks: first into the room left in the
// last chunk if the run continues it, the rest into new ones. A run that does not fit the 32-bit
// space is refused whole.
void AddCode(int32_t Kind, uint32_t Address, uint32_t Length, const uint8_t* Data, bool Exact) {
  SdbBuildState& b = g_SdbBuild;
  SdbDatabase* db = b.Database;
  if (!db || !(b.Flags & kSdbLoadCode)) return;
  // The relocation's offset moves the code; bytes it would move below 0 or past 4 GiB
  // have no address (they would wrap onto the other end of the space).
  const int64_t offset = b.RelocKind != 0 ? b.RelocOffset : 0;
  // Computed in 64 bits so that it cannot wrap: 0x1000 with an offset of -0x2000 gives -0x1000,
  // which the next test refuses.
  const int64_t moved = int64_t(Address) + offset;
  // A run may end exactly at the limit: 0xFFFFFFF0 with 0x10 bytes is accepted.
  if (moved < 0 || moved + Length > int64_t(0x100000000)) {
    // The first refused run is reported; later ones are dropped without a message while
    // CodeRefused stays set.
    if (!b.CodeRefused) {
      const char* sign = offset < 0 ? "-" : "";
      const uint64_t magnitude = uint64_t(offset < 0 ? -offset : offset);
      if (moved < 0)
        SdbReport("\nOffset %s0x%llX moves the code at 0x%X below address 0", sign,
                  static_cast<unsigned long long>(magnitude), Address);
      else if (offset != 0)
        SdbReport("\nOffset %s0x%llX moves the code at 0x%X (0x%X bytes) past the 4 GiB address limit", sign,
                  static_cast<unsigned long long>(magnitude), Address, Length);
      else
        SdbReport("\nCode at 0x%X (0x%X bytes) crosses the 4 GiB address limit", Address, Length);
    }
    b.CodeRefused = true;
    return;
  }
  if (b.RelocKind != 0) {
    std::vector<SdbDatabase::MovedCode>& runs = db->Moved;
    SdbDatabase::MovedCode* last = runs.empty() ? nullptr : &runs.back();
    // Joined when the new piece continues the last one both in link addresses and in moved
    // addresses. The 64-bit sums keep a piece that ends at 4 GiB from matching address 0.
    if (last && last->LinkKind == Kind && uint64_t(last->LinkAddress) + last->Length == Address &&
        last->Kind == b.RelocKind && uint64_t(last->Address) + last->Length == uint64_t(moved))
      last->Length += Length;
    else if (Length)
      runs.push_back({Kind, Address, Length, b.RelocKind, uint32_t(moved)});
    // From here on the run is known by its moved address and kind; the link address survives in
    // Moved.
    Address = uint32_t(moved);
    Kind = b.RelocKind;
  }
  SdbModule* m = OwnerModule();
  while (Length > 0) {
    SdbCode* last = db->LastCode;
    // The room is known for the chunk allocated last and for no other, so any other chunk counts
    // as full.
    const uint32_t lastRoom = last && last == g_RoomCode ? g_Room : 0;
    if (last && last->Kind == Kind && last->Address + last->Length == Address && last->Length < lastRoom) {
      uint32_t room = lastRoom - last->Length;
      uint32_t n = std::min(room, Length);
      std::memcpy(last->Data + last->Length, Data, n);
      last->Length += n;
      Address += n;
      Data += n;
      Length -= n;
      continue;
    }
    uint32_t n = std::min<uint32_t>(kSdbCodeChunk, Length);
    // An exact chunk is full from the start, so the next run opens a new one. Otherwise the spare
    // room takes the bytes that follow.
    const uint32_t room = Exact ? n : uint32_t(kSdbCodeChunk);
    // A chunk made for a short run is allocated with room for its bytes only (Data is
    // never read past Length); records stay 8-byte aligned in the pool.
    const size_t bytes = (offsetof(SdbCode, Data) + room + 7) & ~size_t(7);
    auto* c = static_cast<SdbCode*>(db->Codes.Alloc(bytes));
    c->Kind = Kind;
    c->Address = Address;
    c->Length = n;
    std::memcpy(c->Data, Data, n);
    db->LastCode = c;
    g_RoomCode = c;
    g_Room = room;
    m->CodeIdx.Append(c);
    Address += n;
    Data += n;
    Length -= n;
  }
}
}  // namespace

void SdbAddCode(int32_t Kind, uint32_t Address, uint32_t Length, const uint8_t* Data) {
  // Leaves spare room in the last chunk, which suits bytes that come in small adjoining pieces.
  AddCode(Kind, Address, Length, Data, false);
}

void SdbAddCodeRun(int32_t Kind, uint32_t Address, uint32_t Length, const uint8_t* Data) {
  // For a run that is handed over whole: its last chunk takes no more memory than its bytes need.
  AddCode(Kind, Address, Length, Data, true);
}

SdbCodeInfo* SdbAddCodeInfo(int32_t Kind, uint32_t Address, uint32_t Size, int32_t Info) {
  if (!Symbols()) return nullptr;
  SdbDatabase* db = g_SdbBuild.Database;
  auto* c = static_cast<SdbCodeInfo*>(db->CodeInfos.Alloc(sizeof(SdbCodeInfo)));
  c->Kind = Kind;
  c->Address = Address;
  c->Size = Size;
  c->Info = Info;
  db->CodeInfoIdx.Append(c);
  return c;
}

SdbMemInfo* SdbAddMemInfo(int32_t Key) {
  if (!Symbols()) return nullptr;
  auto* m = static_cast<SdbMemInfo*>(g_SdbBuild.Database->MemInfos.Alloc(sizeof(SdbMemInfo)));
  m->Key = Key;
  m->Name[0] = 0;
  return m;
}

SdbSegment* SdbNewSegment() {
  if (!Symbols()) return nullptr;
  // Owned by the database, whose destructor deletes it, and current until another segment is made.
  auto* s = new SdbSegment();
  g_SdbBuild.Database->Segments.push_back(s);
  g_SdbBuild.Segment = s;
  return s;
}

void SdbBeginBlock(int32_t Name, int32_t Kind, uint32_t Address) {
  SdbBuildState& b = g_SdbBuild;
  // Counted even when symbols are not loaded, so that SdbEndBlock returns the same depth in both
  // cases.
  ++b.BlockDepth;
  if (!Symbols()) return;
  SdbDatabase* db = b.Database;
  auto* blk = static_cast<SdbCtxBlock*>(db->CtxBlocks.Alloc(sizeof(SdbCtxBlock)));
  blk->Kind = Kind;
  blk->Address = Address;
  blk->Name = Name;
  blk->Parent = db;
  // Only outermost blocks enter the index; inner ones are reached through FirstChild and
  // NextSibling.
  if (b.BlockStack.empty()) {
    db->CtxBlockIdx.Append(blk);
  } else {
    SdbCtxBlock* outer = b.BlockStack.back();
    if (!outer->FirstChild)
      outer->FirstChild = blk;
    else if (b.LastClosed)
      b.LastClosed->NextSibling = blk;
    else {
      // Falls back to walking the chain when the last closed sibling is not known; with it, a
      // block is added without a search.
      SdbCtxBlock* c = outer->FirstChild;
      while (c->NextSibling) c = c->NextSibling;
      c->NextSibling = blk;
    }
  }
  b.BlockStack.push_back(blk);
  // A block closed before this one is no sibling of the children to come, so it must not be linked
  // to them.
  b.LastClosed = nullptr;
  b.ChainOpen = true;
  b.LastSym = nullptr;
}

int32_t SdbEndBlock() {
  SdbBuildState& b = g_SdbBuild;
  if (!b.BlockStack.empty()) {
    b.LastClosed = b.BlockStack.back();
    b.BlockStack.pop_back();
  }
  // Closing a block ends the taking of symbols even if an outer block is still open; SdbAddCtxSym
  // returns null until the next SdbBeginBlock.
  b.ChainOpen = false;
  b.LastSym = nullptr;
  // A surplus end leaves the depth at 0.
  if (b.BlockDepth > 0) --b.BlockDepth;
  return b.BlockDepth;
}

SdbCtxSym* SdbAddCtxSym(int32_t CodeKind, uint32_t Start, int32_t LocKind, uint32_t LocValue, int32_t Name,
                        int32_t Type, uint32_t Extent) {
  SdbBuildState& b = g_SdbBuild;
  // A symbol needs an open block. The new one goes to the end of the block's chain, so the chain
  // keeps the reading order.
  if (!Symbols() || !b.ChainOpen || b.BlockStack.empty()) return nullptr;
  SdbDatabase* db = b.Database;
  auto* s = static_cast<SdbCtxSym*>(db->CtxSyms.Alloc(sizeof(SdbCtxSym)));
  s->CodeKind = int16_t(CodeKind);
  s->Start = Start;
  s->LocKind = int16_t(LocKind);
  s->LocValue = LocValue;
  s->Name = Name;
  s->Type = Type;
  s->Extent = Extent;
  SdbCtxBlock* blk = b.BlockStack.back();
  if (b.LastSym)
    b.LastSym->Next = s;
  else if (!blk->FirstSym)
    blk->FirstSym = s;
  else {
    SdbCtxSym* t = blk->FirstSym;
    while (t->Next) t = t->Next;
    t->Next = s;
  }
  b.LastSym = s;
  return s;
}

// ---------------------------------------------------------------------------------------
// Names of codes

const char* SdbLanguageName(int32_t Code) {
  // Indexed by the code, so the order of the texts matters. Like the three functions below, it
  // returns null for a code outside the table, which callers must expect.
  static const char* const n[] = {"Assembler", "C", "Pascal", "PL/M", "Fortran", "Embedded C++", "C++", "Unknown"};
  return Code >= 0 && Code < 8 ? n[Code] : nullptr;
}

const char* SdbStatementName(int32_t Kind) {
  static const char* const n[] = {"Undefined", "Break",      "Continue", "Do_while",   "For_init", "For_cond",
                                  "For_update", "Goto",      "If",       "Return",     "Switch",   "While",
                                  "Expression", "Imp_return", "Func_begin", "Assembly"};
  return Kind >= 0 && Kind < 16 ? n[Kind] : nullptr;
}

const char* SdbRelocationName(int32_t Kind) {
  static const char* const n[] = {"ABS", "REL", "STK", "COM"};
  return Kind >= 0 && Kind < 4 ? n[Kind] : nullptr;
}

const char* SdbMemoryTypeName(int32_t Type) {
  static const char* const n[] = {"UNTYPED", "CODE",   "DATA",  "XDATA", "IDATA",   "BIT",
                                  "REGISTER", "CONST", "NUMBER", "NMIFW", "DECTDSP", "APPDSP"};
  return Type >= 0 && Type < 12 ? n[Type] : nullptr;
}
