// The driver's lower edge: one USB device with its control pipe and bulk pipes, reached
// through asynchronous transfers that can be cancelled. Two kinds exist: a real device
// through libusb, and the virtual probe's serial function over its socket.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace usbser {

struct SetupPacket {
    uint8_t RequestType = 0;  // bit 7: device to host; bits 5-6: 0 standard, 2 vendor
    uint8_t Request = 0;
    uint16_t Value = 0;
    uint16_t Index = 0;
    uint16_t Length = 0;      // bytes of the data stage
};

enum class UsbResult { Ok, Stall, Cancelled, NoDevice, Error };

// A submitted transfer. Its completion runs exactly once, on a thread of the device, or
// inside submit when the device is already gone (UsbResult::NoDevice).
class UsbTransfer {
public:
    virtual ~UsbTransfer() = default;
    // Asks the device to end the transfer; the completion follows with Cancelled unless the
    // transfer finished first.
    virtual void cancel() = 0;
};

class UsbDevice {
public:
    using Completion = std::function<void(UsbResult, std::vector<uint8_t> data)>;

    virtual ~UsbDevice() = default;

    // A control transfer: out carries the data stage of a host-to-device request; the
    // completion gets the data of a device-to-host one.
    virtual std::shared_ptr<UsbTransfer> submitControl(const SetupPacket &setup, std::vector<uint8_t> out,
                                                       Completion done) = 0;
    // A bulk transfer on an endpoint: OUT (bit 7 clear) sends out, IN reads up to inLength.
    virtual std::shared_ptr<UsbTransfer> submitBulk(uint8_t endpoint, std::vector<uint8_t> out,
                                                    uint32_t inLength, Completion done) = 0;
    // Ends every transfer pending on the endpoint (they complete with Cancelled), and clears
    // the endpoint's halt.
    virtual UsbResult abortPipe(uint8_t endpoint) = 0;
    virtual UsbResult resetPipe(uint8_t endpoint) = 0;
    // False once the device has left the bus.
    virtual bool present() const = 0;
    // Called once, on a device thread, when the device leaves the bus.
    virtual void onGone(std::function<void()> gone) = 0;
};

}  // namespace usbser
