// The port's request path on the virtual probe's serial function: each serial control
// request's buffer sizes, its effect on the wire (the probe's vendor-request log and line
// settings) or on what the port answers, each error status, the internal and file requests,
// and the trace lines each writes under its log-mask class.
#include "SerialFixture.h"
#include "Trace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <tuple>

namespace usbser {
namespace {

using namespace usbser::testing;
using pvsim::serial::SerialFunctionState;
using Log = std::vector<std::pair<uint8_t, uint16_t>>;

// Builds request buffers and expected answers in little-endian byte order by shifting, so the
// result does not depend on the host: 115200 (0x1C200) becomes 00 C2 01 00.
std::vector<uint8_t> le32(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(w >> (8 * i)));
    return bytes;
}

// Inverse of le32 for the four bytes from at. The caller must make sure that at + 3 lies inside b,
// as nothing checks it. The bytes are widened to uint32_t before the shift, so a top byte of 0x80
// or more does not run into a sign bit.
uint32_t word(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Every trace line written, with its class.
struct TraceLog {
    // Guards Lines: the port's own threads write trace lines through the hook while the test
    // searches or clears them.
    std::mutex Mutex;
    std::vector<std::pair<uint32_t, std::string>> Lines;
    TraceLog()
    {
        setTraceHook([this](uint32_t cls, const std::string &line) {
            std::lock_guard lock(Mutex);
            Lines.emplace_back(cls, line);
        });
    }
    // The hook captures this, so it has to go before the object does. It is emptied, not put back
    // to an earlier one, so two TraceLogs with overlapping lifetimes would not both keep
    // recording.
    ~TraceLog() { setTraceHook({}); }
    void clear()
    {
        std::lock_guard lock(Mutex);
        Lines.clear();
    }
    // Waits until a line beginning with prefix was written.
    bool waitFor(const std::string &prefix, int timeoutMs)
    {
        // Polls about every 5 ms, so a timeout under 5 makes no attempt at all. A line written
        // since the last clear() counts at once, so a caller that wants a new one has to clear
        // first.
        for (int i = 0; i < timeoutMs / 5; ++i) {
            {
                // The lock ends with this block, before the sleep; held across it, it would keep
                // the hook from adding the awaited line.
                std::lock_guard lock(Mutex);
                for (const auto &line : Lines)
                    if (line.second.rfind(prefix, 0) == 0)
                        return true;
            }
            usleep(5000);
        }
        return false;
    }
    // The class of the line, or 0 when it was not written.
    uint32_t classOf(const std::string &line)
    {
        std::lock_guard lock(Mutex);
        // Compares the whole text including its newline, and the first match decides. Returning 0
        // for a missing line lets one comparison with the expected class check both presence and
        // class.
        for (const auto &[cls, text] : Lines)
            if (text == line)
                return cls;
        return 0;
    }
};

// Adds to the opened port a way to issue control requests as raw buffers and a record of the trace
// lines they cause. The tests call open() first, since port() and probe() reach through pointers
// it fills.
class RequestPath : public PortOnProbe {
protected:
    struct Result {
        NtStatus Status = 0;
        uint64_t Information = 0;
        std::vector<uint8_t> Out;
    };
    // Sends one request and hands back its status, byte count and the first outLength bytes of the
    // buffer, which serves input and output alike. The request lives on this stack frame, so one
    // that stays pending must not be issued here; the wait and immediate character tests keep
    // their own request objects.
    Result control(uint32_t code, const std::vector<uint8_t> &in = {}, uint32_t outLength = 0)
    {
        ControlRequest request;
        request.Code = code;
        request.Buffer = in;
        request.InputLength = uint32_t(in.size());
        request.OutputLength = outLength;
        const NtStatus status = port().IrpMjDeviceControl(request);
        EXPECT_NE(status, StatusPending) << std::hex << code;
        EXPECT_TRUE(request.completed()) << std::hex << code;
        return {status, request.information,
                std::vector<uint8_t>(request.Buffer.begin(), request.Buffer.begin() + long(outLength))};
    }
    SerialFunctionState probe()
    {
        return function->With([](SerialFunctionState &s) { return s; });
    }
    TraceLog traces;
};

struct SizeCase {
    const char *Name;
    uint32_t Code, In, Out;
};

TEST_F(RequestPath, ShortBuffersAndUnknownCodesFailWithTheirStatusAndTrace)
{
    open(false);
    const std::vector<SizeCase> cases = {
        {"SET_BAUD_RATE", Ioctl::SetBaudRate, 4, 0},     {"GET_BAUD_RATE", Ioctl::GetBaudRate, 0, 4},
        {"SET_QUEUE_SIZE", Ioctl::SetQueueSize, 8, 0},   {"SET_LINE_CONTROL", Ioctl::SetLineControl, 3, 0},
        {"GET_LINE_CONTROL", Ioctl::GetLineControl, 0, 3}, {"IMMEDIATE_CHAR", Ioctl::ImmediateChar, 1, 0},
        {"SET_TIMEOUTS", Ioctl::SetTimeouts, 20, 0},     {"GET_TIMEOUTS", Ioctl::GetTimeouts, 0, 20},
        {"SET_MODEM_CONTROL", Ioctl::SetModemControl, 4, 0}, {"GET_MODEM_CONTROL", Ioctl::GetModemControl, 0, 4},
        {"SET_FIFO_CONTROL", Ioctl::SetFifoControl, 4, 0}, {"GET_WAIT_MASK", Ioctl::GetWaitMask, 0, 4},
        {"SET_WAIT_MASK", Ioctl::SetWaitMask, 4, 0},     {"WAIT_ON_MASK", Ioctl::WaitOnMask, 0, 4},
        {"PURGE", Ioctl::Purge, 4, 0},                   {"GET_CHARS", Ioctl::GetChars, 0, 6},
        {"SET_CHARS", Ioctl::SetChars, 6, 0},            {"GET_HANDFLOW", Ioctl::GetHandflow, 0, 16},
        {"SET_HANDFLOW", Ioctl::SetHandflow, 16, 0},     {"GET_MODEMSTATUS", Ioctl::GetModemStatus, 0, 4},
        {"GET_COMMSTATUS", Ioctl::GetCommStatus, 0, 20}, {"GET_DTRRTS", Ioctl::GetDtrRts, 0, 4},
        {"GET_PROPERTIES", Ioctl::GetProperties, 0, 64}, {"LSRMST_INSERT", Ioctl::LsrmstInsert, 1, 0},
        {"CONFIG_SIZE", Ioctl::ConfigSize, 0, 4},        {"GET_STATS", Ioctl::GetStats, 0, 24},
    };
    clearLog();
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.Name);
        traces.clear();
        // One byte short of the minimum: SET_QUEUE_SIZE takes 8 bytes and gets 7, GET_STATS
        // answers with 24 and is offered 23. The size check has to come first, or the 0x55 filler
        // would be read as a setting.
        const Result r = control(c.Code, std::vector<uint8_t>(c.In ? c.In - 1 : 0, 0x55), c.Out ? c.Out - 1 : 0);
        EXPECT_EQ(r.Status, StatusBufferTooSmall);
        EXPECT_EQ(r.Information, 0u);
        char failed[96];
        snprintf(failed, sizeof failed, "Kodt: IrpMjDeviceControl(%X) port 3 failed C0000023.\n", c.Code);
        EXPECT_EQ(traces.classOf(failed), trace::Control);
    }
    EXPECT_EQ(vendorLog(), Log{}) << "a refused request sends nothing";
    EXPECT_EQ(port().GetBaudRate(), 9600u);

