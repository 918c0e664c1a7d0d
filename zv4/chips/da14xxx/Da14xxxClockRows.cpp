// The rows of the DA14xxx clock tree window: one class per clock or clocked block of the
// DA14195 and DA14495, each computing its source, divider, output and further information
// in Update from the window's snapshot, the crystal and the frequencies that rows before
// it stored.
#include <QString>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "Da14xxxClocks.h"

namespace {

using Row = ClockRowOf<Da14xxxClockState>;

// Moves bit N down to bit 0 and masks it. N must stay within 0..31, because shifting a uint32_t by
// 32 or more is undefined.
bool Bit(uint32_t Value, int N) { return (Value >> N) & 1; }
// The one place where bit 3 is tested: the DIV rows and SPDIF_TX_CLK call this, so they agree on
// whether PLL_SYS or SYS_CLK feeds them.
bool PllSelected(const Da14xxxClockState& S) { return Bit(ClockRegister(S, kD4ClkPllCtrl), 3); }
// The DIV rows look at this bit through SysOrDiv32, which they call only when the PLL is not
// selected; with the PLL selected the /32 setting has no effect on them.
bool Div32Selected(const Da14xxxClockState& S) { return Bit(ClockRegister(S, kD4ClkAux), 8); }

// "Off" in dark green for 0, else the value in MHz, black or (Locked false) red.
void ShowPllOutput(Row* Item, double Hz, bool Locked) {
  // The exact comparison works because PllRow::Compute stores a literal 0 for a disabled PLL. A
  // zero input or an M of 0 also ends here as "Off". Both branches set the colour, so the red of
  // an unlocked PLL does not outlast the next update.
  if (Hz == 0)
    Item->setText(kClockOutput, "Off"), Item->setForeground(kClockOutput, kClockGreen);
  else
    Item->setText(kClockOutput, ClockMHz(Hz)), Item->setForeground(kClockOutput, Locked ? kClockBlack : kClockRed);
}

// The inherited constructors matter: Maker builds a row from its name alone, FixedMaker from a
// name and a fixed source text. The Update declared here has to be defined after each use.
#define D4_ROW(Name)                                \
  class Name##_Item : public Row {                  \
   public:                                          \
    using Row::Row;                                 \
    void Update(Da14xxxClockState& State) override; \
  }

// ---- oscillators, system clock and PLLs

D4_ROW(RC16);
void RC16_Item::Update(Da14xxxClockState& State) {
  // Begin is the one call here that is handed the state, so it stays ahead of the register and
  // frequency accesses, in this and the other rows.
  Begin(State);
  // 16 MHz is the nominal frequency, not a measured one. BOD_CLK tests the same enable bit and
  // divides the frequency kept under kD4FRc16.
  Oscillator(Bit(R(kD4ClkRc), 4), 16000000, kD4FRc16, ClockMHz);
}

D4_ROW(RC32K);
void RC32K_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  // Nominally 32000 Hz, against 32768 Hz for XTAL32. The two are alternatives in SYS_CLK and
  // ULE_CLK, which both choose by bit 11 of kD4UlpCtrl.
  Oscillator(Bit(R(kD4ClkRc32k), 4), 32000, kD4FRc32k, ClockKHz);
}

D4_ROW(XTAL);
void XTAL_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  // Kept in the state because PLL_USB, PLL_CODEC and BXTAL ask this flag and not the register.
  // XTAL therefore has to be updated before them.
  State.XtalPresent = Bit(R(kD4ClkXtal), 13);
  Oscillator(State.XtalPresent, State.Crystal, kD4FXtal, ClockMHz);
  // Set after Oscillator, so that this colour is the one that stays: green for an absent crystal,
  // black for a present one.
  setForeground(kClockOutput, State.XtalPresent ? kClockBlack : kClockGreen);
  Show(kClockInfo, Bit(R(kD4ClkXtal), 15) ? "LP" : "", kClockGreen);
}

D4_ROW(XTAL32);
void XTAL32_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  const bool On = Bit(R(kD4ClkXtal32k), 0);
  Oscillator(On, 32768, kD4FXtal32, ClockKHz);
  setForeground(kClockOutput, On ? kClockBlack : kClockGreen);
  Show(kClockInfo, Bit(R(kD4ClkXtal32k), 8) ? "Out" : "");
}

D4_ROW(SYS_CLK);
void SYS_CLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  double Hz;
  // Codes 0 and 3 both end in the default branch, RC16. Code 2 needs a second look, at bit 11 of
  // kD4UlpCtrl, to tell the two slow oscillators apart.
  switch (R(kD4ClkCtrl) & 3) {
    // With a constant true the second name and index are mere fillers.
    case 1: Hz = Pick(true, "XTAL", kD4FXtal, "", 0); break;
    case 2: Hz = Pick(Bit(R(kD4UlpCtrl), 11), "XTAL32", kD4FXtal32, "RC32K", kD4FRc32k); break;
    default: Hz = Pick(true, "RC16", kD4FRc16, "", 0); break;
  }
  // The PLL_SYS row and the DIV rows compute from this value, so SYS_CLK has to be updated before
  // them.
  F(kD4FSysClk) = Hz;
  Show(kClockOutput, ClockMHz(Hz));
}

// A PLL row: "N,M,D" from its two control registers, the output from Input when Enabled;
// an N or D of 0 gives no frequency ("Invalid" in red, 0 stored).
class PllRow : public Row {
 public:
  // Ctrl1, Ctrl2 and Status index the registers, while Store indexes the frequencies. All four are
  // plain ints, so the compiler does not notice a swapped pair. Source is null for the PLLs that
  // write the source column themselves in Update.
  PllRow(const char* Name, const char* Source, int Ctrl1, int Ctrl2, int Status, int Store)
      : Row(Name, Source), Ctrl1(Ctrl1), Ctrl2(Ctrl2), Status(Status), Store(Store) {}

 protected:
  void Compute(bool Enabled, double Input) {
    // N is bits 1 to 7 and D bits 8 to 14 of the first register, M bits 0 to 6 of the second.
    // Example: 0x0205 and 0x24 give N 2, D 2 and M 36, so a 16 MHz input yields 16 / 2 * 36 / 2 =
    // 144 MHz.
    const uint32_t N = (R(Ctrl1) >> 1) & 0x7F, M = R(Ctrl2) & 0x7F, D = (R(Ctrl1) >> 8) & 0x7F;
    Show(kClockDivider, QString("%1,%2,%3").arg(N).arg(M).arg(D));
    // Tested only while enabled, so a stopped PLL with zero fields reads "Off" and not "Invalid".
    // The early return keeps an infinite or undefined result out of the stored frequencies, from
    // which later rows would take it.
    if (Enabled && (N == 0 || D == 0)) {
      F(Store) = 0;
      Show(kClockOutput, "Invalid", kClockRed);
      return;
    }
    // Input is a double, so the whole chain is computed in floating point: Input / N is not
    // truncated and the product with M cannot overflow an integer.
    F(Store) = Enabled ? Input / N * M / D : 0;
    // Without the lock bit the frequency is still stored and shown, only in red; rows fed by this
    // PLL go on computing with it.
    ShowPllOutput(this, F(Store), Bit(R(Status), 0));
  }
  int Ctrl1, Ctrl2, Status, Store;
};

