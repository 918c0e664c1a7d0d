#pragma once
// The internal flash of the SC144xx parts that have one: the SC14480 family (480, 481,
// 482: controller at 0xFF7400, 0xA0000 bytes of program flash at 0xF0000, information
// blocks at 0xF0000, 0x130000 (0x800 bytes each) and 0x170000 (0x400)) and the other
// flash parts (488 and the older CR16C parts: controller at 0xFFE130, 0x100000 bytes at
// 0x80000, four 0x100-byte information blocks at 0x80000, 0xC0000, 0x100000, 0x140000).
//
// The controller register (16 bits):
//   bit 0     program enable, bit 1 erase enable (page erase through the unlock cycles),
//   bits 2, 3 array on (both set for programming),
//   bit 7     information blocks selected (reads, programming and erases reach them),
//   bit 5     busy (read-only): an unlock cycle or a page erase runs,
//   bit 8     write still enabled (read-only): programming of the last unit runs.
// With erase enable set, the unlock cycles 0xAAAA at base + 0x5554 and 0x5555 at base +
// 0xAAAA (SC14480: 32-bit 0xAAAAAAAA at 0xF5554, 0x55555555 at 0xFAAA8) followed by
// 0xFFFF at an address erase the 1 KB page there (of the information block holding it when
// the information blocks are selected; a smaller block is erased whole). With bits 0, 2, 3 set and erase enable
// clear, a write programs: bits only go from 1 to 0. Information block 1 beginning with
// "wW" (WPROT) write-protects the program flash: its erases and writes change nothing.
// Times run on the target's virtual clock, as the core counts it while it executes code
// (BlockTime.h).
#include <cstdint>
#include <memory>
#include <vector>

#include "ChipBlocks.h"
#include "ModelsOf.h"

namespace pvsim {

struct Sc144xxIntFlashLayout {
  uint32_t Controller = 0;
  uint32_t Base = 0;
  uint32_t Size = 0;
  bool Wide = false;  // 32-bit unlock cycles (SC14480 family)
  struct Block {
    uint32_t Address, Size;
  };
  std::vector<Block> InfoBlocks;
};

// The layout of a chip's internal flash; false for chips without one.
bool Sc144xxIntFlashLayoutOf(uint32_t Chip, Sc144xxIntFlashLayout* Out);

class Sc144xxIntFlash {
 public:
  Sc144xxIntFlash(SparseTarget& Target, SparseMemory& Memory, const Sc144xxIntFlashLayout& Layout);
  ~Sc144xxIntFlash();
  Sc144xxIntFlash(const Sc144xxIntFlash&) = delete;
  Sc144xxIntFlash& operator=(const Sc144xxIntFlash&) = delete;
  // The flash attached to a target (null when it has none).
  static Sc144xxIntFlash* Of(const SparseTarget& Target) { return Attached().Find(&Target); }

  const Sc144xxIntFlashLayout& Layout() const { return Map; }
  std::vector<uint8_t>& Program() { return Main; }
  // Information block i in the order of the layout.
  std::vector<uint8_t>& Info(size_t Index) { return Infos.at(Index); }
  uint16_t ControllerValue() const { return Control; }

  // Timing (virtual ns) and faults.
  uint64_t PageEraseNs = 2'000'000;
  uint64_t CycleNs = 2'000;      // one unlock cycle
  uint64_t ProgramNs = 20'000;   // one unit
  bool StuckBusy = false;        // bit 5 never clears

  // What the host did: page erases of the program flash (page addresses), information
  // block erases (block indexes), units programmed, writes to the array ignored.
  std::vector<uint32_t> PageErases;
  std::vector<uint32_t> InfoErases;  // information pages (1 KB, or the block when smaller)
  uint32_t Programs = 0;
  uint32_t IgnoredWrites = 0;

 private:
  uint16_t ReadController();
  void WriteController(uint16_t Value);
  uint16_t ReadArray(uint32_t Address);
  void WriteArray(uint32_t Address, uint16_t Value);
  void Command(uint32_t Address, uint32_t Value);
  bool Protected() const;
  uint8_t* Byte(uint32_t Address, bool Info);
  long InfoIndex(uint32_t Address) const;

  SparseTarget& Target;
  Sc144xxIntFlashLayout Map;
  std::vector<uint8_t> Main;
  std::vector<std::vector<uint8_t>> Infos;
  uint16_t Control = 0;
  int Cycle = 0;
  uint64_t BusyUntil = 0, WriteUntil = 0;
  bool HasLowHalf = false;
  uint32_t LowHalfAt = 0;
  uint16_t LowHalf = 0;
  static ModelsOf<Sc144xxIntFlash>& Attached();
  struct Ports;
  std::shared_ptr<Ports> Served;
};

}  // namespace pvsim
