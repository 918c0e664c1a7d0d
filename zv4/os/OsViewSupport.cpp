/*
 * Gives the OS windows their common access to symbols, type layouts and target memory. The lookup
 * helpers turn names into locations, offsets and sizes and report a miss by a value instead of an
 * error. OsRecord reads a whole structure once and remembers which bytes arrived, so that fields
 * can be taken from a partly readable record. OsWalkGuard keeps a walk along a linked list in the
 * target from running on without end.
 */
#include "OsViewSupport.h"

#include <algorithm>
#include <cstdio>

#include "TargetMemory.h"
#include "ZvAddressExpr.h"
#include "ZvConfig.h"
#include "ZvPoll.h"
#include "ZvPrint.h"
#include "ZvSymbolLookup.h"

CpuLocation OsSymbolLocation(const char* Name) {
  SdbLocation at;
  if (GetSymbolAddress(Name, &at, kResolveSilent) != kAddrFound) return {0, 0};
  return {at.Kind, at.Value};
}

std::string OsLocationText(CpuLocation At, bool Padded) {
  SdbLocation location(At.Space, At.Address);
  char text[64] = {};
  SdbFormatLocation(text, &location, Padded);
  return text;
}

std::string OsSymbolText(CpuLocation At, const char* WithOffset, const char* Plain) {
  char name[kSymbolTextMax + 8] = {};
  uint32_t offset = 0;
  FormatSymbolAt(name, At.Space, At.Address, &offset);
  return offset ? FormatText(WithOffset, name, offset) : FormatText(Plain, name);
}

bool OsWordCodeAddresses() { return ZvConfig.Cpu == kCpuCr16c || ZvConfig.Cpu == kCpuCr16cPlus; }

bool OsViewSetupCode(int Code) {
  return Code == kPollClearChangeMarks || Code == kPollSymbolsLoaded || Code == kPollProcessChanged ||
         Code == kPollOtherModule;
}

bool OsViewPollsOn() { return (AutoPollWord() & kAutoPollViews) != 0; }

OsArrayInfo OsSymbolArray(const char* Symbol, uint32_t Fallback) {
  OsArrayInfo info;
  int found = 0;
  SdbSymbol* s = FindGlobalSymbol(&found, Symbol);
  if (!s) return info;
  const SdbType* array = FindArrayInType(s, s->Type, 0);
  // Without an array type the symbol's size is split into entries of Fallback bytes and a
  // remainder is dropped: size 42 with Fallback 8 gives 5 entries and a TotalSize of 40.
  if (!array && Fallback && s->Size >= Fallback) {
    info.Found = true;
    info.Count = s->Size / Fallback;
    info.EntrySize = Fallback;
    info.TotalSize = info.Count * Fallback;
    return info;
  }
  if (!array || array->Kind != kTypeArray || array->W[2] <= 0) return info;
  info.Found = true;
  info.Count = uint32_t(array->W[2]);
  // An array type without its byte size: the symbol's size (the whole array).
  info.TotalSize = array->W[1] > 0 ? uint32_t(array->W[1]) : s->Size;
  info.EntrySize = info.TotalSize / info.Count;
  return info;
}

// A miss is -1 because 0 is a valid offset, that of a first member.
int32_t OsSymbolMemberOffset(const char* Symbol, const char* Member) {
  int found = 0;
  SdbSymbol* s = FindGlobalSymbol(&found, Symbol);
  SdbMember* m = found == 2 ? SdbFindMember(SdbSymbolDatabase(s), s->Type, Member) : nullptr;
  return m ? m->Offset : -1;
}

// The result is Inner's offset within the type of Outer; Outer's own offset is not added.
int32_t OsInnerMemberOffset(const char* Symbol, const char* Outer, const char* Inner) {
  int found = 0;
  SdbSymbol* s = FindGlobalSymbol(&found, Symbol);
  if (found != 2) return -1;
  SdbDatabase* db = SdbSymbolDatabase(s);
  SdbMember* outer = SdbFindMember(db, s->Type, Outer);
  SdbMember* inner = outer ? SdbFindMember(db, outer->Type, Inner) : nullptr;
  return inner ? inner->Offset : -1;
}

int32_t OsTypeMemberOffset(const char* Type, const char* Member) {
  SdbDatabase* db = nullptr;
  SdbType* t = SdbFindTypeByName(Type, nullptr, &db);
  SdbMember* m = t && db ? SdbFindMember(db, t->Index, Member) : nullptr;
  return m ? m->Offset : -1;
}

uint32_t OsTypeSize(const char* Type) {
  SdbDatabase* db = nullptr;
  SdbType* t = SdbFindTypeByName(Type, nullptr, &db);
  if (!t || !db) return 0;
  const int32_t size = SdbTypeSize(&db->Types, t->Index);
  return size > 0 ? uint32_t(size) : 0;
}

