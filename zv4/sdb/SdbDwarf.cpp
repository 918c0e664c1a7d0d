// DWARF versions 2 to 4: compile units and type units, abbreviations, entries and their
// attribute values, the types pass (type items), type building and the symbols pass.
#include "SdbDwarf.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string_view>
#include <unordered_set>

namespace {
// Limits both the number of tables and the highest code in one table. ParseAbbrevTable sizes a
// vector by the code, so a damaged code could otherwise ask for gigabytes.
constexpr uint32_t kMaxAbbrevCodes = 0x40000;
// Stops the recursion of SdbDwarfBuildType and ItemTypeSize on references that run in a circle;
// both then give 0.
constexpr int kMaxTypeDepth = 200;

// The values are DWARF's own form codes as they stand in the abbreviation section, so they cannot
// be renumbered; the tags and attributes below are DWARF's as well.
enum : uint32_t {
  FormAddr = 1, FormBlock2 = 3, FormBlock4 = 4, FormData2 = 5, FormData4 = 6, FormData8 = 7, FormString = 8,
  FormBlock = 9, FormBlock1 = 10, FormData1 = 11, FormFlag = 12, FormSdata = 13, FormStrp = 14, FormUdata = 15,
  FormRefAddr = 16, FormRef1 = 17, FormRef2 = 18, FormRef4 = 19, FormRef8 = 20, FormRefUdata = 21,
  FormIndirect = 22, FormSecOffset = 23, FormExprloc = 24, FormFlagPresent = 25, FormImplicitConst = 0x21,
  FormRefSig8 = 32,
};

enum : uint32_t {
  TagArray = 1, TagClass = 2, TagEnum = 4, TagParam = 5, TagMember = 13, TagPointer = 15, TagCompileUnit = 17,
  TagStruct = 19, TagSubroutineType = 21, TagTypedef = 22, TagUnion = 23, TagInheritance = 28, TagSubrange = 33,
  TagBase = 36, TagConst = 38, TagEnumerator = 40, TagSubprogram = 46, TagVariable = 52, TagVolatile = 53,
};

enum : uint32_t {
  AtLocation = 2, AtName = 3, AtByteSize = 11, AtBitOffset = 12, AtBitSize = 13, AtStmtList = 16, AtLowPc = 17,
  AtHighPc = 18, AtLanguage = 19, AtCompDir = 27, AtConstValue = 28, AtProducer = 37, AtUpperBound = 47,
  AtAbstractOrigin = 49, AtCount = 55, AtDataMemberLocation = 56, AtDeclFile = 58, AtDeclLine = 59,
  AtDeclaration = 60, AtEncoding = 62, AtExternal = 63, AtFrameBase = 64, AtSpecification = 71, AtType = 73,
  AtSignature = 0x69, AtDataBitOffset = 0x6b,
};

struct AbbrevDecl {
  uint32_t Tag = 0;
  bool Children = false;
  uint32_t First = 0, Count = 0;  // pairs in AbbrevTable::Pairs
  bool Defined = false;
};
// One table object serves all units of a section in turn. The attribute pairs of all its
// declarations lie in one vector, and each declaration holds its slice as First and Count.
struct AbbrevTable {
  std::vector<AbbrevDecl> Decls;  // code c at c - 1
  std::vector<std::pair<uint32_t, uint32_t>> Pairs;
};

using Handler = void (*)(SdbLoadContext& L, const SdbDwarfAttr*);


// The start offset of every abbreviation table of the section, in order.
int32_t AbbrevStarts(SdbLoadContext& L, std::vector<uint32_t>* Starts) {
  // Steps over whole tables without keeping their contents. ReadInfoUnits uses the result to find
  // the table of a unit by the unit's number.
  const SdbElfSection& s = L.Elf.Abbrev;
  SdbCursor c(s.Data, s.End(), L.Elf.BigEndian);
  while (!c.AtEnd()) {
    if (Starts->size() >= kMaxAbbrevCodes) return 13;
    Starts->push_back(uint32_t(c.P - s.Data));
    while (!c.AtEnd()) {
      uint32_t code = c.Uleb();
      if (code == 0) break;
      c.Uleb();
      c.U8();
      while (!c.AtEnd()) {
        uint32_t name = c.Uleb(), form = c.Uleb();
        // This form keeps its value in the table itself; left unread, the value would be taken for
        // the next attribute pair.
        if (form == FormImplicitConst) c.Sleb();
        if (name == 0 && form == 0) break;
      }
    }
  }
  return 0;
}

// Replaces the contents of T with the table at Offset. A result other than 0 makes the caller end
// its pass.
int32_t ParseAbbrevTable(SdbLoadContext& L, uint32_t Offset, AbbrevTable* T) {
  const SdbElfSection& s = L.Elf.Abbrev;
  T->Decls.clear();
  T->Pairs.clear();
  if (!s.Data || Offset >= s.Size) {
    SdbReport("\nAbbreviation table offset 0x%X lies outside the section", Offset);
    return 13;
  }
  SdbCursor c(s.Data + Offset, s.End(), L.Elf.BigEndian);
  while (!c.AtEnd()) {
    uint32_t code = c.Uleb();
    // Code 0 closes the table; what follows in the section belongs to another one.
    if (code == 0) break;
    if (code > kMaxAbbrevCodes) {
      SdbReport("\nToo many abbreviations (%u)", code);
      return 13;
    }
    AbbrevDecl d;
    d.Tag = c.Uleb();
    d.Children = c.U8() != 0;
    d.First = uint32_t(T->Pairs.size());
    d.Defined = true;
    while (!c.AtEnd()) {
      uint32_t name = c.Uleb(), form = c.Uleb();
      if (form == FormImplicitConst) c.Sleb();
      if (name == 0 && form == 0) break;
      T->Pairs.push_back({name, form});
    }
    d.Count = uint32_t(T->Pairs.size()) - d.First;
    // Codes need not come in order or without gaps: code 7 after code 3 grows the vector to 7
    // entries and leaves 4 to 6 with no attributes.
    if (T->Decls.size() < code) T->Decls.resize(code);
    T->Decls[code - 1] = d;
  }
  return 0;
}

const char* DebugString(SdbLoadContext& L, uint32_t Offset) {
  const SdbElfSection& s = L.Elf.Str;
  // The closing zero must lie inside the section too, so the pointer that is returned can be read
  // as a C string.
  if (s.Data && Offset < s.Size && std::memchr(s.Data + Offset, 0, s.Size - Offset))
    return reinterpret_cast<const char*>(s.Data + Offset);
  char text[64];
  std::snprintf(text, sizeof text, "Error: GetDebugString(%u) offset 0x%X", 766u, Offset);
  // The text is kept in the reader's state because its pointer is stored, for instance as an
  // item's Name, and used after this call.
  L.Dw->Texts.emplace_back(text);
  return L.Dw->Texts.back().c_str();
}

bool KnownForm(uint32_t F) { return F == 1 || (F >= 3 && F <= 21) || (F >= 23 && F <= 25) || F == 32; }

// Decodes the value at C by its form. Returns the bytes it occupies, 0 for an unknown
// form, or -1 when the value runs past the end of the unit.
int32_t AttrValue(SdbLoadContext& L, SdbDwarfAttr* R, SdbCursor& C) {
  const uint8_t* start = C.P;
  // The same record is used for all attributes of an entry, so what the previous one left is
  // cleared first.
  R->Value = R->Value2 = 0;
  R->Data = nullptr;
  R->Length = 0;
  uint32_t form = R->Form;
  R->ResolvedForm = form;
  // The real form stands in front of the value. Form keeps what the table said, ResolvedForm what
  // was read, and a second indirection is refused.
  if (form == FormIndirect) {
    form = C.Uleb();
    R->ResolvedForm = form;
    if (form == FormIndirect) return C.Bad ? -1 : 0;
  }
  // Hands out a pointer into the section rather than a copy. A length that runs past the unit
  // shows in C.Bad, which is tested after the switch.
  auto block = [&](uint32_t len) {
    R->Length = len;
    R->Data = C.P;
    C.Skip(len);
  };
  switch (form) {
    case FormAddr: {
      uint8_t n = L.Dw->AddressSize;
      // An 8-byte address is split into a low word in Value and a high word in Value2.
      // ReadInfoUnits and SdbDwarfReadTypeUnits admit the sizes 2, 4 and 8, so the last branch is
      // the 4-byte case.
      if (n == 8) {
        uint64_t v = C.U64();
        R->Value = uint32_t(v);
        R->Value2 = uint32_t(v >> 32);
      } else if (n == 2) {
        R->Value = C.U16();
      } else {
        R->Value = C.U32();
      }
      break;
    }
    case FormData4: case FormStrp: case FormRefAddr: case FormRef4: case FormSecOffset: R->Value = C.U32(); break;
    case FormData2: case FormRef2: R->Value = C.U16(); break;
    case FormData1: case FormFlag: case FormRef1: R->Value = C.U8(); break;
    case FormData8: case FormRef8: {
      uint64_t v = C.U64();
      R->Value = uint32_t(v);
      R->Value2 = uint32_t(v >> 32);
      break;
    }
    case FormRefSig8:
      if (C.Has(8)) {
        // Read in a fixed byte order, whatever the file's, just as SdbDwarfReadTypeUnits reads the
        // signature of a unit, so that the two compare equal.
        uint64_t v = SdbReadSignature(C.P);
        R->Value = uint32_t(v);
        R->Value2 = uint32_t(v >> 32);
      }
      C.Skip(8);
      break;
    case FormString: {
      const char* s = C.Str();
      R->Data = reinterpret_cast<const uint8_t*>(s);
      break;
    }
    case FormBlock2: block(C.U16()); break;
    case FormBlock4: block(C.U32()); break;
    case FormBlock1: block(C.U8()); break;
    case FormBlock: case FormExprloc: block(C.Uleb()); break;
    case FormSdata: R->Value = uint32_t(C.Sleb()); break;
    case FormUdata: case FormRefUdata: R->Value = C.Uleb(); break;
    // The form's presence is the value and takes no bytes. WalkEntries has to tell this 0 from the
    // 0 of an unknown form.
    case FormFlagPresent: R->Value = 1; return 0;
    default: return C.Bad ? -1 : 0;
  }
  if (C.Bad) return -1;
  // Done after the check for a truncated value, so that an offset that could not be read is not
  // looked up.
  if (form == FormStrp) R->Data = reinterpret_cast<const uint8_t*>(DebugString(L, R->Value));
  return int32_t(C.P - start);
}

// Null for a form that holds no string, which is why the handlers test the text before they use
// it.
const char* AttrText(const SdbDwarfAttr* R) {
  if (R->ResolvedForm == FormString || R->ResolvedForm == FormStrp) return reinterpret_cast<const char*>(R->Data);
  return nullptr;
}

// Tells plain numbers from addresses, references and blocks. The symbols pass uses it to see
// whether a high pc is a length, the types pass to skip array bounds that are not constant.
bool IsConstForm(uint32_t F) {
  return F == FormData1 || F == FormData2 || F == FormData4 || F == FormData8 || F == FormSdata || F == FormUdata;
}

// The section offset of a reference; -1 (both words) for forms that give none.
void Ref(const SdbDwarfAttr* R, uint32_t* Low, uint32_t* High) {
  *High = 0;
  switch (R->ResolvedForm) {
    case FormRef2: case FormRef4: case FormRefUdata: case FormRef1:
      *Low = R->Value + R->EntryOffset - R->EntryUnitOffset;
      break;
    case FormRef8: *Low = R->Value + R->EntryOffset - R->EntryUnitOffset; break;
    // Already counted from the start of the section.
    case FormRefAddr: *Low = R->Value; break;
    case FormRefSig8:
      *Low = R->Value;
      *High = R->Value2;
      if (!*High && !*Low) *High = 0xFFFFFFFF;  // keep a zero signature distinct from offsets
      break;
    // Both words set mean that there is no reference; ResolveRef turns that into -1.
    default: *Low = *High = 0xFFFFFFFF; break;
  }
}

// ---------------------------------------------------------------------------------------
// Entry walk

struct Unit {
  // Entry offsets are counted from here and not from the unit, so that a reference into another
  // unit needs no conversion.
  const uint8_t* SectionStart;
  uint32_t UnitOffset;  // of the header
  const uint8_t* First;
  const uint8_t* End;
};

// Calls H once for each attribute and then with null at the end of the entry. Handlers therefore
// gather values in the reader's state and act on the null call. Owners mirrors the nesting of the
// entries, so that a child's handler can find the item of its parent.
void WalkEntries(SdbLoadContext& L, const Unit& U, const AbbrevTable& T, Handler H, bool Report, bool FirstEntryOnly) {
  SdbCursor c(U.First, U.End, L.Elf.BigEndian);
  // A unit that broke off can leave parents on the stack, which must not receive the children of
  // this one.
  L.Dw->Owners.clear();
  while (!c.AtEnd()) {
    uint32_t entryOffset = uint32_t(c.P - U.SectionStart);
    uint32_t code = c.Uleb();
    if (c.Bad) break;
    // A zero code ends a list of children; a surplus one is ignored.
    if (code == 0) {
      if (!L.Dw->Owners.empty()) L.Dw->Owners.pop_back();
      continue;
    }
    // Without a declaration the size of the entry is unknown, so the rest of the unit is given up.
    if (code > T.Decls.size()) {
      SdbReport("\nAbbreviation number out of range %u>%u", code, uint32_t(T.Decls.size()));
      return;
    }
    const AbbrevDecl& d = T.Decls[code - 1];
    SdbDwarfAttr r{};
    r.EntryOffset = entryOffset;
    r.EntryUnitOffset = entryOffset - U.UnitOffset;
    r.Tag = d.Tag;
    bool ended = false;
    for (uint32_t i = 0; i < d.Count; ++i) {
      r.Name = T.Pairs[d.First + i].first;
      r.Form = T.Pairs[d.First + i].second;
      int32_t size = AttrValue(L, &r, c);
      if (size < 0) {
        // Closes the entry, so that the values gathered so far do not leak into the next one.
        H(L, nullptr);
        return;  // the unit is truncated
      }
      if (Report && !KnownForm(r.ResolvedForm)) SdbReport("\nUnknown form 0x%X", r.Form);
      // Zero bytes mean an unknown form, except for the flag that is true by being present.
      if (size == 0 && r.ResolvedForm != FormFlagPresent) {
        H(L, nullptr);
        ended = true;
        break;
      }
      H(L, &r);
    }
    if (ended) {
      if (FirstEntryOnly) return;
      continue;
    }
    // With no attributes the handler would not learn of the entry. For these tags it is called
    // once with the name 0, so that for example a const without a type (const void) still gets its
    // item.
    if (d.Count == 0) {
      switch (d.Tag) {
        case 11: case 15: case 21: case 24: case 33: case 38:
          r.Name = 0;
          r.Form = r.ResolvedForm = 0;
          H(L, &r);
          break;
        default: break;
      }
    }
    H(L, nullptr);
    // Pushed for every entry with children, even without an item, so that each zero code pops its
    // own parent. CurrentItem counts only if it was made for this very entry.
    if (d.Children) L.Dw->Owners.push_back({L.Dw->CurrentEntry == entryOffset ? L.Dw->CurrentItem : -1, -1});
    if (FirstEntryOnly) return;
  }
}

// ---------------------------------------------------------------------------------------
// Type items

SdbLargeVector<SdbDwarfTypeItem>& ItemsOf(SdbLoadContext& L, bool FromTypeUnit) {
  // Two lists, because compile units and type units lie in different sections and the same offset
  // can occur in both.
  return FromTypeUnit ? L.Dw->TypeItems : L.Dw->Items;
}

// Called for each attribute of an entry but adds one item per entry. Entries are read in ascending
// order, which keeps the list sorted by Offset, as the binary search in SdbDwarfFindItem needs.
int32_t NewItem(SdbLoadContext& L, const SdbDwarfAttr* R) {
  auto& items = ItemsOf(L, L.Dw->InTypeUnit);
  if (!items.empty() && items.back().Offset == R->EntryOffset) return int32_t(items.size() - 1);
  SdbDwarfTypeItem it{};
  it.Offset = R->EntryOffset;
  it.UnitOffset = R->EntryUnitOffset;
  // The values -1 and 0xFFFFFFFF mean not seen yet. TypeIndex stays at -1 until the type is built.
  it.TypeIndex = -1;
  it.RefLow = it.RefHigh = 0xFFFFFFFF;
  it.Value = -1;
  it.Encoding = -1;
  it.ElementBasic = -1;
  items.push_back(it);
  L.Dw->CurrentEntry = R->EntryOffset;
  L.Dw->CurrentItem = int32_t(items.size() - 1);
  return L.Dw->CurrentItem;
}

// Appends item I to the chain of the entry's parent.
void Link(SdbLoadContext& L, int32_t I) {
  // The chain runs through Next by section offset, with 0 as its end. A struct at 0x40 with
  // members at 0x50 and 0x5A gets Next 0x50, and the first member gets Next 0x5A.
  if (L.Dw->Owners.empty()) return;
  auto& o = L.Dw->Owners.back();
  if (o.Item < 0) return;
  auto& items = ItemsOf(L, L.Dw->InTypeUnit);
  // The handler calls this for each attribute of the child, so an item that is already last in the
  // chain must not be linked to itself.
  if (o.LastLink == I || o.Item == I) return;
  if (o.LastLink < 0)
    items[size_t(o.Item)].Next = items[size_t(I)].Offset;
  else
    items[size_t(o.LastLink)].Next = items[size_t(I)].Offset;
  o.LastLink = I;
}

int32_t ParentItem(SdbLoadContext& L) {
  // The result is -1 at the top of a unit and also when the parent entry made no item.
  if (L.Dw->Owners.empty()) return -1;
  return L.Dw->Owners.back().Item;
}

// Called after each of name, encoding and size, because they can come in any order; the last call
// has all three. A signed type (encoding 5) whose size is still 0 is 2 (int) at first and becomes
// 10 (long) when the size 4 arrives.
void BaseKind(SdbDwarfTypeItem& It) {
  uint32_t size = It.ByteSize;
  int32_t k = It.Kind;
  switch (It.Encoding) {
    case 0: k = 1; break;
    case 1: k = 18; break;
    // A boolean (2) is treated like an unsigned integer of its size, so a one-byte one becomes 6,
    // unsigned char.
    case 2: case 7: case 8: k = size == 1 ? 6 : size == 2 ? 9 : size == 4 ? 11 : size == 8 ? 13 : 3; break;
    case 4: k = size == 8 ? 15 : 14; break;
    case 5: case 6: k = size == 1 ? 5 : size == 2 ? 8 : size == 4 ? 10 : size == 8 ? 12 : 2; break;
    // An encoding that is missing or not listed leaves the item without a type number.
    default: return;
  }
  // The plain char is "char" whichever sign the target gives it (unsigned on ARM): a
  // character, not an unsigned byte, so that an array of it shows as text.
  if (size == 1 && (It.Encoding == 6 || It.Encoding == 8) && It.Name && std::strcmp(It.Name, "char") == 0) k = 5;
  It.Kind = k;
  // A basic kind is its own type number, because SdbNewDatabase puts basic type i at index i.
  // SdbDwarfBuildType then returns it without making a record.
  It.TypeIndex = k;
}

void SetRef(SdbDwarfTypeItem& It, const SdbDwarfAttr* R) { Ref(R, &It.RefLow, &It.RefHigh); }

int32_t MemberLocation(SdbLoadContext& L, const SdbDwarfAttr* R, bool* Ok) {
  *Ok = true;
  uint32_t f = R->ResolvedForm;
  // The offset is given directly as a number.
  if (f == FormData1 || f == FormData2 || f == FormData4 || f == FormSdata || f == FormUdata) return int32_t(R->Value);
  // Otherwise it must be an expression that adds a constant (0x23) to the address of the object:
  // the bytes 23 08 give 8. For anything else Ok is false and the caller keeps the offset it has.
  if ((f == FormBlock || f == FormBlock1 || f == FormBlock2 || f == FormBlock4 || f == FormExprloc) && R->Length > 1 &&
      R->Data[0] == 0x23) {
    SdbCursor c(R->Data + 1, R->Data + R->Length, L.Elf.BigEndian);
    uint32_t v = c.Uleb();
    if (!c.Bad) return int32_t(v);
  }
  *Ok = false;
  return 0;
}

void Dimension(SdbLoadContext& L, SdbDwarfTypeItem* Array, int32_t ArrayIndex, const SdbDwarfAttr* R, int32_t Count) {
  // The first dimension belongs to the array item itself.
  if (Array->Value == -1) {
    Array->Value = Count;
    return;
  }
  // a further dimension: a new array item below the innermost one
  auto& items = ItemsOf(L, L.Dw->InTypeUnit);
  // For int a[2][3] the array has taken 2 already. The new item takes the count 3 and the
  // reference to int, and the array is pointed at the new item, giving 2 of 3 of int. A further
  // dimension is put below the one that Innermost names.
  int32_t dim = NewItem(L, R);
  if (dim == ArrayIndex) return;
  // NewItem may have moved the list, so the items are reached by index from here on and no longer
  // through Array.
  SdbDwarfTypeItem* outer = &items[size_t(ArrayIndex)];
  int32_t inner = ArrayIndex;
  if (outer->Innermost) {
    int32_t f = SdbDwarfFindItem(L, outer->Innermost, L.Dw->InTypeUnit);
    if (f >= 0) inner = f;
  }
  SdbDwarfTypeItem& d = items[size_t(dim)];
  d.Kind = kTypeArray;
  d.Value = Count;
  d.RefLow = items[size_t(inner)].RefLow;
  d.RefHigh = items[size_t(inner)].RefHigh;
  items[size_t(inner)].RefLow = d.Offset;
  // A high word of 0 marks a plain offset and not a signature.
  items[size_t(inner)].RefHigh = 0;
  items[size_t(ArrayIndex)].Innermost = d.Offset;
}

// Turns the attributes of type entries, and of variables and functions that may be referred to,
// into items. No type is built here, since a reference may point forward to an entry not yet read.
void TypesPass(SdbLoadContext& L, const SdbDwarfAttr* R) {
  // The item is filled in place attribute by attribute, so nothing is left to do at the end of an
  // entry.
  if (!R) return;
  auto& items = ItemsOf(L, L.Dw->InTypeUnit);
  // Makes or finds the entry's item and only then takes the reference, because adding an item may
  // move the list.
  auto item = [&]() -> SdbDwarfTypeItem& { return items[size_t(NewItem(L, R))]; };
  const char* text = AttrText(R);
  switch (R->Tag) {
    case TagCompileUnit:
      if (R->Name == AtLanguage) L.Dw->Language = int32_t(R->Value);
      // The first producer text that is recognised decides for the whole file. Later tests
      // override earlier ones, so a text with both "GNU" and "clang" ends as 3.
      if (R->Name == AtProducer && L.Elf.Compiler == 0 && text) {
        if (std::strstr(text, "IAR")) L.Elf.Compiler = 2;
        if (std::strstr(text, "GNU")) L.Elf.Compiler = 1;
        if (std::strstr(text, "clang")) L.Elf.Compiler = 3;
      }
      break;
    case TagArray: {
      SdbDwarfTypeItem& it = item();
      it.Kind = kTypeArray;
      if (R->Name == AtType) SetRef(it, R);
      if (R->Name == AtName && text) it.Name = text;
      break;
    }
    case TagClass: case TagStruct: case TagUnion: case TagEnum: case TagSubroutineType: case TagSubprogram: {
      SdbDwarfTypeItem& it = item();
      if (R->Tag == TagEnum)
        it.Kind = kTypeEnum;
      else if (R->Tag == TagSubroutineType || R->Tag == TagSubprogram)
        it.Kind = kTypeFunction;
      else {
        it.Kind = kTypeStruct;
        // SubKind tells struct (1), union (2) and class (3) apart. The value 5 marks a part of a
        // type: a member, parameter or enumerator, which shares the Kind of its owner.
        it.SubKind = R->Tag == TagClass ? 3 : R->Tag == TagStruct ? 1 : 2;
      }
      if (R->Name == AtName && text) it.Name = text;
      if (R->Name == AtByteSize) it.ByteSize = R->Value;
      if (R->Name == AtType) SetRef(it, R);
      if (R->Name == AtSignature && R->ResolvedForm == FormRefSig8 && it.Kind != kTypeFunction) {
        SetRef(it, R);
        // The entry stands for a type that is defined in a type unit; SdbDwarfBuildType follows
        // the reference instead of building this item.
        it.Alias = true;
      }
      if (R->Name == AtDeclaration && it.Kind != kTypeFunction) it.Declaration = R->Value != 0;
      break;
    }
    case TagParam: {
      int32_t i = NewItem(L, R);
      SdbDwarfTypeItem& it = items[size_t(i)];
      it.Kind = kTypeFunction;
      it.SubKind = 5;
      int32_t parent = ParentItem(L);
      // A parameter under something other than a function, such as a nested block, stays out of
      // the chain.
      if (parent >= 0 && items[size_t(parent)].Kind == kTypeFunction) Link(L, i);
      if (R->Name == AtName && text) it.Name = text;
      if (R->Name == AtType) SetRef(it, R);
      break;
    }
    case TagMember: case TagInheritance: {
      int32_t i = NewItem(L, R);
      SdbDwarfTypeItem& it = items[size_t(i)];
      it.Kind = kTypeStruct;
      it.SubKind = 5;
      // A member without a location, as in a union, lies at offset 0.
      if (it.Value == -1) it.Value = 0;
      // A base class comes as an entry without a name of its own, so it is shown as a member
      // called "class".
      if (R->Tag == TagInheritance) it.Name = "class";
      int32_t parent = ParentItem(L);
      // Members have the Kind of a struct themselves, so SubKind is tested as well to be sure that
      // the parent is a whole struct.
      if (parent >= 0 && items[size_t(parent)].Kind == kTypeStruct && items[size_t(parent)].SubKind != 5) Link(L, i);
      switch (R->Name) {
        case AtName:
          if (text) it.Name = text;
          break;
        case AtByteSize: it.ByteSize = R->Value; break;
        case AtBitSize: it.BitSize = int32_t(R->Value); break;
        // This attribute counts from the most significant bit; the item counts from the least
        // significant. With 4 bytes, 3 bits and a value of 5 the result is 32 - 3 - 5 = 24. The
        // byte and bit sizes have to come earlier in the entry.
        case AtBitOffset: it.BitOffset = int32_t(it.ByteSize * 8) - it.BitSize - int32_t(R->Value); break;
        case AtDataBitOffset:
          // Counted from the start of the struct: bit 37 is byte 4, bit 5.
          it.Value = int32_t(R->Value / 8);
          it.BitOffset = int32_t(R->Value % 8);
          break;
        case AtDataMemberLocation: {
          bool ok;
          int32_t v = MemberLocation(L, R, &ok);
          if (ok) it.Value = v;
          break;
        }
        case AtType: SetRef(it, R); break;
        // Such a member takes no room in the object; ChainLength does not count it and the struct
        // is built without it.
        case AtDeclaration: case AtExternal: it.Static = R->Value != 0; break;
        default: break;
      }
      break;
    }
    case TagPointer: {
      SdbDwarfTypeItem& it = item();
      it.Kind = kTypePointer;
      if (R->Name == AtType) SetRef(it, R);
      if (R->Name == AtByteSize) it.ByteSize = R->Value;
      break;
    }
    case TagTypedef: {
      SdbDwarfTypeItem& it = item();
      it.Kind = kTypeTypedef;
      if (R->Name == AtName && text) it.Name = text;
      if (R->Name == AtType) SetRef(it, R);
      break;
    }
    case TagConst: case TagVolatile: {
      SdbDwarfTypeItem& it = item();
      it.Kind = kTypeQualified;
      it.Value = R->Tag == TagConst ? 1 : 2;
      if (R->Name == AtType) SetRef(it, R);
      break;
    }
    case TagSubrange: {
      int32_t a = ParentItem(L);
      if (a < 0 || items[size_t(a)].Kind != kTypeArray) break;
      if ((R->Name == AtUpperBound || R->Name == AtCount) && IsConstForm(R->ResolvedForm)) {
        // An upper bound is the last index, so 9 means 10 elements; a count is taken as it is.
        // Bounds that are not constant are skipped, and the array is then built with 0 elements.
        int32_t count = R->Name == AtUpperBound ? int32_t(R->Value) + 1 : int32_t(R->Value);
        Dimension(L, &items[size_t(a)], a, R, count);
      }
      break;
    }
    case TagBase: {
      SdbDwarfTypeItem& it = item();
      if (R->Name == AtName && text) {
        it.Name = text;
        BaseKind(it);
      }
      if (R->Name == AtEncoding) {
        it.Encoding = int32_t(R->Value);
        BaseKind(it);
      }
      if (R->Name == AtByteSize) {
        it.ByteSize = R->Value;
        BaseKind(it);
      }
      break;
    }
    case TagEnumerator: {
      int32_t i = NewItem(L, R);
      SdbDwarfTypeItem& it = items[size_t(i)];
      it.Kind = kTypeEnum;
      it.SubKind = 5;
      int32_t parent = ParentItem(L);
      if (parent >= 0 && items[size_t(parent)].Kind == kTypeEnum) Link(L, i);
      if (R->Name == AtName && text) it.Name = text;
      if (R->Name == AtConstValue) it.Value = int32_t(R->Value);
      break;
    }
    case TagVariable:
      // Keeps the name and type of a variable so that another entry can refer to it as its
      // specification or origin. The value 0 makes it a qualified type with neither const nor
      // volatile.
      if (R->Name == AtName && text) {
        SdbDwarfTypeItem& it = item();
        it.Kind = kTypeQualified;
        it.Value = 0;
        it.Name = text;
      } else if (R->Name == AtType && !items.empty() && items.back().Offset == R->EntryOffset) {
        SetRef(items.back(), R);
      }
      break;
    default: break;
  }
}

// ---------------------------------------------------------------------------------------
// Type building

int32_t ResolveRef(SdbLoadContext& L, const SdbDwarfTypeItem& It, bool FromTypeUnit, bool* RefTypeUnit) {
  *RefTypeUnit = FromTypeUnit;
  // The entry had no type attribute, or one in a form that gives no reference. Callers put void or
  // the undefined type in its place.
  if (It.RefLow == 0xFFFFFFFF && It.RefHigh == 0xFFFFFFFF) return -1;
  // A high word other than 0 means a signature, whose type lies in the list of the type units;
  // RefTypeUnit tells the caller which list the returned index belongs to.
  if (It.RefHigh != 0) {
    uint64_t sig = uint64_t(It.RefHigh) << 32 | It.RefLow;
    auto f = L.Dw->Signatures.find(sig);
    *RefTypeUnit = true;
    if (f != L.Dw->Signatures.end()) return int32_t(f->second);
    return SdbDwarfFindItem(L, It.RefLow, true);
  }
  return SdbDwarfFindItem(L, It.RefLow, FromTypeUnit);
}

int32_t ChainLength(SdbLoadContext& L, const SdbDwarfTypeItem& Owner, bool FromTypeUnit) {
  // Gives the room that a record needs before its parts are written. The loops that fill the
  // record are bounded by this number and store the count they really reached.
  int32_t n = 0;
  uint32_t next = Owner.Next;
  auto& items = ItemsOf(L, FromTypeUnit);
  // The limit ends a chain that leads back into itself.
  while (next && n < 100000) {
    int32_t i = SdbDwarfFindItem(L, next, FromTypeUnit);
    if (i < 0) {
      ++n;
      break;
    }
    // Static members are passed over here as they are when the struct is built; the two must
    // agree.
    if (!items[size_t(i)].Static) ++n;
    next = items[size_t(i)].Next;
  }
  return n;
}

int32_t ItemTypeSize(SdbLoadContext& L, int32_t Index, bool FromTypeUnit, int Depth) {
  // Works on the items, so that an array's size can be computed before its element type is built.
  // The result 0 stands for an unknown size.
  SdbDwarfTypeItem* it = SdbDwarfItemAt(L, Index, FromTypeUnit);
  if (!it || Depth > kMaxTypeDepth) return 0;
  switch (it->Kind) {
    case 2: case 3: case 10: case 11: return 4;
    case 4: case 5: case 6: return 1;
    case 7: case 8: case 9: return 2;
    case 12: case 13: return 8;
    case 14: return 4;
    case 15: case 16: return 8;
    case kTypeTypedef: case kTypeQualified: {
      bool tu;
      int32_t r = ResolveRef(L, *it, FromTypeUnit, &tu);
      return ItemTypeSize(L, r, tu, Depth + 1);
    }
    // A pointer without a size of its own has the address size of the unit being read.
    case kTypePointer: return it->ByteSize ? int32_t(it->ByteSize) : L.Dw->AddressSize;
    case kTypeArray: {
      if (it->Value <= 0) return 0;
      bool tu;
      int32_t r = ResolveRef(L, *it, FromTypeUnit, &tu);
      // Multiplied in 64 bits: a product above 0x7FFFFFFF counts as unknown instead of turning
      // negative.
      int64_t s = int64_t(it->Value) * ItemTypeSize(L, r, tu, Depth + 1);
      return s > 0x7FFFFFFF ? 0 : int32_t(s);
    }
    case kTypeEnum: case kTypeStruct:
      if (it->Alias) {
        bool tu;
        int32_t r = ResolveRef(L, *it, FromTypeUnit, &tu);
        return ItemTypeSize(L, r, tu, Depth + 1);
      }
      return int32_t(it->ByteSize);
    default: return 0;
  }
}

// An empty name is treated like a missing one and enters nothing in the pool.
int32_t NameOf(const SdbDwarfTypeItem& It) { return It.Name && *It.Name ? SdbAddNameText(It.Name) : -1; }
}  // namespace

