#pragma once
// Work on the GUI thread that may let events run while it works: every command of the
// output window, a load. One runs at a time. While one runs (ZvBusy), what would start
// other work - the script player's next line, a remote request, a command started from
// elsewhere - waits for it with ZvWhenIdle; a command typed meanwhile is refused with one
// line. A stop request (SIGTERM, SIGINT) asks the running work to end early; long loops
// ask ZvLongWorkShouldStop between their steps, which also lets events run.
//
// GUI thread only.
#include <functional>
#include <string>

// Marks work as running for its lifetime; nests (the outermost one names the work). When
// the outermost one ends, the work that waited for it runs, in the order it came.
class ZvBusyScope {
 public:
  explicit ZvBusyScope(const std::string& What);
  ~ZvBusyScope();
  ZvBusyScope(const ZvBusyScope&) = delete;
  ZvBusyScope& operator=(const ZvBusyScope&) = delete;
};

// True while work runs; its name ("" when none).
bool ZvBusy();
std::string ZvBusyWhat();

// Runs Fn now when no work runs (and none waits); otherwise once the running work and what
// waited before it have ended, from the event loop.
void ZvWhenIdle(std::function<void()> Fn);

// A stop request: the running work ends early where it can. Cleared when the outermost work
// ends.
void ZvRequestStop();
bool ZvStopRequested();

// The program's end while work runs (SIGTERM): the work is asked to stop, and Then (the
// orderly close) runs once it has ended. What waited for the work is dropped, as is work
// that comes after this call: it never started, and none starts while Zv4 ends.
void ZvStopWorkThen(std::function<void()> Then);

// For the loops of long work, between steps: lets pending events run (user input excluded)
// at most every 50 ms, and true when the work is asked to stop.
bool ZvLongWorkShouldStop();

// Tests: forgets the waiting work and the stop request.
void ResetLongWorkForTest();
