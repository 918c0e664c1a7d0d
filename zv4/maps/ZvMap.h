#pragma once
// Memory areas: the target's address spaces divided into areas, each an object of the
// class family rooted in ZvMap that knows one kind of memory (plain RAM, a flash device
// programmed from the host or by a flash monitor, a forbidden range, a remapped window)
// and offers the same operations for it. All areas live in the memory layer's ordered list
// of areas (TargetAreas), ordered by Start (space as a signed number, then address); areas
// with an equal Start keep their order of creation. The list owns its areas; MapRegistry
// walks it as ZvMaps.
//
// The memory access layer (ReadTargetMemory, WriteTargetMemoryEx) routes accesses through
// that list; the project configuration reaches the areas through ConfigHooks, filled by
// InstallMapSeams. GUI thread only; nothing here locks.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "TargetAreas.h"
#include "TargetTypes.h"

// A location in one of the target's memory spaces (space 0: no memory, 1: the CPU's main
// space, 6: SPI flash, 14: the loaded program images).
using TargetAddress = CpuLocation;

// Space compared as a signed number, then Address as an unsigned number.
inline bool AddressBefore(const TargetAddress& A, const TargetAddress& B) {
  return LocationBefore(A, B);
}

struct FlashIdentity;

// What Control(MapOpen) reports about the device behind an area; zeroed by the caller.
struct MapGeometry {
  uint32_t Size;        // bytes of the device; 0 when not reported
  uint32_t MinSector;   // smallest erase unit; 0 when not reported
  uint32_t MaxSector;   // largest erase unit
  uint32_t WriteChunk;  // largest Write; 0 = not limited by the area
};

// The Code argument of Control.
enum MapControlCode : uint32_t {
  MapOpen = 0,
  MapEraseBegin = 3,
  MapEraseEnd = 4,
  MapWriteBegin = 5,
  MapWriteEnd = 6,
  MapVerifyCrcBegin = 7,
  MapVerifyBytesBegin = 8,
  MapDone = 10,
  MapAborted = 11,
};

// Caps bits and the matching Flags bits of Write and Erase.
constexpr uint32_t MapCapCompressedWrite = 0x1;
constexpr uint32_t MapCapErase64K = 0x2;
constexpr uint32_t MapWriteCompressed = 0x1;  // Write Flags: Data is an LZF stream
constexpr uint32_t MapErase64K = 0x2;         // Erase Flags: 64 KB blocks

// The type codes.
enum MapType : uint32_t {
  MapTypeNone = 0,
  MapTypeAlign16 = 1,
  MapTypeAlign32 = 2,
  MapTypeGenFlash = 3,
  MapTypeLmx510xInt = 4,
  MapTypeLmx510xExt = 5,
  MapTypeSc144xxInt = 6,
  MapTypeSc144xxExt = 7,
  MapTypeSc144xxRom = 8,
  MapTypeSc144xxSpi = 9,
  MapTypeInfineonBanked = 10,
  MapTypeInfineonLinear = 11,
  MapTypeInfineonNmi = 12,
  MapTypeInfineonDect = 13,
  MapTypeInfineonAppDsp = 14,
  MapTypeForbidden = 15,
  MapTypeDebugMonitor = 16,
  MapTypeEfm32Int = 17,
  MapTypeRemap = 18,
  MapTypeDa14xxxSpi = 19,
  MapTypeMipsDdr2 = 20,
  MapTypeMipsSpi = 21,
  MapTypeAlign8 = 22,
  MapTypeK2xFtfe = 23,
  MapTypeK2xFtfa = 24,
  MapTypeNrf5x = 25,
  MapTypeDa1458xRam = 26,
  MapTypeQcaSpi = 27,
  MapTypeCy4xxxInt = 28,
  MapTypeCy4xxxMeta = 29,
  MapTypeDa1469xSpi = 30,
  MapTypeCount = 31,
};

// The display name of a type ("None" ... "DA1469x SPI flash"); "" above 30.
const char* MapTypeName(uint32_t Type);

// The base area: plain memory. Start, End (inclusive) and Type are the TargetMap fields.
class ZvMap : public TargetMap {
 public:
  ZvMap(uint32_t Type, TargetAddress Start, TargetAddress End);
  ~ZvMap() override;

  TargetAddress Offset{0, 0};  // only ZvReMap uses it
  uint32_t Caps = 0;           // MapCap* bits, set by Control(MapOpen) of monitor areas

