#include "Sc144xxOwiClock.h"

#include "ProbeBinding.h"
#include "ProbeConfig.h"
#include "Sc144xxChip.h"
#include "TargetAccess.h"
#include "ZvCommandTable.h"
#include "ZvConfig.h"
#include "ZvFlashMonitor.h"
#include "ZvPoll.h"
#include "ZvRegistry.h"
#include "ZvlLoad.h"

namespace {

uint32_t Debounce = 0;

void SetClock(uint32_t Clock, uint8_t Mode) {
  uint32_t clock = Clock;
  SdiAccess.SdiClockControl(&clock, Mode);
}

// A clock register with the read's verdict: false when it could not be read (no line: the
// PLL poll reads again at its next round). A word that was not read decides nothing.
bool ReadClockRegister(uint32_t Address, uint16_t* Value) {
  uint8_t b[2] = {};
  if (SdiAccess.SdiReadMem(Address, b, 2) != 0) return false;
  *Value = uint16_t(b[0] | b[1] << 8);
  return true;
}

// The standard raise (chips in P and 450) and the 12 MHz raise (241, 242). A register that
// could not be read changes no clock and does not end the raise: the next poll reads again.
void RaiseFromPll(uint32_t Chip, bool TwelveMhz, bool* Apply) {
  *Apply = false;
  uint16_t control = 0, divider = 0, pll = 0;
  if (!ReadClockRegister(0xFF4010, &control) || (control & 0x12) != 0x12) return;  // PLL enabled and locked
  if (++Debounce < 10) return;
  if (!ReadClockRegister(0xFF401A, &divider)) return;
  const bool leave = (TwelveMhz || Sc144xxInSetD(Chip)) ? (divider & 0xC0) != 0 : (divider & 0x80) != 0;
  if (!leave) {
    if (!ReadClockRegister(0xFF4012, &pll)) return;
    const uint8_t mode = TwelveMhz ? 3 : Sc144xxInSetD(Chip) ? 2 : 0;
    SetClock(Sc144xxPllOwiClock(TwelveMhz ? 12000000 : 10368000, pll, false, false), mode);
  }
  *Apply = true;
}

void Raise452(bool* Apply) {
  *Apply = false;
  uint16_t source = 0, control = 0, divider = 0;
  if (!ReadClockRegister(0xFF4000, &source) || (source & 0x20)) return;  // running from the crystal
  if (!ReadClockRegister(0xFF403A, &control) || !ReadClockRegister(0xFF403C, &divider)) return;
  if ((control & 0x12) != 0x12) return;
  if (++Debounce < 10) return;
  // The probe follows the PLL at half its frequency, as in the other raises: control bit 2
  // divides the PLL's own output by two, and the probe clock is half of that again. A clock
  // of the whole PLL would be twice what the other chips' links are run at and could lose
  // the link on a part whose PLL runs near its top.
  SetClock(Sc144xxPllOwiClock(10368000, divider, true, control & 4), 1);
  *Apply = true;
}

}  // namespace

uint32_t& Sc144xxPllDebounce() { return Debounce; }

uint32_t Sc144xxPllOwiClock(uint32_t Crystal, uint16_t Divider, bool HalfOnAnyInput, bool PostDivide) {
  static constexpr double kMul[8] = {4, 8, 12, 1, 9, 18, 27, 16};
  double base = Crystal;
  if (HalfOnAnyInput ? (Divider & 3) != 0 : (Divider & 3) == 1) base /= 2;
  double clock = base * kMul[(Divider >> 2) & 7] * 0.5;
  if (PostDivide) clock *= 0.5;
  return uint32_t(clock / 10);
}

uint8_t Sc144xxOwiMode(uint32_t Chip) {
  if (Sc144xxInSetD(Chip)) return 2;
  if (Chip == 241 || Chip == 242) return 3;
  if (Chip == 452) return 1;
  return 0;
}

bool Sc144xxOwiEligible() {
  const uint32_t kind = CurrentProbeKind();
  return (kind == kProbeMirk || kind == kProbeVelk) && ZvConfig.JtagIf == kJtagAuto;
}

