// The DA1469x clock tree window (see Da1469xClocks.h).
#include "Da1469xClocks.h"

#include <new>

#include "Da14xxxChip.h"
#include "ZvCommandHooks.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvTreeForm.h"

// Shows the DA1469x clock tree as a window: a fixed list of registers is read into one shared
// state, and a row per clock turns those values into a source, a divider and an output. Rows also
// store frequencies in that state for other rows, so the oscillators must be updated before LP_CLK
// and SYS_CLK, and these before the rows that divide them. A build looks up the addresses, reads
// the registers, creates the rows and refreshes them; later polls read and update again. The list
// is indexed by the kD9 constants, so its order, with the timers in threes and the UARTs in sixes,
// must stay in step with them.
const Da1469xClockRegisterDef kDa1469xClockRegisterList[kDa1469xClockRegisters] = {
    {"SET_FREEZE_REG", 0x50040300},       {"CLK_RC32K_REG", 0x5000003C},
    {"CLK_RCX_REG", 0x50000048},          {"CLK_XTAL32K_REG", 0x50000040},
    {"PLL_SYS_CTRL1_REG", 0x50010060},    {"PLL_SYS_STATUS_REG", 0x50010070},
    {"CLK_RC32M_REG", 0x50000044},        {"CLK_CTRL_REG", 0x50000014},
    {"CLK_AMBA_REG", 0x50000000},         {"SYS_CTRL_REG", 0x50000024},
    {"CLK_COM_REG", 0x50020904},          {"SNC_CTRL_REG", 0x50020C00},
    {"CLK_PER_REG", 0x50030C04},          {"CLK_SYS_REG", 0x50040500},
    {"SDADC_CTRL_REG", 0x50020800},       {"SPI_CTRL_REG", 0x50020300},
    {"SPI2_CTRL_REG", 0x50020400},        {"I2C_CON_REG", 0x50020600},
    {"I2C2_CON_REG", 0x50020700},         {"GP_ADC_CTRL_REG", 0x50030900},
    {"USB_MCTRL_REG", 0x50040000},        {"TIMER_CTRL_REG", 0x50010200},
    {"TIMER_PRESCALER_REG", 0x5001021C},  {"TIMER_RELOAD_REG", 0x50010214},
    {"TIMER2_CTRL_REG", 0x50010300},      {"TIMER2_PRESCALER_REG", 0x5001031C},
    {"TIMER2_RELOAD_REG", 0x50010314},    {"TIMER3_CTRL_REG", 0x50040A00},
    {"TIMER3_PRESCALER_REG", 0x50040A1C}, {"TIMER3_RELOAD_REG", 0x50040A14},
    {"TIMER4_CTRL_REG", 0x50040B00},      {"TIMER4_PRESCALER_REG", 0x50040B1C},
    {"TIMER4_RELOAD_REG", 0x50040B14},    {"CLK_RTCDIV_REG", 0x5000004C},
    {"BOD_CTRL_REG", 0x50000060},         {"UART_RBR_THR_DLL_REG", 0x50020000},
    {"UART_IER_DLH_REG", 0x50020004},     {"UART_LCR_REG", 0x5002000C},
    {"UART_MCR_REG", 0x50020010},         {"UART_DLF_REG", 0x500200C0},
    {"UART_USR_REG", 0x5002007C},         {"UART2_RBR_THR_DLL_REG", 0x50020100},
    {"UART2_IER_DLH_REG", 0x50020104},    {"UART2_LCR_REG", 0x5002010C},
    {"UART2_MCR_REG", 0x50020110},        {"UART2_DLF_REG", 0x500201C0},
    {"UART2_USR_REG", 0x5002017C},        {"UART3_RBR_THR_DLL_REG", 0x50020200},
    {"UART3_IER_DLH_REG", 0x50020204},    {"UART3_LCR_REG", 0x5002020C},
    {"UART3_MCR_REG", 0x50020210},        {"UART3_DLF_REG", 0x500202C0},
    {"UART3_USR_REG", 0x5002027C},        {"CLK_RADIO_REG", 0x50000010},
    {"SRC_DIV_REG", 0x50030C4C},          {"PDM_DIV_REG", 0x50030C48},
    {"PCM_DIV_REG", 0x50030C40},          {"PCM_FDIV_REG", 0x50030C44},
};

namespace {

constexpr FormId kClocksId{0x44413639, 0x434C4B53, 0x00001469, 0x2522};  // "DA69" "CLKS"
// These names must equal the text in column 0 of the group items, because ClockGroupBit and
// RememberClockGroup work from them to keep each group's expanded state.
const char* const kGroups[5] = {"Primary clocks", "CPU", "Peripherals", "CMAC", "Audio"};

// Points into the user data of the window's form, so it owns nothing. ShowDa1469xClocks sets it
// and Da1469xClocksKey resets it.
Da1469xClockState* OpenState = nullptr;

// N must be 0 to 31, since a shift outside the width of the value is undefined. UART_Item
// therefore tests its -1 entry before it gets here.
bool Bit(uint32_t Value, int N) { return (Value >> N) & 1; }

}  // namespace

