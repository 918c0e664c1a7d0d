// What the probe library's watcher and virtual-port code need of the library around
// them, for this transport: traces to the debugger output and the monotonic clock.
#include <cstdarg>
#include <cstdio>

#include "Clock.h"
#include "DebugTrace.h"
#include "PvCore.h"

namespace pv {

void Trace(const char* Format, ...) {
  char text[4096];
  va_list args;
  va_start(args, Format);
  vsnprintf(text, sizeof text, Format, args);
  va_end(args);
  DebugOutput(text);
}

uint64_t NowMs() { return zvclock::NowNs() / 1000000; }

void PauseMs(uint32_t Ms) { zvclock::SleepMs(Ms); }

}  // namespace pv
