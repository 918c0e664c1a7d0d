// Opening and closing a probe's transport, and the device table.
#include <algorithm>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "PvCore.h"
#include "PvPorts.h"
#include "Win32Error.h"

namespace pv {

// Brings a probe's connection up and down and keeps the table of attached probes. TransportOpen
// works on the library's current record and ends in one of two forms: rings mapped from memory the
// server shares, or rings allocated here and served by a pump thread over USB or a socket. Each
// step stores what it acquires in the DeviceRecord, so a failure at any point is undone by the
// same TransportClose that ends a working connection. Table changes are made under the library
// lock, and arrival and removal events are raised after that hold ends.
DeviceRecord::DeviceRecord() = default;
DeviceRecord::~DeviceRecord() = default;

static void CloseFd(int& Fd) {
  if (Fd >= 0) close(Fd);
  Fd = -1;
}

// Stops at the first failure and leaves the events already made in the record; TransportClose
// closes them.
static uint32_t MakeEvents(DeviceRecord* r) {
  for (int* fd : {&r->TxPosted, &r->TxAux, &r->RxStop, &r->RxPosted}) {
    *fd = eventfd(0, EFD_CLOEXEC);
    if (*fd < 0) return LastWin32Error();
  }
  return 0;
}

// The shared-ring form: the server hands over a memory object with both rings and the
// four events.
static uint32_t OpenDriverRings(DeviceRecord* r) {
  PvwIoctl version{};
  version.Header.Tag = kPvwIoctl;
  version.Code = kPvwIoctlVersion;
  PvwIoctlReply reply{};
  size_t len = 0;
  uint32_t st = vport::Call(r->File, &version, offsetof(PvwIoctl, In), kPvwIoctlReply, &reply,
                            sizeof reply, &len, nullptr, 0, nullptr, 2000);
  if (st) return st;
  if (len < offsetof(PvwIoctlReply, Out)) return win32::kInvalidData;
  if (reply.Status) return reply.Status;
  // OutLength is what the server claims and len is what arrived; both must cover the word before
  // it is copied.
  if (reply.OutLength < 4 || len < offsetof(PvwIoctlReply, Out) + 4) return win32::kInvalidData;
  uint32_t word;
  memcpy(&word, reply.Out, 4);
  Lib().DriverVersion = word;

  PvwIoctl share{};
  share.Header.Tag = kPvwIoctl;
  share.Code = kPvwIoctlShareRings;
  PvwRingRequest ask{kPvRingSlots, kPvSlotSize, kPvRingSlots, kPvSlotSize};
  share.InLength = sizeof ask;
  memcpy(share.In, &ask, sizeof ask);
  int fds[kPvwRingFdCount];
  int count = 0;
  reply = {};
  st = vport::Call(r->File, &share, offsetof(PvwIoctl, In) + sizeof ask, kPvwIoctlReply, &reply,
                   sizeof reply, &len, fds, kPvwRingFdCount, &count, 2000);
  if (st) return st;
  // Until the record takes them over, the received descriptors belong to this function, so every
  // refusal below has to close them.
  auto dropFds = [&] {
    for (int i = 0; i < count; ++i) close(fds[i]);
  };
  if (len < offsetof(PvwIoctlReply, Out)) {
    dropFds();
    return win32::kInvalidData;
  }
  if (reply.Status) {
    dropFds();
    return reply.Status;
  }
  PvwRingReply rings{};
  if (count != kPvwRingFdCount || reply.OutLength < sizeof rings ||
      len < offsetof(PvwIoctlReply, Out) + sizeof rings) {
    dropFds();
    return win32::kInvalidData;
  }
  memcpy(&rings, reply.Out, sizeof rings);
  const uint64_t need = sizeof(PvRing);
  // Both rings must be 4-byte aligned, lie inside the map and not overlap. The sums are 64-bit so
  // that a large offset cannot wrap past the check. If a ring took 1000 bytes, offsets 0 and 1000
  // in a map of 2000 would pass, while 0 and 996 would fail because 0 + 1000 > 996.
  if (rings.TxRingOffset % 4 || rings.RxRingOffset % 4 ||
      uint64_t{rings.TxRingOffset} + need > rings.MapSize ||
      uint64_t{rings.RxRingOffset} + need > rings.MapSize ||
      (rings.TxRingOffset < rings.RxRingOffset ? rings.TxRingOffset + need > rings.RxRingOffset
                                               : rings.RxRingOffset + need > rings.TxRingOffset)) {
    dropFds();
    return win32::kInvalidData;
  }
  // The memory object must really hold what it claims, and keep holding it (sealed):
  // touching a mapping beyond its end would kill the process.
  std::string why;
  if (rings.MapSize > (1u << 20) || !vport::CheckRingShare(fds, rings.MapSize, &why)) {
    if (!why.empty()) Trace("Pv: refused the rings of %s: %s\n", r->DevicePath, why.c_str());
    dropFds();
    return win32::kInvalidData;
  }
  void* map = mmap(nullptr, rings.MapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fds[kPvwFdMemory], 0);
  // A mapping outlives its descriptor, so this one can go whether or not mmap succeeded.
  close(fds[kPvwFdMemory]);
  if (map == MAP_FAILED) {
    for (int i = 1; i < count; ++i) close(fds[i]);
    return LastWin32Error();
  }
  // From here the record owns the map and the four events, and TransportClose releases them.
  r->RingMap = map;
  r->RingMapSize = rings.MapSize;
  r->TxRing = reinterpret_cast<PvRing*>(static_cast<uint8_t*>(map) + rings.TxRingOffset);
  r->RxRing = reinterpret_cast<PvRing*>(static_cast<uint8_t*>(map) + rings.RxRingOffset);
  r->TxPosted = fds[kPvwFdTxPosted];
  r->RxPosted = fds[kPvwFdRxPosted];
  r->RxStop = fds[kPvwFdRxStop];
  r->TxAux = fds[kPvwFdTxAux];
  return 0;
}

// The pump gets plain pointers to the rings and to the record, so it has to be gone before either
// is freed.
static uint32_t OpenBulkRings(DeviceRecord* r, std::unique_ptr<BulkPort> Port) {
  uint32_t st = MakeEvents(r);
  if (st) return st;
  r->OwnRings.reset(new PvRing[2]());
  r->TxRing = &r->OwnRings[0];
  r->RxRing = &r->OwnRings[1];
  r->Pump = std::make_unique<BulkPump>(std::move(Port), r->TxRing, r->RxRing, r->TxPosted,
                                       r->RxPosted, [r] { MarkLost(r); });
  return r->Pump->Start();
}

static uint32_t OpenTransport(DeviceRecord* r) {
  if (r->Port == PortKind::Usb) {
    if (r->Transport != kTransportBulk) return win32::kNotSupported;
    r->Usb = std::make_unique<UsbDevice>();
    uint32_t st = r->Usb->Open(r->DevicePath);
    if (st) return st;
    // The descriptor stays with the UsbDevice; TransportClose therefore sets File to -1 instead of
    // closing it a second time.
    r->File = r->Usb->Fd();
    return OpenBulkRings(r, r->Usb->MakePort());
  }
  uint32_t st;
  r->File = vport::Connect(r->DevicePath, &st);
  if (r->File < 0) return st;
  if (r->Transport == kTransportDriver) {
    st = vport::Open(r->File);
    if (st) return st;
    st = OpenDriverRings(r);
    if (st) return st;
    // Nothing reads this form's connection between requests: a thread of its own sees
    // the server's end at once, as the bulk form's reader does.
    r->Hangup = std::make_unique<HangupWatch>(r->File, [r] { MarkLost(r); });
    return r->Hangup->Start();
  }
  // The bulk form with time notes (VirtualPortWire.h), from a server that knows them.
  st = vport::Open(r->File, kPvwWireVersionTimed);
  const bool timed = st == 0;
  // Only kNotSupported leads to a second try with the plain version, on the same connection; any
  // other error ends the open. The timed flag is taken first because this line overwrites st.
  if (st == win32::kNotSupported) st = vport::Open(r->File, kPvwWireVersion);
  if (st) return st;
  r->Notes = timed ? std::make_unique<vport::TimeNotes>() : nullptr;
  return OpenBulkRings(r, std::make_unique<vport::SocketBulkPort>(r->File, r->Notes.get()));
}

// Accepts a record opened only in part, since each step tests what is there, and leaves it ready
// for another open. CloseValue matters only to the shared-ring form.
void TransportClose(DeviceRecord* r, uint32_t CloseValue) {
  if (!r) return;
  r->Hangup.reset();  // before the close request: the server's end that follows is no loss
  if (r->Transport == kTransportDriver) {
    if (r->File >= 0) {
      SendClose(r, CloseValue);
      if (r->RxStop >= 0) {
        // An eventfd takes an 8-byte count; adding one wakes whoever waits on RxStop.
        uint64_t one = 1;
        ssize_t n = write(r->RxStop, &one, sizeof one);
        (void)n;
      }
    }
  } else if (r->Pump) {
    r->Pump->Stop();  // no close request on this transport
  }
  // The pump goes before the notes, the descriptors and the rings, because it and the port it owns
  // still point at them.
  r->Pump.reset();
  r->Notes.reset();
  if (r->Usb) {
    r->Usb->Close();
    r->Usb.reset();
    r->File = -1;
  }
  CloseFd(r->File);
  for (int* fd : {&r->TxPosted, &r->TxAux, &r->RxStop, &r->RxPosted}) CloseFd(*fd);
  if (r->RingMap) munmap(r->RingMap, r->RingMapSize);
  r->RingMap = nullptr;
  r->RingMapSize = 0;
  r->OwnRings.reset();
  r->TxRing = r->RxRing = nullptr;
  r->Sequence = r->Answered = 0;
  r->TxFull = 0;
}

uint32_t TransportOpen() {
  DeviceRecord* r = Lib().Current;
  if (!r) return kPvNotOpen;
  // File >= 0 marks an open transport. Opening again closes it and answers kPvBusy, so the call
  // after that starts afresh.
  if (r->File >= 0) {
    TransportClose(r, 0);
    return kPvBusy;
  }
  r->Sequence = r->Answered = 0;
  std::fill(std::begin(r->SentMs), std::end(r->SentMs), 0);  // no request of this open yet
  r->TxFull = 0;
  // Reset before OpenTransport, whose threads may call MarkLost before it returns.
  r->Lost = 0;
  uint32_t st = OpenTransport(r);
  if (st) TransportClose(r, 0);
  return st;
}

// ---------------------------------------------------------------------------------
// Device table

void AddDevice(const WatchEntry& Entry, uint32_t Transport) {
  // Real slots run from 0 to kMaxDevices - 1, so kMaxDevices in the event means that no slot was
  // assigned: the table was full or the allocation failed.
  int32_t slot = kMaxDevices;
  {
    std::lock_guard<std::recursive_mutex> hold(Lib().Lock);
    Library& lib = Lib();
    if (lib.Count < kMaxDevices) {
      // Takes the lowest free slot: with 0 and 2 in use, the new probe gets 1. An index can thus
      // be reused after a removal.
      for (uint32_t i = 0; i < kMaxDevices; ++i) {
        if (lib.Table[i]) continue;
        auto* r = new (std::nothrow) DeviceRecord();
        if (!r) break;
        snprintf(r->DevicePath, sizeof r->DevicePath, "%s", Entry.DevicePath.c_str());
        r->Index = i;
        r->Transport = Transport;
        r->Port = Entry.Port;
        r->PortName = Entry.PortName;
        r->VendorId = Entry.VendorId;
        r->ProductId = Entry.ProductId;
        lib.Table[i] = r;
        ++lib.Count;
        slot = static_cast<int32_t>(i);
        break;
      }
    }
  }
  RaiseEvent(kPvEventArrived, slot, nullptr);
}

// The callers hold the library lock. The transport is closed before the delete because its
// threads' callbacks keep the bare record pointer; clearing Current makes a later TransportOpen
// answer kPvNotOpen.
static void FreeSlot(uint32_t Index) {
  Library& lib = Lib();
  DeviceRecord* r = lib.Table[Index];
  if (!r) return;
  TransportClose(r, 0);
  if (lib.Current == r) lib.Current = nullptr;
  delete r;
  lib.Table[Index] = nullptr;
  --lib.Count;
}

void RemoveDevice(const WatchEntry& Entry) {
  int32_t removed = kMaxDevices;
  {
    std::lock_guard<std::recursive_mutex> hold(Lib().Lock);
    Library& lib = Lib();
    for (uint32_t i = 0; i < kMaxDevices; ++i) {
      DeviceRecord* r = lib.Table[i];
      // Paths match without regard to case, and the loop runs on after a match, so duplicates are
      // freed too and the event names the last one.
      if (!r || strcasecmp(r->DevicePath, Entry.DevicePath.c_str()) != 0) continue;
      FreeSlot(i);
      removed = static_cast<int32_t>(i);
    }
  }
  // Raised even when nothing matched, then with kMaxDevices as the index.
  RaiseEvent(kPvEventRemoved, removed, nullptr);
}

// Frees a slot without raising an event; an index out of range or an empty slot is ignored.
void DeleteSlot(uint32_t Index) {
  std::lock_guard<std::recursive_mutex> hold(Lib().Lock);
  if (Index < kMaxDevices) FreeSlot(Index);
}

}  // namespace pv