  // True when Start <= (Space, Address) <= End.
  bool Contains(int32_t Space, uint32_t Address) const;

  // Base: true for every code, Geometry untouched. Extra is only read by the QCA area.
  // Every code's answer is its verdict: MapOpen true once the device is ready; the phase
  // ends (MapEraseEnd, MapWriteEnd) and MapDone true only when every step they take (the
  // last commands' ends, a controller put back, a programmed mark written, the monitor
  // stopped) was confirmed; a step that failed names itself with FailMapStep.
  virtual bool Control(uint32_t Code, MapGeometry* Geometry, FlashIdentity* Extra);
  // Phase: the step's control code (1, 3, 5, 7 or 8); Format: the file's SdbFormat.
  virtual void Progress(uint32_t Phase, uint32_t Format);
  // Base: true, nothing done (RAM needs no erase).
  virtual bool Erase(int32_t Space, uint32_t Address, uint32_t Size, uint32_t Flags);
  // Base: the raw read at the same place. Fills all Length bytes. Every area's Read keeps
  // one rule: true only when every byte was read; when any was not (nothing answered, a
  // time-out, a monitor command that did not end well, a reply that could not be read) it
  // answers false and the bytes it cannot vouch for hold the fill (0xEE, or 0xBB where the
  // debug monitor cannot reach).
  ReadVerdict Read(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) override;
  // Base: the raw write; its result.
  bool Write(int32_t Space, uint32_t Address, const void* Data, uint32_t Length,
             uint32_t Flags) override;
  // The CRC-32 of Length bytes (reflected 0xEDB88320, start 0xFFFFFFFF, no final
  // inversion). Base: read back through the mapped read (ReadBackCrc). False: no value.
  virtual ReadVerdict Check(int32_t Space, uint32_t Address, uint32_t Length, uint32_t* Crc);
};

// Type 15: reads give 0xBB and touch nothing; writes are refused.
class ZvForbiddenMap : public ZvMap {
 public:
  using ZvMap::ZvMap;
  ReadVerdict Read(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) override;
  bool Write(int32_t Space, uint32_t Address, const void* Data, uint32_t Length,
             uint32_t Flags) override;
};

// Type 18: accesses go raw to Address + Offset.Address (32-bit wrap), same space.
class ZvReMap : public ZvMap {
 public:
  ZvReMap(uint32_t Type, TargetAddress Start, TargetAddress End, TargetAddress Offset);
  ReadVerdict Read(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) override;
  bool Write(int32_t Space, uint32_t Address, const void* Data, uint32_t Length,
             uint32_t Flags) override;
};

// Type 16: through the target-resident debug monitor while the CPU runs.
class ZvDbgMonMap : public ZvMap {
 public:
  using ZvMap::ZvMap;
  ReadVerdict Read(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) override;
  bool Write(int32_t Space, uint32_t Address, const void* Data, uint32_t Length,
             uint32_t Flags) override;
};

// A type whose class is not part of this build (its chip support is not there): it is
// kept (so a project keeps its layout), reads raw, refuses writes and erases, and its
// Control(MapOpen) fails with "%s: not supported in this build." so a load stops.
class ZvUnsupportedMap : public ZvMap {
 public:
  using ZvMap::ZvMap;
  bool Control(uint32_t Code, MapGeometry* Geometry, FlashIdentity* Extra) override;
  bool Erase(int32_t Space, uint32_t Address, uint32_t Size, uint32_t Flags) override;
  bool Write(int32_t Space, uint32_t Address, const void* Data, uint32_t Length,
             uint32_t Flags) override;
};

// ---- the registry --------------------------------------------------------------------

// A place in the registry. Positions stay valid while other areas are created or deleted.
class MapPosition {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = ZvMap*;
  using difference_type = std::ptrdiff_t;
  using pointer = ZvMap**;
  using reference = ZvMap*;

  MapPosition() = default;
  explicit MapPosition(TargetAreaPosition Area) : Area(Area) {}
  // Every area in the list comes from MapInsert: all are ZvMaps.
  ZvMap* operator*() const { return static_cast<ZvMap*>(*Area); }
  MapPosition& operator++() {
    ++Area;
    return *this;
  }
  MapPosition operator++(int) {
    MapPosition before = *this;
    ++Area;
    return before;
  }
  bool operator==(const MapPosition& Other) const { return Area == Other.Area; }
  bool operator!=(const MapPosition& Other) const { return Area != Other.Area; }
  TargetAreaPosition InAreas() const { return Area; }

