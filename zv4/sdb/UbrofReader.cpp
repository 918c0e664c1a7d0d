// The UBROF reader. All multi-byte numbers are big-endian; type numbers are 2-byte numbers
// up to format version 9 and unsigned LEB128 numbers from version 10 on. Every location it
// makes is an address (kind 1), but for the locals of scope blocks.
//
// The file's name numbers (the order of its name records) are mapped to the name pool's
// indexes, which differ from them where the pool keeps a repeated name once.
#include "UbrofReader.h"

#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "Sdb.h"
#include "SdbInternal.h"

// Turns a stream of tagged records into calls on the database being built, in one forward pass.
// Read takes a tag byte and Record consumes that record's body exactly, since the next tag is
// expected right behind it. Records lean on earlier ones: the version sets the width of type
// numbers, the current address places code, line rows and blocks, and names resolve only against
// name records already read. Finish then makes symbols for code that no symbol claimed. The
// function below translates type numbers: 5 gives 3, 100 stays 100, and anything above 0x7FFFFFFF
// gives 0 because the result is signed.
int32_t SdbUbrofType(uint32_t Code) {
  if (Code >= 100) return Code > 0x7FFFFFFF ? 0 : int32_t(Code);
  switch (Code) {
    case 1: return 6;
    case 2: return 5;
    case 3: return 9;
    case 4: return 8;
    case 5: return 3;
    case 6: return 2;
    case 7: return 11;
    case 8: return 10;
    case 9: return 14;
    case 10: return 15;
    case 11: return 16;
    case 12: return 1;
    case 13: return 17;
    case 14: return 18;
    case 45: return 13;
    case 46: return 12;
    case 47: return 4;
    case 48: return 7;
    case 54: return 5;
    default: return 0;
  }
}

// Data is trusted to hold its length byte and as many bytes as get copied; there is no end pointer
// to check against. A null Data gives an empty string. With the bytes 3, 'a', 'b', 'c' and Size 3,
// n is cut to 2, so Buffer holds "ab" and 2 is returned.
int32_t SdbUbrofName(char* Buffer, int32_t Size, const uint8_t* Data) {
  if (!Buffer || Size <= 0) return 0;
  int32_t n = Data ? Data[0] : 0;
  if (n > Size - 1) n = Size - 1;
  if (n > 0) std::memcpy(Buffer, Data + 1, size_t(n));
  Buffer[n] = 0;
  return n;
}

namespace {
// Marks that no function start is pending. Zero can't do this, because it is a possible code
// address.
constexpr uint32_t kNoFunction = 0xFFFFFFFF;

// Code bytes loaded from one segment start for which no module symbol was found. Finish turns it
// into a generated symbol of this size, in the module that was current at the first of those
// bytes.
struct Region {
  uint32_t Size = 0;
  SdbModule* Module = nullptr;
  bool NeedsName = true;
};

class UbrofReader {
 public:
  explicit UbrofReader(SdbLoadContext& L) : C(L.File.Data, L.File.Data + L.File.Size, true) {}
  int32_t Read();

 private:
  SdbCursor C;
  // Used until a 0xBD record sets the real version, so type numbers read before that record take
  // two bytes.
  int32_t Version = 5;
  // Address moves on with each code record, while SegmentStart stays where the last 0x51 record
  // put it. Code() needs both to find the symbol its bytes belong to.
  uint32_t Address = 0, SegmentStart = 0;
  int32_t SegmentType = 0;
  int32_t Source = 0;
  // Set by a line row of statement kind 14 and used up by the next scope block, so that the block
  // begins at the function's start even if code has advanced Address in between.
  uint32_t FunctionStart = kNoFunction;
  uint32_t CodeBytes = 0;
  int32_t Language = 0;
  int32_t Error = 0;
  bool Stop = false;
  SdbSymbol* Current = nullptr;                      // the symbol a 0xCF record completes
  // Names and Excluded grow together, one entry per name record, so that a record's position is
  // its file name number. Adding to one without the other, or leaving out a record, would shift
  // the names of later symbols and types.
  std::vector<int32_t> Names;                        // file name number -> pool index
  std::vector<bool> Excluded;                        // by file name number
  // Symbols of the current module by location, emptied at the module's end record so that code of
  // the next module isn't credited to them.
  std::map<std::pair<int32_t, uint32_t>, SdbSymbol*> ModuleSymbols;
  std::map<uint32_t, Region> Regions;

