/*
 * Checks how line settings turn into vendor control requests, first through the free functions
 * that compute a request from a rate or flag word, then through SerialSettings, which sends them
 * and keeps the resulting state. SerialSettings sends through ControlPipe, so a test reads back
 * the exact requests in order and can make chosen request codes fail. A request is written as
 * {request, wValue, wIndex}. BaudMethod names the current baud request: 0 is the direct one
 * (0x11), 1 the raw one (0x10) and 2 the divisor one (3).
 */
#include "SerialControl.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace usbser;

namespace {

// The control pipe as the probe answers it: every request is recorded; the request codes in
// `stalled` fail.
struct ControlPipe {
    std::vector<VendorRequest> sent;
    std::set<uint8_t> stalled;
    SerialSettings::Sender sender()
    {
        // The sender captures this, so the pipe has to outlive the SerialSettings that uses it;
        // the tests declare the pipe first, which destroys it last.
        return [this](const VendorRequest &r) {
            sent.push_back(r);
            return stalled.count(r.request) ? StatusUnsuccessful : StatusSuccess;
        };
    }
};

}  // namespace

TEST(BaudRate, DirectDividersOfTheWorkedExamples)
{
    // The dividers give half the line rate: for 9600, 48000000 / (16 * 5 * 125) = 4800. The
    // request packs D3 into wValue and D1 and D2 into the high and low byte of wIndex, so 16 and 5
    // become 0x1005.
    struct Case {
        uint32_t rate, d1, d2, d3, halfRate;
    };
    const Case cases[] = {
        {9600, 16, 5, 125, 4800},
        {115200, 16, 2, 26, 57692},     // 0.16 % fast
        {921600, 13, 2, 4, 461538},     // 0.16 % fast
        {3000000, 16, 2, 1, 1500000},   // exact
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        const BaudCandidate b = directBaudDividers(c.rate);
        EXPECT_EQ(b.D1, c.d1);
        EXPECT_EQ(b.D2, c.d2);
        EXPECT_EQ(b.D3, c.d3);
        EXPECT_EQ(b.Rate, c.halfRate);
        EXPECT_EQ(b.Rate, 48000000u / (c.d1 * c.d2 * c.d3));
        EXPECT_EQ(directBaudRequest(c.rate),
                  (VendorRequest{0x11, uint16_t(c.d3), uint16_t(c.d1 * 256 + c.d2)}));
    }
}

TEST(BaudRate, DirectSearchStaysCloseOverTheUsualRates)
{
    // Every usual rate comes within 3 % (the worst the probe's clock gives at these rates).
    for (uint32_t rate : {300u, 1200u, 2400u, 4800u, 19200u, 38400u, 57600u, 230400u, 460800u,
                          500000u, 1000000u, 1500000u, 2000000u}) {
        SCOPED_TRACE(rate);
        const BaudCandidate b = directBaudDividers(rate);
        ASSERT_GT(b.Rate, 0u);
        EXPECT_EQ(b.Rate, 48000000u / (b.D1 * b.D2 * b.D3));
        // The limits come from the request's fields: D1 and D2 get one byte apiece and D3 the 16
        // bits of wValue. A larger D2 would spill into D1's byte.
        EXPECT_LE(b.D1, 255u);
        EXPECT_LE(b.D2, 255u);
        EXPECT_LE(b.D3, 65535u);
        EXPECT_NEAR(2.0 * b.Rate, double(rate), 0.03 * rate);
    }
}

TEST(BaudRate, DivisorRequestOfTheWorkedExamples)
{
    struct Case {
        uint32_t rate;
        uint16_t value, index;
    };
    // The divisor d is 24000000 / rate, in eighths: d / 8 goes into the low bits and a code for
    // the remainder into bits 14 and up. For 9600, 2500 = 312 * 8 + 4, so 0x138 with code 1 gives
    // 0x4138. Code 7 needs three bits, and the third lands in wIndex.
    const Case cases[] = {
        {9600, 0x4138, 0},   // d 2500: 312 with fraction code 1/2
        {3000000, 0, 0},     // d 8: value 1 becomes 0
        {2000000, 1, 0},     // d 12: value 0x4001 becomes 1
        {1600000, 0xC001, 1},  // d 15: fraction code 7 reaches bit 16
        {115200, 0x001A, 0},   // d 208: 26, no fraction
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(divisorBaudRequest(c.rate), (VendorRequest{3, c.value, c.index}));
    }
}