    // Sixteen bytes go in and 64 are offered for the answer, so that a short buffer is not what
    // gets these codes refused.
    for (const uint32_t code : {Ioctl::GetCommConfig, Ioctl::SetCommConfig, 0x1B00FCu, 0x2D1400u}) {
        traces.clear();
        EXPECT_EQ(control(code, le32({0, 0, 0, 0}), 64).Status, StatusInvalidDeviceRequest);
        char unknown[80];
        snprintf(unknown, sizeof unknown, "Kodt: IrpMjDeviceControl: Unknown IoControlCode: %X\n", code);
        EXPECT_EQ(traces.classOf(unknown), trace::Control) << std::hex << code;
    }
    traces.clear();
    // This code is recognised: it gets a line of its own instead of the unknown-code line, then
    // fails with the same status as an unknown one.
    EXPECT_EQ(control(Ioctl::XoffCounter, std::vector<uint8_t>(16)).Status, StatusInvalidDeviceRequest);
    EXPECT_EQ(traces.classOf("Kodt: IOCTL_SERIAL_XOFF_COUNTER(3): Not supported.\n"), trace::Control);
    EXPECT_EQ(traces.classOf("Kodt: IrpMjDeviceControl(1B0070) port 3 failed C0000010.\n"), trace::Control);
}

// One request that must succeed, with what it puts on the wire and in the trace. Sent holds wValue
// without wIndex, because the probe's log does not keep the index. The time-outs case has a Vendor
// trace although it sends nothing.
struct WireCase {
    const char *Name;
    uint32_t Code;
    std::vector<uint8_t> In;
    Log Sent;                  // vendor requests the probe took (request, wValue)
    const char *RequestTrace;  // class Control
    const char *VendorTrace;   // class Vendor; null when nothing is sent
};

