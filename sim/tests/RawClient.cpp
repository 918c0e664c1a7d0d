/*
 * Talks to a probe over a Unix sequenced-packet socket, where one send arrives as one whole
 * message: a four-byte header whose first byte is the kind, then the body. After Connect, Open has
 * to succeed before packets are served. Identify, Open and Ioctl wait for a reply of their own
 * kind and discard other messages on the way. Packets travel as bulk messages on the socket or,
 * once ShareRings has run, through two rings in memory shared with the probe, with descriptors
 * carrying counts to wake the other side. Connect and the destructor both go through Close, which
 * releases all of this.
 */
#include "RawClient.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace pvsim::test {

// Lays each word out low byte first, as the packets carry them: 0x106 becomes 06 01 00 00.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> List) {
  std::vector<uint8_t> Out;
  for (uint32_t W : List)
    for (int i = 0; i < 4; ++i) Out.push_back(uint8_t(W >> (8 * i)));
  return Out;
}

RawClient::~RawClient() { Close(); }

bool RawClient::Connect(const std::string& Path) {
  Close();
  Sock = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un A{};
  A.sun_family = AF_UNIX;
  // The path needs room for its terminating zero too, so one that fills sun_path exactly is
  // refused; the copy below relies on this.
  if (Sock < 0 || Path.size() >= sizeof A.sun_path) return false;
  memcpy(A.sun_path, Path.c_str(), Path.size() + 1);
  if (connect(Sock, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) {
    close(Sock);
    Sock = -1;
    return false;
  }
  return true;
}

// May be called repeatedly: each handle is reset once released. The ring pointers point into the
// mapping, so they are cleared along with it.
void RawClient::Close() {
  if (Map) munmap(Map, MapSize);
  Map = nullptr;
  TxRing = RxRing = nullptr;
  for (int& Fd : RingFds) {
    if (Fd >= 0) close(Fd);
    Fd = -1;
  }
  if (Sock >= 0) close(Sock);
  Sock = -1;
}

bool RawClient::SendMessage(const std::vector<uint8_t>& Message) {
  // MSG_NOSIGNAL makes a send to a probe that has gone fail with an error instead of killing the
  // test with SIGPIPE.
  return send(Sock, Message.data(), Message.size(), MSG_NOSIGNAL) == ssize_t(Message.size());
}

std::optional<std::vector<uint8_t>> RawClient::Receive(int TimeoutMs, std::vector<int>* Fds) {
  pollfd P{Sock, POLLIN, 0};
  if (poll(&P, 1, TimeoutMs) <= 0) return std::nullopt;
  // A sequenced-packet socket discards whatever part of a message doesn't fit, so the buffer has
  // to hold a whole one.
  std::vector<uint8_t> Buf(70000);
  alignas(cmsghdr) char Control[CMSG_SPACE(sizeof(int) * 8)];
  iovec Io{Buf.data(), Buf.size()};
  msghdr M{};
  M.msg_iov = &Io;
  M.msg_iovlen = 1;
  M.msg_control = Control;
  M.msg_controllen = sizeof Control;
  ssize_t N = recvmsg(Sock, &M, MSG_CMSG_CLOEXEC);
  if (N <= 0) return std::vector<uint8_t>{};
  for (cmsghdr* H = CMSG_FIRSTHDR(&M); H; H = CMSG_NXTHDR(&M, H)) {
    if (H->cmsg_level != SOL_SOCKET || H->cmsg_type != SCM_RIGHTS) continue;
    // cmsg_len includes the control header; without it, 20 remaining bytes mean five descriptors
    // of four bytes.
    size_t Count = (H->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < Count; ++i) {
      int Fd;
      memcpy(&Fd, CMSG_DATA(H) + i * sizeof(int), sizeof Fd);
      // Descriptors passed on belong to the caller from here; without a list to put them in they
      // are closed, or they would leak.
      if (Fds) Fds->push_back(Fd);
      else close(Fd);
    }
  }
  Buf.resize(size_t(N));
  return Buf;
}

// TimeoutMs limits the wait for each message, not the whole search for the reply.
std::optional<PvwIdentity> RawClient::Identify(int TimeoutMs) {
  if (!SendMessage({kPvwIdentify, 0, 0, 0})) return std::nullopt;
  for (;;) {
    auto M = Receive(TimeoutMs);
    if (!M || M->empty()) return std::nullopt;
    if ((*M)[0] == kPvwIdentifyReply && M->size() == sizeof(PvwIdentity)) {
      PvwIdentity Id;
      memcpy(&Id, M->data(), sizeof Id);
      return Id;
    }
  }
}

// A refusal by the probe is a positive status, such as 5 when another connection holds it.
int64_t RawClient::Open(uint32_t WireVersion, int TimeoutMs) {
  std::vector<uint8_t> Msg{kPvwOpen, 0, 0, 0};
  for (int i = 0; i < 4; ++i) Msg.push_back(uint8_t(WireVersion >> (8 * i)));
  if (!SendMessage(Msg)) return -1;
  for (;;) {
    auto M = Receive(TimeoutMs);
    if (!M || M->empty()) return -1;
    if ((*M)[0] == kPvwOpenReply && M->size() == sizeof(PvwOpenReply)) {
      PvwOpenReply R;
      memcpy(&R, M->data(), sizeof R);
      return R.Status;
    }
  }
}

// The code and input length follow the header as little-endian words, then the input: 16 input
// bytes make a 28-byte message.
int64_t RawClient::Ioctl(uint32_t Code, const std::vector<uint8_t>& In, std::vector<uint8_t>* Out,
                         std::vector<int>* Fds, int TimeoutMs) {
  std::vector<uint8_t> Msg{kPvwIoctl, 0, 0, 0};
  auto Put = [&](uint32_t W) {
    for (int i = 0; i < 4; ++i) Msg.push_back(uint8_t(W >> (8 * i)));
  };
  Put(Code);
  Put(uint32_t(In.size()));
  Msg.insert(Msg.end(), In.begin(), In.end());
  if (!SendMessage(Msg)) return -1;
  for (;;) {
    auto M = Receive(TimeoutMs, Fds);
    if (!M || M->empty()) return -1;
    if ((*M)[0] != kPvwIoctlReply || M->size() < offsetof(PvwIoctlReply, Out)) continue;
    PvwIoctlReply R{};
    // The output part varies in length, so the copy takes the smaller of message and struct, and R
    // starts zeroed.
    memcpy(&R, M->data(), std::min(M->size(), sizeof R));
    if (Out) Out->assign(M->begin() + offsetof(PvwIoctlReply, Out), M->end());
    return R.Status;
  }
}

// The bytes go out unchecked, which lets tests send transfers that are no valid packet.
bool RawClient::SendTransfer(const std::vector<uint8_t>& Transfer) {
  std::vector<uint8_t> Msg{kPvwBulk, 0, 0, 0};
  Msg.insert(Msg.end(), Transfer.begin(), Transfer.end());
  return SendMessage(Msg);
}

bool RawClient::SendPacket(const SimPacket& Packet) { return SendTransfer(EncodePacket(Packet)); }

// One deadline covers the whole call, so skipped messages don't prolong it. A message with only a
// header gives an empty transfer, which differs from nullopt.
std::optional<std::vector<uint8_t>> RawClient::ReceiveTransfer(int TimeoutMs) {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    int Left = int(std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now()).count());
    // poll takes a negative time-out as waiting forever, so a deadline already passed becomes 0.
    auto M = Receive(std::max(Left, 0));
    if (!M || M->empty()) return std::nullopt;
    if ((*M)[0] == kPvwBulk) return std::vector<uint8_t>(M->begin() + 4, M->end());
  }
}

