#pragma once
// The SPI flash of DA14195/DA14495 (area type 19) and the QSPI flash of DA1469x 2522 (type
// 30): the erase and identify routines of "fe" and "fi", the boot routines the Cortex-M
// reset calls when such an area exists, and the refusal of "8a" on a DA14xxx.
#include "ZvMap.h"

class EraseCommand;

bool EraseDa14xxxSpiFlash(ZvMap* Area, EraseCommand& Job);
bool EraseDa1469xSpiFlash(ZvMap* Area, EraseCommand& Job);
void IdentifyDa14xxxSpiFlash(ZvMap* Area);
void IdentifyDa1469xSpiFlash(ZvMap* Area);
// "Boot control" = "Invoke boot ROM": SYS_CTRL_REG remapped to the boot ROM; "Debugger":
// the flash monitor boots the application from the flash.
void BootDa14xxxFromSpiFlash(ZvMap* Area);
void ResetDa1469xToBootRom();
void RejectDa14xxxCacheCommand();

// Installs the routines above (flash commands, SwdChips seams, "8a" handler).
void InstallDa14xxxFlashRoutines();

// Bit of the debug flags: "Boot control" = "Invoke boot ROM".
constexpr uint32_t kBootControlInvokeBootRom = 0x20000;