// The one PLL here that runs from SYS_CLK and not from the crystal. Its enable is bit 0 of its
// first control register.
class PLL_SYS_Item : public PllRow {
 public:
  explicit PLL_SYS_Item(const char* Name)
      : PllRow(Name, "SYS_CLK", kD4PllSysCtrl1, kD4PllSysCtrl2, kD4PllSysStatus, kD4FPllSys) {}
  void Update(Da14xxxClockState& State) override {
    Begin(State);
    Compute(Bit(R(Ctrl1), 0), F(kD4FSysClk));
  }
};

class PLL_USB_Item : public PllRow {
 public:
  explicit PLL_USB_Item(const char* Name)
      : PllRow(Name, nullptr, kD4PllUsbCtrl1, kD4PllUsbCtrl2, kD4PllUsbStatus, kD4FPllUsb) {}
  void Update(Da14xxxClockState& State) override {
    Begin(State);
    Show(kClockSource, State.XtalPresent ? "XTAL" : "Off");
    // An absent crystal counts as disabled whatever the enable bit says. The row then reads "Off",
    // even with an N or D of 0.
    Compute(State.XtalPresent && Bit(R(Ctrl1), 0), F(kD4FXtal));
  }
};

class PLL_CODEC_Item : public PllRow {
 public:
  explicit PLL_CODEC_Item(const char* Name)
      : PllRow(Name, nullptr, kD4PllCodecCtrl1, kD4PllCodecCtrl2, kD4PllCodecStatus, kD4FPllCodec) {}
  void Update(Da14xxxClockState& State) override {
    Begin(State);
    Show(kClockSource, State.XtalPresent && Bit(R(kD4ClkXtal2), 3) ? "XTAL" : "Off");
    Compute(State.XtalPresent && Bit(R(Ctrl1), 0), F(kD4FXtal));
  }
};

D4_ROW(BXTAL);
void BXTAL_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  const uint32_t X2 = R(kD4ClkXtal2);
  // Black is set ahead of the branches; only the test mode branch passes a colour of its own.
  setForeground(kClockSource, kClockBlack);
  double Hz = 0;
  // The order of the tests is a priority: no crystal or a clear bit 3 wins over test mode, and
  // test mode wins over the source selection in bits 0 and 1.
  if (!State.XtalPresent || !Bit(X2, 3)) {
    Show(kClockSource, "Off");
  } else if (Bit(X2, 2)) {
    Show(kClockSource, "Testmode", kClockRed);
  } else {
    static const char* const kNames[] = {"Disabled", "PLL_CODEC", "SYS_CLK", "SYS_CLK/2"};
    const uint32_t Select = X2 & 3;
    Show(kClockSource, kNames[Select]);
    // Example: X2 = 0xB has bit 3 set, bit 2 clear and selection 3, so a SYS_CLK of 16 MHz gives 8
    // MHz. Selection 0 gives 0, which reads "Off" below; test mode also keeps the 0 from above.
    Hz = Select == 1 ? F(kD4FPllCodec) : Select == 2 ? F(kD4FSysClk) : Select == 3 ? F(kD4FSysClk) * 0.5 : 0;
  }
  F(kD4FBxtal) = Hz;
  Show(kClockOutput, Hz == 0 ? QString("Off") : ClockMHz(Hz));
}

// ---- divided system clocks

// "SYS_CLK/32" or "SYS_CLK" by the /32 selection, as DIV1_CLK without the PLL.
double SysOrDiv32(const Da14xxxClockState& S, QString* Source) {
  const double Sys = S.Frequencies[kD4FSysClk];
  *Source = Div32Selected(S) ? "SYS_CLK/32" : "SYS_CLK";
  // The division is in floating point: 16 MHz becomes 500 kHz. The source text written above
  // already names the /32, so callers do not show it as a divider.
  return Div32Selected(S) ? Sys / 32 : Sys;
}

// PLL_SYS or PLL_SYS/2 by CLK_PLL_CTRL_REG bit 12 (DIV2_CLK and DIV2X_CLK with the PLL).
double PllOrHalf(const Da14xxxClockState& S, QString* Source) {
  // Set passes the PLL on whole and clear halves it: with PLL_SYS at 144 MHz a clear bit gives 72
  // MHz.
  const bool Whole = Bit(ClockRegister(S, kD4ClkPllCtrl), 12);
  *Source = Whole ? "PLL_SYS" : "PLL_SYS/2";
  return Whole ? S.Frequencies[kD4FPllSys] : S.Frequencies[kD4FPllSys] / 2;
}

// Common end of the DIV rows: a subclass works out source, frequency and divider, and Put or
// PutDivided shows and stores them. Store is fixed for each class by D4_DIVIDED.
class DividedRow : public Row {
 public:
  DividedRow(const char* Name, int Store) : Row(Name), Store(Store) {}

 protected:
  void Put(const QString& Source, double Hz) {
    Show(kClockSource, Source);
    F(Store) = Hz;
    Show(kClockOutput, ClockMHz(Hz));
  }
  // Source / Divider with the divider shown, red when Red.
  void PutDivided(const QString& Source, double Hz, uint32_t Divider, bool Red) {
    Show(kClockDivider, ClockNumber(Divider), Red ? kClockRed : kClockBlack);
    // Divider must not be 0, which would store an infinite frequency for later rows. The callers
    // keep to this by passing 1, an even M from 2 to 16, or an N from 1 to 16.
    Put(Source, Hz / Divider);
  }
  int Store;
};

// Unlike D4_ROW, this gives the class a constructor that takes the name alone, since the frequency
// index is bound here. Such rows can be built by Maker but not by FixedMaker.
#define D4_DIVIDED(Name, Store)                                         \
  class Name##_Item : public DividedRow {                               \
   public:                                                              \
    explicit Name##_Item(const char* N) : DividedRow(N, Store) {}      \
    void Update(Da14xxxClockState& State) override;                     \
  }

D4_DIVIDED(DIV1_CLK, kD4FDiv1);
void DIV1_CLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  QString Source;
  if (PllSelected(State))
    Put("PLL_SYS", F(kD4FPllSys));
  else {
    const double Hz = SysOrDiv32(State, &Source);
    Put(Source, Hz);
  }
}

// Ignores the /32 selection, unlike DIV1_CLK. The value is thus PLL_SYS or undivided SYS_CLK,
// which SPDIF_TX_CLK relies on.
D4_DIVIDED(DIV1X_CLK, kD4FDiv1x);
void DIV1X_CLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  if (PllSelected(State))
    Put("PLL_SYS", F(kD4FPllSys));
  else
    Put("SYS_CLK", F(kD4FSysClk));
}

