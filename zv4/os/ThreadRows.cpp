/*
 * Produces the cell texts of thread rows and moves the stack scan, reading target words through
 * OsReadValue. StepStackScan sets Pos, State and Unread of a StackScan; StackColumns then turns
 * them into text and advances State from 1 to 2. SelectThread changes the shared selection first
 * and notifies the poll entries afterwards.
 */
#include "ThreadRows.h"

#include <cstdarg>
#include <cstdio>

#include "OsViewSupport.h"
#include "Sdb.h"
#include "TargetMemory.h"
#include "ZvConfig.h"
#include "ZvHelpers.h"
#include "ZvPoll.h"

CpuLocation SelectedThreadContext{0, 0};

bool SelectThread(int32_t Space, uint32_t Handle, uint32_t StackPointerOffset) {
  if (SelectedThreadContext.Space == Space && SelectedThreadContext.Address == Handle) return false;
  // A stack pointer that could not be read selects no thread (no unwinding from a fill).
  uint32_t sp = 0;
  SelectedThreadContext = !Space                                              ? CpuLocation{0, Handle}
                          : OsReadValue(Space, uint64_t(Handle) + StackPointerOffset, 4, &sp) ? CpuLocation{Space, sp}
                                                                                          : CpuLocation{0, 0};
  NotifyPollEntries(kPollThreadChanged);
  return true;
}

bool IsPlausibleTargetAddress(uint32_t Address) {
  switch (ZvConfig.Cpu) {
    case kCpuXtensa: return true;
    case kCpuM14k: return Address < 0xC0000000u;
    case kCpuCortexM: return Address < 0x40000000u;
    default: return Address < 0x2000000u;
  }
}

void StepStackScan(StackScan& Scan, uint32_t Guard, bool GuardAtBase, bool BoundaryRestarts) {
  // A word that could not be read is neither the pattern nor used stack: the scan stays.
  uint32_t word = 0, next = 0;
  Scan.Unread = !OsReadValue(1, Scan.Pos, 4, &word);
  if (Scan.Unread) {
    // Leaving state 0 lets StackColumns get past its first test and show the unread marks.
    if (Scan.State == 0) Scan.State = 1;
    return;
  }
  if (word == Scan.Pattern || (GuardAtBase && word == Guard && Scan.Pos == Scan.Base)) {
    // Pos climbs while the word above also holds the pattern and rests on the last such word: with
    // the pattern at 0x100 and 0x104 and other data at 0x108, it stops at 0x104.
    if (Scan.Pos + 4 < Scan.End && OsReadValue(1, uint64_t(Scan.Pos) + 4, 4, &next) && next == Scan.Pattern)
      Scan.Pos += 4;
    else if (Scan.State == 0 || BoundaryRestarts)
      Scan.State = 1;
  } else {
    if (Scan.State == 0 || BoundaryRestarts) Scan.State = 1;
    // Pos > 3 keeps the subtraction from wrapping below zero; the test against Base lets the
    // descent go no lower than Base + 4.
    if (Scan.Pos > 3 && Scan.Pos - 4 > Scan.Base && OsReadValue(1, Scan.Pos - 4, 4, &next) && next != Scan.Pattern)
      Scan.Pos -= 4;
  }
}

bool StackColumns(ThreadRowText& Row, StackScan& Scan, bool Overflow, bool PosMarked, bool Full) {
  if (Scan.State == 0 && !PosMarked) {
    if (Full) Row.Set(3, "", false);
    return false;
  }
  if (Scan.Unread) {
    Row.Set(3, kOsUnread, false);
    Row.Set(4, kOsUnread, false);
  } else if (Overflow) {
    Row.Set(3, "Overflow", true);
    Row.Set(4, "Overflow", true);
  } else {
    const bool red = PosMarked && Scan.State >= 2;
    if (Scan.Size == 0) {
      Row.Set(3, "?", red);
      Row.Set(4, "?", red);
    } else {
      // Counts the bytes from Base up to Pos, the part the thread has not written, so column 4
      // shows it directly and column 3 its complement: Size 1028 and Pos = Base + 256 give "75%"
      // and "256 bytes".
      const uint32_t used = Scan.Pos - Scan.Base;
      Row.Set(3, FormatText("%u%%", 100u - Percent(used, Scan.Size - 4)), red);
      Row.Set(4, FormatText("%u bytes", used), red);
    }
  }
  if (Scan.State == 1) Scan.State = 2;
  return true;
}

std::string OsLocationText(int32_t Space, uint32_t Address) {
  SdbLocation at(Space, Address);
  return at.Text(true);
}

void FillRateRow(ThreadRowText& Row, uint32_t Value, uint32_t* Last, bool Full) {
  const bool changed = Value != *Last;
  *Last = Value;
  if (Full) {
    const bool ints = Row.Kind == kThreadRowIntRate;
    Row.Set(0, "", false);
    Row.Set(1, ints ? "Int/sec" : "Ctx/sec", false);
    Row.Set(3, "-", false);
    Row.Set(4, "-", false);
    Row.Set(5, ints ? "Interrupts/second" : "Context switches/second", false);
  }
  // A full refresh rewrites the value but leaves it unmarked even if it changed.
  if (changed || Full) Row.Set(2, FormatText("%u", Value), changed && !Full);
}
