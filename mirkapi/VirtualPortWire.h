#pragma once
// The virtual-device port: how the library reaches a virtual probe (a probe served by a
// program on this machine, such as pvsim) in place of USB. The library is the client,
// the virtual probe the server. Everything here is the wire contract between the two.
//
// Folder
//   The environment variable PV_VIRTUAL_DIR names the folder; the port is off when it is
//   unset or empty. The folder must be a directory owned by the effective user of both
//   ends, with mode 0700 exactly, named by its canonical path (no link, "." or ".." on
//   the way) in folders no one else may change (ProbeFolder.h); otherwise the library
//   refuses it (a trace line says why) and sees no virtual probes. Both ends open it once
//   and reach the socket files through that descriptor.
//
// Probes
//   Each virtual probe is one AF_UNIX SOCK_SEQPACKET socket file "<name>.pvsock" in the
//   folder. Its device path is the socket file's full path, so the file name is the
//   device path's last component. A server binds under a hidden name (beginning with
//   '.'), listens, sets mode 0600 and then renames the file to "<name>.pvsock", so that
//   a probe appears only once it accepts connections; unlinking (or renaming away) the
//   file makes it disappear. The library ignores hidden names and other suffixes. The
//   library watches the folder with inotify (IN_CREATE, IN_MOVED_TO, IN_DELETE,
//   IN_MOVED_FROM).
//
// Peers
//   After connecting, the library reads the peer's credentials (SO_PEERCRED) and closes
//   the connection unless the peer's uid is its own effective uid (status 5). A server
//   does the same for its clients; descriptors a client sends are closed unused.
//
// Messages
//   One message per send in each direction; every message begins with a PvwHeader whose
//   Tag tells what follows, so control messages can never be taken for bulk transfers.
//   A message of unknown tag or wrong size is ignored by the library.
//
//   Tag  direction           body after the header
//   0x00 both                Bulk: one PvPacket, exactly 4 + PayloadLength bytes (<= 1032);
//                            one message per bulk transfer; only on an opened
//                            connection of a probe of class 3
//   0x01 library -> server   Identify: nothing; answered on any connection at any time,
//                            also while another connection has the probe open
//   0x81 server -> library   PvwIdentity
//   0x02 library -> server   Open: uint32 WireVersion (kPvwWireVersion); claims the probe
//   0x82 server -> library   uint32 Status: 0 opened; 5 another connection holds the
//                            probe; 50 wire version not supported
//   0x03 library -> server   Ioctl: uint32 Code, uint32 InLength, InLength bytes
//   0x83 server -> library   uint32 Code, uint32 Status, uint32 OutLength, OutLength bytes;
//                            with file descriptors (SCM_RIGHTS) for kPvwIoctlShareRings
//   0x06 both                Timed bulk (wire version 2, class 3): a PvwTimeNote, then one
//                            PvPacket as in Bulk. In place of Bulk on a connection opened
//                            with version 2, in both directions.
//
// Time notes (wire version 2)
//   A virtual probe's target is simulated on the same machine as the host, so a machine busy
//   with other work keeps both the host and the simulation waiting for a processor; a target
//   that keeps real time (its clock follows the host's between requests, so the host's waits
//   let its flash work) must not live through that time as if its host had waited on purpose.
//   From the library, Ns is the time the thread that sends the request waited for a
//   processor (RunDelay.h) since it sent its previous request: the server lets its target
//   live through the time between two requests less that and less its own such time. From the
//   server, Ns is the host time its target did not live since the probe was opened (the host's
//   and its own waits for a processor, a catch-up cut short by its budget, the time the model
//   took to answer beyond the request's cost), and Flags bit 0 says whether the target keeps
//   real time (kPvwTimeRealTime): time-outs that judge such a target count the host's time
//   less Ns. A library that opens with version 1 gets plain Bulk messages; a server that
//   knows no version 2 answers it with Status 50, and the library opens with version 1.
//
// Driver requests (class 2 only; after Open; a class-3 probe answers Status 1)
//   kPvwIoctlVersion 0x220000: no input; output uint32 driver version word.
//   kPvwIoctlShareRings 0x220008: input PvwRingRequest (8 slots of 1036 bytes each way,
//   else Status 87); output PvwRingReply, and five descriptors in this order: a memfd of
//   MapSize bytes holding the transmit ring at TxRingOffset and the receive ring at
//   RxRingOffset (both PvRing, zeroed), and the eventfds TxPosted, RxPosted, RxStop,
//   TxAux. The memfd is sealed (F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) before it is
//   sent, so neither side can resize the memory under the other; the library refuses a
//   share whose memory is not such a memfd or whose events are not eventfds (Status of the
//   open: 13). The library maps the memfd shared, read-write, so both sides work on the
//   very same rings:
//     - the library fills transmit slots and writes 1 to TxPosted (eventfd counter);
//     - the server consumes transmit slots, fills receive slots (Length 0xFFFFFFFF for
//       a read that failed) and writes 1 to RxPosted;
//     - the library consumes receive slots (setting Length 0);
//     - RxStop is written by the library when it closes; TxAux is not used by the
//       library. An auto-reset event is an eventfd without EFD_SEMAPHORE: waiting is
//       poll() for POLLIN, then one read() of the 8-byte counter.
//   On a class-2 probe no bulk messages flow: packets go through the rings only. The
//   library's close sends command 5 through the transmit ring, pauses 100 ms and then
//   closes the connection; the server stops using the rings when the connection ends.
//
// Classes (PvwIdentity.Class)
//   2 the kernel-driver form (transport 2, shared rings), 3 the bulk form (transport 3,
//   bulk messages), 4 a device in firmware-update mode (the HID form; the library only
//   identifies it: it reads VendorId and ProductId and starts the updater for the
//   maker's vendor id with product id 7 or 24).
#include <cstddef>
#include <cstdint>

