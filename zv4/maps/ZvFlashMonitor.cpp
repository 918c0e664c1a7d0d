#include "ZvFlashMonitor.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Clock.h"
#include "CpuHooks.h"
#include "CpuModule.h"
#include "ProbeBinding.h"
#include "RunControl.h"
#include "Sdb.h"
#include "TargetAccess.h"
#include "TargetMemory.h"
#include "TargetSeams.h"
#include "TargetSteps.h"
#include "ZvAddressExpr.h"
#include "ZvConfig.h"
#include "ZvFlashTypes.h"
#include "ZvMonitorImages.h"
#include "ZvPrint.h"
#include "ZvSoc.h"

MonitorState Monitor{nullptr, {}, {{0, 0}, {0, 0}}, 0, false, false, false};

namespace {
// ---- the monitor table ---------------------------------------------------------------

void EbiSetup(ZvMap* Map) { MonitorSeams.SetupSc144xxExternalFlash(Map); }
void LmxClock(ZvMap* Map) { MonitorSeams.SetLmx510xClock(Map); }

struct RowSpec {
  uint32_t Chip;
  uint8_t Kind;
  uint32_t LoadAddress, InfoAddress;
  void (*Init)(ZvMap*);
  uint32_t Caps;
};

constexpr RowSpec kRows[] = {
    {111, kFlashKindSpi, 0x18000, 0x18100, EbiSetup, 0},
    {241, kFlashKindSpi, 0x0, 0x100, EbiSetup, 3},
    {242, kFlashKindSpi, 0x0, 0x100, EbiSetup, 3},
    {428, kFlashKindExt, 0x8000, 0x8100, EbiSetup, 0},
    {429, kFlashKindExt, 0x8000, 0x8100, EbiSetup, 0},
    {428, kFlashKindInt, 0x8000, 0x8100, EbiSetup, 0},
    {429, kFlashKindInt, 0x8000, 0x8100, EbiSetup, 0},
    {430, kFlashKindInt, 0x8000, 0x8100, EbiSetup, 0},
    {431, kFlashKindInt, 0x8000, 0x8100, EbiSetup, 0},
    {432, kFlashKindInt, 0x8000, 0x8100, EbiSetup, 0},
    {433, kFlashKindInt, 0x8000, 0x8100, EbiSetup, 0},
    {434, kFlashKindInt, 0x8000, 0x8100, EbiSetup, 0},
    {435, kFlashKindInt, 0x8000, 0x8100, EbiSetup, 0},
    {436, kFlashKindInt, 0x8000, 0x8100, EbiSetup, 0},
    {437, kFlashKindInt, 0x8000, 0x8100, EbiSetup, 0},
    {438, kFlashKindInt, 0x8000, 0x8100, EbiSetup, 0},
    {441, kFlashKindSpi, 0x0, 0x100, EbiSetup, 3},
    {442, kFlashKindSpi, 0x0, 0x100, EbiSetup, 3},
    {443, kFlashKindSpi, 0x0, 0x100, EbiSetup, 3},
    {444, kFlashKindSpi, 0x0, 0x100, EbiSetup, 3},
    {446, kFlashKindSpi, 0x0, 0x100, EbiSetup, 3},
    {447, kFlashKindSpi, 0x0, 0x100, EbiSetup, 3},
    {448, kFlashKindSpi, 0x0, 0x100, EbiSetup, 3},
    {480, kFlashKindInt, 0x10000, 0x10100, EbiSetup, 0},
    {481, kFlashKindInt, 0x10000, 0x10100, EbiSetup, 0},
    {482, kFlashKindInt, 0x10000, 0x10100, EbiSetup, 0},
    {450, kFlashKindExt, 0x0, 0x100, EbiSetup, 1},
    {450, kFlashKindSpi, 0x18000, 0x18100, EbiSetup, 0},
    {451, kFlashKindInt, 0x8000, 0x8100, EbiSetup, 0},
    {452, kFlashKindSpi, 0x10000, 0x10100, EbiSetup, 1},
    {452, kFlashKindExt, 0x10000, 0x10100, EbiSetup, 1},
    {453, kFlashKindSpi, 0xBFC90000, 0xBFC91600, nullptr, 3},
    {463, kFlashKindSpi, 0xBFC90000, 0xBFC91600, nullptr, 3},
    {470, kFlashKindInt, 0x8000, 0x8100, EbiSetup, 0},
    {471, kFlashKindInt, 0x8000, 0x8100, EbiSetup, 0},
    {491, kFlashKindSpi, 0x0, 0x100, EbiSetup, 3},
    {195, kFlashKindSpi, 0x20008000, 0x20009FE0, nullptr, 3},
    {495, kFlashKindSpi, 0x20008000, 0x20009FE0, nullptr, 3},
    {2522, kFlashKindSpi, 0x20008000, 0x20009FE0, nullptr, 3},
    {5100, kFlashKindLmx, 0xEC000, 0xEC100, LmxClock, 0},
    {17741, kFlashKindInt, 0x20000000, 0x20000FE0, nullptr, 0},
    {17742, kFlashKindInt, 0x20000000, 0x20000FE0, nullptr, 0},
    {19220, kFlashKindInt, 0x20000000, 0x20000FE0, nullptr, 0},
    {19221, kFlashKindInt, 0x20000000, 0x20000FE0, nullptr, 0},
    {20051, kFlashKindInt, 0x20000000, 0x20000040, nullptr, 0},
};

// The image built for a row (its chip and kind, at its addresses), or null.
const ZvMonitorImage* BuiltImage(const MonitorAlgorithm& Row) {
  const ZvMonitorImage* image = ZvFindMonitorImage(Row.Chip, Row.Kind);
  if (image && image->LoadAddress == Row.LoadAddress && image->InfoAddress == Row.InfoAddress)
    return image;
  return nullptr;
}

// The rows with the images of this build. A row takes the image built for its chip and
// kind at its addresses; the image's own capabilities (compressed writes) are offered
// beside the row's.
std::vector<MonitorAlgorithm> BuildTable() {
  std::vector<MonitorAlgorithm> table;
  for (const RowSpec& row : kRows) {
    MonitorAlgorithm a{row.Chip, nullptr, 0, row.LoadAddress, row.InfoAddress,
                       row.Kind, row.Init, row.Caps};
    if (const ZvMonitorImage* image = BuiltImage(a)) {
      a.Image = image->Image;
      a.ImageSize = image->ImageSize;
      a.Caps |= image->Caps & MapCapCompressedWrite;
    }
    table.push_back(a);
  }
  table.push_back(MonitorAlgorithm{0, nullptr, 0, 0, 0, 0, nullptr, 0});
  return table;
}

int32_t MonitorSpace() { return ZvConfig.Cpu == kCpuM8051ew ? 5 : 1; }

uint32_t Le32(const uint8_t* P) {
  return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}
void PutLe32(uint8_t* P, uint32_t V) {
  P[0] = uint8_t(V);
  P[1] = uint8_t(V >> 8);
  P[2] = uint8_t(V >> 16);
  P[3] = uint8_t(V >> 24);
}

bool WritesLanded();
void FailRefusedWrites(const char* Which, uint32_t First, uint32_t Last);

// Mailbox accesses: raw, in the mailbox's own space. The writes are posted (a debug port
// that posts its writes answers them with the next read): each read of the monitor's memory
// answers for the writes before it, and a batch the target's bus refused stops the monitor
// (WritesLanded), so no command is taken for posted when its arguments did not land. Where
// the debug module answers a write on its own (every port but SWD), a write the bus refused
// stops the monitor at once, named by its own addresses (the command that would follow is
// then never posted).
bool ReadBytes(const TargetAddress& At, uint32_t Offset, void* Buffer, uint32_t Length) {
  const bool read = ReadTargetMemoryRaw(At.Space, At.Address + Offset, Buffer, Length);
  return WritesLanded() && read;
}
// Every posted write has its own verdict too, without a round trip of its own: the probe's
// answer to the write request itself. A write whose request was not answered (lost, out of
// order, another command's reply) or failed otherwise ends the monitor's work at once, naming
// what the command it carries leaves undone (FailUnconfirmedWrite): nothing is posted after
// it, so no later look can take the command for done. Carries: false for a write whose
// failure only ends what it tries (the park request of a stop).
void FailUnconfirmedWrite(const TargetAddress& At, bool Command, uint32_t Status);
bool WriteBytes(const TargetAddress& At, uint32_t Offset, const void* Data, uint32_t Length, bool Carries = true) {
  const ProbeCallWatch watch;
  if (PostTargetMemoryRaw(At.Space, At.Address + Offset, Data, Length)) return true;
  if (!Carries || !Monitor.Running) return false;
  const uint32_t first = At.Address + Offset;
  if (Length && watch.Failed() && !watch.LinkFailed())
    FailRefusedWrites("write", first, Length - 1 > 0xFFFFFFFFu - first ? 0xFFFFFFFFu : first + (Length - 1));
  else
    FailUnconfirmedWrite(At, Offset == kMbCommand && Length == 1, ProbeCallWatch::LastFailure());
  return false;
}

bool ReadInfo(MonitorInfo* Info) {
  uint8_t raw[sizeof(MonitorInfo)];
  std::memset(raw, 0xEE, sizeof raw);
  const bool ok = ReadBytes({MonitorSpace(), Monitor.Row->InfoAddress}, 0, raw, sizeof raw);
  Info->Mailbox = Le32(raw);
  Info->Mailbox2 = Le32(raw + 4);
  Info->MailboxSize = Le32(raw + 8);
  Info->ClockWord = Le32(raw + 12);
  Info->Reserved = Le32(raw + 16);
  return ok;
}

uint32_t Elapsed(uint32_t Since) { return zvclock::TickCountMs() - Since; }

// The first reason since the last start (a stop after a failure adds none of its own).
std::string Failure;
// The last start failed and put the core back as it found it: no monitor code runs, and the
// stop that follows leaves the core alone (its halt would mask the interrupts again).
bool StartUndone = false;
void Fail(const char* Format, ...) __attribute__((format(printf, 1, 2)));
void Fail(const char* Format, ...) {
  if (!Failure.empty()) return;
  char text[160];
  va_list args;
  va_start(args, Format);
  std::vsnprintf(text, sizeof text, Format, args);
  va_end(args);
  Failure = text;
}
// Whether the writes posted to the monitor's memory since the last verdict landed (free
// after a read answered them). A batch the target's bus refused ends the monitor's work:
// its commands and data were not all taken, and none after the refused write landed.
bool WritesLanded() {
  uint32_t first = 0, last = 0;
  if (TargetWriteVerdict(&first, &last)) return true;
  if (first == 0 && last == 0) return false;  // no answer: the caller's read says so
  FailRefusedWrites("writes", first, last);
  return false;
}

// Which: "writes" for a posted batch (one of them was refused, which one the port does not
// tell: the batch's range), "write" for a write whose own answer refused it.
void FailRefusedWrites(const char* Which, uint32_t First, uint32_t Last) {
  Fail("the target's bus refused the monitor's %s at %08X..%08X", Which, First, Last);
  ZvPrintHtml("<br><font color=red>ERROR</font>: Monitor %s at %08X..%08X refused by the target's bus<br>", Which,
              First, Last);
  Monitor.Running = false;
}

// The command the mailbox writes in flight prepare or post: what a write that was not
// confirmed leaves undone. Key 0: none named (a configuration, a planned command's bytes).
struct CommandInFlight {
  uint8_t Key = 0;
  uint32_t Address = 0, Length = 0;  // Argument1, and the bytes of flash it works on
};
CommandInFlight Carrying;

// A posted write of the monitor's mailbox that the probe did not confirm. Its arguments or
// data (Command false): the command was never posted, so its range of flash is not written
// (or erased). The command code itself: the monitor may or may not have taken it, so the
// range may not be written. Either way the monitor stops here.
void FailUnconfirmedWrite(const TargetAddress& At, bool Command, uint32_t Status) {
  const char* part = Command ? "command" : "arguments";
  std::string range;
  if (Monitor.Row && Carrying.Key >= Monitor.Row->Kind && Carrying.Length) {
    const uint8_t op = uint8_t(Carrying.Key - Monitor.Row->Kind);
    const char* undone = op == kMonWrite ? "written"
                         : op == kMonSectorErase || op == kMonBlockErase ? "erased"
                                                                         : nullptr;
    if (undone) {
      const uint32_t last = Carrying.Length - 1 > 0xFFFFFFFFu - Carrying.Address ? 0xFFFFFFFFu
                                                                                  : Carrying.Address + (Carrying.Length - 1);
      char text[80];
      std::snprintf(text, sizeof text, "; %08X..%08X %s %s", Carrying.Address, last, Command ? "may not be" : "is not",
                    undone);
      range = text;
    }
  }
  const char* name = Carrying.Key ? MonitorCommandName(Carrying.Key) : "the next command";
  Fail("the probe did not confirm the write of the %s of %s (status %u)%s", part, name, Status, range.c_str());
  ZvPrintHtml("<br><font color=red>ERROR</font>: Monitor %s write not confirmed by the probe (status %u)<br>", part,
              Status);
  Monitor.Running = false;
  // Before the stop halts the core, the link is asked until it answers again (a probe that
  // held the write's reply back takes no request meanwhile), at most a mailbox time-out: the
  // halt then reaches the core instead of failing on the same silence.
  const uint32_t start = zvclock::TickCountMs();
  uint8_t header[2];
  while (!ReadTargetMemoryRaw(At.Space, At.Address + kMbCommand, header, sizeof header) &&
         Elapsed(start) < kMonMailboxTimeoutMs && !ProbeLost.load()) {
  }
}

// A wait that ran out: the status never came (no answer from the target) or it stayed
// pending (the monitor stayed busy).
void FailWaiting(bool Answered) {
  Fail(Answered ? "time-out: the flash monitor stayed busy"
                : "no answer from the target while waiting for the flash monitor");
}

// ---- waiting for the monitor -------------------------------------------------------
//
// The host never reads the mailbox back to back. A look (Command, Status and ErrorCode in
// one read) goes out when what the host waits for should have happened, by what the last
// command of the same code took for its length (Argument2: bytes to erase, write or
// check); later looks follow each other at a short interval.
//
// The monitor copies a write's block out of the data area before it clears Command, and
// takes a command only when the one before has ended well. So at most two commands are
// outstanding: the one the monitor has taken (it may still run) and a write posted behind
// a running write. Command read back 0 means every posted command was taken and Status is
// the newest one's; Command not 0 means the newest waits and Status is the one's before
// it. A failure stays in Status and holds the command behind it, so it is never lost.
constexpr uint64_t kPollIntervalNs = 200'000;
struct PostedCommand {
  uint8_t Command = 0;
  uint8_t Key = 0;        // timing key: a compressed write times like a write
  uint32_t Address = 0;   // Argument1, to name the command when it fails
  uint32_t Length = 0;    // bytes it works on
  uint32_t Seq = 0;
  uint64_t PostNs = 0;
  uint64_t StartNs = 0;   // when the monitor could start it
  uint64_t ReadyNs = 0;   // when it should have ended
  uint64_t RunningNs = 0; // the last look that found it running (0: none)
  bool Taken = false;     // Command read back 0 after it was posted
};
PostedCommand Queue[2];  // oldest first
int Outstanding = 0;
uint32_t NextSeq = 1;
// The first data bytes as the last waited command left them (its first word: a check's
// CRC; an identity whole), read with the look that found it ended.
constexpr uint32_t kLookResultMax = 24;
uint8_t ResultData[kLookResultMax];
uint32_t ResultWord = 0;
std::vector<uint8_t> Staging;  // arguments and data of the next command
// The arguments and data of the command planned behind the end of a phase, and whether they
// are in the (one) mailbox already.
struct PlannedCommand {
  std::vector<uint8_t> Bytes;  // empty: none planned
  bool Posted = false;
};
PlannedCommand Planned;
// Sector erases of adjacent ranges are sent as one command, up to kEraseRun bytes: the
// run is sent when an erase does not extend it, before any other command, and when the
// host waits for the monitor to be idle.
constexpr uint32_t kEraseRun = 16 * 1024;
struct EraseRun {
  uint32_t Address = 0, Size = 0;
};
EraseRun Run;
// Per command code: nanoseconds per byte of Argument2 that it took last (0: unknown).
double NsPerByte[256];

// The bytes an LZF stream expands to (what the flash programs), read off its headers.
uint32_t LzfExpandedLength(const uint8_t* Stream, uint32_t Length) {
  uint32_t out = 0, i = 0;
  while (i < Length) {
    const uint32_t control = Stream[i++];
    if (control < 32) {  // a literal run of control + 1 bytes
      out += control + 1;
      i += control + 1;
      continue;
    }
    uint32_t n = control >> 5;  // a back reference of n + 2 bytes
    if (n == 7 && i < Length) n += Stream[i++];
    out += n + 2;
    ++i;
  }
  return out;
}

void Schedule(PostedCommand* P, uint64_t StartNs) {
  P->StartNs = StartNs;
  P->ReadyNs = StartNs + uint64_t(NsPerByte[P->Key] * (P->Length ? P->Length : 1));
}

// Posts Command (its arguments and data are in the mailbox already). Key: the timing key;
// Length: the bytes the command works on. Returns the command's sequence number.
uint32_t Post(const TargetAddress& At, uint8_t Command, uint8_t Key, uint32_t Address,
              uint32_t Length) {
  Carrying = CommandInFlight{Key, Address, Length};
  if (!WriteBytes(At, kMbCommand, &Command, 1)) return 0;
  PostedCommand p;
  p.Command = Command;
  p.Key = Key;
  p.Address = Address;
  p.Length = Length;
  p.Seq = NextSeq++;
  const uint64_t now = zvclock::NowNs();
  p.PostNs = now;
  Schedule(&p, Outstanding ? std::max(now, Queue[Outstanding - 1].ReadyNs) : now);
  if (Outstanding == 2) Outstanding = 1;  // never: the waits keep two at most
  Queue[Outstanding++] = p;
  return p.Seq;
}

// The oldest outstanding command has ended well (Status), seen at Now. The time a kind of
// command takes per byte grows by what a look proved: it was still running then (StartNs
// is the latest it can have started), so a block whose units needed no programming never
// makes the next ones look too early. One that a command queued behind it found ended at
// the first look lowers it by a sixteenth, so that the looks for the queued ones do not
// stay late after one slow block.
uint8_t LastStatus = 0;  // the result of the last command that ended
void EndFront(uint64_t Now, uint8_t Status) {
  LastStatus = Status;
  const PostedCommand& p = Queue[0];
  double& rate = NsPerByte[p.Key];
  if (p.RunningNs > p.StartNs)
    rate = std::max(rate, double(p.RunningNs - p.StartNs) / double(p.Length ? p.Length : 1));
  else if (Outstanding == 2)
    rate -= rate / 16;  // ended by its first look: the next ones look a little earlier
  if (Outstanding == 2) {
    // The one behind it started when this one ended: at the latest now (for the
    // measure); for the next look, when this one was due or last seen running, whichever
    // is later.
    const uint64_t due = std::max(std::min(Now, Queue[0].ReadyNs), Queue[0].RunningNs);
    Queue[0] = Queue[1];
    Schedule(&Queue[0], std::max(Queue[0].PostNs, due));
    Queue[0].StartNs = std::max(Queue[0].PostNs, Now);
  }
  --Outstanding;
}

// What a look found wrong: the failed command, its status and error code.
struct LookFailure {
  bool Any = false;
  PostedCommand Command;
  uint8_t Status = 0, Error = 0;
};

bool IsFailure(uint8_t Status) { return Status >= kMonStatusBadCmd && Status <= kMonStatusUnknown; }

// One look at the mailbox (with the first Result bytes of the data area, at most
// kLookResultMax): settles the outstanding commands by what it says. The monitor writes a
// command's data before its Status, and the read goes up from Command, so the bytes of a
// command the look finds ended are its own. False when the target did not answer.
uint32_t StatusReads = 0;
bool Look(const TargetAddress& At, uint32_t Result, LookFailure* Failed) {
  uint8_t header[kMbData + kLookResultMax - kMbCommand];
  Result = std::min(Result, kLookResultMax);
  // A command the look finds running ran at least until the look went out; one it finds
  // ended, ended at the latest when the answer came.
  const uint64_t sent = zvclock::NowNs();
  if (!ReadBytes(At, kMbCommand, header, Result ? kMbData - kMbCommand + Result : 4)) return false;
  ++StatusReads;
  const uint8_t command = header[0], status = header[kMbStatus - kMbCommand],
                error = header[kMbError - kMbCommand];
  if (Result) {
    std::memcpy(ResultData, header + (kMbData - kMbCommand), Result);
    ResultWord = Result >= 4 ? Le32(ResultData) : 0;
  }
  const uint64_t now = zvclock::NowNs();
  if (command != kMonCmdIdle) {
    // The newest waits; the status is the one's before it (if it is still outstanding).
    if (Outstanding < 2 && !IsFailure(status)) return true;
    if (IsFailure(status)) {
      *Failed = LookFailure{true, Queue[0], status, error};
    } else if (status >= kMonStatusDone) {
      EndFront(now, status);
    } else {
      Queue[0].RunningNs = sent;
    }
    return true;
  }
  // Every posted command was taken, so all but the newest ended well.
  while (Outstanding > 1) EndFront(now, kMonStatusDone);
  if (Outstanding == 0) return true;
  Queue[0].Taken = true;
  if (IsFailure(status))
    *Failed = LookFailure{true, Queue[0], status, error};
  else if (status >= kMonStatusDone)
    EndFront(now, status);
  else
    Queue[0].RunningNs = sent;
  return true;
}

// What a wait waits for: nothing outstanding, or room for a command of the kind Behind
// (0: none) behind a running one of the same kind.
bool Settled(uint8_t Behind) {
  if (Outstanding == 0) return true;
  return Behind && Outstanding == 1 && Queue[0].Taken && Queue[0].Key == Behind;
}

// When the state waited for should be there. Behind a running command of the same kind:
// when the running one should end, so that the queued one is seen taken soon after.
uint64_t DueNs(uint8_t Behind) {
  if (Behind && Queue[0].Key == Behind) return Outstanding == 2 ? Queue[0].ReadyNs : 0;
  return Queue[Outstanding - 1].ReadyNs;
}

void HaltCpu(bool Halted) {
  if (!Halted) CpuRunControl(kRunHalt);
  if (CpuHooks.CpuDisableInterrupts) CpuHooks.CpuDisableInterrupts();
}

// The end of every stop: CPU halted with its interrupts masked, clocks back to normal.
// Halted: the caller has halted it already.
void HaltAndRestore(bool Halted = false) {
  Run = EraseRun{};
  Outstanding = 0;
  Planned = PlannedCommand{};
  HaltCpu(Halted);
  MonitorSeams.SetOwiFrequencyHigh();
  MonitorSeams.SetMipsEjtagBitRate(false, ZvConfig.EjtagBaudrate);
  Monitor.Running = false;
}

std::string CommandPlace(const PostedCommand& P) {
  if (!Monitor.Row) return MonitorCommandName(P.Key);
  const uint8_t op = uint8_t(P.Key - Monitor.Row->Kind);
  std::string text = MonitorCommandName(P.Key);
  if (P.Command != kMonCmdConfigure && P.Key >= Monitor.Row->Kind && op != kMonIdentify &&
      op != kMonChipErase) {
    char at[16];
    std::snprintf(at, sizeof at, " at %08X", P.Address);
    text += at;
  }
  return text;
}

// A command that failed: its ERROR line (naming the command when the host was waiting
// for that one), the reason, and the monitor stopped.
void FailedCommand(const LookFailure& F, uint32_t WaitedSeq) {
  Fail("the flash monitor answered %s to %s (error 0x%X)", MonitorStatusName(F.Status),
       CommandPlace(F.Command).c_str(), F.Error);
  if (F.Command.Seq == WaitedSeq)
    ZvPrintHtml(
        "<br><font color=red>ERROR</font>: Monitor command failed: cmd=%s res=%s error=0x%X<br>",
        MonitorCommandName(F.Command.Command), MonitorStatusName(F.Status), F.Error);
  else
    ZvPrintHtml("<br><font color=red>ERROR</font>: Monitor command failed: res=%s error=0x%X<br>",
                MonitorStatusName(F.Status), F.Error);
  Monitor.Running = false;
  Outstanding = 0;
  ZvMonStop();
}

// The SC144xx OWI clock raise that waits for the PLL.
void TryOwiRaise() {
  if (!Monitor.OwiPending) return;
  bool switched = true;
  const bool qualifies = MonitorSeams.SetOwiFrequencyFromPll(&switched);
  if (!(qualifies && !switched)) Monitor.OwiPending = false;
}

// The pause between looks at a command that should have ended: the short interval, or a
// sixteenth of the time the oldest outstanding command has run (a first command of its
// kind has no time to go by), at most kPollCapNs, or kPollPastPlanNs once it has run
// longer than its planned time: the last of a run of long commands (an erase of many
// sectors) is seen ended soon after. A command waiting behind the running one keeps the
// flash busy for its own time: then an eighth of the running one's planned time, or a
// quarter of what it has run over it, goes by between looks (a monitor that prepares the
// queued block while the running one programs gets the next block soon after it took the
// queued one).
constexpr uint64_t kPollCapNs = 2'500'000, kPollPastPlanNs = 1'500'000;
uint64_t PollIntervalNs(uint64_t Now) {
  const uint64_t ran = Outstanding && Now > Queue[0].StartNs ? Now - Queue[0].StartNs : 0;
  const uint64_t planned =
      Outstanding ? uint64_t(NsPerByte[Queue[0].Key] * (Queue[0].Length ? Queue[0].Length : 1)) : 0;
  if (Outstanding == 2) return std::max({kPollIntervalNs, planned / 8, ran > planned ? (ran - planned) / 4 : 0});
  return std::clamp(ran / 16, kPollIntervalNs, planned && ran > planned ? kPollPastPlanNs : kPollCapNs);
}

enum class Waited { Settled, Failed, TimedOut };
constexpr uint64_t kLongWaitNs = 50'000'000, kLongWriteWaitNs = 10'000'000, kEarlyPollNs = 1'000'000;
// Looks at the mailbox until Settled(Behind), a failure, or TimeoutMs. Answered: whether a
// look was answered; WaitedSeq: the command whose own failure is named as the waited one;
// Result: the data bytes each look reads too; Plan: the planned command goes into the
// mailbox once it is free (PostPlanned).
void PostPlanned();
Waited WaitMailbox(uint8_t Behind, uint32_t TimeoutMs, uint32_t Result, uint32_t WaitedSeq, bool* Answered,
                   bool Plan = false) {
  const uint32_t start = zvclock::TickCountMs();
  bool first = true, early = false;
  *Answered = false;
  for (;;) {
    if (!Monitor.Running) return Waited::Failed;
    if (Settled(Behind)) return Waited::Settled;
    TryOwiRaise();
    const uint64_t now = zvclock::NowNs(), due = DueNs(Behind);
    if (now < due) {
      // A long wait for the monitor to be idle (the last erase runs of a phase, the last
      // blocks of a write phase) looks a quarter of the way early, then at the pause
      // between looks, at most 1 ms: the time per byte only grows, so a slow erase once
      // measured would make later phases' ends seen late by what the flash sped up, and
      // the write phase's end late by what its slowest block took over the others.
      uint64_t wait = due - now;
      const bool writes = Monitor.Row && Queue[Outstanding - 1].Key == Monitor.Row->Kind + kMonWrite;
      if (!Behind && (early || wait > (writes ? kLongWriteWaitNs : kLongWaitNs))) {
        wait = early ? std::min({wait, PollIntervalNs(now), kEarlyPollNs}) : wait - wait / 4;
        early = true;
      }
      zvclock::SleepNs(wait);
    } else if (!first) {
      // Past the planned end the early looks stay at most 1 ms apart too: the pause between
      // looks counts from when the command was seen to start, which may be well after it did.
      zvclock::SleepNs(early ? std::min(PollIntervalNs(now), kEarlyPollNs) : PollIntervalNs(now));
    }
    first = false;
    const int index = Monitor.TwoMailboxes ? Monitor.LastMailbox : 0;
    LookFailure failed;
    const bool read = Look(Monitor.Mailboxes[index], Result, &failed);
    *Answered |= read;
    if (failed.Any) {
      FailedCommand(failed, WaitedSeq);
      return Waited::Failed;
    }
    if (read && Settled(Behind)) return Waited::Settled;
    if (read && Plan) PostPlanned();
    if (Elapsed(start) >= TimeoutMs) return Waited::TimedOut;
  }
}

bool RefuseLength(const char* What, uint32_t Length) {
  const uint32_t room = ZvMonDataSize();
  if (Length <= room) return false;
  Fail("a %s of %u bytes does not fit the mailbox (%u bytes)", What, Length, room);
  ZvPrintHtml(
      "<br><font color=red>ERROR</font>: Monitor %s of %u bytes refused: the mailbox holds %u "
      "bytes<br>",
      What, Length, room);
  return true;
}

bool GetMailbox(TargetAddress* Location, uint8_t Behind);

// The two arguments and Data as they go into the mailbox from Argument1 on.
void MailboxBytes(std::vector<uint8_t>* Bytes, uint32_t Argument1, uint32_t Argument2, const uint8_t* Data,
                  uint32_t Length) {
  Bytes->resize(kMbData - kMbArg1 + Length);
  PutLe32(Bytes->data(), Argument1);
  PutLe32(Bytes->data() + (kMbArg2 - kMbArg1), Argument2);
  if (Length) std::memcpy(Bytes->data() + (kMbData - kMbArg1), Data, Length);
}

// Takes a mailbox (Behind: the timing key of a command that may go behind a running one of
// the same kind; 0: it waits for the monitor to be idle) and writes the two arguments and
// Data (Length bytes) in one request. Status is not written: the monitor sets it when it
// takes the command. The bytes the wait at the end of a phase put into the mailbox already
// (ZvMonPlanNext) are not sent again when they are these very bytes.
bool TakeMailboxWith(TargetAddress* Mailbox, uint32_t Argument1, uint32_t Argument2,
                     const uint8_t* Data, uint32_t Length, uint8_t Behind = 0) {
  // An erase run sent ahead of the wait that posts the plan leaves it planned; every other
  // command takes it, sent or not.
  PlannedCommand planned;
  if (Planned.Posted || !Monitor.Row || Behind != Monitor.Row->Kind + kMonSectorErase) {
    planned = std::move(Planned);
    Planned = PlannedCommand{};
  }
  // The caller named its command in Carrying; an erase run sent first names its own.
  const CommandInFlight carrying = Carrying;
  if (!GetMailbox(Mailbox, Behind)) return false;
  Carrying = carrying;
  std::vector<uint8_t>& bytes = Staging;
  MailboxBytes(&bytes, Argument1, Argument2, Data, Length);
  const bool there = planned.Posted && Outstanding == 0 && !Monitor.TwoMailboxes &&
                     Mailbox->Space == Monitor.Mailboxes[0].Space &&
                     Mailbox->Address == Monitor.Mailboxes[0].Address && planned.Bytes == bytes;
  return there || WriteBytes(*Mailbox, kMbArg1, bytes.data(), uint32_t(bytes.size()));
}

// In the wait for an idle monitor: the planned command's arguments and data into the one
// mailbox once it is free, that is when every command posted has been taken (the monitor
// read their arguments and copied their data when it took them, and reads nothing of the
// mailbox again until it is given a command code).
void PostPlanned() {
  if (Planned.Bytes.empty() || Planned.Posted || Monitor.TwoMailboxes || !Monitor.Running) return;
  if (Outstanding != 1 || !Queue[0].Taken || !Monitor.Row) return;
  // Only behind a command that leaves nothing in the data area: an erase or a write.
  const uint8_t op = uint8_t(Queue[0].Key - Monitor.Row->Kind);
  if (Queue[0].Key < Monitor.Row->Kind ||
      (op != kMonSectorErase && op != kMonBlockErase && op != kMonChipErase && op != kMonWrite))
    return;
  Carrying = CommandInFlight{};
  Planned.Posted = WriteBytes(Monitor.Mailboxes[0], kMbArg1, Planned.Bytes.data(), uint32_t(Planned.Bytes.size()));
}

const MonitorSeamTable kDefaultSeams{
    +[](bool) { return AttachedChipNumber(); },
    +[](bool) { return uint32_t(0); },
    +[](ZvMap*) {},
    +[](ZvMap*) {},
    +[] {},
    +[] {},
    +[](bool*) { return false; },
    +[](bool, uint32_t) { return false; },
};

char FormattedName[16];
const char* Formatted(uint32_t Value) {
  std::snprintf(FormattedName, sizeof FormattedName, "0x%X", Value);
  return FormattedName;
}
}  // namespace

