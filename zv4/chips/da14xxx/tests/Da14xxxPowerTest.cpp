// The power options' apply sequence and the LDO view's rows from register snapshots.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Da14xxxPower.h"

namespace {

// Registers that read what was written last (as the chip's control registers do), with
// the accesses in order: "r ADDR", "w ADDR=VALUE", "sleep N".
struct Registers {
  std::map<uint32_t, uint32_t> Values;
  std::set<uint32_t> Unread;  // registers whose read fails
  std::vector<std::string> Log;
  RegisterReader Reader() {
    return [this](uint32_t A, uint32_t* V) {
      Log.push_back(Text(Unread.count(A) ? "r %08X not read" : "r %08X", A));
      if (Unread.count(A)) return false;
      *V = Values[A];
      return true;
    };
  }
  RegisterWriter Writer() {
    return [this](uint32_t A, uint32_t V) {
      Log.push_back(Text("w %08X=%04X", A, V));
      Values[A] = V;
    };
  }
  PowerSleep Sleeper() {
    return [this](uint32_t Ms) { Log.push_back(Text("sleep %u", Ms)); };
  }
  static std::string Text(const char* F, uint32_t A, uint32_t V = 0) {
    char B[64];
    std::snprintf(B, sizeof B, F, A, V);
    return B;
  }
};

TEST(Da14xxxPower, DefaultSettingOnTheDa14195) {
  Registers R;
  R.Values[0x40100010] = 0x440C;  // CLK_PLL_CTRL_REG
  R.Values[0x40100030] = 0x0007;  // CLK_CTRL_REG
  R.Values[0x40100106] = 0x2000;  // BAT_CTRL1_REG: PLL LDO on, bit 0 clear
  R.Values[0x40100080] = 0x0002;  // DCDC_CTRL1_REG
  R.Values[0x40100008] = 0x0100;  // CLK_XTAL_REG
  RunDa14xxxPowerSequence(195, kDa14xxxPowerDefault, R.Reader(), R.Writer(), R.Sleeper());
  EXPECT_EQ(R.Log, (std::vector<std::string>{
                       "w 40100014=0018",  "r 40100010",       "w 40100010=4404", "w 40100000=0511",
                       "r 40100030",       "w 40100030=0004",  "r 40100106",      "w 40100106=2001",
                       "w 4010010A=66E3",  "sleep 1",          "r 40100080",      "w 40100082=AA80",
                       "w 40100080=0003",  "sleep 1",          "w 40100106=2005", "w 40100106=0005",
                       "r 40100008",       "w 4010000A=0400",  "w 401030E8=0050", "w 40100008=2100",
                       "sleep 1",          "w 401030E8=0010",  "sleep 0",         "w 40100030=0005",
                       "w 40100082=A180",  "w 40100040=0202",
                   }));
}

TEST(Da14xxxPower, Da14495WithPllAndNothingElse) {
  Registers R;
  R.Values[0x40100106] = 0x0005;  // bit 0 set: step 5 writes nothing
  R.Values[0x40100008] = 0x2100;
  RunDa14xxxPowerSequence(495, 0x0800 | 0x50, R.Reader(), R.Writer(), R.Sleeper());
  EXPECT_EQ(R.Log, (std::vector<std::string>{
                       "w 40100014=0018", "r 40100010",      "w 40100010=0000", "w 40100000=0511",
                       "r 40100030",      "w 40100030=0000", "r 40100106",      "w 4010010A=60C5",
                       "sleep 1",         "r 40100080",      "w 40100080=0000", "w 40100106=0001",
                       "w 40100106=2001", "r 40100008",      "w 40100008=0100", "w 40100050=0202",
                       "w 40100052=0010", "w 40100050=0203", "w 40100010=4400", "sleep 1",
                       "w 40100010=4408",
                   }));
}

// Item|Source|Value(colour)|Info, indented by level.
std::vector<std::string> LdoRows(LdoViewData& D) {
  std::vector<std::string> Out;
  static const char* const kColours[] = {"", " black", " red", " green"};
  for (const LdoTreeRow& T : LdoTree(D.Chip)) {
    const LdoCells C = UpdateLdoRow(T.Row, D);
    Out.push_back(std::string(T.Parent < 0 ? "" : "  ") + C.Item + "|" + C.Source + "|" + C.Value +
                  kColours[int(C.ValueColour)] + "|" + C.Info);
  }
  return Out;
}

TEST(Da14xxxPower, LdoRowsOfTheDa14495) {
  LdoViewData D;
  D.Chip = 495;
  D.Value[BAT_STATUS_REG] = 1u << 6 | 1u << 3 | 1u << 8 | 1u << 14 | 1u << 10;  // VBUS, no LDO_USB ok
  D.Value[CHARGER_CTRL1_REG] = 0x0623;       // on, 3.60V, 120 mA
  D.Value[CHARGER_STATUS_REG] = 0;
  D.Value[BAT_CTRL1_REG] = 0x0382 | 0x2000 | 0x0004 | 0x0018;  // USB, 3V3 at 3.3V, PLL, 1V2 from VDD1V4 at 1.05V
  D.Value[DCDC_CTRL1_REG] = 0x0001;
  D.Value[DCDC_CTRL2_REG] = 0x00A0;
  D.Value[GP_ADC_CTRL_REG] = 1;
  D.Value[BAT_CTRL2_REG] = 0x0005;            // LDO_1V4 on, 1.40V
  D.Value[CLK_XTAL_REG] = 0x2000;
  EXPECT_EQ(LdoRows(D), (std::vector<std::string>{
                            "VBUS|Ext|On|",
                            "  Charger|VBUS|On black|3.60V/120 mA",
                            "  LDO_USB|VBUS|On red|",
                            "VBAT|||",
                            "  DCDC|VBAT|On black|1.45V",
                            "  LDO_VBAT|VBAT|Off green|",
                            "VSUPPLY|VBUS||",
                            "  BANDGAP|VSUPPLY|OK|",
                            "  LDO_3V3|VSUPPLY|On black|3.3V",
                            "  LDO_1V8|VSUPPLY|Off green|",
                            "  LDO_ADC|VSUPPLY|Error black|",
                            "VDD1V4|DCDC||",
                            "  LDO_1V4|DCDC|On black|1.40V",
                            "  LDO_PLL|DCDC|Error black|",
                            "  LDO_XTAL|DCDC|Error black|",
                            "VDD_1V2|DCDC||1.05V",
                        }));
}

TEST(Da14xxxPower, LdoRowsOfTheDa14195AndTheirCases) {
  LdoViewData D;
  D.Chip = 195;
  D.Value[BAT_STATUS_REG] = 1u << 5;  // battery only
  D.Value[CHARGER_CTRL1_REG] = 0x0D32;  // on without VBUS: "(On)"; 5.00V code 18, current 13
  D.Value[CHARGER_STATUS_REG] = 2;
  D.Value[BAT_CTRL1_REG] = 0x0022;      // USB on without VBUS; VDD_1V2 1.32V from VSUPPLY
  D.Value[TEST_CTRL_REG] = 0x3000;
  D.Value[BAT_CTRL2_REG] = 1;           // no LDO_1V4 on this chip
  const auto Rows = LdoRows(D);
  EXPECT_EQ(Rows, (std::vector<std::string>{
                      "VBUS|Ext|Off|",
                      "  Charger|VBUS|(On) black|5.00V",
                      "  LDO_USB|VBUS|(On) black|",
                      "VBAT|||",
                      "  DCDC|VBAT|Off green|1.20V",
                      "  LDO_VBAT|VBAT|On black|",
                      "VSUPPLY|Off||Forced",
                      "  BANDGAP|VSUPPLY|Error|",
                      "  LDO_3V3|VSUPPLY|Off green|2.5V",
                      "  LDO_1V8|VSUPPLY|Off green|",
                      "  LDO_ADC|VSUPPLY|Off green|",
                      "VDD1V4|Off||",
                      "  LDO_PLL|Off|Off green|",
                      "  LDO_XTAL|Off|Off green|",
                      "VDD_1V2|VSUPPLY||1.32V",
                  }));
  // Charger texts by the status bits; sources by the test control and status bits.
  struct Case {
    uint32_t Chip, Status, ChargerStatus, Test;
    std::string Charger, Vsupply;
  } Cases[] = {
      {195, 0, 1, 0, "  Charger|VBUS|(On) black|400 mA", "VSUPPLY|VBAT||"},
      {195, 1u << 6, 0, 0, "  Charger|VBUS|On black|5.00V/400 mA", "VSUPPLY|VBUS||"},
      {195, 0, 0, 0x1000, "  Charger|VBUS|(On) black|5.00V/400 mA", "VSUPPLY|VBAT||Forced"},
      {495, 0, 0, 0x2000, "  Charger|VBUS|(On) black|5.00V/400 mA", "VSUPPLY|VBUS||Forced"},
      {495, 0, 0, 0, "  Charger|VBUS|(On) black|5.00V/400 mA", "VSUPPLY|?||"},
      {495, 3u << 10, 0, 0, "  Charger|VBUS|(On) black|5.00V/400 mA", "VSUPPLY|VBAT||"},
  };
  for (const Case& C : Cases) {
    D.Chip = C.Chip;
    D.Value[BAT_STATUS_REG] = uint16_t(C.Status);
    D.Value[CHARGER_STATUS_REG] = uint16_t(C.ChargerStatus);
    D.Value[TEST_CTRL_REG] = uint16_t(C.Test);
    const auto R = LdoRows(D);
    EXPECT_EQ(R[1], C.Charger);
    EXPECT_EQ(R[6], C.Vsupply);
  }
  // Voltage codes beyond the table give an empty text.
  D.Value[CHARGER_CTRL1_REG] = 0x0E33;
  D.Value[CHARGER_STATUS_REG] = 0;
  EXPECT_EQ(LdoRows(D)[1], "  Charger|VBUS|(On) black|/");
}

TEST(Da14xxxPower, RegistersAreResolvedAndReadByChip) {
  LdoViewData D;
  D.Chip = 195;
  ResolveLdoAddresses(D, [](const char* Name, uint32_t BuiltIn) {
    return std::string(Name) == "BAT_STATUS_REG" ? 0x20001000u : BuiltIn;
  });
  EXPECT_EQ(D.Address[BAT_STATUS_REG], 0x20001000u);
  EXPECT_EQ(D.Address[TEST_CTRL_REG], 0x401030E8u);
  std::vector<uint32_t> Read;
  TakeLdoSnapshot(D, [&](uint32_t A, uint32_t* V) {
    Read.push_back(A);
    *V = A & 0xFFFF;
    return true;
  });
  EXPECT_EQ(Read.size(), 13u);  // the DA14495's nine are skipped
  EXPECT_EQ(D.Value[BAT_STATUS_REG], 0x1000);
  EXPECT_EQ(D.Unread, 0u);
  D.Chip = 495;
  Read.clear();
  TakeLdoSnapshot(D, [&](uint32_t A, uint32_t* V) {
    Read.push_back(A);
    *V = 0u;
    return true;
  });
  EXPECT_EQ(Read.size(), 22u);
}

// A register the snapshot could not read keeps its last value but shows in no row as one:
// the rows built on it (and only those) say "??", and the VDD1V4 source it decides names no
// source to the rows below it.
TEST(Da14xxxPower, RowsBuiltOnARegisterNotReadShowNotRead) {
  LdoViewData D;
  D.Chip = 495;
  ResolveLdoAddresses(D, [](const char*, uint32_t BuiltIn) { return BuiltIn; });
  D.Value[CLK_XTAL_REG] = 0x2000;  // a value from an earlier refresh: never shown
  const std::set<uint32_t> Failing = {LdoRegisterOf(CLK_XTAL_REG).Address, LdoRegisterOf(DCDC_CTRL1_REG).Address};
  TakeLdoSnapshot(D, [&](uint32_t A, uint32_t* V) {
    if (Failing.count(A)) return false;
    *V = A == LdoRegisterOf(BAT_CTRL2_REG).Address ? 0x0005 : 0;
    return true;
  });
  EXPECT_EQ(D.Unread, 1u << CLK_XTAL_REG | 1u << DCDC_CTRL1_REG);
  const std::vector<std::string> Rows = LdoRows(D);
  auto RowOf = [&](const std::string& Name) {
    for (const std::string& R : Rows)
      if (R.find(Name + "|") != std::string::npos) return R;
    ADD_FAILURE() << Name;
    return std::string();
  };
  EXPECT_EQ(RowOf("LDO_XTAL"), "  LDO_XTAL|??|??|");
  EXPECT_EQ(RowOf("DCDC"), "  DCDC|VBAT|??|??");
  EXPECT_EQ(RowOf("VDD1V4"), "VDD1V4|??|??|");
  EXPECT_EQ(RowOf("LDO_1V4"), "  LDO_1V4|??|On black|1.40V");
  EXPECT_EQ(RowOf("VBUS"), "VBUS|Ext|Off|");
}

}  // namespace
