// One port of the driver: the two byte rings between the application's requests and the
// probe's bulk pipes, the read and write worker threads, the three request queues, the
// serial control requests, and open, cleanup and close.
#pragma once

#include "IrpQueue.h"
#include "KernelStandIn.h"
#include "SerialControl.h"
#include "UsbTransferCore.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace usbser {

// Size data bytes; it holds at most Size - 1 of them.
struct ByteRing {
    explicit ByteRing(uint32_t size) : Size(size), Data(size) {}
    uint32_t Size;
    uint32_t Total = 0;  // bytes offered since made or since the statistics were cleared
    uint32_t Head = 0;
    uint32_t Tail = 0;
    std::vector<uint8_t> Data;
    uint32_t held() const { return Head >= Tail ? Head - Tail : Head - Tail + Size; }
};

// Stores bytes until the ring is full; returns how many were not stored. eventChar: on entry
// the character to count (0 none), on return how many stored bytes equalled it.
uint32_t RingPut(ByteRing &ring, const uint8_t *bytes, uint32_t count, uint8_t &eventChar);
void RingMove(ByteRing &to, ByteRing &from);

// The largest ring a queue-size request may ask for.
constexpr uint32_t MaxRingSize = 16u << 20;

namespace ev {
constexpr uint32_t RxChar = 0x0001, RxFlag = 0x0002, TxEmpty = 0x0004, Cts = 0x0008, Dsr = 0x0010,
                   Rlsd = 0x0020;
}

struct SerialChars {
    uint8_t EofChar = 0, ErrorChar = 0, BreakChar = 0, EventChar = 0, XonChar = 0x11, XoffChar = 0x13;
};
struct SerialHandFlow {
    uint32_t ControlHandShake = 0x01;
    uint32_t FlowReplace = 0x40;
    int32_t XonLimit = 2048;
    int32_t XoffLimit = 512;
};
struct SerialTimeouts {
    uint32_t ReadIntervalTimeout = 0, ReadTotalTimeoutMultiplier = 0, ReadTotalTimeoutConstant = 0,
             WriteTotalTimeoutMultiplier = 0, WriteTotalTimeoutConstant = 0;
};
struct SerialStatus {
    uint32_t Errors = 0, HoldReasons = 0, AmountInInQueue = 0, AmountInOutQueue = 0;
};

constexpr uint32_t MaxUlong = 0xFFFFFFFF;

// A read, write, wait-on-mask or immediate-character request with its buffer.
class IoRequest : public Irp {
public:
    using Irp::Irp;
    std::vector<uint8_t> Buffer;  // write: the bytes; read: room for Length bytes
    uint32_t Length = 0;
    uint32_t MaskResult = 0;      // the events a wait-on-mask request reports
};

// The serial control requests' codes (device type 0x1B, buffered): the device's request path
// takes them as they are; the internal ones come on the internal request path.
namespace Ioctl {
constexpr uint32_t code(uint32_t function) { return 0x1B0000u | function << 2; }
constexpr uint32_t SetBaudRate = code(1), SetQueueSize = code(2), SetLineControl = code(3), SetBreakOn = code(4),
                   SetBreakOff = code(5), ImmediateChar = code(6), SetTimeouts = code(7), GetTimeouts = code(8),
                   SetDtr = code(9), ClrDtr = code(10), ResetDevice = code(11), SetRts = code(12), ClrRts = code(13),
                   SetXoff = code(14), SetXon = code(15), GetWaitMask = code(16), SetWaitMask = code(17),
                   WaitOnMask = code(18), Purge = code(19), GetBaudRate = code(20), GetLineControl = code(21),
                   GetChars = code(22), SetChars = code(23), GetHandflow = code(24), SetHandflow = code(25),
                   GetModemStatus = code(26), GetCommStatus = code(27), XoffCounter = code(28),
                   GetProperties = code(29), GetDtrRts = code(30), LsrmstInsert = code(31), ConfigSize = code(32),
                   GetCommConfig = code(33), SetCommConfig = code(34), GetStats = code(35), ClearStats = code(36),
                   GetModemControl = code(37), SetModemControl = code(38), SetFifoControl = code(39);
// Internal requests.
constexpr uint32_t InternalDoWaitWake = code(1), InternalCancelWaitWake = code(2), InternalBasicSettings = code(3),
                   InternalRestoreSettings = code(4);
}  // namespace Ioctl

// The information classes the port's file requests know.
namespace fileinfo {
constexpr uint32_t Allocation = 19, EndOfFile = 20, Standard = 5, Position = 14;
}

// A request on the device's request path: its control code (for the file requests, the
// information class) and the system buffer that input and output share. On entry Buffer
// holds InputLength bytes of input; OutputLength is the room for the answer, whose length
// comes back in information. The control path checks both lengths against what the request
// needs before it touches the buffer.
class ControlRequest : public IoRequest {
public:
    using IoRequest::IoRequest;
    uint32_t Code = 0;
    uint32_t InputLength = 0;
    uint32_t OutputLength = 0;
};

class SerialPort {
public:
    explicit SerialPort(uint32_t portNumber);
    ~SerialPort();
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    UsbTransferCore Usb;
    SerialSettings Settings;

