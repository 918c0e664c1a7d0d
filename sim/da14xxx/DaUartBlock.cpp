// The UARTs of the DA1469x (three, 32-bit registers) and DA14xxx (two, 16-bit registers)
// models, with the register semantics that the clock windows rely on:
//   +0x00 RBR/THR, or DLL while LCR bit 7 (divisor latch access) is set; reading RBR takes
//         the oldest byte of the receive FIFO (16 deep); writing THR in loop-back mode (MCR
//         bit 4) puts the byte into the receive FIFO, otherwise it is sent (kept in Sent)
//   +0x04 IER, or DLH while LCR bit 7 is set
//   +0x0C LCR, +0x10 MCR, +0xC0 DLF (4 bits)
//   +0x7C USR: bit 1 transmit FIFO not full and bit 2 transmit FIFO empty (always, the
//         line sends at once), bit 3 receive FIFO not empty, bit 4 receive FIFO full
// Other offsets keep what is written.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "ChipBlocks.h"
#include "SparseTarget.h"

namespace pvsim {
namespace {

struct Uart {
  uint32_t Dll = 0, Dlh = 0, Ier = 0, Lcr = 0, Mcr = 0, Dlf = 0;
  std::deque<uint8_t> Receive;
  std::vector<uint8_t> Sent;
  std::map<uint32_t, uint32_t> Other;

  uint32_t Read(uint32_t Offset) {
    const bool Latch = Lcr & 0x80;
    switch (Offset) {
      case 0x00: {
        if (Latch) return Dll;
        if (Receive.empty()) return 0;
        const uint8_t Byte = Receive.front();
        Receive.pop_front();
        return Byte;
      }
      case 0x04: return Latch ? Dlh : Ier;
      case 0x0C: return Lcr;
      case 0x10: return Mcr;
      case 0x7C:
        return 0x06 | (Receive.empty() ? 0 : 0x08) | (Receive.size() >= 16 ? 0x10 : 0);
      case 0xC0: return Dlf;
      default: return Other[Offset];
    }
  }

  void Write(uint32_t Offset, uint32_t Value) {
    const bool Latch = Lcr & 0x80;
    switch (Offset) {
      case 0x00:
        if (Latch) {
          Dll = Value & 0xFF;
        } else if (Mcr & 0x10) {
          if (Receive.size() < 16) Receive.push_back(uint8_t(Value));
        } else {
          Sent.push_back(uint8_t(Value));
        }
        return;
      case 0x04:
        (Latch ? Dlh : Ier) = Value & 0xFF;
        return;
      case 0x0C: Lcr = Value & 0xFF; return;
      case 0x10: Mcr = Value & 0x7F; return;
      case 0x7C: return;  // read-only
      case 0xC0: Dlf = Value & 0xF; return;
      default: Other[Offset] = Value; return;
    }
  }
};

// A UART of 0x100 bytes at Base whose registers are Stride bytes apart in their words
// (the register at offset O answers accesses within [O, O + Stride)).
void AddUart(ChipContext& C, uint32_t Base, const char* Name) {
  SparseMemory& Bus = *C.Memory;
  Uart* State = C.Keep(std::make_shared<Uart>());
  Bus.AddRegion({Base, 0x100, RegionKind::Register, Name});
  Bus.SetRegisterHooks(
      Base,
      [State, Base](uint32_t At, uint32_t Width) {
        const uint32_t Offset = (At - Base) & ~3u;
        const uint32_t Shift = 8 * ((At - Base) & 3);
        if (Shift) return 0u;  // the registers hold their value in the low bytes
        const uint32_t V = State->Read(Offset);
        return Width >= 4 ? V : V & ((1u << (8 * Width)) - 1);
      },
      [State, Base](uint32_t At, uint32_t, uint32_t Value) {
        if ((At - Base) & 3) return;
        State->Write(At - Base, Value);
      });
}

const bool kDa1469xUart = AddChipBlock("da1469x", "uart", [](ChipContext& C) {
  AddUart(C, 0x50020000, "UART");
  AddUart(C, 0x50020100, "UART2");
  AddUart(C, 0x50020200, "UART3");
});

const bool kDa14xxxUart = AddChipBlock("da14xxx", "uart", [](ChipContext& C) {
  AddUart(C, 0x40101000, "UART");
  AddUart(C, 0x40101100, "UART2");
});

}  // namespace
}  // namespace pvsim
