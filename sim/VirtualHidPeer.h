#pragma once
// The device's end of the HID link for a virtual probe in firmware-update mode: the
// reports the update transport exchanges with a hidraw device, answered from the
// probe's resident updater (UpdateService). It answers the host's link handshake,
// keep-alives and mails; every received mail is acknowledged, then handed to the
// updater, and its confirm goes back as fragments until the host acknowledges it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "UpdateService.h"

namespace pvsim {

class VirtualHidPeer {
 public:
  static constexpr size_t kReportLength = 65;  // 64 bytes and the report ID
  static constexpr uint16_t kUsagePage = 0xFF54;
  using Report = std::vector<uint8_t>;

  // One report from the host; the reports to send back are appended to Out. *Action
  // tells what the updater does once they are sent.
  void Receive(const uint8_t* In, size_t Length, UpdateService& Service, std::vector<Report>* Out,
               UpdateAction* Action);
  bool Up() const { return SendConfirmed && ReceiveConfirmed; }
  uint64_t MailsHandled() const { return Handled; }

 private:
  Report Control(uint8_t Type);
  void SendMail(std::vector<Report>* Out);

  uint8_t Counter = 0;
  bool SendConfirmed = false, ReceiveConfirmed = false;
  std::vector<uint8_t> Assembling;
  size_t Total = 0;
  bool InMail = false;
  std::deque<std::vector<uint8_t>> Confirms;  // the first is out and awaits ACK
  bool Awaiting = false;
  uint64_t Handled = 0;
};

}  // namespace pvsim
