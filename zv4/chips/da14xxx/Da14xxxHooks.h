#pragma once
// The hook sets of the DA14xxx (DA14195/DA14495) and DA1469x families and the family facts
// other parts of the chip support ask for. Installed by InstallDa14xxxFamilies
// (Da14xxxChip.h).
#include <cstdint>
#include <list>

#include "ZvConfig.h"
#include "ZvMap.h"

// Fixed register addresses.
constexpr uint32_t kDa14xxxChipId = 0x40103200;
constexpr uint32_t kDa14xxxWatchdog = 0x40103100;      // 8-bit
constexpr uint32_t kDa14xxxResetControl = 0x400C3030;  // 32-bit
constexpr uint32_t kDa14xxxClkAux = 0x4010001A;        // CLK_AUX_REG, 16-bit
constexpr uint32_t kDa14xxxClkCtrl = 0x40100030;       // CLK_CTRL_REG, 16-bit
constexpr uint32_t kDa14xxxSysCtrl = 0x40100034;       // SYS_CTRL_REG, 16-bit
constexpr uint32_t kDa1469xChipId = 0x50040200;        // four words
constexpr uint32_t kDa1469xClkCtrl = 0x50000014;
constexpr uint32_t kDa1469xClkRc32m = 0x50000044;
constexpr uint32_t kDa1469xSysCtrl = 0x50000024;
constexpr uint32_t kDa1469xWatchdog = 0x50000700;
constexpr uint32_t kDa1469xResetControl = 0x100C0050;

// DA1469x (family 6).
void CreateDa1469xDefaultMaps();
void PrepareDa1469xDebugReset(int Mode);
void PollDa1469xWatchdog(int Code);
void GetDa1469xRamRange(TargetAddress* Start, TargetAddress* End);

// DA14xxx (family 1).
void CreateDa14xxxDefaultMaps();
void PrepareDa14xxxDebugReset(int Mode);
void PollDa14xxxWatchdog(int Code);
void GetDa14xxxRamRange(TargetAddress* Start, TargetAddress* End);
// The step after the core reset in debug mode (the power options set it; none by default).
void SetDa14xxxFinishDebugReset(void (*Finish)(int Mode));
// The default crash-dump areas: "Flash" per DA14xxx SPI flash area, then the fixed ones.
void AddDa14xxxDumpAreas(std::list<DumpArea>* Areas);
// Hz of the SoC trace time stamps; 0 when off or not a DA14195/DA14495.
uint32_t GetDa14xxxTraceClock();
// Where the chip runs from after a reset; {0, 0} when not a DA14195/DA14495.
TargetAddress GetDa14xxxBootAddress();

// DA1458x (family 2) and CY4xxx (family 7): detectors' hook sets and area classes.
void InstallDa1458xAndCy4xxxFamilies();
