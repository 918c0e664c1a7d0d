#pragma once
// The time the chip's blocks live in: the core's own time while it executes code behind the
// virtual clock (an SDI+ target with execution on), else the virtual clock. A flash that
// the core's code programs is busy for its time as the core counts it.
#include <cstdint>

#include "SdiTarget.h"

namespace pvsim {

inline uint64_t BlockTimeNs(const SparseTarget& Target) {
  if (const auto* sdi = dynamic_cast<const SdiTarget*>(&Target)) return sdi->TimeNs();
  return Target.NowNs();
}

}  // namespace pvsim
