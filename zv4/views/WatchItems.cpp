/*
 * Turns debug type records into a tree of watch items, reads their bytes from the target, formats
 * them as text and writes edited values back. SetType walks a type and either prepares the item
 * itself or hangs children below it, depending on PointerMark and ExpandState, so the expand and
 * collapse handlers set the state and then run it again. Reading fills an item's value, baseline,
 * changed and unread bytes, which the formatters turn into text. A parent is read before its
 * children, since an expanded pointer hands them their location.
 */
#include "WatchItems.h"

#include <QApplication>
#include <QClipboard>
#include <cstdio>
#include <cstring>

#include "CpuHooks.h"
#include "CpuModule.h"
#include "TargetMemory.h"
#include "WatchFormat.h"
#include "WatchTable.h"
#include "ZvAddressExpr.h"
#include "ZvConfig.h"
#include "ZvPrint.h"
#include "ZvSymbolLookup.h"

namespace {
// Bounds both the walk in Underlying and the recursion of SetType, so type records that refer to
// themselves still come to an end.
constexpr int kMaxTypeDepth = 64;
// EnsureBuffers allocates for sizes up to 0xFFFF, so an item given this Size gets no buffers.
constexpr uint32_t kTooBig = 0x10000;
// Arrays get element children for counts up to 999; from 1000 on a text stands in for them.
constexpr uint32_t kMaxListed = 1000;

SdbType* TypeOf(const ZvWatchItem* Item, uint32_t Index) {
  SdbDatabase* db = WatchItemDatabase(Item);
  return db ? SdbTypeAt(&db->Types, int32_t(Index)) : nullptr;
}

int32_t TypeSize(const ZvWatchItem* Item, int32_t Index) {
  SdbDatabase* db = WatchItemDatabase(Item);
  return db ? SdbTypeSize(&db->Types, Index) : 0;
}

// Typedefs, qualified and attributed records followed.
SdbType* Underlying(const ZvWatchItem* Item, int32_t Index) {
  SdbType* t = TypeOf(Item, uint32_t(Index));
  for (int i = 0; t && i < kMaxTypeDepth; ++i) {
    if (t->Kind == kTypeTypedef)
      t = TypeOf(Item, uint32_t(t->W[0]));
    else if (t->Kind == kTypeQualified || t->Kind == kTypeAttributed)
      t = TypeOf(Item, uint32_t(t->W[1]));
    else
      return t;
  }
  // Null stands for a missing record as well as for a chain that is too long; callers take it as
  // "not of that kind".
  return nullptr;
}

// Kinds above 11 answer null, which keeps ArraySteps from putting such elements on one line.
SdbType* ResolveBasicType(const ZvWatchItem* Item, int32_t Index) {
  SdbType* t = Underlying(Item, Index);
  return t && t->Kind >= 0 && t->Kind <= 11 ? t : nullptr;
}

bool IsPointerType(const ZvWatchItem* Item, int32_t Index) {
  SdbType* t = Underlying(Item, Index);
  return t && t->Kind == kTypePointer;
}

QString Printf(const char* Format, uint32_t V) { return QString::asprintf(Format, V); }

void ShowIndicator(ZvWatchItem* Item) { Item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator); }

// The flag and the Qt item flag change together: the view goes by the Qt flag, WatchEditRangeOf by
// Editable.
void SetEditable(ZvWatchItem* Item, bool On) {
  Item->Editable = On;
  Item->setFlags(On ? Item->flags() | Qt::ItemIsEditable : Item->flags() & ~Qt::ItemIsEditable);
}

// A child that shares the parent's symbol, local variable, format and location.
ZvWatchItem* NewChild(ZvWatchItem* Parent, const QString& Name, uint32_t Offset) {
  auto* child = new ZvWatchItem(Parent);
  if (Parent->Symbol) {
    // The child points at its own copy of the record, not into its parent.
    child->SymbolRecord = Parent->SymbolRecord;
    child->Symbol = &child->SymbolRecord;
  }
  child->CtxSymbol = Parent->CtxSymbol;
  child->Format = Parent->Format;
  child->Location = Parent->Location;
  child->Offset = Offset;
  child->Name = Name.left(int(kWatchTextMax));
  child->setText(0, child->Name);
  return child;
}

// Below an expanded pointer without children: the child that shows the pointed-to value.
ZvWatchItem* AddStubChild(ZvWatchItem* Item, const SdbType* Type) {
  // Answers Item itself unless it is an expanded pointer without children, so callers can write
  // the type and size to the result without knowing which of the two they got.
  if (!Item->PointerMark || Item->ExpandState != 2 || Item->childCount() > 0) return Item;
  ZvWatchItem* child = NewChild(Item, Type && Type->Kind <= 20 ? QString::fromLocal8Bit(Type->BasicName()) : "",
                                0);
  // Column 0 shows the pointer's name, while the child's Name keeps the basic type's name.
  child->setText(0, Item->Name);
  return child;
}

// Declared ahead because the step functions and SetType call each other.
void SetType(ZvWatchItem* Item, uint32_t TypeIndex, int Depth);

void BasicSteps(ZvWatchItem* Item, uint32_t TypeIndex, SdbType* T, uint32_t Size) {
  ZvWatchItem* target = AddStubChild(Item, T);
  target->TypeIndex = TypeIndex;
  target->Type = T;
  target->SetValueSize(Size);
  // These are the sizes WriteWatchItemValue can write; an 8-byte value is shown but not edited.
  SetEditable(target, Size == 1 || Size == 2 || Size == 4);
}

