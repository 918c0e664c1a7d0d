// Default memory areas and crash-dump areas of the SC144xx parts.
#include "Sc144xxDefaultMaps.h"

#include "Sc144xxChip.h"
#include "Sc144xxMips.h"
#include "SaveDumpWindow.h"
#include "TargetAccess.h"
#include "ZvMap.h"
#include "ZvRegistry.h"

namespace {
constexpr uint32_t kSdiAutoFreeze = 0x1;  // debug flags: freeze peripherals while halted

bool AnyOfType(uint32_t Type) { return MapFindByType(Type) != nullptr; }

// End is the last address inside the area, not the one after it, so a size is End - Start + 1, as
// AddSc144xxDumpAreas computes it.
void Create(uint32_t Type, int32_t Space, uint32_t Start, uint32_t End) {
  MapCreate(Type, {Space, Start}, {Space, End});
}

// Gate for CreateSc144xxDefaultMapsFor: a number not listed here, 0 included, gets no areas. A
// number added here without a case of its own in that switch takes the default branch, the SPI
// flash layout.
bool HasDefaultMaps(uint32_t Chip) {
  switch (Chip) {
    case 111: case 241: case 242: case 441: case 442: case 443: case 444: case 446: case 447:
    case 448: case 450: case 452: case 480: case 481: case 482: case 488: case 491:
      return true;
    default:
      return false;
  }
}
}  // namespace

void CreateSc144xxDefaultMapsFor(uint32_t Chip) {
  if (!HasDefaultMaps(Chip)) return;
  // Done ahead of the layout test below, so the setting also reaches a project that brings its own
  // areas. The control is an optional hook and may be null.
  if (SdiAccess.SdiCpuFreezeControl) SdiAccess.SdiCpuFreezeControl((ZvConfig.DebugFlags & kSdiAutoFreeze) ? 1 : 0);
  // One forbidden area is enough to stop here. Since this function creates one itself, a second
  // call leaves the areas as they are.
  if (AnyOfType(MapTypeForbidden)) return;  // the project defines its own layout
  if (ZvMap* Align = MapFindByType(MapTypeAlign16)) MapDelete(Align);
  // Taken before the switch creates anything. A flash area of any of the three types holds back
  // the default one, even if its type is not the one this part would get.
  const bool NoFlash = !AnyOfType(MapTypeSc144xxInt) && !AnyOfType(MapTypeSc144xxExt) && !AnyOfType(MapTypeSc144xxSpi);
  Create(MapTypeForbidden, 1, 0xFF0400, 0xFF07FF);
  switch (Chip) {
    case 450:
      Create(MapTypeAlign16, 1, 0xFF0800, 0x107FFFF);
      if (NoFlash) Create(MapTypeSc144xxExt, 1, 0x20000, 0x11FFFF);
      break;
    case 452:
      if (NoFlash) Create(MapTypeSc144xxSpi, 6, 0, 0x3FFFFF);
      Create(MapTypeDebugMonitor, 1, 0, 0xFFFF);
      break;
    case 480: case 481: case 482:
      Create(MapTypeAlign16, 1, 0xFF0800, 0x104FFFF);
      // 0xF0000..0x18FFFF is 0xA0000 bytes, the ProgramStart and ProgramSize of the SetF layout in
      // Sc144xxFlashLayoutOf.
      if (NoFlash) Create(MapTypeSc144xxInt, 1, 0xF0000, 0x18FFFF);
      break;
    // This part gets no default flash area, even when NoFlash is true.
    case 488:
      Create(MapTypeAlign16, 1, 0xFF0800, 0x104FFFF);
      break;
    default:  // the parts that boot from SPI flash
      Create(MapTypeAlign16, 1, 0xFF0800, 0x104FFFF);
      if (NoFlash) Create(MapTypeSc144xxSpi, 6, 0, 0x3FFFFF);
      break;
  }
}

void CreateSc144xxDefaultMaps() {
  if (ZvConfig.DebugModule != kModuleSdi) return;
  CreateSc144xxDefaultMapsFor(GetSc144xxChip(false));
}

