/*
 * Serves the debugger's memory reads and writes while the target runs, by passing requests through
 * a mailbox in target memory; a halted target is accessed directly. DebugMonitorNotify finds the
 * mailbox and discards what was known of the monitor, so requests fail until it has run with
 * symbols present. DebugMonitorMapRead and DebugMonitorMapWrite choose the route, and
 * DebugMonitorRequest detects a live monitor by its changing tick, then posts one piece at a time
 * and waits for each answer. All of them share the DebugMonitor state.
 */
#include "DebugMonitor.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Clock.h"
#include "CodePatches.h"
#include "CpuHooks.h"
#include "Sdb.h"
#include "TargetMemory.h"
#include "TargetSeams.h"
#include "ZvPoll.h"
#include "ZvPrint.h"

DebugMonitorState DebugMonitor{{0, 0}, {0, 0}, 0, 0, false, 0};

namespace {
// Byte offsets in the mailbox: four single bytes, then space and address as 32-bit words, then up
// to 16 data bytes, so a full piece reaches offset 27.
constexpr uint32_t kOffTick = 0, kOffCommand = 1, kOffStatus = 2, kOffLength = 3;
constexpr uint32_t kOffSpace = 4, kOffAddress = 8, kOffData = 12;
constexpr uint32_t kPieceSize = 16;
// A time-out needs both limits passed, so a host that stalls for a second after posting still
// looks 20 times before it gives up.
constexpr int kMinPolls = 20;
constexpr uint32_t kTimeoutMs = 500;

// A missing hook counts as accessible here, while the view's LinkOK line shows 0 for it.
bool MemoryInaccessible() {
  return CpuHooks.CpuMemoryAccessible && !CpuHooks.CpuMemoryAccessible();
}

void LookUpMailbox() {
  CpuLocation loc{0, 0};
  if (TargetSeams.GetSymbolAddress("ZvDbgMonData", 2, &loc) == 2)
    DebugMonitor.Mailbox = loc;
  else
    DebugMonitor.Mailbox = {0, 0};
}

// Least significant byte first, whatever the host's order: 0x12345678 becomes 78 56 34 12. GetU32
// is the inverse.
void PutU32(uint8_t* P, uint32_t V) {
  for (int i = 0; i < 4; ++i) P[i] = uint8_t(V >> (8 * i));
}
uint32_t GetU32(const uint8_t* P) {
  return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}

// The kick's place comes from the target's memory: it passes the one check of every range
// from outside before anything is written there (its refusal said once, not at every look of
// a poll), and never wraps past 4 GiB whatever answers that check.
bool KickPlaceRefused(const CpuLocation& Kick, uint32_t Size) {
  std::string refusal;
  if (TargetSeams.TargetRangeRefused(Kick.Space, Kick.Address, Size, &refusal)) {
    if (!DebugMonitor.KickRefusalSaid)
      ZvPrint("Error: the debug monitor's kick: %.300s; the monitor is not used.\n", refusal.c_str());
    DebugMonitor.KickRefusalSaid = true;
    return true;
  }
  // Summed in 64 bits so the end cannot wrap: FFFFFFFE with size 4 ends at 100000001 and is
  // refused, with size 2 it ends at FFFFFFFF and passes. Size must not be 0; the caller handles
  // that case first.
  return uint64_t(Kick.Address) + Size - 1 > 0xFFFFFFFFull;
}
}  // namespace

void DebugMonitorNotify(void*, int Code) {
  if (Code != kPollSymbolsLoaded && Code != kPollProcessChanged && Code != kPollOtherModule)
    return;
  // Inverting the tick makes it differ from the one last seen: after 05 it holds FA, so a mailbox
  // still showing 05 counts as changed at the next request.
  DebugMonitor.LastTick = uint8_t(~DebugMonitor.LastTick);
  DebugMonitor.MonitorRunning = false;
  DebugMonitor.Kick = {0, 0};
  DebugMonitor.KickSize = 0;
  DebugMonitor.KickRefusalSaid = false;
  LookUpMailbox();
}

