// One serial function as a device of the driver: its port, its framework, and its name.
// Added for a USB device, started (configuration, then the COM link), stopped (the link of
// this port goes), and removed.
#pragma once

#include "DeviceFramework.h"
#include "SerialPort.h"

#include <functional>
#include <memory>
#include <string>

namespace usbser {

class PortDevice {
public:
    struct Setup {
        UsbDevice *Lower = nullptr;
        // The port's number as its configuration gives it; a failure leaves 100.
        std::function<NtStatus(uint32_t &number)> GetPortNumber;
        std::string LinkFolder;  // where COM<n> is made
        std::string Terminal;    // what it points at
    };

    // Fails (and makes no device) when the port number cannot be read.
    static NtStatus AddDevice(const Setup &setup, std::unique_ptr<PortDevice> &device);

    SerialPort Port;
    GenericExtension Framework;
    const uint32_t DeviceIndex;

    // The framework's callbacks.
    NtStatus StartDevice();
    void StopDevice(bool mayTouchHardware);
    void RemoveDevice();

    // The link made at the last start ("" when none).
    std::string LinkPath() const;

private:
    PortDevice(const Setup &setup, uint32_t portNumber, uint32_t deviceIndex);
    uint32_t refreshPortNumber(const char *routine);

    Setup setup_;
    bool linkCreated_ = false;
    uint32_t linkedPort_ = 0;
};

}  // namespace usbser
