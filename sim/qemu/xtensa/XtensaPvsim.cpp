// Built into the pvsim program: its command line gets the option of the Xtensa QEMU target.
#include "XtensaQemuTarget.h"

namespace {
const bool kXtensaPvsimRegistered = (pvsim::qemu::RegisterXtensaQemuPvsimOptions(), true);
}  // namespace
