#pragma once
// When the DA14195's and DA14495's oscillators give their clocks, as the clock block times
// them: the crystal from its settle time after CLK_XTAL_REG bit 13 switched it on (1 ms on
// the DA14195, 20 ms on the DA14495), the system PLL from its lock time after its first
// control register enabled it (bit 0). Before then the clock tree has no clock from them.
#include "SparseTarget.h"

namespace pvsim {

// Both true on a target without the clock block.
bool Da14xxxCrystalRuns(const SparseTarget& Target);
bool Da14xxxSystemPllLocked(const SparseTarget& Target);

// The system PLL's control pair of the chip: 0x40100040 and 0x40100042 on the DA14195,
// PLL_SYS_CTRL1_REG and PLL_SYS_CTRL2_REG (0x40100050, 0x40100052) on the DA14495.
constexpr uint32_t Da14xxxPllControl1(uint32_t Chip) { return Chip == 495 ? 0x40100050 : 0x40100040; }
constexpr uint32_t Da14xxxPllControl2(uint32_t Chip) { return Da14xxxPllControl1(Chip) + 2; }

}  // namespace pvsim
