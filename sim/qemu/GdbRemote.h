#pragma once
// The client side of the gdb remote protocol as QEMU's stub serves it over a Unix socket.
//
// QEMU acknowledges every packet with '+' but never waits for the client's: this client
// sends no acknowledgements, because any byte that reaches a running machine stops it. For
// the same reason nothing but the interrupt byte may be sent while the machine runs; the
// caller (QemuCore) keeps to that. Replies are read with a time-out; a machine that does
// not answer in time, or a socket that closes, makes the link dead for good.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pvsim::qemu {

// A stop reply ("T05thread:01;watch:20000000;" and the like), decoded.
struct StopReply {
  uint8_t Signal = 0;       // 2 SIGINT (an interrupt), 5 SIGTRAP (step, break, watch)
  std::string WatchKind;    // "watch", "rwatch", "awatch", or empty
  uint32_t WatchAddress = 0;
  bool Exited = false;      // a W or X reply: the machine is gone
};
// Decodes a stop reply; nothing when Payload is not one.
std::optional<StopReply> ParseStopReply(const std::string& Payload);

// Takes the first packet out of Buffer (what came from the stub so far), without its
// escapes and run-length encoding; acknowledgements and other bytes before it are dropped.
// Nothing while no whole packet is there (the bytes of a partial one stay), or when the
// packet's checksum is wrong (*BadChecksum set; the packet is gone).
std::optional<std::string> TakeGdbPacket(std::string* Buffer, bool* BadChecksum);

// "$payload#cs" with '}', '#', '$' and '*' escaped.
std::string FramePacket(const std::string& Payload);

// Hexadecimal of bytes and back (false on odd lengths or bad digits).
std::string ToHex(const uint8_t* Data, size_t Length);
bool FromHex(const std::string& Text, std::vector<uint8_t>* Out);

class GdbRemote {
 public:
  GdbRemote() = default;
  ~GdbRemote();
  GdbRemote(const GdbRemote&) = delete;
  GdbRemote& operator=(const GdbRemote&) = delete;

  bool Connect(const std::string& SocketPath, std::string* Error);
  void Close();
  bool Alive() const { return Fd >= 0; }
  // Time-out of one reply in milliseconds.
  void SetTimeout(int Ms) { TimeoutMs = Ms; }

  // Sends a packet and waits for its reply: nothing when the link is (or became) dead.
  std::optional<std::string> Transact(const std::string& Payload);
  // Sends a packet whose reply comes later (c, s): false when the link is dead.
  bool Send(const std::string& Payload);
  // The interrupt byte (0x03).
  bool Interrupt();
  // Waits up to TimeoutMs (0: only looks) for a packet; nothing when none came. A dead
  // link shows in Alive().
  std::optional<std::string> Receive(int TimeoutMs);

  // Helpers over Transact. Errors ("E14") and empty replies count as failures.
  bool ReadMemory(uint32_t Address, uint32_t Length, std::vector<uint8_t>* Out);
  bool WriteMemory(uint32_t Address, const uint8_t* Data, uint32_t Length);
  // "qRcmd": a monitor command; true when the stub answered OK. What the command printed
  // (the stub's "O" packets before the OK) goes to *Output when given.
  bool Monitor(const std::string& Command, std::string* Output = nullptr);
  // Reads a whole qXfer object ("features", "target.xml").
  bool ReadXfer(const std::string& Object, const std::string& Annex, std::string* Out);

  // Bytes written and packets sent, for tests.
  uint64_t PacketsSent() const { return Sent; }

 private:
  bool WriteAll(const std::string& Bytes);
  // One packet out of Buffer, skipping acknowledgements; nothing when incomplete.
  std::optional<std::string> TakePacket();
  void Fail(const char* What);

  int Fd = -1;
  int TimeoutMs = 5000;
  std::string Buffer;
  uint64_t Sent = 0;
};

}  // namespace pvsim::qemu
