// The USB transfer core: the interface list a configuration gives, and the guarded bulk
// transfer on the virtual probe's serial function.
#include "SerialFixture.h"
#include "UsbTransferCore.h"
#include "VirtualSerialWire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace usbser {
namespace {

using namespace usbser::testing;

// Builds the nine bytes of a USB interface descriptor, length 9 and type 4 first, with the
// vendor-specific class 0xFF. The endpoint count is only what the descriptor claims; a test lists
// the endpoint descriptors separately, after it.
std::vector<uint8_t> interfaceDescriptor(uint8_t number, uint8_t alternate, uint8_t endpoints)
{
    return {9, 4, number, alternate, endpoints, 0xFF, 0, 0, 0};
}
// Builds a seven-byte endpoint descriptor. The packet size goes low byte first, so 512 becomes
// 0x00, 0x02. Bit 7 of the address marks the IN direction, and type 2 is bulk.
std::vector<uint8_t> endpointDescriptor(uint8_t address, uint8_t type, uint16_t packet = 64)
{
    return {7, 5, address, type, uint8_t(packet), uint8_t(packet >> 8), 0};
}
// Joins the parts behind a nine-byte configuration header. The declared interface count is taken
// as given, not counted from the parts, so a case can make the two disagree.
std::vector<uint8_t> configuration(uint8_t interfaces, std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> c{9, 2, 0, 0, interfaces, 1, 0, 0x80, 50};
    for (const auto &p : parts)
        c.insert(c.end(), p.begin(), p.end());
    // The total length is known only once all parts are appended. One interface with one endpoint
    // gives 9 + 9 + 7 = 25, stored as 25, 0.
    c[2] = uint8_t(c.size());
    c[3] = uint8_t(c.size() >> 8);
    return c;
}

struct ListCase {
    const char *name;
    std::vector<uint8_t> config;
    NtStatus status;
    // Compared as a whole with the list, so order counts; a failing case expects it empty.
    std::vector<std::pair<uint8_t, uint8_t>> taken;  // interface, alternate setting
};

TEST(UsbCreateInterfaceList, TakesOneSettingWithEndpointsPerInterfaceWithinTheDeclaredCount)
{
    // The first setting with endpoints wins: in the two-interface case, interface 1 skips empty
    // setting 0, takes 1 and ignores 2. The last case has a descriptor that claims 9 bytes while
    // only 3 remain.
    const std::vector<ListCase> cases = {
        {"one interface", configuration(1, {interfaceDescriptor(0, 0, 2), endpointDescriptor(0x81, 2)}),
         StatusSuccess, {{0, 0}}},
        {"setting 0 empty, setting 1 with endpoints",
         configuration(1, {interfaceDescriptor(0, 0, 0), interfaceDescriptor(0, 1, 2), endpointDescriptor(0x81, 2),
                           endpointDescriptor(0x02, 2)}),
         StatusSuccess, {{0, 1}}},
        {"no alternate at all: setting 0 taken", configuration(1, {interfaceDescriptor(0, 0, 0)}), StatusSuccess,
         {{0, 0}}},
        {"two interfaces, the second with alternates met again in the walk",
         configuration(2, {interfaceDescriptor(0, 0, 1), endpointDescriptor(0x81, 2), interfaceDescriptor(1, 0, 0),
                           interfaceDescriptor(1, 1, 1), endpointDescriptor(0x02, 2), interfaceDescriptor(1, 2, 1),
                           endpointDescriptor(0x03, 2)}),
         StatusSuccess, {{0, 0}, {1, 1}}},
        {"more descriptors than declared interfaces",
         configuration(1, {interfaceDescriptor(0, 0, 1), endpointDescriptor(0x81, 2), interfaceDescriptor(1, 0, 1),
                           endpointDescriptor(0x02, 2)}),
         StatusSuccess, {{0, 0}}},
        {"no interface", configuration(1, {}), StatusUnsuccessful, {}},
        {"a descriptor running past the end", configuration(1, {{9, 4, 0}}), StatusUnsuccessful, {}},
    };
    for (const ListCase &c : cases) {
        std::vector<InterfaceEntry> list;
        EXPECT_EQ(UsbCreateInterfaceList(c.config, list), c.status) << c.name;
        std::vector<std::pair<uint8_t, uint8_t>> taken;
        for (const InterfaceEntry &e : list)
            taken.emplace_back(e.InterfaceNumber, e.AlternateSetting);
        EXPECT_EQ(taken, c.taken) << c.name;
    }
}

TEST(SavePipeInformation, LastBulkPipeOfADirectionWinsAndOtherTypesAreIgnored)
{
    UsbTransferCore core(1);
    std::vector<InterfaceEntry> list(1);
    // Both 0x81 and 0x82 are bulk IN, so the later one must replace the earlier. The interrupt
    // pipe 0x83 between them must not be taken for reading.
    list[0].Pipes = {{64, 0x81, 0, 2, 0x181, 4096, 0}, {8, 0x83, 1, 3, 0x183, 4096, 0},
                     {512, 0x82, 0, 2, 0x182, 4096, 0}, {64, 0x02, 0, 2, 0x102, 4096, 0}};
    EXPECT_EQ(core.SavePipeInformation(list), StatusSuccess);
    EXPECT_EQ(core.ReadWorker.Pipe.EndpointAddress, 0x82);
    EXPECT_EQ(core.ReadWorker.Pipe.MaximumPacketSize, 512);
    EXPECT_EQ(core.WriteWorker.Pipe.EndpointAddress, 0x02);

    // With no bulk pipe in the new list, the read pipe saved by the first call must be cleared,
    // not kept. A transfer on handle 0 is then refused as an invalid parameter, though this core
    // has no device set.
    list[0].Pipes = {{8, 0x83, 1, 3, 0x183, 4096, 0}};
    core.SavePipeInformation(list);
    EXPECT_EQ(core.ReadWorker.Pipe.PipeHandle, 0u);
    core.ReadWorker.TransferFlags = 3;
    EXPECT_EQ(core.ShipRequest(core.ReadWorker, 10), StatusInvalidParameter);
}

class TransferCoreOnProbe : public ::testing::Test {
protected:
    // Brings the core up in the order the tests depend on: function, device, descriptors,
    // configuration, pipes. A failed assertion here keeps the test body from running.
    void SetUp() override
    {
        function = startFunction(folder.Path, false);
        ASSERT_TRUE(function);
        std::string error;
        device = VirtualUsbDevice::open(function->SocketPath(), &error);
        ASSERT_TRUE(device) << error;
        // The core gets a plain pointer; the fixture keeps ownership of the device.
        core.LowerDevice = device.get();
        core.Started = 1;
        std::vector<uint8_t> head;
        // The first read asks for the nine-byte header alone, because its bytes 2 and 3 hold the
        // total length that the second read must request.
        ASSERT_EQ(core.UsbGetDescriptor(2, 9, head), StatusSuccess);
        ASSERT_EQ(core.UsbGetDescriptor(2, uint16_t(head[2] | head[3] << 8), core.ConfigurationDescriptor),
                  StatusSuccess);
        ASSERT_EQ(UsbCreateInterfaceList(core.ConfigurationDescriptor, core.InterfaceList), StatusSuccess);
        ASSERT_EQ(core.EnableConfiguration(core.InterfaceList), StatusSuccess);
        core.SavePipeInformation(core.InterfaceList);
    }

