/*
 * Models a monitor program running on the core: each target tick either looks for the tagged image
 * at the PC or lets the zvmon core catch up with virtual time. Start ties together the mailbox
 * bytes behind register hooks, a zvmon_nor working on the flash model's own bytes, and the zvmon
 * state configured with both. Clock is shared by the service loop and the flash timing, and lags
 * the part's time until a tick has served it. A halt or a chip reset sends the monitor back to
 * looking for an image.
 */
#include "Sc144xxMonitorModel.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "ModelsOf.h"
#include "Sc144xxIntFlashModel.h"
#include "Sc144xxSpiModel.h"
#include "Sc144xxTarget.h"
#include "zvmon.h"
#include "zvmon_nor.h"

namespace pvsim {

namespace {
constexpr char kTag[16] = {'Z', 'v', '4', ' ', 'h', 'o', 's', 't', ' ', 'm', 'o', 'n', 'i', 't', 'o', 'r'};
constexpr uint32_t kInfoOffset = 0x100;      // the rows keep the information block there
constexpr uint32_t kMailboxOffset = 0x20;    // the mailbox follows the information block
constexpr uint32_t kMailboxSize = 16 + 0x400;
constexpr uint64_t kNsPerService = 1000;

class Monitor {
 public:
  Monitor(Sc144xxTarget& Target, SparseMemory& Bus, bool PlusCore)
      : T(Target), Bus(Bus), Watchdog(PlusCore ? 0xFF4C00 : 0xFFE0E0) {
    // The callbacks below capture this, so the monitor must live as long as the target can call
    // them; the chip context keeps it.
    Models().Add(&T, this);
    T.OnTick([this] { Tick(); });
    T.OnChipReset([this] { Running = false; });
  }
  ~Monitor() { Models().Remove(&T); }
  static ModelsOf<Monitor>& Models() {
    static ModelsOf<Monitor> All;
    return All;
  }
  Sc144xxMonitorCounts Counts() const { return {Starts, Nor.erase_count, Nor.program_count}; }

 private:
  // Flash durations are measured on Clock rather than T.NowNs(), so in a long catch-up each pass
  // sees the time it stands for.
  static uint64_t NowUs(void* Self) { return static_cast<Monitor*>(Self)->Clock / 1000; }

  void Tick() {
    const uint64_t now = T.NowNs();
    if (Running && T.Halted()) Running = false;
    if (!Running) {
      if (!T.Halted()) Start();
      return;
    }
    // The monitor's loop keeps the watchdog from resetting the part.
    const uint8_t fed = 0xFF;
    Bus.Write(Watchdog, &fed, 1, 1);
    // The loop runs through the time since the last access, a pass every kNsPerService on
    // the monitor's own clock; passes that can only count (nothing to take, or the flash
    // busy) are counted in one step.
    while (Clock + kNsPerService <= now) {
      // Zero means no skip. A busy flash is skipped to one pass before its end, so that the next
      // service pass falls on the end itself: with Clock 0 and busy_until 20000 us, 19999 passes
      // are counted and zvmon_service runs at 20,000,000 ns. An idle mailbox skips straight to
      // now.
      uint64_t until = 0;
      if (zvmon_busy(&State) && Nor.busy && Nor.busy_until * 1000 > Clock + kNsPerService)
        until = std::min<uint64_t>(now, Nor.busy_until * 1000 - kNsPerService);
      else if (!zvmon_busy(&State) && (Mailbox[ZVMON_MB_COMMAND] == ZVMON_CMD_IDLE || zvmon_holding(&State)))
        until = now;
      if (until > Clock) {
        Count((until - Clock) / kNsPerService);
        Clock = until;
        continue;
      }
      Clock += kNsPerService;
      zvmon_service(&State);
    }
  }

  // Adds the skipped passes to the 32-bit little-endian counter in the mailbox, which wraps on
  // overflow.
  void Count(uint64_t Passes) {
    uint32_t alive = 0;
    for (int i = 0; i < 4; ++i) alive |= uint32_t(Mailbox[ZVMON_MB_ALIVE + i]) << (8 * i);
    alive += uint32_t(Passes);
    for (int i = 0; i < 4; ++i) Mailbox[ZVMON_MB_ALIVE + i] = uint8_t(alive >> (8 * i));
  }