  bool Symbols() const { return g_SdbBuild.Database && (g_SdbBuild.Flags & kSdbLoadSymbols); }
  // A type number in the version's encoding, and one of two bytes whatever the version.
  uint32_t T() { return Version >= 10 ? C.Uleb() : C.U16(); }
  uint32_t T2() { return C.U16(); }
  // A length-prefixed text; null when the file ends inside it.
  const uint8_t* Text(uint32_t* Length) {
    *Length = C.U8();
    const uint8_t* p = C.P;
    return C.Skip(*Length) ? p : nullptr;
  }
  // Gives -1 for a number whose name record hasn't been read yet, so a forward reference stays
  // unnamed.
  int32_t Name(uint32_t FileIndex) const {
    return FileIndex < Names.size() ? Names[FileIndex] : -1;
  }
  bool IsExcluded(uint32_t FileIndex) const { return FileIndex < Excluded.size() && Excluded[FileIndex]; }
  void AddFileName(int32_t PoolIndex, bool Exclude) {
    Names.push_back(PoolIndex);
    Excluded.push_back(Exclude);
  }
  // Records have no common length field, so the reader can't step over one it doesn't know. It
  // stops here, and the error also keeps Finish from generating symbols.
  void Unknown(const char* Format, uint32_t Tag) {
    SdbReport(Format, Tag);
    Error = 13;
    Stop = true;
  }

