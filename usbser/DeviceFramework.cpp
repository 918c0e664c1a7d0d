/*
 * Carries a device through its Plug and Play transitions by calling the routines handed to
 * Initialize, which has to come before Start. Start and PassDown run under a hold on the remove
 * lock; Remove turns new holds away and waits for the outstanding ones before it calls the
 * description's removal routine. state_ and started_ have no lock and rely on the requests coming
 * one at a time. The interface list has its own mutex, held even while a switcher runs, so a
 * switcher must not call back into the interface methods.
 */
#include "DeviceFramework.h"

#include "Trace.h"

namespace usbser {

bool RemoveLock::acquire()
{
    std::lock_guard lock(mutex_);
    if (removing_)
        return false;
    ++count_;
    return true;
}

void RemoveLock::release()
{
    std::lock_guard lock(mutex_);
    // The wait in releaseAndWait ends only at zero, so earlier releases wake nobody; a count
    // already at zero stays there instead of wrapping.
    if (count_ > 0 && --count_ == 0)
        zero_.notify_all();
}

void RemoveLock::releaseAndWait()
{
    std::unique_lock lock(mutex_);
    removing_ = true;
    // Two holds go at once: the caller's and the initial 1. With one request still out the count
    // goes from 3 to 1, and that request's release ends the wait.
    count_ = count_ >= 2 ? count_ - 2 : 0;
    zero_.wait(lock, [this] { return count_ == 0; });
}

uint32_t RemoveLock::count() const
{
    std::lock_guard lock(mutex_);
    return count_;
}

NtStatus GenericExtension::Initialize(DeviceDescription description)
{
    if (!description.Start || !description.Stop || !description.Remove)
        return StatusInvalidParameter;
    description_ = std::move(description);
    if (description_.DebugName.empty())
        description_.DebugName = "GENERIC";
    description_.Flags &= 0x7F;
    state_ = PnpState::Stopped;
    started_ = false;
    return StatusSuccess;
}

NtStatus GenericExtension::PassDown(const std::function<NtStatus()> &request)
{
    if (!removeLock_.acquire())
        return StatusDeletePending;
    const NtStatus status = request();
    removeLock_.release();
    return status;
}

void GenericExtension::switchAll(bool on)
{
    std::lock_guard lock(interfaceMutex_);
    // An interface whose switch fails keeps its old Enabled value, so a later call tries it again;
    // Start succeeds all the same.
    for (Interface &i : interfaces_)
        if (i.Enabled != on && i.Switch(on) == StatusSuccess)
            i.Enabled = on;
}

NtStatus GenericExtension::Start()
{
    if (!removeLock_.acquire())
        return StatusDeletePending;
    const NtStatus status = description_.Start();
    if (status == StatusSuccess) {
        started_ = true;
        switchAll(true);
        state_ = PnpState::Working;
    }
    removeLock_.release();
    return status;
}

NtStatus GenericExtension::QueryStop()
{
    if (state_ == PnpState::Working)
        state_ = PnpState::StopPending;
    return StatusSuccess;
}

void GenericExtension::CancelStop()
{
    if (state_ == PnpState::StopPending)
        state_ = PnpState::Working;
}

void GenericExtension::Stop()
{
    description_.Stop(started_);
    started_ = false;
    state_ = PnpState::Stopped;
}

NtStatus GenericExtension::QueryRemove()
{
    // Remembered so that CancelRemove can go back to it, be it Working, StopPending or Stopped.
    previous_ = state_;
    state_ = PnpState::RemovePending;
    return StatusSuccess;
}

void GenericExtension::CancelRemove()
{
    if (state_ == PnpState::RemovePending)
        state_ = previous_;
}

void GenericExtension::SurpriseRemoval()
{
    state_ = PnpState::SurpriseRemoved;
    switchAll(false);
    started_ = false;
    description_.Stop(false);
}

void GenericExtension::Remove()
{
    {
        std::lock_guard lock(interfaceMutex_);
        for (Interface &i : interfaces_)
            if (i.Enabled)
                i.Switch(false);
        interfaces_.clear();
    }
    // SurpriseRemoval has already called Stop(false) and cleared started_, so the stop routine is
    // not run a second time here.
    if (state_ != PnpState::SurpriseRemoved || started_)
        description_.Stop(started_);
    started_ = false;
    state_ = PnpState::Removed;
    // Takes the caller's hold that releaseAndWait gives back. Calling Remove from inside a
    // PassDown request would wait forever for that request's own hold.
    removeLock_.acquire();
    removeLock_.releaseAndWait();
    description_.Remove();
}

NtStatus GenericExtension::RegisterInterface(const std::string &interfaceClass, std::function<NtStatus(bool)> switcher)
{
    std::lock_guard lock(interfaceMutex_);
    for (const Interface &i : interfaces_)
        if (i.Class == interfaceClass)
            return StatusInvalidParameter;
    interfaces_.push_back({interfaceClass, std::move(switcher), false});
    return StatusSuccess;
}

NtStatus GenericExtension::SetInterfaceState(const std::string &interfaceClass, bool on)
{
    std::lock_guard lock(interfaceMutex_);
    for (Interface &i : interfaces_) {
        if (i.Class != interfaceClass)
            continue;
        if (i.Enabled == on)
            return StatusSuccess;
        const NtStatus status = i.Switch(on);
        if (status == StatusSuccess)
            i.Enabled = on;
        return status;
    }
    return StatusInvalidParameter;
}

bool GenericExtension::interfaceEnabled(const std::string &interfaceClass) const
{
    std::lock_guard lock(interfaceMutex_);
    for (const Interface &i : interfaces_)
        if (i.Class == interfaceClass)
            return i.Enabled;
    return false;
}

}  // namespace usbser