// Runs in stages on the same item. The first call marks it as a pointer and offers the expand
// arrow; the target's type is not walked until ExpandState is 2, so a structure that points to
// itself does not unfold endlessly.
void PointerSteps(ZvWatchItem* Item, uint32_t TypeIndex, SdbType* T, int Depth) {
  SdbDatabase* db = WatchItemDatabase(Item);
  Item->TypeIndex = TypeIndex;
  Item->Type = T;
  Item->PointerAttributes = uint32_t(T->W[2]);
  const int32_t base = T->W[0];
  // With a nonzero low byte the attributes carry the size in their second byte: 0x0401 gives 4.
  // Otherwise it comes from the memory of a qualified target type, and failing that PointerSize
  // keeps what it had, perhaps from a qualifier SetType passed on the way here.
  if (Item->PointerAttributes & 0xFF) {
    Item->PointerSize = uint8_t(Item->PointerAttributes >> 8);
  } else if (SdbType* b = TypeOf(Item, uint32_t(base)); b && b->Kind == kTypeQualified) {
    if (SdbMemInfo* info = SdbFindMemInfo(db, b->W[0])) Item->PointerSize = info->Attribute;
  }
  Item->SetValueSize(Item->PointerSize);
  SetEditable(Item, false);
  if (!Item->PointerMark || !IsPointerType(Item, base)) {
    if (Item->ExpandState == 0) {
      Item->PointerMark = 'd';
      Item->ExpandState = 1;
      ShowIndicator(Item);
    } else if (Item->ExpandState == 2 && Item->childCount() == 0) {
      if (Item->PointerCount == 0) {
        // The pointed-to object's structure is built on this item itself.
        const uint32_t offset = Item->Offset;
        // Members will lie at the address the pointer holds, so the pointer's own offset must not
        // enter theirs: for a pointer at offset 8, the target's member at 4 belongs at p+4, not
        // p+12. The offset is put back afterwards because the pointer itself is still read there.
        Item->Offset = 0;
        SetType(Item, uint32_t(base), Depth + 1);
        Item->Offset = offset;
      } else if (Item->PointerCount < kMaxListed) {
        // A PointerCount of 3 with 4-byte elements gives [0], [1] and [2] at offsets 0, 4 and 8.
        const uint32_t step = uint32_t(TypeSize(Item, base));
        for (uint32_t i = 0; i < Item->PointerCount; ++i) {
          // The elements lie at the pointed-to address (their location, set at each read).
          ZvWatchItem* child = NewChild(Item, Printf("[%u]", i), i * step);
          SetType(child, uint32_t(base), Depth + 1);
        }
      } else {
        // A plain tree item, not a ZvWatchItem: the casts in UpdateWatchTree and SetChildLocations
        // pass over it, so its text stays.
        auto* child = new QTreeWidgetItem(Item);
        child->setText(0, Printf("array[%u]", Item->PointerCount));
        child->setText(2, "too big for watch, use view instead");
      }
    }
  } else if (Item->childCount() == 0) {
    // A pointer to a pointer gets a child that goes through these steps as a pointer of its own,
    // with its own mark and expand state.
    ZvWatchItem* child = NewChild(Item, "pointer", 0);
    SetType(child, uint32_t(base), Depth + 1);
  }
}

// Collapsed, an array of basic elements is read as one block and shown on one line; expanded, its
// elements become children and the item itself holds no bytes.
void ArraySteps(ZvWatchItem* Item, uint32_t TypeIndex, SdbType* T, int Depth) {
  const int32_t element = T->W[0];
  const uint32_t total = uint32_t(T->W[1]), count = uint32_t(T->W[2]);
  Item->TypeIndex = TypeIndex;
  Item->Type = T;
  SetEditable(Item, false);
  if (Item->ExpandState == 0) {
    Item->ExpandState = 1;
    ShowIndicator(Item);
  }
  if (Item->ExpandState == 1) {
    if (SdbType* basic = ResolveBasicType(Item, element)) {
      // Without a total in the record the size is worked out in 64 bits, so a large element size
      // times count cannot wrap to a small number and pass the test below.
      const uint64_t size = total ? total : uint64_t(uint32_t(TypeSize(Item, element))) * count;
      if (size < kTooBig && count < kMaxListed) {
        // A set ElementType is what makes ReadWatchValue format the elements; without it the text
        // set here is left standing.
        Item->ElementType = basic;
        Item->ValueText.clear();
        Item->SetValueSize(uint32_t(size));
        return;
      }
    }
    Item->SetValueSize(0);
    Item->ValueText = Printf("array[%u]", count);
    return;
  }
  if (Item->ExpandState != 2) return;
  Item->ElementType = nullptr;
  if (count < kMaxListed) {
    Item->SetValueSize(0);
    Item->ValueText = Printf("array[%u]", count);
    if (Item->childCount() > 0) return;
    // The record's own spacing comes first: a total of 12 over 3 elements gives 4. The element
    // type's size serves when the total is 0 or smaller than the count.
    uint32_t step = total && count && total / count ? total / count : uint32_t(TypeSize(Item, element));
    for (uint32_t i = 0; i < count; ++i) {
      ZvWatchItem* child = NewChild(Item, Printf("[%u]", i), Item->Offset + i * step);
      SetType(child, uint32_t(element), Depth + 1);
    }
  } else {
    Item->SetValueSize(0);
    // Set directly, after the size was cleared, as a sign of an array that is too big to read.
    Item->Size = kTooBig;
    Item->ValueText = Printf("array[%u] (too big for watch, use view instead)", count);
  }
}

