#pragma once
// The MIPS SC14xxx parts (453 .. 463) for the virtual probe: the chip's register blocks of
// family "sc14xxx-mips" (identification digits, the register block at 0xBFE00000 with the
// clock and port registers, the DDR2 controller and, on a target of its own, the DDR2 RAM
// it opens) in front of a MIPS core's memory. Sc14xxxMipsTarget is the plain target with
// those blocks (tests of the chip code without a running core); the QEMU MIPS target puts
// the same blocks in front of QEMU's memory (--sc14xxx-mips).
#include <cstdint>
#include <memory>
#include <vector>

#include "ChipBlocks.h"
#include "SparseTarget.h"

namespace pvsim {

// ChipContext.Variant of the family: whether the core's own memory lies behind the blocks
// (QEMU), so that the chip model adds no external RAM of its own.
constexpr uint32_t kSc14xxxMipsStandalone = 0;
constexpr uint32_t kSc14xxxMipsBehindCore = 1;

// The DDR2 RAM of the model: 32 MiB at physical 0, seen at kseg0 and kseg1.
constexpr uint32_t kSc14xxxDdr2Kseg0 = 0x80000000, kSc14xxxDdr2Kseg1 = 0xA0000000;
constexpr uint32_t kSc14xxxDdr2Size = 0x2000000;

class Sc14xxxMipsTarget : public SparseTarget {
 public:
  explicit Sc14xxxMipsTarget(uint32_t Chip);
  uint32_t Chip() const { return ChipNumber; }

 private:
  uint32_t ChipNumber;
  std::vector<std::shared_ptr<void>> Kept;
};

// Attaches the blocks of family "sc14xxx-mips" for Chip to Target's EJTAG memory.
std::vector<std::string> AttachSc14xxxMipsBlocks(SparseTarget& Target, uint32_t Chip, uint32_t Variant,
                                                 std::vector<std::shared_ptr<void>>* Kept);

}  // namespace pvsim
