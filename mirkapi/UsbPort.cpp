// Probes on USB through libusb: the device node of the probe found by the watcher is
// opened and wrapped, the interface with the bulk pipes claimed.
#include <fcntl.h>
#include <libusb.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>

#include "PvCore.h"
#include "PvPorts.h"
#include "Win32Error.h"

namespace pv {

namespace {

// Runs libusb_init once per process, with concurrent first callers waiting for it. A failed init
// leaves null for good, and UsbDevice::Open then answers kNotSupported.
libusb_context* Context() {
  static std::once_flag once;
  static libusb_context* ctx = nullptr;
  std::call_once(once, [] {
    // The watcher finds devices; libusb only drives the ones handed to it.
    libusb_set_option(nullptr, LIBUSB_OPTION_NO_DEVICE_DISCOVERY);
    if (libusb_init(&ctx) != 0) ctx = nullptr;
  });
  return ctx;
}

uint32_t FromLibusb(int Error) {
  switch (Error) {
    case LIBUSB_SUCCESS: return 0;
    case LIBUSB_ERROR_ACCESS: return win32::kAccessDenied;
    case LIBUSB_ERROR_NO_DEVICE: return win32::kDeviceNotConnected;
    case LIBUSB_ERROR_NOT_FOUND: return win32::kNotFound;
    case LIBUSB_ERROR_BUSY: return win32::kBusy;
    case LIBUSB_ERROR_TIMEOUT: return win32::kSemTimeout;
    case LIBUSB_ERROR_OVERFLOW: return win32::kBufferOverflow;
    case LIBUSB_ERROR_PIPE: return win32::kBrokenPipe;
    case LIBUSB_ERROR_NO_MEM: return win32::kNotEnoughMemory;
    case LIBUSB_ERROR_NOT_SUPPORTED: return win32::kNotSupported;
    default: return win32::kGenFailure;
  }
}

bool ReadSysNumber(const std::string& Path, unsigned* Value) {
  std::ifstream in(Path);
  return static_cast<bool>(in >> *Value);
}

// Looks without waiting and without reading the descriptor, so one stop signal stays visible to
// both the reading and the writing thread.
bool StopRequested(int StopFd) {
  pollfd p{StopFd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// Borrows the libusb handle: UsbDevice closes it, so the port must no longer be in use by then.
class UsbBulkPort : public BulkPort {
 public:
  UsbBulkPort(libusb_device_handle* Handle, uint8_t In, uint8_t Out, uint16_t OutMaxPacket)
      : Handle(Handle), In(In), Out(Out), OutMaxPacket(OutMaxPacket) {}

  uint32_t Read(uint8_t* Buffer, uint32_t Max, uint32_t* Got, int StopFd) override {
    for (;;) {
      if (StopRequested(StopFd)) return kStopped;
      int got = 0;
      // The 100 ms limit bounds how long a stop request goes unnoticed while the probe is silent.
      int r = libusb_bulk_transfer(Handle, In, Buffer, static_cast<int>(Max), &got, 100);
      // A time-out can still have delivered bytes; those are returned as a normal read, and only
      // an empty one starts another round.
      if (r == LIBUSB_ERROR_TIMEOUT && got == 0) continue;
      if (r != 0 && r != LIBUSB_ERROR_TIMEOUT) return FromLibusb(r);
      *Got = static_cast<uint32_t>(got);
      return 0;
    }
  }

  uint32_t Write(const uint8_t* Data, uint32_t Length, int StopFd) override {
    uint32_t done = 0;
    while (done < Length) {
      if (StopRequested(StopFd)) return kStopped;
      int sent = 0;
      int r = libusb_bulk_transfer(Handle, Out, const_cast<uint8_t*>(Data + done),
                                   static_cast<int>(Length - done), &sent, 1000);
      // A time-out may come after part of the data went out, so the next round continues behind
      // it: with 512 of 1000 bytes sent, it sends the remaining 488.
      done += static_cast<uint32_t>(sent);
      if (r != 0 && r != LIBUSB_ERROR_TIMEOUT) return FromLibusb(r);
    }
    // A transfer that fills its last packet is ended with a zero-length packet.
    if (OutMaxPacket && Length % OutMaxPacket == 0) {
      // With 512-byte packets, 1000 bytes end in a short packet of 488, which marks the end; 1024
      // bytes fill two packets and need the empty one.
      int sent = 0;
      libusb_bulk_transfer(Handle, Out, nullptr, 0, &sent, 1000);
    }
    return 0;
  }

 private:
  libusb_device_handle* Handle;
  uint8_t In, Out;
  uint16_t OutMaxPacket;
};

}  // namespace

UsbDevice::~UsbDevice() { Close(); }

// Once the node is open, each failure goes through Close, which leaves the object closed again.
uint32_t UsbDevice::Open(const std::string& SysPath) {
  libusb_context* ctx = Context();
  if (!ctx) return win32::kNotSupported;
  unsigned bus = 0, dev = 0;
  if (!ReadSysNumber(SysPath + "/busnum", &bus) || !ReadSysNumber(SysPath + "/devnum", &dev))
    return win32::kFileNotFound;
  char node[64];
  // Bus 3, device 12 gives /dev/bus/usb/003/012.
  snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", bus, dev);
  DeviceFd = open(node, O_RDWR | O_CLOEXEC);
  if (DeviceFd < 0) return LastWin32Error();
  libusb_device_handle* handle = nullptr;
  int r = libusb_wrap_sys_device(ctx, static_cast<intptr_t>(DeviceFd), &handle);
  if (r != 0) {
    Close();
    return FromLibusb(r);
  }
  // Stored before the next step that can fail, so that Close finds the handle.
  Handle = handle;
  libusb_config_descriptor* config = nullptr;
  r = libusb_get_active_config_descriptor(libusb_get_device(handle), &config);
  if (r != 0) {
    Close();
    return FromLibusb(r);
  }
  // The interface of the packet protocol is the one with bulk pipes in both directions;
  // of several pipes of one direction the last is used.
  for (int i = 0; i < config->bNumInterfaces && Interface < 0; ++i) {
    const libusb_interface& itf = config->interface[i];
    if (itf.num_altsetting < 1) continue;
    const libusb_interface_descriptor& alt = itf.altsetting[0];
    uint8_t in = 0, out = 0;
    uint16_t outMax = 0;
    for (int e = 0; e < alt.bNumEndpoints; ++e) {
      const libusb_endpoint_descriptor& ep = alt.endpoint[e];
      if ((ep.bmAttributes & 3) != LIBUSB_TRANSFER_TYPE_BULK) continue;
      // Bit 7 of the address is the direction: 0x81 sends to the host, 0x02 receives from it.
      if (ep.bEndpointAddress & 0x80) {
        in = ep.bEndpointAddress;
      } else {
        out = ep.bEndpointAddress;
        outMax = ep.wMaxPacketSize;
      }
    }
    // Zero means not found: endpoint 0 is the control pipe, never a bulk one. Setting Interface
    // also ends the outer loop, so the first match wins.
    if (in && out) {
      Interface = alt.bInterfaceNumber;
      InEndpoint = in;
      OutEndpoint = out;
      OutMaxPacket = outMax;
    }
  }
  libusb_free_config_descriptor(config);
  if (Interface < 0) {
    Close();
    return win32::kNotFound;
  }
  libusb_set_auto_detach_kernel_driver(handle, 1);
  r = libusb_claim_interface(handle, Interface);
  if (r != 0) {
    // The claim failed, so Close must not release this interface.
    Interface = -1;
    Close();
    return FromLibusb(r);
  }
  return 0;
}

// Goes in reverse order of Open: libusb does not close a wrapped descriptor itself but uses it
// until libusb_close, so it is closed last. The reset fields make a second call harmless.
void UsbDevice::Close() {
  auto* handle = static_cast<libusb_device_handle*>(Handle);
  if (handle) {
    if (Interface >= 0) libusb_release_interface(handle, Interface);
    libusb_close(handle);
  }
  Handle = nullptr;
  Interface = -1;
  if (DeviceFd >= 0) close(DeviceFd);
  DeviceFd = -1;
}

// Needs a successful Open, which sets the handle and endpoints copied here.
std::unique_ptr<BulkPort> UsbDevice::MakePort() {
  return std::make_unique<UsbBulkPort>(static_cast<libusb_device_handle*>(Handle), InEndpoint,
                                       OutEndpoint, OutMaxPacket);
}

}  // namespace pv
