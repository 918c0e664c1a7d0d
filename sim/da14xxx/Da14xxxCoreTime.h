#pragma once
// The time a chip block sees the executing core's accesses at: the core's own time while
// it executes an instruction (ArchitecturalCore::LagNs), else the target's clock; the
// wait states a block holds an access for; and the core's clock.
#include <cmath>
#include <cstdint>

#include "ArchitecturalCore.h"
#include "CortexTarget.h"
#include "SparseTarget.h"

namespace pvsim {

class Da14xxxCoreTime {
 public:
  explicit Da14xxxCoreTime(SparseTarget* Target) : Target(Target) {}
  uint64_t Now() const {
    const uint64_t now = Target->NowNs();
    const cortexm::ArchitecturalCore* core = Core();
    const int64_t lag = core ? core->LagNs() : 0;
    return lag > 0 ? (uint64_t(lag) > now ? 0 : now - uint64_t(lag)) : now + uint64_t(-lag);
  }
  // Holds the running core's access until Until (the debugger's accesses while it is
  // halted are not held).
  void WaitUntil(uint64_t Until) {
    const uint64_t now = Now();
    cortexm::ArchitecturalCore* core = Core();
    if (core && !core->Halted() && Until > now) core->StallNs(Until - now);
  }
  // The core runs on a clock of Hz from its next instruction on: its cycle in whole
  // picoseconds, rounded up (never faster than the clock).
  void SetCycleHz(double Hz) {
    cortexm::ArchitecturalCore* core = Core();
    if (core && Hz > 0) core->SetPsPerCycle(uint64_t(std::ceil(1e12 / Hz)));
  }

 private:
  // The executing core the target has now (found again when it changes).
  cortexm::ArchitecturalCore* Core() const {
    if (!Cortex) Cortex = dynamic_cast<cortexm::CortexTarget*>(Target);
    if (Cortex && &Cortex->Core() != SeenCore) {
      SeenCore = &Cortex->Core();
      Found = dynamic_cast<cortexm::ArchitecturalCore*>(SeenCore);
    }
    return Found;
  }
  SparseTarget* Target;
  mutable cortexm::CortexTarget* Cortex = nullptr;
  mutable cortexm::CortexCore* SeenCore = nullptr;
  mutable cortexm::ArchitecturalCore* Found = nullptr;
};

}  // namespace pvsim