uint32_t OsSymbolSize(const char* Symbol) {
  int found = 0;
  SdbSymbol* s = FindGlobalSymbol(&found, Symbol);
  SdbDatabase* db = found == 2 ? SdbSymbolDatabase(s) : nullptr;
  if (!db) return 0;
  const int32_t size = SdbTypeSize(&db->Types, s->Type);
  return size > 0 ? uint32_t(size) : 0;
}

// Width may be 4 at most, the size of the local buffer. On failure Value is left untouched, so the
// caller has to check the result.
bool OsReadValue(int32_t Space, uint64_t Address, uint32_t Width, uint32_t* Value, std::string* Why) {
  TargetRange range;
  std::string refusal;
  if (!CheckTargetRange(Space, Address, Width, RangeRules{}, &range, &refusal)) {
    if (Why) *Why = refusal;
    return false;
  }
  uint8_t b[4] = {};
  if (!ReadRange(range, b)) {
    if (Why) *Why = FormatText("%s could not be read", OsLocationText({Space, range.First()}, true).c_str());
    return false;
  }
  uint32_t v = 0;
  // With Endian 1 the first byte is the most significant: bytes 12 34 give 0x1234, otherwise
  // 0x3412.
  for (uint32_t i = 0; i < Width; ++i) v |= uint32_t(b[i]) << 8 * (ZvConfig.Endian == 1 ? Width - 1 - i : i);
  *Value = v;
  return true;
}

std::string OsUnreadLinkText(const char* List, CpuLocation At) {
  return FormatText("%s ends: %s could not be read", List, OsLocationText(At, true).c_str());
}

OsRecord::OsRecord(int32_t Space, uint32_t Address, uint32_t Length) : Bytes(Length), Unread(Length, 1) {
  // The record starts out wholly unread, so an early return for a refused range leaves it in a
  // consistent state. After a partial read Missing holds just the failed bytes, and fields outside
  // them stay usable.
  Missing = Length;
  if (!Length) return;
  TargetRange range;
  std::string refusal;
  if (!CheckTargetRange(Space, Address, Length, RangeRules{}, &range, &refusal)) return;
  TargetReader reader;
  (void)reader.Read(range, Bytes.data(), Unread.data());  // each byte's verdict is kept in Unread
  Missing = uint32_t(std::count(Unread.begin(), Unread.end(), uint8_t(1)));
}

bool OsRecord::Read(uint32_t Offset, uint32_t Width) const {
  if (!Holds(Offset, Width)) return false;
  for (uint32_t i = 0; i < Width; ++i)
    if (Unread[Offset + i]) return false;
  return true;
}

// Both kinds of failure return 0, but only a field beyond the record is counted in Short. A caller
// that must tell an unread field from a real 0 asks Read first.
uint32_t OsRecord::Field(uint32_t Offset, uint32_t Width) const {
  if (!Holds(Offset, Width)) {
    ++Short;
    return 0;
  }
  if (!Read(Offset, Width)) return 0;
  uint32_t v = 0;
  for (uint32_t i = 0; i < Width; ++i) v |= uint32_t(Bytes[Offset + i]) << (8 * i);
  return v;
}

uint32_t OsRecord::Value(uint32_t Offset, uint32_t Width) const {
  const uint32_t v = Field(Offset, Width);
  // Field joins the bytes in little-endian order, so a big-endian target needs the swap: bytes 12
  // 34 come as 0x3412 and leave as 0x1234. Width has to be 1, 2 or 4.
  if (ZvConfig.Endian != 1 || Width < 2) return v;
  return Width == 2 ? uint32_t(__builtin_bswap16(uint16_t(v))) : __builtin_bswap32(v);
}

bool OsWalkGuard::Next(uint32_t Address) {
  if (Address == 0) return false;
  // The loop test comes before the limit test, so a list that returns to a known node after
  // exactly Limit entries is reported as looped and not as cut. Address 0 is the normal end and
  // sets neither flag.
  if (std::find(Seen.begin(), Seen.end(), Address) != Seen.end()) {
    Looped = true;
    LoopAddress = Address;
    return false;
  }
  if (Seen.size() >= Limit) {
    Cut = true;
    return false;
  }
  Seen.push_back(Address);
  return true;
}

ZvTreeForm* OsCreateTree(const FormId& Id, TreeItemFn OnExpanded, FormKeyFn OnKey) {
  ZvTreeForm* form = TreeCreate(OnExpanded, nullptr, OnKey);
  if (!form) {
    ZvPrint("TreeCreate failed.\n");
    return nullptr;
  }
  form->Id() = Id;
  return form;
}
