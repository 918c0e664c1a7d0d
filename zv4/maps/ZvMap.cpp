/*
 * Keeps the registry of typed target memory areas and supplies the default behaviour an area has
 * for reads, writes, erases and checks. A new area passes from MapCreateEx through a builder,
 * either installed or built in, to MapInsert, which registers it only when MapRefusal finds
 * nothing against it. Reasons travel beside the plain false or null results: LastRefusal for the
 * latest creation, FirstMapFailure for the first failed step since it was cleared. InstallMapSeams
 * connects the registry to the configuration code, first taking over the areas configured before
 * that.
 */
#include "ZvMap.h"

#include <cstring>

#include "DebugMonitor.h"
#include "SwdModule.h"
#include "TargetSteps.h"
#include "TargetMemory.h"
#include "TargetSeams.h"
#include "ZvConfigSeams.h"
#include "ZvFlashMonitor.h"
#include "ZvFlashTypes.h"
#include "ZvHelpers.h"
#include "Sdb.h"
#include "ZvMonMaps.h"
#include "ZvPrint.h"
#include "ZvSoc.h"

// Order matters: MapFindAt returns the first suitable area in this list, and MapRefusal names the
// first flash area that overlaps.
MapRegistryList MapRegistry;

namespace {
std::string FirstMapFailure;
}  // namespace
// The pointer refers into FirstMapFailure, so it must be used or copied before the next
// FailMapStep or ClearMapFailure.
const char* MapFailure() { return FirstMapFailure.c_str(); }
// Returns false in every case, so a failing step can end with "return FailMapStep(...)". Only the
// first reason is kept, because later failures often just follow from it; ClearMapFailure has to
// run before a new operation for its own reason to be stored.
bool FailMapStep(const std::string& Reason) {
  if (FirstMapFailure.empty()) FirstMapFailure = Reason;
  return false;
}
void ClearMapFailure() { FirstMapFailure.clear(); }

namespace {
// Indexed by the type number, so the order must match the MapType values. A type added without a
// name here would leave a null pointer at the end of the table.
constexpr const char* kTypeNames[MapTypeCount] = {
    "None",
    "16-bit alignment",
    "32-bit alignment",
    "General external flash",
    "LMX510x internal flash",
    "LMX510x external flash",
    "SC144xx internal flash",
    "SC144xx external flash",
    "SC144xx ROM device",
    "SC144xx SPI flash",
    "Infineon RAM master, banked",
    "Infineon RAM master, linear",
    "Infineon NMI firmware",
    "Infineon DECT DSP",
    "Infineon Application DSP",
    "Forbidden",
    "Debug Monitor",
    "EFM32 internal flash",
    "Remapping",
    "DA14xxx SPI flash",
    "MIPS DDR2 RAM",
    "MIPS SPI flash",
    "8-bit alignment",
    "K2X FTFE flash",
    "K2X FTFA flash",
    "nRF5x flash",
    "DA1458x RAM",
    "QCAxxxx SPI flash",
    "CY4xxx internal flash",
    "CY4xxx meta data",
    "DA1469x SPI flash",
};

// Builders installed through MapSetBuilder; a null entry means BuiltInBuilder decides.
MapBuilder Builders[MapTypeCount] = {};

// Drops the offset argument, which is there only so that the function fits MapBuilder; BuildReMap
// is the one that passes it on.
template <typename T>
ZvMap* Build(uint32_t Type, TargetAddress Start, TargetAddress End, TargetAddress) {
  return new T(Type, Start, End);
}

ZvMap* BuildReMap(uint32_t Type, TargetAddress Start, TargetAddress End, TargetAddress Offset) {
  return new ZvReMap(Type, Start, End, Offset);
}

// The class each type builds when no chip support installed its own.
MapBuilder BuiltInBuilder(uint32_t Type) {
  switch (Type) {
    case MapTypeAlign16:
    case MapTypeAlign32:
    case MapTypeSc144xxRom:
    case MapTypeAlign8:
      return Build<ZvMap>;
    case MapTypeGenFlash:
      return Build<ZvGenFlashMap>;
    case MapTypeLmx510xExt:
    case MapTypeSc144xxExt:
      return Build<ZvMonFlashMap>;
    case MapTypeForbidden:
      return Build<ZvForbiddenMap>;
    case MapTypeDebugMonitor:
      return Build<ZvDbgMonMap>;
    case MapTypeEfm32Int:
      return Build<ZvEFM32IntMap>;
    case MapTypeRemap:
      return BuildReMap;
    case MapTypeDa14xxxSpi:
      return Build<ZvDa14xxxSpiMap>;
    case MapTypeMipsSpi:
      return Build<ZvSc144xxMipsSpiMap>;
    case MapTypeK2xFtfe:
    case MapTypeK2xFtfa:
      return Build<ZvK2xIntMap>;
    case MapTypeNrf5x:
      return Build<ZvNRf5xIntMap>;
    case MapTypeDa1469xSpi:
      return Build<ZvDa1469xSpiMap>;
    case MapTypeLmx510xInt:
    case MapTypeSc144xxInt:
    case MapTypeSc144xxSpi:
    case MapTypeMipsDdr2:
    case MapTypeDa1458xRam:
    case MapTypeQcaSpi:
    case MapTypeCy4xxxInt:
    case MapTypeCy4xxxMeta:
      return Build<ZvUnsupportedMap>;
    default:
      return nullptr;  // 0, 10 to 14
  }
}
}  // namespace

