#pragma once
// What the two thread windows share, without widgets: the row texts with their colours,
// the thread whose context the call-stack window shows, the plausibility test for target
// addresses and the one-word-per-refresh stack scan. GUI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "TargetTypes.h"
#include "ZvUtility.h"

// Row kinds of both windows; kThreadRowMessage: a line that explains why there are no
// thread rows (a corrupt record or list).
enum ThreadRowKind : int {
  kThreadRowTask = 0, kThreadRowInts = 1, kThreadRowIntRate = 2, kThreadRowCtxRate = 3, kThreadRowMessage = 4,
};
constexpr int kThreadColumns = 6;

// The six cells of a row as the window shows them; Written: rewritten by the last refresh.
struct ThreadRowText {
  int Kind = kThreadRowTask;
  int32_t Space = 0;
  uint32_t Handle = 0;
  std::string Text[kThreadColumns];
  bool Red[kThreadColumns] = {};
  bool Written[kThreadColumns] = {};
  void Set(int Column, std::string Value, bool IsRed) {
    Text[Column] = std::move(Value);
    Red[Column] = IsRed;
    Written[Column] = true;
  }
};

// The thread whose saved context the call-stack window shows; {0, 0}: the CPU's own.
extern CpuLocation SelectedThreadContext;
// Sets SelectedThreadContext to {Space, the word at Handle + StackPointerOffset} (Space
// not 0) or {0, Handle}, and tells the windows that the thread changed. False when it was
// already selected.
bool SelectThread(int32_t Space, uint32_t Handle, uint32_t StackPointerOffset);

// By the configured CPU: Xtensa any address, M14K below 0xC0000000, Cortex-M below
// 0x40000000, the others below 0x2000000.
bool IsPlausibleTargetAddress(uint32_t Address);

// One step of a stack scan: ScanPos moves one word per refresh towards the lowest word
// the thread has written (words read in the default memory space). State 0 scanning, 1
// boundary found, 2 boundary shown. GuardAtBase: the word at Base may be the guard.
// BoundaryRestarts: meeting the boundary sets State 1 also from 2, so that a boundary that
// moved deeper is shown unmarked once (the Kz window); without it State only leaves 0 (the
// Dax window), and every move after the first showing is marked.
struct StackScan {
  uint32_t Base = 0, End = 0, Size = 0, Pos = 0, Pattern = 0;
  int State = 0;
  bool Unread = false;  // the last step's word could not be read: the scan did not move
};
void StepStackScan(StackScan& Scan, uint32_t Guard, bool GuardAtBase, bool BoundaryRestarts = false);
// Columns 3 and 4 ("Stack used", "Stack left") of a scan: "??" when a word it needed could
// not be read, "Overflow", "?" without a size, else "%u%%" and "%u bytes"; false while
// nothing is to be shown.
bool StackColumns(ThreadRowText& Row, StackScan& Scan, bool Overflow, bool PosMarked, bool Full);

// Rows emptied; with Why, a single line that says why there are no thread rows.
template <class Row>
void SetMessageRow(std::vector<Row>& Rows, const std::string& Why) {
  Rows.clear();
  if (Why.empty()) return;
  Row row;
  row.Kind = kThreadRowMessage;
  row.Set(0, Why, true);
  Rows.push_back(std::move(row));
}

// The location's text with 8 hexadecimal digits.
std::string OsLocationText(int32_t Space, uint32_t Address);
// A rate row (Kind 2 interrupts, 3 context switches): the fixed texts on a full refresh,
// the value red when it changed.
void FillRateRow(ThreadRowText& Row, uint32_t Value, uint32_t* Last, bool Full);
