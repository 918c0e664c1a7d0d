// The clocks and ports views of the MIPS SC14xxx parts.
#include "Sc144xxMipsViews.h"
#include "TargetMemory.h"

#include <cstring>

#include "Sc144xxMips.h"
#include "ZvCommandHooks.h"
#include "ZvConfig.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"

// ---- clocks -----------------------------------------------------------------------------

namespace {
// A register of a view's snapshot: 0 with the address kept when it could not be read.
uint16_t ViewRead(Sc144xxUnread& Unread, uint32_t Address) {
  uint16_t Value = 0;
  if (Sc14xxxMipsRead16(Address, &Value)) return Value;
  // The kept address lets the line builders tell a register that really holds 0 from one that
  // failed to read.
  Unread.Add(Address);
  return 0;
}
}  // namespace

// Takes the whole snapshot before anything is decoded, so Sc14xxxMipsClockLines works from R alone
// and never touches the target. R starts afresh here, so a failed read from an earlier refresh
// does not linger. A new register needs its address here and the same address in the unread checks
// of the lines that use it.
Sc14xxxMipsClockRegs ReadSc14xxxMipsClockRegs() {
  Sc14xxxMipsClockRegs R{};
  const auto Get = [&R](uint32_t Address) { return ViewRead(R.Unread, Address); };
  R.Freeze = Get(0xBFE02400);
  R.Osc1E = Get(0xBFE0201E);
  R.Osc18 = Get(0xBFE02018);
  R.SysPll = Get(0xBFE02010);
  R.SysDiv = Get(0xBFE02012);
  R.DspPll = Get(0xBFE01C14);
  R.DspDiv = Get(0xBFE01C16);
  R.SysBus = Get(0xBFE02000);
  R.DspBus = Get(0xBFE01C00);
  R.SysPer0C = Get(0xBFE0200C);
  R.SysPer0E = Get(0xBFE0200E);
  R.DspPer10 = Get(0xBFE01C10);
  R.DspPer12 = Get(0xBFE01C12);
  R.DspSel = Get(0xBFE01C0E);
  R.Gate = Get(0xBFE02022);
  R.I2c = Get(0xBFE02026);
  R.Pixel = Get(0xBFE0202A);
  R.Dsp1 = Get(0xBFE01C08);
  R.Dsp2 = Get(0xBFE01C0A);
  return R;
}

namespace {
bool Bit(uint16_t Value, unsigned N) { return (Value >> N) & 1; }
// Lo and Hi are both included: Field(8, 2, 4) shifts to 2, masks with 7 and gives 2.
unsigned Field(uint16_t Value, unsigned Lo, unsigned Hi) { return (Value >> Lo) & ((1u << (Hi - Lo + 1)) - 1); }
// Divided by the field's value, or x 0.125 when it is 0.
double DivOrEighth(double Clock, unsigned Divider) { return Divider ? Clock / Divider : Clock * 0.125; }
// A divider field without a rule for 0: a field of 0 stops the clock.
double DivOrZero(double Clock, unsigned Divider) { return Divider ? Clock / Divider : 0.0; }

// The AHB clock of a domain from its bus register: x 1/16 with bit 9, then by bits 0..2.
double Ahb(double Source, uint16_t Bus) {
  // The two factors multiply. A bus value of 0x202 gives 1/16 for bit 9 and 1/2 for field value 2,
  // so 10.368 MHz becomes 324 kHz. The table has eight entries because the mask 7 can yield 0 to
  // 7.
  static const double kScale[8] = {0.125, 1, 0.5, 0.25, 0.25, 1.0 / 6, 1.0 / 6, 0.125};
  return Source * (Bit(Bus, 9) ? 0.0625 : 1.0) * kScale[Bus & 7];
}
double Apb(double AhbClock, uint16_t Bus) {
  static const double kScale[4] = {0.25, 1, 0.5, 0};
  return AhbClock * kScale[Field(Bus, 3, 4)];
}

// Collects the view's lines in the order of the calls. The overloads that begin with NotRead test
// it before anything else, so a frequency computed from the 0 of a failed read never reaches the
// display.
struct ClockLines {
  std::vector<std::string> Lines;
  void Clock(const char* Key, double Hz) { Lines.push_back(Sc144xxMhz(Key, Hz)); }
  void Off(const char* Key) { Lines.push_back(std::string(1, kSc144xxDimmed) + Key + "=Off          "); }
  // A clock that runs when On.
  void Gated(const char* Key, bool On, double Hz) { On ? Clock(Key, Hz) : Off(Key); }
  // A line whose value needs a register the refresh could not read.
  void Unread(const char* Key) { Lines.push_back(std::string(1, kSc144xxHighlight) + Key + "=??"); }
  void Clock(bool NotRead, const char* Key, double Hz) { NotRead ? Unread(Key) : Clock(Key, Hz); }
  void Gated(bool NotRead, const char* Key, bool On, double Hz) { NotRead ? Unread(Key) : Gated(Key, On, Hz); }
};

// The PLL of a domain (control Ctl: bit 4 on, bit 2 halves, bit 3 selects it, bit 12
// keeps DIV2 undivided, bits 7..11 divide DIVN; Div: bits 2..4 the multiplier) and its
// dividers; Div1Source, when given, feeds DIV1 in place of the PLL or the crystal.
struct PllDomain {
  bool PllOn;
  // All in Hz. Pll is 0 while the PLL is off, even if the dividers run from another source; Div2
  // and DivN are derived from Div1, except that DivN is the crystal when the PLL is not selected.
  double Pll, Div1, Div2, DivN;
};
// With the DDR2 set-up's values, Ctl 0x85A and Div 8, and a 10.368 MHz crystal: Div selects Mul[2]
// = 16, so Pll is 165.888 MHz; bit 3 makes Div1 the same; bit 12 is clear, so Div2 is 82.944 MHz;
// bits 7..11 hold 16, so DivN is 10.368 MHz again.
PllDomain Domain(const double Mul[8], uint16_t Ctl, uint16_t Div, double Xtal, const double* Div1Source) {
  PllDomain D;
  D.PllOn = Bit(Ctl, 4);
  D.Pll = D.PllOn ? Xtal * Mul[Field(Div, 2, 4)] * (Bit(Ctl, 2) ? 0.5 : 1.0) : 0;
  const bool OnPll = Bit(Ctl, 3);
  // Div1Source wins over bit 3 here, but bit 3 still decides below whether DivN is divided from
  // Div1. A PLL that is selected while off gives 0 Hz for all three dividers.
  D.Div1 = Div1Source ? *Div1Source : OnPll ? D.Pll : Xtal;
  D.Div2 = D.Div1 * (Bit(Ctl, 12) ? 1.0 : 0.5);
  D.DivN = OnPll ? DivOrZero(D.Div1, Field(Ctl, 7, 11)) : Xtal;
  return D;
}

}  // namespace

