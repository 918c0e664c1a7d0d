#pragma once
// Memory and symbol commands: edit, fill and move blocks of target memory ("e", "ew",
// "el", "mf", "mm"), the memory-map listing (the main window's "Memory map" action) and
// the symbol finder ("f"); the component MemoryCommands registers them. Everything prints
// to the output window. GUI thread only.
#include <cstdint>

// A block that would go past ZvConfig.MaxAddress (or wrap), and a fill value wider than 8
// bits, are refused with one line: nothing is written and the answer is false.
// Fill -1: the counting pattern 00 01 .. FF, repeated every 256 bytes from the start.
bool FillMemory(uint32_t Space, uint32_t Address, uint32_t Size, int32_t Fill);
// Copies byte by byte in pieces of 256; overlapping blocks are copied exactly. Source and
// destination are both checked as FillMemory's block is.
bool MoveMemory(uint32_t SourceSpace, uint32_t SourceAddress, uint32_t DestSpace, uint32_t DestAddress,
                uint32_t Size);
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
