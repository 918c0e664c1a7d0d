#include "ZvMonMaps.h"

#include <cstring>

#include "TargetMemory.h"

bool ZvMonitorMap::Erase(int32_t Space, uint32_t Address, uint32_t Size, uint32_t Flags) {
  return ZvMonErase(Space, Address, Size, Flags);
}

bool ZvMonitorMap::Write(int32_t Space, uint32_t Address, const void* Data, uint32_t Length,
                         uint32_t Flags) {
  return ZvMonWrite(Space, Address, static_cast<const uint8_t*>(Data), Length, Flags);
}

void ZvMonitorMap::PlanWrite(uint32_t Address, const uint8_t* Data, uint32_t Length) {
  ZvMonPlanNext(Address, Length, Data, Length);  // as ZvMonWrite sends it
}

void ZvMonitorMap::PlanCheck(uint32_t Address, uint32_t Length) {
  ZvMonPlanNext(Address, Length, nullptr, 0);  // as ZvMonCheck sends it
}

ReadVerdict ZvMonitorMap::Check(int32_t Space, uint32_t Address, uint32_t Length, uint32_t* Crc) {
  return ZvMonCheck(Space, Address, Length, Crc);
}

namespace {
// The codes after the open that every monitor-driven area answers alike: a phase's end and
// the load's end are confirmed only when every command the monitor was given was answered
// as done (a monitor another area over the same device stopped already has none left).
bool MonitorControl(uint32_t Code) {
  switch (Code) {
    case MapEraseEnd:
    case MapWriteEnd:
      return !Monitor.Running || ZvMonWaitIdle();
    case MapDone: {
      const bool answered = !Monitor.Running || ZvMonWaitIdle();
      ZvMonStop();
      return answered;
    }
    case MapAborted:
      ZvMonStop();
      return true;
    default:
      return true;
  }
}

void TakeGeometry(const FlashIdentity& Identity, MapGeometry* Geometry) {
  Geometry->Size = Identity.TotalSize;
  Geometry->MinSector = Identity.MinSector;
  Geometry->MaxSector = Identity.MaxSector;
}
}  // namespace

bool ZvIntFlashMap::Control(uint32_t Code, MapGeometry* Geometry, FlashIdentity*) {
  if (Code != MapOpen) return MonitorControl(Code);
  FlashIdentity identity{};
  if (!ZvMonStart(this, &Geometry->WriteChunk)) return false;
  if (!ZvMonIdentify(&identity, nullptr, nullptr)) return false;
  TakeGeometry(identity, Geometry);
  // The internal flash begins at address 0: an area that begins further up (one of two
  // areas over the flash) has the rest of the device from its start.
  if (Start.Address && Start.Address < Geometry->Size) Geometry->Size -= Start.Address;
  // What the monitor row offers (the built images take compressed writes).
  Caps = Monitor.Row ? Monitor.Row->Caps : 0;
  return true;
}

bool ZvSpiFlashMap::Control(uint32_t Code, MapGeometry* Geometry, FlashIdentity*) {
  if (Code != MapOpen) return MonitorControl(Code);
  FlashIdentity identity{};
  if (!ZvMonStart(this, &Geometry->WriteChunk)) return false;
  if (!ZvMonConfigure(Start.Space, Start.Address, 2, 0)) return false;
  if (!ZvMonIdentify(&identity, nullptr, nullptr)) return false;
  TakeGeometry(identity, Geometry);
  // An area is often larger than the flash behind it: from now on it ends where the
  // identified flash does.
  DeviceSize = Geometry->Size;
  Caps = Monitor.Row ? Monitor.Row->Caps : 0;
  return true;
}

ReadVerdict ZvSpiFlashMap::Read(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) {
  uint8_t* out = static_cast<uint8_t*>(Buffer);
  // The monitor reads at most a data area at a time.
  const uint32_t piece = ZvMonDataSize();
  while (Length) {
    const uint32_t n = piece && Length > piece ? piece : Length;
    if (!ZvMonRead(Space, Address, out, n)) {
      std::memset(out, kUnreadableFill, Length);
      return false;
    }
    out += n;
    Address += n;
    Length -= n;
  }
  return true;
}
