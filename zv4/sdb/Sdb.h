#pragma once
// The symbol database: one SdbDatabase per loaded program or debug file, below one
// global SdbRoot. Records live in bump-allocated pools (SdbVmem) and are reached through
// sorted pointer indexes (SdbIdx and its subclasses). Everything here runs on the GUI
// thread; nothing locks.
#include <cstddef>
#include <new>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------
// Pools

// Thrown when a record pool cannot grow (fixed pool full, record larger than one growth
// step, no memory). SdbLoadFile catches it around each reader and returns 13859.
struct SdbPoolExhausted : std::runtime_error {
  SdbPoolExhausted() : std::runtime_error("SDB out of memory") {}
};
constexpr int32_t kSdbPoolExhaustedResult = 13859;

struct SdbVmem {
  int32_t PageSize = 0;  // 0: one contiguous block; else a list of pages of this size
  void* Pages = nullptr; // first page (each page begins with two link words)
  const char* Name = "";
  int32_t Step = 0;         // growth step of a contiguous pool; 0: never grows
  int32_t InitialSize = 0;  // first block size of a contiguous pool; 0: Step
  int32_t PageCount = 0, Count = 0, CurrentSize = 0;
  uint8_t *Base = nullptr, *End = nullptr, *Last = nullptr, *Next = nullptr;
  size_t Reserved = 0;  // address space reserved for a contiguous pool
  // A paged pool maps its pages in runs (1, 1, 2, 4, ... up to 64 pages; pages are backed
  // by memory only once written), so that a large pool is mapped and unmapped in few calls.
  struct PageRun {
    uint8_t* Base;
    int32_t Pages, Used;
  };
  std::vector<PageRun> Runs;

  SdbVmem() = default;
  SdbVmem(const char* PoolName, int32_t Page, int32_t GrowStep, int32_t Initial = 0)
      : PageSize(Page), Name(PoolName), Step(GrowStep), InitialSize(Initial) {}
  SdbVmem(const SdbVmem&) = delete;
  SdbVmem& operator=(const SdbVmem&) = delete;
  ~SdbVmem() { Release(); }

  void* Alloc(size_t Bytes);  // room for one record (zeroed)
  void Release();
  // The record lies in one of the pool's pages (paged pools) or its block.
  bool Holds(const void* Record) const;
  // Contiguous pools only: the bytes in use.
  uint8_t* Data() const;
  size_t Used() const { return Base ? size_t(Next - Base) : 0; }
};

// ---------------------------------------------------------------------------------------
// Locations

enum SdbLocKindCode : int32_t {
  kLocUnknown = 0, kLocAddress = 1, kLocStack = 2, kLocOptimized = 3, kLocCr16Reg = 4,
  kLocSpace8051 = 5, kLocSpi = 6, kLocRelocatable = 7, kLocArmReg = 8, kLocMipsReg = 9,
  kLocCfa = 10, kLocFrame = 13, kLocImage = 14, kLocNone = 15,
};
// kLocCfa: a slot of the stack frame; Value is the signed offset from the frame's canonical
// frame address (the stack pointer before the call), which SdbFindCfaRule gives per address.

struct SdbLocation {
  int32_t Kind = 0;
  uint32_t Value = 0;
  char* TextBuf = nullptr;  // 32 characters, made on first use of Text()

  SdbLocation() = default;
  SdbLocation(int32_t K, uint32_t V) : Kind(K), Value(V) {}
  SdbLocation(const SdbLocation& O) : Kind(O.Kind), Value(O.Value) {}
  SdbLocation& operator=(const SdbLocation& O) {
    Kind = O.Kind;
    Value = O.Value;
    return *this;
  }
  ~SdbLocation() { delete[] TextBuf; }
  // The location's text, formatted by SdbFormatLocation; valid while the location lives.
  const char* Text(bool Padded);
};

void SdbFormatLocation(char* Buffer, const SdbLocation* Location, bool Padded);
void SdbLocationText(char* Buffer, const SdbLocation* Location, bool Padded);

// ---------------------------------------------------------------------------------------
// Records

struct SdbDatabase;
struct SdbModule;

struct SdbSymbol {
  int32_t Kind;
  uint32_t Value;
  uint32_t Size;
  int32_t Name;
  int32_t Type;
  int32_t Source;
  uint16_t Line, Column, EndLine, EndColumn;
  SdbModule* Module;
};

