#pragma once
// The SPI NOR flash of a QCA target as the probe itself drives it: the probe's three QCA
// SPI operations reach it without the target's CPU. QcaControl(1) initialises the SPI
// port, QcaControl(2) answers the 16-byte identification record (JEDEC maker and device,
// total size, smallest and largest erase unit; zeros until initialised), QcaControl(3,
// Address, Size) erases the block of Size (4 KB or 64 KB) that holds Address. Reads and
// writes of the QCA SPI memory space read the array and program it (programming only
// clears bits); accesses past the end of the array stop there.
#include <cstdint>
#include <utility>
#include <vector>

#include "SparseTarget.h"

namespace pvsim::monitor {

struct QcaSpiConfig {
  uint16_t Maker = 0xEF;      // JEDEC manufacturer
  uint16_t Device = 0x4015;
  uint32_t Size = 0x200000;   // 2 MB
  uint32_t MinSector = 0x1000;
  uint32_t MaxSector = 0x10000;
};

class QcaSpiTarget : public SparseTarget {
 public:
  explicit QcaSpiTarget(const QcaSpiConfig& Config = {});

  std::vector<uint8_t>& Contents() { return Bytes; }
  const QcaSpiConfig& Config() const { return Cfg; }

  // What the host asked for.
  bool Initialised = false;
  std::vector<std::pair<uint32_t, uint32_t>> Erases;  // block start, block size
  uint32_t ProgrammedBytes = 0;

  uint32_t ReadMemory(MemSpace Space, uint32_t Address, uint8_t* Out, uint32_t Length,
                      uint32_t Width) override;
  uint32_t WriteMemory(MemSpace Space, uint32_t Address, const uint8_t* Data, uint32_t Length,
                       uint32_t Width) override;
  std::vector<uint8_t> QcaControl(uint32_t A, uint32_t B, uint32_t C) override;

 private:
  QcaSpiConfig Cfg;
  std::vector<uint8_t> Bytes;
};

}  // namespace pvsim::monitor
