#include "ZvPoll.h"

#include <atomic>
#include <mutex>

#include "DebugTrace.h"
#include "TickThread.h"
#include "ZvEvents.h"
#include "ZvLongWork.h"
#include "ZvUtility.h"

namespace {

struct PollEntry {
  PollEntry* Next;
  PollEntry* Prev;
  void* Context;
  PollCallback Callback;
  uint32_t LastPass;
};

struct PollListRecord {
  PollEntry Head{&Head, &Head, nullptr, nullptr, 0};  // ring head; never called
  uint32_t Pass = 0;
  PollEntry* Cursor = nullptr;  // where the periodic walk resumes; null: at the head
  PollEntry* RoundStart = nullptr;  // the entry a running round started at
  bool Enabled = true;
  bool OutputHeld = false;
  uint64_t Budget = 0, Period = 0, NextDue = 0;
  uint32_t SavedAutoPoll = 0;  // SuspendViewPolls' copy; 0: none
  PollStats Stats;
};

PollListRecord& List() {
  static PollListRecord list;
  return list;
}

// 1: the list is free and ticks may be posted; 0: it is being walked or changed.
// Starts at 0, so no tick is posted before the first operation on the list.
std::atomic<uint32_t> BusyWord{0};
// Set while a tick event is queued, so that a GUI thread that falls behind never
// finds a backlog of ticks.
std::atomic<bool> TickQueued{false};

void PollBusyBegin() { BusyWord.exchange(0); }
void PollBusyEnd() { BusyWord.exchange(1); }

uint32_t PrivateAutoPoll = 0xFFFF003D;
std::atomic<uint32_t*> AutoPoll{&PrivateAutoPoll};

bool DefaultLinkUp() { return false; }
uint32_t DefaultJtagGetPin(int) { return 0; }
void DefaultUpdatePollStatus() {}
PollSeams Seams{&DefaultLinkUp, &DefaultJtagGetPin, &DefaultUpdatePollStatus};

std::mutex TimerLock;
TickThread& Timer() {
  static TickThread timer;
  return timer;
}
uint32_t TimerPeriod = 10;

PollEntry* First() { return List().Head.Next; }
bool Empty() { return List().Head.Next == &List().Head; }

PollEntry* Find(void* Context, PollCallback Callback) {
  for (PollEntry* e = First(); e != &List().Head; e = e->Next)
    if (e->Context == Context && e->Callback == Callback) return e;
  return nullptr;
}

void PollTimerProc() {
  if (BusyWord.load() != 1) return;
  if (TickQueued.exchange(true)) return;
  if (!ZvPostEvent(new ZvCustomEvent(kZvPollTick))) TickQueued = false;
}

}  // namespace

void AddPollEntry(void* Context, PollCallback Callback) {
  if (!Callback) ZvInternalError(__FILE__, __LINE__, "Callback != 0");
  if (Find(Context, Callback)) ZvInternalError(__FILE__, __LINE__, "FindPollEntry(Context, Callback) == 0");
  PollBusyBegin();
  PollListRecord& list = List();
  auto* entry = new PollEntry{&list.Head, list.Head.Prev, Context, Callback, ~list.Pass};
  list.Head.Prev->Next = entry;
  list.Head.Prev = entry;
  list.Cursor = nullptr;
  PollBusyEnd();
}

void RemovePollEntry(void* Context, PollCallback Callback) {
  PollBusyBegin();
  PollListRecord& list = List();
  if (PollEntry* e = Find(Context, Callback)) {
    e->Prev->Next = e->Next;
    e->Next->Prev = e->Prev;
    if (list.RoundStart == e) list.RoundStart = nullptr;
    delete e;
  }
  list.Cursor = nullptr;
  PollBusyEnd();
}

bool FindPollEntry(void* Context, PollCallback Callback) { return Find(Context, Callback) != nullptr; }

void ClearPollList() {
  PollBusyBegin();
  PollListRecord& list = List();
  for (PollEntry* e = First(); e != &list.Head;) {
    PollEntry* next = e->Next;
    delete e;
    e = next;
  }
  list.Head.Next = list.Head.Prev = &list.Head;
  list.Cursor = nullptr;
  list.RoundStart = nullptr;
  PollBusyEnd();
}

int PollEntryCount() {
  int n = 0;
  for (PollEntry* e = First(); e != &List().Head; e = e->Next) ++n;
  return n;
}

void NotifyPollEntries(int Code) {
  PollListRecord& list = List();
  PollBusyBegin();
  list.Pass = list.Pass + 1;
  list.Cursor = First();
  while (list.Cursor && list.Cursor != &list.Head) {
    PollEntry* e = list.Cursor;
    if (e->LastPass != list.Pass) {
      // Marked before the call, so a restart from the head after a change of the list
      // skips it and still reaches entries added meanwhile.
      e->LastPass = list.Pass;
      e->Callback(e->Context, Code);
    }
    list.Cursor = list.Cursor ? list.Cursor->Next : First();
  }
  list.Cursor = nullptr;
  PollBusyEnd();
}

