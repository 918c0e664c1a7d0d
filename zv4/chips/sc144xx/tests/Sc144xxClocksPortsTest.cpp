// The clocks and ports views of the CR16C/CR16C+ SC144xx parts as pure functions of a
// register snapshot, against lines worked out by hand from the parts' register tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Sc144xxClocksView.h"
#include "Sc144xxPortsView.h"

namespace {

using Lines = std::vector<std::string>;
// One-character strings rather than escapes inside the expected texts: a hex escape takes every
// hex digit that follows it, so "\x15FREEZE" would read the F as part of the number. Adding H or D
// in front keeps the mark and the text apart.
const std::string H(1, '\x15'), D(1, '\xFA');

// The line that starts with Key (after a colour code), or "" when there is none.
std::string LineOf(const Lines& L, const std::string& Key) {
  // The first match wins, so a key that occurs twice finds the earlier line: on a part with a
  // cache, "Range 0=" gives the cache range and not the trace range below it.
  for (const std::string& Line : L) {
    // The code is skipped for the comparison only. The line comes back with it, so an expected
    // text must also get the mark right. A code further inside a line is not skipped: "Cache data"
    // finds that line only while "data" is unmarked.
    const size_t At = (!Line.empty() && (Line[0] == '\x15' || Line[0] == '\xFA')) ? 1 : 0;
    if (Line.compare(At, Key.size(), Key) == 0) return Line;
  }
  return "";
}

// With a 12 MHz crystal PLL1 gives 12 x 12 = 144 MHz, and the other rates follow from it: DIVN 144
// / 16 = 9, PCLK 144 / 2 = 72. Several tests start from this snapshot and change single fields, so
// a new value here moves their expected lines too.
Sc144xxClockSnapshot Chip441() {
  Sc144xxClockSnapshot S{};
  S.Chip = 441;
  S.Freeze = 0x0108;
  S.R10 = 0x1018;  // PLL1 on and selected, DIV2 undivided, DIVN x 1/16
  S.R12 = 2 << 2;  // x 12
  S.R06 = 0x000C;  // Gen2DSP1 / 4
  S.R00 = 0x00B1;  // HCLK / 1, PCLK / 2, MCRAM1 and SRAM1 on
  S.R02 = 1 << 7 | 9;
  S.R04 = 0x4400;
  // Three dividers share this word: CLK_PER10 is 144 / 4 = 36 MHz, CLK_PER20 144 / 3 = 48 MHz and
  // QSPI 144 / 2 = 72 MHz.
  S.R0E = 4 | 1 << 3 | 3 << 5 | 2 << 8;
  S.Spi1 = 1 << 3;
  // The field is a code and not the divider: 1 in Spi1 gives 48 / 4 = 12 MHz, 3 here gives 48 / 14
  // = 3.429 MHz.
  S.Spi2 = 3 << 3;
  S.Uart1 = 2 << 2;
  S.Access1 = 0x0001;
  S.Access2 = 1 << 9;
  S.R481C = 0x0101;
  S.Cache[0] = 0x0015;  // half, 8 KB
  S.Cache[1] = 2;       // range 0: 2 x 64 KB from 64 KB
  S.Cache[2] = 1;
  S.Trace[0] = 4;       // 1 KB
  // Counted in KB: 0x24 x 0x400 = 0x9000 is the start, and the 1 in the next entry makes the range
  // one KB long, 9000..93FF.
  S.Trace[2] = 0x24;
  S.Trace[3] = 1;
  return S;
}

TEST(Sc144xxClocks, TheStandardTreeOfAnSc14441) {
  // The check answers for the cache data range alone. A range it refuses gets the mark before its
  // name, which is why "admin" and the trace "data" carry H below and the cache data does not.
  const Sc144xxRangeCheck DataOnly = [](uint32_t Start, uint32_t End) { return Start == 0x2000 && End == 0x3FFF; };
  // The whole list is compared, so order and number of lines count as well. There is no UART2 line
  // because HasUart2 is false. The 1 KB of trace data ends just below the admin RAM at 0x9C00,
  // hence 9800..9BFF.
  const Lines Expected = {
      H + "FREEZE=USB,WDOG,", "XTAL=12.000 MHz ", "PLL1=144.000 MHz ", "DIV1_CLK=144.000 MHz ",
      "DIV2_CLK=144.000 MHz ", "DIVN_CLK=9.000 MHz ", "Gen2DSP1=36.000 MHz ", "HCLK=144.000 MHz ",
      "PCLK=72.000 MHz ", "MCRAM1_CLK=144.000 MHz ", "SRAM1_CLK=144.000 MHz ", "CLK_CODEC=16.000 MHz ",
      "CLK_PCM=On", D + "CLK_DA_LSR=Off", D + "CLK_DA_PA=Off", D + "CLK_AD=Off", "CLK_MAIN=On",
      D + "CLK_PER=0.070 MHz ", "CLK_PER10=36.000 MHz ", "QSPI=72.000 MHz ", "CLK_PER20=48.000 MHz ",
      "SPI1_CLK=12.000 MHz ", D + "SPI2_CLK=3.429 MHz ", "UART1=200000 bps ", "ACCESS1=346.154 kHz ",
      D + "ACCESS2=1384.615 kHz ", "CP_FREQ=4.500 MHz ", "CACHE_CTRL=\xBD, 8 KB", "Range 0=10000..2FFFF",
      "Range 1=-", "Cache data=2000..3FFF", "Cache " + H + "admin=9C00..9FFF", "TRACE_CTRL=1.0 KB",
      "Range 0=9000..93FF", "Range 1=-", "Trace " + H + "data=9800..9BFF"};
  EXPECT_EQ(Sc144xxClockLines(Chip441(), 12000000, DataOnly), Expected);
}

TEST(Sc144xxClocks, TraceLinesOnAPartWithoutCache) {
  // The SC14480 has no cache lines; its trace registers are read and shown all the same,
  // the trace data ending where no cache admin RAM lies, at 0xA000.
  Sc144xxClockSnapshot S = Chip441();
  S.Chip = 480;
  const Lines L = Sc144xxClockLines(S, 12000000, [](uint32_t, uint32_t) { return false; });
  EXPECT_EQ(LineOf(L, "CACHE_CTRL"), "");
  EXPECT_EQ(LineOf(L, "TRACE_CTRL"), "TRACE_CTRL=1.0 KB");
  // With no cache lines before it, the first "Range 0=" is the one of the trace.
  EXPECT_EQ(LineOf(L, "Range 0="), "Range 0=9000..93FF");
  EXPECT_EQ(LineOf(L, "Trace "), "Trace " + H + "data=9C00..9FFF");
}

TEST(Sc144xxClocks, QuietFreezeCacheOffAndUart2WithItsSymbol) {
  Sc144xxClockSnapshot S = Chip441();
  S.Freeze = 0;
  S.Cache[0] = 0x0500;  // off, whatever else is set
  S.HasUart2 = true;
  // The UART clock is CLK_PER10: 36 MHz / 45 = 800000 bps.
  S.Uart2 = 4 << 2;     // / 45
  const Lines L = Sc144xxClockLines(S, 12000000, [](uint32_t, uint32_t) { return true; });
  EXPECT_EQ(L[0], "FREEZE=");
  EXPECT_EQ(LineOf(L, "UART2="), "UART2=800000 bps ");
  EXPECT_EQ(LineOf(L, "CACHE_CTRL="), "CACHE_CTRL=off");
  EXPECT_EQ(LineOf(L, "Cache data"), "Cache data=-");
  EXPECT_EQ(LineOf(L, "Trace data"), "Trace data=9C00..9FFF") << "below the admin RAM of no cache";
}

TEST(Sc144xxClocks, Sc14110HasPll2FromItsFixedWordAQspiLineAndNoCache) {
  Sc144xxClockSnapshot S{};
  S.Chip = 110;
  S.R14 = 0x0010;
  // The low bits, 0x1B, are the divider 27; the bits above are a code for the multiplier. 10.368 /
  // 27 x 125 = 48 MHz.
  S.R16 = 0x201B;  // what the snapshot takes for 110 and 111: X / 27 x 125
  S.R00 = 0x01C0;  // MCRAM1, MCRAM2, SRAM2
  const Lines L = Sc144xxClockLines(S, 10368000, [](uint32_t, uint32_t) { return true; });
  EXPECT_EQ(LineOf(L, "XTAL"), "XTAL=10.368 MHz ");
  EXPECT_EQ(LineOf(L, "PLL1="), D + "PLL1=Off");
  EXPECT_EQ(LineOf(L, "PLL2="), "PLL2=48.000 MHz ");
  EXPECT_EQ(LineOf(L, "MCRAM2_CLK="), "MCRAM2_CLK=10.368 MHz ");
  EXPECT_EQ(LineOf(L, "SRAM1_CLK="), D + "SRAM1_CLK=Off");
  // 10.368 / 8: the low bits of R00 and all of R0E are zero here, and the rate shown is an eighth
  // of the crystal, not a division by zero.
  EXPECT_EQ(LineOf(L, "QSPI="), "QSPI=1.296 MHz ");
  EXPECT_EQ(LineOf(L, "CACHE_CTRL"), "");
  EXPECT_EQ(LineOf(L, "CP_FREQ"), "");
}

TEST(Sc144xxClocks, APll2DividerOfZeroGivesNoClockRatherThanInfinity) {
  Sc144xxClockSnapshot S{};
  S.Chip = 443;
  S.R14 = 0x0010;
  // The divider is used as it stands, so zero needs a case of its own. The second value differs
  // only in the divider and gives 12 / 3 x 16 = 64 MHz, which shows that the zero alone caused
  // 0.000.
  S.R16 = 0x0200;  // divider 0, multiplier 16
  const Lines L = Sc144xxClockLines(S, 12000000, [](uint32_t, uint32_t) { return true; });
  EXPECT_EQ(LineOf(L, "PLL2="), "PLL2=0.000 MHz ");
  S.R16 = 0x0203;  // / 3 x 16
  EXPECT_EQ(LineOf(Sc144xxClockLines(S, 12000000, [](uint32_t, uint32_t) { return true; }), "PLL2="),
            "PLL2=64.000 MHz ");
}

TEST(Sc144xxClocks, TheSc14450ReadsItsCacheFromItsOwnRegistersAndShowsTheBus) {
  Sc144xxClockSnapshot S{};
  S.Chip = 450;
  S.R00 = 0x0001;                  // HCLK = 10.368 MHz
  S.R5006[0] = 0x0006;             // unified 16 KB
  S.Timing[0] = 0x00000004;        // T_RC 4
  S.CsBase[1] = 0x01000000;
  S.CsSize[1] = 0x0100 | 2 << 5 | 5;  // 1 MB flash on set 1
  // Entry 6 holds no area size but the bus widths of the timing sets, so it makes no ACS line.
  S.CsSize[6] = 5 << 3;               // set 1: 16 bits
  const Lines L = Sc144xxClockLines(S, 10368000, [](uint32_t, uint32_t) { return false; });
  EXPECT_EQ(LineOf(L, "CACHE_CTRL="), "CACHE_CTRL=unified, 16 KB");
  EXPECT_EQ(LineOf(L, "Cache "), "Cache " + H + "data=2000..5FFF");
  // One HCLK period is 1 / 10.368 MHz = 96.45 ns. The field counts from one period, so 4 means 5
  // periods = 482 ns, of which 3 periods = 289 ns are left for the device.
  EXPECT_EQ(LineOf(L, "T_RC="), H + "T_RC=4=482ns (289ns device)");
  EXPECT_EQ(LineOf(L, "ACS0="), "ACS0=-");
  EXPECT_EQ(LineOf(L, "ACS1="), "ACS1=1000000..10FFFFF, SET1, FLASH");
  EXPECT_EQ(LineOf(L, "SET1 "), "SET1 BTA=0ns WP=96ns WR=0ns AS=0ns RC=96ns 16bits ");
  EXPECT_EQ(LineOf(L, "ACS4="), "ACS4=-");
}

TEST(Sc144xxClocks, TheSc14452View) {
  Sc14452ClockSnapshot S{};
  // The snapshot keeps the 16-bit registers from 0xFF4000 on in one array, one entry for every two
  // addresses: 0xFF403C is entry 0x3C / 2 = 30. Address must be even and not below the base.
  auto Set = [&](uint32_t Address, uint16_t Value) { S.R[(Address - 0xFF4000) / 2] = Value; };
  Set(0xFF4000, 0x0001);        // from PLL1, rate 16
  Set(0xFF403A, 0x0010);
  Set(0xFF403C, 7 << 2);        // x 16
  Set(0xFF4026, 0x0040 | 9);    // UART / 9
  Set(0xFF4048, 1 << 6);        // UART on the low-power divider
  Set(0xFF404A, 2);
  Set(0xFF4002, 3);             // HCLK / 3
  Set(0xFF4020, 1 << 12);       // SPI on
  Set(0xFF401C, 2 << 10);       // / 2
  S.Spi1 = 1 << 3;              // / 4
  const Lines L = Sc14452ClockLines(S, 10368000, [](uint32_t, uint32_t) { return true; });
  EXPECT_EQ(L[0], "XTAL=10.368 MHz ");
  EXPECT_EQ(L[1], "PLL1=165.888 MHz ");
  EXPECT_EQ(L[2], D + "PLL2=Off");
  EXPECT_EQ(L[3], "Fsys=165.888 MHz ");
  EXPECT_EQ(L[4], "PLL1_RATE=16/16");
  // 165.888 / 9 = 18.432 MHz, halved by the low-power divider of 2.
  EXPECT_EQ(LineOf(L, "UART="), D + "UART=9.216 MHz ");
  EXPECT_EQ(LineOf(L, "HCLK="), H + "HCLK=55.296 MHz ");
  EXPECT_EQ(LineOf(L, "PCLK="), "PCLK=13.824 MHz ");
  // The first figure is the block's clock, 165.888 / 2; the one in brackets is the bit clock after
  // Spi1's own division by 4.
  EXPECT_EQ(LineOf(L, "SPI="), "SPI=82.944 MHz (20.736 MHz) ");
  EXPECT_EQ(LineOf(L, "SPI2="), D + "SPI2=Off");
  EXPECT_EQ(LineOf(L, "FREEZE"), "");
  EXPECT_EQ(LineOf(L, "TRACE_CTRL"), "");
  Set(0xFF4000, 0x0000);  // rate 8 while PLL1 runs x 16
  EXPECT_EQ(Sc14452ClockLines(S, 10368000, [](uint32_t, uint32_t) { return true; })[4], H + "PLL1_RATE=16/8");
}

// ---- ports

Sc144xxPortRegs PinTable(uint32_t Chip) {
  // All registers start at zero, so a pin that a test leaves alone reads as an input at low level.
  // Chip picks the decoder; the fixed layout of the 441 starts from here too.
  Sc144xxPortRegs R{};
  R.Chip = Chip;
  return R;
}

TEST(Sc144xxPorts, PinTableOfTheSc14110) {
  Sc144xxPortRegs R = PinTable(110);
  R.Mode[0] = 38;              // P0_00 LED0: not there
  // A mode word has the function number in its low bits, the direction from bit 8 (0 in, 1
  // pull-up, 2 pull-down, 3 out) and open drain in bit 10. The same function 38 is marked on P0_00
  // and plain on P0_05, as the check goes by pin.
  R.Mode[5] = 38 | 3 << 8;     // P0_05 LED0, out
  R.Mode[1] = 43 | 1 << 10;    // P0_01 SOF, open drain in
  R.Mode[2] = 50 | 1 << 8;     // P0_02 no such function
  R.Data[0] = 0x0020;
  Sc144xxPortLevels Levels[4];
  const Lines L = Sc144xxPortLines(R, Levels, true);
  ASSERT_EQ(L.size(), 19u);
  EXPECT_EQ(L[0], "PORT  PID       PUPD     D");
  EXPECT_EQ(L[1], "----- --------- -------- -");
  EXPECT_EQ(L[2], "P0_00 " + H + "LED0      in       L ");
  EXPECT_EQ(L[3], "P0_01 SOF       OD+in    L ");
  EXPECT_EQ(L[4], "P0_02 <unknown> in+up    L ");
  EXPECT_EQ(L[7], "P0_05 LED0      out      H ");
  EXPECT_EQ(L[10], "P1_00 port      in       L ");
  EXPECT_EQ(L[18], "P2_04 port      in       L ");
}

TEST(Sc144xxPorts, TheSc14450sPinsWithoutModeRegistersShowPort) {
  Sc144xxPortRegs R = PinTable(450);
  R.Data[2] = 0x0004;            // P2_02 high
  // Mode has 16 entries per port, so 32 + 2 is P2_02. Its level still comes from Data.
  R.Mode[32 + 2] = 9;            // a mode value there is never read
  R.Mode[0] = 17 | 2 << 8;       // P0_00 SPI1_DOUT, allowed
  R.Mode[16] = 28;               // P1_00 AD17
  R.Mode[32 + 4] = 63;           // P2_04 ADC0
  R.Mode[32 + 1] = 63;           // P2_01 PAOUTn
  Sc144xxPortLevels Levels[4];
  const Lines L = Sc144xxPortLines(R, Levels, true);
  ASSERT_EQ(L.size(), 45u);
  EXPECT_EQ(L[2], "P0_00 SPI1_DOUT in+down  L ");
  EXPECT_EQ(L[18], "P1_00 AD17      in       L ");
  EXPECT_EQ(L[34], "P2_00 port      in       L ");
  EXPECT_EQ(L[35], "P2_01 PAOUTn    in       L ");
  EXPECT_EQ(L[37], "P2_03 port      in       L ");
  EXPECT_EQ(L[38], "P2_04 ADC0      in       L ");
  EXPECT_EQ(L[36], "P2_02 port      in       H ");
}

TEST(Sc144xxPorts, TheSc14452sOwnColumnsAndFunctions) {
  Sc144xxPortRegs R = PinTable(452);
  // Port 3 starts at entry 48, written 43 + 5, and each pin's line stands two below its entry
  // because of the headings.
  R.Mode[43 + 5 + 4] = 57 | 3 << 8;  // P3_04 EMAC_CRS_DV, out
  R.Mode[16] = 57;                   // P1_00: no such function
  R.Mode[3] = 56;                    // P0_03 QSPIC_CS
  Sc144xxPortLevels Levels[4];
  const Lines L = Sc144xxPortLines(R, Levels, true);
  ASSERT_EQ(L.size(), 59u);
  EXPECT_EQ(L[0], "PORT  PID       PUPD    D");
  EXPECT_EQ(L[1], "----- --------- ------- -");
  // The column holds nine characters and cuts the name; Sc144xxPinFunction below returns it whole.
  EXPECT_EQ(L[2 + 52], "P3_04 EMAC_CRS_ out     L ");
  EXPECT_EQ(L[2 + 16], "P1_00 " + H + "<unknown> in      L ");
  EXPECT_EQ(L[2 + 3], "P0_03 QSPIC_CS  in      L ");
  EXPECT_EQ(Sc144xxPinFunction('C', 57, 3, 4), "EMAC_CRS_DV");
  // A function number means something only together with the table letter and the pin: 54 is TRC0
  // in 'B' and unknown in 'C', and 29 is SDCKE on P1_11 but not on P1_12.
  EXPECT_EQ(Sc144xxPinFunction('C', 54, 0, 0), "<unknown>");
  EXPECT_EQ(Sc144xxPinFunction('B', 54, 0, 0), "TRC0");
  EXPECT_EQ(Sc144xxPinFunction('C', 58, 2, 15), "SIO");
  EXPECT_EQ(Sc144xxPinFunction('B', 29, 1, 11), "SDCKE");
  EXPECT_EQ(Sc144xxPinFunction('B', 29, 1, 12), "<unknown>");
  EXPECT_EQ(Sc144xxPinFunction('A', 44, 0, 0), "<unknown>");
}

TEST(Sc144xxPorts, FixedDecoderFunctionsDirectionsAndPads) {
  Sc144xxPortRegs R = PinTable(441);
  // Dir has two bits per pin in pin order, but Select does not: P0_03 sits at bit 4 and P0_07 at
  // bit 12, so a shift cannot be worked out from the pin number.
  R.Select[0] = 1 | 2 << 4 | 2 << 12;  // P0_00 UTX, P0_03 reserved, P0_07 PWM1
  R.Dir[0] = 3 | 1 << 14;              // P0_00 out, P0_07 in+up
  R.Select[1] = 1 << 3;                // P1_03 port 1mA, P1_01 "-"
  R.Select[3] = 2 << 2;                // P3_01 DP1
  R.Pad = 0x0001 | 0x0080;             // P0_04 .. P0_07 and P2_00 open drain
  R.Data[0] = 0x0081;
  Sc144xxPortLevels Levels[4];
  Lines L = Sc144xxPortLines(R, Levels, true);
  ASSERT_EQ(L.size(), 34u);
  EXPECT_EQ(L[0], "PORT  MODE     DIR     PAD    D");
  EXPECT_EQ(L[1], "----- -------- ------- ------ -");
  EXPECT_EQ(L[2], "P0_00 UTX      out     normal H ");
  EXPECT_EQ(L[5], "P0_03 " + H + "reserved in      normal L ");
  EXPECT_EQ(L[6], "P0_04 port     in      OD     L ");
  EXPECT_EQ(L[9], "P0_07 PWM1     in+up   OD     H ");
  EXPECT_EQ(L[11], "P1_01 -        in             L ");
  EXPECT_EQ(L[13], "P1_03 port 1mA in             L ");
  EXPECT_EQ(L[14], "P1_04 port 2mA in             L ");
  // Dir[1] is zero, yet this pin shows a pull-down: the meaning of the direction bits depends on
  // the pin.
  EXPECT_EQ(L[16], "P1_06 port     in+down        L ");
  EXPECT_EQ(L[18], "P2_00 port     in      OD     L ");
  EXPECT_EQ(L[24], "P2_06 port     in      normal L ");
  EXPECT_EQ(L[27], "P3_01 DP1      in             L ");
  EXPECT_EQ(L[28], "P3_02 -        in             L ");
  // On the 443 only the pad bits of P2_00 and P2_01 count.
  R.Chip = 443;
  L = Sc144xxPortLines(R, Levels, true);
  EXPECT_EQ(L[6], "P0_04 port     in      normal L ");
  EXPECT_EQ(L[18], "P2_00 port     in      OD     L ");
}

TEST(Sc144xxPorts, AToggledLevelStaysMarkedUntilTheNextFullRefresh) {
  Sc144xxPortRegs R = PinTable(441);
  Sc144xxPortLevels Levels[4];
  // The full refresh fills Levels, and its lines are not needed. The calls after it must get the
  // same array, or there is no earlier level to compare with.
  Sc144xxPortLines(R, Levels, true);
  R.Data[2] = 0x0002;
  EXPECT_EQ(Sc144xxPortLines(R, Levels, false)[19], "P2_01 port     in      normal " + H + "H ");
  R.Data[2] = 0;
  // The level is back where the full refresh found it and is still marked, so the mark does not
  // come from a plain comparison with that first state.
  EXPECT_EQ(Sc144xxPortLines(R, Levels, false)[19], "P2_01 port     in      normal " + H + "L ");
  EXPECT_EQ(Sc144xxPortLines(R, Levels, true)[19], "P2_01 port     in      normal L ");
}

TEST(Sc144xxPorts, LayoutsByChip) {
  EXPECT_EQ(Sc144xxPortLayoutOf(111), Sc144xxPortLayout::Table110);
  EXPECT_EQ(Sc144xxPortLayoutOf(452), Sc144xxPortLayout::Table452);
  EXPECT_EQ(Sc144xxPortLayoutOf(488), Sc144xxPortLayout::Fixed);
  EXPECT_EQ(Sc144xxPortLayoutOf(428), Sc144xxPortLayout::None);
  // The layout goes by exact chip number: 453 has none although 452 has its own table.
  EXPECT_EQ(Sc144xxPortLayoutOf(453), Sc144xxPortLayout::None);
}

}  // namespace