D4_DIVIDED(DIV2_CLK, kD4FDiv2);
void DIV2_CLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  QString Source;
  // Two different registers can lower this clock: bit 12 of the PLL control halves it with the
  // PLL, and bit 8 of kD4ClkAux divides it by 32 without.
  const double Hz = PllSelected(State) ? PllOrHalf(State, &Source) : SysOrDiv32(State, &Source);
  Put(Source, Hz);
}

D4_DIVIDED(DIV2X_CLK, kD4FDiv2x);
void DIV2X_CLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  // The name for the path without the PLL. PllOrHalf overwrites it on the other path.
  QString Source = "SYS_CLK";
  const double Hz = PllSelected(State) ? PllOrHalf(State, &Source) : F(kD4FSysClk);
  Put(Source, Hz);
}

D4_DIVIDED(DIVM_CLK, kD4FDivm);
void DIVM_CLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  if (PllSelected(State)) {
    const uint32_t Field = (R(kD4ClkPllCtrl) >> 13) & 7;
    // Fields 1 to 7 stand for the even dividers 2 to 14, and 0 for 16. Example: field 3 divides by
    // 6, so 144 MHz becomes 24 MHz.
    const uint32_t M = Field ? 2 * Field : 16;
    PutDivided("PLL_SYS/M", F(kD4FPllSys), M, M == 2);
  } else {
    QString Source;
    const double Hz = SysOrDiv32(State, &Source);
    // M does not apply without the PLL, so the divider shown is 1; a /32 appears in the source
    // text instead.
    PutDivided(Source, Hz, 1, false);
  }
}

// DIVN_CLK and DIVNX_CLK share this divider. A field of 0 means 16, so the result is 1 to 16 and
// can be divided by.
uint32_t PllN(const Da14xxxClockState& S) {
  const uint32_t N = (ClockRegister(S, kD4ClkPllCtrl) >> 7) & 0xF;
  return N ? N : 16;
}

D4_DIVIDED(DIVN_CLK, kD4FDivn);
void DIVN_CLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  if (PllSelected(State)) {
    const uint32_t N = PllN(State);
    // An odd N is shown in red here, whereas DIVNX_CLK marks just N = 1. With N = 5 and a PLL of
    // 144 MHz both rows give 28.8 MHz, red divider here and black there.
    PutDivided("PLL_SYS", F(kD4FPllSys), N, N & 1);
  } else {
    QString Source;
    const double Hz = SysOrDiv32(State, &Source);
    PutDivided(Source, Hz, 1, false);
  }
}

D4_DIVIDED(DIVNX_CLK, kD4FDivnx);
void DIVNX_CLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  if (PllSelected(State)) {
    const uint32_t N = PllN(State);
    PutDivided("PLL_SYS", F(kD4FPllSys), N, N == 1);
  } else {
    PutDivided("SYS_CLK", F(kD4FSysClk), 1, false);
  }
}

// ---- bus clocks, SysTick and the clocks fed by AHB_CLK

D4_ROW(CPU);
void CPU_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  // The position in the list is the bit number in the freeze register. Entry 9 is spelled as its
  // own mask, 1 << 9 = 0x0200; it has to stay in place so that TRACE and DSP keep bits 10 and 11.
  static const char* const kFrozen[12] = {"DIP_AND_MCTR,", "TIM0,", "TIM1,",   "ARM_WDOG,",
                                          "DSP_WDOG,",     "RTC,",  "GEN_DMA,", "DSP_DMA_RX,",
                                          "DSP_DMA_TX,",   "0x0200,", "TRACE,", "DSP,"};
  ShowFrozen(R(kD4SetFreeze), kFrozen);
}

D4_ROW(AHB_CLK);
void AHB_CLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  const bool Slow = Bit(R(kD4ClkAmba), 3);
  Show(kClockSource, Slow ? "DIV2_CLK/32" : "DIV2_CLK");
  const double Hz = Slow ? F(kD4FDiv2) / 32 : F(kD4FDiv2);
  const uint32_t Field = R(kD4ClkAmba) & 7;
  // Fields 1 to 4 give 1, 2, 4 and 8; 0 and 5 to 7 give 16, the latter in red. The lower limit
  // also keeps Field - 1 from wrapping at 0, which would make the shift undefined. Example: field
  // 2 turns 144 MHz into 72 MHz.
  const uint32_t Divider = Field >= 1 && Field <= 4 ? 1u << (Field - 1) : 16;
  Show(kClockDivider, ClockNumber(Divider), Field <= 4 ? kClockBlack : kClockRed);
  // Feeds APB_CLK, SysTick and the gated AHB clocks, which read the stored value and not the
  // register.
  F(kD4FAhb) = Hz / Divider;
  Show(kClockOutput, ClockMHz(F(kD4FAhb)));
}

// 0 gives 8, 1, 2, 3 give 1, 2, 4 (APB_CLK and QSPI_CLK).
uint32_t EightOrPower(uint32_t Field) { return Field ? 1u << (Field - 1) : 8; }

D4_ROW(APB_CLK);
void APB_CLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  const uint32_t Divider = EightOrPower((R(kD4ClkAmba) >> 4) & 3);
  Show(kClockDivider, ClockNumber(Divider));
  F(kD4FApb) = F(kD4FAhb) / Divider;
  Show(kClockOutput, ClockMHz(F(kD4FApb)));
}

// A QSPI clock: DIV2X_CLK / the QSPI divider while Enabled; the pad warning in column 4.
void QspiOutput(Row* Item, Da14xxxClockState& S, bool Enabled, bool PadDisabled, const char* Warning,
                double* Store) {
  // S.QspiDivider must not be 0 while the clock is enabled; both QSPI rows set it before they call
  // this.
  const double Hz = Enabled ? S.Frequencies[kD4FDiv2x] / S.QspiDivider : 0;
  // Store is null for QSPI2_CLK, which keeps no frequency for other rows.
  if (Store) *Store = Hz;
  Item->setText(kClockOutput, Enabled ? ClockMHz(Hz) : QString("Off"));
  // An empty text is written when there is nothing to warn of, which clears the warning and tool
  // tip of an earlier update. The red set below then has nothing to colour.
  const QString Text = Enabled && PadDisabled ? QString(Warning) : QString();
  Item->setText(kClockInfo, Text);
  Item->setToolTip(kClockInfo, Text);
  Item->setForeground(kClockInfo, kClockRed);
}

