#pragma once
// Which SC144xx part is on the other end of the SDI+ link: the cached reader of the chip's
// identification digits, the chip sets the rest of the SC144xx support switches on, and the
// small per-chip facts (default RAM range, boot ROM, crystal, system clock). Chip registers
// are reached directly through the active debug module (SDI+), not through the memory maps.
// GUI thread only.
#include <cstdint>
#include <initializer_list>

#include "TargetTypes.h"

// ---- identification
// The chip number (450 for an SC14450), or 0 when no SC144xx part answers (the debug module
// is not SDI+, the CPU type has no identification digits, or the digits are not those of a
// known part). A number read less than 2 s ago is answered from the cache unless Force.
// Posts the device status (" SC14%u " or empty) when the answer changed, or on Force.
uint32_t GetSc144xxChip(bool Force = false);
// True when Chip is one of Chips.
inline bool OneOfChips(uint32_t Chip, std::initializer_list<uint32_t> Chips) {
  for (uint32_t C : Chips)
    if (C == Chip) return true;
  return false;
}
// Whether Chip is a number the identification accepts (110, 111, 241, 242, 428..491).
bool Sc144xxAccepted(uint32_t Chip);
// For the commands of the SC144xx group: true, after "This command is not available on
// %u.\n" with the chip number (0), on another family's part (not a CR16C core over SDI+);
// also true, after the target's refusal, when the target cannot be changed (no probe, a
// crash dump).
bool RefuseWithoutSc144xxChip();
// The same for the LMX510x commands: they serve a CR16C core over SDI+ only.
bool RefuseWithoutLmx510x();
// Forgets the cached number and the number last shown (tests, a new connect).
void ResetSc144xxChipCache();
// The chip number from the three identification digits (ASCII, hundreds first): 0 when
// they are all zero or the number is not accepted.
uint32_t Sc144xxChipFromDigits(const uint8_t Digits[3]);
// The address of the identification digits for a CPU type (0 when it has none).
uint32_t Sc144xxIdAddress(uint32_t CpuType);

// ---- chip sets
// N: the current parts.
bool Sc144xxInSetN(uint32_t Chip);
// P: N without 450 and 452 (one clock, bus and flash-interface recipe).
bool Sc144xxInSetP(uint32_t Chip);
// B: parts that boot from SPI flash.
bool Sc144xxInSetB(uint32_t Chip);
// F: the SC14480 family (480, 481, 482).
bool Sc144xxInSetF(uint32_t Chip);
// F4: F plus 488 (started through a watchdog reset at 0xF0000).
bool Sc144xxInSetF4(uint32_t Chip);
// D: clock register tested with mask 0xC0, OWI clock-control mode 2.
bool Sc144xxInSetD(uint32_t Chip);
// E: parts with an external bus (450, 452).
bool Sc144xxInSetE(uint32_t Chip);
// Older: every accepted number outside N.
bool Sc144xxInSetOlder(uint32_t Chip);
// The parts with internal program flash and its controller: the older ones and F4. The
// other current parts run from SPI or parallel flash (or ROM); 0 (no part found) has none.
bool Sc144xxHasInternalFlash(uint32_t Chip);

// ---- per-chip facts
// The default RAM-test range of a chip, both ends in space 1, End inclusive ({1,0}..{1,0}
// for an unknown chip).
void GetSc144xxRamRange(uint32_t Chip, CpuLocation* Start, CpuLocation* End);
// True for a CR16C+ CPU; for a CR16C, from the identification bytes at 0xFFFFFA.
bool Sc144xxHasBootRom();
// The crystal in Hz: Configured when nonzero, else inferred from the probe interface clock
// (0, not known, when the clock register it needs could not be read).
uint32_t DeriveSc144xxCrystal(uint32_t Configured, uint32_t Chip);
// The system clock in Hz from the clock registers (0 for chips without a formula, and when
// a register could not be read).
uint32_t GetSc144xxSystemClock();

// The clock registers GetSc144xxSystemClock reads, for the pure formulas below.
struct Sc144xxClockRegs {
  uint16_t R00 = 0;  // 0xFF4000 (clock control)
  uint16_t R02 = 0;  // 0xFF4002 (SC14452: divider)
  uint16_t R10 = 0;  // 0xFF4010 (PLL control)
  uint16_t R12 = 0;  // 0xFF4012 (PLL divider)
  uint16_t R18 = 0;  // 0xFF4018
  uint16_t R3A = 0;  // 0xFF403A (SC14452: PLL control)
  uint16_t R3C = 0;  // 0xFF403C (SC14452: PLL divider)
};
// The system clock of a chip in P or of 450 from the registers and the crystal.
uint32_t Sc144xxSystemClockP(uint32_t Chip, uint32_t Crystal, const Sc144xxClockRegs& R);
// The system clock of an SC14452.
uint32_t Sc144xxSystemClock452(uint32_t Crystal, const Sc144xxClockRegs& R);

// ---- chip registers through the active debug module (space 1, little-endian)
// Every reader answers whether it read: a register that could not be read has no value,
// so that no caller shows, decides from or writes back a failed read's fill.
// Each write answers whether the debug module confirmed it.
bool Sc144xxWrite8(uint32_t Address, uint8_t Value);
bool Sc144xxWrite16(uint32_t Address, uint16_t Value);
bool Sc144xxWrite32(uint32_t Address, uint32_t Value);
// Read, clear Clear, set Set, write (one read and one write). Nothing is written when the
// read failed (ModifyRegister, TargetAccess.h, prints the line): false, and the set-up that
// asked stops.
bool Sc144xxModify8(uint32_t Address, uint8_t Clear, uint8_t Set);
// A register a set-up or command decides from or writes back: false, with the same line,
// when it could not be read (*Value untouched).
[[nodiscard]] bool Sc144xxRead8Checked(uint32_t Address, uint8_t* Value);
[[nodiscard]] bool Sc144xxRead16Checked(uint32_t Address, uint16_t* Value);
[[nodiscard]] bool Sc144xxRead32Checked(uint32_t Address, uint32_t* Value);
// A register a poll asks or a view shows (Bytes 1, 2 or 4): false, without a line, when it
// could not be read (*Value untouched); a poll never takes such a read for "ready", a view
// shows it as not read.
[[nodiscard]] bool Sc144xxPollRead(uint32_t Address, uint32_t Bytes, uint32_t* Value);
bool Sc144xxModify16(uint32_t Address, uint16_t Clear, uint16_t Set);
