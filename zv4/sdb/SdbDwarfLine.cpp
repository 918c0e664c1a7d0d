// DWARF line-number programs, location lists and expressions, function scope blocks, and
// the reader of the old version-1 debug information (".debug").
#include <cstdio>
#include <string>

#include "SdbDwarf.h"

namespace {

bool IsDirSep(char c) { return c == '/' || c == '\\'; }
// A leading separator of either style or a second character ':' counts as absolute, so "/src/a.c",
// "\src\a.c" and "C:a.c" all do, whatever system the reader runs on. An empty path is relative.
bool IsAbsolute(const std::string& P) { return !P.empty() && (IsDirSep(P[0]) || (P.size() > 1 && P[1] == ':')); }
bool EndsWith(const std::string& S, const char* E) {
  size_t n = std::strlen(E);
  return S.size() >= n && S.compare(S.size() - n, n, E) == 0;
}
}  // namespace

// Removes each folder that is followed by "/../" (only past the first four characters,
// so that relative heads stay as they are).
void SdbCollapseDotDot(char* Path) {
  // Every pass removes one folder and its "/..", so the path gets shorter until no match is left.
  // For "/home/a/../b" the match is at index 7 and the slash before it at 5; the tail "/b" moves
  // there and gives "/home/b".
  while (true) {
    char* dd = std::strstr(Path, "/../");
    while (dd && dd - Path <= 4) dd = std::strstr(dd + 1, "/../");
    if (!dd) return;
    char* slash = dd - 1;
    while (slash >= Path && *slash != '/') --slash;
    if (slash < Path) return;
    // dd + 3 is the slash that ends "/../", so the joined path keeps exactly one separator. The
    // two ranges overlap, hence memmove, and the + 1 carries the terminator along.
    std::memmove(slash, dd + 3, std::strlen(dd + 3) + 1);
  }
}