  void Record(uint8_t Tag);
  void ModuleStart();
  void Code();
  void Source_();
  void Segments();
  void NameRecord();
  void SymbolRecord();
  void TypeDefinition();
  void SymbolLocation();
  void CtxSym(uint32_t Start, int32_t Class, uint32_t Value, int32_t NameIndex, int32_t Type);
  SdbSymbol* ModuleSymbolAt(uint32_t Value) {
    auto it = ModuleSymbols.find({kLocAddress, Value});
    return it == ModuleSymbols.end() ? nullptr : it->second;
  }
  void NameTypeRecord(SdbType* Record, int32_t NameIndex, bool Typedef);
  void Finish();
};

// Translates the record's class into a location kind. An optimized-away local (23) keeps value 0,
// and a class not listed is still added, as unknown. Start is the address from which the location
// holds.
void UbrofReader::CtxSym(uint32_t Start, int32_t Class, uint32_t Value, int32_t NameIndex, int32_t Type) {
  int32_t kind = kLocUnknown;
  uint32_t value = 0;
  switch (Class) {
    case 3: case 4: kind = kLocAddress; value = Value; break;
    case 7: kind = kLocStack; value = Value; break;
    case 8: kind = kLocCr16Reg; value = Value; break;
    case 23: kind = kLocOptimized; break;
    default: break;
  }
  SdbAddCtxSym(kLocAddress, Start, kind, value, NameIndex, Type, 0);
}

// Returns 0 unless an unknown tag was met. A file cut off inside a record only stops the loop, and
// Finish still runs on what was read.
int32_t UbrofReader::Read() {
  while (!Stop && !C.AtEnd()) Record(C.U8());
  Finish();
  return Error;
}

void UbrofReader::Record(uint8_t Tag) {
  switch (Tag) {
    case 0x00: case 0x01: ModuleStart(); break;
    case 0x39: Code(); break;
    case 0x3D: C.Skip(8); break;
    case 0x3F:
      if (!C.Skip(2)) break;
      SdbEndModule();
      // CodeBytes isn't reset between modules, so the number reported is the running total for the
      // file.
      SdbPrint(1, &CodeBytes);
      ModuleSymbols.clear();
      break;
    case 0x47: {
      // Declarators are evaluated from left to right, which keeps these reads in stream order.
      // Moved into the arguments of a call, they would run in an unspecified order.
      uint16_t line = C.U16(), column = C.U16(), endLine = C.U16(), endColumn = C.U16();
      uint8_t statement = C.U8();
      if (C.Bad) break;
      SdbAddXref(statement, kLocAddress, Address, Source, line, column, endLine, endColumn);
      if (statement == 14) FunctionStart = Address;
      break;
    }
    case 0x49:
      SdbEndBlock();
      FunctionStart = kNoFunction;
      break;
    case 0x4A: TypeDefinition(); break;
    case 0x4E: {
      uint32_t n;
      if (Text(&n)) C.Skip(C.U16());
      break;
    }
    case 0x4F: {
      uint8_t code = C.U8(), size = C.U8();
      if (C.Bad) break;
      int32_t t = SdbUbrofType(code);
      // Only the codes 5 and 6 map to 3 and 2, the two types whose size sets the database's int
      // size. A size of 0 leaves the earlier value in place.
      if ((t == 2 || t == 3) && g_SdbRoot && size) g_SdbRoot->IntSize = size;
      break;
    }
    case 0x51: {
      uint8_t memory = C.U8();
      uint32_t address = C.U32();
      if (C.Bad) break;
      SegmentType = memory;
      // Both are set together, so that the next code record starts a new run at this address.
      Address = SegmentStart = address;
      break;
    }
    case 0x52: C.Skip(1); break;
    case 0x53: case 0xBF: C.Skip(2); break;
    case 0x54: {
      uint32_t n;
      if (C.Skip(2)) Text(&n);
      break;
    }
    case 0xA5: C.Skip(6); break;
    case 0xB0: C.Skip(12); break;
    case 0xB9: Source_(); break;
    case 0xBA: {
      uint16_t n = C.U16();
      if (!C.Bad) Source = n;
      break;
    }
    case 0xBD: {
      uint8_t version = C.U8(), minor = C.U8(), revision = C.U8(), count = C.U8();
      if (C.Bad) break;
      // From here on T() reads by this version, so a change of version takes effect with the next
      // type number.
      Version = version;
      SdbSetFileInfo(kFmtUbrof, version, minor, revision, 0);
      C.Skip(2u * count);
      break;
    }
    case 0xBE: C.Skip(6); break;
    case 0xC0: Segments(); break;
    case 0xC1: C.Skip(5); break;
    case 0xC3: {
      if (!C.Skip(6)) break;
      C.Skip(C.U8());
      break;
    }
    case 0xC4: C.Skip(4); break;
    case 0xC6: {
      if (!C.Skip(2)) break;
      uint8_t key = C.U8(), attribute = C.U8(), code = C.U8();
      uint32_t n;
      const uint8_t* text = C.Skip(4) ? Text(&n) : nullptr;
      if (!text) break;
      if (SdbMemInfo* m = SdbAddMemInfo(key)) {
        m->Attribute = attribute;
        m->Type = uint8_t(SdbUbrofType(code));
        SdbCopyText(m->Name, sizeof m->Name, reinterpret_cast<const char*>(text), n);
      }
      break;
    }
    case 0xC9: {
      if (!C.Skip(4)) break;
      if (C.Skip(C.U32())) C.Skip(C.U32());
      break;
    }
    case 0xCD: NameRecord(); break;
    case 0xCE: SymbolRecord(); break;
    case 0xCF: SymbolLocation(); break;
    case 0xD0: {
      uint32_t name = C.U32();
      if (C.Bad) break;
      // The first block after a function's line row opens at the row's address. FunctionStart is
      // then cleared, so blocks nested inside open at the current address.
      SdbBeginBlock(Name(name), kLocAddress, FunctionStart != kNoFunction ? FunctionStart : Address);
      FunctionStart = kNoFunction;
      break;
    }
    case 0xD3: {
      uint32_t n;
      if (C.Skip(4)) Text(&n);
      break;
    }
    case 0xD4: case 0xD5: case 0xD6: case 0xD7: C.Skip(C.Uleb()); break;
    case 0xD8:
      for (int i = 0; i < 4; ++i) C.Uleb();
      break;
    case 0xD9: {
      C.Uleb();
      uint32_t flags = C.Uleb();
      if (flags & 1) C.Uleb();
      if (!(flags & 2)) C.Uleb();
      // The upper bits give how many numbers follow, less one, and 5 there means that the count is
      // itself the next number. Flags 0x0B read one number for bit 0, none for bit 1, and then
      // 0x0B >> 2 = 2, so three more. Flags 0x14 read one because bit 1 is clear, then a count and
      // that many numbers.
      uint32_t k = (flags >> 2) == 5 ? C.Uleb() : (flags >> 2) + 1;
      // The count may come straight from the file, so the loop also ends when the cursor runs out.
      for (uint32_t i = 0; i < k && !C.Bad; ++i) C.Uleb();
      break;
    }
    case 0xFF: break;
    default: Unknown("\nUnknown tag 0x%X", Tag); break;
  }
  // a file that ends inside a record ends the reading there
  if (C.Bad) Stop = true;
}

void UbrofReader::ModuleStart() {
  if (!C.Skip(2)) return;
  uint8_t language = C.U8();
  if (!C.Skip(3)) return;
  uint32_t n;
  const uint8_t* name = Text(&n);
  if (!name) return;
  SdbModule* m = SdbNewModule();
  // The high four bits are the language, so 0x10 gives 1. It is kept in the reader too, for
  // Source_ to choose the main source by.
  Language = language >> 4;
  if (m) {
    m->Language = Language;
    SdbCopyText(m->Name, sizeof m->Name, reinterpret_cast<const char*>(name), n);
    SdbPrint(0, m->Name);
  }
  // Line rows take their source from the last 0xBA record. The reset keeps a module from
  // inheriting the source of the one before.
  Source = 0;
}

void UbrofReader::Code() {
  uint8_t n = C.U8();
  const uint8_t* bytes = C.P;
  if (!C.Skip(n)) return;
  SdbAddCode(kLocAddress, Address, n, bytes);
  if (Symbols() && (SegmentType == 1 || SegmentType == 7)) {
    SdbSymbol* s = ModuleSymbolAt(Address);
    // Bytes in the middle of a run seldom have a symbol at their own address, so they go to the
    // symbol at the run's start.
    if (!s) s = ModuleSymbolAt(SegmentStart);
    if (s) {
      // Only segment type 1 adds to the symbol's size. For type 7, finding a symbol just means
      // that no region is recorded.
      if (SegmentType == 1) s->Size += n;
    } else {
      // Several code records of one run share an entry: the first fixes the module, and each adds
      // its bytes to the size.
      auto [it, added] = Regions.try_emplace(SegmentStart);
      if (added) it->second.Module = g_SdbBuild.Module ? g_SdbBuild.Module : g_SdbBuild.Global;
      it->second.Size += n;
    }
  }
  // Moves on whether or not symbols are loaded, because line rows and blocks that follow are
  // placed by it.
  Address += n;
  CodeBytes += n;
}

void UbrofReader::Source_() {
  uint16_t number = C.U16();
  uint16_t n = C.U16();
  const uint8_t* name = C.P;
  if (!C.Skip(n)) return;
  // The whole record is read before a source is added, so a cut-off record leaves no half-filled
  // source behind.
  uint8_t second = C.U8(), minute = C.U8(), hour = C.U8(), day = C.U8(), month = C.U8(), year = C.U8();
  if (C.Bad) return;
  SdbSource* s = SdbAddSource();
  if (!s) return;
  s->Index = number;
  SdbCopyText(s->Path, sizeof s->Path, reinterpret_cast<const char*>(name), n);
  s->Second = second;
  s->Minute = minute;
  s->Hour = hour;
  s->Day = day;
  s->Month = month;
  // The year is stored as an offset from 1900: 99 gives 1999 and 124 gives 2024.
  s->Year = 1900 + year;
  SdbModule* m = g_SdbBuild.Module;
  // Only the first matching source of a module becomes its main source; -1 means that none is set
  // yet.
  if (!m || m->MainSource != -1) return;
  const char* dot = std::strrchr(s->Path, '.');
  if (!dot) return;
  const char e = dot[1];
  // Only the letter after the last dot counts. Language 0 wants 's', and the others want 'c' or
  // 'C', so "main.cpp" matches as well as "main.c".
  if (Language == 0 ? e == 's' : (e == 'c' || e == 'C')) m->MainSource = number;
}

void UbrofReader::Segments() {
  uint32_t length = C.U32();
  if (C.Bad) return;
  if (!Symbols() || length < 2 || length > C.Left()) {
    C.Skip(length);
    return;
  }
  // The table is parsed through a cursor of its own, bounded by the record's length, while the
  // main cursor steps over the whole record. Odd contents or unread bytes inside it can't put the
  // following records out of step.
  SdbCursor s(C.P, C.P + length, true);
  C.Skip(length);
  uint16_t count = s.U16();
  for (uint32_t i = 0; i < count && !s.Bad; ++i) {
    uint8_t flags = s.U8();
    uint32_t value = s.U32();
    uint32_t n = s.U8();
    const uint8_t* name = s.P;
    if (!s.Skip(n)) break;
    uint32_t ranges = Version >= 10 ? s.Uleb() : s.U16();
    if (s.Bad) break;
    SdbSegment* seg = SdbNewSegment();
    if (!seg) break;
    seg->Flags = flags;
    seg->Value = int32_t(value);
    SdbCopyText(seg->Name, sizeof seg->Name, reinterpret_cast<const char*>(name), n);
    for (uint32_t r = 0; r < ranges && s.Has(8); ++r) {
      uint32_t address = s.U32(), size = s.U32();
      if (size == 0) continue;
      if (!seg->Ranges.empty()) {
        SdbRange& last = seg->Ranges.back();
        // A range that begins where the last one ends is joined to it: 0x100 with size 0x10
        // followed by 0x110 with size 8 becomes 0x100 with size 0x18. Only neighbours in file
        // order are joined.
        if (last.Address + last.Size == address) {
          last.Size += size;
          continue;
        }
      }
      seg->Ranges.push_back({kLocAddress, address, size});
    }
  }
}

void UbrofReader::NameRecord() {
  if (!C.Skip(4)) return;
  uint8_t subtag = C.U8();
  if (C.Bad) return;
  switch (subtag) {
    case 1: {
      uint32_t length = C.U32();
      const char* text = reinterpret_cast<const char*>(C.P);
      if (!C.Skip(length)) return;
      uint32_t parent = C.U32();
      if (C.Bad) return;
      std::string name(text, length);
      if (!name.empty() && name[0] == '<') {
        // <kind(name)>: the name inside the parentheses
        size_t open = name.find('(');
        name = open == std::string::npos ? std::string() : name.substr(open + 1);
        // For "<kind(name)>" the first cut leaves "name)>", and dropping two characters leaves
        // "name". Text without a parenthesis becomes empty, but is still added below to keep the
        // numbering.
        name = name.size() >= 2 ? name.substr(0, name.size() - 2) : std::string();
      }
      // Names marked here still get their number; SymbolRecord only refuses to make class 1 and 2
      // symbols from them.
      bool exclude = (name.rfind("?SwitchIndexed", 0) == 0 && name.find("_end") != std::string::npos) ||
                     name.rfind("?INDEX_BASE", 0) == 0;
      AddFileName(SdbAddName(0, Name(parent), 0, name.c_str(), int32_t(name.size())), exclude);
      break;
    }
    case 2: {
      uint32_t target = C.U32();
      uint32_t value = T();
      if (C.Bad) return;
      // The target goes through Name() because the file's numbers and the pool's indexes can
      // differ.
      AddFileName(SdbAddName(1, Name(target), int32_t(value), nullptr, 0), false);
      break;
    }
    case 3: {
      uint32_t a = C.U32(), b = C.U32();
      if (C.Bad) return;
      AddFileName(SdbAddName(2, int32_t(a), int32_t(b), nullptr, 0), false);
      break;
    }
    default: Unknown("\nUnknown scoped name subtag 0x%X", subtag); break;
  }
}

void UbrofReader::SymbolRecord() {
  // Cleared before anything else, so that a 0xCF record after a symbol that wasn't stored can't
  // write its position into an earlier one.
  Current = nullptr;
  if (!C.Skip(4)) return;
  uint8_t cls = C.U8();
  uint16_t flags = C.U16();
  uint32_t value = C.U32();
  uint32_t nameNumber = C.U32();
  uint32_t type = T();
  uint16_t entries = C.U16();
  // Checks the entries of 13 bytes and the closing byte at once, because the loop at the end reads
  // the entries directly through the pointer. Two entries need 27 bytes.
  if (C.Bad || !C.Has(13u * entries + 1)) {
    C.Fail();
    return;
  }
  const int32_t name = Name(nameNumber);
  const int32_t t = SdbUbrofType(type);
  // Locals of a function whose block isn't open yet hold from the function's start, not from the
  // current address.
  const uint32_t here = FunctionStart != kNoFunction ? FunctionStart : Address;
  switch (cls) {
    case 1: case 2:
      if (!IsExcluded(nameNumber))
        if ((Current = SdbAddSymbol(name, kLocAddress, value, t))) ModuleSymbols[{kLocAddress, value}] = Current;
      break;
    case 3: case 4:
      if (type == 0 && flags != 1) break;
      // Inside an open block the symbol is recorded as a local of that block. Outside, it becomes
      // a module symbol, unless its address already has one, which then stays.
      if (g_SdbBuild.BlockDepth != 0)
        CtxSym(Address, cls, value, name, t);
      else if (!ModuleSymbolAt(value))
        if ((Current = SdbAddSymbol(name, kLocAddress, value, t))) ModuleSymbols[{kLocAddress, value}] = Current;
      break;
    case 6:
      if (t > 33) NameTypeRecord(SdbTypeAt(g_SdbBuild.Database ? &g_SdbBuild.Database->Types : nullptr, t), name, false);
      break;
    case 7: case 8: case 23: CtxSym(here, cls, value, name, t); break;
    default: break;
  }
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* e = C.P;
    C.Skip(13);
    // Bytes 2 to 5 of an entry are the address from which the location holds, byte 6 its class and
    // bytes 9 to 12 its value. Each entry adds one more location for the same name and type.
    CtxSym(SdbGet32(e + 2, true), e[6], SdbGet32(e + 9, true), name, t);
  }
  C.Skip(1);
}

