#pragma once
// The program trace views (command "op"): the Wex task init times, the Wex mail trace
// (WexLogEntries) and the Dax context-switch trace (daxLogContext), each in a tree window.
// The two traces are rings: the rows start at the oldest entry, the one after the index
// written last, and follow the target on the periodic polls while that index moves. A row
// of the context-switch trace leads to the code it names (Return or a double click).
// GUI thread only.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "TargetTypes.h"

// A ring of trace entries: the array, its element count and entry size, the index byte.
struct TraceRing {
  CpuLocation Array{}, Index{};
  uint32_t Count = 0, EntrySize = 0;
};
// Found: the array and its index exist and the array has a type. Usable: the count is a
// power of two of at most 256 (else Problem says why).
struct TraceRingLookup {
  TraceRing Ring;
  bool Found = false;
  std::string Problem;
};
TraceRingLookup LookupTraceRing(const char* Array, const char* Index);

// The first row's ring position: the entry after the one written last.
uint32_t TraceOldest(uint8_t Index, uint32_t Count);

struct WexTraceLayout {
  TraceRing Ring;
  uint32_t Src = 0, Dst = 0, Primitive = 0;
};
WexTraceLayout LookupWexTrace(const TraceRing& Ring);
std::vector<std::array<std::string, 4>> WexTraceRows(const WexTraceLayout& L, uint8_t Index);

struct DaxTraceLayout {
  TraceRing Ring;
  uint32_t Values = 0;
  int32_t TaskId = -1;  // -1: no such member
  CpuLocation Isrs{};
  uint32_t IsrEntry = 4;
};
DaxTraceLayout LookupDaxTrace(const TraceRing& Ring);
struct DaxTraceRow {
  std::array<std::string, 5> Text;
  CpuLocation Code{};
};
std::vector<DaxTraceRow> DaxTraceRows(const DaxTraceLayout& L, uint8_t Index);

// The init-time rows: task and time in microseconds.
struct InitTimesLayout {
  CpuLocation Records{}, Count{};
  uint32_t Time = 2;
};
InitTimesLayout LookupInitTimes();
std::vector<std::array<std::string, 2>> InitTimeRows(const InitTimesLayout& L);
// A recorded init time in microseconds (bit 15: milliseconds in bits 0-14).
uint32_t InitTimeMicroseconds(uint16_t Value);

// Command "op": the three windows, each brought to the front when it is open.
void DisplayOsProgramTrace();
