#pragma once
// The poll list: Zv4's main loop. Windows and modules register one callback each; a
// 1-ms tick thread posts event 1001 to the GUI thread, whose RunPollRound calls the
// callbacks in turn, round robin, until the round's time budget is used. The same
// list carries notifications to every entry, exactly once each.
// All list operations run in the GUI thread.
#include <cstdint>

using PollCallback = void (*)(void* Context, int Code);

enum PollCode : int {
  kPollPeriodic = 0,
  kPollClearChangeMarks = 1,
  kPollSymbolsReplacing = 2,
  kPollSymbolsLoaded = 3,
  kPollProcessChanged = 4,
  kPollOtherModule = 5,
  kPollThreadChanged = 6,
  kPollFontChanged = 7,
};

// Auto-poll bits of the configuration's debug flags.
enum : uint32_t {
  kAutoPollOn = 0x04,
  kAutoPollRegisters = 0x08,
  kAutoPollWatches = 0x10,
  kAutoPollViews = 0x20,
};

void AddPollEntry(void* Context, PollCallback Callback);
void RemovePollEntry(void* Context, PollCallback Callback);
bool FindPollEntry(void* Context, PollCallback Callback);
void ClearPollList();
int PollEntryCount();
void NotifyPollEntries(int Code);
void RunPollRound();

// Budget I/3 ms, round period I ms, timer period I/2 ms (at least 1).
void SetPollInterval(uint32_t IntervalMs);
// Step actions: one entry per round, a round every ms, for one second (the main window
// owns the one-second timer that calls SetPollInterval again).
void BoostPolls();

void EnablePolls(bool On);
bool PollsEnabled();
void SuspendViewPolls();
void ResumeViewPolls();

// Output held while symbols are replaced (see the main window's handling of 1002).
void HoldOutput();
// ReleaseOutput clears the flag and posts an empty line and an empty SDI error event, which
// flush both held lists.
void ReleaseOutput();
bool OutputHeld();

// The tick thread.
void StartPollTimer();
void SetPollTimerPeriod(uint32_t Ms);
void StopPollTimer();
uint32_t PollTimerPeriod();
// Called when the main window takes a tick event off its queue, so that the timer
// posts the next one (the timer never queues more than one tick).
void PollTickHandled();

// The auto-poll word: Zv4 binds the configuration's debug flags at start-up; until
// then a private word that starts at 0xFFFF003D is used. Null restores it.
void BindAutoPollWord(uint32_t* Word);
uint32_t& AutoPollWord();

// What the poll loop needs of other parts. Each slot has a default; Zv4's target code
// fills them when it exists.
struct PollSeams {
  bool (*LinkUp)();                  // the probe reports a working target link
  uint32_t (*JtagGetPin)(int Pin);   // read while there is no link (pin 5)
  void (*UpdatePollStatus)();        // repaint the poll indicator
};
PollSeams& PollHooks();

// Counters for tests and traces.
struct PollStats {
  uint64_t Rounds = 0;        // rounds that were due
  uint64_t Callbacks = 0;     // periodic callbacks made
  uint64_t PinReads = 0;      // JtagGetPin calls without a link
};
PollStats GetPollStats();

// Timing as ticks of ReadTimeStamp (for tests).
struct PollTiming {
  uint64_t Budget, Period, NextDue;
};
PollTiming GetPollTiming();
