#pragma once
// What the kernel views (Dax timers, program traces, interrupt profile, Wex mails and
// mail timers, clock manager) share: symbol and type lookups, location and symbol texts,
// bounded reads of target records, and the state block behind a tree window. GUI thread
// only.
#include <QObject>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Sdb.h"
#include "TargetTypes.h"
#include "ZvTreeForm.h"
#include "ZvUtility.h"


// The location of a program symbol; Space 0 when it is not found.
CpuLocation OsSymbolLocation(const char* Name);
// "0x20000010" or "name" as the symbol database writes a location; Padded: eight hex digits.
std::string OsLocationText(CpuLocation At, bool Padded = false);
// The symbol that holds Address: WithOffset ("%s+0x%X") or Plain ("%s") by its offset.
std::string OsSymbolText(CpuLocation At, const char* WithOffset, const char* Plain);
// True on CR16C and CR16C+, whose code addresses are word addresses.
bool OsWordCodeAddresses();
// Codes 1, 3, 4 and 5 (change marks cleared, symbols loaded, process changed, PC in
// another image): the views set themselves up again.
bool OsViewSetupCode(int Code);
// The view bit of the auto-poll word is set.
bool OsViewPollsOn();

// An array reached through a symbol's type: element count and byte size per element.
struct OsArrayInfo {
  bool Found = false;
  uint32_t Count = 0, EntrySize = 0, TotalSize = 0;
};
// Fallback (not 0): a symbol known only by its address and size (no array type in the
// debug information) counts as an array of Fallback-byte entries.
OsArrayInfo OsSymbolArray(const char* Symbol, uint32_t Fallback = 0);
// The offset of a member in a symbol's type, searched as MemberOffset does (-1: not found).
int32_t OsSymbolMemberOffset(const char* Symbol, const char* Member);
// The offset of Inner inside the struct member Outer of a symbol's type, relative to
// Outer (-1: not found).
int32_t OsInnerMemberOffset(const char* Symbol, const char* Outer, const char* Inner);
// The offset of a member inside a named type (-1: not found).
int32_t OsTypeMemberOffset(const char* Type, const char* Member);
// The byte size of a named type (0: not found).
uint32_t OsTypeSize(const char* Type);
// The byte size of the type of a symbol (0: not found).
uint32_t OsSymbolSize(const char* Symbol);

// What a field that could not be read shows, as the memory views show an unread byte.
constexpr const char* kOsUnread = "??";
// Text when Read, else Label followed by "??".
inline std::string OsShown(bool Read, std::string Text, const char* Label = "") {
  return Read ? std::move(Text) : std::string(Label) + kOsUnread;
}

// A value of Width (1, 2 or 4) bytes at (Space, Address), in target byte order. The address
// may come from the target's own records, so it passes the address check first. False, with
// Why (when given) saying which value and why ("...could not be read", or the check's
// refusal), when it failed or a byte could not be read; *Value is then untouched.
[[nodiscard]] bool OsReadValue(int32_t Space, uint64_t Address, uint32_t Width, uint32_t* Value,
                               std::string* Why = nullptr);

// The line after the last element of a list whose link at At could not be read (the walk
// ends there): "<List> ends: <location> could not be read".
std::string OsUnreadLinkText(const char* List, CpuLocation At);

// Bytes of a target record read once, each with its verdict (the range passes the address
// check first: the record's address may come from a link). Fields are taken only from the
// bytes read: a field that would reach past them reads as 0 and is counted in Short, a field
// with a byte that could not be read reads as 0 (never the fill) and Read() says so.
class OsRecord {
 public:
  OsRecord() = default;
  OsRecord(int32_t Space, uint32_t Address, uint32_t Length);
  uint32_t U8(uint32_t Offset) const { return Field(Offset, 1); }
  uint32_t U16(uint32_t Offset) const { return Field(Offset, 2); }
  uint32_t U32(uint32_t Offset) const { return Field(Offset, 4); }
  uint32_t Field(uint32_t Offset, uint32_t Width) const;
  // The same in the target's byte order (as ReadTarget32 and OsReadValue give it).
  uint32_t Value(uint32_t Offset, uint32_t Width) const;
  bool Holds(uint32_t Offset, uint32_t Width) const { return Offset <= Bytes.size() && Width <= Bytes.size() - Offset; }
  // The field lies in the record and every byte of it was read.
  bool Read(uint32_t Offset, uint32_t Width) const;
  // Every byte of the record was read.
  bool Whole() const { return Missing == 0; }
  const std::vector<uint8_t>& Data() const { return Bytes; }
  mutable uint32_t Short = 0;

 private:
  std::vector<uint8_t> Bytes;
  std::vector<uint8_t> Unread;  // 1 for each byte that could not be read
  uint32_t Missing = 0;
};

// A walk of a linked structure on the target: stops at 0, at the Limit-th element and at
// an element seen before (a loop); Looped tells the last. A link that could not be read
// ends the walk through Broken(): Unread is set and nothing is taken from the fill.
class OsWalkGuard {
 public:
  explicit OsWalkGuard(uint32_t Limit) : Limit(Limit) {}
  // False when the walk is to end before Address.
  bool Next(uint32_t Address);
  // Ends the walk at a link (at Address) that could not be read; false, for `for` loops.
  bool Broken(uint32_t Address) {
    Unread = true;
    UnreadAddress = Address;
    return false;
  }
  bool Looped = false;
  bool Unread = false;
  uint32_t UnreadAddress = 0;
  bool Cut = false;
  uint32_t LoopAddress = 0;

 private:
  uint32_t Limit;
  std::vector<uint32_t> Seen;
};

// The state of a tree window lives in a heap object owned by the window (deleted with
// it); the window's user-data block holds only its address.
template <typename T>
class OsViewHolder : public QObject {
 public:
  explicit OsViewHolder(QObject* Owner) : QObject(Owner), State(std::make_unique<T>()) {}
  std::unique_ptr<T> State;
};
// A tree window with that identity, its user data pointing to a new T owned by the window
// (null and "TreeCreate failed." when no window can be made).
ZvTreeForm* OsCreateTree(const FormId& Id, TreeItemFn OnExpanded, FormKeyFn OnKey);
template <typename T>
T* OsNewTreeState(ZvTreeForm* Form);
template <typename T>
T* OsTreeState(void* UserData) {
  return *static_cast<T**>(UserData);
}

template <typename T>
T* OsNewTreeState(ZvTreeForm* Form) {
  T* state = (new OsViewHolder<T>(Form))->State.get();
  *static_cast<T**>(Form->UserData()) = state;
  return state;
}