D4_ROW(QSPI_CLK);
void QSPI_CLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  // Computed afresh at each update and left in the state for QSPI2_CLK, which divides by the same
  // field.
  State.QspiDivider = EightOrPower((R(kD4ClkAmba) >> 8) & 3);
  Show(kClockDivider, ClockNumber(State.QspiDivider));
  QspiOutput(this, State, Bit(R(kD4ClkAmba), 10), Bit(R(kD4PadCtrl2), 4), "PAD_CTRL2_REG[QSPI_DIS]=1",
             &F(kD4FQspi));
}

D4_ROW(QSPI2_CLK);
void QSPI2_CLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  // EightOrPower gives 8, 1, 2 or 4, so 0 can only mean that the divider is not computed yet. The
  // row then does it itself and does not depend on QSPI_CLK having been updated first.
  if (!State.QspiDivider) State.QspiDivider = EightOrPower((R(kD4ClkAmba) >> 8) & 3);
  Show(kClockDivider, ClockNumber(State.QspiDivider));
  QspiOutput(this, State, Bit(R(kD4ClkAmba), 11), Bit(R(kD4PadCtrl2), 12), "PAD_CTRL2_REG[QSPI2_DIS]=1",
             nullptr);
}

D4_ROW(SysTick);
void SysTick_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  const bool FromAhb = Bit(R(kD4SystCsr), 2);
  Show(kClockSource, FromAhb ? "AHB_CLK" : "PER_CLK/2");
  const double Hz = FromAhb ? F(kD4FAhb) : F(kD4FPer) / 2;
  // The reload plus one in 64 bits: a reload of 0xFFFFFFFF divides by 2^32, not by 0.
  const uint64_t Divider = uint64_t(R(kD4SystRvr)) + 1;
  Show(kClockDivider, ClockNumber(Divider));
  const bool On = Bit(R(kD4SystCsr), 0);
  // Example: AHB_CLK at 144 MHz and a reload of 143999 divide by 144000 and give 1000 Hz.
  F(kD4FSysTick) = On ? Hz / double(Divider) : 0;
  Show(kClockOutput, On ? ClockHz(F(kD4FSysTick)) : QString("Off"));
}

D4_ROW(RTC_CLK);
void RTC_CLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  const double Hz = Pick(Bit(R(kD4ClkAux), 9), "DIVN_CLK", kD4FDivn, "DIVNX_CLK", kD4FDivnx);
  GateStore(Bit(R(kD4ClkAux), 10), Hz, kD4FRtc);
}

// CRYPTO_HCLK, TRNG_CLK, OTP_HCLK: AHB_CLK while their bit of CLK_AUX2_REG is set.
class AhbGateRow : public Row {
 public:
  // The parameter Bit hides the helper function Bit inside this constructor only; Update calls the
  // function.
  AhbGateRow(const char* Name, int Bit) : Row(Name, "AHB_CLK"), Enable(Bit) {}
  void Update(Da14xxxClockState& State) override {
    Begin(State);
    Gate(Bit(R(kD4ClkAux2), Enable), F(kD4FAhb));
  }
  int Enable;
};
class CRYPTO_CLK_Item : public AhbGateRow {
 public:
  explicit CRYPTO_CLK_Item(const char* Name) : AhbGateRow(Name, 7) {}
};
class TRNG_CLK_Item : public AhbGateRow {
 public:
  explicit TRNG_CLK_Item(const char* Name) : AhbGateRow(Name, 6) {}
};
class OTP_CLK_Item : public AhbGateRow {
 public:
  explicit OTP_CLK_Item(const char* Name) : AhbGateRow(Name, 5) {}
};

D4_ROW(USB_HCLK);
void USB_HCLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  const bool On = Bit(R(kD4ClkAux2), 4);
  Gate(On, F(kD4FAhb));
  // Set after Gate, so that this colour stays. Red marks a running clock below 30 MHz; a stopped
  // one is black whatever AHB_CLK is.
  setForeground(kClockOutput, On && F(kD4FAhb) < 30000000 ? kClockRed : kClockBlack);
}

// ---- peripheral clocks

D4_ROW(PER);
void PER_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  if (State.Chip == 495) Show(kClockInfo, Bit(R(kD4SysCtrl), 9) ? "" : "PAD_LATCH_EN");
}

D4_ROW(PER_CLK);
void PER_CLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  // Bits 7 and 8 are compared in place, without a shift. 0 selects DIVN_CLK and the other three
  // values DIVNX_CLK; of those, 0x100 and 0x180 show the source in red.
  const uint32_t Select = R(kD4ClkPer) & 0x180;
  const double Hz = Pick(Select != 0, "DIVNX_CLK", kD4FDivnx, "DIVN_CLK", kD4FDivn);
  setForeground(kClockSource, Select == 0 || Select == 0x80 ? kClockBlack : kClockRed);
  const uint32_t Field = R(kD4ClkPer) & 0x7F;
  // A field of 0 stands for 128, so 144 MHz becomes 1.125 MHz. It also keeps the division below
  // from meeting a 0.
  const uint32_t Divider = Field ? Field : 128;
  Show(kClockDivider, ClockNumber(Divider), Divider == 1 ? kClockRed : kClockBlack);
  F(kD4FPer) = Hz / Divider;
  Show(kClockOutput, ClockMHz(F(kD4FPer)));
}

// Names and frequency indices are parallel lists read with the same two-bit selection. An entry
// moved in one has to be moved in the other, or the row shows one clock and computes with another.
const char* const kPer80Names[] = {"DIVNX_CLK", "DIVN_CLK", "DIVM_CLK", "DIV2_CLK"};
const int kPer80Sources[] = {kD4FDivnx, kD4FDivn, kD4FDivm, kD4FDiv2};

D4_ROW(PER80_CLK);
void PER80_CLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  const double Hz = Choose((R(kD4ClkPer80) >> 4) & 3, kPer80Names, kPer80Sources);
  const uint32_t Field = R(kD4ClkPer80) & 7;
  const uint32_t Divider = Field ? Field : 8;
  Show(kClockDivider, ClockNumber(Divider));
  // The stored result is what both UART rows derive their baud rates from, so PER80_CLK has to be
  // updated before them.
  GateStore(Bit(R(kD4ClkPer80), 6), Hz / Divider, kD4FPer80);
}

D4_ROW(SPI_CLK);
void SPI_CLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  const double Hz = Pick(Bit(R(kD4ClkPer80), 12), "DIV2_CLK", kD4FDiv2, "DIVM_CLK", kD4FDivm);
  const uint32_t Field = (R(kD4ClkPer80) >> 8) & 7;
  const uint32_t B = Field ? Field : 8;
  // A second divider in the SPI block itself follows the one in kD4ClkPer80, and its codes are not
  // in order of size. Example: 144 MHz with a field of 3 and code 1 gives 144 / 3 / 4 = 12 MHz.
  static const uint32_t kC[] = {8, 4, 2, 14};
  const uint32_t C = kC[(R(kD4SpiCtrl) >> 3) & 3];
  Show(kClockDivider, QString("%1, %2").arg(B).arg(C));
  GateStore(Bit(R(kD4ClkPer80), 13), Hz / B / C, kD4FSpi);
}

