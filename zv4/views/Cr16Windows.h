#pragma once
// The SDI+ module's two views on the frame's refresh views: "SDI+ Registers" (command
// "!sdi": the debug, DMA, breakpoint-unit and profiling registers) and "SDI+ Break In"
// (command "!sdib": a repeated halt test that counts the clean stops). What they read and
// show is in plain functions, so tests call them without the MDI area. GUI thread only.
#include <cstdint>
#include <string>
#include <vector>

// The registers the view shows: {number, value} pairs as the crash dump's SDI+ section
// keeps them (SnapshotSdiRegisters).
using SdiRegisterPairs = std::vector<uint32_t>;
SdiRegisterPairs ReadSdiViewRegisters();
// The view's 31 lines from a snapshot: a register missing from it (not read) shows "??".
std::vector<std::string> SdiRegisterLines(const SdiRegisterPairs& Registers);

// The break-in view's record (its creator data).
struct SdiBreakInBlock {
  uint32_t RunCount;
  uint32_t Period;  // ms
  uint32_t StopCount;
};
constexpr uint32_t kSdiBreakInDefaultPeriod = 1000;
// One refresh: the three lines, after halting the core again and again for Period ms (or
// until more than 100 clean stops in a row).
void RefreshSdiBreakIn(SdiBreakInBlock* Block, std::vector<std::string>* Lines);

void ShowSdiRegisters();
void ShowSdiBreakIn(uint32_t PeriodMs = kSdiBreakInDefaultPeriod);
