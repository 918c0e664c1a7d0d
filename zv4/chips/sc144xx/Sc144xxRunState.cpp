/*
 * Hooks the SC144xx-specific steps into the debugger's chip-neutral run control, through callbacks
 * registered at the end. Around a reset it halts the CPU, prepares clock and registers, then picks
 * a start path by chip number: SPI flash, external flash, internal flash or plain memory set-up.
 * At each run-state change it rebuilds two polls, one feeding the watchdog while the CPU is
 * stopped, the other following the PLL while it runs. The handlers share the watchdog address,
 * which has to be recomputed before it is fed because the CPU type or the loaded symbols may have
 * changed it.
 */
#include "Sc144xxRunState.h"

#include <QCoreApplication>

#include "Breakpoints.h"
#include "Clock.h"
#include "CpuHooks.h"
#include "ProbeBinding.h"
#include "Sc144xxChip.h"
#include "Sc144xxClockSetup.h"
#include "Sc144xxOwiClock.h"
#include "Sdb.h"
#include "TargetAccess.h"
#include "TargetMemory.h"
#include "TargetSeams.h"
#include "TargetSteps.h"
#include "ZvConfig.h"
#include "ZvFlashMonitor.h"
#include "ZvHtml.h"
#include "ZvMap.h"
#include "ZvPoll.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"

const uint8_t kSc144xxBootStub[24] = {0xB0, 0x58, 0x80, 0x00, 0x00, 0x2C, 0x90, 0x30,
                                      0x00, 0x50, 0x1D, 0x1F, 0x2F, 0x77, 0x00, 0x48,
                                      0x4F, 0x77, 0x70, 0x49, 0x0F, 0xC1, 0x00, 0x4C};

namespace {

constexpr uint32_t kFlagAutoFreeze = 0x01;
constexpr uint32_t kFlagWatchdogReset = 0x100;
constexpr uint32_t kFlashHeaderMagic = 0x507010E5;

// Holds this default until RecomputeWatchdog replaces it; feeding and polling both go through it.
uint32_t WatchdogAt = 0xFF4C00;

void ApplyFreezeOption() { SdiAccess.SdiCpuFreezeControl((ZvConfig.DebugFlags & kFlagAutoFreeze) ? 1 : 0); }

void HaltCpu() { SdiAccess.SdiCpuHaltControl(1); }

// The default for the CPU type is set first, so a failed symbol lookup leaves a usable address and
// not the one of an earlier program. Only a lookup result of 2 overrides it.
void RecomputeWatchdog() {
  WatchdogAt = ZvConfig.Cpu == kCpuCr16c ? 0xFFE0E0 : 0xFF4C00;
  CpuLocation at{0, 0};
  if (TargetSeams.GetSymbolAddress && TargetSeams.GetSymbolAddress("WATCHDOG_REG", 0, &at) == 2)
    WatchdogAt = at.Address;
}

void FeedWatchdog() { Sc144xxWrite8(WatchdogAt, 0xFF); }

// A real probe with the automatic interface, or 1-wire at the automatic clock.
bool OwiManaged() {
  const uint32_t kind = CurrentProbeKind();
  if (kind != kProbeMirk && kind != kProbeVelk) return false;
  const uint32_t jtagIf = ZvConfig.JtagIf;
  return jtagIf == kJtagAuto ||
         ((jtagIf == kJtag1WireClassic || jtagIf == kJtag1WireExtended) && ZvConfig.Pluvo1WireFreq == 0);
}

// Both ends are inclusive and the step is one 16-bit register: 0xFF4870 to 0xFF487C makes seven
// writes.
void WriteRange(uint32_t First, uint32_t Last, uint16_t Value) {
  for (uint32_t a = First; a <= Last; a += 2) Sc144xxWrite16(a, Value);
}

}  // namespace

uint32_t Sc144xxWatchdogAddress() { return WatchdogAt; }

void PrepareSc144xxReset() {
  HaltCpu();
  SetOwiFrequencyHigh();
  const uint32_t chip = GetSc144xxChip(false);
  if (chip == 450) {
    // Written only when the register was read and its bit 0 is clear (a fill is no value).
    uint16_t value = 0;
    if (Sc144xxRead16Checked(0xFF5804, &value) && !(value & 1)) {
      Sc144xxWrite16(0xFF5804, 0xFFFF);
      zvclock::SleepMs(1);
    }
  } else if (OneOfChips(chip, {241, 441, 442, 443, 444, 446, 447, 448, 481, 491})) {
    Sc144xxWrite16(0xFF4A00, 0);
  }
}

