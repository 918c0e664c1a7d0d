/*
 * Plays a USB serial function on a local packet socket, served by one thread in Server::Run. A
 * host message goes through Message to Control or into the Ins and Outs queues; on each pass
 * Advance moves the bytes that are due and ServePending then answers the bulk transfers it can.
 * OUT data travels from Outs through Tx to the line, IN data from the line through Rx to the host.
 * Tx, Rx, LineIn and the state are used under F.Lock, while the connection and the pending queues
 * belong to the thread.
 */
#include "SerialFunction.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "VirtualProbe.h"
#include "VirtualSerialWire.h"

namespace pvsim::serial {

using Clock = std::chrono::steady_clock;
using namespace usbser::wire;

namespace {

constexpr uint8_t kDeviceDescriptor[18] = {18, 1, 0x00, 0x02, 0, 0, 0, 64, kVendorId & 0xFF, kVendorId >> 8,
                                           kProductSerial & 0xFF, kProductSerial >> 8, 0x00, 0x06, 1, 2, 3, 1};
constexpr uint8_t kConfiguration[32] = {
    9, 2, 32, 0, 1, 1, 0, 0x80, 50,                              // one interface
    9, 4, 0, 0, 2, 0xFF, 0xFF, 0xFF, 2,                          // vendor class, two endpoints
    7, 5, kEndpointIn, 2, kMaxPacket & 0xFF, kMaxPacket >> 8, 0,  // bulk IN
    7, 5, kEndpointOut, 2, kMaxPacket & 0xFF, kMaxPacket >> 8, 0  // bulk OUT
};

}  // namespace

// Bits 0 to 13 are the whole divisor and the top three of the 17 bits select its fraction through
// kEighths, so the sum stays in integers: 0xC04E is 78 with code 3, one eighth, hence 78 * 8 + 1 =
// 625 and 24000000 / 625 = 38400. The values 0 and 1 stand for fixed rates and are caught first.
uint32_t SerialFunction::DivisorRate(uint16_t Value, uint16_t Index) {
  const uint32_t V = Value | uint32_t(Index & 1) << 16;
  if (V == 0) return 3000000;
  if (V == 1) return 2000000;
  static constexpr uint32_t kEighths[8] = {0, 4, 2, 1, 3, 5, 6, 7};
  const uint32_t D8 = (V & 0x3FFF) * 8 + kEighths[V >> 14];
  return D8 ? 24000000 / D8 : 0;
}

class SerialFunction::Server {
 public:
  Server(SerialFunction& F, const SerialFunctionOptions& O) : F(F), O(O) {}