constexpr int kSdbCodeChunk = 4096;
struct SdbCode {
  int32_t Kind;
  uint32_t Address;
  uint32_t Length;
  uint8_t Data[kSdbCodeChunk];
};

// A line row. A large program has more than a million, so a row is 24 bytes: its module
// is found by where the row lives (SdbXrefModule; plug-ins ask the host's LineModule).
// Plug-ins read these records (the host's FindLineAt): they are built against this layout.
struct SdbXref {
  int32_t Kind;
  uint32_t Address;
  int32_t Statement;
  int32_t Source;
  uint16_t Line, Column, EndLine, EndColumn;
};
static_assert(sizeof(SdbXref) == 24, "line rows are kept small");

// Rows of one module that lie one after the other in a database's row pool, [First, End).
struct SdbXrefRun {
  const SdbXref* First;
  const SdbXref* End;
  SdbModule* Module;
};

// A variable of a scope block. A large program has hundreds of thousands, so a record is
// 32 bytes: the kinds are small codes, and its database is found by where the record lives
// (SdbCtxSymDatabase).
struct SdbCtxSym {
  int16_t CodeKind;
  int16_t LocKind;
  uint32_t Start;
  uint32_t LocValue;
  int32_t Name;
  int32_t Type;
  uint32_t Extent;
  SdbCtxSym* Next;
};
static_assert(sizeof(SdbCtxSym) == 32, "context symbols are kept small");

struct SdbCtxBlock {
  int32_t Kind;
  uint32_t Address;
  int32_t Name;
  SdbDatabase* Parent;
  SdbCtxBlock* NextSibling;
  SdbCtxBlock* FirstChild;
  SdbCtxSym* FirstSym;
};

struct SdbCodeInfo {
  int32_t Kind;
  uint32_t Address;
  uint32_t Size;
  int32_t Info;  // 1 Thumb code, 7 data
};

struct SdbSource {
  int32_t Index;
  int32_t Year;
  uint8_t Month, Day, Hour, Minute, Second;
  char Path[256];
};

struct SdbMemInfo {
  int32_t Key;
  uint8_t Attribute;
  uint8_t Type;
  char Name[60];
};

// Where a frame's return address is, by the call-frame table's rule of its column.
enum SdbReturnRule : uint8_t {
  kReturnInRegister = 0,  // not saved (or saved by a rule this reader does not follow): the register holds it
  kReturnSaved = 1,       // saved at the canonical frame address plus ReturnOffset
  kReturnUndefined = 2,   // the table says there is none: the outermost frame
};

// A call-frame rule row of .debug_frame (or .eh_frame): from Address up to End the canonical
// frame address is register Register (DWARF number) plus Offset, and the return address is
// where Return says.
struct SdbCfaRow {
  uint32_t Address;
  uint32_t End;
  int32_t Offset;
  uint16_t Register;
  uint16_t Kind;
  int32_t ReturnOffset;
  uint8_t Return;
};

struct SdbRange {
  int32_t Kind;
  uint32_t Address;
  uint32_t Size;
};

struct SdbSegment {
  char Name[40];
  int32_t Flags;
  int32_t Value;
  std::vector<SdbRange> Ranges;
};

struct SdbTypeNameEntry {
  int32_t Name;
  int32_t Type;
};

// Type records: {Index, Kind} then the words of the kind (see SdbTypeKind).
enum SdbTypeKind : int32_t {
  kTypeTypedef = 22, kTypePointer = 23, kTypeReference = 24, kTypeReserved = 25,
  kTypeArray = 26, kTypeEnum = 27, kTypeStruct = 28, kTypeBitField = 29,
  kTypeFunction = 30, kTypeQualified = 31, kTypeAttributed = 32,
};
constexpr int32_t kSdbFirstUserType = 100;

struct SdbMember {
  int32_t Offset;
  int32_t Name;
  int32_t Type;
};

struct SdbType {
  int32_t Index;
  int32_t Kind;
  int32_t W[1];  // the kind's words; records are allocated with their full size

