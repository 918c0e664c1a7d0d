// Built into the pvsim program: its command line gets the option of the flash-monitor
// chips (a Cortex-M whose flash the monitor model programs).
#include "MonitorChips.h"

namespace {
const bool kMonitorPvsimRegistered = (pvsim::monitor::RegisterMonitorPvsimOptions(), true);
}  // namespace