// A struct, a function or an attributed function gets the name of a name-for-type symbol
// or of a typedef over it (an attributed function's name goes to the function it holds).
void UbrofReader::NameTypeRecord(SdbType* Record, int32_t NameIndex, bool) {
  if (!Record || !Symbols()) return;
  SdbType* named = Record;
  if (Record->Kind == kTypeAttributed) {
    // Slot 1 of an attributed type holds the index of the type it wraps, as TypeDefinition stores
    // it for tag 0x2B.
    SdbType* base = SdbTypeAt(&g_SdbBuild.Database->Types, Record->W[1]);
    if (!base || base->Kind != kTypeFunction) return;
    named = base;
  } else if (Record->Kind != kTypeStruct && Record->Kind != kTypeFunction) {
    return;
  }
  named->W[0] = NameIndex;
  // The name is registered for the outer record, even when it was the wrapped function that
  // received it in slot 0.
  SdbAddTypeName(Record, NameIndex);
}

void UbrofReader::SymbolLocation() {
  uint16_t source = C.U16();
  uint32_t line = C.U32();
  uint16_t column = C.U16();
  uint32_t endLine = C.U32();
  uint16_t endColumn = C.U16();
  if (C.Bad) return;
  // The fields are read even without a symbol to complete, so that the cursor ends behind the
  // record.
  if (Current) {
    Current->Source = source;
    Current->Line = uint16_t(line);
    Current->Column = column;
    Current->EndLine = uint16_t(endLine);
    Current->EndColumn = endColumn;
  }
  Current = nullptr;
}