namespace Da1469xClocks {

using Row = ClockRowOf<Da1469xClockState>;

// Declares a row that needs no data of its own: it inherits the constructors of Row and only
// supplies Update. Timers and UARTs are written out below because they exist in several instances
// that differ by register index.
#define D9_ROW(Name)                              \
  class Name##_Item : public Row {                \
   public:                                        \
    using Row::Row;                               \
    void Update(Da1469xClockState& State) override; \
  }

D9_ROW(RC32K);
D9_ROW(RCX);
D9_ROW(XTAL32K);
D9_ROW(PLL_SYS);
D9_ROW(RC32M);
D9_ROW(XTAL32M);
D9_ROW(LP_CLK);
D9_ROW(SYS_CLK);
D9_ROW(DIVN_CLK);
D9_ROW(CPU);
D9_ROW(HCLK);
D9_ROW(PCLK);
D9_ROW(OTP);
D9_ROW(AES);
D9_ROW(TRNG);
D9_ROW(SNC);
D9_ROW(RTC);
D9_ROW(QSPI1);
D9_ROW(QSPI2);
D9_ROW(WDOG);
D9_ROW(BOD);
D9_ROW(LRA);
D9_ROW(SDADC);
D9_ROW(SPI1);
D9_ROW(SPI2);
D9_ROW(I2C1);
D9_ROW(I2C2);
D9_ROW(GPADC);
D9_ROW(LCD);
D9_ROW(MC_TRIG);
D9_ROW(MC_CLK);
D9_ROW(USB);
D9_ROW(CMAC);
D9_ROW(DPHY);
D9_ROW(SRC);
D9_ROW(PDM);
D9_ROW(PCM_CLK);
D9_ROW(PCM_FSC);
#undef D9_ROW

// One class serves all four timers. It keeps references into State.Values, so each register read
// is seen without binding again, and the state must outlive the row.
class TIMER_Item : public Row {
 public:
  // Number counts from 1 and each timer takes three consecutive list entries: timer 3 starts at
  // kD9Timer1Ctrl + 6, which is TIMER3_CTRL_REG.
  TIMER_Item(Da1469xClockState& State, uint32_t Number)
      : Row(QString("TIMER%1").arg(Number).toLatin1().constData()), Number(Number),
        First(kD9Timer1Ctrl + 3 * int(Number - 1)),
        Control(State.Values[kD9Timer1Ctrl + 3 * int(Number - 1)]),
        Prescaler(State.Values[kD9Timer1Prescaler + 3 * int(Number - 1)]),
        Reload(State.Values[kD9Timer1Reload + 3 * int(Number - 1)]) {}
  void Update(Da1469xClockState& State) override;

  uint32_t Number;
  int First;  // the control register; the prescaler and the reload follow it
  uint32_t& Control;
  uint32_t& Prescaler;
  uint32_t& Reload;
};

// One class serves the three UARTs. It holds pointers to its slots in the state, plus a read state
// that carries the divisor from one update to the next.
class UART_Item : public Row {
 public:
  UART_Item(Da1469xClockState& State, uint32_t Number)
      : Row(QString("UART%1").arg(Number).toLatin1().constData()), Number(Number) {
    // Six entries per UART: number 2 starts at kD9Uart1Rbr + 6, UART2_RBR_THR_DLL_REG. The kUart
    // offsets must follow the same order as the six list entries.
    const int First = kD9Uart1Rbr + 6 * int(Number - 1);
    for (int I = 0; I < kUartRegisters; ++I) {
      Address[I] = &State.Registers[First + I];
      Value[I] = &State.Values[First + I];
    }
    // The read state has to be initialised before the first Update passes it to UpdateUartDivisor.
    ResetUartRead(Read);
  }
  void Update(Da1469xClockState& State) override;

  uint32_t Number;
  const uint32_t* Address[kUartRegisters];
  uint32_t* Value[kUartRegisters];
  UartReadState Read;
};

// ---- primary clocks

void RC32K_Item::Update(Da1469xClockState& State) {
  // Begin comes first in every Update: R and F take no state argument, so the row must have been
  // given the state before they are used.
  Begin(State);
  // The frequency is a nominal constant, not a measurement; the register only tells whether the
  // oscillator is on. LP_CLK and WDOG pick the result up through kD9FRc32k.
  Oscillator(Bit(R(kD9ClkRc32k), 0), 32000, kD9FRc32k, ClockKHz);
}

void RCX_Item::Update(Da1469xClockState& State) {
  Begin(State);
  Oscillator(Bit(R(kD9ClkRcx), 0), 10500, kD9FRcx, ClockKHz);
}

void XTAL32K_Item::Update(Da1469xClockState& State) {
  Begin(State);
  Oscillator(Bit(R(kD9ClkXtal32k), 0), 32768, kD9FXtal32k, ClockKHz);
}

