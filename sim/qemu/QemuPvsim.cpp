// Built into the pvsim program: its command line gets the options of the QEMU target.
#include "QemuTarget.h"

namespace {
const bool kQemuPvsimRegistered = (pvsim::qemu::RegisterQemuPvsimOptions(), true);
}  // namespace
