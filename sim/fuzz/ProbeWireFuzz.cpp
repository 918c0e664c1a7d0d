// libFuzzer harness over what the virtual probe receives from a host. The input is a run
// of messages, each a 16-bit little-endian length and its bytes. They go, as they are, over
// the probe's socket to a probe started for the input (identify, open, ioctl, bulk
// transfers with their request packets, and the HID reports of firmware-update mode once a
// request restarts the probe in it: the harness then connects again and goes on); an
// identify at the end waits until the probe has read them all. The model's side of the
// same inputs, request by request, is sim_probe_model_fuzz (ProbeModelFuzz.cpp).
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProbeModel.h"
#include "VirtualPortWire.h"
#include "VirtualProbe.h"

using namespace pvsim;

namespace {

int Connect(const std::string& Path) {
  const int Fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un A{};
  A.sun_family = AF_UNIX;
  if (Fd < 0 || Path.empty() || Path.size() >= sizeof A.sun_path) {
    if (Fd >= 0) close(Fd);
    return -1;
  }
  memcpy(A.sun_path, Path.c_str(), Path.size() + 1);
  if (connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) {
    close(Fd);
    return -1;
  }
  return Fd;
}

// Sends one message; false when the connection is gone or stays full for a second (a probe
// that stopped reading its host).
bool SendMessage(int Fd, const std::vector<uint8_t>& M) {
  for (;;) {
    if (send(Fd, M.data(), M.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return true;
    if (errno != EAGAIN && errno != EINTR) return false;
    pollfd P{Fd, POLLOUT, 0};
    if (poll(&P, 1, 1000) <= 0 || (P.revents & (POLLHUP | POLLERR))) return false;
  }
}

// The probe back on the bus after a restart, or nothing within a second.
int Reconnect(VirtualProbe& Probe) {
  const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < Until) {
    if (Probe.Attached()) {
      const int Fd = Connect(Probe.SocketPath());
      if (Fd >= 0) return Fd;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::vector<std::vector<uint8_t>> Messages;
  for (size_t At = 0; At + 2 <= Size && Messages.size() < 64;) {
    size_t Length = size_t(Data[At] | Data[At + 1] << 8);
    At += 2;
    Length = std::min(Length, Size - At);
    Messages.emplace_back(Data + At, Data + At + Length);
    At += Length;
  }

  // The server, over its socket.
  // A probe folder of the input's own: nothing of it outlives the input.
  char Folder[] = "/tmp/pvwire-fuzz-XXXXXX";
  if (!mkdtemp(Folder)) abort();
  ProbeOptions Options;
  Options.Dir = Folder;
  Options.Name = "fuzz";
  Options.RestartMs = 0;
  Options.SerialPort = false;
  std::string Error;
  auto Probe = VirtualProbe::Start(Options, &Error);
  if (!Probe) abort();
  int Fd = Connect(Probe->SocketPath());
  if (Fd < 0) abort();
  bool Reconnected = false;
  for (const auto& M : Messages) {
    if (SendMessage(Fd, M)) continue;
    close(Fd);
    Fd = -1;
    if (Reconnected || (Fd = Reconnect(*Probe)) < 0) break;
    Reconnected = true;
  }
  if (Fd >= 0) {
    const PvwHeader Identify{kPvwIdentify, {0, 0, 0}};
    if (send(Fd, &Identify, sizeof Identify, MSG_NOSIGNAL) == ssize_t(sizeof Identify)) {
      uint8_t Buffer[kPvwMaxMessage + 64];
      pollfd P{Fd, POLLIN, 0};
      while (poll(&P, 1, 5000) > 0) {
        const ssize_t N = recv(Fd, Buffer, sizeof Buffer, 0);
        if (N <= 0 || Buffer[0] == kPvwIdentifyReply) break;
      }
    }
    close(Fd);
  }
  Probe.reset();  // its socket file goes with it
  if (rmdir(Folder) != 0) abort();
  return 0;
}
