#pragma once
// The clocks of the DA14xxx's (DA14195, DA14495) and the DA1469x's clock trees that the
// models time things by, worked out from the clock registers as the chips' trees derive
// them. A clock whose oscillator has not settled, or whose PLL has not locked, is none
// (0 Hz) until then (Da14xxxOscillators.h).
//
// DA14xxx: SYS_CLK from CLK_CTRL_REG bits 0..1 (RC16, the crystal, the 32 kHz clock); the
// system PLL SYS_CLK / N x M / D; DIV2_CLK and DIVM_CLK from the PLL when CLK_PLL_CTRL_REG
// bit 3 selects it, else SYS_CLK (/32 by CLK_AUX_REG bit 8); SPI_CLK from CLK_PER80_REG;
// the core's clock AHB_CLK: DIV2_CLK (/32 by CLK_AMBA_REG bit 3) divided by 1, 2, 4, 8
// for CLK_AMBA_REG bits 0..2 = 1 to 4, by 16 otherwise.
// DA1469x: SYS_CLK from CLK_CTRL_REG bits 0..1 (the 32 MHz crystal, RC32M, the low-power
// clock, the 96 MHz PLL); the core's clock HCLK: SYS_CLK divided by 1, 2, 4, 8 for
// CLK_AMBA_REG bits 0..2 = 0 to 3, by 16 otherwise; the QSPI clock SYS_CLK / (1 << bits
// 10..11), on while bit 12 is set.
#include <cstdint>

#include "ChipBlocks.h"
#include "SparseTarget.h"

namespace pvsim {

struct Da14xxxClockTree {
  const SparseMemory& Bus;
  const SparseTarget& Target;
  uint32_t Chip;
  double SysClk() const;
  double PllSys() const;
  double Div2Clk() const;
  double DivmClk() const;
  // SPI_CLK at the SPI controller's divider of its control register Control.
  double SpiClk(uint32_t Control) const;
  double AhbClk() const;

 private:
  uint32_t Reg(uint32_t Address) const;
  double Undivided() const;
};

struct Da1469xClockTree {
  const SparseMemory& Bus;
  const SparseTarget& Target;
  double SysClk() const;
  double Hclk() const;
  double QspiClk() const;
};

// Sets the executing core's cycle time to the clock it runs on now (AHB_CLK, the
// DA1469x's HCLK), rounded up to whole picoseconds, so that it is never faster than the
// tree gives. Called after every write of a register the core's clock depends on; while
// the tree gives the core no clock (a source not settled or locked yet) the core keeps
// the time it had.
void RetimeDa14xxxCore(const ChipContext& Context);
// Makes the plain register region at Address keep what is written and retime the core
// after each write.
void RetimeDa14xxxCoreOnWrite(const ChipContext& Context, uint32_t Address);

}  // namespace pvsim