  // Basic types (0..20): the name text.
  const char* BasicName() const { return reinterpret_cast<const char*>(W); }
  // Typedef, pointer, reference: Base, Name (pointer: a size word, byte 1 = size).
  // Array: Element, TotalSize, Count.
  // Enumeration: Name, Underlying, Count, then Count {Name, Value}.
  // Struct: Name, ByteSize, SubKind, Count, then Count SdbMember.
  // Bit field: BitSize, BitOffset, Base.
  // Function: Name, Return, Count, then Count parameter types.
  // Qualified: Qualifier, Base, word. Attributed: word, Base, Attributes.
  SdbMember* Members() { return reinterpret_cast<SdbMember*>(&W[4]); }
  const SdbMember* Members() const { return reinterpret_cast<const SdbMember*>(&W[4]); }
};

// Name entries of the name pool.
struct SdbNameEntry {
  int32_t Kind;    // 0 plain, 1 alias, 2 block
  int32_t Parent;  // plain: parent name or -1; alias: target; block: A
  int32_t Value;   // alias: value; block: B (plain: unused)
  char Text[1];    // plain: NUL-terminated text
};

// ---------------------------------------------------------------------------------------
// Indexes

// The order key of a name: the first 16 bytes of a byte string that sorts (as unsigned
// bytes) the way SdbCompareNames (not partial) orders the names. Two names whose keys differ
// compare as their keys do; equal keys leave the decision to the texts.
struct SdbNameKey {
  uint64_t Hi = 0, Lo = 0;
  static SdbNameKey Of(const char* Text);
  // -1, 0 (undecided) or 1
  int Compare(const SdbNameKey& O) const {
    if (Hi != O.Hi) return Hi < O.Hi ? -1 : 1;
    if (Lo != O.Lo) return Lo < O.Lo ? -1 : 1;
    return 0;
  }
};

// Search keys that Sort keeps beside an index's pointer array, in index order, so that a
// search reads one compact array in place of one record (and its name) per step. They
// describe the index as it was when it was sorted: an append makes them stale (Count no
// longer matches) and the searches then read the records as before.
// Large arrays of a load (sort keys, the DWARF reader's entries) live on mappings that the
// kernel may back with 2 MB pages: a load fills a few hundred MB once, and a fault per 2 MB
// instead of per 4 KB takes most of the system time out of it. Small arrays use the heap.
void* SdbLargeAlloc(size_t Bytes);
void SdbLargeFree(void* Block, size_t Bytes);
constexpr size_t kSdbLargeBytes = size_t(1) << 20;

template <class T>
struct SdbLargeAllocator {
  using value_type = T;
  SdbLargeAllocator() = default;
  template <class U>
  SdbLargeAllocator(const SdbLargeAllocator<U>&) {}
  T* allocate(size_t N) {
    if (N > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    size_t bytes = N * sizeof(T);
    return static_cast<T*>(bytes < kSdbLargeBytes ? ::operator new(bytes) : SdbLargeAlloc(bytes));
  }
  void deallocate(T* P, size_t N) {
    size_t bytes = N * sizeof(T);
    if (bytes < kSdbLargeBytes)
      ::operator delete(P);
    else
      SdbLargeFree(P, bytes);
  }
  template <class U>
  bool operator==(const SdbLargeAllocator<U>&) const { return true; }
};
template <class T>
using SdbLargeVector = std::vector<T, SdbLargeAllocator<T>>;

struct SdbIdxKeys {
  struct KindRun {
    int32_t Kind;
    int32_t Begin, End;  // the entries of this Kind
    int32_t Fences;      // where the run's fences begin in Fences
  };
  static constexpr int32_t kFenceStep = 16;
  int32_t Count = -1;               // entries when the keys were made
  std::vector<KindRun> Runs;        // location indexes: one run per Kind, ascending
  SdbLargeVector<uint32_t> Values;     // location indexes: each entry's Value
  SdbLargeVector<uint32_t> Fences;     // location indexes: every 16th Value of each run
  SdbLargeVector<uint32_t> Sizes;      // code-info index: each entry's Size
  SdbLargeVector<const char*> Texts;   // name index: each entry's name text
  SdbLargeVector<SdbNameKey> NameKeys; // name index: each entry's order key
  std::deque<std::string> Composed; // name index: texts of composed names (aliases)
  void Clear() { *this = SdbIdxKeys(); }
};

struct SdbIdx {
  void* Owner = nullptr;
  void** Cursor = nullptr;
  SdbVmem Pool;
  const char* Name = "";
  bool Sorted = false;
  SdbIdxKeys Keys;