// The keyboard and capacitive-touch clocks: the source by one bit of CLK_AUX2_REG (when
// clear, ClearF, or the fixed 144 kHz for ClearF < 0), on by another; the source
// frequency is stored. Scaled: kHz up to 1 MHz.
class Aux2SourceRow : public Row {
 public:
  Aux2SourceRow(const char* Name, const char* Fixed, int SourceBit, const char* SetName, int SetF,
                const char* ClearName, int ClearF, int EnableBit, int Store, bool Scaled)
      : Row(Name, Fixed), SourceBit(SourceBit), SetName(SetName), SetF(SetF), ClearName(ClearName),
        ClearF(ClearF), EnableBit(EnableBit), Store(Store), Scaled(Scaled) {}
  void Update(Da14xxxClockState& State) override {
    Begin(State);
    const bool Set = Bit(R(kD4ClkAux2), SourceBit);
    Show(kClockSource, Set ? SetName : ClearName);
    // The sign of ClearF is tested before it is used as an index; a negative value must not reach
    // the frequency table.
    const double Hz = Set ? F(SetF) : ClearF < 0 ? 144000 : F(ClearF);
    // Stored before the enable bit is looked at, so the value stays non-zero while the output
    // reads "Off".
    F(Store) = Hz;
    if (!Bit(R(kD4ClkAux2), EnableBit))
      Show(kClockOutput, "Off");
    else
      Show(kClockOutput, Scaled && Hz <= 1000000 ? ClockKHz(Hz) : ClockMHz(Hz));
  }

 private:
  int SourceBit;
  const char* SetName;
  int SetF;
  const char* ClearName;
  int ClearF;
  int EnableBit, Store;
  bool Scaled;
};
class CT_KBD_CLK_Item : public Aux2SourceRow {
 public:
  explicit CT_KBD_CLK_Item(const char* Name)
      : Aux2SourceRow(Name, "144kHz", 8, "PER_CLK", kD4FPer, "144kHz", -1, 9, kD4FCtKbd, false) {}
};
// The same source and enable bits as CT_KBD_CLK. Makers offers that row for the 195 and this one
// for the 495; they differ in the stored frequency index and in the kHz display.
class KEYB_CLK_Item : public Aux2SourceRow {
 public:
  explicit KEYB_CLK_Item(const char* Name)
      : Aux2SourceRow(Name, nullptr, 8, "PER_CLK", kD4FPer, "144kHz", -1, 9, kD4FKeyb, true) {}
};
class CT_CLK_Item : public Aux2SourceRow {
 public:
  explicit CT_CLK_Item(const char* Name)
      : Aux2SourceRow(Name, nullptr, 10, "DIVNX_CLK", kD4FDivnx, "PER_CLK", kD4FPer, 11, kD4FCt, false) {}
};

D4_ROW(ULE_CLK);
void ULE_CLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  const bool On = Bit(R(kD4UlpCtrl), 1);
  double Hz = 0;
  if (On)
    Hz = Pick(Bit(R(kD4UlpCtrl), 11), "XTAL32", kD4FXtal32, "RC32K", kD4FRc32k);
  else
    Show(kClockSource, "Off");
  // A stopped clock stores 0, so no older frequency remains for a later reader.
  F(kD4FUle) = Hz;
  Show(kClockOutput, !On ? QString("Off") : Hz > 1000000 ? ClockMHz(Hz) : ClockKHz(Hz));
}

D4_ROW(BOD_CLK);
void BOD_CLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  const bool On = Bit(R(kD4ClkRc), 4);
  Show(kClockSource, On ? "RC16_CLK/16" : "Off");
  const uint32_t Divider = 1u << (R(kD4BodCtrl) & 3);
  Show(kClockDivider, ClockNumber(Divider));
  // The factor 0.0625 is the /16 named in the source column, and the two-bit field adds 1, 2, 4 or
  // 8. Example: 16 MHz with field 2 gives 16 / 16 / 4 = 0.25 MHz.
  F(kD4FBod) = F(kD4FRc16) * 0.0625 / Divider;
  Show(kClockOutput, On ? ClockMHz(F(kD4FBod)) : QString("Off"), F(kD4FBod) > 1000000 ? kClockRed : kClockBlack);
}

// UART1 and UART2: the baud rate from PER80_CLK once the divisor is read.
class UartRow : public Row {
 public:
  UartRow(const char* Name, int Index) : Row(Name, "PER80_CLK"), Index(Index) {}
  void Update(Da14xxxClockState& State) override {
    Begin(State);
    // Index is 0 or 1 and picks both the register block and the entry in State.Uart. The loop
    // below needs the registers of a UART to be consecutive and in the order of the kUart indices.
    const int First = Index ? kD4Uart2Rbr : kD4Uart1Rbr;
    const uint32_t* Address[kUartRegisters];
    uint32_t* Value[kUartRegisters];
    for (int I = 0; I < kUartRegisters; ++I) {
      Address[I] = &State.Registers[First + I];
      // Pointers into the snapshot, not copies: what UpdateUartDivisor writes through them is what
      // this row shows further down.
      Value[I] = &State.Values[First + I];
    }
    UartReadState& U = State.Uart[Index];
    const double Hz = F(kD4FPer80);
    bool SnapshotRead = true;
    // One unread register of these four is enough to make the snapshot count as not read. MCR and
    // DLF are not part of this test.
    for (int I : {kUartRbr, kUartIer, kUartLcr, kUartUsr}) SnapshotRead &= !State.Unread[First + I];
    (void)R(First + kUartLcr);  // the frame format and the fraction are shown from the snapshot
    (void)R(First + kUartDlf);
    // The order of the two conditions matters: UpdateUartDivisor must run at each update, and with
    // the tool tip tested first it would be skipped once a table is set.
    if (UpdateUartDivisor(U, Address, Value, 2, State.Reference, SnapshotRead) && toolTip(kClockDivider).isEmpty()) {
      QString Table;
      FormatBaudTable(Table, Hz);
      setToolTip(kClockDivider, Table);
    }
    // A divisor of 0 reads "Off" and is not handed to UartBaudRate. Without a valid divisor both
    // columns are emptied, so that no earlier baud rate remains.
    if (U.Valid) {
      Show(kClockDivider, QString("%1,%2").arg(U.Divisor).arg(*Value[kUartDlf]));
      Show(kClockOutput, U.Divisor ? QString("%1 bps").arg(UartBaudRate(Hz, U.Divisor, *Value[kUartDlf]))
                                   : QString("Off"));
    } else {
      Show(kClockDivider, QString());
      Show(kClockOutput, QString());
    }
    // Shown from the line control value even when the divisor is not valid.
    Show(kClockInfo, UartFrameFormat(*Value[kUartLcr]));
  }

