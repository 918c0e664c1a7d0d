#pragma once
// Power options and LDOs of the DA14195 and DA14495: the setting DA14xxxPower (charger,
// DC-DC, LDO 1V2, crystal, PLL, apply after "rd") and the sequence that writes it to the
// chip, and the rows of the LDO view from a snapshot of the power registers. Qt-free; the
// windows are Da14xxxPowerWindow.h. GUI thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Da14xxxRegisterAccess.h"

// ---- the setting DA14xxxPower
constexpr uint32_t kDa14xxxPowerDefault = 0x8736;
constexpr uint32_t kPowerChargeCurrent = 0xF, kPowerChargeLevel = 0xF0, kPowerDcDc = 1u << 8,
                   kPowerLdo1V2 = 1u << 9, kPowerXtal = 1u << 10, kPowerPll165 = 1u << 11,
                   kPowerApplyAfterReset = 1u << 15;
// The combo entries, in index order.
const std::vector<const char*>& ChargeCurrentTexts();
const std::vector<const char*>& ChargeLevelTexts();

// The sequence that writes the setting F to the chip (16-bit accesses at fixed addresses):
// the DA14195 form on chip 195, the DA14495 form otherwise. Sleep(ms) waits; 0 yields.
using PowerSleep = std::function<void(uint32_t Ms)>;
void RunDa14xxxPowerSequence(uint32_t Chip, uint32_t F, const RegisterReader& Read, const RegisterWriter& Write,
                             const PowerSleep& Sleep);
// On the target: when Force or the setting's apply bit, the sequence of the detected chip.
void ApplyDa14xxxPower(bool Force);
// The DA14xxx step after a reset in debug mode: ApplyDa14xxxPower(false).
void FinishDa14xxxDebugReset(int Mode);

// ---- the LDO view
enum LdoRegister : uint32_t {
  DCDC_CTRL1_REG, DCDC_CTRL2_REG, DCDC_CTRL3_REG, BANDGAP_REG, BAT_STATUS_REG, BAT_CTRL1_REG,
  BAT_CTRL2_REG, CHARGER_CTRL1_REG, CHARGER_CTRL2_REG, CHARGER_STATUS_REG, BOD_CTRL_REG,
  BOD_VBAT_CTRL_REG, BOD_VSUPPLY_CTRL_REG, BOD_VDD3V3_CTRL_REG, BOD_VDD1V8_CTRL_REG,
  BOD_VDD1V2_CTRL_REG, BOD_VDCDC_CTRL_REG, BOD_STATUS_REG, BAT_STATUS2_REG, GP_ADC_CTRL_REG,
  CLK_XTAL_REG, TEST_CTRL_REG, kLdoRegisterCount
};
struct LdoRegisterInfo {
  const char* Name;
  uint32_t Address;   // the built-in address
  bool Da14495Only;
};
const LdoRegisterInfo& LdoRegisterOf(uint32_t Register);

// The view's data: addresses resolved when the view is built, the snapshot (with a bit of
// Unread for each register it could not read), and the VDD1V4 source the VDD1V4 row leaves
// for the rows below it. A row's look at a register marks it in Used, so that a row built on
// a register not read shows "??".
struct LdoViewData {
  uint32_t Chip = 0;
  uint32_t Address[kLdoRegisterCount] = {};
  uint16_t Value[kLdoRegisterCount] = {};
  uint32_t Unread = 0;
  mutable uint32_t Used = 0;
  char Vdd1V4Source[16] = {};
  uint16_t operator[](uint32_t Register) const {
    Used |= 1u << Register;
    return Value[Register];
  }
};
// Addresses: each register's "_A_" symbol when the program has exactly one, else its own.
using RegisterAddressFn = std::function<uint32_t(const char* Name, uint32_t BuiltIn)>;
void ResolveLdoAddresses(LdoViewData& Data, const RegisterAddressFn& Address);
// Reads every register of the chip (the DA14495 ones on chip 495 only); one that could not
// be read keeps its last value and is marked in Unread.
void TakeLdoSnapshot(LdoViewData& Data, const RegisterReader& Read);

enum class LdoRow {
  VBUS_Item, Charger_Item, LDO_USB_Item, VBAT, DCDC_Item, LDO_VBAT_Item, VSUPPLY_Item,
  BANDGAP_Item, LDO_3V3_Item, LDO_1V8_Item, LDO_ADC_Item, VDD1V4_Item, LDO_1V4_Item,
  LDO_PLL_Item, LDO_XTAL_Item, VDD1V2_Item,
};
enum class LdoColour { Default, Black, Red, DarkGreen };
struct LdoCells {
  std::string Item, Source, Value, Info;
  LdoColour ValueColour = LdoColour::Default;
};
// The tree of the chip: each row with the index of its parent row (-1: top level), parents
// ahead of their children.
struct LdoTreeRow {
  LdoRow Row;
  int Parent;
};
std::vector<LdoTreeRow> LdoTree(uint32_t Chip);
// A row's texts from the snapshot; the VDD1V4 row sets Data.Vdd1V4Source. A row that needs a
// register not read shows "??" as its value (and as its information, where it has one).
LdoCells UpdateLdoRow(LdoRow Row, LdoViewData& Data);
