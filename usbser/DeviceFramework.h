// The generic device framework under the port: the Plug and Play state of the device, its
// remove lock, and its device interfaces. The driver describes itself once (start, stop and
// removal routines); the framework calls them back as the device is started, stopped,
// surprise-removed and removed, and switches the registered interfaces with the start.
#pragma once

#include "KernelStandIn.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace usbser {

// Counts the requests passed on; removal waits until the last one is back.
class RemoveLock {
public:
    // False (and nothing held) once removal has begun.
    bool acquire();
    void release();
    // Marks removal, releases the caller's hold and the initial count, and waits for zero.
    void releaseAndWait();
    uint32_t count() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable zero_;
    uint32_t count_ = 1;
    bool removing_ = false;
};

enum class PnpState : uint32_t { Stopped = 0, Working = 1, StopPending = 2, RemovePending = 3, SurpriseRemoved = 4, Removed = 5 };

struct DeviceDescription {
    std::function<NtStatus()> Start;
    std::function<void(bool mayTouchHardware)> Stop;
    std::function<void()> Remove;
    std::string DebugName;
    uint32_t Flags = 0;  // 0x20 surprise removal allowed
};

class GenericExtension {
public:
    // StatusInvalidParameter when a routine is missing.
    NtStatus Initialize(DeviceDescription description);

    // The Plug and Play requests, one at a time.
    NtStatus Start();
    NtStatus QueryStop();
    void CancelStop();
    void Stop();
    NtStatus QueryRemove();
    void CancelRemove();
    void SurpriseRemoval();
    void Remove();

    // A device interface: switched on after a successful start, off at stop and removal.
    // StatusInvalidParameter when the class is registered already / is not registered.
    NtStatus RegisterInterface(const std::string &interfaceClass, std::function<NtStatus(bool on)> switcher);
    NtStatus SetInterfaceState(const std::string &interfaceClass, bool on);
    bool interfaceEnabled(const std::string &interfaceClass) const;

    // Runs a request under the remove lock; StatusDeletePending once removal has begun.
    NtStatus PassDown(const std::function<NtStatus()> &request);

    PnpState state() const { return state_; }
    bool started() const { return started_; }
    RemoveLock &removeLock() { return removeLock_; }
    // The usage counts of paging, dump and hibernation files: always refused here.
    static NtStatus DeviceUsageNotification() { return StatusUnsuccessful; }

private:
    struct Interface {
        std::string Class;
        std::function<NtStatus(bool)> Switch;
        bool Enabled = false;
    };
    void switchAll(bool on);

    DeviceDescription description_;
    RemoveLock removeLock_;
    PnpState state_ = PnpState::Stopped;
    PnpState previous_ = PnpState::Stopped;
    bool started_ = false;
    mutable std::mutex interfaceMutex_;
    std::vector<Interface> interfaces_;
};

}  // namespace usbser
