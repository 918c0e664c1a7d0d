// What the SC144xx support gives windows of other folders: the RAM test's default range,
// the bus clock of the profiling window, and the OWI clock switched when its setting is
// applied in the setup dialog.
#include "CpuHooks.h"
#include "Lmx510xFlash.h"
#include "Profiling.h"
#include "RamTest.h"
#include "Sc144xxChip.h"
#include "Sc144xxOwiClock.h"
#include "Sc144xxRunState.h"
#include "ZvPropertyTree.h"
#include "ZvRegistry.h"

namespace {

bool CpuRunsNow() { return CpuHooks.CpuIsRunning ? CpuHooks.CpuIsRunning() : CpuHooks.CpuRunning != 0; }

}  // namespace

ZV_COMPONENT(Sc144xxWindowSeams, kLayerViews) {
  RamTestDefaultRange.Add([](TargetAddress* Start, TargetAddress* End) {
    // An LMX510x default: which of the parts answers where, by probing its RAM.
    if (Start->Address == 0xEC000) {
      switch (DetectLmx510xChip()) {
        case 2: Start->Address = 0xE4000, End->Address = 0xE7FFF; break;
        case 3: Start->Address = 0, End->Address = 0x7FFF; break;
        default: break;
      }
    }
    if (const uint32_t chip = GetSc144xxChip(false)) GetSc144xxRamRange(chip, Start, End);
  });
  ProfilingBusClock.Set([] { return double(GetSc144xxSystemClock()); });
  OwiClockApplied.Add([](uint32_t Value) {
    if (Value == 2)
      Sc144xxRunStateChanged(CpuRunsNow());
    else
      SetOwiFrequencySafe();
  });
}