MonitorSeamTable MonitorSeams = kDefaultSeams;
void RestoreDefaultMonitorSeams() { MonitorSeams = kDefaultSeams; }

void ResetMonitorState() {
  Monitor = MonitorState{nullptr, {}, {{0, 0}, {0, 0}}, 0, false, false, false};
  Failure.clear();
  StartUndone = false;
  Outstanding = 0;
  Run = EraseRun{};
  Planned = PlannedCommand{};
}

const char* ZvMonFailure() { return Failure.c_str(); }
void ZvMonClearFailure() { Failure.clear(); }

namespace {
std::vector<MonitorAlgorithm>& Algorithms() {
  static std::vector<MonitorAlgorithm> table = BuildTable();
  return table;
}
}  // namespace

const MonitorAlgorithm* MonitorAlgorithms() { return Algorithms().data(); }

void SetMonitorImage(uint32_t Chip, uint8_t Kind, const uint8_t* Image, uint32_t ImageSize) {
  for (MonitorAlgorithm& row : Algorithms())
    if (row.Chip == Chip && row.Kind == Kind) {
      const ZvMonitorImage* built = Image ? nullptr : BuiltImage(row);
      row.Image = Image ? Image : built ? built->Image : nullptr;
      row.ImageSize = Image ? ImageSize : built ? built->ImageSize : 0;
    }
}

