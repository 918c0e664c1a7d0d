// A port of the driver on the virtual probe's serial function: the baud-rate chain and line
// settings as the probe understands them, reads and writes through the rings and queues,
// cancel and purge while requests wait, unplug while open, and the port's name.
#include "ComLink.h"
#include "SerialFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>
#include <thread>

namespace usbser {
namespace {

using namespace usbser::testing;
using pvsim::serial::SerialFunctionState;

struct BaudCase {
    const char *name;
    std::set<uint8_t> stalled;
    uint32_t rate;
    NtStatus status;
    std::vector<uint8_t> requests;  // baud-rate requests the probe took, in order
    uint32_t probeRate;
    uint32_t methodAfter;
};

TEST_F(PortOnProbe, BaudRateChainFallsBackPerPortAndTheProbeRunsAtTheRate)
{
    const std::vector<BaudCase> cases = {
        {"direct dividers", {}, 9600, StatusSuccess, {0x11}, 9600, 0},
        {"direct dividers, 0.16 % fast", {}, 115200, StatusSuccess, {0x11}, 115384, 0},
        {"direct request stalled: raw rate", {0x11}, 250000, StatusSuccess, {0x10}, 250000, 1},
        {"both stalled: divisor", {0x11, 0x10}, 9600, StatusSuccess, {3}, 9600, 2},
        {"both stalled: divisor of 2 MBd", {0x11, 0x10}, 2000000, StatusSuccess, {3}, 2000000, 2},
        {"rate 0 refused", {}, 0, StatusInvalidParameter, {}, 9600, 0},
        {"rate 1 refused", {}, 1, StatusInvalidParameter, {}, 9600, 0},
    };
    for (const BaudCase &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        device.reset();
        lower.reset();
        function.reset();
        open(false, c.stalled);
        clearLog();
        EXPECT_EQ(port().SetBaudRate(c.rate), c.status);
        std::vector<uint8_t> taken;
        for (const auto &[request, value] : vendorLog())
            if (request == 3 || request == 0x10 || request == 0x11)
                taken.push_back(request);
        EXPECT_EQ(taken, c.requests);
        EXPECT_EQ(function->With([](SerialFunctionState &s) { return s.Line.Baud; }), c.probeRate);
        EXPECT_EQ(port().Settings.BaudMethod, c.methodAfter);
    }
    // A method that failed is not tried again on this port.
    TearDown();
    device.reset();
    lower.reset();
    function.reset();
    open(false, {0x11});
    EXPECT_EQ(port().SetBaudRate(19200), StatusSuccess);
    clearLog();
    EXPECT_EQ(port().SetBaudRate(57600), StatusSuccess);
    EXPECT_EQ(vendorLog(), (std::vector<std::pair<uint8_t, uint16_t>>{{0x10, 57600}}));
}

TEST_F(PortOnProbe, LineControlBreakAndModemLinesReachTheProbe)
{
    open(false);
    EXPECT_EQ(port().SetLineControl({2, 2, 7}), StatusSuccess);
    auto line = function->With([](SerialFunctionState &s) { return s.Line; });
    EXPECT_EQ(line.DataBits, 7);
    EXPECT_EQ(line.Parity, 'E');
    EXPECT_EQ(line.HalfStopBits, 4);
    EXPECT_EQ(port().SetLineControl({1, 0, 8}), StatusInvalidParameter);  // 1.5 stop bits need 5 data bits
    EXPECT_EQ(port().SetLineControl({1, 3, 5}), StatusSuccess);
    line = function->With([](SerialFunctionState &s) { return s.Line; });
    EXPECT_EQ(line.DataBits, 5);
    EXPECT_EQ(line.Parity, 'M');
    EXPECT_EQ(line.HalfStopBits, 3);
    port().SetBreak(true);
    EXPECT_TRUE(function->With([](SerialFunctionState &s) { return s.Line.Break; }));
    port().SetBreak(false);
    EXPECT_FALSE(function->With([](SerialFunctionState &s) { return s.Line.Break; }));
    port().SetDtr(true);
    port().SetRts(false);
    EXPECT_TRUE(function->With([](SerialFunctionState &s) { return s.Dtr && !s.Rts; }));
    EXPECT_EQ(port().GetModemControl(), 0x31u);
}

TEST_F(PortOnProbe, LoopbackCarriesBytesBothWaysAndCountsThem)
{
    open(true);
    ASSERT_EQ(port().SetBaudRate(921600), StatusSuccess);
    // RTS/CTS on a port whose RTS is still off: the handshake raises it (in loopback it is
    // the probe's CTS), or nothing would ever go out.
    ASSERT_FALSE(function->With([](SerialFunctionState &s) { return s.Rts; }));
    ASSERT_EQ(port().SetHandFlow({0x01 | 0x08, 0x80, 2048, 512}), StatusSuccess);
    EXPECT_EQ(function->With([](SerialFunctionState &s) { return s.Line.FlowControl; }), 0x0100);
    std::string data(200000, '\0');
    std::mt19937 random(7);
    for (char &c : data)
        c = char(random());
    std::thread writer([&] {
        for (size_t at = 0; at < data.size(); at += 5000) {
            IoRequest write;
            write.Buffer.assign(data.begin() + long(at), data.begin() + long(std::min(at + 5000, data.size())));
            write.Length = uint32_t(write.Buffer.size());
            port().Write(write);
            ASSERT_TRUE(waitCompleted(write));
            ASSERT_EQ(write.status(), StatusSuccess);
            ASSERT_EQ(write.information, write.Length);
        }
    });
    const std::string got = readAll(data.size());
    writer.join();
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    EXPECT_EQ(function->With([](SerialFunctionState &s) { return s.Overruns; }), 0u);
    EXPECT_EQ(port().GetStats(), std::make_pair(uint32_t(data.size()), uint32_t(data.size())));
    EXPECT_EQ(port().LostTransmitBytes(), 0u);
}

// A line a receive handshake drives is on while the receive ring has room: from the moment
// the handshake is chosen on an open port, and again at each open after a close dropped it
// (the requests that set it by hand are refused under the handshake). A handshake chosen on
// a closed port leaves the lines down until the open.
TEST_F(PortOnProbe, AReceiveHandshakeRaisesItsLineWhenChosenAndAtEveryOpen)
{
    open(false);
    struct Case {
        const char *name;
        SerialHandFlow flow;
        bool (*line)(SerialFunctionState &);
    };
    const Case cases[] = {
        {"DTR handshake", {0x02, 0x40, 2048, 512}, [](SerialFunctionState &s) { return s.Dtr; }},
        {"RTS handshake", {0x01 | 0x08, 0x80, 2048, 512}, [](SerialFunctionState &s) { return s.Rts; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(port().SetHandFlow({}), StatusSuccess);
        ASSERT_EQ(port().SetModemControl(0), StatusSuccess);
        ASSERT_FALSE(function->With(c.line));
        ASSERT_EQ(port().SetHandFlow(c.flow), StatusSuccess);
        EXPECT_TRUE(function->With(c.line)) << "chosen on an open port";
        port().Cleanup();
        port().Close();
        EXPECT_FALSE(function->With(c.line)) << "the close drops it";
        ASSERT_EQ(port().SetHandFlow(c.flow), StatusSuccess);
        EXPECT_FALSE(function->With(c.line)) << "chosen on a closed port";
        ASSERT_EQ(port().Create(), StatusSuccess);
        EXPECT_TRUE(function->With(c.line)) << "the next open";
    }
}

TEST_F(PortOnProbe, ReadTimeoutsEndReadsAsSet)
{
    open(false);
    IoRequest now;  // (MAXULONG, 0, 0): at once with what is there
    now.Length = 10;
    port().Read(now);
    ASSERT_TRUE(waitCompleted(now));
    EXPECT_EQ(now.status(), StatusSuccess);
    EXPECT_EQ(now.information, 0u);

    port().SetTimeouts({50, 0, 0, 0, 0});
    IoRequest interval;
    interval.Length = 10;
    port().Read(interval);
    ASSERT_TRUE(waitCompleted(interval));
    EXPECT_EQ(interval.status(), StatusTimeout);

    port().SetTimeouts({MaxUlong, MaxUlong, 5000, 0, 0});
    IoRequest first;  // the first byte ends it
    first.Length = 20;
    port().Read(first);
    function->SendLine("A");
    ASSERT_TRUE(waitCompleted(first));
    EXPECT_EQ(first.status(), StatusSuccess);
    EXPECT_EQ(std::string(first.Buffer.begin(), first.Buffer.begin() + long(first.information)), "A");
}

TEST_F(PortOnProbe, CancelAndPurgeEndWaitingRequestsAndReportTheBytesTaken)
{
    open(false);
    port().SetTimeouts({MaxUlong, MaxUlong, MaxUlong - 1, 0, 0});
    IoRequest current, behind;
    current.Length = behind.Length = 100;
    port().Read(current);
    port().Read(behind);
    behind.cancel();  // waiting behind another read: at once
    ASSERT_TRUE(waitCompleted(behind));
    EXPECT_EQ(behind.status(), StatusCancelled);
    EXPECT_FALSE(current.completed());
    current.cancel();
    ASSERT_TRUE(waitCompleted(current));
    EXPECT_EQ(current.status(), StatusCancelled);

    // At 300 baud the probe's buffer and the transmit ring fill: a write of 6000 bytes
    // waits with part of its bytes taken; the purge ends it, reporting how many were.
    ASSERT_EQ(port().SetBaudRate(300), StatusSuccess);
    IoRequest write;
    write.Buffer.assign(6000, 'w');
    write.Length = 6000;
    ASSERT_EQ(port().Write(write), StatusPending);
    // The ring within a packet of full: the write waits for room.
    ASSERT_TRUE(waitUntil([&] { return port().GetCommStatus().AmountInOutQueue > 4095 - 64; }));
    EXPECT_FALSE(write.completed());
    EXPECT_EQ(port().Purge(0x01 | 0x04), StatusSuccess);
    ASSERT_TRUE(waitCompleted(write));
    EXPECT_GE(write.information, 4095u);
    EXPECT_LT(write.information, 6000u);
    EXPECT_EQ(port().GetCommStatus().AmountInOutQueue, 0u);
    const auto log = vendorLog();
    EXPECT_NE(std::find(log.begin(), log.end(), std::make_pair(uint8_t(0), uint16_t(2))), log.end());
    EXPECT_EQ(port().Purge(0), StatusInvalidParameter);
    EXPECT_EQ(port().Purge(0x10), StatusInvalidParameter);
}

TEST_F(PortOnProbe, QueueSizesAreBounded)
{
    open(false);
    EXPECT_EQ(port().SetQueueSize(0xFFFFFFFF, 4096), StatusInvalidParameter);
    EXPECT_EQ(port().SetQueueSize(4096, MaxRingSize + 1), StatusInvalidParameter);
    EXPECT_EQ(port().SetQueueSize(65536, 8192), StatusSuccess);
    EXPECT_EQ(port().GetHandFlow().XoffLimit, 65536 / 8);
    EXPECT_EQ(port().GetHandFlow().XonLimit, 65536 / 2);
}

TEST_F(PortOnProbe, WaitOnMaskReportsTransmitEmptyAndAMaskChangeEndsAWait)
{
    open(false);
    IoRequest none;
    port().WaitOnMask(none);  // no mask: fails at once
    ASSERT_TRUE(waitCompleted(none));
    EXPECT_EQ(none.status(), StatusUnsuccessful);

    ASSERT_EQ(port().SetWaitMask(ev::TxEmpty), StatusSuccess);
    IoRequest wait;
    port().WaitOnMask(wait);
    IoRequest write;
    write.Buffer.assign(10, 'x');
    write.Length = 10;
    port().Write(write);
    ASSERT_TRUE(waitCompleted(wait));
    EXPECT_EQ(wait.status(), StatusSuccess);
    EXPECT_EQ(wait.MaskResult, ev::TxEmpty);

    IoRequest pending;
    port().WaitOnMask(pending);
    EXPECT_EQ(port().SetWaitMask(ev::RxChar), StatusSuccess);
    ASSERT_TRUE(waitCompleted(pending));
    EXPECT_EQ(pending.MaskResult, 0u);
    EXPECT_EQ(port().SetWaitMask(0x2000), StatusInvalidParameter);
}

TEST_F(PortOnProbe, UnplugWhileOpenFailsTransfersCountsLostBytesAndRemovesTheLink)
{
    open(false);
    const std::string link = device->LinkPath();
    IoRequest first;  // once a byte went out, the probe has reported its transmitter empty
    first.Buffer = {'1'};
    first.Length = 1;
    port().Write(first);
    ASSERT_TRUE(function->WaitUntil([](SerialFunctionState &s) { return s.LineOutput == "1"; }, 60000));
    ASSERT_EQ(link, links.Path + "/COM3");
    port().SetTimeouts({MaxUlong, MaxUlong, 600000, 0, 0});
    IoRequest read;
    read.Length = 10;
    port().Read(read);
    function->Unplug();
    ASSERT_TRUE(waitUntil([&] { return !lower->present(); }));

    IoRequest write;
    write.Buffer.assign(100, 'x');
    write.Length = 100;
    port().Write(write);
    ASSERT_TRUE(waitCompleted(write));  // taken into the ring, as a write is
    waitUntil([&] { return port().LostTransmitBytes() >= 100; });
    EXPECT_EQ(port().LostTransmitBytes(), 100u);

    device->Framework.SurpriseRemoval();
    struct stat st {};
    EXPECT_NE(lstat(link.c_str(), &st), 0);
    port().Cleanup();
    ASSERT_TRUE(waitCompleted(read));  // the current read ends with what it has
    EXPECT_EQ(read.information, 0u);
    EXPECT_EQ(port().SetBaudRate(9600), StatusUnsuccessful);  // nothing reaches a removed device
}

TEST_F(PortOnProbe, StopRemovesOnlyTheLinkThisPortMade)
{
    open(false);
    ASSERT_EQ(device->LinkPath(), links.Path + "/COM3");
    // The configured number changes while started, and COM4 belongs to another port.
    ASSERT_EQ(CreateComLink(links.Path, 4, "/dev/zero"), StatusSuccess);
    portNumber = 4;
    device->Framework.Stop();
    struct stat st {};
    EXPECT_NE(lstat((links.Path + "/COM3").c_str(), &st), 0);
    EXPECT_EQ(lstat((links.Path + "/COM4").c_str(), &st), 0);

    // A live link of another port is never taken over; a stale one is replaced.
    EXPECT_EQ(CreateComLink(links.Path, 4, "/dev/null"), StatusObjectNameCollision);
    ASSERT_EQ(symlink("/nonexistent/pts/9", (links.Path + "/COM5").c_str()), 0);
    EXPECT_EQ(CreateComLink(links.Path, 5, "/dev/null"), StatusSuccess);
    EXPECT_FALSE(RemoveComLink(links.Path, 4, "/dev/null"));
    EXPECT_TRUE(RemoveComLink(links.Path, 5, "/dev/null"));
}

}  // namespace
}  // namespace usbser
