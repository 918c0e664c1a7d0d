#pragma once
// The fixed register recipes that put an SC144xx part into a known clock, bus and
// chip-select state before the debugger or its flash monitor touches flash, the sizing of
// the external bus to an external flash area, and the memory-interface set-up after a reset
// in debug mode. Registers are written directly through SDI+ in space 1. Commands "!8fe"
// and "!8fi". GUI thread only.
#include <cstdint>

class ZvMap;

// The memory configuration, then the recipe of the chip's group (P, 450, 452, or the older
// parts, 0 among them). Internal and Rom only reach the memory-configuration register.
// A register the recipe writes back that could not be read ends it there, with the line
// (ModifyRegister, TargetAccess.h): false. The callers stop as well.
bool SetupSc144xxClocks(uint32_t Chip, bool Internal, bool Rom);
// 0xFFE124 of the parts that have it (outside N, and 488): 0x600 for ROM, 0x18 for internal
// flash, else 0x38.
void SetSc144xxMemConfig(uint32_t Chip, bool Internal, bool Rom);
// The fixed interface bits of the chip, set by read-modify-write (false: one could not be
// read, and nothing more is written).
bool SetSc144xxInterfaceBits(uint32_t Chip);
// SetupSc144xxClocks for the current part ("!8fe": Internal false, "!8fi": true).
bool SetSc144xxFlashFrequency(bool Internal);
// The flash monitor's initialisation of an SC144xx external flash area (type 7): the
// clocks, then on 450 and 452 the address pins and chip select 0 sized to the area, on the
// older parts the external-memory window.
void SetupSc144xxExternalFlash(ZvMap* Map);
// After a reset in debug mode: acts on the first area of type 6, 7, 8 or 9 in address order.
void InitSc144xxMemoryInterface();

// The chip-select size code of 450 and 452 for an area of Size bytes (at least 64 KB):
// n = 1 + the number of doublings of 64 KB that are not above Size, 0x40 | (n & 0x1F).
uint32_t Sc144xxChipSelectSizeCode(uint64_t Size);