const MonitorAlgorithm* FindMonitorAlgorithm(uint32_t Chip, uint8_t Kind) {
  for (const MonitorAlgorithm* row = MonitorAlgorithms(); row->Chip; ++row)
    if (row->Chip == Chip && row->Kind == Kind) return row;
  return nullptr;
}

MonitorKey MonitorKeyOf(const ZvMap* Map) {
  switch (Map->Type) {
    case MapTypeLmx510xInt: {
      // Its monitor is code for the LMX510x's own CR16C core, reached over SDI+: on any
      // other part the area has none.
      const bool lmx = (ZvConfig.Cpu == kCpuCr16c || ZvConfig.Cpu == kCpuCr16cPlus) && ZvConfig.DebugModule == kModuleSdi;
      return {lmx ? 5100u : 0u, kFlashKindLmx, "Internal"};
    }
    case MapTypeSc144xxInt:
      return {MonitorSeams.GetSc144xxChip(true), kFlashKindInt, "Internal"};
    case MapTypeSc144xxExt:
      return {MonitorSeams.GetSc144xxChip(true), kFlashKindExt, "External"};
    case MapTypeSc144xxSpi:
      return {MonitorSeams.GetSc144xxChip(true), kFlashKindSpi, "SPI"};
    case MapTypeEfm32Int:
      return {Efm32MonitorKey(GetEfm32Chip(true)), kFlashKindInt, "Internal"};
    case MapTypeDa14xxxSpi:
      return {SocChip(kSocDa14xxx, true), kFlashKindSpi, "SPI"};
    case MapTypeMipsSpi:
      return {MonitorSeams.GetSc144xxMipsChip(true), kFlashKindSpi, "SPI"};
    case MapTypeK2xFtfe:
      return {K2xMonitorKey(GetK2xChip(true)), kFlashKindInt, "FTFE"};
    case MapTypeK2xFtfa: {
      const uint32_t key = K2xMonitorKey(GetK2xChip(true));
      return {key ? key + 1 : 0, kFlashKindInt, "FTFA"};
    }
    case MapTypeNrf5x:
      return {GetNrf5xChip(true), kFlashKindInt, "Internal"};
    case MapTypeDa1469xSpi:
      return {SocChip(kSocDa1469x, true), kFlashKindSpi, "SPI"};
    default:
      return {0, kFlashKindNone, ""};
  }
}

