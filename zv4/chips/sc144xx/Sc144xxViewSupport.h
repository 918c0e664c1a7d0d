#pragma once
// What the SC144xx chip views share: the view's lines as text built by pure functions from
// a register snapshot, shown in a refreshed text view of the frame, the level column with
// its sticky change marks, and the "%2.3f MHz" clock lines (texts are formatted with the
// shared FormatText). GUI thread only.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "OsViewSupport.h"
#include "ZvForms.h"
#include "ZvViewForm.h"

// Colour codes inside a view line.
constexpr char kSc144xxHighlight = '\x15';
constexpr char kSc144xxDimmed = '\xFA';

// A refresh code that takes the snapshot as the new reference (codes 1 and 3).
inline bool Sc144xxFullRefresh(int Code) { return Code == 1 || Code == 3; }

// Replaces the current view's lines with Lines.
void Sc144xxShowLines(const std::vector<std::string>& Lines);

// Opens a chip view: an open view with Id is only brought to the front (null); else a new
// view with a zeroed user-data block of Size bytes, the title and size set (the caller
// then draws it at once); null with "ViewCreate failed.\n" printed when it cannot be made.
void* Sc144xxOpenView(const FormId& Id, uint32_t Size, ViewPollFn OnPoll, const std::string& Title,
                   uint32_t Columns, uint32_t Rows, bool* Existing);

// The registers a refresh could not read, by address: a view shows what depends on them as
// not read ("??"), never the fill of a failed read as a value. Plain data, so that it lives
// in a view's zeroed block.
struct Sc144xxUnread {
  static constexpr uint32_t kCapacity = 96;
  uint32_t Address[kCapacity];
  uint32_t Count;
  bool Overflow;  // more than kCapacity: every register counts as not read
  void Add(uint32_t At) {
    if (Count < kCapacity)
      Address[Count++] = At;
    else
      Overflow = true;
  }
  bool Has(uint32_t At) const {
    if (Overflow) return true;
    for (uint32_t i = 0; i < Count; ++i)
      if (Address[i] == At) return true;
    return false;
  }
  bool Any(std::initializer_list<uint32_t> At) const {
    for (uint32_t A : At)
      if (Has(A)) return true;
    return false;
  }
};
// A register of Bytes (2 or 4) for a view's snapshot: its value, or 0 with the address
// kept in Unread when it could not be read.
uint32_t Sc144xxViewRead(Sc144xxUnread& Unread, uint32_t Address, uint32_t Bytes = 2);

// The levels of a port against their reference: a pin whose level differs from the
// reference, or whose sticky bit is set, gets its sticky bit set and is highlighted.
struct Sc144xxPortLevels {
  uint16_t Reference = 0;
  uint16_t Sticky = 0;
};
// "H " or "L " for Pin of Value, after the highlight code when the pin changed; "??" (and
// no change marked) when the port's data could not be read.
std::string Sc144xxLevelText(Sc144xxPortLevels& Levels, uint16_t Value, unsigned Pin, bool Unread = false);

// "FREEZE=" and the names of the set bits of the freeze register from TopBit down to bit 0
// ("USB," "DMA3," .. "DIP,"), highlighted when any of them is set.
std::string Sc144xxFreezeLine(uint16_t Freeze, unsigned TopBit);

// The Index-th name (from 0) of a list of names separated by '|'; empty when the list is
// shorter.
std::string Sc144xxListItem(const char* Names, unsigned Index);
// "KEY=%2.3f MHz " of a clock in Hz.
std::string Sc144xxMhz(const char* Key, double Hz);
