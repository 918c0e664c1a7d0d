// The ports views of the CR16C/CR16C+ SC144xx parts.
#include "Sc144xxPortsView.h"
#include "TargetMemory.h"

#include <cstdlib>
#include <cstring>

#include "Sc144xxChip.h"
#include "ZvCommandHooks.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"

namespace {
// N must stay below 32, the width of the shifted value. A 64-bit set therefore has to be shifted
// down before it is passed in, as the check of the allowed codes does.
bool Bit(uint32_t Value, unsigned N) { return (Value >> N) & 1; }
// Both ends are inclusive: Field(v, 8, 9) shifts by 8 and masks with (1 << 2) - 1 = 3. The field
// must be narrower than 32 bits, or the shift that builds the mask is undefined.
unsigned Field(uint32_t Value, unsigned Lo, unsigned Hi) { return (Value >> Lo) & ((1u << (Hi - Lo + 1)) - 1); }
// Appended to a line on its own, outside the FormatText widths, so the padding of the columns does
// not count it.
const std::string kHigh(1, kSc144xxHighlight);
// Indexed by a pin's two-bit direction field. Each text is padded to eight characters because it
// is appended without a width; a shorter entry would shift the columns after it.
const char* const kDirection[4] = {"in      ", "in+up   ", "in+down ", "out     "};
// The same four directions without padding, because "OD+" may be put in front before the whole
// text is padded.
const char* const kPupd[4] = {"in", "in+up", "in+down", "out"};

// ---- function names of the pin tables

const char* const kTableA[44] = {
    "port", "UART_RX", "UART_TX", "UART_IRDA_RX", "UART_IRDA_TX", "SPI_DI", "SPI_DO", "SPI_CLK", "SPI_EN", "SCL",
    "SDA", "INT0", "INT1", "INT2", "INT3", "INT4", "PCM1_DI", "PCM1_DO", "PCM1_CLK", "PCM1_FSC", "PCM2_DI",
    "PCM2_DO", "PCM2_CLK", "PCM2_FSC", "TMR0_PWM0", "TMR0_PWM1", "TMR2_PWM1", "TMR2_PWM2", "TMR2_PWM3", "BXTAL",
    "DSP0", "DSP1", "DSP2", "DSP3", "DSP4", "WTF_IN1", "WTF_IN2", "ADC", "LED0", "LED1", "LED2", "ICACHE_HIT",
    "DCACHE_HIT", "SOF"};
// Indexed by code and shared by tables B and C. The two null entries are codes 28 and 29, whose
// names depend on the pin and come from kByPin; code that indexes this table must test for null
// first.
const char* const kTableB[56] = {
    "port", "CLK100", "TDOD", "BXTAL", "PWM0", "PWM1", "ECZ1", "ECZ2", "PLL2_CLK", "WTF_IN1", "WTF_IN2", "UTX",
    "URX", "SDA1", "SCL1", "SDA2", "SCL2", "SPI1_DOUT", "SPI1_DIN", "SPI1_CLK", "SPI1_EN", "SPI2_DOUT", "SPI2_DIN",
    "SPI2_CLK", "PCM_DO", "PCM_CLK", "PCM_FSC", "PCM_DI", nullptr, nullptr, "SDCLK", "SF_ADV", "BE0n", "BE1n",
    "READY", "INT0n", "INT1n", "INT2n", "INT3n", "INT4n", "INT5n", "INT6n", "INT7n", "INT8n", "ACS0", "ACS1",
    "ACS2", "ACS3", "ACS4", "PD1", "PD2", "PD3", "PD4", "PD5", "TRC0", "TRC1"};

// Codes whose function depends on the pin: code, port, first pin, names from there on.
struct PinNames {
  uint32_t Code;
  unsigned Port, First;
  const char* Names;  // '|' separated
};
// A code and port may have several rows, one for each run of adjacent pins. Code 57 on port 0 has
// runs from pins 0, 4 and 7, and the gaps at pins 3 and 6 have no name.
const PinNames kByPin[] = {
    {28, 0, 7, "AD20|AD21|AD22|AD23"}, {28, 1, 0, "AD17|AD18|AD19|AD20|AD21|AD22|AD23"},
    {28, 2, 7, "AD13|AD14|AD15|AD16"},
    {29, 1, 3, "SDA10|SDWEN|SDBA0|SDBA1|SDLDQM|SDUDQM|SDRASn|SDCASn|SDCKE"},
    {63, 2, 0, "PAOUTp|PAOUTn"}, {63, 2, 4, "ADC0|ADC1|ADC2"},
    {56, 0, 3, "QSPIC_CS"}, {56, 0, 6, "QSPIC_SCK"}, {56, 0, 11, "QSPIC_IO2|QSPIC_IO0|QSPIC_IO1|QSPIC_IO3"},
    {57, 0, 0, "EMAC_COL|EMAC_CRS|EMAC_RXER"}, {57, 0, 4, "EMAC_TX_CLK|EMAC_RX_CLK"},
    {57, 0, 7, "EMAC_TXD2|EMAC_TXD3|EMAC_RXD2|EMAC_RXD3"}, {57, 2, 3, "EMAC_TXER"},
    {57, 2, 11, "EMAC_COL|EMAC_CRS"},
    {57, 3, 0, "EMAC_MDC|EMAC_MDIO|EMAC_REF_CLK|EMAC_TXEN|EMAC_CRS_DV|EMAC_RXD0|EMAC_RXD1|EMAC_TXD0|EMAC_TXD1"},
    {58, 2, 13, "LE|SK|SIO"}};

// Gives an empty string when no row names the pin, which Sc144xxPinFunction turns into
// "<unknown>".
std::string ByPin(uint32_t Code, unsigned Port, unsigned Pin) {
  for (const PinNames& P : kByPin)
    if (P.Code == Code && P.Port == Port && Pin >= P.First) {
      // A pin beyond the end of a run must yield an empty item so that the search goes on. Code
      // 57, port 0, pin 4: the row from pin 0 has three names, so item 4 is empty, and the row
      // from pin 4 then gives EMAC_TX_CLK.
      std::string Name = Sc144xxListItem(P.Names, Pin - P.First);
      if (!Name.empty()) return Name;
    }
  return {};
}
}  // namespace

