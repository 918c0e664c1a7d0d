/*
 * Turns pin, port and multiplexing register values into row texts and colours, and a change to one
 * pin into a register write. The constructor fixes the pin list for the chip, and an index into
 * that list names the pin in later calls. Refresh reads through the callback it is given, keeps
 * the values in the pins and ports, and reports which cells get new text; FunctionName works on
 * those kept values. The change methods write to the target without touching the kept values, so a
 * new setting shows at the next Refresh.
 */
#include "Da14xxxPortRows.h"

#include <cstdio>
#include <utility>

namespace {

// The position is the PID. The 64 entries cover the whole six-bit field, so no value lacks a name.
const std::vector<const char*> kDa1469xPids = {
    "GPIO", "UART_RX", "UART_TX", "UART2_RX", "UART2_TX", "UART2_CTSN", "UART2_RTSN", "UART3_RX",
    "UART3_TX", "UART3_CTSN", "UART3_RTSN", "ISO_CLK", "ISO_DATA", "SPI_DI", "SPI_DO", "SPI_CLK",
    "SPI_EN", "SPI2_DI", "SPI2_DO", "SPI2_CLK", "SPI2_EN", "I2C_SCL", "I2C_SDA", "I2C2_SCL",
    "I2C2_SDA", "USB_SOF", "ADC", "USB", "PCM_DI", "PCM_DO", "PCM_FSC", "PCM_CLK",
    "PDM_DATA", "PDM_CLK", "COEX_EXT_ACT0", "COEX_SMART_ACT", "COEX_SMART_PRI", "PORT0_DCF", "PORT1_DCF", "PORT2_DCF",
    "PORT3_DCF", "PORT4_DCF", "CLOCK", "PG", "LCD", "LCD_SPI_DC", "LCD_SPI_DO", "LCD_SPI_CLK",
    "LCD_SPI_EN", "TIM_PWM", "TIM2_PWM", "TIM_1SHOT", "TIM2_1SHOT", "TIM3_PWM", "TIM4_PWM", "RES55",
    "CMAC_DIAG0", "CMAC_DIAG1", "CMAC_DIAG2", "CMAC_DIAGX", "RES60", "RES61", "RES62", "RES63",
};

// The position is the PID. The names end at 60 while the field reaches 63, so 61 to 63 are shown
// as hex. An entry inserted or removed would shift the names after it away from the PID numbers
// used in the constructor.
const std::vector<const char*> kDa14xxxPids = {
    "Port", "UART1_RX", "UART1_TX", "UART1_IRDA_RX", "UART1_IRDA_TX", "UART1_CTSN", "UART1_RTSN", "UART2_RX",
    "UART2_TX", "UART2_IRDA_RX", "UART2_IRDA_TX", "UART2_CTSN", "UART2_RTSN", "PCM1_DI", "PCM1_DO", "PCM1_FSC",
    "PCM1_CLK", "PCM2_DI", "PCM2_DO", "PCM2_FSC", "PCM2_CLK", "SPI_DI", "SPI_DO", "SPI_CLK",
    "SPI_EN", "I2C_SCL", "I2C_SDA", "PDM_D1", "PDM_D2", "PDM_D3", "PDM_CLK", "TMR0_PWM0",
    "TMR0_PWM1", "TMR2_PWM1", "TMR2_PWM2", "TMR2_PWM3", "DSP_GPIO0", "DSP_GPIO1", "DSP_GPIO2", "DSP_GPIO3",
    "DSP_GPIO4", "SPDIF_OUT", "USB_SOF", "DJOWI", "DIAG1", "DIAG2", "DIAG3", "DIAG4",
    "BXTAL", "SPDIF_IND", "SPDIF_INA", "ADC", "CLK100_EXT", "XTAL32K_OUT", "XTAL32K_IN", "TMR2_PWM4",
    "SPI2_DI", "SPI2_DO", "SPI2_CLK", "SPI2_EN", "CT_TRIGGER",
};

constexpr uint32_t kPidBxtal = 48;

// Indexed by pin number: 13 names for P1[0] to P1[12], and in the next table 12 names for P2[0] to
// P2[11]. The pin limits in FunctionName depend on these lengths.
const char* const kRadioPort1[] = {"RX_SOFT", "RADIO_EN", "RX_CLOCK", "RX_DATA0", "RX_DATA1", "RX_DATA2", "RX_DATA3",
                                   "RX_DATA4", "RX_DATA5", "RX_EN", "RX_MOD0", "RX_MOD1", "RX_MOD2"};
const char* const kRadioPort2[] = {"TX_DATA0", "TX_DATA1", "TX_DATA2", "TX_DATA3", "TX_DATA4", "TX_DATA5",
                                   "TX_DATA_EN", "TX_EN", "TX_MOD0", "TX_MOD1", "TX_MOD2", "TX_SYMBOL_CLK"};
const char* const kDspJtag[] = {"DSP_JTDO", "DSP_TRST", "DSP_TMS", "DSP_TDI", "DSP_TCK"};
const char* const kQspi2[] = {"QSPI2_IO0", "QSPI2_SCK", "QSPI2_IO3", "QSPI2_CS", "QSPI2_IO1", "QSPI2_IO2"};
const char* const kModes[] = {"in", "in+up", "in+down", "out"};

std::string Hex(uint32_t Value) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "0x%X", Value);
  return Text;
}

}  // namespace