TEST_F(RequestPath, SettingsReachTheProbeOrStayInThePort)
{
    open(false);
    // The cases run in order on one open port and build on one another. Break on expects 0x5207,
    // the 0x1207 of the 7E2 case plus bit 14, and modem control 3 raises both lines after earlier
    // cases dropped them. Moving or removing a case can change what later ones send and the final
    // state checked below.
    const std::vector<WireCase> cases = {
        {"baud rate", Ioctl::SetBaudRate, le32({115200}), {{0x11, 26}}, "Kodt: IOCTL_SERIAL_SET_BAUD_RATE(3): 115200\n",
         "Kodt: SerialSetBaudrateDirect(3) 0x0.\n"},
        {"line 7E2", Ioctl::SetLineControl, {2, 2, 7}, {{4, 0x1207}},
         "Kodt: IOCTL_SERIAL_SET_LINE_CONTROL(3): 02,02,07: 0\n", "Kodt: SerialSetLineControl(3) 0x0.\n"},
        {"break on", Ioctl::SetBreakOn, {}, {{4, 0x5207}}, "Kodt: IOCTL_SERIAL_SET_BREAK_ON(3)\n",
         "Kodt: SerialBreakControl(3) 0x0.\n"},
        {"break off", Ioctl::SetBreakOff, {}, {{4, 0x1207}}, "Kodt: IOCTL_SERIAL_SET_BREAK_OFF(3)\n",
         "Kodt: SerialBreakControl(3) 0x0.\n"},
        {"DTR on", Ioctl::SetDtr, {}, {{1, 0x0101}}, "Kodt: IOCTL_SERIAL_SET_DTR(3)\n", "Kodt: SerialDtrControl(3) 0x0.\n"},
        {"DTR off", Ioctl::ClrDtr, {}, {{1, 0x0100}}, "Kodt: IOCTL_SERIAL_CLR_DTR(3)\n", "Kodt: SerialDtrControl(3) 0x0.\n"},
        {"RTS on", Ioctl::SetRts, {}, {{1, 0x0202}}, "Kodt: IOCTL_SERIAL_SET_RTS(3)\n", "Kodt: SerialRtsControl(3) 0x0.\n"},
        {"RTS off", Ioctl::ClrRts, {}, {{1, 0x0200}}, "Kodt: IOCTL_SERIAL_CLR_RTS(3)\n", "Kodt: SerialRtsControl(3) 0x0.\n"},
        {"modem control", Ioctl::SetModemControl, le32({0x03}), {{1, 0x0101}, {1, 0x0202}},
         "Kodt: IOCTL_SERIAL_SET_MODEM_CONTROL(3): 3\n", "Kodt: SerialRtsControl(3) 0x0.\n"},
        {"reset", Ioctl::ResetDevice, {}, {{0, 0}}, "Kodt: IOCTL_SERIAL_RESET_DEVICE(3)\n", "Kodt: SerialReset(3) 0x0.\n"},
        {"purge all", Ioctl::Purge, le32({0x0F}), {{0, 2}, {0, 1}}, "Kodt: IOCTL_SERIAL_PURGE(3): F.\n",
         "Kodt: SerialPurgeRx(3) 0x0.\n"},
        {"hardware handshake", Ioctl::SetHandflow, le32({0x09, 0x80, 2048, 512}), {{2, 0}},
         "Kodt: IOCTL_SERIAL_SET_HANDFLOW(3): 9,80,800,200.\n", "Kodt: SerialSetFlowControl(3) 0x0.\n"},
        {"XON", Ioctl::SetXon, {}, {}, "Kodt: IOCTL_SERIAL_SET_XON(3)\n", nullptr},
        {"XOFF", Ioctl::SetXoff, {}, {}, "Kodt: IOCTL_SERIAL_SET_XOFF(3)\n", nullptr},
        {"FIFO control", Ioctl::SetFifoControl, le32({0xC7}), {}, "Kodt: IOCTL_SERIAL_SET_FIFO_CONTROL(3): C7\n", nullptr},
        {"chars", Ioctl::SetChars, {0x1A, 0x3F, 0x00, 0x7E, 0x11, 0x13}, {},
         "Kodt: IOCTL_SERIAL_SET_CHARS(3): 1A,3F,00,7E,11,13.\n", nullptr},
        {"timeouts", Ioctl::SetTimeouts, le32({0, 0, 0, 5, 6}), {}, "Kodt: IOCTL_SERIAL_SET_TIMEOUTS(3): 0,0,0,5,6.\n",
         "Kodt: SerialSetTimeouts(3): 10,0,0,5,6.\n"},
        {"wait mask", Ioctl::SetWaitMask, le32({0x1FFF}), {}, "Kodt: IOCTL_SERIAL_SET_WAIT_MASK(3): 1FFF.\n", nullptr},
        {"escape character", Ioctl::LsrmstInsert, {0xFF}, {}, "Kodt: IOCTL_SERIAL_LSRMST_INSERT(3): FF\n", nullptr},
        {"clear statistics", Ioctl::ClearStats, {}, {}, "Kodt: IOCTL_SERIAL_CLEAR_STATS(3)\n", nullptr},
        {"queue size", Ioctl::SetQueueSize, le32({8192, 8192}), {}, "Kodt: AllocateBuffers(3): 8192,8192: 0.\n", nullptr},
    };
    // Purge 0x0F sends wValue 2 for the transmit side and then 1 for the receive side. Three read
    // time-outs of 0 take effect as an interval of 10, hence 10,0,0,5,6 in that case's second
    // trace line.
    for (const WireCase &c : cases) {
        SCOPED_TRACE(c.Name);
        clearLog();
        traces.clear();
        const Result r = control(c.Code, c.In);
        EXPECT_EQ(r.Status, StatusSuccess);
        EXPECT_EQ(r.Information, 0u);
        EXPECT_EQ(vendorLog(), c.Sent);
        EXPECT_EQ(traces.classOf(c.RequestTrace), trace::Control);
        if (c.VendorTrace) {
            EXPECT_EQ(traces.classOf(c.VendorTrace), trace::Vendor);
        }
    }
    // What the probe made of it.
    const SerialFunctionState s = probe();
    EXPECT_EQ(s.Line.Baud, 115384u);
    EXPECT_EQ(s.Line.DataBits, 7);
    EXPECT_EQ(s.Line.Parity, 'E');
    EXPECT_EQ(s.Line.HalfStopBits, 4);
    EXPECT_FALSE(s.Line.Break);
    // The wire log showed {2, 0} for the handshake; the choice itself is in wIndex, so it can be
    // checked here and not in the table.
    EXPECT_EQ(s.Line.FlowControl, 0x0100);
    EXPECT_TRUE(s.Dtr && s.Rts);
}

