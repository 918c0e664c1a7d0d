// The port's request path: the serial control requests as they arrive with a code and a
// shared buffer, checked for the buffer sizes each needs, answered or passed to the control
// operations of SerialPort, traced and completed; the internal requests; the file requests.
#include "SerialPort.h"

#include "Trace.h"

#include <algorithm>

namespace usbser {

namespace {

// Reads four bytes, lowest first: 00 C2 01 00 gives 0x0001C200, which is 115200. Each byte is
// widened to uint32_t before its shift, because a plain uint8_t becomes a signed int and a byte of
// 0x80 or more shifted by 24 would not fit in it. Nothing here checks that at + 4 lies within the
// vector; the size checks of the control paths have to come first.
uint32_t getLe32(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Writes the lowest byte first, whatever the machine's own byte order: 0x10000000 is stored as 00
// 00 00 10. It overwrites in place and never grows the vector, so the four bytes must already
// exist.
void putLe32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (size_t i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// The 16-bit counterpart, for the short fields of the properties answer: 0x1F07 is stored as 07
// 1F.
void putLe16(std::vector<uint8_t> &b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// The braces fill SerialTimeouts in the order its members are declared, so that order, the offsets
// here and those in putTimeouts must change together. It reads 20 bytes from at.
SerialTimeouts timeoutsAt(const std::vector<uint8_t> &b, size_t at)
{
    return {getLe32(b, at), getLe32(b, at + 4), getLe32(b, at + 8), getLe32(b, at + 12), getLe32(b, at + 16)};
}

void putTimeouts(std::vector<uint8_t> &b, size_t at, const SerialTimeouts &t)
{
    putLe32(b, at, t.ReadIntervalTimeout);
    putLe32(b, at + 4, t.ReadTotalTimeoutMultiplier);
    putLe32(b, at + 8, t.ReadTotalTimeoutConstant);
    putLe32(b, at + 12, t.WriteTotalTimeoutMultiplier);
    putLe32(b, at + 16, t.WriteTotalTimeoutConstant);
}

// The two limits are signed and travel as their bit patterns, so a negative limit survives the
// round trip through the int32_t casts of the SetHandflow case. The default XonLimit of 2048 goes
// out as 00 08 00 00.
void putHandFlow(std::vector<uint8_t> &b, size_t at, const SerialHandFlow &h)
{
    putLe32(b, at, h.ControlHandShake);
    putLe32(b, at + 4, h.FlowReplace);
    putLe32(b, at + 8, uint32_t(h.XonLimit));
    putLe32(b, at + 12, uint32_t(h.XoffLimit));
}

// The input and output sizes of each request (0: none); a code not listed is unknown.
struct RequestSizes {
    uint32_t Code, In, Out;
};
// The sizes are minimums in bytes: a longer buffer is accepted, a shorter one refused. The cases
// of deviceControl index the buffer on the strength of these rows alone, so a case that reads or
// writes further needs its row raised as well. GetCommConfig and SetCommConfig have no row and are
// therefore refused as unknown.
constexpr RequestSizes kSizes[] = {
    {Ioctl::SetBaudRate, 4, 0},     {Ioctl::GetBaudRate, 0, 4},      {Ioctl::SetQueueSize, 8, 0},
    {Ioctl::SetLineControl, 3, 0},  {Ioctl::GetLineControl, 0, 3},   {Ioctl::SetBreakOn, 0, 0},
    {Ioctl::SetBreakOff, 0, 0},     {Ioctl::ImmediateChar, 1, 0},    {Ioctl::SetTimeouts, 20, 0},
    {Ioctl::GetTimeouts, 0, 20},    {Ioctl::SetDtr, 0, 0},           {Ioctl::ClrDtr, 0, 0},
    {Ioctl::SetRts, 0, 0},          {Ioctl::ClrRts, 0, 0},           {Ioctl::SetModemControl, 4, 0},
    {Ioctl::GetModemControl, 0, 4}, {Ioctl::ResetDevice, 0, 0},      {Ioctl::SetXon, 0, 0},
    {Ioctl::SetXoff, 0, 0},         {Ioctl::SetFifoControl, 4, 0},   {Ioctl::GetWaitMask, 0, 4},
    {Ioctl::SetWaitMask, 4, 0},     {Ioctl::WaitOnMask, 0, 4},       {Ioctl::Purge, 4, 0},
    {Ioctl::GetChars, 0, 6},        {Ioctl::SetChars, 6, 0},         {Ioctl::GetHandflow, 0, 16},
    {Ioctl::SetHandflow, 16, 0},    {Ioctl::GetModemStatus, 0, 4},   {Ioctl::GetCommStatus, 0, 20},
    {Ioctl::GetDtrRts, 0, 4},       {Ioctl::GetProperties, 0, 64},   {Ioctl::LsrmstInsert, 1, 0},
    {Ioctl::ConfigSize, 0, 4},      {Ioctl::GetStats, 0, 24},        {Ioctl::ClearStats, 0, 0},
    {Ioctl::XoffCounter, 0, 0},
};

// A separate table is needed because the internal codes reuse the numbers of the public ones:
// InternalBasicSettings and SetLineControl are both code(3), which is 0x1B000C. Only the path a
// request came in on tells them apart.
constexpr RequestSizes kInternalSizes[] = {
    {Ioctl::InternalBasicSettings, 0, 44},
    {Ioctl::InternalRestoreSettings, 44, 0},
    {Ioctl::InternalDoWaitWake, 0, 0},
    {Ioctl::InternalCancelWaitWake, 0, 0},
};

// Taking the table by reference lets N follow from its length, so rows can be added without a
// count to maintain. The pointer returned refers to a constant table and stays valid; nullptr
// means the code has no row.
template <size_t N>
const RequestSizes *findSizes(const RequestSizes (&table)[N], uint32_t code)
{
    const auto it = std::find_if(std::begin(table), std::end(table), [&](const RequestSizes &r) { return r.Code == code; });
    return it == std::end(table) ? nullptr : it;
}

// The system buffer holds the larger of input and output; the answer starts zeroed.
void prepare(ControlRequest &request)
{
    // Reset first, so that a request that fails later reports no answer bytes.
    request.information = 0;
    // The resize can only grow the buffer, which also guarantees that InputLength is not past its
    // end in the fill below. With 4 bytes of input and room for 20 of output, a 4-byte buffer
    // becomes 20 bytes and bytes 4 to 19 are zeroed.
    request.Buffer.resize(std::max<size_t>({request.Buffer.size(), request.InputLength, request.OutputLength}));
    std::fill(request.Buffer.begin() + request.InputLength, request.Buffer.end(), 0);
}

}  // namespace

// Wraps deviceControl, which only decides the status, with the preparation of the buffer and the
// completion of the request. Once the status is StatusPending the request is not touched again
// here, since it may be completed elsewhere at any time; that is why the status is tested before
// completed().
NtStatus SerialPort::IrpMjDeviceControl(ControlRequest &request)
{
    prepare(request);
    const NtStatus status = deviceControl(request);
    if (status != StatusSuccess && status != StatusPending)
        Trace(trace::Control, "Kodt: IrpMjDeviceControl(%X) port %u failed %X.\n", request.Code, PortNumber(), status);
    // A wait or an immediate character belongs to its queue or to the write thread; one
    // that ended at once (cancelled already) is complete.
    if (status != StatusPending && !request.completed())
        request.complete(status);
    return status;
}

// Looks the code up, checks both lengths, then runs the case for it. Set requests decode the
// buffer and return the status of the control operation; queries encode the answer and set
// information. It does not complete the request itself, though WaitOnMask and ImmediateChar may
// keep it or finish it.
NtStatus SerialPort::deviceControl(ControlRequest &request)
{
    const uint32_t port = PortNumber();
    const RequestSizes *sizes = findSizes(kSizes, request.Code);
    if (!sizes) {
        Trace(trace::Control, "Kodt: IrpMjDeviceControl: Unknown IoControlCode: %X\n", request.Code);
        return StatusInvalidDeviceRequest;
    }
    // This one check covers every case below. A GetTimeouts request with room for 16 bytes stops
    // here because its row asks for 20, and information stays 0.
    if (request.InputLength < sizes->In || request.OutputLength < sizes->Out)
        return StatusBufferTooSmall;
    std::vector<uint8_t> &b = request.Buffer;
    // A query answers its listed size.
    auto answer = [&](uint32_t length) {
        // Set only when a query succeeds. The length passed should equal the Out size in the
        // request's row, which is what the caller was checked to have room for.
        request.information = length;
        return StatusSuccess;
    };
    switch (request.Code) {
    case Ioctl::SetBaudRate:
        return SetBaudRate(getLe32(b, 0));
    case Ioctl::GetBaudRate:
        putLe32(b, 0, GetBaudRate());
        Trace(trace::Control, "Kodt: IOCTL_SERIAL_GET_BAUD_RATE(%u): %u\n", port, GetBaudRate());
        return answer(4);
    case Ioctl::SetQueueSize:
        return SetQueueSize(getLe32(b, 0), getLe32(b, 4));
    case Ioctl::SetLineControl:
        return SetLineControl({b[0], b[1], b[2]});
    case Ioctl::GetLineControl: {
        const LineControl line = GetLineControl();
        b[0] = line.StopBits;
        b[1] = line.Parity;
        b[2] = line.WordLength;
        Trace(trace::Control, "Kodt: IOCTL_SERIAL_GET_LINE_CONTROL(%u): %X,%X,%X.\n", port, line.StopBits, line.Parity,
              line.WordLength);
        return answer(3);
    }
    case Ioctl::SetBreakOn:
    case Ioctl::SetBreakOff:
        return SetBreak(request.Code == Ioctl::SetBreakOn);
    case Ioctl::ImmediateChar:
        // The request goes along with the character because it may stay pending until the
        // character has been dealt with.
        return ImmediateChar(request, b[0]);
    case Ioctl::SetTimeouts: {
        const SerialTimeouts t = timeoutsAt(b, 0);
        // The casts to int make a timeout of MaxUlong show as -1 in the trace; the value passed on
        // is unchanged.
        Trace(trace::Control, "Kodt: IOCTL_SERIAL_SET_TIMEOUTS(%u): %d,%d,%d,%d,%d.\n", port, int(t.ReadIntervalTimeout),
              int(t.ReadTotalTimeoutMultiplier), int(t.ReadTotalTimeoutConstant), int(t.WriteTotalTimeoutMultiplier),
              int(t.WriteTotalTimeoutConstant));
        return SetTimeouts(t);
    }
    case Ioctl::GetTimeouts: {
        const SerialTimeouts t = GetTimeouts();
        putTimeouts(b, 0, t);
        Trace(trace::Control, "Kodt: IOCTL_SERIAL_GET_TIMEOUTS(%u): %d,%d,%d,%d,%d.\n", port, int(t.ReadIntervalTimeout),
              int(t.ReadTotalTimeoutMultiplier), int(t.ReadTotalTimeoutConstant), int(t.WriteTotalTimeoutMultiplier),
              int(t.WriteTotalTimeoutConstant));
        return answer(20);
    }
    case Ioctl::SetDtr:
    case Ioctl::ClrDtr:
        return SetDtr(request.Code == Ioctl::SetDtr);
    case Ioctl::SetRts:
    case Ioctl::ClrRts:
        return SetRts(request.Code == Ioctl::SetRts);
    case Ioctl::SetModemControl:
        return SetModemControl(getLe32(b, 0));
    case Ioctl::GetModemControl: {
        const uint32_t value = GetModemControl();
        putLe32(b, 0, value);
        Trace(trace::Control, "Kodt: IOCTL_SERIAL_GET_MODEM_CONTROL(%u): %X\n", port, value);
        return answer(4);
    }
    case Ioctl::ResetDevice:
        return ResetDevice();
    case Ioctl::SetXon:
        Trace(trace::Control, "Kodt: IOCTL_SERIAL_SET_XON(%u)\n", port);
        return StatusSuccess;
    case Ioctl::SetXoff:
        Trace(trace::Control, "Kodt: IOCTL_SERIAL_SET_XOFF(%u)\n", port);
        return StatusSuccess;
    case Ioctl::SetFifoControl:
        // The four input bytes are read for the trace only; fifoRx_ and fifoTx_ keep their values.
        Trace(trace::Control, "Kodt: IOCTL_SERIAL_SET_FIFO_CONTROL(%u): %X\n", port, getLe32(b, 0));
        return StatusSuccess;
    case Ioctl::GetWaitMask: {
        const uint32_t mask = GetWaitMask();
        putLe32(b, 0, mask);
        Trace(trace::Control, "Kodt: IOCTL_SERIAL_GET_WAIT_MASK(%u): %X.\n", port, mask);
        return answer(4);
    }
    case Ioctl::SetWaitMask:
        return SetWaitMask(getLe32(b, 0));
    case Ioctl::WaitOnMask:
        // Gets the whole request, as it may outlive this call. The room for its 4-byte answer has
        // already been checked above.
        return WaitOnMask(request);
    case Ioctl::Purge:
        return Purge(getLe32(b, 0));
    case Ioctl::GetChars: {
        const SerialChars c = GetChars();
        const uint8_t bytes[6] = {c.EofChar, c.ErrorChar, c.BreakChar, c.EventChar, c.XonChar, c.XoffChar};
        std::copy(bytes, bytes + 6, b.begin());
        Trace(trace::Control, "Kodt: IOCTL_SERIAL_GET_CHARS(%u): %02X,%02X,%02X,%02X,%02X,%02X.\n", port, c.EofChar,
              c.ErrorChar, c.BreakChar, c.EventChar, c.XonChar, c.XoffChar);
        return answer(6);
    }
    case Ioctl::SetChars:
        // Filled in the declared order of SerialChars, which has to match the byte order GetChars
        // writes. All six members are uint8_t, so swapping two of them would still compile and
        // silently exchange characters.
        return SetChars({b[0], b[1], b[2], b[3], b[4], b[5]});
    case Ioctl::GetHandflow: {
        const SerialHandFlow h = GetHandFlow();
        putHandFlow(b, 0, h);
        Trace(trace::Control, "Kodt: IOCTL_SERIAL_GET_HANDFLOW(%u): %X,%X,%X,%X.\n", port, h.ControlHandShake,
              h.FlowReplace, unsigned(h.XonLimit), unsigned(h.XoffLimit));
        return answer(16);
    }
    case Ioctl::SetHandflow:
        // The casts are required: inside braces, turning a uint32_t into an int32_t is a narrowing
        // conversion and does not compile.
        return SetHandFlow({getLe32(b, 0), getLe32(b, 4), int32_t(getLe32(b, 8)), int32_t(getLe32(b, 12))});
    case Ioctl::GetModemStatus: {
        const uint32_t status = GetModemStatus();
        putLe32(b, 0, status);
        Trace(trace::Control, "Kodt: IOCTL_SERIAL_GET_MODEMSTATUS(%u): %X.\n", port, status);
        return answer(4);
    }
    case Ioctl::GetCommStatus: {
        const SerialStatus s = GetCommStatus();
        putLe32(b, 0, s.Errors);
        putLe32(b, 4, s.HoldReasons);
        putLe32(b, 8, s.AmountInInQueue);
        putLe32(b, 12, s.AmountInOutQueue);
        // Two one-byte flags follow the four 32-bit fields, at offsets 16 and 17; the length
        // reported is 20.
        b[16] = 0;  // EofReceived
        b[17] = 0;  // WaitForImmediate
        Trace(trace::Control, "Kodt: IOCTL_SERIAL_GET_COMMSTATUS(%u) %u:%u %X\n", port, s.AmountInInQueue,
              s.AmountInOutQueue, s.Errors);
        return answer(20);
    }
    case Ioctl::GetDtrRts: {
        const uint32_t value = GetDtrRts();
        putLe32(b, 0, value);
        Trace(trace::Control, "Kodt: IOCTL_SERIAL_GET_DTRRTS(%u): %X.\n", port, value);
        return answer(4);
    }
    case Ioctl::GetProperties: {
        uint32_t txSize = 0, rxSize = 0;
        {
            // The lock is held just long enough to copy the two sizes, so that both come from the
            // same moment; building the answer and tracing happen after it is released. A ring
            // that does not exist is reported as size 0.
            Locked lock(lock_);
            txSize = txRing_ ? txRing_->Size : 0;
            rxSize = rxRing_ ? rxRing_->Size : 0;
        }
        putLe16(b, 0, 64);          // PacketLength
        putLe16(b, 2, 2);           // PacketVersion
        putLe32(b, 4, 1);           // ServiceMask: serial communication
        putLe32(b, 20, 0x10000000); // MaxBaud: any rate the user gives
        putLe32(b, 24, 1);          // ProvSubType
        putLe32(b, 28, 0xFF);       // ProvCapabilities
        putLe32(b, 32, 0x7F);       // SettableParams
        putLe32(b, 36, 0x1007FFFF); // SettableBaud
        putLe16(b, 40, 0x000F);     // SettableData
        putLe16(b, 42, 0x1F07);     // SettableStopParity
        // This is the ring's Size, one more than the bytes it can hold: a ring of 4096 reports
        // 4096 and stores at most 4095.
        putLe32(b, 44, txSize);     // CurrentTxQueue
        putLe32(b, 48, rxSize);     // CurrentRxQueue
        Trace(trace::Control, "Kodt: IOCTL_SERIAL_GET_PROPERTIES(%u)\n", port);
        return answer(64);
    }
    case Ioctl::LsrmstInsert:
        return SetEscapeChar(b[0]);
    case Ioctl::ConfigSize:
        putLe32(b, 0, 0);
        Trace(trace::Control, "Kodt: IOCTL_SERIAL_CONFIG_SIZE(%u): %X\n", port, 0u);
        return answer(4);
    case Ioctl::GetStats: {
        const auto [received, transmitted] = GetStats();
        putLe32(b, 0, received);
        putLe32(b, 4, transmitted);
        // Cleared explicitly, because prepare zeroes only what lies past the input, and a caller
        // may have passed more than 8 bytes of it. Two counts and four error counts of 4 bytes
        // each make the 24.
        std::fill(b.begin() + 8, b.begin() + 24, 0);  // the four error counts
        Trace(trace::Control, "Kodt: IOCTL_SERIAL_GET_STATS(%u): %u,%u\n", port, received, transmitted);
        return answer(24);
    }
    case Ioctl::ClearStats:
        Trace(trace::Control, "Kodt: IOCTL_SERIAL_CLEAR_STATS(%u)\n", port);
        ClearStats();
        return StatusSuccess;
    case Ioctl::XoffCounter:
        // Having a row in kSizes brings the request here for its own trace line; the status is the
        // same as for an unknown code.
        Trace(trace::Control, "Kodt: IOCTL_SERIAL_XOFF_COUNTER(%u): Not supported.\n", port);
        return StatusInvalidDeviceRequest;
    }
    // Each row of kSizes has a case above, so this is reached only if a row is added without one.
    return StatusInvalidDeviceRequest;
}

// Completes the request unconditionally, unlike the public path. A new internal request that
// returned StatusPending would be completed too early here.
NtStatus SerialPort::IrpMjInternalDeviceControl(ControlRequest &request)
{
    prepare(request);
    const NtStatus status = internalDeviceControl(request);
    if (status != StatusSuccess)
        Trace(trace::Control, "Kodt: IrpMjInternalDeviceControl(%X) port %u failed %X.\n", request.Code, PortNumber(),
              status);
    // The port lock is already released at this point, as it is scoped to the cases of
    // internalDeviceControl.
    request.complete(status);
    return status;
}

NtStatus SerialPort::internalDeviceControl(ControlRequest &request)
{
    const uint32_t port = PortNumber();
    const RequestSizes *sizes = findSizes(kInternalSizes, request.Code);
    if (!sizes) {
        Trace(trace::Control, "Kodt: IrpMjInternalDeviceControl: Unknown IoControlCode: %X\n", request.Code);
        return StatusInvalidDeviceRequest;
    }
    // Other drivers' buffers are checked as an application's are.
    if (request.InputLength < sizes->In || request.OutputLength < sizes->Out)
        return StatusBufferTooSmall;
    std::vector<uint8_t> &b = request.Buffer;
    switch (request.Code) {
    case Ioctl::InternalBasicSettings: {
        Trace(trace::Control, "Kodt: IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS(%u)\n", port);
        // Held over both the copy and the reset, so that no other holder of the lock can change
        // the timeouts in between and have its change lost.
        Locked lock(lock_);
        // The record is laid out as 20 bytes of timeouts, 16 of handshake settings and two 4-byte
        // fifo values, at offsets 0, 20, 36 and 40: 44 in all, the size in kInternalSizes.
        putTimeouts(b, 0, timeouts_);
        putHandFlow(b, 20, handFlow_);
        putLe32(b, 36, fifoRx_);
        putLe32(b, 40, fifoTx_);
        request.information = 44;
        // Stored directly: reads now return at once, until the settings are restored.
        timeouts_ = SerialTimeouts{};
        fifoRx_ = 0;
        fifoTx_ = 0;
        return StatusSuccess;
    }
    case Ioctl::InternalRestoreSettings: {
        Trace(trace::Control, "Kodt: IOCTL_SERIAL_INTERNAL_RESTORE_SETTINGS(%u)\n", port);
        Locked lock(lock_);
        // Expects the record InternalBasicSettings filled in, with the timeouts first. Saving only
        // reports handFlow_ and does not change it, so it is not read back.
        timeouts_ = timeoutsAt(b, 0);  // as saved, without the checks of a timeouts request
        fifoRx_ = 0;
        fifoTx_ = 0;
        return StatusSuccess;
    }
    case Ioctl::InternalDoWaitWake:
        Trace(trace::Control, "Kodt: IOCTL_SERIAL_INTERNAL_DO_WAIT_WAKE(%u)\n", port);
        // The two wake requests have rows in the table so that they get this status rather than
        // the one for an unknown code.
        return StatusNotSupported;
    case Ioctl::InternalCancelWaitWake:
        Trace(trace::Control, "Kodt: IOCTL_SERIAL_INTERNAL_CANCEL_WAIT_WAKE(%u)\n", port);
        return StatusNotSupported;
    }
    return StatusInvalidDeviceRequest;
}

NtStatus SerialPort::IrpMjQueryInformation(ControlRequest &request)
{
    prepare(request);
    Trace(trace::Control, "Kodt: IrpMjQueryInformation(%u)\n", PortNumber());
    // The standard record (sizes, links, flags) and the position: all zero for a port.
    const uint32_t length = request.Code == fileinfo::Standard ? 24 : request.Code == fileinfo::Position ? 8 : 0;
    // Stands for an information class that is neither of the two known ones, for which length is
    // 0.
    NtStatus status = StatusInvalidParameter;
    if (length != 0) {
        // A standard query with room for 16 bytes fails, since it needs 24. Only information is
        // set on success; no field is written, the zeros being those prepare put after the input.
        status = request.OutputLength < length ? StatusBufferTooSmall : StatusSuccess;
        if (status == StatusSuccess)
            request.information = length;
    }
    request.complete(status);
    return status;
}

NtStatus SerialPort::IrpMjSetInformation(ControlRequest &request)
{
    prepare(request);
    Trace(trace::Control, "Kodt: IrpMjSetInformation(%u)\n", PortNumber());
    // The class alone decides the result; neither the input bytes nor their length are looked at.
    const bool known = request.Code == fileinfo::EndOfFile || request.Code == fileinfo::Allocation;
    const NtStatus status = known ? StatusSuccess : StatusInvalidParameter;  // accepted without effect
    request.complete(status);
    return status;
}

NtStatus SerialPort::IrpMjFlushBuffers(ControlRequest &request)
{
    prepare(request);
    Trace(trace::Control, "Kodt: IrpMjFlushBuffers(%u)\n", PortNumber());
    // A flush is always refused, and at once: it does not wait for the transmit ring to empty.
    request.complete(StatusInvalidDeviceRequest);
    return StatusInvalidDeviceRequest;
}

}  // namespace usbser