void PLL_SYS_Item::Update(Da1469xClockState& State) {
  Begin(State);
  // Both bits 1 and 2 must be set: 6 or 7 in the low three bits counts as on, while 2 or 4 alone
  // counts as off.
  const bool On = (R(kD9PllSysCtrl1) & 6) == 6;
  Oscillator(On, 96000000, kD9FPllSys, ClockMHz);
  // Red marks a PLL that is switched on while status bit 0 is still clear. Black is set explicitly
  // in the other case, so the mark goes away on a later refresh.
  setForeground(kClockOutput, On && !Bit(R(kD9PllSysStatus), 0) ? kClockRed : kClockBlack);
}

void RC32M_Item::Update(Da1469xClockState& State) {
  Begin(State);
  Oscillator(Bit(R(kD9ClkRc32m), 0), 32000000, kD9FRc32m, ClockMHz);
}

void XTAL32M_Item::Update(Da1469xClockState& State) {
  Begin(State);
  // No register is consulted: this crystal is taken as running at 32 MHz at all times.
  Oscillator(true, 32000000, kD9FXtal32m, ClockMHz);
}

void LP_CLK_Item::Update(Da1469xClockState& State) {
  Begin(State);
  static const char* const kNames[] = {"RC32K", "RCX", "XTAL32K", "External"};
  // Bits 3:2 select the source: a CLK_CTRL value of 0x08 gives 2, XTAL32K.
  const uint32_t Select = (R(kD9ClkCtrl) >> 2) & 3;
  // An external clock has no oscillator row to take a frequency from, so selection 3 is assumed to
  // be 32768 Hz.
  const double Hz = Select == 0 ? F(kD9FRc32k) : Select == 1 ? F(kD9FRcx) : Select == 2 ? F(kD9FXtal32k) : 32768;
  Show(kClockSource, kNames[Select]);
  F(kD9FLpClk) = Hz;
  Show(kClockOutput, ClockKHz(Hz));
}

void SYS_CLK_Item::Update(Da1469xClockState& State) {
  Begin(State);
  static const char* const kNames[] = {"XTAL32M", "RC32M", "LP_CLK", "PLLSYS"};
  // Runs parallel to kNames, as the same two bits index both. Entry 2 reads the LP_CLK frequency,
  // so LP_CLK has to be updated before this row.
  static const int kFrom[] = {kD9FXtal32m, kD9FRc32m, kD9FLpClk, kD9FPllSys};
  const uint32_t Select = R(kD9ClkCtrl) & 3;
  Show(kClockSource, kNames[Select]);
  F(kD9FSysClk) = F(kFrom[Select]);
  Show(kClockOutput, ClockMHz(F(kD9FSysClk)));
}

void DIVN_CLK_Item::Update(Da1469xClockState& State) {
  Begin(State);
  // The divider is worked out backwards from a fixed 32 MHz output: a SYS_CLK of 96 MHz shows 3.
  // The stored frequency stays 32 MHz whichever source SYS_CLK has.
  Show(kClockDivider, ClockNumber(ClockToUnsigned(F(kD9FSysClk) / 32000000)));
  F(kD9FDivnClk) = 32000000;
  Show(kClockOutput, ClockMHz(32000000));
}

// ---- the CPU group and its rows

void CPU_Item::Update(Da1469xClockState& State) {
  Begin(State);
  static const char* const kFrozen[12] = {"WKUPTIM,", "SWTIM,",  "0x0004,", "SYS_WDOG,",
                                          "USB,",     "DMA,",    "SWTIM2,", "PWMLED,",
                                          "SWTIM3,",  "SWTIM4,", "CMAC_WDOG,", "0x0800,"};
  ShowFrozen(R(kD9SetFreeze), kFrozen);
}

void HCLK_Item::Update(Da1469xClockState& State) {
  Begin(State);
  const uint32_t Field = R(kD9ClkAmba) & 7;
  // Fields 0 to 3 divide by 1, 2, 4 and 8, and every value from 4 to 7 divides by 16. With SYS_CLK
  // at 96 MHz, field 2 gives 24 MHz.
  const uint32_t Divider = Field < 4 ? 1u << Field : 16;
  Show(kClockDivider, ClockNumber(Divider));
  F(kD9FHclk) = F(kD9FSysClk) / Divider;
  Show(kClockOutput, ClockMHz(F(kD9FHclk)));
}

void PCLK_Item::Update(Da1469xClockState& State) {
  Begin(State);
  // PCLK divides HCLK, not SYS_CLK, so the two dividers multiply. With CLK_AMBA at 0x21 and
  // SYS_CLK at 96 MHz, HCLK is 96 / 2 = 48 MHz and PCLK is 48 / 4 = 12 MHz.
  const uint32_t Divider = 1u << ((R(kD9ClkAmba) >> 4) & 3);
  Show(kClockDivider, ClockNumber(Divider));
  F(kD9FPclk) = F(kD9FHclk) / Divider;
  Show(kClockOutput, ClockMHz(F(kD9FPclk)));
}