// Works downstream from the crystal: the system domain, its gates and peripherals, then the DPROC
// domain, which may be fed by the system one. Each stage hands on a frequency and an unread flag,
// and both must follow the same registers, or a line would show a number built on a failed read.
// Crystal is in Hz.
std::vector<std::string> Sc14xxxMipsClockLines(const Sc14xxxMipsClockRegs& R, double Crystal) {
  ClockLines Out;
  // A line shows "??" when a register its value comes from (directly or through the clock
  // it divides) could not be read.
  const auto U = [&R](std::initializer_list<uint32_t> At) { return R.Unread.Any(At); };
  if (U({0xBFE02400}))
    Out.Unread("FREEZE");
  else
    Out.Lines.push_back(Sc144xxFreezeLine(R.Freeze, 7));

  double Xtal = Crystal;
  // 0xBFE02018 matters only when bit 1 of 0xBFE0201E is clear, because the low-power oscillator is
  // chosen before the halving bit is looked at. A failed read of 0xBFE02018 therefore does not
  // spoil the lines while that oscillator is in use.
  const bool XUnread = U({0xBFE0201E}) || (!Bit(R.Osc1E, 1) && U({0xBFE02018}));
  if (XUnread) {
    // Xtal keeps the nominal crystal here, but XUnread is carried into both domains and the DSP
    // timers, so that assumed value is not shown as measured.
    Out.Unread("XTAL");
  } else if (Bit(R.Osc1E, 1)) {
    Xtal = 300000;  // the low-power oscillator
    Out.Clock("XTAL", Xtal);
  } else if (Bit(R.Osc18, 1)) {
    // The halved value becomes the input of both domains, not just of this line: a 10.368 MHz
    // crystal feeds the PLLs with 5.184 MHz.
    Xtal = Crystal / 2;
    Out.Clock("XTAL/2", Xtal);
  } else {
    Out.Clock("XTAL", Xtal);
  }

  // Indexed by bits 2..4 of the domain's divider register. The two tables differ at index 4, 26
  // here and 1 for DPROC, so they cannot be merged.
  static const double kSysMul[8] = {8, 12, 16, 24, 26, 1, 1, 1};
  static const double kDspMul[8] = {8, 12, 16, 24, 1, 1, 1, 1};
  const bool SysU = XUnread || U({0xBFE02010, 0xBFE02012});
  const PllDomain Sys = Domain(kSysMul, R.SysPll, R.SysDiv, Xtal, nullptr);
  Out.Gated(SysU, "SYSPLL", Sys.PllOn, Sys.Pll);
  Out.Clock(SysU, "SYSDIV1", Sys.Div1);
  Out.Clock(SysU, "SYSDIV2", Sys.Div2);
  Out.Clock(SysU, "SYSDIVN", Sys.DivN);
  const double SysDiv1 = Sys.Div1, SysDiv2 = Sys.Div2, SysDivN = Sys.DivN;
  // The system registers count here only while bit 9 of 0xBFE01C0E feeds SYSDIV2 into this domain.
  // If that register itself is unread, its bit reads as 0, but the check before it has already set
  // the flag.
  const bool DspU = XUnread || U({0xBFE01C14, 0xBFE01C16, 0xBFE01C0E}) || (Bit(R.DspSel, 9) && SysU);
  // With bit 9 set, DPROCDIV1 equals SYSDIV2: 82.944 MHz there gives a DPROCDIV2 of 41.472 MHz, or
  // the full 82.944 MHz when bit 12 of the DPROC control is set.
  const PllDomain Dproc = Domain(kDspMul, R.DspPll, R.DspDiv, Xtal, Bit(R.DspSel, 9) ? &SysDiv2 : nullptr);
  Out.Gated(DspU, "DPROCPLL", Dproc.PllOn, Dproc.Pll);
  Out.Clock(DspU, "DPROCDIV1", Dproc.Div1);
  Out.Clock(DspU, "DPROCDIV2", Dproc.Div2);
  Out.Clock(DspU, "DPROCDIVN", Dproc.DivN);
  const double DspDiv2 = Dproc.Div2, DspDivN = Dproc.DivN;

  static const struct {
    const char* Key;
    // The position in 0xBFE02022. Bit 1, EBIDDR, is the one SetupSc144xxMipsDdr2 clears while it
    // reprograms the PLLs and sets again afterwards.
    unsigned Bit;
  } kGates[] = {{"EBISRAM", 0}, {"EBIDDR", 1}, {"EBISDCLK", 2}, {"NAND", 3}, {"PKP", 6}, {"CRYPTO", 7}};
  for (const auto& G : kGates) Out.Gated(SysU || U({0xBFE02022}), G.Key, Bit(R.Gate, G.Bit), SysDiv1);

  const bool SysBusU = SysU || U({0xBFE02000});
  const double SysAhb = Ahb(SysDiv2, R.SysBus);
  Out.Clock(SysBusU, "SYSAHB", SysAhb);
  Out.Clock(SysBusU, "SYSAPB", Apb(SysAhb, R.SysBus));
  // For registers with an enable in bit 6 and a divider in bits 0..5, where 0 means 1/64. A value
  // of 0x48 is enabled with divider 8, so a SYSDIV2 of 82.944 MHz shows as 10.368 MHz.
  const auto I2cLike = [&](const char* Key, uint32_t At, uint16_t Reg) {
    const unsigned D = Field(Reg, 0, 5);
    Out.Gated(SysU || U({At}), Key, Bit(Reg, 6), D ? SysDiv2 / D : SysDiv2 * 0.015625);
  };
  I2cLike("I2C", 0xBFE02026, R.I2c);
  I2cLike("PIXEL", 0xBFE0202A, R.Pixel);
  // Indexed by bits 8..9 of 0xBFE0200E. That register also holds the SPI divider in bits 5..7 and
  // the PER10U fields in bits 0..4, hence the one unread flag for all three lines.
  static const double kQspi[4] = {0.125, 1, 0.5, 0.25};
  const bool Per0EU = SysU || U({0xBFE0200E});
  Out.Gated(Per0EU, "QSPI", Bit(R.SysPer0E, 10), SysDiv2 * kQspi[Field(R.SysPer0E, 8, 9)]);
  Out.Clock(Per0EU, "SPI", DivOrEighth(SysDiv2, Field(R.SysPer0E, 5, 7)));
  // Bits 3..4 choose the source, 0 for DIVN and 1 for DIV2, while 2 and 3 give 0 Hz. Bits 0..2
  // divide it, with 0 meaning an eighth. A value of 0x0A is DIV2 halved.
  const auto Per10 = [](uint16_t Reg, double DivN, double Div2) {
    const unsigned Source = Field(Reg, 3, 4);
    return DivOrEighth(Source == 0 ? DivN : Source == 1 ? Div2 : 0.0, Field(Reg, 0, 2));
  };
  Out.Clock(Per0EU, "PER10U", Per10(R.SysPer0E, SysDivN, SysDiv2));
  Out.Clock(SysU || U({0xBFE0200C}), "PERT", DivOrEighth(SysDivN, Field(R.SysPer0C, 0, 6)));

  const bool DspBusU = DspU || U({0xBFE01C00});
  const double DspAhb = Ahb(DspDiv2, R.DspBus);
  Out.Clock(DspBusU, "DPROCAHB", DspAhb);
  Out.Clock(DspBusU, "DPROCAPB", Apb(DspAhb, R.DspBus));
  // 0xBFE01C0A gates SRAM2 and MCRAM2 as well as DSP2, whereas SRAM1 and MCRAM1 have their gates
  // in the DPROC bus register; so the two memory pairs depend on different reads.
  const bool Dsp2U = DspU || U({0xBFE01C0A});
  Out.Gated(DspBusU, "SRAM1", Bit(R.DspBus, 5), DspDiv2);
  Out.Gated(Dsp2U, "SRAM2", Bit(R.Dsp2, 4), DspDiv2);
  Out.Gated(DspBusU, "MCRAM1", Bit(R.DspBus, 7), DspDiv2);
  Out.Gated(Dsp2U, "MCRAM2", Bit(R.Dsp2, 5), DspDiv2);
  Out.Clock(DspU || U({0xBFE01C12}), "PER10C", Per10(R.DspPer12, DspDivN, DspDiv2));
  // Kept apart because PERC is also a possible source of the DSP timers below, which then inherit
  // its unread state.
  const bool PercU = DspU || U({0xBFE01C10});
  const double Perc = DivOrEighth(DspDivN, Field(R.DspPer10, 0, 6));
  Out.Clock(PercU, "PERC", Perc);
  // One register serves both lines: bit 3 gates the core, bit 10 its timer, and bits 8..9 choose
  // the timer's source: 0 PERC, 1 the crystal, 2 or 3 DPROCDIV2.
  const auto Dsp = [&](const char* Key, const char* TimerKey, uint32_t At, uint16_t Reg) {
    const bool RegU = U({At});
    Out.Gated(DspU || RegU, Key, Bit(Reg, 3), DspDiv2);
    const unsigned Source = Field(Reg, 8, 9);
    // Follows the selected source alone: a timer on the crystal still shows its frequency when the
    // DPROC registers could not be read.
    const bool TimerU = RegU || (Source == 0 ? PercU : Source == 1 ? XUnread : DspU);
    Out.Gated(TimerU, TimerKey, Bit(Reg, 10), Source == 0 ? Perc : Source == 1 ? Xtal : DspDiv2);
  };
  Dsp("DSP1", "DSP1T", 0xBFE01C08, R.Dsp1);
  Dsp("DSP2", "DSP2T", 0xBFE01C0A, R.Dsp2);
  return Out.Lines;
}

