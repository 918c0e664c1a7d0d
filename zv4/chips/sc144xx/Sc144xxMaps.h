#pragma once
// The builder through which the chip's area classes go into the map factory.
#include "ZvMap.h"

template <typename T>
ZvMap* BuildSc144xxMap(uint32_t Type, TargetAddress Start, TargetAddress End, TargetAddress) {
  return new T(Type, Start, End);
}
