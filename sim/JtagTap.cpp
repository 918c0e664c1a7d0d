/*
 * Simulates a JTAG port clock by clock. A transition comes from the kNext table through Next, and
 * Enter then does what the new state asks for: load the shift register on a capture, latch it on
 * an update, reset in Test-Logic-Reset. Clock moves one bit and one state, GotoState walks states
 * without moving bits, and Shift moves bits without changing state. They share one shift register,
 * so a scan is a capture, then shifting, then an update.
 */
#include "JtagTap.h"

#include <array>
#include <cstddef>
#include <queue>

namespace pvsim {

namespace {
// {next with TMS 0, next with TMS 1} for every state.
constexpr std::array<std::array<uint8_t, 2>, 16> kNext = {{
    {JtagTap::RunTestIdle, JtagTap::TestLogicReset},  // Test-Logic-Reset
    {JtagTap::RunTestIdle, JtagTap::SelectDrScan},    // Run-Test/Idle
    {JtagTap::CaptureDr, JtagTap::SelectIrScan},      // Select-DR-Scan
    {JtagTap::ShiftDr, JtagTap::Exit1Dr},             // Capture-DR
    {JtagTap::ShiftDr, JtagTap::Exit1Dr},             // Shift-DR
    {JtagTap::PauseDr, JtagTap::UpdateDr},            // Exit1-DR
    {JtagTap::PauseDr, JtagTap::Exit2Dr},             // Pause-DR
    {JtagTap::ShiftDr, JtagTap::UpdateDr},            // Exit2-DR
    {JtagTap::RunTestIdle, JtagTap::SelectDrScan},    // Update-DR
    {JtagTap::CaptureIr, JtagTap::TestLogicReset},    // Select-IR-Scan
    {JtagTap::ShiftIr, JtagTap::Exit1Ir},             // Capture-IR
    {JtagTap::ShiftIr, JtagTap::Exit1Ir},             // Shift-IR
    {JtagTap::PauseIr, JtagTap::UpdateIr},            // Exit1-IR
    {JtagTap::PauseIr, JtagTap::Exit2Ir},             // Pause-IR
    {JtagTap::ShiftIr, JtagTap::UpdateIr},            // Exit2-IR
    {JtagTap::RunTestIdle, JtagTap::SelectDrScan},    // Update-IR
}};

constexpr const char* kNames[16] = {
    "Test-Logic-Reset", "Run-Test/Idle", "Select-DR-Scan", "Capture-DR", "Shift-DR", "Exit1-DR",
    "Pause-DR", "Exit2-DR", "Update-DR", "Select-IR-Scan", "Capture-IR", "Shift-IR", "Exit1-IR",
    "Pause-IR", "Exit2-IR", "Update-IR"};
}  // namespace

const char* JtagTap::StateName(uint8_t State) { return State < 16 ? kNames[State] : "?"; }

// The mask keeps the table index in range: State 17 is taken as 1.
uint8_t JtagTap::Next(uint8_t State, bool Tms) { return kNext[State & 15][Tms ? 1 : 0]; }

JtagTap::JtagTap() { Reset(); }

void JtagTap::SetIrLength(uint32_t Bits) {
  IrLength = Bits < 1 ? 1 : Bits > 32 ? 32 : Bits;
}

uint64_t JtagTap::DataRegister(uint32_t Instruction) const {
  auto It = DrValues.find(Instruction);
  return It == DrValues.end() ? 0 : It->second;
}

// Latched data register values and configured widths survive a reset. An IDCODE instruction set
// after construction reaches Ir at the next reset.
void JtagTap::Reset() {
  Current = TestLogicReset;
  Ir = IdcodeInstruction;
  ShiftRegister.clear();
}

uint32_t JtagTap::SelectedWidth() const {
  // A shift by 32 is undefined in C++, hence the separate case. With IrLength 4 the BYPASS
  // instruction is 0xF.
  uint32_t Bypass = IrLength >= 32 ? 0xFFFFFFFFu : (1u << IrLength) - 1;
  if (Ir == IdcodeInstruction) return 32;
  if (Ir == Bypass) return 1;
  auto It = DrWidths.find(Ir);
  return It == DrWidths.end() ? 32 : It->second;
}

void JtagTap::Enter(uint8_t State) {
  Current = State;
  switch (State) {
    case TestLogicReset:
      Reset();
      break;
    case CaptureIr:
      // The standard capture pattern: ...01.
      ShiftRegister.assign(IrLength, false);
      // SetIrLength keeps the length at 1 or more, so this element exists.
      ShiftRegister[0] = true;
      break;
    case CaptureDr: {
      uint32_t Width = SelectedWidth();
      // BYPASS and other one-bit registers capture 0, as neither branch below sets Value for them.
      uint64_t Value = 0;
      if (Ir == IdcodeInstruction) Value = IdCode;
      else if (Width > 1) Value = DataRegister(Ir);
      ShiftRegister.clear();
      for (uint32_t i = 0; i < Width; ++i) ShiftRegister.push_back(i < 64 && (Value >> i & 1));
      break;
    }
    case UpdateIr: {
      uint32_t Value = 0;
      for (uint32_t i = 0; i < IrLength && i < ShiftRegister.size(); ++i)
        Value |= uint32_t(ShiftRegister[i]) << i;
      Ir = Value;
      break;
    }
    case UpdateDr:
      // IDCODE is read-only and one-bit registers keep no value, so an update with them stores
      // nothing.
      if (Ir != IdcodeInstruction && SelectedWidth() > 1) {
        uint64_t Value = 0;
        for (size_t i = 0; i < ShiftRegister.size() && i < 64; ++i) Value |= uint64_t(ShiftRegister[i]) << i;
        DrValues[Ir] = Value;
      }
      break;
    default:
      break;
  }
}

bool JtagTap::Clock(bool Tms, bool Tdi) {
  bool Tdo = false;
  // The bit moves before the state changes, so the clock that leaves a shift state with TMS high
  // still shifts its bit.
  if ((Current == ShiftDr || Current == ShiftIr) && !ShiftRegister.empty()) {
    Tdo = ShiftRegister.front();
    ShiftRegister.pop_front();
    ShiftRegister.push_back(Tdi);
  }
  Enter(Next(Current, Tms));
  return Tdo;
}

// Passing an update state latches what was shifted: from Shift-DR to Shift-IR takes 6 clocks, by
// way of Update-DR. Leaving a shift state here moves no bit, unlike Clock, so the register keeps
// exactly what Shift put in.
uint32_t JtagTap::GotoState(uint8_t Target) {
  Target &= 15;
  if (Target == TestLogicReset) {
    // Five TMS-high clocks reach it from anywhere.
    for (int i = 0; i < 5; ++i) Enter(Next(Current, true));
    return 5;
  }
  if (Target == Current) return 0;
  // Breadth-first search over the 16 states for the shortest TMS path.
  std::array<int, 16> From;
  From.fill(-1);
  // The start is its own predecessor, which marks it as visited.
  From[Current] = Current;
  std::queue<uint8_t> Queue;
  Queue.push(Current);
  while (!Queue.empty() && From[Target] < 0) {
    uint8_t S = Queue.front();
    Queue.pop();
    for (bool Tms : {false, true}) {
      uint8_t N = Next(S, Tms);
      if (From[N] < 0) {
        From[N] = S;
        Queue.push(N);
      }
    }
  }
  // A shortest path among 16 states has at most 15 steps, so it fits. It is collected from Target
  // backwards and then entered in reverse.
  uint8_t Path[16];
  int Length = 0;
  for (uint8_t S = Target; S != Current; S = uint8_t(From[S])) Path[Length++] = S;
  for (int i = Length; i-- > 0;) Enter(Path[i]);
  return uint32_t(Length);
}

void JtagTap::Shift(uint32_t Bits, const uint8_t* Tdi, uint8_t* Tdo) {
  // The output is cleared before any input is read, so Tdi and Tdo must not share a buffer.
  for (uint32_t i = 0; i < (Bits + 7) / 8; ++i) Tdo[i] = 0;
  if (Current != ShiftDr && Current != ShiftIr) return;
  for (uint32_t i = 0; i < Bits; ++i) {
    bool In = Tdi[i / 8] >> (i % 8) & 1;
    bool Out = false;
    if (!ShiftRegister.empty()) {
      Out = ShiftRegister.front();
      ShiftRegister.pop_front();
      ShiftRegister.push_back(In);
    }
    if (Out) Tdo[i / 8] |= uint8_t(1u << (i % 8));
  }
}

}  // namespace pvsim
