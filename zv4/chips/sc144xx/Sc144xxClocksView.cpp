// The clocks views of the CR16C/CR16C+ SC144xx parts.
#include "Sc144xxClocksView.h"
#include "TargetMemory.h"

#include <cstring>

#include "Sc144xxChip.h"
#include "Sdb.h"
#include "TargetSeams.h"
#include "ZvCommandHooks.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvSymbolLookup.h"

// Both ends are inclusive, and a symbol that merely covers the range is not enough: it must begin
// at Start and have exactly its size. 0x4000 to 0x5FFF needs a symbol of 0x2000 bytes at 0x4000.
bool IsSymbolRangeExact(uint32_t Start, uint32_t End) {
  uint32_t Offset = 0;
  const SdbSymbol* Symbol = FindSymbolAt(1, Start, &Offset).Get<SdbSymbol>();
  return Symbol && Offset == 0 && SdbSymbolSize(Symbol) == End - Start + 1;
}

namespace {
bool Bit(uint32_t Value, unsigned N) { return (Value >> N) & 1; }
// Bits Lo to Hi, both included, shifted down to bit 0: Field(0xF9, 3, 4) is 3. The field must be
// narrower than 32 bits, since the mask is made by a 32-bit shift.
unsigned Field(uint32_t Value, unsigned Lo, unsigned Hi) { return (Value >> Lo) & ((1u << (Hi - Lo + 1)) - 1); }
bool InRange(uint32_t Chip, uint32_t First, uint32_t Last) { return Chip >= First && Chip <= Last; }

const std::string kHigh(1, kSc144xxHighlight), kDim(1, kSc144xxDimmed);

// The lines of a view, with the colour codes in front of a line.
struct Out {
  std::vector<std::string> Lines;
  void Add(const std::string& Line, bool Dimmed = false, bool High = false) {
    // The colour code is a single character in front of the text, and High wins over Dimmed when
    // both are set.
    Lines.push_back((High ? kHigh : Dimmed ? kDim : std::string()) + Line);
  }
  void Clock(const char* Key, double Hz, bool Dimmed = false, bool High = false) {
    Add(Sc144xxMhz(Key, Hz), Dimmed, High);
  }
  void Off(const char* Key) { Add(std::string(Key) + "=Off", true); }
  // A line whose value needs a register the refresh could not read.
  void Unread(const std::string& Key) { Add(Key + "=??", false, true); }
  void OnOff(const char* Key, bool On) { On ? Add(std::string(Key) + "=On") : Off(Key); }
};

// PLL2 of the parts that have one: input and multiplier from its divider word D.
double Pll2(double Xtal, uint16_t D, double Mul15, bool Mul13Scaled) {
  // With bit 8 set the low seven bits are ignored and the divider is fixed at 3 or 4. D = 0x0305
  // has bit 8 set and bit 7 clear, so a 12 MHz crystal gives an input of 3 MHz.
  double Input = 0;
  if (Bit(D, 8) && Bit(D, 7))
    Input = Xtal / 3;
  else if (Bit(D, 8))
    Input = Xtal / 4;
  else if (D & 0x7F)  // a divider of 0 gives no clock (not a division by zero)
    Input = Xtal / (D & 0x7F);
  // N is used only by the plain multiplier, 8 * (N + 1), and by the scaled form of bit 13. For D =
  // 0x0305 N is 1, the multiplier 16 and the result 48 MHz.
  const unsigned N = Field(D, 9, 12);
  double Mul = N * 8.0 + 8;
  // The bits are tested by rank: bit 15 overrides 14 and 13, and these override the plain
  // multiplier. The chip differences come in through Mul15 and Mul13Scaled.
  if (Bit(D, 15))
    Mul = Mul15;
  else if (Bit(D, 14) && Bit(D, 13))
    Mul = 12;
  else if (Bit(D, 14))
    Mul = 8;
  else if (Bit(D, 13))
    Mul = Mul13Scaled ? (N + 1) * 12.0 : 125;
  return Input * Mul;
}

// The cache lines from the control, its two ranges (64 KB units) and the end of the data
// RAM; returns the cache size in bytes (0 when off or of no known size).
// The registers are read from Base on (control, length 0, start 0, length 1, start 1);
// *Known is false when the control could not be read (its size is then no size).
uint32_t CacheLines(Out& O, uint16_t C, uint16_t Len0, uint16_t Start0, uint16_t Len1, uint16_t Start1,
                    uint32_t DataEnd, const Sc144xxRangeCheck& Reserved, const Sc144xxUnread& Unread, uint32_t Base,
                    bool* Known) {
  uint32_t Size = 0;
  *Known = !Unread.Has(Base);
  if (!*Known) {
    O.Unread("CACHE_CTRL");
  } else if (!(C & 7)) {
    O.Add("CACHE_CTRL=off");
  } else {
    std::string L = "CACHE_CTRL=";
    const unsigned Type = Field(C, 4, 5);
    L += Type == 0 ? "unified, " : Type == 1 ? "\xBD, " : kHigh + "undefined, ";
    // Codes 1, 2, 3 and 7 leave Size at 0, so the cache counts as on but has no data or admin
    // range below.
    switch (C & 7) {
      case 4: L += "4 KB"; Size = 0x1000; break;
      case 5: L += "8 KB"; Size = 0x2000; break;
      case 6: L += "16 KB"; Size = 0x4000; break;
      default: L += kHigh + "undefined"; break;
    }
    O.Add(L, false, Bit(C, 8) || Bit(C, 10));
  }
  // Start and length are counted in 64 KB units and the printed end is inclusive: start 1 and
  // length 2 give 10000..2FFFF. A length of 0 means the range is unused. For N = 1 the registers
  // are Base + 6 and Base + 8.
  const auto Range = [&](unsigned N, uint16_t Start, uint16_t Length) {
    if (Unread.Any({Base + 4 * N + 2, Base + 4 * N + 4}))
      O.Unread(FormatText("Range %u", N));
    else
      O.Add(Length ? FormatText("Range %u=%X..%X", N, Start * 0x10000u, (Start + Length) * 0x10000u - 1)
                   : FormatText("Range %u=-", N));
  };
  Range(0, Start0, Len0);
  Range(1, Start1, Len1);
  if (!*Known) {
    O.Unread("Cache data");
    O.Unread("Cache admin");
  } else if (Size) {
    // The data part ends at DataEnd and the admin part, an eighth of the size, ends at 0xA000.
    // With 8 KB and a DataEnd of 0x6000 that is 4000..5FFF and 9C00..9FFF.
    const uint32_t DataFirst = DataEnd - Size, AdminFirst = 0xA000 - Size / 8;
    // The range is highlighted unless Reserved says that the program keeps exactly these bytes for
    // it.
    O.Add(FormatText("Cache %sdata=%X..%X", Reserved(DataFirst, DataEnd - 1) ? "" : kHigh.c_str(), DataFirst,
                        DataEnd - 1));
    O.Add(FormatText("Cache %sadmin=%X..%X", Reserved(AdminFirst, 0x9FFF) ? "" : kHigh.c_str(), AdminFirst, 0x9FFF));
  } else {
    O.Add("Cache data=-");
    O.Add("Cache admin=-");
  }
  return Size;
}

// The chip selects and timing sets of the external bus, with the HCLK period.
// HclkUnread: the HCLK could not be computed (its registers were not read).
void ExternalBusLines(Out& O, unsigned Selects, const uint32_t* Base, const uint16_t* Size, const uint32_t* Timing,
                      uint16_t Page, double Hclk, const Sc144xxUnread& Unread, bool HclkUnread) {
  // A stopped HCLK gives a period of 0, so the times print as 0 instead of dividing by zero.
  const double Ns = Hclk > 0 ? 1e9 / Hclk : 0;
  for (unsigned n = 0; n < Selects; ++n) {
    std::string L = FormatText("ACS%u=", n);
    const unsigned Code = Field(Size[n], 0, 4);
    const unsigned Set = Field(Size[n], 8, 10);
    // The timing register matters to a select line only for type 1, where its bit 23 tells PSRAM
    // from SRAM. An unread timing register therefore leaves the lines of other types intact.
    if (Unread.Any({0xFF0014 + 4 * n, 0xFF0054 + 2 * n}) ||
        (Base[n] && Code && Set < 3 && Field(Size[n], 5, 7) == 1 && Unread.Has(0xFF0094 + 4 * Set))) {
      O.Unread(FormatText("ACS%u", n));
      continue;
    }
    if (Base[n] && Code) {
      // The size is 64 KB doubled Code - 1 times: base 0x400000 with code 5 spans 1 MB and prints
      // 400000..4FFFFF. The end is made by OR, so it is right for a base aligned to the size.
      L += FormatText("%X..%X, SET%u, ", Base[n], Base[n] | ((0x10000u << (Code - 1)) - 1), Set);
      const unsigned Type = Field(Size[n], 5, 7);
      // There are three timing sets. A higher set number takes 0 here, which keeps the index
      // inside the array.
      const uint32_t T = Set < 3 ? Timing[Set] : 0;
      L += Type == 0 ? "SDRAM" : Type == 1 ? (Bit(T, 23) ? "PSRAM" : "SRAM") : Type == 2 ? "FLASH" : FormatText("0x%X", Type);
    } else {
      L += "-";
    }
    O.Add(L);
  }
  static const unsigned kPage[4] = {4, 8, 16, 32};
  for (unsigned n = 0; n < 3; ++n) {
    if (HclkUnread || Unread.Any({0xFF0094 + 4 * n, 0xFF0054 + 2 * (5 + n), 0xFF00A4})) {
      O.Add(FormatText("SET%u ??", n), false, true);
      continue;
    }
    const uint32_t T = Timing[n];
    // The Size array goes on past the five selects: entries 5 to 7, at 0xFF005E to 0xFF0062, hold
    // the controls of SET0 to SET2.
    const uint16_t Control = Size[5 + n];
    // WP and RC, like PRC below, are stored as cycles minus one; BTA, WR and AS are plain cycle
    // counts. At 50 MHz a cycle is 20 ns, so an RC field of 3 prints 80 ns.
    std::string L = FormatText("SET%u BTA=%1.fns WP=%1.fns WR=%1.fns AS=%1.fns RC=%1.fns ", n, Field(Control, 0, 2) * Ns,
                                  (Field(T, 10, 15) + 1) * Ns, Field(T, 8, 9) * Ns, Field(T, 6, 7) * Ns,
                                  (Field(T, 0, 5) + 1) * Ns);
    const unsigned Width = Field(Control, 3, 5);
    L += Width == 5 ? "16bits " : Width == 4 ? "8bits " : kHigh + "?bits ";
    // The page size counts only for sets with bit 23 on. Each set has two bits in the page
    // register, a code of 2 meaning 16 words.
    if (Bit(T, 23))
      L += FormatText("PRC=%1.fns Page=%uwords ", (Field(T, 19, 22) + 1) * Ns, kPage[Field(Page, 2 * n, 2 * n + 1)]);
    O.Add(L);
  }
}

// A divider field of 0 stands for the value Zero, in most calls one more than the field can hold:
// a three-bit field passes 8, so 80 MHz with a field of 0 gives 10 MHz. It also keeps the division
// off 0.
double DivOr(double Clock, unsigned Divider, double Zero) { return Divider ? Clock / Divider : Clock / Zero; }
}  // namespace

