// The detectors of the DA14xxx, DA1458x, DA1469x and CY4xxx families, their chip
// questions, the register-address override and the SWD register helpers.
#include <cstdio>
#include <cstring>
#include <string>

#include "Clock.h"
#include "CpuHooks.h"
#include "Da14xxxChip.h"
#include "TargetAccess.h"
#include "TargetSeams.h"
#include "ZvEvents.h"
#include "ZvSoc.h"

namespace {
// Part numbers of the Arm cores. DA14xxx and DA1458x share the M0 and are told apart by where
// their chip digits lie.
constexpr uint32_t kPartM0 = 0xC20, kPartM0Plus = 0xC60, kPartM33 = 0xD21;

// Three ASCII digits read in one access, most significant first.
uint32_t ThreeDigits(uint32_t Address) {
  uint8_t b[3] = {0xEE, 0xEE, 0xEE};
  if (SwdAccess.SwdReadMem(Address, b, 3) != 0) return 0;  // digits not read name no chip
  // Subtracting once removes the ASCII offset of all three digits: "495" is 52, 57, 53, so 5200 +
  // 570 + 53 - 5328 = 495.
  return 100u * b[0] + 10u * b[1] + b[2] - 5328u;  // 5328: 111 x '0'
}

// Format must hold exactly one %u. Text beyond 31 characters is cut off.
void PostChip(const char* Format, uint32_t Chip, const char* ToolTip) {
  char text[32];
  std::snprintf(text, sizeof text, Format, Chip);
  ZvPostDeviceStatus(text, ToolTip);
}
}  // namespace

// ---- register access -------------------------------------------------------------------

bool DaRead8(uint32_t Address, uint8_t* Value) {
  // Reading into a local leaves *Value untouched when the access fails.
  uint8_t b = 0;
  if (SwdAccess.SwdReadMem(Address, &b, 1) != 0) return false;
  *Value = b;
  return true;
}
bool DaRead16(uint32_t Address, uint16_t* Value) { return SocReadHalf(Address, Value); }
bool DaRead32(uint32_t Address, uint32_t* Value) { return SocRead32(Address, Value); }
bool DaWrite8(uint32_t Address, uint8_t Value) { return SwdAccess.SwdWriteMem(Address, &Value, 1) == 0; }
bool DaWrite16(uint32_t Address, uint16_t Value) {
  // Low byte first, whatever the host's byte order: 0x1234 goes out as 0x34, 0x12.
  const uint8_t b[2] = {uint8_t(Value), uint8_t(Value >> 8)};
  return SwdAccess.SwdWriteMem(Address, b, 2) == 0;
}
bool DaWrite32(uint32_t Address, uint32_t Value) { return SwdWriteWord(Address, Value) == 0; }

// The halt request is repeated after each sleep while the core still runs. The limit is tested
// only after a sleep, so the wait can overrun it by about one step. Without a CpuIsRunning hook
// the result is true at once, with no check that the core stopped.
bool DaHaltAndWait(uint32_t StepMs, uint32_t LimitMs) {
  const uint32_t start = zvclock::TickCountMs();
  if (CpuHooks.CpuHalt) CpuHooks.CpuHalt();
  while (CpuHooks.CpuIsRunning && CpuHooks.CpuIsRunning()) {
    zvclock::SleepMs(StepMs);
    if (zvclock::TickCountMs() - start > LimitMs) return false;
    if (CpuHooks.CpuHalt) CpuHooks.CpuHalt();
  }
  return true;
}

uint32_t Da14xxxRegisterAddress(const char* Name, uint32_t BuiltIn) {
  if (!TargetSeams.GetSymbolAddress) return BuiltIn;
  const std::string symbol = std::string("_A_") + Name;
  CpuLocation at{0, 0};
  // Only a return value of 2 counts as a match, for example for "_A_CLK_AMBA_REG"; any other
  // result falls back to the built-in address.
  return TargetSeams.GetSymbolAddress(symbol.c_str(), 0, &at) == 2 ? at.Address : BuiltIn;
}

// ---- detectors -------------------------------------------------------------------------

uint32_t DetectDa14xxx(uint32_t* Chip) {
  *Chip = 0;
  if (SocCortexPart() != kPartM0) return kSocAuto;
  const uint32_t chip = ThreeDigits(0x40103200);
  // One unsigned comparison accepts 195 to 500. Smaller values, including the 0 of a failed read,
  // wrap to huge numbers and are refused.
  if (chip - 195u > 305u) return kSocAuto;
  PostChip(" DA14%u ", chip, "");
  *Chip = chip;
  return kSocDa14xxx;
}

uint32_t DetectDa1458x(uint32_t* Chip) {
  *Chip = 0;
  if (SocCortexPart() != kPartM0) return kSocAuto;
  const uint32_t chip = ThreeDigits(0x50003200);
  // Accepts 500 to 700 by the same wrap-around test.
  if (chip - 500u > 200u) return kSocAuto;
  PostChip(" DA14%u ", chip, nullptr);
  *Chip = chip;
  return kSocDa1458x;
}

uint32_t DetectDa1469x(uint32_t* Chip) {
  *Chip = 0;
  const uint32_t part = SocCortexPart();
  // Either core may be the one the debugger is attached to, so both part numbers pass.
  if (part != kPartM33 && part != kPartM0Plus) return kSocAuto;
  // The four digit words, each in a read of its own (a 32-bit access of one register);
  // each digit is the low byte of its word.
  // Digits not read name no chip.
  uint32_t digits[4];
  for (uint32_t i = 0; i < 4; ++i) {
    if (!DaRead32(0x50040200 + 4 * i, &digits[i])) return kSocAuto;
    digits[i] &= 0xFF;
  }
  // 53328 is 1111 x '0'. The digits "2522" give 50000 + 5300 + 500 + 50 - 53328 = 2522, inside the
  // accepted 2500 to 2600.
  const uint32_t chip =
      1000u * digits[0] + 100u * digits[1] + 10u * digits[2] + digits[3] - 53328u;
  if (chip - 2500u > 100u) return kSocAuto;
  PostChip(" DA1469x:%u ", chip, nullptr);
  *Chip = chip;
  return kSocDa1469x;
}

uint32_t DetectCy4xxx(uint32_t* Chip) {
  *Chip = 0;
  // No chip digits are checked, so any M0+ is claimed. Run before DetectDa1469x, this would also
  // take a DA1469x seen through its M0+.
  if (SocCortexPart() != kPartM0Plus) return kSocAuto;
  ZvPostDeviceStatus(" CY4xxx ", nullptr);
  *Chip = kCy4xxxChipMarker;
  return kSocCypress;
}

uint32_t GetDa14xxxChip(bool Force) { return SocChip(kSocDa14xxx, Force); }
uint32_t GetDa1458xChip(bool Force) { return SocChip(kSocDa1458x, Force); }
uint32_t GetDa1469xChip(bool Force) { return SocChip(kSocDa1469x, Force); }
uint32_t GetCy4xxxChip(bool Force) { return SocChip(kSocCypress, Force); }