// A collapsed structure of 1, 2 or 4 bytes is read as one number; larger ones show just the word.
// Expanding drops the item's own bytes and makes a child for each member.
void AggregateSteps(ZvWatchItem* Item, uint32_t TypeIndex, SdbType* T, int Depth) {
  const uint32_t byteSize = uint32_t(T->W[1]);
  Item->TypeIndex = TypeIndex;
  Item->Type = T;
  SetEditable(Item, false);
  Item->ValueText = T->W[2] == 2 ? "union" : "struct";
  if (Item->ExpandState == 0) {
    Item->ExpandState = 1;
    ShowIndicator(Item);
  }
  const bool small = byteSize == 1 || byteSize == 2 || byteSize == 4;
  if (Item->ExpandState == 1) {
    if (small) Item->SetValueSize(byteSize);
    return;
  }
  if (Item->ExpandState != 2) return;
  Item->SetValueSize(0);
  // Children from an earlier expansion are kept, together with their own expand states.
  if (Item->childCount() > 0) return;
  SdbDatabase* db = WatchItemDatabase(Item);
  uint32_t end = 0, previousOffset = 0;
  for (int32_t i = 0; i < T->W[3]; ++i) {
    const SdbMember& m = T->Members()[i];
    const uint32_t offset = uint32_t(m.Offset);
    // Makes gaps between members visible. A char at 0 followed by an int at 4 has end 1 and offset
    // 4, which gives "__padding_3__" at offset 1. Union members and bit fields sharing an offset
    // make none, and neither does the first member, as end is still 0.
    if (end != 0 && offset != end && offset != previousOffset && offset > end) {
      ZvWatchItem* pad = NewChild(Item, Printf("__padding_%u__", offset - end), Item->Offset + end);
      pad->Format = 'h';
      pad->TypeIndex = 6;
      pad->Type = TypeOf(Item, 6);
      // The length is that of the gap, which no type record gives, so the fields are filled in
      // here instead of through SetType.
      pad->SetValueSize(offset - end);
    }
    const char* name = db ? SdbNameText(&db->Names, m.Name, false) : "";
    ZvWatchItem* child = NewChild(Item, name && *name ? QString::fromLocal8Bit(name) : QString("{unnamed}"),
                                  Item->Offset + offset);
    child->Type = TypeOf(Item, uint32_t(m.Type));
    // Must come before SetType, which works out a bit field's size only while Size is 0. The field
    // is then read as the whole structure's word.
    if (child->Type && child->Type->Kind == kTypeBitField && small) child->Size = byteSize;
    SetType(child, uint32_t(m.Type), Depth + 1);
    const int32_t size = TypeSize(Item, m.Type);
    // A member of unknown size leaves end at 0, which switches the padding test off for the next
    // member.
    end = size > 0 ? offset + uint32_t(size) : 0;
    previousOffset = offset;
  }
}

// Picks the steps for a type's kind. It may run again on the same item after ExpandState changed.
// Typedefs and qualifiers recurse on the same item, so TypeIndex and Type end up naming the type
// behind them.
void SetType(ZvWatchItem* Item, uint32_t TypeIndex, int Depth) {
  SdbType* t = TypeOf(Item, TypeIndex);
  if (!t || Depth > kMaxTypeDepth) {
    Item->ValueText = Printf("{type index %u}", TypeIndex);
    return;
  }
  switch (t->Kind) {
    case 0: Item->ValueText = "{undefined type}"; return;
    case 1: AddStubChild(Item, t)->ValueText = "void"; return;
    case 2: case 3: case 18:
      return BasicSteps(Item, TypeIndex, t, uint32_t(g_SdbRoot ? g_SdbRoot->IntSize : 4));
    case 4: case 5: case 6: case 19: return BasicSteps(Item, TypeIndex, t, 1);
    case 7: case 8: case 9: return BasicSteps(Item, TypeIndex, t, 2);
    case 10: case 11: case 14: return BasicSteps(Item, TypeIndex, t, 4);
    case 12: case 13: case 15: case 16:
      BasicSteps(Item, TypeIndex, t, 8);
      return;
    case kTypeTypedef: return SetType(Item, uint32_t(t->W[0]), Depth + 1);
    case kTypePointer: return PointerSteps(Item, TypeIndex, t, Depth);
    case kTypeArray: return ArraySteps(Item, TypeIndex, t, Depth);
    case kTypeEnum:
      Item->TypeIndex = TypeIndex;
      Item->Type = t;
      Item->SetValueSize(uint32_t(SdbBasicTypeSize(t->W[1])));
      SetEditable(Item, Item->Size == 1 || Item->Size == 2 || Item->Size == 4);
      return;
    case kTypeStruct: return AggregateSteps(Item, TypeIndex, t, Depth);
    case kTypeBitField:
      Item->TypeIndex = TypeIndex;
      Item->Type = t;
      // The bytes needed to reach the field's last bit: offset 6 and width 5 give (5 + 6 + 7) / 8
      // = 2. A size set beforehand by AggregateSteps is kept.
      if (Item->Size == 0) Item->SetValueSize((uint32_t(t->W[1]) + uint32_t(t->W[0]) + 7) / 8);
      SetEditable(Item, Item->Size == 1 || Item->Size == 2 || Item->Size == 4);
      return;
    case kTypeFunction: {
      // A pointer's target is walked once the pointer is expanded, so the mark turns from 'd' to
      // 'f' at that point; FormatPointer uses it to scale code addresses.
      if (Item->PointerMark) Item->PointerMark = 'f';
      ZvWatchItem* target = AddStubChild(Item, t);
      target->TypeIndex = TypeIndex;
      target->Type = t;
      target->SetValueSize(4);
      SetEditable(target, false);
      if (target != Item) {
        target->Name = "function";
        target->setText(0, target->Name);
      }
      return;
    }
    case kTypeQualified:
    case kTypeAttributed:
      // Remembered on the item before going on, so that a pointer behind the qualifier has a size
      // even if its own attributes give none.
      if (SdbMemInfo* info = SdbFindMemInfo(WatchItemDatabase(Item), t->W[0])) Item->PointerSize = info->Attribute;
      return SetType(Item, uint32_t(t->W[1]), Depth + 1);
    default: Item->ValueText = Printf("{type 0x%X}", uint32_t(t->Kind)); return;
  }
}

// Address and frame locations include the item's offset: address 0x1000 with offset 4 gives
// "00001004", stack slot 0x10 gives "SP(10)+4". Other kinds are written without it, so the members
// of a structure held there show the same place.
QString FormatItemAddress(const ZvWatchItem* Item) {
  const SdbLocation& at = Item->Location;
  if (at.Kind == kLocAddress) return Printf("%08X", at.Value + Item->Offset);
  if (at.Kind == kLocStack)
    return Item->Offset ? QString::asprintf("SP(%X)+%X", at.Value, Item->Offset) : Printf("SP(%X)", at.Value);
  if (at.Kind == kLocCfa)
    return Item->Offset ? QString::asprintf("CFA(%d)+%X", int32_t(at.Value), Item->Offset)
                        : QString::asprintf("CFA(%d)", int32_t(at.Value));
  char text[128];
  SdbLocation copy(at.Kind, at.Value);
  SdbFormatLocation(text, &copy, true);
  text[sizeof text - 1] = 0;
  return QString::fromLocal8Bit(text);
}