 private:
  TargetAreaPosition Area;
};

// The areas of TargetAreas as ZvMaps, in their order.
class MapRegistryList {
 public:
  using iterator = MapPosition;
  using const_iterator = MapPosition;
  MapPosition begin() const { return MapPosition(TargetAreas.begin()); }
  MapPosition end() const { return MapPosition(TargetAreas.end()); }
  bool empty() const { return TargetAreas.empty(); }
  size_t size() const { return TargetAreas.size(); }
};
extern MapRegistryList MapRegistry;

// The reason of the first area step that failed since ClearMapFailure (a closing step's:
// what it left undone), for the load's verdict; empty when none said one. FailMapStep keeps
// the first reason and answers false, so that a step can return it.
const char* MapFailure();
bool FailMapStep(const std::string& Reason);
void ClearMapFailure();

// Builds the class of Type with (Type, Start, End) (Offset only for ZvReMap), inserts it
// after every area with an equal Start and returns it; null for types 0, 10 to 14 and
// above 30, and null for an area that MapRefusal refuses (MapRefusalText says why).
ZvMap* MapCreateEx(uint32_t Type, TargetAddress Start, TargetAddress End,
                   TargetAddress Offset);
ZvMap* MapCreate(uint32_t Type, TargetAddress Start, TargetAddress End);
// Inserts an area built elsewhere (chip code); the registry takes it over. An area that
// MapRefusal refuses is deleted and null returned.
ZvMap* MapInsert(ZvMap* Map);

// The map set's own check, made by every way an area comes in (MapInsert: the maps
// dialog, "Zv4.ini", remote control, chip code): one line saying why an area of Type over
// Start..End cannot join the areas of the registry, "" when it can. Replaced: an area that
// the new one is to replace, left out of the comparison.
// - An area that ends before it starts holds nothing; one that starts in one memory space
//   and ends in another has no size.
// - Two flash areas (MapIsFlash) may not share a byte: the load opens both, and the one
//   first in registry order would program the other's bytes with its own device's driver.
//   Any other overlap is allowed (an alignment area over a flash area says how the probe
//   reaches it, the flash area serves its bytes; of other areas the first in registry
//   order serves an access).
std::string MapRefusal(uint32_t Type, TargetAddress Start, TargetAddress End,
                       const ZvMap* Replaced = nullptr);
// Why the last MapCreateEx or MapInsert that returned null refused its area ("" when its
// type builds no class).
const std::string& MapRefusalText();
// The types whose areas erase and program a device of their own: 3 to 7, 9, 17, 19, 21,
// 23 to 25 and 27 to 30.
bool MapIsFlash(uint32_t Type);
// Deletes the area at Position; returns the position after it (walks may go on).
MapPosition MapDelete(MapPosition Position);
// Deletes the area if it is in the registry; false when it is not.
bool MapDelete(ZvMap* Map);
// The first area in registry order of that type, or null.
ZvMap* MapFindByType(uint32_t Type);
// The area that serves (Space, Address): the first in registry order that holds it, where
// an alignment area (which only says how the probe reaches its range) comes after any other
// (AreaServesBytes); null when none holds it.
ZvMap* MapFindAt(int32_t Space, uint32_t Address);
// Deletes every area, first to last.
void MapDeleteAll();

// The class builders by type: chip support installs the classes of its types here;
// MapCreateEx uses them. A null builder restores the built-in class of the type.
using MapBuilder = ZvMap* (*)(uint32_t Type, TargetAddress Start, TargetAddress End,
                              TargetAddress Offset);
void MapSetBuilder(uint32_t Type, MapBuilder Builder);

// Reads Length (at most 16384) bytes through the mapped read and stores their Crc32;
// false when Length is above 16384 (nothing read) or a byte could not be read.
[[nodiscard]] bool ReadBackCrc(int32_t Space, uint32_t Address, uint32_t Length, uint32_t* Crc);
constexpr uint32_t kMaxCheckLength = 16384;

// Puts this module together with the rest of Zv4: TargetSeams (the debug-reset steps of
// the detected SoC family), SwdChips.ChipOf, and ConfigHooks (MapCreateEx, ListMaps) go
// to the registry; areas the configuration hooks held until then move into it. The
// program calls it at start-up; tests that restore the seams call it again.
void InstallMapSeams();
