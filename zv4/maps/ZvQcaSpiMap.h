#pragma once
// The SPI flash of QCA targets (area type 27, "QCAxxxx SPI flash"): the probe drives it
// itself through the three QCA SPI operations of the XOCD access table (QcaCtlSpi,
// QcaReadSpi, QcaWriteSpi), so the load pipeline, the memory window and the identify
// command work on it without a flash monitor. Also the QCA target test, the RAM-test range
// of QCA targets and the Xtensa module's default areas. GUI thread only.
#include <cstdint>

#include "ZvMap.h"

class EraseCommand;

class ZvQCAxxxxIntMap : public ZvMap {
 public:
  using ZvMap::ZvMap;
  // MapOpen: initialise, identify (geometry, Extra), Caps gets MapCapErase64K; true.
  // Every other code: false, nothing done.
  bool Control(uint32_t Code, MapGeometry* Geometry, FlashIdentity* Extra) override;
  // Erases every block (64 KB with Flags bit MapErase64K, else 4 KB) that the range
  // [Address, Address + Size) touches, at least one; false when the probe refused one.
  bool Erase(int32_t Space, uint32_t Address, uint32_t Size, uint32_t Flags) override;
  // Straight to the probe's SPI read, also outside a load.
  ReadVerdict Read(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) override;
  // The probe's SPI write (Flags are not looked at); false when the probe refused it.
  bool Write(int32_t Space, uint32_t Address, const void* Data, uint32_t Length,
             uint32_t Flags) override;
};

// True when the Xtensa module recognised a QCA401x.
bool IsQcaTarget();
// The RAM test window's default range for QCA targets.
void GetQcaRamRange(TargetAddress* Start, TargetAddress* End);
// "fi" on a type-27 area: the identification report.
void IdentifyQcaFlash(ZvMap* Area);
// "fe" and "!fe" on a type-27 area.
bool EraseQcaFlash(ZvMap* Area, EraseCommand& Job);
// The default areas of an Xtensa target kind (1 DA14xxx, 2 QCA401x; 0 none).
void CreateXtensaDefaultAreas(uint32_t Kind);