void OTP_Item::Update(Da1469xClockState& State) {
  Begin(State);
  // No divider is shown here or in AES and TRNG: their fixed "1" is passed when the rows are
  // created.
  Gate(Bit(R(kD9ClkAmba), 9), F(kD9FHclk));
}

void AES_Item::Update(Da1469xClockState& State) {
  Begin(State);
  Gate(Bit(R(kD9ClkAmba), 6), F(kD9FHclk));
}

void TRNG_Item::Update(Da1469xClockState& State) {
  Begin(State);
  Gate(Bit(R(kD9ClkAmba), 8), F(kD9FHclk));
}

void SNC_Item::Update(Da1469xClockState& State) {
  Begin(State);
  // The divider and the enable come from different registers: bits 15:14 of CLK_COM divide, bit 0
  // of SNC_CTRL gates.
  const uint32_t Divider = 1u << ((R(kD9ClkCom) >> 14) & 3);
  Show(kClockDivider, ClockNumber(Divider));
  Gate(Bit(R(kD9SncCtrl), 0), F(kD9FPclk) / Divider);
}

void RTC_Item::Update(Da1469xClockState& State) {
  Begin(State);
  const uint32_t Value = R(kD9ClkRtcdiv);
  // The divider is a 9-bit whole part plus a fraction in thousandths. Fields of 327 and 680 give
  // 327.680, which turns 32768 Hz into 100 Hz.
  const double D = ((Value >> 10) & 0x1FF) + (Value & 0x3FF) / 1000.0;
  Show(kClockDivider, QString::asprintf("%.3f", D));
  // The enable is tested before the divider, so a disabled clock with a zero divider shows "Off"
  // and not "Invalid". Each branch passes its colour, which removes the red of an earlier refresh.
  if (!Bit(Value, 20))
    Show(kClockOutput, "Off", kClockBlack);
  else if (D == 0)  // both divider fields zero: no frequency to show
    Show(kClockOutput, "Invalid", kClockRed);
  else
    Show(kClockOutput, ClockHz(F(kD9FLpClk) / D), kClockBlack);
}

void QSPI1_Item::Update(Da1469xClockState& State) {
  Begin(State);
  const uint32_t Divider = 1u << ((R(kD9ClkAmba) >> 10) & 3);
  Show(kClockDivider, ClockNumber(Divider));
  // The QSPI controllers are fed from SYS_CLK directly, so the HCLK divider does not affect them:
  // field 1 at 96 MHz gives 48 MHz.
  Gate(Bit(R(kD9ClkAmba), 12), F(kD9FSysClk) / Divider);
}

void QSPI2_Item::Update(Da1469xClockState& State) {
  Begin(State);
  const uint32_t Divider = 1u << ((R(kD9ClkAmba) >> 13) & 3);
  Show(kClockDivider, ClockNumber(Divider));
  Gate(Bit(R(kD9ClkAmba), 15), F(kD9FSysClk) / Divider);
}

void WDOG_Item::Update(Da1469xClockState& State) {
  Begin(State);
  // The source follows the RCX enable bit, not a select field: the watchdog counts on RCX whenever
  // RCX is on, otherwise on RC32K.
  const double Hz = Pick(Bit(R(kD9ClkRcx), 0), "RCX", kD9FRcx, "RC32K", kD9FRc32k);
  // The fixed 320 matches the divider text given at creation: RC32K yields 32000 / 320 = 100 Hz,
  // RCX 10500 / 320 = 32.8125 Hz.
  Show(kClockOutput, ClockHz(Hz / 320));
}

void TIMER_Item::Update(Da1469xClockState& State) {
  Begin(State);
  for (int I = 0; I < 3; ++I) (void)R(First + I);  // the row is made of its three registers
  const double Hz = Pick(Bit(Control, 7), "SYS_CLK", kD9FSysClk, "LP_CLK", kD9FLpClk);
  // The field holds the divider minus one, so 0 to 31 stands for 1 to 32 and the division below
  // cannot meet a zero.
  const uint32_t P = (Prescaler & 0x1F) + 1;
  // The reload plus one in 64 bits: a reload of 0xFFFFFFFF divides by 2^32, not by 0.
  const uint64_t Rl = Bit(Control, 6) ? 1 : uint64_t(Reload) + 1;
  Show(kClockDivider, QString("%1/%2").arg(P).arg(qulonglong(Rl)));
  if (!Bit(Control, 8)) {
    Show(kClockOutput, "Off");
    return;
  }
  // With LP_CLK at 32768 Hz, a prescaler field of 0 and a reload of 32767 the result is 1 Hz. When
  // control bit 6 is set the reload is ignored and only the prescaler divides.
  const double Out = Hz / P / double(Rl);
  Show(kClockOutput, Out > 100000 ? ClockMHz(Out) : ClockKHz(Out));
}

