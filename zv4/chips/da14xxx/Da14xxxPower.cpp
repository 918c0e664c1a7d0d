/*
 * Writes the power setting to the chip and turns the power registers into the rows of the LDO
 * view. ApplyDa14xxxPower takes the setting from ZvConfig and runs RunDa14xxxPowerSequence, which
 * reaches the chip and waits through the callbacks it is given. The view side works on one
 * LdoViewData: ResolveLdoAddresses has to fill in the addresses first, TakeLdoSnapshot then reads
 * the values, and UpdateLdoRow formats one row at a time from them. Rows must be updated in the
 * order of LdoTree, because the VDD1V4 row leaves its source in that data for later rows.
 */
#include "Da14xxxPower.h"

#include <cstdio>

#include "Clock.h"
#include "Da14xxxChip.h"
#include "ZvConfig.h"

namespace {

// Registers the apply sequence writes, at their fixed addresses.
constexpr uint32_t kClkAmba = 0x40100000, kClkXtal = 0x40100008, kXtalControl = 0x4010000A,
                   kClkPllCtrl = 0x40100010, kClkRc = 0x40100014, kClkCtrl = 0x40100030,
                   kDcdcCtrl1 = 0x40100080, kDcdcCtrl2 = 0x40100082, kBatCtrl1 = 0x40100106,
                   kChargerCtrl1 = 0x4010010A, kTestCtrl = 0x401030E8;

// Indexed by LdoRegister, so the entries must stay in the order of that enum; a swapped pair would
// show one register's value as another's.
const LdoRegisterInfo kLdoRegisters[kLdoRegisterCount] = {
    {"DCDC_CTRL1_REG", 0x40100080, false},       {"DCDC_CTRL2_REG", 0x40100082, false},
    {"DCDC_CTRL3_REG", 0x40100084, false},       {"BANDGAP_REG", 0x40100100, false},
    {"BAT_STATUS_REG", 0x40100104, false},       {"BAT_CTRL1_REG", 0x40100106, false},
    {"BAT_CTRL2_REG", 0x40100108, false},        {"CHARGER_CTRL1_REG", 0x4010010A, false},
    {"CHARGER_CTRL2_REG", 0x4010010C, false},    {"CHARGER_STATUS_REG", 0x4010010E, false},
    {"BOD_CTRL_REG", 0x40100120, true},          {"BOD_VBAT_CTRL_REG", 0x40100122, true},
    {"BOD_VSUPPLY_CTRL_REG", 0x40100124, true},  {"BOD_VDD3V3_CTRL_REG", 0x40100126, true},
    {"BOD_VDD1V8_CTRL_REG", 0x40100128, true},   {"BOD_VDD1V2_CTRL_REG", 0x4010012A, true},
    {"BOD_VDCDC_CTRL_REG", 0x4010012C, true},    {"BOD_STATUS_REG", 0x4010012E, true},
    {"BAT_STATUS2_REG", 0x4010016C, true},       {"GP_ADC_CTRL_REG", 0x40101600, false},
    {"CLK_XTAL_REG", 0x40100008, false},         {"TEST_CTRL_REG", 0x401030E8, false},
};

// Indexed by the low five bits of CHARGER_CTRL1_REG. The first 16 entries match ChargeLevelTexts;
// the last three can be shown but not chosen, as the setting has four bits for the level.
const char* const kChargerVoltages[] = {"3.00V", "3.40V", "3.50V", "3.60V", "3.74V", "3.86V", "4.00V",
                                        "4.05V", "4.10V", "4.15V", "4.20V", "4.25V", "4.30V", "4.35V",
                                        "4.40V", "4.50V", "4.60V", "4.90V", "5.00V"};
// Entry 0 is 5 mA here, while index 0 of ChargeCurrentTexts is "Off"; from 1 on the two lists
// agree.
const char* const kChargerCurrents[] = {"5 mA",   "10 mA",  "30 mA",  "45 mA",  "60 mA",  "90 mA",  "120 mA",
                                        "150 mA", "180 mA", "210 mA", "270 mA", "300 mA", "350 mA", "400 mA"};

// A field can hold codes past the end of its table, such as 20 for the 19 voltages; those give an
// empty text instead of a read beyond the array.
template <size_t N>
const char* TextOf(const char* const (&Table)[N], uint32_t Index) {
  return Index < N ? Table[Index] : "";
}

bool Bit(uint16_t Value, unsigned n) { return (Value >> n) & 1; }

// The common shape of a switched regulator: "Off" in dark green when its enable bit is
// clear, else Good ? "On" : "Error" in black.
void Switched(LdoCells& C, bool Enabled, bool Good) {
  C.Value = Enabled ? (Good ? "On" : "Error") : "Off";
  C.ValueColour = Enabled ? LdoColour::Black : LdoColour::DarkGreen;
}

}  // namespace