  SdbIdx(void* O, const char* PoolName, int32_t Step) : Owner(O), Pool(PoolName, 0, Step), Name(PoolName) {}
  virtual ~SdbIdx() = default;
  virtual int32_t Count() const { return int32_t(Pool.Used() / sizeof(void*)); }
  virtual void Sort() = 0;
  virtual void** Append(void* Record);
  virtual SdbIdx* SortNow() {
    Sort();
    return this;
  }
  virtual void** End() const { return nullptr; }
  virtual void** First() const;
  virtual void** Last() const;
  virtual void** Prev(void** Position) const;
  virtual void** Next(void** Position) const;
  virtual void Visit(void**) {}
  virtual void Walk() {
    for (void** p = First(); p != End(); p = Next(p)) Visit(p);
  }
  void** Begin() const { return reinterpret_cast<void**>(Pool.Data()); }
  void* At(int32_t I) const { return Begin()[I]; }
  // The keys describe the index as it is (no append since they were made).
  bool KeysFresh() const { return Keys.Count >= 0 && Keys.Count == Count(); }

 protected:
  void SortByLocation();
};

struct SdbSymIdx : SdbIdx {
  using SdbIdx::SdbIdx;
  void Sort() override { Sorted = true; }
};
struct SdbSymAdrIdx : SdbIdx {
  using SdbIdx::SdbIdx;
  void Sort() override;
};
struct SdbNamePool;
struct SdbSymNameIdx : SdbIdx {
  SdbNamePool* Names;
  SdbSymNameIdx(void* O, const char* N, int32_t S, SdbNamePool* P) : SdbIdx(O, N, S), Names(P) {}
  void Sort() override;
};
struct SdbCodeIdx : SdbIdx {
  using SdbIdx::SdbIdx;
  void Sort() override;
};
struct SdbXrefAdrIdx : SdbIdx {
  using SdbIdx::SdbIdx;
  void Sort() override;
};
struct SdbXrefLineIdx : SdbIdx {
  using SdbIdx::SdbIdx;
  void Sort() override;
};
struct SdbCtxBlockIdx : SdbIdx {
  using SdbIdx::SdbIdx;
  void Sort() override;
};
struct SdbCodeInfoIdx : SdbIdx {
  using SdbIdx::SdbIdx;
  void Sort() override;
};

// The location of an index entry, read from the index's keys when they are fresh.
struct SdbIdxLoc {
  int32_t Kind;
  uint32_t Value;
  bool operator==(const SdbIdxLoc&) const = default;
};
SdbIdxLoc SdbIdxLocationAt(const SdbIdx& Idx, void** Position);

struct SdbIter {
  SdbIdx* Index = nullptr;
  void** Position = nullptr;
  bool Several = false;

  template <class T>
  T* Get() const {
    return Position ? static_cast<T*>(*Position) : nullptr;
  }
  template <class T>
  T* AtCursor() const {
    return Index && Index->Cursor ? static_cast<T*>(*Index->Cursor) : nullptr;
  }
};

struct SdbSymbolList {
  std::vector<SdbSymbol*> Symbols;
  bool Unique = false;
  bool Ambiguous = false;
  void Clear() {
    Symbols.clear();
    Unique = Ambiguous = false;
  }
};

// ---------------------------------------------------------------------------------------
// Database and modules

struct SdbNamePool {
  SdbVmem Index{"StringsIdx", 0, 0x20000};
  SdbVmem Data{"StringsData", 0x10000, 0};
  int32_t Count() const { return int32_t(Index.Used() / sizeof(void*)); }
  SdbNameEntry* At(int32_t I) const;
};

struct SdbTypeTable {
  int32_t NextIndex = 0;
  SdbVmem Index{"TypesIdx", 0, 0x10000};
  SdbVmem Data{"TypesData", 0x10000, 0};
  int32_t Count() const { return int32_t(Index.Used() / sizeof(void*)); }
};

struct SdbTypeNames {
  SdbVmem Pool{"TypeNames", 0, 0x10000};
  SdbNamePool* Names = nullptr;
  bool Sorted = false;
  void Sort();
  SdbTypeNameEntry* First() const;
  SdbTypeNameEntry* Next(SdbTypeNameEntry* Entry) const;
  int32_t Count() const { return int32_t(Pool.Used() / sizeof(SdbTypeNameEntry)); }
  SdbTypeNameEntry* At(int32_t I) const { return reinterpret_cast<SdbTypeNameEntry*>(Pool.Data()) + I; }
};

struct SdbModule {
  char Name[100] = {};
  int32_t Language = 7;
  int32_t MainSource = -1;
  SdbVmem SourcesIdx{"SourcesIdx", 0, 4096};
  SdbVmem Sources{"SdbSources", 0x10000, 0};
  SdbSymIdx SymIdx{this, "SymIdx", 4096};
  SdbCodeIdx CodeIdx{this, "CodeIdx", 4096};
  SdbXrefLineIdx XrefLineIdx{this, "XrefLineIdx", 8192};
  SdbModule* PrevModule = nullptr;
  SdbModule* NextModule = nullptr;
  SdbDatabase* Database = nullptr;

