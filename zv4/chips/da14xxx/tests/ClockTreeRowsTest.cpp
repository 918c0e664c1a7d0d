// The rows of the two clock trees computed from register snapshots, without a target: the
// golden texts below are worked out by hand from the register tables (frequencies in Hz,
// divided as the rows divide), so a wrong bit, divider or source shows as a changed line.
#include <gtest/gtest.h>

#include <QTreeWidget>
#include <cmath>
#include <limits>
#include <type_traits>

#include "Clock.h"
#include "Da1469xClocks.h"
#include "Da14xxxClocks.h"
#include "FrameTestApp.h"
#include "ZvPreferences.h"

namespace {

class ClockRows : public testing::Test {
 protected:
  void SetUp() override {
    FrameTestApp();
    ZvPreferences.ClockTreeFlags = 0xFFFF0000;
  }
  zvclock::ManualSource Clock;
  zvclock::ScopedSource UseClock{&Clock};
};

void AddRows(Da1469xClockState& S) { AddDa1469xClockRows(S); }
void AddRows(Da14xxxClockState& S) { AddDa14xxxClockRows(S); }
void UpdateRows(Da1469xClockState& S) { UpdateDa1469xClockTree(S); }
void UpdateRows(Da14xxxClockState& S) { UpdateDa14xxxClockTree(S); }

// A clock tree on a plain tree widget, its snapshot set by hand.
template <class State>
struct TreeOf {
  QTreeWidget Tree;
  State S{};
  explicit TreeOf(uint32_t Chip, double Crystal = 26000000) {
    S.Tree = &Tree;
    S.Chip = Chip;
    if constexpr (std::is_same_v<State, Da14xxxClockState>) S.Crystal = Crystal;
    AddRows(S);
  }
  void Set(int Register, uint32_t Value) { S.Values[Register] = Value; }
  // One reference refresh (as the build and poll code 1 make), without target reads.
  QString Rows() {
    S.Reference = 1;
    UpdateRows(S);
    S.Reference = 0;
    return ClockTreeRowsText(&Tree);
  }
  // The line of one row (without its indentation).
  QString Row(const char* Name) {
    for (QString Line : Rows().split('\n')) {
      while (Line.startsWith(' ')) Line.remove(0, 1);
      if (Line.startsWith(QString(Name) + " |")) return Line;
    }
    return QString();
  }
};
struct Da1469xTree : TreeOf<Da1469xClockState> {
  Da1469xTree() : TreeOf(2522) {}
};
using Da14xxxTree = TreeOf<Da14xxxClockState>;

TEST_F(ClockRows, Da1469xRowsFromASnapshot) {
  Da1469xTree T;
  T.Set(kD9SetFreeze, 0x0C21);
  T.Set(kD9ClkRc32k, 1);
  T.Set(kD9ClkXtal32k, 1);
  T.Set(kD9PllSysCtrl1, 6);  // on, not locked yet
  T.Set(kD9ClkRc32m, 1);
  T.Set(kD9ClkCtrl, 0x0B);   // SYS_CLK from the PLL, LP_CLK from XTAL32K, USB from the PLL
  T.Set(kD9ClkAmba, 0x1661);
  T.Set(kD9ClkCom, 0x6267);
  T.Set(kD9SncCtrl, 1);
  T.Set(kD9ClkPer, 0x71F);
  T.Set(kD9ClkSys, 3);
  T.Set(kD9SdadcCtrl, 1);
  T.Set(kD9SpiCtrl, 0x10);
  T.Set(kD9Spi2Ctrl, 0x18);
  T.Set(kD9I2cCon, 4);
  T.Set(kD9I2c2Con, 2);
  T.Set(kD9UsbMctrl, 1);
  T.Set(kD9Timer1Ctrl, 0x180), T.Set(kD9Timer1Prescaler, 3), T.Set(kD9Timer1Reload, 11);
  T.Set(kD9Timer2Ctrl, 0x140);
  T.Set(kD9Timer3Ctrl, 0x100), T.Set(kD9Timer3Reload, 0xFFFFFFFF);
  T.Set(kD9Timer4Ctrl, 0x180), T.Set(kD9Timer4Reload, 959);
  T.Set(kD9ClkRtcdiv, 0x108300);  // on, 32 + 768 / 1000
  T.Set(kD9BodCtrl, 2);
  T.Set(kD9Uart1Lcr, 0x03), T.Set(kD9Uart2Lcr, 0x1F), T.Set(kD9Uart3Lcr, 0x0C);
  T.Set(kD9ClkRadio, 0x2D);
  T.Set(kD9SrcDiv, 0x103);
  T.Set(kD9PdmDiv, 0x00F);
  T.Set(kD9PcmDiv, 0x3007);
  T.Set(kD9PcmFdiv, 0x3F);
  EXPECT_EQ(T.Rows().toStdString(),
            "Primary clocks |  |  |  | \n"
            "  RC32K |  |  | 32.000 kHz | \n"
            "  RCX |  |  | Off | \n"
            "  XTAL32K |  |  | 32.768 kHz | \n"
            "  PLL_SYS | XTAL32M |  | 96.000 MHz{red} | \n"
            "  RC32M |  |  | 32.000 MHz | \n"
            "  XTAL32M |  |  | 32.000 MHz | \n"
            "  LP_CLK | XTAL32K |  | 32.768 kHz | \n"
            "  SYS_CLK | PLLSYS |  | 96.000 MHz | \n"
            "  DIVN_CLK | SYS_CLK | 3 | 32.000 MHz | \n"
            "CPU |  |  |  | FREEZE=0x0800,CMAC_WDOG,DMA,WKUPTIM,\n"
            "  HCLK | SYS_CLK | 2 | 48.000 MHz | \n"
            "  PCLK | HCLK | 4 | 12.000 MHz | \n"
            "  OTP | HCLK | 1 | 48.000 MHz | \n"
            "  AES | HCLK | 1 | 48.000 MHz | \n"
            "  TRNG | HCLK | 1 | Off | \n"
            "  SNC | PCLK | 2 | 6.000 MHz | \n"
            "  RTC | LP_CLK | 32.768 | 1000.000 Hz | \n"
            "  QSPI1 | SYS_CLK | 2 | 48.000 MHz | \n"
            "  QSPI2 | SYS_CLK | 1 | Off | \n"
            "  WDOG | RC32K | 320 | 100.000 Hz | \n"
            "  TIMER1 | SYS_CLK | 4/12 | 2.000 MHz | \n"
            "  TIMER2 | LP_CLK | 1/1 | 32.768 kHz | \n"
            "  TIMER3 | LP_CLK | 1/4294967296 | 0.000 kHz | \n"
            "  TIMER4 | SYS_CLK | 1/960 | 100.000 kHz | \n"
            "  BOD |  | 4/4 | 2.000 MHz | \n"
            "Peripherals |  |  |  | \n"
            "  LRA | DIVN_CLK | 1 | 32.000 MHz | \n"
            "  SDADC | SYS_CLK | 1 | 96.000 MHz | \n"
            "  SPI1 | SYS_CLK | 2 | 48.000 MHz | \n"
            "  SPI2 | DIVN_CLK | 14 | Off | \n"
            "  I2C1 | DIVN_CLK |  | 400 kbit/s | \n"
            "  I2C2 | DIVN_CLK |  | Off | \n"
            "  UART1 | DIVN_CLK |  |  | N,8,1\n"
            "  UART2 | SYS_CLK |  |  | E,8,2\n"
            "  UART3 | DIVN_CLK |  |  | O,5,1.5\n"
            "  GPADC | SYS_CLK | 1 | Off | \n"
            "  LCD | SYS_CLK | 1 | 96.000 MHz | \n"
            "  MC_TRIG | LP_CLK | 8 | 4.096 kHz | \n"
            "  MC_CLK | PCLK | 4 | 3.000 MHz | \n"
            "  USB | PLLSYS | 2 | 48.000 MHz | \n"
            "CMAC |  |  |  | \n"
            "  CMAC | SYS_CLK | 2 | 48.000 MHz | \n"
            "  DPHY | DIVN_CLK | 8 | 4.000 MHz | \n"
            "Audio |  |  |  | \n"
            "  SRC | DIVN_CLK | 4 | 8.000 MHz | \n"
            "  PDM | DIVN_CLK | 16 | Off | \n"
            "  PCM_CLK | SYS_CLK | 8 | 12.000 MHz | \n"
            "  PCM_FSC | SYS_CLK | 64 | 1.500 MHz | \n");
  EXPECT_EQ(T.Tree.topLevelItem(1)->toolTip(kClockInfo), "FREEZE=0x0800,CMAC_WDOG,DMA,WKUPTIM,");
}

TEST_F(ClockRows, Da1469xEdgeCases) {
  Da1469xTree T;
  // The PLL off feeds 0 to everything behind SYS_CLK; DIVN_CLK then divides by 0 -> "0".
  T.Set(kD9ClkCtrl, 3);
  T.Set(kD9ClkAmba, 0x1000);
  T.Set(kD9ClkRtcdiv, 1u << 20);  // on with both divider fields zero
  const QString Rows = T.Rows();
  EXPECT_TRUE(Rows.contains("  PLL_SYS | XTAL32M |  | Off | \n")) << Rows.toStdString();
  EXPECT_TRUE(Rows.contains("  SYS_CLK | PLLSYS |  | 0.000 MHz | \n"));
  EXPECT_TRUE(Rows.contains("  DIVN_CLK | SYS_CLK | 0 | 32.000 MHz | \n"));
  EXPECT_TRUE(Rows.contains("  HCLK | SYS_CLK | 1 | 0.000 MHz | \n"));
  EXPECT_TRUE(Rows.contains("  QSPI1 | SYS_CLK | 1 | 0.000 MHz | \n"));
  EXPECT_TRUE(Rows.contains("  RTC | LP_CLK | 0.000 | Invalid{red} | \n"));
  // The empty snapshot: the free-running timer and the reload of 0 divide by 1.
  Da1469xTree Zero;
  Zero.Set(kD9Timer1Ctrl, 0x100);
  Zero.Set(kD9ClkRc32k, 1);
  EXPECT_TRUE(Zero.Rows().contains("  TIMER1 | LP_CLK | 1/1 | 32.000 kHz | \n"));
}

TEST_F(ClockRows, Da1469xGroupsFollowClockTreeFlags) {
  {
    Da1469xTree T;
    for (int G = 0; G < 5; ++G) EXPECT_TRUE(T.Tree.topLevelItem(G)->isExpanded()) << G;
    // Collapsing "CMAC" clears its bit; a row that is no group changes nothing.
    Da1469xClocksCollapsed(&T.S, T.Tree.topLevelItem(3));
    Da1469xClocksCollapsed(&T.S, T.Tree.topLevelItem(0)->child(0));
    EXPECT_EQ(ZvPreferences.ClockTreeFlags, 0xFFF70000u);
  }
  Da1469xTree Next;
  EXPECT_FALSE(Next.Tree.topLevelItem(3)->isExpanded());
  EXPECT_TRUE(Next.Tree.topLevelItem(4)->isExpanded());
  Da1469xClocksExpanded(&Next.S, Next.Tree.topLevelItem(3));
  EXPECT_EQ(ZvPreferences.ClockTreeFlags, 0xFFFF0000u);
}

TEST_F(ClockRows, Da14495GroupByFunction) {
  Da14xxxTree T(495);
  T.Set(kD4SetFreeze, 0x0C03);
  T.Set(kD4ClkRc, 0x10);
  T.Set(kD4ClkRc32k, 0x10);
  T.Set(kD4ClkXtal, 0xA000);
  T.Set(kD4ClkXtal32k, 0x101);
  T.Set(kD4ClkXtal2, 0x19);
  T.Set(kD4ClkCtrl, 1);
  T.Set(kD4ClkPllCtrl, 0x3188);  // PLL selected, DIV2 whole, N 3, M 2
  T.Set(kD4PllSysCtrl1, 0x11B), T.Set(kD4PllSysCtrl2, 0x30), T.Set(kD4PllSysStatus, 1);
  T.Set(kD4ClkAmba, 0x722);
  T.Set(kD4ClkAux, 0x698);
  T.Set(kD4ClkAux2, 0x7B0);
  T.Set(kD4PadCtrl2, 0x10);
  T.Set(kD4ClkPer, 0x83);
  T.Set(kD4ClkPer80, 0x2052);
  T.Set(kD4PmuCtrl, 0x9);
  T.Set(kD4UlpCtrl, 0x802);
  T.Set(kD4BodCtrl, 1);
  T.Set(kD4SpiCtrl, 0x8);
  T.Set(kD4ClkDsp, 0x702);
  T.Set(kD4Pcm1Ctrl, 0x00F00001);
  T.Set(kD4ClkSpdifRx, 0x500);
  T.Set(kD4ClkPdm, 0x610);
  T.Set(kD4PllUsbCtrl1, 0x11B), T.Set(kD4PllUsbCtrl2, 0x18);
  T.Set(kD4PllCodecCtrl1, 0x1), T.Set(kD4PllCodecCtrl2, 0x10);  // on with N and D 0
  T.Set(kD4ClkPcm, 0x2000);
  T.Set(kD4ClkPcm2, 0x1008);
  T.Set(kD4ClkSpdifTx, 0x3005);
  T.Set(kD4Apu, 0x1104);
  T.Set(kD4ClkSrc, 0x700);
  T.Set(kD4Uart1Lcr, 0x03), T.Set(kD4Uart2Lcr, 0x1B);
  T.Set(kD4SystCsr, 0x5), T.Set(kD4SystRvr, 47999);
  const std::string Golden =
            "Primary clocks |  |  |  | \n"
            "  RC16 |  |  | 16.000 MHz | \n"
            "  RC32K |  |  | 32.000 kHz | \n"
            "  XTAL |  |  | 26.000 MHz | LP{green}\n"
            "  XTAL32 |  |  | 32.768 kHz | Out\n"
            "  SYS_CLK | XTAL |  | 26.000 MHz | \n"
            "  PLL_SYS | SYS_CLK | 13,48,1 | 96.000 MHz | \n"
            "  DIV1_CLK | PLL_SYS |  | 96.000 MHz | \n"
            "  DIV1X_CLK | PLL_SYS |  | 96.000 MHz | \n"
            "  DIV2_CLK | PLL_SYS |  | 96.000 MHz | \n"
            "  DIV2X_CLK | PLL_SYS |  | 96.000 MHz | \n"
            "  DIVM_CLK | PLL_SYS/M | 2{red} | 48.000 MHz | \n"
            "  DIVN_CLK | PLL_SYS | 3{red} | 32.000 MHz | \n"
            "  DIVNX_CLK | PLL_SYS | 3 | 32.000 MHz | \n"
            "CPU |  |  |  | FREEZE=DSP,TRACE,TIM0,DIP_AND_MCTR,\n"
            "  AHB_CLK | DIV2_CLK | 2 | 48.000 MHz | \n"
            "  APB_CLK | AHB_CLK | 2 | 24.000 MHz | \n"
            "  QSPI_CLK | DIV2X_CLK | 4 | 24.000 MHz | PAD_CTRL2_REG[QSPI_DIS]=1{red}\n"
            "  QSPI2_CLK | DIV2X_CLK | 4 | Off | \n"
            "  SysTick | AHB_CLK | 48000 | 1000.000 Hz | \n"
            "  RTC_CLK | DIVN_CLK |  | 32.000 MHz | \n"
            "Peripherals |  |  |  | PAD_LATCH_EN\n"
            "  PER_CLK | DIVNX_CLK | 3 | 10.667 MHz | \n"
            "  PER80_CLK | DIVN_CLK | 2 | 16.000 MHz | \n"
            "  KEYB_CLK | PER_CLK |  | 10.667 MHz | \n"
            "  CT_CLK | DIVNX_CLK |  | Off | \n"
            "  UART1 | PER80_CLK |  |  | N,8,1\n"
            "  UART2 | PER80_CLK |  |  | E,8,1\n"
            "  SPI_CLK | DIVM_CLK | 8, 4 | 1.500 MHz | \n"
            "  CRYPTO_HCLK | AHB_CLK |  | 48.000 MHz | \n"
            "  TRNG_CLK | AHB_CLK |  | Off | \n"
            "  OTP_HCLK | AHB_CLK |  | 48.000 MHz | \n"
            "  USB_HCLK | AHB_CLK |  | 48.000 MHz | \n"
            "  PLL_USB | XTAL | 13,24,1 | 48.000 MHz{red} | \n"
            "  ULE_CLK | XTAL32 |  | 32.768 kHz | \n"
            "  BOD_CLK | RC16_CLK/16 | 2 | 0.500 MHz | \n"
            "DIP |  |  |  | \n"
            "  DIP_CLK | DIVN_CLK | 2 | 16.000 MHz | RAD_SLEEP\n"
            "  SYMBOL_CLK | DIP_CLK | 9 | 1.778 MHz | \n"
            "  CLK100 | SYMBOL_CLK | 11520 | 154.321 Hz | \n"
            "  RF_CLK | XTAL |  | 26.000 MHz | \n"
            "DSP |  |  |  | \n"
            "  OWI_CLK | DIVN_CLK | 4 | 8.000 MHz | \n"
            "  MEM_DSP_CLK | DIV1_CLK |  | 96.000 MHz | \n"
            "  DSP_CLK | DIV1_CLK | 2 | 48.000 MHz | DSP_SLEEP\n"
            "  MAIN_CLK | DIVN_CLK | 4 | 8.000 MHz | \n"
            "  CLK_PCM_SPDIF | DIVM_CLK |  | 48.000 MHz | \n"
            "  PCM1_CLK | PCM1_CLK pin | 4096 | input/4096 | \n"
            "  PCM1_FSC | PCM1_CLK | 16 | 0.000 kHz | \n"
            "  PCM2_CLK | CLK_PCM_SPDIF | 8 | 6.000 MHz | \n"
            "  PCM2_FSC | PCM2_CLK | 1 | Off | \n"
            "  SPDIF_TX_CLK | PLL_CODEC | 1 | 0.000 MHz | \n"
            "  SPDIF_RX_CLK | DIV2_CLK | 256 | 0.375 MHz | \n"
            "  PDM_CLK | DIV1_CLK |  | 6.000 MHz | \n"
            "  SRC_CLK | DIV1_CLK | 64 | 1.500 MHz | APB_CLK > SRC_CLK{red}\n"
            "  PLL_CODEC | XTAL | 0,16,0 | Invalid{red} | \n"
            "  BXTAL | PLL_CODEC |  | Off | \n";
  EXPECT_EQ(T.Rows().toStdString(), Golden);

  // CLK_AMBA_REG not read at this refresh (its last value stays in the snapshot): the rows
  // built on it show ?? where they set a column, and so does every row that takes a clock
  // made of it; the rows that need neither stay as read. Read again, all is as before.
  T.S.Unread[kD4ClkAmba] = true;
  EXPECT_EQ(T.Row("AHB_CLK").toStdString(), "AHB_CLK | ?? | ?? | ?? | ");
  EXPECT_EQ(T.Row("APB_CLK").toStdString(), "APB_CLK | AHB_CLK | ?? | ?? | ");
  EXPECT_EQ(T.Row("SysTick").toStdString(), "SysTick | AHB_CLK | 48000 | ?? | ");
  EXPECT_EQ(T.Row("CRYPTO_HCLK").toStdString(), "CRYPTO_HCLK | AHB_CLK |  | ?? | ");
  EXPECT_EQ(T.Row("RC16").toStdString(), "RC16 |  |  | 16.000 MHz | ");
  EXPECT_EQ(T.Row("PLL_SYS").toStdString(), "PLL_SYS | SYS_CLK | 13,48,1 | 96.000 MHz | ");
  EXPECT_EQ(T.Row("DIVN_CLK").toStdString(), "DIVN_CLK | PLL_SYS | 3{red} | 32.000 MHz | ");
  T.S.Unread[kD4ClkAmba] = false;
  EXPECT_EQ(T.Rows().toStdString(), Golden);
}

TEST_F(ClockRows, Da14xxxEdgeCases) {
  struct Case {
    uint32_t Chip;
    int Register;
    uint32_t Value;
    const char* Row;
    const char* Expected;
  };
  // RC16 runs (reset value) and SYS_CLK comes from it unless a case says otherwise.
  const Case Cases[] = {
      // N field 0 divides by 16; N = 3 is odd and red.
      {495, kD4ClkPllCtrl, 0x0008, "DIVN_CLK", "DIVN_CLK | PLL_SYS | 16 | 0.000 MHz | "},
      // AHB: field 0 divides by 16 in black, 5 by 16 in red.
      {495, kD4ClkAmba, 0x0000, "AHB_CLK", "AHB_CLK | DIV2_CLK | 16 | 1.000 MHz | "},
      {495, kD4ClkAmba, 0x0005, "AHB_CLK", "AHB_CLK | DIV2_CLK | 16{red} | 1.000 MHz | "},
      // The PLL off: "Off" in dark green.
      {495, kD4PllSysCtrl1, 0x0302, "PLL_SYS", "PLL_SYS | SYS_CLK | 1,0,3 | Off{green} | "},
      // The PLL on with N 0: no frequency.
      {495, kD4PllSysCtrl1, 0x0301, "PLL_SYS", "PLL_SYS | SYS_CLK | 0,0,3 | Invalid{red} | "},
      // The DA14195 has no ULP_CTRL_REG: SYS_CLK 2 is RC32K.
      {195, kD4ClkCtrl, 2, "SYS_CLK", "SYS_CLK | RC32K |  | 0.032 MHz | "},
      {495, kD4UlpCtrl, 0x800, "XTAL", "XTAL |  |  | Off{green} | "},
      // SysTick from PER_CLK / 2 with a reload of 0xFFFFFFFF divides by 2^32.
      {495, kD4SystRvr, 0xFFFFFFFF, "SysTick", "SysTick | PER_CLK/2 | 4294967296 | Off | "},
      // MAIN_CLK on with a divider of 0.
      {495, kD4Apu, 0x0100, "MAIN_CLK", "MAIN_CLK | DIVN_CLK | 0 | Invalid{red} | "},
      // The DA14195 shows no pad latch and no SRC warning; its keyboard clock in MHz.
      {195, kD4ClkAux2, 0x0200, "CT_KBD_CLK", "CT_KBD_CLK | 144kHz |  | 0.144 MHz | "},
      {495, kD4ClkAux2, 0x0200, "KEYB_CLK", "KEYB_CLK | 144kHz |  | 144.000 kHz | "},
      {195, kD4SysCtrl, 0, "Peripherals", "Peripherals |  |  |  | "},
      {495, kD4ClkPcm, 0x3000, "PCM1_CLK", "PCM1_CLK | PLL_CODEC | 1 | 0.000 MHz | "},
      {495, kD4ClkSpdifTx, 0x1002, "SPDIF_TX_CLK", "SPDIF_TX_CLK | SYS_CLK | 2 | 8.000 MHz | "},
  };
  for (const Case& C : Cases) {
    Da14xxxTree T(C.Chip);
    T.Set(kD4ClkRc, 0x10);
    T.Set(kD4ClkRc32k, 0x10);
    T.Set(C.Register, C.Value);
    EXPECT_EQ(T.Row(C.Row).toStdString(), C.Expected) << C.Row << " " << std::hex << C.Value;
  }
  // A SysTick reload of 0xFFFFFFFF while it runs: a tiny finite frequency, not a division by 0.
  Da14xxxTree T(495);
  T.Set(kD4ClkRc, 0x10);
  T.Set(kD4SystCsr, 0x5);
  T.Set(kD4SystRvr, 0xFFFFFFFF);
  EXPECT_EQ(T.Row("SysTick").toStdString(), "SysTick | AHB_CLK | 4294967296 | 0.000 Hz | ");
  EXPECT_TRUE(std::isfinite(T.S.Frequencies[kD4FSysTick]));
}

TEST_F(ClockRows, Da14xxxLayouts) {
  auto Names = [](QTreeWidget& Tree) {
    std::string Out;
    for (int G = 0; G < Tree.topLevelItemCount(); ++G) {
      QTreeWidgetItem* Group = Tree.topLevelItem(G);
      Out += Group->text(0).toStdString() + (Group->isExpanded() ? "+:" : "-:");
      for (int I = 0; I < Group->childCount(); ++I) Out += " " + Group->child(I)->text(0).toStdString();
      Out += "\n";
    }
    return Out;
  };
  ZvPreferences.ClockTreeFlags = 0xFFEF0002;  // a low nibble of 2 is "Group by function"
  EXPECT_FALSE(Da14xxxDatasheetOrder());
  Da14xxxTree F195(195);
  EXPECT_EQ(Names(F195.Tree),
            "Primary clocks+: RC16 RC32K XTAL XTAL32 SYS_CLK PLL_SYS DIV1_CLK DIV1X_CLK DIV2_CLK DIV2X_CLK "
            "DIVM_CLK DIVN_CLK DIVNX_CLK\n"
            "CPU+: AHB_CLK APB_CLK QSPI_CLK SysTick RTC_CLK\n"
            "Peripherals+: PER_CLK PER80_CLK CT_KBD_CLK UART1 UART2 SPI_CLK CRYPTO_HCLK TRNG_CLK OTP_HCLK "
            "USB_HCLK PLL_USB ULE_CLK BOD_CLK\n"
            "DSP-: OWI_CLK MEM_DSP_CLK DSP_CLK MAIN_CLK CLK_PCM_SPDIF PCM1_CLK PCM1_FSC PCM2_CLK PCM2_FSC "
            "SPDIF_TX_CLK SPDIF_RX_CLK PDM_CLK SRC_CLK PLL_CODEC BXTAL\n");
  // ULE_CLK and BOD_CLK of the DA14195 work from zero registers.
  F195.Set(kD4ClkRc, 0x10);
  EXPECT_EQ(F195.Row("ULE_CLK").toStdString(), "ULE_CLK | Off |  | Off | ");
  EXPECT_EQ(F195.Row("BOD_CLK").toStdString(), "BOD_CLK | RC16_CLK/16 | 1 | 1.000 MHz | ");

  // "Datasheet order" sets the low nibble to 1; the tree is built again in that layout.
  Da14xxxTree D495(495);
  Da14xxxClocksAction(&D495.S, 1);
  EXPECT_EQ(ZvPreferences.ClockTreeFlags, 0xFFEF0001u);
  EXPECT_EQ(Names(D495.Tree),
            "Primary clocks+: XTAL RC16 RC32K XTAL32 SYS_CLK PLL_SYS DIV1_CLK DIV1X_CLK DIV2_CLK DIV2X_CLK "
            "DIVM_CLK DIVN_CLK DIVNX_CLK ULE_CLK BOD_CLK\n"
            "Clock Tree+: PLL_USB CRYPTO_HCLK TRNG_CLK OTP_HCLK USB_HCLK AHB_CLK APB_CLK QSPI_CLK QSPI2_CLK "
            "OWI_CLK PER_CLK SPI_CLK PER80_CLK RTC_CLK KEYB_CLK CT_CLK MEM_DSP_CLK DSP_CLK DIP_CLK SYMBOL_CLK "
            "CLK100 RF_CLK MAIN_CLK CLK_PCM_SPDIF PCM1_CLK PCM1_FSC PCM2_CLK PCM2_FSC SPDIF_TX_CLK "
            "SPDIF_RX_CLK PDM_CLK SRC_CLK PLL_CODEC BXTAL\n");
  Da14xxxClocksAction(&D495.S, 0);
  EXPECT_EQ(ZvPreferences.ClockTreeFlags, 0xFFEF0000u);
  EXPECT_EQ(D495.Tree.topLevelItemCount(), 5);
  EXPECT_EQ(D495.Tree.topLevelItem(3)->text(0), "DIP");
  // Collapsing "DIP" clears 0x80000; "Clock Tree" is not remembered.
  Da14xxxClocksCollapsed(&D495.S, D495.Tree.topLevelItem(3));
  EXPECT_EQ(ZvPreferences.ClockTreeFlags, 0xFFE70000u);
}

TEST_F(ClockRows, UartTexts) {
  const std::pair<uint32_t, const char*> Frames[] = {
      {0x03, "N,8,1"}, {0x1F, "E,8,2"}, {0x0C, "O,5,1.5"}, {0x05, "N,6,2"}, {0x12, "N,7,1"}};
  for (auto [Lcr, Text] : Frames) EXPECT_EQ(UartFrameFormat(Lcr).toStdString(), Text) << Lcr;

  QString Table;
  FormatBaudTable(Table, 32000000);
  const QStringList Lines = Table.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(Lines.size(), 18);
  EXPECT_EQ(Lines[0], "Divider: baudrate");
  EXPECT_EQ(Lines[1], "1: 2000000bps");
  EXPECT_EQ(Lines[17], "17: 117647bps");
  for (double Hz : {1000000.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    QString Short;
    FormatBaudTable(Short, Hz);
    if (std::isinf(Hz))
      EXPECT_TRUE(Short.startsWith("Divider: baudrate\n1: 268435455bps\n"));
    else
      EXPECT_EQ(Short, "Divider: baudrate\n");
  }
  // 32 MHz, divisor 17 with 6/16: 32000000 / ((17 + 0.375) * 16) = 115107.9
  EXPECT_EQ(UartBaudRate(32000000, 17, 6), 115107u);
  EXPECT_EQ(UartBaudRate(std::numeric_limits<double>::infinity(), 1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(ClockToUnsigned(std::nan("")), 0u);
  EXPECT_EQ(ClockToUnsigned(-5), 0u);
  EXPECT_EQ(ClockToUnsigned(5e9), 0xFFFFFFFFu);
}

}  // namespace
