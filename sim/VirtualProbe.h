#pragma once
// A virtual probe on the virtual-device port: a socket file in the probe folder
// ($PV_VIRTUAL_DIR) through which the probe library reaches the probe model as it would
// reach a USB probe. In the bulk form every packet is one message; in the kernel-driver
// form the library and the probe share the two packet rings (a memfd) and wake each
// other through eventfds, and this object's thread plays the driver that moves packets.
// The probe's serial function is a pseudo-terminal whose path is its port name.
//
// One thread per probe serves everything; tests reach the model through With(), which
// holds the probe's lock, so settings and records are safe to touch at any time.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Faults.h"
#include "ProbeModel.h"

namespace pvsim {

struct ProbeOptions {
  std::string Dir;               // the probe folder; empty: $PV_VIRTUAL_DIR
  std::string Name = "pvsim0";   // the socket file is "<Name>.pvsock"
  uint32_t Class = 3;            // 3 bulk form, 2 kernel-driver form
  uint32_t DriverVersion = 0x00020001;  // the kernel-driver form's version word
  uint16_t ProductId = 0x0010;
  uint16_t UpdateProductId = 0x0007;    // the USB product id in firmware-update mode
  uint32_t RestartMs = 100;      // time off the bus when the probe restarts
  bool SerialPort = true;        // a pseudo-terminal for the serial function
  std::optional<uid_t> PeerUid;  // the only client uid served (default: our own)
  // A real-time target lives through the host's time between two requests before the probe
  // answers the second (less what the host and the probe spent waiting for a processor);
  // it spends at most this long of the host's time on it. What it did not live through by
  // then is dropped: its clock falls behind real time, and the answer stays well within the
  // probe library's reply time-out (4 s).
  uint32_t CatchUpBudgetMs = 1000;
};

struct ServerStats {
  uint32_t Accepted = 0;      // connections taken
  uint32_t RefusedPeers = 0;  // connections closed for a foreign uid
  uint32_t Identifies = 0;
  uint32_t Opens = 0;         // successful opens
  uint32_t BusyOpens = 0;     // opens refused as busy
  uint32_t RingShares = 0;
  uint64_t Requests = 0;      // request packets handled
  uint64_t Malformed = 0;     // transfers that were no packet
  uint64_t Transfers = 0;     // transfers handed to the host (replies and events)
  uint32_t Plugs = 0;         // times the probe appeared on the bus
  // A real-time target: catch-ups cut short by their budget, and the real time they
  // dropped (by which the target's clock fell behind); the time between requests the host
  // and the probe spent waiting for a processor (a busy machine), which the target did not
  // live; and all of the host's time it did not live (those, and the time the model took to
  // answer beyond what a request cost the target).
  uint32_t ShortCatchUps = 0;
  uint64_t DroppedNs = 0;
  uint64_t StarvedNs = 0;
  uint64_t NotLivedNs = 0;
  // Replies and events the probe holds back (a late reply's delay), as it last went to wait.
  uint32_t HeldBack = 0;
};

class VirtualProbe {
 public:
  // Starts the probe; null with the reason in *Error when the folder or socket fails.
  static std::unique_ptr<VirtualProbe> Start(const ProbeOptions& Options, std::string* Error,
                                             std::unique_ptr<TargetModel> Target = nullptr);
  ~VirtualProbe();  // leaves the bus (the socket file goes) and ends the thread
  VirtualProbe(const VirtualProbe&) = delete;
  VirtualProbe& operator=(const VirtualProbe&) = delete;

  // Runs Fn on the probe model under the probe's lock.
  template <typename F>
  auto With(F&& Fn) {
    std::lock_guard<std::mutex> G(ModelLock);
    return Fn(Model);
  }
  FaultPlan& Faults() { return Plan; }

  // The device path while on the bus ("" while off), the probe folder, the serial port.
  std::string SocketPath() const;
  const std::string& Folder() const { return Dir; }
  std::string PortName() const { return PtyName; }
  bool Attached() const;
  bool InUpdateMode() const;
  ServerStats Stats() const;

  // Leaving and joining the bus. Plug also ends a pending return of a disconnect.
  void Unplug();
  void Plug();
  // The updater starts the application again: the update device leaves, the probe comes.
  void LeaveUpdateMode();

  // Sends a probe event now to the host that holds the probe (dropped when none does).
  void SendEvent(uint32_t Id, const std::vector<uint32_t>& Words);
  // Sends transfer bytes as they are (on a ring with SlotLength as the slot's Length word).
  void SendRaw(const std::vector<uint8_t>& Transfer, std::optional<uint32_t> SlotLength = {});
  // Sees and may rewrite the messages of every response after the faults were applied.
  void SetReplyFilter(std::function<void(const SimPacket& Request, ShapedReply& Reply)> Filter);

  // The serial function: bytes the host wrote to the port, and bytes for the host.
  std::string TakeSerialInput();
  void SendSerial(const std::string& Bytes);

  // Waits until Cond (called under the probe's lock) holds; false after TimeoutMs.
  bool WaitUntil(const std::function<bool(ProbeModel&)>& Cond, int TimeoutMs);

 private:
  class Server;
  VirtualProbe();

  std::string Dir;
  int FolderFd = -1;  // Dir, open: socket files are made and removed through it
  std::string PtyName;
  mutable std::mutex ModelLock;
  std::condition_variable Changed;
  ProbeModel Model;
  FaultPlan Plan;
  std::unique_ptr<Server> Impl;
};

// The probe folder: Dir, or $PV_VIRTUAL_DIR when Dir is empty. Creates it (mode 0700)
// when missing; fails unless it passes the library's own check (PvwOpenProbeFolder: a
// real directory of this user with mode 0700, given by its canonical path, in folders
// nobody else may change). *FolderFd, when asked for, receives it open.
bool PrepareProbeFolder(const std::string& Dir, std::string* Resolved, std::string* Error,
                        int* FolderFd = nullptr);

}  // namespace pvsim