bool RawClient::ShareRings() {
  PvwRingRequest Req{kPvRingSlots, kPvSlotSize, kPvRingSlots, kPvSlotSize};
  std::vector<uint8_t> In(sizeof Req), Out;
  memcpy(In.data(), &Req, sizeof Req);
  std::vector<int> Fds;
  if (Ioctl(kPvwIoctlShareRings, In, &Out, &Fds) != 0 || Fds.size() != kPvwRingFdCount ||
      Out.size() != sizeof(PvwRingReply)) {
    for (int Fd : Fds) close(Fd);
    return false;
  }
  PvwRingReply R;
  memcpy(&R, Out.data(), sizeof R);
  // From here Close owns the descriptors, also when the mapping below fails.
  for (size_t i = 0; i < kPvwRingFdCount; ++i) RingFds[i] = Fds[i];
  MapSize = R.MapSize;
  Map = mmap(nullptr, MapSize, PROT_READ | PROT_WRITE, MAP_SHARED, RingFds[kPvwFdMemory], 0);
  if (Map == MAP_FAILED) {
    // MAP_FAILED is not null, and Close would try to unmap it.
    Map = nullptr;
    return false;
  }
  TxRing = reinterpret_cast<PvRing*>(static_cast<uint8_t*>(Map) + R.TxRingOffset);
  RxRing = reinterpret_cast<PvRing*>(static_cast<uint8_t*>(Map) + R.RxRingOffset);
  return true;
}

bool RawClient::RingSend(const SimPacket& Packet) {
  PvRingSlot* Slot = PvRingProduceSlot(*TxRing);
  if (!Slot) return false;
  std::vector<uint8_t> T = EncodePacket(Packet);
  // Bytes and length must be in place before the push hands the slot to the probe; the wake-up
  // comes last.
  memcpy(&Slot->Packet, T.data(), T.size());
  PvSetSlotLength(*Slot, uint32_t(T.size()));
  PvRingPush(*TxRing);
  uint64_t One = 1;
  return write(RingFds[kPvwFdTxPosted], &One, sizeof One) == sizeof One;
}

std::optional<std::pair<uint32_t, std::vector<uint8_t>>> RawClient::RingReceive(int TimeoutMs) {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    // The ring is looked at before any wait, so a packet already there is returned even with a
    // time-out of 0.
    if (PvRingSlot* Slot = PvRingConsumeSlot(*RxRing)) {
      uint32_t Length = PvSlotLength(*Slot);
      const uint8_t* B = reinterpret_cast<const uint8_t*>(&Slot->Packet);
      // Length may be the failed-read mark instead of a size; the cap keeps the copy within one
      // transfer.
      std::vector<uint8_t> Bytes(B, B + std::min<uint32_t>(Length, kPvMaxTransfer));
      if (Length != kPvSlotFailed) PvSetSlotLength(*Slot, 0);
      PvRingPop(*RxRing);
      return std::make_pair(Length, Bytes);
    }
    int Left = int(std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now()).count());
    if (Left <= 0) return std::nullopt;
    pollfd P{RingFds[kPvwFdRxPosted], POLLIN, 0};
    if (poll(&P, 1, Left) > 0) {
      uint64_t Count;
      // Reading resets the count so that the next poll waits again. The result doesn't matter, as
      // the loop checks the ring itself.
      if (read(RingFds[kPvwFdRxPosted], &Count, sizeof Count) < 0) {
      }
    }
  }
}

// Only posts the stop and doesn't wait for the probe to act on it; the mapping stays until Close.
void RawClient::RingStop() {
  uint64_t One = 1;
  if (write(RingFds[kPvwFdRxStop], &One, sizeof One) < 0) {
  }
}

}  // namespace pvsim::test
