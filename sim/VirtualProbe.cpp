#include "VirtualProbe.h"

#include "PrivateFolder.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>

#include "BoundedIo.h"
#include "DebugTrace.h"
#include "ProbeFolder.h"
#include "RunDelay.h"
#include "PvProtocol.h"
#include "SparseTarget.h"
#include "VirtualHidPeer.h"
#include "VirtualHidWire.h"
#include "VirtualPortWire.h"

namespace pvsim {

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

constexpr size_t kMaxQueuedRequests = 1024;
constexpr size_t kMaxSerialInput = 1 << 20;
constexpr int kTargetWatchMs = 200;  // how often the target's power is looked at
constexpr uint32_t kRingsOffset = 0;
// The receive ring starts on the next 64-byte boundary after the transmit ring.
constexpr uint32_t kRxRingOffset = (sizeof(PvRing) + 63) & ~63u;
constexpr uint32_t kRingMapSize = kRxRingOffset + ((sizeof(PvRing) + 63) & ~63u);

std::string Errno(const char* What) { return std::string(What) + ": " + strerror(errno); }

void CloseFd(int& Fd) {
  if (Fd >= 0) close(Fd);
  Fd = -1;
}

void Signal(int EventFd) {
  uint64_t One = 1;
  if (EventFd >= 0 && write(EventFd, &One, sizeof One) < 0) {
  }
}

void Drain(int EventFd) {
  uint64_t Count;
  if (read(EventFd, &Count, sizeof Count) < 0) {
  }
}

// How much of its clock a real-time target lives through at a time before the probe looks
// at its own clock again: a few milliseconds of a core take at most a few milliseconds of
// the host's, and a halted core goes through an hour in under a second.
constexpr uint64_t kLiveSliceNs = 4'000'000;

// Moves a real-time target's clock on by up to GapNs, slice by slice, letting what executes
// in it run along, until the host's clock reaches Deadline. What is left of the gap then is
// dropped: a simulator that cannot keep up with the target's real time (an expensive core,
// a host machine busy with other work) lets the target's clock fall behind instead of
// answering late. Returns the time lived through.
uint64_t LiveThrough(SparseTarget& Target, uint64_t GapNs, Clock::time_point Deadline) {
  uint64_t Lived = 0;
  while (Lived < GapNs) {
    const uint64_t Slice = std::min(GapNs - Lived, kLiveSliceNs);
    Target.AdvanceNs(Slice);
    Target.CatchUp();
    Lived += Slice;
    if (Clock::now() >= Deadline) break;
  }
  return Lived;
}

bool FillAddress(const std::string& Path, sockaddr_un* Addr) {
  memset(Addr, 0, sizeof *Addr);
  Addr->sun_family = AF_UNIX;
  if (Path.size() >= sizeof Addr->sun_path) return false;
  memcpy(Addr->sun_path, Path.c_str(), Path.size() + 1);
  return true;
}

}  // namespace

bool PrepareProbeFolder(const std::string& Dir, std::string* Resolved, std::string* Error,
                        int* FolderFd) {
  std::string Path = Dir;
  if (Path.empty()) {
    const char* Env = getenv(kPvwDirEnv);
    if (!Env || !*Env) {
      *Error = std::string("no probe folder: ") + kPvwDirEnv + " is not set";
      return false;
    }
    Path = Env;
  }
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  // Made by the one folder maker (0700 whatever the umask, with any folder missing above).
  {
    std::string Absolute = Path, Real, Why;
    if (Absolute[0] != '/') {
      char Cwd[4096];
      if (getcwd(Cwd, sizeof Cwd)) Absolute = std::string(Cwd) + "/" + Path;
    }
    int Err = 0;
    const int Made = OpenPrivateFolder(Absolute, &Real, &Why, &Err);
    if (Made >= 0) {
      close(Made);
    } else if (Why.empty()) {
      errno = Err;
      *Error = Errno(("cannot create " + Path).c_str());
      return false;
    }
  }
  // The library's own rule: what it would refuse is not served.
  std::string Why;
  int Fd = PvwOpenProbeFolder(Path, &Why);
  if (Fd < 0) {
    *Error = Path + " must be a directory of this user with mode 0700 (" + Why + ")";
    return false;
  }
  if (FolderFd)
    *FolderFd = Fd;
  else
    close(Fd);
  *Resolved = Path;
  return true;
}

// ---------------------------------------------------------------------------------
// The server thread

class VirtualProbe::Server {
 public:
  Server(VirtualProbe& Owner, const ProbeOptions& Options) : P(Owner), O(Options) {}
  ~Server() { Stop(); }

  bool Begin(std::string* Error);
  void Stop();
  void Post(std::function<void()> Fn) {
    {
      std::lock_guard<std::mutex> G(PostLock);
      Posted.push_back(std::move(Fn));
    }
    Signal(WakeFd);
  }
  // Runs Fn on the server thread and waits for it.
  void Call(std::function<void()> Fn) {
    if (std::this_thread::get_id() == Thread.get_id()) return Fn();
    std::mutex M;
    std::condition_variable Cv;
    bool Done = false;
    Post([&] {
      Fn();
      std::lock_guard<std::mutex> G(M);
      Done = true;
      Cv.notify_all();
    });
    std::unique_lock<std::mutex> L(M);
    Cv.wait(L, [&] { return Done || !Running.load(); });
  }

  std::string SocketPath() const {
    std::lock_guard<std::mutex> G(StateLock);
    return ListenFd >= 0 ? SocketFile : std::string();
  }
  bool Attached() const {
    std::lock_guard<std::mutex> G(StateLock);
    return ListenFd >= 0;
  }
  bool InUpdate() const {
    std::lock_guard<std::mutex> G(StateLock);
    return UpdateMode;
  }
  ServerStats GetStats() const {
    std::lock_guard<std::mutex> G(StateLock);
    return Stats;
  }
  void CountTransfer() {
    std::lock_guard<std::mutex> G(StateLock);
    ++Stats.Transfers;
  }
  void SetFilter(std::function<void(const SimPacket&, ShapedReply&)> F) {
    std::lock_guard<std::mutex> G(StateLock);
    Filter = std::move(F);
  }
  std::string TakeSerial() {
    std::lock_guard<std::mutex> G(StateLock);
    std::string S;
    S.swap(SerialIn);
    return S;
  }

