// The SPI flash routines of DA14195/DA14495 and the QSPI flash routines of the DA1469x
// 2522: chip erase and identification through the flash monitor, and the boot after a
// reset.
#include "Da14xxxFlash.h"
#include "TargetMemory.h"

#include "Breakpoints.h"
#include "CpuHooks.h"
#include "Da14xxxChip.h"
#include "Da14xxxHooks.h"
#include "SwdModule.h"
#include "TargetAccess.h"
#include "ZvCommandHooks.h"
#include "ZvConfig.h"
#include "ZvFlashMonitor.h"
#include "ZvFlashTypes.h"
#include "ZvHelpers.h"
#include "ZvPoll.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvSoc.h"
#include "ZvWidgets.h"

namespace {
struct FlashFamily {
  uint32_t (*Chip)(bool Force);
  bool (*Served)(uint32_t Chip);
};
constexpr FlashFamily kDa14xxx{GetDa14xxxChip, Da14xxxServed};
constexpr FlashFamily kDa1469x{GetDa1469xChip, Da1469xServed};

// The chip test of both families: false with the refusal printed.
bool ChipServed(const FlashFamily& Family) {
  const uint32_t chip = Family.Chip(false);
  if (Family.Served(chip)) return true;
  PrintNotAvailableOnChip(chip);
  return false;
}

bool EraseSpiFlash(const FlashFamily& Family, ZvMap* Area, EraseCommand& Job) {
  return ChipServed(Family) && EraseMonitorSpiFlash(Area, Job);
}

void IdentifySpiFlash(const FlashFamily& Family, ZvMap* Area) {
  if (ChipServed(Family)) IdentifyMonitorSpiFlash(Area);
}
}  // namespace

bool EraseDa14xxxSpiFlash(ZvMap* Area, EraseCommand& Job) { return EraseSpiFlash(kDa14xxx, Area, Job); }
bool EraseDa1469xSpiFlash(ZvMap* Area, EraseCommand& Job) { return EraseSpiFlash(kDa1469x, Area, Job); }
void IdentifyDa14xxxSpiFlash(ZvMap* Area) { IdentifySpiFlash(kDa14xxx, Area); }
void IdentifyDa1469xSpiFlash(ZvMap* Area) { IdentifySpiFlash(kDa1469x, Area); }

void BootDa14xxxFromSpiFlash(ZvMap* Area) {
  if (ZvConfig.DebugFlags & kBootControlInvokeBootRom) {
    // Written back from what was read: a control word that could not be read is not written.
    // A failure says its own line; nothing follows it here.
    (void)ModifyRegister(SwdAccess.SwdReadMem, SwdAccess.SwdWriteMem, kDa14xxxSysCtrl, 2, 0x1F, 0x8020);
    return;
  }
  EnablePolls(false);
  if (CpuHooks.CpuHalt) CpuHooks.CpuHalt();
  CpuHooks.CpuRunning = 0;
  MapGeometry geometry{};
  Area->Control(0, &geometry, nullptr);
  LoadBreakpoints();
  ZvMonBoot(0);
  EnablePolls(true);
}

void ResetDa1469xToBootRom() {
  // A failure says its own line; nothing follows it here.
  (void)ModifyRegister(SwdAccess.SwdReadMem, SwdAccess.SwdWriteMem, kDa1469xSysCtrl, 4, 0xF, 0x8010);
}

void RejectDa14xxxCacheCommand() {
  PrintNotAvailableOnChip(GetDa14xxxChip(false));
}

void InstallDa14xxxFlashRoutines() {
  SetFlashCommandHandlers(MapTypeDa14xxxSpi, IdentifyDa14xxxSpiFlash, EraseDa14xxxSpiFlash);
  SetFlashCommandHandlers(MapTypeDa1469xSpi, IdentifyDa1469xSpiFlash, EraseDa1469xSpiFlash);
  SwdChips.BootDa14xxxFromSpiFlash = [](TargetMap* Area) {
    BootDa14xxxFromSpiFlash(static_cast<ZvMap*>(Area));
  };
  SwdChips.ResetDa1469xToBootRom = [](TargetMap*) { ResetDa1469xToBootRom(); };
}

ZV_COMPONENT(Da14xxxFlashCommands, kLayerViews) {
  ChipFamilyProbes.Add(
      [](ChipFamilyAnswer& A) {
        if (!A.Found && GetDa14xxxChip(false)) A = {true, ChipFamily::Da14xxx};
      },
      10);
  ChipFamilyProbes.Add(
      [](ChipFamilyAnswer& A) {
        if (!A.Found && GetDa1469xChip(false)) A = {true, ChipFamily::Da1469x};
      },
      20);
  AddCommandHandler(ChipCommandName("8a", ChipFamily::Da14xxx).c_str(),
                    [](const ZvCommandArgs&) { RejectDa14xxxCacheCommand(); });
}
