#pragma once
// The flash-monitor model: a Cortex-M core for chips that have no machine model here. It
// stands behind the Cortex-M target model's debug registers (CortexTarget) like any other
// core. While the debugger runs ordinary code it behaves as the core it wraps (a scripted
// one, or an executing one);
// when the debugger starts one of the built monitor images (the image's bytes at its load
// address and the PC at its reset handler), the portable monitor core from
// firmware/monitor, compiled for the host, serves the mailbox instead, over a simulated
// NOR flash (programming only clears bits, erase sets a sector to 0xFF, every operation
// takes its time on the target's virtual clock).
//
// The flash contents live in the model (Flash()); the bus reads them at the flash's
// place, and plain bus writes there do nothing, as on the real parts. The mailbox lives in
// the model's own memory at the chip's work area while a monitor has been started.
//
// Faults for tests: status codes through Nor().fail_next, a device that stays busy
// (Nor().stuck_busy), slow operations (Nor() timing), a mailbox that is never published or
// published late, and an AliveCounter that stops (MonitorFaults).
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "CortexCore.h"
#include "ScriptedCore.h"
#include "SparseMemory.h"
#include "zvmon.h"
#include "zvmon_nor.h"

namespace pvsim::monitor {

struct MonitorFaults {
  bool NeverPublish = false;  // the image starts but never writes its mailbox address
  bool StopCounter = false;   // the mailbox loop never runs: AliveCounter stays
  // The image's own start-up before it publishes its mailbox (clocks to set up, the flash to
  // identify), on the target's clock: 0 publishes at once.
  uint64_t PublishAfterNs = 0;
  // Where the image puts its mailbox (0: the chip's work area): at the end of RAM, a
  // mailbox whose data area runs past it, where the target's bus has nothing.
  uint32_t MailboxAt = 0;
};

struct FlashGeometry {
  uint32_t Base = 0;
  uint32_t Size = 0;
  uint32_t Sector = 0;
  uint32_t Unit = 4;  // bytes programmed at a time
};

class MonitorCore : public cortexm::CortexCore {
 public:
  // Bus: the target's SWD memory (RAM, ID registers, the application's vector table);
  // WorkArea: where a started monitor puts its mailbox. Application: the core that runs
  // ordinary code on Bus (null: a scripted core).
  MonitorCore(SparseMemory& Bus, const cortexm::CoreProfile& Profile, const FlashGeometry& Flash,
              uint32_t WorkArea, std::unique_ptr<cortexm::ArchitecturalCore> Application = nullptr);

  // The simulated flash behind the monitor and its timing, identity and faults.
  zvmon_nor& Nor() { return NorState; }
  std::vector<uint8_t>& Flash() { return FlashBytes; }
  const FlashGeometry& Geometry() const { return Layout; }
  MonitorFaults& Faults() { return FaultState; }
  cortexm::ArchitecturalCore& Application() { return Inner; }

  // State for tests.
  bool MonitorRunning() const { return Running; }
  uint32_t MailboxAddress() const { return MailboxAt; }
  uint32_t Starts() const { return StartCount; }
  uint64_t Services() const { return ServiceCount; }
  // The time one pass of the monitor's loop takes. Advance runs the loop through all the
  // time it is given; passes that only count AliveCounter (idle, or the flash busy) are
  // counted in one step.
  void SetNsPerService(uint64_t Ns) { NsPerService = Ns ? Ns : 1; }
  // The model's own clock (the target's virtual time as handed down by Advance).
  uint64_t NowNs() const { return ClockNs; }

  uint32_t ReadBus(uint32_t Address, uint8_t* Out, uint32_t Length, uint32_t Width) override;
  uint32_t WriteBus(uint32_t Address, const uint8_t* Data, uint32_t Length,
                    uint32_t Width) override;
  uint32_t ReadSystemRegister(uint32_t Address) override;
  void WriteSystemRegister(uint32_t Address, uint32_t Value) override;
  uint32_t ReadCoreRegister(uint32_t RegSel) override;
  void WriteCoreRegister(uint32_t RegSel, uint32_t Value) override;
  bool Halted() const override;
  void Halt(cortexm::HaltCause Cause) override;
  void Resume(bool Step) override;
  void Reset(bool HaltAtVector) override;
  void ClearActiveExceptions() override { Inner.ClearActiveExceptions(); }
  std::optional<cortexm::HaltEvent> Advance(uint64_t Ns) override;
  uint32_t SampledPc() override { return Inner.SampledPc(); }
  uint64_t Retired() const override { return Inner.Retired(); }
  bool Sleeping() const override { return !Running && Inner.Sleeping(); }
  bool LockedUp() const override { return !Running && Inner.LockedUp(); }
  void Configure(const cortexm::DebugControl& Control) override { Inner.Configure(Control); }
  void SetBreakpoints(const std::vector<uint32_t>& Addresses) override {
    Inner.SetBreakpoints(Addresses);
  }
  void SetWatchpoints(const std::vector<cortexm::Watchpoint>& W) override {
    Inner.SetWatchpoints(W);
  }

 private:
  // A built image lies at its load address and the PC stands at its reset handler: the
  // monitor starts (publishes its mailbox and serves it). False: ordinary code.
  bool StartMonitor();
  // The application's flash copied into the bus memory, where the scripted core reads
  // its vector table.
  void MirrorFlash();
  static void BootThunk(void* Owner, uint32_t Argument);
  void Boot(uint32_t Argument);
  static uint64_t NowUs(void* Clock);

  SparseMemory& Bus;
  std::unique_ptr<cortexm::ArchitecturalCore> InnerCore;
  cortexm::ArchitecturalCore& Inner;
  FlashGeometry Layout;
  uint32_t WorkArea;
  std::vector<uint8_t> FlashBytes;
  zvmon_nor NorState;
  MonitorFaults FaultState;

  zvmon State{};
  std::vector<uint8_t> Mailbox;  // 4-byte aligned storage
  std::vector<uint8_t> Scratch;
  uint32_t MailboxAt = 0;
  bool MailboxActive = false;  // the mailbox answers at MailboxAt
  // A started image's mailbox address, published at PublishAtNs into its information block
  // at PublishInfoAt (0: published, or none to publish).
  uint32_t PublishInfoAt = 0;
  uint64_t PublishAtNs = 0;
  bool Running = false;        // the monitor's loop runs
  std::optional<cortexm::HaltEvent> Pending;
  std::optional<uint32_t> BootRequest;
  uint64_t ClockNs = 0;
  uint64_t Budget = 0;
  uint64_t NsPerService = 250;
  uint32_t StartCount = 0;
  uint64_t ServiceCount = 0;
};

}  // namespace pvsim::monitor