void BOD_Item::Update(Da1469xClockState& State) {
  Begin(State);
  const uint32_t Divider = 1u << (R(kD9BodCtrl) & 3);
  Show(kClockDivider, QString("4/%1").arg(Divider));
  // A quarter of RC32M divided by 1, 2, 4 or 8: field 3 gives 32 MHz / 4 / 8 = 1 MHz.
  Show(kClockOutput, ClockMHz(F(kD9FRc32m) * 0.25 / Divider));
}

// ---- peripherals

void LRA_Item::Update(Da1469xClockState& State) {
  Begin(State);
  Gate(Bit(R(kD9ClkPer), 1), F(kD9FDivnClk));
}

void SDADC_Item::Update(Da1469xClockState& State) {
  Begin(State);
  const double Hz = Pick(Bit(R(kD9ClkCom), 13), "SYS_CLK", kD9FSysClk, "DIVN_CLK", kD9FDivnClk);
  Gate(Bit(R(kD9SdadcCtrl), 0), Hz);
}

// Shared by both SPI rows. Bits 4:3 index a table because the dividers follow no formula: a
// control value of 0x10 gives index 2, divider 2, and 0x18 gives 14.
uint32_t SpiDivider(uint32_t Control) {
  static const uint32_t kDividers[] = {8, 4, 2, 14};
  return kDividers[(Control >> 3) & 3];
}

void SPI1_Item::Update(Da1469xClockState& State) {
  Begin(State);
  const double Hz = Pick(Bit(R(kD9ClkCom), 6), "SYS_CLK", kD9FSysClk, "DIVN_CLK", kD9FDivnClk);
  const uint32_t Divider = SpiDivider(R(kD9SpiCtrl));
  Show(kClockDivider, ClockNumber(Divider));
  Gate(Bit(R(kD9ClkCom), 5), Hz / Divider);
}

void SPI2_Item::Update(Da1469xClockState& State) {
  Begin(State);
  const double Hz = Pick(Bit(R(kD9ClkCom), 8), "SYS_CLK", kD9FSysClk, "DIVN_CLK", kD9FDivnClk);
  const uint32_t Divider = SpiDivider(R(kD9Spi2Ctrl));
  Show(kClockDivider, ClockNumber(Divider));
  Gate(Bit(R(kD9ClkCom), 7), Hz / Divider);
}

// A disabled bus shows "Off" whatever its speed field holds. When enabled, bits 2:1 choose the
// speed, and a field of 0 is shown as "Invalid".
QString I2cSpeed(bool Enabled, uint32_t Control) {
  static const char* const kSpeeds[] = {"Invalid", "100 kbit/s", "400 kbit/s", "1 Mbit/s"};
  return Enabled ? QString(kSpeeds[(Control >> 1) & 3]) : QString("Off");
}

void I2C1_Item::Update(Da1469xClockState& State) {
  Begin(State);
  // Pick is called only to show the source; its frequency is dropped because the output is the bus
  // speed from the control register.
  Pick(Bit(R(kD9ClkCom), 10), "SYS_CLK", kD9FSysClk, "DIVN_CLK", kD9FDivnClk);
  Show(kClockOutput, I2cSpeed(Bit(R(kD9ClkCom), 9), R(kD9I2cCon)));
}

void I2C2_Item::Update(Da1469xClockState& State) {
  Begin(State);
  Pick(Bit(R(kD9ClkCom), 12), "SYS_CLK", kD9FSysClk, "DIVN_CLK", kD9FDivnClk);
  Show(kClockOutput, I2cSpeed(Bit(R(kD9ClkCom), 11), R(kD9I2c2Con)));
}

void UART_Item::Update(Da1469xClockState& State) {
  Begin(State);
  // Indexed by UART number minus one. The -1 says that UART1 has no source select bit and runs
  // from DIVN_CLK.
  static const int kSourceBit[] = {-1, 2, 4}, kEnableBit[] = {0, 1, 3};
  const int N = int(Number - 1);
  const double Hz = kSourceBit[N] < 0
                        ? Pick(false, "", 0, "DIVN_CLK", kD9FDivnClk)
                        : Pick(Bit(R(kD9ClkCom), kSourceBit[N]), "SYS_CLK", kD9FSysClk, "DIVN_CLK", kD9FDivnClk);
  const bool Enabled = Bit(R(kD9ClkCom), kEnableBit[N]);
  const int First = kD9Uart1Rbr + 6 * N;
  // Stays true only if all four registers below were read in this refresh; one unread register
  // clears it, which tells UpdateUartDivisor not to rely on the snapshot.
  bool SnapshotRead = true;
  for (int I : {kUartRbr, kUartIer, kUartLcr, kUartUsr}) SnapshotRead &= !State.Unread[First + I];
  (void)R(First + kUartLcr);  // the frame format and the fraction are shown from the snapshot
  (void)R(First + kUartDlf);
  // The first two registers share their addresses with the divisor latch, which is visible only
  // while the latch access bit in LCR is set. A plain snapshot therefore need not contain the
  // divisor, so the rate comes from Read instead.
  if (UpdateUartDivisor(Read, Address, Value, 4, State.Reference, SnapshotRead) && toolTip(kClockDivider).isEmpty()) {
    QString Table;
    FormatBaudTable(Table, Hz);
    setToolTip(kClockDivider, Table);
  }
  // Until a valid divisor is known both cells are blanked, so no stale rate remains. A divisor of
  // 0 shows "Off", which also keeps it out of the rate calculation.
  if (Read.Valid) {
    Show(kClockDivider, QString("%1,%2").arg(Read.Divisor).arg(*Value[kUartDlf]));
    Show(kClockOutput, Read.Divisor && Enabled
                           ? QString("%1 bps").arg(UartBaudRate(Hz, Read.Divisor, *Value[kUartDlf]))
                           : QString("Off"));
  } else {
    Show(kClockDivider, QString());
    Show(kClockOutput, QString());
  }
  // The frame format depends on LCR alone, so it is shown even without a valid divisor.
  Show(kClockInfo, UartFrameFormat(*Value[kUartLcr]));
}