IoPortsModel::IoPortsModel(bool Da1469x, uint32_t Chip) : Is1469x(Da1469x), ChipNumber(Chip) {
  struct Layout {
    uint32_t Data, Set, Reset, Pins, ModeBase, Step, ModePins;
  };
  std::vector<Layout> Layouts;
  if (Is1469x) {
    Layouts = {{0x50020A00, 0x50020A08, 0x50020A10, 32, 0x50020A18, 4, 32},
               {0x50020A04, 0x50020A0C, 0x50020A14, 23, 0x50020A98, 4, 23}};
  } else {
    // Port 0 has 16 pins but 15 mode registers, so P0[15] gets none and its mode cell shows "-".
    Layouts = {{0x40103000, 0x40103002, 0x40103004, 16, 0x40103006, 2, 15},
               {0x40103030, 0x40103032, 0x40103034, Chip == 495 ? 13u : 9u, 0x40103036, 2, Chip == 495 ? 13u : 9u},
               {0x40103060, 0x40103062, 0x40103064, 12, 0x40103066, 2, 12}};
  }
  const size_t PidCount = PidTable().size();
  for (size_t p = 0; p < Layouts.size(); ++p) {
    const Layout& L = Layouts[p];
    Ports.push_back({L.Data, L.Set, L.Reset});
    for (uint32_t n = 0; n < L.Pins; ++n) {
      IoPin Pin;
      Pin.Port = uint8_t(p);
      Pin.Pin = uint8_t(n);
      // Mode registers lie one Step apart: P1[3] of a DA14xxx is at 0x40103036 + 2 * 3 =
      // 0x4010303C.
      Pin.ModeRegister = n < L.ModePins ? L.ModeBase + L.Step * n : 0;
      // Allowed only steers the colour: a PID that is not allowed on the pin still shows its name,
      // in red.
      Pin.Allowed.assign(PidCount, 1);
      if (!Is1469x) {
        // Functions tied to certain pins of port 0.
        auto Only = [&](uint32_t Pid, std::initializer_list<uint32_t> On) {
          // The entry is overwritten on whichever pin is being built, so a PID passed here stays
          // allowed on the listed pins of port 0 alone: 48 keeps 1 on P0[11] and gets 0 on P1[11].
          bool Here = false;
          for (uint32_t Where : On) Here |= p == 0 && n == Where;
          Pin.Allowed[Pid] = Here;
        };
        Only(kPidBxtal, {11});
        Only(50, {12});
        Only(51, {13, 14});
        if (Chip == 495) {
          Only(53, {6, 7});
          Only(54, {6, 7});
        }
      }
      Pins.push_back(Pin);
    }
  }
}

const std::vector<const char*>& IoPortsModel::PidTable() const { return Is1469x ? kDa1469xPids : kDa14xxxPids; }

std::string IoPortsModel::RowName(size_t Index) const {
  char Text[16];
  std::snprintf(Text, sizeof Text, "P%u[%u]", unsigned(Pins[Index].Port), unsigned(Pins[Index].Pin));
  return Text;
}

// The first match wins: RadioDiag, then DspJtag, then QSPI2, and the pin's own PID last. On a
// DA1469x the PID alone decides.
std::string IoPortsModel::FunctionName(const IoPin& P) const {
  if (!Is1469x) {
    if (RadioDiag & 3) {
      if (P.Port == 1 && P.Pin <= 12) return kRadioPort1[P.Pin];
      if (P.Port == 2 && P.Pin <= 11) return kRadioPort2[P.Pin];
    }
    const uint32_t Select = DspJtag & 7;
    if (Select >= 1 && Select <= 4) {
      // Selections 1 and 2 take port 1, 3 and 4 port 2; odd ones start at pin 0, even ones at pin
      // 7. With selection 2, P1[8] gives index 8 - 7 = 1, DSP_TRST.
      const uint32_t Port = Select <= 2 ? 1 : 2;
      const uint32_t First = Select % 2 ? 0 : 7;
      if (P.Port == Port && P.Pin >= First && P.Pin < First + 5) return kDspJtag[P.Pin - First];
    }
    if (P.Port == 1 && P.Pin <= 5 && (ClkAmba & 0x800) && (Qspi2Ctrl & 1)) return kQspi2[P.Pin];
  }
  const uint32_t Pid = P.Value & kPinPidMask;
  return Pid < PidTable().size() ? PidTable()[Pid] : Hex(Pid);
}