TEST_F(RequestPath, QueriesAnswerWhatThePortHoldsWithTheirListedSizes)
{
    open(true);
    ASSERT_EQ(control(Ioctl::SetBaudRate, le32({921600})).Status, StatusSuccess);
    ASSERT_EQ(control(Ioctl::SetLineControl, {1, 3, 5}).Status, StatusSuccess);
    ASSERT_EQ(control(Ioctl::SetTimeouts, le32({MaxUlong, MaxUlong, 3000, 7, 8})).Status, StatusSuccess);
    ASSERT_EQ(control(Ioctl::SetChars, {4, 0, 0, 0x0A, 0x11, 0x13}).Status, StatusSuccess);
    ASSERT_EQ(control(Ioctl::SetWaitMask, le32({0x05})).Status, StatusSuccess);
    // The receive ring comes first, 16384, and the transmit ring second, 8192; the flow limits and
    // two of the properties below follow from these numbers.
    ASSERT_EQ(control(Ioctl::SetQueueSize, le32({16384, 8192})).Status, StatusSuccess);
    // The port learns a modem line from a change the probe reports: RTS on, then off.
    ASSERT_EQ(control(Ioctl::SetDtr).Status, StatusSuccess);
    ASSERT_EQ(control(Ioctl::SetRts).Status, StatusSuccess);
    // Bits 0x10 and 0x20 stand for CTS and DSR, so 30 means both are on. Waiting for it before
    // dropping RTS makes sure the port has seen CTS on, and the later drop reaches it as a change.
    ASSERT_TRUE(traces.waitFor("Kodt: SerialRx(3) modem=30", 60000));
    ASSERT_EQ(control(Ioctl::ClrRts).Status, StatusSuccess);
    // Bytes round the loopback for the statistics.
    IoRequest write;
    write.Buffer.assign(100, 'q');
    write.Length = 100;
    port().Write(write);
    ASSERT_EQ(readAll(100).size(), 100u);
    // RTS is off again once 20 is reported. Waiting here, before the clear, keeps the status
    // queries below from running ahead of the read thread.
    ASSERT_TRUE(traces.waitFor("Kodt: SerialRx(3) modem=20", 60000));

    traces.clear();
    // Eight bytes are offered but Information says 4: it counts what was written, not the room
    // given.
    Result r = control(Ioctl::GetBaudRate, {}, 8);
    EXPECT_EQ(r.Information, 4u);
    EXPECT_EQ(word(r.Out, 0), 921600u);
    r = control(Ioctl::GetLineControl, {}, 3);
    EXPECT_EQ(r.Out, (std::vector<uint8_t>{1, 3, 5}));
    EXPECT_EQ(r.Information, 3u);
    r = control(Ioctl::GetTimeouts, {}, 20);
    EXPECT_EQ(r.Out, le32({MaxUlong, MaxUlong, 3000, 7, 8}));
    r = control(Ioctl::GetChars, {}, 6);
    EXPECT_EQ(r.Out, (std::vector<uint8_t>{4, 0, 0, 0x0A, 0x11, 0x13}));
    // Half and an eighth of the 16384-byte receive ring: 8192 for XON and 2048 for XOFF.
    r = control(Ioctl::GetHandflow, {}, 16);
    EXPECT_EQ(r.Out, le32({0x01, 0x40, 8192, 2048})) << "the limits follow the receive ring";
    r = control(Ioctl::GetWaitMask, {}, 4);
    EXPECT_EQ(word(r.Out, 0), 0x05u);
    r = control(Ioctl::GetModemStatus, {}, 4);
    EXPECT_EQ(word(r.Out, 0), 0x20u) << "loopback: CTS follows RTS (off), DSR follows DTR (on)";
    // 0x21 is the modem status 0x20 with DTR's bit 0x01 added; RTS is off and adds nothing.
    r = control(Ioctl::GetModemControl, {}, 4);
    EXPECT_EQ(word(r.Out, 0), 0x21u);
    r = control(Ioctl::GetDtrRts, {}, 4);
    EXPECT_EQ(word(r.Out, 0), 0u);
    r = control(Ioctl::GetCommStatus, {}, 20);
    EXPECT_EQ(r.Information, 20u);
    EXPECT_EQ(r.Out, std::vector<uint8_t>(20, 0)) << "no errors, nothing held, both rings empty";
    r = control(Ioctl::ConfigSize, {}, 4);
    EXPECT_EQ(r.Information, 4u);
    EXPECT_EQ(word(r.Out, 0), 0u);
    r = control(Ioctl::GetStats, {}, 24);
    EXPECT_EQ(r.Out, le32({100, 100, 0, 0, 0, 0}));
    ASSERT_EQ(control(Ioctl::ClearStats).Status, StatusSuccess);
    EXPECT_EQ(control(Ioctl::GetStats, {}, 24).Out, std::vector<uint8_t>(24, 0));
    r = control(Ioctl::GetProperties, {}, 64);
    EXPECT_EQ(r.Information, 64u);
    // Offsets 0, 2, 40 and 42 hold 16-bit fields, the others 32-bit words. Together with the loop
    // over the zero words, the checks cover all 64 bytes. Offsets 44 and 48 answer the transmit
    // and receive ring sizes set above.
    EXPECT_EQ(r.Out[0] | r.Out[1] << 8, 64);
    EXPECT_EQ(r.Out[2] | r.Out[3] << 8, 2);
    EXPECT_EQ(word(r.Out, 4), 1u);
    EXPECT_EQ(word(r.Out, 20), 0x10000000u);
    EXPECT_EQ(word(r.Out, 24), 1u);
    EXPECT_EQ(word(r.Out, 28), 0xFFu);
    EXPECT_EQ(word(r.Out, 32), 0x7Fu);
    EXPECT_EQ(word(r.Out, 36), 0x1007FFFFu);
    EXPECT_EQ(r.Out[40] | r.Out[41] << 8, 0x000F);
    EXPECT_EQ(r.Out[42] | r.Out[43] << 8, 0x1F07);
    EXPECT_EQ(word(r.Out, 44), 8192u);
    EXPECT_EQ(word(r.Out, 48), 16384u);
    for (size_t at : {8u, 12u, 16u, 52u, 56u, 60u})
        EXPECT_EQ(word(r.Out, at), 0u) << at;

    // Formats differ by request: time-outs print as signed decimal, so MAXULONG shows as -1, while
    // the flow limits are hex, so 8192 and 2048 show as 2000 and 800.
    const std::vector<std::string> lines = {
        "Kodt: IOCTL_SERIAL_GET_BAUD_RATE(3): 921600\n",
        "Kodt: IOCTL_SERIAL_GET_LINE_CONTROL(3): 1,3,5.\n",
        "Kodt: IOCTL_SERIAL_GET_TIMEOUTS(3): -1,-1,3000,7,8.\n",
        "Kodt: IOCTL_SERIAL_GET_CHARS(3): 04,00,00,0A,11,13.\n",
        "Kodt: IOCTL_SERIAL_GET_HANDFLOW(3): 1,40,2000,800.\n",
        "Kodt: IOCTL_SERIAL_GET_WAIT_MASK(3): 5.\n",
        "Kodt: IOCTL_SERIAL_GET_MODEMSTATUS(3): 20.\n",
        "Kodt: IOCTL_SERIAL_GET_MODEM_CONTROL(3): 21\n",
        "Kodt: IOCTL_SERIAL_GET_DTRRTS(3): 0.\n",
        "Kodt: IOCTL_SERIAL_GET_COMMSTATUS(3) 0:0 0\n",
        "Kodt: IOCTL_SERIAL_CONFIG_SIZE(3): 0\n",
        "Kodt: IOCTL_SERIAL_GET_STATS(3): 100,100\n",
        "Kodt: IOCTL_SERIAL_GET_PROPERTIES(3)\n",
    };
    for (const std::string &line : lines)
        EXPECT_EQ(traces.classOf(line), trace::Control) << line;
}