// The combo index goes unchanged into the setting and from there into the charger register, so
// reordering the entries would change what is written to the chip.
const std::vector<const char*>& ChargeCurrentTexts() {
  static const std::vector<const char*> Texts = {"Off",   "10mA",  "30mA",  "45mA",  "60mA",  "90mA",  "120mA",
                                                 "150mA", "180mA", "210mA", "270mA", "300mA", "350mA", "400mA"};
  return Texts;
}

const std::vector<const char*>& ChargeLevelTexts() {
  static const std::vector<const char*> Texts = {"3.00V", "3.40V", "3.50V", "3.60V", "3.74V", "3.86V",
                                                 "4.00V", "4.05V", "4.10V", "4.15V", "4.20V", "4.25V",
                                                 "4.30V", "4.35V", "4.40V", "4.50V"};
  return Texts;
}

// Values read once (C, B) are kept and changed in place, so later writes build on earlier ones
// without reading again. An early return leaves the writes made so far in the chip.
void RunDa14xxxPowerSequence(uint32_t Chip, uint32_t F, const RegisterReader& Read, const RegisterWriter& Write,
                             const PowerSleep& Sleep) {
  const bool Da14195 = Chip == 195;
  const uint32_t PllControl1 = Da14195 ? 0x40100040 : 0x40100050;
  const uint32_t PllControl2 = Da14195 ? 0x40100042 : 0x40100052;
  // A register that could not be read ends the sequence there: nothing is written from a
  // value that was not read.
  Write(kClkRc, 0x0018);
  uint32_t P = 0;
  if (!Read(kClkPllCtrl, &P)) return;
  Write(kClkPllCtrl, P & ~0x8u);
  Write(kClkAmba, 0x0511);
  uint32_t C = 0;
  if (!Read(kClkCtrl, &C)) return;
  // These two bits stay clear unless the crystal option is set; its branches then set bit 0, after
  // the crystal has had its wait.
  C &= ~0x3u;
  Write(kClkCtrl, C);
  uint32_t B = 0;
  if (!Read(kBatCtrl1, &B)) return;
  // When bit 0 is already set, nothing is written here. Otherwise bit 2 is dropped in the same
  // write if LDO 1V2 is not wanted, and stays as read if it is.
  if (!(B & 1)) {
    B |= 1;
    if (!(F & kPowerLdo1V2)) B &= ~0x4u;
    Write(kBatCtrl1, B);
  }
  // For the default setting 0x8736 the current is 6 and the level 3: 0x60C0 | 0x0600 | 0x03 gives
  // 0x66C3, and bit 5, set for a non-zero current, makes it 0x66E3. The Charger row decodes that
  // as enabled, 3.60V and 120 mA.
  uint32_t Charger = 0x60C0 | (F & kPowerChargeCurrent) << 8 | (F & kPowerChargeLevel) >> 4;
  if (F & kPowerChargeCurrent) Charger |= 0x20;
  Write(kChargerCtrl1, Charger);
  Sleep(1);
  uint32_t D = 0;
  if (!Read(kDcdcCtrl1, &D)) return;
  if (F & kPowerDcDc) {
    Write(kDcdcCtrl2, 0xAA80);
    Write(kDcdcCtrl1, D | 1);
    Sleep(1);
  } else {
    Write(kDcdcCtrl1, D & ~1u);
  }
  // With this bit set, the VDD_1V2 row takes its source from VDD1V4 instead of VSUPPLY. It is
  // settled only after the DC-DC step, since the DC-DC can be what feeds VDD1V4.
  B = F & kPowerLdo1V2 ? B | 0x4 : B & ~0x4u;
  Write(kBatCtrl1, B);
  // The LDO_PLL row reads this bit as its enable. It is written ahead of the PLL registers at the
  // end, so the regulator is switched on before the PLL.
  B = F & kPowerPll165 ? B | 0x2000 : B & ~0x2000u;
  Write(kBatCtrl1, B);
  uint32_t X = 0;
  if (!Read(kClkXtal, &X)) return;
  if (!(F & kPowerXtal)) {
    Write(kClkXtal, X & ~0x2000u);
  } else if (Da14195) {
    Write(kXtalControl, 0x0400);
    // Both values written to this register leave bits 12 and 13 clear, which the VSUPPLY row reads
    // as a supply that is not forced.
    Write(kTestCtrl, 0x0050);
    Write(kClkXtal, X | 0x2000);
    Sleep(1);
    Write(kTestCtrl, 0x0010);
    Sleep(0);
    Write(kClkCtrl, (C & ~0x2u) | 1);
  } else {
    Write(kClkXtal, X | 0x2000);
    Sleep(20);
    Write(kClkCtrl, (C & ~0x2u) | 1);
  }
  if (F & kPowerDcDc) Write(kDcdcCtrl2, 0xA180);
  Write(PllControl1, 0x0202);
  if (F & kPowerPll165) {
    Write(PllControl2, 0x0010);
    Write(PllControl1, 0x0203);
    // 0x4400 and 0x4408 differ only in bit 3, the bit cleared at the start of the sequence; it
    // goes on last, after the wait.
    Write(kClkPllCtrl, 0x4400);
    Sleep(1);
    Write(kClkPllCtrl, 0x4408);
  }
}

