// The lower edge to the virtual probe's serial function (VirtualSerialWire.h).
#pragma once

#include "UsbDevice.h"

#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace usbser {

class VirtualUsbDevice : public UsbDevice {
public:
    // Connects to the socket file; null with *error when it cannot be reached or the peer is
    // of another user.
    static std::unique_ptr<VirtualUsbDevice> open(const std::string &path, std::string *error);
    ~VirtualUsbDevice() override;

    std::shared_ptr<UsbTransfer> submitControl(const SetupPacket &setup, std::vector<uint8_t> out,
                                               Completion done) override;
    std::shared_ptr<UsbTransfer> submitBulk(uint8_t endpoint, std::vector<uint8_t> out, uint32_t inLength,
                                            Completion done) override;
    UsbResult abortPipe(uint8_t endpoint) override;
    UsbResult resetPipe(uint8_t endpoint) override;
    bool present() const override;
    void onGone(std::function<void()> gone) override;
    // Transfers sent and not answered yet.
    size_t unanswered() const;

private:
    class Transfer;
    explicit VirtualUsbDevice(int fd);
    std::shared_ptr<UsbTransfer> submit(uint8_t tag, uint8_t endpoint, std::vector<uint8_t> body,
                                        Completion done);
    bool send(uint8_t tag, uint8_t endpoint, uint32_t id, const std::vector<uint8_t> &body);
    void finish(uint32_t id, UsbResult result, std::vector<uint8_t> data);
    void readLoop();
    void lost();

    int fd_;
    int wakeFd_;  // ends the reader at destruction
    mutable std::mutex mutex_;
    bool present_ = true;
    uint32_t nextId_ = 1;
    std::map<uint32_t, std::pair<uint8_t, Completion>> pending_;  // id -> endpoint, completion
    std::function<void()> gone_;
    std::thread reader_;
};

}  // namespace usbser
