#pragma once
// The core behind the ARM7TDMI/ARM9TDMI model (sim/ice) run by QEMU: an ARM926EJ-S of
// qemu-system-arm's versatilepb, driven through QEMU's gdb stub. The debug logic (TAP, scan
// chains, EmbeddedICE registers, the instructions fed in debug state) stays the model's;
// what those instructions do to registers and memory is done on the stub:
//
// - registers: 'g' (R0-R15 and the CPSR, cached while halted), 'P' (the CPSR is register
//   25: a new mode switches QEMU's banks; USR mode is shown through SYS mode, because the
//   stub takes no mode change out of USR);
// - MSR to the CPSR: run on QEMU's core (an MSR R0 at a scratch word, one step), which keeps
//   what its architecture lets it (the stub's own CPSR write would keep reserved bits and
//   an invalid mode); into or out of USR mode by the model's rule, as the stub shows USR;
// - memory: 'm'/'M';
// - leaving debug state: 'c' with a stub breakpoint ("Z1") for every address the watchpoint
//   units and the vector catch stop at, or 's' when the units ask for a step; the stop
//   reply, or DBGRQ (the interrupt byte), brings the core back into debug state.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "GdbRemote.h"
#include "IceTarget.h"
#include "QemuProcess.h"

namespace pvsim::qemu {

struct Arm9QemuOptions {
  std::string Firmware;  // an ELF loaded by QEMU's loader ("": none)
  std::string Program;   // qemu-system-arm (absolute path); "": found on PATH
};

class Arm9QemuCore : public ArmCore {
 public:
  ~Arm9QemuCore() override;
  // Starts QEMU halted; null with the reason when it cannot be started.
  static std::unique_ptr<Arm9QemuCore> Start(const Arm9QemuOptions& Options, std::string* Error);
  // The ARM9TDMI model over a started core; null with the reason.
  static std::unique_ptr<IceTarget> StartTarget(const Arm9QemuOptions& Options, std::string* Error);

  uint32_t Reg(int N) override;
  void SetReg(int N, uint32_t Value) override;
  uint32_t Cpsr() override;
  void SetCpsr(uint32_t Value) override;
  void MoveToCpsr(uint32_t Value, uint32_t FieldMask) override;
  bool Load(uint32_t Address, uint32_t Size, uint32_t* Value) override;
  bool Store(uint32_t Address, uint32_t Size, uint32_t Value) override;

  bool ExecutesItself() const override { return true; }
  void Go(const std::vector<uint32_t>& Breaks, bool Step) override;
  bool Stopped() override;
  void Stop() override;
  bool Present() override { return Link.Alive(); }

  const QemuProcess& Process() const { return Proc; }

 private:
  Arm9QemuCore() = default;
  bool Fill();
  void TakeStop();
  bool Put(uint32_t Number, uint32_t Value);

  QemuProcess Proc;
  GdbRemote Link;
  bool Running = false;
  bool AsUser = false;  // USR mode shown through SYS mode
  std::vector<uint32_t> Cache;  // R0-R15, CPSR while halted; empty: read again
  std::vector<uint32_t> Inserted;
};

}  // namespace pvsim::qemu
