// The virtual-device port: local sockets in a private folder, one per virtual probe;
// and the pump between the rings and any bulk port.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "BoundedIo.h"
#include "PvCore.h"
#include "ProbeFolder.h"
#include "PvPorts.h"
#include "RunDelay.h"
#include "Win32Error.h"

namespace pv {

// ---------------------------------------------------------------------------------
// Pump

BulkPump::BulkPump(std::unique_ptr<BulkPort> Port, PvRing* Tx, PvRing* Rx, int TxPosted,
                   int RxPosted, std::function<void()> Lost)
    : Port(std::move(Port)), Tx(Tx), Rx(Rx), TxPosted(TxPosted), RxPosted(RxPosted),
      Lost(std::move(Lost)) {}

BulkPump::~BulkPump() { Stop(); }

uint32_t BulkPump::Start() {
  StopFd = eventfd(0, EFD_CLOEXEC);
  if (StopFd < 0) return LastWin32Error();
  if (Port->PollFd() >= 0) {
    Direct = true;
    Hangup = std::make_unique<HangupWatch>(Port->PollFd(), Lost);
    return Hangup->Start();
  }
  try {
    ReaderThread = std::thread([this] { Reader(); });
    WriterThread = std::thread([this] { Writer(); });
  } catch (...) {
    Stop();
    return win32::kNotEnoughMemory;
  }
  return 0;
}

void BulkPump::Stop() {
  if (StopFd < 0) return;
  uint64_t one = 1;
  ssize_t n = write(StopFd, &one, sizeof one);
  (void)n;
  if (ReaderThread.joinable()) ReaderThread.join();
  if (WriterThread.joinable()) WriterThread.join();
  Hangup.reset();
  close(StopFd);
  StopFd = -1;
}

static bool Stopped(int StopFd, int TimeoutMs) {
  pollfd p{StopFd, POLLIN, 0};
  return poll(&p, 1, TimeoutMs) > 0;
}

static void SignalPosted(int Fd) {
  uint64_t one = 1;
  ssize_t n = write(Fd, &one, sizeof one);
  (void)n;
}

void BulkPump::Reader() {
  for (;;) {
    PvRingSlot* slot;
    while (!(slot = PvRingProduceSlot(*Rx))) {
      if (Stopped(StopFd, 2)) return;  // the library has not consumed yet: wait for room
    }
    uint32_t got = 0;
    uint32_t st = Port->Read(reinterpret_cast<uint8_t*>(&slot->Packet), kPvMaxTransfer, &got, StopFd);
    if (st == BulkPort::kStopped) return;
    if (st == 0 && got > 0) {
      PvSetSlotLength(*slot, got);
      PvRingPush(*Rx);
      SignalPosted(RxPosted);
      continue;
    }
    // A transfer of no bytes is a failed read; an error is the end of the connection
    // (the peer closed it or went away), told to the library before the slot is seen.
    if (st != 0 && Lost) Lost();
    PvSetSlotLength(*slot, kPvSlotFailed);
    PvRingPush(*Rx);
    SignalPosted(RxPosted);
    return;  // the link stays failed until the probe is opened again
  }
}

void BulkPump::Writer() {
  for (;;) {
    PvRingSlot* slot = PvRingConsumeSlot(*Tx);
    if (!slot) {
      pollfd fds[2] = {{TxPosted, POLLIN, 0}, {StopFd, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) return;
      if (fds[0].revents & POLLIN) {
        uint64_t count;
        ssize_t n = read(TxPosted, &count, sizeof count);
        (void)n;
      }
      continue;
    }
    const uint32_t length = PvSlotLength(*slot);
    if (length >= kPvPacketHeader && length <= kPvMaxTransfer) {
      const uint32_t st = Port->Write(reinterpret_cast<const uint8_t*>(&slot->Packet), length, StopFd);
      if (st == BulkPort::kStopped) return;
      if (st != 0 && Lost) Lost();  // EPIPE, ECONNRESET: the peer is gone
    }
    PvRingPop(*Tx);  // a packet that could not be sent is dropped: its reply never comes
  }
}

bool BulkPump::ReadNow() {
  if (ReadFailed) return false;
  PvRingSlot* slot = PvRingProduceSlot(*Rx);
  if (!slot) return false;
  uint32_t got = 0;
  const uint32_t st = Port->TryRead(reinterpret_cast<uint8_t*>(&slot->Packet), kPvMaxTransfer, &got);
  if (st == BulkPort::kWouldBlock) return false;
  if (st == 0 && got > 0) {
    PvSetSlotLength(*slot, got);
    PvRingPush(*Rx);
    return true;
  }
  // As the reader thread: the end of the connection is told before the slot is seen.
  if (st != 0 && Lost) Lost();
  PvSetSlotLength(*slot, kPvSlotFailed);
  PvRingPush(*Rx);
  ReadFailed = true;
  return true;
}

void BulkPump::Flush() {
  while (PvRingSlot* slot = PvRingConsumeSlot(*Tx)) {
    const uint32_t length = PvSlotLength(*slot);
    if (length >= kPvPacketHeader && length <= kPvMaxTransfer) {
      const uint32_t st = Port->TryWrite(reinterpret_cast<const uint8_t*>(&slot->Packet), length);
      if (st == BulkPort::kWouldBlock) return;  // the peer does not read: sent by a later Wait
      if (st != 0 && Lost) Lost();
    }
    PvRingPop(*Tx);
  }
}

void BulkPump::Drain() {
  while (ReadNow()) {
  }
}

void BulkPump::Wait(uint32_t Ms) {
  const uint64_t until = NowMs() + Ms;
  for (;;) {
    Flush();
    const bool sending = !PvRingEmpty(*Tx);
    const bool reading = !ReadFailed && !PvRingFull(*Rx);
    if (!sending && !reading) {
      PauseMs(Ms);  // nothing to move: the wait the caller asked for
      return;
    }
    const uint64_t now = NowMs();
    const int left = now >= until ? 0 : static_cast<int>(until - now);
    pollfd p{Port->PollFd(),
             static_cast<short>((reading ? POLLIN : 0) | (sending ? POLLOUT : 0)), 0};
    const int r = poll(&p, 1, left);
    if (r < 0 && errno != EINTR) return;
    // One packet a wake-up: the caller looks for its reply in it; a packet behind it is
    // taken by the next wait without blocking (no read that only finds the socket empty).
    if (r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) && reading && ReadNow()) {
      Flush();
      return;
    }
    if (r == 0 || NowMs() >= until) return;
  }
}

// ---------------------------------------------------------------------------------
// Hang-up watch

HangupWatch::HangupWatch(int Fd, std::function<void()> Lost) : Fd(Fd), Lost(std::move(Lost)) {}

HangupWatch::~HangupWatch() { Stop(); }

uint32_t HangupWatch::Start() {
  StopFd = eventfd(0, EFD_CLOEXEC);
  if (StopFd < 0) return LastWin32Error();
  try {
    Thread = std::thread([this] { Run(); });
  } catch (...) {
    Stop();
    return win32::kNotEnoughMemory;
  }
  return 0;
}

void HangupWatch::Stop() {
  if (StopFd < 0) return;
  uint64_t one = 1;
  ssize_t n = write(StopFd, &one, sizeof one);
  (void)n;
  if (Thread.joinable()) Thread.join();
  close(StopFd);
  StopFd = -1;
}

void HangupWatch::Run() {
  // No events asked of the connection: poll reports only its hang-up or error, so
  // messages the server sends in between never wake the thread.
  pollfd fds[2] = {{Fd, 0, 0}, {StopFd, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents & POLLIN) return;
    if (fds[0].revents & (POLLHUP | POLLERR)) {
      if (Lost) Lost();
      return;
    }
    if (fds[0].revents & POLLNVAL) return;
  }
}

namespace vport {

// ---------------------------------------------------------------------------------
// Folder and connections

namespace {

// The folder VirtualDir checked last, open: connections go through it.
std::mutex g_FolderLock;
int g_FolderFd = -1;
std::string g_Folder;

}  // namespace

bool CheckDir(const std::string& Dir, std::string* Why) {
  const int fd = PvwOpenProbeFolder(Dir, Why);
  if (fd < 0) return false;
  close(fd);
  return true;
}

std::string VirtualDir(std::string* Why) {
  const char* dir = getenv(kPvwDirEnv);
  std::string d = dir ? dir : "";
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  int fd = -1;
  if (d.empty()) {
    if (Why) Why->clear();
  } else {
    fd = PvwOpenProbeFolder(d, Why);
    if (fd < 0) d.clear();
  }
  std::lock_guard<std::mutex> hold(g_FolderLock);
  if (g_FolderFd >= 0) close(g_FolderFd);
  g_FolderFd = fd;
  g_Folder = d;
  return d;
}

// The address to connect to for Path: through the checked folder's descriptor when the
// socket file is in it. *Held is a copy of that descriptor (closed by the caller), so a
// later VirtualDir cannot take it away meanwhile.
static std::string ConnectPath(const std::string& Path, int* Held) {
  *Held = -1;
  const size_t slash = Path.rfind('/');
  if (slash == std::string::npos) return Path;
  std::lock_guard<std::mutex> hold(g_FolderLock);
  if (g_FolderFd < 0 || Path.compare(0, slash, g_Folder) != 0 || slash != g_Folder.size())
    return Path;
  *Held = fcntl(g_FolderFd, F_DUPFD_CLOEXEC, 0);
  if (*Held < 0) return Path;
  return PvwInFolder(*Held, g_Folder, Path.substr(slash + 1));
}

static int ConnectSocket(const std::string& Path, uint32_t* Status) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (Path.size() >= sizeof addr.sun_path) {
    *Status = win32::kFilenameExcedRange;
    return -1;
  }
  memcpy(addr.sun_path, Path.c_str(), Path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *Status = LastWin32Error();
    return -1;
  }
  // A server that has just appeared may still be setting up: retry a refused connect
  // for a short while. A connect never waits: one whose queue of connections is full is
  // tried again the same way, then fails.
  for (int attempt = 0;; ++attempt) {
    const int e = ConnectNow(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (e == 0) break;
    if ((e == ECONNREFUSED || e == EAGAIN) && attempt < 20) {
      PauseMs(10);
      continue;
    }
    close(fd);
    *Status = e == ECONNREFUSED ? win32::kFileNotFound : Win32FromErrno(e);
    return -1;
  }
  return fd;
}

int Connect(const std::string& Path, uint32_t* Status) {
  int folder;
  const std::string target = ConnectPath(Path, &folder);
  int fd = ConnectSocket(target, Status);
  if (folder >= 0) close(folder);
  if (fd < 0) return -1;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
    Trace("Pv: refused %s: the peer is another user\n", Path.c_str());
    close(fd);
    *Status = win32::kAccessDenied;
    return -1;
  }
  *Status = 0;
  return fd;
}

uint32_t Call(int Fd, const void* Request, size_t RequestLength, uint8_t ReplyTag, void* Reply,
              size_t ReplyMax, size_t* ReplyLength, int* Fds, int MaxFds, int* FdCount,
              int TimeoutMs) {
  if (FdCount) *FdCount = 0;
  // A probe that takes no request within the call's time-out has not answered it.
  if (const int e = SendWithin(Fd, Request, RequestLength, TimeoutMs))
    return e == ETIMEDOUT ? uint32_t(win32::kSemTimeout) : Win32FromErrno(e);
  const uint64_t deadline = NowMs() + static_cast<uint64_t>(TimeoutMs);
  for (;;) {
    const uint64_t now = NowMs();
    if (now >= deadline) return win32::kSemTimeout;
    pollfd p{Fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(deadline - now));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return win32::kSemTimeout;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
    iovec iov{Reply, ReplyMax};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(Fd, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastWin32Error();
    }
    if (n == 0) return win32::kDeviceNotConnected;
    int got = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const int count = static_cast<int>((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
      for (int i = 0; i < count; ++i) {
        int fd;
        memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        if (Fds && got < MaxFds && reinterpret_cast<const uint8_t*>(Reply)[0] == ReplyTag)
          Fds[got++] = fd;
        else
          close(fd);
      }
    }
    const bool truncated = (msg.msg_flags & MSG_TRUNC) != 0;
    if (n < 4 || reinterpret_cast<const uint8_t*>(Reply)[0] != ReplyTag || truncated) {
      for (int i = 0; i < got; ++i) close(Fds[i]);
      continue;  // bulk traffic or something we did not ask for
    }
    if (FdCount) *FdCount = got;
    if (ReplyLength) *ReplyLength = static_cast<size_t>(n);
    return 0;
  }
}

uint32_t Identify(const std::string& Path, PvwIdentity* Out) {
  uint32_t st;
  int fd = Connect(Path, &st);
  if (fd < 0) return st;
  PvwHeader request{kPvwIdentify, {}};
  PvwIdentity reply{};
  size_t len = 0;
  st = Call(fd, &request, sizeof request, kPvwIdentifyReply, &reply, sizeof reply, &len, nullptr,
            0, nullptr, 1000);
  close(fd);
  if (st) return st;
  if (len < offsetof(PvwIdentity, Serial)) return win32::kInvalidData;
  reply.Serial[sizeof reply.Serial - 1] = 0;
  reply.PortName[sizeof reply.PortName - 1] = 0;
  *Out = reply;
  return 0;
}

uint32_t Open(int Fd, uint32_t Version) {
  PvwOpen request{{kPvwOpen, {}}, Version};
  PvwOpenReply reply{};
  size_t len = 0;
  uint32_t st = Call(Fd, &request, sizeof request, kPvwOpenReply, &reply, sizeof reply, &len,
                     nullptr, 0, nullptr, 2000);
  if (st) return st;
  if (len < sizeof reply) return win32::kInvalidData;
  return reply.Status;
}

// ---------------------------------------------------------------------------------
// Descriptors of a ring share

// What /proc says a descriptor is ("anon_inode:[eventfd]", "/memfd:name (deleted)").
static std::string FdTarget(int Fd) {
  char link[64], target[256];
  snprintf(link, sizeof link, "/proc/self/fd/%d", Fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

bool IsEventFd(int Fd) {
  // An eventfd has no type of its own in fstat; its anonymous inode's name tells.
  struct stat st;
  return fstat(Fd, &st) == 0 && FdTarget(Fd) == "anon_inode:[eventfd]";
}

bool CheckRingShare(const int* Fds, uint64_t MapSize, std::string* Why) {
  auto refuse = [&](const char* Text) {
    if (Why) *Why = Text;
    return false;
  };
  // The memory must be a memfd sealed against shrinking, growing and further sealing:
  // a peer that could still shrink it would make every touch of the mapping past the
  // new end kill this process (SIGBUS).
  const int memory = Fds[kPvwFdMemory];
  struct stat st;
  if (fstat(memory, &st) != 0 || !S_ISREG(st.st_mode) || FdTarget(memory).rfind("/memfd:", 0) != 0)
    return refuse("the ring memory is not a memfd");
  const int seals = fcntl(memory, F_GET_SEALS);
  constexpr int kNeeded = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
  if (seals < 0 || (seals & kNeeded) != kNeeded) return refuse("the ring memory is not sealed");
  if (static_cast<uint64_t>(st.st_size) < MapSize) return refuse("the ring memory is too small");
  for (int i = kPvwFdTxPosted; i < kPvwRingFdCount; ++i)
    if (!IsEventFd(Fds[i])) return refuse("a ring event is not an eventfd");
  return true;
}

// ---------------------------------------------------------------------------------
// Bulk messages

uint32_t SocketBulkPort::Read(uint8_t* Buffer, uint32_t Max, uint32_t* Got, int StopFd) {
  for (;;) {
    pollfd fds[2] = {{Fd, POLLIN, 0}, {StopFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return LastWin32Error();
    }
    if (fds[1].revents & POLLIN) return kStopped;
    const uint32_t st = TryRead(Buffer, Max, Got);
    if (st != kWouldBlock) return st;
  }
}

uint32_t SocketBulkPort::TryRead(uint8_t* Buffer, uint32_t Max, uint32_t* Got) {
  // A timed message's note is as long as a plain header and its first 12 bytes: read both
  // forms into the note, then the rest of the packet into Buffer.
  const size_t head = Notes ? sizeof(PvwTimeNote) : sizeof(PvwHeader);
  for (;;) {
    PvwTimeNote note{};
    iovec iov[2] = {{&note, head}, {Buffer, Max}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    ssize_t n = recvmsg(Fd, &msg, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return kWouldBlock;
      return LastWin32Error();
    }
    if (n == 0) return win32::kDeviceNotConnected;  // the probe went away
    // Messages that are not bulk transfers of the connection's form, or longer than any
    // transfer, carry nothing for the rings and are skipped.
    if (n < static_cast<ssize_t>(head) || note.Header.Tag != (Notes ? kPvwTimedBulk : kPvwBulk) ||
        (msg.msg_flags & MSG_TRUNC))
      continue;
    if (Notes) {
      Notes->NotLivedNs = note.Ns;
      Notes->RealTime = (note.Flags & kPvwTimeRealTime) != 0;
    }
    *Got = static_cast<uint32_t>(n - head);
    return 0;
  }
}

uint32_t SocketBulkPort::Write(const uint8_t* Data, uint32_t Length, int StopFd) {
  for (;;) {
    pollfd fds[2] = {{Fd, POLLOUT, 0}, {StopFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return LastWin32Error();
    }
    if (fds[1].revents & POLLIN) return kStopped;
    const uint32_t st = TryWrite(Data, Length);
    if (st != kWouldBlock) return st;
  }
}

uint32_t SocketBulkPort::TryWrite(const uint8_t* Data, uint32_t Length) {
  PvwHeader header{kPvwBulk, {}};
  PvwTimeNote note{{kPvwTimedBulk, {}}, 0, 0};
  // The time this thread waited for a processor since it sent its previous request.
  thread_local uint64_t sentAt = pvtime::RunDelayNs();
  const uint64_t waited = Notes ? pvtime::RunDelayNs() : 0;
  if (Notes) note.Ns = waited > sentAt ? waited - sentAt : 0;
  void* head = Notes ? static_cast<void*>(&note) : static_cast<void*>(&header);
  const size_t headLength = Notes ? sizeof note : sizeof header;
  for (;;) {
    iovec iov[2] = {{head, headLength}, {const_cast<uint8_t*>(Data), Length}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    ssize_t n = sendmsg(Fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return kWouldBlock;
      return LastWin32Error();
    }
    if (Notes) sentAt = Notes->SentRunDelayNs = waited;
    return 0;
  }
}

}  // namespace vport
}  // namespace pv
