// The system registers the debugger's family hooks touch: watchdog, reset control, the
// clock selections and SYS_CTRL_REG, whose SW_RESET bit (15) restarts the chip: the core
// comes out of reset at the vectors the remap shows at address 0 (the image in flash).
// Registers keep what is written (16-bit on DA14xxx and DA1458x, 32-bit on DA1469x).
#include <cstdint>
#include <memory>

#include "ChipBlocks.h"
#include "CortexTarget.h"
#include "Da14xxxClockTree.h"

namespace pvsim {
namespace {

struct Plain {
  uint32_t Address, Size;
  const char* Name;
  uint32_t ResetValue;
};

void AddPlain(SparseMemory& Bus, const Plain& R) {
  Bus.AddRegion({R.Address, R.Size, RegionKind::Register, R.Name});
  std::vector<uint8_t> bytes(R.Size);
  for (uint32_t i = 0; i < R.Size; ++i) bytes[i] = uint8_t(R.ResetValue >> (8 * (i % 4)));
  Bus.Load(R.Address, bytes);
}

// SYS_CTRL_REG: keeps its value; a write with SW_RESET set resets the system after it.
void AddSysCtrl(ChipContext& C, uint32_t Address, uint32_t Size, uint32_t ResetValue) {
  SparseMemory& bus = *C.Memory;
  AddPlain(bus, {Address, Size, "SYS_CTRL_REG", ResetValue});
  auto* target = dynamic_cast<cortexm::CortexTarget*>(C.Target);
  bus.SetRegisterHooks(
      Address, nullptr, [&bus, target, Address, Size](uint32_t At, uint32_t Width, uint32_t Value) {
        std::vector<uint8_t> bytes(Width);
        for (uint32_t i = 0; i < Width; ++i) bytes[i] = uint8_t(Value >> (8 * i));
        bus.Load(At, bytes);
        const uint32_t word = bus.Peek32(Address) & (Size == 2 ? 0xFFFFu : 0xFFFFFFFFu);
        if ((word & 0x8000) && target) {
          const std::vector<uint8_t> cleared{uint8_t(word), uint8_t((word >> 8) & 0x7F)};
          bus.Load(Address, cleared);  // SW_RESET reads back as 0
          target->SystemReset();
        }
      });
}

const bool kDa14xxxSystem = AddChipBlock("da14xxx", "system", [](ChipContext& C) {
  SparseMemory& bus = *C.Memory;
  AddPlain(bus, {0x40103100, 2, "WATCHDOG_REG", 0xFF});
  AddPlain(bus, {0x400C3030, 4, "reset control", 0});
  AddPlain(bus, {0x4010001A, 2, "CLK_AUX_REG", 0});
  AddPlain(bus, {0x40100030, 2, "CLK_CTRL_REG", 0});
  // The core's clock follows the system clock's selections.
  RetimeDa14xxxCoreOnWrite(C, 0x4010001A);
  RetimeDa14xxxCoreOnWrite(C, 0x40100030);
  AddSysCtrl(C, 0x40100034, 2, 0);
});

const bool kDa1458x = AddChipBlock("da1458x", "system", [](ChipContext& C) {
  SparseMemory& bus = *C.Memory;
  AddPlain(bus, {0x5000000A, 2, "CLK_CTRL_REG", 0});
  AddPlain(bus, {0x50000012, 2, "SYS_CTRL_REG", 0});
  AddPlain(bus, {0x50003100, 2, "WATCHDOG_REG", 0xFF});
  AddPlain(bus, {0x50003308, 2, "BANDGAP/SPI config", 0});
});

const bool kDa1469xSystem = AddChipBlock("da1469x", "system", [](ChipContext& C) {
  SparseMemory& bus = *C.Memory;
  AddPlain(bus, {0x50000014, 4, "CLK_CTRL_REG", 0});
  AddPlain(bus, {0x50000044, 4, "CLK_RC32M_REG", 0});
  RetimeDa14xxxCoreOnWrite(C, 0x50000014);
  RetimeDa14xxxCoreOnWrite(C, 0x50000044);
  AddPlain(bus, {0x50000700, 4, "WATCHDOG_REG", 0xFF});
  AddPlain(bus, {0x100C0050, 4, "reset control", 0});
  AddSysCtrl(C, 0x50000024, 4, 0);
});

}  // namespace
}  // namespace pvsim
