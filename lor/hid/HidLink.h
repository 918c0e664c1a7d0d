#pragma once
// The link protocol over HID reports: a two-way handshake, mails cut into one report per
// fragment with an acknowledgement per mail, and keep-alives. Plain logic: reports,
// timers and events go out through the Host, so the worker thread that owns a link (and
// tests) drive it by calls.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace lor {

enum HidLinkType : uint8_t {
  LINK_REQ = 0, LINK_CFM = 1, DATA_FIRST = 2, DATA_NEXT = 3, ACK = 4, REJECT = 5,
  KEEPALIVE_REQ = 6, KEEPALIVE_CFM = 7,
};

class HidLink {
 public:
  class Host {
   public:
    virtual ~Host() = default;
    virtual void SendReport(const std::vector<uint8_t>& Report) = 0;  // N bytes, byte 0 for the ID
    virtual void SetTimer(int Id, int Ms) = 0;
    virtual void KillTimer(int Id) = 0;
    virtual void Deliver(std::vector<uint8_t> Mail) = 0;  // a whole received mail
    virtual void Presence(bool Present) = 0;
  };
  static constexpr size_t kMaxMail = 1024;

  // ReportLength N includes the report ID byte; the link starts with a reset.
  HidLink(Host& H, size_t ReportLength);
  void Receive(const uint8_t* Report, size_t Length);
  // A mail from the client: queued only while the link is up and when it fits.
  void QueueMail(const uint8_t* Mail, size_t Length);
  void TimerExpired(int Id);
  void Reset();
  bool Up() const { return SendState >= 3 && ReceiveState >= 3; }

 private:
  void SendControl(uint8_t Type);
  void Sender();
  void LinkUp();
  void Assemble(uint8_t Type, const uint8_t* Report, size_t Length);

  Host& H;
  size_t N;
  uint8_t Counter = 0;
  int SendState = 0, ReceiveState = 0;
  std::deque<std::vector<uint8_t>> SendQueue;
  std::vector<uint8_t> Sending;
  size_t SentBytes = 0;
  bool HaveSending = false;
  std::vector<uint8_t> Assembling;
  size_t AssembleTotal = 0;
  int KeepAlive = 0;
};

}  // namespace lor
