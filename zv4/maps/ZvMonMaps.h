#pragma once
// The memory areas whose flash a flash monitor programs: erase, write and check go
// straight to the monitor's mailbox commands; opening the area starts the monitor and
// asks it for the device's geometry. The areas keep no device state of their own (the
// monitor state holds it), so one such area is open at a time.
#include "ZvFlashMonitor.h"
#include "ZvMap.h"

// Erase, Write and Check through the running monitor.
class ZvMonitorMap : public ZvMap {
 public:
  using ZvMap::ZvMap;
  bool Erase(int32_t Space, uint32_t Address, uint32_t Size, uint32_t Flags) override;
  bool Write(int32_t Space, uint32_t Address, const void* Data, uint32_t Length,
             uint32_t Flags) override;
  ReadVerdict Check(int32_t Space, uint32_t Address, uint32_t Length, uint32_t* Crc) override;
  // The block the next Write will send, known before the wait at the end of the erase
  // phase: it goes into the mailbox while the last erase run works (ZvMonPlanNext).
  void PlanWrite(uint32_t Address, const uint8_t* Data, uint32_t Length);
  // The same for the check the verification begins with, before the wait at the end of
  // the write phase.
  void PlanCheck(uint32_t Address, uint32_t Length);
  // The most bytes one check of adjacent blocks covers: the runs of writes whose CRC the
  // area's monitor keeps (a longer check makes it read the flash back).
  virtual uint32_t CheckRunBytes() const { return 16 * 1024; }
};

// Internal flash of EFM32, Kinetis K2x and nRF5x: read as plain memory.
class ZvIntFlashMap : public ZvMonitorMap {
 public:
  using ZvMonitorMap::ZvMonitorMap;
  bool Control(uint32_t Code, MapGeometry* Geometry, FlashIdentity* Extra) override;
};
class ZvEFM32IntMap : public ZvIntFlashMap {
 public:
  using ZvIntFlashMap::ZvIntFlashMap;
};
class ZvK2xIntMap : public ZvIntFlashMap {
 public:
  using ZvIntFlashMap::ZvIntFlashMap;
};
class ZvNRf5xIntMap : public ZvIntFlashMap {
 public:
  using ZvIntFlashMap::ZvIntFlashMap;
};

// SPI flash of DA14xxx, MIPS SC144xx and DA1469x: read through the running monitor
// (0xEE when none runs). Opening the area records the identified flash's size as its
// DeviceSize: past it the area holds nothing.
class ZvSpiFlashMap : public ZvMonitorMap {
 public:
  using ZvMonitorMap::ZvMonitorMap;
  bool Control(uint32_t Code, MapGeometry* Geometry, FlashIdentity* Extra) override;
  ReadVerdict Read(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) override;
  // The SPI flash monitors keep runs of up to 64 KB: a 64 KB image is checked with one
  // command.
  uint32_t CheckRunBytes() const override { return 64 * 1024; }
};
class ZvDa14xxxSpiMap : public ZvSpiFlashMap {
 public:
  using ZvSpiFlashMap::ZvSpiFlashMap;
};
class ZvSc144xxMipsSpiMap : public ZvSpiFlashMap {
 public:
  using ZvSpiFlashMap::ZvSpiFlashMap;
};
class ZvDa1469xSpiMap : public ZvSpiFlashMap {
 public:
  using ZvSpiFlashMap::ZvSpiFlashMap;
};