namespace {
// The header values that LineRows needs to decode opcodes. LineBase is signed because a special
// opcode may step the line backwards; Lengths points into the section data and is not owned.
struct LineHeader {
  uint16_t Version;
  uint8_t MinInst;
  int8_t LineBase;
  uint8_t LineRange;
  uint8_t OpcodeBase;
  const uint8_t* Lengths;  // standard opcode lengths (OpcodeBase - 1)
};

void Row(SdbLoadContext& L, uint32_t Address, int32_t File, uint32_t Line, uint32_t Column) {
  // The low bit of a MIPS code address marks the instruction set and is no part of the location.
  // Symbols clears it from function values too, so rows and symbols meet at the same address.
  if (L.Elf.RegisterKind == kLocMipsReg) Address &= ~1u;
  // Lines and columns are stored in 16 bits: larger numbers stay at 65535 instead of wrapping to a
  // small, wrong line.
  uint16_t line = uint16_t(Line > 0xFFFF ? 0xFFFF : Line);
  uint16_t col = uint16_t(Column > 0xFFFF ? 0xFFFF : Column);
  SdbAddXref(0, L.Elf.AddressKind, Address, File, line, col, line, col);
}

// Runs the program; returns the bytes consumed, 0 on failure.
uint32_t LineRows(SdbLoadContext& L, const uint8_t* Program, const uint8_t* End, const LineHeader& H) {
  SdbCursor c(Program, End, L.Elf.BigEndian);
  bool clang = L.Elf.Compiler == 3;
  // In an object file nothing was discarded by a linker: address 0 is real code there.
  bool zeroDisables = L.Elf.FileType != 1;
  uint32_t address = 0, line = 1, column = 0;
  int32_t file = 0;
  bool rows = true;
  // Also run at the end of each sequence, since the next one starts from fresh registers. It is
  // the only place that turns rows back on after a zero address has switched them off.
  auto reset = [&]() {
    address = 0;
    file = 0;
    line = 1;
    column = 0;
    rows = true;
  };
  while (!c.AtEnd()) {
    uint8_t op = c.U8();
    // A special opcode advances address and line together and emits a row. With OpcodeBase 13,
    // LineBase -5 and LineRange 14, opcode 75 gives a = 62: the address moves by 62 / 14 = 4
    // instructions and the line by -5 + 62 % 14 = 1.
    if (op >= H.OpcodeBase) {
      uint8_t a = uint8_t(op - H.OpcodeBase);
      if (H.LineRange) {
        address += H.MinInst * (a / H.LineRange);
        line += uint32_t(H.LineBase + a % H.LineRange);
      }
      if (rows) Row(L, address, file, line, column);
      continue;
    }
    switch (op) {
      case 0: {
        uint32_t len = c.Uleb();
        if (c.Bad || len == 0 || len > c.Left()) {
          SdbReport("\nBad extended opcode length in line program");
          return 0;
        }
        // The length counts the sub-opcode byte, so the end is fixed before that byte is read.
        // Jumping there afterwards skips operands that were not read, as for define_file and the
        // discriminator.
        const uint8_t* next = c.P + len;
        uint8_t sub = c.U8();
        switch (sub) {
          case 1: reset(); break;
          case 2: {
            uint32_t n = len - 1;
            // The operand size follows from the opcode length. Of an 8-byte address only the low
            // 32 bits are kept, and a size that is not handled gives 0.
            address = n >= 8 ? uint32_t(c.U64()) : n >= 4 ? c.U32() : n == 2 ? c.U16() : 0;
            // A linker leaves address 0 for code it discarded. The rows up to the end of the
            // sequence are dropped, as they would otherwise pile up on the lowest addresses.
            if (address == 0 && zeroDisables) rows = false;
            break;
          }
          case 3: break;  // define_file: not used
          case 4: break;  // set_discriminator
          default: SdbReport("\nUnknown extended opcode 0x%X\n", sub); return 0;
        }
        c.P = next;
        break;
      }
      case 1:
        if (rows) Row(L, address, file, line, column);
        break;
      case 2: address += c.Uleb() * H.MinInst; break;
      case 3: line += uint32_t(c.Sleb()); break;
      // The program numbers files from 1, while sources are indexed from 0 here. The start value 0
      // in this function therefore means the program's file 1.
      case 4: file = int32_t(c.Uleb()) - 1; break;
      case 5: {
        uint32_t col = c.Uleb();
        if (!clang) column = col;
        break;
      }
      // These standard opcodes only change flags and have no operands, so there is nothing to
      // skip. The statement flag is not tracked, so rows that are not statement starts are
      // recorded as well.
      case 6: case 7: case 10: case 11: break;
      case 8:
        // Advances the address as special opcode 255 would, but changes no line and emits no row.
        // With OpcodeBase 13 and LineRange 14 that is 242 / 14 = 17 instructions.
        if (H.LineRange) address += ((255 - H.OpcodeBase) / H.LineRange) * H.MinInst;
        break;
      // This operand is a plain 16-bit byte count, not a LEB number, and is not scaled by MinInst.
      case 9: address += c.U16(); break;
      case 12: c.Uleb(); break;  // set_isa
      default:
        // a standard opcode this reader does not know: skip its operands
        for (uint8_t i = 0; i < H.Lengths[op - 1]; ++i) c.Uleb();
        break;
    }
  }
  if (c.Bad) {
    SdbReport("\nLine program runs past its end");
    return 0;
  }
  return uint32_t(c.P - Program);
}
}  // namespace

