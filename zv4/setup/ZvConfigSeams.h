#pragma once
// The tables that "Zv4.ini" carries but that other modules own (memory maps, watches,
// breakpoints), and the few outside operations the configuration code calls. Each is a
// function pointer; the owning module installs its own functions at start-up. Until one
// does, the defaults below keep the table's entries in memory, so that a "Zv4.ini" read and
// saved again loses nothing.
#include <QBitArray>

#include <cstdint>
#include <string>
#include <vector>

#include "ZvConfig.h"

// One memory area as "Zv4.ini" stores it.
struct ConfigMapArea {
  uint32_t Type;  // MapType
  LocationPair Start;
  LocationPair End;  // inclusive
  LocationPair Offset;
};

// One breakpoint as "Zv4.ini" stores it, with the fields that decide whether it is saved.
struct ConfigBreakpoint {
  uint32_t Type;    // BptType
  uint32_t Origin;  // 0 set by hand
  std::string Symbol;  // UTF-8 (the breakpoint table holds at most 181 bytes)
  LocationPair Location;
  uint32_t Offset;
  uint32_t Size;
  bool Enabled;
  // An entry the breakpoint table could not take, kept in the list: saved whatever its
  // type (the file keeps its lines as they are while the list holds it; an entry the list
  // no longer gives is gone from the file at the next save).
  bool AsRead = false;
};

constexpr int kMaxWatches = 50;
constexpr int kMaxBreakpoints = 20;
constexpr int kXocdSrBits = 256;

struct ZvConfigHooks {
  // Memory maps: create an area (false when the type builds none), list the areas in
  // registry order (by Start).
  bool (*MapCreateEx)(uint32_t Type, const LocationPair* Start, const LocationPair* End,
                      const LocationPair* Param);
  std::vector<ConfigMapArea> (*ListMaps)();
  // Watches: append a text at the end of the watch table (false when it is full), list the
  // texts in table order.
  bool (*AppendWatch)(const char* Text);
  std::vector<std::string> (*ListWatches)();
  // Breakpoints: empty the table, add one entry (false when full), list all entries.
  void (*ClearBreakpoints)();
  bool (*AddBreakpoint)(const ConfigBreakpoint& Entry);
  std::vector<ConfigBreakpoint> (*ListBreakpoints)();
  // Watch window: apply WatchLayout / copy its layout into WatchLayout and Expansions.
  void (*RestoreWatchLayout)();
  void (*SaveWatchLayout)();
  // Main window: enable or disable the "Save crashdump..." action.
  void (*EnableSaveCrashdump)(bool Enable);
  // The default set of Xtensa special registers shown by the XOCD register view.
  QBitArray (*DefaultXtensaSpecialRegs)();
  // Asks whether a read-only "Zv4.ini" is to be overwritten (default: a question box).
  bool (*AskOverwriteReadOnly)();
  // The Select Folder dialog as start-up runs it (default: RunSelectFolderDialog).
  bool (*SelectFolder)(QString& Folder);
  // Why the last MapCreateEx that returned false refused its area: one line, "" when the
  // type builds no area (default: always "").
  std::string (*MapRefusal)();
};

// The hooks in use. Owners replace single members; RestoreDefaultConfigHooks puts the
// defaults back (and empties the default tables).
extern ZvConfigHooks ConfigHooks;
void RestoreDefaultConfigHooks();
