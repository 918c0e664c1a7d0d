// The wire between the driver and the virtual probe's serial function: a USB device made of
// messages. The device is an AF_UNIX SOCK_SEQPACKET socket file "<name>.pvser" in the probe
// folder (the folder and peer rules of the virtual-device port apply: a directory of this
// user with mode 0700; each end closes a peer of another uid). One message is one transfer
// request or its reply; the host numbers its requests (Id) and the reply carries the same Id.
// Requests are answered in any order: a bulk IN request waits in the device until it has data
// or its latency time passed, a bulk OUT request until the device has room for the packet.
//
//   Tag   direction        after the header
//   0x01  host -> device   Control: VswSetup, then Length data bytes (host-to-device only)
//   0x81  device -> host   VswStatus, then the data stage (device-to-host only)
//   0x02  host -> device   Bulk OUT on Endpoint: the packet's bytes
//   0x82  device -> host   VswStatus
//   0x03  host -> device   Bulk IN on Endpoint: uint16 the most bytes wanted
//   0x83  device -> host   VswStatus, then the packet's bytes
//   0x04  host -> device   Abort Endpoint: its pending requests are answered Cancelled; no
//                          reply of its own
//
// The device leaves the bus by closing the connection and removing its socket file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace usbser::wire {

constexpr const char *kSuffix = ".pvser";
constexpr uint32_t kMaxMessage = 8 + 8 + 4096;

enum Tag : uint8_t {
    kControl = 0x01,
    kBulkOut = 0x02,
    kBulkIn = 0x03,
    kAbort = 0x04,
    kReply = 0x80,
};

enum Status : uint32_t { kOk = 0, kStall = 1, kCancelled = 2 };

struct VswHeader {
    uint8_t Tag;
    uint8_t Endpoint;
    uint16_t Zero;
    uint32_t Id;
};

struct VswSetup {
    uint8_t RequestType;
    uint8_t Request;
    uint16_t Value;
    uint16_t Index;
    uint16_t Length;
};

struct VswStatus {
    uint32_t Status;
};

static_assert(sizeof(VswHeader) == 8 && sizeof(VswSetup) == 8 && sizeof(VswStatus) == 4);

// The serial function's descriptors: one interface with a bulk IN and a bulk OUT endpoint.
constexpr uint16_t kVendorId = 0x3A51;
constexpr uint16_t kProductSerial = 0x0011;
constexpr uint8_t kEndpointIn = 0x81;
constexpr uint8_t kEndpointOut = 0x02;
constexpr uint16_t kMaxPacket = 64;

}  // namespace usbser::wire
