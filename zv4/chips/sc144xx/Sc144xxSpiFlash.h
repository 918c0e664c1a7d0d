#pragma once
// The SPI flash of the SC144xx parts: the memory area of type 9 ("SC144xx SPI flash",
// space 6) that the load pipeline writes through the flash monitor, the "fe" and "fi"
// actions for such an area, and, on the SC14452, reads of the flash from the host through
// the chip's SPI controller when no monitor answers. GUI thread only.
#include <cstdint>

#include "ZvMonMaps.h"

class EraseCommand;

// Set S: the parts whose SPI flash these commands serve.
bool Sc144xxInSpiSet(uint32_t Chip);

class ZvSc144xxSpiMap : public ZvSpiFlashMap {
 public:
  using ZvSpiFlashMap::ZvSpiFlashMap;
  // Open: the chip's clocks for flash first, then as every SPI area (the flash's size
  // becomes the area's DeviceSize: the default area is larger than most flashes).
  bool Control(uint32_t Code, MapGeometry* Geometry, FlashIdentity* Extra) override;
  // Through the monitor; on the SC14452 through the SPI controller when that fails; else
  // 0xEE bytes. False when any byte was not read (a transfer that timed out, a register
  // access that failed, no monitor and no host path): those bytes hold 0xEE.
  ReadVerdict Read(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) override;
};

bool EraseSc144xxSpiFlash(ZvMap* Map, EraseCommand& Job);
void IdentifySc144xxSpiFlash(ZvMap* Map);

// SC14452: reads Length bytes of the SPI flash at Address through the chip's SPI
// controller. Bytes that a timed-out transfer or a data word that could not be read leaves
// unread are 0xEE, and chip select is raised again in every case. True when every transfer
// ended in time and every data word was read (whether the other register accesses were
// answered, a ProbeCallWatch around it says).
[[nodiscard]] bool ReadSc14452SpiByHost(uint32_t Address, uint8_t* Buffer, uint32_t Length);
// Sets the pins and the controller up and tests the link (JEDEC identification).
void InitSc14452HostSpi();
// True after a transfer completed in time, false after a time-out (and at start).
extern bool Sc14452SpiLink;