// ---- the standard view --------------------------------------------------------------------

Sc144xxClockSnapshot ReadSc144xxClockSnapshot(uint32_t Chip, bool HasUart2, uint32_t Uart2Address) {
  // Everything starts at 0, and registers that a part is not asked for stay 0. Failed reads are
  // noted in Unread by address, which is how the line code tells them from a real 0.
  Sc144xxClockSnapshot S{};
  const auto R = [&S](uint32_t Address) { return uint16_t(Sc144xxViewRead(S.Unread, Address)); };
  const auto R32 = [&S](uint32_t Address) { return Sc144xxViewRead(S.Unread, Address, 4); };
  S.Chip = Chip;
  S.R18 = R(0xFF4018);
  S.R10 = R(0xFF4010);
  S.R12 = R(0xFF4012);
  S.R14 = R(0xFF4014);
  // These two parts get a constant instead of a read. Pll2 takes it as a divider of 27 and a
  // multiplier of 125: 10.368 MHz gives 384 kHz and then 48 MHz.
  S.R16 = OneOfChips(Chip, {110, 111}) ? 0x201B : R(0xFF4016);
  S.R1A = R(0xFF401A);
  S.R6004 = R(0xFF6004);
  S.R00 = R(0xFF4000);
  S.R06 = R(0xFF4006);
  if (Chip == 446) S.R20 = R(0xFF4020);
  S.R02 = R(0xFF4002);
  S.R04 = R(0xFF4004);
  S.R0C = R(0xFF400C);
  S.R0E = R(0xFF400E);
  if (Sc144xxInSetN(Chip)) {
    S.Spi1 = R(0xFF4940);
    S.Uart1 = R(0xFF4900);
  }
  S.HasUart2 = HasUart2;
  S.Uart2At = Uart2Address;
  if (HasUart2) S.Uart2 = R(Uart2Address);
  if (OneOfChips(Chip, {241, 242, 441, 442, 443, 444, 446, 447, 448, 450, 452, 480, 481, 482})) S.Spi2 = R(0xFF4950);
  if (OneOfChips(Chip, {111, 241, 441, 442, 443, 446, 448, 450, 452, 480, 481, 482, 491})) {
    S.Access1 = R(0xFF4922);
    S.Access2 = R(0xFF4932);
  }
  S.R481C = R(0xFF481C);
  S.Freeze = R(0xFF5000);
  if (Chip == 446 || Chip == 450) {
    for (unsigned n = 0; n < 5; ++n) S.CsBase[n] = R32(0xFF0014 + 4 * n);
    for (unsigned n = 0; n < 3; ++n) S.Timing[n] = R32(0xFF0094 + 4 * n);
    // Nine halfwords in a row: the five select sizes first, then from index 5 the controls of the
    // timing sets, as ExternalBusLines expects them.
    for (unsigned n = 0; n < 9; ++n) S.CsSize[n] = R(0xFF0054 + 2 * n);
    S.Page = R(0xFF00A4);
  }
  if (Chip == 446 || Chip == 450 || Sc144xxInSetP(Chip))
    for (unsigned n = 0; n < 5; ++n) S.R5006[n] = R(0xFF5006 + 2 * n);
  if (Sc144xxInSetP(Chip) && !InRange(Chip, 480, 482) && Chip != 488)
    for (unsigned n = 0; n < 5; ++n) S.Cache[n] = R(0xFF5010 + 2 * n);
  for (unsigned n = 0; n < 6; ++n) S.Trace[n] = R(0xFF5020 + 2 * n);
  return S;
}

