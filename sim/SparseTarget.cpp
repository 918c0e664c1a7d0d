/*
 * Answers the probe's requests from plain stored state and logs each one through Record, which
 * also moves the virtual clock on. Memory requests go to the SparseMemory of their space, register
 * requests to one map per file, and JTAG requests to the TAP, either directly or through pin
 * levels. Control arguments are remembered by command code, and Query falls back on them when no
 * result was set for its command. Register, SetRegister and LastControl touch the same state
 * without a log record or any cost in time.
 */
#include "SparseTarget.h"

#include <cstdio>

#include "PvProtocol.h"

namespace pvsim {

namespace {
constexpr uint32_t kPinTrst = 1, kPinTms = 2, kPinTdi = 3, kPinTck = 4, kPinTargetPower = 5;

// The three name tables are indexed by enum value, so their order must follow MemSpace, RegFile
// and AccessOp.
constexpr const char* kSpaceNames[] = {"SDI", "SDI-HAL", "OCI", "SWD", "EJTAG", "XOCD", "QCA-SPI"};
constexpr const char* kFileNames[] = {"SDI-reg", "SDI-CPU", "SDI-HAL", "SWD-AP", "EJTAG-TAP", "CP0",
                                      "MIPS", "XOCD-TAP", "Xtensa-AR", "Xtensa-SR", "Xtensa-win"};
constexpr const char* kOpNames[] = {"read", "write", "reg-read", "reg-write", "control", "query",
                                    "jtag-reset", "pin-set", "pin-get", "tap-state", "shift",
                                    "oci-trigger", "pc-sampling", "qca-control"};
}  // namespace

const char* MemSpaceName(MemSpace Space) {
  return Space < MemSpace::Count ? kSpaceNames[size_t(Space)] : "?";
}
const char* RegFileName(RegFile File) {
  return File < RegFile::Count ? kFileNames[size_t(File)] : "?";
}
const char* AccessOpName(AccessOp Op) {
  // AccessOp has no Count member, so the table's own length is the bound.
  return size_t(Op) < std::size(kOpNames) ? kOpNames[size_t(Op)] : "?";
}

// Op decides how Unit is read: as a memory space, a register file, or a bare number printed as
// "cmd". Lines longer than the buffer are cut off by snprintf.
std::string FormatAccess(const AccessRecord& R) {
  char Line[160];
  switch (R.Op) {
    case AccessOp::MemRead:
    case AccessOp::MemWrite:
      snprintf(Line, sizeof Line, "%llu %s %s 0x%08X len %u done %u width %u",
               (unsigned long long)R.TimeNs, AccessOpName(R.Op), MemSpaceName(MemSpace(R.Unit)),
               R.Address, R.Length, R.Done, R.Width);
      break;
    case AccessOp::RegRead:
    case AccessOp::RegWrite:
      snprintf(Line, sizeof Line, "%llu %s %s 0x%X = 0x%08X", (unsigned long long)R.TimeNs,
               AccessOpName(R.Op), RegFileName(RegFile(R.Unit)), R.Address, R.Value);
      break;
    default:
      snprintf(Line, sizeof Line, "%llu %s cmd %u addr 0x%X len %u value 0x%X",
               (unsigned long long)R.TimeNs, AccessOpName(R.Op), R.Unit, R.Address, R.Length, R.Value);
      break;
  }
  return Line;
}

// TRST starts high, so the TAP is not held in reset, and TCK starts low, so the first high level
// on it counts as a rising edge.
SparseTarget::SparseTarget() { Pins[kPinTrst] = Pins[kPinTargetPower] = 1; }

void SparseTarget::Record(AccessOp Op, uint8_t Unit, uint32_t Address, uint32_t Length,
                          uint32_t Value, uint32_t Done, uint32_t Width) {
  // The record takes the clock before the cost is added, so it holds the start time. With the
  // default costs a 4-byte read moves the clock by 1000 + 10 * 4 = 1040 ns; requests that leave
  // Done at 0 cost 1000 ns.
  AccessLog.push_back(AccessRecord{Clock, Op, Unit, Address, Length, Value, Done, Width});
  while (AccessLog.size() > LogLimit) AccessLog.pop_front();
  Clock += AccessCost + ByteCost * Done;
}

std::vector<AccessRecord> SparseTarget::LogOf(AccessOp Op) const {
  std::vector<AccessRecord> Out;
  for (const auto& R : AccessLog)
    if (R.Op == Op) Out.push_back(R);
  return Out;
}

uint32_t SparseTarget::Register(RegFile File, uint32_t Reg) const {
  const auto& Map = Registers[size_t(File)];
  auto It = Map.find(Reg);
  // A register never written reads as 0, and the lookup does not create an entry for it.
  return It == Map.end() ? 0 : It->second;
}

void SparseTarget::SetRegister(RegFile File, uint32_t Reg, uint32_t Value) {
  Registers[size_t(File)][Reg] = Value;
}

uint32_t SparseTarget::LastControl(uint8_t Command) const {
  auto It = Controls.find(Command);
  return It == Controls.end() ? 0 : It->second;
}

std::vector<uint8_t> SparseTarget::OciTrigger(uint8_t Index) const {
  auto It = Triggers.find(Index);
  return It == Triggers.end() ? std::vector<uint8_t>{} : It->second;
}

uint32_t SparseTarget::JtagReset() {
  TapState.Reset();
  Record(AccessOp::JtagReset, 0, 0, 0, TapState.GetIdCode());
  return TapState.GetIdCode();
}

void SparseTarget::JtagSetPin(uint32_t Pin, uint8_t Level) {
  Pin &= 0xFF;
  // The old level must be taken before the store, since it is what tells a rising TCK edge from a
  // repeated high level.
  uint8_t Old = Pins[Pin];
  Pins[Pin] = Level;
  Record(AccessOp::JtagSetPin, 0, Pin, 0, Level);
  if (Pin == kPinTrst && Level == 0) TapState.Reset();  // TRST is active low
  // Only a rising edge clocks the TAP, with the TMS and TDI levels stored by then, so a caller
  // sets those two pins before raising TCK.
  if (Pin == kPinTck && Old == 0 && Level != 0) TapState.Clock(Pins[kPinTms] != 0, Pins[kPinTdi] != 0);
}

uint8_t SparseTarget::JtagGetPin(uint32_t Pin) {
  uint8_t Level = Pins[Pin & 0xFF];
  Record(AccessOp::JtagGetPin, 0, Pin, 0, Level);
  return Level;
}

void SparseTarget::JtagGotoState(uint32_t State) {
  Record(AccessOp::JtagState, 0, State, 0, 0);
  TapState.GotoState(uint8_t(State & 15));
}

void SparseTarget::JtagShift(uint32_t Bits, const uint8_t* Tdi, uint8_t* Tdo) {
  uint32_t First = 0;
  // The log keeps at most the first 32 bits of TDI, and only bytes the shift really has: 10 bits
  // take (10 + 7) / 8 = 2 bytes.
  for (uint32_t i = 0; i < 4 && i < (Bits + 7) / 8; ++i) First |= uint32_t(Tdi[i]) << (8 * i);
  // Recorded before the shift, so that Unit holds the TAP state in which the shift began.
  Record(AccessOp::JtagShift, TapState.GetState(), 0, Bits, First);
  TapState.Shift(Bits, Tdi, Tdo);
}

uint32_t SparseTarget::ReadMemory(MemSpace Space, uint32_t Address, uint8_t* Out, uint32_t Length,
                                  uint32_t Width) {
  uint32_t Done = Memory(Space).Read(Address, Out, Length, Width);
  Record(AccessOp::MemRead, uint8_t(Space), Address, Length, 0, Done, Width);
  return Done;
}

uint32_t SparseTarget::WriteMemory(MemSpace Space, uint32_t Address, const uint8_t* Data,
                                   uint32_t Length, uint32_t Width) {
  uint32_t First = 0;
  for (uint32_t i = 0; i < 4 && i < Length; ++i) First |= uint32_t(Data[i]) << (8 * i);
  // The access runs before Record because the record and its time cost need the number of bytes
  // done; register hooks therefore still see the clock at the start of the access.
  uint32_t Done = Memory(Space).Write(Address, Data, Length, Width);
  Record(AccessOp::MemWrite, uint8_t(Space), Address, Length, First, Done, Width);
  return Done;
}

uint32_t SparseTarget::ReadRegister(RegFile File, uint32_t Reg) {
  uint32_t Value = Register(File, Reg);
  Record(AccessOp::RegRead, uint8_t(File), Reg, 0, Value);
  return Value;
}

void SparseTarget::WriteRegister(RegFile File, uint32_t Reg, uint32_t Value) {
  SetRegister(File, Reg, Value);
  Record(AccessOp::RegWrite, uint8_t(File), Reg, 0, Value);
}

void SparseTarget::Control(uint8_t Command, uint32_t Value, uint32_t Extra) {
  Controls[Command] = Value;
  Record(AccessOp::Control, Command, Extra, 0, Value);
}

uint32_t SparseTarget::Query(uint8_t Command, uint32_t A, uint32_t B) {
  uint32_t Result;
  auto It = QueryResults.find(Command);
  // A result set with SetQueryResult wins over the state derived from earlier control requests.
  if (It != QueryResults.end()) Result = It->second;
  else if (Command == kPvCmdOciGetPC) Result = LastControl(kPvCmdOciSetPC) & 0xFFFF;
  else if (Command == kPvCmdOciStatus) Result = LastControl(kPvCmdOciCpuHaltControl) ? 1 : 0;
  else Result = 0;
  Record(AccessOp::Query, Command, A, B, Result);
  return Result;
}

void SparseTarget::OciWriteTrigger(uint8_t Index, const uint8_t Trigger[5]) {
  Triggers[Index].assign(Trigger, Trigger + 5);
  Record(AccessOp::OciTrigger, 0, Index, 5, Trigger[0]);
}

std::vector<uint32_t> SparseTarget::PcSamples(uint32_t Param, uint32_t MaxSamples) {
  std::vector<uint32_t> Out;
  // NextSample lives on between calls, so the samples go round: with three samples, a request for
  // five gives samples 0, 1, 2, 0, 1 and the next call starts at 2. The empty test also keeps the
  // modulo from dividing by zero.
  for (uint32_t i = 0; i < MaxSamples && !Samples_.empty(); ++i) {
    Out.push_back(Samples_[NextSample]);
    NextSample = (NextSample + 1) % Samples_.size();
  }
  Record(AccessOp::PcSampling, 0, Param, MaxSamples, uint32_t(Out.size()));
  return Out;
}

std::vector<uint8_t> SparseTarget::QcaControl(uint32_t A, uint32_t B, uint32_t C) {
  // The arguments only reach the log; the reply is the one set by SetQcaReply, or four zero bytes
  // by default.
  Record(AccessOp::QcaControl, 0, A, B, C);
  return QcaReply;
}

}  // namespace pvsim