    // Device start and stop: the USB configuration (the port's names are its owner's work).
    NtStatus StartUsb();
    void StopUsb(bool mayTouchHardware);

    // Open, cleanup and close.
    NtStatus Create();
    void Cleanup();
    void Close();

    // Reads and writes: complete at once or later through the request's completion.
    NtStatus Read(IoRequest &request);
    NtStatus Write(IoRequest &request);
    NtStatus WaitOnMask(IoRequest &request);
    NtStatus ImmediateChar(IoRequest &request, uint8_t character);

    // The request path: every serial control request, answered from and into the request's
    // buffer with the size checks, traces and status of each; the request is completed here,
    // except a wait on the mask and an immediate character, which return StatusPending and
    // complete later. The internal requests other drivers send, and the file requests
    // (query and set information with the class in Code, flush).
    NtStatus IrpMjDeviceControl(ControlRequest &request);
    NtStatus IrpMjInternalDeviceControl(ControlRequest &request);
    NtStatus IrpMjQueryInformation(ControlRequest &request);
    NtStatus IrpMjSetInformation(ControlRequest &request);
    NtStatus IrpMjFlushBuffers(ControlRequest &request);

    // The control requests.
    NtStatus SetBaudRate(uint32_t rate);
    uint32_t GetBaudRate() const { return Settings.BaudRate; }
    NtStatus SetLineControl(const LineControl &line);
    LineControl GetLineControl() const { return Settings.GetLineControl(); }
    NtStatus SetBreak(bool on);
    NtStatus SetDtr(bool on);
    NtStatus SetRts(bool on);
    NtStatus SetModemControl(uint32_t value);
    uint32_t GetModemControl();
    uint32_t GetModemStatus();
    uint32_t GetDtrRts();
    NtStatus SetTimeouts(const SerialTimeouts &timeouts);
    SerialTimeouts GetTimeouts();
    NtStatus SetWaitMask(uint32_t mask);
    uint32_t GetWaitMask();
    NtStatus Purge(uint32_t mask);
    NtStatus SetQueueSize(uint32_t inSize, uint32_t outSize);
    NtStatus SetHandFlow(const SerialHandFlow &handFlow);
    SerialHandFlow GetHandFlow();
    NtStatus SetChars(const SerialChars &chars);
    SerialChars GetChars();
    // The escape character for line and modem status in the data (0 leaves it unchanged).
    NtStatus SetEscapeChar(uint8_t character);
    uint8_t GetEscapeChar();
    NtStatus ResetDevice();
    SerialStatus GetCommStatus();
    std::pair<uint32_t, uint32_t> GetStats();  // received, transmitted
    void ClearStats();

    // Bytes the write thread took from the transmit ring but the probe did not accept.
    uint64_t LostTransmitBytes() const { return lostTransmit_; }
    uint32_t PortNumber() const { return Usb.PortNumber; }

    // Received data, as the read thread stores it (also used by tests of the rings).
    void WriteBuffer(const uint8_t *bytes, uint32_t count);
    NtStatus AllocateBuffers(uint32_t rxSize, uint32_t txSize);

private:
    // The port lock: held, this thread counts as raised, so that nothing that waits (a
    // vendor request, a queue pass) can run under it.
    class Locked {
    public:
        explicit Locked(std::mutex &mutex) : lock_(mutex) {}

    private:
        std::lock_guard<std::mutex> lock_;
        IrqlRaise raised_;
    };

    void RdThread(PipeWorker &worker);
    void WrThread(PipeWorker &worker);
    NtStatus RdQueueProcessIrp(Irp &irp, uint32_t &timeoutMs);
    NtStatus WrQueueProcessIrp(Irp &irp, uint32_t &timeoutMs);
    NtStatus MaskQueueProcessIrp(Irp &irp, uint32_t &timeoutMs);
    NtStatus queueRequest(IrpQueue &queue, IoRequest &request);
    NtStatus deviceControl(ControlRequest &request);
    NtStatus internalDeviceControl(ControlRequest &request);
    void recomputeTxHolding();
    void followHandshakeLines();
    void kickWriter();
    void purgeRx();
    void purgeTx();
    void vendorTrace(const char *name, NtStatus status);

    std::mutex lock_;
    std::shared_ptr<ByteRing> rxRing_, txRing_;
    uint64_t txGeneration_ = 0;  // advanced when the transmit ring is emptied by a purge
    uint8_t lastModem_ = 0;
    std::atomic<uint8_t> lastLine_{0};
    uint8_t modemStatusImage_ = 0x30;
    uint8_t modemControlImage_ = 0;
    uint32_t txHolding_ = 0, rxHolding_ = 0;
    uint32_t waitMask_ = 0, eventHistory_ = 0;
    std::atomic<uint32_t> immediateChar_{0};
    std::atomic<IoRequest *> immediateIrp_{nullptr};
    SerialChars chars_;
    SerialHandFlow handFlow_;
    SerialTimeouts timeouts_;
    uint8_t escapeChar_ = 0;
    uint8_t fifoRx_ = 0;   // what the basic-settings request reports; always 0 here
    uint32_t fifoTx_ = 0;
    std::atomic<uint64_t> lostTransmit_{0};
    IrpQueue readQueue_, writeQueue_, maskQueue_;
};

}  // namespace usbser
