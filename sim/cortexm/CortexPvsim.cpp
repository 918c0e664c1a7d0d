// Built into the pvsim program: its command line gets the options of the Cortex-M model
// with the scripted core.
#include "CortexTarget.h"

namespace {
const bool kCortexPvsimRegistered = (pvsim::cortexm::RegisterCortexPvsimOptions(), true);
}  // namespace
