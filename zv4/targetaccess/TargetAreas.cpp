/*
 * Keeps the target's memory areas in one sorted list that owns them. Deletion unlinks an area
 * before freeing it, so the area's destructor no longer finds it in the list.
 */
#include "TargetAreas.h"

#include <cstdlib>

TargetAreaList TargetAreas;

namespace {
bool AtExitRegistered = false;
}  // namespace

TargetMap* AddTargetArea(TargetMap* Area) {
  if (!Area) return nullptr;
  // Handlers registered after the list is built run before its destructor, which would drop the
  // pointers without deleting the areas.
  if (!AtExitRegistered) {
    AtExitRegistered = true;
    std::atexit(ClearTargetAreas);
  }
  auto& areas = TargetAreas.Areas;
  // With starts 10, 20 and 30, a new 20 goes in behind the old 20.
  auto it = areas.begin();
  while (it != areas.end() && !LocationBefore(Area->Start, (*it)->Start)) ++it;
  areas.insert(it, Area);
  return Area;
}

TargetAreaPosition DeleteTargetArea(TargetAreaPosition Position) {
  TargetMap* area = *Position;
  auto next = TargetAreas.Areas.erase(Position);
  delete area;
  return next;
}

void ClearTargetAreas() {
  auto& areas = TargetAreas.Areas;
  while (!areas.empty()) {
    TargetMap* area = areas.front();
    areas.pop_front();
    delete area;
  }
}

uint32_t AreaAccessWidth(uint32_t Type) {
  switch (Type) {
    case 1: return 1;   // "16-bit alignment"
    case 2: return 2;   // "32-bit alignment"
    case 22: return 3;  // "8-bit alignment"
    default: return 0;
  }
}

TargetMap* FindTargetAreaOfType(uint32_t Type) {
  for (TargetMap* area : TargetAreas)
    if (area->Type == Type) return area;
  return nullptr;
}
