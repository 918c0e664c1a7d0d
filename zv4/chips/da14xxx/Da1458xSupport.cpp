// DA1458x/DA1468x support (default areas, the RAM area that configures the chip when a
// load opens it, watchdog keeper, debug-reset preparation), the "qd" marker clearing, and
// the installation of the DA1458x and CY4xxx families.
#include "Clock.h"
#include "CpuHooks.h"
#include "Da14xxxChip.h"
#include "Da14xxxHooks.h"
#include "Da1458xCy4xxx.h"
#include "TargetAccess.h"
#include "TargetMemory.h"
#include "TargetSeams.h"
#include "ZvCommandHooks.h"
#include "ZvConfig.h"
#include "ZvFlashTypes.h"
#include "ZvRegistry.h"
#include "ZvSoc.h"

namespace {
constexpr uint32_t kClockControl = 0x5000000A;
constexpr uint32_t kWatchdog = 0x50003100;

bool DefaultAreaChip(uint32_t Chip) {
  switch (Chip) {
    case 580: case 581: case 583: case 680: case 681: return true;
    default: return false;
  }
}

template <typename T>
ZvMap* Build(uint32_t Type, TargetAddress Start, TargetAddress End, TargetAddress) {
  return new T(Type, Start, End);
}

// Rewrites a 16-bit register: Clear bits cleared, Set bits set; nothing when it could not be
// read (false).
bool Modify16(uint32_t Address, uint16_t Clear, uint16_t Set) {
  return ModifyRegister(SwdAccess.SwdReadMem, SwdAccess.SwdWriteMem, Address, 2, Clear, Set);
}
}  // namespace

bool ZvDa1458xRamMap::Control(uint32_t Code, MapGeometry*, FlashIdentity*) {
  // The RAM's clock and power set-up: the area opens only when it went through.
  if (Code == MapOpen) return Modify16(0x50000012, 0x01, 0x22) && Modify16(0x50003308, 0x10, 0x2E);
  return true;
}

void CreateDa1458xDefaultMaps() {
  if (ZvConfig.DebugModule != kModuleSwd || SocDetect(false) != kSocDa1458x ||
      !DefaultAreaChip(SocState.Chip))
    return;
  if (MapFindByType(MapTypeAlign16)) return;
  MapCreate(MapTypeAlign32, {1, 0x40000000}, {1, 0x4000FFFF});
  MapCreate(MapTypeAlign16, {1, 0x50000000}, {1, 0x5000FFFF});
  MapCreate(MapTypeDa1458xRam, {1, 0x20000000}, {1, 0x2000A7FF});
}

void PrepareDa1458xDebugReset(int) {
  if (CpuHooks.CpuHalt) CpuHooks.CpuHalt();
  // The clock control is written back only as it was read.
  uint8_t b[2];
  if (SwdAccess.SwdReadMem(kClockControl, b, 2) != 0) return;
  uint16_t value = uint16_t(b[0] | b[1] << 8);
  if (!(value & 0x20)) return;
  // Each step only after the one before was taken (the reset's watch says which failed).
  if (value & 0x04) {
    value = uint16_t(value & ~0x04);
    if (!DaWrite16(kClockControl, value)) return;
    zvclock::SleepMs(1);
  }
  if (!DaWrite16(kClockControl, uint16_t(value & ~0x07))) return;
  zvclock::SleepMs(1);
}

void PollDa1458x(int Code) {
  if (Code == 0 && !(ZvConfig.DebugFlags & 0x10)) return;
  if (SocDetect(false) != kSocDa1458x || !SocState.Chip || !CpuHooks.CpuRunning) return;
  uint16_t count = 0;
  // (A feed that did not take is tried again at the next poll.)
  if (DaRead16(kWatchdog, &count) && count < 192) (void)DaWrite16(kWatchdog, 255);
}

void GetDa1458xRamRange(TargetAddress* Start, TargetAddress* End) {
  *Start = {1, 0x20000000};
  *End = {1, 0x2000A7FF};
}

void ClearVtDebuggerPresent() {
  CpuLocation at{0, 0};
  if (TargetSeams.GetSymbolAddress &&
      TargetSeams.GetSymbolAddress("VtDebuggerPresent", 0, &at) == 2)
    WriteTarget8(at.Space, at.Address, 0);
}

void InstallDa1458xAndCy4xxxFamilies() {
  SocSetFamilyHooks(kSocDa1458x, {CreateDa1458xDefaultMaps, PrepareDa1458xDebugReset, nullptr,
                                  PollDa1458x, GetDa1458xRamRange});
  SocSetFamilyHooks(kSocCypress, {CreateCy4xxxDefaultMaps, nullptr, FinishCy4xxxDebugReset,
                                  nullptr, GetCy4xxxRamRange});
  MapSetBuilder(MapTypeDa1458xRam, Build<ZvDa1458xRamMap>);
  MapSetBuilder(MapTypeCy4xxxInt, Build<ZvCy4xxxIntMap>);
  MapSetBuilder(MapTypeCy4xxxMeta, Build<ZvCy4xxxMetaMap>);
  SetFlashCommandHandlers(MapTypeCy4xxxInt, IdentifyCy4xxxFlash, EraseCy4xxxFlash);
}

ZV_COMPONENT(Da1458xQuitDetach, kLayerViews) { ClearDebuggerPresent.Add(ClearVtDebuggerPresent); }