void RunPollRound() {
  PollListRecord& list = List();
  uint64_t now = ReadTimeStamp();
  if (now < list.NextDue) return;
  // The trace (ZV_DEBUG) says once that the loop runs: the first round that was due.
  if (++list.Stats.Rounds == 1) DebugPrint("Zv4: the poll loop runs\n");
  PollBusyBegin();
  // While long work runs (it lets events run to keep the window painted) no round calls
  // anything: a poll's target access would come in the middle of the work (an erase, a
  // load, a dump), and its failure would count as the work's.
  if ((*AutoPoll.load() & kAutoPollOn) && list.Enabled && !ZvBusy()) {
    if (Seams.LinkUp()) {
      uint64_t deadline = now + list.Budget;
      list.NextDue = deadline;
      if (!list.Cursor || list.Cursor == &list.Head) list.Cursor = First();
      list.RoundStart = list.Cursor;
      while (!Empty()) {
        if (!list.Cursor || list.Cursor == &list.Head) list.Cursor = First();
        PollEntry* e = list.Cursor;
        ++list.Stats.Callbacks;
        e->Callback(e->Context, kPollPeriodic);
        // A callback that changed the list reset the cursor: go on at the first entry.
        list.Cursor = list.Cursor ? list.Cursor->Next : First();
        if (list.Cursor == &list.Head) list.Cursor = First();
        // When the entry the round started at was removed, the round ends when the
        // walk comes back to where it now stands.
        if (!list.RoundStart)
          list.RoundStart = list.Cursor;
        else if (list.Cursor == list.RoundStart)
          break;
        if (ReadTimeStamp() >= deadline) break;
      }
      list.RoundStart = nullptr;
    } else {
      ++list.Stats.PinReads;
      Seams.JtagGetPin(5);
    }
  }
  list.NextDue = ReadTimeStamp() + list.Period;
  PollBusyEnd();
}

void SetPollInterval(uint32_t IntervalMs) {
  PollListRecord& list = List();
  list.Budget = NanosecondsToTicks(uint32_t((IntervalMs / 3) * 1000000u));
  list.Period = NanosecondsToTicks(uint32_t(IntervalMs * 1000000u));
  list.NextDue = 0;
  uint32_t timer = IntervalMs / 2;
  SetPollTimerPeriod(timer ? timer : 1);
}

void BoostPolls() {
  PollListRecord& list = List();
  list.Budget = 0;
  list.Period = NanosecondsToTicks(1000000);
  list.NextDue = 0;
  SetPollTimerPeriod(1);
}

void EnablePolls(bool On) {
  if (On == List().Enabled) return;
  List().Enabled = On;
  Seams.UpdatePollStatus();
}

bool PollsEnabled() { return List().Enabled; }

void SuspendViewPolls() {
  PollListRecord& list = List();
  uint32_t& word = *AutoPoll.load();
  if (list.SavedAutoPoll == 0) {
    list.SavedAutoPoll = word;
    word &= ~(kAutoPollWatches | kAutoPollViews);
  }
  Seams.UpdatePollStatus();
}

void ResumeViewPolls() {
  PollListRecord& list = List();
  uint32_t& word = *AutoPoll.load();
  if (list.SavedAutoPoll != 0) {
    word |= list.SavedAutoPoll & (kAutoPollWatches | kAutoPollViews);
    list.SavedAutoPoll = 0;
  }
  Seams.UpdatePollStatus();
}

void HoldOutput() { List().OutputHeld = true; }

// Both held lists are flushed: the ordinary lines by an empty output line, the SDI+ errors
// by an empty SDI error event (nothing else posts one, so without it they would stay held).
void ReleaseOutput() {
  List().OutputHeld = false;
  ZvPostEvent(new ZvCustomEvent(kZvOutputLine));
  ZvPostEvent(new ZvCustomEvent(kZvSdiError));
}

bool OutputHeld() { return List().OutputHeld; }

void StartPollTimer() {
  std::lock_guard<std::mutex> lock(TimerLock);
  Timer().Start(TimerPeriod, &PollTimerProc);
}

void SetPollTimerPeriod(uint32_t Ms) {
  std::lock_guard<std::mutex> lock(TimerLock);
  TimerPeriod = Ms ? Ms : 1;
  if (Timer().Running()) Timer().SetPeriod(TimerPeriod);
}

void StopPollTimer() {
  std::lock_guard<std::mutex> lock(TimerLock);
  Timer().Stop();
  TickQueued = false;
}

uint32_t PollTimerPeriod() {
  std::lock_guard<std::mutex> lock(TimerLock);
  return TimerPeriod;
}

void PollTickHandled() { TickQueued = false; }

void BindAutoPollWord(uint32_t* Word) { AutoPoll = Word ? Word : &PrivateAutoPoll; }
uint32_t& AutoPollWord() { return *AutoPoll.load(); }

PollSeams& PollHooks() { return Seams; }

PollStats GetPollStats() { return List().Stats; }

PollTiming GetPollTiming() {
  PollListRecord& list = List();
  return {list.Budget, list.Period, list.NextDue};
}