// A number outside the table gives an empty string and not null, so the result can go straight
// into a std::string or a "%s".
const char* MapTypeName(uint32_t Type) { return Type < MapTypeCount ? kTypeNames[Type] : ""; }

// ---- ZvMap ---------------------------------------------------------------------------

ZvMap::ZvMap(uint32_t Type_, TargetAddress Start_, TargetAddress End_) {
  Type = Type_;
  Start = Start_;
  End = End_;
}

ZvMap::~ZvMap() = default;

bool ZvMap::Contains(int32_t Space, uint32_t Address) const {
  return AreaHolds(*this, Space, Address);
}

// Succeeds without doing anything: a plain area needs no opening or closing, and callers can treat
// it like a flash area.
bool ZvMap::Control(uint32_t, MapGeometry*, FlashIdentity*) { return true; }

void ZvMap::Progress(uint32_t, uint32_t) {}

// Reports success because plain memory can be overwritten without an erase.
bool ZvMap::Erase(int32_t, uint32_t, uint32_t, uint32_t) { return true; }

ReadVerdict ZvMap::Read(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) {
  // Filled before the read so that bytes the target does not deliver hold a known pattern and not
  // whatever the caller's buffer held.
  std::memset(Buffer, kUnreadableFill, Length);
  return ReadTargetMemoryRaw(Space, Address, Buffer, Length);
}

bool ZvMap::Write(int32_t Space, uint32_t Address, const void* Data, uint32_t Length,
                  uint32_t Flags) {
  // Plain memory cannot expand a compressed block: writing the stream as it is would
  // leave wrong bytes behind.
  if (Flags & MapWriteCompressed) return false;
  return WriteTargetMemoryRaw(Space, Address, Data, Length);
}

ReadVerdict ZvMap::Check(int32_t Space, uint32_t Address, uint32_t Length, uint32_t* Crc) {
  return ReadBackCrc(Space, Address, Length, Crc);
}

// On false *Crc is left untouched, so the caller must test the result before using it.
bool ReadBackCrc(int32_t Space, uint32_t Address, uint32_t Length, uint32_t* Crc) {
  if (Length > kMaxCheckLength) return false;
  // Static, so one buffer serves all calls: the function must not be entered again while a call is
  // running. The length test above keeps the read inside it.
  static uint8_t buffer[kMaxCheckLength];
  // Bytes that could not be read give no check value: their fill is no data.
  if (!ReadTargetMemoryChecked(Space, Address, buffer, Length)) return false;
  *Crc = Crc32(buffer, Length);
  return true;
}

// ---- ZvForbiddenMap, ZvReMap, ZvDbgMonMap, ZvUnsupportedMap ------------------------------

ReadVerdict ZvForbiddenMap::Read(int32_t, uint32_t, void* Buffer, uint32_t Length) {
  // The target is never accessed; the caller gets a full buffer of the fill pattern together with
  // the failure.
  std::memset(Buffer, kMonitorUnreachableFill, Length);
  return false;
}

bool ZvForbiddenMap::Write(int32_t, uint32_t, const void*, uint32_t, uint32_t) { return false; }

ZvReMap::ZvReMap(uint32_t Type_, TargetAddress Start_, TargetAddress End_, TargetAddress Offset_)
    : ZvMap(Type_, Start_, End_) {
  Offset = Offset_;
}

ReadVerdict ZvReMap::Read(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) {
  std::memset(Buffer, kUnreadableFill, Length);
  // Only the address part of Offset is applied; the space stays the caller's. The sum wraps at 32
  // bits, so a large offset maps downwards: address 10000000 with offset F8000000 reads 08000000.
  return ReadTargetMemoryRaw(Space, Address + Offset.Address, Buffer, Length);
}

bool ZvReMap::Write(int32_t Space, uint32_t Address, const void* Data, uint32_t Length,
                    uint32_t Flags) {
  if (Flags & MapWriteCompressed) return false;
  return WriteTargetMemoryRaw(Space, Address + Offset.Address, Data, Length);
}