constexpr const char* kPvwDirEnv = "PV_VIRTUAL_DIR";
constexpr const char* kPvwSuffix = ".pvsock";
constexpr uint32_t kPvwWireVersion = 1;
constexpr uint32_t kPvwWireVersionTimed = 2;  // bulk messages carry time notes
constexpr uint32_t kPvwMaxMessage = 16 + 1032;  // a time note and the largest packet

// The maker's USB vendor id and the product ids the library knows.
constexpr uint16_t kPvMakerVendorId = 0x3A51;
constexpr uint16_t kPvProductProbe = 0x0010;       // a probe in normal operation
constexpr uint16_t kPvProductUpdateHid = 0x0007;   // update mode (HID)
constexpr uint16_t kPvProductUpdateHid2 = 0x0018;  // update mode (HID), later probes

enum PvwTag : uint8_t {
  kPvwBulk = 0x00,
  kPvwIdentify = 0x01,
  kPvwOpen = 0x02,
  kPvwIoctl = 0x03,
  kPvwTimedBulk = 0x06,
  kPvwReplyBit = 0x80,
  kPvwIdentifyReply = 0x81,
  kPvwOpenReply = 0x82,
  kPvwIoctlReply = 0x83,
};

enum PvwClass : uint32_t {
  kPvwClassDriver = 2,
  kPvwClassBulk = 3,
  kPvwClassUpdate = 4,
};

constexpr uint32_t kPvwIoctlVersion = 0x220000;
constexpr uint32_t kPvwIoctlShareRings = 0x220008;

struct PvwHeader {
  uint8_t Tag;
  uint8_t Zero[3];
};

struct PvwIdentity {
  PvwHeader Header;      // 0x81
  uint32_t WireVersion;  // kPvwWireVersion
  uint32_t Class;        // PvwClass
  uint16_t VendorId;
  uint16_t ProductId;
  char Serial[64];       // the USB serial-number text, NUL-terminated
  char PortName[128];    // the pseudo-terminal path of the probe's serial function, or ""
};

// What precedes the packet of a timed bulk message (tag 0x06).
struct PvwTimeNote {
  PvwHeader Header;  // 0x06
  uint32_t Flags;    // from the server: kPvwTimeRealTime; from the library: 0
  uint64_t Ns;       // see "Time notes" above
};
constexpr uint32_t kPvwTimeRealTime = 1;

struct PvwOpen {
  PvwHeader Header;  // 0x02
  uint32_t WireVersion;
};

struct PvwOpenReply {
  PvwHeader Header;  // 0x82
  uint32_t Status;
};

struct PvwIoctl {
  PvwHeader Header;  // 0x03
  uint32_t Code;
  uint32_t InLength;
  uint8_t In[64];  // InLength bytes really
};

struct PvwIoctlReply {
  PvwHeader Header;  // 0x83
  uint32_t Code;
  uint32_t Status;
  uint32_t OutLength;
  uint8_t Out[64];  // OutLength bytes really
};

struct PvwRingRequest {
  uint32_t TxSlots, TxSlotSize, RxSlots, RxSlotSize;  // 8, 1036, 8, 1036
};

struct PvwRingReply {
  uint32_t MapSize;  // bytes of the memfd: at least both rings
  uint32_t TxRingOffset;
  uint32_t RxRingOffset;
};

// The descriptors of kPvwIoctlShareRings, in the order they travel.
enum PvwRingFd { kPvwFdMemory = 0, kPvwFdTxPosted, kPvwFdRxPosted, kPvwFdRxStop, kPvwFdTxAux,
                 kPvwRingFdCount };

static_assert(sizeof(PvwHeader) == 4);
static_assert(sizeof(PvwIdentity) == 208 && offsetof(PvwIdentity, Serial) == 16 &&
              offsetof(PvwIdentity, PortName) == 80);
static_assert(sizeof(PvwOpen) == 8 && sizeof(PvwOpenReply) == 8 && sizeof(PvwTimeNote) == 16);
static_assert(offsetof(PvwIoctl, In) == 12 && offsetof(PvwIoctlReply, Out) == 16);
static_assert(sizeof(PvwRingRequest) == 16 && sizeof(PvwRingReply) == 12);
