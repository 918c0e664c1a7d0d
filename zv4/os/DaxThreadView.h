#pragma once
// The rows of the Dax thread window, without widgets: one row per task of the kernel's
// task list (daxTaskAnchor) with its tag, CPU load (the Dax profile cache), stack use and
// status, the interrupt stack, and the interrupt and context-switch rates when the
// profile gives them. The walk is bounded by the task counter (at most 299) and stops at
// a record met twice; a corrupt list leaves a line that says what is wrong. GUI thread
// only.
#include <cstdint>
#include <string>
#include <vector>

#include "ThreadRows.h"

struct DaxThreadRow : ThreadRowText {
  uint32_t Next = 0, UserId = 0, SuspendedWhere = 0, Value = 0;
  uint8_t Status = 0;
  uint16_t Load = 0;
  StackScan Scan;
  bool Unread = false;  // the task record could not be read whole
};

// "DAX_READY" ... "DAX_TEMP" for 0 to 36; null for other values.
const char* DaxStateName(uint32_t Status);

class DaxThreadView {
 public:
  void LookupSymbols();
  void Refresh(bool Full);
  void Select(const DaxThreadRow& Row) const;
  // The active task (daxTaskActiveP), selected as a click on its row would.
  void SelectActive() const;
  bool Exists() const { return Anchor.Space != 0; }

  std::vector<DaxThreadRow> Rows;

 private:
  bool FillRow(DaxThreadRow& Row, bool Full, const CpuLocation* At);
  void Fail(const std::string& Why);

  CpuLocation Anchor{0, 0};
  uint32_t CountOffset = 0;
  struct {
    uint32_t Next = 0, Status = 0, UserId = 0, TopOfStack = 0, Stack = 0, StackSize = 0, SuspendedWhere = 0;
  } Off;
};