void UbrofReader::TypeDefinition() {
  // Since this number is dropped, the order of creation is what makes user type numbers match.
  // Each definition must therefore create exactly one type while symbols are loaded; one more or
  // one less would shift every later reference.
  T();  // the number of the type being defined: the database numbers its types the same way
  uint8_t tag = C.U8();
  if (C.Bad) return;
  const bool make = Symbols();
  // Gives null when symbols aren't loaded. The cases below read their fields in full first, so the
  // stream stays in step either way.
  auto newType = [&](int32_t Kind, int32_t Count) { return make ? SdbNewType(Kind, Count) : nullptr; };
  auto text = [&](int32_t* Pool) {
    uint32_t n;
    const uint8_t* p = Text(&n);
    // Without symbols the text is only stepped over and the name is -1, so the pool doesn't grow.
    if (Pool) *Pool = p && make ? SdbAddName(0, -1, 0, reinterpret_cast<const char*>(p), int32_t(n)) : -1;
    return p != nullptr;
  };
  switch (tag) {
    case 0x0F: case 0x35:
    case 0x17: case 0x18: case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x1E:
    case 0x1F: case 0x20: case 0x21: case 0x22: case 0x25: case 0x26: case 0x27: case 0x28: {
      // These two tags carry the base type in the version's encoding; the other pointer tags keep
      // two bytes in every version.
      uint32_t base = (tag == 0x0F || tag == 0x35) ? T() : T2();
      if (C.Bad) return;
      if (SdbType* r = newType(kTypePointer, 0)) {
        r->W[0] = SdbUbrofType(base);
        r->W[1] = -1;
        r->W[2] = 0;
      }
      break;
    }
    case 0x10: case 0x29: {
      uint32_t element = tag == 0x10 ? T2() : T();
      uint32_t total = C.U32();
      uint32_t count = tag == 0x10 ? C.U16() : C.U32();
      if (C.Bad) return;
      if (SdbType* r = newType(kTypeArray, 0)) {
        r->W[0] = SdbUbrofType(element);
        r->W[1] = int32_t(total);
        r->W[2] = int32_t(count);
      }
      break;
    }
    case 0x11: case 0x12: {
      // The tag's name is read but not kept. The struct starts unnamed and gets its name later
      // from NameTypeRecord.
      if (!text(nullptr)) return;
      uint32_t size = C.U32();
      uint16_t count = C.U16();
      if (C.Bad) return;
      // each member needs at least its name's length byte and its type
      if (!C.Has(size_t(count) * (tag == 0x11 ? 7 : 3))) {
        C.Fail();
        return;
      }
      // Members are gathered first and copied only once the record is complete, so a cut-off
      // record creates no type.
      std::vector<SdbMember> members;
      for (uint32_t i = 0; i < count && !C.Bad; ++i) {
        SdbMember m{};
        m.Offset = tag == 0x11 ? int32_t(C.U32()) : 0;
        if (!text(&m.Name)) return;
        m.Type = SdbUbrofType(T2());
        members.push_back(m);
      }
      if (C.Bad) return;
      if (SdbType* r = newType(kTypeStruct, count)) {
        r->W[0] = -1;
        r->W[1] = int32_t(size);
        r->W[2] = tag == 0x11 ? 1 : 2;
        r->W[3] = count;
        std::copy(members.begin(), members.end(), r->Members());
      }
      break;
    }
    case 0x34: {
      uint32_t name = C.U32(), word = C.U32(), size = C.U32(), count = C.U32();
      if (C.Bad) return;
      // The least a member can take is 4 bytes of offset, 4 of name, 1 of type and 4 skipped, 13
      // in all. A two-byte type needs more, which the cursor catches during the loop.
      if (!C.Has(size_t(count) * 13)) {
        C.Fail();
        return;
      }
      std::vector<SdbMember> members;
      for (uint32_t i = 0; i < count && !C.Bad; ++i) {
        SdbMember m{};
        m.Offset = int32_t(C.U32());
        m.Name = Name(C.U32());
        m.Type = SdbUbrofType(T());
        C.Skip(4);
        members.push_back(m);
      }
      if (C.Bad) return;
      if (SdbType* r = newType(kTypeStruct, int32_t(count))) {
        r->W[0] = Name(name);
        r->W[1] = int32_t(size);
        r->W[2] = int32_t(word & 7);
        r->W[3] = int32_t(count);
        std::copy(members.begin(), members.end(), r->Members());
        SdbAddTypeName(r, r->W[0]);
      }
      break;
    }
    case 0x13: {
      uint8_t bits = C.U8(), offset = C.U8();
      uint32_t base = T();
      if (C.Bad) return;
      if (SdbType* r = newType(kTypeBitField, 0)) {
        r->W[0] = bits;
        r->W[1] = offset;
        r->W[2] = SdbUbrofType(base);
      }
      break;
    }
    case 0x14: case 0x23: {
      uint32_t ret = T();
      C.Skip(tag == 0x14 ? 1 : 5);
      uint8_t count = C.U8();
      std::vector<int32_t> params;
      for (uint32_t i = 0; i < count && !C.Bad; ++i) params.push_back(SdbUbrofType(T()));
      if (C.Bad) return;
      if (SdbType* r = newType(kTypeFunction, count)) {
        r->W[0] = -1;
        r->W[1] = SdbUbrofType(ret);
        r->W[2] = count;
        // The parameters lie in the slots right behind the count, which is why the type is created
        // with room for count extra items.
        std::copy(params.begin(), params.end(), &r->W[3]);
      }
      break;
    }
    case 0x15: case 0x24: {
      uint32_t qualifier = tag == 0x15 ? C.U8() : C.U32();
      uint32_t base = T2();
      if (C.Bad) return;
      if (SdbType* r = newType(kTypeQualified, 0)) {
        r->W[0] = int32_t(qualifier);
        r->W[1] = SdbUbrofType(base);
        r->W[2] = 0;
      }
      break;
    }
    case 0x2A: case 0x2B: {
      uint8_t byte = C.U8();
      uint32_t base = T();
      C.Skip(3);
      uint8_t flags = C.U8();
      if (!text(nullptr)) return;
      if (SdbType* r = newType(tag == 0x2A ? kTypeQualified : kTypeAttributed, 0)) {
        r->W[0] = byte;
        r->W[1] = SdbUbrofType(base);
        // For tag 0x2B the low seven bits move up to bit 16, so flags 0x81 give 0x10000. For tag
        // 0x2A the low four bits are kept as they are.
        r->W[2] = tag == 0x2A ? int32_t(flags & 0xF) : int32_t(uint32_t(flags & 0x7F) << 16);
      }
      break;
    }
    case 0x2C: case 0x33: {
      uint32_t underlying = tag == 0x2C ? T2() : T();
      int32_t name = -1;
      if (tag == 0x2C) {
        if (!text(&name)) return;
      } else {
        name = Name(C.U32());
      }
      uint32_t count = C.U32();
      if (C.Bad) return;
      // The smallest pair is a length byte and a 4-byte value for tag 0x2C, or a 4-byte name
      // number and a 4-byte value for 0x33.
      if (!C.Has(size_t(count) * (tag == 0x2C ? 5 : 8))) {
        C.Fail();
        return;
      }
      std::vector<std::pair<int32_t, int32_t>> pairs;
      for (uint32_t i = 0; i < count && !C.Bad; ++i) {
        int32_t pairName = -1;
        if (tag == 0x2C) {
          if (!text(&pairName)) return;
        } else {
          pairName = Name(C.U32());
        }
        pairs.push_back({pairName, int32_t(C.U32())});
      }
      if (C.Bad) return;
      if (SdbType* r = newType(kTypeEnum, int32_t(count))) {
        r->W[0] = name;
        r->W[1] = SdbUbrofType(underlying);
        r->W[2] = int32_t(count);
        for (uint32_t i = 0; i < count; ++i) {
          // Names and values alternate from slot 3 on: the first pair fills slots 3 and 4, the
          // second 5 and 6.
          r->W[3 + 2 * i] = pairs[i].first;
          r->W[4 + 2 * i] = pairs[i].second;
        }
        SdbAddTypeName(r, name);
      }
      break;
    }
    case 0x31: {
      uint32_t base = T();
      uint32_t name = C.U32();
      if (C.Bad) return;
      if (SdbType* r = newType(kTypeTypedef, 0)) {
        r->W[0] = SdbUbrofType(base);
        r->W[1] = Name(name);
        SdbAddTypeName(r, r->W[1]);
        // Passes the typedef's name on to the struct or function under it. The database pointer
        // can't be null here, because a type is only created when Symbols() holds.
        if (r->W[0] > 33) NameTypeRecord(SdbTypeAt(&g_SdbBuild.Database->Types, r->W[0]), r->W[1], true);
      }
      break;
    }
    default: Unknown("\nUnknown typetag 0x%X", tag); break;
  }
}