// Returns 13 for damaged data, which counts as failure, but 0 for a 64-bit or unsupported program:
// that one is reported and skipped. File names come before the rows because the rows refer to
// sources by index.
int32_t SdbDwarfLineProgram(SdbLoadContext& L, uint32_t Offset) {
  const SdbElfSection& s = L.Elf.Line;
  if (!s.Data || Offset >= s.Size) {
    SdbReport("\nLine program offset 0x%X lies outside the section", Offset);
    return 13;
  }
  SdbCursor c(s.Data + Offset, s.End(), L.Elf.BigEndian);
  uint32_t length = c.U32();
  if (length == 0xFFFFFFFF) {
    SdbReport("\n64-bit DWARF line program at 0x%X skipped", Offset);
    return 0;
  }
  if (c.Bad || length > c.Left()) {
    SdbReport("\nBad line program length at 0x%X", Offset);
    return 13;
  }
  const uint8_t* end = c.P + length;
  // Narrowing the cursor to this program keeps a missing table terminator from running on into the
  // next program.
  c.End = end;
  LineHeader h{};
  h.Version = c.U16();
  if (h.Version < 2 || h.Version > 4) {
    SdbReport("\nLine program version %u is not supported (at 0x%X, skipped)", h.Version, Offset);
    return 0;
  }
  uint32_t headerLength = c.U32();
  // The header length counts from just behind its own field, so the start must be computed before
  // anything more is read.
  const uint8_t* programStart = c.P + headerLength;
  h.MinInst = c.U8();
  if (h.Version >= 4) c.U8();  // maximum operations per instruction
  c.U8();                      // default_is_stmt
  h.LineBase = int8_t(c.U8());
  h.LineRange = c.U8();
  h.OpcodeBase = c.U8();
  if (c.Bad || h.OpcodeBase == 0 || !c.Has(size_t(h.OpcodeBase - 1))) {
    SdbReport("\nBad line program header at 0x%X", Offset);
    return 13;
  }
  h.Lengths = c.P;
  c.Skip(size_t(h.OpcodeBase - 1));
  std::vector<const char*> folders;
  while (!c.AtEnd()) {
    const char* f = c.Str();
    if (!f || !*f) break;
    folders.push_back(f);
  }
  const std::string& compDir = L.Dw->CompDir;
  SdbModule* module = g_SdbBuild.Module;
  for (int32_t number = 0; !c.AtEnd(); ++number) {
    const char* name = c.Str();
    if (!name || !*name) break;
    uint32_t dir = c.Uleb();
    c.Uleb();
    c.Uleb();
    if (c.Bad) break;
    std::string n = name;
    // The main source is the first listed file with a name longer than two characters that is not
    // a ".h" header. Once set, it is left alone.
    if (module && module->MainSource < 0 && n.size() > 2 && !EndsWith(n, ".h")) module->MainSource = number;
    std::string path;
    if (IsAbsolute(n)) {
      path = n;
    } else if (dir != 0 && dir <= folders.size()) {
      // Folder numbers start at 1; 0 or a number past the table falls through to the compilation
      // folder. CompDir is joined as ending in a separator: "/work/app/" with folder "src" and
      // file "a.c" gives "/work/app/src/a.c". A folder that already begins with CompDir is not
      // prefixed again.
      std::string folder = folders[dir - 1];
      std::string cd = compDir.empty() ? "" : compDir.substr(0, compDir.size() - 1);
      if (compDir.size() > 5 && !IsAbsolute(folder) && folder.compare(0, cd.size(), cd) != 0) folder = compDir + folder;
      path = folder + (IsDirSep(folder.back()) ? "" : "/") + n;
    } else {
      path = compDir.empty() ? n : compDir + n;
    }
    if (SdbSource* src = SdbAddSource()) {
      // The index is the position in the file table, not a count of stored sources, so the rows
      // still match when a source could not be added.
      src->Index = number;
      SdbCopyText(src->Path, sizeof src->Path, path.c_str());
      SdbCollapseDotDot(src->Path);
    }
  }
  if (c.Bad) {
    SdbReport("\nBad line program header at 0x%X", Offset);
    return 13;
  }
  // The header length decides where the opcodes start, which skips header data not read here. If
  // it points back into the tables or past the end, reading goes on right after the file table.
  if (programStart > c.P && programStart <= end) c.P = programStart;
  if (c.P < end && LineRows(L, c.P, end, h) == 0) return 13;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Locations

namespace {
struct Pair {
  int32_t Kind;
  uint32_t Value;
};

// Runs one expression; false when it uses an operation this reader does not know.
bool Evaluate(SdbLoadContext& L, const uint8_t* Expr, const uint8_t* End, std::vector<Pair>* Pairs) {
  SdbCursor c(Expr, End, L.Elf.BigEndian);
  // Zero on machines without a register kind; register operations then add no pair.
  int32_t reg = L.Elf.RegisterKind;
  auto add = [&](int32_t k, uint32_t v) {
    // The list stops at 18 pairs, and later ones overwrite slot 10 + 18 % 8 = 12. The first two
    // pairs, the ones ExprLocation looks at, are never overwritten.
    if (Pairs->size() < 18)
      Pairs->push_back({k, v});
    else
      (*Pairs)[10 + (Pairs->size() % 8)] = {k, v};
  };
  while (!c.AtEnd()) {
    uint8_t op = c.U8();
    if (op == 0x03) {
      add(L.Elf.AddressKind, c.U32());
    } else if ((op >= 0x50 && op <= 0x5B) || (op >= 0x60 && op <= 0x6F)) {
      if (reg) add(reg, uint32_t(op - 0x50));
    } else if (op >= 0x5C && op <= 0x5F) {
      // On CR16C, 44 and 45 are 32 + 12 and 32 + 13 in the pair numbering that SdbDwarf.h
      // describes; 14 and 15 stay plain registers.
      static const uint32_t cr16[4] = {44, 45, 14, 15};
      if (reg) add(reg, reg == kLocCr16Reg ? cr16[op - 0x5C] : uint32_t(op - 0x50));
    } else if (op == 0x7F) {
      uint8_t b = c.U8();
      if (reg == kLocCr16Reg) add(kLocStack, b);
    } else if (op == 0x08 || op == 0x09) {
      // Constants and computed values only have their operands skipped and leave a kLocNone pair.
      // When it comes first, ExprLocation refuses the expression, so a computed value is not taken
      // for a register.
      c.U8();
      add(kLocNone, 0);
    } else if (op == 0x0A || op == 0x0B) {
      c.U16();
      add(kLocNone, 0);
    } else if (op == 0x0C) {
      c.U32();
      add(kLocNone, 0);
    } else if (op == 0x23 || (op >= 0x70 && op <= 0x7E)) {
      c.Uleb();
      add(kLocNone, 0);
    } else if (op >= 0x30 && op <= 0x4F) {
      add(kLocNone, 0);
    } else if (op == 0x91) {
      c.Sleb();
      add(kLocNone, 0);
    } else if (op == 0x06 || (op >= 0x12 && op <= 0x14) || op == 0x16 || op == 0x17 || (op >= 0x1A && op <= 0x1C) ||
               (op >= 0x1E && op <= 0x22) || (op >= 0x24 && op <= 0x27) || (op >= 0x29 && op <= 0x2E) || op == 0x9F) {
    } else if (op == 0x28) {
      c.U16();
    } else if (op == 0xF2) {
      c.U32();
      c.Sleb();
    } else if (op == 0xF4) {
      c.Uleb();
      uint8_t n = c.U8();
      c.Skip(n);
    } else if (op >= 0x80) {
      c.U8();
    } else {
      return false;
    }
  }
  return !c.Bad;
}

// The location one expression gives: a register (a CR16C register pair is one location)
// or an address; false for anything else.
bool ExprLocation(SdbLoadContext& L, const uint8_t* Expr, const uint8_t* ExprEnd, Pair* Out) {
  std::vector<Pair> pairs;
  if (!Evaluate(L, Expr, ExprEnd, &pairs) || pairs.empty()) return false;
  Pair r = pairs[0];
  // Two neighbouring CR16C registers, low one first, form one location: register 2 followed by 3
  // becomes 32 + 2 = 34. Any other two registers have no single number and are refused.
  if (pairs.size() >= 2 && pairs[0].Kind == kLocCr16Reg && pairs[1].Kind == kLocCr16Reg) {
    uint32_t n = pairs[0].Value;
    if (n < 12 && pairs[1].Value == n + 1)
      r = {kLocCr16Reg, 32 + n};
    else
      return false;
  }
  if (r.Kind == 0 || r.Kind == kLocNone) return false;
  *Out = r;
  return true;
}

void LocExpr(SdbLoadContext& L, uint32_t Begin, uint32_t End, int32_t Name, int32_t Type, const uint8_t* Expr,
             const uint8_t* ExprEnd) {
  Pair r{};
  if (!ExprLocation(L, Expr, ExprEnd, &r)) return;
  // the end address of a DWARF range is exclusive
  SdbAddCtxSym(L.Elf.AddressKind, Begin, r.Kind, r.Value, Name, Type, End > Begin ? End - Begin : 0);
}
}  // namespace

bool SdbDwarfCr16Register(SdbLoadContext& L, const uint8_t* Expr, const uint8_t* ExprEnd, int32_t* Kind,
                          uint32_t* Value) {
  Pair r{};
  // ExprLocation also accepts addresses, so the kind is checked again. Kind and Value are written
  // only on success.
  if (L.Elf.RegisterKind != kLocCr16Reg || !ExprLocation(L, Expr, ExprEnd, &r) || r.Kind != kLocCr16Reg)
    return false;
  *Kind = r.Kind;
  *Value = r.Value;
  return true;
}

void SdbDwarfLocList(SdbLoadContext& L, const char* Name, int32_t Item, bool FromTypeUnit, uint32_t Offset) {
  const SdbElfSection& s = L.Elf.Loc;
  if (!(g_SdbBuild.Flags & kSdbLoadSymbols) || !s.Data || Item < 0 || Offset >= s.Size) return;
  if (!g_SdbBuild.ChainOpen) return;  // no open block takes the symbols
  int32_t type = SdbDwarfBuildType(L, Item, 0, FromTypeUnit);
  int32_t name = -1;
  uint32_t base = L.Dw->UnitBase;
  SdbCursor c(s.Data + Offset, s.End(), L.Elf.BigEndian);
  while (!c.AtEnd()) {
    // Offsets are relative to the current base, and a pair of zeros ends the list. With base
    // 0x1000, the pair 0x10 and 0x20 covers 0x1010 up to but not including 0x1020, which is size
    // 0x10.
    uint32_t begin = c.U32(), end = c.U32();
    if (c.Bad || (begin == 0 && end == 0)) break;
    if (begin == 0xFFFFFFFF) {
      base = end;  // base address selection
      continue;
    }
    uint16_t len = c.U16();
    if (!c.Has(len)) break;
    const uint8_t* expr = c.P;
    c.Skip(len);
    // The name is added with the first entry and shared by the rest, so an empty list adds none.
    if (name < 0) name = SdbAddNameText(Name);
    LocExpr(L, base + begin, base + end, name, type, expr, expr + len);
  }
}

void SdbDwarfCloseScope(SdbLoadContext& L, bool OpenNext) {
  SdbDwarfState& d = *L.Dw;
  // The open block is ended before another begins, so function blocks opened here do not nest.
  // Passing OpenNext as false only closes.
  if (d.FunctionBlockOpen) {
    SdbEndBlock();
    d.FunctionBlockOpen = false;
  }
  if (!OpenNext) return;
  // Both bounds start at -1 when absent; a bound of 0 opens no block either.
  if (d.LowPc > 0 && d.HighPc > 0) {
    SdbBeginBlock(d.Name ? SdbAddNameText(d.Name) : -1, L.Elf.AddressKind, uint32_t(d.LowPc));
    d.FunctionBlockOpen = true;
  }
}

// ---------------------------------------------------------------------------------------
// Version 1

int32_t SdbDwarf1FundType(uint32_t Code) {
  // Several codes share one basic type index, for example 7, 8, 10 and 11 all give 10. An unknown
  // code gives 0, which callers testing for >= 0 still take as a type.
  switch (Code) {
    case 1: case 2: case 0x9001: case 0x9101: return 5;
    case 3: case 0x9201: return 6;
    case 4: case 5: case 0x9302: case 0x9402: return 8;
    case 6: case 0x9502: return 9;
    case 7: case 8: case 10: case 11: case 0x9604: case 0x9704: return 10;
    case 9: case 12: case 0x9804: return 11;
    case 14: return 14;
    case 15: return 15;
    case 16: return 16;
    case 20: return 1;
    case 21: return 4;
    case 0x8008: case 0x8108: case 0x9908: case 0x9A08: return 12;
    case 0x8208: case 0x9B08: return 13;
    default: return 0;
  }
}

namespace {
struct V1State {
  uint32_t Tag = 0;
  const char* Name = nullptr;
  // 64 bits wide, so that -1 can mean "none" while every 32-bit address, 0 included, stays valid.
  int64_t Address = -1;
  int32_t Fund = -1;
  int32_t Modifier = 0;
  int32_t UserItem = -1;
};

void V1EmitModule(SdbLoadContext& L, const char* Name) {
  SdbModule* m = SdbNewModule();
  if (!m) return;
  m->Language = 0;
  const char* base = Name;
  for (const char* p = Name; *p; ++p)
    if (IsDirSep(*p)) base = p + 1;
  SdbCopyText(m->Name, sizeof m->Name, base);
  L.Dw->CompDir.clear();
  SdbPrint(0, m->Name);
}

void V1Entry(SdbLoadContext& L, uint32_t EntryOffset, uint32_t Tag, SdbCursor& C, bool SymbolsPass) {
  V1State st;
  st.Tag = Tag;
  auto& items = L.Dw->Items;
  int32_t arrayItem = -1;
  // The first pass only collects array items. Entries are walked in ascending order, which keeps
  // Items sorted by Offset for the lookup in the symbols pass.
  if (!SymbolsPass && Tag == 1) {
    SdbDwarfTypeItem it{};
    it.Offset = EntryOffset;
    it.Kind = kTypeArray;
    it.TypeIndex = -1;
    it.RefLow = it.RefHigh = 0xFFFFFFFF;
    it.Value = -1;
    it.ElementBasic = -1;
    items.push_back(it);
    arrayItem = int32_t(items.size() - 1);
  }
  while (!C.AtEnd()) {
    uint16_t attr = C.U16();
    // The low four bits of an attribute code tell how its value is stored: 0x38 has form 8, a
    // string, and 0x111 has form 1, a 4-byte value.
    uint32_t form = attr & 0xF;
    uint32_t value = 0;
    const uint8_t* data = nullptr;
    uint32_t len = 0;
    switch (form) {
      case 1: case 2: case 6: value = C.U32(); break;
      case 5: value = C.U16(); break;
      case 7: C.U64(); break;
      case 3: len = C.U16(); data = C.P; C.Skip(len); break;
      case 4: len = C.U32(); data = C.P; C.Skip(len); break;
      case 8: data = reinterpret_cast<const uint8_t*>(C.Str()); break;
      // Without a known form the size of the value is unknown, so the rest of the entry cannot be
      // read.
      default: SdbReport("\nUnknown form 0x%X", form); C.Fail(); break;
    }
    // Checked before data is used: past this point a block lies whole inside the entry.
    if (C.Bad) break;
    if (!SymbolsPass) {
      if (arrayItem >= 0 && attr == 0xA3 && len == 16 && data[12] == 0x55) {
        items[size_t(arrayItem)].ElementBasic = SdbDwarf1FundType(SdbGet16(data + 14, L.Elf.BigEndian));
        // The subscript gives the high bound (a zero-based array of n elements has n - 1):
        // the element count is one more, else the array would lose its last element.
        items[size_t(arrayItem)].Value = int32_t(SdbGet32(data + 7, L.Elf.BigEndian)) + 1;
      }
      continue;
    }
    const char* text = form == 8 ? reinterpret_cast<const char*>(data) : nullptr;
    switch (attr) {
      case 0x38:
        if (text) st.Name = text;
        break;
      case 0x111: st.Address = value; break;
      case 0x23:
        // The block is one leading byte and a 4-byte address. Other lengths set no address, and
        // without one the symbol is dropped below.
        if (len == 5 && data) st.Address = SdbGet32(data + 1, L.Elf.BigEndian);
        break;
      case 0x55: st.Fund = SdbDwarf1FundType(value); break;
      case 0x63:
        if (data && len == 3) {
          st.Modifier = data[0];
          st.Fund = SdbDwarf1FundType(SdbGet16(data + 1, L.Elf.BigEndian));
        } else if (data && len == 4) {
          // The longer block has two modifier bytes before the type; only the first is kept.
          st.Modifier = data[0];
          st.Fund = SdbDwarf1FundType(SdbGet16(data + 2, L.Elf.BigEndian));
        }
        break;
      case 0x72: st.UserItem = SdbDwarfFindItem(L, value, false); break;
      default: break;
    }
  }
  if (!SymbolsPass) return;
  if (Tag == 0x11) {
    if (st.Name) V1EmitModule(L, st.Name);
    return;
  }
  bool sub = Tag == 6 || Tag == 20, var = Tag == 7 || Tag == 12;
  if (!(sub || var) || !st.Name) return;
  if (var && std::strncmp(st.Name, "__", 2) == 0) return;
  if (st.Address < 0) return;  // no address: nothing to point at
  int32_t type = 0;
  if (st.UserItem >= 0) {
    SdbDwarfTypeItem* it = SdbDwarfItemAt(L, st.UserItem, false);
    // The array type is made when a symbol first needs it, and its index is kept in the item for
    // later symbols. Ten elements of 4 bytes give W[2] = 10 and W[1] = 40; an unknown count is
    // stored as 0.
    if (it && it->TypeIndex < 0 && it->ElementBasic >= 0) {
      SdbType* rec = SdbNewType(kTypeArray, 0);
      if (rec) {
        it->TypeIndex = rec->Index;
        rec->W[0] = it->ElementBasic;
        rec->W[2] = it->Value < 0 ? 0 : it->Value;
        rec->W[1] = rec->W[2] * SdbBasicTypeSize(it->ElementBasic);
      }
    }
    type = it && it->TypeIndex >= 0 ? it->TypeIndex : 0;
  } else if (st.Fund >= 0) {
    type = st.Fund;
    if (st.Modifier == 1 || st.Modifier == 2) {
      SdbType* rec = SdbNewType(st.Modifier == 1 ? kTypePointer : kTypeReference, 0);
      if (rec) {
        rec->W[0] = st.Fund;
        rec->W[1] = -1;
        type = rec->Index;
      }
    }
  }
  SdbAddSymbol(SdbAddNameText(st.Name), L.Elf.AddressKind, uint32_t(st.Address), type);
}
}  // namespace

// Must run with SymbolsPass false first, then true: the symbols look up array items gathered by
// the first run. The state made here stays in L.Dw between the runs.
int32_t SdbDwarf1Walk(SdbLoadContext& L, bool SymbolsPass) {
  if (!L.Dw) L.Dw = new SdbDwarfState();
  const SdbElfSection& s = L.Elf.Debug1;
  SdbSetFileInfo(kFmtElf, 1, 1, 0, L.Elf.AddressKind == kLocRelocatable ? 1 : 0);
  uint32_t off = 0;
  while (off + 4 <= s.Size) {
    uint32_t length = SdbGet32(s.Data + off, L.Elf.BigEndian);
    // The length includes its own four bytes, so a real entry is longer than 4.
    if (length <= 4 || length > s.Size - off) {
      // padding (or a length that cannot be right): step over the length word
      if (length > 4) break;
      off += 4;
      continue;
    }
    SdbCursor c(s.Data + off + 4, s.Data + off + length, L.Elf.BigEndian);
    uint32_t tag = c.U16();
    if (!c.Bad) V1Entry(L, off, tag, c, SymbolsPass);
    // The step uses the entry's stated length, not how far V1Entry read, so an entry given up
    // halfway does not shift the ones after it.
    off += length;
  }
  return 0;
}
