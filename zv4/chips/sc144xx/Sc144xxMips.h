#pragma once
// The MIPS-based SC14xxx parts (453 to 463, an M14K core over EJTAG): identification, the
// DDR2 RAM area that sets up the DDR2 controller before the debugger uses external RAM,
// the register reset before a reset in debug mode, the start from SPI flash after a
// reset-and-run, and the probe's EJTAG bit rate around flash-monitor runs. Chip registers
// are reached through the EJTAG memory operations (space 1, kseg1 addresses; the register
// block is 0xBFE0xxxx). GUI thread only.
#include <cstdint>

#include "ZvMap.h"

class EraseCommand;

// ---- identification
// Where the three identification digits are (one byte each, hundreds first).
constexpr uint32_t kSc14xxxMipsIdAddress = 0xBFE02800;
// The MIPS chip number (453 .. 463), or 0 when the debug module is not EJTAG, the CPU is
// not an M14K or the digits are not those of such a part. A number read less than 2 s ago
// is answered from the cache unless Force. On each identification the marker byte 0xA4
// goes to the program's VtDebuggerPresent; the device status shows " SC14%u " (empty for
// 0) when the answer changed, or on Force.
uint32_t GetSc144xxMipsChip(bool Force = false);
// The number of the three digits (ASCII, hundreds first): 0 when all are zero or the
// number is outside 453 .. 463.
uint32_t Sc144xxMipsChipFromDigits(const uint8_t Digits[3]);
// Forgets the cached number and the number last shown.
void ResetSc144xxMipsChipCache();
// The parts that have default maps, the DDR2 set-up and the SPI flash commands.
inline bool Sc144xxMipsSupported(uint32_t Chip) { return Chip == 453 || Chip == 463; }

// ---- chip registers through EJTAG (little-endian)
// False (*Value untouched, no line) when the register could not be read: the views show it
// as not read.
[[nodiscard]] bool Sc14xxxMipsRead16(uint32_t Address, uint16_t* Value);
void Sc14xxxMipsWrite16(uint32_t Address, uint16_t Value);
void Sc14xxxMipsWrite32(uint32_t Address, uint32_t Value);

// ---- DDR2
// The DDR2 controller's set-up (a fixed register recipe). False, with the line, when a
// register it writes back could not be read: the recipe stops there.
bool SetupSc144xxMipsDdr2();
// Map type 20: plain memory whose every Control call first sets up the DDR2 controller
// (true; false when the set-up stopped), on chips 453 and 463 only (false at once on the
// others).
class ZvSc144xxMipsDdr2Map : public ZvMap {
 public:
  using ZvMap::ZvMap;
  bool Control(uint32_t Code, MapGeometry* Geometry, FlashIdentity* Extra) override;
};

// ---- reset and start
// Before a reset in debug mode: the watchdog, interrupt and power registers to their reset
// values.
void ResetSc144xxMipsRegisters();
// After a reset-and-run when Map (type 21) exists: the flash monitor starts the program
// from the SPI flash. False when the monitor could not start it.
bool BootSc144xxMipsFromSpiFlash(ZvMap* Map);

// ---- "fe" and "fi" for a MIPS SPI flash area (type 21): as for the SC144xx SPI flash,
// on chips 453 and 463 only ("This command is not available on %u.\n" otherwise).
bool EraseSc144xxMipsSpiFlash(ZvMap* Map, EraseCommand& Job);
void IdentifySc144xxMipsSpiFlash(ZvMap* Map);

// ---- EJTAG bit rate
// Only for an M14K with the EJTAG speed option (Debug/EjtagFlags bit 0x80) on a real
// probe (and, with Check, only while the probe is usable): remembers Rate as the last bit
// rate (0 when it is the normal EjtagBaudrate), sets it on the probe and returns true.
bool SetMipsEjtagBitRate(bool Check, uint32_t Rate);
// The rate the monitor runs raised the probe to and has not put back (0: the normal one).
uint32_t MipsEjtagLastBitRate();
constexpr uint8_t kEjtagSpeedOption = 0x80;
