#pragma once
// A client of the virtual-device port that speaks the wire messages by hand, so tests
// see exactly what the probe sends.
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ProbeModel.h"
#include "PvProtocol.h"
#include "VirtualPortWire.h"

namespace pvsim::test {

class RawClient {
 public:
  RawClient() = default;
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connect(const std::string& Path);
  void Close();
  int Fd() const { return Sock; }

  bool SendMessage(const std::vector<uint8_t>& Message);
  // The next message within TimeoutMs; nullopt on time-out; an empty vector when the
  // server closed the connection. Received descriptors are appended to Fds.
  std::optional<std::vector<uint8_t>> Receive(int TimeoutMs, std::vector<int>* Fds = nullptr);

  std::optional<PvwIdentity> Identify(int TimeoutMs = 2000);
  // The open status, or -1 without an answer.
  int64_t Open(uint32_t WireVersion = kPvwWireVersion, int TimeoutMs = 2000);
  // Status of the ioctl; Out receives its output bytes.
  int64_t Ioctl(uint32_t Code, const std::vector<uint8_t>& In, std::vector<uint8_t>* Out,
                std::vector<int>* Fds = nullptr, int TimeoutMs = 2000);

  // Bulk form.
  bool SendPacket(const SimPacket& Packet);
  bool SendTransfer(const std::vector<uint8_t>& Transfer);
  // The next bulk transfer (without the wire header); nullopt on time-out or close.
  std::optional<std::vector<uint8_t>> ReceiveTransfer(int TimeoutMs);

  // Kernel-driver form: shares the rings; the library's side of them.
  bool ShareRings();
  bool RingSend(const SimPacket& Packet);  // false when the transmit ring is full
  // The next receive slot within TimeoutMs: its Length word and bytes (consumed: Length
  // set to 0 unless it is the failed-read mark).
  std::optional<std::pair<uint32_t, std::vector<uint8_t>>> RingReceive(int TimeoutMs);
  void RingStop();
  PvRing* Tx() { return TxRing; }
  int RingFd(PvwRingFd Which) const { return RingFds[Which]; }
  PvRing* Rx() { return RxRing; }

 private:
  int Sock = -1;
  void* Map = nullptr;
  size_t MapSize = 0;
  PvRing* TxRing = nullptr;
  PvRing* RxRing = nullptr;
  int RingFds[kPvwRingFdCount] = {-1, -1, -1, -1, -1};
};

std::vector<uint8_t> Words(std::initializer_list<uint32_t> List);

}  // namespace pvsim::test
