#pragma once
// The 256 Xtensa special registers by number: name, short name (at most 4 characters),
// description and the option that brings the register. Reserved numbers read "RES_xx",
// "Rxx", "Reserved", "N/A". Shared by the disassembler (RSR/WSR/XSR operands) and the
// Xtensa module (register window, register help, register views, writes by name).
#include <cstdint>

struct XtensaSpecialReg {
  const char* Name;
  const char* ShortName;
  const char* Description;
  const char* Option;
};

// Row Number (0..255).
const XtensaSpecialReg& XtensaSpecialRegTable(uint32_t Number);
// The name in lower case ("ps", "res_0e"); a static buffer per number.
const char* XtensaSpecialRegLower(uint32_t Number);
// The first row whose Name equals Name without regard to case; -1 when none.
int FindXtensaSpecialReg(const char* Name);
