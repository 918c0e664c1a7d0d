// The USB layer every other part of the driver uses: one control request sent and waited for
// (CallUsbD, vendor requests), pipe abort and reset, the configuration descriptor read,
// parsed and selected, the two bulk pipes found, and the per-pipe worker with its thread
// and its guarded bulk transfer (ShipRequest).
#pragma once

#include "KernelStandIn.h"
#include "UsbDevice.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace usbser {

constexpr uint32_t CallUsbDTimeoutMs = 3000;

// The copy of one pipe's information; PipeHandle 0 is no pipe (here the endpoint address
// stands in for the handle, so it is its address plus 0x100).
struct PipeInformation {
    uint16_t MaximumPacketSize = 0;
    uint8_t EndpointAddress = 0;
    uint8_t Interval = 0;
    uint8_t PipeType = 0;  // 2 bulk
    uint32_t PipeHandle = 0;
    uint32_t MaximumTransferSize = 0;
    uint32_t PipeFlags = 0;
};

struct InterfaceEntry {
    size_t DescriptorOffset = 0;  // of the interface descriptor in the configuration
    uint8_t InterfaceNumber = 0;
    uint8_t AlternateSetting = 0;
    std::vector<PipeInformation> Pipes;
};

// Finds the next interface descriptor at or after offset whose number and alternate setting
// match (-1 matches any); SIZE_MAX when there is none.
size_t ParseConfigurationDescriptor(const std::vector<uint8_t> &configuration, size_t offset, int number,
                                    int alternate);

// Builds the list of interfaces to select: at most bNumInterfaces entries, one per interface
// number, each the first setting of it that has endpoints (else its setting 0). Returns
// StatusUnsuccessful when no interface was taken.
NtStatus UsbCreateInterfaceList(const std::vector<uint8_t> &configuration, std::vector<InterfaceEntry> &list);

class UsbTransferCore;

// One bulk pipe with its worker thread.
struct PipeWorker {
    UsbTransferCore *Port = nullptr;
    PipeInformation Pipe;
    KernelEvent StopEvent{KernelEvent::Kind::Notification};
    KernelEvent KickEvent{KernelEvent::Kind::Synchronization};
    KernelEvent DoneEvent{KernelEvent::Kind::Notification};
    std::thread Thread;
    std::atomic<bool> Running{false};
    // The worker's one transfer: flags bit 0 IN, the OUT bytes or the IN length; after the
    // transfer IoStatus and, for IN, the bytes read.
    uint32_t TransferFlags = 0;
    std::vector<uint8_t> Out;
    uint32_t InLength = 0;
    NtStatus IoStatus = StatusSuccess;
    std::vector<uint8_t> In;

    bool hasThread() const { return Thread.joinable(); }
};

class UsbTransferCore {
public:
    explicit UsbTransferCore(uint32_t portNumber) : PortNumber(portNumber) {}
    virtual ~UsbTransferCore() = default;

    UsbDevice *LowerDevice = nullptr;
    std::atomic<uint32_t> Started{0};
    std::atomic<uint32_t> PortNumber;
    std::vector<uint8_t> DeviceDescriptor;
    std::vector<uint8_t> ConfigurationDescriptor;
    std::vector<InterfaceEntry> InterfaceList;
    PipeWorker WriteWorker;
    PipeWorker ReadWorker;

    // A control transfer, waited for at most 3 s (and 3 s more for its cancellation).
    NtStatus CallUsbD(const SetupPacket &setup, std::vector<uint8_t> *data = nullptr);
    // A host-to-device vendor request without data; only while started.
    NtStatus SendVendorRequest(uint8_t request, uint16_t value, uint16_t index);
    NtStatus UsbGetDescriptor(uint8_t type, uint16_t length, std::vector<uint8_t> &buffer);
    // function: 2 abort, 30 reset. A null pipe handle sends nothing and returns 0.
    NtStatus PipeRequest(uint32_t function, uint32_t pipeHandle);
    // Selects the configuration and the listed settings; the pipes get a transfer size of 4096.
    NtStatus EnableConfiguration(std::vector<InterfaceEntry> &list);
    NtStatus SavePipeInformation(const std::vector<InterfaceEntry> &list);
    // The worker's transfer as filled in by the caller, waited for at most timeoutMs.
    NtStatus ShipRequest(PipeWorker &worker, uint32_t timeoutMs);
    void StartPipeWorker(PipeWorker &worker, std::function<void(PipeWorker &)> routine);
    void StopPipeWorker(PipeWorker &worker);
};

constexpr uint32_t UrbFunctionAbortPipe = 2;
constexpr uint32_t UrbFunctionResetPipe = 30;

NtStatus statusOf(UsbResult result);

}  // namespace usbser