struct ErrorCase {
    const char *Name;
    uint32_t Code;
    std::vector<uint8_t> In;
    NtStatus Status;
};

TEST_F(RequestPath, InvalidSettingsFailAndChangeNothing)
{
    open(false);
    // Gives the escape character a known value, so the XON and XOFF cases have something to
    // collide with; the port's initial XON 0x11 and XOFF 0x13 serve the two reverse cases.
    ASSERT_EQ(control(Ioctl::LsrmstInsert, {0x7E}).Status, StatusSuccess);
    // The buffers have their full sizes, so the values are what gets refused. Some sit right at an
    // edge: 4097 is one above the initial receive ring of 4096, 0x2000 is the first bit above
    // 0x1FFF, and MaxUlong as XON limit reads as -1.
    const std::vector<ErrorCase> cases = {
        {"rate 0", Ioctl::SetBaudRate, le32({0}), StatusInvalidParameter},
        {"1.5 stop bits with 8 data bits", Ioctl::SetLineControl, {1, 0, 8}, StatusInvalidParameter},
        {"9 data bits", Ioctl::SetLineControl, {0, 0, 9}, StatusInvalidParameter},
        {"parity 5", Ioctl::SetLineControl, {0, 5, 8}, StatusInvalidParameter},
        {"read time-outs all MAXULONG", Ioctl::SetTimeouts, le32({MaxUlong, MaxUlong, MaxUlong, 0, 0}),
         StatusInvalidParameter},
        {"wait mask above 0x1FFF", Ioctl::SetWaitMask, le32({0x2000}), StatusInvalidParameter},
        {"purge nothing", Ioctl::Purge, le32({0}), StatusInvalidParameter},
        {"purge bit 0x10", Ioctl::Purge, le32({0x10}), StatusInvalidParameter},
        {"handshake bit 0x04", Ioctl::SetHandflow, le32({0x04, 0x40, 100, 100}), StatusInvalidParameter},
        {"flow replace bit 0x20", Ioctl::SetHandflow, le32({0x01, 0x20, 100, 100}), StatusInvalidParameter},
        {"DTR control 3", Ioctl::SetHandflow, le32({0x03, 0x40, 100, 100}), StatusInvalidParameter},
        {"negative XON limit", Ioctl::SetHandflow, le32({0x01, 0x40, MaxUlong, 100}), StatusInvalidParameter},
        {"XOFF limit above the ring", Ioctl::SetHandflow, le32({0x01, 0x40, 100, 4097}), StatusInvalidParameter},
        {"queue beyond the bound", Ioctl::SetQueueSize, le32({MaxRingSize + 1, 4096}), StatusInvalidParameter},
        {"XON character equal to the escape character", Ioctl::SetChars, {0, 0, 0, 0, 0x7E, 0x13},
         StatusInvalidParameter},
        {"XOFF character equal to the escape character", Ioctl::SetChars, {0, 0, 0, 0, 0x11, 0x7E},
         StatusInvalidParameter},
        {"escape character equal to XON", Ioctl::LsrmstInsert, {0x11}, StatusInvalidParameter},
        {"escape character equal to XOFF", Ioctl::LsrmstInsert, {0x13}, StatusInvalidParameter},
    };
    clearLog();
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.Name);
        traces.clear();
        EXPECT_EQ(control(c.Code, c.In).Status, c.Status);
        char failed[96];
        snprintf(failed, sizeof failed, "Kodt: IrpMjDeviceControl(%X) port 3 failed %X.\n", c.Code, c.Status);
        EXPECT_EQ(traces.classOf(failed), trace::Control);
    }
    EXPECT_EQ(vendorLog(), Log{});
    EXPECT_EQ(port().GetEscapeChar(), 0x7E);
    EXPECT_EQ(port().GetChars().XonChar, 0x11);
    EXPECT_EQ(port().GetHandFlow().ControlHandShake, 0x01u);
    EXPECT_EQ(port().GetTimeouts().ReadIntervalTimeout, MaxUlong);
    // A 0 leaves the escape character as it is.
    EXPECT_EQ(control(Ioctl::LsrmstInsert, {0}).Status, StatusSuccess);
    EXPECT_EQ(port().GetEscapeChar(), 0x7E);

    // The modem lines refuse while a handshake drives them.
    ASSERT_EQ(control(Ioctl::SetHandflow, le32({0x02, 0x80, 2048, 512})).Status, StatusSuccess);
    // Choosing the DTR and RTS handshakes sends requests of its own, so the log is cleared here to
    // show what the refused ones send.
    clearLog();
    EXPECT_EQ(control(Ioctl::SetDtr).Status, StatusInvalidParameter);
    EXPECT_EQ(control(Ioctl::ClrDtr).Status, StatusInvalidParameter);
    EXPECT_EQ(control(Ioctl::SetRts).Status, StatusInvalidParameter);
    EXPECT_EQ(control(Ioctl::ClrRts).Status, StatusInvalidParameter);
    // 0xC0 in the second word puts RTS under transmit toggle, so an RTS request stays refused
    // although DTR is no longer under a handshake.
    ASSERT_EQ(control(Ioctl::SetHandflow, le32({0x01, 0xC0, 2048, 512})).Status, StatusSuccess);
    EXPECT_EQ(control(Ioctl::SetRts).Status, StatusInvalidParameter) << "transmit toggle";
    EXPECT_EQ(vendorLog(), (Log{{2, 0}})) << "only the second handshake request reached the probe";
    // An error character in the data keeps the escape character out.
    ASSERT_EQ(control(Ioctl::SetHandflow, le32({0x01, 0x44, 2048, 512})).Status, StatusSuccess);
    // 0x20 differs from XON and XOFF, so the refusal comes from bit 0x04 of the second word, set
    // just above.
    EXPECT_EQ(control(Ioctl::LsrmstInsert, {0x20}).Status, StatusInvalidParameter);
}

