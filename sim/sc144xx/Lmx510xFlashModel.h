#pragma once
// The LMX5100 and LMX5102 (family "lmx510x", chip 5100 or 5102): a CR16C over SDI+ with
// 256 KB of internal flash at 0 in 1 KB pages, two information blocks of 64 words (the
// last word of block 1 is the protection word), RAM at 0xEC000..0xEE7FF (the LMX5102 has
// more from 0xE4000) and the flash controller registers at 0xFFF900:
//   0xFFF940 (16)  information-block word address (block 0: 0x00..0x7E, block 1: 0x80..0xFE)
//   0xFFF942 (16)  information-block data: reads the word; a write programs it, or erases
//                  the block when the control register asks for an information erase
//   0xFFF944, 0xFFF946 (16)  both 0xFFFF: the flash is open for programming
//   0xFFF94C (8)   control: 0x22 programming; bit 0x40 (0x20 clear) page erase: a write to
//                  a flash address erases its page; bit 0x80 (0x20 clear) information erase
//   0xFFF94E (8)   status: 0x01 erase error, 0x02 program error (written 1 clears),
//                  0x04 busy, 0x08 word write busy
//   0xFFF914 (8)   bits 0..2: the start-up environment (7: internal ROM enabled)
// Programming only clears bits. The write-protection field (bits 13..15 of the protection
// word) below 7 makes page erases and programming of the flash fail with the error bits.
// Times run on the target's virtual clock, as the core counts it while it executes code
// (BlockTime.h).
#include <cstdint>
#include <memory>
#include <vector>

#include "ChipBlocks.h"
#include "HalfwordPort.h"
#include "ModelsOf.h"
#include "SdiTarget.h"

namespace pvsim {

class Lmx510xFlash {
 public:
  Lmx510xFlash(SparseTarget& Target, SparseMemory& Memory, uint32_t Chip);
  ~Lmx510xFlash();
  Lmx510xFlash(const Lmx510xFlash&) = delete;
  Lmx510xFlash& operator=(const Lmx510xFlash&) = delete;
  static Lmx510xFlash* Of(const SparseTarget& Target) { return Attached().Find(&Target); }

  static constexpr uint32_t kSize = 0x40000;
  std::vector<uint8_t>& Flash() { return Main; }
  // Word i (0..127) of the information blocks; word 127 is the protection word.
  uint16_t InfoWord(uint32_t Index) const { return Info.at(Index); }
  void SetInfoWord(uint32_t Index, uint16_t Value) { Info.at(Index) = Value; }
  uint8_t Register8(uint32_t Address) const { return Regs[Address & 0xFF]; }
  void SetEnvironment(uint8_t Env) { Regs[0x14] = uint8_t((Regs[0x14] & ~7) | (Env & 7)); }

  uint64_t PageEraseNs = 1'000'000;
  uint64_t InfoEraseNs = 1'000'000;
  uint64_t WordNs = 20'000;

  std::vector<uint32_t> PageErases;   // page addresses
  std::vector<uint32_t> InfoErases;   // block numbers
  uint32_t Programs = 0;              // words programmed (flash and information blocks)

 private:
  static ModelsOf<Lmx510xFlash>& Attached();
  uint32_t ReadRegister(uint32_t Address, uint32_t Width);
  void WriteRegister(uint32_t Address, uint32_t Width, uint32_t Value);
  void WriteData(uint16_t Value);
  uint16_t ReadArray(uint32_t Address);
  void WriteArray(uint32_t Address, uint16_t Value);
  bool Open() const;
  bool WriteProtected() const { return ((Info[127] >> 13) & 7) != 7; }
  uint8_t Status() const;
  uint16_t Reg16(uint32_t Offset) const { return uint16_t(Regs[Offset] | Regs[Offset + 1] << 8); }

  SparseTarget& Target;
  std::vector<uint8_t> Main;
  std::vector<uint16_t> Info;
  uint8_t Regs[256] = {};
  uint64_t BusyUntil = 0, WordUntil = 0;
  std::shared_ptr<HalfwordPort> ArrayPort;
};

// The part: the SDI+ target with the blocks of family "lmx510x" for chip 5100 or 5102.
class Lmx510xTarget : public SdiTarget {
 public:
  explicit Lmx510xTarget(uint32_t Chip = 5100);
  Lmx510xFlash& Flash() { return *Lmx510xFlash::Of(*this); }
  SparseMemory& Bus() { return Memory(MemSpace::Sdi); }

 private:
  std::vector<std::shared_ptr<void>> Kept;
};

}  // namespace pvsim
