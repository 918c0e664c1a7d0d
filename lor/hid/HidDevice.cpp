/*
 * Opens HID devices of two kinds and hides their differences behind one report form, in which byte
 * 0 is the report ID. A virtual device is first asked for its identity, then connected to and
 * asked for its report lengths and IDs. For a hidraw device these come from its report descriptor,
 * read apart from hidapi. The capabilities are handed to the device object when it is opened, and
 * its reads rely on them from then on. Each device object owns its descriptor or handle and closes
 * it when destroyed.
 */
#include "HidDevice.h"

#include <fcntl.h>
#include <hidapi/hidapi.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "BoundedIo.h"
#include "HidReports.h"
#include "PvPorts.h"
#include "VirtualHidWire.h"
#include "Win32Error.h"

namespace lor {

namespace {

uint32_t ReadCaps(int Fd, HidCaps* Caps) {
  PvwHeader request{kPvwHidCaps, {}};
  PvwHidCaps reply{};
  size_t length = 0;
  uint32_t st = pv::vport::Call(Fd, &request, sizeof request, kPvwHidCapsReply, &reply, sizeof reply, &length,
                                nullptr, 0, nullptr, 2000);
  if (st) return st;
  // An input report needs at least 2 bytes, the ID and one of data, and neither direction may pass
  // 1024, the report bytes VirtualHid::Read has room for. An output length of 0 is accepted. The
  // vendor and product are not set here; they come from Identity.
  if (length < sizeof reply || reply.InputReportLength < 2 || reply.InputReportLength > 1024 ||
      reply.OutputReportLength > 1024)
    return win32::kInvalidData;
  Caps->UsagePage = reply.UsagePage;
  Caps->InputLength = reply.InputReportLength;
  Caps->OutputLength = reply.OutputReportLength;
  Caps->InputId = reply.InputReportId;
  Caps->OutputId = reply.OutputReportId;
  return 0;
}

uint32_t Identity(const std::string& Path, HidCaps* Caps) {
  PvwIdentity id{};
  if (uint32_t st = pv::vport::Identify(Path, &id)) return st;
  // Any class but the update class is turned down before Caps is touched.
  if (id.Class != kPvwClassUpdate) return win32::kNotSupported;
  Caps->VendorId = id.VendorId;
  Caps->ProductId = id.ProductId;
  return 0;
}

class VirtualHid : public HidDevice {
 public:
  VirtualHid(int Fd, const HidCaps& Caps) : Fd(Fd) { C = Caps; }
  ~VirtualHid() override { close(Fd); }
  int PollFd() const override { return Fd; }
  int Read(uint8_t* Buffer, size_t Size) override {
    // Messages that are no report, or that hold nothing after the header, are skipped here, so a
    // result of 0 means that nothing could be read now. An interrupted call gives 0 too, and the
    // caller simply asks again later. A report longer than Size is cut to it.
    for (;;) {
      uint8_t message[4 + 1024];
      const ssize_t n = recv(Fd, message, sizeof message, MSG_DONTWAIT);
      if (n < 0) return errno == EAGAIN || errno == EINTR ? 0 : -1;
      if (n == 0) return -1;  // the device went away
      if (size_t(n) <= sizeof(PvwHeader) || message[0] != kPvwHidReport) continue;
      const size_t report = std::min(size_t(n) - sizeof(PvwHeader), Size);
      memcpy(Buffer, message + sizeof(PvwHeader), report);
      return int(report);
    }
  }
  bool Write(const std::vector<uint8_t>& Report) override {
    std::vector<uint8_t> message(sizeof(PvwHeader), 0);
    message[0] = kPvwHidReport;
    message.insert(message.end(), Report.begin(), Report.end());
    // A device that takes no report for 5 s is as good as gone.
    return SendWithin(Fd, message.data(), message.size(), 5000) == 0;
  }