void GPADC_Item::Update(Da1469xClockState& State) {
  Begin(State);
  const double Hz = Pick(Bit(R(kD9ClkPer), 0), "SYS_CLK", kD9FSysClk, "DIVN_CLK", kD9FDivnClk);
  Gate(Bit(R(kD9GpAdcCtrl), 0), Hz);
}

void LCD_Item::Update(Da1469xClockState& State) {
  Begin(State);
  const double Hz = Pick(Bit(R(kD9ClkSys), 1), "SYS_CLK", kD9FSysClk, "DIVN_CLK", kD9FDivnClk);
  Gate(Bit(R(kD9ClkSys), 0), Hz);
}

void MC_TRIG_Item::Update(Da1469xClockState& State) {
  Begin(State);
  const uint32_t Divider = ((R(kD9ClkPer) >> 8) & 0x1F) + 1;
  Show(kClockDivider, ClockNumber(Divider));
  // Shares enable bit 2 with MC_CLK but divides LP_CLK instead of PCLK: a field of 31 gives 32768
  // / 32 = 1.024 kHz.
  Show(kClockOutput, Bit(R(kD9ClkPer), 2) ? ClockKHz(F(kD9FLpClk) / Divider) : QString("Off"));
}

void MC_CLK_Item::Update(Da1469xClockState& State) {
  Begin(State);
  const uint32_t Divider = ((R(kD9ClkPer) >> 3) & 0x1F) + 1;
  Show(kClockDivider, ClockNumber(Divider));
  Gate(Bit(R(kD9ClkPer), 2), F(kD9FPclk) / Divider);
}

void USB_Item::Update(Da1469xClockState& State) {
  Begin(State);
  const bool FromHclk = Bit(R(kD9ClkCtrl), 4);
  const double Hz = Pick(FromHclk, "HCLK", kD9FHclk, "PLLSYS", kD9FPllSys);
  // HCLK is used undivided, while the PLL is halved: 96 MHz becomes 48 MHz.
  const uint32_t Divider = FromHclk ? 1 : 2;
  Show(kClockDivider, ClockNumber(Divider));
  Gate(Bit(R(kD9UsbMctrl), 0), Hz / Divider);
}

// ---- CMAC and audio

void CMAC_Item::Update(Da1469xClockState& State) {
  Begin(State);
  const double Hz = Pick(Bit(R(kD9ClkRadio), 3), "SYS_CLK", kD9FSysClk, "DIVN_CLK", kD9FDivnClk);
  const uint32_t Divider = 1u << (R(kD9ClkRadio) & 3);
  Show(kClockDivider, ClockNumber(Divider));
  Gate(Bit(R(kD9ClkRadio), 2), Hz / Divider);
}

void DPHY_Item::Update(Da1469xClockState& State) {
  Begin(State);
  // The factor 0.125 is the divider "8" given when the row is created, so the two must change
  // together; 32 MHz gives 4 MHz.
  Gate(Bit(R(kD9ClkRadio), 5), F(kD9FDivnClk) * 0.125);
}

void SRC_Item::Update(Da1469xClockState& State) {
  Begin(State);
  // The field is the divider minus one, giving 1 to 256: a field of 15 turns 32 MHz into 2 MHz.
  const uint32_t Divider = (R(kD9SrcDiv) & 0xFF) + 1;
  Show(kClockDivider, ClockNumber(Divider));
  Gate(Bit(R(kD9SrcDiv), 8), F(kD9FDivnClk) / Divider);
}

void PDM_Item::Update(Da1469xClockState& State) {
  Begin(State);
  const uint32_t Divider = (R(kD9PdmDiv) & 0xFF) + 1;
  Show(kClockDivider, ClockNumber(Divider));
  Gate(Bit(R(kD9PdmDiv), 8), F(kD9FDivnClk) / Divider);
}

