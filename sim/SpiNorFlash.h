#pragma once
// A serial NOR flash with the common JEDEC SPI command set, byte by byte as its pins see
// them: chip select low starts a command, each byte clocked in gives one byte out, chip
// select high ends it. Commands: 0x9F identification (maker, memory type, capacity), 0x03
// read (24-bit address, then data for as long as the clock runs), 0x05 status (bit 0
// busy, bit 1 write enabled), 0x06 write enable, 0x04 write disable, 0x02 page program
// (within one 256-byte page, only 1 -> 0), 0x20 4 KB sector erase, 0xD8 64 KB block
// erase, 0xC7/0x60 chip erase. Program and erase take their time on the clock given: a
// 64 KB block erase several times a 4 KB sector's (not sixteen times: the part erases a
// block in one go), the chip erase the least per byte.
// Block protection: while the status register's protect bits (BP, bits 2..5) are not all
// clear the whole array is protected (as with every BP bit set): program and erase
// commands are ignored, the device never goes busy and its write enable is dropped. The
// bits come from the device's non-volatile status (Protect), as a part whose owner
// protected it; 0x05 reads them.
#include <cstdint>
#include <functional>
#include <vector>

namespace pvsim {

class SpiNorFlash {
 public:
  // Size: a power of two from 64 KB; Now: the target's virtual clock in ns.
  SpiNorFlash(uint32_t Size, uint8_t Maker, uint16_t Device, std::function<uint64_t()> Now);

  void Select(bool Low);
  uint8_t Transfer(uint8_t In);

  std::vector<uint8_t>& Contents() { return Bytes; }
  uint8_t Protect = 0;  // BP bits (2..5) of the status register
  uint64_t PageProgramNs = 700'000, SectorEraseNs = 45'000'000, BlockEraseNs = 150'000'000,
           ChipEraseNs = 2'000'000'000;
  // Fault: a worn cell at WornAt whose StuckLow bits no erase sets again and whose
  // StuckHigh bits no program clears.
  uint32_t WornAt = UINT32_MAX;
  uint8_t StuckLow = 0, StuckHigh = 0;
  uint32_t Erases = 0, PagePrograms = 0, Reads = 0;

 private:
  bool Busy() const { return Now() < BusyUntil; }
  bool Protected() const { return (Protect & 0x3C) != 0; }
  void Wear();
  std::function<uint64_t()> Now;
  std::vector<uint8_t> Bytes;
  uint8_t Maker;
  uint16_t Device;
  bool Selected = false, WriteEnabled = false;
  uint8_t Command = 0;
  uint32_t Count = 0, Address = 0;
  uint64_t BusyUntil = 0;
};

// A controller's shift register during a transfer of Bits (8 or 32) from Start to Done
// (UINT64_MAX: no clock, nothing moves): at Now the bits not yet sent of Sent on top, the
// bits of Received come in so far below them; Received once the transfer has ended.
struct ShiftRegister {
  uint32_t Sent = 0, Received = 0, Bits = 0;
  uint64_t Start = 0, Done = 0;
  uint32_t At(uint64_t Now) const;
};

}  // namespace pvsim