  int32_t SourceCount() const { return int32_t(SourcesIdx.Used() / sizeof(void*)); }
  // The source record at a position of SourcesIdx (= its file number); null when absent.
  SdbSource* SourceAt(int32_t Index) const;
  SdbIter FindXrefByLine(int32_t Source, uint16_t Line, uint16_t Column);
};

struct SdbDatabase {
  int32_t Format = 0;
  uint8_t Version[3] = {};
  uint8_t Flags = 0;  // bit 0: relocatable image
  char Path[260] = {};
  SdbNamePool Names;
  std::vector<SdbSegment*> Segments;
  SdbVmem MemInfos{"SdbMemInfos", 0, 0, 4096};
  SdbTypeTable Types;
  SdbTypeNames TypeNames;
  SdbVmem Symbols{"SdbSymbols", 0x10000, 0};
  SdbSymAdrIdx SymAdrIdx{this, "SymAdrIdx", 0x4000};
  SdbSymNameIdx SymNameIdx{this, "SymNameIdx", 0x4000, &Names};
  SdbVmem Codes{"SdbCodes", 0x10000, 0};  // 15 chunks a page
  SdbVmem Xrefs{"SdbXrefs", 0x10000, 0};
  SdbXrefAdrIdx XrefAdrIdx{this, "XrefAdrIdx", 0x20000};
  SdbVmem CtxSyms{"SdbCtxSyms", 0x10000, 0};
  SdbVmem CtxBlocks{"SdbCtxBlocks", 0x10000, 0};
  SdbCtxBlockIdx CtxBlockIdx{this, "CtxBlockIdx", 8192};
  SdbModule* FirstModule = nullptr;
  SdbModule* LastModule = nullptr;
  SdbVmem CodeInfos{"SdbCodeInfos", 0x10000, 0};
  SdbCodeInfoIdx CodeInfoIdx{this, "CodeInfoIdx", 8192};
  SdbLargeVector<SdbCfaRow> CfaRows;  // ascending by Address; rows do not overlap
  uint32_t Entry = 0;  // an executable ELF image's entry point (the reset's start); 0: none
  SdbDatabase* PrevDatabase = nullptr;
  SdbDatabase* NextDatabase = nullptr;
  SdbCode* LastCode = nullptr;
  // A load with a relocation (SdbLoadFile's RelocKind) moves its code to where it is to be
  // written (an SPI flash the part boots from), while its symbols and lines keep the
  // locations the program was linked for, where it runs. Each run of moved code, by both
  // locations (SdbReadProgramCode reads it where it was linked).
  struct MovedCode {
    int32_t LinkKind;
    uint32_t LinkAddress;
    uint32_t Length;
    int32_t Kind;  // where the chunks hold it
    uint32_t Address;
  };
  std::vector<MovedCode> Moved;
  char ImageName[256] = {};
  // Line rows that the modules' line indexes hold. A load adds its rows to XrefAdrIdx only;
  // they go into their modules' line indexes (in reading order) when the database is
  // sorted, after the readers have let go of their working state and after the address
  // index is sorted, so that neither meets the other's working memory.
  int32_t LineRowsFilled = 0;
  void FillLineIndexes();
  // The runs of rows in reading order, and their numbers by their first row's address: a
  // row's module is looked up here, and the line indexes are filled from here.
  std::vector<SdbXrefRun> XrefRuns;
  std::vector<int32_t> XrefRunsByAddress;
  void NoteXrefModule(const SdbXref* Row, SdbModule* Module);
  // The module of a row of this database; null when the row is not one of its rows.
  SdbModule* XrefModule(const SdbXref* Row) const;

