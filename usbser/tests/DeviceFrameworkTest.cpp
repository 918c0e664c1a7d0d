// The device framework's Plug and Play states, remove lock and interfaces; the interrupt-
// level rule that keeps waiting work out of raised code.
#include "DeviceFramework.h"
#include "UsbTransferCore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace usbser {
namespace {

// Checks the framework by recording what it calls back and comparing that record with the expected
// order. The callbacks append to a shared log and capture the recorder's address, so each test
// declares the recorder before the framework, which is then destroyed first. The start callback
// reads its status at the time of the call, so a test can change the outcome after initialization.
// The log has no lock, so the threaded test reads it only after joining its threads.
struct Calls {
    std::vector<std::string> log;
    NtStatus startStatus = StatusSuccess;
    DeviceDescription description()
    {
        DeviceDescription d;
        d.Start = [this] { log.push_back("start"); return startStatus; };
        d.Stop = [this](bool touch) { log.push_back(touch ? "stop touch" : "stop"); };
        d.Remove = [this] { log.push_back("remove"); };
        return d;
    }
};

TEST(DeviceFramework, StatesFollowTheRequestsAndInterfacesSwitchWithTheStart)
{
    Calls calls;
    GenericExtension framework;
    DeviceDescription incomplete = calls.description();
    incomplete.Remove = nullptr;
    // The refusal leaves the framework usable: the same object accepts a complete description
    // next.
    EXPECT_EQ(framework.Initialize(incomplete), StatusInvalidParameter);
    ASSERT_EQ(framework.Initialize(calls.description()), StatusSuccess);
    std::vector<bool> switched;
    ASSERT_EQ(framework.RegisterInterface("comport", [&](bool on) { switched.push_back(on); return StatusSuccess; }),
              StatusSuccess);
    EXPECT_EQ(framework.RegisterInterface("comport", [](bool) { return StatusSuccess; }), StatusInvalidParameter);
    EXPECT_EQ(framework.SetInterfaceState("other", true), StatusInvalidParameter);

    calls.startStatus = StatusUnsuccessful;  // a failed start changes no state
    EXPECT_EQ(framework.Start(), StatusUnsuccessful);
    EXPECT_EQ(framework.state(), PnpState::Stopped);
    EXPECT_TRUE(switched.empty());
    calls.startStatus = StatusSuccess;
    ASSERT_EQ(framework.Start(), StatusSuccess);
    EXPECT_EQ(framework.state(), PnpState::Working);
    EXPECT_TRUE(framework.interfaceEnabled("comport"));

    framework.QueryRemove();
    EXPECT_EQ(framework.state(), PnpState::RemovePending);
    framework.CancelRemove();
    EXPECT_EQ(framework.state(), PnpState::Working);
    framework.QueryStop();
    framework.CancelStop();
    EXPECT_EQ(framework.state(), PnpState::Working);

    // Both remaining steps must share one stop and one switch-off: the log ends with a single
    // "stop", without touch, and the interface sees true, then false, with no second false from
    // Remove.
    framework.SurpriseRemoval();
    EXPECT_EQ(framework.state(), PnpState::SurpriseRemoved);
    EXPECT_FALSE(framework.interfaceEnabled("comport"));
    framework.Remove();
    EXPECT_EQ(framework.state(), PnpState::Removed);
    // "start" appears twice because the callback logs before it returns, so the failed attempt
    // counts too.
    EXPECT_EQ(calls.log, (std::vector<std::string>{"start", "start", "stop", "remove"}));
    EXPECT_EQ(switched, (std::vector<bool>{true, false}));
    EXPECT_EQ(framework.PassDown([] { return StatusSuccess; }), StatusDeletePending);
}

TEST(DeviceFramework, RemovalWaitsForRequestsPassedOnUnderTheRemoveLock)
{
    Calls calls;
    GenericExtension framework;
    ASSERT_EQ(framework.Initialize(calls.description()), StatusSuccess);
    ASSERT_EQ(framework.Start(), StatusSuccess);
    std::atomic<bool> inside{false}, release{false}, removed{false};
    std::thread request([&] {
        framework.PassDown([&] {
            inside = true;
            while (!release)
                std::this_thread::yield();
            return StatusSuccess;
        });
    });
    // Removal may begin only once the request holds its count. Otherwise PassDown could be refused
    // with StatusDeletePending, its routine would never set the flag, and this loop would not end.
    while (!inside)
        std::this_thread::yield();
    std::thread removal([&] {
        framework.Remove();
        removed = true;
    });
    // The removal waits once it has marked the lock and let go of its own count and the
    // initial one: only the request's is left.
    while (framework.removeLock().count() != 1)
        std::this_thread::yield();
    // This cannot race: the request leaves its routine only after release is set, on the next
    // line.
    EXPECT_FALSE(removed);
    release = true;
    request.join();
    removal.join();
    EXPECT_TRUE(removed);
    EXPECT_EQ(calls.log.back(), "remove");
}

TEST(InterruptLevel, WaitingWorkIsRefusedWhileRaised)
{
    UsbTransferCore core(1);
    KernelEvent event;
    // Declared last, so the level drops again before the event and the core are destroyed.
    IrqlRaise raised;
    EXPECT_THROW(core.CallUsbD({0x40, 0, 0, 0, 0}), std::logic_error);
    EXPECT_THROW(event.wait(std::chrono::milliseconds(10)), std::logic_error);
    EXPECT_FALSE(event.wait(std::chrono::milliseconds(0)));  // a test without waiting is allowed
}

}  // namespace
}  // namespace usbser
