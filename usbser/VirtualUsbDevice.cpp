/*
 * Carries USB transfers over a Unix socket, one message per request, and matches replies to
 * requests by id. A submit call enters the completion in pending_ and then sends; the reader
 * thread receives the reply and finish() runs the completion. Whoever takes an entry out of
 * pending_ under mutex_ runs its completion after unlocking, so a reply, a cancel and a lost
 * device cannot run it twice. When the socket ends, lost() answers what is still pending with
 * NoDevice and then tells the owner.
 */
#include "VirtualUsbDevice.h"

#include "BoundedIo.h"
#include "VirtualSerialWire.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace usbser {

using namespace wire;

class VirtualUsbDevice::Transfer : public UsbTransfer {
public:
    Transfer(VirtualUsbDevice &device, uint32_t id, uint8_t tag, uint8_t endpoint)
        : device_(device), id_(id), tag_(tag), endpoint_(endpoint) {}
    // An abort carries the endpoint and id 0, so a cancelled bulk transfer stays in pending_ until
    // a reply with its own id arrives or the device is lost.
    void cancel() override
    {
        // A bulk request waits in the device, which answers the abort; a control request is
        // answered at once by the device, so it is ended here and its late reply ignored.
        if (tag_ == kControl)
            device_.finish(id_, UsbResult::Cancelled, {});
        else
            device_.send(kAbort, endpoint_, 0, {});
    }

private:
    // A plain reference: the device must outlive any call of cancel().
    VirtualUsbDevice &device_;
    const uint32_t id_;
    const uint8_t tag_;
    const uint8_t endpoint_;
};

std::unique_ptr<VirtualUsbDevice> VirtualUsbDevice::open(const std::string &path, std::string *error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero: with the 108 bytes Linux gives sun_path, 107
    // characters fit and 108 are refused.
    if (path.size() >= sizeof address.sun_path) {
        *error = "device path too long: " + path;
        return nullptr;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // A device whose queue of connections is full is refused at once, never waited on.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const int err = fd < 0 ? errno : ConnectNow(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    if (err) {
        *error = path + ": " + strerror(err);
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
        *error = path + ": the device is served by another user";
        close(fd);
        return nullptr;
    }
    // From here the object owns fd and its destructor closes it; the failing paths above close it
    // themselves.
    return std::unique_ptr<VirtualUsbDevice>(new VirtualUsbDevice(fd));
}

namespace {
constexpr int kSendWaitMs = 5000;
}  // namespace

VirtualUsbDevice::VirtualUsbDevice(int fd) : fd_(fd), wakeFd_(eventfd(0, EFD_CLOEXEC))
{
    // Started in the body, once every member is initialised, because the loop uses the mutex, the
    // map and both descriptors at once.
    reader_ = std::thread([this] { readLoop(); });
}

VirtualUsbDevice::~VirtualUsbDevice()
{
    {
        std::lock_guard lock(mutex_);
        gone_ = nullptr;  // the owner is going; nobody is left to tell
    }
    const uint64_t one = 1;
    if (write(wakeFd_, &one, sizeof one) < 0) {
        // the reader then ends at the socket's shutdown below
    }
    shutdown(fd_, SHUT_RDWR);
    // The descriptors are closed only after the join, since the reader still polls them.
    // Completions of pending transfers run on the reader thread before the join returns.
    reader_.join();
    close(fd_);
    close(wakeFd_);
}

bool VirtualUsbDevice::send(uint8_t tag, uint8_t endpoint, uint32_t id, const std::vector<uint8_t> &body)
{
    // Header and body go into one buffer because each send on this socket type is one message,
    // which the receiver takes whole.
    std::vector<uint8_t> message(sizeof(VswHeader) + body.size());
    const VswHeader header{tag, endpoint, 0, id};
    memcpy(message.data(), &header, sizeof header);
    if (!body.empty())
        memcpy(message.data() + sizeof header, body.data(), body.size());
    // A device that takes no message for kSendWaitMs is as good as gone; the owner's end
    // does not wait for it.
    return SendWithin(fd_, message.data(), message.size(), kSendWaitMs, wakeFd_) == 0;
}

std::shared_ptr<UsbTransfer> VirtualUsbDevice::submit(uint8_t tag, uint8_t endpoint, std::vector<uint8_t> body,
                                                      Completion done)
{
    uint32_t id;
    bool taken = false;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        // Ids wrap from 0xFFFFFFFF to 1, leaving 0 to the aborts, so a reply with id 0 matches no
        // transfer.
        if (nextId_ == 0)
            nextId_ = 1;
        if (present_) {
            // Entered before the send, as the reply can reach the reader before send() returns.
            pending_[id] = {endpoint, std::move(done)};
            taken = true;
        }
    }
    auto transfer = std::make_shared<Transfer>(*this, id, tag, endpoint);
    if (!taken) {  // the device is gone
        // The completion was not moved in this case, so it is still valid; it runs on the caller's
        // thread before submit() returns.
        done(UsbResult::NoDevice, {});
        return transfer;
    }
    // If lost() has already answered this id, finish() finds no entry and does nothing.
    if (!send(tag, endpoint, id, body))
        finish(id, UsbResult::NoDevice, {});
    return transfer;
}

