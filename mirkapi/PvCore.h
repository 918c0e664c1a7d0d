#pragma once
// Inside the probe library: the device table, the record of one attached probe, the
// packet exchange over the rings, and the pieces the exports share.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "MirkApi.h"
#include "PvProtocol.h"

namespace pv {

class BulkPump;
class HangupWatch;
class UsbDevice;
namespace vport {
struct TimeNotes;
}

// How a probe is reached below the rings.
enum class PortKind : uint8_t { Virtual, Usb };

constexpr uint32_t kTransportDriver = 2;  // shared rings (the kernel-driver form)
constexpr uint32_t kTransportBulk = 3;    // reader and writer threads over bulk transfers
constexpr uint32_t kMaxDevices = 10;

// What the watcher knows of a device.
struct WatchEntry {
  std::string DevicePath;
  uint32_t Class = 0;  // 2 driver form, 3 bulk form, 4 firmware-update (HID) form
  PortKind Port = PortKind::Virtual;
  uint16_t VendorId = 0, ProductId = 0;
  std::string UsbSerial;
  std::string PortName;
  bool Reported = false;
};

// One attached probe.
struct DeviceRecord {
  char DevicePath[260] = {};
  int File = -1;  // the open connection (socket or USB device node); -1 while closed
  uint32_t Index = 0;
  uint32_t Transport = 0;
  PortKind Port = PortKind::Virtual;
  uint8_t Sequence = 0;
  // The sequence number of the last request the probe answered, in time or late: the
  // requests after it up to Sequence still wait for their replies. It restarts with Sequence.
  uint8_t Answered = 0;
  uint8_t TxFull = 0;
  uint8_t TimedOut = 0;
  // When each request (by its sequence number) was sent: the host's milliseconds and the
  // host time its target had not lived by then (TargetLagNs), so that a reply, in time or
  // late, says how long it took as the time-outs count it.
  uint64_t SentMs[256] = {};
  uint64_t SentLagNs[256] = {};
  // Set once the connection ends under an open transport (the peer closed or failed):
  // every request then fails with kPvDeviceLost until the probe is opened again.
  std::atomic<uint8_t> Lost{0};
  // Auto-reset events (eventfds).
  int TxPosted = -1, TxAux = -1, RxStop = -1, RxPosted = -1;
  PvRing* TxRing = nullptr;
  PvRing* RxRing = nullptr;
  void* RingMap = nullptr;  // the shared mapping of the driver form
  size_t RingMapSize = 0;
  std::unique_ptr<PvRing[]> OwnRings;  // the bulk form's rings
  std::unique_ptr<BulkPump> Pump;
  std::unique_ptr<HangupWatch> Hangup;  // the shared-ring form's watch on File
  std::unique_ptr<UsbDevice> Usb;
  // A virtual probe's connection opened for time notes: the server's last note.
  std::unique_ptr<vport::TimeNotes> Notes;

  uint32_t ProtocolVersion = 0;
  uint32_t Serial = 0;
  uint16_t InfoVersion = 0;
  uint32_t DeviceId = 0;
  uint32_t InfoBase = 0;
  uint32_t InfoExtra[4] = {};
  uint8_t LinkDate[4] = {};
  uint8_t Minute = 0;
  char Version[23] = {};

  std::string PortName;
  uint16_t VendorId = 0, ProductId = 0;

  DeviceRecord();
  ~DeviceRecord();
};

// The library-wide state.
struct Library {
  std::recursive_mutex Lock;
  DeviceRecord* Table[kMaxDevices] = {};
  uint32_t Count = 0;
  DeviceRecord* Current = nullptr;
  std::atomic<PvEventCallback> Callback{nullptr};
  std::atomic<uint32_t> DriverVersion{0};
  bool Initialised = false;
  // Counts the probe's access-error events (an EJTAG processor access that failed), also
  // without a host callback: a memory request during which one arrives failed.
  std::atomic<uint32_t> AccessErrors{0};
  // Counts the probe's SDI+ DMA time-outs (a transfer the target's bus did not finish), the
  // same way: an SDI+ memory request during which one arrives failed.
  std::atomic<uint32_t> DmaTimeouts{0};
};
Library& Lib();

// Time-outs in milliseconds (tests scale them down).
struct Timeouts {
  uint32_t LongMs = 4000;
  uint32_t ShortMs = 40;
  uint32_t ClosePauseMs = 100;
  uint32_t LateReplyMs = kPvLateReplyMs;  // kPvEventLateReply from here on
};
Timeouts& CurrentTimeouts();

uint64_t NowMs();
void PauseMs(uint32_t Ms);

// Raises an event to the host, when a callback is set.
void RaiseEvent(uint32_t Kind, int32_t Value, const void* Data);
// Event kind 2 with a formatted text (256-byte buffer).
void RaiseMessage(const char* Format, ...) __attribute__((format(printf, 1, 2)));
// A trace line for developers.
void Trace(const char* Format, ...) __attribute__((format(printf, 1, 2)));

// Packets.
uint32_t SendPacket(DeviceRecord* Record, uint8_t Command, const uint32_t* Prefix,
                    const void* Data, uint32_t Length);
uint32_t ReceivePacket(DeviceRecord* Record, uint8_t Command, void* Reply, uint32_t* ReplySize);
uint32_t Exchange(uint8_t Command, const uint32_t* Prefix, uint32_t Length, const void* Data,
                  uint32_t* ReplySize, void* Reply);
// Send and wait for the reply, dropping its payload, under one hold of the lock.
uint32_t SendAndDrop(uint8_t Command, const uint32_t* Prefix, const void* Data, uint32_t Length);
void SendClose(DeviceRecord* Record, uint32_t Value);
uint32_t RequestVersion();
bool TransportUsable(const DeviceRecord* Record);
// The open transport's connection ended: marks the record lost and raises kPvEventLost,
// once per open. Any thread.
void MarkLost(DeviceRecord* Record);

// Probe events (command 4), with the payload after the command header.
void DispatchProbeEvent(const uint8_t* Payload, uint32_t Length);

// Transports.
uint32_t TransportOpen();
void TransportClose(DeviceRecord* Record, uint32_t CloseValue);

// Device table.
void AddDevice(const WatchEntry& Entry, uint32_t Transport);
void RemoveDevice(const WatchEntry& Entry);
void DeleteSlot(uint32_t Index);
uint32_t OpenDevice(uint32_t Index, const char* Path);
// What a probe whose transport just opened (the current one) says it is: protocol version
// and serial, the assert and exception records of newer probes, the device version and,
// from information version 0x200, the device information (HasInfo: it could be read).
uint32_t ReadProbeIdentity(DeviceRecord* r, bool* HasInfo);

// Diagnostics at open.
uint32_t ReadAssertRecord();
uint32_t ReadExceptionRecord();

// Firmware-update side.
void BindLorApi();
void UnbindLorApi();
void PrimeLorSearch();
void EndLorSearch();
bool InTransportMode();
// The offer at open; returns 234 when the probe went to the updater, else 0.
uint32_t OfferToUpdater(DeviceRecord* Record, bool InfoRead);
void CheckHidUpdateDevice(const WatchEntry& Entry);
void ReapUpdaters();
std::string ModuleDir();

// The device watcher's callback.
void WatchCallback(uint32_t Kind, const WatchEntry* Entry);
// The port of a USB probe's serial function, from udev; "" when none.
std::string UsbPortName(const std::string& SysPath);

}  // namespace pv