void ApplyDa14xxxPower(bool Force) {
  // Force skips the check of the apply bit, so the Apply button works whatever that bit says.
  if (!Force && !(ZvConfig.DA14xxxPower & kPowerApplyAfterReset)) return;
  // A register the sequence could not read stops it there: nothing more is written.
  const Da14xxxSequenceAccess access(16);
  RunDa14xxxPowerSequence(GetDa14xxxChip(false), ZvConfig.DA14xxxPower, access.Reader(), access.Writer(),
                          [](uint32_t Ms) { zvclock::SleepMs(Ms); });
}

// The reset mode is ignored: the apply bit alone decides whether the sequence runs.
void FinishDa14xxxDebugReset(int) { ApplyDa14xxxPower(false); }

// The remainder keeps the index inside the table; kLdoRegisterCount itself would give entry 0.
const LdoRegisterInfo& LdoRegisterOf(uint32_t Register) { return kLdoRegisters[Register % kLdoRegisterCount]; }

// Addresses start as zero, so this has to run before the first snapshot.
void ResolveLdoAddresses(LdoViewData& Data, const RegisterAddressFn& Address) {
  for (uint32_t r = 0; r < kLdoRegisterCount; ++r)
    Data.Address[r] = Address(kLdoRegisters[r].Name, kLdoRegisters[r].Address);
}

void TakeLdoSnapshot(LdoViewData& Data, const RegisterReader& Read) {
  Data.Unread = 0;
  for (uint32_t r = 0; r < kLdoRegisterCount; ++r) {
    // A skipped register gets no Unread bit, so nothing would mark a row that used it on another
    // chip.
    if (kLdoRegisters[r].Da14495Only && Data.Chip != 495) continue;
    uint32_t Value = 0;
    if (Read(Data.Address[r], &Value))
      Data.Value[r] = uint16_t(Value);
    else
      Data.Unread |= 1u << r;
  }
}

// Add returns the index of the new row, which then serves as Parent for its children. VDD1V4 also
// has to precede VDD1V2, which is not its child but may show its source.
std::vector<LdoTreeRow> LdoTree(uint32_t Chip) {
  std::vector<LdoTreeRow> Rows;
  auto Add = [&](LdoRow Row, int Parent) {
    Rows.push_back({Row, Parent});
    return int(Rows.size()) - 1;
  };
  int Top = Add(LdoRow::VBUS_Item, -1);
  Add(LdoRow::Charger_Item, Top);
  Add(LdoRow::LDO_USB_Item, Top);
  Top = Add(LdoRow::VBAT, -1);
  Add(LdoRow::DCDC_Item, Top);
  Add(LdoRow::LDO_VBAT_Item, Top);
  Top = Add(LdoRow::VSUPPLY_Item, -1);
  Add(LdoRow::BANDGAP_Item, Top);
  Add(LdoRow::LDO_3V3_Item, Top);
  Add(LdoRow::LDO_1V8_Item, Top);
  Add(LdoRow::LDO_ADC_Item, Top);
  Top = Add(LdoRow::VDD1V4_Item, -1);
  if (Chip == 495) Add(LdoRow::LDO_1V4_Item, Top);
  Add(LdoRow::LDO_PLL_Item, Top);
  Add(LdoRow::LDO_XTAL_Item, Top);
  Add(LdoRow::VDD1V2_Item, -1);
  return Rows;
}