std::shared_ptr<UsbTransfer> VirtualUsbDevice::submitControl(const SetupPacket &setup, std::vector<uint8_t> out,
                                                             Completion done)
{
    const VswSetup wireSetup{setup.RequestType, setup.Request, setup.Value, setup.Index, setup.Length};
    std::vector<uint8_t> body(sizeof wireSetup);
    memcpy(body.data(), &wireSetup, sizeof wireSetup);
    // Bit 0x80 marks a transfer towards the host, which has no data to send: type 0x21 appends
    // out, 0xA1 leaves it off.
    if (!(setup.RequestType & 0x80))
        body.insert(body.end(), out.begin(), out.end());
    return submit(kControl, 0, std::move(body), std::move(done));
}

std::shared_ptr<UsbTransfer> VirtualUsbDevice::submitBulk(uint8_t endpoint, std::vector<uint8_t> out,
                                                          uint32_t inLength, Completion done)
{
    if (endpoint & 0x80) {
        // The length travels in 16 bits, so it is clamped before the cast: 0x10000 asks for 0xFFFF
        // bytes, where the cast alone would ask for 0.
        const uint16_t wanted = uint16_t(std::min<uint32_t>(inLength, 0xFFFF));
        std::vector<uint8_t> body(2);
        memcpy(body.data(), &wanted, 2);
        return submit(kBulkIn, endpoint, std::move(body), std::move(done));
    }
    return submit(kBulkOut, endpoint, std::move(out), std::move(done));
}

UsbResult VirtualUsbDevice::abortPipe(uint8_t endpoint)
{
    if (!present())
        return UsbResult::NoDevice;
    // Ok means that the abort was sent; the aborted transfers complete later, through their own
    // replies.
    return send(kAbort, endpoint, 0, {}) ? UsbResult::Ok : UsbResult::NoDevice;
}

UsbResult VirtualUsbDevice::resetPipe(uint8_t)
{
    // The virtual endpoints never halt; a reset has nothing to clear.
    return present() ? UsbResult::Ok : UsbResult::NoDevice;
}

bool VirtualUsbDevice::present() const
{
    std::lock_guard lock(mutex_);
    return present_;
}

size_t VirtualUsbDevice::unanswered() const
{
    std::lock_guard lock(mutex_);
    return pending_.size();
}

void VirtualUsbDevice::onGone(std::function<void()> gone)
{
    bool already;
    {
        std::lock_guard lock(mutex_);
        gone_ = gone;
        // Read under the same lock that stores the callback, so either lost() picks the callback
        // up or it is called here, not both.
        already = !present_;
    }
    if (already && gone)
        gone();
}

void VirtualUsbDevice::finish(uint32_t id, UsbResult result, std::vector<uint8_t> data)
{
    Completion done;
    {
        std::lock_guard lock(mutex_);
        auto found = pending_.find(id);
        if (found == pending_.end())
            return;
        done = std::move(found->second.second);
        pending_.erase(found);
    }
    // Called without the lock, so a completion may submit the next transfer; mutex_ is not
    // recursive.
    if (done)
        done(result, std::move(data));
}

void VirtualUsbDevice::lost()
{
    std::map<uint32_t, std::pair<uint8_t, Completion>> pending;
    std::function<void()> gone;
    {
        std::lock_guard lock(mutex_);
        if (!present_)
            return;
        present_ = false;
        // Taking the whole map while present_ turns false leaves no gap: a later submit() sees the
        // device gone and adds nothing.
        pending.swap(pending_);
        gone = gone_;
    }
    for (auto &entry : pending)
        if (entry.second.second)
            entry.second.second(UsbResult::NoDevice, {});
    if (gone)
        gone();
}

void VirtualUsbDevice::readLoop()
{
    std::vector<uint8_t> buffer(kMaxMessage);
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Checked before the socket, so destruction does not wait for queued replies to be read;
        // their transfers end with NoDevice.
        if (fds[1].revents)
            break;
        const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        if (size_t(n) < sizeof(VswHeader) + sizeof(VswStatus))
            continue;  // not a reply
        VswHeader header;
        VswStatus status;
        memcpy(&header, buffer.data(), sizeof header);
        memcpy(&status, buffer.data() + sizeof header, sizeof status);
        if (!(header.Tag & kReply))
            continue;
        const UsbResult result = status.Status == kOk ? UsbResult::Ok
                                 : status.Status == kStall ? UsbResult::Stall
                                 : status.Status == kCancelled ? UsbResult::Cancelled
                                                               : UsbResult::Error;
        const size_t at = sizeof header + sizeof status;
        // The data is what follows header and status; a reply of exactly that size gives an empty
        // vector.
        finish(header.Id, result, std::vector<uint8_t>(buffer.begin() + at, buffer.begin() + n));
    }
    lost();
}

}  // namespace usbser