namespace {
// The target RAM a monitor image goes over, as it was before.
struct RamUnderImage {
  int32_t Space = 0;
  uint32_t Address = 0;
  std::vector<uint8_t> Bytes;  // empty: nothing to put back
};

// Where the start keeps the core's state (its CPU module can put it back), it keeps the
// RAM under the image too; bytes that could not be read are nothing to put back.
RamUnderImage SaveRamUnderImage(bool StateKept, int32_t Space, const MonitorAlgorithm& Row) {
  RamUnderImage ram{Space, Row.LoadAddress, {}};
  if (!StateKept || Row.ImageSize == 0) return ram;
  ram.Bytes.resize(Row.ImageSize);
  if (!ReadTargetMemoryRaw(Space, Row.LoadAddress, ram.Bytes.data(), Row.ImageSize)) ram.Bytes.clear();
  return ram;
}

// The RAM back as it was: a line when it could not be written.
void RestoreRamUnderImage(const RamUnderImage& Ram) {
  if (Ram.Bytes.empty()) return;
  if (WriteTargetMemoryRaw(Ram.Space, Ram.Address, Ram.Bytes.data(), uint32_t(Ram.Bytes.size()))) return;
  SdbLocation first(Ram.Space, Ram.Address), last(Ram.Space, Ram.Address + uint32_t(Ram.Bytes.size()) - 1);
  ZvPrint("The RAM under the monitor image (%s..%s) could not be restored.\n", first.Text(true), last.Text(true));
}

// The end of a start whose monitor did not come up: the core halted again, with the
// registers it had before the start where its CPU module can put them back, in one line,
// and the RAM the image went over as it was.
// A place the monitor's information block names (a mailbox, the clock word): it comes from
// the target, so it passes the address check before anything is written there. False, with
// the check's refusal in a line, when it does not. The monitor's accesses go straight to
// the debug module, as its image does: they are bound by the 32-bit space, not by the
// project's highest plain address (a MIPS monitor lives in kseg1).
bool PlaceInSpace(const char* What, int32_t Space, uint32_t Address, uint32_t Length) {
  RangeTarget target = ConnectedRangeTarget();
  target.MaxAddress = 0xFFFFFFFF;
  RangeRules rules;
  rules.Write = true;
  std::string refusal;
  if (CheckRangeOn(target, Space, Address, Length, rules, nullptr, &refusal)) return true;
  ZvPrint("Error: the flash monitor's %s: %s.\n", What, refusal.c_str());
  Fail("the flash monitor's %s lies outside the target's memory", What);
  return false;
}

bool FailedStart(const std::vector<uint32_t>& Before, const RamUnderImage& Ram) {
  ZvPrintHtml("<font color=red>ERROR</font>: Monitor failed to start<br>");
  Fail("the flash monitor did not start");
  HaltAndRestore();
  StartUndone = RestoreCodeStartState(Before);
  if (StartUndone)
    ZvPrint("The CPU is halted with the registers it had before the monitor start.\n");
  else
    ZvPrint("The CPU is halted in the monitor's code; its registers could not be restored.\n");
  RestoreRamUnderImage(Ram);
  return false;
}
}  // namespace