std::vector<std::string> Sc144xxClockLines(const Sc144xxClockSnapshot& S, double Crystal,
                                           const Sc144xxRangeCheck& Reserved) {
  static const double kMul110[8] = {4, 9, 12, 27, 8, 18, 0, 16};
  static const double kMulOther[8] = {4, 8, 12, 0, 9, 18, 27, 16};
  const uint32_t Chip = S.Chip;
  // A line shows "??" when a register its value comes from (directly or through the clock
  // it divides) could not be read.
  const auto U = [&S](std::initializer_list<uint32_t> At) { return S.Unread.Any(At); };
  Out O;
  O.Lines.push_back(U({0xFF5000}) ? kHigh + "FREEZE=??" : Sc144xxFreezeLine(S.Freeze, 8));
  double X = Crystal;
  // A crystal of 0 is one the view could not derive (its clock register was not read).
  const bool XUnread = Crystal <= 0 || (Sc144xxInSetP(Chip) && U({0xFF4018}));
  if (XUnread) {
    O.Unread("XTAL");
  } else if (Sc144xxInSetP(Chip) && Bit(S.R18, 1)) {
    // All later lines compute from X, so the halved crystal carries through to every clock below.
    X = Crystal / 2;
    O.Clock("XTAL/2", X);
  } else {
    O.Clock("XTAL", X);
  }
  // The PLL1 and the dividers behind it.
  const bool CoreUnread = XUnread || U({0xFF4010, 0xFF4012});
  // Bit 4 of 0xFF4010 runs the PLL, while bit 3, tested further down, selects it as the source.
  // The two are separate, so PLL1 can be shown running while the core clocks still follow the
  // crystal.
  const bool PllOn = Bit(S.R10, 4);
  const double* Mul = OneOfChips(Chip, {110, 111}) ? kMul110 : kMulOther;
  // Any nonzero value in the low two bits of 0xFF4012 halves the input, and bit 2 of 0xFF4010
  // halves the output. On parts other than 110 and 111, 10.368 MHz with 0xFF4012 = 9 gives 10.368
  // * 0.5 * 12 = 62.208 MHz.
  const double Pll1 =
      PllOn ? X * (S.R12 & 3 ? 0.5 : 1.0) * Mul[Field(S.R12, 2, 4)] * (Bit(S.R10, 2) ? 0.5 : 1.0) : 0;
  CoreUnread ? O.Unread("PLL1") : PllOn ? O.Clock("PLL1", Pll1) : O.Off("PLL1");
  if (OneOfChips(Chip, {110, 111, 443, 446, 450})) {
    // PLL2 has its own unread test because no other line here is computed from it; a failed read
    // stays on this one line.
    if (XUnread || U({0xFF4014, 0xFF4016}))
      O.Unread("PLL2");
    else if (Bit(S.R14, 4))
      O.Clock("PLL2", Pll2(X, S.R16, 377, false), false, Chip == 450 && !Bit(S.R14, 3));
    else
      O.Off("PLL2");
  }
  const auto Clock = [&](bool Unread, const char* Key, double Hz, bool Dimmed = false) {
    Unread ? O.Unread(Key) : O.Clock(Key, Hz, Dimmed);
  };
  const bool OnPll = Bit(S.R10, 3);
  const double Div1 = OnPll ? Pll1 : X;
  // On the PLL, DIV2 is half of PLL1 unless bit 12 is set, and DIVN divides by a four-bit field.
  // With PLL1 at 124.416 MHz, bit 12 clear and a field of 3, DIV2 is 62.208 and DIVN 41.472 MHz.
  // On the crystal all three equal X.
  const double Div2 = !OnPll ? X : Bit(S.R10, 12) ? Pll1 : Pll1 / 2;
  const double DivN = OnPll ? DivOr(Pll1, Field(S.R10, 7, 10), 16) : X;
  Clock(CoreUnread, "DIV1_CLK", Div1);
  Clock(CoreUnread, "DIV2_CLK", Div2);
  Clock(CoreUnread, "DIVN_CLK", DivN);
  const auto Gen2Dsp = [&](const char* Key, uint32_t Register, bool On, unsigned Divider) {
    if (CoreUnread || U({Register}))
      O.Unread(Key);
    else
      On ? O.Clock(Key, DivOr(Div2, Divider, 8)) : O.Off(Key);
  };
  Gen2Dsp("Gen2DSP1", 0xFF4006, Bit(S.R06, 3), S.R06 & 7);
  // The 450 keeps its second DSP in the upper four bits of the same register, whereas the 446 has
  // it in 0xFF4020 with the layout of the first.
  if (Chip == 450) Gen2Dsp("Gen2DSP2", 0xFF4006, Bit(S.R06, 7), Field(S.R06, 4, 6));
  if (Chip == 446) Gen2Dsp("Gen2DSP2", 0xFF4020, Bit(S.R20, 3), S.R20 & 7);
  const bool HclkUnread = CoreUnread || U({0xFF4000});
  const unsigned HDiv = S.R00 & 7;
  // Bit 9 divides by 16 before the divider field applies. With bit 9 set and a field of 0 the
  // total is 128, and that combination is shown dimmed.
  const double Hclk = DivOr(Div2 * (Bit(S.R00, 9) ? 0.0625 : 1.0), HDiv, 8);
  Clock(HclkUnread, "HCLK", Hclk, Bit(S.R00, 9) && !HDiv);
  const unsigned PDiv = Field(S.R00, 3, 4);
  Clock(HclkUnread, "PCLK", DivOr(Hclk, PDiv, 4), !PDiv);
  const bool Two = OneOfChips(Chip, {110, 111, 450, 446});
  // The RAM clocks have no divider: an enabled one runs at DIV1.
  const auto Ram = [&](const char* Key, uint32_t Register, bool On) {
    if (CoreUnread || U({Register}))
      O.Unread(Key);
    else
      On ? O.Clock(Key, Div1) : O.Off(Key);
  };
  Ram("MCRAM1_CLK", 0xFF4000, Bit(S.R00, 7));
  if (Two) Ram("MCRAM2_CLK", Chip == 446 ? 0xFF4020 : 0xFF4000, Chip == 446 ? Bit(S.R20, 5) : Bit(S.R00, 8));
  Ram("SRAM1_CLK", 0xFF4000, Bit(S.R00, 5));
  if (Two) Ram("SRAM2_CLK", Chip == 446 ? 0xFF4020 : 0xFF4000, Chip == 446 ? Bit(S.R20, 4) : Bit(S.R00, 6));
  {
    // Source 0 takes DIVN, 1 takes DIV2, and both 2 and 3 take DIV1. A divider field of 0 means
    // 128 and dims the line.
    const unsigned Source = Field(S.R02, 7, 8), D = Field(S.R02, 0, 6);
    Clock(CoreUnread || U({0xFF4002}), "CLK_CODEC", DivOr(Source == 0 ? DivN : Source == 1 ? Div2 : Div1, D, 128), !D);
  }
  // These are enable bits without a frequency, so they need 0xFF4004 alone and stay readable when
  // the core clock is unknown.
  const auto OnOff = [&](const char* Key, bool On) { U({0xFF4004}) ? O.Unread(Key) : O.OnOff(Key, On); };
  OnOff("CLK_PCM", Bit(S.R04, 14));
  OnOff("CLK_DA_LSR", Bit(S.R04, 13));
  OnOff("CLK_DA_PA", Bit(S.R04, 12));
  OnOff("CLK_AD", Bit(S.R04, 11));
  OnOff("CLK_MAIN", Bit(S.R04, 10));
  {
    const unsigned D = Field(S.R0C, 0, 6);
    Clock(CoreUnread || U({0xFF400C}), "CLK_PER", DivOr(Field(S.R0C, 7, 8) ? Div2 : DivN, D, 128), !D);
  }
  const bool PerUnread = CoreUnread || U({0xFF400E});
  const unsigned D10 = Field(S.R0E, 0, 2);
  const double Per10 = DivOr(Field(S.R0E, 3, 4) ? Div2 : DivN, D10, 8);
  Clock(PerUnread, "CLK_PER10", Per10, !D10);
  if (OneOfChips(Chip, {110, 111, 241, 242, 441, 442, 443, 444, 446, 447, 448, 491})) {
    static const double kQspi[4] = {8, 1, 2, 4};
    Clock(PerUnread, "QSPI", Div2 / kQspi[Field(S.R0E, 8, 9)]);
  }
  const unsigned D20 = Field(S.R0E, 5, 7);
  const double Per20 = DivOr(Div2, D20, 8);
  Clock(PerUnread, "CLK_PER20", Per20, !D20);
  const auto Spi = [&](const char* Key, uint32_t Register, uint16_t Control) {
    // The codes are not in order of speed: 0 divides by 8, 2 by 2, and 3 by 14, which is dimmed.
    static const double kSpi[4] = {8, 4, 2, 14};
    const unsigned Code = Field(Control, 3, 4);
    Clock(PerUnread || U({Register}), Key, Per20 / kSpi[Code], Code == 3);
  };
  if (Sc144xxInSetN(Chip)) Spi("SPI1_CLK", 0xFF4940, S.Spi1);
  if (OneOfChips(Chip, {241, 242, 441, 442, 443, 444, 446, 447, 448, 450, 452, 480, 481, 482}))
    Spi("SPI2_CLK", 0xFF4950, S.Spi2);
  const auto Uart = [&](const char* Key, uint32_t Register, uint16_t Control) {
    // Divisors from PER10 to the bit rate: 10.368 MHz with code 3 is 10368000 / 90 = 115200 bps.
    // Codes 5 to 7 show PER10 itself.
    static const double kBaud[8] = {1080, 540, 180, 90, 45, 1, 1, 1};
    if (PerUnread || U({Register}))
      O.Unread(Key);
    else
      O.Add(FormatText("%s=%u bps ", Key, uint32_t(Per10 / kBaud[Field(Control, 2, 4)])));
  };
  if (Sc144xxInSetN(Chip)) Uart("UART1", 0xFF4900, S.Uart1);
  if (S.HasUart2) Uart("UART2", S.Uart2At, S.Uart2);
  if (OneOfChips(Chip, {111, 241, 441, 442, 443, 446, 448, 450, 452, 480, 481, 482, 491})) {
    const auto Access = [&](const char* Key, uint32_t Register, uint16_t Control) {
      if (PerUnread || U({Register})) return O.Unread(Key);
      const unsigned Code = Field(Control, 9, 10);
      // Codes 0, 1 and both 2 and 3 divide by 104, 26 and 9. At 10.368 MHz code 2 gives 1152 kHz.
      // With bit 0 clear the line is only dimmed, so the rate stays visible.
      O.Add(FormatText("%s=%2.3f kHz ", Key, Per10 / (Code == 0 ? 104 : Code == 1 ? 26 : 9) / 1000.0),
            !Bit(Control, 0));
    };
    Access("ACCESS1", 0xFF4922, S.Access1);
    Access("ACCESS2", 0xFF4932, S.Access2);
  }
  if (OneOfChips(Chip, {241, 242, 441, 442, 443, 444, 446, 447, 448, 480, 481, 482, 488, 491, 450})) {
    if (PerUnread || U({0xFF481C})) {
      O.Unread("CP_FREQ");
    } else if (!(S.R481C & 3)) {
      // Off only when both low bits are clear. The rate of the 450 hangs on the single bit 5, that
      // of the other parts on bits 8 and 9.
      O.Off("CP_FREQ");
    } else if (Chip == 450) {
      O.Clock("CP_FREQ", Per10 * (Bit(S.R481C, 5) ? 0.25 : 0.125));
    } else {
      const unsigned Code = Field(S.R481C, 8, 9);
      O.Clock("CP_FREQ", Per10 * (Code == 0 ? 0.25 : Code == 1 ? 0.125 : 0.0625), Code >= 2);
    }
  }
  const double Period = Hclk > 0 ? 1e9 / Hclk : 0;
  if (Chip == 450) {
    const unsigned T = Field(S.Timing[0], 0, 5);
    const double Time = (T + 1) * Period;
    // The limits change with HCLK. At 41.472 MHz a cycle is 24.1 ns: T = 2 makes 72.3 ns, not
    // above 90, and is highlighted, while T = 3 makes 96.5 ns and is dimmed. Up to 12 MHz it is
    // the other way round, with a nonzero T over 70 ns highlighted.
    const bool High = Hclk <= 12e6 ? (T != 0 && Time > 70) : (T == 0 || Time <= 90);
    if (HclkUnread || U({0xFF0094})) {
      O.Unread("T_RC");
    } else {
      std::string L = FormatText("%cT_RC=%u=%1.fns ", High ? kSc144xxHighlight : kSc144xxDimmed, T, Time);
      if (T > 2) L += FormatText("(%1.fns device)", (T - 1) * Period);
      O.Lines.push_back(L);
    }
  }
  if (InRange(Chip, 480, 482) || Chip == 488) {
    const unsigned T = Field(S.R5006[0], 0, 2);
    // Above 22 MHz a T of 0 is highlighted, and at or below it any other value is.
    const bool High = Hclk > 22e6 ? T == 0 : T != 0;
    if (HclkUnread || U({0xFF5006}))
      O.Unread("T_RC");
    else
      O.Lines.push_back(FormatText("%cT_RC=%u ", High ? kSc144xxHighlight : kSc144xxDimmed, T));
  }
  // Parts without cache lines keep these defaults, a known size of 0, so the trace position below
  // can still be worked out for them.
  uint32_t CacheSize = 0;
  bool CacheKnown = true;
  if (OneOfChips(Chip, {111, 241, 242, 441, 442, 443, 444, 446, 447, 448, 450, 491})) {
    // The 450 has its cache registers at 0xFF5006, the other parts at 0xFF5010. The array and the
    // base address passed below must be chosen alike, or the unread tests would look at the wrong
    // registers.
    const uint16_t* C = Chip == 450 ? S.R5006 : S.Cache;
    const uint32_t DataEnd = Chip == 111 ? 0x1000 : Chip == 450 ? 0x6000 : 0x4000;
    CacheSize = CacheLines(O, C[0], C[1], C[2], C[3], C[4], DataEnd, Reserved, S.Unread,
                           Chip == 450 ? 0xFF5006 : 0xFF5010, &CacheKnown);
  }
  // The trace configuration is read on every part, with or without a cache.
  {
    // Codes 2 to 6 stand for 256 bytes to 4 KB; 0, 1 and 7 mean no trace buffer.
    static const uint32_t kTrace[8] = {0, 0, 256, 512, 1024, 2048, 4096, 0};
    const bool ControlUnread = U({0xFF5020});
    const uint32_t Size = kTrace[S.Trace[0] & 7];
    ControlUnread ? O.Unread("TRACE_CTRL") : O.Add(FormatText("TRACE_CTRL=%.1f KB", Size / 1024.0));
    // Units of 1 KB here, and the start register comes before the length, the reverse of the cache
    // ranges. Start 4 and length 2 give 1000..17FF.
    const auto Range = [&](unsigned N, uint16_t Start, uint16_t Length) {
      if (U({0xFF5024 + 4 * N, 0xFF5026 + 4 * N}))
        O.Unread(FormatText("Range %u", N));
      else
        O.Add(Length ? FormatText("Range %u=%X..%X", N, Start * 0x400u, (Start + Length) * 0x400u - 1)
                     : FormatText("Range %u=-", N));
    };
    Range(0, S.Trace[2], S.Trace[3]);
    Range(1, S.Trace[4], S.Trace[5]);
    // The trace buffer lies right below the cache admin area, so its place depends on the cache
    // size. If that is unknown, a buffer that is on cannot be placed.
    if (ControlUnread || (Size && !CacheKnown)) {
      O.Unread("Trace data");
    } else if (Size) {
      // With an 8 KB cache End is 0x9C00 and a 1 KB buffer is 9800..9BFF; without a cache it is
      // 9C00..9FFF.
      const uint32_t End = 0xA000 - CacheSize / 8;
      O.Add(FormatText("Trace %sdata=%X..%X", Reserved(End - Size, End - 1) ? "" : kHigh.c_str(), End - Size, End - 1));
    } else {
      O.Add("Trace data=-");
    }
  }
  if (Chip == 450 || Chip == 446)
    ExternalBusLines(O, Chip == 450 ? 5 : 4, S.CsBase, S.CsSize, S.Timing, S.Page, Hclk, S.Unread, HclkUnread);
  return O.Lines;
}

