// The MIPS-based SC14xxx parts: identification, DDR2 set-up, register reset, start from
// SPI flash and the EJTAG bit rate; the component puts them into the seams of the MIPS
// module, the memory areas and the flash monitor.
#include "Sc144xxMips.h"

#include <cstdio>

#include "Breakpoints.h"
#include "Clock.h"
#include "CpuHooks.h"
#include "CpuModule.h"
#include "MipsCpu.h"
#include "ProbeBinding.h"
#include "TargetAccess.h"
#include "TargetMemory.h"
#include "TargetSeams.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvFlashMonitor.h"
#include "ZvFlashTypes.h"
#include "ZvWidgets.h"
#include "ZvPoll.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"

namespace {
struct MipsId {
  uint32_t Chip = 0;   // the last accepted number (0: none cached)
  uint32_t Tick = 0;   // when it was read
  uint32_t Shown = 0;  // the number the status label shows
};
MipsId MipsIdCache;
uint32_t LastBitRate = 0;
constexpr uint32_t kMipsIdCacheMs = 2000;
constexpr uint8_t kDebuggerPresent = 0xA4;

void MarkDebuggerPresent() {
  CpuLocation At{};
  if (TargetSeams.GetSymbolAddress && TargetSeams.GetSymbolAddress("VtDebuggerPresent", 0, &At) == 2)
    WriteTarget8(At.Space, At.Address, kDebuggerPresent);
}

void ShowChip(uint32_t Chip, bool Force) {
  if (Chip == MipsIdCache.Shown && !Force) return;
  MipsIdCache.Shown = Chip;
  char Text[32] = "";
  if (Chip) std::snprintf(Text, sizeof Text, " SC14%u ", Chip);
  ZvPostDeviceStatus(Text);
}

bool RealProbe() {
  const uint32_t Kind = CurrentProbeKind();
  return Kind == kProbeMirk || Kind == kProbeVelk;
}
}  // namespace

uint32_t Sc144xxMipsChipFromDigits(const uint8_t Digits[3]) {
  if (!Digits[0] && !Digits[1] && !Digits[2]) return 0;
  const uint32_t Chip = 100u * Digits[0] + 10u * Digits[1] + Digits[2] - 5328u;
  return Chip >= 453 && Chip <= 463 ? Chip : 0;
}

void ResetSc144xxMipsChipCache() { MipsIdCache = {}; }

uint32_t GetSc144xxMipsChip(bool Force) {
  if (ZvConfig.DebugModule != kModuleEjtag) {
    MipsIdCache.Chip = 0;
    return 0;
  }
  const uint32_t Now = zvclock::TickCountMs();
  if (!Force && MipsIdCache.Chip && Now - MipsIdCache.Tick < kMipsIdCacheMs) return MipsIdCache.Chip;
  MipsIdCache.Chip = 0;
  uint32_t Chip = 0;
  if (ZvConfig.Cpu == kCpuM14k) {
    uint8_t Digits[3] = {};
    bool read = true;  // digits that could not be read name no chip
    for (uint32_t i = 0; i < 3 && read; ++i) read = EjtagAccess.EjtagReadMem(kSc14xxxMipsIdAddress + i, &Digits[i], 1) == 0;
    if (read) Chip = Sc144xxMipsChipFromDigits(Digits);
  }
  if (Chip) {
    MipsIdCache.Chip = Chip;
    MipsIdCache.Tick = Now;
    MarkDebuggerPresent();
  }
  ShowChip(Chip, Force);
  return Chip;
}

bool Sc14xxxMipsRead16(uint32_t Address, uint16_t* Value) {
  uint8_t B[2] = {};
  if (EjtagAccess.EjtagReadMem(Address, B, 2) != 0) return false;
  *Value = uint16_t(B[0] | B[1] << 8);
  return true;
}

void Sc14xxxMipsWrite16(uint32_t Address, uint16_t Value) {
  const uint8_t B[2] = {uint8_t(Value), uint8_t(Value >> 8)};
  EjtagAccess.EjtagWriteMem(Address, B, 2);
}

