/*
 * Runs a link over fixed-length reports: it brings the link up, cuts mails into reports, joins
 * received ones and notices a silent peer. Received reports, client mails and timer expiries come
 * in as calls, and each moves one of two state numbers, one for sending and one for receiving. One
 * mail at a time is under way in each direction, and the next is sent only after the ACK. The send
 * timer has several uses, told apart by the send state. The class has no lock, so its owner must
 * make all calls from one thread.
 */
#include "HidLink.h"

#include <algorithm>

namespace lor {

namespace {
enum { kSendTimer = 1, kAssembleTimer = 2, kKeepAliveTimer = 3 };
}

HidLink::HidLink(Host& Owner, size_t ReportLength) : H(Owner), N(std::min<size_t>(ReportLength, 255)) { Reset(); }

// Drops queued and half-done mails in both directions and starts the handshake anew; the first
// LINK_REQ goes out when the 1000 ms are over. Counter runs on across resets.
void HidLink::Reset() {
  H.KillTimer(kSendTimer);
  SendQueue.clear();
  HaveSending = false;
  Sending.clear();
  SendState = 1;
  H.SetTimer(kSendTimer, 1000);
  H.KillTimer(kAssembleTimer);
  Assembling.clear();
  AssembleTotal = 0;
  ReceiveState = 1;
  KeepAlive = 0;
  H.KillTimer(kKeepAliveTimer);
  H.Presence(false);
}

void HidLink::LinkUp() {
  SendState = ReceiveState = 3;
  H.Presence(true);
}

void HidLink::SendControl(uint8_t Type) {
  std::vector<uint8_t> r(N, 0);
  if (N < 2) return;
  // The high half holds the low 4 bits of Counter, the low half the type. With Counter 5 an ACK
  // gives 0x54, and the bytes after it are filled with 6, the counter already raised.
  r[1] = uint8_t((Counter & 0x0F) << 4 | Type);
  ++Counter;
  std::fill(r.begin() + 2, r.end(), Counter);
  H.SendReport(r);
}

void HidLink::Receive(const uint8_t* Report, size_t Length) {
  // A first fragment has 4 bytes before its data, so N must be at least 5 to carry any. As the
  // link comes up only through this method, Sender can rely on that too.
  if (Length < 2 || N < 5) return;
  const uint8_t type = Report[1] & 0x0F;
  if (type > KEEPALIVE_CFM) return;
  switch (type) {
    case LINK_REQ:
      // A request on a link that is up means the peer has started over. It is not confirmed here;
      // both handshakes run again from the start.
      if (Up()) {
        Reset();
        break;
      }
      SendControl(LINK_CFM);
      // The link is up once both sides' requests are confirmed, in either order. State 2 on the
      // sending side means ours was; state 2 on the receiving side means we confirmed the peer's,
      // and our own request follows within 500 ms.
      if (SendState == 2) {
        H.KillTimer(kSendTimer);
        LinkUp();
      } else {
        ReceiveState = 2;
        H.SetTimer(kSendTimer, 500);
      }
      break;
    case LINK_CFM:
      if (SendState != 1 && SendState != 2) break;
      if (ReceiveState == 2) {
        H.KillTimer(kSendTimer);
        LinkUp();
      } else {
        SendState = 2;
        H.SetTimer(kSendTimer, 2000);
      }
      break;
    case ACK: case REJECT:
      if (!Up() || SendState != 4) break;
      if (type == REJECT) {
        // A REJECT keeps the mail and the state, so Sender repeats it from its first fragment.
        SentBytes = 0;
      } else {
        H.KillTimer(kSendTimer);
        HaveSending = false;
        Sending.clear();
        SendState = 3;
      }
      Sender();
      break;
    case KEEPALIVE_REQ:
      if (Up()) SendControl(KEEPALIVE_CFM);
      break;
    case KEEPALIVE_CFM:
      // In state 4 the same timer guards the awaited ACK and must go on running.
      if (SendState == 3) H.KillTimer(kSendTimer);
      break;
    default:
      if (Up()) Assemble(type, Report, Length);
      break;
  }
  if (Up()) {
    // Each accepted report on a live link puts off the next keep-alive, by 1 s, then 2 s, up to 50
    // s.
    KeepAlive = std::min(KeepAlive + 1, 50);
    H.SetTimer(kKeepAliveTimer, KeepAlive * 1000);
  }
}

void HidLink::Assemble(uint8_t Type, const uint8_t* R, size_t Length) {
  const size_t n = std::min(Length, N);
  if (ReceiveState == 3) {
    // The n < 4 check also keeps n - 4 below from wrapping around.
    if (Type != DATA_FIRST || n < 4) return SendControl(REJECT);
    AssembleTotal = size_t(R[2]) | size_t(R[3]) << 8;
    // A mail longer than any client can read whole is refused.
    if (AssembleTotal > kMaxMail) return SendControl(REJECT);
    Assembling.assign(R + 4, R + 4 + std::min(AssembleTotal, n - 4));
  } else {
    if (Type != DATA_NEXT) {
      ReceiveState = 3;
      H.KillTimer(kAssembleTimer);
      Assembling.clear();
      return SendControl(REJECT);
    }
    // The last report is padded, so only the missing bytes are taken. With N = 64 a mail of 100
    // bytes takes 60 from the first report and 40 of the 62 in the second.
    const size_t take = std::min(AssembleTotal - Assembling.size(), n - 2);
    Assembling.insert(Assembling.end(), R + 2, R + 2 + take);
  }
  if (Assembling.size() < AssembleTotal) {
    ReceiveState = 4;
    // Restarted by each fragment: the 4 s limit the gap between two, not the whole mail.
    H.SetTimer(kAssembleTimer, 4000);
    return;
  }
  SendControl(ACK);
  ReceiveState = 3;
  H.KillTimer(kAssembleTimer);
  std::vector<uint8_t> mail;
  // The buffer is emptied and the state set back before the host gets the mail. A mail of length 0
  // comes this way too and is delivered empty.
  mail.swap(Assembling);
  H.Deliver(std::move(mail));
}

void HidLink::QueueMail(const uint8_t* Mail, size_t Length) {
  if (SendState < 3 || Length > kMaxMail || Length == 0) return;
  SendQueue.emplace_back(Mail, Mail + Length);
  // In state 4 the mail just waits; the ACK for the one before it calls Sender again.
  if (SendState == 3) Sender();
}

void HidLink::Sender() {
  // Every fragment of a mail goes out back to back; then the ACK (or REJECT) is awaited.
  if (SendState == 3 && !SendQueue.empty()) {
    Sending = std::move(SendQueue.front());
    SendQueue.pop_front();
    HaveSending = true;
    SentBytes = 0;
    SendState = 4;
  }
  // After an ACK with nothing queued the state is 3, and the call ends here without starting the
  // timer.
  if (SendState != 4 || !HaveSending) return;
  bool first = SentBytes == 0;
  while (SentBytes < Sending.size() || first) {
    std::vector<uint8_t> r(N, 0);
    size_t at = 2, take;
    if (first) {
      r[2] = uint8_t(Sending.size());
      r[3] = uint8_t(Sending.size() >> 8);
      at = 4;
    }
    take = std::min(Sending.size() - SentBytes, N - at);
    std::copy_n(Sending.begin() + long(SentBytes), take, r.begin() + long(at));
    r[1] = uint8_t((Counter & 0x0F) << 4 | (first ? DATA_FIRST : DATA_NEXT));
    ++Counter;
    SentBytes += take;
    first = false;
    H.SendReport(r);
  }
  H.SetTimer(kSendTimer, 8000);
}

void HidLink::TimerExpired(int Id) {
  // Timers fire once: the host keeps an expired one until it is killed, so this comes before the
  // branches that set it again.
  H.KillTimer(Id);
  switch (Id) {
    case kSendTimer:
      if (SendState == 2) {
        SendState = 1;
        // falls on to the request below at the next expiry
        H.SetTimer(kSendTimer, 0);
      } else if (SendState == 1) {
        SendControl(LINK_REQ);
        H.SetTimer(kSendTimer, 1000);
      } else if (SendState >= 3) {
        // Neither the ACK nor the keep-alive answer came within 8 s, so the link is given up and
        // built anew.
        Reset();
      }
      break;
    case kAssembleTimer:
      if (ReceiveState == 4) Reset();
      break;
    case kKeepAliveTimer:
      if (Up()) {
        SendControl(KEEPALIVE_REQ);
        H.SetTimer(kSendTimer, 8000);
      }
      break;
  }
}

}  // namespace lor