void ResetSc144xxByWatchdog() {
  Sc144xxWrite32(0x9000, 0x2C0000C8);
  const uint32_t chip = GetSc144xxChip(false);
  if (chip >= 241) {
    Sc144xxWrite16(0xFF540C, 0x90);
    // If this change fails, the delay and the last write are skipped too.
    if (!Sc144xxModify16(0xFF5004, 0, 0x80)) return;
    zvclock::SleepMs(1);
    Sc144xxWrite16(0xFF540C, 0xFEF0);
  } else if (chip == 110 || chip == 111) {
    Sc144xxWrite16(0xFFE20A, 0x90);
    Sc144xxModify16(0xFFE108, 0, 0x80);
  }
}

// The boot functions return at once on a null map, so a chip with two flash types starts from
// whichever is mapped. With both mapped, the later call halts the CPU again and its start is the
// one that stands: SPI flash on 450, external flash on 452.
void StartSc144xxAfterReset() {
  const uint32_t chip = GetSc144xxChip(false);
  if (!chip) return;
  if (Sc144xxInSetB(chip)) {
    BootSc144xxFromSpiFlash(MapFindByType(MapTypeSc144xxSpi));
  } else if (chip == 450) {
    BootSc144xxFromExternalFlash(MapFindByType(MapTypeSc144xxExt));
    BootSc144xxFromSpiFlash(MapFindByType(MapTypeSc144xxSpi));
  } else if (chip == 452) {
    BootSc144xxFromSpiFlash(MapFindByType(MapTypeSc144xxSpi));
    BootSc144xxFromExternalFlash(MapFindByType(MapTypeSc144xxExt));
  } else if (Sc144xxInSetF4(chip)) {
    // The internal flash starts through a watchdog reset at 0xF0000.
    ApplyFreezeOption();
    ResetSc144xxByWatchdog();
    SetOwiFrequencyLow();
    // Breakpoints are taken out and set again after the reset, while the CPU has not yet been
    // released at the new PC.
    UnloadBreakpoints();
    LoadBreakpoints();
    if (CpuHooks.CpuWritePc) CpuHooks.CpuWritePc(1, 0xF0000);
    SdiAccess.SdiCpuHaltControl(0);
  } else {
    ApplyFreezeOption();
    InitSc144xxMemoryInterface();
    Sc144xxWrite16(0xFFE20A, 0x80);
    Sc144xxModify16(0xFFE108, 0, 0x80);
  }
}

void BootSc144xxFromSpiFlash(ZvMap* Map) {
  if (!Map) return;
  // Polls stay off until the monitor has started the program, so none of them reaches the target
  // halfway through.
  EnablePolls(false);
  ApplyFreezeOption();
  HaltCpu();
  // HaltCpu only asks the probe to halt; the flag that the watchdog poll tests has to be cleared
  // by hand.
  CpuHooks.CpuRunning = 0;
  MapGeometry geometry{};
  Map->Control(MapOpen, &geometry, nullptr);  // starts the flash monitor
  LoadBreakpoints();
  ZvMonBoot(0);  // the monitor starts the program from SPI flash
  EnablePolls(true);
}

void BootSc144xxFromExternalFlash(ZvMap* Map) {
  if (!Map) return;
  ApplyFreezeOption();
  HaltCpu();
  Sc144xxWrite32(0xFF0014, 0x20000);
  Sc144xxWrite32(0xFF0054, 0x41);
  Sc144xxWrite32(0xFF0094, 0x10D47);
  Sc144xxWrite32(0xFF00A0, 0x64);
  for (uint32_t a = 0xFF4840; a <= 0xFF485E; a += 2) Sc144xxWrite16(a, a == 0xFF4856 ? 0x032C : 0x0100);
  WriteRange(0xFF4870, 0xFF487C, 0x0200);
  WriteRange(0xFF487E, 0xFF488E, 0x0100);
  WriteRange(0xFF48A8, 0xFF48B4, 0x0200);
  // A map ending at 0xFEEFFF is counted up to 0xFFFFFF. With a start of 0x800000 the size becomes
  // 0x800000, where the plain end would give 0x7EF000.
  const uint32_t end = Map->End.Address == 0xFEEFFF ? 0xFFFFFF : Map->End.Address;
  const uint32_t size = end - Map->Start.Address + 1;
  Sc144xxWrite32(0xFF0054, 0x42);
  // The size also serves as an address: the header is read there and the PC is set to it below.
  Sc144xxWrite32(0xFF0014, size);
  // These three registers were set to 0x0200 by the last range above, so this loop must stay after
  // it.
  for (uint32_t a : {0xFF48B2u, 0xFF48B0u, 0xFF48AEu}) Sc144xxWrite16(a, 0x031C);
  // A header word that could not be read is no header either: the warning says so too.
  uint32_t header = 0;
  // A missing header only warns; the CPU is started all the same.
  if (!ReadTarget32Checked(1, size, &header) || header != kFlashHeaderMagic) {
    char text[64];
    SdbLocation at(1, size);
    SdbFormatLocation(text, &at, false);
    ZvPrintHtml("<font color=red>WARNING</font>: Suspicious (or missing) flash header at %s<br>",
                ZvHtmlEscape(text).c_str());
  }
  if (CpuHooks.CpuWritePc) CpuHooks.CpuWritePc(1, size);
  SdiAccess.SdiCpuHaltControl(0);
}