namespace {
LdoCells LdoRowCells(LdoRow Row, LdoViewData& D) {
  const bool Da14495 = D.Chip == 495;
  const uint16_t Status = D[BAT_STATUS_REG], Ctrl1 = D[BAT_CTRL1_REG], Ctrl2 = D[BAT_CTRL2_REG];
  const bool Vbus = Bit(Status, 6);
  LdoCells C;
  switch (Row) {
    case LdoRow::VBUS_Item:
      C = {"VBUS", "Ext", Vbus ? "On" : "Off", ""};
      break;
    case LdoRow::Charger_Item: {
      C = {"Charger", "VBUS", "", ""};
      const uint16_t Charger = D[CHARGER_CTRL1_REG];
      if (Bit(Charger, 5)) {
        // The brackets mean enabled in the control register but without VBUS to run from.
        C.Value = Vbus ? "On" : "(On)";
        C.ValueColour = LdoColour::Black;
      } else {
        C.Value = "Off";
        C.ValueColour = LdoColour::DarkGreen;
      }
      const std::string Voltage = TextOf(kChargerVoltages, Charger & 0x1F);
      const std::string Current = TextOf(kChargerCurrents, (Charger >> 8) & 0xF);
      const uint16_t ChargerStatus = D[CHARGER_STATUS_REG];
      // Status bit 1 selects the voltage alone and bit 0 the current alone, with bit 1 winning;
      // with neither, both are shown, as in "3.60V/120 mA".
      C.Info = Bit(ChargerStatus, 1) ? Voltage : Bit(ChargerStatus, 0) ? Current : Voltage + "/" + Current;
      break;
    }
    case LdoRow::LDO_USB_Item:
      C = {"LDO_USB", "VBUS", "", ""};
      if (!Bit(Ctrl1, 1)) {
        C.Value = "Off";
        C.ValueColour = LdoColour::DarkGreen;
      } else if (Vbus) {
        C.Value = "On";
        C.ValueColour = Bit(Status, 9) ? LdoColour::Black : LdoColour::Red;
      } else {
        C.Value = "(On)";
        C.ValueColour = LdoColour::Black;
      }
      break;
    case LdoRow::VBAT:
      C.Item = "VBAT";
      break;
    case LdoRow::DCDC_Item: {
      C = {"DCDC", "VBAT", "", ""};
      Switched(C, Bit(D[DCDC_CTRL1_REG], 0), Bit(Status, 14));
      char Text[16];
      // Code 8, as in the 0xA180 the sequence writes, gives 1.2 + 0.025 * 8 = 1.40V.
      std::snprintf(Text, sizeof Text, "%1.2fV", 1.2 + 0.025 * ((D[DCDC_CTRL2_REG] >> 4) & 0xF));
      C.Info = Text;
      break;
    }
    case LdoRow::LDO_VBAT_Item: {
      C = {"LDO_VBAT", "VBAT", "", ""};
      const bool On = Bit(Status, Da14495 ? 11 : 5);
      C.Value = On ? "On" : "Off";
      C.ValueColour = On ? LdoColour::Black : LdoColour::DarkGreen;
      break;
    }
    case LdoRow::VSUPPLY_Item: {
      C.Item = "VSUPPLY";
      static const char* const kForced[] = {"", "VBAT", "VBUS", "Off"};
      // A non-zero code overrides the status bits, so entry 0 of kForced is not shown.
      const uint32_t Force = (D[TEST_CTRL_REG] >> 12) & 3;
      if (Force) {
        C.Source = kForced[Force];
        C.Info = "Forced";
      } else if (!Da14495) {
        C.Source = Vbus ? "VBUS" : "VBAT";
      } else {
        C.Source = "?";
        // If both bits are set, the later test wins and the source is VBAT; if neither is, "?"
        // stays.
        if (Bit(Status, 10)) C.Source = "VBUS";
        if (Bit(Status, 11)) C.Source = "VBAT";
      }
      break;
    }
    case LdoRow::BANDGAP_Item:
      C = {"BANDGAP", "VSUPPLY", Bit(Status, 3) ? "OK" : "Error", ""};
      break;
    case LdoRow::LDO_3V3_Item: {
      C = {"LDO_3V3", "VSUPPLY", "", ""};
      Switched(C, Bit(Ctrl1, 7), Bit(Status, 8));
      static const char* const kVolts[] = {"2.5V", "2.8V", "3.0V", "3.3V"};
      C.Info = kVolts[(Ctrl1 >> 8) & 3];
      break;
    }
    case LdoRow::LDO_1V8_Item:
      C = {"LDO_1V8", "VSUPPLY", "", ""};
      Switched(C, Bit(Ctrl1, 6), Bit(Status, 7));
      break;
    case LdoRow::LDO_ADC_Item:
      C = {"LDO_ADC", "VSUPPLY", "", ""};
      // The short circuit keeps BAT_STATUS2_REG, which is read on the DA14495 only, from being
      // looked up on the other chip.
      Switched(C, Bit(D[GP_ADC_CTRL_REG], 0), !Da14495 || Bit(D[BAT_STATUS2_REG], 1));
      break;
    case LdoRow::VDD1V4_Item:
      // The DC-DC is named first even if LDO_1V4 is enabled too. The text is kept in D because the
      // rows below use it as their source.
      std::snprintf(D.Vdd1V4Source, sizeof D.Vdd1V4Source, "%s",
                    Bit(D[DCDC_CTRL1_REG], 0) ? "DCDC" : Da14495 && Bit(Ctrl2, 0) ? "LDO_1V4" : "Off");
      C = {"VDD1V4", D.Vdd1V4Source, "", ""};
      break;
    case LdoRow::LDO_1V4_Item: {
      C = {"LDO_1V4", D.Vdd1V4Source, "", ""};
      const bool On = Bit(Ctrl2, 0);
      C.Value = On ? "On" : "Off";
      C.ValueColour = On ? LdoColour::Black : LdoColour::DarkGreen;
      static const char* const kVolts[] = {"1.30V", "1.35V", "1.40V", "1.45V"};
      // Bit 3 overrides the two-bit code. For 0x0005 the row is on and (5 >> 1) & 3 = 2 gives
      // 1.40V.
      C.Info = Bit(Ctrl2, 3) ? "1.50V" : kVolts[(Ctrl2 >> 1) & 3];
      break;
    }
    case LdoRow::LDO_PLL_Item:
      C = {"LDO_PLL", D.Vdd1V4Source, "", ""};
      Switched(C, Bit(Ctrl1, 13), Bit(Status, 12));
      break;
    case LdoRow::LDO_XTAL_Item:
      C = {"LDO_XTAL", D.Vdd1V4Source, "", ""};
      Switched(C, Bit(D[CLK_XTAL_REG], 13), Bit(Status, 13));
      break;
    case LdoRow::VDD1V2_Item: {
      C = {"VDD_1V2", Bit(Ctrl1, 2) ? D.Vdd1V4Source : "VSUPPLY", "", ""};
      static const char* const kVolts[] = {"1.20V", "1.15V", "1.10V", "1.05V"};
      C.Info = Bit(Ctrl1, 5) ? "1.32V" : kVolts[(Ctrl1 >> 3) & 3];
      break;
    }
  }
  return C;
}
}  // namespace

LdoCells UpdateLdoRow(LdoRow Row, LdoViewData& D) {
  // Cleared for each row, so that Used ends up holding just the registers this row looked at.
  D.Used = 0;
  LdoCells C = LdoRowCells(Row, D);
  // A row that needs a register the snapshot could not read shows what it would tell as
  // not read, and names no source to the rows below it.
  if (D.Used & D.Unread) {
    C.Value = "??";
    C.ValueColour = LdoColour::Default;
    if (!C.Info.empty()) C.Info = "??";
    if (Row == LdoRow::VDD1V4_Item) {
      std::snprintf(D.Vdd1V4Source, sizeof D.Vdd1V4Source, "??");
      C.Source = D.Vdd1V4Source;
    }
  }
  return C;
}
