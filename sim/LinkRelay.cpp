/*
 * Relays messages between hosts and a virtual probe over Unix sockets and damages chosen replies
 * on the way. Start sets up the listening socket and a wake-up descriptor, then starts the one
 * thread that executes Run. Run polls them together with both ends of every joined pair, passes
 * each message on, and applies the armed damage to replies. Arm talks to that thread through
 * atomics, and the destructor wakes and joins it before closing the descriptors it polls.
 */
#include "LinkRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "PvProtocol.h"
#include "VirtualPortWire.h"

namespace pvsim {

namespace {

// Run's buffer is this much longer than the largest receive, so padding fits behind any message.
constexpr size_t kPadBytes = 16;

bool Address(const std::string& Path, sockaddr_un* Out) {
  std::memset(Out, 0, sizeof *Out);
  Out->sun_family = AF_UNIX;
  // A path that fills the whole field is refused too, which keeps a closing NUL after it.
  if (Path.size() >= sizeof Out->sun_path) return false;
  std::memcpy(Out->sun_path, Path.c_str(), Path.size());
  return true;
}

int Connect(const std::string& Path) {
  sockaddr_un A;
  if (!Address(Path, &A)) return -1;
  const int Fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (Fd >= 0 && connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0) return Fd;
  if (Fd >= 0) close(Fd);
  return -1;
}

// One joined connection: the host's end and the probe's.
struct Pair {
  // Both are open or both are -1; Run's Drop closes them together.
  int Host = -1, Probe = -1;
};

}  // namespace

const char* LinkDamageName(LinkDamage Damage) {
  switch (Damage) {
    case LinkDamage::Cut: return "cut";
    case LinkDamage::Pad: return "pad";
    case LinkDamage::Misnumber: return "misnumber";
    case LinkDamage::Drop: return "drop";
  }
  return "?";
}

std::unique_ptr<LinkRelay> LinkRelay::Start(const RelayOptions& Options, std::string* Error) {
  std::unique_ptr<LinkRelay> R(new LinkRelay);
  R->O = Options;
  R->Arm(Options.Damage, Options.Every);
  R->Socket = Options.Dir + "/" + Options.Name + kPvwSuffix;
  const std::string Hidden = Options.Dir + "/." + Options.Name + ".new";
  sockaddr_un A;
  if (!Address(Hidden, &A) || !Address(R->Socket, &A)) {
    *Error = "socket path too long: " + R->Socket;
    return nullptr;
  }
  // The check above left the final path in A, but the bind needs the hidden one.
  Address(Hidden, &A);
  R->ListenFd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // A file left under this name would make the bind fail.
  unlink(Hidden.c_str());
  // As a probe appears: bound under a hidden name, then renamed once it listens.
  if (R->ListenFd < 0 || bind(R->ListenFd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 ||
      listen(R->ListenFd, 8) != 0 || chmod(Hidden.c_str(), 0600) != 0 ||
      rename(Hidden.c_str(), R->Socket.c_str()) != 0) {
    *Error = "cannot serve " + R->Socket + ": " + std::strerror(errno);
    unlink(Hidden.c_str());
    return nullptr;
  }
  R->WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (R->WakeFd < 0) {
    *Error = std::string("eventfd: ") + std::strerror(errno);
    return nullptr;
  }
  // The thread starts last, when the descriptors it polls exist. The object stays at its heap
  // address when the unique_ptr moves, so the raw pointer holds until the destructor joins.
  LinkRelay* Self = R.get();
  R->Thread = std::thread([Self] { Self->Run(); });
  return R;
}

void LinkRelay::Arm(LinkDamage Damage, uint32_t Every) {
  // While this is 0 replies pass unharmed, so the count and the kind can change before the new
  // interval takes effect.
  EveryNow = 0;
  SinceArm = 0;
  DamageNow = uint8_t(Damage);
  EveryNow = Every;
}

LinkRelay::~LinkRelay() {
  if (!Socket.empty()) unlink(Socket.c_str());
  if (Thread.joinable()) {
    const uint64_t One = 1;
    if (write(WakeFd, &One, sizeof One) < 0) {
      // The thread ends at its next wake-up either way.
    }
    Thread.join();
  }
  if (ListenFd >= 0) close(ListenFd);
  if (WakeFd >= 0) close(WakeFd);
}

void LinkRelay::Run() {
  std::vector<Pair> Pairs;
  std::vector<uint8_t> Message(kPvwMaxMessage + kPadBytes);
  auto Drop = [](Pair& P) {
    close(P.Host);
    close(P.Probe);
    P.Host = P.Probe = -1;
  };
  for (;;) {
    // Pair i has its host at index 2 + 2i and its probe at 3 + 2i, so Pairs must not be reordered
    // until the round ends.
    std::vector<pollfd> Fds{{WakeFd, POLLIN, 0}, {ListenFd, POLLIN, 0}};
    for (const Pair& P : Pairs) {
      Fds.push_back({P.Host, POLLIN, 0});
      Fds.push_back({P.Probe, POLLIN, 0});
    }
    if (poll(Fds.data(), Fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (Fds[0].revents) break;
    // The pairs polled this round; one accepted now is polled from the next round on.
    const size_t Polled = Pairs.size();
    if (Fds[1].revents & POLLIN) {
      const int Host = accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (Host >= 0) {
        // A host whose probe cannot be reached is closed at once.
        const int Probe = Connect(O.Probe);
        if (Probe < 0) close(Host);
        else Pairs.push_back({Host, Probe});
      }
    }
    for (size_t i = 0; i < Polled; ++i) {
      Pair& P = Pairs[i];
      const short HostEvents = Fds[2 + 2 * i].revents, ProbeEvents = Fds[3 + 2 * i].revents;
      if (HostEvents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t N = recv(P.Host, Message.data(), kPvwMaxMessage, 0);
        // An end that closed gives 0 here and takes the other end down with it. MSG_NOSIGNAL turns
        // a write to a closed end into an error instead of a SIGPIPE.
        if (N <= 0 || send(P.Probe, Message.data(), size_t(N), MSG_NOSIGNAL) < 0) {
          Drop(P);
          continue;
        }
      }
      if (ProbeEvents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t N = recv(P.Probe, Message.data(), kPvwMaxMessage, 0);
        if (N <= 0) {
          Drop(P);
          continue;
        }
        // The packet follows the message's header, or the time note of a connection opened
        // with the timed wire version.
        const size_t Header = Message[0] == kPvwTimedBulk ? sizeof(PvwTimeNote) : sizeof(PvwHeader);
        // The length is tested before the command byte, since the buffer still holds older
        // messages behind a short one.
        const bool Reply = (Message[0] == kPvwBulk || Message[0] == kPvwTimedBulk) &&
                           size_t(N) >= Header + kPvPacketHeader && Message[Header] != kPvCmdEvent;
        const uint32_t Every = EveryNow.load();
        if (Reply) ++ReplyCount;
        if (Reply && Every) {
          // With Every 5, replies 5, 10 and 15 since Arm are hit, whichever connection they use.
          if (++SinceArm % Every == 0) {
            ++DamageCount;
            switch (LinkDamage(DamageNow.load())) {
              // The message header stays whole; a 12-byte packet behind it is cut to 6.
              case LinkDamage::Cut: N = Header + (size_t(N) - Header) / 2; break;
              case LinkDamage::Pad:
                std::memset(Message.data() + N, 0, kPadBytes);
                N += kPadBytes;
                break;
              // The second packet byte is the sequence number; 255 wraps to 0.
              case LinkDamage::Misnumber: ++Message[Header + 1]; break;
              // With N at 0 nothing is sent below and the pair stays joined.
              case LinkDamage::Drop: N = 0; break;
            }
          }
        }
        if (N > 0 && send(P.Host, Message.data(), size_t(N), MSG_NOSIGNAL) < 0) Drop(P);
      }
    }
    // Dropped pairs are swept out only now, when the indices into Fds are no longer needed.
    std::vector<Pair> Open;
    for (const Pair& P : Pairs)
      if (P.Host >= 0) Open.push_back(P);
    Pairs.swap(Open);
  }
  for (Pair& P : Pairs)
    if (P.Host >= 0) Drop(P);
}

}  // namespace pvsim