// ---- the SC14452 view ---------------------------------------------------------------------

Sc14452ClockSnapshot ReadSc14452ClockSnapshot() {
  Sc14452ClockSnapshot S{};
  const auto R = [&S](uint32_t Address) { return uint16_t(Sc144xxViewRead(S.Unread, Address)); };
  // 0x26 halfwords reach from 0xFF4000 to 0xFF404A, the last being the low-power divider. A
  // register beyond that would need a larger count here before the lines can use it.
  for (unsigned i = 0; i < 0x26; ++i) S.R[i] = R(0xFF4000 + 2 * i);
  S.Spi1 = R(0xFF4940);
  S.Spi2 = R(0xFF4950);
  for (unsigned n = 0; n < 5; ++n) S.R5006[n] = R(0xFF5006 + 2 * n);
  for (unsigned n = 0; n < 5; ++n) S.CsBase[n] = Sc144xxViewRead(S.Unread, 0xFF0014 + 4 * n, 4);
  for (unsigned n = 0; n < 3; ++n) S.Timing[n] = Sc144xxViewRead(S.Unread, 0xFF0094 + 4 * n, 4);
  for (unsigned n = 0; n < 9; ++n) S.CsSize[n] = R(0xFF0054 + 2 * n);
  S.Page = R(0xFF00A4);
  return S;
}