ReadVerdict ZvDbgMonMap::Read(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) {
  return DebugMonitorMapRead(Space, Address, Buffer, Length);
}

bool ZvDbgMonMap::Write(int32_t Space, uint32_t Address, const void* Data, uint32_t Length,
                        uint32_t Flags) {
  return DebugMonitorMapWrite(Space, Address, Data, Length, Flags);
}

bool ZvUnsupportedMap::Control(uint32_t Code, MapGeometry*, FlashIdentity*) {
  // Only opening prints the message, so the other control codes fail silently and the user sees
  // one line per attempt to open.
  if (Code != MapOpen) return false;
  ZvPrint("%s: not supported in this build.\n", MapTypeName(Type));
  return false;
}

bool ZvUnsupportedMap::Erase(int32_t, uint32_t, uint32_t, uint32_t) { return false; }

bool ZvUnsupportedMap::Write(int32_t, uint32_t, const void*, uint32_t, uint32_t) {
  return false;
}

// ---- the registry --------------------------------------------------------------------

void MapSetBuilder(uint32_t Type, MapBuilder Builder) {
  // Takes effect for areas created afterwards; those already registered keep their class. A null
  // Builder brings back the built-in choice.
  if (Type < MapTypeCount) Builders[Type] = Builder;
}

// Decides which areas MapRefusal tests for overlap. A flash type missing from this list could be
// laid over another flash area without a refusal.
bool MapIsFlash(uint32_t Type) {
  switch (Type) {
    case MapTypeGenFlash:
    case MapTypeLmx510xInt:
    case MapTypeLmx510xExt:
    case MapTypeSc144xxInt:
    case MapTypeSc144xxExt:
    case MapTypeSc144xxSpi:
    case MapTypeEfm32Int:
    case MapTypeDa14xxxSpi:
    case MapTypeMipsSpi:
    case MapTypeK2xFtfe:
    case MapTypeK2xFtfa:
    case MapTypeNrf5x:
    case MapTypeQcaSpi:
    case MapTypeCy4xxxInt:
    case MapTypeCy4xxxMeta:
    case MapTypeDa1469xSpi:
      return true;
    default:
      return false;
  }
}

namespace {
std::string LastRefusal;

std::string LocationText(const TargetAddress& At) {
  return SdbLocation(At.Space, At.Address).Text(true);
}
std::string RangeText(const TargetAddress& Start, const TargetAddress& End) {
  return LocationText(Start) + ".." + LocationText(End);
}
// Later and Earlier return references to their arguments, so the result must not outlive them.
const TargetAddress& Later(const TargetAddress& A, const TargetAddress& B) {
  return AddressBefore(A, B) ? B : A;
}
const TargetAddress& Earlier(const TargetAddress& A, const TargetAddress& B) {
  return AddressBefore(A, B) ? A : B;
}
}  // namespace

// An empty result means the area is acceptable. Replaced, when given, is left out of the overlap
// test, so an area about to be changed does not collide with its own old range.
std::string MapRefusal(uint32_t Type, TargetAddress Start, TargetAddress End, const ZvMap* Replaced) {
  if (Start.Space != End.Space)
    return std::string(MapTypeName(Type)) + " " + RangeText(Start, End) + " starts in one memory space and ends in another";
  if (AddressBefore(End, Start))
    return std::string(MapTypeName(Type)) + " " + RangeText(Start, End) + " ends before it starts";
  // Areas that are not flash may overlap anything, including flash; MapFindAt settles which one
  // answers.
  if (!MapIsFlash(Type)) return "";
  for (const ZvMap* map : MapRegistry) {
    if (map == Replaced || !MapIsFlash(map->Type)) continue;
    // Inclusive ends compared as locations: no size is formed, so nothing wraps at the
    // top of a space.
    if (AddressBefore(End, map->Start) || AddressBefore(map->End, Start)) continue;
    // The shared range runs from the later start to the earlier end: 0..FFFF against 8000..17FFF
    // reports 8000..FFFF. Neighbours such as 0..FFFF and 10000..1FFFF were skipped above, since
    // one ends before the other starts.
    return std::string(MapTypeName(Type)) + " " + RangeText(Start, End) + " overlaps " +
           MapTypeName(map->Type) + " " + RangeText(map->Start, map->End) + " at " +
           RangeText(Later(Start, map->Start), Earlier(End, map->End)) +
           " (two flash areas cannot share bytes)";
  }
  return "";
}

const std::string& MapRefusalText() { return LastRefusal; }

