#pragma once
// What the core window ("OS") shows, without widgets: the status row (run level, CPU
// load and its peak, target clock, shutdown reason, error id), up to five heap rows and
// up to ten Wex group rows, read from the target through the memory API. Each row keeps
// the values of the previous refresh and one change mark per value; marked columns are
// drawn red. GUI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "TargetTypes.h"

enum CoreRowKind : int { kCoreStatus = 0, kCoreHeap = 1, kCoreGroup = 2 };

struct CoreRow {
  CoreRowKind Kind = kCoreStatus;
  bool Filled = false;        // values were read once
  uint32_t Values[6] = {};    // by kind (see CoreView.cpp)
  uint32_t Unread = 0;        // one bit per value that could not be read (shown "??")
  uint32_t Peak = 0;          // the status row's load peak
  uint32_t Marks = 0;         // one bit per value; bit 6 the peak
  std::string Text[4];
  bool Red[4] = {};
  bool Written[4] = {};       // columns rewritten by the last refresh
};

// The fixed names of the status row.
const char* BuiltInRunLevelName(uint32_t Level);
const char* BuiltInShutDownReasonName(uint32_t Reason);
const char* BuiltInErrorIdName(uint32_t Id);

class CoreView {
 public:
  // Resolves the symbols and member offsets again and forgets the rows.
  void LookupSymbols();
  // Reads the target and updates Rows; Full clears the marks first and rewrites every
  // column.
  void Refresh(bool Full);
  bool HasRunLevel() const { return RunLevel.Space != 0; }

  std::vector<CoreRow> Rows;
  std::string HeapText;       // the status bar's heap text after the last refresh
  bool HeapTextSet = false;

 private:
  bool FillStatus(CoreRow& Row, bool Full);
  bool FillHeap(CoreRow& Row, uint32_t H, bool Full);
  bool FillGroup(CoreRow& Row, uint32_t G, bool Full);
  CoreRow& RowAt(size_t Index, CoreRowKind Kind, bool* Created);

  CpuLocation RunLevel{}, ShutDownReason{}, ErrorId{}, SecondCount{}, Heap{}, Groups{};
  struct HeapOffsets {
    uint32_t Next = 0, Stats = 0, Current = 0, Peak = 0, Width = 4, Operations = 0;
  } HeapOff;
  struct GroupOffsets {
    uint32_t Next = 0, GroupId = 0, TotalMails = 0, Stats = 0, Current = 0, Peak = 0, End = 0, Mails = 0;
  } GroupOff;
};

// Seconds since 1970 in universal time: "%04u%02u%02u %02u:%02u:%02u".
std::string CoreTimeText(uint32_t Seconds);