  bool Open(const std::string& Dir, std::string* Error) {
    std::string Resolved;
    if (!PrepareProbeFolder(Dir, &Resolved, Error)) return false;
    F.Path = Resolved + "/" + O.Name + kSuffix;
    // The socket is set up under a dot name and renamed last, so a program that sees the visible
    // name finds a socket that already listens with mode 0600.
    const std::string Hidden = Resolved + "/." + O.Name + kSuffix;
    sockaddr_un A{};
    A.sun_family = AF_UNIX;
    if (F.Path.size() >= sizeof A.sun_path) {
      *Error = "socket path too long: " + F.Path;
      return false;
    }
    memcpy(A.sun_path, Hidden.c_str(), Hidden.size() + 1);
    unlink(Hidden.c_str());
    // SOCK_SEQPACKET keeps message boundaries, so one recv in Run is one message and one send in
    // Reply is one answer.
    Listen = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (Listen < 0 || bind(Listen, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 ||
        chmod(Hidden.c_str(), 0600) != 0 || listen(Listen, 4) != 0 || rename(Hidden.c_str(), F.Path.c_str()) != 0) {
      *Error = F.Path + ": " + strerror(errno);
      return false;
    }
    Wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Thread = std::thread([this] { Run(); });
    return true;
  }

  // Stop is set before the wake-up so that the thread sees it, and the join comes before LeaveBus
  // because Conn, Ins and Outs are not guarded by a lock. Wake closes last, since the thread polls
  // it until it ends.
  ~Server() {
    Stop = true;
    Poke();
    if (Thread.joinable()) Thread.join();
    LeaveBus();
    if (Wake >= 0) close(Wake);
  }

  void Poke() {
    const uint64_t One = 1;
    if (Wake >= 0 && write(Wake, &One, sizeof One) < 0) {
      // the counter is far from full; nothing to do
    }
  }

  void LeaveBus() {
    if (Listen >= 0) {
      unlink(F.Path.c_str());
      close(Listen);
      Listen = -1;
    }
    DropConnection();
  }

  void SendLine(const std::string& Bytes) {
    {
      std::lock_guard<std::mutex> G(F.Lock);
      // On an idle line the first byte is due one character time from now; with bytes still
      // queued, InNext already holds the front one's due time and must stay.
      if (LineIn.empty()) InNext = std::max(InNext, Clock::now()) + CharTime();
      LineIn.insert(LineIn.end(), Bytes.begin(), Bytes.end());
    }
    Poke();
  }

  // Blocks until the thread has left the bus, so it must not be called with F.Lock held, for
  // instance inside With.
  void Unplug() {
    Unplugging = true;
    Poke();
    std::unique_lock<std::mutex> G(F.Lock);
    F.Changed.wait(G, [this] { return !Unplugging; });
  }

 private:
  // The time one character takes on the line at the current settings; zero rate: never.
  Clock::duration CharTime() const {
    const LineSettings& L = F.State.Line;
    if (L.Baud == 0) return std::chrono::hours(1);
    // Counted in half bits so that one and a half stop bits stay an integer: 7 data bits, parity
    // and two stop bits give 2 * (1 + 7 + 1) + 4 = 22, about 1.146 ms at 9600 baud.
    const uint64_t HalfBits = 2 * (1 + L.DataBits + (L.Parity != 'N' ? 1 : 0)) + L.HalfStopBits;
    return std::chrono::nanoseconds(HalfBits * 1000000000ull / (2ull * L.Baud));
  }

  // Queued transfers go unanswered, as no connection is left to answer on. The next host has to
  // select a configuration again, but Tx, Rx and the line settings carry over.
  void DropConnection() {
    if (Conn >= 0) close(Conn);
    Conn = -1;
    Ins.clear();
    Outs.clear();
    std::lock_guard<std::mutex> G(F.Lock);
    F.State.Configured = false;
  }

  // Callers hold F.Lock, so the send must not wait for a host that is slow to read; MSG_NOSIGNAL
  // keeps a closed peer from raising SIGPIPE.
  void Reply(uint8_t Tag, uint8_t Endpoint, uint32_t Id, uint32_t Status, const uint8_t* Data = nullptr,
             size_t Length = 0) {
    if (Conn < 0) return;
    std::vector<uint8_t> M(sizeof(VswHeader) + sizeof(VswStatus) + Length);
    const VswHeader H{uint8_t(Tag | kReply), Endpoint, 0, Id};
    memcpy(M.data(), &H, sizeof H);
    memcpy(M.data() + sizeof H, &Status, sizeof Status);
    if (Length) memcpy(M.data() + sizeof H + sizeof Status, Data, Length);
    send(Conn, M.data(), M.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  // Moves the bytes whose time has come: out of the transmit buffer onto the line (and, in
  // loopback, into the receive buffer), and from the line's input into the receive buffer.
  void Advance(Clock::time_point Now) {
    SerialFunctionState& S = F.State;
    auto Receive = [&](uint8_t B) {
      if (Rx.size() < O.RxBufferSize)
        Rx.push_back(B);
      else
        ++S.Overruns;
    };
    // With RTS/CTS flow control the transmitter waits while CTS is low; in loopback CTS is
    // the function's own RTS, which is low while the host holds it low or while the
    // receive buffer cannot take another packet.
    auto Held = [&] { return (S.Line.FlowControl & 0x0100) && !CtsIn(); };
    // While held, the due time keeps moving ahead, so the waiting bytes do not leave in a burst on
    // release, and Run keeps waking to look at CTS, which With can change without a Poke.
    if (!Tx.empty() && Held()) TxNext = std::max(TxNext, Now + CharTime());
    while (!Tx.empty() && TxNext <= Now && !Held()) {
      const uint8_t B = Tx.front();
      Tx.pop_front();
      ++S.BytesOut;
      if (S.Loopback) {
        Receive(B);
      } else {
        S.LineOutput.push_back(char(B));
      }
      // Stepping from the due time, not from Now, lets a late wake-up catch up: at 10 microseconds
      // a character, a pass 1 ms later moves about 100 bytes.
      if (!Tx.empty()) TxNext += CharTime();
    }
    while (!LineIn.empty() && InNext <= Now) {
      Receive(LineIn.front());
      LineIn.pop_front();
      if (!LineIn.empty()) InNext += CharTime();
    }
  }

  // RTS as it leaves the function: the host's level, lowered by a full receive buffer under
  // RTS/CTS flow control.
  bool RtsOut() const {
    const SerialFunctionState& S = F.State;
    // RTS drops as soon as a whole packet no longer fits, before Rx is full. With a 128-byte
    // buffer and no reader, a looped-back transmitter stops after 128 - kMaxPacket + 1 bytes.
    return S.Rts && !((S.Line.FlowControl & 0x0100) && Rx.size() + kMaxPacket > O.RxBufferSize);
  }
  bool CtsIn() const { return F.State.Loopback ? RtsOut() : F.State.Cts; }
  bool DsrIn() const { return F.State.Loopback ? F.State.Dtr : F.State.Dsr; }
  uint8_t ModemByte() const { return uint8_t((CtsIn() ? 0x10 : 0) | (DsrIn() ? 0x20 : 0)); }
  uint8_t LineByte() const {
    return uint8_t((O.TxBufferSize - Tx.size() >= kMaxPacket ? 0x20 : 0) | (Tx.empty() ? 0x40 : 0));
  }

  void ServePending(Clock::time_point Now) {
    // An OUT transfer is answered only once its whole packet fits, which slows a host that writes
    // faster than the line. Start insists on room for one packet, so the front transfer can always
    // fit in the end.
    while (!Outs.empty() && Tx.size() + Outs.front().Bytes.size() <= O.TxBufferSize) {
      PendingOut& P = Outs.front();
      if (Tx.empty()) TxNext = std::max(TxNext, Now) + CharTime();
      Tx.insert(Tx.end(), P.Bytes.begin(), P.Bytes.end());
      Reply(kBulkOut, P.Endpoint, P.Id, kOk);
      Outs.pop_front();
    }
    // With data waiting, an IN transfer is answered at once, otherwise at its deadline with the
    // two status bytes alone. Checking the front is enough, as the latency is constant and
    // deadlines follow queue order.
    while (!Ins.empty() && (!Rx.empty() || Ins.front().Deadline <= Now)) {
      PendingIn& P = Ins.front();
      std::vector<uint8_t> Packet{ModemByte(), LineByte()};
      // The status bytes count against the requested length, so 64 leaves room for 62 from Rx; the
      // test keeps the subtraction from going negative.
      const size_t N = std::min<size_t>(Rx.size(), P.Want > 2 ? P.Want - 2 : 0);
      Packet.insert(Packet.end(), Rx.begin(), Rx.begin() + long(N));
      Rx.erase(Rx.begin(), Rx.begin() + long(N));
      Reply(kBulkIn, P.Endpoint, P.Id, kOk, Packet.data(), Packet.size());
      Ins.pop_front();
    }
  }

  void Vendor(const VswSetup& S, uint32_t Id) {
    SerialFunctionState& St = F.State;
    LineSettings& L = St.Line;
    bool Ok = !St.StalledRequests.count(S.Request);
    if (Ok) {
      switch (S.Request) {
        case 0:  // reset and purges
          if (S.Value == 0 || S.Value == 1) Rx.clear();
          if (S.Value == 0 || S.Value == 2) Tx.clear();
          Ok = S.Value <= 2 || S.Value == 0x10;
          break;
        case 1:  // modem lines: high byte says which, low byte the level
          // A level counts only when its mask bit is set: 0x0202 raises RTS and leaves DTR as it
          // was.
          if (S.Value & 0x0100) St.Dtr = S.Value & 0x01;
          if (S.Value & 0x0200) St.Rts = S.Value & 0x02;
          break;
        case 2:
          L.FlowControl = S.Index;
          break;
        case 3:
          L.Baud = DivisorRate(S.Value, S.Index);
          L.BaudRequest = 3;
          break;
        case 4: {
          const uint8_t Bits = uint8_t(S.Value & 0xFF), Parity = (S.Value >> 8) & 7, Stop = (S.Value >> 11) & 7;
          // Checked before anything is stored, so a refused framing leaves the old one in force.
          // For example, 0x1207 is 7 data bits, parity 2 (E) and stop code 2, stored as 4 half
          // bits.
          Ok = Bits >= 5 && Bits <= 8 && Parity <= 4 && Stop <= 2;
          if (Ok) {
            L.DataBits = Bits;
            L.Parity = "NOEMS"[Parity];
            L.HalfStopBits = uint8_t(2 + Stop);
            L.Break = S.Value & 0x4000;
          }
          break;
        }
        case 0x10:
          L.Baud = (S.Value | uint32_t(S.Index) << 16) & 0x7FFFFFFF;
          L.BaudRequest = 0x10;
          break;
        case 0x11: {
          const uint32_t D3 = S.Value, D1 = S.Index >> 8, D2 = S.Index & 0xFF;
          Ok = D1 && D2 && D3;
          if (Ok) {
            // Divisors 10, 2 and 250 give 48000000 / 5000 * 2 = 19200. The quotient is cut before
            // it is doubled, so the rate comes out even.
            L.Baud = 48000000 / (D1 * D2 * D3) * 2;
            L.BaudRequest = 0x11;
          }
          break;
        }
        default:
          Ok = false;
      }
    }
    if (Ok) St.VendorLog.emplace_back(S.Request, S.Value);
    Reply(kControl, 0, Id, Ok ? kOk : kStall);
  }

  void Control(const uint8_t* Body, size_t Length, uint32_t Id) {
    VswSetup S;
    if (Length < sizeof S) return;
    memcpy(&S, Body, sizeof S);
    std::lock_guard<std::mutex> G(F.Lock);
    if ((S.RequestType & 0x60) == 0x40) return Vendor(S, Id);
    if (S.RequestType == 0x80 && S.Request == 6) {
      const uint8_t Type = uint8_t(S.Value >> 8);
      const uint8_t* D = Type == 1 ? kDeviceDescriptor : Type == 2 ? kConfiguration : nullptr;
      const size_t Size = Type == 1 ? sizeof kDeviceDescriptor : sizeof kConfiguration;
      if (!D) return Reply(kControl, 0, Id, kStall);
      return Reply(kControl, 0, Id, kOk, D, std::min<size_t>(Size, S.Length));
    }
    if (S.RequestType == 0x00 && S.Request == 9) {
      F.State.Configured = S.Value != 0;
      return Reply(kControl, 0, Id, S.Value <= 1 ? kOk : kStall);
    }
    if (S.RequestType == 0x01 && S.Request == 11) return Reply(kControl, 0, Id, S.Value == 0 ? kOk : kStall);
    Reply(kControl, 0, Id, kStall);
  }

  void Message(const uint8_t* M, size_t Length, Clock::time_point Now) {
    VswHeader H;
    if (Length < sizeof H) return;
    memcpy(&H, M, sizeof H);
    const uint8_t* Body = M + sizeof H;
    const size_t BodyLength = Length - sizeof H;
    // Control takes F.Lock itself and the mutex is not recursive, so this has to come before the
    // lock below.
    if (H.Tag == kControl) return Control(Body, BodyLength, H.Id);
    std::lock_guard<std::mutex> G(F.Lock);
    if (H.Tag == kAbort) {
      // Each cancelled transfer gets its own reply, sent before the erase because it reads the
      // entry; the abort itself gets none.
      for (auto I = Ins.begin(); I != Ins.end();)
        if (I->Endpoint == H.Endpoint) Reply(kBulkIn, I->Endpoint, I->Id, kCancelled), I = Ins.erase(I);
        else ++I;
      for (auto I = Outs.begin(); I != Outs.end();)
        if (I->Endpoint == H.Endpoint) Reply(kBulkOut, I->Endpoint, I->Id, kCancelled), I = Outs.erase(I);
        else ++I;
      return;
    }
    const bool Configured = F.State.Configured;
    if (H.Tag == kBulkOut) {
      if (!Configured || H.Endpoint != kEndpointOut || BodyLength > kMaxPacket) return Reply(kBulkOut, H.Endpoint, H.Id, kStall);
      Outs.push_back({H.Id, H.Endpoint, std::vector<uint8_t>(Body, Body + BodyLength)});
    } else if (H.Tag == kBulkIn) {
      uint16_t Want = 0;
      if (BodyLength >= 2) memcpy(&Want, Body, 2);
      if (!Configured || H.Endpoint != kEndpointIn) return Reply(kBulkIn, H.Endpoint, H.Id, kStall);
      Ins.push_back({H.Id, H.Endpoint, std::min<uint16_t>(Want, kMaxPacket), Now + std::chrono::milliseconds(O.LatencyMs)});
    }
  }

  void Run() {
    std::vector<uint8_t> Buffer(kMaxMessage);
    while (!Stop) {
      Clock::time_point Now = Clock::now();
      Clock::time_point Next = Now + std::chrono::seconds(1);
      {
        std::lock_guard<std::mutex> G(F.Lock);
        Advance(Now);
        ServePending(Now);
        // Line timing wakes the thread at most once a millisecond; every byte due by then
        // moves at that wake-up, so the line's pace stays exact over any longer stretch.
        const Clock::time_point Soonest = Now + std::chrono::milliseconds(1);
        if (!Tx.empty()) Next = std::min(Next, std::max(TxNext, Soonest));
        if (!LineIn.empty()) Next = std::min(Next, std::max(InNext, Soonest));
        if (!Ins.empty() && Rx.empty()) Next = std::min(Next, Ins.front().Deadline);
      }
      F.Changed.notify_all();
      if (Unplugging) {
        // LeaveBus takes F.Lock, so it must finish before the guard below. Clearing the flag under
        // the lock keeps Unplug from missing the notification.
        LeaveBus();
        std::lock_guard<std::mutex> G(F.Lock);
        Unplugging = false;
        F.Changed.notify_all();
        continue;
      }
      pollfd Fds[3] = {{Wake, POLLIN, 0}, {Listen, POLLIN, 0}, {Conn, POLLIN, 0}};
      const auto Wait = std::chrono::duration_cast<std::chrono::microseconds>(Next - Clock::now()).count();
      timespec T{time_t(std::max<int64_t>(Wait, 0) / 1000000), long(std::max<int64_t>(Wait, 0) % 1000000) * 1000};
      if (ppoll(Fds, 3, &T, nullptr) < 0 && errno != EINTR) break;
      if (Fds[0].revents) {
        uint64_t Count;
        if (read(Wake, &Count, sizeof Count) < 0) {
          // nothing was pending
        }
      }
      if (Listen >= 0 && (Fds[1].revents & POLLIN)) {
        // Accepted even while a host is connected: left pending, the newcomer would keep Listen
        // readable and the loop spinning.
        const int C = accept4(Listen, nullptr, nullptr, SOCK_CLOEXEC);
        ucred Peer{};
        socklen_t L = sizeof Peer;
        if (C >= 0 && (Conn >= 0 || getsockopt(C, SOL_SOCKET, SO_PEERCRED, &Peer, &L) != 0 || Peer.uid != geteuid())) {
          close(C);  // one host at a time, and only this user's
        } else if (C >= 0) {
          Conn = C;
          std::lock_guard<std::mutex> G(F.Lock);
          ++F.State.Connections;
        }
      }
      // A host accepted just above was not part of this poll, so its first message waits for the
      // next pass.
      if (Conn >= 0 && (Fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t N = recv(Conn, Buffer.data(), Buffer.size(), MSG_DONTWAIT);
        if (N == 0 || (N < 0 && errno != EAGAIN && errno != EINTR))
          DropConnection();
        else if (N > 0)
          Message(Buffer.data(), size_t(N), Clock::now());
      }
    }
  }

  struct PendingIn {
    uint32_t Id;
    uint8_t Endpoint;
    uint16_t Want;
    Clock::time_point Deadline;
  };
  struct PendingOut {
    uint32_t Id;
    uint8_t Endpoint;
    std::vector<uint8_t> Bytes;
  };

  SerialFunction& F;
  const SerialFunctionOptions O;
  int Listen = -1, Conn = -1, Wake = -1;
  std::atomic<bool> Stop{false}, Unplugging{false};
  std::thread Thread;
  std::deque<uint8_t> Tx, Rx, LineIn;
  Clock::time_point TxNext{}, InNext{};
  std::deque<PendingIn> Ins;
  std::deque<PendingOut> Outs;
};

std::unique_ptr<SerialFunction> SerialFunction::Start(const SerialFunctionOptions& Options, std::string* Error) {
  if (Options.Name.empty() || Options.Name.find('/') != std::string::npos || Options.Name[0] == '.') {
    *Error = "bad name \"" + Options.Name + "\"";
    return nullptr;
  }
  // With a smaller Tx a full-sized OUT transfer would wait for ever, and with a smaller Rx RtsOut
  // would stay low under flow control.
  if (Options.TxBufferSize < kMaxPacket || Options.RxBufferSize < kMaxPacket) {
    *Error = "buffers must hold a packet";
    return nullptr;
  }
  std::unique_ptr<SerialFunction> F(new SerialFunction());
  F->State.Loopback = Options.Loopback;
  F->Impl = std::make_unique<Server>(*F, Options);
  if (!F->Impl->Open(Options.Dir, Error)) return nullptr;
  return F;
}

// Server's destructor joins the thread and still uses Lock, State and Path, so it has to run while
// those members are alive.
SerialFunction::~SerialFunction() { Impl.reset(); }

// Cond is tried at once and again after passes of Run, which notifies whether or not anything
// changed. It runs under Lock, so it must not call With.
bool SerialFunction::WaitUntil(const std::function<bool(SerialFunctionState&)>& Cond, int TimeoutMs) {
  std::unique_lock<std::mutex> G(Lock);
  return Changed.wait_for(G, std::chrono::milliseconds(TimeoutMs), [&] { return Cond(State); });
}

void SerialFunction::SendLine(const std::string& Bytes) { Impl->SendLine(Bytes); }

void SerialFunction::Unplug() { Impl->Unplug(); }

}  // namespace pvsim::serial
