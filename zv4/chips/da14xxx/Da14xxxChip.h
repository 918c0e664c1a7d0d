#pragma once
// The Cortex-M SoC families reached over SWD: DA14xxx (DA14195, DA14495; family 1),
// DA1458x/DA1468x (family 2), DA1469x (family 6) and CY4xxx (family 7). Their detectors
// are installed into the SoC detection (ZvSoc.h) from this folder; every command, window
// and flash routine of these families first asks the family's Get...Chip function, whose
// zero answer means that the target is not of that family.
//
// Chip registers are reached through the SWD module's memory operations (not through the
// memory areas). GUI thread only.
#include <cstdint>

#include "ZvMap.h"

// ---- detectors (the SocDetector contract: the chip number through Chip, 0 written first;
// the family code on success, else 0)
uint32_t DetectDa14xxx(uint32_t* Chip);  // entry 1: digits at 0x40103200, 195..500
uint32_t DetectDa1458x(uint32_t* Chip);  // entry 2: digits at 0x50003200, 500..700
uint32_t DetectDa1469x(uint32_t* Chip);  // entry 6: digit words at 0x50040200, 2500..2600
uint32_t DetectCy4xxx(uint32_t* Chip);   // entry 7: CPUID part 0xC60
constexpr uint32_t kCy4xxxChipMarker = 0x43593478;

// The chip number when SocDetect(Force) reports the family, else 0.
uint32_t GetDa14xxxChip(bool Force);
uint32_t GetDa1458xChip(bool Force);
uint32_t GetDa1469xChip(bool Force);
uint32_t GetCy4xxxChip(bool Force);

// The chips whose default areas, windows and flash commands are served.
inline bool Da14xxxServed(uint32_t Chip) { return Chip == 195 || Chip == 495; }
inline bool Da1469xServed(uint32_t Chip) { return Chip == 2522; }

// Installs the detectors and hook sets of these families into the SoC detection (done at
// start-up by this folder's component; tests call it again after ResetSocDetection).
void InstallDa14xxxFamilies();

// The address of a named chip register: the program symbol "_A_" + Name when exactly one
// such symbol exists, else BuiltIn.
uint32_t Da14xxxRegisterAddress(const char* Name, uint32_t BuiltIn);

// ---- register access over SWD (space 1). A read answers its verdict: false, and *Value
// untouched, when any byte could not be read (no fill is taken for a register's value). A
// write answers its own verdict (SwdWriteMem: the probe's answer and the debug port's sticky
// error): false when the target may not hold it, so that no step that needs it follows.
[[nodiscard]] bool DaRead8(uint32_t Address, uint8_t* Value);
[[nodiscard]] bool DaRead16(uint32_t Address, uint16_t* Value);
[[nodiscard]] bool DaRead32(uint32_t Address, uint32_t* Value);
[[nodiscard]] bool DaWrite8(uint32_t Address, uint8_t Value);
[[nodiscard]] bool DaWrite16(uint32_t Address, uint16_t Value);
[[nodiscard]] bool DaWrite32(uint32_t Address, uint32_t Value);

// Halts the CPU and waits, StepMs at a time, until it no longer runs; gives up after
// LimitMs (false).
bool DaHaltAndWait(uint32_t StepMs, uint32_t LimitMs);