// ---- ports ------------------------------------------------------------------------------

namespace {
// The ports lie 0x10 apart, so port 2 starts at 0xBFE05050. Within a port, data is at +0,
// directions at +6 and +8, and the select registers A, B and C at +0xA, +0xC and +0xE.
constexpr uint32_t kPortBase = 0xBFE05030, kPad1E = 0xBFE0501E, kPad20 = 0xBFE05020, kPad22 = 0xBFE05022;
// Must equal the length of each kPort table: the line builder indexes the tables up to this count
// without any other bound. Ports 5, 6 and 7 have fewer than 16 pins.
constexpr unsigned kPinCount[kSc14xxxMipsPorts] = {16, 16, 16, 16, 16, 15, 10, 9};

// One pin: its select field (register 0 none, 1 A, 2 B, 3 C; bits Lo..Hi) and the
// functions of the values 1, 2, ... separated by '|' (without a field: the fixed name),
// and its drive field (table 'A' in 0xBFE0501E, 'B' in 0xBFE05022, 'C' in 0xBFE05020, at
// bit DriveBit; 0: none).
struct MipsPin {
  // Sel counts from 1, so the snapshot's array is indexed with Sel - 1. Lo and Hi are both part of
  // the field.
  uint8_t Sel, Lo, Hi;
  // The position in the list is the select value, so reordering or dropping a name shifts the
  // meaning of all later values. Value 0 has no entry, since it means a plain port pin.
  const char* Names;
  char Drive;
  // The lower bit of a two-bit field. Several pins may share one field, as all those with 'A' and
  // 0 do, so their drive strengths always show alike.
  uint8_t DriveBit;
};

// clang-format off
const MipsPin kPort0[] = {
    {1, 0, 1, "NAND_WE|SCL2", 'A', 0}, {1, 2, 3, "NAND_READY|UDSR2", 'A', 0},
    {1, 4, 5, "NAND_ALE|URI2", 'A', 0}, {1, 6, 7, "SD_IO2|SCL|DSP1P0", 'A', 0},
    {1, 8, 10, "SD_IO1|SDA|DSP1P1|PD3", 'A', 0}, {1, 11, 13, "SD_IO3|SPI2_CS|DSP2P0|PD4", 'A', 0},
    {2, 0, 2, "SD_IO0|SPI2_DI|DSP2P1|PD5", 'A', 0}, {2, 3, 4, "SD_CD|UCTS2|PD6", 'A', 0},
    {2, 5, 5, "NAND_IO5", 'A', 0}, {2, 6, 7, "NAND_IO6|DSP1_WTFIN", 'A', 0},
    {2, 8, 9, "BXTAL|NAND_RE", 'A', 0}, {2, 10, 10, "LE", 'A', 0}, {2, 11, 11, "SK", 'A', 0},
    {2, 12, 12, "SIO", 'A', 0}, {2, 13, 13, "RDI", 'A', 0}, {2, 14, 14, "TDO", 'A', 0}};
// PON and CHARGE have no select field and always show their fixed name. TSXP and TSXN are the two
// pins that take their drive strength from table 'B'.
const MipsPin kPort1[] = {
    {1, 0, 1, "ADC1|PWM0", 0, 0}, {1, 2, 2, "TSYP", 0, 0}, {1, 3, 3, "TSYN", 0, 0},
    {1, 4, 4, "TSXP", 'B', 0}, {1, 5, 5, "TSXN", 'B', 2}, {1, 6, 6, "TS5IN", 0, 0},
    {0, 0, 0, "PON", 0, 0}, {0, 0, 0, "CHARGE", 0, 0},
    {1, 7, 8, "RGB_HSYNC|SMBS0N", 'A', 2}, {1, 9, 10, "RGB_VSYNC|SMBS1N", 'A', 2},
    {1, 11, 12, "RGB_ENABLE|SMOEN|SMA4", 'A', 2}, {1, 13, 13, "RGB_DOTCLK", 'A', 2},
    {1, 14, 15, "RGB_D0|SMD0|SMA5", 'A', 2}, {2, 0, 1, "RGB_D1|SMD1|SMA6", 'A', 2},
    {2, 2, 3, "RGB_D2|SMD2|SMA7", 'A', 2}, {2, 4, 5, "RGB_D3|SMD3|SMA8", 'A', 2}};
// The DDR2 set-up ORs 0x8001 into this port's select register A, which sets bits 0 and 15 and so
// turns P2_00 into SDODT0 and P2_08 into SDCS0. Its final 0x11FF in 0xBFE05020 puts 3 in bits
// 4..5, shown as 12mA for the 'C' pins.
const MipsPin kPort2[] = {
    {1, 0, 0, "SDODT0", 'C', 4}, {1, 1, 2, "NAND_IO7|DSP2_WTFIN", 'A', 0},
    {1, 3, 4, "QSPI_IO3IO|NAND_IO3", 'A', 6}, {1, 5, 6, "QSPI_SCK|NAND_IO4", 'A', 6},
    {1, 7, 8, "QSPI_IO0|NAND_IO0", 'A', 6}, {1, 9, 10, "QSPI_IO2|NAND_IO2", 'A', 6},
    {1, 11, 12, "QSPI_CS1|NAND_CS", 'A', 6}, {1, 13, 14, "QSPI_IO1|NAND_IO1", 'A', 6},
    {1, 15, 15, "SDCS0", 'C', 4}, {2, 0, 0, "SDCS1", 'C', 4},
    {2, 1, 2, "RGB_D12|SMD12|PD5", 'A', 4}, {2, 3, 5, "RGB_D13|SMD13|SPI2_DI|PD6", 'A', 4},
    {2, 6, 7, "RGB_D14|SMD14|SPI2_DO", 'A', 4}, {2, 8, 10, "RGB_D15|SMD15|SCL2|SPI2_SCK", 'A', 4},
    {2, 11, 13, "RGB_D16|SMA0|SMA13|SDA2|SPI2_CS", 'A', 4}, {3, 0, 2, "RGB_D17|SMWN|SMA14|SCL2", 'A', 4}};
const MipsPin kPort3[] = {
    {1, 0, 1, "PALN|DP0", 0, 0}, {1, 2, 3, "PALP|DP1", 0, 0}, {1, 4, 4, "CIDINP", 0, 0},
    {1, 5, 6, "ADC0|SDODT1", 0, 0}, {1, 7, 7, "PARADET", 0, 0}, {1, 8, 8, "RINGOUT", 0, 0},
    {1, 9, 9, "RINGN", 0, 0}, {1, 10, 10, "RINGP", 0, 0},
    {1, 11, 12, "RGB_D4|SMD4|SMA9", 'A', 8}, {1, 13, 14, "RGB_D5|SMD5|SMA10", 'A', 8},
    {2, 0, 1, "RGB_D6|SMD6|SMA11", 'A', 8}, {2, 2, 4, "RGB_D7|SMD7|SMA12|PD1|DP_SF", 'A', 8},
    {2, 5, 7, "RGB_D8|SMD8|SMA4|PD2", 'A', 8}, {2, 8, 9, "RGB_D9|SMD9|SMA5", 'A', 8},
    {2, 10, 12, "RGB_D10|SMD10|SMA6|PD3", 'A', 8}, {2, 13, 15, "RGB_D11|SMD11|SMA7|PD4", 'A', 8}};
const MipsPin kPort4[] = {
    {1, 0, 2, "SMREADY|UCD2|SDA2|PD0|PWM1", 'A', 10}, {1, 3, 4, "SMA0|INT_0", 'A', 10},
    {1, 5, 6, "SMA1|INT_1", 'A', 10}, {1, 7, 8, "SMA2|INT_2", 'A', 10}, {1, 9, 10, "SMA3|INT_3", 'A', 10},
    {1, 11, 12, "SMD0|INT_4", 'A', 10}, {1, 13, 14, "SMD1|INT_5", 'A', 10}, {2, 0, 1, "SMD2|INT_6", 'A', 10},
    {2, 2, 3, "SMD3|EMAC_TXER|INT_7", 'A', 10}, {2, 4, 5, "SMD4|SPI_DI", 'A', 10},
    {2, 6, 7, "SMD5|SPI_DO", 'A', 10}, {2, 8, 9, "SMD6|SPI_SCK", 'A', 10}, {2, 10, 11, "SMD7|SPI_CS", 'A', 10},
    {2, 12, 13, "SMOEN|SCL|PWM0", 'A', 10}, {2, 14, 15, "SMWN|SDA|PWM1", 'A', 10},
    {3, 0, 1, "SMCS0N|EMAC_RXER|SDODT1", 'A', 10}};
const MipsPin kPort5[] = {
    {1, 0, 2, "SMCS1N|NAND_CLE|UDTR2|SDA2", 'A', 12}, {1, 3, 3, "PCM_FSC", 'A', 0}, {1, 4, 4, "PCM_DO", 'A', 0},
    {1, 5, 5, "PCM_DI", 'A', 0}, {1, 6, 6, "PCM_SCK", 'A', 0}, {1, 7, 8, "SCL|EMAC_CRS", 'A', 0},
    {1, 9, 10, "SDA|EMAC_RXCLK", 'A', 0}, {1, 11, 12, "SPI_CS|EMAC_RX2", 'A', 0},
    {1, 13, 14, "SPI_SCK|EMAC_RX3|PWM0", 'A', 0}, {2, 0, 1, "SPI_DI|EMAC_TX2|PWM1", 'A', 0},
    {2, 2, 3, "SPI_DO|EMAC_TX3", 'A', 0}, {2, 4, 5, "SPI2_CS|EMAC_COL|URTS2", 'A', 0},
    {2, 6, 7, "SPI2_DI|EMAC_TXCLK|UCTS2", 'A', 0}, {2, 8, 9, "SPI2_SCK|SD_CLK", 'A', 0},
    {2, 10, 11, "SPI2_DO|SD_CMD", 'A', 0}};
const MipsPin kPort6[] = {
    {1, 0, 0, "URX", 0, 0}, {1, 1, 1, "UTX", 0, 0}, {1, 2, 2, "URX2", 0, 0}, {1, 3, 3, "UTX2", 0, 0},
    {1, 4, 4, "JTAG_TDI", 0, 0}, {1, 5, 6, "JTAG_TDO|SDA2|PD0", 0, 0}, {1, 7, 7, "PARN", 0, 0},
    {1, 8, 8, "PARP", 0, 0}, {1, 9, 10, "JTAG_TCK|PD1|DP_SF", 'A', 0}, {1, 11, 12, "JTAG_TMS|SCL2|PD2", 'A', 0}};
// Drive bit 14 uses the top two bits of the 16-bit pad register, the last field that fits.
const MipsPin kPort7[] = {
    {1, 0, 1, "EMAC_REFCLK|PD0", 'A', 14}, {1, 2, 3, "EMAC_REFCLK|PD1", 'A', 14},
    {1, 4, 5, "EMAC_TXEN|PD2", 'A', 14}, {1, 6, 7, "EMAC_MDC|PD3", 'A', 14}, {1, 8, 9, "EMAC_MDIO|PD4", 'A', 14},
    {1, 10, 11, "EMAC_RX0|PD4", 'A', 14}, {1, 12, 13, "EMAC_RX1|PD6", 'A', 14}, {1, 14, 14, "EMAC_TX0", 'A', 14},
    {1, 15, 15, "EMAC_TX1", 'A', 14}};
// clang-format on
const MipsPin* const kPins[kSc14xxxMipsPorts] = {kPort0, kPort1, kPort2, kPort3, kPort4, kPort5, kPort6, kPort7};

// Indexed by the pin's two direction bits. The texts are printed without a width, so all of them
// must stay eight characters long to keep the columns aligned.
const char* const kDirection[4] = {"in      ", "in+up   ", "in+down ", "out     "};
}  // namespace

