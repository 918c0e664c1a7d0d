#pragma once
// What the main window's events hand down to the debug and CPU modules, which add to these
// lists from their own folders (GUI thread).
#include <cstdint>

#include "ZvRegistry.h"

struct TargetEventHooks {
  // A failed EJTAG access (1032): the access method and the address.
  ZvHookList<uint32_t, uint32_t> EjtagAccessError;
};
extern TargetEventHooks TargetEvents;
