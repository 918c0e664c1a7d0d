/*
 * Runs one serial port over a USB probe: requests wait in three queues, bytes pass through a
 * receive and a transmit ring, and two threads move them over the pipes. RdThread strips the
 * status bytes from a packet, updates the modem state and lets WriteBuffer fill the receive ring,
 * from which the read queue's callback serves reads. Writes go the other way, through the write
 * queue's callback into the transmit ring, which WrThread empties. lock_ guards the rings, holding
 * bits, events and settings shared by these paths, and is released before a vendor request is
 * sent. StartUsb must come before Create for the threads to run, and Cleanup stops them before
 * Close drops the rings.
 */
#include "SerialPort.h"

#include "Trace.h"

#include <algorithm>
#include <cstring>

namespace usbser {

using namespace std::chrono_literals;

// Stores bytes until the ring is full and returns how many did not fit. eventChar goes in as the
// character to look for (0 for none) and comes back as the number of times it was stored. Total
// grows by the full count, stored or not; a caller that offers the rest again must correct it.
uint32_t RingPut(ByteRing &ring, const uint8_t *bytes, uint32_t count, uint8_t &eventChar)
{
    ring.Total += count;
    const uint8_t wanted = eventChar;
    uint8_t seen = 0;
    uint32_t i = 0;
    for (; i < count; ++i) {
        // One slot stays free, because Head equal to Tail means empty: a ring of 4096 holds at
        // most 4095 bytes.
        const uint32_t next = ring.Head + 1 == ring.Size ? 0 : ring.Head + 1;
        if (next == ring.Tail)
            break;
        if (wanted != 0 && bytes[i] == wanted)
            ++seen;
        ring.Data[ring.Head] = bytes[i];
        ring.Head = next;
    }
    eventChar = seen;
    return count - i;
}

// Moves the oldest bytes first and stops when the target is full; what does not fit stays in the
// source.
void RingMove(ByteRing &to, ByteRing &from)
{
    while (from.Tail != from.Head) {
        const uint32_t next = to.Head + 1 == to.Size ? 0 : to.Head + 1;
        if (next == to.Tail)
            return;
        to.Data[to.Head] = from.Data[from.Tail];
        to.Head = next;
        from.Tail = from.Tail + 1 == from.Size ? 0 : from.Tail + 1;
    }
}

namespace {

// Multiplier x length + constant, in milliseconds. A sum beyond 32 bits would wrap to a
// short time-out; it stays at the longest one instead.
uint32_t totalTimeout(uint32_t multiplier, uint32_t length, uint32_t constant)
{
    // The product of two 32-bit values plus a third still fits 64 bits, so the limit is applied to
    // the true sum. The result is never MaxUlong itself.
    return uint32_t(std::min<uint64_t>(uint64_t(multiplier) * length + constant, MaxUlong - 1));
}

}  // namespace

// The callbacks capture this, so the object must stay at its address and outlive its queues' work.
// Settings sends without a data stage: 0x40 is a vendor request to the device, with length 0.
SerialPort::SerialPort(uint32_t portNumber)
    : Usb(portNumber),
      Settings([this](const VendorRequest &r) { return Usb.CallUsbD({0x40, r.request, r.value, r.index, 0}); },
               [this] { return PortNumber(); }),
      readQueue_([this](Irp &irp, uint32_t &t) { return RdQueueProcessIrp(irp, t); }),
      writeQueue_([this](Irp &irp, uint32_t &t) { return WrQueueProcessIrp(irp, t); }),
      maskQueue_([this](Irp &irp, uint32_t &t) { return MaskQueueProcessIrp(irp, t); })
{
    // Settings starts out as true by default; until StartUsb, requests made through it must not
    // reach the device.
    Settings.Started = false;
    Usb.WriteWorker.Port = &Usb;
    Usb.ReadWorker.Port = &Usb;
    SetTimeouts({MaxUlong, 0, 0, 0, 0});
}

// The threads stop first, because they kick the queues and use the rings. The queues are then
// emptied, and their work items drained last, since those call back into this object.
SerialPort::~SerialPort()
{
    Usb.StopPipeWorker(Usb.WriteWorker);
    Usb.StopPipeWorker(Usb.ReadWorker);
    readQueue_.Flush();
    writeQueue_.Flush();
    maskQueue_.Flush();
    readQueue_.drainWorkItems();
    writeQueue_.drainWorkItems();
    maskQueue_.drainWorkItems();
}

void SerialPort::vendorTrace(const char *name, NtStatus status)
{
    Trace(trace::Vendor, "Kodt: %s(%u) 0x%X.\n", name, PortNumber(), status);
}

// Reads the configuration descriptor in two steps, as its length is known only from its first 9
// bytes, then builds the interface list, selects the configuration and keeps the pipes. The order
// matters: pipe handles exist only once the configuration is selected. The first failing step ends
// the start with its status.
NtStatus SerialPort::StartUsb()
{
    Settings.Started = true;
    Usb.UsbGetDescriptor(1, 18, Usb.DeviceDescriptor);  // its status is not used
    std::vector<uint8_t> head;
    NtStatus status = Usb.UsbGetDescriptor(2, 9, head);
    if (status != StatusSuccess || head.size() < 9) {
        Trace(trace::LifeCycle, "Kodt: StartDevice: GetConfigurationDescriptor failed 0x%X.\n", status);
        // A short answer can come with StatusSuccess, which must not be returned as if the start
        // had worked.
        return status != StatusSuccess ? status : StatusUnsuccessful;
    }
    // The total length is little-endian in bytes 2 and 3: 0x20, 0x00 is 32 bytes.
    const uint16_t total = uint16_t(head[2] | head[3] << 8);
    Usb.ConfigurationDescriptor.clear();
    Usb.InterfaceList.clear();
    status = Usb.UsbGetDescriptor(2, total, Usb.ConfigurationDescriptor);
    if (status != StatusSuccess) {
        Trace(trace::LifeCycle, "Kodt: StartDevice: UsbGetConfigurationDescriptor failed 0x%X.\n", status);
        return status;
    }
    Usb.ConfigurationDescriptor.resize(std::min<size_t>(Usb.ConfigurationDescriptor.size(), total));
    status = UsbCreateInterfaceList(Usb.ConfigurationDescriptor, Usb.InterfaceList);
    if (status != StatusSuccess) {
        Trace(trace::LifeCycle, "Kodt: StartDevice: UsbCreateInterfaceList failed 0x%X.\n", status);
        return status;
    }
    status = Usb.EnableConfiguration(Usb.InterfaceList);
    if (status != StatusSuccess) {
        Trace(trace::LifeCycle, "Kodt: StartDevice: UsbConfigurationRequest failed 0x%X.\n", status);
        return status;
    }
    return Usb.SavePipeInformation(Usb.InterfaceList);
}

// Started is cleared first, so requests through Settings are dropped from here on. Pass false when
// the device can no longer be reached; the pipe handles are cleared either way.
void SerialPort::StopUsb(bool mayTouchHardware)
{
    Settings.Started = false;
    if (mayTouchHardware)
        Usb.CallUsbD({0x00, 9, 0, 0, 0});  // deselect the configuration
    Usb.WriteWorker.Pipe.PipeHandle = 0;
    Usb.ReadWorker.Pipe.PipeHandle = 0;
}

// Rings only grow: a ring already large enough is kept, and a larger one takes over the bytes
// waiting in the old one. Sizes below 2 are refused because one slot always stays free. The new
// ring is built before the old one is replaced, so running out of memory leaves the old ring in
// use.
NtStatus SerialPort::AllocateBuffers(uint32_t rxSize, uint32_t txSize)
{
    NtStatus status = StatusSuccess;
    if (rxSize < 2 || txSize < 2 || rxSize > MaxRingSize || txSize > MaxRingSize) {
        status = StatusInvalidParameter;
    } else {
        Locked lock(lock_);
        auto grow = [](std::shared_ptr<ByteRing> &ring, uint32_t size) {
            if (ring && ring->Size >= size)
                return;
            auto fresh = std::make_shared<ByteRing>(size);
            if (ring)
                RingMove(*fresh, *ring);
            ring = std::move(fresh);  // the write thread keeps its own reference while it sends
        };
        try {
            grow(rxRing_, rxSize);
            grow(txRing_, txSize);
        } catch (const std::bad_alloc &) {
            status = StatusNoMemory;
        }
    }
    Trace(trace::Control, "Kodt: AllocateBuffers(%u): %u,%u: %X.\n", PortNumber(), rxSize, txSize, status);
    return status;
}

// Works out why sending is held: 0x01 for CTS, 0x02 for DSR, 0x04 for DCD, only for the handshakes
// chosen. With CTS handshake and a modem image of 0x20, CTS is off and 0x01 is set. The caller
// holds lock_. WrThread does not test these bits; GetCommStatus reports them.
void SerialPort::recomputeTxHolding()
{
    const uint32_t shake = handFlow_.ControlHandShake;
    if (!(shake & (0x08 | 0x10 | 0x20)))
        return;
    auto hold = [&](uint32_t handshake, uint32_t bit, bool lineOn) {
        if (shake & handshake)
            txHolding_ = lineOn ? txHolding_ & ~bit : txHolding_ | bit;
    };
    hold(0x08, 0x01, modemStatusImage_ & 0x10);
    hold(0x10, 0x02, modemStatusImage_ & 0x20);
    hold(0x20, 0x04, modemStatusImage_ & 0x80);
}

// A line a receive handshake drives (DTR under DTR handshake, RTS under RTS handshake)
// says whether the receive ring has room: on below the XOFF limit, off above it, as the
// ring's filling and reading then keep it. It is set so when the handshake is chosen on an
// open port and when the port opens: the requests that set the line by hand are refused under it, so
// without this a line the close had dropped, or one that was off when the handshake was
// chosen, would stay off for good and the far end would hold its data for ever.
void SerialPort::followHandshakeLines()
{
    bool dtrOn = false, dtrOff = false, rtsOn = false, rtsOff = false;
    {
        Locked lock(lock_);
        if (!rxRing_)
            return;  // closed: the lines stay down until an open
        // Signed 64-bit arithmetic, so a limit larger than the ring gives a negative threshold
        // instead of wrapping.
        const bool full = int64_t(rxRing_->held()) > int64_t(rxRing_->Size) - handFlow_.XoffLimit;
        auto follow = [&](bool driven, uint32_t holdBit, uint8_t lineBit, bool &on, bool &off) {
            if (!driven) {
                rxHolding_ &= ~holdBit;  // the line is the requests' again, as they leave it
                return;
            }
            rxHolding_ = full ? rxHolding_ | holdBit : rxHolding_ & ~holdBit;
            // A request is sent only if the line really changes; the old image bit has to be read
            // before the next line overwrites it.
            const bool was = modemControlImage_ & lineBit;
            modemControlImage_ = uint8_t(full ? modemControlImage_ & ~lineBit : modemControlImage_ | lineBit);
            on = !full && !was;
            off = full && was;
        };
        follow((handFlow_.ControlHandShake & 3) == 2, 0x01, 0x01, dtrOn, dtrOff);
        follow((handFlow_.FlowReplace & 0xC0) == 0x80, 0x04, 0x02, rtsOn, rtsOff);
    }
    // At most one of the two flags is set, so dtrOn alone gives the new state: false here means
    // the line goes off.
    if (dtrOn || dtrOff)
        Settings.SerialDtrControl(dtrOn);
    if (rtsOn || rtsOff)
        Settings.SerialRtsControl(rtsOn);
}

void SerialPort::kickWriter()
{
    if (Usb.Started && Usb.WriteWorker.hasThread())
        Usb.WriteWorker.KickEvent.set();
}

// Reads one packet at a time. Its first two bytes are modem and line status, the rest is data for
// WriteBuffer. Modem changes become events and holding bits, and the line status is left in
// lastLine_ for WrThread.
void SerialPort::RdThread(PipeWorker &worker)
{
    Trace(trace::Threads, "Kodt: RdThread(%u) entry.\n", PortNumber());
    while (worker.Running) {
        // 3 is the USB transfer direction in, with short transfers allowed. The length is one
        // packet because the status bytes are taken off once per transfer; with two packets in a
        // transfer, the second pair would land in the data.
        worker.TransferFlags = 3;
        worker.InLength = worker.Pipe.MaximumPacketSize;
        const NtStatus status = Usb.ShipRequest(worker, 3000);
        // Stopping the worker can end the transfer too, so Running is looked at before the status.
        if (!worker.Running)
            break;
        if (status != StatusSuccess) {
            // Waits up to a second after a failure, so that a device that keeps failing does not
            // make this loop spin.
            worker.KickEvent.wait(1000ms);
            continue;
        }
        const std::vector<uint8_t> packet = std::move(worker.In);
        if (packet.size() < 2) {
            Trace(trace::Vendor, "Kodt: SerialRx(%u) Size=%u?\n", PortNumber(), unsigned(packet.size()));
            continue;
        }
        const uint8_t modem = packet[0];
        if (modem != lastModem_) {
            // Only DSR (0x20) and CTS (0x10) are followed. Going from 0x30 to 0x20 changes 0x10:
            // CTS leaves the image and its event is recorded.
            const uint8_t changed = uint8_t((modem ^ lastModem_) & 0x30);
            lastModem_ = modem;
            Trace(trace::Vendor, "Kodt: SerialRx(%u) modem=%02X\n", PortNumber(), modem);
            {
                Locked lock(lock_);
                for (const auto& [bit, event] : {std::pair{uint8_t(0x20), ev::Dsr}, std::pair{uint8_t(0x10), ev::Cts}}) {
                    // The image is compared as well, because Create sets it to 0x30 without
                    // touching lastModem_; an event is recorded only if the image itself changes.
                    if ((changed & bit) && (modem & bit) != (modemStatusImage_ & bit)) {
                        modemStatusImage_ = uint8_t((modemStatusImage_ & ~bit) | (modem & bit));
                        eventHistory_ |= event;
                    }
                }
                recomputeTxHolding();
                Trace(trace::Vendor, "Kodt: SerialModemStatus(%u) %X %X:%X\n", PortNumber(), modemStatusImage_,
                      waitMask_, eventHistory_);
            }
            // Kicked after the lock is released: the queue's callback takes lock_ itself.
            maskQueue_.Kick();
        }
        const uint8_t line = packet[1];
        const uint8_t previous = lastLine_.exchange(line);
        if (line != previous) {
            Trace(trace::Vendor, "Kodt: SerialRx(%u) line=%02X\n", PortNumber(), line);
            // WrThread sleeps while both of these bits are clear, so a change in them wakes it
            // rather than leaving it to its one-second wait.
            if ((line ^ previous) & 0x60)
                kickWriter();
        }
        if (packet.size() > 2)
            WriteBuffer(packet.data() + 2, uint32_t(packet.size() - 2));
    }
    Trace(trace::Threads, "Kodt: RdThread(%u) exit.\n", PortNumber());
}

// Puts received bytes in the ring, drops DTR or RTS when the ring gets too full, and wakes the
// waits and reads. Bytes that do not fit are discarded and traced. With DSR sensitivity on and DSR
// off, the data is ignored.
void SerialPort::WriteBuffer(const uint8_t *bytes, uint32_t count)
{
    bool lowerDtr = false, lowerRts = false;
    {
        Locked lock(lock_);
        if ((handFlow_.ControlHandShake & 0x40) && !(modemStatusImage_ & 0x20)) {
            Trace(trace::Receive, "Kodt: WriteBuffer(%u,%u): DSR sensitivity.\n", PortNumber(), count);
            count = 0;
        }
        if (!rxRing_) {
            Trace(trace::Receive, "Kodt: WriteBuffer(%u): No buffer (port not open?).\n", PortNumber());
        } else {
            uint8_t eventChar = chars_.EventChar;
            const uint32_t left = RingPut(*rxRing_, bytes, count, eventChar);
            if (left != 0)
                Trace(trace::Receive, "Kodt: WriteBuffer(%u,%u): %u bytes discarded.\n", PortNumber(), count, left);
            // eventChar now holds the number of matches. This event is recorded only while it is
            // waited for.
            if ((waitMask_ & ev::RxFlag) && eventChar != 0)
                eventHistory_ |= ev::RxFlag;
            // With the limits Create sets, 4096 bytes and an XoffLimit of 512, the lines drop once
            // more than 3584 bytes are held. They come back only below XonLimit, 2048, so they do
            // not toggle around a single level.
            if (int64_t(rxRing_->held()) > int64_t(rxRing_->Size) - handFlow_.XoffLimit) {
                // The holding bit makes this happen once per filling; without it, further packets
                // would send the same request again.
                if ((handFlow_.ControlHandShake & 3) == 2 && !(rxHolding_ & 0x01)) {
                    modemControlImage_ &= uint8_t(~0x01);
                    rxHolding_ |= 0x01;
                    lowerDtr = true;
                    Trace(trace::Receive, "Kodt: WriteBuffer(%u,%u): RXHolding %X.\n", PortNumber(), count, rxHolding_);
                }
                if ((handFlow_.FlowReplace & 0xC0) == 0x80 && !(rxHolding_ & 0x04)) {
                    modemControlImage_ &= uint8_t(~0x02);
                    rxHolding_ |= 0x04;
                    lowerRts = true;
                    Trace(trace::Receive, "Kodt: WriteBuffer(%u,%u): RXHolding %X.\n", PortNumber(), count, rxHolding_);
                }
            }
        }
        eventHistory_ |= ev::RxChar;
    }
    if (lowerDtr)
        Settings.SerialDtrControl(false);
    if (lowerRts)
        Settings.SerialRtsControl(false);
    maskQueue_.Kick();
    readQueue_.Kick();
}

// Sends the transmit ring to the probe, at most one packet per pass, with a waiting immediate
// character going ahead of it. Bytes leave the ring only after the transfer, so a transfer that
// timed out can be repeated from the same place.
void SerialPort::WrThread(PipeWorker &worker)
{
    Trace(trace::Threads, "Kodt: WrThread(%u) entry.\n", PortNumber());
    while (worker.Running) {
        // Neither transmitter bit is set in the last line status: wait for a kick, or look again
        // after a second.
        if (!(lastLine_ & 0x60)) {
            worker.KickEvent.wait(1000ms);
            continue;
        }
        // Only polls for a kick. If there was one and less than a packet is waiting, the pass is
        // skipped once; the next pass, without a new kick, sends what is there.
        const bool kicked = worker.KickEvent.wait(0ms);
        const uint32_t immediate = immediateChar_;
        std::shared_ptr<ByteRing> ring;
        uint64_t generation = 0;
        uint32_t count = 0;
        const uint8_t *source = nullptr;
        uint8_t immediateByte = 0;
        if (immediate != 0) {
            immediateByte = uint8_t(immediate & 0xFF);
            source = &immediateByte;
            count = 1;
            Trace(trace::Transmit, "Kodt: GetReadPtr(%u) Immediate %02X.\n", PortNumber(), immediateByte);
        } else {
            Locked lock(lock_);
            // The reference keeps the ring's memory alive after lock_ is released, even if
            // AllocateBuffers or Close replaces or drops it. The generation tells later whether a
            // purge came in between.
            ring = txRing_;
            generation = txGeneration_;
            if (!ring) {
                Trace(trace::Transmit, "Kodt: GetReadPtr(%u): No buffer (port not open?).\n", PortNumber());
            } else {
                // Only the run up to the end of the storage is taken. With size 4096, Tail 4000
                // and Head 50, that is 96 bytes; the 50 at the start follow once Tail has wrapped.
                count = ring->Head >= ring->Tail ? ring->Head - ring->Tail : ring->Size - ring->Tail;
                source = ring->Data.data() + ring->Tail;
                if (count != 0)
                    Trace(trace::Transmit, "Kodt: GetReadPtr(%u): [%u:%u] %u.\n", PortNumber(), ring->Tail, ring->Head,
                          count);
            }
        }
        if (count == 0) {
            worker.KickEvent.wait(1000ms);
            continue;
        }
        // The fallback keeps n above 0 when the pipe reports no packet size; a length of 0 would
        // never move Tail.
        const uint32_t packet = worker.Pipe.MaximumPacketSize ? worker.Pipe.MaximumPacketSize : 64;
        if (count < packet && kicked)
            continue;  // a write came in just now: let more bytes gather
        const uint32_t n = std::min(count, packet);
        worker.TransferFlags = 0;
        worker.Out.assign(source, source + n);
        const NtStatus status = Usb.ShipRequest(worker, 200);
        if (status == StatusCancelled && worker.Running) {
            // Not taken in time: the probe's buffer is full, its line held by the far end
            // (CTS) or slow. The bytes stay where they are and go again, as a UART's
            // transmitter waits: dropping them would lose data that hardware flow control
            // exists to keep, whenever the far end holds the line a little longer.
            continue;
        }
        if (status != StatusSuccess) {
            // The bytes leave the ring all the same (a probe that takes nothing must not stall
            // the port), but they are counted and reported, not lost in silence.
            lostTransmit_ += n;
            Trace(trace::Failures | trace::Transmit, "Kodt: WrThread(%u): %u bytes not sent: 0x%X.\n", PortNumber(), n,
                  status);
        }
        if (immediate != 0) {
            immediateChar_ = 0;
            // Taking the pointer by exchange decides who completes the request: this thread, the
            // cancel routine, a newer immediate character or Cleanup, but only one of them.
            if (IoRequest *request = immediateIrp_.exchange(nullptr)) {
                request->information = 0;
                request->complete(StatusSuccess);
            }
            Trace(trace::Transmit, "Kodt: ReadCompleted(%u) Immediate completed.\n", PortNumber());
            continue;
        }
        bool empty = false;
        {
            Locked lock(lock_);
            if (!txRing_) {
                Trace(trace::Transmit, "Kodt: ReadCompleted(%u): No buffer (port not open?).\n", PortNumber());
            } else if (generation == txGeneration_) {
                txRing_->Tail = (txRing_->Tail + n) % txRing_->Size;
                empty = txRing_->Head == txRing_->Tail;
                Trace(trace::Transmit, "Kodt: ReadCompleted(%u): [%u:%u] %u.\n", PortNumber(), txRing_->Tail,
                      txRing_->Head, n);
            }
        }
        // The ring has room again, so a write waiting with bytes left can store more.
        writeQueue_.Kick();
        if (empty) {
            {
                Locked lock(lock_);
                eventHistory_ |= ev::TxEmpty;
            }
            maskQueue_.Kick();
        }
    }
    Trace(trace::Threads, "Kodt: WrThread(%u) exit.\n", PortNumber());
}

// One pass over a write: stores what fits and resumes at information in the next pass. A write of
// 5000 bytes into an empty ring of 4096 stores 4095, leaves information at 4095 and returns
// StatusTimerNotCanceled, which marks it unfinished. Write has already checked that the buffer
// holds Length bytes. Both time-out values at 0 leave timeoutMs as it was.
NtStatus SerialPort::WrQueueProcessIrp(Irp &irp, uint32_t &timeoutMs)
{
    auto &request = static_cast<IoRequest &>(irp);
    NtStatus result = StatusSuccess;
    if (!irp.cancelFlag()) {
        Locked lock(lock_);
        const uint32_t length = request.Length;
        if (!txRing_) {
            Trace(trace::Transmit, "Kodt: WrQueueProcessIrp(%u): No buffer.\n", PortNumber());
            result = StatusDataError;
        } else {
            uint8_t none = 0;
            const uint32_t done = uint32_t(request.information);
            const uint32_t left = RingPut(*txRing_, request.Buffer.data() + done, length - done, none);
            // A write offers its remaining bytes again at every pass; only the bytes stored
            // count as transmitted, or the statistics would count them over and over.
            txRing_->Total -= left;
            request.information = length - left;
            if (request.information < length) {
                result = StatusTimerNotCanceled;
                if (timeouts_.WriteTotalTimeoutMultiplier || timeouts_.WriteTotalTimeoutConstant)
                    timeoutMs = totalTimeout(timeouts_.WriteTotalTimeoutMultiplier, length,
                                             timeouts_.WriteTotalTimeoutConstant);
            }
            Trace(trace::Transmit, "Kodt: WrQueueProcessIrp(%u): [%u:%u] %u:%u bytes 0x%X:%d.\n", PortNumber(),
                  txRing_->Tail, txRing_->Head, unsigned(request.information), length, result, int(timeoutMs));
        }
    }
    kickWriter();
    return result;
}

// One pass over a read: copies what the ring holds after the bytes delivered earlier, then picks
// from the time-outs whether the read is finished or waits, and for how long. It also raises the
// handshake lines again when the ring has drained, even on a pass for a cancelled request.
NtStatus SerialPort::RdQueueProcessIrp(Irp &irp, uint32_t &timeoutMs)
{
    auto &request = static_cast<IoRequest &>(irp);
    NtStatus result = StatusSuccess;
    bool raiseDtr = false, raiseRts = false;
    {
        Locked lock(lock_);
        if (!irp.cancelFlag()) {
            const uint32_t length = request.Length;
            if (!rxRing_) {
                Trace(trace::Receive, "Kodt: RdQueueProcessIrp(%u): No buffer.\n", PortNumber());
                result = StatusDataError;
            } else {
                ByteRing &ring = *rxRing_;
                uint32_t done = uint32_t(request.information);
                const uint32_t before = done;
                if (request.Buffer.size() < length)
                    request.Buffer.resize(length);
                while (done < length && ring.Tail != ring.Head) {
                    request.Buffer[done++] = ring.Data[ring.Tail];
                    ring.Tail = ring.Tail + 1 == ring.Size ? 0 : ring.Tail + 1;
                }
                request.information = done;
                // Counts bytes from earlier passes too, since information carries over.
                const bool delivered = done != 0;
                const SerialTimeouts &t = timeouts_;
                if (done < length) {
                    if (t.ReadIntervalTimeout != MaxUlong && t.ReadIntervalTimeout != 0) {
                        result = StatusIoTimeout;
                        timeoutMs = t.ReadIntervalTimeout;
                    } else if (t.ReadIntervalTimeout == 0) {
                        // SetTimeouts turns three zero read time-outs into an interval of 10, so
                        // this branch is reached only with a total time-out set.
                        result = StatusSuccess;
                    } else if (t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
                        // An interval of MaxUlong without totals asks for no waiting: the read
                        // ends with what was there, possibly nothing.
                        result = StatusSuccess;
                    } else if (t.ReadTotalTimeoutConstant == MaxUlong && t.ReadTotalTimeoutMultiplier != MaxUlong) {
                        result = StatusTimerNotCanceled;
                        timeoutMs = totalTimeout(t.ReadTotalTimeoutMultiplier, length, 1000);
                    } else if (delivered) {
                        // With an interval of MaxUlong and a total, the first bytes end the read
                        // and only an empty ring makes it wait. Multiplier MaxUlong counts as 1:
                        // with a constant of 500 and a length of 100, it waits 600 ms for a byte.
                        result = StatusSuccess;
                    } else {
                        const uint32_t m = t.ReadTotalTimeoutMultiplier == MaxUlong ? 1 : t.ReadTotalTimeoutMultiplier;
                        const uint32_t c = t.ReadTotalTimeoutConstant == MaxUlong ? 1000 : t.ReadTotalTimeoutConstant;
                        result = StatusTimerNotCanceled;
                        timeoutMs = totalTimeout(m, length, c);
                    }
                }
                if (done != before || (result != StatusSuccess && result != StatusIoTimeout))
                    Trace(trace::Receive, "Kodt: RdQueueProcessIrp(%u): %u:%u bytes, 0x%X:%u.\n", PortNumber(), done,
                          length, result, timeoutMs);
            }
        }
        // The counterpart of WriteBuffer's limit. Only the lines held by a handshake are raised;
        // the DSR bit, 0x08, is left to GetModemStatus.
        if (rxHolding_ != 0 && rxRing_ && int64_t(rxRing_->held()) < handFlow_.XonLimit) {
            if (rxHolding_ & 0x01) {
                rxHolding_ &= ~0x01u;
                modemControlImage_ |= 0x01;
                raiseDtr = true;
            }
            if (rxHolding_ & 0x04) {
                rxHolding_ &= ~0x04u;
                modemControlImage_ |= 0x02;
                raiseRts = true;
            }
            Trace(trace::Receive, "Kodt: RdQueueProcessIrp(%u): RXHolding %X.\n", PortNumber(), rxHolding_);
        }
    }
    if (raiseDtr)
        Settings.SerialDtrControl(true);
    if (raiseRts)
        Settings.SerialRtsControl(true);
    return result;
}

// Answers a wait with the events that are both in the mask and recorded, and forgets just those.
// Mask 0x05 with history 0x0D reports 0x05 and leaves 0x08. With no mask set the wait fails at
// once, as no event could end it.
NtStatus SerialPort::MaskQueueProcessIrp(Irp &irp, uint32_t &timeoutMs)
{
    auto &request = static_cast<IoRequest &>(irp);
    if (irp.cancelFlag())
        return StatusSuccess;
    Locked lock(lock_);
    request.information = 4;
    if (waitMask_ == 0) {
        request.MaskResult = 0;
        Trace(trace::Vendor, "Kodt: MaskQueueProcessIrp(%u) %X\n", PortNumber(), waitMask_);
        return StatusUnsuccessful;
    }
    // 0x3F limits the report to the six lowest event bits, although SetWaitMask accepts more.
    const uint32_t reported = waitMask_ & eventHistory_ & 0x3F;
    if (reported) {
        eventHistory_ &= ~reported;
        request.MaskResult = reported;
        if (request.Buffer.size() >= 4)  // the ULONG of a wait that came on the request path
            for (int i = 0; i < 4; ++i)
                request.Buffer[size_t(i)] = uint8_t(reported >> (8 * i));
        Trace(trace::Vendor, "Kodt: MaskQueueProcessIrp(%u) %X:%X %X\n", PortNumber(), waitMask_, eventHistory_,
              reported);
        return StatusSuccess;
    }
    // A wait that goes on carries no result yet, so one ended by a flush or cancel does not claim
    // 4 bytes.
    request.information = 0;
    timeoutMs = 0;
    return StatusTimerNotCanceled;
}

// Once Insert has taken the request, it may be completed on another thread, so it is not touched
// again after the kick.
NtStatus SerialPort::queueRequest(IrpQueue &queue, IoRequest &request)
{
    const NtStatus status = queue.Insert(request);
    if (status != StatusPending)
        return status;  // completed at once (cancelled, or beyond the queue's bound)
    queue.Kick();
    return StatusPending;
}

NtStatus SerialPort::Read(IoRequest &request)
{
    request.information = 0;
    Trace(trace::Dispatch, "Kodt: IrpMjRead(%u) %u/%u irql=%u\n", PortNumber(), request.Length, 0u,
          unsigned(currentIrql()));
    // With this trace flag set, a read the ring can satisfy in full is completed here without the
    // queue. The lock is released between test and copy, so another read may take bytes first; if
    // the pass then leaves it unfinished, the read goes to the queue, which carries on from
    // information.
    if (logMask() & trace::ReadFastPath) {
        bool whole;
        {
            Locked lock(lock_);
            whole = rxRing_ && rxRing_->held() >= request.Length;
        }
        uint32_t t = 0;
        if (whole && RdQueueProcessIrp(request, t) == StatusSuccess) {
            request.complete(StatusSuccess);
            return StatusSuccess;
        }
    }
    return queueRequest(readQueue_, request);
}

NtStatus SerialPort::Write(IoRequest &request)
{
    Trace(trace::Dispatch, "Kodt: IrpMjWrite(%u) %u %u\n", PortNumber(), request.Length, unsigned(currentIrql()));
    request.information = 0;
    // WrQueueProcessIrp copies up to Length without looking at the buffer's size, so a shorter
    // buffer must be refused here.
    if (request.Buffer.size() < request.Length)
        return request.complete(StatusInvalidParameter), StatusInvalidParameter;
    return queueRequest(writeQueue_, request);
}

NtStatus SerialPort::WaitOnMask(IoRequest &request)
{
    Trace(trace::Control, "Kodt: IOCTL_SERIAL_WAIT_ON_MASK(%u)\n", PortNumber());
    request.MaskResult = 0;
    request.information = 4;
    return queueRequest(maskQueue_, request);
}

NtStatus SerialPort::ImmediateChar(IoRequest &request, uint8_t character)
{
    Trace(trace::Control, "Kodt: IOCTL_SERIAL_IMMEDIATE_CHAR(%u) %02X.\n", PortNumber(), character);
    request.markPending();
    // A waiting immediate character can be cancelled: the request is taken back unless the
    // write thread took it first, which then completes it.
    request.exchangeCancelRoutine([this](Irp &irp) {
        IoRequest *expected = static_cast<IoRequest *>(&irp);
        if (immediateIrp_.compare_exchange_strong(expected, nullptr)) {
            immediateChar_ = 0;
            irp.information = 0;
            irp.complete(StatusCancelled);
        }
    });
    // The high byte keeps the value different from 0, which means no character, so 0x00 can be
    // sent as well; WrThread uses the low byte only.
    immediateChar_ = 0xFF00u + character;
    // There is room for one immediate character: a newer one replaces the character still waiting,
    // whose request ends as cancelled.
    if (IoRequest *previous = immediateIrp_.exchange(&request)) {
        previous->information = 0;
        previous->complete(StatusCancelled);
    }
    kickWriter();
    return StatusPending;
}

NtStatus SerialPort::SetBaudRate(uint32_t rate)
{
    const NtStatus status = Settings.SetBaudRate(rate);
    Trace(trace::Control, "Kodt: IOCTL_SERIAL_SET_BAUD_RATE(%u): %u\n", PortNumber(), rate);
    return status;
}

NtStatus SerialPort::SetLineControl(const LineControl &line)
{
    const NtStatus status = Settings.SetLineControl(line);
    Trace(trace::Control, "Kodt: IOCTL_SERIAL_SET_LINE_CONTROL(%u): %02X,%02X,%02X: %X\n", PortNumber(),
          line.StopBits, line.Parity, line.WordLength, status);
    return status;
}

NtStatus SerialPort::SetBreak(bool on)
{
    Trace(trace::Control, on ? "Kodt: IOCTL_SERIAL_SET_BREAK_ON(%u)\n" : "Kodt: IOCTL_SERIAL_SET_BREAK_OFF(%u)\n",
          PortNumber());
    Settings.SerialBreakControl(on);
    return StatusSuccess;
}

NtStatus SerialPort::SetDtr(bool on)
{
    Trace(trace::Control, on ? "Kodt: IOCTL_SERIAL_SET_DTR(%u)\n" : "Kodt: IOCTL_SERIAL_CLR_DTR(%u)\n", PortNumber());
    {
        Locked lock(lock_);
        // Under DTR handshake the line belongs to the ring's fill level, and a change by hand
        // would contradict rxHolding_. SetRts refuses for the same reason, and also in mode 0xC0,
        // transmit toggle.
        if ((handFlow_.ControlHandShake & 3) == 2)
            return StatusInvalidParameter;
        modemControlImage_ = uint8_t(on ? modemControlImage_ | 0x01 : modemControlImage_ & ~0x01);
    }
    Settings.SerialDtrControl(on);
    return StatusSuccess;
}

NtStatus SerialPort::SetRts(bool on)
{
    Trace(trace::Control, on ? "Kodt: IOCTL_SERIAL_SET_RTS(%u)\n" : "Kodt: IOCTL_SERIAL_CLR_RTS(%u)\n", PortNumber());
    {
        Locked lock(lock_);
        const uint32_t rtsMode = handFlow_.FlowReplace & 0xC0;
        if (rtsMode == 0x80 || rtsMode == 0xC0)
            return StatusInvalidParameter;
        modemControlImage_ = uint8_t(on ? modemControlImage_ | 0x02 : modemControlImage_ & ~0x02);
    }
    Settings.SerialRtsControl(on);
    return StatusSuccess;
}

NtStatus SerialPort::SetModemControl(uint32_t value)
{
    Trace(trace::Control, "Kodt: IOCTL_SERIAL_SET_MODEM_CONTROL(%u): %X\n", PortNumber(), value);
    {
        Locked lock(lock_);
        modemControlImage_ = uint8_t((modemControlImage_ & ~0x03) | (value & 0x03));
    }
    Settings.SerialDtrControl(value & 0x01);
    Settings.SerialRtsControl(value & 0x02);
    return StatusSuccess;
}

uint32_t SerialPort::GetModemControl()
{
    Locked lock(lock_);
    // The status lines come from the high half and DTR and RTS from the low two bits: 0x30 with
    // both lines on gives 0x33.
    return (modemStatusImage_ & 0xF0u) + (modemControlImage_ & 0x03u);
}

// Returns the image, but also refreshes the holding bits that GetCommStatus reports. They are
// cleared here when no output handshake is chosen, because recomputeTxHolding leaves them alone in
// that case.
uint32_t SerialPort::GetModemStatus()
{
    Locked lock(lock_);
    if ((handFlow_.ControlHandShake & 0x40) && !(modemStatusImage_ & 0x20))
        rxHolding_ |= 0x08;
    else
        rxHolding_ &= ~0x08u;
    if (!(handFlow_.ControlHandShake & (0x08 | 0x10 | 0x20)))
        txHolding_ &= ~0x07u;
    else
        recomputeTxHolding();
    return modemStatusImage_;
}

uint32_t SerialPort::GetDtrRts()
{
    Locked lock(lock_);
    return ((rxHolding_ & 0x01) ? 0x01u : 0u) | ((rxHolding_ & 0x04) ? 0x02u : 0u);
}

NtStatus SerialPort::SetTimeouts(const SerialTimeouts &t)
{
    // Three MaxUlong read values are refused before anything is stored, so RdQueueProcessIrp never
    // meets them.
    if (t.ReadIntervalTimeout == MaxUlong && t.ReadTotalTimeoutMultiplier == MaxUlong &&
        t.ReadTotalTimeoutConstant == MaxUlong)
        return StatusInvalidParameter;
    Locked lock(lock_);
    timeouts_ = t;
    // An interval of 0 makes RdQueueProcessIrp finish a read at once, so a request for no read
    // time-outs is stored with an interval of 10 ms. GetTimeouts returns that 10, not the 0 that
    // was given.
    if (t.ReadIntervalTimeout == 0 && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0)
        timeouts_.ReadIntervalTimeout = 10;
    Trace(trace::Vendor, "Kodt: SerialSetTimeouts(%u): %d,%d,%d,%d,%d.\n", PortNumber(),
          int(timeouts_.ReadIntervalTimeout), int(timeouts_.ReadTotalTimeoutMultiplier),
          int(timeouts_.ReadTotalTimeoutConstant), int(timeouts_.WriteTotalTimeoutMultiplier),
          int(timeouts_.WriteTotalTimeoutConstant));
    return StatusSuccess;
}

SerialTimeouts SerialPort::GetTimeouts()
{
    Locked lock(lock_);
    return timeouts_;
}

// A new mask starts with an empty history, so older events cannot satisfy the next wait. The flush
// ends the waits made under the old mask, after the new one is in place.
NtStatus SerialPort::SetWaitMask(uint32_t mask)
{
    Trace(trace::Control, "Kodt: IOCTL_SERIAL_SET_WAIT_MASK(%u): %X.\n", PortNumber(), mask);
    if (mask > 0x1FFF)
        return StatusInvalidParameter;
    {
        Locked lock(lock_);
        waitMask_ = mask;
        eventHistory_ = 0;
    }
    maskQueue_.Flush();
    return StatusSuccess;
}

uint32_t SerialPort::GetWaitMask()
{
    Locked lock(lock_);
    return waitMask_;
}

// Empties the ring first, then asks the probe to drop what it still holds. Close also calls this
// with the ring already gone, for the probe's part alone.
void SerialPort::purgeRx()
{
    {
        Locked lock(lock_);
        if (rxRing_)
            rxRing_->Tail = rxRing_->Head;
    }
    if (Usb.Started)
        vendorTrace("SerialPurgeRx", Usb.SendVendorRequest(vendor::Reset, 1, 0));
}

void SerialPort::purgeTx()
{
    {
        Locked lock(lock_);
        if (txRing_) {
            // Emptied here; the write thread does not advance Tail for a transfer it took
            // from the ring before the purge.
            txRing_->Tail = txRing_->Head;
            ++txGeneration_;
        }
    }
    if (Usb.Started)
        vendorTrace("SerialPurgeTx", Usb.SendVendorRequest(vendor::Reset, 2, 0));
}

// Bits 0x01 and 0x02 end the waiting writes and reads, 0x04 and 0x08 only empty the buffers;
// ending the requests empties the buffer as well. The queues are flushed first, or a waiting write
// could refill the ring just emptied.
NtStatus SerialPort::Purge(uint32_t mask)
{
    Trace(trace::Control, "Kodt: IOCTL_SERIAL_PURGE(%u): %X.\n", PortNumber(), mask);
    if (mask == 0 || mask > 0x0F)
        return StatusInvalidParameter;
    if (mask & 0x01)
        writeQueue_.Flush();
    if (mask & 0x02)
        readQueue_.Flush();
    if (mask & (0x01 | 0x04)) {
        {
            Locked lock(lock_);
            eventHistory_ |= ev::TxEmpty;
        }
        maskQueue_.Kick();
        purgeTx();
    }
    if (mask & (0x02 | 0x08))
        purgeRx();
    return StatusSuccess;
}

NtStatus SerialPort::SetQueueSize(uint32_t inSize, uint32_t outSize)
{
    const NtStatus status = AllocateBuffers(inSize, outSize);
    Locked lock(lock_);
    if (rxRing_) {
        // Uses the ring's real size, not the one asked for, since rings do not shrink: asking for
        // 1024 on a ring of 4096 gives limits of 512 and 2048.
        handFlow_.XoffLimit = int32_t(rxRing_->Size / 8);
        handFlow_.XonLimit = int32_t(rxRing_->Size / 2);
    }
    return status;
}

NtStatus SerialPort::SetHandFlow(const SerialHandFlow &h)
{
    Trace(trace::Control, "Kodt: IOCTL_SERIAL_SET_HANDFLOW(%u): %X,%X,%X,%X.\n", PortNumber(), h.ControlHandShake,
          h.FlowReplace, unsigned(h.XonLimit), unsigned(h.XoffLimit));
    // Refuses undefined bits, both DTR modes at once and negative limits. The sign has to be
    // tested before the casts to unsigned below.
    if ((h.ControlHandShake & 0x7FFFFF84) || (h.FlowReplace & 0x7FFFFF20) || (h.ControlHandShake & 3) == 3 ||
        h.XonLimit < 0 || h.XoffLimit < 0)
        return StatusInvalidParameter;
    {
        Locked lock(lock_);
        // The limits can be compared with the ring only while the port is open; Create sets them
        // anew in any case.
        if (rxRing_ && (uint32_t(h.XonLimit) > rxRing_->Size || uint32_t(h.XoffLimit) > rxRing_->Size))
            return StatusInvalidParameter;
        handFlow_ = h;
    }
    // The probe is told only about the ControlHandShake part. Driving DTR and RTS by the receive
    // ring's level is done on this side, so followHandshakeLines comes after the new settings are
    // stored.
    Settings.SerialSetFlowControl(h.ControlHandShake);
    followHandshakeLines();
    return StatusSuccess;
}

SerialHandFlow SerialPort::GetHandFlow()
{
    Locked lock(lock_);
    return handFlow_;
}

NtStatus SerialPort::SetChars(const SerialChars &c)
{
    Trace(trace::Control, "Kodt: IOCTL_SERIAL_SET_CHARS(%u): %02X,%02X,%02X,%02X,%02X,%02X.\n", PortNumber(),
          c.EofChar, c.ErrorChar, c.BreakChar, c.EventChar, c.XonChar, c.XoffChar);
    Locked lock(lock_);
    // The escape character must differ from XON and XOFF. This check and the one in SetEscapeChar
    // keep that rule from both sides; 0 means no escape character is set.
    if (escapeChar_ != 0 && (escapeChar_ == c.XonChar || escapeChar_ == c.XoffChar))
        return StatusInvalidParameter;
    chars_ = c;
    return StatusSuccess;
}

SerialChars SerialPort::GetChars()
{
    Locked lock(lock_);
    return chars_;
}

NtStatus SerialPort::SetEscapeChar(uint8_t character)
{
    Trace(trace::Control, "Kodt: IOCTL_SERIAL_LSRMST_INSERT(%u): %X\n", PortNumber(), character);
    if (character == 0)
        return StatusSuccess;
    Locked lock(lock_);
    if (character == chars_.XoffChar || character == chars_.XonChar || (handFlow_.FlowReplace & 0x04))
        return StatusInvalidParameter;
    escapeChar_ = character;
    return StatusSuccess;
}

uint8_t SerialPort::GetEscapeChar()
{
    Locked lock(lock_);
    return escapeChar_;
}

NtStatus SerialPort::ResetDevice()
{
    Trace(trace::Control, "Kodt: IOCTL_SERIAL_RESET_DEVICE(%u)\n", PortNumber());
    if (Usb.Started)
        vendorTrace("SerialReset", Usb.SendVendorRequest(vendor::Reset, 0, 0));
    return StatusSuccess;
}

SerialStatus SerialPort::GetCommStatus()
{
    Locked lock(lock_);
    SerialStatus s;
    // Translates the internal bits to the reported ones: the low four of txHolding_ pass
    // unchanged, the others move. A CTS hold (0x01) with DSR sensitivity (0x08 in rxHolding_)
    // reports 0x41.
    s.HoldReasons = (txHolding_ & 0x0F) | ((txHolding_ & 0x10) ? 0x20 : 0) | ((rxHolding_ & 0x08) ? 0x40 : 0) |
                    ((rxHolding_ & 0x02) ? 0x10 : 0);
    s.AmountInInQueue = rxRing_ ? rxRing_->held() : 0;
    s.AmountInOutQueue = txRing_ ? txRing_->held() : 0;
    return s;
}

std::pair<uint32_t, uint32_t> SerialPort::GetStats()
{
    Locked lock(lock_);
    // The receive total includes bytes discarded for lack of room, the transmit total only those
    // stored. Both live in the rings, so a closed port reports 0.
    return {rxRing_ ? rxRing_->Total : 0, txRing_ ? txRing_->Total : 0};
}

void SerialPort::ClearStats()
{
    Locked lock(lock_);
    if (rxRing_)
        rxRing_->Total = 0;
    if (txRing_)
        txRing_->Total = 0;
}

// Opens the port: rings and limits first, then a clean state, then the handshake lines, and the
// threads last so that they find everything in place. Without a started device the open still
// succeeds, but no thread runs.
NtStatus SerialPort::Create()
{
    Trace(trace::Threads, "Kodt: IrpMjCreate(%X,%u)\n", 0u, PortNumber());
    AllocateBuffers(4096, 4096);
    {
        Locked lock(lock_);
        if (rxRing_) {
            handFlow_.XoffLimit = int32_t(rxRing_->Size / 8);
            handFlow_.XonLimit = int32_t(rxRing_->Size / 2);
        }
        rxHolding_ = txHolding_ = waitMask_ = eventHistory_ = 0;
        escapeChar_ = 0;
        // CTS and DSR count as on until RdThread sees a change in them.
        modemStatusImage_ = 0x30;
    }
    followHandshakeLines();
    if (Usb.Started) {
        Usb.StartPipeWorker(Usb.WriteWorker, [this](PipeWorker &w) { WrThread(w); });
        Usb.StartPipeWorker(Usb.ReadWorker, [this](PipeWorker &w) { RdThread(w); });
    }
    return StatusSuccess;
}

// Ends what is still waiting before the port closes. The threads are stopped first, so neither can
// complete a request or fill a ring while the queues are being emptied.
void SerialPort::Cleanup()
{
    Trace(trace::Threads, "Kodt: IrpMjCleanup(%X,%u)\n", 0u, PortNumber());
    Trace(trace::Threads, "Kodt: SerialCleanup(%u) entry.\n", PortNumber());
    Usb.StopPipeWorker(Usb.WriteWorker);
    Usb.StopPipeWorker(Usb.ReadWorker);
    if (IoRequest *request = immediateIrp_.exchange(nullptr)) {
        request->information = 0;
        request->complete(StatusCancelled);
    }
    writeQueue_.Flush();
    readQueue_.Flush();
    maskQueue_.Flush();
    Trace(trace::Threads, "Kodt: SerialCleanup(%u) exit.\n", PortNumber());
}

void SerialPort::Close()
{
    Trace(trace::Threads, "Kodt: IrpMjClose(%X,%u)\n", 0u, PortNumber());
    {
        Locked lock(lock_);
        // A null ring is what the other methods take as closed. The reset happens under lock_,
        // because they test and use the pointer under it.
        rxRing_.reset();
        txRing_.reset();
    }
    {
        Locked lock(lock_);
        // The image goes down with the lines, so that followHandshakeLines sees them as off at the
        // next open and raises them if a handshake calls for it.
        modemControlImage_ &= uint8_t(~0x03);
    }
    Settings.SerialDtrControl(false);
    Settings.SerialRtsControl(false);
    purgeRx();
    purgeTx();
    if (Usb.Started)
        vendorTrace("SerialStop", Usb.SendVendorRequest(vendor::Reset, 0x10, 0));
}

}  // namespace usbser
