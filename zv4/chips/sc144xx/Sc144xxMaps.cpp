/*
 * Starts, configures and identifies through the flash monitor, in that order; the first failure
 * returns false with the sizes in Geometry unset, though WriteChunk may have changed.
 */
#include "Sc144xxMaps.h"

#include <cstdarg>
#include <cstdio>

#include "ZvFlashMonitor.h"

bool OpenSc144xxMonitorArea(ZvMap* Area, MapGeometry* Geometry, uint8_t Mode, bool TakeSize) {
  FlashIdentity id{};
  if (!ZvMonStart(Area, &Geometry->WriteChunk) || !ZvMonConfigure(Area->Start.Space, Area->Start.Address, Mode, 0) ||
      !ZvMonIdentify(&id, nullptr, nullptr))
    return false;
  if (TakeSize) Geometry->Size = id.TotalSize;
  Geometry->MinSector = id.MinSector;
  Geometry->MaxSector = id.MaxSector;
  return true;
}