 private:
  int Index;
};
class UART1_Item : public UartRow {
 public:
  explicit UART1_Item(const char* Name) : UartRow(Name, 0) {}
};
class UART2_Item : public UartRow {
 public:
  explicit UART2_Item(const char* Name) : UartRow(Name, 1) {}
};

// ---- DIP rows (DA14495)

// A fixed division of another row's frequency, shown with Text.
class FixedDivisionRow : public Row {
 public:
  // Divider is only the text for the column and By the number computed with; they are given
  // separately and have to be changed together. By is a double, so the division keeps its
  // fraction.
  FixedDivisionRow(const char* Name, const char* Source, const char* Divider, int From, double By, int Store,
                   QString (*Text)(double))
      : Row(Name, Source, Divider), From(From), By(By), Store(Store), Text(Text) {}
  void Update(Da14xxxClockState& State) override {
    Begin(State);
    F(Store) = F(From) / By;
    Show(kClockOutput, Text(F(Store)));
  }

 protected:
  int From;
  double By;
  int Store;
  QString (*Text)(double);
};

class DIP_CLK_Item : public FixedDivisionRow {
 public:
  explicit DIP_CLK_Item(const char* Name) : FixedDivisionRow(Name, "DIVN_CLK", "2", kD4FDivn, 2, kD4FDip, ClockMHz) {}
  void Update(Da14xxxClockState& State) override {
    // The base method comes first because it also calls Begin, which the register access below
    // needs.
    FixedDivisionRow::Update(State);
    Show(kClockInfo, Bit(R(kD4PmuCtrl), 3) ? "RAD_SLEEP" : "");
  }
};
class SYMBOL_CLK_Item : public FixedDivisionRow {
 public:
  explicit SYMBOL_CLK_Item(const char* Name)
      : FixedDivisionRow(Name, "DIP_CLK", "9", kD4FDip, 9, kD4FSymbol, ClockMHz) {}
};
// Last of a chain, each step needing the row before it to be updated first. Example: DIVN_CLK at
// 20.736 MHz gives a DIP_CLK of 10.368 MHz, a SYMBOL_CLK of 1.152 MHz and 100 Hz here.
class CLK100_Item : public FixedDivisionRow {
 public:
  explicit CLK100_Item(const char* Name)
      : FixedDivisionRow(Name, "SYMBOL_CLK", "11520", kD4FSymbol, 11520, kD4FClk100, ClockHz) {}
};

D4_ROW(RF_CLK);
void RF_CLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  const bool On = Bit(R(kD4ClkXtal2), 4);
  Show(kClockSource, On ? "XTAL" : "Off");
  Gate(On, F(kD4FXtal));
}

// ---- DSP and audio clocks

D4_ROW(OWI_CLK);
void OWI_CLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  const uint32_t Aux = R(kD4ClkAux);
  const bool By32 = Bit(Aux, 8);
  setForeground(kClockSource, kClockBlack);
  double Hz = 0;
  switch ((Aux >> 6) & 3) {
    case 0: Hz = Pick(true, "DIVNX_CLK", kD4FDivnx, "", 0); break;
    // The /32 is applied outside Pick, since both alternatives name the same stored frequency and
    // differ only in their text. Source 0 ignores the /32 bit.
    case 1: Hz = Pick(By32, "DIV2_CLK/32", kD4FDiv2, "DIV2_CLK", kD4FDiv2) / (By32 ? 32 : 1); break;
    case 2: Hz = Pick(By32, "DIVN_CLK/32", kD4FDivn, "DIVN_CLK", kD4FDivn) / (By32 ? 32 : 1); break;
    default: Show(kClockSource, "Reserved", kClockRed); break;
  }
  // Fields 6 and 7 compute with 1 and show it in red. Example: Aux = 0x160 has the /32 bit set,
  // source 1 and field 4, so a DIV2_CLK of 144 MHz gives 144 / 32 / 8 = 0.5625 MHz.
  static const uint32_t kDividers[] = {32, 1, 2, 4, 8, 16, 1, 1};
  const uint32_t Field = (Aux >> 3) & 7;
  Show(kClockDivider, ClockNumber(kDividers[Field]), Field >= 6 ? kClockRed : kClockBlack);
  F(kD4FOwi) = Hz / kDividers[Field];
  Show(kClockOutput, ClockMHz(F(kD4FOwi)));
}

D4_ROW(MEM_DSP_CLK);
void MEM_DSP_CLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  F(kD4FMemDsp) = Bit(R(kD4ClkDsp), 10) ? F(kD4FDiv1) : 0;
  // Tests the frequency and not the enable bit, so an enabled clock with a source of 0 reads "Off"
  // too.
  Show(kClockOutput, F(kD4FMemDsp) == 0 ? QString("Off") : ClockMHz(F(kD4FMemDsp)));
}

D4_ROW(DSP_CLK);
void DSP_CLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  const double Hz = Pick(Bit(R(kD4ClkDsp), 8), "DIV1_CLK", kD4FDiv1x, "DIV2_CLK", kD4FDiv2);
  const uint32_t Field = R(kD4ClkDsp) & 0xF;
  const uint32_t Divider = Field ? Field : 256;
  Show(kClockDivider, ClockNumber(Divider));
  GateStore(Bit(R(kD4ClkDsp), 9), Hz / Divider, kD4FDsp);
  Show(kClockInfo, Bit(R(kD4PmuCtrl), 0) ? "DSP_SLEEP" : "");
}

D4_ROW(MAIN_CLK);
void MAIN_CLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  const uint32_t Divider = R(kD4Apu) & 0xFF;
  Show(kClockDivider, ClockNumber(Divider));
  const bool On = Bit(R(kD4Apu), 8);
  // Only an enabled clock can be invalid; with the enable bit clear, a divider of 0 goes on to the
  // normal path below.
  if (On && Divider == 0) {  // no frequency to show
    F(kD4FMain) = 0;
    Show(kClockOutput, "Invalid", kClockRed);
    return;
  }
  // Takes back the red that an earlier "Invalid" left in the column.
  setForeground(kClockOutput, kClockBlack);
  // The inner condition keeps a stopped clock with a divider of 0 from being divided; when On is
  // set, the divider is known to be non-zero here.
  GateStore(On, On ? F(kD4FDivn) / Divider : 0, kD4FMain);
}

D4_ROW(CLK_PCM_SPDIF);
void CLK_PCM_SPDIF_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  static const char* const kNames[] = {"DIVN_CLK", "DIVM_CLK", "DIVD_CLK", "DIV1_CLK"};
  static const int kFrom[] = {kD4FDivn, kD4FDivm, kD4FDiv2, kD4FDiv1};
  F(kD4FPcmSpdif) = Choose((R(kD4Apu) >> 12) & 3, kNames, kFrom);
  Show(kClockOutput, ClockMHz(F(kD4FPcmSpdif)));
}

