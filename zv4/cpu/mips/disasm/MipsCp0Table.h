#pragma once
// The CP0 registers of a MIPS32 Release 2 core (M14K): names and one-line summaries by
// register and select, and the bit fields of the registers the CP0 tree opens. Plain data
// for the disassembler (register names of mfc0/mtc0), the CP0 tree and the register help.
#include <cstdint>

struct MipsCp0Row {
  uint8_t Reg;  // 0xFF ends the table
  uint8_t Sel;
  const char* Name;
  const char* Description;
};
// 100 rows, then the end row.
extern const MipsCp0Row MipsCp0Table[];
constexpr int kMipsCp0Rows = 100;

struct Cp0FieldRow {
  uint8_t Msb;
  uint8_t Lsb;
  const char* Name;  // null ends the table; "" marks reserved bits
  const char* Description;
};

// The row of Reg:Sel, null when the table has none.
const MipsCp0Row* FindMipsCp0(uint32_t Reg, uint32_t Sel);
// The field table of Reg:Sel (ended by a null Name), null when the register has none.
const Cp0FieldRow* MipsCp0Fields(uint32_t Reg, uint32_t Sel);

// Cause.ExcCode names: {short name, description} by code 0..31.
struct ExcCodeName {
  const char* Short;
  const char* Description;
};
extern const ExcCodeName ExcCodeNames[32];
