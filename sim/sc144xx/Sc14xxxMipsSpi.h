#pragma once
// The SPI flash of the MIPS SC14xxx parts (family "sc14xxx-mips"): a SpiNorFlash of 2 MB
// behind a byte-wide SPI controller in the register block, with its chip select on pin
// P4_12 ("SPI_CS"), bit 12 of port 4's data register 0xBFE05070 (low: selected). The
// controller, 16-bit registers:
//   0xBFE04940 control: bit 0 enable, bit 13 transfer complete (set when a transfer has
//              ended, until cleared)
//   0xBFE04942 data: a write shifts its low byte out (a transfer; only while enabled), a
//              read gives the byte shifted in
//   0xBFE04946 clear interrupt: a write clears bit 13
//   0xBFE04948 burst address (low half, high half at +0x4A): a buffer in the core's memory
//   0xBFE0494C burst length in bytes
//   0xBFE0494E burst start (only while enabled): 1 receives Length bytes into the buffer
//              (shifting 0x00 out), 2 transmits Length bytes from it; bit 13 of the control
//              register is set when the last byte has been shifted. A burst whose buffer
//              covers these registers is refused, as is a start while a burst moves its
//              bytes: nothing moves and no transfer starts
// A byte takes 8 SPI clocks. A burst moves its bytes between the buffer and the flash when
// it starts and ends after its bytes' time; the program waits for bit 13 before it uses
// the buffer. Behind QEMU's core (kSc14xxxMipsBehindCore) the controller
// and the flash live in the host's monotonic time, as the core does; on the plain target
// in the virtual clock.
#include <cstdint>
#include <functional>
#include <memory>

#include "HalfwordPort.h"
#include "ModelsOf.h"
#include "SpiNorFlash.h"

namespace pvsim {

constexpr uint32_t kSc14xxxMipsSpiControl = 0xBFE04940, kSc14xxxMipsSpiData = 0xBFE04942,
                   kSc14xxxMipsSpiClear = 0xBFE04946, kSc14xxxMipsSpiBurstAddress = 0xBFE04948,
                   kSc14xxxMipsSpiBurstLength = 0xBFE0494C, kSc14xxxMipsSpiBurstStart = 0xBFE0494E,
                   kSc14xxxMipsPort4Data = 0xBFE05070;

class Sc14xxxMipsSpi {
 public:
  Sc14xxxMipsSpi(SparseTarget& Target, SparseMemory& Memory, std::function<uint64_t()> Now);
  ~Sc14xxxMipsSpi();
  Sc14xxxMipsSpi(const Sc14xxxMipsSpi&) = delete;
  Sc14xxxMipsSpi& operator=(const Sc14xxxMipsSpi&) = delete;
  static Sc14xxxMipsSpi* Of(const SparseTarget& Target) { return Attached().Find(&Target); }

  SpiNorFlash& Nor() { return Flash; }
  bool Selected() const { return !(PortData & kCsPin); }
  uint64_t ByteNs = 800;  // 8 clocks of 10 MHz
  bool Stalled = false;   // fault: no transfer ever ends
  uint32_t Transfers = 0, Bursts = 0;

 private:
  static constexpr uint16_t kCsPin = 0x1000, kDone = 0x2000;
  static ModelsOf<Sc14xxxMipsSpi>& Attached();
  uint16_t Read(uint32_t Address);
  void Write(uint32_t Address, uint16_t Value);
  void Burst(uint16_t Direction);
  bool OverlapsRegisters() const;
  void Started(uint32_t Bytes);

  SparseTarget& Target;
  std::function<uint64_t()> Now;
  SpiNorFlash Flash;
  uint16_t PortData = kCsPin;
  uint16_t Control = 0, Data = 0xFF;
  uint32_t BurstAddress = 0;
  uint16_t BurstLength = 0;
  bool Pending = false;
  bool InBurst = false;  // a burst moves its bytes: the memory accesses of it start none
  uint64_t DoneAt = 0;
  ShiftRegister Shift;  // what the data register shows while a byte is on the wire
  std::shared_ptr<HalfwordPort> Port;
};

}  // namespace pvsim
