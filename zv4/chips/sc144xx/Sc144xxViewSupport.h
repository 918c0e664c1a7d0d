#pragma once
// What the SC144xx chip views share: the view's lines as text built by pure functions from
// a register snapshot, shown in a refreshed text view of the frame, the level column with
// its sticky change marks, and the "%2.3f MHz" clock lines (texts are formatted with the
// shared FormatText). GUI thread only.
#include <cstdint>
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

// The levels of a port against their reference: a pin whose level differs from the
// reference, or whose sticky bit is set, gets its sticky bit set and is highlighted.
struct Sc144xxPortLevels {
  uint16_t Reference = 0;
  uint16_t Sticky = 0;
};
// "H " or "L " for Pin of Value, after the highlight code when the pin changed.
std::string Sc144xxLevelText(Sc144xxPortLevels& Levels, uint16_t Value, unsigned Pin);

// "FREEZE=" and the names of the set bits of the freeze register from TopBit down to bit 0
// ("USB," "DMA3," .. "DIP,"), highlighted when any of them is set.
std::string Sc144xxFreezeLine(uint16_t Freeze, unsigned TopBit);

// The Index-th name (from 0) of a list of names separated by '|'; empty when the list is
// shorter.
std::string Sc144xxListItem(const char* Names, unsigned Index);
// "KEY=%2.3f MHz " of a clock in Hz.
std::string Sc144xxMhz(const char* Key, double Hz);
