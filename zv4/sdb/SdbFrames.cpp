// The call-frame table of an image: for each code address of .debug_frame (or .eh_frame)
// the rule of the canonical frame address in effect there, and where the return address
// is. The rules of the other saved registers are read past.
#include <algorithm>
#include <cstring>
#include <vector>

#include "SdbInternal.h"

namespace {
struct Cie {
  uint32_t CodeAlign = 1;
  int32_t DataAlign = 1;
  uint32_t ReturnColumn = 0xFFFFFFFF;
  uint8_t Encoding = 0;  // .eh_frame: the pointer encoding of the FDEs' addresses
  bool Augmented = false;  // 'z': the FDEs carry augmentation data
  const uint8_t* Initial = nullptr;
  const uint8_t* InitialEnd = nullptr;
};

struct Rule {
  uint16_t Register = 13;
  int32_t Offset = 0;
  uint8_t Return = kReturnInRegister;
  int32_t ReturnOffset = 0;
};

struct Table {
  SdbLoadContext& L;
  bool Eh;  // .eh_frame: CIE ids 0, CIE pointers relative, encoded addresses
  const SdbElfSection& Section;
  SdbLargeVector<SdbCfaRow>& Rows;
};

// A pointer of .eh_frame in the encoding of its CIE (absolute or relative to its own
// place, 4 bytes); false for encodings this reader does not know.
bool ReadPointer(Table& T, SdbCursor& C, uint8_t Encoding, uint32_t* Value) {
  if (!T.Eh || Encoding == 0) {
    *Value = C.U32();
    return !C.Bad;
  }
  const uint32_t place = T.L.Elf.EhFrameAddress + uint32_t(C.P - T.Section.Data);
  uint32_t v = 0;
  switch (Encoding & 0x0F) {
    case 0x00: case 0x03: case 0x0B: v = C.U32(); break;
    case 0x02: case 0x0A: v = C.U16(); break;
    default: return false;
  }
  switch (Encoding & 0x70) {
    case 0x00: break;
    case 0x10: v += place; break;
    default: return false;
  }
  *Value = v;
  return !C.Bad;
}

bool ReadCie(Table& T, const uint8_t* Begin, const uint8_t* End, Cie* Out) {
  SdbCursor c(Begin, End, T.L.Elf.BigEndian);
  const uint8_t version = c.U8();
  const char* augmentation = c.Str();
  if (c.Bad || !augmentation || (version != 1 && version != 3 && version != 4)) return false;
  if (augmentation[0] && augmentation[0] != 'z') return false;  // "eh" and others: not read
  if (version == 4) {
    if (c.U8() != 4) return false;  // address size
    c.U8();
  }
  Out->CodeAlign = c.Uleb();
  Out->DataAlign = c.Sleb();
  Out->ReturnColumn = version == 1 ? c.U8() : c.Uleb();
  if (augmentation[0] == 'z') {
    Out->Augmented = true;
    const uint32_t length = c.Uleb();
    SdbCursor a(c.P, c.P + std::min<size_t>(length, c.Left()), T.L.Elf.BigEndian);
    for (const char* p = augmentation + 1; *p && !a.Bad; ++p) {
      if (*p == 'R')
        Out->Encoding = a.U8();
      else if (*p == 'L')
        a.U8();
      else if (*p == 'P') {
        const uint8_t encoding = a.U8();
        uint32_t ignored;
        if (!ReadPointer(T, a, encoding, &ignored)) return false;
      } else if (*p != 'S')
        return false;
    }
    c.Skip(length);
  }
  if (c.Bad) return false;
  Out->Initial = c.P;
  Out->InitialEnd = End;
  return true;
}

// Runs the instructions of a CIE or FDE; rows go out for [Loc, next Loc). False when an
// operation this reader does not know ends the rows.
// Initial: the rule after the CIE's instructions (what a restore of the return column
// goes back to).
bool Run(Table& T, const Cie& C, const uint8_t* Begin, const uint8_t* End, uint32_t& Loc, Rule& R,
         std::vector<Rule>& Saved, bool Emit, const Rule& Initial) {
  SdbCursor c(Begin, End, T.L.Elf.BigEndian);
  auto advance = [&](uint32_t Delta) {
    const uint32_t next = Loc + Delta * C.CodeAlign;
    if (Emit && next > Loc)
      T.Rows.push_back({Loc, next, R.Offset, R.Register, uint16_t(T.L.Elf.AddressKind), R.ReturnOffset, R.Return});
    Loc = next;
  };
  // The rule of one register column; only the return address's is kept.
  auto column = [&](uint32_t Reg, uint8_t Return, int32_t Offset) {
    if (Reg != C.ReturnColumn) return;
    R.Return = Return;
    R.ReturnOffset = Offset;
  };
  auto restore = [&](uint32_t Reg) { column(Reg, Initial.Return, Initial.ReturnOffset); };
  while (!c.AtEnd()) {
    const uint8_t op = c.U8();
    switch (op >> 6) {
      case 1: advance(op & 0x3F); continue;
      case 2: {  // offset
        const int32_t factored = int32_t(c.Uleb());
        column(op & 0x3F, kReturnSaved, factored * C.DataAlign);
        continue;
      }
      case 3: restore(op & 0x3F); continue;
      default: break;
    }
    switch (op) {
      case 0x00: break;  // nop
      case 0x02: advance(c.U8()); break;
      case 0x03: advance(c.U16()); break;
      case 0x04: advance(c.U32()); break;
      case 0x05: {  // offset_extended
        const uint32_t reg = c.Uleb();
        column(reg, kReturnSaved, int32_t(c.Uleb()) * C.DataAlign);
        break;
      }
      case 0x11: {  // offset_extended_sf
        const uint32_t reg = c.Uleb();
        column(reg, kReturnSaved, c.Sleb() * C.DataAlign);
        break;
      }
      // register, val_offset and their _sf forms: the value is no saved slot.
      case 0x09: case 0x14: column(c.Uleb(), kReturnInRegister, 0); c.Uleb(); break;
      case 0x15: case 0x2F: column(c.Uleb(), kReturnInRegister, 0); c.Sleb(); break;
      case 0x06: restore(c.Uleb()); break;                                 // restore_extended
      case 0x07: column(c.Uleb(), kReturnUndefined, 0); break;             // undefined
      case 0x08: column(c.Uleb(), kReturnInRegister, 0); break;            // same_value
      case 0x2E: c.Uleb(); break;                                          // args_size
      case 0x0A:
        if (Saved.size() >= 64) return false;
        Saved.push_back(R);
        break;
      case 0x0B:
        if (Saved.empty()) return false;
        R = Saved.back();
        Saved.pop_back();
        break;
      case 0x0C: {
        const uint32_t reg = c.Uleb();
        R.Register = uint16_t(reg);
        R.Offset = int32_t(c.Uleb());
        if (reg > 0xFFFF) return false;
        break;
      }
      case 0x0D: {
        const uint32_t reg = c.Uleb();
        if (reg > 0xFFFF) return false;
        R.Register = uint16_t(reg);
        break;
      }
      case 0x0E: R.Offset = int32_t(c.Uleb()); break;
      case 0x12: {
        const uint32_t reg = c.Uleb();
        if (reg > 0xFFFF) return false;
        R.Register = uint16_t(reg);
        R.Offset = c.Sleb() * C.DataAlign;
        break;
      }
      case 0x13: R.Offset = c.Sleb() * C.DataAlign; break;
      default: return false;  // set_loc, expressions and the rest
    }
  }
  return !c.Bad;
}

void ReadFde(Table& T, const Cie& C, SdbCursor& F) {
  uint32_t start = 0, range = 0;
  if (!ReadPointer(T, F, C.Encoding, &start) || !ReadPointer(T, F, uint8_t(C.Encoding & 0x0F), &range)) return;
  if (C.Augmented) F.Skip(F.Uleb());
  if (F.Bad || range == 0) return;
  const uint32_t end = start + range;
  if (end < start) return;
  Rule r;
  uint32_t loc = start;
  std::vector<Rule> saved;
  if (!Run(T, C, C.Initial, C.InitialEnd, loc, r, saved, false, r)) return;
  const Rule initial = r;
  loc = start;
  saved.clear();
  const bool whole = Run(T, C, F.P, F.End, loc, r, saved, true, initial);
  if (whole && loc < end)
    T.Rows.push_back({loc, end, r.Offset, r.Register, uint16_t(T.L.Elf.AddressKind), r.ReturnOffset, r.Return});
}

void ReadTable(Table& T) {
  const uint8_t* data = T.Section.Data;
  const uint32_t size = T.Section.Size;
  uint32_t off = 0;
  while (off + 8 <= size) {
    SdbCursor h(data + off, data + size, T.L.Elf.BigEndian);
    const uint32_t length = h.U32();
    if (length == 0) {
      if (T.Eh) break;  // the terminator
      off += 4;
      continue;
    }
    if (length == 0xFFFFFFFF || length < 4 || length > size - off - 4) break;  // 64-bit or damaged
    const uint8_t* end = data + off + 4 + length;
    const uint32_t idPlace = off + 4;
    const uint32_t id = h.U32();
    const bool isCie = T.Eh ? id == 0 : id == 0xFFFFFFFF;
    if (!isCie) {
      const uint32_t cieOff = T.Eh ? idPlace - id : id;
      Cie cie;
      if (cieOff + 8 <= size && (!T.Eh || id <= idPlace)) {
        SdbCursor c(data + cieOff, data + size, T.L.Elf.BigEndian);
        const uint32_t cieLength = c.U32();
        const uint32_t cieId = c.U32();
        if (!c.Bad && cieLength >= 4 && cieLength <= size - cieOff - 4 && cieId == (T.Eh ? 0u : 0xFFFFFFFFu) &&
            ReadCie(T, c.P, data + cieOff + 4 + cieLength, &cie)) {
          SdbCursor f(h.P, end, T.L.Elf.BigEndian);
          ReadFde(T, cie, f);
        }
      }
    }
    off += 4 + length;
  }
}
}  // namespace

