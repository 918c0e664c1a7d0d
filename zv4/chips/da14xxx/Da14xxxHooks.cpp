// The family hook sets of DA14xxx (DA14195/DA14495) and DA1469x: default areas, the
// preparation of a reset in debug mode, the watchdog keepers of the poll list, the RAM-test
// ranges, the default crash-dump areas, the trace clock and the boot address; and the
// component that installs the detectors and hooks of these families.
#include "Da14xxxHooks.h"

#include "Clock.h"
#include "CortexViews.h"
#include "CpuHooks.h"
#include "CpuModule.h"
#include "Da14xxxChip.h"
#include "Da14xxxFlash.h"
#include "SwdModule.h"
#include "TargetAccess.h"
#include "TargetSeams.h"
#include "ZvConfig.h"
#include "ZvRegistry.h"
#include "ZvSoc.h"
#include "SaveDumpWindow.h"

namespace {
constexpr uint32_t kWatchPollBit = 0x10;

void (*FinishDa14xxxReset)(int Mode) = nullptr;

bool OnSwd() { return ZvConfig.DebugModule == kModuleSwd; }

bool AnyAreaOfType(uint32_t Type) { return MapFindByType(Type) != nullptr; }

// The keepers act on the periodic poll only while watches are polled, on every other
// code always; then only on a detected chip of the family.
bool KeeperMayAct(int Code, uint32_t Family) {
  if (Code == 0 && !(ZvConfig.DebugFlags & kWatchPollBit)) return false;
  return SocDetect(false) == Family && SocState.Chip != 0;
}

// A chip of the family whose facts are known (195 or 495).
bool ServedDa14xxx() { return SocDetect(false) == kSocDa14xxx && Da14xxxServed(SocState.Chip); }

void FinishDa14xxxDebugResetSlot(int Mode) {
  if (FinishDa14xxxReset) FinishDa14xxxReset(Mode);
}
}  // namespace

void SetDa14xxxFinishDebugReset(void (*Finish)(int Mode)) { FinishDa14xxxReset = Finish; }

// ---- DA1469x ---------------------------------------------------------------------------

void CreateDa1469xDefaultMaps() {
  if (!OnSwd() || SocDetect(false) != kSocDa1469x || !Da1469xServed(SocState.Chip)) return;
  if (AnyAreaOfType(MapTypeAlign32)) return;
  MapCreate(MapTypeAlign32, {1, 0x40000000}, {1, 0x500FFFFF});
  MapCreate(MapTypeDa1469xSpi, {6, 0}, {6, 0x3FFFFF});
}

void PrepareDa1469xDebugReset(int) {
  if (CpuHooks.CpuHalt) CpuHooks.CpuHalt();
  // The clock registers are written back from what was read of them: a register that could
  // not be read (its line printed) leaves the clocks as they are.
  uint32_t clock = 0, rc32m = 0;
  if (ReadRegister(SwdAccess.SwdReadMem, kDa1469xClkCtrl, 4, &clock) && (clock & 0x1000) &&
      ReadRegister(SwdAccess.SwdReadMem, kDa1469xClkRc32m, 4, &rc32m)) {
    // Each step only after the one before was taken (the reset's watch says which failed).
    if (!(rc32m & 1)) {
      if (!DaWrite32(kDa1469xClkRc32m, rc32m | 1)) return;
      zvclock::SleepMs(1);
    }
    if (!DaWrite32(kDa1469xClkCtrl, (clock & ~2u) | 1u)) return;
    zvclock::SleepMs(1);
  }
  if (!DaWrite32(kDa1469xResetControl, 1)) return;
  DaHaltAndWait(10, 500);
}

void PollDa1469xWatchdog(int Code) {
  if (!KeeperMayAct(Code, kSocDa1469x) || !CpuHooks.CpuRunning) return;
  // Only a count that was read is judged low.
  uint32_t count = 0;
  // (A feed that did not take is tried again at the next poll.)
  if (DaRead32(kDa1469xWatchdog, &count) && count < 192) (void)DaWrite32(kDa1469xWatchdog, 255);
}

void GetDa1469xRamRange(TargetAddress* Start, TargetAddress* End) {
  *Start = {1, 0x20000000};
  *End = {1, 0x2007FFFF};
}

// ---- DA14xxx ---------------------------------------------------------------------------

void CreateDa14xxxDefaultMaps() {
  if (!OnSwd() || !ServedDa14xxx()) return;
  if (AnyAreaOfType(MapTypeAlign16)) return;
  MapCreate(MapTypeAlign32, {1, 0x40030000}, {1, 0x400FFFFF});
  MapCreate(MapTypeAlign16, {1, 0x40100000}, {1, 0x4FFFFFFF});
  MapCreate(MapTypeDa14xxxSpi, {6, 0}, {6, 0x3FFFFF});
}

void PrepareDa14xxxDebugReset(int) {
  // (The reset's watch says which write failed; nothing follows one that did.)
  if (!DaWrite32(kDa14xxxResetControl, 1)) return;
  DaHaltAndWait(10, 500);
  if (SocDetect(false) == kSocDa14xxx && SocState.Chip && !DaWrite8(kDa14xxxWatchdog, 0xFF)) return;
  CpuLocation at{0, 0};
  if (!TargetSeams.GetSymbolAddress ||
      TargetSeams.GetSymbolAddress("_A_HW_CONFIG1_REG", 0, &at) != 2)
    return;
  if (SocDetect(false) != kSocDa14xxx) return;
  if (SocState.Chip == 195) (void)DaWrite16(at.Address, 0x0400);
  else if (SocState.Chip == 495) (void)DaWrite16(at.Address, 0);
}

