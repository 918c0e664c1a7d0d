#pragma once
// The SPI flash of the DA14195 and DA14495: a 4 MB serial NOR (SpiNorFlash) behind the
// chip's SPI controller, its chip select on pin P0_3, and the flash's contents shown at
// address 0 of the bus as the chip's remap shows the image it boots from.
//
// The controller (16-bit registers at 0x40101200, the same design as the SC144xx parts'
// SPI controllers):
//   +0 SPI_CTRL_REG   bit 0 on; bits 3..4 the clock divider (8, 4, 2, 14); bits 7..8 the
//                     word length (clear: 8 bits, bit 8 alone: 32 bits); bit 13 (read
//                     only) a transfer has ended and its flag was not cleared yet
//   +2 SPI_RX_TX_REG0 a write starts a transfer (the controller on); holds the bytes received
//   +4 SPI_RX_TX_REG1 the high half of a 32-bit word
//   +6 SPI_CLEAR_INT_REG a write clears the flag of an ended transfer
// A 32-bit transfer sends word 1 then word 0, high bytes first, and receives in the same
// order. A transfer takes its bits' clocks of SPI_CLK, which the clock registers give:
// CLK_PER80_REG bit 13 switches it on, bit 12 takes DIV2_CLK (else DIVM_CLK), bits 8..10
// divide it (8 when 0), then the controller's divider; DIV2_CLK and DIVM_CLK come from the
// system clock (CLK_CTRL_REG: RC16, the crystal, the 32 kHz clock) or the system PLL
// (CLK_PLL_CTRL_REG bit 3) as the chip's clock tree has them; the crystal and the PLL
// only once they have settled (Da14xxxOscillators.h). Without a clock a transfer never
// ends. The chip select is bit 3 of P0_DATA_REG (0x40103000), driven by
// P0_SET_DATA_REG and P0_RESET_DATA_REG: low selects the flash.
#include <cstdint>

#include "ChipBlocks.h"
#include "Da14xxxCoreTime.h"
#include "Da14xxxRegisterFile.h"
#include "SpiNorFlash.h"

namespace pvsim {

class Da14xxxSpi {
 public:
  explicit Da14xxxSpi(ChipContext& Context);
  ~Da14xxxSpi();
  Da14xxxSpi(const Da14xxxSpi&) = delete;
  Da14xxxSpi& operator=(const Da14xxxSpi&) = delete;
  // The model of a DA14195/DA14495 target (null on other targets).
  static Da14xxxSpi* Of(const SparseTarget& Target);

  SpiNorFlash& Nor() { return Flash; }
  // SPI_CLK in Hz as the clock registers give it now (0: off).
  double ClockHz() const;
  bool ChipSelected() const { return Selected; }
  uint32_t Transfers = 0, Transfers32 = 0;
  double FastestHz = 0;  // the fastest SPI_CLK a transfer has run at

 private:
  uint64_t Now() const { return Time.Now(); }
  uint32_t Control(uint32_t Stored) const;
  void Start(uint32_t Word0);
  bool Ended() const;

  ChipContext Context;
  Da14xxxCoreTime Time;  // the executing core's time the accesses come at
  SparseMemory& Bus;
  SpiNorFlash Flash;
  Da14xxxRegisterFile Registers;
  bool Selected = false;
  bool Pending = false;
  uint64_t DoneAt = 0;
  ShiftRegister Shift;  // what the data words show while a transfer is on the wire
};

}  // namespace pvsim