  // Called on the server thread (through Post/Call).
  void Unplug();
  bool Plug(std::string* Error = nullptr);
  void LeaveUpdate();
  void QueueOut(const OutMessage& M) { Out.push_back({M, Clock::now()}); }
  void WriteSerial(const std::string& Bytes) {
    if (PtyMaster >= 0 && write(PtyMaster, Bytes.data(), Bytes.size()) < 0) {
    }
  }
  bool HostHolds() const { return Held >= 0; }
  std::string PtyPath;

 private:
  struct Conn {
    int Fd = -1;
    bool Open = false;
    // The shared rings of the kernel-driver form.
    int Memory = -1, TxPosted = -1, RxPosted = -1, RxStop = -1, TxAux = -1;
    void* Map = nullptr;
    PvRing* Tx = nullptr;
    PvRing* Rx = nullptr;
    // The HID link of a device in firmware-update mode.
    std::shared_ptr<VirtualHidPeer> Hid;
    bool Timed = false;  // opened with wire version 2: bulk messages carry time notes
  };
  struct Timed {
    OutMessage Msg;
    Clock::time_point Due;
  };

  void Run();
  void Accept();
  void Receive(Conn& C);
  void OnMessage(Conn& C, const uint8_t* Msg, size_t Size);
  void Identify(Conn& C);
  void HidMessage(Conn& C, const uint8_t* Msg, size_t Size);
  void OpenProbe(Conn& C, const uint8_t* Msg, size_t Size);
  void Ioctl(Conn& C, const uint8_t* Msg, size_t Size);
  void ShareRings(Conn& C, const uint8_t* In, uint32_t InLength);
  void SendIoctlReply(Conn& C, uint32_t Code, uint32_t Status, const void* Out, uint32_t OutLength,
                      const int* Fds = nullptr, int FdCount = 0);
  void ReleaseRings(Conn& C);
  void DropConn(size_t Index);
  Conn* HolderConn() { return Held >= 0 && size_t(Held) < Conns.size() ? &Conns[size_t(Held)] : nullptr; }
  bool DriverForm() const { return O.Class == kPvwClassDriver && !UpdateMode; }
  // Whether the probe stopped taking requests from the host (the stuck-tx fault).
  bool Stuck() const { return Held >= 0 && P.Plan.TxStuck(Delivered); }
  // Moves packets: sends what is due, then takes the next request when idle.
  void Pump();
  bool SendDue(Clock::time_point Now);  // false while blocked
  bool SendOne(const OutMessage& M);    // false while blocked
  bool NextRequest(SimPacket* Request);
  bool RequestWaiting();
  void HandleRequest(const SimPacket& Request);
  void AfterResponse();
  void Trace(const char* Format, ...) __attribute__((format(printf, 2, 3)));

  VirtualProbe& P;
  ProbeOptions O;
  std::thread Thread;
  std::atomic<bool> Running{false};
  bool Stopping = false;
  int WakeFd = -1;
  int PtyMaster = -1, PtySlave = -1;
  std::mutex PostLock;
  std::vector<std::function<void()>> Posted;

  mutable std::mutex StateLock;  // guards what other threads read
  int ListenFd = -1;
  std::string SocketFile;
  bool UpdateMode = false;
  ServerStats Stats;
  std::function<void(const SimPacket&, ShapedReply&)> Filter;
  std::string SerialIn;

  std::vector<Conn> Conns;
  int Held = -1;  // index of the connection that opened the probe
  std::deque<SimPacket> Requests;
  std::deque<Timed> Out;
  bool WantWrite = false;
  bool RingBlocked = false;
  uint64_t Delivered = 0;  // requests taken from the host (transmit ring or bulk messages)
  ProbeAfter After = ProbeAfter::Nothing;
  bool DisconnectAfter = false;
  uint32_t ReturnMs = 0;
  std::optional<Clock::time_point> PlugAt;
  Clock::time_point NextWatch = Clock::now();
  // Time that passes between requests passes on the target too: the virtual time between
  // two requests is the modelled cost of the first, or the real time between them when
  // that is longer (a host that waits lets the flash work meanwhile), as far as the
  // target lives through it within the catch-up budget (LiveThrough).
  std::optional<Clock::time_point> LastRequestAt;
  uint64_t LastRequestNs = 0;
  // The time between two requests that neither the host nor this probe could use, so the
  // target does not live it: the host's waits for a processor its requests' time notes
  // reported since the request before, and this thread's own (RunDelay.h) at the end of the
  // request before.
  uint64_t HostWaitNs = 0;
  uint64_t OwnWaitAtLastNs = 0;
  // The host time the target did not live since the probe was opened (its time notes).
  uint64_t OpenNotLivedNs = 0;
  Clock::time_point OpenedAt = Clock::now();
  bool RealTimeTarget = false;
};

void VirtualProbe::Server::Trace(const char* Format, ...) {
  char Text[512];
  va_list Args;
  va_start(Args, Format);
  vsnprintf(Text, sizeof Text, Format, Args);
  va_end(Args);
  DebugPrint("pvsim: %s: %s\n", O.Name.c_str(), Text);
}