  // The core runs: a monitor starts when the stand-in image lies at the PC.
  void Start() {
    const uint32_t pc = T.Pc();
    const std::vector<uint8_t> head = Bus.Peek(pc, 17);
    // Each early return leaves Running false, so the next tick with the core running tries again.
    if (std::memcmp(head.data(), kTag, sizeof kTag) != 0) return;
    const uint8_t kind = head[16];
    uint8_t* memory = nullptr;
    uint32_t base = 0, size = 0, sector = 0x400, unit = 2;
    if (kind == ZVMON_KIND_INT) {
      Sc144xxIntFlash* flash = Sc144xxIntFlash::Of(T);
      if (!flash) return;
      // A pointer into the flash model's own storage, not a copy: what the monitor programs is
      // what the model then holds. The storage must not be reallocated while the monitor uses it.
      memory = flash->Program().data();
      base = flash->Layout().Base;
      size = flash->Layout().Size;
    } else if (kind == ZVMON_KIND_SPI) {
      Sc144xxSpi* spi = Sc144xxSpi::Of(T);
      if (!spi) return;
      memory = spi->Nor().Contents().data();
      size = uint32_t(spi->Nor().Contents().size());
      sector = 0x1000;
      unit = 4;
    } else {
      return;
    }
    const uint32_t info = pc + kInfoOffset;
    const uint32_t mailboxSize = Bus.Peek32(info + ZVMON_INFO_MAILBOX_SIZE);
    // The size comes from target RAM, so a value out of range ends the start before anything is
    // allocated. The buffer is rounded up to whole words (0x411 gives 0x414), while zvmon is told
    // the unrounded size.
    if (mailboxSize < ZVMON_MB_MIN_SIZE || mailboxSize > 0x10000) return;
    Mailbox.assign((mailboxSize + 3) & ~3u, 0);
    Scratch.assign(mailboxSize - ZVMON_MB_HEADER, 0);
    // A restart at the same address reuses the region already on the bus; only the hooks are set
    // again.
    if (MailboxAt != info + kMailboxOffset) {
      MailboxAt = info + kMailboxOffset;
      Bus.AddRegion({MailboxAt, Mailbox.size(), RegionKind::Register, "monitor mailbox"});
    }
    Bus.SetRegisterHooks(
        MailboxAt,
        [this](uint32_t A, uint32_t W) {
          uint32_t v = 0;
          for (uint32_t i = 0; i < W; ++i) v |= uint32_t(Mailbox[(A - MailboxAt + i) % Mailbox.size()]) << (8 * i);
          return v;
        },
        [this](uint32_t A, uint32_t W, uint32_t V) {
          for (uint32_t i = 0; i < W; ++i) Mailbox[(A - MailboxAt + i) % Mailbox.size()] = uint8_t(V >> (8 * i));
        });
    // Saved around the setup call so that the totals in Counts() run on over restarts.
    const uint32_t erases = Nor.erase_count, programs = Nor.program_count;
    zvmon_nor_setup(&Nor, memory, base, size, sector, unit);
    Nor.erase_count = erases;
    Nor.program_count = programs;
    Nor.maker = kind == ZVMON_KIND_SPI ? 0xEF : 0x0F;
    Nor.device = kind == ZVMON_KIND_SPI ? 0x4015 : 0x0144;
    Nor.has_chip_erase = 1;
    Nor.now_us = NowUs;
    Nor.clock = this;
    Nor.sector_erase_us = Sc144xxMonitorTimes().SectorEraseUs;
    // Widened to 64 bits before multiplying. For a 2 MB SPI flash with 0x1000-byte sectors this is
    // 512 sector times, 10.24 s at 20,000 us each.
    Nor.chip_erase_us = uint64_t(Sc144xxMonitorTimes().SectorEraseUs) * (size / sector);
    Nor.program_us = Sc144xxMonitorTimes().ProgramUs;
    zvmon_mailbox_reset(Mailbox.data());
    const zvmon_config config{Mailbox.data(), mailboxSize, Scratch.data(), uint32_t(Scratch.size()), kind,
                              &zvmon_nor_ops, &Nor};
    // The mailbox address is published only after zvmon_init succeeds, so a host that sees it
    // finds a mailbox ready for commands.
    if (zvmon_init(&State, &config) != 0) return;
    Bus.Poke32(info + ZVMON_INFO_MAILBOX, MailboxAt);
    Running = true;
    Clock = T.NowNs();
    ++Starts;
  }

  Sc144xxTarget& T;
  SparseMemory& Bus;
  uint32_t Watchdog;
  bool Running = false;
  zvmon State{};
  zvmon_nor Nor{};
  std::vector<uint8_t> Mailbox, Scratch;
  uint32_t MailboxAt = 0;
  uint64_t Clock = 0;  // the monitor's clock: the part's time as far as served
  uint32_t Starts = 0;
};

[[maybe_unused]] const bool kSc144xxMonitorModelRegistered = AddChipBlock("sc144xx", "~monitor", [](ChipContext& Context) {
  auto* chip = dynamic_cast<Sc144xxTarget*>(Context.Target);
  if (!chip) return;
  Context.Keep(std::make_shared<Monitor>(*chip, *Context.Memory, Context.Variant == kSc144xxCr16cPlus));
});
}  // namespace

// The mailbox itself is not part of the image; Start places it kMailboxOffset after the start of
// the information block.
std::vector<uint8_t> Sc144xxMonitorImage(uint8_t Kind) {
  std::vector<uint8_t> image(kInfoOffset + ZVMON_INFO_SIZE, 0);
  std::memcpy(image.data(), kTag, sizeof kTag);
  image[16] = Kind;
  auto put = [&](uint32_t At, uint32_t V) {
    for (int i = 0; i < 4; ++i) image[At + i] = uint8_t(V >> (8 * i));
  };
  put(kInfoOffset + ZVMON_INFO_MAILBOX, ZVMON_INFO_UNPUBLISHED);
  put(kInfoOffset + ZVMON_INFO_MAILBOX_SIZE, kMailboxSize);
  return image;
}

// One instance shared by all targets. Start copies the values, so a change does not reach a
// monitor that is already running.
Sc144xxMonitorTiming& Sc144xxMonitorTimes() {
  static Sc144xxMonitorTiming Times;
  return Times;
}

Sc144xxMonitorCounts Sc144xxMonitorCountsOf(const SparseTarget& Target) {
  Monitor* m = Monitor::Models().Find(&Target);
  return m ? m->Counts() : Sc144xxMonitorCounts{};
}

}  // namespace pvsim