TEST_F(RequestPath, AWaitAndAnImmediateCharacterCompleteLater)
{
    open(false);
    ASSERT_EQ(control(Ioctl::SetWaitMask, le32({ev::TxEmpty})).Status, StatusSuccess);
    // The port holds on to this request after the call returns, so the object must live until
    // completed() is true, and control() cannot be used for it.
    ControlRequest wait;
    wait.Code = Ioctl::WaitOnMask;
    wait.OutputLength = 4;
    ASSERT_EQ(port().IrpMjDeviceControl(wait), StatusPending);
    traces.clear();
    ControlRequest immediate;
    immediate.Code = Ioctl::ImmediateChar;
    immediate.Buffer = {'!'};
    immediate.InputLength = 1;
    ASSERT_EQ(port().IrpMjDeviceControl(immediate), StatusPending);
    ASSERT_TRUE(waitCompleted(immediate));
    EXPECT_EQ(immediate.status(), StatusSuccess);
    EXPECT_TRUE(function->WaitUntil([](SerialFunctionState &s) { return s.LineOutput == "!"; }, 60000));
    EXPECT_EQ(traces.classOf("Kodt: IOCTL_SERIAL_IMMEDIATE_CHAR(3) 21.\n"), trace::Control);
    IoRequest write;
    write.Buffer.assign(3, 'x');
    write.Length = 3;
    port().Write(write);
    ASSERT_TRUE(waitCompleted(wait));
    EXPECT_EQ(wait.status(), StatusSuccess);
    EXPECT_EQ(wait.information, 4u);
    EXPECT_EQ(word(wait.Buffer, 0), ev::TxEmpty);

    // A wait with a buffer too small never reaches the queue.
    ControlRequest small;
    small.Code = Ioctl::WaitOnMask;
    small.OutputLength = 2;
    EXPECT_EQ(port().IrpMjDeviceControl(small), StatusBufferTooSmall);
    EXPECT_TRUE(small.completed());
}

