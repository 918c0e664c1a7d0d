/*
 * Turns control and bulk requests into asynchronous libusb transfers and reports how each one
 * ended through its completion callback. A request is packed into a buffer, entered in a pending
 * list and handed to libusb; a background thread runs the event loop, where endings come back,
 * leave the list and reach the requester. One mutex guards the list and the departure callback,
 * and is released before either kind of callback runs, so a callback may submit again. Opening
 * picks a matching device and passes its context and handle to the object, which then owns both.
 */
#include "LibusbDevice.h"

#include <libusb.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace usbser {

namespace {

class LibusbTransfer;

class LibusbDevice : public UsbDevice {
public:
    LibusbDevice(libusb_context *context, libusb_device_handle *handle) : context_(context), handle_(handle)
    {
        events_ = std::thread([this] {
            // The call sleeps until libusb has events, so a cleared running_ is noticed only once
            // something wakes it.
            while (running_)
                libusb_handle_events_completed(context_, nullptr);
        });
    }

    ~LibusbDevice() override
    {
        // The order matters: running_ has to be false before the close wakes the thread, or the
        // loop could go back to sleep, and the thread has to be joined before the context it uses
        // is freed.
        running_ = false;
        libusb_release_interface(handle_, 0);
        libusb_close(handle_);  // wakes the event thread
        events_.join();
        libusb_exit(context_);
    }

    std::shared_ptr<UsbTransfer> submitControl(const SetupPacket &setup, std::vector<uint8_t> out,
                                               Completion done) override;
    std::shared_ptr<UsbTransfer> submitBulk(uint8_t endpoint, std::vector<uint8_t> out, uint32_t inLength,
                                            Completion done) override;
    UsbResult abortPipe(uint8_t endpoint) override;
    UsbResult resetPipe(uint8_t endpoint) override
    {
        return libusb_clear_halt(handle_, endpoint) == 0 ? UsbResult::Ok : UsbResult::Error;
    }
    bool present() const override { return present_; }
    void onGone(std::function<void()> gone) override
    {
        std::lock_guard lock(mutex_);
        gone_ = std::move(gone);
    }

    void transferEnded(LibusbTransfer *transfer, libusb_transfer_status status);
    std::shared_ptr<UsbTransfer> submit(libusb_transfer *raw, std::vector<uint8_t> buffer, uint8_t endpoint,
                                        bool control, Completion done);

    libusb_context *context_;
    libusb_device_handle *handle_;
    std::atomic<bool> running_{true};
    std::atomic<bool> present_{true};
    std::mutex mutex_;
    // Shared ownership keeps the raw transfer, its buffer and its user_data alive while libusb
    // holds them, even when the caller drops the returned pointer at once.
    std::vector<std::shared_ptr<LibusbTransfer>> pending_;
    std::function<void()> gone_;
    std::thread events_;
};

class LibusbTransfer : public UsbTransfer {
public:
    // Frees the libusb structure only; the data bytes belong to the buffer vector and go with it.
    ~LibusbTransfer() override { libusb_free_transfer(raw); }
    // Only asks for the end: the completion still arrives through transferEnded, as Cancelled
    // unless the transfer finished first.
    void cancel() override { libusb_cancel_transfer(raw); }