// Here an Align16 area, not a forbidden one, marks a project's own layout. This function creates
// one too, so a second call adds nothing.
void CreateSc144xxMipsDefaultMapsFor(uint32_t Chip) {
  if (!Sc144xxMipsSupported(Chip)) return;
  if (AnyOfType(MapTypeAlign16)) return;  // the project defines its own layout
  Create(MapTypeForbidden, 1, 0xFF400000, 0xFFFFFFFF);
  Create(MapTypeForbidden, 1, 0xE0000000, 0xF1FFFFFF);
  Create(MapTypeForbidden, 1, 0xC0000000, 0xDFFFFFFF);
  Create(MapTypeAlign32, 1, 0xBFE06000, 0xBFE1FFFF);
  Create(MapTypeAlign16, 1, 0xBFE00000, 0xBFE05FFF);
  Create(MapTypeMipsSpi, 6, 0, 0xFFFFFF);
  Create(MapTypeForbidden, 1, 0xAFE00000, 0xAFFFFFFF);
  Create(MapTypeForbidden, 1, 0x9FE00000, 0x9FFFFFFF);
  Create(MapTypeForbidden, 1, 0x8FE00000, 0x8FFFFFFF);
  Create(MapTypeForbidden, 1, 0, 0x7FFFFFFF);
}

void CreateSc144xxMipsDefaultMaps() {
  if (ZvConfig.DebugModule != kModuleEjtag) return;
  CreateSc144xxMipsDefaultMapsFor(GetSc144xxMipsChip(false));
}

void AddSc144xxDumpAreas(std::list<DumpArea>* Areas) {
  AddDumpArea(Areas, "RAM", 0, 0x20000);
  for (ZvMap* Map : MapRegistry) {
    // Example: the default SPI area 0..0x3FFFFF gives Size 0x400000 and is dumped from 0x20000 to
    // 0x41FFFF, because its own addresses count from the start of the flash.
    const uint32_t Size = Map->End.Address - Map->Start.Address + 1;
    if (Map->Type == MapTypeSc144xxInt || Map->Type == MapTypeSc144xxExt)
      AddDumpArea(Areas, "Flash", Map->Start.Address, Size);
    else if (Map->Type == MapTypeSc144xxSpi)  // the SPI flash as the CPU sees it
      AddDumpArea(Areas, "Flash", Map->Start.Address + 0x20000, Size);
  }
  AddDumpArea(Areas, "ROM", 0xFEF000, 0x800);
  AddDumpArea(Areas, "Registers", 0xFF0000, 0x10000);
  AddDumpArea(Areas, "DIP", 0x1000000, 0x800);
  AddDumpArea(Areas, "DSP", 0x1010000, 0x30000);
}

void AddSc144xxMipsDumpAreas(std::list<DumpArea>* Areas) {
  AddDumpArea(Areas, "SCRAM", 0xBFC10000, 0x2000);
  AddDumpArea(Areas, "DIP", 0xBFC80000, 0x1000);
  AddDumpArea(Areas, "SHRAM1", 0xBFC90000, 0x5000);
  AddDumpArea(Areas, "SHRAM2", 0xBFCA8000, 0x6000);
  // The register block up to the end of kseg1; the forbidden range from 0xC0000000 on is
  // no part of it.
  AddDumpArea(Areas, "Registers", 0xBFE00000, 0xC0000000u - 0xBFE00000u);
  for (ZvMap* Map : MapRegistry)
    if (Map->Type == MapTypeMipsDdr2 || Map->Type == MapTypeMipsSpi)
      AddDumpArea(Areas, "Flash", Map->Start.Address, Map->End.Address - Map->Start.Address + 1);
}

// Each start-up step returns at once unless its debug module is the configured one. The dump
// providers look the chip up when they are called, not at registration.
ZV_COMPONENT(Sc144xxDefaultMaps, kLayerViews) {
  AddStartupStep(kStartupPostInit, 100, &CreateSc144xxDefaultMaps);
  AddStartupStep(kStartupPostInit, 110, &CreateSc144xxMipsDefaultMaps);
  AddDumpAreaProvider([](std::list<DumpArea>* Areas) {
    if (GetSc144xxChip(false)) AddSc144xxDumpAreas(Areas);
  }, 10);
  AddDumpAreaProvider([](std::list<DumpArea>* Areas) {
    if (GetSc144xxMipsChip(false)) AddSc144xxMipsDumpAreas(Areas);
  }, 30);
}
