#pragma once
// The ports below the rings: the virtual-device port (a local socket per virtual probe)
// and USB through libusb, with the reader and writer threads that move packets between
// a bulk port and the rings.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "PvProtocol.h"
#include "VirtualPortWire.h"

namespace pv {

// One bulk pipe pair. Both calls return 0, kStopped when StopFd became readable, or an
// error (the link failed).
class BulkPort {
 public:
  static constexpr uint32_t kStopped = 0xFFFFFFFEu;
  static constexpr uint32_t kWouldBlock = 0xFFFFFFFDu;
  virtual ~BulkPort() = default;
  // One transfer of at most Max bytes into Buffer.
  virtual uint32_t Read(uint8_t* Buffer, uint32_t Max, uint32_t* Got, int StopFd) = 0;
  // One transfer of Length bytes.
  virtual uint32_t Write(const uint8_t* Data, uint32_t Length, int StopFd) = 0;
  // A port that can be polled: its descriptor (readable when a transfer waits, writable
  // when one can be sent), and the two calls without waiting (kWouldBlock when they
  // would). -1 when only the blocking calls above work.
  virtual int PollFd() const { return -1; }
  virtual uint32_t TryRead(uint8_t*, uint32_t, uint32_t*) { return kWouldBlock; }
  virtual uint32_t TryWrite(const uint8_t*, uint32_t) { return kWouldBlock; }
};

class HangupWatch;

// Moves packets between a bulk port and the rings. Over a port that blocks (USB), the
// reader thread fills the receive ring from the port and signals RxPosted, and the
// writer thread drains the transmit ring into the port when TxPosted is signalled. Over
// a port that can be polled (the virtual port's socket), the caller does both itself,
// one request at a time (Flush after a packet went into the transmit ring, Wait while a
// reply is due), and a hang-up watch sees the connection's end between requests: no
// thread stands between the caller and the socket. Either way a failed read marks its
// slot failed (Length 0xFFFFFFFF) and ends the reading: the link stays failed until the
// probe is opened again; a packet that could not be sent is dropped.
class BulkPump {
 public:
  // Lost is called (on the pump's thread, or the caller's) when the port's connection ends.
  BulkPump(std::unique_ptr<BulkPort> Port, PvRing* Tx, PvRing* Rx, int TxPosted, int RxPosted,
           std::function<void()> Lost = nullptr);
  ~BulkPump();
  uint32_t Start();
  void Stop();

  // True when the caller moves the packets (Flush, Wait, Drain); the caller holds the
  // library's lock, so one caller at a time.
  bool CallerMoves() const { return Direct; }
  // Sends what the transmit ring holds, as far as the port takes it without waiting.
  void Flush();
  // Waits up to Ms for the port: sends what waits in the transmit ring as the port
  // takes it, and moves the transfers that arrived into the receive ring (as many as it
  // holds). Returns after the first arrival, or after Ms.
  void Wait(uint32_t Ms);
  // Moves the transfers that already arrived into the receive ring, without waiting.
  void Drain();

 private:
  void Reader();
  void Writer();
  // One transfer (or the port's failure) into the receive ring; false when nothing was
  // there to read or the ring is full.
  bool ReadNow();
  std::unique_ptr<BulkPort> Port;
  PvRing* Tx;
  PvRing* Rx;
  int TxPosted, RxPosted;
  std::function<void()> Lost;
  int StopFd = -1;  // stays readable once signalled
  bool Direct = false;
  bool ReadFailed = false;  // the caller-moved form's reading has ended
  std::thread ReaderThread, WriterThread;
  std::unique_ptr<HangupWatch> Hangup;  // the caller-moved form's watch on the port
};

// Watches the open connection of the shared-ring form for its end while no request
// waits on it: the thread sleeps in poll until the peer hangs up (then calls Lost, once)
// or until Stop.
class HangupWatch {
 public:
  HangupWatch(int Fd, std::function<void()> Lost);
  ~HangupWatch();
  uint32_t Start();
  void Stop();

