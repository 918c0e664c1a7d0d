#pragma once
// The HID form of the virtual-device port: how the firmware-update HID transport reaches
// a virtual device in firmware-update mode (class 4, VirtualPortWire.h) in place of a
// hidraw device. The connection, peer check and message framing are those of the port;
// these messages are added:
//
//   Tag  direction           body after the header
//   0x04 library -> server   HID capabilities: nothing; answered on any connection
//   0x84 server -> library   PvwHidCaps
//   0x05 both                HID report: exactly one report (report ID byte first), only on
//                            the connection that opened the device (tag 0x02); the
//                            library sends reports of the output report length, the
//                            server of the input report length
#include <cstdint>

#include "VirtualPortWire.h"

constexpr uint8_t kPvwHidCaps = 0x04;
constexpr uint8_t kPvwHidCapsReply = 0x84;
constexpr uint8_t kPvwHidReport = 0x05;

struct PvwHidCaps {
  PvwHeader Header;  // 0x84
  uint16_t UsagePage;
  uint16_t InputReportLength;   // bytes, the report ID included
  uint16_t OutputReportLength;  // bytes, the report ID included
  uint8_t InputReportId;
  uint8_t OutputReportId;
};
static_assert(sizeof(PvwHidCaps) == 12);
