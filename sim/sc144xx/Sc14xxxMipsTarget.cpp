/*
 * Describes a target to the registered sc14xxx-mips blocks through a ChipContext, so that they
 * attach to its EJTAG memory.
 */
#include "Sc14xxxMipsTarget.h"

namespace pvsim {

std::vector<std::string> AttachSc14xxxMipsBlocks(SparseTarget& Target, uint32_t Chip, uint32_t Variant,
                                                 std::vector<std::shared_ptr<void>>* Kept) {
  ChipContext C;
  C.Family = "sc14xxx-mips";
  C.Chip = Chip;
  C.Variant = Variant;
  C.Target = &Target;
  C.Memory = &Target.Memory(MemSpace::Ejtag);
  C.Kept = Kept;
  return AttachChipBlocks(C);
}

Sc14xxxMipsTarget::Sc14xxxMipsTarget(uint32_t Chip) : ChipNumber(Chip) {
  // Done in the body, since the blocks need the base's memory and Kept already constructed.
  AttachSc14xxxMipsBlocks(*this, Chip, kSc14xxxMipsStandalone, &Kept);
}

}  // namespace pvsim