// Reads six registers for each of the eight ports and three pad registers, 51 in all. A failed
// read does not stop the rest; it marks just the pins that depend on it.
Sc14xxxMipsPortRegs ReadSc14xxxMipsPortRegs() {
  Sc14xxxMipsPortRegs R{};
  for (unsigned p = 0; p < kSc14xxxMipsPorts; ++p) {
    const uint32_t Base = kPortBase + 0x10 * p;
    R.Data[p] = ViewRead(R.Unread, Base);
    // Each direction register holds two bits per pin: this one covers pins 0 to 7, the next one
    // pins 8 to 15.
    R.Dir[p][0] = ViewRead(R.Unread, Base + 6);
    R.Dir[p][1] = ViewRead(R.Unread, Base + 8);
    for (unsigned s = 0; s < 3; ++s) R.Sel[p][s] = ViewRead(R.Unread, Base + 0xA + 2 * s);
  }
  R.Pad1E = ViewRead(R.Unread, kPad1E);
  R.Pad20 = ViewRead(R.Unread, kPad20);
  R.Pad22 = ViewRead(R.Unread, kPad22);
  return R;
}

// Levels belongs to the caller and must outlive the call, since it carries the port levels from
// one refresh to the next. R is only decoded, so one snapshot gives all the columns of a line.
std::vector<std::string> Sc14xxxMipsPortLines(const Sc14xxxMipsPortRegs& R, Sc144xxPortLevels Levels[kSc14xxxMipsPorts],
                                              bool Full) {
  static const char* const kDriveA[4] = {"4mA", "8mA", "12mA", "16mA"};
  static const char* const kDriveB[4] = {"1mA", "2mA", "4mA", "8mA"};
  static const char* const kDriveC[4] = {"3mA", "6mA", "9mA", "12mA"};
  std::vector<std::string> Lines;
  for (unsigned p = 0; p < kSc14xxxMipsPorts; ++p) {
    const uint32_t Base = kPortBase + 0x10 * p;
    const bool DataUnread = R.Unread.Has(Base);
    // Restarts the level record from this read. A port whose data could not be read keeps its old
    // record, because its 0 is not a real level.
    if (Full && !DataUnread) Levels[p] = {R.Data[p], 0};
    Lines.push_back(FormatText("PORT%u MODE     DIR     PAD    D", p));
    Lines.push_back("----- -------- ------- ------ -");
    for (unsigned pin = 0; pin < kPinCount[p]; ++pin) {
      const MipsPin& Pin = kPins[p][pin];
      std::string Name = Pin.Names;
      bool Reserved = false;
      // Tested before decoding, since the 0 stored for a failed read would otherwise show as a
      // plain "port" pin.
      if (Pin.Sel && R.Unread.Has(Base + 0xA + 2 * (Pin.Sel - 1u))) {
        Name = "??";
      } else if (Pin.Sel) {
        // P0_03 takes bits 6..7 of select register A: value 2 asks for item 1 of
        // "SD_IO2|SCL|DSP1P0", which is SCL, and value 0 means the port function.
        const unsigned Value = Field(R.Sel[p][Pin.Sel - 1], Pin.Lo, Pin.Hi);
        Name = Value ? Sc144xxListItem(Pin.Names, Value - 1) : "port";
        // An empty item stands for a select value without a name, such as 3 on P0_00, which names
        // only 1 and 2.
        if (Name.empty()) {
          Name = "reserved";
          Reserved = true;
        }
      }
      std::string Pad = "normal";
      if (Pin.Drive == 'A') Pad = kDriveA[Field(R.Pad1E, Pin.DriveBit, Pin.DriveBit + 1)];
      if (Pin.Drive == 'B') Pad = kDriveB[Field(R.Pad22, Pin.DriveBit, Pin.DriveBit + 1)];
      if (Pin.Drive == 'C') Pad = kDriveC[Field(R.Pad20, Pin.DriveBit, Pin.DriveBit + 1)];
      // Compares the function now selected, not the pin, so open drain can show only while the pin
      // carries an I2C line. Names ending in 2 use bit 5 of 0xBFE05022, the others bit 4, and "OD"
      // replaces the drive strength.
      const bool Open = Name == "SCL2" || Name == "SDA2" || Name == "SCL" || Name == "SDA";
      if (Open && Bit(R.Pad22, Name.back() == '2' ? 5 : 4)) Pad = "OD";
      const uint32_t PadAt = Pin.Drive == 'A' ? kPad1E : Pin.Drive == 'B' ? kPad22 : Pin.Drive == 'C' ? kPad20 : 0;
      // Comes last so that it overrides both results above. An I2C function needs 0xBFE05022 as
      // well as its own drive register, because the open-drain bit is there.
      if ((PadAt && R.Unread.Has(PadAt)) || (Open && R.Unread.Has(kPad22))) Pad = "??";
      // Pin 10, for example, uses the second direction register at bits 4..5. The unread check
      // below must compute its address by the same pin / 8 split.
      const unsigned Dir = Field(R.Dir[p][pin / 8], 2 * (pin % 8), 2 * (pin % 8) + 1);
      const bool DirUnread = R.Unread.Has(Base + 6 + 2 * (pin / 8));
      std::string Line = FormatText("P%u_%02u ", p, pin);
      // Added outside the padded name field, so the highlight character does not use up one of the
      // name's eight columns.
      if (Reserved) Line += kSc144xxHighlight;
      // Names are cut as well as padded to eight characters: RGB_ENABLE appears as RGB_ENAB.
      Line += FormatText("%-8.8s %s%-6.6s ", Name.c_str(), DirUnread ? "??      " : kDirection[Dir], Pad.c_str());
      Line += Sc144xxLevelText(Levels[p], R.Data[p], pin, DataUnread);
      Lines.push_back(Line);
    }
    Lines.push_back("");
  }
  return Lines;
}