// All descendants get the same base; their Offsets tell them apart. Those below a nested pointer
// get it too, until that pointer is read and hands down its own target, which is why reading goes
// from parent to child.
void SetChildLocations(QTreeWidgetItem* Item, const SdbLocation& At) {
  for (int i = 0; i < Item->childCount(); ++i) {
    if (auto* child = dynamic_cast<ZvWatchItem*>(Item->child(i))) child->Location = At;
    SetChildLocations(Item->child(i), At);
  }
}

QString FromText(const std::string& Text) { return QString::fromUtf8(Text.data(), int(Text.size())); }

// The address of a slot of the stack frame: the canonical frame address at the PC shown (the
// rule of the call-frame table there, on the registers as they are now) plus the slot's offset.
// None where the rule's register could not be read.
bool FrameSlotAddress(const SdbLocation& At, uint32_t* Address) {
  const CpuLocation pc = CpuHooks.CpuPc;
  SdbCfaRule rule;
  if (!CpuHooks.CpuReadRegister || !SdbFindCfaRule(pc.Space, pc.Address, &rule)) return false;
  // Created before the register is read, so that ReadFailed covers that read. The sum is unsigned
  // and wraps, which makes negative offsets work: register 0x2000, rule offset 8 and slot -4 give
  // 0x2004.
  const ProbeCallWatch calls;
  *Address = CpuHooks.CpuReadRegister(rule.Register) + uint32_t(rule.Offset) + At.Value;
  return !calls.ReadFailed();
}

}  // namespace

bool AnyUnread(ZvWatchItem* Item, uint32_t At, uint32_t Bytes) {
  const uint8_t* unread = Item->Unread();
  // Testing At against Size first keeps the subtraction below from wrapping. The range is cut at
  // the item's end: for Size 4, At 2 and Bytes 4, bytes 2 and 3 are looked at. Flags must be
  // exactly 1 to be found.
  if (!unread || At >= Item->Size) return false;
  return std::memchr(unread + At, 1, std::min(Bytes, Item->Size - At)) != nullptr;
}

namespace {
// Memory of a watch through the refresh's reader, else one of its own.
void ReadWatchMemory(int32_t Space, uint32_t Address, uint8_t* Buffer, uint8_t* Unread, uint32_t Length) {
  TargetReader own;
  // Unread marks each byte that could not be read: the watch shows those as such.
  (void)ReadViewBytes(WatchRefresh::Current ? WatchRefresh::Current->Reader : own, Space, Address, Buffer, Unread, Length);
}

// Needs allocated buffers. Fills Value and Unread according to the location's kind; Mode 1 also
// makes the bytes just read the new baseline.
void ReadBytes(ZvWatchItem* Item, int Mode) {
  const SdbLocation& at = Item->Location;
  uint32_t slot = 0;
  // Cleared up front because the register path below sets flags on failure but does not clear them
  // on success.
  std::memset(Item->Unread(), 0, Item->Size);
  if (at.Kind == kLocCfa) {
    if (FrameSlotAddress(at, &slot)) {
      ReadWatchMemory(kLocAddress, slot + Item->Offset, Item->Value(), Item->Unread(), Item->Size);
    } else {
      std::memset(Item->Value(), kUnreadableFill, Item->Size);
      std::memset(Item->Unread(), 1, Item->Size);
    }
  } else if (at.Kind == kLocAddress || at.Kind == kLocSpace8051) {
    ReadWatchMemory(at.Kind, at.Value + Item->Offset, Item->Value(), Item->Unread(), Item->Size);
  } else {
    // A register's (or a module's slot's) bytes are its value only when every probe call
    // that read them answered and the module read every register they came from: a reply
    // that came short or not at all, or a register whose read at the stop failed, leaves
    // them unread.
    if (!ReadLocationValue(&at, int32_t(Item->Offset), Item->Value(), Item->Size))
      std::memset(Item->Unread(), 1, Item->Size);
  }
  // With other modes the old baseline and the sticky change flags stay, so a changed byte remains
  // marked until the next baseline.
  if (Mode == 1) {
    std::memcpy(Item->Previous(), Item->Value(), Item->Size);
    std::memset(Item->Changed(), 0, Item->Size);
  }
}

// Allocates the buffers when there are none; true when the read is then a baseline.
bool EnsureBuffers(ZvWatchItem* Item) {
  if (Item->HasBuffers()) return false;
  // One zeroed block holds kBufferCount runs of Size bytes. Nothing is allocated for an empty,
  // oversized or optimized-away item, yet the answer is still true, so callers must test
  // HasBuffers again.
  if (Item->Size >= 1 && Item->Size <= 0xFFFF && Item->Location.Kind != kLocOptimized)
    Item->Buffers.assign(size_t(Item->Size) * ZvWatchItem::kBufferCount, 0);
  return true;
}

// Writes the pointer in hexadecimal whatever the item's format, adds the symbol it points at, and
// passes the address on to the children.
void FormatPointer(ZvWatchItem* Item, std::string& Text) {
  const uint8_t* v = Item->Value();
  AppendWatchElement(Text, 0, 'h', Item->Channel, Item->Location.Value, Item->Size, v, Item->Previous(),
                     Item->Changed());
  Text += kMarkEnd;
  // A 3-byte pointer is a 16-bit value in target order with the third byte on top: little-endian
  // bytes 34 12 05 give 0x051234.
  uint32_t p = Item->Size == 2   ? uint32_t(TargetValue(v, 2))
               : Item->Size == 3 ? uint32_t(TargetValue(v, 2)) | uint32_t(v[2]) << 16
                                 : uint32_t(TargetValue(v, std::min<uint32_t>(Item->Size, 4)));
  if (p == 0) {
    AppendBounded(Text, "(0)");
  } else {
    // The symbol it points at, in brackets; a value that points at none stands alone.
    char name[kSymbolTextMax + 1];
    FormatSymbolAt(name, int32_t(CodeSpace), p, nullptr);
    if (name[0]) {
      AppendBounded(Text, "(");
      AppendBounded(Text, name);
      AppendBounded(Text, ")");
    }
  }
  // CR16C code holds word addresses: the function a pointer names lies at twice its value.
  const bool wordCode = ZvConfig.Cpu == kCpuCr16c || ZvConfig.Cpu == kCpuCr16cPlus;
  if (Item->PointerMark == 'f' && wordCode) p *= 2;
  // Repeated at each read of an expanded pointer, so the children follow it when its value
  // changes. They have to be read after this.
  if (Item->ExpandState == 2) SetChildLocations(Item, SdbLocation(int32_t(CodeSpace), p));
}

// Expects an array type and a set ElementType. Elements are written one after another, each with
// its own change mark and scope sample.
void FormatArray(ZvWatchItem* Item, std::string& Text) {
  const SdbType* t = Item->Type;
  const uint32_t count = uint32_t(t->W[2]);
  uint32_t step = count ? uint32_t(t->W[1]) / count : 0;
  if (step == 0) step = uint32_t(TypeSize(Item, t->W[0]));
  // A step of 0 would keep the loop below from ending.
  if (step == 0 || step > Item->Size) return;
  const int kind = Item->ElementType->Kind;
  const bool string = Item->Format == 'c' || (Item->Format == 'h' && (kind == 5 || kind == 7));
  const char format = string ? 'c' : Item->Format;
  // Where the string's text ends once a zero or unread element is met. The loop still runs on, so
  // later elements update their change flags and send their samples; their text is cut off
  // afterwards. The elements 'a', 'b', 0, 'x' show as "ab" in quotes.
  size_t close = std::string::npos;
  if (string) Text += '"';
  for (uint32_t at = 0; at + step <= Item->Size && Text.size() < kValueTextStop; at += step) {
    const uint8_t* v = Item->Value() + at;
    if (AnyUnread(Item, at, step)) {
      // An element that could not be read ends a string: what follows is not known.
      AppendBounded(Text, kUnreadText);
      if (string && close == std::string::npos) close = Text.size();
      if (!string) AppendBounded(Text, " ");
      if (Text.size() < kValueTextMax) Text += kMarkEnd;
      continue;
    }
    // Taken before the zero element is written, so the cut removes it too. After an unread element
    // the position is taken behind its text, which therefore stays visible.
    if (string && close == std::string::npos && TargetValue(v, std::min<uint32_t>(step, 8)) == 0) close = Text.size();
    AppendWatchElement(Text, kind, format, Item->Channel, Item->Location.Value, step, v, Item->Previous() + at,
                       Item->Changed() + at);
    if (Text.size() < kValueTextMax) Text += kMarkEnd;
  }
  if (string) {
    if (close != std::string::npos) Text.resize(close);
    Text += '"';
  }
}

// Shows the name of the first enumerator with the item's value, or the plain number when none
// matches.
void FormatEnum(ZvWatchItem* Item, std::string& Text) {
  const SdbType* t = Item->Type;
  const uint32_t size = Item->Size;
  const uint8_t* v = Item->Value();
  const int32_t value = size == 1 || size == 2 || size == 4 ? int32_t(TargetValue(v, size)) : 0;
  // The sample is sent here once, whether or not a name is found; the number at the end is
  // therefore formatted with channel 0, which sends nothing.
  ScopeSendValue(Item->Channel, 0, size, v);
  // Enumerations with a signed underlying type hold negative values sign-extended.
  const int32_t extended = size == 1 ? int32_t(int8_t(value)) : size == 2 ? int32_t(int16_t(value)) : value;
  SdbDatabase* db = WatchItemDatabase(Item);
  for (int32_t i = 0; i < t->W[2]; ++i) {
    // Enumerators lie in pairs from W[3] on: the name, then the value.
    const int32_t e = t->W[4 + 2 * i];
    if (e != value && e != extended) continue;
    // Room for the one mark and a terminating zero, which is there from the start.
    char mark[2] = {};
    MarkChanged(mark, sizeof mark, size, v, Item->Previous(), Item->Changed());
    Text += mark;
    if (db) AppendBounded(Text, SdbNameText(&db->Names, t->W[3 + 2 * i], false));
    return;
  }
  AppendWatchElement(Text, 6, Item->Format, 0, Item->Location.Value, size, v, Item->Previous(), Item->Changed());
}
}  // namespace

