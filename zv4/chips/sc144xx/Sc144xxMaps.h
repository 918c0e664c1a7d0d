#pragma once
// What the chip's flash areas share: the builder through which their classes go into the
// map factory, the open of a monitor-driven area, and printf-style text.
#include <cstdint>
#include <string>

#include "ZvMap.h"
#include "ZvUtility.h"

template <typename T>
ZvMap* BuildSc144xxMap(uint32_t Type, TargetAddress Start, TargetAddress End, TargetAddress) {
  return new T(Type, Start, End);
}

// Starts the flash monitor for Area, configures it (Mode) and asks for the flash's
// identity; the sector sizes (and the total size when TakeSize) go into Geometry. False
// when any step failed.
bool OpenSc144xxMonitorArea(ZvMap* Area, MapGeometry* Geometry, uint8_t Mode, bool TakeSize);