uint32_t ZvMonDataSize() {
  if (!Monitor.Row || Monitor.Info.MailboxSize <= kMbHeader) return 0;
  return Monitor.Info.MailboxSize - kMbHeader;
}

bool ZvMonStart(ZvMap* Map, uint32_t* WriteChunk) {
  Failure.clear();
  StartUndone = false;
  Planned = PlannedCommand{};
  if (CpuHooks.CpuRunning) {
    Fail("the target CPU is running");
    return false;
  }
  const MonitorKey key = MonitorKeyOf(Map);
  // The load opens every area before it writes: a second area of the device whose monitor
  // runs already (two areas over one flash) is served by that monitor. Starting it again
  // would write its image over the monitor running there.
  if (Monitor.Running && Monitor.Row && Monitor.Row == FindMonitorAlgorithm(key.Chip, key.Kind) &&
      ZvMonIsAlive()) {
    if (WriteChunk) *WriteChunk = Monitor.Info.MailboxSize - kMbHeader;
    return true;
  }
  // Another monitor, or one that stopped counting, is stopped before the new one goes in.
  if (Monitor.Running) ZvMonStop();
  Monitor.Running = false;
  Monitor.Info = MonitorInfo{};
  // A part without a monitor of its own is refused before anything on it changes.
  Monitor.Row = FindMonitorAlgorithm(key.Chip, key.Kind);
  if (!Monitor.Row) {
    ZvPrintHtml("<font color=red>ERROR</font>: No algorithm found for chip=%u and flash type=%s<br>",
                key.Chip, key.Text);
    Fail("no algorithm for chip=%u and flash type=%s", key.Chip, key.Text);
    return false;
  }
  const MonitorAlgorithm& row = *Monitor.Row;
  if (!row.Image) {
    ZvPrintHtml("<font color=red>ERROR</font>: No monitor image for chip=%u and flash type=%s<br>",
                key.Chip, key.Text);
    Fail("no monitor image for chip=%u and flash type=%s", key.Chip, key.Text);
    return false;
  }

  // The core as the start finds it, to put back when the monitor does not start.
  const std::vector<uint32_t> before = SaveCodeStartState();
  MonitorSeams.SetOwiFrequencyLow();
  if (CpuHooks.CpuDisableInterrupts) CpuHooks.CpuDisableInterrupts();
  const int32_t space = MonitorSpace();
  Monitor.Mailboxes[0] = {space, 0};
  Monitor.Mailboxes[1] = {space, 0};
  Monitor.LastMailbox = 1;  // the first command goes to the first mailbox
  Monitor.TwoMailboxes = false;
  if (row.Init) row.Init(Map);

  const RamUnderImage ram = SaveRamUnderImage(!before.empty(), space, row);
  // Posted: the reads of the image's information block answer for whether the target's
  // bus took it; the probe's answer to each request, for whether it was sent.
  if (!PostTargetMemoryRaw(space, row.LoadAddress, row.Image, row.ImageSize)) {
    Fail("the probe did not confirm the write of the flash monitor's image (status %u)", ProbeCallWatch::LastFailure());
    return FailedStart(before, ram);
  }
  // The MIPS start needs the image's clock word before the image runs; every other start
  // reads the information once the image has published it.
  // (A block that could not be read names no clock word: nothing is written, the start fails.)
  if (Map->Type == MapTypeMipsSpi && !ReadInfo(&Monitor.Info)) Monitor.Info = MonitorInfo{};
  const uint32_t vectors[2] = {Le32(row.Image), Le32(row.Image + 4)};
  switch (Map->Type) {
    case MapTypeEfm32Int:
    case MapTypeK2xFtfe:
    case MapTypeK2xFtfa:
    case MapTypeNrf5x:
      StartCodeFromVectorTable(row.LoadAddress, vectors, true);
      break;
    case MapTypeDa14xxxSpi:
      StartCodeFromVectorTable(row.LoadAddress, vectors, false);  // no VTOR
      zvclock::SleepMs(50);
      break;
    case MapTypeDa1469xSpi:
      StartCodeFromVectorTable(row.LoadAddress, vectors, true);
      zvclock::SleepMs(50);
      break;
    case MapTypeMipsSpi:
      if (Monitor.Info.ClockWord && !PlaceInSpace("clock word", space, Monitor.Info.ClockWord, 4))
        return FailedStart(before, ram);
      if (Monitor.Info.ClockWord) {
        const uint32_t rate = MonitorSeams.SetMipsEjtagBitRate(true, ZvConfig.EjtagMonBps)
                                  ? ZvConfig.EjtagMonBps
                                  : ZvConfig.EjtagBaudrate;
        uint8_t word[4];
        PutLe32(word, rate ? 5184000 / rate : 0);
        if (!WriteTargetMemoryRaw(space, Monitor.Info.ClockWord, word, 4)) {
          Fail("the flash monitor's clock word at %08X could not be written", Monitor.Info.ClockWord);
          return FailedStart(before, ram);
        }
        StartCodeAt(space, row.LoadAddress);
        ResyncDebugLink();
      }
      break;
    default:
      StartCodeAt(space, row.LoadAddress);
      ResyncDebugLink();
      break;
  }

  // The image publishes its mailbox once its own start-up has run: at once on most parts,
  // later on a slow clock, or on a target that the probe's accesses keep stopping. Five
  // looks a millisecond apart, and more for as long as the alive test waits, so that a
  // start is not judged by how fast the probe happens to look.
  bool published = false;
  const uint32_t looking = zvclock::TickCountMs();
  for (int attempt = 0; !published && (attempt < 5 || Elapsed(looking) < kMonAliveTimeoutMs);
       ++attempt) {
    if (attempt) zvclock::SleepMs(1);
    // A block that could not be read whole names no mailbox.
    published = ReadInfo(&Monitor.Info) && Monitor.Info.Mailbox != kMonitorUnpublished;
  }
  // A published block whose mailbox cannot hold a header and some data is no monitor.
  if (published && (Monitor.Info.MailboxSize <= kMbHeader || Monitor.Info.MailboxSize > 0x100000))
    published = false;
  const bool second = Monitor.Info.Mailbox2 != 0 && Monitor.Info.Mailbox2 != 0xFFFFFFFF;
  if (published && (!PlaceInSpace("mailbox", space, Monitor.Info.Mailbox, Monitor.Info.MailboxSize) ||
                    (second && !PlaceInSpace("second mailbox", space, Monitor.Info.Mailbox2, Monitor.Info.MailboxSize))))
    published = false;
  if (!published) return FailedStart(before, ram);
  Monitor.Mailboxes[0].Address = Monitor.Info.Mailbox;
  Monitor.Mailboxes[1].Address = Monitor.Info.Mailbox2;
  Monitor.TwoMailboxes = Monitor.Info.Mailbox2 != 0 && Monitor.Info.Mailbox2 != 0xFFFFFFFF;
  if (WriteChunk) *WriteChunk = Monitor.Info.MailboxSize - kMbHeader;

  Outstanding = 0;
  Run = EraseRun{};
  std::fill(std::begin(NsPerByte), std::end(NsPerByte), 0.0);  // learnt again per start
  Monitor.Running = true;
  Monitor.OwiPending = true;
  // A monitor that does not count cannot take commands: end the start here.
  if (!ZvMonIsAlive()) return FailedStart(before, ram);
  return Monitor.Running;
}