// Port data is read before the rows are built, so the pins of one port are judged on the same
// sample. Code 1 fills every cell and, for each port that was read, takes a new reference and
// drops the change marks.
std::vector<IoRowUpdate> IoPortsModel::Refresh(int Code, const RegisterReader& Read) {
  // The multiplexing registers, each read on its own: one not read leaves the functions of
  // the pins it may take over (ports 1 and 2) unknown.
  bool MuxRead = true;
  if (!Is1469x)
    for (auto [Address, Value] : {std::pair{kDa14xxxClkAmba, &ClkAmba}, std::pair{kDa14xxxRadioDiag, &RadioDiag},
                                  std::pair{kDa14xxxQspi2Ctrl, &Qspi2Ctrl}, std::pair{kDa14xxxDspJtag, &DspJtag}})
      if (!Read(Address, Value)) MuxRead = false;
  for (IoPort& Port : Ports) Port.Read = Read(Port.Data, &Port.Current);
  if (Code == 1)
    for (IoPort& Port : Ports) {
      if (!Port.Read) continue;  // no reference is taken from data not read
      Port.Reference = Port.Current;
      Port.Changed = 0;
    }
  std::vector<IoRowUpdate> Rows;
  for (IoPin& P : Pins) {
    IoRowUpdate U;
    const bool ModeNotRead = P.ModeRegister && !Read(P.ModeRegister, &P.Value);
    const bool FunctionNotRead = ModeNotRead || (!MuxRead && P.Port != 0);
    // Comparing the not-read flags as well repaints the cells when a read begins to fail or works
    // again, even if the register value is the same.
    if (P.Value != P.Previous || Code == 1 || ModeNotRead != P.ModeNotRead || FunctionNotRead != P.FunctionNotRead) {
      const uint32_t Pid = P.Value & kPinPidMask;
      if (FunctionNotRead)
        U.Pid = {true, "??", false};
      else
        U.Pid = {true, FunctionName(P), !(Pid < P.Allowed.size() && P.Allowed[Pid])};
      if (!P.ModeRegister) {
        U.Mode = {true, "-", false};
      } else if (ModeNotRead) {
        U.Mode = {true, "??", false};
      } else {
        const uint32_t Mode = (P.Value & kPinModeMask) >> kPinModeShift;
        // A value of 0x0130 on P0[11] is PID 48 with mode 1, so "in+up" is shown in red; mode 0
        // would not be.
        const bool Red = !Is1469x && P.Port == 0 && P.Pin == 11 && Pid == kPidBxtal && Mode != 0;
        U.Mode = {true, std::string(P.Value & kPinOpenDrain ? "OD+" : "") + kModes[Mode], Red};
      }
    }
    P.ModeNotRead = ModeNotRead;
    P.FunctionNotRead = FunctionNotRead;
    if (!ModeNotRead) P.Previous = P.Value;
    IoPort& Port = Ports[P.Port];
    const uint32_t Bit = 1u << P.Pin;
    if (!Port.Read) {
      // A level not read is shown as such, and marks no change.
      if (!P.LevelNotRead || Code == 1) U.Level = {true, "??", false};
      P.LevelNotRead = true;
      Rows.push_back(U);
      continue;
    }
    const bool Again = P.LevelNotRead;
    P.LevelNotRead = false;
    const bool Level = Port.Current & Bit;
    // Changed makes the mark stick. With a reference of 0, reading 4 shows a red "H" on pin 2, and
    // reading 0 afterwards shows a red "L" until Code 1 clears the mark.
    if ((Port.Current ^ Port.Reference) & Bit || Port.Changed & Bit) {
      Port.Changed |= Bit;
      U.Level = {true, Level ? "H" : "L", true};
    } else if (Code == 1 || Again) {
      U.Level = {true, Level ? "H" : "L", false};
    }
    Rows.push_back(U);
  }
  return Rows;
}

// Only bits inside Mask change: with 0x0203 read and mode 3 asked for, 0x0303 is written. An index
// past the pin list throws from at(), and a pin without a mode register causes no access.
void IoPortsModel::ChangeMode(size_t Index, uint32_t Mask, uint32_t Bits, const RegisterReader& Read,
                              const RegisterWriter& Write) {
  const uint32_t Register = Pins.at(Index).ModeRegister;
  if (!Register) return;
  // The other fields keep what was read of them: a register that could not be read is not
  // written.
  uint32_t Value = 0;
  if (!Read(Register, &Value)) return;
  Write(Register, (Value & ~Mask) | (Bits & Mask));
}

void IoPortsModel::SetPid(size_t Index, uint32_t Pid, const RegisterReader& Read, const RegisterWriter& Write) {
  ChangeMode(Index, kPinPidMask, Pid, Read, Write);
}

void IoPortsModel::SetMode(size_t Index, uint32_t Mode, const RegisterReader& Read, const RegisterWriter& Write) {
  ChangeMode(Index, kPinModeMask, Mode << kPinModeShift, Read, Write);
}

void IoPortsModel::SetOpenDrain(size_t Index, bool On, const RegisterReader& Read, const RegisterWriter& Write) {
  ChangeMode(Index, kPinOpenDrain, On ? kPinOpenDrain : 0, Read, Write);
}

// The mask holds this pin's bit alone, 0x20 for P1[5], so no read is needed first. The pin's mode
// is not consulted.
void IoPortsModel::Drive(size_t Index, bool High, const RegisterWriter& Write) {
  const IoPin& P = Pins.at(Index);
  const IoPort& Port = Ports[P.Port];
  Write(High ? Port.Set : Port.Reset, 1u << P.Pin);
}