bool VirtualProbe::Server::Begin(std::string* Error) {
  WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (WakeFd < 0) {
    *Error = Errno("eventfd");
    return false;
  }
  if (O.SerialPort) {
    PtyMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (PtyMaster < 0 || grantpt(PtyMaster) != 0 || unlockpt(PtyMaster) != 0) {
      *Error = Errno("pseudo-terminal");
      return false;
    }
    char Name[128];
    if (ptsname_r(PtyMaster, Name, sizeof Name) != 0) {
      *Error = Errno("ptsname");
      return false;
    }
    PtyPath = Name;
    // Holding the terminal side open keeps the master from reporting a hang-up while no
    // host has the port open; raw mode makes it a plain byte pipe like a serial line.
    PtySlave = open(Name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios T;
    if (PtySlave >= 0 && tcgetattr(PtySlave, &T) == 0) {
      cfmakeraw(&T);
      tcsetattr(PtySlave, TCSANOW, &T);
    }
    fcntl(PtyMaster, F_SETFL, fcntl(PtyMaster, F_GETFL) | O_NONBLOCK);
  }
  if (!Plug(Error)) return false;
  Running = true;
  Thread = std::thread([this] { Run(); });
  return true;
}

void VirtualProbe::Server::Stop() {
  if (Thread.joinable()) {
    Post([this] { Stopping = true; });
    Thread.join();
  }
  Running = false;
  Unplug();
  CloseFd(PtySlave);
  CloseFd(PtyMaster);
  CloseFd(WakeFd);
}

bool VirtualProbe::Server::Plug(std::string* Error) {
  std::string Dummy;
  if (!Error) Error = &Dummy;
  PlugAt.reset();
  if (ListenFd >= 0) return true;
  std::string Base = O.Name + (UpdateMode ? "-update" : "");
  // Files are named through the folder's descriptor, so they land in the folder checked
  // even if its path is changed meanwhile; Final is the device path the library sees.
  const std::string FinalName = Base + kPvwSuffix, HiddenName = "." + Base + ".new";
  std::string Final = P.Dir + "/" + FinalName;
  sockaddr_un Addr, HiddenAddr;
  if (!FillAddress(PvwInFolder(P.FolderFd, P.Dir, FinalName), &Addr) ||
      !FillAddress(PvwInFolder(P.FolderFd, P.Dir, HiddenName), &HiddenAddr)) {
    *Error = "socket path too long: " + Final;
    return false;
  }
  // A socket file of that name that nobody serves is a leftover; a live one or any
  // other file is not ours to take.
  struct stat St;
  if (fstatat(P.FolderFd, FinalName.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISSOCK(St.st_mode)) {
      *Error = Final + " exists and is not a socket";
      return false;
    }
    // Never waited on: a live one whose queue is full is live all the same.
    int Probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const int ProbeErr = Probe < 0 ? errno : ConnectNow(Probe, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr);
    bool Live = Probe >= 0 && (ProbeErr == 0 || ProbeErr == EAGAIN);
    if (Probe >= 0) close(Probe);
    if (Live) {
      *Error = Final + " is served by another probe";
      return false;
    }
    unlinkat(P.FolderFd, FinalName.c_str(), 0);
  }
  int Fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (Fd < 0) {
    *Error = Errno("socket");
    return false;
  }
  unlinkat(P.FolderFd, HiddenName.c_str(), 0);
  if (bind(Fd, reinterpret_cast<sockaddr*>(&HiddenAddr), sizeof HiddenAddr) != 0 || listen(Fd, 8) != 0 ||
      fchmodat(P.FolderFd, HiddenName.c_str(), 0600, 0) != 0 ||
      renameat(P.FolderFd, HiddenName.c_str(), P.FolderFd, FinalName.c_str()) != 0) {
    *Error = Errno(("cannot serve " + Final).c_str());
    close(Fd);
    unlinkat(P.FolderFd, HiddenName.c_str(), 0);
    return false;
  }
  {
    std::lock_guard<std::mutex> G(StateLock);
    ListenFd = Fd;
    SocketFile = Final;
    ++Stats.Plugs;
  }
  Trace("on the bus as %s", Final.c_str());
  return true;
}

void VirtualProbe::Server::Unplug() {
  {
    std::lock_guard<std::mutex> G(StateLock);
    if (ListenFd >= 0) {
      close(ListenFd);
      ListenFd = -1;
      unlinkat(P.FolderFd, SocketFile.substr(SocketFile.rfind('/') + 1).c_str(), 0);
      DebugPrint("pvsim: %s: off the bus\n", O.Name.c_str());
    }
  }
  while (!Conns.empty()) DropConn(Conns.size() - 1);
  Requests.clear();
  Out.clear();
  After = ProbeAfter::Nothing;
  DisconnectAfter = false;
  PlugAt.reset();
}

void VirtualProbe::Server::LeaveUpdate() {
  if (!UpdateMode) return;
  Unplug();
  {
    std::lock_guard<std::mutex> G(StateLock);
    UpdateMode = false;
  }
  {
    std::lock_guard<std::mutex> G(P.ModelLock);
    P.Model.Updater().Restart(false);
  }
  PlugAt = Clock::now() + Ms(O.RestartMs);
}

void VirtualProbe::Server::DropConn(size_t Index) {
  Conn& C = Conns[Index];
  ReleaseRings(C);
  CloseFd(C.Fd);
  if (Held == int(Index)) {
    Held = -1;
    Requests.clear();
    Out.clear();
    WantWrite = RingBlocked = false;
  } else if (Held > int(Index)) {
    --Held;
  }
  Conns.erase(Conns.begin() + long(Index));
}

void VirtualProbe::Server::ReleaseRings(Conn& C) {
  if (C.Map) munmap(C.Map, kRingMapSize);
  C.Map = nullptr;
  C.Tx = C.Rx = nullptr;
  CloseFd(C.Memory);
  CloseFd(C.TxPosted);
  CloseFd(C.RxPosted);
  CloseFd(C.RxStop);
  CloseFd(C.TxAux);
}

void VirtualProbe::Server::Accept() {
  for (;;) {
    int Fd = accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (Fd < 0) return;
    ucred Cred{};
    socklen_t Len = sizeof Cred;
    uid_t Allowed = O.PeerUid.value_or(geteuid());
    if (getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &Cred, &Len) != 0 || Cred.uid != Allowed) {
      Trace("refused a client of uid %u", unsigned(Cred.uid));
      close(Fd);
      std::lock_guard<std::mutex> G(StateLock);
      ++Stats.RefusedPeers;
      continue;
    }
    Conn C;
    C.Fd = Fd;
    Conns.push_back(C);
    std::lock_guard<std::mutex> G(StateLock);
    ++Stats.Accepted;
  }
}

