#pragma once
// The watch table: up to 50 watch texts of the project, in the order the watch window shows
// them. A watch text is an address expression, optionally followed by a comma and options:
//   '*' '#' '@'   the location holds a 2-, 3- or 4-byte pointer to the watched data
//   h u d b c     hexadecimal (default), unsigned, signed, binary, characters
//   w l           16-bit, 32-bit elements (8-bit by default)
//   digits        the number of elements (clamped by format and element size)
//   g[digits]     sends the values to scope channel n (1 without digits)
// A symbol with a type is shown by its type; of the options only the format, the channel
// and the count (elements listed below a pointer) reach its item.
// GUI thread only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Sdb.h"

class ZvWatchItem;

constexpr int kWatchTableSize = 50;
constexpr size_t kWatchTextMax = 255;

struct ZvWatchEntry {
  char Text[kWatchTextMax + 1] = {};
  char ErrorText[256] = {};
  int32_t Result = 0;  // 2 resolved, 1 ambiguous name, 0 not found
  uint32_t Repeat = 1;
  uint32_t RepeatAsked = 0;
  struct {
    uint32_t Space, Address;
  } Location{1, 0xFFFFFFFF};
  char PointerMode = 0;  // 0, '*', '#', '@'
  char Format = 'h';
  char ItemSize = 'b';
  uint8_t Channel = 0;
};

struct ZvWatchTable {
  ZvWatchEntry Entries[kWatchTableSize];
  int Count = 0;
};
extern ZvWatchTable WatchTable;
// Empties the table (tests).
void ClearWatchTable();

// Appends a watch (Mode 1: an ambiguous name lets the user choose; Mode 2: the candidate of
// the current image); "All watches in use.\n" when the table is full. Rebuilds the watch
// window when it exists.
void AddWatch(const char* Text, int Mode);
// "{image|module}name" of a symbol, added with Mode 2.
void AddWatchForSymbol(const SdbSymbol* Symbol);
// Evaluates and decodes one entry.
void ParseWatch(ZvWatchEntry* Entry, int Mode);
// ParseWatch(entry, 2) for every entry in use, then the table sorted by ZvConfig's
// WatchLayout.Sorting (1 name, 2 address, 3 name descending, 4 address descending).
void ReparseAllWatches();
// Removes entry Index (the entries above move down); false for an index not in use.
bool RemoveWatch(int Index);
// The texts of the entries in use / one appended (false when the table is full): the
// project configuration's side.
std::vector<std::string> ListWatchTexts();
bool AppendWatchText(const char* Text);

// Evaluates a watch for its tree item (the item's Name up to the first comma): on a
// symbol, the item takes its record, location and type index and true is answered;
// otherwise the item shows "SDB error@704" until its raw read.
bool ResolveWatchItem(ZvWatchItem* Item);

// The pieces of ParseWatch, for tests.
// Rewrites the first case-insensitive occurrence of Name in Text in Name's letter case.
void FixSymbolCase(char* Text, size_t Capacity, const char* Name);
// Replaces the first occurrence of Name (or of Name without a leading "_A_") by Qualified.
void ReplaceWithQualifiedName(char* Text, size_t Capacity, const char* Name, const char* Qualified);
// The option part after the first comma (lowered in place) decoded into Entry.
void DecodeWatchOptions(ZvWatchEntry* Entry);