void PCM_CLK_Item::Update(Da1469xClockState& State) {
  Begin(State);
  const double Hz = Pick(Bit(R(kD9PcmDiv), 13), "SYS_CLK", kD9FSysClk, "DIVN_CLK", kD9FDivnClk);
  const uint32_t Divider = (R(kD9PcmDiv) & 0xFFF) + 1;
  Show(kClockDivider, ClockNumber(Divider));
  Gate(Bit(R(kD9PcmDiv), 12), Hz / Divider);
}

void PCM_FSC_Item::Update(Da1469xClockState& State) {
  Begin(State);
  const double Hz = Pick(Bit(R(kD9PcmDiv), 13), "SYS_CLK", kD9FSysClk, "DIVN_CLK", kD9FDivnClk);
  // Only this divider comes from PCM_FDIV; the source and the enable are those of PCM_CLK, in
  // PCM_DIV. It divides the source clock, not the PCM_CLK output: 1999 at 32 MHz gives 16 kHz.
  const uint32_t Divider = (R(kD9PcmFdiv) & 0xFFFF) + 1;
  Show(kClockDivider, ClockNumber(Divider));
  Gate(Bit(R(kD9PcmDiv), 12), Hz / Divider);
}

}  // namespace Da1469xClocks

// ---- the window

void LoadDa1469xClockRegisters(Da1469xClockState& S) {
  for (uint32_t& A : S.Registers) A = 0;
  for (int I = 0; I < kDa1469xClockRegisters; ++I)
    S.Registers[I] = Da14xxxRegisterAddress(kDa1469xClockRegisterList[I].Name, kDa1469xClockRegisterList[I].Address);
}

void ReadDa1469xClockRegisters(Da1469xClockState& S) {
  // A register not read keeps its last value, marked: the rows built on it show "??".
  for (int I = 0; I < kDa1469xClockRegisters; ++I) S.Unread[I] = !ReadClockRegister(S.Registers[I], 4, &S.Values[I]);
}

void AddDa1469xClockRows(Da1469xClockState& S) {
  using namespace Da1469xClocks;
  QTreeWidget* Tree = S.Tree;
  // The group joins the tree before it is expanded, because Qt ignores setExpanded on an item that
  // is in no tree. Parents own their children, so the rows created with new need no delete here.
  auto Group = [&](QTreeWidgetItem* G, std::initializer_list<QTreeWidgetItem*> Rows) {
    AddClockGroup(Tree, G);
    for (QTreeWidgetItem* Row : Rows) G->addChild(Row);
    G->setExpanded((ZvPreferences.ClockTreeFlags & ClockGroupBit(G->text(0), kGroups)) != 0);
  };
  Group(new ClockTreeItem("Primary clocks"),
        {new RC32K_Item("RC32K"), new RCX_Item("RCX"), new XTAL32K_Item("XTAL32K"),
         new PLL_SYS_Item("PLL_SYS", "XTAL32M"), new RC32M_Item("RC32M"), new XTAL32M_Item("XTAL32M"),
         new LP_CLK_Item("LP_CLK"), new SYS_CLK_Item("SYS_CLK"), new DIVN_CLK_Item("DIVN_CLK", "SYS_CLK")});
  // The head of this group is itself a row, as CPU_Item shows the frozen peripherals on the group
  // line.
  Group(new CPU_Item("CPU"),
        {new HCLK_Item("HCLK", "SYS_CLK"), new PCLK_Item("PCLK", "HCLK"), new OTP_Item("OTP", "HCLK", "1"),
         new AES_Item("AES", "HCLK", "1"), new TRNG_Item("TRNG", "HCLK", "1"), new SNC_Item("SNC", "PCLK"),
         new RTC_Item("RTC", "LP_CLK"), new QSPI1_Item("QSPI1", "SYS_CLK"), new QSPI2_Item("QSPI2", "SYS_CLK"),
         new WDOG_Item("WDOG", nullptr, "320"), new TIMER_Item(S, 1), new TIMER_Item(S, 2),
         new TIMER_Item(S, 3), new TIMER_Item(S, 4), new BOD_Item("BOD")});
  Group(new ClockTreeItem("Peripherals"),
        {new LRA_Item("LRA", "DIVN_CLK", "1"), new SDADC_Item("SDADC", nullptr, "1"), new SPI1_Item("SPI1"),
         new SPI2_Item("SPI2"), new I2C1_Item("I2C1"), new I2C2_Item("I2C2"), new UART_Item(S, 1),
         new UART_Item(S, 2), new UART_Item(S, 3), new GPADC_Item("GPADC", nullptr, "1"),
         new LCD_Item("LCD", nullptr, "1"), new MC_TRIG_Item("MC_TRIG", "LP_CLK"), new MC_CLK_Item("MC_CLK", "PCLK"),
         new USB_Item("USB")});
  Group(new ClockTreeItem("CMAC"), {new CMAC_Item("CMAC"), new DPHY_Item("DPHY", "DIVN_CLK", "8")});
  Group(new ClockTreeItem("Audio"), {new SRC_Item("SRC", "DIVN_CLK"), new PDM_Item("PDM", "DIVN_CLK"),
                                     new PCM_CLK_Item("PCM_CLK"), new PCM_FSC_Item("PCM_FSC")});
}