  SdbDatabase() { TypeNames.Names = &Names; }
  ~SdbDatabase();
  void Sort();
  SdbIter FindSymbolByAddress(int32_t Kind, uint32_t Value);
  SdbIter FindXrefByAddress(int32_t Kind, uint32_t Value);
  SdbIter FindCtxBlock(int32_t Kind, uint32_t Value);
  SdbIter FindCodeInfo(int32_t Kind, uint32_t Value);
  SdbIter FindSymbolByName(const char* Name);
  void ListSymbols(SdbSymbolList* List, const char* Name, bool Partial);
  SdbType* FindTypeByName(const char* Name);
  int32_t MemInfoCount() const { return int32_t(MemInfos.Used() / sizeof(SdbMemInfo)); }
};

struct SdbRoot {
  char RootFolder[260] = {};
  int32_t AddressSpace = 0;
  int32_t IntSize = 4;
  uint8_t BigEndian = 0;
  uint8_t DatabasesWithSymbols = 0;
  SdbDatabase* FirstDatabase = nullptr;
  SdbDatabase* LastDatabase = nullptr;
};

extern SdbRoot* g_SdbRoot;

// ---------------------------------------------------------------------------------------
// Lifetime and building

void SdbInit();
void SdbTerminate();
// Listener is called when the databases end (SdbTerminate, and SdbInit over loaded ones),
// before their memory goes: windows and tables that keep pointers into them let go there
// (a load ends the old symbols long before its new ones are announced). A listener added
// again is kept once.
void SdbOnTerminate(void (*Listener)());
// For a program that ends right after SdbTerminate (a command-line run): false makes
// SdbTerminate forget the databases without giving their memory back one mapping at a
// time, as the process's end gives it all back at once. True (the default) releases it.
void SdbSetReleaseAtTerminate(bool Release);
// For a program that builds many small databases one after another (a fuzzer): true keeps
// the small pools of a released database (up to 1 MB written each, a few dozen in all),
// emptied, for the pools of the next ones, in place of giving their mappings back and
// mapping new ones. False (the default) gives every pool back, the kept ones too.
void SdbSetReusePools(bool Reuse);
void SdbEndLoad();
void SdbSortSymbolsByAddress();

// Load flags: bit 0 code, bit 1 symbols and everything else.
constexpr uint32_t kSdbLoadCode = 1;
constexpr uint32_t kSdbLoadSymbols = 2;

// Progress and message callback of a load: 0 item name (text), 1 code bytes, 2 symbols,
// 3 a further count, 4 errors (pointer to uint32), 5 message text.
typedef void (*SdbPrintFn)(uint32_t Code, const void* Data);

struct SdbBuildState {
  SdbDatabase* Database = nullptr;
  SdbModule* Module = nullptr;
  SdbModule* Global = nullptr;
  SdbSymbol* Symbol = nullptr;
  SdbSegment* Segment = nullptr;
  uint32_t Flags = kSdbLoadCode | kSdbLoadSymbols;
  int32_t RelocKind = 0;
  int32_t RelocOffset = 0;
  SdbPrintFn Print = nullptr;
  uint32_t Messages = 0;  // messages reported (texts on a line of their own) during this load
  // Code bytes that would lie below address 0 or past 4 GiB were refused during this load
  // (reported once); the load fails.
  bool CodeRefused = false;
  int32_t BlockDepth = 0;
  std::vector<SdbCtxBlock*> BlockStack;  // open blocks, innermost last
  SdbCtxBlock* LastClosed = nullptr;     // the block closed last at the current level
  bool ChainOpen = false;                // SdbAddCtxSym appends to the innermost block
  SdbCtxSym* LastSym = nullptr;
};
extern SdbBuildState g_SdbBuild;

SdbDatabase* SdbNewDatabase();
void SdbSetFileInfo(int32_t Format, uint8_t Major, uint8_t Minor, uint8_t Revision, uint8_t Flags);
SdbModule* SdbNewModule();
void SdbEndModule();
SdbSource* SdbAddSource();
int32_t SdbAddName(int32_t Kind, int32_t Parent, int32_t Value, const char* Text, int32_t Length);
SdbType* SdbNewType(int32_t Kind, int32_t Count);
void SdbAddTypeName(SdbType* Type, int32_t Name);
SdbSymbol* SdbAddSymbol(int32_t Name, int32_t Kind, uint32_t Value, int32_t Type);
SdbXref* SdbAddXref(int32_t Statement, int32_t Kind, uint32_t Address, int32_t Source, uint16_t Line,
                    uint16_t Column, uint16_t EndLine, uint16_t EndColumn);
void SdbAddCode(int32_t Kind, uint32_t Address, uint32_t Length, const uint8_t* Data);
SdbCodeInfo* SdbAddCodeInfo(int32_t Kind, uint32_t Address, uint32_t Size, int32_t Info);
SdbMemInfo* SdbAddMemInfo(int32_t Key);
SdbSegment* SdbNewSegment();
void SdbBeginBlock(int32_t Name, int32_t Kind, uint32_t Address);
int32_t SdbEndBlock();
SdbCtxSym* SdbAddCtxSym(int32_t CodeKind, uint32_t Start, int32_t LocKind, uint32_t LocValue, int32_t Name,
                        int32_t Type, uint32_t Extent);
void SdbReport(const char* Format, ...) __attribute__((format(printf, 1, 2)));
void SdbPrint(uint32_t Code, const void* Data);

uint32_t SdbAddressDistance(uint32_t From, uint32_t To);

const char* SdbLanguageName(int32_t Code);
const char* SdbStatementName(int32_t Kind);
const char* SdbRelocationName(int32_t Kind);
const char* SdbMemoryTypeName(int32_t Type);

// ---------------------------------------------------------------------------------------
// Types and names

int32_t SdbBasicTypeSize(int32_t Index);
SdbType* SdbTypeAt(const SdbTypeTable* Types, int32_t Index);
int32_t SdbTypeSize(const SdbTypeTable* Types, int32_t Index, const char* Name = nullptr);
SdbMember* SdbFindMember(SdbDatabase* Database, int32_t Type, const char* MemberName);
int32_t SdbMemberOffset(const SdbSymbol* Symbol, const char* MemberName);
int32_t SdbSymbolClass(const SdbSymbol* Symbol);
uint32_t SdbSymbolSize(const SdbSymbol* Symbol);
uint32_t SdbSymbolGap(const SdbSymbol* Symbol);
const char* SdbSymbolName(const SdbSymbol* Symbol, bool Qualified);
SdbNamePool* SdbSymbolNames(const SdbSymbol* Symbol);
SdbType* SdbSymbolType(const SdbSymbol* Symbol);
SdbTypeTable* SdbSymbolTypes(const SdbSymbol* Symbol);
SdbDatabase* SdbSymbolDatabase(const SdbSymbol* Symbol);
const char* SdbNameText(const SdbNamePool* Names, int32_t Index, bool Qualified);

// ---------------------------------------------------------------------------------------
// Lookups

constexpr uint32_t kSdbNearLimit = 7168;

int32_t SdbCompareNames(const char* A, const char* B, bool Partial);
SdbIter SdbFindSymbolByAddress(int32_t Kind, uint32_t Value, SdbDatabase* Database);
SdbIter SdbFindXrefByAddress(int32_t Kind, uint32_t Value, SdbDatabase* Database);
SdbIter SdbFindCtxBlock(int32_t Kind, uint32_t Value, SdbDatabase* Database);
SdbIter SdbFindCodeInfo(int32_t Kind, uint32_t Value, SdbDatabase* Database);
SdbIter SdbFindSymbolByName(const char* Name, SdbDatabase* Database);
void SdbListSymbols(SdbSymbolList* List, const char* Name, bool Partial, SdbDatabase* Database);
SdbType* SdbFindTypeByName(const char* Name, SdbDatabase* Database, SdbDatabase** FoundIn);
SdbMemInfo* SdbFindMemInfo(SdbDatabase* Database, int32_t Key);
const char* SdbImageName(SdbDatabase* Database);
void SdbFindSourceFile(char* Out, const char* RecordedPath, SdbDatabase* Database);

// The symbol that holds a location: the nearest symbol at or below it (the entry at the
// index's nearest position and at most 10 before it), accepted when the offset is below
// its Size (the size of its type when it has none) or, when that is 0 (or the CPU is Xtensa), not above 7168. Offset gets the
// distance from the symbol's address. Null when no symbol holds the location.
SdbSymbol* SdbSymbolAt(int32_t Kind, uint32_t Value, uint32_t* Offset);
// The line row at or below a location within 7168 bytes; null when none.
SdbXref* SdbLineAt(int32_t Kind, uint32_t Value);
// The database that holds a context symbol; null when none does.
SdbDatabase* SdbCtxSymDatabase(const SdbCtxSym* Symbol);
// The module of a line row; null when no loaded database holds the row.
SdbModule* SdbXrefModule(const SdbXref* Xref);
// The source record of a line row or symbol (its module's source), null when none.
SdbSource* SdbXrefSource(const SdbXref* Xref);
// Fills Buffer from the code bytes of the loaded images; bytes that no image holds
// become 0xEE and the result is then false. Kind 14 matches any kind.
bool SdbReadCodeBytes(int32_t Kind, uint32_t Address, uint8_t* Buffer, uint32_t Length);
// The program's code at the locations it was linked for, which its symbols and lines give
// (where it runs): what SdbReadCodeBytes reads, except that the code of a load with a
// relocation (written elsewhere, an SPI flash the part copies it from) is read where it
// was linked, not where it was moved to. False, with 0xEE, for a byte it does not hold.
bool SdbReadProgramCode(int32_t Kind, uint32_t Address, uint8_t* Buffer, uint32_t Length);
// What the target holds at a location once the loads are written and the program placed:
// the program where it runs (SdbReadProgramCode), and elsewhere the bytes as written
// (SdbReadCodeBytes: a relocated load's image in the SPI flash). A crash dump's missing
// memory, a vector table, the image's address space read as the target's memory.
bool SdbReadTargetCode(int32_t Kind, uint32_t Address, uint8_t* Buffer, uint32_t Length);
// The call-frame rule in effect at a code location (kind 14 matches any kind), from the
// loaded images' call-frame tables; false when none covers it.
struct SdbCfaRule {
  uint16_t Register = 0;
  int32_t Offset = 0;
  uint8_t Return = kReturnInRegister;
  int32_t ReturnOffset = 0;
};
bool SdbFindCfaRule(int32_t Kind, uint32_t Address, SdbCfaRule* Rule);
// Whether a loaded image's entry point (its lowest bit, an ARM image's Thumb bit, cleared)
// lies in the Size bytes at Address: the function that the reset starts.
bool SdbHoldsEntry(uint32_t Address, uint32_t Size);

// ---------------------------------------------------------------------------------------
// Loading

enum SdbFormat : int32_t {
  kFmtAuto = 0, kFmtIntelHex = 1, kFmtUbrof = 2, kFmtElf = 3, kFmtCoff = 4, kFmtOmf51 = 5,
  kFmtOmf2 = 6, kFmtNmiFw = 7, kFmtDectDsp = 8, kFmtAppDsp = 9, kFmtBflt = 10, kFmtRaw = 11,
};
const char* SdbFormatName(int32_t Code);

int32_t SdbLoadFile(const char* Path, int32_t Format, uint32_t Flags, SdbPrintFn Print, int32_t RelocKind,
                    int32_t RelocOffset);

// The mapped file of a load (readers only).
struct SdbFileView {
  const uint8_t* Data = nullptr;
  uint32_t Size = 0;
};

// What one load holds while it runs (SdbInternal.h); SdbLoadFile makes it and hands it
// down through the readers.
struct SdbLoadContext;
int32_t SdbReadIntelHex(SdbLoadContext& Load);
int32_t SdbReadRawBinary(SdbLoadContext& Load);
int32_t SdbReadBflt(SdbLoadContext& Load);
int32_t SdbReadElf(SdbLoadContext& Load);
int32_t SdbReadUbrof(SdbLoadContext& Load);

uint32_t SdbReadUleb(const uint8_t* Data, uint32_t* Length, const uint8_t* End = nullptr);
int32_t SdbReadSleb(const uint8_t* Data, uint32_t* Length, const uint8_t* End = nullptr);
uint64_t SdbReadSignature(const uint8_t* Data);
