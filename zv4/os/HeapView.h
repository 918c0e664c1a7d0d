#pragma once
// The heap walks of the OS heap views, without widgets: the layout of the firmware's
// heap (a BGET heap, VcBgetHeap, or the framework's standard heap, VcStdHeap) from its
// debug information, the blocks of one heap read from the target, and the texts of the
// rows and of an opened block. The walks are bounded: they end at the end of the heap's
// area, at the end mark, at an impossible block size, and after kHeapMaxBlocks blocks.
// GUI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "TargetTypes.h"

constexpr uint32_t kHeapMaxBlocks = 20000;
constexpr uint32_t kHeapMaxChain = 5;
// Time stamps count milliseconds.
constexpr uint32_t kHeapTicksPerSecond = 1000;

struct HeapLayout {
  bool Found = false;
  bool Bget = false;
  const char* Symbol = "VcStdHeap";
  CpuLocation Location{0, 0};
  int SizeWidth = 4;          // the heap size: 2 or 4 bytes
  uint32_t Blocks = 0, Next = 0, Flags = 0;
  int FlagsWidth = 2;
  bool Timestamps = false;
  bool LongHeader = false;    // standard heap: Extra and Check at different offsets
};
// VcBgetHeap when it exists, else VcStdHeap; Found false when neither exists (Symbol
// then names the last one tried).
HeapLayout LookupHeapLayout();
// The heap objects of the chain (at most kHeapMaxChain, 0 ends it). A link that could not be
// read, or whose address fails the check, ends the chain: Broken (when given) then says
// where, else it is empty.
std::vector<uint32_t> HeapChain(const HeapLayout& Layout, std::string* Broken = nullptr);

struct HeapBlock {
  uint32_t Address = 0;
  int64_t Size = 0;           // BGET: negative for an allocated block
  uint32_t Length = 0;        // absolute size
  bool Allocated = false;
  uint32_t HeaderLength = 0;
  uint32_t UserSize = 0;
  uint32_t Stamp = 0, Owner = 0;
  uint8_t Extra = 0, State = 0;
  uint32_t PrevFree = 0, Flink = 0, Blink = 0;  // free BGET blocks
};

// A standard block from the bytes at its start (at least the header) and the three owner
// bytes behind its user data (Tail; null when they lie outside the heap); false when the
// size is below 2.
bool ParseStdBlock(const uint8_t* Bytes, bool LongHeader, bool Timestamps, const uint8_t* Tail, HeapBlock* Out);
// A BGET block from its first 16 bytes; false at the end mark or a size of 0.
bool ParseBgetBlock(const uint8_t* Bytes, bool Timestamps, HeapBlock* Out);

struct HeapWalk {
  uint32_t Heap = 0;
  uint32_t HeapSize = 0;
  uint32_t Tick = 0;
  bool Invalid = false;       // size above 0xFFFFFF: not initialised
  std::vector<HeapBlock> Blocks;  // those shown
  uint32_t Hidden = 0;        // blocks the age filter left out
  std::string Stopped;        // why the walk ended early (a bounded walk, a record that could
                              // not be read), else empty
};
// Walks one heap. With Filter only allocated blocks with a time stamp at least Age
// seconds old are kept.
HeapWalk WalkHeap(const HeapLayout& Layout, uint32_t Heap, bool Filter, uint32_t Age);

// The top-level rows: one per block, then "%u blocks not shown." and the early end.
std::vector<std::string> HeapRowTexts(const HeapLayout& Layout, const HeapWalk& Walk);
std::string HeapTitle(const HeapLayout& Layout, uint32_t Heap);
// The lines of an opened block, in order; UserDataLine: the index of the user-data line,
// OwnerLine: the owner's (-1 when none).
std::vector<std::string> HeapBlockLines(const HeapLayout& Layout, const HeapBlock& Block, uint32_t Tick,
                                        int* UserDataLine, int* OwnerLine);
// "Timestamp %u (age %um %us)", or "Timestamp %u" when the stamp is 0, lies above the
// current tick, or the tick rate is below one per second.
std::string HeapStampText(uint32_t Stamp, uint32_t Tick, uint32_t TicksPerSecond);
// The owner's name, empty when no symbol holds the owner's address; the framework's own
// allocation wrapper becomes "(OS internal use)".
std::string HeapOwnerName(uint32_t Owner, uint32_t* Offset);
// The user data, 16 bytes a line: "%s: " and "%02X." per byte ("??." for a byte that could
// not be read); at most MaxLines lines, then a line with the bytes left.
std::vector<std::string> HeapUserDataLines(uint32_t Address, uint32_t Size, uint32_t MaxLines);
