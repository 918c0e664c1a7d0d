#pragma once
// The Dax timer view (command "of"): the kernel's software timers from daxTimerAnchor in a
// tree window, one row per timer (where it lies, whether it runs, its mode) and on
// expansion its control block, configuration, count, reload value and callback. The rows
// follow the target on the periodic polls. Without the Dax kernel the framework's
// interval-timer list VtITimers opens in the linked-list window. GUI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "TargetTypes.h"

// The anchor and the control block's member offsets (from the type of WexIsrTimer when
// the program has that symbol, else of WexTimer).
struct DaxTimerLayout {
  CpuLocation Anchor{};
  uint32_t Next = 0, Config = 0, Count = 0, Reload = 0, Function = 0;
};
DaxTimerLayout DaxTimerLookup();

struct DaxTimerRecord {
  CpuLocation At{};
  uint32_t Config = 0, Count = 0, Reload = 0, Function = 0;
  // Which of them were read; one that was not shows "??".
  bool ConfigRead = true, CountRead = true, ReloadRead = true, FunctionRead = true;
};
struct DaxTimerList {
  std::vector<DaxTimerRecord> Timers;  // at most 100
  bool Looped = false;                 // the list led back to a timer already shown
  uint32_t LoopAddress = 0;
  bool Unread = false;                 // the list ended at a link that could not be read
  uint32_t UnreadAddress = 0;          // that link's address
};
DaxTimerList WalkDaxTimers(const DaxTimerLayout& Layout);

// Detail rows, in the order of expansion.
enum DaxTimerDetail : int { kDaxBlock = 10, kDaxConfig = 5, kDaxRunning = 4, kDaxReload = 11, kDaxFunction = 12 };
constexpr int kDaxTimerDetails[] = {kDaxBlock, kDaxConfig, kDaxRunning, kDaxReload, kDaxFunction};
std::string DaxTimerRowText(const DaxTimerRecord& Timer);
std::string DaxTimerDetailText(const DaxTimerRecord& Timer, int Kind);
// The row after the last timer of a list that loops, or that ends at a link that could not
// be read.
std::string DaxTimerLoopText(const DaxTimerList& List, int32_t Space);

// Command "of".
void DisplayDaxTimers();
