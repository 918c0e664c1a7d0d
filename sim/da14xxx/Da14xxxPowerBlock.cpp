// The power management of the DA14195/DA14495: DC-DC converter, battery and charger
// control, the brown-out detectors (DA14495) and the ADC's LDO. BAT_STATUS_REG reports the
// regulators from their enable bits (bandgap always ready, LDO_3V3 by BAT_CTRL1 bit 7,
// LDO_1V8 by bit 6, LDO_USB by bit 1 with VBUS, LDO_PLL by bit 13, LDO_XTAL by CLK_XTAL_REG
// bit 13, DC-DC by DCDC_CTRL1 bit 0); its supply bits (5 LDO_VBAT on the DA14195, 6 VBUS,
// 10 and 11 the VSUPPLY sources of the DA14495) are the board's and kept as stored.
// CHARGER_STATUS_REG shows constant-current charging while the charger is on with VBUS;
// BAT_STATUS2_REG bit 1 the ADC's LDO. The status registers ignore writes.
#include <memory>

#include "ChipBlocks.h"
#include "Da14xxxRegisterFile.h"

namespace pvsim {
namespace {

constexpr uint32_t kDcdcCtrl1 = 0x40100080, kBatStatus = 0x40100104, kBatCtrl1 = 0x40100106,
                   kChargerCtrl1 = 0x4010010A, kChargerStatus = 0x4010010E, kBatStatus2 = 0x4010016C,
                   kGpAdcCtrl = 0x40101600, kClkXtal = 0x40100008;
constexpr uint32_t kBoardBits = (1u << 5) | (1u << 6) | (1u << 10) | (1u << 11);

uint32_t ReadOnly(uint32_t, uint32_t, uint32_t Stored) { return Stored; }

const bool kDa14xxxPower = AddChipBlock("da14xxx", "power", [](ChipContext& C) {
  SparseMemory* M = C.Memory;
  auto* Dcdc = C.Keep(std::make_shared<Da14xxxRegisterFile>(*M, 0x40100080, 8, 2, "dcdc"));
  auto* Bat = C.Keep(std::make_shared<Da14xxxRegisterFile>(*M, 0x40100100, 0x70, 2, "battery and charger"));
  auto* Adc = C.Keep(std::make_shared<Da14xxxRegisterFile>(*M, 0x40101600, 0x10, 2, "gp adc"));
  auto Bit = [](uint32_t Value, unsigned n) { return (Value >> n) & 1; };
  Bat->OnRead(kBatStatus, [=](uint32_t Stored) {
    const uint32_t Ctrl1 = Bat->Value(kBatCtrl1);
    const std::vector<uint8_t> X = M->Peek(kClkXtal, 2);
    const uint32_t Xtal = X[0] | X[1] << 8;
    const uint32_t Vbus = Bit(Stored, 6);
    return (Stored & kBoardBits) | 1u << 3 | Bit(Ctrl1, 6) << 7 | Bit(Ctrl1, 7) << 8 | (Vbus & Bit(Ctrl1, 1)) << 9 |
           Bit(Ctrl1, 13) << 12 | Bit(Xtal, 13) << 13 | Bit(Dcdc->Value(kDcdcCtrl1), 0) << 14;
  });
  Bat->OnWrite(kBatStatus, ReadOnly);
  Bat->OnRead(kChargerStatus, [=](uint32_t) {
    return Bit(Bat->Value(kChargerCtrl1), 5) & Bit(Bat->Stored(kBatStatus), 6);
  });
  Bat->OnWrite(kChargerStatus, ReadOnly);
  if (C.Chip == 495) {
    Bat->OnRead(kBatStatus2, [=](uint32_t) { return Bit(Adc->Value(kGpAdcCtrl), 0) << 1; });
    Bat->OnWrite(kBatStatus2, ReadOnly);
  }
});

}  // namespace
}  // namespace pvsim