    // Members are destroyed in reverse order, so the core goes before the device it points to, and
    // the function before its folder.
    TempFolder folder;
    std::unique_ptr<pvsim::serial::SerialFunction> function;
    std::unique_ptr<VirtualUsbDevice> device;
    UsbTransferCore core{1};
};

TEST_F(TransferCoreOnProbe, ConfigurationSelectsTheFunctionsBulkPipes)
{
    EXPECT_EQ(core.ReadWorker.Pipe.EndpointAddress, wire::kEndpointIn);
    EXPECT_EQ(core.WriteWorker.Pipe.EndpointAddress, wire::kEndpointOut);
    EXPECT_EQ(core.ReadWorker.Pipe.MaximumPacketSize, wire::kMaxPacket);
    EXPECT_EQ(core.ReadWorker.Pipe.MaximumTransferSize, 4096u);
    // Asks the function's own state, which shows that the configuration reached the device and was
    // not just recorded in the core.
    EXPECT_TRUE(function->With([](auto &s) { return s.Configured; }));
}

TEST_F(TransferCoreOnProbe, VendorRequestsOnlyWhileStartedAndStallsReported)
{
    // The low byte of 0x0807 arrives as 7 data bits, which gives the later check a known value.
    EXPECT_EQ(core.SendVendorRequest(4, 0x0807, 0), StatusSuccess);
    EXPECT_EQ(function->With([](auto &s) { return s.Line.DataBits; }), 7);
    function->With([](auto &s) { s.StalledRequests.insert(0x11); return 0; });
    EXPECT_EQ(core.SendVendorRequest(0x11, 26, 0x1002), StatusUnsuccessful);
    core.Started = 0;
    EXPECT_EQ(core.SendVendorRequest(4, 0x0808, 0), StatusUnsuccessful);
    // Still 7, not 8: the request made while stopped never changed the line, so it failed without
    // taking effect.
    EXPECT_EQ(function->With([](auto &s) { return s.Line.DataBits; }), 7);
}

TEST_F(TransferCoreOnProbe, InTransferWithoutDataBringsAStatusPacketAndStopCancelsAWaitingOut)
{
    PipeWorker &in = core.ReadWorker;
    in.TransferFlags = 3;
    in.InLength = 64;
    ASSERT_EQ(core.ShipRequest(in, 60000), StatusSuccess);
    // 64 bytes were asked for and two came back, so a short answer counts as success.
    ASSERT_EQ(in.In.size(), 2u);
    EXPECT_EQ(in.In[0], 0x30);  // CTS and DSR
    EXPECT_EQ(in.In[1] & 0x60, 0x60);

    // At 50 baud the function's transmit buffer stays full: the next OUT packet waits in
    // the device until the worker is stopped, and the transfer ends cancelled.
    ASSERT_EQ(core.SendVendorRequest(0x10, 50, 0), StatusSuccess);
    PipeWorker &out = core.WriteWorker;
    out.TransferFlags = 0;
    out.Out.assign(64, 'x');
    // Eight packets, 512 bytes in all, are accepted. At 50 baud only about five characters leave
    // per second, so no room opens up during the test.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(core.ShipRequest(out, 60000), StatusSuccess) << i;
    // ShipRequest blocks its caller, so the stop must come from another thread. It waits for an
    // unanswered packet first, so that the stop meets a transfer already waiting in the device.
    std::thread stopper([&] {
        while (device->unanswered() == 0)  // the ninth packet sent, waiting for room
            std::this_thread::yield();
        out.StopEvent.set();
    });
    // The limit is long because an expired one also gives StatusCancelled; the stop should come
    // first.
    EXPECT_EQ(core.ShipRequest(out, 10000), StatusCancelled);
    stopper.join();

    // A waiting OUT transfer whose time runs out is aborted; the aborted transfer's status
    // comes back.
    out.StopEvent.reset();
    EXPECT_EQ(core.ShipRequest(out, 30), StatusCancelled);
}

TEST_F(TransferCoreOnProbe, ADeviceThatLeftFailsEveryTransferAtOnce)
{
    function->Unplug();
    // The host side may notice the unplugging a little later, so the transfers wait until the
    // device is seen as gone.
    EXPECT_TRUE(waitUntil([&] { return !device->present(); }));
    PipeWorker &in = core.ReadWorker;
    in.TransferFlags = 3;
    in.InLength = 64;
    EXPECT_EQ(core.ShipRequest(in, 3000), StatusDeviceNotConnected);
    // Started is still 1, so this status comes from the missing device; a stopped core gives
    // StatusUnsuccessful instead.
    EXPECT_EQ(core.SendVendorRequest(0, 0, 0), StatusDeviceNotConnected);
}

}  // namespace
}  // namespace usbser
