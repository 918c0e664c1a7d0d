/*
 * Turns serial settings into vendor requests and sends them through the callback given to
 * SerialSettings. The free functions only compute: a rate or flag word goes in, a request comes
 * out, and nullopt marks a refused rate. SerialSettings keeps what must outlast a call, such as
 * the baud method in use and the last line value, and passes its requests to send(), which checks
 * Started and writes the trace. Nothing here locks, so callers on several threads must order their
 * own calls.
 */
#include "SerialControl.h"

#include "Trace.h"

#include <algorithm>
#include <cstdlib>

namespace usbser {

namespace {

constexpr uint64_t ProbeClock = 48000000;

// Fraction code of the divisor for 0, 1/8, ... 7/8.
constexpr uint32_t FracCode[8] = {0, 3, 2, 4, 1, 5, 6, 7};

// The subtraction is signed, so the smaller value may come first without the result wrapping to a
// huge unsigned number.
int64_t distance(uint64_t a, uint64_t b) { return std::llabs(int64_t(a) - int64_t(b)); }

}  // namespace

// Walks d1 downwards and, for each, only the d2 and d3 that can bring the product near 48000000 /
// Target. For 115200 the target is 57600 and the ideal product 833.3; 16 x 2 x 26 = 832 gives
// 57692, the closest that d1 from 8 to 16 allows. Target must not be 0, as it is divided by. If
// the ranges are empty, the candidate's dividers come back with Rate 0.
BaudCandidate SearchBaudDividers(uint32_t lowestD1, const BaudCandidate &candidate)
{
    const uint64_t h = candidate.Target;
    BaudCandidate best = candidate;
    best.Rate = 0;
    const int64_t start = int64_t(std::min<uint64_t>(ProbeClock / (uint64_t(candidate.D1) * h) + 1, 16));
    for (int64_t d1 = start; d1 >= int64_t(lowestD1); --d1) {
        // d3 stops at 2047, so a d2 that is too small could not reach the target. q2 is about the
        // smallest d2 that can, and the search starts one below it to allow for the rounding down.
        const uint64_t q2 = ProbeClock / (h * d1 * 2047);
        const uint64_t d2First = q2 <= 2 ? 2 : q2 - 1;
        const uint64_t d2Last = std::min<uint64_t>(ProbeClock / (h * d1) + 10, 32);
        for (uint64_t d2 = d2First; d2 <= d2Last; ++d2) {
            const uint64_t p = d1 * d2;
            const uint64_t q3 = ProbeClock / (h * p * 2047);
            const uint64_t d3First = q3 <= 1 ? 1 : q3 - 1;
            const uint64_t d3Last = std::min<uint64_t>(ProbeClock / (h * p) + 1, 2047);
            for (uint64_t d3 = d3First; d3 <= d3Last; ++d3) {
                const uint64_t r = ProbeClock / (d3 * p);
                // The strict comparison keeps the first of equally close sets: 13 x 2 x 32 is also
                // 832 but does not replace 16 x 2 x 26.
                if (distance(r, h) < distance(best.Rate, h))
                    best = {uint32_t(r), uint32_t(h), uint32_t(d1), uint32_t(d3), uint32_t(d2)};
            }
        }
    }
    return best;
}

bool baudRateRefused(uint32_t rate) { return rate < 2; }

BaudCandidate directBaudDividers(uint32_t rate)
{
    const uint32_t h = rate >> 1;
    const BaudCandidate fresh{0, h, 1, 1, 1};
    BaudCandidate best = SearchBaudDividers(8, fresh);
    // The error in thousandths of the rate. For 6857142 the search down to 8 ends at 8 x 2 x 1,
    // 3000000 against a target of 3428571, an error of 124; the second search then finds 7 x 2 x
    // 1, which matches exactly.
    const int64_t perMille = distance(2 * uint64_t(best.Rate), rate) * 1000 / (2 * int64_t(h));
    if (perMille > 14) {
        const BaudCandidate second = SearchBaudDividers(7, fresh);
        if (distance(second.Rate, h) < distance(best.Rate, h))
            best = second;
    }
    return best;
}

std::optional<VendorRequest> directBaudRequest(uint32_t rate)
{
    if (baudRateRefused(rate))
        return std::nullopt;
    const BaudCandidate c = directBaudDividers(rate);
    // 115200 gives value 26 and index 0x1002 (D1 16, D2 2).
    return VendorRequest{vendor::BaudDirect, uint16_t(c.D3), uint16_t(c.D1 * 256 + c.D2)};
}

std::optional<VendorRequest> rawBaudRequest(uint32_t value)
{
    if (baudRateRefused(value))
        return std::nullopt;
    // The rate itself, split in two words: 921600 is 0xE1000, so value 0x1000 and index 0x000E.
    return VendorRequest{vendor::BaudRaw, uint16_t(value & 0xFFFF), uint16_t(value >> 16)};
}

std::optional<VendorRequest> divisorBaudRequest(uint32_t rate)
{
    if (baudRateRefused(rate))
        return std::nullopt;
    // A rate with bit 31 set divides as a negative number, as the probe's host side always did.
    const int32_t d = int32_t(24000000) / int32_t(rate);
    // d counts eighths of the 3-MHz divisor. 9600 gives d = 2500, which is 312 and 4/8: code 1 in
    // bit 14 plus 0x138 makes 0x4138.
    uint32_t value = (FracCode[d & 7] << 14) + uint32_t(d >> 3);
    // The two smallest divisors have codes of their own: 3000000 gives 1 and is sent as 0, 2000000
    // gives one and a half (0x4001) and is sent as 1.
    if (value == 1)
        value = 0;
    else if (value == 0x4001)
        value = 1;
    // Fraction codes 4 to 7 reach bit 16, which no longer fits the value and travels in bit 0 of
    // the index.
    return VendorRequest{vendor::BaudDivisor, uint16_t(value & 0xFFFF), uint16_t((value >> 16) & 1)};
}

VendorRequest flowControlRequest(uint32_t controlHandShake)
{
    uint16_t index = 0;
    if (controlHandShake & (0x02 | 0x10))  // DTR or DSR handshake
        index |= 0x0200;
    if (controlHandShake & 0x08)  // CTS handshake
        index |= 0x0100;
    return {vendor::FlowControl, 0, index};
}

// The high byte names the line the request is about, the low byte carries its new state;
// rtsRequest does the same one bit higher.
VendorRequest dtrRequest(bool on) { return {vendor::ModemControl, uint16_t(on ? 0x0101 : 0x0100), 0}; }

VendorRequest rtsRequest(bool on) { return {vendor::ModemControl, uint16_t(on ? 0x0202 : 0x0200), 0}; }

SerialSettings::SerialSettings(Sender sender, std::function<uint32_t()> portNumber)
    : sender_(std::move(sender)), portNumber_(std::move(portNumber))
{
}

// A refused rate is reported before Started is looked at, so it gives StatusInvalidParameter on a
// stopped device too. An empty portNumber_ must not be called, hence the 0 in the trace.
NtStatus SerialSettings::send(const char *routine, const std::optional<VendorRequest> &request)
{
    if (!request)
        return StatusInvalidParameter;
    if (!Started)
        return StatusUnsuccessful;
    const NtStatus status = sender_(*request);
    Trace(trace::Vendor, "Kodt: %s(%u) 0x%X.\n", routine, portNumber_ ? portNumber_() : 0u, status);
    return status;
}

NtStatus SerialSettings::SerialSetBaudrateDirect(uint32_t rate)
{
    return send("SerialSetBaudrateDirect", directBaudRequest(rate));
}

NtStatus SerialSettings::SerialSetBaudrateFtdi(uint32_t rate)
{
    return send("SerialSetBaudrateFtdi", divisorBaudRequest(rate));
}

NtStatus SerialSettings::SetBaudRate(uint32_t value)
{
    // Checked before the chain: a refusal inside it would look like a failed method and move
    // BaudMethod on.
    if (baudRateRefused(value))
        return StatusInvalidParameter;
    BaudRate = value;
    if (value & 0x80000000u)
        BaudMethod = std::max<uint32_t>(BaudMethod, 1);
    NtStatus status = StatusUnsuccessful;
    if (BaudMethod == 0) {
        status = SerialSetBaudrateDirect(value);
        if (status != StatusSuccess)
            BaudMethod = 1;
    }
    if (BaudMethod == 1) {
        status = send("SerialSetBaudrateDirect", rawBaudRequest(value));
        if (status != StatusSuccess)
            BaudMethod = 2;
    }
    if (BaudMethod == 2)
        status = SerialSetBaudrateFtdi(BaudRate);
    return status;
}

NtStatus SerialSettings::SetLineControl(const LineControl &line)
{
    static constexpr uint8_t parityBits[5] = {0x00, 0x08, 0x18, 0x28, 0x38};
    if (line.WordLength < 5 || line.WordLength > 8 || line.Parity > 4)
        return StatusInvalidParameter;
    uint8_t stop = 0;
    switch (line.StopBits) {
    case 0:
        break;
    case 1:  // one and a half: only with 5 data bits
        if (line.WordLength != 5)
            return StatusInvalidParameter;
        stop = 0x04;
        break;
    case 2:
        if (line.WordLength == 5)
            return StatusInvalidParameter;
        stop = 0x04;
        break;
    default:
        return StatusInvalidParameter;
    }
    const uint8_t dataCode = uint8_t(line.WordLength - 5);
    // Seven data bits, even parity, one stop bit: dataCode 2, mask 0x7F, image 0x18 | 0x02 = 0x1A.
    DataMask = uint8_t(0xFF >> (3 - dataCode));
    LineControlImage = uint8_t(parityBits[line.Parity] | stop | dataCode);
    SerialSetLineControl(line.WordLength, line.StopBits, line.Parity);
    return StatusSuccess;
}

LineControl SerialSettings::GetLineControl() const
{
    // Parity from bits 3-5 of the image: 0, 1, 3, 5, 7 are none, odd, even, mark, space.
    static constexpr uint8_t parity[8] = {0, 1, 0, 2, 0, 3, 0, 4};
    LineControl line;
    line.WordLength = uint8_t(5 + (LineControlImage & 3));
    line.Parity = parity[(LineControlImage >> 3) & 7];
    // Bit 2 alone does not tell one and a half from two stop bits; the word length decides, as
    // SetLineControl accepts one and a half only with 5 data bits and two only with more.
    line.StopBits = !(LineControlImage & 0x04) ? 0 : line.WordLength == 5 ? 1 : 2;
    return line;
}

void SerialSettings::SerialSetLineControl(uint8_t wordLength, uint8_t stopBits, uint8_t parity)
{
    // Word length in the low byte, parity from bit 8, stop bits from bit 11: 7 bits, even, two
    // stop bits is 0x1207. The whole value is replaced, so a break set before ends here.
    LineValue = uint16_t(wordLength + parity * 256 + stopBits * 2048);
    send("SerialSetLineControl", VendorRequest{vendor::LineControl, LineValue, 0});
}

void SerialSettings::SerialBreakControl(bool on)
{
    // The request carries the full line format, so the break bit is changed within the last value
    // sent and the format stays as it was.
    LineValue = uint16_t(on ? LineValue | 0x4000 : LineValue & ~0x4000);
    send("SerialBreakControl", VendorRequest{vendor::LineControl, LineValue, 0});
}

void SerialSettings::SerialSetFlowControl(uint32_t controlHandShake) {
    send("SerialSetFlowControl", flowControlRequest(controlHandShake));
}

void SerialSettings::SerialDtrControl(bool on) { send("SerialDtrControl", dtrRequest(on)); }

void SerialSettings::SerialRtsControl(bool on) { send("SerialRtsControl", rtsRequest(on)); }

}  // namespace usbser
