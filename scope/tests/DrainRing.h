#pragma once
// Test helper: everything the ring holds, oldest first.
#include <vector>

#include "SampleRing.h"

inline std::vector<scope::SampleRecord> DrainAll(scope::SampleRing& Ring) {
  std::vector<scope::SampleRecord> Out;
  scope::SampleRecord R;
  while (Ring.Pop(&R)) Out.push_back(R);
  return Out;
}
