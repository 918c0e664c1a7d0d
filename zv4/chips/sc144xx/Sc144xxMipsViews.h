#pragma once
// The clocks and ports views of the MIPS parts 453 and 463 ("8c" and "8r" on such a
// part): the clock tree of the system and the DSP-side domain with the freeze register,
// and the pin functions, directions, drive strengths and levels of all ports. Both read
// the register block at 0xBFE0xxxx through EJTAG and write nothing. The lines are pure
// functions of a register snapshot. GUI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "Sc144xxViewSupport.h"

// The registers the clocks view reads.
struct Sc14xxxMipsClockRegs {
  uint16_t Freeze;    // 0xBFE02400
  uint16_t Osc1E;     // 0xBFE0201E
  uint16_t Osc18;     // 0xBFE02018
  uint16_t SysPll;    // 0xBFE02010
  uint16_t SysDiv;    // 0xBFE02012
  uint16_t DspPll;    // 0xBFE01C14
  uint16_t DspDiv;    // 0xBFE01C16
  uint16_t SysBus;    // 0xBFE02000
  uint16_t DspBus;    // 0xBFE01C00
  uint16_t SysPer0C;  // 0xBFE0200C
  uint16_t SysPer0E;  // 0xBFE0200E
  uint16_t DspPer10;  // 0xBFE01C10
  uint16_t DspPer12;  // 0xBFE01C12
  uint16_t DspSel;    // 0xBFE01C0E
  uint16_t Gate;      // 0xBFE02022
  uint16_t I2c;       // 0xBFE02026
  uint16_t Pixel;     // 0xBFE0202A
  uint16_t Dsp1;      // 0xBFE01C08
  uint16_t Dsp2;      // 0xBFE01C0A
  Sc144xxUnread Unread;  // the registers the refresh could not read (lines that need them show "??")
};
Sc14xxxMipsClockRegs ReadSc14xxxMipsClockRegs();
std::vector<std::string> Sc14xxxMipsClockLines(const Sc14xxxMipsClockRegs& R, double Crystal);

// The registers the ports view reads.
constexpr unsigned kSc14xxxMipsPorts = 8;
struct Sc14xxxMipsPortRegs {
  uint16_t Data[kSc14xxxMipsPorts];
  uint16_t Dir[kSc14xxxMipsPorts][2];  // +6 pins 0..7, +8 pins 8..15
  uint16_t Sel[kSc14xxxMipsPorts][3];  // A, B, C at +0xA, +0xC, +0xE
  uint16_t Pad1E, Pad20, Pad22;        // 0xBFE0501E, 0xBFE05020, 0xBFE05022
  Sc144xxUnread Unread;                // the registers the refresh could not read (shown "??")
};
Sc14xxxMipsPortRegs ReadSc14xxxMipsPortRegs();
// The lines of one refresh; Levels (one per port) keep the reference levels and the
// sticky change marks, taken anew on a full refresh.
std::vector<std::string> Sc14xxxMipsPortLines(const Sc14xxxMipsPortRegs& R, Sc144xxPortLevels Levels[kSc14xxxMipsPorts],
                                              bool Full);

// "8c" (Crystal in Hz; 0: the setting Debug/XtalFreq) and "8r" on a MIPS part.
void DisplaySc144xxMipsClocks(uint32_t Crystal);
void DisplaySc144xxMipsPorts();