void SdbReadFrameRules(SdbLoadContext& L) {
  SdbDatabase* db = g_SdbBuild.Database;
  if (!db) return;
  const bool eh = !L.Elf.Frame.Present();
  const SdbElfSection& section = eh ? L.Elf.EhFrame : L.Elf.Frame;
  if (!section.Present() || L.Elf.AddressKind == kLocRelocatable) return;
  SdbLargeVector<SdbCfaRow> rows;
  Table t{L, eh, section, rows};
  ReadTable(t);
  if (rows.empty()) return;
  rows.insert(rows.end(), db->CfaRows.begin(), db->CfaRows.end());
  std::stable_sort(rows.begin(), rows.end(),
                   [](const SdbCfaRow& A, const SdbCfaRow& B) { return A.Address < B.Address; });
  // Overlapping rows (one function in two tables): the first of them keeps the place.
  SdbLargeVector<SdbCfaRow> kept;
  kept.reserve(rows.size());
  for (const SdbCfaRow& r : rows) {
    if (!kept.empty() && r.Address < kept.back().End) continue;
    kept.push_back(r);
  }
  kept.shrink_to_fit();
  db->CfaRows.swap(kept);
}

bool SdbFindCfaRule(int32_t Kind, uint32_t Address, SdbCfaRule* Rule) {
  if (!g_SdbRoot) return false;
  for (SdbDatabase* db = g_SdbRoot->FirstDatabase; db; db = db->NextDatabase) {
    const auto& rows = db->CfaRows;
    auto it = std::upper_bound(rows.begin(), rows.end(), Address,
                               [](uint32_t A, const SdbCfaRow& R) { return A < R.Address; });
    if (it == rows.begin()) continue;
    --it;
    if (Address < it->End && (Kind == kLocImage || it->Kind == Kind)) {
      if (Rule) *Rule = {it->Register, it->Offset, it->Return, it->ReturnOffset};
      return true;
    }
  }
  return false;
}

bool SdbHoldsEntry(uint32_t Address, uint32_t Size) {
  if (!g_SdbRoot) return false;
  for (SdbDatabase* db = g_SdbRoot->FirstDatabase; db; db = db->NextDatabase) {
    const uint32_t entry = db->Entry & ~1u;
    if (db->Entry != 0 && entry >= Address && uint64_t(entry) < uint64_t(Address) + Size) return true;
  }
  return false;
}
