#pragma once
// Fault injection: what a misbehaving probe or USB link does to the exchange. A fault is
// armed by a test (API) or by the pvsim command line, and hits the requests it matches:
// the reply of a hit request is lost, delayed, doubled, altered or cut, the read fails,
// or the probe drops off the bus; a probe can also claim to be held by another host,
// and it can stop taking requests altogether.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ProbeModel.h"

namespace pvsim {

enum class FaultKind : uint8_t {
  LoseReply,       // no reply
  LateReply,       // the reply comes Param ms late (the probe is busy meanwhile)
  DuplicateReply,  // the reply comes twice
  WrongSequence,   // the reply carries its request's sequence number + Param (default 1)
  OtherCommand,    // the reply carries command code Param (default: the request's + 1)
  ShortReply,      // the payload is cut to Param bytes (header consistent)
  TruncatedReply,  // the transfer is cut to Param bytes; the header still claims the payload
  EmptyReply,      // a reply without payload
  OverlongReply,   // the payload is padded to Param bytes (default 1028, at most 65535;
                   // above 1028 the transfer is longer than any packet)
  FailedRead,      // the host's read of the reply fails
  Disconnect,      // the probe drops off the bus after the request, before the reply;
                   // Param ms later it comes back (0: it stays away)
  Busy,            // an open is refused: another host holds the probe
  StuckTxRing,     // the probe takes no more requests once After went through: the
                   // transmit ring is not drained (kernel-driver form), the host's
                   // messages are not read (bulk form); until the fault is cleared
  CorruptCell,     // a bad RAM cell: a chunked memory read whose range holds the address
                   // Param answers that byte with bit 0 inverted
  TimeNote,        // a hostile time note (bulk form with time notes): the messages of the
                   // reply claim a target that keeps real time and did not live Param times
                   // the host time since the open (no Param, or 0: 2^63 ns)
};

struct Fault {
  FaultKind Kind = FaultKind::LoseReply;
  int Command = -1;    // only requests of this command code; -1 any
  uint32_t After = 0;  // matching requests (or opens) let through first
  int32_t Times = 1;   // matching requests hit; -1 for ever
  std::optional<uint32_t> Param;
};

const char* FaultKindName(FaultKind Kind);
// "kind[,cmd=N][,after=N][,times=N|forever][,param=N]"; numbers decimal or 0x-hex.
// Kinds: lose, late, duplicate, wrong-seq, other-cmd, short, truncated, empty,
// overlong, failed-read, disconnect, busy, stuck-tx, corrupt-cell, time-note.
bool ParseFault(const std::string& Text, Fault* Out, std::string* Error);
std::string FormatFault(const Fault& F);

// One message as it goes to the host. On a ring, SlotLength (when set) is written as the
// slot's Length word in place of the transfer's size.
struct OutMessage {
  std::vector<uint8_t> Transfer;
  uint32_t DelayMs = 0;  // waited before it is sent
  bool FailedRead = false;
  std::optional<uint32_t> SlotLength;
  // The time-note fault: the note claims this many times the host time since the open (0:
  // 2^63 ns) and a target that keeps real time.
  std::optional<uint32_t> NoteTimesSinceOpen;
};
inline OutMessage TransferMessage(std::vector<uint8_t> Transfer, uint32_t DelayMs = 0) {
  OutMessage M;
  M.Transfer = std::move(Transfer);
  M.DelayMs = DelayMs;
  return M;
}

struct ShapedReply {
  std::vector<OutMessage> Messages;
  bool Disconnect = false;
  uint32_t ReturnMs = 0;  // with Disconnect: when the probe comes back (0: never)
};

// The messages that carry a response over a link with the faults that hit its request.
ShapedReply ShapeResponse(const SimPacket& Request, const ProbeResponse& Response,
                          const std::vector<Fault>& Hits);

// The armed faults of one probe; safe to use from the test's thread and the server's.
class FaultPlan {
 public:
  void Add(const Fault& F);
  void Clear();
  bool Empty() const;
  // The reply faults that hit this request (their counts are used up).
  std::vector<Fault> TakeForRequest(uint8_t Command);
  // Whether this open is refused as busy.
  bool TakeBusy();
  // Whether the transmit ring is stuck, given how many requests it delivered so far.
  bool TxStuck(uint64_t Delivered) const;
  // How often faults of a kind hit.
  uint32_t Hits(FaultKind Kind) const;

 private:
  struct Armed {
    Fault F;
    uint32_t Seen = 0;
    uint32_t Used = 0;
  };
  bool Take(Armed& A);
  mutable std::mutex Lock;
  std::vector<Armed> Faults;
  uint32_t HitCount[16] = {};
};

}  // namespace pvsim
