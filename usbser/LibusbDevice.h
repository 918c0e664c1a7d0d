// The lower edge to a real USB device through libusb: asynchronous transfers, cancelled with
// libusb_cancel_transfer, and the device's departure seen as LIBUSB_TRANSFER_NO_DEVICE.
#pragma once

#include "UsbDevice.h"

#include <memory>
#include <string>

namespace usbser {

// Opens the first device with vendor and product id (and serial text, when not empty),
// claims its interface 0 and serves its transfers; null with *error when none can be used.
std::unique_ptr<UsbDevice> openLibusbDevice(uint16_t vendorId, uint16_t productId, const std::string &serial,
                                            std::string *error);

}  // namespace usbser