// Takes ownership of Map at once: a refused area is deleted here, so the caller may only go on
// with the returned pointer.
ZvMap* MapInsert(ZvMap* Map) {
  LastRefusal = MapRefusal(Map->Type, Map->Start, Map->End);
  if (!LastRefusal.empty()) {
    delete Map;
    return nullptr;
  }
  AddTargetArea(Map);
  return Map;
}

ZvMap* MapCreateEx(uint32_t Type, TargetAddress Start, TargetAddress End,
                   TargetAddress Offset) {
  // Cleared first so that a null result can be told apart: with an empty text the type has no
  // class, otherwise the text says why the range was refused.
  LastRefusal.clear();
  if (Type >= MapTypeCount) return nullptr;
  MapBuilder build = Builders[Type] ? Builders[Type] : BuiltInBuilder(Type);
  if (!build) return nullptr;
  // The offset is zeroed for every type but the remapping one, whatever the caller passed.
  // MapInsert reads the new object without a null test, so a builder must return one.
  return MapInsert(build(Type, Start, End, Type == MapTypeRemap ? Offset : TargetAddress{0, 0}));
}

ZvMap* MapCreate(uint32_t Type, TargetAddress Start, TargetAddress End) {
  return MapCreateEx(Type, Start, End, {0, 0});
}

MapPosition MapDelete(MapPosition Position) {
  return MapPosition(DeleteTargetArea(Position.InAreas()));
}

bool MapDelete(ZvMap* Map) {
  for (auto it = MapRegistry.begin(); it != MapRegistry.end(); ++it)
    if (*it == Map) {
      // Deleting inside the loop works only because the function returns right after it; the
      // iterator must not be advanced once its entry is gone.
      MapDelete(it);
      return true;
    }
  return false;
}

ZvMap* MapFindByType(uint32_t Type) {
  return static_cast<ZvMap*>(FindTargetAreaOfType(Type));
}

// An area that serves bytes wins over an alignment area even when it comes later in the list. The
// first alignment area is returned only if no other holds the address, and null if none does.
ZvMap* MapFindAt(int32_t Space, uint32_t Address) {
  ZvMap* alignment = nullptr;
  for (ZvMap* map : MapRegistry) {
    if (!map->Contains(Space, Address)) continue;
    if (AreaServesBytes(*map)) return map;
    if (!alignment) alignment = map;
  }
  return alignment;
}

void MapDeleteAll() { ClearTargetAreas(); }

// ---- seams ---------------------------------------------------------------------------

namespace {
TargetAddress FromPair(const LocationPair* Pair) {
  return Pair ? TargetAddress{int32_t(Pair->Kind), Pair->Value} : TargetAddress{0, 0};
}
LocationPair ToPair(const TargetAddress& A) { return LocationPair{uint32_t(A.Space), A.Address}; }

bool ConfigCreate(uint32_t Type, const LocationPair* Start, const LocationPair* End,
                  const LocationPair* Offset) {
  return MapCreateEx(Type, FromPair(Start), FromPair(End), FromPair(Offset)) != nullptr;
}

// Builds a fresh list of copies, so the caller can create or delete areas while walking it.
std::vector<ConfigMapArea> ConfigList() {
  std::vector<ConfigMapArea> out;
  for (const ZvMap* map : MapRegistry)
    out.push_back({map->Type, ToPair(map->Start), ToPair(map->End), ToPair(map->Offset)});
  return out;
}
}  // namespace

void InstallMapSeams() {
  // Must come before the hooks are replaced: ListMaps still gives the areas held by the previous
  // owner, and these are created again in the registry. On a second call the test skips this, as
  // ListMaps would then return the registry itself, whose flash areas would be refused as
  // overlapping themselves and whose other areas would be doubled.
  if (ConfigHooks.MapCreateEx != ConfigCreate) {
    for (const ConfigMapArea& area : ConfigHooks.ListMaps())
      if (!ConfigCreate(area.Type, &area.Start, &area.End, &area.Offset) && !MapRefusalText().empty())
        ZvPrint("WARNING: %s; the area is ignored.\n", MapRefusalText().c_str());
  }
  ConfigHooks.MapCreateEx = ConfigCreate;
  ConfigHooks.ListMaps = ConfigList;
  ConfigHooks.MapRefusal = [] { return MapRefusalText(); };
  // The reset into debug mode runs the detected family's steps around the reset.
  BeforeDebugReset.Set([](int Mode) { SocHooks.PrepareDebugReset(Mode); });
  // Both reset steps look into SocHooks when the reset runs, not when they are installed here, so
  // a family detected later is still honoured.
  AfterDebugReset.Set([](int Mode) { SocHooks.FinishDebugReset(Mode); });
  // The SWD and Cortex-M modules ask for the detected family's chip number.
  SwdChips.ChipOf = [](uint32_t Family, bool Force) { return SocChip(Family, Force); };
}