 private:
  void Run();
  int Fd;  // owned by the device record
  std::function<void()> Lost;
  int StopFd = -1;
  std::thread Thread;
};

namespace vport {

// The virtual-probe folder named by PV_VIRTUAL_DIR, or "" when the port is off or the
// folder is refused (Why says why).
std::string VirtualDir(std::string* Why = nullptr);
// True when Dir passes the probe folder's check (ProbeFolder.h). VirtualDir keeps the
// folder it returns open; connections to its socket files go through that descriptor.
bool CheckDir(const std::string& Dir, std::string* Why);
// Connects to a socket file (through the folder VirtualDir opened, when it is in it) and
// checks the peer's uid. Returns the descriptor, or -1
// with the status in *Status.
int Connect(const std::string& Path, uint32_t* Status);
// Sends one control message and waits up to TimeoutMs for the reply with ReplyTag
// (other messages are skipped). Descriptors that come with it land in Fds (at most
// MaxFds, the rest are closed). Returns 0 or a status.
uint32_t Call(int Fd, const void* Request, size_t RequestLength, uint8_t ReplyTag, void* Reply,
              size_t ReplyMax, size_t* ReplyLength, int* Fds, int MaxFds, int* FdCount,
              int TimeoutMs);
// True when the descriptors of a ring share (kPvwRingFdCount, in PvwRingFd order) are
// what the library may use: a memfd of at least MapSize bytes, sealed against shrinking,
// growing and sealing, and four eventfds. Why says what is wrong otherwise.
bool CheckRingShare(const int* Fds, uint64_t MapSize, std::string* Why);
bool IsEventFd(int Fd);
// Connects, identifies and disconnects.
uint32_t Identify(const std::string& Path, PvwIdentity* Out);
// Claims the probe on an open connection, with wire version Version (kPvwWireVersion, or
// kPvwWireVersionTimed for time notes on the bulk messages).
uint32_t Open(int Fd, uint32_t Version = kPvwWireVersion);

// What the time notes of a connection opened for them say (VirtualPortWire.h): the server's
// last note. Touched only by the caller that moves the packets (under the library's lock).
struct TimeNotes {
  uint64_t NotLivedNs = 0;  // the host time the target did not live since the open
  bool RealTime = false;    // the target keeps real time
  // The sending thread's run delay (RunDelay.h) when it sent the last request.
  uint64_t SentRunDelayNs = 0;
};

// Bulk transfers as messages on a connection; with Notes, as timed bulk messages: each
// request carries the time the sending thread waited for a processor since its previous
// one, and each message from the server its note, kept in *Notes.
class SocketBulkPort : public BulkPort {
 public:
  explicit SocketBulkPort(int Fd, TimeNotes* Notes = nullptr) : Fd(Fd), Notes(Notes) {}
  uint32_t Read(uint8_t* Buffer, uint32_t Max, uint32_t* Got, int StopFd) override;
  uint32_t Write(const uint8_t* Data, uint32_t Length, int StopFd) override;
  int PollFd() const override { return Fd; }
  uint32_t TryRead(uint8_t* Buffer, uint32_t Max, uint32_t* Got) override;
  uint32_t TryWrite(const uint8_t* Data, uint32_t Length) override;

 private:
  int Fd;  // owned by the device record
  TimeNotes* Notes;  // null: plain bulk messages
};

}  // namespace vport

// A probe on USB, opened through libusb by its sysfs path.
class UsbDevice {
 public:
  ~UsbDevice();
  // Opens the device node of the USB device at SysPath, claims the interface with the
  // bulk pipes. Returns 0 or a status.
  uint32_t Open(const std::string& SysPath);
  void Close();
  int Fd() const { return DeviceFd; }
  std::unique_ptr<BulkPort> MakePort();

 private:
  int DeviceFd = -1;
  void* Handle = nullptr;  // libusb_device_handle
  int Interface = -1;
  uint8_t InEndpoint = 0, OutEndpoint = 0;
  uint16_t OutMaxPacket = 64;
};

}  // namespace pv
