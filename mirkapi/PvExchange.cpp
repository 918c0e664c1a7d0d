// Sending requests into the transmit ring and matching replies in the receive ring.
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "DebugTrace.h"
#include "PvCore.h"
#include "PvPorts.h"
#include "RunDelay.h"

namespace pv {

Library& Lib() {
  static Library lib;
  return lib;
}

Timeouts& CurrentTimeouts() {
  static Timeouts t;
  return t;
}

uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

void PauseMs(uint32_t Ms) {
  if (Ms == 0) return;
  timespec ts{static_cast<time_t>(Ms / 1000), static_cast<long>(Ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void RaiseEvent(uint32_t Kind, int32_t Value, const void* Data) {
  if (PvEventCallback cb = Lib().Callback.load()) cb(Kind, Value, Data);
}

void RaiseMessage(const char* Format, ...) {
  if (!Lib().Callback.load()) return;
  char text[256];
  va_list ap;
  va_start(ap, Format);
  vsnprintf(text, sizeof text, Format, ap);
  va_end(ap);
  RaiseEvent(kPvEventMessage, 0, text);
}

void Trace(const char* Format, ...) {
  char text[4096];
  va_list ap;
  va_start(ap, Format);
  vsnprintf(text, sizeof text, Format, ap);
  va_end(ap);
  DebugOutput(text);
}

bool TransportUsable(const DeviceRecord* Record) {
  return Record && Record->File >= 0 && Record->TxRing && Record->RxRing;
}

void MarkLost(DeviceRecord* Record) {
  if (!Record || Record->Lost.exchange(1) != 0) return;
  Trace("Pv: connection to %s ended\n", Record->DevicePath);
  RaiseEvent(kPvEventLost, static_cast<int32_t>(Record->Index), nullptr);
}

static void Signal(int Fd) {
  if (Fd < 0) return;
  uint64_t one = 1;
  ssize_t n = write(Fd, &one, sizeof one);
  (void)n;
}

static uint64_t TargetLagNs(const DeviceRecord* Record, bool Now);

// The bulk form over a port the caller moves the packets of itself (PvPorts.h).
static bool CallerMoves(const DeviceRecord* Record) {
  return Record->Pump && Record->Pump->CallerMoves();
}

uint32_t SendPacket(DeviceRecord* Record, uint8_t Command, const uint32_t* Prefix,
                    const void* Data, uint32_t Length) {
  if (!TransportUsable(Record)) return kPvNotOpen;
  if (Record->Lost) return kPvDeviceLost;
  if (!Data) Length = 0;
  uint32_t payload = Length + (Prefix ? 4 : 0);
  // A request that does not fit one packet is refused before it touches the ring.
  if (payload > kPvMaxPayload) return kPvBadParameter;
  // Packets a probe that stopped reading left in the ring go first, as far as it takes them.
  if (CallerMoves(Record) && PvRingFull(*Record->TxRing)) Record->Pump->Flush();
  PvRingSlot* slot = PvRingProduceSlot(*Record->TxRing);
  if (!slot) {
    Record->TxFull = 1;
    return kPvTxFull;
  }
  Record->TxFull = 0;
  ++Record->Sequence;
  Record->SentMs[Record->Sequence] = NowMs();
  Record->SentLagNs[Record->Sequence] = TargetLagNs(Record, true);
  PvPacket& p = slot->Packet;
  p.Command = Command;
  p.Sequence = Record->Sequence;
  p.PayloadLength = static_cast<uint16_t>(payload);
  uint8_t* at = p.Payload;
  if (Prefix) {
    memcpy(at, Prefix, 4);
    at += 4;
  }
  if (Length) memcpy(at, Data, Length);
  PvSetSlotLength(*slot, payload + kPvPacketHeader);
  PvRingPush(*Record->TxRing);
  if (CallerMoves(Record))
    Record->Pump->Flush();
  else
    Signal(Record->TxPosted);
  if (Command == kPvCmdClose) {
    // The pause after a close request lets the other side take it before the
    // connection ends; it ends early once the transmit ring is drained.
    const uint64_t until = NowMs() + CurrentTimeouts().ClosePauseMs;
    while (!PvRingEmpty(*Record->TxRing) && NowMs() < until) PauseMs(1);
  }
  return kPvOk;
}

void SendClose(DeviceRecord* Record, uint32_t Value) {
  if (!TransportUsable(Record)) return;
  if (PvRingFull(*Record->TxRing)) {
    Record->TxFull = 1;
    return;
  }
  SendPacket(Record, kPvCmdClose, nullptr, &Value, 4);
}

// Waits for RxPosted (or, for the shared-ring form, the connection's end) for at most
// Ms. Returns 0 (signalled or timed out), kPvDeviceLost when the connection ended, or
// kPvTimeout when the wait itself failed.
static uint32_t WaitRxPosted(DeviceRecord* Record, uint32_t Ms) {
  if (CallerMoves(Record)) {
    Record->Pump->Wait(Ms);
    return 0;
  }
  pollfd fds[2];
  nfds_t n = 0;
  fds[n++] = {Record->RxPosted, POLLIN, 0};
  if (Record->Transport == kTransportDriver && Record->File >= 0) fds[n++] = {Record->File, 0, 0};
  int r = poll(fds, n, static_cast<int>(Ms));
  if (r < 0) return errno == EINTR ? 0u : static_cast<uint32_t>(kPvTimeout);
  if (r == 0) return 0;
  if (fds[0].revents & POLLIN) {
    uint64_t count;
    ssize_t got = read(Record->RxPosted, &count, sizeof count);
    (void)got;
    return 0;
  }
  if (n > 1 && (fds[1].revents & (POLLHUP | POLLERR))) {
    MarkLost(Record);  // the server closed its end, or went away with it
    return kPvDeviceLost;
  }
  return 0;
}

static void Consume(PvRing& Ring, PvRingSlot& Slot) {
  PvSetSlotLength(Slot, 0);
  PvRingPop(Ring);
}

// True when Sequence is that of a request sent before the current one whose reply has not
// come yet (the numbers after Answered, up to the current one), so a reply that carries it is
// that request's late reply.
static bool Unanswered(const DeviceRecord* Record, uint8_t Sequence) {
  return static_cast<uint8_t>(Sequence - Record->Answered - 1) <
         static_cast<uint8_t>(Record->Sequence - Record->Answered - 1);
}

// On a virtual probe whose target keeps real time: the host time, in ns, that the target
// did not live since the probe was opened (its last time note), and what this thread waited
// for a processor since it sent its request (a part of the next note; Now: read now, else as
// it was at the sending). A time-out that judges the target counts the host's time less its
// growth. 0 elsewhere: the host's time.
static uint64_t TargetLagNs(const DeviceRecord* Record, bool Now) {
  if (!Record->Notes || !Record->Notes->RealTime) return 0;
  return Record->Notes->NotLivedNs + (Now ? pvtime::RunDelayNs() : Record->Notes->SentRunDelayNs);
}

// A reply to the request of Sequence has come: when it took kPvLateReplyMs or more since the
// request was sent, counted as the time-outs count (the host's time less the growth of the
// time its target did not live), kPvEventLateReply says so, once for this reply.
static void NoteReplyTime(DeviceRecord* Record, uint8_t Command, uint8_t Sequence) {
  const uint64_t sent = Record->SentMs[Sequence];
  if (sent == 0) return;  // no request of this number was sent since the open
  Record->SentMs[Sequence] = 0;
  const uint64_t host = NowMs() - sent;
  const uint64_t lag = TargetLagNs(Record, true), lagAtSend = Record->SentLagNs[Sequence];
  const uint64_t notLived = lag > lagAtSend ? (lag - lagAtSend) / 1000000 : 0;
  const uint64_t took = host > notLived ? host - notLived : 0;
  if (took < CurrentTimeouts().LateReplyMs) return;
  const uint32_t ms = took > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(took);
  Trace("Pv: the reply to command %u came %u ms after its request\n", Command, ms);
  RaiseEvent(kPvEventLateReply, Command, &ms);
}

uint32_t ReceivePacket(DeviceRecord* Record, uint8_t Command, void* Reply, uint32_t* ReplySize) {
  uint32_t timeout = Record && Record->TimedOut ? CurrentTimeouts().ShortMs
                                                : CurrentTimeouts().LongMs;
  uint32_t slice = std::max<uint32_t>(1, timeout / 4);
  uint64_t start = NowMs();
  uint64_t lagAtStart = Record ? TargetLagNs(Record, false) : 0;
  if (!TransportUsable(Record)) {
    if (Reply && ReplySize) memset(Reply, 0, *ReplySize);
    return kPvNotOpen;
  }
  PvRing& rx = *Record->RxRing;
  bool ended = false;
  for (;;) {
    while (PvRingSlot* slot = PvRingConsumeSlot(rx)) {
      const uint32_t length = PvSlotLength(*slot);
      if (length > kPvMaxTransfer) {
        // A failed read (or a length no slot can hold): the link has failed. The slot
        // stays marked, so the reader never fills it again. After the end of the
        // connection the reader leaves such a slot too: then the probe is lost.
        PvRingPop(rx);
        Record->TimedOut = 1;
        return Record->Lost ? kPvDeviceLost : kPvNotOpen;
      }
      if (length < kPvPacketHeader) {
        Consume(rx, *slot);  // not even a packet header: nothing to match
        continue;
      }
      const PvPacket& p = slot->Packet;
      const uint32_t payload = std::min<uint32_t>(p.PayloadLength, length - kPvPacketHeader);
      if (p.Command == Command && p.Sequence == Record->Sequence) {
        if (Reply && ReplySize) {
          uint32_t n = std::min(*ReplySize, payload);
          memcpy(Reply, p.Payload, n);
          *ReplySize = n;
        } else if (ReplySize) {
          *ReplySize = 0;
        }
        Consume(rx, *slot);
        Record->Answered = Record->Sequence;
        Record->TimedOut = 0;
        NoteReplyTime(Record, Command, Record->Sequence);
        if (Record->Notes && Record->Notes->RealTime) {
          const PvTargetTime time{Record->Notes->NotLivedNs, Record->Notes->SentRunDelayNs};
          RaiseEvent(kPvEventTargetTime, 0, &time);
        }
        return kPvOk;
      }
      if (p.Command == kPvCmdEvent) {
        DispatchProbeEvent(p.Payload, payload);
      } else {
        start = NowMs();  // a late reply or another command's: wait afresh
        lagAtStart = TargetLagNs(Record, true);
        if (Unanswered(Record, p.Sequence)) {
          // The late reply of a request that timed out: the probe answers again, only
          // later than asked (a busy host or probe), and this request's reply comes
          // after it. The short time-out is for a probe that says nothing: waiting it
          // here would fail every request of a slow link in turn, each reply dropped
          // as late by the request after it.
          Record->Answered = p.Sequence;
          NoteReplyTime(Record, p.Command, p.Sequence);
          if (Record->TimedOut) {
            Record->TimedOut = 0;
            timeout = CurrentTimeouts().LongMs;
            slice = std::max<uint32_t>(1, timeout / 4);
          }
        }
      }
      Consume(rx, *slot);
    }
    if (ended) return kPvDeviceLost;  // the connection ended while waiting
    if (Record->Lost) {
      ended = true;  // look at the ring once more: the last reply may be there
      if (CallerMoves(Record)) Record->Pump->Drain();  // or still in the port
      continue;
    }
    // The reply limit counts the target's time: the host's time it did not live (a busy
    // machine kept the probe or this thread from a processor) does not count, up to eight
    // times the limit on the host's clock.
    const uint64_t host = NowMs() - start;
    uint64_t elapsed = host;
    if (host >= timeout) {
      const uint64_t lag = TargetLagNs(Record, true);
      if (lagAtStart == 0) lagAtStart = lag;  // no note yet at the start
      const uint64_t notLived = lag > lagAtStart ? (lag - lagAtStart) / 1000000 : 0;
      elapsed = host > notLived ? host - notLived : 0;
    }
    if (elapsed >= timeout || host >= 8ull * timeout) break;
    uint32_t st = WaitRxPosted(Record, std::min<uint64_t>(slice, timeout - elapsed));
    if (st == kPvDeviceLost) {
      ended = true;
      continue;
    }
    if (st) return st;
    if (Record->File < 0) return kPvTimeout;
  }
  if (Record->TimedOut) return kPvTimeout;
  Record->TimedOut = 1;
  RaiseMessage("Missing response from Pluvo device?");
  return kPvTimeout;
}

uint32_t Exchange(uint8_t Command, const uint32_t* Prefix, uint32_t Length, const void* Data,
                  uint32_t* ReplySize, void* Reply) {
  std::lock_guard<std::recursive_mutex> hold(Lib().Lock);
  DeviceRecord* r = Lib().Current;
  if (!r) return kPvNotOpen;
  uint32_t st = SendPacket(r, Command, Prefix, Data, Length);
  if (st == kPvOk) st = ReceivePacket(r, Command, ReplySize ? Reply : nullptr, ReplySize);
  return st;
}

uint32_t SendAndDrop(uint8_t Command, const uint32_t* Prefix, const void* Data, uint32_t Length) {
  std::lock_guard<std::recursive_mutex> hold(Lib().Lock);
  DeviceRecord* r = Lib().Current;
  if (!r) return kPvNotOpen;
  uint32_t st = SendPacket(r, Command, Prefix, Data, Length);
  if (st == kPvOk) st = ReceivePacket(r, Command, nullptr, nullptr);
  return st;
}

uint32_t RequestVersion() {
  DeviceRecord* r = Lib().Current;
  if (!r) return kPvNotOpen;
  uint32_t st = SendPacket(r, kPvCmdVersion, nullptr, nullptr, 0);
  if (st) return st;
  uint32_t reply[2] = {0, 0};
  uint32_t size = sizeof reply;
  st = ReceivePacket(r, kPvCmdVersion, reply, &size);
  if (st) return st;
  // A reply without both words says neither: no version is made up of what was not sent.
  if (size < sizeof reply) return kPvLinkFailed;
  r->ProtocolVersion = reply[0];
  r->Serial = reply[1];
  return kPvOk;
}

// ---------------------------------------------------------------------------------
// Probe events

static uint32_t Word(const uint8_t* At) {
  uint32_t v;
  memcpy(&v, At, 4);
  return v;
}

void DispatchProbeEvent(const uint8_t* Payload, uint32_t Length) {
  if (Length < 4) return;  // no event id: no effect
  const uint32_t id = Word(Payload);
  if (id == kPvEvAccessError && Length >= 12) ++Lib().AccessErrors;
  if (id == kPvEvSdiDmaTimeout || id == kPvEvSdiDmaRdy) ++Lib().DmaTimeouts;
  if (!Lib().Callback.load()) return;
  const uint8_t* data = Payload + 4;
  const uint32_t words = (Length - 4) / 4;
  switch (id) {
    case kPvEvNotReady:
      RaiseMessage("Pluvo device not ready or powered off.");
      break;
    case kPvEvSdiSyncTimeout:
      RaiseMessage("SDI+: Syncronization timeout?");
      break;
    case kPvEvSdiDmaTimeout:
      RaiseMessage("SDI+: DMA syncronization timeout?");
      break;
    case kPvEvSdiDmaRdy:
      RaiseMessage("SDI+: DMA syncronization timeout (RDY pin not connected?)");
      break;
    case kPvEvSdiRdy:
      RaiseMessage("SDI+: RDY pin not connected?");
      break;
    // The clock (10-Hz units) is shown in MHz with three decimals, "%u.%03u": with a plain
    // "%u.%u" a clock of 10.068 MHz would read 10.68, and 10.368 MHz still reads 10.368.
    case kPvEvAutodetect: {
      if (words < 2) return;
      uint32_t iface = Word(data), clock = Word(data + 4);
      RaiseEvent(kPvEventInterface, static_cast<int32_t>(iface), &clock);
      if (iface == 0)
        RaiseMessage("Autodetect: No target detected.");
      else if (iface == 1)
        RaiseMessage("Autodetect: Using 5-wire JTAG.");
      else if (iface == 2 || iface == 3)
        RaiseMessage("Autodetect: Using 1-wire JTAG @ %u.%03u MHz", clock / 100000,
                     (clock % 100000) / 100);
      else
        RaiseMessage("Autodetect: Using JTAG interface 0x%X.", iface);
      break;
    }
    case kPvEvAutospeed: {
      if (words < 1) return;
      uint32_t clock = Word(data);
      RaiseEvent(kPvEventClock, static_cast<int32_t>(clock), nullptr);
      RaiseMessage("Autospeed: Using 1-wire JTAG @ %u.%03u MHz", clock / 100000,
                   (clock % 100000) / 100);
      break;
    }
    case kPvEvLinkState:
      if (words < 1) return;
      RaiseEvent(kPvEventLinkState, static_cast<int32_t>(Word(data)), nullptr);
      break;
    case kPvEvAccessError: {
      if (words < 2) return;
      uint32_t address = Word(data + 4);
      RaiseEvent(kPvEventAccessError, static_cast<int32_t>(Word(data)), &address);
      break;
    }
    case kPvEvMonitorLink: {
      if (words < 3) return;
      uint32_t pair[2] = {Word(data + 4), Word(data + 8)};
      RaiseEvent(kPvEventMonitorLink, static_cast<int32_t>(Word(data)), pair);
      break;
    }
    default:
      break;
  }
}

}  // namespace pv