void InvokeSc144xxBootRom() {
  if (!OneOfChips(GetSc144xxChip(false), {450, 452, 480, 481, 482, 488})) return;
  ZvPrint("Invoking SC144xx boot ROM.\n");
  // Lets the message appear before the blocking wait below. Other pending events are handled here
  // as well.
  QCoreApplication::processEvents();
  SdiAccess.SdiWriteMem(0x8000, kSc144xxBootStub, sizeof kSc144xxBootStub);
  SdiAccess.SdiWriteCpuReg(24, 0x4000);  // the PC in words: 0x8000
  SdiAccess.SdiWriteCpuReg(25, 0);
  SdiAccess.SdiCpuHaltControl(0);
  zvclock::SleepMs(100);
}

void Sc144xxPcChanged() {
  const CpuLocation pc = CpuHooks.CpuPc;
  if (pc.Address >= 0xFEF000 && pc.Address <= 0xFFF3FF && Sc144xxHasBootRom())
    InitSc144xxMemoryInterface();
}

void Sc144xxRunStateChanged(bool Running) {
  // Both polls are removed first, so repeated notifications cannot add them twice and none
  // survives from the previous state.
  RemovePollEntry(nullptr, &Sc144xxOwiPllPoll);
  RemovePollEntry(nullptr, &Sc144xxWatchdogPoll);
  const uint32_t chip = GetSc144xxChip(false);
  if (chip) {
    RecomputeWatchdog();
    // Done even when the OWI clock is not managed here, as the return comes after it.
    FeedWatchdog();
  }
  if (!OwiManaged()) return;
  // Added in the running state too; the poll itself holds back while the CPU runs.
  if (chip) AddPollEntry(nullptr, &Sc144xxWatchdogPoll);
  Sc144xxPllDebounce() = 0;
  if (Running) {
    bool apply = false;
    if (SetOwiFrequencyFromPll(&apply)) AddPollEntry(nullptr, &Sc144xxOwiPllPoll);
  } else if (Sc144xxInSetN(chip) && !Sc144xxInSetF4(chip)) {
    uint32_t status = 0;  // a status that could not be read warns of nothing
    // A reading of 0xFFFF also has bit 0x2000 set and would raise a false warning, so it is ruled
    // out first.
    if (Sc144xxPollRead(0xFF5010, 2, &status) && status != 0xFFFF && (status & 0x2000))
      ZvPrintHtml("<font color=red>WARNING</font>: CACHE_STATUS_REG.CACHE_TOUCH is set.<br>\n");
  }
}

void Sc144xxWatchdogPoll(void*, int PollCode) {
  // Only periodic polls depend on the auto-poll option; other poll codes go on.
  if (PollCode == kPollPeriodic && !(ZvConfig.DebugFlags & kAutoPollWatches)) return;
  const bool symbols = PollCode == kPollSymbolsLoaded;
  // While the CPU runs the poll leaves the target alone (the chip answer included).
  if (!symbols && CpuHooks.CpuRunning) return;
  if (!GetSc144xxChip(false)) return;
  // New symbols can move the watchdog register, so the address is looked up again and fed at once,
  // whatever the run state or count.
  if (symbols) {
    RecomputeWatchdog();
    FeedWatchdog();
  } else {
    // Fed only from a count read below 0xC0: a read that failed is no count (a poll prints
    // nothing of it; the next one looks again).
    uint8_t count = 0xFF;
    // Feeding writes 0xFF, so a count of 0xC0 or more is left alone and saves a write: 0xBF is
    // fed, 0xC0 is not.
    if (SdiAccess.SdiReadMem(WatchdogAt, &count, 1) == 0 && count < 0xC0) FeedWatchdog();
  }
}

ZV_COMPONENT(Sc144xxRunState, kLayerViews) {
  WatchdogAt = 0xFF4C00;
  BeforeChipReset.Add(&PrepareSc144xxReset);
  ChipWatchdogReset.Add(&ResetSc144xxByWatchdog);
  AfterChipRunReset.Add(&StartSc144xxAfterReset);
  AfterChipDebugReset.Add(&InitSc144xxMemoryInterface);
  RunStateChanged.Add([](int Running) { Sc144xxRunStateChanged(Running != 0); });
  BootRomBreakpointReached.Add(&InvokeSc144xxBootRom);
  BeforePcWrite.Add(&Sc144xxPcChanged);
}
