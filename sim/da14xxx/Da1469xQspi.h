#pragma once
// The QSPI flash of the DA1469x: a 4 MB serial NOR (SpiNorFlash) behind the chip's QSPI
// controller, driven in manual mode over a single data line, and the flash's contents
// shown read-only where the controller's auto mode maps it (0x16000000) and at address 0,
// where the chip's remap shows the image it boots from.
//
// The controller (32-bit registers at 0x38000000):
//   +0x00 QSPIC_CTRLBUS_REG    write only: bit 0 single-line mode (the only one modelled),
//                              bit 3 chip select on (low), bit 4 chip select off (high)
//   +0x04 QSPIC_CTRLMODE_REG   bit 0 auto mode; the data registers shift only while it is
//                              clear (manual mode); the other bits are kept
//   +0x18 QSPIC_WRITEDATA_REG  a write shifts the bytes written out on IO0, lowest address
//                              first (a byte, halfword or word access: 1, 2 or 4 bytes), and
//                              takes the bytes IO1 brings in at the same clocks
//   +0x1C QSPIC_READDATA_REG   the bytes taken in by the last write, in the same order
// A byte takes 8 clocks of the QSPI clock: SYS_CLK divided by 1 << CLK_AMBA_REG bits
// 10..11, on while CLK_AMBA_REG (0x50000000) bit 12 is set; SYS_CLK from CLK_CTRL_REG
// (0x50000014) bits 0..1: the 32 MHz crystal, RC32M (CLK_RC32M_REG bit 0), the low-power
// clock (bits 2..3: RC32K, RCX, XTAL32K, external) or the 96 MHz PLL (PLL_SYS_CTRL1_REG
// bits 1 and 2, once locked) (Da14xxxClockTree.h). Without a clock, or in auto mode, a
// write shifts nothing. An access to either data register or to QSPIC_CTRLBUS_REG while
// bytes are still on the wire waits until they are out (the bus's wait states: the
// executing core's time moves on to the end of the transfer).
#include <cstdint>

#include "ChipBlocks.h"
#include "Da14xxxCoreTime.h"
#include "Da14xxxRegisterFile.h"
#include "SpiNorFlash.h"

namespace pvsim {

class Da1469xQspi {
 public:
  explicit Da1469xQspi(ChipContext& Context);
  ~Da1469xQspi();
  Da1469xQspi(const Da1469xQspi&) = delete;
  Da1469xQspi& operator=(const Da1469xQspi&) = delete;
  // The model of a DA1469x target (null on other targets).
  static Da1469xQspi* Of(const SparseTarget& Target);

  SpiNorFlash& Nor() { return Flash; }
  // The QSPI clock in Hz as the clock registers give it now (0: off).
  double ClockHz() const;
  bool ChipSelected() const { return Selected; }
  uint32_t Transfers = 0;  // the writes that shifted bytes
  uint64_t BytesShifted = 0;
  uint32_t Words = 0;  // the writes that shifted a whole word
  double FastestHz = 0;  // the fastest QSPI clock a write has shifted at

 private:
  uint64_t Now() const { return Time.Now(); }
  void Shift(uint32_t Value, uint32_t Mask);

  ChipContext Context;
  Da14xxxCoreTime Time;
  SparseMemory& Bus;
  SpiNorFlash Flash;
  Da14xxxRegisterFile Registers;
  bool Selected = false;
  uint64_t DoneAt = 0;  // when the bytes on the wire are out
};

}  // namespace pvsim