bool ZvMonIsAlive() {
  if (!Monitor.Row) return false;
  const uint32_t start = zvclock::TickCountMs();
  uint32_t previous = 0;
  bool havePrevious = false;
  int changes = 0;
  while (Elapsed(start) < kMonAliveTimeoutMs) {
    uint8_t raw[4];
    if (ReadBytes(Monitor.Mailboxes[0], kMbAlive, raw, 4)) {
      const uint32_t value = Le32(raw);
      if (havePrevious && value != previous && ++changes > 3) return true;
      previous = value;
      havePrevious = true;
    }
  }
  return false;
}

namespace {
// Posts Command to the mailbox at At (its arguments are there already; Address and Length:
// its Argument1 and the bytes it works on) and, when Wait, waits for its result and the
// first Result bytes of its data.
uint8_t Execute(const TargetAddress& At, uint8_t Command, uint32_t Address, uint32_t Length,
                bool Wait, uint8_t Key = 0, uint32_t Result = 4) {
  if (!Monitor.Running) return kMonStatusError;
  uint32_t timeout = kMonCommandTimeoutMs;
  switch (Command) {
    case kFlashKindExt + kMonSectorErase:
    case kFlashKindInt + kMonSectorErase:
    case kFlashKindSpi + kMonSectorErase:
      timeout = kMonSectorEraseTimeoutMs;
      break;
    case kFlashKindExt + kMonChipErase:
    case kFlashKindInt + kMonChipErase:
    case kFlashKindSpi + kMonChipErase:
      timeout = kMonChipEraseTimeoutMs;
      break;
    default:
      break;
  }
  const uint32_t seq = Post(At, Command, Key ? Key : Command, Address, Length);
  if (!seq) return kMonStatusError;  // its code was not confirmed: the monitor stopped
  // A command not waited for is waited for by the next one (GetMailbox) or at the end
  // (ZvMonWaitIdle).
  if (!Wait) return kMonStatusDone;
  bool answered = false;
  // Status, ErrorCode and the first data bytes (a check's CRC) in one read.
  switch (WaitMailbox(0, timeout, Result, seq, &answered)) {
    case Waited::Settled:
      return LastStatus;
    case Waited::Failed:
      return kMonStatusError;
    case Waited::TimedOut:
      break;
  }
  ZvPrintHtml("<br><font color=red>ERROR</font>: Monitor command timeout: cmd=%s<br>",
              MonitorCommandName(Command));
  if (answered)
    Fail("time-out of %s", MonitorCommandName(Command));
  else
    FailWaiting(false);
  HaltAndRestore();
  return kMonStatusTimeout;
}

// Sends the erase run waiting to go out, if any; false when it could not be sent.
bool SendEraseRun() {
  if (!Run.Size) return true;
  const EraseRun run = Run;
  Run = EraseRun{};
  TargetAddress mb;
  // Erase runs go out behind each other: the flash erases on while the next is sent.
  const uint8_t erase = Monitor.Row->Kind + kMonSectorErase;
  Carrying = CommandInFlight{erase, run.Address, run.Size};
  if (!TakeMailboxWith(&mb, run.Address, run.Size, nullptr, 0, erase)) return false;
  return Execute(mb, Monitor.Row->Kind + kMonSectorErase, run.Address, run.Size, false) ==
         kMonStatusDone;
}

bool GetMailbox(TargetAddress* Location, uint8_t Behind) {
  if (!Monitor.Running) return false;
  if (Run.Size && !SendEraseRun()) return false;
  // With two mailboxes every command waits for the one before: they alternate.
  if (Monitor.TwoMailboxes) Behind = 0;
  bool answered = false;
  switch (WaitMailbox(Behind, kMonMailboxTimeoutMs, 0, 0, &answered)) {
    case Waited::Settled:
      break;
    case Waited::Failed:
      return false;
    case Waited::TimedOut:
      Monitor.Running = false;
      Outstanding = 0;
      ZvPrint("Monitor entry timeout.\n");
      FailWaiting(answered);
      return false;
  }
  const int index = Monitor.TwoMailboxes ? 1 - Monitor.LastMailbox : 0;
  Monitor.LastMailbox = index;
  *Location = Monitor.Mailboxes[index];
  return Monitor.Running;
}
}  // namespace