// Table A is a plain lookup; B and C fall back to the names by pin. A code without a name, or
// another table letter, gives "<unknown>". Whether the code is allowed on the pin is not judged
// here: Sc144xxPortLines does that with the layout's sets.
std::string Sc144xxPinFunction(char Table, uint32_t Code, unsigned Port, unsigned Pin) {
  std::string Name;
  if (Table == 'A') {
    if (Code < 44) Name = kTableA[Code];
  } else if (Table == 'B' || Table == 'C') {
    const bool C = Table == 'C';
    // Table C ends at code 53 and gives 56 to 58 names by pin instead. Code 54 is thus TRC0 in
    // table B but "<unknown>" in C, while 56 is unknown in B.
    if (Code < 56 && kTableB[Code] && !(C && Code >= 54))
      Name = kTableB[Code];
    else if (Code == 28 || Code == 29 || Code == 63 || (C && Code >= 56 && Code <= 58))
      Name = ByPin(Code, Port, Pin);
  }
  return Name.empty() ? "<unknown>" : Name;
}

namespace {
// ---- the pin-table layouts

struct Row {
  uint32_t ModeRegister;  // 0: none
  uint8_t Port, Pin;
};

// The allowed codes of the 450's pins, in row order (P0_00 .. P2_10).
const char* const kAllowed450[43] = {
    "0-4, 6, 8, 9, 11, 13, 15, 17, 21, 24, 35, 44, 49, 54, 55",
    "0-3, 5, 7, 8, 10, 12, 14, 16, 18, 22, 25, 36, 45, 50",
    "0-4, 6, 8, 9, 11, 13, 15, 19, 23, 26, 37, 46, 51, 54, 55",
    "0-3, 5, 7, 8, 10, 12, 14, 16, 20, 27, 38, 47, 52",
    "0-4, 6, 8, 9, 11, 13, 15, 17, 21, 24, 39, 44, 53-55",
    "0-3, 5, 7, 8, 10, 12, 14, 16, 18, 22, 25, 40, 45, 49",
    "0-4, 6, 8, 9, 11, 13, 15, 19, 23, 26, 35, 41, 46, 50, 54, 55",
    "0-3, 5, 7, 8, 10, 12, 14, 16, 20, 27, 28, 36, 42, 47, 51",
    "0-4, 6, 8, 9, 11, 13, 15, 17, 21, 24, 28, 37, 43, 44, 52, 54, 55",
    "0-3, 5, 7, 8, 10, 12, 14, 16, 18, 22, 25, 28, 38, 45, 53",
    "0-4, 6, 8, 9, 11, 13, 15, 19, 23, 26, 28, 39, 46, 49, 54, 55",
    "0-3, 5, 7, 8, 10, 12, 14, 16, 20, 27, 40, 44, 50",
    "0-4, 6, 8, 9, 11, 13, 15, 17, 21, 24, 35, 41, 45, 51",
    "0-3, 5, 7, 8, 10, 12, 14, 16, 18, 22, 25, 36, 42, 46, 52",
    "0-4, 6, 8, 9, 11, 13, 15, 19, 23, 26, 37, 43, 47, 53-55",
    "0-3, 5, 7, 8, 10, 12, 14, 16, 20, 27, 38, 48, 49",
    "0-4, 6, 8, 9, 11, 13, 15, 17, 21, 24, 28, 39, 44, 50, 54, 55",
    "0-3, 5, 7, 8, 10, 12, 14, 16, 18, 22, 25, 28, 40, 45, 51",
    "0-4, 6, 8, 9, 11, 13, 15, 19, 23, 26, 28, 35, 41, 46, 52, 54, 55",
    "0-3, 5, 7, 8, 10, 12, 14, 16, 20, 27-29, 36, 42, 47, 53",
    "0-4, 6, 8, 9, 11, 13, 15, 17, 21, 24, 28, 29, 37, 43, 44, 49, 54, 55",
    "0-3, 5, 7, 8, 10, 12, 14, 16, 18, 22, 25, 28, 29, 38, 45, 50",
    "0-4, 6, 8, 9, 11, 13, 15, 19, 23, 26, 28, 29, 39, 46, 51, 54, 55",
    "0-3, 5, 7, 8, 10, 12, 14, 16, 20, 27, 29, 40, 47, 52",
    "0-4, 6, 8, 9, 11, 13, 15, 17, 21, 24, 29, 35, 41, 44, 53-55",
    "0-3, 5, 7, 8, 10, 12, 14, 16, 18, 22, 25, 29, 36, 42, 45, 49",
    "0-4, 6, 8, 9, 11, 13, 15, 19, 23, 26, 29, 37, 43, 46, 50, 54, 55",
    "0-3, 5, 7, 8, 10, 12, 14, 16, 20, 27, 29, 31, 38, 47, 51",
    "0-4, 6, 8, 9, 11, 13, 15, 17, 21, 24, 30, 39, 44, 52, 54, 55",
    "0-3, 5, 7, 8, 10, 12, 14, 16, 18, 22, 25, 32, 40, 45, 53",
    "0-4, 6, 8, 9, 11, 13, 15, 19, 23, 26, 33, 35, 41, 46, 49, 54, 55",
    "0-3, 5, 7, 8, 10, 12, 14, 16, 20, 27, 34, 36, 42, 47, 50",
    "0-4, 6, 8, 9, 11, 17, 21, 24, 44, 51, 63",
    "0-3, 5, 7, 8, 10, 25, 45, 52, 63",
    "0",
    "0",
    "0-2, 4, 6, 9, 11, 13, 15, 17, 21, 24, 45, 53-55, 63",
    "0-2, 5, 7, 10, 12, 14, 16, 18, 22, 25, 35, 46, 49, 63",
    "0-4, 6, 8, 9, 11, 13, 15, 19, 23, 26, 36, 47, 50, 54, 55, 63",
    "0-3, 5, 7, 8, 10, 12, 14, 16, 20, 27, 28, 37, 44, 51",
    "0-4, 6, 8, 9, 11, 13, 15, 17, 21, 24, 28, 38, 41, 45, 52, 54, 55",
    "0-3, 5, 7, 8, 10, 12, 14, 16, 18, 22, 25, 28, 39, 42, 46, 53",
    "0-4, 6, 8, 9, 11, 13, 15, 19, 23, 26, 28, 40, 43, 47, 49, 54, 55"};

using Allowed = uint64_t;  // bit n: code n may be selected

// Turns a list such as "0-4, 6" into a bit set: bits 0 to 4 give 0x1F, bit 6 adds 0x40, together
// 0x5F. The text may hold only decimal numbers, '-', ',' and blanks; at a letter strtoul would not
// advance and the loop would not end.
Allowed ParseCodes(const char* Text) {
  Allowed Set = 0;
  for (const char* At = Text; *At;) {
    char* End = nullptr;
    const unsigned long First = std::strtoul(At, &End, 10);
    unsigned long Last = First;
    if (*End == '-') Last = std::strtoul(End + 1, &End, 10);
    // The limit of 64 keeps the shift within the width of the set.
    for (unsigned long c = First; c <= Last && c < 64; ++c) Set |= Allowed(1) << c;
    At = End;
    while (*At == ',' || *At == ' ') ++At;
  }
  return Set;
}

// The rows of a pin-table layout and what each allows.
struct Layout {
  // Rows and Codes run in parallel, and the same index selects the pin's word in the snapshot's
  // Mode array. Reordering the rows therefore changes the display order and the meaning of Mode
  // together.
  std::vector<Row> Rows;
  std::vector<Allowed> Codes;
  std::vector<uint32_t> Data;  // the ports' data registers
};

Layout MakeLayout(Sc144xxPortLayout Kind) {
  Layout L;
  // Adding to both vectors in one place keeps their indexes in step.
  const auto Add = [&](uint32_t Register, unsigned Port, unsigned Pin, Allowed Codes) {
    L.Rows.push_back({Register, uint8_t(Port), uint8_t(Pin)});
    L.Codes.push_back(Codes);
  };
  if (Kind == Sc144xxPortLayout::Table110) {
    L.Data = {0xFF4830, 0xFF4850, 0xFF4870};
    // Clears bits 37 to 40, which are ADC and LED0 to LED2 in table A; the pins that have them get
    // their bit back below.
    const Allowed All = ~Allowed(0) & ~(Allowed(0xF) << 37);  // ADC and the LEDs only where they are
    // P0_05, P0_06 and P0_07 get bits 38, 39 and 40, one LED each.
    for (unsigned p = 0; p < 8; ++p) Add(0xFF4836 + 2 * p, 0, p, All | (p >= 5 ? Allowed(1) << (38 + p - 5) : 0));
    for (unsigned p = 0; p < 4; ++p) Add(0xFF4856 + 2 * p, 1, p, All);
    for (unsigned p = 0; p < 5; ++p) Add(0xFF4876 + 2 * p, 2, p, All | (p == 4 ? Allowed(1) << 37 : 0));
    return L;
  }
  const bool Is452 = Kind == Sc144xxPortLayout::Table452;
  L.Data = {0xFF4830, 0xFF4860, 0xFF4890};
  for (unsigned i = 0; i < 43; ++i) {
    // Sixteen pins to a port: row 40 is port 2, pin 8. The 43 rows end at P2_10.
    const unsigned Port = i / 16, Pin = i % 16;
    // The mode registers start 0x10 above the port's data register and are two bytes apart, so
    // P2_08 is at 0xFF48A0 + 16 = 0xFF48B0.
    const uint32_t Base = Port == 0 ? 0xFF4840 : Port == 1 ? 0xFF4870 : 0xFF48A0;
    // On the 450, P2_02 and P2_03 have no mode register. Their rows stay, with address 0, so that
    // the row numbers still match kAllowed450.
    const bool NoRegister = !Is452 && Port == 2 && (Pin == 2 || Pin == 3);
    Allowed Codes = ParseCodes(kAllowed450[i]);
    if (Is452) {
      // Takes out codes 54 and 55, which table C does not name either.
      Codes &= ~(Allowed(3) << 54);
      // These are the port 0 pins that have a name for code 57 in kByPin, and the next line does
      // the same for code 56. The conditions and that table must be changed together.
      if (Port == 0 && (Pin <= 2 || Pin == 4 || Pin == 5 || (Pin >= 7 && Pin <= 10))) Codes |= Allowed(1) << 57;
      if (Port == 0 && (Pin == 3 || Pin == 6 || (Pin >= 11 && Pin <= 14))) Codes |= Allowed(1) << 56;
      if (Port == 2 && Pin == 8) Codes |= Allowed(1) << 5;
      // For this pin and the next the set is replaced, not extended, since the 450 list allows
      // them code 0 alone.
      if (Port == 2 && Pin == 2) Codes = ParseCodes("0, 23");
      if (Port == 2 && Pin == 3) Codes = ParseCodes("0, 57");
    }
    Add(NoRegister ? 0 : Base + 2 * Pin, Port, Pin, Codes);
  }
  if (Is452) {
    L.Data.push_back(0xFF48C0);
    static const char* const kMore[5] = {"0, 12, 21, 57", "0, 11, 22, 57", "0, 38, 58", "0, 39, 58", "0, 40, 58"};
    // Goes on from P2_10 in the same register block, so P2_11 is at 0xFF48A0 + 22 = 0xFF48B6. With
    // these five pins and the nine of port 3 the layout has 57 rows.
    for (unsigned p = 11; p <= 15; ++p) Add(0xFF48A0 + 2 * p, 2, p, ParseCodes(kMore[p - 11]));
    for (unsigned p = 0; p <= 8; ++p) Add(0xFF48D0 + 2 * p, 3, p, ParseCodes("0, 57"));
  }
  return L;
}

// The first call builds all three layouts, and the references stay valid until the program ends.
// Any kind other than Table110 and Table450 yields the 452's layout, so callers must deal with
// Fixed and None beforehand.
const Layout& LayoutFor(Sc144xxPortLayout Kind) {
  static const Layout k110 = MakeLayout(Sc144xxPortLayout::Table110);
  static const Layout k450 = MakeLayout(Sc144xxPortLayout::Table450);
  static const Layout k452 = MakeLayout(Sc144xxPortLayout::Table452);
  return Kind == Sc144xxPortLayout::Table110 ? k110 : Kind == Sc144xxPortLayout::Table450 ? k450 : k452;
}

// ---- the fixed decoder of the other CR16C+ parts

constexpr uint32_t kFixedData[4] = {0xFF4830, 0xFF4840, 0xFF4850, 0xFF4860};
constexpr uint32_t kPadRegister = 0xFF481E;

// One pin: its select field and the functions of the values 0, 1, ... ('|' separated, "-"
// for a reserved value); without a field (Lo > 15) the fixed name.
struct FixedPin {
  // First and last bit, inclusive, of the field in the port's select register.
  uint8_t Lo, Hi;
  const char* Names;
};
constexpr uint8_t kNoField = 0xFF;
// Indexed by port, then pin. Pins 1 to 5 of port 1 share the field in bits 8 and 9, so they change
// function as a group.
const FixedPin kFixed[4][8] = {
    {{0, 0, "port|UTX"}, {1, 1, "port|PWM0"}, {2, 3, "port|SDA2|UTX2|-"}, {4, 5, "port|SCL2|-|-"},
     {6, 7, "port|SPI_EN|-|-"}, {8, 9, "port|SPI_CLK|-|-"}, {10, 11, "port|SPI_DO|-|-"}, {12, 13, "port|SPI_DI|PWM1|-"}},
    {{0, 0, "port|ADC1"}, {8, 9, "LE"}, {8, 9, "SK"}, {8, 9, "SIO"}, {8, 9, "TDOD"}, {8, 9, "RDI"},
     {kNoField, 0, "port"}, {kNoField, 0, "port"}},
    {{0, 1, "port|ECZ1|PWM0|LED3"}, {2, 3, "port|ECZ2|PWM1|LED4"}, {4, 5, "port|PCM_CLK|CLK100|-"},
     {6, 7, "port|PCM_DI|SDA1|DP2"}, {8, 9, "port|PCM_DO|SCL1|DP3"}, {10, 11, "port|PCM_FSC|SF|-"}, {13, 13, "port|WTF_IN"},
     {15, 15, "port|BXTAL"}},
    {{0, 1, "port|PAOUTn|DP0|-"}, {2, 3, "port|PAOUTp|DP1|-"}, {kNoField, 0, "-"}, {6, 7, "port|ADC0|-|-"},
     {8, 9, "port|PARAdet|-|-"}, {10, 11, "port|RINGxxx|-|-"}, {12, 13, "port|RINGn|-|-"}, {14, 15, "port|RINGp|-|-"}}};

// The name of a fixed-decoder pin; Reserved when the value names no function.
std::string FixedFunction(unsigned Port, unsigned Pin, uint16_t Select, bool* Reserved) {
  *Reserved = false;
  const FixedPin& P = kFixed[Port][Pin];
  // Returns before the test for reserved values, so the fixed "-" of P3_02 is shown without a
  // highlight.
  if (P.Lo == kNoField) return P.Names;
  const unsigned Value = Field(Select, P.Lo, P.Hi);
  if (Port == 1 && Pin >= 1 && Pin <= 5) {
    // Any value but 0 selects the pin's single name, hence no list lookup here.
    if (Value) return P.Names;
    // With the shared field at 0, the select bit numbered like the pin gives the drive strength.
    // Select 0x0008 shows "port 1mA" on pin 3 and "port 2mA" on pin 4.
    if (Pin == 3 || Pin == 4) return Bit(Select, Pin) ? "port 1mA" : "port 2mA";
    return "-";  // printed as it stands
  }
  // P0_02 has its field in bits 2 and 3: select 0x0008 gives value 2, UTX2, while 0x000C gives
  // value 3, whose "-" is reported as reserved.
  const std::string Name = Sc144xxListItem(P.Names, Value);
  if (Name == "-" || Name.empty()) {
    *Reserved = true;
    return "reserved";
  }
  return Name;
}

// The pad bit of a fixed-decoder pin of ports 0 and 2 (-1: always "normal").
int PadBit(unsigned Port, unsigned Pin) {
  // Several pins can share one pad bit: bit 0 covers P0_04 to P0_07. Callers pass only port 0 or
  // 2, as any other port would get the table of port 2.
  static const int kPort0[8] = {2, 2, 1, 1, 0, 0, 0, 0};
  static const int kPort2[8] = {7, 6, 4, 5, 5, 4, -1, 3};
  return Port == 0 ? kPort0[Pin] : kPort2[Pin];
}

// Of the parts with the fixed decoder, 242, 444 and 447 are not listed. For them the pad word
// stays 0 without a read, and the pins of ports 0 and 2 show "normal".
bool HasPadRegister(uint32_t Chip) {
  for (uint32_t C : {241, 441, 442, 443, 446, 448, 480, 481, 482, 488, 491})
    if (C == Chip) return true;
  return false;
}
}  // namespace

