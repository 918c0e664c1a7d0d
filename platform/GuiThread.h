#pragma once
// Handing work to the GUI thread (the thread of the Qt application object).
#include <functional>

// True on the GUI thread; also true when no application object exists yet (then the
// calling thread is the only one that can own widgets).
bool IsGuiThread();

// Queues Work to run on the GUI thread in a later turn of its event loop. Callable from
// any thread while the application object exists; without one the work is dropped.
void PostToGuiThread(std::function<void()> Work);

// Runs Work on the GUI thread and returns after it ran (true). On the GUI thread
// itself nothing runs and the result is false: the caller does the work in place.
// A worker must not call this while the GUI thread waits for that worker.
bool RunOnGuiThreadBlocking(const std::function<void()>& Work);
