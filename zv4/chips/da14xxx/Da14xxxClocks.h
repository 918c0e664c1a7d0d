#pragma once
// The DA14xxx clock tree window "DA14%u Clocks" (command "8c" on a DA14195 or DA14495):
// oscillators, PLLs, divided system clocks, bus, peripheral, DIP and DSP clocks, computed
// from a snapshot of the (mostly 16-bit) clock registers and the crystal frequency, in one
// of two layouts ("Group by function", "Datasheet order"). The rows are the ClockTreeItem
// classes of Da14xxxClockRows.cpp.
//
// As in the DA1469x window, the state lives in the tree form's creator data, and a tree can
// be built on a plain QTreeWidget without a form (State.Form null). GUI thread only.
#include <QTreeWidget>
#include <cstdint>

#include "ClockTreeShared.h"

class ZvTreeForm;

// The registers of the window, in list order; the two SysTick words follow in Values.
enum Da14xxxClockRegister : int {
  kD4SetFreeze, kD4ClkRc, kD4ClkRc32k, kD4ClkXtal, kD4ClkXtal32k, kD4ClkXtal2, kD4ClkCtrl,
  kD4ClkPllCtrl, kD4ClkAmba, kD4SysCtrl, kD4ClkAux, kD4ClkAux2, kD4TimerCtrl, kD4PadCtrl2,
  kD4ClkPer, kD4ClkPer80, kD4PmuCtrl, kD4UlpCtrl, kD4BodCtrl, kD4SpiCtrl, kD4ClkDsp,
  kD4Pcm1Ctrl, kD4Pcm2Ctrl, kD4ClkSpdifRx, kD4ClkPdm, kD4PllSysCtrl1, kD4PllSysCtrl2,
  kD4PllSysStatus, kD4PllUsbCtrl1, kD4PllUsbCtrl2, kD4PllUsbStatus, kD4PllCodecCtrl1,
  kD4PllCodecCtrl2, kD4PllCodecStatus, kD4ClkPcm, kD4ClkPcm2, kD4ClkSpdifTx, kD4Apu,
  kD4ClkSrc, kD4Uart1Rbr, kD4Uart1Ier, kD4Uart1Lcr, kD4Uart1Mcr, kD4Uart1Dlf, kD4Uart1Usr,
  kD4Uart2Rbr, kD4Uart2Ier, kD4Uart2Lcr, kD4Uart2Mcr, kD4Uart2Dlf, kD4Uart2Usr,
  kDa14xxxClockRegisters,
  kD4SystCsr = kDa14xxxClockRegisters, kD4SystRvr, kDa14xxxClockValues
};
static_assert(kDa14xxxClockRegisters == 51);

struct Da14xxxClockRegisterDef {
  const char* Name;       // on the DA14195
  const char* Name495;    // on the DA14495 when it differs
  uint32_t Address195;    // 0: the DA14195 has no such register
  uint32_t Address495;
  uint8_t Width;          // 2 or 4; 0: read by the UART rows only
};
extern const Da14xxxClockRegisterDef kDa14xxxClockRegisterList[kDa14xxxClockRegisters];
constexpr uint32_t kSystCsr = 0xE000E010, kSystRvr = 0xE000E014;

// Frequencies that rows store, in Hz.
enum Da14xxxFrequency : int {
  kD4FRc16, kD4FRc32k, kD4FXtal, kD4FXtal32, kD4FSysClk, kD4FPllSys, kD4FPllUsb,
  kD4FPllCodec, kD4FBxtal, kD4FDiv1, kD4FDiv1x, kD4FDiv2, kD4FDiv2x, kD4FDivm, kD4FDivn,
  kD4FDivnx, kD4FAhb, kD4FApb, kD4FQspi, kD4FSysTick, kD4FRtc, kD4FPer, kD4FPer80,
  kD4FSpi, kD4FCtKbd, kD4FKeyb, kD4FCt, kD4FUle, kD4FBod, kD4FDip, kD4FSymbol, kD4FClk100,
  kD4FOwi, kD4FMemDsp, kD4FDsp, kD4FMain, kD4FPcmSpdif, kD4FPcm1, kD4FPcm2, kD4FPcm1Fsc,
  kD4FPcm2Fsc, kD4FSpdifTx, kD4FSpdifRx, kD4FPdm, kD4FSrc, kDa14xxxFrequencies
};

struct Da14xxxClockState {
  ZvTreeForm* Form;  // null for a tree without a window
  QTreeWidget* Tree;
  uint32_t Chip;     // 195 or 495
  double Crystal;    // Hz, fixed when the window is made
  uint8_t Reference;
  uint32_t Registers[kDa14xxxClockRegisters];
  uint32_t Values[kDa14xxxClockValues];
  bool Unread[kDa14xxxClockValues];  // the last refresh could not read the register
  mutable bool UsedUnread;                 // the row being updated looked at one of those
  double Frequencies[kDa14xxxFrequencies];
  bool XtalPresent;
  uint32_t QspiDivider;
  UartReadState Uart[2];
};

using ClockTreeItem = ClockTreeItemOf<Da14xxxClockState>;

// "8c" on a DA14xxx: the window for 195 and 495 (Frequency: the crystal in Hz, 0 to take
// it from the chip), else "This command is not available on %u.\n".
void DisplayDa14xxxClocks(uint32_t Frequency);
void ShowDa14xxxClocks(uint32_t Frequency, uint32_t Chip);
// The crystal: Frequency when non-zero, else 26 MHz or 20.736 MHz as the chip's word says
// (not known, NaN, when that word could not be read).
double Da14xxxCrystal(uint32_t Frequency, uint32_t Chip);

void BuildDa14xxxClockTree(Da14xxxClockState& S);
// The groups and rows of the layout that ClockTreeFlags chooses (without reading).
void AddDa14xxxClockRows(Da14xxxClockState& S);
void LoadDa14xxxClockRegisters(Da14xxxClockState& S);
void ReadDa14xxxClockRegisters(Da14xxxClockState& S);
void RefreshDa14xxxClockTree(Da14xxxClockState& S, int Code);
void UpdateDa14xxxClockTree(Da14xxxClockState& S);
void UpdateDa14xxxClockItems(QTreeWidgetItem* Item, Da14xxxClockState& S);
void PollDa14xxxClocks(void* State, int Code);
void Da14xxxClocksKey(void* State, int Key);
void Da14xxxClocksExpanded(void* State, QTreeWidgetItem* Item);
void Da14xxxClocksCollapsed(void* State, QTreeWidgetItem* Item);
void Da14xxxClocksAction(void* State, int Index);
// True when ClockTreeFlags chooses "Datasheet order".
bool Da14xxxDatasheetOrder();

// A row of the window by its column-0 name ("RC16", "CRYPTO_HCLK", "CPU", "Peripherals",
// ...), for the chip; null for a name the chip does not have.
ClockTreeItem* NewDa14xxxClockRow(const char* Name, uint32_t Chip);

Da14xxxClockState* OpenDa14xxxClocks();
