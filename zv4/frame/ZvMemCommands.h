#pragma once
// Memory and symbol commands: edit, fill and move blocks of target memory ("e", "ew",
// "el", "mf", "mm"), the memory-map listing (the main window's "Memory map" action) and
// the symbol finder ("f"); the component MemoryCommands registers them. Everything prints
// to the output window. GUI thread only.
#include <cstdint>
#include <string>

#include "ZvTargetRange.h"

class QVariant;
struct WriteVerdict;

// What a write, fill, move or load of memory did, counted only from what happened: the
// bytes it got to (Reached), of them those that could not be read (a move's source) and
// those the memory does not hold after their write (read back). The rest it got to is what
// the memory kept.
struct WriteTally {
  uint64_t Reached = 0, Unread = 0, Unwritten = 0;
  uint64_t FirstUnwritten = 0;  // the offset of the first byte not held, when there is one
  // Adds the bytes a write at Offset (of the whole operation) left unheld.
  void Add(const WriteVerdict& Verdict, uint64_t Offset);
  uint64_t Kept() const { return Reached - Unread - Unwritten; }
  // "0x<kept> of 0x<Total> bytes <Done>", then ", 0x<n> could not be read" and ", 0x<n>
  // could not be written (the first at <location>)" where there are such bytes; First (in
  // Space) is where the operation's offset 0 lies.
  std::string Text(const char* Done, uint64_t Total, int32_t Space, uint32_t First) const;
};

// The one line of a write, fill or move over Where that did not finish: Stopped (a stop
// request) "Stopped: <tally>; <Rest> not written.", else the link that did not answer
// "Error: the target did not answer; <tally>; <Rest> may not be written.".
void PrintUnfinished(bool Stopped, const char* Done, const WriteTally& Tally, uint64_t Total,
                     const TargetRange& Where, const TargetRange& Rest);

// The range of Length bytes at a command's location argument (ZvCommandTable.h), checked
// for Write or a read (CheckTargetRange): false with one line ("Error: <reason>;
// <Outcome>.") when it leaves its space or the space is not one the CPU has.
bool CommandRange(const QVariant& Location, uint64_t Length, bool Write, TargetRange* Out,
                  const char* Outcome = "nothing written");

// Fills a checked range; Fill -1: the counting pattern 00 01 .. FF, repeated every 256
// bytes from the start; a fill value wider than 8 bits is refused with one line. A stop
// request (SIGTERM) ends the fill between blocks: "Stopped:" says what was not written.
bool FillMemory(const TargetRange& Range, int32_t Fill);
// Copies Source to Dest (of the same length) in blocks; overlapping blocks are copied
// exactly. A stop request ends the move between blocks, with a "Stopped:" line.
bool MoveMemory(const TargetRange& Source, const TargetRange& Dest);
void ShowMemoryMap();
// A hexadecimal number: the symbol at or below that address (else up to five that
// follow it); any other text: every symbol of that name.
void FindNearestSymbol(const char* Text);
// The listing's name of a memory-area type; null for types without one.
const char* MemoryMapTypeText(uint32_t Type);

// Opens a memory window at (Kind, Address) of Size bytes (0: 256), with the symbol column
// when Symbols; other windows call it ("View Memory"). The memory windows' component
// provides it; without them it says that it is not available and answers null.
class QWidget;
#include "ZvRegistry.h"
extern ZvProvider<QWidget*, int32_t, uint32_t, uint32_t, bool> OpenMemoryView;