TEST(BaudRate, RatesZeroAndOneAreRefusedWithoutSending)
{
    for (uint32_t rate : {0u, 1u}) {
        SCOPED_TRACE(rate);
        EXPECT_FALSE(directBaudRequest(rate));
        EXPECT_FALSE(rawBaudRequest(rate));
        EXPECT_FALSE(divisorBaudRequest(rate));
        for (uint32_t method : {0u, 1u, 2u}) {
            ControlPipe pipe;
            SerialSettings port(pipe.sender());
            // Tries the refusal from each starting method. The method must come out unchanged,
            // since a refused rate says nothing about which requests the probe supports.
            port.BaudMethod = method;
            EXPECT_EQ(port.SetBaudRate(rate), StatusInvalidParameter);
            EXPECT_TRUE(pipe.sent.empty());
            EXPECT_EQ(port.BaudRate, 9600u);
            EXPECT_EQ(port.BaudMethod, method);
        }
    }
    ControlPipe pipe;
    SerialSettings port(pipe.sender());
    EXPECT_EQ(port.SetBaudRate(2), StatusSuccess);  // the smallest rate with a divider
    EXPECT_EQ(pipe.sent.size(), 1u);
}

TEST(BaudRate, ChainFallsBackAndNeverGoesBackDown)
{
    {
        ControlPipe pipe;
        SerialSettings port(pipe.sender());
        EXPECT_EQ(port.SetBaudRate(115200), StatusSuccess);
        EXPECT_EQ(pipe.sent, (std::vector<VendorRequest>{{0x11, 26, 0x1002}}));
        EXPECT_EQ(port.BaudRate, 115200u);
        EXPECT_EQ(port.BaudMethod, 0u);
    }
    {
        // Bit 31 asks for the raw request.
        ControlPipe pipe;
        SerialSettings port(pipe.sender());
        // 250000 is 0x3D090: the low word 0xD090 goes into wValue, and the high word 3, with bit
        // 31 still set, into wIndex as 0x8003. The stored BaudRate keeps the flag as well.
        EXPECT_EQ(port.SetBaudRate(0x80000000u + 250000), StatusSuccess);
        EXPECT_EQ(pipe.sent, (std::vector<VendorRequest>{{0x10, 0xD090, 0x8003}}));
        EXPECT_EQ(port.BaudRate, 0x80000000u + 250000);
        EXPECT_EQ(port.BaudMethod, 1u);
        pipe.sent.clear();
        EXPECT_EQ(port.SetBaudRate(9600), StatusSuccess);
        EXPECT_EQ(pipe.sent, (std::vector<VendorRequest>{{0x10, 9600, 0}}));
    }
    {
        // A probe that stalls the direct and raw requests: all three once, then only the divisor.
        ControlPipe pipe;
        pipe.stalled = {0x11, 0x10};
        SerialSettings port(pipe.sender());
        EXPECT_EQ(port.SetBaudRate(9600), StatusSuccess);
        EXPECT_EQ(pipe.sent, (std::vector<VendorRequest>{{0x11, 125, 0x1005}, {0x10, 9600, 0}, {3, 0x4138, 0}}));
        EXPECT_EQ(port.BaudMethod, 2u);
        pipe.sent.clear();
        EXPECT_EQ(port.SetBaudRate(3000000), StatusSuccess);
        EXPECT_EQ(pipe.sent, (std::vector<VendorRequest>{{3, 0, 0}}));
    }
    {
        // Not started: nothing is sent, the rate is kept, the methods degrade, failure.
        ControlPipe pipe;
        SerialSettings port(pipe.sender());
        port.Started = false;
        EXPECT_EQ(port.SetBaudRate(57600), StatusUnsuccessful);
        EXPECT_TRUE(pipe.sent.empty());
        EXPECT_EQ(port.BaudRate, 57600u);
        EXPECT_EQ(port.BaudMethod, 2u);
    }
}