TEST(RequestPathWithoutDevice, AnImmediateCharacterThatWaitsCanBeCancelled)
{
    SerialPort port(7);  // never started: no write thread takes the character
    // Declared after port and so destroyed before it: both must be completed by the end of the
    // test, or the port would be left with a dangling request.
    ControlRequest first, second;
    for (ControlRequest *r : {&first, &second}) {
        r->Code = Ioctl::ImmediateChar;
        r->Buffer = {'a'};
        r->InputLength = 1;
        ASSERT_EQ(port.IrpMjDeviceControl(*r), StatusPending);
    }
    EXPECT_TRUE(first.completed()) << "a second character replaces the first";
    EXPECT_EQ(first.status(), StatusCancelled);
    EXPECT_FALSE(second.completed());
    second.cancel();
    ASSERT_TRUE(second.completed());
    EXPECT_EQ(second.status(), StatusCancelled);
    first.cancel();  // completed already: nothing happens
    port.Cleanup();
}

TEST_F(RequestPath, InternalRequestsSaveAndRestoreTheSettingsOtherDriversNeed)
{
    open(false);
    ASSERT_EQ(control(Ioctl::SetTimeouts, le32({20, 3, 400, 5, 6})).Status, StatusSuccess);
    // Like control(), but through the internal entry point and returning the whole buffer, so its
    // final size is checked as well. InputLength is taken from r.Buffer because in has been moved
    // from by then.
    auto internal = [&](uint32_t code, std::vector<uint8_t> in, uint32_t out) {
        ControlRequest r;
        r.Code = code;
        r.Buffer = std::move(in);
        r.InputLength = uint32_t(r.Buffer.size());
        r.OutputLength = out;
        const NtStatus status = port().IrpMjInternalDeviceControl(r);
        EXPECT_TRUE(r.completed());
        return std::make_tuple(status, r.information, r.Buffer);
    };
    traces.clear();
    auto [status, information, saved] = internal(Ioctl::InternalBasicSettings, {}, 44);
    EXPECT_EQ(status, StatusSuccess);
    EXPECT_EQ(information, 44u);
    // Eleven words: the five time-outs just set, the four handshake words with their initial
    // values, and two zeros, 44 bytes in all.
    std::vector<uint8_t> want = le32({20, 3, 400, 5, 6, 0x01, 0x40, 2048, 512, 0, 0});
    EXPECT_EQ(saved, want);
    EXPECT_EQ(traces.classOf("Kodt: IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS(3)\n"), trace::Control);
    // Reads now return at once: the time-outs are all 0, stored as they are.
    EXPECT_EQ(control(Ioctl::GetTimeouts, {}, 20).Out, std::vector<uint8_t>(20, 0));
    IoRequest read;
    read.Length = 10;
    // With nothing received, success with 0 bytes shows that three stored zeros mean an immediate
    // return; through SetTimeouts the same values would become an interval of 10.
    port().Read(read);
    ASSERT_TRUE(waitCompleted(read));
    EXPECT_EQ(read.status(), StatusSuccess);
    EXPECT_EQ(read.information, 0u);
    // Restored as saved, without the checks of a time-outs request.
    std::vector<uint8_t> maxed = le32({MaxUlong, MaxUlong, MaxUlong, 1, 2, 0, 0, 0, 0, 0, 0});
    // SetTimeouts refuses three read time-outs of MAXULONG, so reading them back proves the
    // restore path skips that check. The handshake words in this buffer are 0, yet the port keeps
    // its 0x01.
    EXPECT_EQ(std::get<0>(internal(Ioctl::InternalRestoreSettings, maxed, 0)), StatusSuccess);
    EXPECT_EQ(control(Ioctl::GetTimeouts, {}, 20).Out, le32({MaxUlong, MaxUlong, MaxUlong, 1, 2}));
    EXPECT_EQ(traces.classOf("Kodt: IOCTL_SERIAL_INTERNAL_RESTORE_SETTINGS(3)\n"), trace::Control);
    EXPECT_EQ(port().GetHandFlow().ControlHandShake, 0x01u) << "the handshake is not restored";

    EXPECT_EQ(std::get<0>(internal(Ioctl::InternalDoWaitWake, {}, 0)), StatusNotSupported);
    EXPECT_EQ(std::get<0>(internal(Ioctl::InternalCancelWaitWake, {}, 0)), StatusNotSupported);
    EXPECT_EQ(traces.classOf("Kodt: IOCTL_SERIAL_INTERNAL_DO_WAIT_WAKE(3)\n"), trace::Control);
    EXPECT_EQ(traces.classOf("Kodt: IOCTL_SERIAL_INTERNAL_CANCEL_WAIT_WAKE(3)\n"), trace::Control);
    // 1B0004 is also the number of SetBaudRate, as the unknown code below shows (1B0104 less
    // 0x100). The same number means different things at the two entry points, so internal and
    // normal codes must not share one dispatch.
    EXPECT_EQ(traces.classOf("Kodt: IrpMjInternalDeviceControl(1B0004) port 3 failed C00000BB.\n"), trace::Control);
    EXPECT_EQ(std::get<0>(internal(Ioctl::InternalRestoreSettings, std::vector<uint8_t>(43), 0)),
              StatusBufferTooSmall);
    EXPECT_EQ(std::get<0>(internal(Ioctl::InternalBasicSettings, {}, 40)), StatusBufferTooSmall);
    EXPECT_EQ(std::get<0>(internal(Ioctl::SetBaudRate + 0x100, {}, 0)), StatusInvalidDeviceRequest);
    EXPECT_EQ(traces.classOf("Kodt: IrpMjInternalDeviceControl: Unknown IoControlCode: 1B0104\n"), trace::Control);
}