// The divider of the PCM and S/PDIF transmit clocks: 1 for source 3, else the low twelve
// bits, 4096 for 0.
uint32_t PcmDivider(uint32_t Value) {
  // Source 3 bypasses the divider, so its low bits must not be used. Examples: 0x3010 gives 1,
  // 0x1010 gives 16 and 0x1000 gives 4096.
  if ((Value & 0x3000) == 0x3000) return 1;
  return (Value & 0xFFF) ? (Value & 0xFFF) : 4096;
}

class PcmClockRow : public Row {
 public:
  PcmClockRow(const char* Name, int Register, const char* Pin, int Store)
      : Row(Name, "CLK_PCM_SPDIF"), Register(Register), Pin(Pin), Store(Store) {}
  void Update(Da14xxxClockState& State) override {
    Begin(State);
    const uint32_t Value = R(Register);
    const uint32_t Divider = PcmDivider(Value);
    Show(kClockDivider, ClockNumber(Divider));
    switch ((Value >> 12) & 3) {
      case 0:
        Show(kClockSource, "Off");
        F(Store) = 0;
        Show(kClockOutput, "Off");
        break;
      case 1: GateStore(true, Pick(true, "CLK_PCM_SPDIF", kD4FPcmSpdif, "", 0) / Divider, Store); break;
      case 2:
        Show(kClockSource, Pin);
        // The frequency at the pin is unknown, so 0 is stored and the text gives just the
        // division, such as "input/16". The frame clock row below it then computes 0 as well.
        F(Store) = 0;
        Show(kClockOutput, QString("input/%1").arg(Divider));
        break;
      default: GateStore(true, Pick(true, "PLL_CODEC", kD4FPllCodec, "", 0) / Divider, Store); break;
    }
  }

 private:
  int Register;
  const char* Pin;
  int Store;
};
class PCM1_CLK_Item : public PcmClockRow {
 public:
  explicit PCM1_CLK_Item(const char* Name) : PcmClockRow(Name, kD4ClkPcm, "PCM1_CLK pin", kD4FPcm1) {}
};
class PCM2_CLK_Item : public PcmClockRow {
 public:
  explicit PCM2_CLK_Item(const char* Name) : PcmClockRow(Name, kD4ClkPcm2, "PCM2_CLK pin", kD4FPcm2) {}
};

class FscRow : public Row {
 public:
  FscRow(const char* Name, const char* Source, int Control, int From, int Store)
      : Row(Name, Source), Control(Control), From(From), Store(Store) {}
  void Update(Da14xxxClockState& State) override {
    Begin(State);
    // The top twelve bits plus one give 1 to 4096, never 0. Example: 0x0FF00001 is enabled and
    // divides by 255 + 1 = 256, so 12.288 MHz becomes 48 kHz.
    const uint32_t Divider = (R(Control) >> 20) + 1;
    Show(kClockDivider, ClockNumber(Divider));
    const bool On = Bit(R(Control), 0);
    F(Store) = On ? F(From) / Divider : 0;
    Show(kClockOutput, On ? ClockKHz(F(Store)) : QString("Off"));
  }

 private:
  int Control, From, Store;
};
class PCM1_FSC_Item : public FscRow {
 public:
  explicit PCM1_FSC_Item(const char* Name) : FscRow(Name, "PCM1_CLK", kD4Pcm1Ctrl, kD4FPcm1, kD4FPcm1Fsc) {}
};
class PCM2_FSC_Item : public FscRow {
 public:
  explicit PCM2_FSC_Item(const char* Name) : FscRow(Name, "PCM2_CLK", kD4Pcm2Ctrl, kD4FPcm2, kD4FPcm2Fsc) {}
};

D4_ROW(SPDIF_TX_CLK);
void SPDIF_TX_CLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  const uint32_t Value = R(kD4ClkSpdifTx);
  const uint32_t Divider = PcmDivider(Value);
  Show(kClockDivider, ClockNumber(Divider));
  switch ((Value >> 12) & 3) {
    case 1: {
      // Both alternatives read the same stored value on purpose: DIV1X_CLK is PLL_SYS or SYS_CLK
      // by the same selection bit, so only the name has to be chosen.
      const double Hz = Pick(PllSelected(State), "PLL_SYS", kD4FDiv1x, "SYS_CLK", kD4FDiv1x);
      GateStore(true, Hz / Divider, kD4FSpdifTx);
      break;
    }
    case 3: GateStore(true, Pick(true, "PLL_CODEC", kD4FPllCodec, "", 0) / Divider, kD4FSpdifTx); break;
    // Sources 0 and 2 both count as off, and 0 is stored.
    default:
      Show(kClockSource, "Off");
      GateStore(false, 0, kD4FSpdifTx);
      break;
  }
}

// Parallel lists for SPDIF_RX_CLK and PDM_CLK, to be kept in step. Selections 2 and 3 both mean
// DIV1_CLK.
const char* const kAudioNames[] = {"DIVM_CLK", "DIV2_CLK", "DIV1_CLK", "DIV1_CLK"};
const int kAudioSources[] = {kD4FDivm, kD4FDiv2, kD4FDiv1, kD4FDiv1};

D4_ROW(SPDIF_RX_CLK);
void SPDIF_RX_CLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  const uint32_t Value = R(kD4ClkSpdifRx);
  const double Hz = Choose((Value >> 8) & 3, kAudioNames, kAudioSources);
  const uint32_t Divider = (Value & 0x3F) ? (Value & 0x3F) : 256;
  Show(kClockDivider, ClockNumber(Divider));
  GateStore(Bit(Value, 10), Hz / Divider, kD4FSpdifRx);
}

D4_ROW(PDM_CLK);
void PDM_CLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  const uint32_t Value = R(kD4ClkPdm);
  const double Hz = Choose((Value >> 8) & 3, kAudioNames, kAudioSources);
  const uint32_t Divider = (Value & 0xFF) ? (Value & 0xFF) : 4096;
  GateStore(Bit(Value, 10), Hz / Divider, kD4FPdm);
}

D4_ROW(SRC_CLK);
void SRC_CLK_Item::Update(Da14xxxClockState& State) {
  Begin(State);
  const uint32_t Value = R(kD4ClkSrc);
  const uint32_t Divider = (Value & 0x3F) ? (Value & 0x3F) : 64;
  Show(kClockDivider, ClockNumber(Divider));
  if (!Bit(Value, 10)) {
    GateStore(false, 0, kD4FSrc);
    // Clears a warning left from when the clock was on, since the comparison at the end is not
    // reached on this path.
    Show(kClockInfo, "");
    return;
  }
  static const char* const kNames[] = {"DIVN_CLK", "DIVM_CLK", "DIV2_CLK", "DIV1_CLK"};
  static const int kFrom[] = {kD4FDivn, kD4FDivm, kD4FDiv2, kD4FDiv1};
  const double Hz = Choose((Value >> 8) & 3, kNames, kFrom);
  GateStore(true, Hz / Divider, kD4FSrc);
  // Must follow GateStore, because it compares with the frequency just stored. Example: an APB_CLK
  // of 72 MHz against an SRC_CLK of 48 MHz gives the warning, on the 495 alone.
  const bool Slow = State.Chip == 495 && F(kD4FApb) > F(kD4FSrc);
  Show(kClockInfo, Slow ? "APB_CLK > SRC_CLK" : "", kClockRed);
}