uint8_t ZvMonExecute(uint8_t Command, int32_t Space, uint32_t Mailbox, bool Wait) {
  return Execute(TargetAddress{Space, Mailbox}, Command, 0, 0, Wait);
}

bool ZvMonGetMailbox(TargetAddress* Location) { return GetMailbox(Location, 0); }

bool ZvMonIsIdle(int Index) {
  if (Outstanding == 0) return true;
  TryOwiRaise();
  const uint64_t now = zvclock::NowNs(), due = DueNs(0);
  if (now < due) zvclock::SleepNs(due - now);
  LookFailure failed;
  if (!Look(Monitor.Mailboxes[Index & 1], 0, &failed)) return false;
  if (failed.Any) {
    FailedCommand(failed, 0);
    return true;
  }
  return Outstanding == 0;
}

void ZvMonPlanNext(uint32_t Argument1, uint32_t Argument2, const uint8_t* Data, uint32_t Length) {
  Planned = PlannedCommand{};
  if (!Monitor.Running || Monitor.TwoMailboxes || Length > ZvMonDataSize()) return;
  MailboxBytes(&Planned.Bytes, Argument1, Argument2, Data, Length);
}

bool ZvMonWaitIdle() {
  if (!Monitor.Running) return false;
  if (Run.Size && !SendEraseRun()) return false;
  const uint32_t reads = StatusReads;
  bool answered = false;
  switch (WaitMailbox(0, kMonMailboxTimeoutMs, 0, 0, &answered, true)) {
    case Waited::Settled:
      return Monitor.Running;
    case Waited::Failed:
      return false;
    case Waited::TimedOut:
      break;
  }
  Monitor.Running = false;
  Outstanding = 0;
  ZvPrint("ZvMonWaitIdle timeout.\n");
  FailWaiting(StatusReads != reads);
  return false;
}

namespace {
// Asks an idle monitor with one mailbox to park, where the CPU's module can take the
// registers it leaves: true once it answered DONE (Command taken, Status DONE). Any other
// answer (an image that does not park answers BAD_CMD), a failed access or no answer
// within kParkTimeoutMs, and the stop goes on as without it: the halt, and the register
// window reads what it shows.
constexpr uint32_t kParkTimeoutMs = 50;
bool Park() {
  CpuModule* module = ConfiguredCpuModule();
  if (!Monitor.Running || Outstanding || Monitor.TwoMailboxes || !module || !module->TakesParkedRegisters())
    return false;
  const TargetAddress& mb = Monitor.Mailboxes[0];
  const uint8_t command = kMonCmdPark;
  if (!WriteBytes(mb, kMbCommand, &command, 1, false)) return false;
  const uint32_t start = zvclock::TickCountMs();
  do {
    uint8_t header[2];
    if (!ReadBytes(mb, kMbCommand, header, sizeof header)) return false;
    if (header[0] == 0 && header[1] == kMonStatusDone) return true;
    if (header[0] == 0 && header[1] != kMonStatusPending) return false;
  } while (Elapsed(start) < kParkTimeoutMs);
  return false;
}

// The registers the parked monitor wrote, to the CPU's module once the core is halted
// (before the interrupts are masked, which then knows CTL).
void TakeParkedRegisters() {
  uint8_t raw[kParkedWords * 4];
  if (!ReadBytes(Monitor.Mailboxes[0], kMbData, raw, sizeof raw)) return;
  uint32_t words[kParkedWords];
  for (uint32_t i = 0; i < kParkedWords; ++i) words[i] = Le32(raw + 4 * i);
  if (CpuModule* module = ConfiguredCpuModule()) module->TakeParkedRegisters(words);
}
}  // namespace

void ZvMonStop() {
  if (StartUndone && !Monitor.Running) return;
  Planned = PlannedCommand{};  // nothing follows the stop
  ZvMonWaitIdle();
  const bool parked = Park();
  if (parked) {
    CpuRunControl(kRunHalt);
    TakeParkedRegisters();
  }
  HaltAndRestore(parked);
}

bool ZvMonConfigure(int32_t, uint32_t FlashBase, uint8_t Mode, uint8_t Option) {
  if (!Monitor.Running) return false;
  TargetAddress mb;
  if (!ZvMonGetMailbox(&mb)) return Monitor.Running;
  uint8_t data[8];
  PutLe32(data, FlashBase);
  data[4] = Mode;
  data[5] = Option;
  data[6] = data[7] = 0;
  Carrying = CommandInFlight{kMonCmdConfigure, FlashBase, 0};
  if (!WriteBytes(mb, kMbData, data, sizeof data)) return false;
  return ZvMonExecute(kMonCmdConfigure, mb.Space, mb.Address, true) == kMonStatusDone;
}

