#pragma once
// The I/O pins of the DA1469x 2522 and the DA14195/DA14495 as the ports windows show
// them: the pin layout of each chip, the function (PID) tables, and the rows' texts and
// colours from the pin registers, with the level change marks. Qt-free; the windows are
// Da14xxxPortsWindow.h. GUI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "Da14xxxRegisterAccess.h"

// Pin mode register fields.
constexpr uint32_t kPinPidMask = 0x3F, kPinModeShift = 8, kPinModeMask = 0x300, kPinOpenDrain = 0x400;

// The multiplexing registers the DA14xxx rows read at each refresh.
constexpr uint32_t kDa14xxxClkAmba = 0x40100000;     // bit 11: QSPI2 clock
constexpr uint32_t kDa14xxxRadioDiag = 0x40102006;   // bits 1..0
constexpr uint32_t kDa14xxxQspi2Ctrl = 0x6600003C;   // bit 0
constexpr uint32_t kDa14xxxDspJtag = 0x401030E0;     // bits 2..0

struct IoPort {
  uint32_t Data = 0, Set = 0, Reset = 0;
  uint32_t Current = 0, Reference = 0, Changed = 0;
  bool Read = false;  // whether the last refresh read the data register
};

struct IoPin {
  uint32_t ModeRegister = 0;  // 0: the pin has none
  uint32_t Value = 0, Previous = 0;
  uint8_t Port = 0, Pin = 0;
  std::vector<uint8_t> Allowed;  // per PID of the family's table
  // What the row shows as not read ("??"): the mode register (function and mode), the
  // function alone (a multiplexing register not read), the level (the port's data).
  bool ModeNotRead = false, FunctionNotRead = false, LevelNotRead = false;
};

// A cell of a row as a refresh leaves it: Set false leaves it as it is.
struct IoCell {
  bool Set = false;
  std::string Text;
  bool Red = false;
};
struct IoRowUpdate {
  IoCell Pid, Mode, Level;
};

class IoPortsModel {
 public:
  // Da1469x: the DA1469x 2522; else the DA14xxx of that chip number (195 or 495).
  IoPortsModel(bool Da1469x, uint32_t Chip);
  bool Da1469x() const { return Is1469x; }
  uint32_t Chip() const { return ChipNumber; }
  uint32_t WidthBits() const { return Is1469x ? 32 : 16; }
  const std::vector<const char*>& PidTable() const;
  std::string RowName(size_t Index) const;  // "P%u[%u]"

  // Refresh(Code) of the window: reads the registers through Read and returns every row's
  // cells (one per pin, in Pins order). A cell whose register could not be read shows "??"
  // (a pin's function and mode without its mode register, the function of a pin the
  // multiplexing registers not read may take, the level without the port's data), and a
  // level not read marks no change.
  std::vector<IoRowUpdate> Refresh(int Code, const RegisterReader& Read);
  // The function shown for a pin (the multiplexing rules of the DA14xxx first).
  std::string FunctionName(const IoPin& Pin) const;

  // The changes a window makes on a pin: one read and one write of its mode register (no
  // write when the read failed), or one write of the port's Set or Reset register.
  void SetPid(size_t Index, uint32_t Pid, const RegisterReader& Read, const RegisterWriter& Write);
  void SetMode(size_t Index, uint32_t Mode, const RegisterReader& Read, const RegisterWriter& Write);
  void SetOpenDrain(size_t Index, bool On, const RegisterReader& Read, const RegisterWriter& Write);
  void Drive(size_t Index, bool High, const RegisterWriter& Write);

  std::vector<IoPin> Pins;
  std::vector<IoPort> Ports;
  uint32_t ClkAmba = 0, RadioDiag = 0, Qspi2Ctrl = 0, DspJtag = 0;

 private:
  void ChangeMode(size_t Index, uint32_t Mask, uint32_t Bits, const RegisterReader& Read, const RegisterWriter& Write);
  bool Is1469x;
  uint32_t ChipNumber;
};
