// The memory areas' steps in the main window's start-up and shut-down: the flash types
// are read with the dock windows, the SoC is detected before the target is connected and
// its default areas are created after the CPU module announced itself; the flash types go
// when the window closes.
#include "ZvFlashTypes.h"
#include "ZvRegistry.h"
#include "ZvSoc.h"

ZV_COMPONENT(MapStartup, kLayerMaps) {
  AddStartupStep(kStartupDocks, 30, &LoadFlashTypes);
  AddStartupStep(kStartupPostInit, 10, &SocDetectInit);
  AddStartupStep(kStartupPostInit, 120, &SocCreateDefaultMaps);
  AddStartupStep(kShutdownWindow, 20, &ClearFlashTypes);
}