void PollDa14xxxWatchdog(int Code) {
  if (!KeeperMayAct(Code, kSocDa14xxx) || CpuHooks.CpuRunning) return;
  uint8_t count = 0;
  // (A feed that did not take is tried again at the next poll.)
  if (DaRead8(kDa14xxxWatchdog, &count) && count < 192) (void)DaWrite8(kDa14xxxWatchdog, 0xFF);
}

void GetDa14xxxRamRange(TargetAddress* Start, TargetAddress* End) {
  *Start = {1, 0x20000000};
  *End = {1, 0x2000FFFF};
}

void AddDa14xxxDumpAreas(std::list<DumpArea>* Areas) {
  auto add = [Areas](const char* Name, uint32_t Address, uint32_t Size) {
    Areas->push_back(DumpArea{Name, LocationPair{1, Address}, Size});
  };
  for (const ZvMap* area : MapRegistry)
    if (area->Type == MapTypeDa14xxxSpi)
      add("Flash", area->Start.Address, area->End.Address - area->Start.Address + 1);
  static const struct {
    const char* Name;
    uint32_t Address, Size;
  } kAreas[] = {
      {"SYSRAM", 0x20000000, 0x10000},       {"ROM", 0x20100000, 0x1000},
      {"DSPRAM1", 0x30000000, 0x10000},      {"DSPRAM2", 0x30010000, 0x10000},
      {"DSPRAM3", 0x30020000, 0x10000},      {"DSPRAM4", 0x30030000, 0x10000},
      {"DIP", 0x40000000, 0x1000},           {"Trace", 0x40050000, 0x4000},
      {"Registers 1", 0x40080000, 0x45000},  {"Registers 2", 0x40100000, 0x5000},
      {"Registers 3", 0x50000000, 0x4000},   {"Registers 4", 0x62000000, 0x1000},
      {"Registers 5", 0x66000000, 0x1000},   {"Cortex", 0xE000E000, 0x1000},
  };
  for (const auto& a : kAreas) add(a.Name, a.Address, a.Size);
}

// The trace clock and the boot address read the chip's registers at their fixed addresses:
// a program's "_A_" symbol of the same name does not move them.
uint32_t GetDa14xxxTraceClock() {
  if (!ServedDa14xxx()) return 0;
  // No clock is named from registers that were not read (0: not known).
  uint16_t aux = 0, ctrl = 0;
  if (!DaRead16(kDa14xxxClkAux, &aux) || !(aux & 0x400)) return 0;
  if (!DaRead16(kDa14xxxClkCtrl, &ctrl)) return 0;
  return (ctrl & 3) ? 10368000 : 8000000;
}

TargetAddress GetDa14xxxBootAddress() {
  if (!ServedDa14xxx()) return {0, 0};
  uint16_t sys = 0;
  if (!DaRead16(kDa14xxxSysCtrl, &sys)) return {0, 0};  // no boot address from a register not read
  if (sys & 8) return {1, 0x20000000};
  switch (sys & 7) {
    case 0: return {1, 0x20100000};
    case 1: return {1, 0x20000000};
    case 6: return {1, 0x20008000};
    default: return {1, 0};
  }
}

// ---- installation ----------------------------------------------------------------------

void InstallDa14xxxFamilies() {
  SocSetDetector(kSocDa14xxx, DetectDa14xxx);
  SocSetDetector(kSocDa1458x, DetectDa1458x);
  SocSetDetector(kSocDa1469x, DetectDa1469x);
  SocSetDetector(kSocCypress, DetectCy4xxx);
  SocSetFamilyHooks(kSocDa14xxx, {CreateDa14xxxDefaultMaps, PrepareDa14xxxDebugReset,
                                  FinishDa14xxxDebugResetSlot, PollDa14xxxWatchdog,
                                  GetDa14xxxRamRange});
  SocSetFamilyHooks(kSocDa1469x, {CreateDa1469xDefaultMaps, PrepareDa1469xDebugReset, nullptr,
                                  PollDa1469xWatchdog, GetDa1469xRamRange});
  InstallDa1458xAndCy4xxxFamilies();
  InstallDa14xxxFlashRoutines();
}

ZV_COMPONENT(Da14xxxFamilies, kLayerViews) {
  InstallDa14xxxFamilies();
  // Two register blocks of the DA14xxx parts lie in the Cortex-M's RAM region, where the
  // architecture would let code run: no break instruction goes there. Known from the last
  // detection; the check reads nothing.
  PartNoCodeRegions.Add([](std::vector<NoCodeRegion>* Regions) {
    if (SocState.Family != kSocDa14xxx || !Da14xxxServed(SocState.Chip) || ZvConfig.Cpu != kCpuCortexM) return;
    Regions->push_back({0x62000000, 0x62000FFF, "a DA14xxx register block"});
    Regions->push_back({0x66000000, 0x66000FFF, "a DA14xxx register block"});
  });
  // The save-crash-dump window's default list: after the SC144xx areas, before the MIPS ones.
  AddDumpAreaProvider([](std::list<DumpArea>* Areas) {
    if (GetDa14xxxChip(false)) AddDa14xxxDumpAreas(Areas);
  }, 20);
  // The vector-table view takes the image the chip boots from.
  CortexViewServices.Da14xxxBootAddress = [](int32_t* Space, uint32_t* Address) {
    const TargetAddress boot = GetDa14xxxBootAddress();
    if (!boot.Space) return false;
    *Space = boot.Space;
    *Address = boot.Address;
    return true;
  };
}