// Decides which registers are read, how they are decoded and which window is opened. A new chip
// number needs an entry here, or the view reports that it is not available.
Sc144xxPortLayout Sc144xxPortLayoutOf(uint32_t Chip) {
  switch (Chip) {
    case 110: case 111: return Sc144xxPortLayout::Table110;
    case 450: return Sc144xxPortLayout::Table450;
    case 452: return Sc144xxPortLayout::Table452;
    case 241: case 242: case 441: case 442: case 443: case 444: case 446: case 447: case 448: case 480: case 481:
    case 482: case 488: case 491:
      return Sc144xxPortLayout::Fixed;
    default: return Sc144xxPortLayout::None;
  }
}

// Starts from an all-zero snapshot. Since a zero word alone does not tell whether the read worked,
// Sc144xxPortLines asks Unread before it decodes a register.
Sc144xxPortRegs ReadSc144xxPortRegs(uint32_t Chip) {
  Sc144xxPortRegs R{};
  R.Chip = Chip;
  const Sc144xxPortLayout Kind = Sc144xxPortLayoutOf(Chip);
  if (Kind == Sc144xxPortLayout::None) return R;
  const auto Read = [&R](uint32_t Address) { return uint16_t(Sc144xxViewRead(R.Unread, Address)); };
  if (Kind == Sc144xxPortLayout::Fixed) {
    for (unsigned p = 0; p < 4; ++p) {
      // Each port's registers lie at fixed distances from its data register: port 1 has data at
      // 0xFF4840, directions at 0xFF4846 and selects at 0xFF4848.
      R.Data[p] = Read(kFixedData[p]);
      R.Dir[p] = Read(kFixedData[p] + 6);
      R.Select[p] = Read(kFixedData[p] + 8);
    }
    R.Pad = HasPadRegister(Chip) ? Read(kPadRegister) : 0;
    return R;
  }
  const Layout& L = LayoutFor(Kind);
  // Mode is filled by row number, so the array needs room for the longest layout, the 57 rows of
  // the 452.
  for (size_t i = 0; i < L.Rows.size(); ++i)
    if (L.Rows[i].ModeRegister) R.Mode[i] = Read(L.Rows[i].ModeRegister);
  for (size_t p = 0; p < L.Data.size(); ++p) R.Data[p] = Read(L.Data[p]);
  return R;
}