SdbDwarfTypeItem* SdbDwarfItemAt(SdbLoadContext& L, int32_t Index, bool FromTypeUnit) {
  // The pointer holds until an item is added to the same list.
  auto& items = ItemsOf(L, FromTypeUnit);
  if (Index < 0 || size_t(Index) >= items.size()) return nullptr;
  return &items[size_t(Index)];
}

int32_t SdbDwarfFindItem(SdbLoadContext& L, uint32_t Offset, bool FromTypeUnit) {
  auto& items = ItemsOf(L, FromTypeUnit);
  // Finds the item whose entry starts exactly at Offset. An offset in the middle of an entry, or
  // of an entry without an item, gives -1.
  auto it = std::lower_bound(items.begin(), items.end(), Offset,
                             [](const SdbDwarfTypeItem& I, uint32_t O) { return I.Offset < O; });
  if (it == items.end() || it->Offset != Offset) return -1;
  return int32_t(it - items.begin());
}

// Builds the type of an item and, first, the types it refers to. The number is kept in TypeIndex,
// so a second request returns the same record. Each record's number is stored before its parts are
// built: a struct with a pointer to itself finds its own number instead of recursing without end.
int32_t SdbDwarfBuildType(SdbLoadContext& L, int32_t Index, int Depth, bool FromTypeUnit) {
  SdbDwarfTypeItem* it = SdbDwarfItemAt(L, Index, FromTypeUnit);
  // Type 0 is the undefined type.
  if (!it || Depth > kMaxTypeDepth) return 0;
  if (it->TypeIndex >= 0) return it->TypeIndex;
  bool tu;
  // Fallback is the type used when the entry refers to none: 1 (void) for pointers, typedefs,
  // qualifiers and function results, 0 (undefined) for array elements and members.
  auto build = [&](const SdbDwarfTypeItem& I, int32_t Fallback) {
    int32_t r = ResolveRef(L, I, FromTypeUnit, &tu);
    return r < 0 ? Fallback : SdbDwarfBuildType(L, r, Depth + 1, tu);
  };
  if (it->Alias) {
    // a declaration in a compile unit that stands for the definition in a type unit
    int32_t r = ResolveRef(L, *it, FromTypeUnit, &tu);
    int32_t t = r < 0 ? 0 : SdbDwarfBuildType(L, r, Depth + 1, tu);
    it = SdbDwarfItemAt(L, Index, FromTypeUnit);
    // Remembered only if the definition was found. The item gets no record of its own and shares
    // that of the definition.
    if (r >= 0) it->TypeIndex = t;
    return t;
  }
  if (it->SubKind == 5) {
    // a parameter, member or enumerator stands for its type (a static member's definition
    // names the member through DW_AT_specification)
    int32_t t = build(*it, 0);
    it = SdbDwarfItemAt(L, Index, FromTypeUnit);
    it->TypeIndex = t;
    return t;
  }
  switch (it->Kind) {
    case kTypeTypedef: {
      SdbType* rec = SdbNewType(kTypeTypedef, 0);
      if (!rec) return 0;
      it->TypeIndex = rec->Index;
      rec->W[1] = NameOf(*it);
      rec->W[0] = build(*it, 1);
      SdbType* base = SdbTypeAt(&g_SdbBuild.Database->Types, rec->W[0]);
      // The typedef's name is entered only when it names a struct or enumeration directly; a
      // typedef of int can be reached through its users alone.
      if (base && (base->Kind == kTypeStruct || base->Kind == kTypeEnum)) SdbAddTypeName(rec, rec->W[1]);
      return rec->Index;
    }
    case kTypePointer: {
      SdbType* rec = SdbNewType(kTypePointer, 0);
      if (!rec) return 0;
      it->TypeIndex = rec->Index;
      rec->W[1] = -1;
      // The pointer's size goes into bits 8 to 15: 4 bytes give 0x400.
      rec->W[2] = int32_t((it->ByteSize & 0xFF) << 8);
      rec->W[0] = build(*it, 1);
      return rec->Index;
    }
    case kTypeArray: {
      SdbType* rec = SdbNewType(kTypeArray, 0);
      if (!rec) return 0;
      it->TypeIndex = rec->Index;
      int32_t count = it->Value < 0 ? 0 : it->Value;
      int32_t r = ResolveRef(L, *it, FromTypeUnit, &tu);
      // The second word is the size of the whole array in bytes. For int a[2][3] with 4-byte
      // elements the inner array has 12 and the outer one 24.
      int64_t total = int64_t(count) * (r < 0 ? 0 : ItemTypeSize(L, r, tu, 0));
      rec->W[0] = build(*it, 0);
      rec->W[1] = total > 0x7FFFFFFF ? 0 : int32_t(total);
      rec->W[2] = count;
      return rec->Index;
    }
    case kTypeEnum: {
      int32_t n = ChainLength(L, *it, FromTypeUnit);
      SdbType* rec = SdbNewType(kTypeEnum, n);
      if (!rec) return 0;
      it->TypeIndex = rec->Index;
      rec->W[0] = NameOf(*it);
      // The underlying type is chosen by size alone and is unsigned: 1 byte gives 6, 2 give 9, 8
      // give 13, and any other size gives 11 (unsigned long).
      rec->W[1] = it->ByteSize == 1 ? 6 : it->ByteSize == 2 ? 9 : it->ByteSize == 8 ? 13 : 11;
      uint32_t next = it->Next;
      int32_t k = 0;
      for (; k < n && next; ++k) {
        int32_t e = SdbDwarfFindItem(L, next, FromTypeUnit);
        if (e < 0) break;
        SdbDwarfTypeItem& en = ItemsOf(L, FromTypeUnit)[size_t(e)];
        rec->W[3 + 2 * k] = NameOf(en);
        rec->W[4 + 2 * k] = en.Value;
        next = en.Next;
      }
      // The number of pairs really written, which is less than n if the chain breaks off.
      rec->W[2] = k;
      SdbAddTypeName(rec, rec->W[0]);
      return rec->Index;
    }
    case kTypeStruct: {
      int32_t n = ChainLength(L, *it, FromTypeUnit);
      SdbType* rec = SdbNewType(kTypeStruct, n);
      if (!rec) return 0;
      it->TypeIndex = rec->Index;
      rec->W[0] = NameOf(*it);
      rec->W[1] = int32_t(it->ByteSize);
      rec->W[2] = it->SubKind;
      uint32_t next = it->Next;
      int32_t k = 0;
      for (; k < n && next; ++k) {
        int32_t m = SdbDwarfFindItem(L, next, FromTypeUnit);
        if (m < 0) break;
        // A copy, so the loop keeps the member's values, its Next among them, across the nested
        // build.
        SdbDwarfTypeItem mem = ItemsOf(L, FromTypeUnit)[size_t(m)];
        if (mem.Static) {
          // Undoes the loop's increment, so a static member uses up no slot of the record.
          --k;
          next = mem.Next;
          continue;
        }
        SdbMember& out = rec->Members()[k];
        out.Offset = mem.Value < 0 ? 0 : mem.Value;
        out.Name = NameOf(mem);
        int32_t mt = build(mem, 0);
        // A bit field gets a type record of its own around the declared type, holding its width
        // and first bit; the member then refers to that record.
        if (mem.BitSize) {
          SdbType* bf = SdbNewType(kTypeBitField, 0);
          if (bf) {
            bf->W[0] = mem.BitSize;
            bf->W[1] = mem.BitOffset;
            bf->W[2] = (mem.RefLow == 0xFFFFFFFF && mem.RefHigh == 0xFFFFFFFF) ? -1 : mt;
            mt = bf->Index;
          }
        }
        out.Type = mt;
        next = mem.Next;
      }
      // The fourth word is the number of members; their slots begin right after it.
      rec->W[3] = k;
      SdbAddTypeName(rec, rec->W[0]);
      return rec->Index;
    }
    case kTypeFunction: {
      int32_t n = ChainLength(L, *it, FromTypeUnit);
      SdbType* rec = SdbNewType(kTypeFunction, n);
      if (!rec) return 0;
      it->TypeIndex = rec->Index;
      rec->W[0] = NameOf(*it);
      // The result type is built first; the chain of parameters is then read from the item by
      // index.
      rec->W[1] = build(*it, 1);
      uint32_t next = ItemsOf(L, FromTypeUnit)[size_t(Index)].Next;
      int32_t k = 0;
      for (; k < n && next; ++k) {
        int32_t p = SdbDwarfFindItem(L, next, FromTypeUnit);
        if (p < 0) break;
        next = ItemsOf(L, FromTypeUnit)[size_t(p)].Next;
        // A parameter's item has SubKind 5, so this yields the number of the parameter's type and
        // makes no record for the parameter.
        rec->W[3 + k] = SdbDwarfBuildType(L, p, Depth + 1, FromTypeUnit);
      }
      rec->W[2] = k;
      return rec->Index;
    }
    case kTypeQualified: {
      SdbType* rec = SdbNewType(kTypeQualified, 0);
      if (!rec) return 0;
      it->TypeIndex = rec->Index;
      // The first word is a memory attribute's key (as the UBROF reader fills it), and a
      // const or volatile one is none; the third holds the attribute flags, const (1) or
      // volatile (2).
      rec->W[0] = 0;
      rec->W[2] = it->Value & 3;
      rec->W[1] = build(*it, 1);
      return rec->Index;
    }
    default:
      // An item whose kind was not recognised becomes the undefined type, and that is remembered.
      it->TypeIndex = 0;
      return 0;
  }
}

