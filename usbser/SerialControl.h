// The port's serial settings and the vendor requests that carry them to the probe's serial
// function: the three baud-rate methods (direct divider request, raw rate, 3-MHz divisor) with
// the per-port fallback between them, line control (data bits, parity, stop bits, break),
// flow control and the modem-line requests.
#pragma once

#include "KernelStandIn.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace usbser {

// A vendor request on the control pipe, host to device, without data.
struct VendorRequest {
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    bool operator==(const VendorRequest &) const = default;
};

namespace vendor {
constexpr uint8_t Reset = 0;        // wValue 0 reset, 1 purge rx, 2 purge tx, 0x10 stop
constexpr uint8_t ModemControl = 1; // DTR and RTS
constexpr uint8_t FlowControl = 2;
constexpr uint8_t BaudDivisor = 3;
constexpr uint8_t LineControl = 4;
constexpr uint8_t BaudRaw = 0x10;
constexpr uint8_t BaudDirect = 0x11;
}  // namespace vendor

// A divider set for the direct method: the probe runs at 48 MHz / (D1 x D2 x D3) x 2.
struct BaudCandidate {
    uint32_t Rate = 0;    // 48000000 / (D1 x D2 x D3)
    uint32_t Target = 0;  // half the asked rate
    uint32_t D1 = 1;      // 8 bits
    uint32_t D3 = 1;      // 16 bits
    uint32_t D2 = 1;      // 8 bits
};

// Searches D1 from its start down to lowestD1 for the dividers closest to candidate.Target.
BaudCandidate SearchBaudDividers(uint32_t lowestD1, const BaudCandidate &candidate);

// A rate of 0 or 1 has no divider; every method refuses it without sending anything.
bool baudRateRefused(uint32_t rate);

// The dividers the direct method chooses for a rate (rate >= 2).
BaudCandidate directBaudDividers(uint32_t rate);

// The requests of the three methods; no request for a refused rate.
std::optional<VendorRequest> directBaudRequest(uint32_t rate);
std::optional<VendorRequest> rawBaudRequest(uint32_t value);
std::optional<VendorRequest> divisorBaudRequest(uint32_t rate);

VendorRequest flowControlRequest(uint32_t controlHandShake);
VendorRequest dtrRequest(bool on);
VendorRequest rtsRequest(bool on);

// The line settings as an application gives them (stop bits 0 one, 1 one and a half, 2 two;
// parity 0 none, 1 odd, 2 even, 3 mark, 4 space; word length 5 to 8).
struct LineControl {
    uint8_t StopBits = 0;
    uint8_t Parity = 0;
    uint8_t WordLength = 8;
    bool operator==(const LineControl &) const = default;
};

// The settings of one port. Vendor requests go through the sender, and only while the device
// is started; otherwise the baud-rate methods fail with StatusUnsuccessful and the other
// requests are dropped. Each request sent is traced (class Vendor) as "Kodt: <routine>(<port>)
// 0x<status>."; the raw-rate request is traced under the direct method's name.
class SerialSettings {
public:
    using Sender = std::function<NtStatus(const VendorRequest &)>;

    // portNumber names the port in the vendor requests' trace lines.
    explicit SerialSettings(Sender sender, std::function<uint32_t()> portNumber = {});

    bool Started = true;
    uint32_t BaudRate = 9600;
    uint32_t BaudMethod = 0;  // 0 direct, 1 raw, 2 divisor; never goes back down
    uint8_t LineControlImage = 3;
    uint8_t DataMask = 0xFF;
    uint16_t LineValue = 0;

    // The baud-rate chain: each method that fails is left for good on this port and the next
    // one is tried in the same call. Rates 0 and 1 fail with StatusInvalidParameter and change
    // nothing.
    NtStatus SetBaudRate(uint32_t value);
    NtStatus SerialSetBaudrateDirect(uint32_t rate);
    NtStatus SerialSetBaudrateFtdi(uint32_t rate);

    // Invalid combinations fail with StatusInvalidParameter; nothing changes, nothing is sent.
    NtStatus SetLineControl(const LineControl &line);
    LineControl GetLineControl() const;
    void SerialSetLineControl(uint8_t wordLength, uint8_t stopBits, uint8_t parity);
    void SerialBreakControl(bool on);
    void SerialSetFlowControl(uint32_t controlHandShake);
    void SerialDtrControl(bool on);
    void SerialRtsControl(bool on);

private:
    // Sends while started and traces the routine's name with the status of what was sent.
    NtStatus send(const char *routine, const std::optional<VendorRequest> &request);

    Sender sender_;
    std::function<uint32_t()> portNumber_;
};

}  // namespace usbser
