#include "ZvQcaSpiMap.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Clock.h"
#include "Sdb.h"
#include "TargetAccess.h"
#include "TargetMemory.h"
#include "ZvFlashMonitor.h"
#include "ZvFlashTypes.h"
#include "ZvHelpers.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "XtensaModule.h"

namespace {

// The identification record the probe answers (little-endian).
struct QcaIdentity {
  uint16_t Maker, Device;
  uint32_t TotalSize, MinSector, MaxSector;
};

QcaIdentity OpenQca(bool* Ok) {
  const uint32_t init = XocdAccess.QcaCtlSpi(1, 0, 0, nullptr, 0);
  zvclock::SleepMs(10);
  uint8_t reply[16] = {};
  const uint32_t identify = XocdAccess.QcaCtlSpi(2, 0, 0, reply, 16);
  QcaIdentity id{};
  id.Maker = uint16_t(reply[0] | reply[1] << 8);
  id.Device = uint16_t(reply[2] | reply[3] << 8);
  std::memcpy(&id.TotalSize, reply + 4, 4);
  std::memcpy(&id.MinSector, reply + 8, 4);
  std::memcpy(&id.MaxSector, reply + 12, 4);
  *Ok = init == 0 && identify == 0;
  return id;
}

std::string LocationText(const TargetAddress& A) {
  char text[40];
  const SdbLocation loc(A.Space, A.Address);
  SdbFormatLocation(text, &loc, false);
  return text;
}

}  // namespace

bool ZvQCAxxxxIntMap::Control(uint32_t Code, MapGeometry* Geometry, FlashIdentity* Extra) {
  if (Code != MapOpen) return true;  // the probe's own flash commands leave nothing to close
  bool ok = false;
  const QcaIdentity id = OpenQca(&ok);
  if (Geometry) {
    Geometry->Size = id.TotalSize;
    Geometry->MinSector = id.MinSector;
    Geometry->MaxSector = id.MaxSector;
  }
  if (Extra) {
    Extra->Maker = id.Maker;
    Extra->Device = id.Device;
    Extra->TotalSize = id.TotalSize;
    Extra->MinSector = id.MinSector;
    Extra->MaxSector = id.MaxSector;
  }
  Caps |= MapCapErase64K;
  // The geometry and identity are filled even when the probe failed: the identify report
  // prints what was read; a load stops at an area that did not open.
  return ok;
}

// Every block the range touches is erased, not only the one at Address: the load's erase
// records are one block each, so for them this is the same, but a caller that asks for a
// larger range would otherwise write over flash it believes blank.
bool ZvQCAxxxxIntMap::Erase(int32_t, uint32_t Address, uint32_t Size, uint32_t Flags) {
  const uint32_t block = (Flags & MapErase64K) ? 0x10000 : 4096;
  const uint64_t end = uint64_t(Address) + (Size ? Size : 1);
  bool ok = true;
  for (uint64_t at = Address & ~uint64_t(block - 1); at < end; at += block)
    if (XocdAccess.QcaCtlSpi(3, uint32_t(at), block, nullptr, 0) != 0) ok = false;
  return ok;
}

ReadVerdict ZvQCAxxxxIntMap::Read(int32_t, uint32_t Address, void* Buffer, uint32_t Length) {
  if (XocdAccess.QcaReadSpi(Address, Buffer, Length) == 0) return true;
  // Which of the bytes came before the read failed is not known: none is taken for data.
  std::memset(Buffer, kUnreadableFill, Length);
  return false;
}

bool ZvQCAxxxxIntMap::Write(int32_t, uint32_t Address, const void* Data, uint32_t Length,
                            uint32_t) {
  return XocdAccess.QcaWriteSpi(Address, Data, Length) == 0;
}

bool IsQcaTarget() { return XtensaTargetKind.Kind == kXtensaQca401x; }

void GetQcaRamRange(TargetAddress* Start, TargetAddress* End) {
  *Start = {1, 0x420000};
  *End = {1, 0x4FFFFF};
}

void IdentifyQcaFlash(ZvMap* Area) {
  MapGeometry geometry{};
  FlashIdentity id{};
  if (!Area->Control(MapOpen, &geometry, &id)) ZvPrint("QCAxxxx SPI flash init failed.\n");
  const std::string start = LocationText(Area->Start), end = LocationText(Area->End);
  ZvPrint("Area %s..%s:\n", start.c_str(), end.c_str());
  ZvPrint("  Manufacturer: %02X (%s)\n", id.Maker, GetFlashMakerName(id.Maker));
  ZvPrint("  Device ID...: %04X\n", id.Device);
  ZvPrint("Total size: %X (%s)\n", id.TotalSize, FormatSize(id.TotalSize).c_str());
  const uint64_t setup = uint64_t(Area->End.Address) - Area->Start.Address + 1;  // 2^32: the whole space
  if (id.TotalSize != 0 && id.TotalSize != setup) {
    const std::string actualEnd =
        LocationText({Area->Start.Space, Area->Start.Address + id.TotalSize - 1});
    ZvPrint("NOTE: Inaccurate setup:\n");
    ZvPrint("  Setup.: %s..%s (%llX)\n", start.c_str(), end.c_str(), static_cast<unsigned long long>(setup));
    ZvPrint("  Actual: %s..%s (%X)\n", start.c_str(), actualEnd.c_str(), id.TotalSize);
  }
}

bool EraseQcaFlash(ZvMap*, EraseCommand&) {
  ZvPrint("Not implemented for QCAxxxx.\n");
  return false;
}

void CreateXtensaDefaultAreas(uint32_t Kind) {
  if (Kind == kXtensaDa14xxx) {
    MapCreate(MapTypeForbidden, {1, 0x00000000}, {1, 0x2FFFFFFF});
    MapCreate(MapTypeAlign32, {1, 0x30000000}, {1, 0x400FFFFF});
    MapCreate(MapTypeAlign16, {1, 0x40100000}, {1, 0x4FFFFFFF});
    MapCreate(MapTypeAlign32, {1, 0x50000000}, {1, 0x5FFFFFFF});
    MapCreate(MapTypeForbidden, {1, 0x60000000}, {1, 0xFFFFFFFF});
  } else if (Kind == kXtensaQca401x) {
    MapCreate(MapTypeForbidden, {1, 0x000000}, {1, 0x003FFF});
    MapCreate(MapTypeAlign32, {1, 0x120000}, {1, 0xB0FFFF});
    MapCreate(MapTypeForbidden, {1, 0xB10000}, {1, 0xFFFFFFFF});
    MapCreate(MapTypeQcaSpi, {6, 0x000000}, {6, 0x1FFFFF});
  }
}

ZV_COMPONENT(QcaSpiFlash, kLayerMaps) {
  MapSetBuilder(MapTypeQcaSpi, [](uint32_t Type, TargetAddress Start, TargetAddress End,
                                  TargetAddress) -> ZvMap* {
    return new ZvQCAxxxxIntMap(Type, Start, End);
  });
  SetFlashCommandHandlers(MapTypeQcaSpi, IdentifyQcaFlash, EraseQcaFlash);
  XtensaCreateDefaultAreas = CreateXtensaDefaultAreas;
}