// Symbol takes precedence over CtxSymbol. An item with neither has no database, and its types
// cannot be looked up.
SdbDatabase* WatchItemDatabase(const ZvWatchItem* Item) {
  if (!Item) return nullptr;
  if (Item->Symbol) return SdbSymbolDatabase(Item->Symbol);
  return Item->CtxSymbol ? SdbCtxSymDatabase(Item->CtxSymbol) : nullptr;
}

// Entry point for building an item. ExpandState must be set before the call, because the steps
// choose between one-line text and children by it.
void WatchSetType(ZvWatchItem* Item, uint32_t TypeIndex) {
  if (!Item) return;
  if (!WatchItemDatabase(Item) || !TypeOf(Item, TypeIndex)) {
    Item->ValueText = Printf("{type index %u}", TypeIndex);
    return;
  }
  SetType(Item, TypeIndex, 0);
}

// Brings the address and value texts up to date without touching the tree's columns;
// ShowWatchColumns does that. Mode 1 starts a new baseline.
void ReadWatchValue(ZvWatchItem* Item, int Mode) {
  if (!Item) return;
  Item->AddressText = FormatItemAddress(Item);
  if (Item->Location.Kind == kLocOptimized) {
    Item->ValueText.clear();
    return;
  }
  // Building the target's structure on an expanded pointer can leave its size at 0; the pointer's
  // own size is put back so that its value is read.
  if (Item->Size == 0 && Item->PointerMark && Item->PointerSize) Item->SetValueSize(Item->PointerSize);
  // The first read has nothing to compare with and so becomes the baseline; a new item shows no
  // change marks.
  if (EnsureBuffers(Item)) Mode = 1;
  // The text SetType left, such as "struct" or "array[1200]", stays in place for items without
  // bytes.
  if (!Item->HasBuffers()) return;
  ReadBytes(Item, Mode);
  std::string text;
  const uint8_t* v = Item->Value();
  const uint32_t size = Item->Size;
  // A value with a byte that could not be read is no value (an array's elements each say
  // so; a struct's members show their own).
  const int shape = Item->PointerMark ? -1 : Item->Type ? Item->Type->Kind : -2;
  const bool ownValue = shape != kTypeArray && shape != kTypeFunction && !(shape == kTypeStruct && size != 1 && size != 2 && size != 4);
  if (ownValue && AnyUnread(Item, 0, size)) {
    Item->ValueText = kUnreadText;
    return;
  }
  if (Item->PointerMark) {
    FormatPointer(Item, text);
    Item->ValueText = FromText(text);
    return;
  }
  const int kind = Item->Type ? Item->Type->Kind : -1;
  switch (kind) {
    case 4:
      AppendWatchElement(text, 6, Item->Format, Item->Channel, Item->Location.Value, size, v, Item->Previous(),
                         Item->Changed());
      AppendBounded(text, v[0] ? "(true)" : "(false)");
      break;
    case 2: case 3: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 13: case 14:
    case 15: case 16: case 18:
      AppendWatchElement(text, kind, Item->Format, Item->Channel, Item->Location.Value, size, v, Item->Previous(),
                         Item->Changed());
      break;
    case 19:
    case kTypeBitField:
      if (size == 1 || size == 2 || size == 4) {
        const uint32_t word = uint32_t(TargetValue(v, size));
        // For kind 19 the low three bits of the location select the bit: 0x2B gives bit 3.
        const uint32_t offset = kind == 19 ? (Item->Location.Value & 7) : uint32_t(Item->Type->W[1]);
        const uint32_t bits = kind == 19 ? 1 : uint32_t(Item->Type->W[0]);
        text = BitFieldPicture(word, size, offset, bits);
      }
      break;
    case kTypeArray:
      if (Item->ElementType) FormatArray(Item, text);
      else return;
      break;
    case kTypeEnum: FormatEnum(Item, text); break;
    case kTypeStruct:
      if (size != 1 && size != 2 && size != 4) return;
      text = Item->Type->W[2] == 2 ? "union " : "struct ";
      // The structure's word is formatted with a basic kind of its size, the same 6, 9 and 11 that
      // ReadRawWatch uses.
      AppendWatchElement(text, size == 1 ? 6 : size == 2 ? 9 : 11, Item->Format, Item->Channel,
                         Item->Location.Value, size, v, Item->Previous(), Item->Changed());
      break;
    case kTypeFunction:
      if (size == 4) {
        // What is shown is the function's own address, turned into a symbol, not the bytes read
        // there.
        const uint32_t address = Item->Location.Value + Item->Offset;
        if (address == 0) {
          text = "(0)";
        } else {
          char name[kSymbolTextMax + 1];
          FormatSymbolAt(name, Item->Location.Kind, address, nullptr);
          text = name;
        }
      } else {
        AppendWatchElement(text, 6, Item->Format, Item->Channel, Item->Location.Value, size, v, Item->Previous(),
                           Item->Changed());
      }
      break;
    default:
      // Texts already set by SetType, such as "void" or "{undefined type}", are left alone.
      if (Item->ValueText.isEmpty()) Item->ValueText = Printf("Watch error@%u", 1220);
      return;
  }
  Item->ValueText = FromText(text);
}