namespace {
// ---------------------------------------------------------------------------------------
// Symbols pass

void ClearPending(SdbLoadContext& L) {
  // Drops what was gathered for one entry. The value -1 means that the attribute was not seen,
  // which keeps an address of 0 distinct from a missing one.
  SdbDwarfState& d = *L.Dw;
  d.Tag = 0;
  d.Name = nullptr;
  d.DeclFile = d.DeclLine = -1;
  d.Address = d.LowPc = d.HighPc = -1;
  d.HighIsOffset = false;
  d.Item = -1;
  d.FromTypeUnit = false;
  d.FrameBase = false;
  d.FrameBaseCfa = false;
  d.HasFrameSlot = false;
}

int64_t HighPc(SdbLoadContext& L) {
  SdbDwarfState& d = *L.Dw;
  if (d.HighPc < 0) return -1;
  // The end may be given as a length from the start: low 0x8000 with 0x40 gives 0x8040. Without a
  // start it cannot be computed.
  if (d.HighIsOffset) return d.LowPc < 0 ? -1 : int64_t(uint32_t(d.LowPc + d.HighPc));
  return d.HighPc;
}

// Turns the gathered values into a symbol, or drops them when a name or address is missing. Either
// way the state is empty afterwards, so a second call adds nothing.
void EmitPending(SdbLoadContext& L) {
  SdbDwarfState& d = *L.Dw;
  if (!(g_SdbBuild.Flags & kSdbLoadSymbols) || !d.Name || (!d.Tag && d.Item < 0)) {
    ClearPending(L);
    return;
  }
  // Address 0 is accepted only for the symbol whose name equals L.Elf.ZeroAddressName.
  if (d.Address < 0 ||
      (d.Address == 0 && !(L.Elf.ZeroAddressName && !std::strcmp(d.Name, L.Elf.ZeroAddressName)))) {
    ClearPending(L);
    return;
  }
  // Types are built here on demand, when a symbol uses them; BuildNamedTypes adds the named ones
  // left over.
  int32_t type = d.Item >= 0 ? SdbDwarfBuildType(L, d.Item, 0, d.FromTypeUnit) : 0;
  int32_t name = SdbAddNameText(d.Name);
  SdbSymbol* s = SdbAddSymbol(name, L.Elf.AddressKind, uint32_t(d.Address), type);
  if (s) {
    s->Source = d.DeclFile;
    s->Line = s->EndLine = uint16_t(d.DeclLine < 0 ? 0 : d.DeclLine);
    s->Column = s->EndColumn = 0;
    int64_t high = HighPc(L);
    // The size stays 0 unless both ends of the range are known and in order.
    if (d.LowPc > 0 && high > 0 && high > d.LowPc) s->Size = uint32_t(high - d.LowPc);
  }
  ClearPending(L);
}

// Follows a reference to an item of the types pass and makes it the pending entry's type. If the
// item is not found, what was gathered before stays as it is.
void TakeItem(SdbLoadContext& L, const SdbDwarfAttr* R, bool TakeName) {
  uint32_t lo, hi;
  Ref(R, &lo, &hi);
  int32_t i = -1;
  bool tu = L.Dw->InTypeUnit;
  if (hi != 0 && hi != 0xFFFFFFFF) {
    auto f = L.Dw->Signatures.find(uint64_t(hi) << 32 | lo);
    if (f != L.Dw->Signatures.end()) {
      i = int32_t(f->second);
      tu = true;
    }
  } else if (lo != 0xFFFFFFFF) {
    i = SdbDwarfFindItem(L, lo, false);
    tu = false;
  }
  if (i < 0) return;
  L.Dw->Item = i;
  L.Dw->FromTypeUnit = tu;
  // Wanted for an origin or specification, where the name stands only in the entry referred to.
  // For a plain type reference it would replace the variable's name with that of its type.
  if (TakeName) {
    SdbDwarfTypeItem* it = SdbDwarfItemAt(L, i, tu);
    if (it && it->Name) L.Dw->Name = it->Name;
  }
}

bool AddressBlock(SdbLoadContext& L, const SdbDwarfAttr* R, uint32_t* Address) {
  // Accepts just the operator for a fixed address (0x03) followed by 4 bytes; a longer expression
  // computes something else and is refused.
  if (R->Data && R->Length == 5 && R->Data[0] == 0x03) {
    *Address = SdbGet32(R->Data + 1, L.Elf.BigEndian);
    return true;
  }
  return false;
}

// A location that is only DW_OP_fbreg(N): N.
bool FrameSlot(SdbLoadContext& L, const SdbDwarfAttr* R, int32_t* Offset) {
  if (!R->Data || R->Length < 2 || R->Data[0] != 0x91) return false;
  SdbCursor c(R->Data + 1, R->Data + R->Length, L.Elf.BigEndian);
  *Offset = c.Sleb();
  // Nothing may follow the offset, since a further operator would change the result. The bytes 91
  // 7C give -4.
  return !c.Bad && c.AtEnd();
}

// A location that is only DW_OP_bregN(Offset) of a CR16C program, N the frame pointer R13
// (kLocFrame) or the stack pointer (kLocStack): the slot at the register plus Offset.
bool Cr16RegisterSlot(SdbLoadContext& L, const SdbDwarfAttr* R, int32_t* Kind, int32_t* Offset) {
  // The operators are 0x70 plus the register number, so 0x7D is register 13 and 0x7F register 15.
  // The bytes 7D 08 mean frame pointer plus 8.
  if (L.Elf.RegisterKind != kLocCr16Reg || !R->Data || R->Length < 2 ||
      (R->Data[0] != 0x7D && R->Data[0] != 0x7F))
    return false;
  SdbCursor c(R->Data + 1, R->Data + R->Length, L.Elf.BigEndian);
  *Offset = c.Sleb();
  *Kind = R->Data[0] == 0x7D ? kLocFrame : kLocStack;
  return !c.Bad && c.AtEnd();
}

// A parameter or local in a slot of the open function's frame: a record of the function's
// block for the function's code range, when its frame base is the canonical frame address
// (or the slot is a register's).
void EmitFrameSlot(SdbLoadContext& L) {
  SdbDwarfState& d = *L.Dw;
  // A slot counted from the canonical frame address is useful only if the function's frame base is
  // that address; a slot at a register does not depend on it.
  const bool cfa = d.FrameSlotKind == kLocCfa;
  if (!d.HasFrameSlot || !d.Name || !d.FunctionBlockOpen || (cfa && !d.FunctionCfa) || !g_SdbBuild.ChainOpen ||
      !(g_SdbBuild.Flags & kSdbLoadSymbols) || (d.Tag != 0 && d.Tag != TagVariable && d.Tag != TagParam))
    return;
  // A record needs a code range that is not empty, because the length of the range is its extent.
  if (d.FunctionHigh <= d.FunctionLow) return;
  const int32_t type = d.Item >= 0 ? SdbDwarfBuildType(L, d.Item, 0, d.FromTypeUnit) : 0;
  SdbAddCtxSym(L.Elf.AddressKind, d.FunctionLow, d.FrameSlotKind, uint32_t(d.FrameSlot), SdbAddNameText(d.Name), type,
               d.FunctionHigh - d.FunctionLow);
  d.HasFrameSlot = false;
}

// Handles just the first entry of a unit, ahead of the full walk, so that the module and the
// compilation folder are in place when the symbols pass reaches the line program.
void Prepass(SdbLoadContext& L, const SdbDwarfAttr* R) {
  SdbDwarfState& d = *L.Dw;
  if (!R) {
    // Runs once per unit: ReadInfoUnits calls this again only if the walk did not close the entry.
    if (d.CuEntryClosed) return;
    d.CuEntryClosed = true;
    SdbDwarfCloseScope(L, false);
    // the compilation folder does not apply to a unit named with the same folder start
    if (d.UnitName && d.CompDir.size() >= 4 && std::strncmp(d.UnitName, d.CompDir.c_str(), 4) == 0) d.CompDir.clear();
    return;
  }
  if (R->Tag != TagCompileUnit) return;
  const char* text = AttrText(R);
  switch (R->Name) {
    case AtName:
      if (text) {
        SdbModule* m = SdbNewModule();
        if (!m) break;
        int32_t lang = d.Language;
        // Maps DWARF's language codes: the C ones (1, 2, 12) to 1, C++ (4) to 6, any other to 0.
        // The language counts only if its attribute came before the name.
        m->Language = (lang == 1 || lang == 2 || lang == 12) ? 1 : lang == 4 ? 6 : 0;
        m->MainSource = -1;
        const char* base = text;
        // Keeps what follows the last slash of either kind: "src/lib\a.c" becomes "a.c".
        for (const char* p = text; *p; ++p)
          if (*p == '/' || *p == '\\') base = p + 1;
        SdbCopyText(m->Name, sizeof m->Name, base);
        // Clears the previous unit's folder; one that follows in this entry sets it again.
        d.CompDir.clear();
        d.UnitName = text;
        SdbPrint(0, m->Name);
      }
      break;
    case AtLanguage: d.Language = int32_t(R->Value); break;
    case AtCompDir:
      if (text) {
        d.CompDir = text;
        d.CompDir += "/";
      }
      break;
    default: break;
  }
}

void SymbolsPass(SdbLoadContext& L, const SdbDwarfAttr* R) {
  SdbDwarfState& d = *L.Dw;
  if (!R) {
    // A subprogram's scope block opens at the end of its entry, when all of its
    // attributes (name, addresses, frame base) are known.
    if (d.FrameBase && L.Elf.Compiler != 2) {
      // Ends the block of the previous function first, so that blocks of functions do not nest.
      SdbDwarfCloseScope(L, false);
      int64_t high = HighPc(L);
      if (d.LowPc > 0 && high > 0) {
        SdbBeginBlock(d.Name ? SdbAddNameText(d.Name) : -1, L.Elf.AddressKind, uint32_t(d.LowPc));
        d.FunctionBlockOpen = true;
        // Kept after the entry is closed, because the function's parameters and locals follow as
        // entries of their own and need the range.
        d.FunctionLow = uint32_t(d.LowPc);
        d.FunctionHigh = uint32_t(high);
        d.FunctionCfa = d.FrameBaseCfa;
      }
    }
    // Comes before EmitPending, which clears the name and type that the slot's record needs.
    EmitFrameSlot(L);
    EmitPending(L);
    return;
  }
  const char* text = AttrText(R);
  switch (R->Tag) {
    case TagCompileUnit:
      switch (R->Name) {
        case AtStmtList:
          // The result is dropped on purpose: a unit whose line program cannot be read still gets
          // its symbols.
          if (int32_t rc = SdbDwarfLineProgram(L, R->Value)) (void)rc;
          break;
        case AtLowPc:
          d.UnitLow = R->Value;
          d.UnitBase = R->Value;
          break;
        case AtHighPc: d.UnitHigh = R->Value; break;
        case AtLanguage: d.Language = int32_t(R->Value); break;
        default: break;
      }
      if (d.UnitLow >= 0 && d.UnitHigh >= 0) d.UnitLow = d.UnitHigh = -1;
      d.Tag = 0;
      break;
    case TagSubprogram:
      if (d.Item < 0 && R->Name != AtAbstractOrigin) {
        // The types pass made an item for this same entry, and that is the function's type. With
        // an origin the type comes from the entry referred to.
        int32_t own = SdbDwarfFindItem(L, R->EntryOffset, false);
        if (own >= 0) d.Item = own;
      }
      switch (R->Name) {
        case AtName:
          if (text) d.Name = text;
          break;
        case AtLowPc:
          // Only an entry with a start address becomes a symbol; a mere declaration has none and
          // is dropped by EmitPending.
          d.Address = d.LowPc = R->Value;
          d.Tag = TagSubprogram;
          break;
        case AtHighPc:
          d.HighPc = R->Value;
          d.HighIsOffset = IsConstForm(R->ResolvedForm);
          break;
        case AtAbstractOrigin:
          if (R->ResolvedForm == FormRef4) TakeItem(L, R, true);
          break;
        // DWARF up to version 4 counts files from 1, the sources here count from 0; file 0,
        // meaning none, becomes -1.
        case AtDeclFile: d.DeclFile = int32_t(R->Value) - 1; break;
        case AtDeclLine: d.DeclLine = int32_t(R->Value); break;
        case AtFrameBase:
          d.FrameBase = true;
          // The one-byte expression 0x9C is the canonical frame address; slots given relative to
          // the frame base can be recorded for such a function.
          d.FrameBaseCfa = R->Data && R->Length == 1 && R->Data[0] == 0x9C;
          break;
        default: break;
      }
      break;
    case TagVariable:
    case TagParam:
      switch (R->Name) {
        case AtLocation: {
          uint32_t f = R->ResolvedForm, address, reg;
          // An offset in place of an expression leads to a location list. It is read at once, so
          // the name and type must have come earlier in the entry.
          if (f == FormData4 || f == FormSecOffset) {
            if (d.Item >= 0 && d.Name) SdbDwarfLocList(L, d.Name, d.Item, d.FromTypeUnit, R->Value);
          } else if ((f == FormBlock || f == FormBlock1 || f == FormExprloc) && FrameSlot(L, R, &d.FrameSlot)) {
            d.HasFrameSlot = true;
            d.FrameSlotKind = kLocCfa;
          } else if ((f == FormBlock || f == FormBlock1 || f == FormExprloc) &&
                     Cr16RegisterSlot(L, R, &d.FrameSlotKind, &d.FrameSlot)) {
            d.HasFrameSlot = true;
          } else if ((f == FormBlock || f == FormBlock1 || f == FormExprloc) && R->Data &&
                     SdbDwarfCr16Register(L, R->Data, R->Data + R->Length, &d.FrameSlotKind, &reg)) {
            // A CR16C register or register pair for the whole function (-O1 parameters).
            d.FrameSlot = int32_t(reg);
            d.HasFrameSlot = true;
          } else if (((R->Tag == TagVariable && (f == FormBlock || f == FormBlock1 || f == FormExprloc)) ||
                      (R->Tag == TagParam && f == FormBlock1)) &&
                     AddressBlock(L, R, &address)) {
            d.Address = address;
            d.Tag = R->Tag;
            // For C++ units (4) the symbol is made at once, from the attributes read up to here.
            if (d.Language == 4) EmitPending(L);
          }
          break;
        }
        case AtName:
          if (R->Tag == TagVariable) {
            // A variable's name starts a new symbol, so one that is still pending is finished
            // first.
            EmitPending(L);
          }
          if (text) d.Name = text;
          break;
        case AtAbstractOrigin: case AtSpecification:
          if (R->ResolvedForm == FormRef4) TakeItem(L, R, true);
          break;
        case AtDeclFile: d.DeclFile = int32_t(R->Value) - 1; break;
        case AtDeclLine: d.DeclLine = int32_t(R->Value); break;
        case AtType: {
          uint32_t f = R->ResolvedForm;
          if (f == FormRefSig8 || f == FormRefUdata || f == FormRef4 || f == FormRefAddr ||
              (f == FormRef2 && R->Tag == TagVariable))
            TakeItem(L, R, false);
          break;
        }
        default: break;
      }
      break;
    default: break;
  }
}

// ---------------------------------------------------------------------------------------
// Units

int32_t ReadInfoUnits(SdbLoadContext& L, bool SymbolsPass_) {
  // Runs once for each pass over the same units. Problems with a unit's version or address size
  // are reported in the first pass alone, so that they do not appear twice.
  const SdbElfSection& info = L.Elf.Info;
  std::vector<uint32_t> starts;
  if (L.Elf.Abbrev.Present() && AbbrevStarts(L, &starts)) {
    SdbReport("\nToo many abbreviation tables");
    return 13;
  }
  AbbrevTable table;
  uint32_t off = 0, unitNo = 0;
  constexpr uint32_t kLetGoStep = 1 << 20;
  uint32_t readFrom = 0;  // symbols pass: where the units read since the last let-go begin
  // A header takes 11 bytes: length 4, version 2, abbreviation offset 4, address size 1.
  while (off + 11 <= info.Size) {
    SdbCursor h(info.Data + off, info.End(), L.Elf.BigEndian);
    uint32_t length = h.U32();
    // DWARF uses this value to announce a 64-bit length, which has a different header layout, so
    // the next unit cannot be found from here.
    if (length == 0xFFFFFFFF) {
      SdbReport("\n64-bit DWARF is not supported (unit at 0x%X); the rest of the section is skipped", off);
      break;
    }
    // The length does not count its own 4 bytes. The 7 header bytes after it must fit and the unit
    // must end inside the section; this also makes sure that the loop moves forward.
    if (length < 7 || length > info.Size - off - 4) {
      SdbReport("\nBad unit length 0x%X at 0x%X; the rest of the section is skipped", length, off);
      break;
    }
    uint16_t version = h.U16();
    uint32_t abbrevOffset = h.U32();
    uint8_t addressSize = h.U8();
    uint32_t next = off + 4 + length;
    // Skipped units are counted too, so that the number still matches the position of the unit's
    // abbreviation table.
    uint32_t thisUnit = unitNo++;
    if (version < 2 || version > 4) {
      // Compilers that emit a later version by default emit version 4 when asked to.
      if (!SymbolsPass_ && version > 4)
        SdbReport("\nDWARF version %u is not supported (unit at 0x%X skipped); build with -gdwarf-4", version, off);
      else if (!SymbolsPass_)
        SdbReport("\nDWARF version %u is not supported (unit at 0x%X skipped)", version, off);
      off = next;
      continue;
    }
    if (addressSize != 2 && addressSize != 4 && addressSize != 8) {
      if (!SymbolsPass_) SdbReport("\nBad address size %u in unit at 0x%X (skipped)", addressSize, off);
      off = next;
      continue;
    }
    // With an offset of 0, the unit takes the table that has its own number: the fourth unit gets
    // starts[3]. The first unit gets the same table either way.
    if (abbrevOffset == 0 && thisUnit < starts.size()) abbrevOffset = starts[thisUnit];
    if (int32_t rc = ParseAbbrevTable(L, abbrevOffset, &table)) return rc;
    L.Dw->SectionStart = info.Data;
    L.Dw->UnitStart = off;
    L.Dw->AddressSize = addressSize;
    L.Dw->Version = version;
    L.Dw->UnitBase = 0;
    L.Dw->InTypeUnit = false;
    Unit u{info.Data, off, info.Data + off + 11, info.Data + next};
    if (SymbolsPass_) {
      L.Dw->CuEntryClosed = false;
      L.Dw->UnitName = nullptr;
      L.Dw->Language = 0;
      WalkEntries(L, u, table, Prepass, false, true);
      // Makes sure that the scope left open by the previous unit is closed, even if this unit has
      // no entry that could be read.
      if (!L.Dw->CuEntryClosed) Prepass(L, nullptr);
      ClearPending(L);
      L.Dw->UnitLow = L.Dw->UnitHigh = -1;
      WalkEntries(L, u, table, SymbolsPass, false, false);
      // the units' lines and locations lie elsewhere in the file: let go of them once per MB
      // of units, not after each small unit
      if (next - readFrom >= kLetGoStep) {
        SdbLetGoOfFilePages(L);
        readFrom = next;
      }
    } else {
      WalkEntries(L, u, table, TypesPass, true, false);
    }
    off = next;
  }
  return 0;
}
}  // namespace