void VirtualProbe::Server::Receive(Conn& C) {
  size_t Index = size_t(&C - Conns.data());
  for (int Round = 0; Round < 64; ++Round) {
    uint8_t Buf[kPvwMaxMessage + 64];
    alignas(cmsghdr) char Control[CMSG_SPACE(sizeof(int) * 8)];
    iovec Io{Buf, sizeof Buf};
    msghdr M{};
    M.msg_iov = &Io;
    M.msg_iovlen = 1;
    M.msg_control = Control;
    M.msg_controllen = sizeof Control;
    ssize_t N = recvmsg(C.Fd, &M, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (N < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // Descriptors a client sends are not wanted.
    for (cmsghdr* H = CMSG_FIRSTHDR(&M); H; H = CMSG_NXTHDR(&M, H)) {
      if (H->cmsg_level == SOL_SOCKET && H->cmsg_type == SCM_RIGHTS) {
        size_t Count = (H->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < Count; ++i) {
          int Fd;
          memcpy(&Fd, CMSG_DATA(H) + i * sizeof(int), sizeof Fd);
          close(Fd);
        }
      }
    }
    if (N <= 0) {
      DropConn(Index);
      return;
    }
    if (M.msg_flags & MSG_TRUNC) {
      std::lock_guard<std::mutex> G(StateLock);
      ++Stats.Malformed;
      continue;
    }
    OnMessage(C, Buf, size_t(N));
    if (Index >= Conns.size() || &Conns[Index] != &C) return;
    if (int(Index) == Held && Stuck()) return;  // the rest stays in the socket
  }
}

void VirtualProbe::Server::OnMessage(Conn& C, const uint8_t* Msg, size_t Size) {
  if (Size < sizeof(PvwHeader)) return;
  switch (Msg[0]) {
    case kPvwIdentify:
      Identify(C);
      break;
    case kPvwOpen:
      OpenProbe(C, Msg, Size);
      break;
    case kPvwIoctl:
      Ioctl(C, Msg, Size);
      break;
    case kPvwBulk:
    case kPvwTimedBulk: {
      // Bulk transfers reach the probe only on the connection that holds it, in the bulk form,
      // in the form its open chose.
      if (!C.Open || O.Class != kPvwClassBulk || UpdateMode) break;
      size_t Head = sizeof(PvwHeader);
      if ((Msg[0] == kPvwTimedBulk) != C.Timed) break;
      if (C.Timed) {
        PvwTimeNote Note;
        if (Size < sizeof Note) break;
        memcpy(&Note, Msg, sizeof Note);
        HostWaitNs += Note.Ns;
        Head = sizeof Note;
      }
      SimPacket Request;
      if (!DecodePacket(Msg + Head, Size - Head, &Request)) {
        std::lock_guard<std::mutex> G(StateLock);
        ++Stats.Malformed;
        break;
      }
      if (Requests.size() < kMaxQueuedRequests) Requests.push_back(std::move(Request));
      ++Delivered;
      break;
    }
    case kPvwHidCaps:
    case kPvwHidReport:
      if (UpdateMode) HidMessage(C, Msg, Size);
      break;
    default:
      break;  // unknown tags are ignored
  }
}

void VirtualProbe::Server::HidMessage(Conn& C, const uint8_t* Msg, size_t Size) {
  if (Msg[0] == kPvwHidCaps) {
    PvwHidCaps Caps{};
    Caps.Header.Tag = kPvwHidCapsReply;
    Caps.UsagePage = VirtualHidPeer::kUsagePage;
    Caps.InputReportLength = Caps.OutputReportLength = VirtualHidPeer::kReportLength;
    send(C.Fd, &Caps, sizeof Caps, MSG_DONTWAIT | MSG_NOSIGNAL);
    return;
  }
  if (!C.Open) return;
  if (!C.Hid) C.Hid = std::make_shared<VirtualHidPeer>();
  std::vector<VirtualHidPeer::Report> Out;
  UpdateAction Action;
  {
    std::lock_guard<std::mutex> G(P.ModelLock);
    C.Hid->Receive(Msg + sizeof(PvwHeader), Size - sizeof(PvwHeader), P.Model.Updater(), &Out, &Action);
  }
  P.Changed.notify_all();
  for (const auto& R : Out) {
    std::vector<uint8_t> M(sizeof(PvwHeader), 0);
    M[0] = kPvwHidReport;
    M.insert(M.end(), R.begin(), R.end());
    send(C.Fd, M.data(), M.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  if (Action == UpdateAction::StartApplication) {
    Trace("the updater starts the application");
    LeaveUpdate();
  } else if (Action == UpdateAction::EnterUpdater) {
    Trace("the updater restarts");
    Unplug();
    PlugAt = Clock::now() + Ms(O.RestartMs);
  }
}

void VirtualProbe::Server::Identify(Conn& C) {
  PvwIdentity Id{};
  Id.Header.Tag = kPvwIdentifyReply;
  Id.WireVersion = kPvwWireVersion;
  Id.Class = UpdateMode ? uint32_t(kPvwClassUpdate) : O.Class;
  Id.VendorId = kPvMakerVendorId;
  Id.ProductId = UpdateMode ? O.UpdateProductId : O.ProductId;
  uint32_t Serial;
  {
    std::lock_guard<std::mutex> G(P.ModelLock);
    Serial = P.Model.Serial;
  }
  snprintf(Id.Serial, sizeof Id.Serial, "%08X", Serial);
  snprintf(Id.PortName, sizeof Id.PortName, "%s", UpdateMode ? "" : PtyPath.c_str());
  send(C.Fd, &Id, sizeof Id, MSG_DONTWAIT | MSG_NOSIGNAL);
  std::lock_guard<std::mutex> G(StateLock);
  ++Stats.Identifies;
}

void VirtualProbe::Server::OpenProbe(Conn& C, const uint8_t* Msg, size_t Size) {
  if (Size < sizeof(PvwOpen)) return;
  PvwOpen Req;
  memcpy(&Req, Msg, sizeof Req);
  PvwOpenReply Reply{};
  Reply.Header.Tag = kPvwOpenReply;
  int Index = int(&C - Conns.data());
  if (Req.WireVersion != kPvwWireVersion && Req.WireVersion != kPvwWireVersionTimed) {
    Reply.Status = 50;
  } else if ((Held >= 0 && Held != Index) || (Held != Index && P.Plan.TakeBusy())) {
    Reply.Status = 5;
    std::lock_guard<std::mutex> G(StateLock);
    ++Stats.BusyOpens;
  } else {
    if (Held != Index) {
      Held = Index;
      C.Open = true;
      Requests.clear();
      Out.clear();
      Delivered = 0;
      HostWaitNs = 0;
      OpenNotLivedNs = 0;
      OpenedAt = Clock::now();
      std::lock_guard<std::mutex> G(StateLock);
      ++Stats.Opens;
    }
    C.Timed = Req.WireVersion == kPvwWireVersionTimed;
    Reply.Status = 0;
  }
  send(C.Fd, &Reply, sizeof Reply, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void VirtualProbe::Server::SendIoctlReply(Conn& C, uint32_t Code, uint32_t Status, const void* Data,
                                          uint32_t OutLength, const int* Fds, int FdCount) {
  PvwIoctlReply Reply{};
  Reply.Header.Tag = kPvwIoctlReply;
  Reply.Code = Code;
  Reply.Status = Status;
  Reply.OutLength = std::min<uint32_t>(OutLength, sizeof Reply.Out);
  if (Data) memcpy(Reply.Out, Data, Reply.OutLength);
  iovec Io{&Reply, offsetof(PvwIoctlReply, Out) + Reply.OutLength};
  msghdr M{};
  M.msg_iov = &Io;
  M.msg_iovlen = 1;
  alignas(cmsghdr) char Control[CMSG_SPACE(sizeof(int) * kPvwRingFdCount)];
  if (FdCount > 0) {
    M.msg_control = Control;
    M.msg_controllen = CMSG_SPACE(sizeof(int) * size_t(FdCount));
    cmsghdr* H = CMSG_FIRSTHDR(&M);
    H->cmsg_level = SOL_SOCKET;
    H->cmsg_type = SCM_RIGHTS;
    H->cmsg_len = CMSG_LEN(sizeof(int) * size_t(FdCount));
    memcpy(CMSG_DATA(H), Fds, sizeof(int) * size_t(FdCount));
  }
  sendmsg(C.Fd, &M, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void VirtualProbe::Server::Ioctl(Conn& C, const uint8_t* Msg, size_t Size) {
  if (Size < offsetof(PvwIoctl, In)) return;
  uint32_t Code, InLength;
  memcpy(&Code, Msg + offsetof(PvwIoctl, Code), 4);
  memcpy(&InLength, Msg + offsetof(PvwIoctl, InLength), 4);
  InLength = std::min<uint32_t>(InLength, uint32_t(Size - offsetof(PvwIoctl, In)));
  const uint8_t* In = Msg + offsetof(PvwIoctl, In);
  if (!C.Open) return SendIoctlReply(C, Code, 6, nullptr, 0);
  if (!DriverForm()) return SendIoctlReply(C, Code, 1, nullptr, 0);
  if (Code == kPvwIoctlVersion) return SendIoctlReply(C, Code, 0, &O.DriverVersion, 4);
  if (Code == kPvwIoctlShareRings) return ShareRings(C, In, InLength);
  SendIoctlReply(C, Code, 1, nullptr, 0);
}

void VirtualProbe::Server::ShareRings(Conn& C, const uint8_t* In, uint32_t InLength) {
  PvwRingRequest Req{};
  if (InLength >= sizeof Req) memcpy(&Req, In, sizeof Req);
  if (InLength < sizeof Req || Req.TxSlots != kPvRingSlots || Req.RxSlots != kPvRingSlots ||
      Req.TxSlotSize != kPvSlotSize || Req.RxSlotSize != kPvSlotSize)
    return SendIoctlReply(C, kPvwIoctlShareRings, 87, nullptr, 0);
  ReleaseRings(C);
  RingBlocked = false;
  Out.clear();
  Requests.clear();
  // Sealed before it is handed over: a client that could shrink the memory would make
  // this thread's next touch of the rings fault (SIGBUS).
  C.Memory = memfd_create("pvsim-rings", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (C.Memory < 0 || ftruncate(C.Memory, kRingMapSize) != 0 ||
      fcntl(C.Memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0 ||
      (C.Map = mmap(nullptr, kRingMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, C.Memory, 0)) == MAP_FAILED) {
    C.Map = nullptr;
    ReleaseRings(C);
    return SendIoctlReply(C, kPvwIoctlShareRings, 8, nullptr, 0);
  }
  C.Tx = reinterpret_cast<PvRing*>(static_cast<uint8_t*>(C.Map) + kRingsOffset);
  C.Rx = reinterpret_cast<PvRing*>(static_cast<uint8_t*>(C.Map) + kRxRingOffset);
  C.TxPosted = eventfd(0, EFD_CLOEXEC);
  C.RxPosted = eventfd(0, EFD_CLOEXEC);
  C.RxStop = eventfd(0, EFD_CLOEXEC);
  C.TxAux = eventfd(0, EFD_CLOEXEC);
  if (C.TxPosted < 0 || C.RxPosted < 0 || C.RxStop < 0 || C.TxAux < 0) {
    ReleaseRings(C);
    return SendIoctlReply(C, kPvwIoctlShareRings, 8, nullptr, 0);
  }
  PvwRingReply Reply{kRingMapSize, kRingsOffset, kRxRingOffset};
  int Fds[kPvwRingFdCount];
  Fds[kPvwFdMemory] = C.Memory;
  Fds[kPvwFdTxPosted] = C.TxPosted;
  Fds[kPvwFdRxPosted] = C.RxPosted;
  Fds[kPvwFdRxStop] = C.RxStop;
  Fds[kPvwFdTxAux] = C.TxAux;
  SendIoctlReply(C, kPvwIoctlShareRings, 0, &Reply, sizeof Reply, Fds, kPvwRingFdCount);
  std::lock_guard<std::mutex> G(StateLock);
  ++Stats.RingShares;
}

bool VirtualProbe::Server::SendOne(const OutMessage& M) {
  Conn* C = HolderConn();
  if (!C) return true;  // nobody to hear it
  if (DriverForm()) {
    if (!C->Rx) return true;
    // Like the driver's reads, a receive slot is filled only once the library consumed
    // it (Length 0): a slot left marked as a failed read is never used again.
    PvRingSlot* Slot = PvRingProduceSlot(*C->Rx);
    if (!Slot || PvSlotLength(*Slot) != 0) {
      RingBlocked = true;
      return false;
    }
    if (M.FailedRead) {
      PvSetSlotLength(*Slot, kPvSlotFailed);
    } else {
      size_t Size = std::min<size_t>(M.Transfer.size(), kPvMaxTransfer);
      if (Size) memcpy(&Slot->Packet, M.Transfer.data(), Size);
      PvSetSlotLength(*Slot, M.SlotLength.value_or(uint32_t(Size)));
    }
    PvRingPush(*C->Rx);
    Signal(C->RxPosted);
    CountTransfer();
    return true;
  }
  // Bulk form: one message per transfer; a failed read is a transfer of no bytes. On a
  // connection opened for time notes, each carries the host time the target did not live.
  std::vector<uint8_t> Msg(sizeof(PvwHeader), 0);
  Msg[0] = kPvwBulk;
  if (C->Timed) {
    PvwTimeNote Note{{kPvwTimedBulk, {}}, RealTimeTarget ? kPvwTimeRealTime : 0, OpenNotLivedNs};
    if (M.NoteTimesSinceOpen) {
      // The time-note fault: a note no target can give.
      const uint64_t SinceOpen = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - OpenedAt).count());
      Note.Flags = kPvwTimeRealTime;
      Note.Ns = *M.NoteTimesSinceOpen ? *M.NoteTimesSinceOpen * SinceOpen : uint64_t(1) << 63;
    }
    Msg.assign(reinterpret_cast<const uint8_t*>(&Note), reinterpret_cast<const uint8_t*>(&Note) + sizeof Note);
  }
  if (!M.FailedRead) Msg.insert(Msg.end(), M.Transfer.begin(), M.Transfer.end());
  ssize_t N = send(C->Fd, Msg.data(), Msg.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (N < 0 && errno == EAGAIN) {
    WantWrite = true;
    return false;
  }
  if (N >= 0) CountTransfer();
  return true;
}

bool VirtualProbe::Server::SendDue(Clock::time_point Now) {
  WantWrite = RingBlocked = false;
  while (!Out.empty() && Out.front().Due <= Now) {
    if (!SendOne(Out.front().Msg)) return false;
    Out.pop_front();
    // Later messages wait their own delay after this one went.
    if (!Out.empty() && Out.front().Msg.DelayMs) {
      Out.front().Due = Now + Ms(Out.front().Msg.DelayMs);
      Out.front().Msg.DelayMs = 0;
    }
  }
  return Out.empty();
}

bool VirtualProbe::Server::NextRequest(SimPacket* Request) {
  Conn* C = HolderConn();
  if (!C) return false;
  if (!DriverForm()) {
    if (Requests.empty()) return false;
    *Request = std::move(Requests.front());
    Requests.pop_front();
    return true;
  }
  while (C->Tx && !Stuck()) {
    PvRingSlot* Slot = PvRingConsumeSlot(*C->Tx);
    if (!Slot) return false;
    uint32_t Length = PvSlotLength(*Slot);
    uint8_t Bytes[kPvMaxTransfer];
    bool Ok = Length >= kPvPacketHeader && Length <= kPvMaxTransfer;
    if (Ok) memcpy(Bytes, &Slot->Packet, Length);
    PvRingPop(*C->Tx);
    ++Delivered;
    if (Ok && DecodePacket(Bytes, Length, Request)) return true;
    std::lock_guard<std::mutex> G(StateLock);
    ++Stats.Malformed;
  }
  return false;
}

void VirtualProbe::Server::HandleRequest(const SimPacket& Request) {
  std::vector<Fault> Hits = P.Plan.TakeForRequest(Request.Command);
  ProbeResponse Response;
  // Taken before the lock: a wait for it is the answer's time, not the target's.
  const Clock::time_point Arrived = Clock::now();
  const uint64_t OwnWait = pvtime::RunDelayNs();
  {
    std::lock_guard<std::mutex> G(P.ModelLock);
    SparseTarget* T = P.Model.Sparse();
    const bool RealTime = T && T->RealTime();
    RealTimeTarget = RealTime;
    uint64_t NotLived = 0, CostFrom = 0;
    if (RealTime) {
      if (LastRequestAt) {
        const uint64_t Real = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Arrived - *LastRequestAt).count());
        const uint64_t Modelled = T->NowNs() > LastRequestNs ? T->NowNs() - LastRequestNs : 0;
        if (Real > Modelled) {
          const uint64_t Gap = Real - Modelled;
          // What of the gap the host's thread and this one spent waiting for a processor (a
          // machine busy with other work) is neither's: the target does not live it.
          const uint64_t Host = std::min(HostWaitNs, Gap);
          const uint64_t Own = std::min(OwnWait > OwnWaitAtLastNs ? OwnWait - OwnWaitAtLastNs : 0, Gap - Host);
          const uint64_t ToLive = Gap - Host - Own;
          const uint64_t Lived = LiveThrough(*T, ToLive, Clock::now() + Ms(O.CatchUpBudgetMs));
          NotLived += Host + Own + (ToLive - Lived);
          std::lock_guard<std::mutex> S(StateLock);
          Stats.StarvedNs += Host + Own;
          if (Lived < ToLive) {
            Trace("the target lived through %llu of the %llu us since the last request; its clock "
                  "falls behind real time by the rest", (unsigned long long)(Lived / 1000),
                  (unsigned long long)(ToLive / 1000));
            ++Stats.ShortCatchUps;
            Stats.DroppedNs += ToLive - Lived;
          }
        }
      }
      CostFrom = T->NowNs();
    }
    HostWaitNs = 0;
    Response = P.Model.Handle(Request);
    // The gap to the next request counts from the end of this one: the time the model took
    // to answer (catching up with the clock, an executing core) beyond what the request cost
    // the target is the simulator's, and the host's time the target did not live.
    if (RealTime) {
      const Clock::time_point End = Clock::now();
      const uint64_t Answer = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(End - Arrived).count());
      const uint64_t Cost = T->NowNs() - CostFrom;
      if (Answer > Cost) NotLived += Answer - Cost;
      OpenNotLivedNs += NotLived;
      {
        std::lock_guard<std::mutex> S(StateLock);
        Stats.NotLivedNs += NotLived;
      }
      LastRequestAt = End;
      LastRequestNs = T->NowNs();
      OwnWaitAtLastNs = pvtime::RunDelayNs();
    }
  }
  P.Changed.notify_all();
  ShapedReply Shaped = ShapeResponse(Request, Response, Hits);
  std::function<void(const SimPacket&, ShapedReply&)> F;
  {
    std::lock_guard<std::mutex> G(StateLock);
    F = Filter;
    ++Stats.Requests;
  }
  if (F) F(Request, Shaped);
  Clock::time_point Due = Clock::now();
  for (auto& M : Shaped.Messages) {
    // The first delay counts from now; later ones from when the one before went out.
    if (Out.empty()) {
      Due += Ms(M.DelayMs);
      M.DelayMs = 0;
    }
    Out.push_back({M, Due});
  }
  if (Shaped.Disconnect) {
    DisconnectAfter = true;
    ReturnMs = Shaped.ReturnMs;
  } else {
    After = Response.After;
  }
  for (const auto& H : Hits) Trace("fault %s on command %u", FaultKindName(H.Kind), Request.Command);
}

void VirtualProbe::Server::AfterResponse() {
  if (DisconnectAfter) {
    uint32_t Back = ReturnMs;
    Trace("drops off the bus%s", Back ? "" : " for good");
    Unplug();
    if (Back) PlugAt = Clock::now() + Ms(Back);
    return;
  }
  ProbeAfter What = After;
  After = ProbeAfter::Nothing;
  if (What == ProbeAfter::EnterUpdater) {
    Trace("restarts in firmware-update mode");
    Unplug();
    std::lock_guard<std::mutex> G(StateLock);
    UpdateMode = true;
    PlugAt = Clock::now() + Ms(O.RestartMs);
  } else if (What == ProbeAfter::Restart) {
    Trace("restarts its firmware");
    Unplug();
    {
      std::lock_guard<std::mutex> G(P.ModelLock);
      P.Model.Updater().Restart(true);
    }
    PlugAt = Clock::now() + Ms(O.RestartMs);
  }
}

bool VirtualProbe::Server::RequestWaiting() {
  Conn* C = HolderConn();
  if (!C) return false;
  if (!DriverForm()) return !Requests.empty();
  return C->Tx && !PvRingEmpty(*C->Tx) && !Stuck();
}

void VirtualProbe::Server::Pump() {
  for (int Round = 0; Round < 64; ++Round) {
    if (!SendDue(Clock::now())) return;  // still sending (a delay, or the host is behind)
    if (After == ProbeAfter::Closed) After = ProbeAfter::Nothing;
    if (DisconnectAfter || After != ProbeAfter::Nothing) {
      AfterResponse();
      return;
    }
    SimPacket Request;
    if (!NextRequest(&Request)) return;
    HandleRequest(Request);
  }
}

void VirtualProbe::Server::Run() {
  while (!Stopping) {
    std::vector<pollfd> Fds;
    Fds.push_back({WakeFd, POLLIN, 0});
    if (ListenFd >= 0) Fds.push_back({ListenFd, POLLIN, 0});
    size_t FirstConn = Fds.size();
    // A probe that stopped taking requests does not read its host's messages (in the
    // bulk form they pile up in the socket until the host's writes stall).
    for (size_t i = 0; i < Conns.size(); ++i) {
      bool Holder = int(i) == Held;
      short Events = short((Holder && Stuck() && !DriverForm() ? 0 : POLLIN) | (Holder && WantWrite ? POLLOUT : 0));
      Fds.push_back({Conns[i].Fd, Events, 0});
    }
    int PtyIndex = -1, TxIndex = -1, StopIndex = -1;
    if (PtyMaster >= 0) {
      PtyIndex = int(Fds.size());
      Fds.push_back({PtyMaster, POLLIN, 0});
    }
    if (Conn* C = HolderConn(); C && C->TxPosted >= 0) {
      TxIndex = int(Fds.size());
      Fds.push_back({C->TxPosted, POLLIN, 0});
      StopIndex = int(Fds.size());
      Fds.push_back({C->RxStop, POLLIN, 0});
    }
    // How long to sleep: until the next message or plug is due; 1 ms while the receive
    // ring is full; not at all when a request waits in the ring or queue.
    int Timeout = -1;
    auto Now = Clock::now();
    auto Until = [&](Clock::time_point T) {
      long Left = long(std::chrono::duration_cast<Ms>(T - Now).count()) + 1;
      Left = std::max(0L, Left);
      if (Timeout < 0 || Left < Timeout) Timeout = int(Left);
    };
    if (!Out.empty()) Until(Out.front().Due);
    if (PlugAt) Until(*PlugAt);
    Until(NextWatch);
    if (RingBlocked) Timeout = Timeout < 0 ? 1 : std::min(Timeout, 1);
    // A stuck transmit ring is looked at again now and then, in case the fault is cleared.
    if (Stuck()) Timeout = Timeout < 0 ? 10 : std::min(Timeout, 10);
    if (Out.empty() && (RequestWaiting() || DisconnectAfter || After != ProbeAfter::Nothing)) Timeout = 0;
    {
      std::lock_guard<std::mutex> G(StateLock);
      Stats.HeldBack = uint32_t(Out.size());
    }
    poll(Fds.data(), Fds.size(), Timeout);

    if (Fds[0].revents) {
      Drain(WakeFd);
      std::vector<std::function<void()>> Work;
      {
        std::lock_guard<std::mutex> G(PostLock);
        Work.swap(Posted);
      }
      for (auto& W : Work) W();
      if (Stopping) break;
      continue;  // the connection list may have changed
    }
    if (PtyIndex >= 0 && (Fds[size_t(PtyIndex)].revents & POLLIN)) {
      char Buf[4096];
      ssize_t N = read(PtyMaster, Buf, sizeof Buf);
      if (N > 0) {
        std::lock_guard<std::mutex> G(StateLock);
        if (SerialIn.size() + size_t(N) <= kMaxSerialInput) SerialIn.append(Buf, size_t(N));
      }
    }
    if (TxIndex >= 0 && Fds[size_t(TxIndex)].revents) Drain(Fds[size_t(TxIndex)].fd);
    if (StopIndex >= 0 && Fds[size_t(StopIndex)].revents) {
      // The library closes: the rings are not used any more.
      Drain(Fds[size_t(StopIndex)].fd);
      if (Conn* C = HolderConn()) ReleaseRings(*C);
      Out.clear();
    }
    // Connections, from the last so that dropping one keeps the others' indexes.
    for (size_t i = Conns.size(); i-- > 0;) {
      size_t F = FirstConn + i;
      if (F >= Fds.size() || Fds[F].fd != Conns[i].Fd || !Fds[F].revents) continue;
      if (Fds[F].events & POLLIN) Receive(Conns[i]);
      else if (Fds[F].revents & (POLLHUP | POLLERR)) DropConn(i);
    }
    if (ListenFd >= 0 && FirstConn > 1 && Fds[1].revents) Accept();
    if (PlugAt && Clock::now() >= *PlugAt) Plug();
    if (Clock::now() >= NextWatch) {
      // A target that went away (its QEMU ended) is noticed, and its process reaped, also
      // while the host asks nothing; the event goes out before the next reply.
      NextWatch = Clock::now() + Ms(kTargetWatchMs);
      std::lock_guard<std::mutex> G(P.ModelLock);
      P.Model.WatchTarget();
    }
    Pump();
  }
}

// ---------------------------------------------------------------------------------
// VirtualProbe

VirtualProbe::VirtualProbe() = default;

std::unique_ptr<VirtualProbe> VirtualProbe::Start(const ProbeOptions& Options, std::string* Error,
                                                  std::unique_ptr<TargetModel> Target) {
  if (Options.Class != kPvwClassBulk && Options.Class != kPvwClassDriver) {
    *Error = "the probe form must be 2 (kernel driver) or 3 (bulk)";
    return nullptr;
  }
  if (Options.Name.empty() || Options.Name.find('/') != std::string::npos || Options.Name[0] == '.') {
    *Error = "bad probe name \"" + Options.Name + "\"";
    return nullptr;
  }
  std::unique_ptr<VirtualProbe> Probe(new VirtualProbe);
  if (!PrepareProbeFolder(Options.Dir, &Probe->Dir, Error, &Probe->FolderFd)) return nullptr;
  if (Target) Probe->Model.SetTarget(std::move(Target));
  Probe->Impl = std::make_unique<Server>(*Probe, Options);
  if (!Probe->Impl->Begin(Error)) return nullptr;
  Probe->PtyName = Probe->Impl->PtyPath;
  return Probe;
}

VirtualProbe::~VirtualProbe() {
  Impl.reset();
  if (FolderFd >= 0) close(FolderFd);
}

std::string VirtualProbe::SocketPath() const { return Impl->SocketPath(); }
bool VirtualProbe::Attached() const { return Impl->Attached(); }
bool VirtualProbe::InUpdateMode() const { return Impl->InUpdate(); }
ServerStats VirtualProbe::Stats() const { return Impl->GetStats(); }

void VirtualProbe::Unplug() {
  Impl->Call([this] { Impl->Unplug(); });
}
void VirtualProbe::Plug() {
  Impl->Call([this] { Impl->Plug(); });
}
void VirtualProbe::LeaveUpdateMode() {
  Impl->Call([this] { Impl->LeaveUpdate(); });
}

void VirtualProbe::SendEvent(uint32_t Id, const std::vector<uint32_t>& Words) {
  SimPacket E = ProbeModel::MakeEvent(Id, Words);
  Impl->Call([this, &E] {
    if (Impl->HostHolds()) Impl->QueueOut(TransferMessage(EncodePacket(E)));
  });
}

void VirtualProbe::SendRaw(const std::vector<uint8_t>& Transfer, std::optional<uint32_t> SlotLength) {
  Impl->Call([&] {
    if (!Impl->HostHolds()) return;
    OutMessage M = TransferMessage(Transfer);
    M.SlotLength = SlotLength;
    Impl->QueueOut(M);
  });
}

void VirtualProbe::SetReplyFilter(std::function<void(const SimPacket&, ShapedReply&)> Filter) {
  Impl->SetFilter(std::move(Filter));
}

std::string VirtualProbe::TakeSerialInput() { return Impl->TakeSerial(); }

void VirtualProbe::SendSerial(const std::string& Bytes) {
  Impl->Call([&] { Impl->WriteSerial(Bytes); });
}

bool VirtualProbe::WaitUntil(const std::function<bool(ProbeModel&)>& Cond, int TimeoutMs) {
  auto Deadline = Clock::now() + Ms(TimeoutMs);
  std::unique_lock<std::mutex> L(ModelLock);
  for (;;) {
    if (Cond(Model)) return true;
    if (Clock::now() >= Deadline) return false;
    Changed.wait_for(L, Ms(10));
  }
}

}  // namespace pvsim