void Sc14xxxMipsWrite32(uint32_t Address, uint32_t Value) {
  const uint8_t B[4] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16), uint8_t(Value >> 24)};
  EjtagAccess.EjtagWriteMem(Address, B, 4);
}

namespace {
bool Modify16(uint32_t Address, uint16_t Clear, uint16_t Set) {
  return ModifyRegister(EjtagAccess.EjtagReadMem, EjtagAccess.EjtagWriteMem, Address, 2, Clear, Set);
}
}  // namespace

bool SetupSc144xxMipsDdr2() {
  // Each register written back from a read is written only after that read worked; a read
  // that failed ends the recipe there (its line says which).
  const auto Read16 = [](uint32_t Address, uint16_t* Value) {
    uint32_t V = 0;
    if (!ReadRegister(EjtagAccess.EjtagReadMem, Address, 2, &V)) return false;
    *Value = uint16_t(V);
    return true;
  };
  uint16_t Gate = 0, Reset = 0;
  if (!Read16(0xBFE02022, &Gate)) return false;
  Sc14xxxMipsWrite16(0xBFE02022, uint16_t(Gate & ~0x2));  // the DDR clock off meanwhile
  Sc14xxxMipsWrite16(0xBFE02010, 0);
  Sc14xxxMipsWrite16(0xBFE02010, 0);
  if (!Modify16(0xBFE02000, 0x16, 0x9)) return false;
  Sc14xxxMipsWrite16(0xBFE01C14, 0);
  Sc14xxxMipsWrite16(0xBFE01C14, 0);
  if (!Modify16(0xBFE01C00, 0x16, 0x9)) return false;
  Sc14xxxMipsWrite16(0xBFE01C0E, 0);
  Sc14xxxMipsWrite16(0xBFE02012, 8);  // system PLL x 16
  Sc14xxxMipsWrite16(0xBFE02010, 0x852);
  Sc14xxxMipsWrite16(0xBFE02010, 0x85A);
  if (!Modify16(0xBFE0505A, 0, 0x8001)) return false;
  Sc14xxxMipsWrite16(0xBFE05020, 0x000A);
  Sc14xxxMipsWrite16(0xBFE02022, uint16_t(Gate | 0x2));
  if (!Read16(0xBFE0201A, &Reset)) return false;  // a pulse on the DDR reset
  Sc14xxxMipsWrite16(0xBFE0201A, uint16_t(Reset | 0x200));
  Sc14xxxMipsWrite16(0xBFE0201A, uint16_t(Reset & ~0x200));
  if (!Modify16(0xBFE02414, 0, 0x1)) return false;
  Sc14xxxMipsWrite32(0xBFE06020, 0x0B);
  Sc14xxxMipsWrite32(0xBFE06000, 0x339A4424);
  Sc14xxxMipsWrite32(0xBFE06004, 0x22162333);
  Sc14xxxMipsWrite32(0xBFE06008, 0x40000633);
  Sc14xxxMipsWrite32(0xBFE0600C, 0x448);
  Sc14xxxMipsWrite32(0xBFE06010, 0x0E800007);
  Sc14xxxMipsWrite16(0xBFE05020, 0x11FF);
  return true;
}

bool ZvSc144xxMipsDdr2Map::Control(uint32_t, MapGeometry*, FlashIdentity*) {
  if (!Sc144xxMipsSupported(GetSc144xxMipsChip(false))) return false;
  return SetupSc144xxMipsDdr2();
}

void ResetSc144xxMipsRegisters() {
  Sc14xxxMipsWrite16(0xBFE02406, 0);
  Sc14xxxMipsWrite16(0xBFE02430, 0x18);
  Sc14xxxMipsWrite16(0xBFE02432, 0x4200);
  for (uint32_t At = 0xBFE02434; At <= 0xBFE0244E; At += 2) Sc14xxxMipsWrite16(At, 0);
  Sc14xxxMipsWrite16(0xBFE02416, 0);
}