void UbrofReader::Finish() {
  if (Error || !Symbols()) return;
  SdbSortSymbolsByAddress();
  SdbDatabase* db = g_SdbBuild.Database;
  SdbModule* module = g_SdbBuild.Module;
  for (auto& [start, region] : Regions) {
    if (!region.NeedsName) continue;
    SdbIter it = SdbFindSymbolByAddress(kLocAddress, start, db);
    auto* hit = it.Get<SdbSymbol>();
    // The lookup may return a symbol that starts elsewhere, so the hit counts only if it begins
    // exactly at the region. This also catches symbols that were defined after their code was
    // read.
    if (hit && hit->Kind == kLocAddress && hit->Value == start) continue;
    char name[40];
    std::snprintf(name, sizeof name, "?SdbAutoGenSymbol_%08X", start);
    // The generated symbol is added under the module its code came from; the module that was
    // current is put back after the loop.
    g_SdbBuild.Module = region.Module;
    if (SdbSymbol* s = SdbAddSymbol(SdbAddName(0, -1, 0, name, -1), kLocAddress, start, -1)) s->Size = region.Size;
  }
  g_SdbBuild.Module = module;
}
}  // namespace

int32_t SdbReadUbrof(SdbLoadContext& Load) {
  UbrofReader reader(Load);
  return reader.Read();
}
