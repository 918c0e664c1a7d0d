#pragma once
// The probe as its firmware behaves: it takes one request packet at a time and answers
// it (protocol version, configuration blocks, LED, loopback, firmware-update mails, and
// every target-access command, which it carries out on the target model). It knows
// nothing of sockets or rings; the server (VirtualProbe) moves its packets.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TargetModel.h"
#include "UpdateService.h"

namespace pvsim {

// One packet as the probe sees it: command code, sequence number and payload.
struct SimPacket {
  uint8_t Command = 0;
  uint8_t Sequence = 0;
  std::vector<uint8_t> Payload;
};
// The packet's transfer bytes: {Command, Sequence, uint16 PayloadLength, Payload}.
std::vector<uint8_t> EncodePacket(const SimPacket& Packet);
// Decodes transfer bytes; false when fewer than 4 bytes or PayloadLength disagrees with
// the bytes that follow.
bool DecodePacket(const uint8_t* Bytes, size_t Length, SimPacket* Out);

// What happens after the answer is on its way.
enum class ProbeAfter : uint8_t {
  Nothing,
  Closed,         // the host sent the close request
  EnterUpdater,   // the probe restarts in firmware-update mode (it leaves the bus)
  Restart,        // the probe restarts its (possibly new) firmware (it leaves the bus)
};

struct ProbeResponse {
  std::vector<SimPacket> Events;  // sent before the reply
  std::optional<SimPacket> Reply;
  ProbeAfter After = ProbeAfter::Nothing;
};

// Every request the probe received, in order.
struct RequestRecord {
  uint8_t Command;
  uint8_t Sequence;
  uint16_t PayloadLength;
  uint32_t Prefix;  // the first payload word (0 when shorter)
};

// A memory area with a fixed access width (configuration block 5).
struct WidthArea {
  uint32_t Width;  // 1 16-bit, 2 32-bit, 3 8-bit
  uint32_t Start, End;
};

class ProbeModel {
 public:
  // Without a target model the probe gets a SparseTarget.
  explicit ProbeModel(std::unique_ptr<TargetModel> Target = nullptr);

  // The probe's answer to one request.
  ProbeResponse Handle(const SimPacket& Request);

  // Settings. The serial number changes also through configuration block 0x80.
  uint32_t ProtocolVersion = 0x106;
  uint32_t Serial = 0x00001000;
  // The interface and clock that auto-detection (block 1 with interface 0) reports.
  uint32_t DetectedInterface = 1;
  uint32_t DetectedClock = 0;

  TargetModel& Target() { return *TargetPtr; }
  // The plain target, or null when another model was plugged in.
  class SparseTarget* Sparse();
  void SetTarget(std::unique_ptr<TargetModel> Target);
  UpdateService& Updater() { return Update; }

  // The stored bytes of a configuration block (Id word first), empty when none.
  std::vector<uint8_t> ConfigBlock(uint32_t Id) const;
  void SetConfigBlock(uint32_t Id, std::vector<uint8_t> Block);
  // The last assertion and exception records (all 0xFF: none).
  void SetAssertion(uint16_t Line, uint16_t Ticks, const std::string& File);
  void SetException(uint32_t Value, uint32_t Pc, uint32_t Addr, uint32_t Status);
  const std::vector<WidthArea>& WidthAreas() const { return Widths; }

  // Probe events queued to go out before the next reply.
  void QueueEvent(uint32_t Id, const std::vector<uint32_t>& Words);
  static SimPacket MakeEvent(uint32_t Id, const std::vector<uint32_t>& Words);
  // Looks whether the target still has power; a change is queued as a link-state event
  // (kPvEvLinkState: 1 up, 0 down). The server calls it now and then, so that a target
  // that went away is noticed also while the host asks nothing.
  void WatchTarget() { NoteTarget(PendingEvents); }
  bool TargetUp() const { return TargetPowered; }

  // What the host did.
  const std::deque<RequestRecord>& Requests() const { return RequestLog; }
  const std::vector<uint32_t>& CloseValues() const { return Closes; }
  int32_t LedMode() const { return Led; }
  void ClearRecords();

 private:
  // Events: what the probe reports before the reply (an EJTAG processor access that failed).
  std::optional<std::vector<uint8_t>> TargetAccess(uint8_t Command, const std::vector<uint8_t>& P,
                                                   std::vector<SimPacket>& Events);
  void SetConfig(const std::vector<uint8_t>& Block, std::vector<SimPacket>& Events);
  uint32_t WidthAt(uint32_t Address) const;
  void NoteTarget(std::vector<SimPacket>& Events);

  std::unique_ptr<TargetModel> TargetPtr;
  UpdateService Update;
  std::map<uint32_t, std::vector<uint8_t>> Blocks;
  std::vector<WidthArea> Widths;
  std::vector<SimPacket> PendingEvents;
  std::deque<RequestRecord> RequestLog;
  std::vector<uint32_t> Closes;
  int32_t Led = -1;
  bool TargetPowered = true;
};

}  // namespace pvsim