void SetOwiFrequencySafe() {
  if (!Sc144xxOwiEligible()) return;
  const uint32_t chip = GetSc144xxChip(false);
  // A clock set-up that could not be read is not known to be safe: the safe clock then.
  uint16_t v = 0;
  switch (chip) {
    case 441: case 442: case 450: case 480: case 481: case 482: case 488:
    case 241: case 242:
      if (!ReadClockRegister(0xFF401A, &v) || (v & 0xE0) != 0x20) SetClock(0, Sc144xxOwiMode(chip));
      return;
    case 452:
      if (!ReadClockRegister(0xFF4030, &v) || (v & 0xFF) < 3) SetClock(0, 1);
      return;
    default:
      if (Sc144xxInSetD(chip) && (!ReadClockRegister(0xFF401A, &v) || !((v & 0xC0) == 0 && (v & 0x38) == 8)))
        SetClock(0, 2);
      return;
  }
}

void SetOwiFrequencyLow() {
  if (!Sc144xxOwiEligible()) return;
  const uint8_t mode = Sc144xxInSetD(GetSc144xxChip(false)) ? 2 : 0;
  const uint32_t clock = GetProbeClock();
  if (clock == 2400000)
    SetClock(1200000, mode);
  else if (clock == 2073600)
    SetClock(1036800, mode);
  else
    SetOwiFrequencySafe();
}

void SetOwiFrequencyHigh() {
  if (!Sc144xxOwiEligible()) return;
  SetOwiFrequencySafe();
  const uint32_t chip = GetSc144xxChip(false);
  // Only where bit 1 of 0xFF4018 was read set: a word that could not be read stops no PLL.
  uint16_t option = 0;
  if (!Sc144xxInSetP(chip) || !ReadClockRegister(0xFF4018, &option) || !(option & 2)) return;
  Sc144xxWrite16(0xFF4010, 0);  // PLL off
  Sc144xxWrite16(0xFF4010, 0);
  const uint32_t clock = GetProbeClock();
  SetClock(clock == 518400 ? 1036800 : clock == 1200000 ? 2400000 : 2073600, Sc144xxOwiMode(chip));
}

bool SetOwiFrequencyFromPll(bool* Apply) {
  if (!Sc144xxOwiEligible()) return false;
  const bool enabled = (ZvConfig.OwiClock == 1 && IsLoadRunning()) || ZvConfig.OwiClock == 2;
  const bool run = *Apply && enabled;
  const uint32_t hz = ProbeClockTimes10;
  if (hz == 10368000 && ProbeSupportsClock(8294400)) {
    if (run) {
      const uint32_t chip = GetSc144xxChip(false);
      if (Sc144xxInSetP(chip) || chip == 450)
        RaiseFromPll(chip, false, Apply);
      else if (chip == 452)
        Raise452(Apply);
    }
    return true;
  }
  if (hz == 12000000 && ProbeSupportsClock(9600000)) {
    if (run) {
      const uint32_t chip = GetSc144xxChip(false);
      if (chip == 241 || chip == 242) RaiseFromPll(chip, true, Apply);
    }
    return true;
  }
  return false;
}

void Sc144xxOwiPllPoll(void*, int PollCode) {
  if (PollCode == kPollPeriodic && !(ZvConfig.DebugFlags & kAutoPollWatches)) return;
  bool apply = true;
  if (!SetOwiFrequencyFromPll(&apply) || apply) RemovePollEntry(nullptr, &Sc144xxOwiPllPoll);
}

void SetSc144xxOwiFrequency(uint32_t Mode) {
  RemovePollEntry(nullptr, &Sc144xxOwiPllPoll);
  switch (Mode) {
    case 0: SetOwiFrequencySafe(); break;
    case 1: {
      Debounce = 10;
      bool apply = true;
      SetOwiFrequencyFromPll(&apply);
      break;
    }
    case 2: SetOwiFrequencyLow(); break;
    case 3: SetOwiFrequencyHigh(); break;
    default: break;
  }
}

ZV_COMPONENT(Sc144xxOwiClock, kLayerViews) {
  Debounce = 0;
  MonitorSeams.SetOwiFrequencyLow = &SetOwiFrequencyLow;
  MonitorSeams.SetOwiFrequencyHigh = &SetOwiFrequencyHigh;
  MonitorSeams.SetOwiFrequencyFromPll = &SetOwiFrequencyFromPll;
  AddCommandHandler("!8fc", [](const ZvCommandArgs& A) {
    if (!RefuseWithoutSc144xxChip()) SetSc144xxOwiFrequency(ArgNumber(A, 0));
  });
}
