#pragma once
// The memory areas of the target, as the memory layer routes accesses through them: each
// area covers a range of one or more spaces and has its own read and write (flash, a
// forbidden range, a remapped window ... the classes live in zv4/maps). The areas live
// in one ordered list, by Start (space as a signed number, then address); areas with an
// equal Start keep their order of adding. The list owns its areas.
// GUI thread only; nothing here locks.
#include <cstddef>
#include <cstdint>
#include <list>

#include "TargetTypes.h"

// One memory area as the memory layer sees it.
class TargetMap {
 public:
  virtual ~TargetMap() = default;
  // Inclusive range; positions compare space first, then address.
  CpuLocation Start{0, 0};
  CpuLocation End{0, 0};
  uint32_t Type = 0;  // MapType
  // The bytes of the device behind the area from Start on, once the device told them (an
  // SPI flash smaller than its area); 0 while not known. Past them the area holds nothing:
  // the memory layer reads them as unreadable and writes none, the range check refuses
  // them.
  uint32_t DeviceSize = 0;
  // True when every byte was read; what could not be read holds the area's fill.
  virtual ReadVerdict Read(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) = 0;
  virtual bool Write(int32_t Space, uint32_t Address, const void* Data, uint32_t Length,
                     uint32_t Flags) = 0;
};

// The access width (1: 16 bits, 2: 32 bits, 3: 8 bits) that an alignment area (types 1, 2
// and 22) tells the probe for its range; 0 for every other type.
uint32_t AreaAccessWidth(uint32_t Type);
// Alignment areas only say how the probe reaches their range; as memory they are plain.
// Where one lies over another area (a flash, a forbidden range), that area serves the
// bytes, whichever of the two was made first: accesses and lookups by address pass
// alignment areas by.
inline bool AreaServesBytes(const TargetMap& Area) { return AreaAccessWidth(Area.Type) == 0; }

// Space compared as a signed number, then Address as an unsigned number.
inline bool LocationBefore(const CpuLocation& A, const CpuLocation& B) {
  return A.Space != B.Space ? A.Space < B.Space : A.Address < B.Address;
}
// True when Area->Start <= (Space, Address) <= Area->End.
inline bool AreaHolds(const TargetMap& Area, int32_t Space, uint32_t Address) {
  const CpuLocation at{Space, Address};
  return !LocationBefore(at, Area.Start) && !LocationBefore(Area.End, at);
}

// The last location the area serves: End, or the last byte of its device when that ends
// first.
inline CpuLocation AreaServedEnd(const TargetMap& Area) {
  if (Area.DeviceSize && Area.Start.Space == Area.End.Space &&
      uint64_t(Area.Start.Address) + Area.DeviceSize - 1 < Area.End.Address)
    return {Area.Start.Space, Area.Start.Address + (Area.DeviceSize - 1)};
  return Area.End;
}

// Positions stay valid while other areas are added or deleted.
using TargetAreaPosition = std::list<TargetMap*>::iterator;

class TargetAreaList {
 public:
  using const_iterator = std::list<TargetMap*>::const_iterator;
  TargetAreaPosition begin() { return Areas.begin(); }
  TargetAreaPosition end() { return Areas.end(); }
  const_iterator begin() const { return Areas.begin(); }
  const_iterator end() const { return Areas.end(); }
  bool empty() const { return Areas.empty(); }
  size_t size() const { return Areas.size(); }

 private:
  friend TargetMap* AddTargetArea(TargetMap* Area);
  friend TargetAreaPosition DeleteTargetArea(TargetAreaPosition Position);
  friend void ClearTargetAreas();
  std::list<TargetMap*> Areas;
};
extern TargetAreaList TargetAreas;

// Takes Area over and puts it behind every area whose Start is not behind its own;
// returns Area (null stays null).
TargetMap* AddTargetArea(TargetMap* Area);
// Deletes the area at Position; returns the position after it (walks may go on).
TargetAreaPosition DeleteTargetArea(TargetAreaPosition Position);
// Deletes every area, first to last (also at program exit).
void ClearTargetAreas();
// The first area in order with that type, or null.
TargetMap* FindTargetAreaOfType(uint32_t Type);
