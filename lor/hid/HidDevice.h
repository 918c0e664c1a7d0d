#pragma once
// One opened HID device as the transport uses it: its capabilities and its reports. Two
// kinds: a hidraw device through hidapi, and a virtual device in firmware-update mode on
// the virtual-device port (VirtualHidWire.h).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lor {

struct HidCaps {
  uint16_t VendorId = 0, ProductId = 0, UsagePage = 0;
  uint16_t InputLength = 0, OutputLength = 0;  // the report ID byte included
  uint8_t InputId = 0, OutputId = 0;
};

class HidDevice {
 public:
  virtual ~HidDevice() = default;
  const HidCaps& Caps() const { return C; }
  // A descriptor that becomes readable when a report waits, or -1 (then Read is polled).
  virtual int PollFd() const = 0;
  // One report into Buffer: the bytes read, 0 when none waits, -1 on an I/O error.
  virtual int Read(uint8_t* Buffer, size_t Size) = 0;
  // Writes one report (byte 0 the report ID); false on an I/O error.
  virtual bool Write(const std::vector<uint8_t>& Report) = 0;

 protected:
  HidCaps C;
};

// Reads the capabilities of a virtual update device without claiming it: 0 or an error.
uint32_t ProbeVirtualHid(const std::string& Path, HidCaps* Caps);
// Opens (claims) a virtual update device: 0 and the device, or an error.
uint32_t OpenVirtualHid(const std::string& Path, std::unique_ptr<HidDevice>* Device);

// A hidraw device found by hidapi, its report lengths and IDs read from its report
// descriptor (Error: why the descriptor could not be read; 0 when it was).
struct HidapiEntry {
  std::string Path;
  HidCaps Caps;
  uint32_t Error = 0;
};
std::vector<HidapiEntry> EnumerateHidapi();
uint32_t OpenHidapi(const HidapiEntry& Entry, std::unique_ptr<HidDevice>* Device);

}  // namespace lor
