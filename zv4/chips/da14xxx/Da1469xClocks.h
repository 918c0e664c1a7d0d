#pragma once
// The DA1469x clock tree window "DA1469x Clocks" (command "8c" on a DA1469x): the chip's
// oscillators, derived clocks and clocked blocks under five groups, each row computed from
// a snapshot of the clock-control registers. Only the DA14692 (chip 2522) is served.
//
// The window is a tree form; its state (Da1469xClockState) lives in the form's creator
// data. The rows are the classes of namespace Da1469xClocks; each recomputes itself in
// Update from the state. The tree can also be built on a plain QTreeWidget without a form
// (State.Form null), which is how the rows are checked.
//
// GUI thread only.
#include <QTreeWidget>
#include <cstdint>

#include "ClockTreeShared.h"

class ZvTreeForm;

// The registers of the window, in the order they are read.
enum Da1469xClockRegister : int {
  kD9SetFreeze, kD9ClkRc32k, kD9ClkRcx, kD9ClkXtal32k, kD9PllSysCtrl1, kD9PllSysStatus,
  kD9ClkRc32m, kD9ClkCtrl, kD9ClkAmba, kD9SysCtrl, kD9ClkCom, kD9SncCtrl, kD9ClkPer,
  kD9ClkSys, kD9SdadcCtrl, kD9SpiCtrl, kD9Spi2Ctrl, kD9I2cCon, kD9I2c2Con, kD9GpAdcCtrl,
  kD9UsbMctrl, kD9Timer1Ctrl, kD9Timer1Prescaler, kD9Timer1Reload, kD9Timer2Ctrl,
  kD9Timer2Prescaler, kD9Timer2Reload, kD9Timer3Ctrl, kD9Timer3Prescaler, kD9Timer3Reload,
  kD9Timer4Ctrl, kD9Timer4Prescaler, kD9Timer4Reload, kD9ClkRtcdiv, kD9BodCtrl,
  kD9Uart1Rbr, kD9Uart1Ier, kD9Uart1Lcr, kD9Uart1Mcr, kD9Uart1Dlf, kD9Uart1Usr,
  kD9Uart2Rbr, kD9Uart2Ier, kD9Uart2Lcr, kD9Uart2Mcr, kD9Uart2Dlf, kD9Uart2Usr,
  kD9Uart3Rbr, kD9Uart3Ier, kD9Uart3Lcr, kD9Uart3Mcr, kD9Uart3Dlf, kD9Uart3Usr,
  kD9ClkRadio, kD9SrcDiv, kD9PdmDiv, kD9PcmDiv, kD9PcmFdiv, kDa1469xClockRegisters
};
static_assert(kDa1469xClockRegisters == 58);

struct Da1469xClockRegisterDef {
  const char* Name;  // as the program spells it ("_A_" + Name moves it)
  uint32_t Address;  // built in
};
extern const Da1469xClockRegisterDef kDa1469xClockRegisterList[kDa1469xClockRegisters];

// Frequencies that rows store for later rows, in Hz.
enum Da1469xFrequency : int {
  kD9FRc32k, kD9FRcx, kD9FXtal32k, kD9FPllSys, kD9FRc32m, kD9FXtal32m, kD9FLpClk,
  kD9FSysClk, kD9FDivnClk, kD9FHclk, kD9FPclk, kDa1469xFrequencies
};

struct Da1469xClockState {
  ZvTreeForm* Form;   // null for a tree without a window
  QTreeWidget* Tree;
  uint32_t Chip;
  uint8_t Reference;  // set while a refresh for poll code 1 or 3 runs
  uint32_t Registers[kDa1469xClockRegisters];
  uint32_t Values[kDa1469xClockRegisters];
  bool Unread[kDa1469xClockRegisters];  // the last refresh could not read the register
  mutable bool UsedUnread;                    // the row being updated looked at one of those
  double Frequencies[kDa1469xFrequencies];
};

namespace Da1469xClocks {
using ClockTreeItem = ClockTreeItemOf<Da1469xClockState>;
}

// "8c" on a DA1469x: the window for chip 2522, else "This command is not available on
// %u.\n". The frequency argument has no effect here.
void DisplayDa1469xClocks(uint32_t Frequency);
void ShowDa1469xClocks(uint32_t Frequency, uint32_t Chip);

void BuildDa1469xClockTree(Da1469xClockState& S);
// The rows and groups of the tree (without reading or updating).
void AddDa1469xClockRows(Da1469xClockState& S);
void LoadDa1469xClockRegisters(Da1469xClockState& S);
void ReadDa1469xClockRegisters(Da1469xClockState& S);
void RefreshDa1469xClockTree(Da1469xClockState& S, int Code);
// Updates every row from the snapshot as it stands (the walk of a refresh).
void UpdateDa1469xClockTree(Da1469xClockState& S);
void UpdateDa1469xClockItems(QTreeWidgetItem* Item, Da1469xClockState& S);
void PollDa1469xClocks(void* State, int Code);
void Da1469xClocksKey(void* State, int Key);
void Da1469xClocksExpanded(void* State, QTreeWidgetItem* Item);
void Da1469xClocksCollapsed(void* State, QTreeWidgetItem* Item);

// The open window's state, or null.
Da1469xClockState* OpenDa1469xClocks();
