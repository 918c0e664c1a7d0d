#pragma once
// A parallel NOR flash with the JEDEC (AMD-style) command set and a CFI query table, on a
// 16-bit bus, for the debugger's host-driven flash programming. It serves a register
// region of a sparse target's memory: unlock cycles (0xAA to base + 0xAAAA, 0x55 to base +
// 0x5554), autoselect (0x90: maker at base, device at base + 2), CFI query (0x98: one
// query byte in the low byte of each 16-bit word), reset (0xF0), program (0xA0, then one
// unit: programming only clears bits), erase (0x80, unlock, then 0x10 chip erase at the
// command address or the erase opcode at a sector address). While an operation runs,
// reads give the data-polling status (bit 7 inverted) and every write is ignored; the
// operation ends after its time on the target's virtual clock.
#include <cstdint>
#include <vector>

#include "SparseTarget.h"

namespace pvsim::monitor {

struct JedecRegion {
  uint32_t Blocks;
  uint32_t BlockSize;  // a multiple of 256
};

struct JedecFlashConfig {
  uint32_t Base = 0;
  uint16_t Maker = 0x01;
  uint16_t Device = 0x227E;
  uint16_t CommandSet = 0x0002;
  uint8_t EraseOpcode = 0x30;  // what a sector erase must use
  bool Cfi = true;             // answers the CFI query
  std::vector<JedecRegion> Regions{{64, 0x10000}};
  uint64_t ProgramNs = 10'000;
  uint64_t SectorEraseNs = 50'000'000;
  uint64_t ChipEraseNs = 500'000'000;
};

class JedecFlash {
 public:
  // Adds the flash's register region to Target's memory of Space and serves it.
  JedecFlash(SparseTarget& Target, MemSpace Space, const JedecFlashConfig& Config);

  uint32_t Size() const { return uint32_t(Bytes.size()); }
  std::vector<uint8_t>& Contents() { return Bytes; }
  // CFI query bytes by offset (tests change entries to damage the table).
  std::vector<uint8_t>& Query() { return Cfi; }

  // Faults: a program that never finishes; an erase that never finishes.
  bool ProgramHangs = false;
  bool EraseHangs = false;

  // What the host asked for.
  std::vector<uint32_t> SectorErases;  // sector addresses
  uint32_t ChipErases = 0;
  uint32_t Programs = 0;
  uint32_t StrayWrites = 0;  // writes outside any command sequence

 private:
  uint32_t Read(uint32_t Address, uint32_t Width);
  void Write(uint32_t Address, uint32_t Width, uint32_t Value);
  bool Busy() const;
  void Erase(uint32_t Offset, uint32_t Length);
  uint32_t SectorStart(uint32_t Offset, uint32_t* Length) const;

  SparseTarget& Target;
  JedecFlashConfig Config;
  std::vector<uint8_t> Bytes;
  std::vector<uint8_t> Cfi;
  enum class Mode { Read, Autoselect, Query } ModeNow = Mode::Read;
  int Cycle = 0;          // unlock cycles seen
  bool EraseSetup = false;
  bool ProgramNext = false;
  uint64_t BusyUntil = 0;
  bool Hang = false;
  uint32_t PollOffset = 0;
  uint8_t PollData = 0;
};

}  // namespace pvsim::monitor
