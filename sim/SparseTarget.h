#pragma once
// The plain simulated target: sparse memory per debug interface, register files, a
// JTAG TAP with pins, an ordered log of every access and a virtual clock. CPU and chip
// models derive from it and override what they model.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "JtagTap.h"
#include "SparseMemory.h"
#include "TargetModel.h"

namespace pvsim {

enum class AccessOp : uint8_t {
  MemRead, MemWrite, RegRead, RegWrite, Control, Query, JtagReset, JtagSetPin, JtagGetPin,
  JtagState, JtagShift, OciTrigger, PcSampling, QcaControl,
};
const char* AccessOpName(AccessOp Op);

struct AccessRecord {
  uint64_t TimeNs = 0;   // virtual clock when the access started
  AccessOp Op = AccessOp::MemRead;
  uint8_t Unit = 0;      // MemSpace, RegFile, or the command code (Control, Query)
  uint32_t Address = 0;  // memory address, register number, pin or TAP state
  uint32_t Length = 0;   // bytes asked (memory), bits (shift)
  uint32_t Value = 0;    // register, pin or argument value; first data word of a write
  uint32_t Done = 0;     // bytes done (memory)
  uint32_t Width = 0;    // bus access width (memory)
};
// One line, for test messages and the program's trace.
std::string FormatAccess(const AccessRecord& Record);

class SparseTarget : public TargetModel {
 public:
  SparseTarget();

  SparseMemory& Memory(MemSpace Space) { return Spaces[size_t(Space)]; }
  JtagTap& Tap() { return TapState; }
  uint32_t Register(RegFile File, uint32_t Reg) const;
  void SetRegister(RegFile File, uint32_t Reg, uint32_t Value);
  // The answer of a one-word query (by command code) when the model has no state for it.
  void SetQueryResult(uint8_t Command, uint32_t Value) { QueryResults[Command] = Value; }
  // Last argument of a control request, and whether one came.
  bool HasControl(uint8_t Command) const { return Controls.count(Command) != 0; }
  uint32_t LastControl(uint8_t Command) const;
  uint8_t PinLevel(uint32_t Pin) const { return Pins[Pin & 0xFF]; }
  void SetPinLevel(uint32_t Pin, uint8_t Level) { Pins[Pin & 0xFF] = Level; }
  // Samples handed out in turn by PC sampling; none: no samples.
  void SetPcSamples(std::vector<uint32_t> Samples) { Samples_ = std::move(Samples); }
  void SetQcaReply(std::vector<uint8_t> Reply) { QcaReply = std::move(Reply); }
  std::vector<uint8_t> OciTrigger(uint8_t Index) const;

  // The access log, oldest first; at most LogLimit records are kept (the oldest go).
  const std::deque<AccessRecord>& Log() const { return AccessLog; }
  std::vector<AccessRecord> LogOf(AccessOp Op) const;
  void ClearLog() { AccessLog.clear(); }
  void SetLogLimit(size_t Limit) { LogLimit = Limit; }

  // Virtual time: every access costs PerAccessNs plus PerByteNs for each byte moved.
  uint64_t NowNs() const { return Clock; }
  void AdvanceNs(uint64_t Ns) { Clock += Ns; }
  void SetCosts(uint64_t PerAccessNs, uint64_t PerByteNs) {
    AccessCost = PerAccessNs;
    ByteCost = PerByteNs;
  }
  // Real time counts too: when the probe's requests come further apart than their costs,
  // the virtual time between two requests is the real time from the end of the one to the
  // start of the next (the virtual probe applies it; a host that waits lets the target
  // work meanwhile; the time the model takes to answer, a core catching up, is not the
  // target's). A catch-up that would keep the probe's answer waiting longer than its
  // budget (ProbeOptions::CatchUpBudgetMs) ends there: the target's clock falls behind
  // real time, as a simulator that cannot keep up does. Off: virtual
  // time moves only with the accesses and AdvanceNs, as scripted-core tests need.
  void SetRealTime(bool On) { RealTimeOn = On; }
  bool RealTime() const { return RealTimeOn; }
  // Lets what executes in the target (a core, a flash monitor) run up to the virtual
  // clock; every access does so first. A target with nothing executing has nothing to do.
  virtual void CatchUp() {}

  uint32_t JtagReset() override;
  void JtagSetPin(uint32_t Pin, uint8_t Level) override;
  uint8_t JtagGetPin(uint32_t Pin) override;
  void JtagGotoState(uint32_t State) override;
  void JtagShift(uint32_t Bits, const uint8_t* Tdi, uint8_t* Tdo) override;
  uint32_t ReadMemory(MemSpace Space, uint32_t Address, uint8_t* Out, uint32_t Length,
                      uint32_t Width) override;
  uint32_t WriteMemory(MemSpace Space, uint32_t Address, const uint8_t* Data, uint32_t Length,
                       uint32_t Width) override;
  uint32_t ReadRegister(RegFile File, uint32_t Reg) override;
  void WriteRegister(RegFile File, uint32_t Reg, uint32_t Value) override;
  void Control(uint8_t Command, uint32_t Value, uint32_t Extra) override;
  uint32_t Query(uint8_t Command, uint32_t A, uint32_t B) override;
  void OciWriteTrigger(uint8_t Index, const uint8_t Trigger[5]) override;
  std::vector<uint32_t> PcSamples(uint32_t Param, uint32_t MaxSamples) override;
  std::vector<uint8_t> QcaControl(uint32_t A, uint32_t B, uint32_t C) override;

 protected:
  // Records an access at the current virtual time and moves the clock on.
  void Record(AccessOp Op, uint8_t Unit, uint32_t Address, uint32_t Length, uint32_t Value,
              uint32_t Done = 0, uint32_t Width = 0);

 private:
  std::array<SparseMemory, size_t(MemSpace::Count)> Spaces;
  std::array<std::map<uint32_t, uint32_t>, size_t(RegFile::Count)> Registers;
  JtagTap TapState;
  std::array<uint8_t, 256> Pins{};
  std::map<uint8_t, uint32_t> QueryResults;
  std::map<uint8_t, uint32_t> Controls;
  std::map<uint8_t, std::vector<uint8_t>> Triggers;
  std::vector<uint32_t> Samples_;
  size_t NextSample = 0;
  std::vector<uint8_t> QcaReply = std::vector<uint8_t>(4, 0);
  std::deque<AccessRecord> AccessLog;
  size_t LogLimit = 100000;
  uint64_t Clock = 0;
  uint64_t AccessCost = 1000;
  uint64_t ByteCost = 10;
  bool RealTimeOn = false;
};

}  // namespace pvsim