// Works from the snapshot and Levels without reading the target. R.Chip picks the decoder, so it
// must be the chip the snapshot was taken from.
std::vector<std::string> Sc144xxPortLines(const Sc144xxPortRegs& R, Sc144xxPortLevels Levels[4], bool Full) {
  std::vector<std::string> Lines;
  const Sc144xxPortLayout Kind = Sc144xxPortLayoutOf(R.Chip);
  if (Kind == Sc144xxPortLayout::None) return Lines;
  // The data registers of the layout, for what was not read.
  uint32_t DataAt[4] = {};
  if (Kind == Sc144xxPortLayout::Fixed)
    std::memcpy(DataAt, kFixedData, sizeof DataAt);
  else
    for (size_t p = 0; p < LayoutFor(Kind).Data.size() && p < 4; ++p) DataAt[p] = LayoutFor(Kind).Data[p];
  bool DataUnread[4];
  // A layout with three ports leaves the fourth address 0, which counts as neither read nor
  // unread.
  for (unsigned p = 0; p < 4; ++p) DataUnread[p] = DataAt[p] && R.Unread.Has(DataAt[p]);
  // A full refresh takes the present levels as the reference and clears the marks. A port that
  // could not be read keeps its old reference, because its data word says nothing about the pins.
  if (Full)
    for (unsigned p = 0; p < 4; ++p)
      if (!DataUnread[p]) Levels[p] = {R.Data[p], 0};
  if (Kind == Sc144xxPortLayout::Fixed) {
    // On these two parts only pad bits 6 and up are used, so P2_00 (bit 7) and P2_01 (bit 6) are
    // the only pins that can show "OD".
    const bool OnlyHighBits = R.Chip == 443 || R.Chip == 446;
    Lines = {"PORT  MODE     DIR     PAD    D", "----- -------- ------- ------ -"};
    for (unsigned p = 0; p < 4; ++p)
      for (unsigned pin = 0; pin < 8; ++pin) {
        bool Reserved = false;
        // Pins without a field do not depend on the select register and keep their fixed name when
        // it could not be read.
        const bool SelectUnread = kFixed[p][pin].Lo != kNoField && R.Unread.Has(kFixedData[p] + 8);
        const std::string Name = SelectUnread ? "??" : FixedFunction(p, pin, R.Select[p], &Reserved);
        // P1_06 and P1_07 show "in+down" whatever the direction register holds. The other pins use
        // two bits each: pin 3 has bits 6 and 7, so 0x00C0 reads as "out".
        const char* Dir = p == 1 && pin >= 6                     ? kDirection[2]
                          : R.Unread.Has(kFixedData[p] + 6)     ? "??      "
                                                                : kDirection[Field(R.Dir[p], 2 * pin, 2 * pin + 1)];
        // Stays empty for ports 1 and 3; the width in the format below then fills the column with
        // blanks.
        std::string Pad;
        if (p == 0 || p == 2) {
          const int B = PadBit(p, pin);
          const bool Counts = B >= 0 && (!OnlyHighBits || B >= 6);
          Pad = Counts && R.Unread.Has(kPadRegister) ? "??" : Counts && Bit(R.Pad, unsigned(B)) ? "OD" : "normal";
        }
        std::string Line = FormatText("P%u_%02u ", p, pin);
        if (Reserved) Line += kHigh;
        Line += FormatText("%-8.8s %s%-6.6s ", Name.c_str(), Dir, Pad.c_str());
        Line += Sc144xxLevelText(Levels[p], R.Data[p], pin, DataUnread[p]);
        Lines.push_back(Line);
      }
    return Lines;
  }
  const bool Is452 = Kind == Sc144xxPortLayout::Table452;
  const char Table = Kind == Sc144xxPortLayout::Table110 ? 'A' : Is452 ? 'C' : 'B';
  // The 452 heading is one blank shorter, because its direction text is appended without the
  // separating blank that the other tables print.
  if (Is452)
    Lines = {"PORT  PID       PUPD    D", "----- --------- ------- -"};
  else
    Lines = {"PORT  PID       PUPD     D", "----- --------- -------- -"};
  const Layout& L = LayoutFor(Kind);
  for (size_t i = 0; i < L.Rows.size(); ++i) {
    const Row& Pin = L.Rows[i];
    const uint16_t Mode = Pin.ModeRegister ? R.Mode[i] : 0;  // a pin without one shows mode 0
    // The mode word holds the code in bits 0 to 5, the direction in bits 8 and 9 and, outside the
    // 452, "OD" in bit 10. On the 450, 0x0705 is code 5, PWM1, with "OD+out".
    const unsigned Code = Mode & 0x3F;
    std::string Line = FormatText("P%u_%02u ", Pin.Port, Pin.Pin);
    if (Pin.ModeRegister && R.Unread.Has(Pin.ModeRegister)) {
      // Neither function nor direction from a mode that was not read.
      Line += FormatText("%-9.9s ", "??") + (Is452 ? std::string("??      ") : FormatText("%-8.8s ", "??"));
    } else {
      // Highlights a code that the pin does not allow. Code 5 on P0_00 of the 450 is marked, as
      // its list has 0-4 and 6 but not 5. The shift is done in 64 bits, before the narrowing.
      if (!Bit(uint32_t(L.Codes[i] >> Code), 0)) Line += kHigh;
      Line += FormatText("%-9.9s ", Sc144xxPinFunction(Table, Code, Pin.Port, Pin.Pin).c_str());
      if (Is452) {
        Line += kDirection[Field(Mode, 8, 9)];
      } else {
        const std::string Pupd = std::string(Bit(Mode, 10) ? "OD+" : "") + kPupd[Field(Mode, 8, 9)];
        Line += FormatText("%-8.8s ", Pupd.c_str());
      }
    }
    Line += Sc144xxLevelText(Levels[Pin.Port], R.Data[Pin.Port], Pin.Pin, DataUnread[Pin.Port]);
    Lines.push_back(Line);
  }
  return Lines;
}

