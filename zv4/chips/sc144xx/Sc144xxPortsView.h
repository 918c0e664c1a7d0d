#pragma once
// "8r" on a CR16C/CR16C+ SC144xx part: a text view of every I/O pin's function, direction
// and pull, pad setting and level, refreshed on every poll with changed levels marked.
// Three layouts: a pin table (110, 111 and 450; the SC14452 with its own columns) and a
// fixed decoder for the other CR16C+ parts. The lines are pure functions of the registers
// read; the view only reads the target. GUI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "Sc144xxViewSupport.h"

// The layout of a chip: 0 none, else the pin-table or fixed-decoder layout.
enum class Sc144xxPortLayout { None, Table110, Table450, Table452, Fixed };
Sc144xxPortLayout Sc144xxPortLayoutOf(uint32_t Chip);

// The registers of one refresh: by address, as the layout reads them.
struct Sc144xxPortRegs {
  uint32_t Chip;
  uint16_t Data[4];     // the ports' data registers
  uint16_t Mode[57];    // pin-table layouts: each row's mode register (0 without one)
  uint16_t Dir[4];      // fixed decoder: direction registers
  uint16_t Select[4];   // fixed decoder: select registers
  uint16_t Pad;         // fixed decoder: 0xFF481E (0 on the chips without it)
  Sc144xxUnread Unread;  // the registers this refresh could not read (shown "??")
};
Sc144xxPortRegs ReadSc144xxPortRegs(uint32_t Chip);
// The lines of one refresh; Levels (one per port) keep the reference levels and the
// sticky change marks, taken anew on a full refresh (a port whose data could not be read
// keeps its reference and marks no change).
std::vector<std::string> Sc144xxPortLines(const Sc144xxPortRegs& R, Sc144xxPortLevels Levels[4], bool Full);

// The function names of the pin-table layouts by code and pin ("<unknown>" for none).
std::string Sc144xxPinFunction(char Table, uint32_t Code, unsigned Port, unsigned Pin);

void DisplaySc144xxPorts();