bool BootSc144xxMipsFromSpiFlash(ZvMap* Map) {
  EnablePolls(false);
  if (CpuHooks.CpuHalt) CpuHooks.CpuHalt();
  CpuHooks.CpuRunning = 0;
  MapGeometry Geometry{};
  bool Booted = false;
  if (Map->Control(MapOpen, &Geometry, nullptr)) {
    LoadBreakpoints();
    Booted = ZvMonBoot(0);  // space 6, address 0: the start of the SPI flash
  }
  if (ZvConfig.Cpu == kCpuM14k && (ZvConfig.EjtagFlags & kEjtagSpeedOption) && RealProbe()) {
    LastBitRate = 0;
    PifEjtagSetBps(ZvConfig.EjtagBaudrate);
  }
  EnablePolls(true);
  return Booted;
}

namespace {
// The MIPS part, when it is one whose SPI flash the commands serve.
bool SpiServedHere() {
  const uint32_t Chip = GetSc144xxMipsChip(false);
  if (Sc144xxMipsSupported(Chip)) return true;
  PrintNotAvailableOnChip(Chip);
  return false;
}

}  // namespace

bool EraseSc144xxMipsSpiFlash(ZvMap* Map, EraseCommand& Job) {
  return SpiServedHere() && EraseMonitorSpiFlash(Map, Job);
}

void IdentifySc144xxMipsSpiFlash(ZvMap* Map) {
  if (!SpiServedHere()) return;
  IdentifyMonitorSpiFlash(Map);
}

bool SetMipsEjtagBitRate(bool Check, uint32_t Rate) {
  if (ZvConfig.Cpu != kCpuM14k || !(ZvConfig.EjtagFlags & kEjtagSpeedOption) || !RealProbe()) return false;
  if (Check && !(ProbeOpen && !ProbeLost)) return false;
  LastBitRate = Rate == ZvConfig.EjtagBaudrate ? 0 : Rate;
  PifEjtagSetBps(Rate);
  return true;
}

uint32_t MipsEjtagLastBitRate() { return LastBitRate; }

namespace {
ZvMap* BuildDdr2(uint32_t Type, TargetAddress Start, TargetAddress End, TargetAddress) {
  return new ZvSc144xxMipsDdr2Map(Type, Start, End);
}
}  // namespace

ZV_COMPONENT(Sc144xxMipsParts, kLayerViews) {
  MipsChipNumber.Set([](bool Force) { return GetSc144xxMipsChip(Force); });
  // The register block of the MIPS parts, at physical 0x1FE00000: uncached in kseg1 and
  // cached in kseg0 (which the default areas forbid). No code runs there. Known from the
  // last identification; the check reads nothing.
  PartNoCodeRegions.Add([](std::vector<NoCodeRegion>* Regions) {
    if (!MipsIdCache.Chip || ZvConfig.DebugModule != kModuleEjtag || ZvConfig.Cpu != kCpuM14k) return;
    Regions->push_back({0x9FE00000, 0x9FFFFFFF, "the SC144xx register block (kseg0)"});
    Regions->push_back({0xBFE00000, 0xBFFFFFFF, "the SC144xx register block"});
  });
  MipsBootFromSpiFlash.Set([] {
    ZvMap* Spi = MapFindByType(MapTypeMipsSpi);
    return Spi && BootSc144xxMipsFromSpiFlash(Spi);
  });
  MipsBeforeDebugReset.Add([] {
    if (GetSc144xxMipsChip(false)) ResetSc144xxMipsRegisters();
  });
  MapSetBuilder(MapTypeMipsDdr2, &BuildDdr2);
  SetFlashCommandHandlers(MapTypeMipsSpi, &IdentifySc144xxMipsSpiFlash, &EraseSc144xxMipsSpiFlash);
  MonitorSeams.GetSc144xxMipsChip = [](bool Force) { return GetSc144xxMipsChip(Force); };
  MonitorSeams.SetMipsEjtagBitRate = &SetMipsEjtagBitRate;
  OnRegistryReset([] {
    ResetSc144xxMipsChipCache();
    LastBitRate = 0;
  });
}