// ---- the view -------------------------------------------------------------------------------

namespace {
// The window's own data. Regs is replaced on each refresh, while Levels must last from one refresh
// to the next for changes to be noticed.
struct PortsView {
  uint32_t Chip;
  Sc144xxPortRegs Regs;
  Sc144xxPortLevels Levels[4];
};

// Reads and prints in one go; the refresh code only decides whether the level references are taken
// anew.
void Refresh(void* Data, int Code) {
  auto* V = static_cast<PortsView*>(Data);
  V->Regs = ReadSc144xxPortRegs(V->Chip);
  Sc144xxShowLines(Sc144xxPortLines(V->Regs, V->Levels, Sc144xxFullRefresh(Code)));
}
}  // namespace

void DisplaySc144xxPorts() {
  const uint32_t Chip = GetSc144xxChip(false);
  const Sc144xxPortLayout Kind = Sc144xxPortLayoutOf(Chip);
  if (Kind == Sc144xxPortLayout::None) {
    PrintNotAvailableOnChip(Chip);
    return;
  }
  // The layout is part of the id, so parts with the same layout use the same window id, and a
  // different layout gets another.
  const FormId Id{0x34314353, 0x7374724F, uint32_t(Kind), 0};  // "SC14" "Prts", the layout
  const uint32_t Columns = Kind == Sc144xxPortLayout::Fixed ? 35 : 38;
  // Two heading lines and one more row on top of the pins: 32 + 3 for the fixed decoder, 57 + 3
  // for the 452.
  const uint32_t Rows = Kind == Sc144xxPortLayout::Fixed ? 35 : Kind == Sc144xxPortLayout::Table452 ? 60
                                                                                                  : uint32_t(LayoutFor(Kind).Rows.size()) + 3;
  bool Existing = false;
  auto* V = static_cast<PortsView*>(Sc144xxOpenView(
      Id, sizeof(PortsView), &Refresh,
      FormatText(Kind == Sc144xxPortLayout::Table452 ? "SC14%u Registers" : "SC14%u Ports", Chip), Columns, Rows,
      &Existing));
  if (!V) return;
  // Must be set before the refresh, which chooses the registers by it. It is also set when the
  // window already existed, since another chip can share the layout.
  V->Chip = Chip;
  Refresh(V, 1);
}

ZV_COMPONENT(Sc144xxPortsView, kLayerViews) {
  // The chip is looked up when the command runs, not when it is registered, so a change of target
  // needs no new registration.
  AddCommandHandler(ChipCommandName("8r", ChipFamily::Sc144xx).c_str(), [](const ZvCommandArgs&) { DisplaySc144xxPorts(); });
}