 private:
  int Fd;
};

class HidapiDevice : public HidDevice {
 public:
  HidapiDevice(hid_device* Handle, const HidCaps& Caps) : Handle(Handle) { C = Caps; }
  ~HidapiDevice() override { hid_close(Handle); }
  int PollFd() const override { return -1; }
  int Read(uint8_t* Buffer, size_t Size) override {
    // hidapi hands out the report without its ID when the device numbers none: the
    // link always sees the ID byte first.
    const bool numbered = C.InputId != 0;
    // Example without numbering: InputLength is 65, so Size is 65, and up to 64 bytes are read to
    // Buffer + 1. Byte 0 becomes 0 and the result is 65, a whole report to the worker, which
    // pauses reading on any other length. Results of 0 and -1 must leave before the 1 is added, or
    // "nothing waits" would look like a report.
    const int n = hid_read_timeout(Handle, numbered ? Buffer : Buffer + 1, numbered ? Size : Size - 1, 0);
    if (n <= 0) return n;
    if (numbered) return n;
    Buffer[0] = 0;
    return n + 1;
  }
  bool Write(const std::vector<uint8_t>& Report) override {
    // A short count is a failure as much as hidapi's -1.
    return hid_write(Handle, Report.data(), Report.size()) == int(Report.size());
  }

 private:
  hid_device* Handle;
};

// Fills the usage page, the lengths and the IDs, but not the vendor and product. The node is
// opened only for reading and only for as long as the two queries take.
uint32_t ReadHidrawCaps(const std::string& Path, HidCaps* Caps) {
  const int fd = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return LastWin32Error();
  int size = 0;
  hidraw_report_descriptor descriptor{};
  uint32_t st = 0;
  if (ioctl(fd, HIDIOCGRDESCSIZE, &size) != 0 || size <= 0 || size > HID_MAX_DESCRIPTOR_SIZE) {
    st = win32::kInvalidData;
  } else {
    // The kernel takes from this field how many bytes to copy, so it must be set before the call.
    // The check above keeps it within the descriptor's array.
    descriptor.size = uint32_t(size);
    if (ioctl(fd, HIDIOCGRDESC, &descriptor) != 0) st = LastWin32Error();
  }
  // The error is fetched before this close, which could change errno.
  close(fd);
  if (!st && !CapsFromReportDescriptor(descriptor.value, descriptor.size, Caps)) st = win32::kInvalidData;
  return st;
}

}  // namespace

uint32_t ProbeVirtualHid(const std::string& Path, HidCaps* Caps) {
  if (uint32_t st = Identity(Path, Caps)) return st;
  uint32_t st;
  int fd = pv::vport::Connect(Path, &st);
  if (fd < 0) return st;
  // Asked over a connection on which pv::vport::Open was never called; that call is what
  // OpenVirtualHid adds to claim the device.
  st = ReadCaps(fd, Caps);
  close(fd);
  return st;
}

uint32_t OpenVirtualHid(const std::string& Path, std::unique_ptr<HidDevice>* Device) {
  HidCaps caps;
  if (uint32_t st = Identity(Path, &caps)) return st;
  uint32_t st;
  int fd = pv::vport::Connect(Path, &st);
  if (fd < 0) return st;
  // The claim comes first, so the capabilities are read from a device already held. Until
  // VirtualHid takes over fd, each failure has to close it here.
  st = pv::vport::Open(fd);
  if (!st) st = ReadCaps(fd, &caps);
  if (st) {
    close(fd);
    return st;
  }
  *Device = std::make_unique<VirtualHid>(fd, caps);
  return 0;
}

std::vector<HidapiEntry> EnumerateHidapi() {
  std::vector<HidapiEntry> out;
  if (hid_init() != 0) return out;
  hid_device_info* list = hid_enumerate(0, 0);
  for (hid_device_info* d = list; d; d = d->next) {
    HidapiEntry e;
    e.Path = d->path ? d->path : "";
    // The report lengths and IDs as the device describes them (hidraw's report descriptor).
    e.Error = ReadHidrawCaps(e.Path, &e.Caps);
    // Set even when the descriptor could not be read: the scan filters by vendor and product
    // before it looks at Error.
    e.Caps.VendorId = d->vendor_id;
    e.Caps.ProductId = d->product_id;
    out.push_back(e);
  }
  hid_free_enumeration(list);
  return out;
}

uint32_t OpenHidapi(const HidapiEntry& Entry, std::unique_ptr<HidDevice>* Device) {
  if (hid_init() != 0) return win32::kGenFailure;
  hid_device* h = hid_open_path(Entry.Path.c_str());
  // hid_open_path gives no reason in its result, so each failure to open is reported as access
  // denied.
  if (!h) return win32::kAccessDenied;
  hid_set_nonblocking(h, 1);
  *Device = std::make_unique<HidapiDevice>(h, Entry.Caps);
  return 0;
}

}  // namespace lor
