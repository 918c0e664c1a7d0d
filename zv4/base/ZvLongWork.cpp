/*
 * Keeps one nesting count of running work and a queue of functions waiting for its end. When the
 * outermost scope ends, it clears the name and the stop request and posts Drain through a zero
 * timer, so waiting work starts from the event loop and not inside a destructor. The state has no
 * lock.
 */
#include "ZvLongWork.h"

#include <QCoreApplication>
#include <QTimer>
#include <deque>

#include "Clock.h"
#include "DebugTrace.h"

namespace {
int Depth = 0;
std::string What;
bool StopAsked = false;
bool DrainPosted = false;
bool Ending = false;  // ZvStopWorkThen: nothing new waits, nothing new starts
std::deque<std::function<void()>> Waiting;
uint32_t LastEvents = 0;
uint32_t HostTickMs() { return uint32_t(zvclock::HostNowNs() / 1'000'000); }

// Runs the waiting work, one after the other, while nothing runs.
void Drain() {
  DrainPosted = false;
  while (!ZvBusy() && !Waiting.empty()) {
    // Taken off the queue before the call, because the function may itself queue more work.
    std::function<void()> next = std::move(Waiting.front());
    Waiting.pop_front();
    next();
  }
}

void PostDrain() {
  if (DrainPosted || Waiting.empty() || !QCoreApplication::instance()) return;
  DrainPosted = true;
  QTimer::singleShot(0, QCoreApplication::instance(), &Drain);
}
}  // namespace

ZvBusyScope::ZvBusyScope(const std::string& Name) {
  if (Depth++ == 0) {
    What = Name;
    LastEvents = HostTickMs();
  }
}

ZvBusyScope::~ZvBusyScope() {
  if (--Depth > 0) return;
  What.clear();
  StopAsked = false;
  PostDrain();
}

bool ZvBusy() { return Depth > 0; }
std::string ZvBusyWhat() { return What; }

void ZvWhenIdle(std::function<void()> Fn) {
  if (Ending) {
    DebugPrint("Zv4: ends; what came is not started\n");
    return;
  }
  // With others still waiting, running at once would overtake them.
  if (!ZvBusy() && Waiting.empty()) {
    Fn();
    return;
  }
  Waiting.push_back(std::move(Fn));
  if (ZvBusy())
    DebugPrint("Zv4: waits for \"%s\" to end\n", What.c_str());
  else
    PostDrain();
}

void ZvRequestStop() {
  if (!ZvBusy()) return;
  StopAsked = true;
  DebugPrint("Zv4: \"%s\" is asked to stop\n", What.c_str());
}

bool ZvStopRequested() { return StopAsked; }

void ZvStopWorkThen(std::function<void()> Then) {
  ZvRequestStop();
  Waiting.clear();
  Waiting.push_back(std::move(Then));
  Ending = true;
  // If work runs, the end of its outermost scope posts the drain instead.
  if (!ZvBusy()) PostDrain();
}

bool ZvLongWorkShouldStop() {
  // On the host's own clock: a target's time notes never keep events (a stop request among
  // them) from running.
  const uint32_t now = HostTickMs();
  // The unsigned difference survives the counter's wrap: 10 - 0xFFFFFFF0 is 26.
  if (now - LastEvents >= 50 && QCoreApplication::instance()) {
    // Set before events run, so a nested call doesn't process them again at once.
    LastEvents = now;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  return StopAsked;
}

void ResetLongWorkForTest() {
  Ending = false;
  Waiting.clear();
  StopAsked = false;
  DrainPosted = false;
}
