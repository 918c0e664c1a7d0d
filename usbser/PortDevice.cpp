/*
 * Carries one serial port through its life: added, started, stopped and removed through callbacks
 * given to the framework. The port number is asked for again at each start and stop, since it may
 * change between them. Starting brings up the USB side first and then makes the COM link; stopping
 * takes the link away before it shuts the USB side down. The Started flag makes a repeated start
 * or stop harmless.
 */
#include "PortDevice.h"

#include "ComLink.h"
#include "Trace.h"

#include <atomic>

namespace usbser {

namespace {
std::atomic<uint32_t> nextDeviceIndex{0};
}

NtStatus PortDevice::AddDevice(const Setup &setup, std::unique_ptr<PortDevice> &device)
{
    uint32_t number = 100;
    // A missing GetPortNumber fails here like a failing one, which is why refreshPortNumber can
    // call it without a check.
    const NtStatus status = setup.GetPortNumber ? setup.GetPortNumber(number) : StatusUnsuccessful;
    if (status != StatusSuccess) {
        Trace(trace::LifeCycle, "Kodt: AddDevice: GetPortNumber failed 0x%X\n", status);
        return status;
    }
    Trace(trace::LifeCycle, "Kodt: AddDevice(%u) entry.\n", number);
    device.reset(new PortDevice(setup, number, nextDeviceIndex++));
    DeviceDescription description;
    // The callbacks hold the bare address of the heap object, which stays the same when the
    // unique_ptr is moved.
    description.Start = [d = device.get()] { return d->StartDevice(); };
    description.Stop = [d = device.get()](bool touch) { d->StopDevice(touch); };
    description.Remove = [d = device.get()] { d->RemoveDevice(); };
    description.DebugName = "Kodt:";
    description.Flags = 0x20;
    const NtStatus init = device->Framework.Initialize(std::move(description));
    if (init != StatusSuccess) {
        Trace(trace::LifeCycle, "Kodt: AddDevice: InitializeGenericExtension failed 0x%X\n", init);
        device.reset();
    }
    Trace(trace::LifeCycle, "Kodt: AddDevice(%u,%X) exit 0x%X.\n", number, 0u, init);
    return init;
}

PortDevice::PortDevice(const Setup &setup, uint32_t portNumber, uint32_t deviceIndex)
    : Port(portNumber), DeviceIndex(deviceIndex), setup_(setup)
{
    Port.Usb.LowerDevice = setup.Lower;
}

// Brings the stored number up to date and returns it. When the query fails the number becomes 100,
// even if a good one was stored: 3 turns into 100.
uint32_t PortDevice::refreshPortNumber(const char *routine)
{
    uint32_t number = 100;
    const NtStatus status = setup_.GetPortNumber(number);
    if (status != StatusSuccess) {
        number = 100;
        Trace(trace::LifeCycle, "Kodt: GetPortNumber(%u) 0x%X.\n", number, status);
    }
    const uint32_t old = Port.Usb.PortNumber;
    if (number != old) {
        Trace(trace::LifeCycle, "Kodt: %s(%X,%u) serial %u portnr changed from %u to %u.\n", routine, 0u, old,
              DeviceIndex, old, number);
        Port.Usb.PortNumber = number;
    }
    return number;
}

NtStatus PortDevice::StartDevice()
{
    const uint32_t number = refreshPortNumber("StartDevice");
    Trace(trace::LifeCycle, "Kodt: StartDevice(%X,%u).\n", 0u, number);
    if (Port.Usb.Started.exchange(1) == 1)
        return StatusSuccess;
    const NtStatus status = Port.StartUsb();
    if (status != StatusSuccess)
        return status;
    Trace(trace::LifeCycle, "Kodt: Create %s <- %s.\n", setup_.Terminal.c_str(), ComLinkName(number).c_str());
    // Made only after StartUsb succeeded, so the name does not appear for a port that failed to
    // start.
    const NtStatus link = CreateComLink(setup_.LinkFolder, number, setup_.Terminal);
    if (link != StatusSuccess) {
        // Another port's live link keeps its name: this port starts without one, and its
        // stop will not touch that link.
        Trace(trace::LifeCycle, "Kodt: IoCreateSymbolicLink(%u,%s,%s) failed 0x%X\n", number,
              setup_.Terminal.c_str(), ComLinkName(number).c_str(), link);
        return StatusSuccess;
    }
    linkCreated_ = true;
    linkedPort_ = number;
    return StatusSuccess;
}

void PortDevice::StopDevice(bool mayTouchHardware)
{
    Trace(trace::LifeCycle, "Kodt: StopDevice(%X,%u) entry (oktouch=%X).\n", 0u, Port.PortNumber(),
          unsigned(mayTouchHardware));
    if (Port.Usb.Started.exchange(0) == 1) {
        // The stored number may change here, before the link goes: a link made for port 3 is still
        // removed as 3 when the port has become 7, because linkedPort_ keeps the old number.
        refreshPortNumber("StopDevice");
        // The link removed is the one this port made, under the number it had then, and only
        // while it still names this port's terminal.
        if (linkCreated_) {
            RemoveComLink(setup_.LinkFolder, linkedPort_, setup_.Terminal);
            linkCreated_ = false;
        }
        Port.StopUsb(mayTouchHardware);
    }
    Trace(trace::LifeCycle, "Kodt: StopDevice(%X,%u) exit 0x%X.\n", 0u, Port.PortNumber(), 0u);
}

// Forgets the descriptors and the lower device, which is borrowed and not deleted here. It neither
// stops the port nor removes the link, so StopDevice has to come first.
void PortDevice::RemoveDevice()
{
    Trace(trace::LifeCycle, "Kodt: RemoveDevice(%X,%u) entry.\n", 0u, Port.PortNumber());
    Port.Usb.InterfaceList.clear();
    Port.Usb.ConfigurationDescriptor.clear();
    Port.Usb.LowerDevice = nullptr;
    Trace(trace::LifeCycle, "Kodt: RemoveDevice(%X) exit.\n", 0u);
}

std::string PortDevice::LinkPath() const
{
    // Built from linkedPort_ rather than the current number, and empty again once a stop has
    // removed the link.
    return linkCreated_ ? setup_.LinkFolder + "/" + ComLinkName(linkedPort_) : std::string();
}

}  // namespace usbser