void UpdateDa1469xClockItems(QTreeWidgetItem* Item, Da1469xClockState& S) { UpdateClockItemsOf(Item, S); }

void UpdateDa1469xClockTree(Da1469xClockState& S) { UpdateClockTreeOf(S.Tree, S); }

void RefreshDa1469xClockTree(Da1469xClockState& S, int Code) {
  // Set before the update because the rows receive it there, and reset afterwards so that it holds
  // for this one pass only.
  if (Code == kPollClearChangeMarks || Code == kPollSymbolsLoaded) S.Reference = 1;
  ReadDa1469xClockRegisters(S);
  UpdateDa1469xClockTree(S);
  S.Reference = 0;
}

// Can run again on the same state: the old rows are cleared first, then come addresses, values and
// rows, as each step uses the one before. Without a form only the tree is cleared.
void BuildDa1469xClockTree(Da1469xClockState& S) {
  if (S.Form) {
    S.Form->Clear();
    S.Form->SetTitle("DA1469x Clocks");
  } else {
    S.Tree->clear();
  }
  LoadDa1469xClockRegisters(S);
  ReadDa1469xClockRegisters(S);
  AddDa1469xClockRows(S);
  // The clear-marks code makes the first pass the reference pass.
  RefreshDa1469xClockTree(S, kPollClearChangeMarks);
  // Column widths depend on the cell texts, so this waits until the refresh has filled them.
  for (int C = 0; C < 4; ++C) S.Tree->resizeColumnToContents(C);
}

namespace {
// Adapts the build to the void pointer callbacks of the shared clock tree code. The pointer must
// be the Da1469xClockState that ShowDa1469xClocks registered.
void BuildOpaque(void* State) { BuildDa1469xClockTree(*static_cast<Da1469xClockState*>(State)); }
void RefreshOpaque(void* State, int Code) {
  RefreshDa1469xClockTree(*static_cast<Da1469xClockState*>(State), Code);
}
}  // namespace

void PollDa1469xClocks(void* State, int Code) { ClockTreePoll(State, Code, RefreshOpaque, BuildOpaque); }

void Da1469xClocksKey(void* State, int Key) {
  auto* S = static_cast<Da1469xClockState*>(State);
  ClockTreeKey(S->Form, S, PollDa1469xClocks, BuildOpaque, Key);
  // After ClockTreeKey the state is compared by address only and not read, since it lives inside
  // the form that call was given.
  if (Key == 27 && OpenState == S) OpenState = nullptr;
}

void Da1469xClocksExpanded(void*, QTreeWidgetItem* Item) {
  // The bit remembered here is the one AddDa1469xClockRows reads to restore the group when the
  // tree is built again.
  if (dynamic_cast<Da1469xClocks::ClockTreeItem*>(Item)) RememberClockGroup(Item, kGroups, true);
}

void Da1469xClocksCollapsed(void*, QTreeWidgetItem* Item) {
  if (dynamic_cast<Da1469xClocks::ClockTreeItem*>(Item)) RememberClockGroup(Item, kGroups, false);
}

// Null when no clock window has been opened or the last one was left with key 27.
Da1469xClockState* OpenDa1469xClocks() { return OpenState; }

void ShowDa1469xClocks(uint32_t, uint32_t Chip) {
  ZvTreeForm* Form = CreateClockTreeForm(kClocksId, Da1469xClocksExpanded, Da1469xClocksCollapsed, Da1469xClocksKey);
  if (!Form) return;
  static_assert(sizeof(Da1469xClockState) <= kTreeUserDataSize);
  // The state is built in place in the form's user data, so it needs no separate allocation; the
  // assertion above stops the build if it outgrows that space. The braces start all values and
  // marks at zero.
  auto* S = new (Form->UserData()) Da1469xClockState{};
  S->Form = Form;
  S->Tree = Form->Tree;
  S->Chip = Chip;
  OpenState = S;
  // The form, tree and chip are filled in before this, since the poll and the build both work
  // through them.
  AddPollEntry(S, PollDa1469xClocks);
  BuildDa1469xClockTree(*S);
}

void DisplayDa1469xClocks(uint32_t Frequency) {
  const uint32_t Chip = GetDa1469xChip(false);
  // The window opens only for a chip that ClockChipServed accepts.
  if (ClockChipServed(Chip, Da1469xServed(Chip))) ShowDa1469xClocks(Frequency, Chip);
}

ZV_COMPONENT(Da1469xClockWindow, kLayerViews) { AddClockCommand(ChipFamily::Da1469x, DisplayDa1469xClocks); }