std::vector<std::string> Sc14452ClockLines(const Sc14452ClockSnapshot& S, double Crystal,
                                           const Sc144xxRangeCheck& Reserved) {
  Out O;
  // A line shows "??" when a register its value comes from could not be read: its own
  // enable, divider and low-power select, the low-power divider and the system clock's.
  const auto U = [&S](std::initializer_list<uint32_t> At) { return S.Unread.Any(At); };
  const double X = Crystal;
  const uint16_t C0 = S.At(0xFF4000), SelA = S.At(0xFF4046), SelB = S.At(0xFF4048);
  // The common low-power divider, 1 to 31, with 0 standing for 32. It applies to a clock only when
  // that clock's select bit is set.
  const unsigned L = Field(S.At(0xFF404A), 0, 4) ? Field(S.At(0xFF404A), 0, 4) : 32;
  O.Clock("XTAL", X);
  static const double kMul[8] = {4, 8, 12, 1, 9, 18, 27, 16};
  const uint16_t PllC = S.At(0xFF403A), PllD = S.At(0xFF403C);
  const bool Pll1Unread = U({0xFF403A, 0xFF403C});
  const bool Pll1On = Bit(PllC, 4);
  const double Pll1 = Pll1On ? X * (PllD & 3 ? 0.5 : 1.0) * kMul[Field(PllD, 2, 4)] * (Bit(PllC, 2) ? 0.5 : 1.0) : 0;
  Pll1Unread ? O.Unread("PLL1") : Pll1On ? O.Clock("PLL1", Pll1) : O.Off("PLL1");
  if (U({0xFF403E, 0xFF4040}))
    O.Unread("PLL2");
  else if (Bit(S.At(0xFF403E), 4))
    O.Clock("PLL2", Pll2(X, S.At(0xFF4040), 299, true) * (Bit(S.At(0xFF403E), 2) ? 0.5 : 1.0));
  else
    O.Off("PLL2");
  // With bit 5 set the system clock is the crystal, so unread PLL registers do not matter to it.
  // Recipe452 writes 0x4821, which has bit 5 set.
  const bool FsysUnread = U({0xFF4000}) || (!Bit(C0, 5) && Pll1Unread);
  const double Fsys = Bit(C0, 5) ? X : Pll1;
  FsysUnread ? O.Unread("Fsys") : O.Clock("Fsys", Fsys);
  if (Pll1Unread || U({0xFF4000})) {
    O.Unread("PLL1_RATE");
  } else {
    // Compares the whole-number ratio of PLL1 to the crystal with the 16 or 8 that bit 0 asks for.
    // A ratio of 12 with bit 0 set prints 12/16 highlighted; a PLL that is off is not highlighted.
    const unsigned Rate = X > 0 ? unsigned(Pll1 / X) : 0, Want = Bit(C0, 0) ? 16 : 8;
    O.Add(FormatText("PLL1_RATE=%u/%u", Rate, Want), false, Pll1On && Rate != Want);
  }
  // A clock with its registers (enable and divider), an enable bit (or none), a divider
  // field (0 meaning Zero) and a low-power select bit (or none).
  struct Sel {
    uint32_t At;
    uint16_t Reg;
    int Bit;
  };
  const auto ClockUnread = [&](std::initializer_list<uint32_t> Regs, Sel Select) {
    // The select register and 0xFF404A count only for a clock that has a select bit; a Bit of -1
    // skips them.
    return FsysUnread || U(Regs) || (Select.Bit >= 0 && U({Select.At, 0xFF404A}));
  };
  const auto Clock = [&](std::initializer_list<uint32_t> Regs, const char* Key, bool On, unsigned Divider,
                         unsigned Zero, Sel Select, bool High = false) {
    // Unread comes before Off, because the enable bit itself may lie in the register that failed.
    if (ClockUnread(Regs, Select)) return O.Unread(Key);
    if (!On) return O.Off(Key);
    double Hz = Fsys / (Divider ? Divider : Zero);
    // A clock on the low-power divider is dimmed, and this suppresses the highlight asked for by
    // High.
    const bool Low = Select.Bit >= 0 && Bit(Select.Reg, unsigned(Select.Bit));
    if (Low) Hz /= L;
    O.Clock(Key, Hz, Low, High && !Low);
  };
  const Sel A0{0xFF4046, SelA, 0}, A1{0xFF4046, SelA, 1}, A2{0xFF4046, SelA, 2}, A3{0xFF4046, SelA, 3},
      A8{0xFF4046, SelA, 8}, A10{0xFF4046, SelA, 10}, None{0, 0, -1};
  const auto B = [&](int N) { return Sel{0xFF4048, SelB, N}; };
  const uint16_t R0E = S.At(0xFF400E), R10 = S.At(0xFF4010);
  Clock({0xFF400E}, "CLASSD", Bit(R0E, 7), Field(R0E, 0, 6), 128, A0);
  Clock({0xFF4010}, "CT", Bit(R10, 11), Field(R10, 0, 10), 2048, B(10));
  Clock({0xFF4004}, "ADCDC", Bit(S.At(0xFF4004), 8), Field(S.At(0xFF4004), 0, 7), 256, A1);
  Clock({0xFF4006}, "DALSRCDC", Bit(S.At(0xFF4006), 8), Field(S.At(0xFF4006), 0, 7), 256, A1);
  Clock({0xFF4008}, "DACLASSDCDC", Bit(S.At(0xFF4008), 8), Field(S.At(0xFF4008), 0, 7), 256, A1);
  const uint16_t R0A = S.At(0xFF400A), R0C = S.At(0xFF400C);
  Clock({0xFF400A}, "DSP1", Bit(R0A, 12), Field(R0A, 5, 9), 32, A2);
  Clock({0xFF400A}, "DSP2", Bit(R0A, 11), Field(R0A, 0, 4), 32, A2);
  // The enables are in 0xFF400A and the dividers are the two bytes of 0xFF400C, so both registers
  // must have been read. The 0x9090 of Recipe452 gives 144 to each, which is 72 kHz from 10.368
  // MHz.
  Clock({0xFF400A, 0xFF400C}, "MAINCDC", Bit(R0A, 10), Field(R0C, 0, 7), 256, A2);
  Clock({0xFF400A, 0xFF400C}, "PCMCDC", Bit(R0A, 13), Field(R0C, 8, 15), 256, A2);
  const uint16_t R12 = S.At(0xFF4012), R14 = S.At(0xFF4014);
  // One timer divider is shared by TC1MC, TIMCLK and TIMCLKGC. Its 0 is turned into 32 here, since
  // it is multiplied with other dividers before Clock sees it.
  const unsigned T = Field(R14, 2, 6) ? Field(R14, 2, 6) : 32;
  Clock({0xFF4012}, "TCK", Bit(R12, 11), Field(R12, 8, 9), 4, A3, Field(R12, 8, 9) != 1);
  {
    const unsigned D = Field(R12, 0, 7) ? Field(R12, 0, 7) : 256;
    // The product is already nonzero, so the Zero argument of 1 has no effect. The highlight tests
    // the raw field: any divider but 9 is marked.
    Clock({0xFF4012, 0xFF4014}, "TC1MC", Bit(R12, 10), D * T, 1, A3, Field(R12, 0, 7) != 9);
  }
  Clock({0xFF4014}, "TIMCLK", true, T, 1, A3);
  {
    const unsigned G = Field(R14, 0, 1) ? Field(R14, 0, 1) : 4;
    // As above, with a raw field of 0 counting as 4 and any value but 1 highlighted.
    Clock({0xFF4014}, "TIMCLKGC", true, G * T, 1, A3, Field(R14, 0, 1) != 1);
  }
  const auto Switch = [&](uint32_t Register, const char* Key, bool On) {
    if (U({Register})) return O.Unread(Key);
    On ? O.Add(std::string(Key) + "=on ") : O.Add(std::string(Key) + "=off ", true);
  };
  Switch(0xFF4016, "CLK10SWC", Bit(S.At(0xFF4016), 0));
  Switch(0xFF4016, "CLK10SWNC", Bit(S.At(0xFF4016), 5));
  Switch(0xFF4018, "CLK1GC", Bit(S.At(0xFF4018), 8));
  Switch(0xFF401A, "CLK1SWGC", Bit(S.At(0xFF401A), 10));
  if (FsysUnread || U({0xFF4032, 0xFF4034})) {
    O.Unread("CLK100");
  } else {
    // The divider is 32 bits wide, high half in 0xFF4034. Recipe452 writes 1 and 0xAFBB, so D is
    // 0x1AFBB = 110523, and 10.368 MHz gives about 93.8 Hz. A D of 0 prints 0.
    const uint32_t D = uint32_t(S.At(0xFF4034)) << 16 | S.At(0xFF4032);
    O.Add(FormatText("CLK100=%2.3f Hz ", D ? Fsys / D : 0.0));
  }
  Clock({0xFF4030}, "JOWI", Bit(S.At(0xFF4030), 8), Field(S.At(0xFF4030), 0, 7), 256, A8);
  const uint16_t R1C = S.At(0xFF401C), R1E = S.At(0xFF401E), R20 = S.At(0xFF4020);
  // 0xFF401C is shared: its low ten bits divide the ADC clock and its top six the SPI clock, while
  // both enables are in 0xFF4020. A value of 0x2024 means 36 for the ADC and 8 for SPI.
  Clock({0xFF4020, 0xFF401C}, "ADC", Bit(R20, 13), Field(R1C, 0, 9), 1024, B(0));
  const auto SpiLine = [&](uint32_t DivAt, uint32_t ControlAt, const char* Key, bool On, uint16_t Div, Sel Select,
                           uint16_t Control) {
    // Div is at least 1024 exactly when the top six bits are not all 0; otherwise the divider is
    // 64.
    Clock({0xFF4020, DivAt}, Key, On, Div >= 1024 ? Div >> 10 : 64, 64, Select);
    if (!On || ClockUnread({0xFF4020, DivAt}, Select)) return;
    // An unread control register spoils only the bit rate in brackets, not the clock in front of
    // it.
    if (U({ControlAt})) {
      O.Lines.back() += "(?\?) ";
      return;
    }
    static const double kSpi[4] = {8, 4, 2, 14};
    double Hz = Fsys / (Div >= 1024 ? Div >> 10 : 64);
    // Select.Bit is used without a test for -1, so SpiLine needs a real select; both calls pass
    // one from B.
    if (Bit(Select.Reg, unsigned(Select.Bit))) Hz /= L;
    O.Lines.back() += FormatText("(%2.3f MHz) ", Hz / kSpi[Field(Control, 3, 4)] / 1e6);
  };
  SpiLine(0xFF401C, 0xFF4940, "SPI", Bit(R20, 12), R1C, B(8), S.Spi1);
  Clock({0xFF401E}, "ADC10SA", true, Field(R1E, 0, 9), 1024, B(1));
  SpiLine(0xFF401E, 0xFF4950, "SPI2", Bit(R20, 14), R1E, B(9), S.Spi2);
  Clock({0xFF4020}, "TMR0", Bit(R20, 11), Field(R20, 0, 10), 2048, B(2));
  Clock({0xFF4022}, "TMR1", Bit(S.At(0xFF4022), 11), Field(S.At(0xFF4022), 0, 10), 2048, B(3));
  const uint16_t R24 = S.At(0xFF4024);
  Clock({0xFF4024}, "AB1", Bit(R24, 11), Field(R24, 6, 10), 32, B(4));
  Clock({0xFF4024}, "AB2", Bit(R24, 5), Field(R24, 0, 4), 32, B(5));
  Clock({0xFF4026}, "UART", Bit(S.At(0xFF4026), 6), Field(S.At(0xFF4026), 0, 5), 64, B(6));
  Clock({0xFF4028}, "IRDA", Bit(S.At(0xFF4028), 5), Field(S.At(0xFF4028), 0, 4), 32, B(7));
  const uint16_t R2A = S.At(0xFF402A);
  Clock({0xFF402A}, "PER10", true, Field(R2A, 8, 12), 7937, B(11));
  Clock({0xFF402A}, "KBRD", true, Field(R2A, 0, 7), 1, B(12));
  // DCLK has no select bit, so neither 0xFF4048 nor the low-power divider touches it.
  Clock({0xFF402C}, "DCLK", Bit(S.At(0xFF402C), 3), Field(S.At(0xFF402C), 1, 2), 4, None);
  Clock({0xFF402E}, "BXTAL", Bit(S.At(0xFF402E), 5), Field(S.At(0xFF402E), 0, 4), 32, A10);
  const uint16_t R02 = S.At(0xFF4002);
  Clock({0xFF4002}, "AHB", true, Field(R02, 11, 12), 4, B(13));
  const bool HclkUnread = FsysUnread || U({0xFF4002});
  // A field of 0 depends on the source: 8 on the crystal, 16 on the PLL. The 0x0F91 of Recipe452
  // has a field of 1, so HCLK equals the crystal, and a PCLK divider of 1 as well.
  const unsigned HDiv = Field(R02, 0, 3) ? Field(R02, 0, 3) : (Bit(C0, 5) ? 8 : 16);
  const double Hclk = Fsys / HDiv;
  if (HclkUnread) {
    O.Unread("HCLK");
    O.Unread("PCLK");
  } else {
    // Dividers that are not a power of two up to 16 are highlighted.
    O.Clock("HCLK", Hclk, false, !OneOfChips(HDiv, {1, 2, 4, 8, 16}));
    O.Clock("PCLK", DivOr(Hclk, Field(R02, 4, 6), 4));
  }
  bool CacheKnown = true;
  // The returned size is dropped because this view has no trace lines to place; CacheKnown is
  // there only to satisfy the call.
  CacheLines(O, S.R5006[0], S.R5006[1], S.R5006[2], S.R5006[3], S.R5006[4], 0x6000, Reserved, S.Unread, 0xFF5006,
             &CacheKnown);
  ExternalBusLines(O, 5, S.CsBase, S.CsSize, S.Timing, S.Page, Hclk, S.Unread, HclkUnread);
  return O.Lines;
}

