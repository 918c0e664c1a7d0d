/*
 * Turns asynchronous USB transfers into calls that block until a result or a timeout, and reduces
 * a configuration descriptor to the two bulk pipes the workers use. Setup has an order:
 * UsbCreateInterfaceList records where the chosen settings lie, EnableConfiguration reads their
 * endpoints and selects them on the device, and SavePipeInformation copies the bulk pipes into
 * ReadWorker and WriteWorker, from which ShipRequest works. The recorded offsets hold only while
 * ConfigurationDescriptor keeps the bytes the list was built from.
 */
#include "UsbTransferCore.h"

#include "Trace.h"

#include <memory>

namespace usbser {

namespace {

constexpr uint8_t DescriptorInterface = 4;
constexpr uint8_t DescriptorEndpoint = 5;

// The descriptors of a configuration one after another; a length that would run past the
// end, or a zero length, ends the walk.
template <typename Visit>
void walkDescriptors(const std::vector<uint8_t> &configuration, size_t offset, Visit visit)
{
    while (offset + 2 <= configuration.size()) {
        const size_t length = configuration[offset];
        // A length below 2 would not cover the length and type bytes, and 0 would never advance.
        // Past this check a visitor may read length bytes from offset without a bounds check of
        // its own; when it returns false the walk ends.
        if (length < 2 || offset + length > configuration.size())
            return;
        if (!visit(offset, configuration[offset + 1], length))
            return;
        offset += length;
    }
}

}  // namespace

NtStatus statusOf(UsbResult result)
{
    switch (result) {
    case UsbResult::Ok: return StatusSuccess;
    case UsbResult::Cancelled: return StatusCancelled;
    case UsbResult::NoDevice: return StatusDeviceNotConnected;
    case UsbResult::Stall:
    case UsbResult::Error: break;
    }
    return StatusUnsuccessful;
}

size_t ParseConfigurationDescriptor(const std::vector<uint8_t> &configuration, size_t offset, int number,
                                    int alternate)
{
    size_t found = SIZE_MAX;
    walkDescriptors(configuration, offset, [&](size_t at, uint8_t type, size_t length) {
        if (type == DescriptorInterface && length >= 9 && (number < 0 || configuration[at + 2] == number) &&
            (alternate < 0 || configuration[at + 3] == alternate)) {
            found = at;
            return false;
        }
        return true;
    });
    return found;
}

NtStatus UsbCreateInterfaceList(const std::vector<uint8_t> &configuration, std::vector<InterfaceEntry> &list)
{
    list.clear();
    if (configuration.size() < 9)
        return StatusUnsuccessful;
    const size_t capacity = configuration[4];  // bNumInterfaces
    size_t search = 0;
    for (;;) {
        const size_t at = ParseConfigurationDescriptor(configuration, search, -1, -1);
        if (at == SIZE_MAX)
            break;
        search = at + 9;
        const uint8_t number = configuration[at + 2];
        Trace(trace::Usb,
              "Kodt: Parsing: InterfaceNumber=%u AlternateSetting=%u NumEndpoints=%u Class=0x%X SubClass=0x%X "
              "Protocol=0x%X iInterface=%u\n",
              number, configuration[at + 3], configuration[at + 4], configuration[at + 5], configuration[at + 6],
              configuration[at + 7], configuration[at + 8]);
        // The walk meets an interface's alternate settings again as descriptors of their own;
        // an interface number already taken is not taken twice, and the list never grows
        // beyond the interfaces the configuration declares.
        bool taken = false;
        for (const InterfaceEntry &entry : list)
            taken = taken || entry.InterfaceNumber == number;
        if (taken)
            continue;
        size_t chosen = at;
        // Example: interface 0 has an empty setting 0 and a setting 1 with two endpoints. The
        // search finds setting 1 and chosen becomes its offset; when the walk reaches that
        // descriptor itself, number 0 is already taken and it is skipped.
        if (configuration[at + 4] == 0) {
            Trace(trace::Usb, "Kodt: Parsing: Interface %u: No endpoints, looking for alternate settings.\n", number);
            chosen = SIZE_MAX;
            bool allEmpty = true;
            for (int alternate = 1; alternate <= 9; ++alternate) {
                const size_t other = ParseConfigurationDescriptor(configuration, at, number, alternate);
                // Settings are tried upward from 1, and the first missing number ends the search.
                // The descriptor at hand is then kept without endpoints; allEmpty goes false so
                // that it still gets an entry.
                if (other == SIZE_MAX) {
                    Trace(trace::Usb, "Kodt: Parsing: Interface %u: No endpoints found.\n", number);
                    chosen = at;
                    allEmpty = false;
                    break;
                }
                if (configuration[other + 4] != 0) {
                    Trace(trace::Usb, "Kodt: Parsing: Interface %u: Using alternate setting %u.\n", number,
                          unsigned(alternate));
                    chosen = other;
                    allEmpty = false;
                    break;
                }
            }
            if (allEmpty)
                continue;
        }
        if (list.size() >= capacity)
            break;
        InterfaceEntry entry;
        entry.DescriptorOffset = chosen;
        entry.InterfaceNumber = number;
        entry.AlternateSetting = configuration[chosen + 3];
        list.push_back(entry);
    }
    if (list.empty()) {
        Trace(trace::Usb, "Kodt: Parsing: No interfaces found??\n");
        return StatusUnsuccessful;
    }
    return StatusSuccess;
}

NtStatus UsbTransferCore::CallUsbD(const SetupPacket &setup, std::vector<uint8_t> *data)
{
    requireBelowDispatch("CallUsbD");
    if (!LowerDevice) {
        Trace(trace::Usb, "Kodt: CallUsbD: Failed to allocate IRP.\n");
        return StatusInsufficientResources;
    }
    struct Outcome {
        KernelEvent done;
        NtStatus status = StatusSuccess;
        std::vector<uint8_t> data;
    };
    // Shared with the completion, because a timeout can return before the completion has run; a
    // late one then still has an Outcome to write to.
    auto outcome = std::make_shared<Outcome>();
    std::vector<uint8_t> out;
    if (data && !(setup.RequestType & 0x80))
        out = *data;
    auto transfer = LowerDevice->submitControl(setup, std::move(out), [outcome](UsbResult result, std::vector<uint8_t> in) {
        outcome->status = statusOf(result);
        outcome->data = std::move(in);
        outcome->done.set();
    });
    if (!outcome->done.wait(std::chrono::milliseconds(CallUsbDTimeoutMs))) {
        // The result stays StatusIoTimeout even if the transfer finishes during this second wait,
        // and the caller's data is left untouched.
        transfer->cancel();
        outcome->done.wait(std::chrono::milliseconds(CallUsbDTimeoutMs));
        Trace(trace::Usb, "Kodt: UsbCallUsbD: Timeout.\n");
        return StatusIoTimeout;
    }
    if (data && (setup.RequestType & 0x80))
        *data = std::move(outcome->data);
    return outcome->status;
}

NtStatus UsbTransferCore::SendVendorRequest(uint8_t request, uint16_t value, uint16_t index)
{
    if (!Started)
        return StatusUnsuccessful;
    return CallUsbD({0x40, request, value, index, 0});
}

NtStatus UsbTransferCore::UsbGetDescriptor(uint8_t type, uint16_t length, std::vector<uint8_t> &buffer)
{
    // The descriptor type goes into the high byte of Value, with index 0 below it: type 2 gives
    // 0x0200. A short answer is filled up with zeros, so after success the buffer holds at least
    // length bytes.
    const NtStatus status = CallUsbD({0x80, 6, uint16_t(type << 8), 0, length}, &buffer);
    if (status == StatusSuccess && buffer.size() < length)
        buffer.resize(length);
    return status;
}

NtStatus UsbTransferCore::PipeRequest(uint32_t function, uint32_t pipeHandle)
{
    if (function == UrbFunctionAbortPipe)
        Trace(trace::Usb, "Kodt: PipeRequest: Abort:%X.\n", pipeHandle);
    else if (function == UrbFunctionResetPipe)
        Trace(trace::Usb, "Kodt: PipeRequest: Reset:%X.\n", pipeHandle);
    else
        Trace(trace::Usb, "Kodt: PipeRequest: %X:%X.\n", function, pipeHandle);
    if (pipeHandle == 0)
        return StatusSuccess;
    if (!LowerDevice)
        return StatusInsufficientResources;
    const uint8_t endpoint = uint8_t(pipeHandle & 0xFF);
    const UsbResult result =
        function == UrbFunctionAbortPipe ? LowerDevice->abortPipe(endpoint) : LowerDevice->resetPipe(endpoint);
    const NtStatus status = statusOf(result);
    Trace(trace::Usb, "Kodt: PipeRequest: %X:%X nts=0x%X:0x%X\n", function, pipeHandle, status, unsigned(-1));
    return status;
}

NtStatus UsbTransferCore::EnableConfiguration(std::vector<InterfaceEntry> &list)
{
    const std::vector<uint8_t> &configuration = ConfigurationDescriptor;
    for (InterfaceEntry &entry : list) {
        const size_t at = entry.DescriptorOffset;
        Trace(trace::LifeCycle,
              "Kodt: Enabling: InterfaceNumber=%u AlternateSetting=%u NumEndpoints=%u Class=0x%X SubClass=0x%X "
              "Protocol=0x%X\n",
              configuration[at + 2], configuration[at + 3], configuration[at + 4], configuration[at + 5],
              configuration[at + 6], configuration[at + 7]);
        // Clearing first keeps a repeated call from adding the pipes twice. The walk starts just
        // after the chosen interface descriptor and stops at the next one, so only this setting's
        // endpoints are taken.
        entry.Pipes.clear();
        walkDescriptors(configuration, at + configuration[at], [&](size_t e, uint8_t type, size_t length) {
            if (type == DescriptorInterface)
                return false;
            if (type == DescriptorEndpoint && length >= 7) {
                PipeInformation pipe;
                pipe.EndpointAddress = configuration[e + 2];
                pipe.PipeType = configuration[e + 3] & 3;
                // The low byte comes first: 0x40 0x00 gives 64, and 0x00 0x02 gives 512.
                pipe.MaximumPacketSize = uint16_t(configuration[e + 4] | configuration[e + 5] << 8);
                pipe.Interval = configuration[e + 6];
                pipe.PipeHandle = 0x100u | pipe.EndpointAddress;
                pipe.MaximumTransferSize = 4096;
                entry.Pipes.push_back(pipe);
            }
            return true;
        });
    }
    // SET_CONFIGURATION must come first: it puts the interfaces at setting 0, so SET_INTERFACE is
    // needed only for entries with another setting. The first failure skips the remaining requests
    // and is returned.
    NtStatus status = CallUsbD({0x00, 9, uint16_t(configuration.size() > 5 ? configuration[5] : 1), 0, 0});
    for (const InterfaceEntry &entry : list)
        if (status == StatusSuccess && entry.AlternateSetting != 0)
            status = CallUsbD({0x01, 11, entry.AlternateSetting, entry.InterfaceNumber, 0});
    return status;
}

NtStatus UsbTransferCore::SavePipeInformation(const std::vector<InterfaceEntry> &list)
{
    // Cleared first so that a direction without a bulk endpoint is left with handle 0, which
    // ShipRequest refuses. With several bulk pipes in one direction, the last in list order is
    // kept.
    WriteWorker.Pipe = {};
    ReadWorker.Pipe = {};
    if (list.empty())
        Trace(trace::Usb, "Kodt: SavePipeInformation: No interfaceDescriptor found??\n");
    for (const InterfaceEntry &entry : list)
        for (const PipeInformation &pipe : entry.Pipes)
            if (pipe.PipeType == 2)
                ((pipe.EndpointAddress & 0x80) ? ReadWorker : WriteWorker).Pipe = pipe;
    for (const auto &[name, worker] : {std::pair{"RdPipe", &ReadWorker}, std::pair{"WrPipe", &WriteWorker}}) {
        const PipeInformation &p = worker->Pipe;
        Trace(trace::Usb, "Kodt: %s: Mps=%02u EndpointAddress=%02X Interval=%u Type=%u Mts=%u Flags=0x%X Handle=%X. \n",
              name, p.MaximumPacketSize, p.EndpointAddress, p.Interval, p.PipeType, p.MaximumTransferSize,
              p.PipeFlags, p.PipeHandle);
    }
    return StatusSuccess;
}

NtStatus UsbTransferCore::ShipRequest(PipeWorker &worker, uint32_t timeoutMs)
{
    if (worker.Pipe.PipeHandle == 0 || !LowerDevice)
        return StatusInvalidParameter;
    // Must come before the submit, because the completion may run inside submitBulk when the
    // device is already gone; a later reset would erase its signal and the wait would run into the
    // timeout.
    worker.DoneEvent.reset();
    const bool in = worker.TransferFlags & 1;
    auto transfer = LowerDevice->submitBulk(
        worker.Pipe.EndpointAddress, in ? std::vector<uint8_t>() : worker.Out, worker.InLength,
        [&worker](UsbResult result, std::vector<uint8_t> data) {
            // The completion writes into the worker by reference, so once submitted each path
            // below sees DoneEvent set before returning; otherwise a late completion could
            // overwrite the fields of the next transfer.
            worker.IoStatus = statusOf(result);
            worker.In = std::move(data);
            worker.DoneEvent.set();
        });
    const int which = KernelEvent::waitAny({&worker.DoneEvent, &worker.StopEvent}, std::chrono::milliseconds(timeoutMs));
    NtStatus result = which == 1 ? StatusCancelled : StatusSuccess;
    // which is 1 for a stop and negative for a timeout. After a timeout, a successful abort leaves
    // result at StatusSuccess and the transfer's own IoStatus decides: an aborted transfer returns
    // StatusCancelled after a pipe reset, while one that finished just before the abort still
    // counts as done. A failed abort goes on to the cancel below.
    if (which < 0) {
        Trace(trace::Usb, "Kodt: ShipRequest(%u,0x%X): Timeout(%u).\n", unsigned(PortNumber), worker.TransferFlags,
              timeoutMs);
        result = PipeRequest(UrbFunctionAbortPipe, worker.Pipe.PipeHandle);
        worker.DoneEvent.wait();
    }
    if (result != StatusSuccess) {
        Trace(trace::Usb, "Kodt: ShipRequest(%u,0x%X,0x%X): Cancelling IRP=%X.\n", unsigned(PortNumber),
              worker.TransferFlags, result, worker.Pipe.PipeHandle);
        transfer->cancel();
        worker.DoneEvent.wait();
        return StatusCancelled;
    }
    const NtStatus status = worker.IoStatus;
    if (status != StatusSuccess) {
        Trace(trace::Usb, "Kodt: ShipRequest: iostatus 0x%X.\n", status);
        // The reset's own result is dropped, so the caller gets the status of the transfer that
        // failed.
        PipeRequest(UrbFunctionResetPipe, worker.Pipe.PipeHandle);
    }
    return status;
}

void UsbTransferCore::StartPipeWorker(PipeWorker &worker, std::function<void(PipeWorker &)> routine)
{
    if (worker.hasThread())
        return;
    // StopPipeWorker leaves StopEvent set; without this reset a restarted worker's first
    // ShipRequest could end at once as cancelled. Events and Running are prepared before the
    // thread exists, so the routine finds them ready.
    worker.StopEvent.reset();
    worker.KickEvent.reset();
    worker.DoneEvent.reset();
    worker.Running = true;
    // The workers keep the ordinary priority and may run on any processor: a user-space
    // daemon may not raise itself to a real-time class without a privilege it should not
    // need, and the probe's bulk transfers wait in the kernel's USB stack, not on this
    // thread's turn; binding it to processor 0 would only make it queue behind whatever
    // else runs there.
    try {
        worker.Thread = std::thread([&worker, routine] { routine(worker); });
    } catch (const std::system_error &error) {
        // The error does not reach the caller; hasThread stays false, which is how a failed start
        // can be told, and a later start may try again.
        worker.Running = false;
        Trace(trace::Failures, "Kodt: PsCreateSystemThread(%u) failed 0x%X.\n", unsigned(PortNumber),
              unsigned(error.code().value()));
    }
}

void UsbTransferCore::StopPipeWorker(PipeWorker &worker)
{
    if (!worker.hasThread())
        return;
    // Running goes false before the events are set, so a routine woken by them already sees it.
    // StopEvent ends a wait in ShipRequest, and KickEvent wakes a routine waiting on it. Because
    // of the join, the worker's own thread must not call this; afterwards hasThread is false and a
    // second call returns at once.
    worker.Running = false;
    worker.StopEvent.set();
    worker.KickEvent.set();
    worker.Thread.join();
}

}  // namespace usbser