// Reads a watch given by an entry's address, element size and repeat count instead of a debug
// type. The setup runs while there are no buffers; later calls reuse it.
void ReadRawWatch(ZvWatchItem* Item, int Mode) {
  if (!Item || !Item->Entry) return;
  const ZvWatchEntry& e = *Item->Entry;
  if (!Item->HasBuffers()) {
    const uint32_t element = e.ItemSize == 'l' ? 4 : e.ItemSize == 'w' ? 2 : 1;
    // With no type record behind it, the item's TypeIndex holds the element's kind and its Offset
    // the element's size in bytes.
    Item->TypeIndex = element == 4 ? 11 : element == 2 ? 9 : 6;
    Item->Offset = element;
    Item->PointerSize = e.PointerMode == '#' ? 3 : e.PointerMode == '*' ? 2 : e.PointerMode == '@' ? 4 : 0;
    // For example, 8 elements of size 'w' take 16 bytes.
    Item->SetValueSize(e.Repeat * element);
    if (Item->Size >= 1 && Item->Size <= 0xFFFF) Item->Buffers.assign(size_t(Item->Size) * ZvWatchItem::kBufferCount, 0);
    Mode = 1;
  }
  if (!Item->HasBuffers()) return;
  const int32_t space = int32_t(e.Location.Space);
  uint32_t address = e.Location.Address;
  bool pointerUnread = false;
  // With a pointer mode the entry's address holds a pointer of 2, 3 or 4 bytes. It is read first,
  // and the values and the address text then come from where it leads.
  if (Item->PointerSize) {
    uint8_t p[4] = {}, unread[4] = {};
    ReadWatchMemory(space, address, p, unread, Item->PointerSize);
    pointerUnread = std::memchr(unread, 1, Item->PointerSize) != nullptr;
    address = Item->PointerSize == 2   ? uint32_t(TargetValue(p, 2))
              : Item->PointerSize == 3 ? uint32_t(TargetValue(p, 2)) | uint32_t(p[2]) << 16
                                       : uint32_t(TargetValue(p, 4));
  }
  char text[128];
  SdbLocation at(space, address);
  SdbFormatLocation(text, &at, true);
  text[sizeof text - 1] = 0;
  Item->AddressText = QString::fromLocal8Bit(text);
  // Where a pointer that could not be read leads is not known: nothing is read there.
  if (pointerUnread) {
    std::memset(Item->Value(), kUnreadableFill, Item->Size);
    std::memset(Item->Unread(), 1, Item->Size);
  } else {
    ReadWatchMemory(space, address, Item->Value(), Item->Unread(), Item->Size);
  }
  if (Mode == 1) {
    std::memcpy(Item->Previous(), Item->Value(), Item->Size);
    std::memset(Item->Changed(), 0, Item->Size);
  }
  const uint32_t element = Item->Offset ? Item->Offset : 1;
  std::string value;
  // The size test keeps the elements inside the buffer; the text limit ends long lists early.
  for (uint32_t i = 0; i < e.Repeat && (i + 1) * element <= Item->Size && value.size() < kValueTextStop; ++i) {
    const uint32_t at = i * element;
    if (AnyUnread(Item, at, element)) {
      AppendBounded(value, kUnreadText);
      AppendBounded(value, " ");
      if (value.size() < kValueTextMax) value += kMarkEnd;
      continue;
    }
    AppendWatchElement(value, int(Item->TypeIndex), e.Format, Item->Channel, address, element, Item->Value() + at,
                       Item->Previous() + at, Item->Changed() + at);
    if (value.size() < kValueTextMax) value += kMarkEnd;
  }
  Item->ValueText = FromText(value);
}

