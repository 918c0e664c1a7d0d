// The clocks and ports views of the MIPS SC14xxx parts as pure functions of a register
// snapshot, against lines worked out by hand from the parts' clock and pin tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Sc144xxMipsViews.h"

namespace {

using Lines = std::vector<std::string>;
const std::string H(1, '\x15'), D(1, '\xFA');

Sc14xxxMipsClockRegs Running() {
  Sc14xxxMipsClockRegs R{};
  R.Freeze = 0x0090;    // DMA3, DMA0
  R.SysPll = 0x085A;    // PLL on and selected, SYSDIVN divider 16
  R.SysDiv = 8;         // x 16
  R.DspSel = 0x0200;    // the DSP domain from SYSDIV2
  R.Gate = 0x0003;      // EBISRAM, EBIDDR
  R.SysBus = 0x0009;    // AHB x 1, APB x 1
  R.I2c = 0x0045;       // on, / 5
  R.SysPer0E = 0x066A;  // QSPI on x 0.5, SPI / 3, PER10U from SYSDIV2 / 2
  R.DspBus = 0x00A2;    // AHB x 0.5, APB x 0.25, SRAM1, MCRAM1
  R.Dsp2 = 0x0010;      // SRAM2
  R.DspPer12 = 0x0010;  // PER10C without a source
  R.DspPer10 = 4;
  R.Dsp1 = 0x0508;      // DSP1 on, its timer from XTAL
  return R;
}

TEST(Sc14xxxMipsClocks, TheTreeFromTheSystemPllDownToTheDspTimers) {
  const Lines Expected = {
      H + "FREEZE=DMA3,DMA0,", "XTAL=10.368 MHz ", "SYSPLL=165.888 MHz ", "SYSDIV1=165.888 MHz ",
      "SYSDIV2=82.944 MHz ", "SYSDIVN=10.368 MHz ", D + "DPROCPLL=Off          ", "DPROCDIV1=82.944 MHz ",
      "DPROCDIV2=41.472 MHz ", "DPROCDIVN=10.368 MHz ", "EBISRAM=165.888 MHz ", "EBIDDR=165.888 MHz ",
      D + "EBISDCLK=Off          ", D + "NAND=Off          ", D + "PKP=Off          ", D + "CRYPTO=Off          ",
      "SYSAHB=82.944 MHz ", "SYSAPB=82.944 MHz ", "I2C=16.589 MHz ", D + "PIXEL=Off          ", "QSPI=41.472 MHz ",
      "SPI=27.648 MHz ", "PER10U=41.472 MHz ", "PERT=1.296 MHz ", "DPROCAHB=20.736 MHz ", "DPROCAPB=5.184 MHz ",
      "SRAM1=41.472 MHz ", "SRAM2=41.472 MHz ", "MCRAM1=41.472 MHz ", D + "MCRAM2=Off          ",
      "PER10C=0.000 MHz ", "PERC=2.592 MHz ", "DSP1=41.472 MHz ", "DSP1T=10.368 MHz ", D + "DSP2=Off          ",
      D + "DSP2T=Off          "};
  EXPECT_EQ(Sc14xxxMipsClockLines(Running(), 10368000), Expected);
}

TEST(Sc14xxxMipsClocks, OscillatorChoicesAndAQuietFreezeRegister) {
  Sc14xxxMipsClockRegs R{};
  Lines L = Sc14xxxMipsClockLines(R, 12000000);
  EXPECT_EQ(L[0], "FREEZE=");
  R.Freeze = 0x0100;  // a bit above the named ones: highlighted, no name
  EXPECT_EQ(Sc14xxxMipsClockLines(R, 12000000)[0], H + "FREEZE=");
  R.Freeze = 0;
  EXPECT_EQ(L[1], "XTAL=12.000 MHz ");
  EXPECT_EQ(L[2], D + "SYSPLL=Off          ");
  EXPECT_EQ(L[3], "SYSDIV1=12.000 MHz ");
  EXPECT_EQ(L[4], "SYSDIV2=6.000 MHz ");
  R.Osc18 = 0x2;  // the crystal halved
  EXPECT_EQ(Sc14xxxMipsClockLines(R, 12000000)[1], "XTAL/2=6.000 MHz ");
  R.Osc1E = 0x2;  // the low-power oscillator, whatever the crystal
  L = Sc14xxxMipsClockLines(R, 12000000);
  EXPECT_EQ(L[1], "XTAL=0.300 MHz ");
  EXPECT_EQ(L[3], "SYSDIV1=0.300 MHz ");
  // Every bus divider code of SYSAHB (from SYSDIV2 = 8 MHz), APB at x 1.
  R = {};
  const char* const Ahb[8] = {"1.000", "8.000", "4.000", "2.000", "2.000", "1.333", "1.333", "1.000"};
  for (uint16_t Code = 0; Code < 8; ++Code) {
    R.SysBus = uint16_t(Code | 1 << 3);
    L = Sc14xxxMipsClockLines(R, 16000000);
    EXPECT_EQ(L[16], std::string("SYSAHB=") + Ahb[Code] + " MHz ") << Code;
    EXPECT_EQ(L[17], std::string("SYSAPB=") + Ahb[Code] + " MHz ") << Code;
  }
  R.SysBus = 0x0201 | 3 << 3;  // x 1/16; APB code 3 stops it
  L = Sc14xxxMipsClockLines(R, 16000000);
  EXPECT_EQ(L[16], "SYSAHB=0.500 MHz ");
  EXPECT_EQ(L[17], "SYSAPB=0.000 MHz ");
}

Sc14xxxMipsPortRegs Ports() {
  Sc14xxxMipsPortRegs R{};
  R.Sel[0][0] = 0x0003 | 1 << 6;  // P0_00 value 3: beyond its list; P0_03 "SD_IO2"
  R.Dir[0][0] = 0x0003 | 1 << 6;  // P0_00 out, P0_03 in+up
  R.Data[0] = 0x0001;
  R.Pad1E = 0x0001 | 2 << 6;      // table A: port 0 "8mA", P2_02 .. P2_07 "12mA"
  R.Sel[2][0] = 1 << 3;           // P2_02 "QSPI_IO3IO"
  R.Sel[4][1] = 2 << 12;          // P4_13 "SCL"
  R.Pad22 = 0x0010 | 0x3 << 2;    // SCL/SDA open drain; P1_04 "8mA" of table B
  R.Sel[1][0] = 1 << 5;           // P1_04 "TSXN"
  R.Dir[4][1] = 2 << 10;          // P4_13 in+down
  return R;
}

TEST(Sc14xxxMipsPorts, NamesDirectionsDrivesAndOpenDrain) {
  Sc144xxPortLevels Levels[kSc14xxxMipsPorts];
  const Lines L = Sc14xxxMipsPortLines(Ports(), Levels, true);
  ASSERT_EQ(L.size(), 138u);  // eight ports: two header lines, the pins and an empty line each
  EXPECT_EQ(L[0], "PORT0 MODE     DIR     PAD    D");
  EXPECT_EQ(L[1], "----- -------- ------- ------ -");
  EXPECT_EQ(L[2], "P0_00 " + H + "reserved out     8mA    H ");
  EXPECT_EQ(L[3], "P0_01 port     in      8mA    L ");
  EXPECT_EQ(L[5], "P0_03 SD_IO2   in+up   8mA    L ");
  EXPECT_EQ(L[18], "");
  EXPECT_EQ(L[19], "PORT1 MODE     DIR     PAD    D");
  EXPECT_EQ(L[21 + 4], "P1_04 TSXN     in      8mA    L ");
  EXPECT_EQ(L[21 + 3], "P1_03 port     in      1mA    L ");
  EXPECT_EQ(L[21 + 6], "P1_06 PON      in      normal L ");
  EXPECT_EQ(L[21 + 7], "P1_07 CHARGE   in      normal L ");
  const size_t Port2 = 2 * 19;
  EXPECT_EQ(L[Port2 + 2 + 2], "P2_02 QSPI_IO3 in      12mA   L ");
  EXPECT_EQ(L[Port2 + 2 + 0], "P2_00 port     in      3mA    L ");
  const size_t Port4 = 4 * 19;
  EXPECT_EQ(L[Port4 + 2 + 13], "P4_13 SCL      in+down OD     L ");
  EXPECT_EQ(L[5 * 19], "PORT5 MODE     DIR     PAD    D");
  EXPECT_EQ(L[5 * 19 + 2 + 14], "P5_14 port     in      8mA    L ");
  EXPECT_EQ(L[5 * 19 + 17], "");
  EXPECT_EQ(L[5 * 19 + 18], "PORT6 MODE     DIR     PAD    D");
  EXPECT_EQ(L[5 * 19 + 18 + 2 + 9], "P6_09 port     in      8mA    L ");
  EXPECT_EQ(L[137], "");
  EXPECT_EQ(L[136], "P7_08 port     in      4mA    L ");
}

TEST(Sc14xxxMipsPorts, AToggledLevelStaysMarkedUntilTheNextFullRefresh) {
  Sc144xxPortLevels Levels[kSc14xxxMipsPorts];
  Sc14xxxMipsPortRegs R = Ports();
  Sc14xxxMipsPortLines(R, Levels, true);
  R.Data[0] = 0x0003;  // P0_01 rises
  EXPECT_EQ(Sc14xxxMipsPortLines(R, Levels, false)[3], "P0_01 port     in      8mA    " + H + "H ");
  R.Data[0] = 0x0001;  // and falls again: still marked
  EXPECT_EQ(Sc14xxxMipsPortLines(R, Levels, false)[3], "P0_01 port     in      8mA    " + H + "L ");
  EXPECT_EQ(Sc14xxxMipsPortLines(R, Levels, false)[2], "P0_00 " + H + "reserved out     8mA    H ");
  EXPECT_EQ(Sc14xxxMipsPortLines(R, Levels, true)[3], "P0_01 port     in      8mA    L ");
}

}  // namespace