// ---- the views --------------------------------------------------------------------------

namespace {
constexpr FormId kClocksId{0x3431434D, 0x736B6C43, 0x00000453, 0};  // "MC14" "Clks"
constexpr FormId kPortsId{0x3431434D, 0x7374724F, 0x00000453, 0};   // "MC14" "Prts"

struct MipsClocksView {
  uint32_t Chip;
  // In Hz, chosen when the command runs; later refreshes reuse it rather than reading the
  // configuration again.
  double Crystal;
  Sc14xxxMipsClockRegs Regs;
};
struct MipsPortsView {
  uint32_t Chip;
  Sc14xxxMipsPortRegs Regs;
  // Kept in the view because the level column needs the record from earlier refreshes, while Regs
  // is replaced each time.
  Sc144xxPortLevels Levels[kSc14xxxMipsPorts];
};

// Ignores the refresh code: the clock lines keep nothing from the previous refresh, so all of them
// are rebuilt.
void ClocksRefresh(void* Data, int) {
  auto* View = static_cast<MipsClocksView*>(Data);
  View->Regs = ReadSc14xxxMipsClockRegs();
  Sc144xxShowLines(Sc14xxxMipsClockLines(View->Regs, View->Crystal));
}

// The code decides whether the level records restart from this read or carry on from the last one.
void PortsRefresh(void* Data, int Code) {
  auto* View = static_cast<MipsPortsView*>(Data);
  View->Regs = ReadSc14xxxMipsPortRegs();
  Sc144xxShowLines(Sc14xxxMipsPortLines(View->Regs, View->Levels, Sc144xxFullRefresh(Code)));
}

// The MIPS part that has these views, or 0 after the not-available line.
uint32_t ViewChip() {
  // May answer from the two-second cache. Parts that are identified but are neither 453 nor 463
  // end here with the message.
  const uint32_t Chip = GetSc144xxMipsChip(false);
  if (Sc144xxMipsSupported(Chip)) return Chip;
  PrintNotAvailableOnChip(Chip);
  return 0;
}
}  // namespace