void ShowWatchColumns(ZvWatchItem* Item) {
  Item->setText(1, Item->AddressText);
  Item->setText(2, Item->ValueText);
}

// Works from the top down, because reading a pointer sets the locations its children are then read
// from. Plain items have no value but are still passed through.
void UpdateWatchTree(QTreeWidgetItem* Item, int Mode) {
  if (!Item) return;
  if (auto* w = dynamic_cast<ZvWatchItem*>(Item)) {
    if (w->Entry) {
      // Entries with another Result are not read and keep the texts they have.
      if (w->Entry->Result == 2) ReadRawWatch(w, Mode);
    } else {
      ReadWatchValue(w, Mode);
    }
    ShowWatchColumns(w);
    // Nothing below a collapsed item is read, which saves target accesses; WatchItemExpanded reads
    // its children when it opens.
    if (w->ExpandState != 2) return;
  }
  for (int i = 0; i < Item->childCount(); ++i) UpdateWatchTree(Item->child(i), Mode);
}

void WatchItemExpanded(QTreeWidgetItem* Item) {
  auto* w = dynamic_cast<ZvWatchItem*>(Item);
  if (!w || w->Entry) return;
  // Has to precede WatchSetType, which creates children only in this state. Both reads use Mode 1,
  // so opening an item also clears its change marks.
  w->ExpandState = 2;
  WatchSetType(w, w->TypeIndex);
  ReadWatchValue(w, 1);
  ShowWatchColumns(w);
  for (int i = 0; i < w->childCount(); ++i) {
    if (auto* child = dynamic_cast<ZvWatchItem*>(w->child(i))) {
      ReadWatchValue(child, 1);
      ShowWatchColumns(child);
    }
  }
}

// The children stay in the tree and are found again at the next expansion; the item goes back to
// its one-line form and takes a new baseline.
void WatchItemCollapsed(QTreeWidgetItem* Item) {
  auto* w = dynamic_cast<ZvWatchItem*>(Item);
  if (!w || w->Entry) return;
  w->ExpandState = 1;
  WatchSetType(w, w->TypeIndex);
  ReadWatchValue(w, 1);
  ShowWatchColumns(w);
}

void TreeItemToText(QString& Text, uint32_t Depth, QTreeWidgetItem* Item) {
  if (!Item) return;
  const int w = int(2 * Depth);
  const QString name = Item->text(0);
  // The name column shrinks by the indent so the following columns line up: at depth 1, two blanks
  // and 18 characters make 20. A longer name is written in full, as is any name deeper than level
  // 10, where the field is no longer positive.
  const int field = 20 - w;
  QString line = QString(w, ' ');
  line += name.size() > field ? name : name.leftJustified(field, ' ');
  line += ' ' + Item->text(1) + ' ' + Item->text(2) + "\r\n";
  Text += line;
  if (!Item->isExpanded()) return;
  for (int i = 0; i < Item->childCount(); ++i) TreeItemToText(Text, Depth + 1, Item->child(i));
}

void CopyTreeItem(QTreeWidgetItem* Item, int Column) {
  QString text;
  // Column 0 copies the item with its expanded subtree; another column copies that cell alone,
  // without control characters such as the change marks.
  if (Item && Column != 0) {
    for (QChar c : Item->text(Column))
      if (c.unicode() >= 0x20) text += c;
  } else {
    TreeItemToText(text, 0, Item);
  }
  QApplication::clipboard()->setText(text);
}

// MaxDepth is needed because a structure that points to itself could be opened without end. A
// MaxDepth of 2 from Depth 0 opens the item and its direct children.
void ExpandTreeItem(QTreeWidgetItem* Item, uint32_t MaxDepth, uint32_t Depth) {
  if (!Item || Depth >= MaxDepth) return;
  Item->setExpanded(true);
  // Counted after setExpanded, so children added in response to it are opened too.
  for (int i = 0; i < Item->childCount(); ++i) ExpandTreeItem(Item->child(i), MaxDepth, Depth + 1);
}

void CollapseTreeItem(QTreeWidgetItem* Item) {
  if (!Item) return;
  Item->setExpanded(false);
  for (int i = 0; i < Item->childCount(); ++i) CollapseTreeItem(Item->child(i));
}

// Tells an editor the largest value, the present one and the number of hexadecimal digits.
// WriteWatchItemValue calls it as well, so what cannot be edited is not written either.
bool WatchEditRangeOf(ZvWatchItem* Item, WatchEditRange* Range) {
  if (!Item || Item->Entry || !Item->Editable) return false;
  switch (Item->Location.Kind) {
    case kLocAddress: case kLocSpace8051: case kLocSpi: case kLocRelocatable: break;
    case kLocCfa: {
      uint32_t slot;
      // The address itself is not needed here; this tests whether the slot can be found at
      // present.
      if (!FrameSlotAddress(Item->Location, &slot)) return false;
      break;
    }
    case kLocCr16Reg: case kLocArmReg: case kLocMipsReg:
      // Register values are 32 bits wide: offset 2 with size 2 just fits, offset 3 with size 2
      // does not.
      if (!CpuHooks.CpuWriteRegister || Item->Offset + Item->Size > 4) return false;
      break;
    default: return false;  // stack slots, frame-relative, optimized away: no editor
  }
  const uint32_t size = Item->Size;
  const uint8_t* v = Item->Value();
  switch (size) {
    case 1: *Range = {0xFF, v ? v[0] : 0u, 2}; break;
    case 2: *Range = {0xFFFF, v ? uint32_t(TargetValue(v, 2)) : 0u, 4}; break;
    case 4: *Range = {0xFFFFFFFF, v ? uint32_t(TargetValue(v, 4)) : 0u, 8}; break;
    default: *Range = {0xFF, 0, 1}; return true;
  }
  if (Item->Type && Item->Type->Kind == kTypeBitField) {
    const uint32_t bits = uint32_t(Item->Type->W[0]), offset = uint32_t(Item->Type->W[1]);
    // Shifting a 32-bit value by 32 is undefined in C++, hence the separate case for full-width
    // fields.
    const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    Range->Maximum = std::min(Range->Maximum, mask);
    // For a 3-bit field at offset 2, a word of 0x14 gives (0x14 >> 2) & 7 = 5, a maximum of 7 and
    // one digit.
    Range->Current = offset >= 32 ? 0 : (Range->Current >> offset) & mask;
    Range->Digits = int((bits + 3) / 4);
  }
  return true;
}

