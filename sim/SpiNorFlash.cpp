/*
 * Models the flash as a state machine driven by chip-select edges and clocked bytes. Transfer
 * collects the command and address and handles data bytes as they arrive, while Select carries out
 * erases and starts busy times when the select line rises. Both share Command, Count and Address,
 * which a falling select clears, and the write enable, which outlives a single selection. Busy
 * compares the supplied clock with BusyUntil, so a busy time ends without any further call.
 */
#include "SpiNorFlash.h"

#include <algorithm>

namespace pvsim {

SpiNorFlash::SpiNorFlash(uint32_t Size, uint8_t Maker_, uint16_t Device_, std::function<uint64_t()> Now_)
    : Now(std::move(Now_)), Bytes(Size, 0xFF), Maker(Maker_), Device(Device_) {}

void SpiNorFlash::Select(bool Low) {
  if (Low && !Selected) {
    Command = 0;
    Count = 0;
    Address = 0;
  }
  if (!Low && Selected) {
    // Erase commands act when the chip select goes high after their address.
    const uint32_t size = uint32_t(Bytes.size());
    if (Protected() && WriteEnabled && Count >= 1 &&
        (Command == 0x20 || Command == 0xD8 || Command == 0xC7 || Command == 0x60 || Command == 0x02)) {
      WriteEnabled = false;  // refused: nothing changes
    } else if (!Busy() && WriteEnabled && Count >= 4 && (Command == 0x20 || Command == 0xD8)) {
      const uint32_t unit = Command == 0x20 ? 0x1000 : 0x10000;
      // The address is rounded down to the erase unit: 0x12345 erases from 0x12000 with command
      // 0x20 and from 0x10000 with 0xD8.
      const uint32_t start = (Address % size) & ~(unit - 1);
      std::fill_n(Bytes.begin() + start, std::min(unit, size - start), 0xFF);
      Wear();
      ++Erases;
      BusyUntil = Now() + (Command == 0x20 ? SectorEraseNs : BlockEraseNs);
      WriteEnabled = false;
    } else if (!Busy() && WriteEnabled && Count == 1 && (Command == 0xC7 || Command == 0x60)) {
      std::fill(Bytes.begin(), Bytes.end(), 0xFF);
      Wear();
      ++Erases;
      BusyUntil = Now() + ChipEraseNs;
      WriteEnabled = false;
    } else if (Command == 0x02 && Count > 4) {
      // Count > 4 means that at least one data byte followed the command and its three address
      // bytes.
      ++PagePrograms;
      BusyUntil = Now() + PageProgramNs;
      WriteEnabled = false;
    }
  }
  Selected = Low;
}

void SpiNorFlash::Wear() {
  // Reapplied after each change to the array: with StuckLow 0x01 an erased cell reads 0xFE. The
  // default WornAt lies beyond the array and turns this off.
  if (WornAt < Bytes.size()) Bytes[WornAt] = uint8_t((Bytes[WornAt] & ~StuckLow) | StuckHigh);
}

uint8_t SpiNorFlash::Transfer(uint8_t In) {
  if (!Selected) return 0xFF;
  const uint32_t n = Count++;
  if (n == 0) {
    Command = In;
    if (!Busy() && In == 0x06) WriteEnabled = true;
    if (!Busy() && In == 0x04) WriteEnabled = false;
    return 0xFF;
  }
  switch (Command) {
    case 0x9F: {
      const uint8_t id[3] = {Maker, uint8_t(Device >> 8), uint8_t(Device)};
      return n <= 3 ? id[n - 1] : 0xFF;
    }
    case 0x05:
      return uint8_t((Busy() ? 1 : 0) | (WriteEnabled ? 2 : 0) | (Protect & 0x3C));
    case 0x03:
    case 0x02:
    case 0x20:
    case 0xD8:
      if (n <= 3) {
        Address = Address << 8 | In;
        return 0xFF;
      }
      if (Busy()) return 0xFF;
      if (Command == 0x03) {
        ++Reads;
        // Byte n = 4 is the first data byte. Reads counts these bytes, not commands, and the
        // address wraps at the end of the array.
        return Bytes[(Address + (n - 4)) % Bytes.size()];
      }
      if (Command == 0x02 && WriteEnabled && !Protected()) {
        // The address wraps inside its 256-byte page.
        const uint32_t at = (Address & ~0xFFu) | ((Address + (n - 4)) & 0xFF);
        Bytes[at % Bytes.size()] &= In;
        Wear();
      }
      return 0xFF;
    default:
      return 0xFF;
  }
}

uint32_t ShiftRegister::At(uint64_t Now) const {
  if (Bits == 0 || Bits > 32) return Received;
  uint32_t moved = 0;
  if (Done != UINT64_MAX && Done > Start && Now > Start)
    moved = Now >= Done ? Bits : uint32_t(uint64_t(Bits) * (Now - Start) / (Done - Start));
  // Returning here also keeps the shift below from moving Received by a full 32 bits, which is
  // undefined.
  if (moved == 0) return Sent;
  if (moved >= Bits) return Received;
  const uint32_t mask = Bits == 32 ? 0xFFFFFFFFu : (1u << Bits) - 1;
  // With 8 bits, Sent 0xA5, Received 0x3C and half the time gone, moved is 4 and the result is
  // 0x50 | 0x03 = 0x53.
  return ((Sent << moved) | (Received >> (Bits - moved))) & mask;
}

}  // namespace pvsim
