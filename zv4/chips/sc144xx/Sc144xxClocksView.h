#pragma once
// "8c" on a CR16C/CR16C+ SC144xx part: a text view that recomputes the part's clock tree
// from its clock registers on every refresh (crystal, PLLs, system, bus and memory clocks,
// peripheral clocks and baud rates, the freeze register, the cache and trace set-up and,
// with an external bus, the chip selects). Two layouts: the standard one (chips in P and
// 450) and the SC14452's. The lines are pure functions of a register snapshot; the view
// only reads the target. GUI thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Sc144xxViewSupport.h"

// Whether the program reserves exactly Start..End (a symbol there of that size).
using Sc144xxRangeCheck = std::function<bool(uint32_t Start, uint32_t End)>;
bool IsSymbolRangeExact(uint32_t Start, uint32_t End);

// The registers of the standard view (0 where the chip has none).
struct Sc144xxClockSnapshot {
  uint32_t Chip;
  uint16_t R18, R10, R12, R14, R16, R1A, R6004, R00, R06, R20, R02, R04, R0C, R0E;
  uint16_t Spi1, Uart1, Spi2, Access1, Access2, R481C, Freeze;
  bool HasUart2;  // the program defines UART2_CTRL_REG
  uint16_t Uart2;
  uint32_t CsBase[5];   // 0xFF0014 + 4 n
  uint16_t CsSize[9];   // 0xFF0054 + 2 n (chip selects 0..4, then the timing sets' controls)
  uint32_t Timing[3];   // 0xFF0094 + 4 n
  uint16_t Page;        // 0xFF00A4
  uint16_t R5006[5];    // 0xFF5006 .. 0xFF500E
  uint16_t Cache[5];    // 0xFF5010 .. 0xFF5018: control, length 0, start 0, length 1, start 1
  uint16_t Trace[6];    // 0xFF5020 .. 0xFF502A
  uint32_t Uart2At;     // where UART2 was read
  Sc144xxUnread Unread;  // the registers this refresh could not read (lines that need them show "??")
};
Sc144xxClockSnapshot ReadSc144xxClockSnapshot(uint32_t Chip, bool HasUart2, uint32_t Uart2Address);
std::vector<std::string> Sc144xxClockLines(const Sc144xxClockSnapshot& S, double Crystal,
                                           const Sc144xxRangeCheck& Reserved);

// The registers of the SC14452 view, by address (0xFF4000 .. 0xFF404A, the SPI controls,
// 0xFF5006 .. 0xFF500E and the external bus).
struct Sc14452ClockSnapshot {
  uint16_t R[0x26];     // 0xFF4000 + 2 i
  uint16_t Spi1, Spi2;  // 0xFF4940, 0xFF4950
  uint16_t R5006[5];
  uint32_t CsBase[5];
  uint16_t CsSize[9];
  uint32_t Timing[3];
  uint16_t Page;
  Sc144xxUnread Unread;
  uint16_t At(uint32_t Address) const { return R[(Address - 0xFF4000) / 2]; }
};
Sc14452ClockSnapshot ReadSc14452ClockSnapshot();
std::vector<std::string> Sc14452ClockLines(const Sc14452ClockSnapshot& S, double Crystal,
                                           const Sc144xxRangeCheck& Reserved);

// "8c" (Crystal in Hz, 0: derived) on a CR16C/CR16C+ part.
void DisplaySc144xxClocks(uint32_t Crystal);
void ShowSc144xxClocksView(uint32_t Crystal, uint32_t Chip);
void ShowSc14452ClocksView(uint32_t Crystal, uint32_t Chip);
