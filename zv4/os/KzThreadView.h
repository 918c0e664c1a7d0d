#pragma once
// The rows of the Kz thread window, without widgets: one row per slot of the kernel's
// profile record (VtKzProfileData) with the thread's name, CPU load, stack use and state,
// then the interrupt stack and the interrupt and context-switch rates. A record that is
// not there or not version 1 leaves no rows; a slot whose task record is implausible shows
// a line that says so. GUI thread only.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ThreadRows.h"

struct KzThreadRow : ThreadRowText {
  std::string Name;
  uint8_t State = 0;
  uint32_t Ticks = 0;
  double Load = -1;
  uint32_t StackTop = 0;
  StackScan Scan;
};

class KzThreadView {
 public:
  // The symbol, the member offsets, the slot size and the state names; forgets the rows.
  void LookupSymbols();
  // Reads the record; Full rewrites every cell and restarts the stack scans.
  void Refresh(bool Full);
  // Selects the row's thread for the call-stack window (the interrupt row: the CPU's own).
  void Select(const KzThreadRow& Row) const;
  // The running thread (pxCurrentTCB), selected as a click on its row would.
  void SelectCurrent() const;
  bool Exists() const { return Record.Space != 0; }

  std::vector<KzThreadRow> Rows;

 private:
  struct Slot {
    uint32_t Handle = 0, StackLow = 0, StackHigh = 0, Ticks = 0;
    uint8_t State = 0;
  };
  bool FillRow(KzThreadRow& Row, bool Full, uint32_t TotalTicks, const Slot* S);
  void Clear(const std::string& Why);

  CpuLocation Record{0, 0};
  struct {
    uint32_t TopOfStack = 0, Stack = 0, TaskName = 0;
    uint32_t Version = 0, SlotCount = 0, Updated = 0, IntCount = 0, CtxCount = 0, IntStackLow = 0,
             IntStackHigh = 0, Slots = 0;
    uint32_t Handle = 0, State = 0, StackLow = 0, StackHigh = 0, ThreadTicks = 0, IntTicks = 0;
  } Off;
  uint32_t SlotSize = 12;
  std::map<uint16_t, std::string> StateNames;
  int LastUpdated = -1;
  uint32_t LastIntCount = 0, LastCtxCount = 0;
};