bool ZvMonIdentify(FlashIdentity* Identity, uint8_t* Extra, uint32_t* ExtraLength) {
  if (!Monitor.Running) return false;
  TargetAddress mb;
  if (!ZvMonGetMailbox(&mb)) return Monitor.Running;
  // The identity comes with the look that finds the command ended.
  const uint8_t status = Execute(mb, Monitor.Row->Kind + kMonIdentify, 0, 0, true, 0, 22);
  if (status < kMonStatusDone) return false;
  uint8_t raw[sizeof(FlashIdentity)];
  static_assert(sizeof raw >= 22 && kLookResultMax >= 22);
  std::memset(raw, 0, sizeof raw);
  std::memcpy(raw, ResultData, 22);
  Identity->Maker = uint16_t(raw[0] | raw[1] << 8);
  Identity->Device = uint16_t(raw[2] | raw[3] << 8);
  Identity->CommandSet = uint16_t(raw[4] | raw[5] << 8);
  Identity->EraseOpcode = uint16_t(raw[6] | raw[7] << 8);
  Identity->TotalSize = Le32(raw + 8);
  Identity->MinSector = Le32(raw + 12);
  Identity->MaxSector = Le32(raw + 16);
  Identity->X1ClockMHz = raw[20];
  Identity->X4ClockMHz = raw[21];
  if (Extra && ExtraLength) {
    // The extra data lies behind the identity inside the data area.
    const uint32_t room = ZvMonDataSize() > sizeof raw ? ZvMonDataSize() - sizeof raw : 0;
    const uint32_t n = *ExtraLength < room ? *ExtraLength : room;
    if (n) ReadBytes(mb, kMbData + sizeof raw, Extra, n);
    *ExtraLength = n;
  }
  if (status == kMonStatusPartial)
    ZvPrintHtml("<br><font color=red>WARNING</font>: Unknown %s device 0x%04X. Using default "
                "parameters.<br>",
                GetFlashMakerName(Identity->Maker), Identity->Device);
  return true;
}

bool ZvMonErase(int32_t, uint32_t Address, uint32_t Size, uint32_t Flags) {
  if (!Monitor.Running) return false;
  TargetAddress mb;
  if (!(Flags & MapErase64K) && Size && Size <= kEraseRun) {
    if (Run.Size && Run.Address + Run.Size == Address && Run.Size + Size <= kEraseRun) {
      Run.Size += Size;
      return true;
    }
    if (Run.Size && !SendEraseRun()) return Monitor.Running;
    if (!Monitor.Running) return false;
    Run = EraseRun{Address, Size};
    return true;
  }
  const uint8_t op = (Flags & MapErase64K) ? kMonBlockErase : kMonSectorErase;
  Carrying = CommandInFlight{uint8_t(Monitor.Row->Kind + op), Address, Size};
  if (!TakeMailboxWith(&mb, Address, Size, nullptr, 0)) return Monitor.Running;
  return Execute(mb, Monitor.Row->Kind + op, Address, Size, false) == kMonStatusDone;
}

bool ZvMonEraseSector(int32_t Space, uint32_t Address, uint32_t Size) {
  return ZvMonErase(Space, Address, Size, 0);
}

bool ZvMonChipErase() {
  if (!Monitor.Running) return false;
  TargetAddress mb;
  if (!ZvMonGetMailbox(&mb)) return Monitor.Running;
  return ZvMonExecute(Monitor.Row->Kind + kMonChipErase, mb.Space, mb.Address, true) ==
         kMonStatusDone;
}

bool ZvMonWrite(int32_t, uint32_t Address, const uint8_t* Data, uint32_t Length,
                uint32_t Flags) {
  if (!Monitor.Running) return false;
  if (RefuseLength("write", Length)) return false;
  TargetAddress mb;
  const bool lzf = (Flags & MapWriteCompressed) != 0;
  Carrying = CommandInFlight{uint8_t(Monitor.Row->Kind + kMonWrite), Address,
                             lzf ? LzfExpandedLength(Data, Length) : Length};
  // A block goes out while the one before it is programmed.
  if (!TakeMailboxWith(&mb, Address, Length, Data, Length, Monitor.Row->Kind + kMonWrite))
    return Monitor.Running;
  return Execute(mb, Monitor.Row->Kind + (lzf ? kMonWriteLzf : kMonWrite), Address,
                 lzf ? LzfExpandedLength(Data, Length) : Length, false,
                 Monitor.Row->Kind + kMonWrite) == kMonStatusDone;
}

bool ZvMonRead(int32_t, uint32_t Address, uint8_t* Buffer, uint32_t Length) {
  if (!Monitor.Running) return false;
  if (RefuseLength("read", Length)) return false;
  TargetAddress mb;
  Carrying = CommandInFlight{uint8_t(Monitor.Row->Kind + kMonRead), Address, Length};
  if (!TakeMailboxWith(&mb, Address, Length, nullptr, 0)) return false;
  // The bytes are the flash's only when the command ended well and its data area was read.
  return Execute(mb, Monitor.Row->Kind + kMonRead, Address, Length, true) == kMonStatusDone &&
         ReadBytes(mb, kMbData, Buffer, Length);
}

bool ZvMonCheck(int32_t, uint32_t Address, uint32_t Length, uint32_t* Crc) {
  *Crc = 0xEEEEEEEE;
  if (!Monitor.Running) return false;
  TargetAddress mb;
  Carrying = CommandInFlight{uint8_t(Monitor.Row->Kind + kMonCheck), Address, Length};
  if (!TakeMailboxWith(&mb, Address, Length, nullptr, 0)) return false;
  // A check that did not end well gives no check value.
  if (Execute(mb, Monitor.Row->Kind + kMonCheck, Address, Length, true) != kMonStatusDone) return false;
  *Crc = ResultWord;
  return true;
}

bool ZvMonBoot(uint32_t Argument) {
  if (!Monitor.Running) return false;
  TargetAddress mb;
  Carrying = CommandInFlight{uint8_t(Monitor.Row->Kind + kMonBoot), Argument, 0};
  if (!TakeMailboxWith(&mb, Argument, 0, nullptr, 0)) return Monitor.Running;
  if (Execute(mb, Monitor.Row->Kind + kMonBoot, Argument, 0, false) != kMonStatusDone)
    return false;
  // Nothing reads the mailbox after the boot command: its verdict is asked for here.
  if (!WritesLanded()) return false;
  Monitor.Running = false;  // the application owns the CPU now
  Outstanding = 0;
  return true;
}

const char* MonitorCommandName(uint8_t Command) {
  if (Command == kMonCmdIdle) return "IDLE";
  if (Command == kMonCmdConfigure) return "CONFIGURE";
  static const struct {
    uint8_t Kind;
    const char* Names[7];  // identify, sector erase, -, chip erase, -, write, check
  } kNames[] = {
      {kFlashKindExt, {"EXT_IDENTIFY", "EXT_SECTOR_ERA", nullptr, "EXT_CHIP_ERASE", nullptr,
                       "EXT_WRITE", "EXT_CHECK"}},
      {kFlashKindInt, {"INT_IDENTIFY", "INT_SECTOR_ERASE", nullptr, "INT_CHIP_ERASE", nullptr,
                       "INT_WRITE", "INT_CHECK"}},
      {kFlashKindSpi, {"SPI_IDENTIFY", "SPI_SECTOR_ERASE", nullptr, "SPI_CHIP_ERASE", nullptr,
                       "SPI_WRITE", "SPI_CHECK"}},
  };
  for (const auto& kind : kNames)
    if (Command >= kind.Kind && Command < kind.Kind + 7 && kind.Names[Command - kind.Kind])
      return kind.Names[Command - kind.Kind];
  return Formatted(Command);
}

const char* MonitorStatusName(uint8_t Status) {
  static const char* const kNames[] = {"IDLE",    "PENDING", "BAD_CMD", "TIMEOUT", "ERROR",
                                       "TRAP",    "UNKNOWN", "DONE",    "PARTIAL"};
  if (Status < sizeof kNames / sizeof kNames[0]) return kNames[Status];
  return Formatted(Status);
}

void GetLoadCapabilities(bool* Erase64K, bool* Compression) {
  *Erase64K = false;
  *Compression = false;
  bool found = false;
  for (ZvMap* map : MapRegistry) {
    if (map->Type == MapTypeQcaSpi) {
      *Erase64K = true;
      continue;
    }
    if (found || map->Type == MapTypeMipsSpi) continue;
    const MonitorKey key = MonitorKeyOf(map);
    if (!key.Chip) continue;
    const MonitorAlgorithm* row = FindMonitorAlgorithm(key.Chip, key.Kind);
    if (!row) continue;
    found = true;
    if (row->Caps & MapCapErase64K) *Erase64K = true;
    if (row->Caps & MapCapCompressedWrite) *Compression = true;
  }
}