    LibusbDevice *device = nullptr;
    libusb_transfer *raw = nullptr;
    std::vector<uint8_t> buffer;
    uint8_t endpoint = 0;
    bool control = false;
    UsbDevice::Completion done;
};

void LIBUSB_CALL transferCallback(libusb_transfer *raw)
{
    // user_data is a bare pointer, valid here because pending_ holds the transfer until
    // transferEnded takes it out.
    auto *transfer = static_cast<LibusbTransfer *>(raw->user_data);
    transfer->device->transferEnded(transfer, raw->status);
}

std::shared_ptr<UsbTransfer> LibusbDevice::submit(libusb_transfer *raw, std::vector<uint8_t> buffer,
                                                  uint8_t endpoint, bool control, Completion done)
{
    auto transfer = std::make_shared<LibusbTransfer>();
    transfer->device = this;
    transfer->raw = raw;
    transfer->buffer = std::move(buffer);
    transfer->endpoint = endpoint;
    transfer->control = control;
    transfer->done = std::move(done);
    // Taken after the move, so that libusb gets the address of the storage the transfer now owns;
    // the vector must not be resized from here on.
    raw->buffer = transfer->buffer.data();
    raw->user_data = transfer.get();
    raw->callback = transferCallback;
    {
        std::lock_guard lock(mutex_);
        // Listed before it is submitted, because the completion can run on the event thread before
        // libusb_submit_transfer returns, and transferEnded looks for it here.
        pending_.push_back(transfer);
    }
    const int result = present_ ? libusb_submit_transfer(raw) : LIBUSB_ERROR_NO_DEVICE;
    if (result != 0) {
        {
            std::lock_guard lock(mutex_);
            std::erase(pending_, transfer);
        }
        if (result == LIBUSB_ERROR_NO_DEVICE)
            present_ = false;
        // A failed submission brings no libusb callback, so the completion runs here, on the
        // caller's thread and before the caller has the returned pointer.
        transfer->done(result == LIBUSB_ERROR_NO_DEVICE ? UsbResult::NoDevice : UsbResult::Error, {});
    }
    return transfer;
}

std::shared_ptr<UsbTransfer> LibusbDevice::submitControl(const SetupPacket &setup, std::vector<uint8_t> out,
                                                         Completion done)
{
    // The setup packet and the data share one buffer: with Length 7 it has 8 + 7 = 15 bytes, data
    // from offset 8.
    std::vector<uint8_t> buffer(LIBUSB_CONTROL_SETUP_SIZE + setup.Length);
    libusb_fill_control_setup(buffer.data(), setup.RequestType, setup.Request, setup.Value, setup.Index,
                              setup.Length);
    // Bit 0x80 of the request type means device to host. For the other direction a short out
    // leaves zeros behind it, and a long one is cut at Length.
    if (!(setup.RequestType & 0x80))
        memcpy(buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, out.data(), std::min<size_t>(out.size(), setup.Length));
    libusb_transfer *raw = libusb_alloc_transfer(0);
    libusb_fill_control_transfer(raw, handle_, nullptr, nullptr, nullptr, 0);
    // The fill helper takes the length from the setup packet only when given a buffer; it got
    // null, so the length is set by hand.
    raw->length = int(buffer.size());
    return submit(raw, std::move(buffer), 0, true, std::move(done));
}

std::shared_ptr<UsbTransfer> LibusbDevice::submitBulk(uint8_t endpoint, std::vector<uint8_t> out, uint32_t inLength,
                                                      Completion done)
{
    // Bit 0x80 of the address marks an IN endpoint, which needs room for inLength bytes; an OUT
    // endpoint sends out as it is. The timeout of 0 below means the transfer waits without limit.
    std::vector<uint8_t> buffer = (endpoint & 0x80) ? std::vector<uint8_t>(inLength) : std::move(out);
    libusb_transfer *raw = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(raw, handle_, endpoint, nullptr, int(buffer.size()), nullptr, nullptr, 0);
    return submit(raw, std::move(buffer), endpoint, false, std::move(done));
}

UsbResult LibusbDevice::abortPipe(uint8_t endpoint)
{
    // Holding the mutex keeps transferEnded from dropping entries during the walk. The whole
    // address is compared, so aborting 0x81 leaves 0x01 running.
    std::lock_guard lock(mutex_);
    for (const auto &transfer : pending_)
        if (!transfer->control && transfer->endpoint == endpoint)
            libusb_cancel_transfer(transfer->raw);
    return present_ ? UsbResult::Ok : UsbResult::NoDevice;
}

void LibusbDevice::transferEnded(LibusbTransfer *transfer, libusb_transfer_status status)
{
    // Keeps the transfer alive to the end of this method after the list gives up its share; the
    // caller may hold none.
    std::shared_ptr<LibusbTransfer> keep;
    {
        std::lock_guard lock(mutex_);
        for (auto &p : pending_)
            if (p.get() == transfer)
                keep = p;
        std::erase(pending_, keep);
    }
    UsbResult result = UsbResult::Error;
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: result = UsbResult::Ok; break;
    case LIBUSB_TRANSFER_CANCELLED: result = UsbResult::Cancelled; break;
    case LIBUSB_TRANSFER_STALL: result = UsbResult::Stall; break;
    case LIBUSB_TRANSFER_NO_DEVICE: result = UsbResult::NoDevice; break;
    default: break;
    }
    libusb_transfer *raw = transfer->raw;
    std::vector<uint8_t> data;
    if (result == UsbResult::Ok) {
        // For a control transfer actual_length leaves out the 8 setup bytes, so the data has to
        // start behind them. The direction is read back from the first setup byte, the request
        // type.
        const uint8_t *start = transfer->control ? libusb_control_transfer_get_data(raw) : raw->buffer;
        if (transfer->control ? (raw->buffer[0] & 0x80) : (transfer->endpoint & 0x80))
            data.assign(start, start + raw->actual_length);
    }
    transfer->done(result, std::move(data));
    // The exchange lets just one of several transfers failing together announce the departure,
    // after its own completion has run.
    if (result == UsbResult::NoDevice && present_.exchange(false)) {
        std::function<void()> gone;
        {
            std::lock_guard lock(mutex_);
            gone = gone_;
        }
        if (gone)
            gone();
    }
}

}  // namespace

std::unique_ptr<UsbDevice> openLibusbDevice(uint16_t vendorId, uint16_t productId, const std::string &serial,
                                            std::string *error)
{
    libusb_context *context = nullptr;
    if (libusb_init(&context) != 0) {
        *error = "libusb cannot start";
        return nullptr;
    }
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    libusb_device_handle *chosen = nullptr;
    for (ssize_t i = 0; i < count && !chosen; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != 0 || descriptor.idVendor != vendorId ||
            descriptor.idProduct != productId)
            continue;
        libusb_device_handle *handle = nullptr;
        if (libusb_open(list[i], &handle) != 0)
            continue;
        unsigned char text[128] = {};
        // A wanted serial text rules out a device that has none, cannot be asked for it or gives
        // another; an empty one accepts the first device that can be claimed.
        if (!serial.empty() && (descriptor.iSerialNumber == 0 ||
                                libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, text,
                                                                   sizeof text) < 0 ||
                                serial != reinterpret_cast<char *>(text))) {
            libusb_close(handle);
            continue;
        }
        // Lets the claim below detach a kernel driver bound to the interface, and the later
        // release attach it again.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        if (libusb_claim_interface(handle, 0) != 0) {
            libusb_close(handle);
            continue;
        }
        chosen = handle;
    }
    // Drops the list's references to the devices; the chosen one stays valid through the reference
    // its open handle holds.
    if (list)
        libusb_free_device_list(list, 1);
    if (!chosen) {
        *error = "no usable USB device found";
        libusb_exit(context);
        return nullptr;
    }
    return std::make_unique<LibusbDevice>(context, chosen);
}

}  // namespace usbser