namespace {
// Room for the items of a section, in address space only: an entry takes at least a few
// bytes, and pages that no item reaches are never touched. Saves copying a large array
// while it grows.
void ReserveItems(SdbLargeVector<SdbDwarfTypeItem>& Items, uint32_t SectionSize) {
  constexpr size_t kMostItems = (size_t(128) << 20) / sizeof(SdbDwarfTypeItem);
  // Assumes about one item for 8 bytes of the section: 80,000 bytes reserve room for 10,000 items.
  // The cap keeps the request to 128 MB.
  size_t want = std::min<size_t>(SectionSize / 8, kMostItems);
  if (Items.capacity() < want) Items.reserve(want);
}

bool Aggregate(const SdbDwarfTypeItem* It) {
  // Members and enumerators share the Kind of their owners and are excluded by SubKind 5.
  return It && (It->Kind == kTypeStruct || It->Kind == kTypeEnum) && It->SubKind != 5;
}

// Every struct, union, class and enumeration that the program defines, and every typedef
// of one, can be found by name, also when no symbol uses it (a class that lives only in a
// type unit is the common case): after the symbols pass, the first definition of each
// name that TypeNames does not hold yet is built, which enters its name.
void BuildNamedTypes(SdbLoadContext& L) {
  SdbDatabase* db = g_SdbBuild.Database;
  if (!db || !(g_SdbBuild.Flags & kSdbLoadSymbols)) return;
  // Starts with the names that the symbols pass has already entered, so that a type is not entered
  // twice under one name.
  std::unordered_set<std::string_view> known;
  for (int32_t i = 0; i < db->TypeNames.Count(); ++i)
    known.insert(SdbNameText(&db->Names, db->TypeNames.At(i)->Name, false));
  // the names read here lie all over the file: let go of its pages now and then
  constexpr size_t kLetGoItems = 1 << 14;
  SdbLetGoOfFilePages(L);
  for (bool tu : {false, true}) {
    auto& items = ItemsOf(L, tu);
    for (size_t i = 0; i < items.size(); ++i) {
      if (i % kLetGoItems == kLetGoItems - 1) SdbLetGoOfFilePages(L);
      const SdbDwarfTypeItem& it = items[i];
      // Passed over: items without a name, those already built, references to a type unit, and
      // declarations, which have no contents to show.
      if (!it.Name || !*it.Name || it.TypeIndex >= 0 || it.Alias || it.Declaration) continue;
      bool wanted = Aggregate(&it);
      if (it.Kind == kTypeTypedef) {
        // A typedef is followed for one step; one that names another typedef is not wanted here.
        bool refTu;
        int32_t r = ResolveRef(L, it, tu, &refTu);
        wanted = Aggregate(SdbDwarfItemAt(L, r, refTu));
      }
      // The insertion fails for a known name, so the first definition met wins, and those of
      // compile units come before those of type units.
      if (wanted && known.insert(it.Name).second) SdbDwarfBuildType(L, int32_t(i), 0, tu);
    }
  }
}
}  // namespace