namespace {
// The memory location of an item (a frame slot made an address); false without one.
bool WatchMemoryAt(const ZvWatchItem* Item, int32_t* Space, uint32_t* Address) {
  const SdbLocation& at = Item->Location;
  *Address = at.Value + Item->Offset;
  *Space = at.Kind;
  // The location's value is an offset into the frame here, so both results set above are replaced.
  // On false they hold no usable address.
  if (at.Kind == kLocCfa) {
    if (!FrameSlotAddress(at, Address)) return false;
    *Address += Item->Offset;
    *Space = kLocAddress;
  }
  return true;
}
}  // namespace

bool WatchItemAddress(const ZvWatchItem* Item, CpuLocation* At) {
  if (!Item) return false;
  const int32_t kind = Item->Location.Kind;
  // Registers and other kinds have no address to give; At is left untouched whenever the answer is
  // false.
  if (kind != kLocAddress && kind != kLocSpace8051 && kind != kLocCfa) return false;
  int32_t space = 0;
  uint32_t address = 0;
  if (!WatchMemoryAt(Item, &space, &address)) return false;
  *At = CpuLocation{space, address};
  return true;
}

// Checks the value against the edit range, merges a bit field into its surrounding word, then
// writes a register or memory. True means the value was written.
bool WriteWatchItemValue(ZvWatchItem* Item, uint32_t V) {
  WatchEditRange range{};
  if (!WatchEditRangeOf(Item, &range)) return false;
  const uint32_t size = Item->Size;
  if (size != 1 && size != 2 && size != 4) return false;
  // A value the item cannot hold is not written: never its low bits (9 into three bits is no 1).
  if (V > range.Maximum) return false;
  // A bit field goes into the word around it: the other bits keep what the word holds now,
  // read from the target (memory or a register that cannot be read is not written at all;
  // not what the watch last showed, which may be stale or unread).
  const bool field = Item->Type && Item->Type->Kind == kTypeBitField;
  uint32_t fieldMask = 0;
  if (field) {
    const uint32_t bits = uint32_t(Item->Type->W[0]), offset = uint32_t(Item->Type->W[1]);
    const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    fieldMask = mask << offset;
    V = (V & mask) << offset;
  }
  const SdbLocation& at = Item->Location;
  if (field && at.Kind != kLocCr16Reg && at.Kind != kLocArmReg && at.Kind != kLocMipsReg) {
    uint8_t held[4] = {};
    int32_t space = 0;
    uint32_t address = 0;
    if (!WatchMemoryAt(Item, &space, &address) || !ReadTargetMemoryChecked(space, address, held, size)) return false;
    // With 3 bits at offset 2 the field mask is 0x1C. Writing 5 gives 0x14, and a held byte of
    // 0xFF adds its other bits 0xE3, so 0xF7 is written.
    V |= uint32_t(TargetValue(held, size)) & ~fieldMask;
  }
  if (at.Kind == kLocCr16Reg || at.Kind == kLocArmReg || at.Kind == kLocMipsReg) {
    // A register: its bytes, low byte first, as the CPU module reads them.
    // The register's other bytes (and a bit field's other bits) are written back as read:
    // a register that could not be read is not written.
    const int reg = int(at.Value);
    // Must exist before the register is read, or a failed read would go unnoticed and its result
    // be written back.
    const ProbeCallWatch calls;
    uint32_t word = CpuHooks.CpuReadRegister ? CpuHooks.CpuReadRegister(reg) : 0;
    if (!CpuHooks.CpuReadRegister || calls.ReadFailed()) return false;
    // The shift brings the item's part of the register down to bit 0, where V's field bits already
    // lie.
    if (field) V |= (word >> (8 * Item->Offset)) & (size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1) & ~fieldMask;
    for (uint32_t i = 0; i < size; ++i) {
      const uint32_t shift = 8 * (Item->Offset + i);
      // Replaces one byte at a time: 0xABCD at offset 1 in 0x11223344 gives first 0x1122CD44, then
      // 0x11ABCD44.
      word = (word & ~(0xFFu << shift)) | ((V >> (8 * i)) & 0xFF) << shift;
    }
    CpuHooks.CpuWriteRegister(reg, word);
    return true;
  }
  int32_t space = 0;
  uint32_t address = 0;
  if (!WatchMemoryAt(Item, &space, &address)) return false;
  // The variable's bytes as a checked range: a location the watch text led to that lies
  // outside its space (or in one the CPU lacks) is not written.
  RangeRules rules;
  rules.Write = true;
  TargetRange bytes;
  if (!CheckTargetRange(space, address, size, rules, &bytes, nullptr)) return false;
  // The write is read back: a value the memory did not keep is said, with what it reads.
  WriteVerdict verdict;
  if (WriteRangeValue(bytes, V, &verdict)) return true;
  char where[64] = {};
  SdbLocation place(bytes.Space(), bytes.First());
  SdbFormatLocation(where, &place, false);
  uint32_t back = 0;
  // A silent target is reported first, since nothing is known about the memory then. A value read
  // back comes next, and the last message covers a write that failed without one.
  if (verdict.NoAnswer)
    ZvPrint("Watch: the target did not answer; %s may not be written.\n", where);
  else if (verdict.BackValue(size, &back))
    ZvPrint("Watch: %s did not keep 0x%X; it reads 0x%X.\n", where, V, back);
  else
    ZvPrint("Watch: cannot write 0x%X to %s.\n", V, where);
  return false;
}