TEST_F(RequestPath, FileRequestsAnswerAsAPortDoes)
{
    open(false);
    struct Case {
        const char *Name;
        NtStatus (SerialPort::*Request)(ControlRequest &);
        uint32_t Class, Out;
        NtStatus Status;
        uint64_t Information;
        const char *Trace;
    };
    const std::vector<Case> cases = {
        {"standard information", &SerialPort::IrpMjQueryInformation, fileinfo::Standard, 24, StatusSuccess, 24,
         "Kodt: IrpMjQueryInformation(3)\n"},
        {"position", &SerialPort::IrpMjQueryInformation, fileinfo::Position, 8, StatusSuccess, 8,
         "Kodt: IrpMjQueryInformation(3)\n"},
        {"position into 4 bytes", &SerialPort::IrpMjQueryInformation, fileinfo::Position, 4, StatusBufferTooSmall, 0,
         "Kodt: IrpMjQueryInformation(3)\n"},
        {"other class", &SerialPort::IrpMjQueryInformation, 4, 64, StatusInvalidParameter, 0,
         "Kodt: IrpMjQueryInformation(3)\n"},
        {"end of file", &SerialPort::IrpMjSetInformation, fileinfo::EndOfFile, 0, StatusSuccess, 0,
         "Kodt: IrpMjSetInformation(3)\n"},
        {"allocation", &SerialPort::IrpMjSetInformation, fileinfo::Allocation, 0, StatusSuccess, 0,
         "Kodt: IrpMjSetInformation(3)\n"},
        {"set another class", &SerialPort::IrpMjSetInformation, 4, 0, StatusInvalidParameter, 0,
         "Kodt: IrpMjSetInformation(3)\n"},
        {"flush", &SerialPort::IrpMjFlushBuffers, 0, 0, StatusInvalidDeviceRequest, 0, "Kodt: IrpMjFlushBuffers(3)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        traces.clear();
        ControlRequest r;
        r.Code = c.Class;
        // The 0x55 filler makes an answer of zeros visible: a handler that reported 24 bytes
        // without writing them would fail the comparison. The set requests have no output, so for
        // them it compares two empty buffers.
        r.Buffer.assign(c.Out, 0x55);
        r.OutputLength = c.Out;
        EXPECT_EQ((port().*c.Request)(r), c.Status);
        EXPECT_TRUE(r.completed());
        EXPECT_EQ(r.status(), c.Status);
        EXPECT_EQ(r.information, c.Information);
        if (c.Status == StatusSuccess) {
            EXPECT_EQ(r.Buffer, std::vector<uint8_t>(c.Out, 0));
        }
        // The entry line is expected for refused requests too, so it has to be written whatever
        // the checks decide.
        EXPECT_EQ(traces.classOf(c.Trace), trace::Control);
    }
}

// Lines go to stderr only for the classes in the log mask.
TEST_F(RequestPath, TheLogMaskChoosesTheClassesWritten)
{
    open(false);
    // The read thread has seen the probe's status; nothing of it changes from here on.
    ASSERT_TRUE(traces.waitFor("Kodt: SerialRx(3) line=", 60000));
    // Empties the stream before descriptor 2 is switched, so earlier text does not end up in the
    // file.
    fflush(stderr);
    char path[] = "/tmp/usbser-trace-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    // The open descriptor keeps the file usable; removing the name now means nothing is left
    // behind even if the test stops early.
    unlink(path);
    const int saved = dup(2);
    // From here until descriptor 2 is restored no ASSERT may be used: it would return and leave
    // stderr pointing at the file.
    dup2(file, 2);
    // SetDtr writes a Control line and a Vendor line, and this mask lets the second through.
    // GetBaudRate has a Control line alone, so it adds nothing.
    setLogMask(trace::Vendor);
    control(Ioctl::SetDtr);
    control(Ioctl::GetBaudRate, {}, 4);
    // Now the request lines of SetRts and SetTimeouts pass and their Vendor lines do not.
    setLogMask(trace::Control);
    control(Ioctl::SetRts);
    control(Ioctl::SetTimeouts, le32({0, 0, 0, 0, 0}));
    setLogMask(0);
    control(Ioctl::SetBreakOn);
    // Flushed before the switch back, or text still in the stream would go to the real stderr.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string written(4096, '\0');
    // pread starts at offset 0 whatever position the writes have left. A failure gives -1, which
    // the max turns into an empty string, so the comparison reports it instead of a huge resize.
    written.resize(size_t(std::max<ssize_t>(pread(file, written.data(), written.size(), 0), 0)));
    close(file);
    EXPECT_EQ(written, "Kodt: SerialDtrControl(3) 0x0.\n"
                       "Kodt: IOCTL_SERIAL_SET_RTS(3)\n"
                       "Kodt: IOCTL_SERIAL_SET_TIMEOUTS(3): 0,0,0,0,0.\n");
}

}  // namespace
}  // namespace usbser