bool DebugMonitorRequest(uint8_t Command, int32_t Space, uint32_t Address, void* Buffer,
                         uint32_t Length) {
  DebugMonitorState& m = DebugMonitor;
  if (m.Mailbox.Space == 0) return false;
  const int32_t mbSpace = m.Mailbox.Space;
  const uint32_t mb = m.Mailbox.Address;
  uint8_t head[4];
  // A mailbox that cannot be read says nothing: no tick, no command, no answer.
  if (!ReadTargetMemoryRaw(mbSpace, mb, head, 4)) return false;
  // A monitor is accepted only when it is idle (command 0) and its tick differs from the last
  // look. A call that fails here still stores the tick below, so a later call succeeds once the
  // tick has moved.
  if (!m.MonitorRunning && head[kOffCommand] == 0 && head[kOffTick] != m.LastTick) {
    CpuLocation kick{0, 0};
    if (TargetSeams.GetSymbolAddress("ZvDbgMonKick", 2, &kick) == 2) {
      // The kick's place comes from the target: the host writes there only when the
      // descriptor was read whole and the place passes the address check.
      uint8_t desc[12];
      const bool read = ReadTargetMemoryRaw(kick.Space, kick.Address, desc, sizeof desc);
      m.Kick = {kick.Space, GetU32(desc)};
      m.KickSize = GetU32(desc + 4);
      m.KickValue = GetU32(desc + 8);
      // Size 0 means no kick and needs no address check; sizes 1 to 4 must pass it. Otherwise the
      // monitor stays unused and the request fails.
      if (read && m.KickSize <= 4 && (m.KickSize == 0 || !KickPlaceRefused(m.Kick, m.KickSize)))
        m.MonitorRunning = true;
    } else {
      m.Kick = {0, 0};
      m.KickSize = 0;
      m.MonitorRunning = true;
    }
  }
  m.LastTick = head[kOffTick];
  if (!m.MonitorRunning) return false;

  uint8_t* bytes = static_cast<uint8_t*>(Buffer);
  uint32_t remaining = Length;
  // Length 40 goes out as 16, 16 and 8 bytes. A failure in a later piece leaves the earlier ones
  // done; a Length of 0 posts nothing and succeeds.
  while (remaining && m.MonitorRunning) {
    const uint32_t n = remaining < kPieceSize ? remaining : kPieceSize;
    uint8_t request[9];
    request[0] = uint8_t(n);
    PutU32(request + 1, uint32_t(Space));
    PutU32(request + 5, Address);
    // A request whose words did not land is not posted.
    if (!WriteTargetMemoryRaw(mbSpace, mb + kOffLength, request, sizeof request)) return false;
    if (Command == 2 && !WriteTargetMemoryRaw(mbSpace, mb + kOffData, bytes, n)) return false;
    // The command byte goes last because it posts the request: length, space, address and data
    // must already be in place when the monitor sees it.
    if (!WriteTargetMemoryRaw(mbSpace, mb + kOffCommand, &Command, 1)) return false;
    // Only the low KickSize bytes are written. The result is not checked, as a request left
    // unanswered ends in the time-out below.
    if (m.Kick.Space != 0 && m.KickSize) {
      uint8_t value[4];
      PutU32(value, m.KickValue);
      WriteTargetMemoryRaw(m.Kick.Space, m.Kick.Address, value, m.KickSize);
    }
    const uint32_t posted = zvclock::TickCountMs();
    for (int polls = 1;; ++polls) {
      // An answer is a changed tick together with command 0. A tick that moves while the command
      // is still set is only remembered, and does not extend the time-out.
      if (ReadTargetMemoryRaw(mbSpace, mb, head, 4) && head[kOffTick] != m.LastTick) {
        m.LastTick = head[kOffTick];
        if (head[kOffCommand] == 0) break;
      }
      if (polls >= kMinPolls && zvclock::TickCountMs() - posted > kTimeoutMs) {
        // After a time-out the monitor must show a new tick before it is used again, and its kick
        // descriptor is read afresh. A bad status below fails just this request.
        m.MonitorRunning = false;
        return false;
      }
    }
    if (head[kOffStatus] != 1) return false;
    // The answer's bytes are data only when they were read.
    if (Command == 1 && !ReadTargetMemoryRaw(mbSpace, mb + kOffData, bytes, n)) return false;
    bytes += n;
    Address += n;
    remaining -= n;
  }
  return m.MonitorRunning;
}

