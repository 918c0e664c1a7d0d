#pragma once
// The SPI flash of the parts that boot from one (set B, 450 and 452): a SpiNorFlash of 2 MB
// behind the chip's SPI controller, the one the SC14452's register tables describe (the
// other parts of the set are given the same controller: their code, the flash monitor
// among it, reaches the flash the same way; the debugger itself reads through it only on
// the SC14452). Chip select is port pin 3: writing 0x0008 to the set-data register
// 0xFF4832 raises it, to the reset-data register 0xFF4834 lowers it. The controller:
//   0xFF4950 control: bit 0 enable, bits 7..8 word length (clear: 8 bits; bit 8 alone:
//            32 bits), bit 13 transfer complete (set when a transfer has ended)
//   0xFF4952 word 0 (low half): a write starts a transfer; holds the bytes received once
//            it has ended (while it is on the wire both words are the shift register: the
//            bits not yet sent on top, the bits received so far below them)
//   0xFF4954 word 1 (high half in 32-bit mode)
//   0xFF4956 clear interrupt: a write clears bit 13 of an ended transfer
// A 32-bit transfer sends word 1 then word 0, high bytes first, and receives in the same
// order. A transfer takes 8 SPI clocks a byte on the virtual clock. The SC14452's SPI clock
// is the one its clock tables give: Fsys (the clock the core runs from) divided by the SPI2
// source divider (0xFF401E bits 10..15, 64 when the register is below 1024; divided further
// by the low-power divider 0xFF404A bits 0..4, 0 meaning 32, when select-B bit 9 of 0xFF4048
// is set) and by the controller's (8, 4, 2, 14 by control bits 3..4); with 0xFF4020 bit 14
// clear it has no clock and a transfer never ends. The other parts keep ByteNs a byte.
#include <cstdint>
#include <memory>

#include "ChipBlocks.h"
#include "HalfwordPort.h"
#include "ModelsOf.h"
#include "SpiNorFlash.h"

namespace pvsim {

class Sc144xxSpi {
 public:
  // Controller: the SPI controller and the chip select are served.
  Sc144xxSpi(SparseTarget& Target, SparseMemory& Memory, bool Controller, uint32_t Chip = 0);
  ~Sc144xxSpi();
  Sc144xxSpi(const Sc144xxSpi&) = delete;
  Sc144xxSpi& operator=(const Sc144xxSpi&) = delete;
  static Sc144xxSpi* Of(const SparseTarget& Target) { return Attached().Find(&Target); }

  SpiNorFlash& Nor() { return Flash; }
  bool ChipSelectHigh() const { return PortData & 0x8; }
  uint64_t ByteNs = 800;
  bool Stalled = false;  // fault: no transfer ever ends
  uint32_t Transfers = 0, Transfers32 = 0;
  // The time of a transfer of Bytes at the present clock settings; UINT64_MAX: no clock.
  uint64_t TransferNs(uint32_t Bytes);

 private:
  static ModelsOf<Sc144xxSpi>& Attached();
  uint16_t Read(uint32_t Address);
  void Write(uint32_t Address, uint16_t Value);
  uint16_t Register(uint32_t Address);

  SparseTarget& Target;
  SparseMemory& Memory;
  uint32_t Chip;
  SpiNorFlash Flash;
  uint16_t PortData = 0x8;
  uint16_t Control = 0, Word0 = 0, Word1 = 0;
  bool Pending = false;
  uint64_t DoneAt = 0;
  ShiftRegister Shift;  // what Word0 and Word1 show while a transfer is on the wire
  std::shared_ptr<HalfwordPort> Port;
};

}  // namespace pvsim