#undef D4_ROW
#undef D4_DIVIDED

// ---- the rows by name

enum : uint8_t { kBoth = 0, kOnly195 = 1, kOnly495 = 2 };
// Chips holds one of the three values above and is not a bit mask: kBoth is 0, so it has to be
// compared for equality.
struct RowMaker {
  uint8_t Chips;
  std::function<ClockTreeItem*(const char*)> Make;
};

// For rows whose constructor takes the name alone. The factory returns a new object and keeps no
// pointer to it, so the caller has to take it over.
template <class T>
RowMaker Maker(uint8_t Chips = kBoth) {
  return {Chips, [](const char* Name) -> ClockTreeItem* { return new T(Name); }};
}

template <class T>
RowMaker FixedMaker(const char* Source, uint8_t Chips = kBoth) {
  // The lambda keeps the pointer and not the text. Source has to outlive the table, which the
  // string literals used below do.
  return {Chips, [Source](const char* Name) -> ClockTreeItem* { return new T(Name, Source); }};
}

const std::map<std::string, RowMaker>& Makers() {
  // Built once, at the first call. The keys are the row names and need not match the classes:
  // "CRYPTO_HCLK" makes a CRYPTO_CLK_Item and "Peripherals" a PER_Item.
  static const std::map<std::string, RowMaker> kMakers = {
      {"RC16", Maker<RC16_Item>()},
      {"RC32K", Maker<RC32K_Item>()},
      {"XTAL", Maker<XTAL_Item>()},
      {"XTAL32", Maker<XTAL32_Item>()},
      {"SYS_CLK", Maker<SYS_CLK_Item>()},
      {"PLL_SYS", Maker<PLL_SYS_Item>()},
      {"PLL_USB", Maker<PLL_USB_Item>()},
      {"PLL_CODEC", Maker<PLL_CODEC_Item>()},
      {"BXTAL", Maker<BXTAL_Item>()},
      {"DIV1_CLK", Maker<DIV1_CLK_Item>()},
      {"DIV1X_CLK", Maker<DIV1X_CLK_Item>()},
      {"DIV2_CLK", Maker<DIV2_CLK_Item>()},
      {"DIV2X_CLK", Maker<DIV2X_CLK_Item>()},
      {"DIVM_CLK", Maker<DIVM_CLK_Item>()},
      {"DIVN_CLK", Maker<DIVN_CLK_Item>()},
      {"DIVNX_CLK", Maker<DIVNX_CLK_Item>()},
      {"CPU", Maker<CPU_Item>()},
      {"AHB_CLK", Maker<AHB_CLK_Item>()},
      {"APB_CLK", FixedMaker<APB_CLK_Item>("AHB_CLK")},
      {"QSPI_CLK", FixedMaker<QSPI_CLK_Item>("DIV2X_CLK")},
      {"QSPI2_CLK", FixedMaker<QSPI2_CLK_Item>("DIV2X_CLK", kOnly495)},
      {"SysTick", Maker<SysTick_Item>()},
      {"RTC_CLK", Maker<RTC_CLK_Item>()},
      {"CRYPTO_HCLK", Maker<CRYPTO_CLK_Item>()},
      {"TRNG_CLK", Maker<TRNG_CLK_Item>()},
      {"OTP_HCLK", Maker<OTP_CLK_Item>()},
      {"USB_HCLK", FixedMaker<USB_HCLK_Item>("AHB_CLK")},
      {"Peripherals", Maker<PER_Item>()},
      {"PER_CLK", Maker<PER_CLK_Item>()},
      {"PER80_CLK", Maker<PER80_CLK_Item>()},
      {"SPI_CLK", Maker<SPI_CLK_Item>()},
      {"CT_KBD_CLK", Maker<CT_KBD_CLK_Item>(kOnly195)},
      {"KEYB_CLK", Maker<KEYB_CLK_Item>(kOnly495)},
      {"CT_CLK", Maker<CT_CLK_Item>(kOnly495)},
      {"ULE_CLK", Maker<ULE_CLK_Item>()},
      {"BOD_CLK", Maker<BOD_CLK_Item>()},
      {"UART1", Maker<UART1_Item>()},
      {"UART2", Maker<UART2_Item>()},
      {"DIP_CLK", Maker<DIP_CLK_Item>(kOnly495)},
      {"SYMBOL_CLK", Maker<SYMBOL_CLK_Item>(kOnly495)},
      {"CLK100", Maker<CLK100_Item>(kOnly495)},
      {"RF_CLK", Maker<RF_CLK_Item>(kOnly495)},
      {"OWI_CLK", Maker<OWI_CLK_Item>()},
      {"MEM_DSP_CLK", FixedMaker<MEM_DSP_CLK_Item>("DIV1_CLK")},
      {"DSP_CLK", Maker<DSP_CLK_Item>()},
      {"MAIN_CLK", FixedMaker<MAIN_CLK_Item>("DIVN_CLK")},
      {"CLK_PCM_SPDIF", Maker<CLK_PCM_SPDIF_Item>()},
      {"PCM1_CLK", Maker<PCM1_CLK_Item>()},
      {"PCM1_FSC", Maker<PCM1_FSC_Item>()},
      {"PCM2_CLK", Maker<PCM2_CLK_Item>()},
      {"PCM2_FSC", Maker<PCM2_FSC_Item>()},
      {"SPDIF_TX_CLK", FixedMaker<SPDIF_TX_CLK_Item>("CLK_PCM_SPDIF")},
      {"SPDIF_RX_CLK", Maker<SPDIF_RX_CLK_Item>()},
      {"PDM_CLK", Maker<PDM_CLK_Item>()},
      {"SRC_CLK", FixedMaker<SRC_CLK_Item>("DIVN_CLK")},
  };
  return kMakers;
}

}  // namespace

// Answers null for an unknown name and for a row of the other chip, so the result has to be tested
// before use. Name must not be null, since the lookup builds a std::string from it.
ClockTreeItem* NewDa14xxxClockRow(const char* Name, uint32_t Chip) {
  const auto It = Makers().find(Name);
  if (It == Makers().end()) return nullptr;
  const uint8_t Chips = It->second.Chips;
  // A chip number other than 195 and 495 is not refused as such; it gets the rows marked kBoth and
  // none of the others.
  if ((Chips == kOnly195 && Chip != 195) || (Chips == kOnly495 && Chip != 495)) return nullptr;
  return It->second.Make(Name);
}