bool DebugMonitorMapRead(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) {
  if (MemoryInaccessible()) {
    std::memset(Buffer, kMonitorUnreachableFill, Length);
    return false;
  }
  if (!CpuHooks.CpuRunning) {
    // While the CPU is halted the tick proves nothing, so the monitor has to be detected again
    // after the next start.
    DebugMonitor.MonitorRunning = false;
    return ReadTargetMemoryRaw(Space, Address, Buffer, Length);
  }
  if (DebugMonitor.Mailbox.Space != 0) {
    if (DebugMonitorRequest(1, Space, Address, Buffer, Length)) {
      ShowProgramBytes(Address, static_cast<uint8_t*>(Buffer), Length);
      return true;
    }
    // Overwrites the whole buffer, including pieces that did arrive, so a failed read never
    // returns a mix of data and leftovers.
    std::memset(Buffer, kUnreadableFill, Length);
    return false;
  }
  std::memset(Buffer, kMonitorUnreachableFill, Length);
  return false;
}

bool DebugMonitorMapWrite(int32_t Space, uint32_t Address, const void* Data, uint32_t Length,
                          uint32_t) {
  if (MemoryInaccessible()) return false;
  if (CpuHooks.CpuRunning)
    return WriteKeepingPatches(Address, Data, Length, [&](const void* Bytes) {
      // The cast is only for the shared parameter: with command 2 the request reads the buffer and
      // never writes to it.
      return DebugMonitorRequest(2, Space, Address, const_cast<void*>(Bytes), Length);
    });
  DebugMonitor.MonitorRunning = false;
  // The direct write's own result, so that a failed write is not reported as success.
  return WriteTargetMemoryRaw(Space, Address, Data, Length);
}

void DebugMonitorViewLines(char Lines[7][64]) {
  char mailbox[32], kick[32];
  SdbLocation mb(DebugMonitor.Mailbox.Space, DebugMonitor.Mailbox.Address);
  SdbLocation kk(DebugMonitor.Kick.Space, DebugMonitor.Kick.Address);
  SdbFormatLocation(mailbox, &mb, false);
  SdbFormatLocation(kick, &kk, false);
  const bool linkOk = CpuHooks.CpuMemoryAccessible && CpuHooks.CpuMemoryAccessible();
  std::snprintf(Lines[0], 64, "Cpu.LinkOK: %X", linkOk ? 1u : 0u);
  std::snprintf(Lines[1], 64, "ZvDbgMonDataAdr: %s", mailbox);
  std::snprintf(Lines[2], 64, "ZvDbgMonKickAdr: %s", kick);
  std::snprintf(Lines[3], 64, "ZvDbgMonKickSize: %X", DebugMonitor.KickSize);
  std::snprintf(Lines[4], 64, "ZvDbgMonKickValue: %X", DebugMonitor.KickValue);
  std::snprintf(Lines[5], 64, "ZvDbgMonRunning: %X", DebugMonitor.MonitorRunning ? 1u : 0u);
  std::snprintf(Lines[6], 64, "ZvDbgMonLastTick: %02X", DebugMonitor.LastTick);
}

// The default slots answer false, so ShowDebugMonitor can call them without a null check and ends
// in its message.
DebugMonitorWindowHooks DebugMonitorWindows{+[] { return false; }, +[] { return false; }};

void ShowDebugMonitor() {
  if (DebugMonitorWindows.Activate()) return;
  if (!DebugMonitorWindows.Create()) ZvPrint("ViewCreate failed.\n");
}

bool DebugMonitorRedrawDue(bool Full, uint32_t* LastDraw) {
  const uint32_t now = zvclock::TickCountMs();
  // The unsigned difference survives a wrap of the counter: from FFFFFFC0 to 00000030 is 112 ms,
  // so the view is redrawn.
  if (!Full && now - *LastDraw < 100) return false;
  *LastDraw = now;
  return true;
}
