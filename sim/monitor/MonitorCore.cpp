/*
 * Stands in front of an inner core and takes over from it while a known monitor image is started.
 * Resume compares the PC and memory with the built images; on a match the inner core stays halted
 * and Advance runs the portable monitor loop on the model's clock instead. The host talks to that
 * loop through the Mailbox bytes, which ReadBus and WriteBus lay over the bus memory, and the loop
 * works on FlashBytes through NorState. A boot request ends the loop: the flash is copied to the
 * bus and the inner core resumes at the application's entry.
 */
#include "MonitorCore.h"

#include <algorithm>
#include <cstring>

#include "ZvMonitorImages.h"

namespace pvsim::monitor {

using cortexm::HaltCause;
using cortexm::HaltEvent;

namespace {
uint32_t Le32(const uint8_t* P) {
  return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}

// The part of [Address, Address + Length) that lies in [Start, Start + Size): its offset
// into the access and its length (0: none).
struct Overlap {
  uint32_t At = 0, Length = 0;
};
// The ends are computed in 64 bits so that a range touching the top of the address space does not
// wrap. Example: 12 bytes at 0xFFC against a 0x100-byte range at 0x1000 give At 4, Length 8.
Overlap Intersect(uint32_t Address, uint32_t Length, uint32_t Start, uint32_t Size) {
  const uint64_t a = Address, e = uint64_t(Address) + Length;
  const uint64_t s = Start, f = uint64_t(Start) + Size;
  const uint64_t lo = std::max(a, s), hi = std::min(e, f);
  if (lo >= hi) return {};
  return {uint32_t(lo - a), uint32_t(hi - lo)};
}
}  // namespace

MonitorCore::MonitorCore(SparseMemory& Bus_, const cortexm::CoreProfile& Profile,
                         const FlashGeometry& Flash, uint32_t WorkArea_,
                         std::unique_ptr<cortexm::ArchitecturalCore> Application)
    : Bus(Bus_),
      InnerCore(Application ? std::move(Application)
                            : std::make_unique<cortexm::ScriptedCore>(Bus_, Profile)),
      Inner(*InnerCore),
      Layout(Flash), WorkArea(WorkArea_),
      FlashBytes(Flash.Size, 0xFF) {
  // NorState gets raw pointers to the flash bytes and to this object, so the object must not be
  // copied or moved, nor FlashBytes resized.
  zvmon_nor_setup(&NorState, FlashBytes.data(), Flash.Base, Flash.Size, Flash.Sector, Flash.Unit);
  NorState.now_us = NowUs;
  NorState.clock = this;
  NorState.boot = BootThunk;
  NorState.owner = this;
}

uint64_t MonitorCore::NowUs(void* Clock) {
  return static_cast<MonitorCore*>(Clock)->ClockNs / 1000;
}

// Called from within the monitor's service pass, so it only notes the request; Advance does the
// switch once the pass has returned.
void MonitorCore::BootThunk(void* Owner, uint32_t Argument) {
  static_cast<MonitorCore*>(Owner)->BootRequest = Argument;
}

// ---- the bus -------------------------------------------------------------------------

uint32_t MonitorCore::ReadBus(uint32_t Address, uint8_t* Out, uint32_t Length, uint32_t Width) {
  // The inner core fills the buffer first and the flash and mailbox are laid over it, so the order
  // decides who wins. The returned count stays the inner core's: the overlays never lengthen a
  // read that the bus cut short.
  const uint32_t done = Inner.ReadBus(Address, Out, Length, Width);
  const Overlap flash = Intersect(Address, Length, Layout.Base, Layout.Size);
  if (flash.Length)
    std::memcpy(Out + flash.At, FlashBytes.data() + (Address + flash.At - Layout.Base),
                flash.Length);
  if (MailboxActive) {
    const Overlap mb = Intersect(Address, Length, MailboxAt, uint32_t(Mailbox.size()));
    if (mb.Length) std::memcpy(Out + mb.At, Mailbox.data() + (Address + mb.At - MailboxAt), mb.Length);
  }
  return done;
}

uint32_t MonitorCore::WriteBus(uint32_t Address, const uint8_t* Data, uint32_t Length,
                               uint32_t Width) {
  // Plain stores into the flash do nothing (the bus memory there is read-only anyway).
  const uint32_t done = Inner.WriteBus(Address, Data, Length, Width);
  // The store reaches both the bus and Mailbox; the monitor works on Mailbox, and reads show that
  // copy while it is active.
  if (MailboxActive) {
    const Overlap mb = Intersect(Address, Length, MailboxAt, uint32_t(Mailbox.size()));
    if (mb.Length) std::memcpy(Mailbox.data() + (Address + mb.At - MailboxAt), Data + mb.At, mb.Length);
  }
  return done;
}

uint32_t MonitorCore::ReadSystemRegister(uint32_t Address) {
  return Inner.ReadSystemRegister(Address);
}
void MonitorCore::WriteSystemRegister(uint32_t Address, uint32_t Value) {
  Inner.WriteSystemRegister(Address, Value);
}
uint32_t MonitorCore::ReadCoreRegister(uint32_t RegSel) { return Inner.ReadCoreRegister(RegSel); }
void MonitorCore::WriteCoreRegister(uint32_t RegSel, uint32_t Value) {
  Inner.WriteCoreRegister(RegSel, Value);
}

// ---- run control ---------------------------------------------------------------------

bool MonitorCore::Halted() const { return Running ? false : Inner.Halted(); }

// Resume left the inner core halted when the monitor started, so clearing Running is enough to
// make Halted() true. The mailbox stays readable after the halt.
void MonitorCore::Halt(HaltCause Cause) {
  if (!Running) return Inner.Halt(Cause);
  Running = false;
  Pending = HaltEvent{Cause, -1};
}

// A single step never starts a monitor; it goes straight to the inner core.
void MonitorCore::Resume(bool Step) {
  if (!Step && Inner.Halted() && !Running && StartMonitor()) return;
  Inner.Resume(Step);
}

void MonitorCore::Reset(bool HaltAtVector) {
  Running = false;
  MailboxActive = false;
  PublishInfoAt = 0;
  Pending.reset();
  BootRequest.reset();
  // Has to precede the inner reset, which reads its vectors from the bus: with 0x20002000 and
  // 0x201 at the flash base, a halt at the vector shows PC 0x200.
  MirrorFlash();
  Inner.Reset(HaltAtVector);
}

std::optional<HaltEvent> MonitorCore::Advance(uint64_t Ns) {
  if (!Running) {
    ClockNs += Ns;
    return Inner.Advance(Ns);
  }
  // The monitor's loop runs through the whole interval, a pass every NsPerService on the
  // model's clock: the flash finishes as many operations as the time allows, however
  // the interval came about (one request, or a host that waited). Passes that can only
  // count AliveCounter (nothing to take, or the flash busy) are counted in one step.
  const uint64_t end = ClockNs + Ns;
  // With PublishAfterNs 5000, an interval of 3000 ns publishes nothing and a second one, ending at
  // 6000, does.
  if (PublishInfoAt && end >= PublishAtNs) {
    Bus.Poke32(PublishInfoAt + ZVMON_INFO_MAILBOX, MailboxAt);
    PublishInfoAt = 0;
  }
  // Time short of a full pass is carried over: at 250 ns a pass, 600 ns run two passes and leave
  // 100.
  Budget += Ns;
  while (Budget >= NsPerService && Running && !FaultState.StopCounter) {
    uint64_t idle = 0;  // passes with nothing to do but count
    if (zvmon_busy(&State)) {
      // The skip stops one pass short of the end, and its guard keeps the subtraction from going
      // below zero. From clock 0 with busy_until 22300 us and 250 ns a pass, 89199 passes are
      // skipped to 22299750 ns; the next real pass then runs at exactly 22300000. A stuck device
      // uses up the whole budget.
      const uint64_t readyNs = NorState.busy_until * 1000;
      if (NorState.busy && (NorState.stuck_busy || readyNs > ClockNs + NsPerService))
        idle = NorState.stuck_busy ? Budget / NsPerService
                                   : std::min(Budget, readyNs - ClockNs - NsPerService) / NsPerService;
    } else if (Mailbox[ZVMON_MB_COMMAND] == ZVMON_CMD_IDLE || zvmon_holding(&State)) {
      idle = Budget / NsPerService;  // nothing to take, or a failure holds the next command
    }
    if (idle > 0) {
      uint8_t* alive = Mailbox.data() + ZVMON_MB_ALIVE;
      // The sum wraps at 32 bits, as counting the passes singly would.
      const uint32_t count = Le32(alive) + uint32_t(idle);
      for (int i = 0; i < 4; ++i) alive[i] = uint8_t(count >> (8 * i));
      ServiceCount += idle;
      Budget -= idle * NsPerService;
      ClockNs += idle * NsPerService;
      continue;
    }
    // The clock moves before the service, so the pass sees the time at its own end.
    Budget -= NsPerService;
    ClockNs += NsPerService;
    zvmon_service(&State);
    ++ServiceCount;
    if (BootRequest) {
      // The monitor reported DONE; the application takes the CPU.
      const uint32_t argument = *BootRequest;
      BootRequest.reset();
      Boot(argument);
      break;
    }
  }
  // Time that passed with the loop stopped is dropped, or it would come back later as a burst of
  // passes.
  if (!Running || FaultState.StopCounter) Budget = 0;
  ClockNs = end;
  std::optional<HaltEvent> event = Pending;
  Pending.reset();
  return event;
}

bool MonitorCore::StartMonitor() {
  // Bit 0 of a reset vector is the Thumb flag, not part of the address: vector 0x201 matches PC
  // 0x200.
  const uint32_t pc = Inner.ReadCoreRegister(cortexm::kRegPc) & ~1u;
  for (unsigned i = 0; i < ZvMonitorImageCount; ++i) {
    const ZvMonitorImage& image = ZvMonitorImages[i];
    if (image.ImageSize < 8 || (Le32(image.Image + 4) & ~1u) != pc) continue;
    const std::vector<uint8_t> there = Bus.Peek(image.LoadAddress, image.ImageSize);
    // One differing byte is enough to run the code as ordinary code.
    if (std::memcmp(there.data(), image.Image, image.ImageSize) != 0) continue;

    const uint32_t size = Bus.Peek32(image.InfoAddress + ZVMON_INFO_MAILBOX_SIZE);
    if (size < ZVMON_MB_MIN_SIZE || size > 0x10000) return false;
    Mailbox.assign((size + 3) & ~3u, 0);
    Scratch.assign(size - ZVMON_MB_HEADER, 0);
    MailboxAt = FaultState.MailboxAt ? FaultState.MailboxAt : WorkArea;
    zvmon_mailbox_reset(Mailbox.data());
    MailboxActive = true;
    zvmon_config config{Mailbox.data(), size,  Scratch.data(), uint32_t(Scratch.size()),
                        image.Kind,     &zvmon_nor_ops, &NorState};
    if (zvmon_init(&State, &config) != 0) return false;
    // The image publishes its mailbox once its own start-up has run (Advance).
    PublishInfoAt = FaultState.NeverPublish ? 0 : image.InfoAddress;
    PublishAtNs = ClockNs + FaultState.PublishAfterNs;
    // Without a delay the address is in place before Resume returns, so a host can read it without
    // letting time pass.
    if (PublishInfoAt && !FaultState.PublishAfterNs) {
      Bus.Poke32(PublishInfoAt + ZVMON_INFO_MAILBOX, MailboxAt);
      PublishInfoAt = 0;
    }
    Running = true;
    Budget = 0;
    ++StartCount;
    return true;
  }
  return false;
}

// This is a snapshot: what the monitor programs later reaches the inner core only at the next
// Reset or Boot.
void MonitorCore::MirrorFlash() { Bus.Load(Layout.Base, FlashBytes.data(), Layout.Size); }

void MonitorCore::Boot(uint32_t Argument) {
  Running = false;
  MirrorFlash();
  // Argument is the address of a vector table, 0 meaning the one at the flash base.
  const uint32_t table = Argument ? Argument : Layout.Base;
  const uint32_t sp = Bus.Peek32(table), entry = Bus.Peek32(table + 4);
  Inner.WriteSystemRegister(0xE000ED08, table);
  Inner.WriteCoreRegister(cortexm::kRegMsp, sp);
  Inner.WriteCoreRegister(cortexm::kRegXpsr, 0x01000000);
  // The Thumb state is set through xPSR above, so the PC takes the even address.
  Inner.WriteCoreRegister(cortexm::kRegPc, entry & ~1u);
  Inner.Resume(false);
}

}  // namespace pvsim::monitor