void DisplaySc144xxMipsClocks(uint32_t Crystal) {
  const uint32_t Chip = ViewChip();
  if (!Chip) return;
  bool Existing = false;
  auto* View = static_cast<MipsClocksView*>(Sc144xxOpenView(
      kClocksId, sizeof(MipsClocksView), &ClocksRefresh, FormatText("SC14%u Clocks", Chip), 28, 38, &Existing));
  // Without a view there is nowhere to keep the snapshot, so the command ends before any clock
  // register is read.
  if (!View) return;
  View->Chip = Chip;
  // A crystal of 0 counts as not given: the configured frequency comes next, then 10.368 MHz.
  View->Crystal = Crystal ? Crystal : ZvConfig.XtalFreq ? ZvConfig.XtalFreq : 10368000;
  // Fills the view at once; Crystal must be set before this call because the refresh computes all
  // frequencies from it.
  ClocksRefresh(View, 1);
}

void DisplaySc144xxMipsPorts() {
  const uint32_t Chip = ViewChip();
  if (!Chip) return;
  bool Existing = false;
  auto* View = static_cast<MipsPortsView*>(Sc144xxOpenView(
      kPortsId, sizeof(MipsPortsView), &PortsRefresh, FormatText("SC14%u Ports", Chip), 38, 138, &Existing));
  if (!View) return;
  View->Chip = Chip;
  PortsRefresh(View, 1);
}

ZV_COMPONENT(Sc144xxMipsViews, kLayerViews) {
  ChipFamilyProbes.Add(
      [](ChipFamilyAnswer& Answer) {
        // Leaves an answer from an earlier probe alone and then skips the chip read. It claims the
        // family for any identified part from 453 to 463, so on an unsupported one the commands
        // still arrive here and ViewChip refuses them.
        if (!Answer.Found && GetSc144xxMipsChip(false)) Answer = {true, ChipFamily::Sc144xxMips};
      },
      30);
  // The optional argument is the crystal frequency in Hz; without one, 0 selects the fallback in
  // DisplaySc144xxMipsClocks.
  AddCommandHandler(ChipCommandName("8c", ChipFamily::Sc144xxMips).c_str(), [](const ZvCommandArgs& Args) {
    DisplaySc144xxMipsClocks(Args.isEmpty() ? 0 : Args[0].toUInt());
  });
  AddCommandHandler(ChipCommandName("8r", ChipFamily::Sc144xxMips).c_str(),
                    [](const ZvCommandArgs&) { DisplaySc144xxMipsPorts(); });
}