TEST(LineControl, SettingsBecomeTheRequestAndTheImage)
{
    struct Case {
        LineControl line;
        NtStatus status;
        uint16_t value;   // request 4's wValue
        uint8_t image;    // 16550 line control register layout
        uint8_t mask;
    };
    // wValue is StopBits << 11 | Parity << 8 | WordLength: {2, 2, 7} gives 0x1000 + 0x200 + 7 =
    // 0x1207. The image adds WordLength - 5, 4 for more than one stop bit and the parity from bit
    // 3 up: 2 + 4 + 0x18 = 0x1E. The mask has WordLength ones.
    const Case cases[] = {
        {{0, 0, 8}, StatusSuccess, 0x0008, 0x03, 0xFF},
        {{1, 0, 5}, StatusSuccess, 0x0805, 0x04, 0x1F},
        {{2, 2, 7}, StatusSuccess, 0x1207, 0x1E, 0x7F},
        {{0, 1, 6}, StatusSuccess, 0x0106, 0x09, 0x3F},
        {{2, 3, 8}, StatusSuccess, 0x1308, 0x2F, 0xFF},
        {{0, 4, 8}, StatusSuccess, 0x0408, 0x3B, 0xFF},
        {{1, 0, 8}, StatusInvalidParameter, 0, 0, 0},  // one and a half only with 5 bits
        {{2, 0, 5}, StatusInvalidParameter, 0, 0, 0},  // two not with 5 bits
        {{3, 0, 8}, StatusInvalidParameter, 0, 0, 0},
        {{0, 5, 8}, StatusInvalidParameter, 0, 0, 0},
        {{0, 0, 4}, StatusInvalidParameter, 0, 0, 0},
        {{0, 0, 9}, StatusInvalidParameter, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.line.StopBits) << "," << int(c.line.Parity) << ","
                                        << int(c.line.WordLength));
        ControlPipe pipe;
        SerialSettings port(pipe.sender());
        EXPECT_EQ(port.SetLineControl(c.line), c.status);
        if (c.status != StatusSuccess) {
            EXPECT_TRUE(pipe.sent.empty());
            EXPECT_EQ(port.LineControlImage, 3);
            EXPECT_EQ(port.DataMask, 0xFF);
            EXPECT_EQ(port.LineValue, 0);
            continue;
        }
        EXPECT_EQ(pipe.sent, (std::vector<VendorRequest>{{4, c.value, 0}}));
        EXPECT_EQ(port.LineValue, c.value);
        EXPECT_EQ(port.LineControlImage, c.image);
        EXPECT_EQ(port.DataMask, c.mask);
        EXPECT_EQ(port.GetLineControl(), c.line);
    }
}

TEST(LineControl, BreakRidesOnTheLineValueUntilTheNextSetting)
{
    ControlPipe pipe;
    SerialSettings port(pipe.sender());
    ASSERT_EQ(port.SetLineControl({0, 2, 7}), StatusSuccess);
    // Break is bit 14 on top of the last line value, so 0x0207 becomes 0x4207 and goes back. The
    // final setting is made while break is on, yet goes out as 0x1008 without the bit, which ends
    // the break.
    port.SerialBreakControl(true);
    port.SerialBreakControl(false);
    port.SerialBreakControl(true);
    ASSERT_EQ(port.SetLineControl({2, 0, 8}), StatusSuccess);
    EXPECT_EQ(pipe.sent, (std::vector<VendorRequest>{
                             {4, 0x0207, 0}, {4, 0x4207, 0}, {4, 0x0207, 0}, {4, 0x4207, 0}, {4, 0x1008, 0}}));
}

TEST(LineControl, FlowAndModemLineRequests)
{
    // The choice travels in wIndex while wValue stays 0. 0x08 selects 0x0100 when given with 0x01,
    // but 0x10 together with 0x08 selects 0x0300.
    EXPECT_EQ(flowControlRequest(0x01), (VendorRequest{2, 0, 0}));
    EXPECT_EQ(flowControlRequest(0x01 | 0x08), (VendorRequest{2, 0, 0x0100}));
    EXPECT_EQ(flowControlRequest(0x02), (VendorRequest{2, 0, 0x0200}));
    EXPECT_EQ(flowControlRequest(0x10 | 0x08), (VendorRequest{2, 0, 0x0300}));
    // The high byte of wValue names the line to change and the low byte its new state, so a DTR
    // request leaves RTS alone and the reverse.
    EXPECT_EQ(dtrRequest(true), (VendorRequest{1, 0x0101, 0}));
    EXPECT_EQ(dtrRequest(false), (VendorRequest{1, 0x0100, 0}));
    EXPECT_EQ(rtsRequest(true), (VendorRequest{1, 0x0202, 0}));
    EXPECT_EQ(rtsRequest(false), (VendorRequest{1, 0x0200, 0}));

    // Not started: the settings stay, nothing reaches the probe.
    ControlPipe pipe;
    SerialSettings port(pipe.sender());
    port.Started = false;
    // Unlike SetBaudRate, this succeeds without a started device, and LineValue holds the setting:
    // parity 1 << 8 plus 7 is 0x0107.
    EXPECT_EQ(port.SetLineControl({0, 1, 7}), StatusSuccess);
    port.SerialDtrControl(true);
    port.SerialSetFlowControl(0x08);
    EXPECT_TRUE(pipe.sent.empty());
    EXPECT_EQ(port.LineValue, 0x0107);
}