// The types pass has to run before the symbols pass, which finds types through the items it left
// in L.Dw. Type units must be read before the symbols pass too, since that is when signatures are
// followed.
int32_t SdbDwarfReadUnits(SdbLoadContext& L, bool SymbolsPass_) {
  if (!L.Dw) L.Dw = new SdbDwarfState();
  if (!SymbolsPass_) ReserveItems(L.Dw->Items, L.Elf.Info.Size);
  int32_t rc = ReadInfoUnits(L, SymbolsPass_);
  if (SymbolsPass_) {
    // The last function has no successor to close its block, so it is closed here.
    SdbDwarfCloseScope(L, false);
    if (!rc) BuildNamedTypes(L);
  }
  return rc;
}

int32_t SdbDwarfReadTypeUnits(SdbLoadContext& L) {
  if (!L.Dw) L.Dw = new SdbDwarfState();
  ReserveItems(L.Dw->TypeItems, L.Elf.Types.Size);
  const SdbElfSection& types = L.Elf.Types;
  AbbrevTable table;
  uint32_t off = 0;
  // The header is 23 bytes: the 11 of a compile unit, then a signature of 8 and a type offset of
  // 4.
  while (off + 23 <= types.Size) {
    SdbCursor h(types.Data + off, types.End(), L.Elf.BigEndian);
    uint32_t length = h.U32();
    // After the length field there must be at least 19 bytes: 2 + 4 + 1 + 8 + 4.
    if (length < 19 || length == 0xFFFFFFFF || length > types.Size - off - 4) {
      SdbReport("\nBad type unit length 0x%X at 0x%X; the rest of the section is skipped", length, off);
      break;
    }
    uint16_t version = h.U16();
    uint32_t abbrevOffset = h.U32();
    uint8_t addressSize = h.U8();
    uint64_t signature = h.Has(8) ? SdbReadSignature(h.P) : 0;
    h.Skip(8);
    uint32_t typeOffset = h.U32();
    uint32_t next = off + 4 + length;
    if (version < 2 || version > 4 || (addressSize != 2 && addressSize != 4 && addressSize != 8)) {
      SdbReport("\nDWARF version %u is not supported (type unit at 0x%X skipped)", version, off);
      off = next;
      continue;
    }
    if (int32_t rc = ParseAbbrevTable(L, abbrevOffset, &table)) return rc;
    L.Dw->InTypeUnit = true;
    L.Dw->SectionStart = types.Data;
    L.Dw->UnitStart = off;
    L.Dw->AddressSize = addressSize;
    L.Dw->Version = version;
    // Marks where this unit's items begin, which shows afterwards whether it gave any.
    size_t before = L.Dw->TypeItems.size();
    Unit u{types.Data, off, types.Data + off + 23, types.Data + next};
    WalkEntries(L, u, table, TypesPass, true, false);
    if (L.Dw->TypeItems.size() > before) {
      // The offset of the type is counted from the start of the unit, so the unit's own offset is
      // added.
      int32_t target = SdbDwarfFindItem(L, off + typeOffset, true);
      // If no item starts at that offset, the unit's first item stands for the type. When two
      // units have the same signature, emplace keeps the first.
      L.Dw->Signatures.emplace(signature, target >= 0 ? uint32_t(target) : uint32_t(before));
    }
    off = next;
  }
  // The compile units that may be read next must put their items in the other list.
  L.Dw->InTypeUnit = false;
  return 0;
}

void SdbDwarfRelease(SdbLoadContext& L) {
  delete L.Dw;
  // Null again, so that the next read makes a new state and a second release does nothing.
  L.Dw = nullptr;
}

uint64_t SdbReadSignature(const uint8_t* Data) {
  // Reads 8 bytes, first byte highest, without any check; the caller makes sure that they are
  // there.
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | Data[i];
  return v;
}

uint32_t SdbReadUleb(const uint8_t* Data, uint32_t* Length, const uint8_t* End) {
  // Without an end given, at most 16 bytes are looked at. The bytes 80 01 give 128, and Length
  // becomes 2.
  SdbCursor c(Data, End ? End : Data + 16, false);
  uint32_t v = c.Uleb();
  if (Length) *Length = uint32_t(c.P - Data);
  return v;
}

int32_t SdbReadSleb(const uint8_t* Data, uint32_t* Length, const uint8_t* End) {
  // The same with a sign: the single byte 7F gives -1, and Length becomes 1.
  SdbCursor c(Data, End ? End : Data + 16, false);
  int32_t v = c.Sleb();
  if (Length) *Length = uint32_t(c.P - Data);
  return v;
}
