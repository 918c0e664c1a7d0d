#pragma once
// A JTAG test access port: the IEEE 1149.1 state machine with an instruction register,
// the IDCODE and BYPASS registers, and plain data registers for every other instruction.
#include <cstdint>
#include <deque>
#include <map>

namespace pvsim {

class JtagTap {
 public:
  enum State : uint8_t {
    TestLogicReset, RunTestIdle, SelectDrScan, CaptureDr, ShiftDr, Exit1Dr, PauseDr, Exit2Dr,
    UpdateDr, SelectIrScan, CaptureIr, ShiftIr, Exit1Ir, PauseIr, Exit2Ir, UpdateIr,
  };
  static const char* StateName(uint8_t State);
  // The state that one TCK cycle with TMS leads to.
  static uint8_t Next(uint8_t State, bool Tms);

  JtagTap();

  void SetIdCode(uint32_t Id) { IdCode = Id; }
  uint32_t GetIdCode() const { return IdCode; }
  // Instruction register length (1-32) and the IDCODE instruction; BYPASS is all ones.
  void SetIrLength(uint32_t Bits);
  void SetIdcodeInstruction(uint32_t Instruction) { IdcodeInstruction = Instruction; }
  // Width of the data register of an instruction other than IDCODE and BYPASS (default 32).
  void SetDataRegisterWidth(uint32_t Instruction, uint32_t Bits) { DrWidths[Instruction] = Bits; }
  // Value latched by the last Update-DR with that instruction (low 64 bits).
  uint64_t DataRegister(uint32_t Instruction) const;

  // Asynchronous reset (TRST or five TMS-high clocks): Test-Logic-Reset, IR = IDCODE.
  void Reset();
  // One TCK cycle: TDO is the bit shifted out (0 outside the shift states).
  bool Clock(bool Tms, bool Tdi);
  // Walks the shortest TMS path to Target (clocking through capture and update states).
  // Returns the number of TCK cycles.
  uint32_t GotoState(uint8_t Target);
  // Shifts Bits bits (LSB of byte 0 first) without leaving the shift state; outside
  // Shift-DR and Shift-IR nothing is shifted and TDO reads 0.
  void Shift(uint32_t Bits, const uint8_t* Tdi, uint8_t* Tdo);

  uint8_t GetState() const { return Current; }
  uint32_t Instruction() const { return Ir; }

 private:
  void Enter(uint8_t State);
  uint32_t SelectedWidth() const;

  uint8_t Current = TestLogicReset;
  uint32_t IrLength = 4;
  uint32_t IdcodeInstruction = 0xE;
  uint32_t Ir = 0xE;
  uint32_t IdCode = 0x1A5C001F;
  std::map<uint32_t, uint32_t> DrWidths;
  std::map<uint32_t, uint64_t> DrValues;
  std::deque<bool> ShiftRegister;  // front: the bit next out on TDO
};

}  // namespace pvsim