// ---- the views ----------------------------------------------------------------------------

namespace {
constexpr FormId kStandardId{0x34314353, 0x736B6C43, 0x00000001, 0};  // "SC14" "Clks"
constexpr FormId k452Id{0x34314353, 0x736B6C43, 0x00000452, 0};

// The program's answers whether it reserves a range, asked again on full refreshes only.
struct ReservedCache {
  struct Entry {
    uint32_t Start, End;
    bool Answer;
  } Entries[4];
  uint32_t Count;
  // An answer counts only for the same start and end. Once four are stored, further ranges are
  // looked up again at each call until Refresh resets Count.
  bool Ask(uint32_t Start, uint32_t End) {
    for (uint32_t i = 0; i < Count; ++i)
      if (Entries[i].Start == Start && Entries[i].End == End) return Entries[i].Answer;
    const bool Answer = IsSymbolRangeExact(Start, End);
    if (Count < 4) Entries[Count++] = {Start, End, Answer};
    return Answer;
  }
};

// The state kept with an open view. Chip decides which of the two snapshots Refresh fills; the
// other is left as it was.
struct ClocksView {
  uint32_t Chip;
  double Crystal;
  bool HasUart2;
  uint32_t Uart2Address;
  ReservedCache Reserved;
  Sc144xxClockSnapshot Last;
  Sc14452ClockSnapshot Last452;
};

void Refresh(void* Data, int Code) {
  auto* V = static_cast<ClocksView*>(Data);
  // Dropping the answers here makes the next lines look up the symbols again, so a changed program
  // is noticed on a full refresh, while others save the lookups.
  if (Sc144xxFullRefresh(Code)) V->Reserved.Count = 0;
  const Sc144xxRangeCheck Check = [V](uint32_t Start, uint32_t End) { return V->Reserved.Ask(Start, End); };
  if (V->Chip == 452) {
    V->Last452 = ReadSc14452ClockSnapshot();
    Sc144xxShowLines(Sc14452ClockLines(V->Last452, V->Crystal, Check));
  } else {
    V->Last = ReadSc144xxClockSnapshot(V->Chip, V->HasUart2, V->Uart2Address);
    Sc144xxShowLines(Sc144xxClockLines(V->Last, V->Crystal, Check));
  }
}

void Open(const FormId& Id, uint32_t Crystal, uint32_t Chip, uint32_t Rows) {
  bool Existing = false;
  auto* V = static_cast<ClocksView*>(
      Sc144xxOpenView(Id, sizeof(ClocksView), &Refresh, FormatText("SC14%u Clocks", Chip), 28, Rows, &Existing));
  if (!V) return;
  // Set on each open, so a view that was already there takes over the new chip and crystal. All
  // fields must be in place before the Refresh at the end, which reads them.
  V->Chip = Chip;
  V->Crystal = Crystal;
  CpuLocation At{};
  // Only a result of 2 counts as found. Without the seam or the symbol the UART2 line is left out
  // and its register is not read.
  V->HasUart2 = TargetSeams.GetSymbolAddress && TargetSeams.GetSymbolAddress("UART2_CTRL_REG", 0, &At) == 2;
  V->Uart2Address = V->HasUart2 ? At.Address : 0;
  Refresh(V, 1);
}
}  // namespace

void ShowSc144xxClocksView(uint32_t Crystal, uint32_t Chip) { Open(kStandardId, Crystal, Chip, 49); }
void ShowSc14452ClocksView(uint32_t Crystal, uint32_t Chip) { Open(k452Id, Crystal, Chip, 54); }

void DisplaySc144xxClocks(uint32_t Crystal) {
  const uint32_t Chip = GetSc144xxChip(false);
  if (Sc144xxInSetP(Chip) || Chip == 450)
    ShowSc144xxClocksView(DeriveSc144xxCrystal(Crystal, Chip), Chip);
  else if (Chip == 452)
    ShowSc14452ClocksView(Crystal ? Crystal : 10368000, Chip);
  else
    PrintNotAvailableOnChip(Chip);
}

ZV_COMPONENT(Sc144xxClocksView, kLayerViews) {
  AddCommandHandler(ChipCommandName("8c", ChipFamily::Sc144xx).c_str(), [](const ZvCommandArgs& Args) {
    // A missing argument is passed on as 0, meaning that no crystal was given.
    DisplaySc144xxClocks(Args.isEmpty() ? 0 : Args[0].toUInt());
  });
}
