// A port of the driver on the virtual probe's serial function, both in this process, in a
// private probe folder and a private link folder.
#pragma once

#include "PortDevice.h"
#include "SerialFunction.h"
#include "VirtualUsbDevice.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace usbser::testing {

// A private folder (mode 0700 from mkdtemp), removed with everything in it.
struct TempFolder {
    std::string Path;
    TempFolder()
    {
        const char *base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/usbser-XXXXXX";
        Path = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
};

inline std::unique_ptr<pvsim::serial::SerialFunction> startFunction(const std::string &dir, bool loopback,
                                                                     const std::string &name = "probe")
{
    pvsim::serial::SerialFunctionOptions options;
    options.Dir = dir;
    options.Name = name;
    options.Loopback = loopback;
    std::string error;
    auto function = pvsim::serial::SerialFunction::Start(options, &error);
    EXPECT_TRUE(function) << error;
    return function;
}

// Waits until done() holds; a minute at most (a hang, not a time goal: a busy machine
// may take its time). done()'s last answer.
template <typename Done>
bool waitUntil(Done done)
{
    for (int i = 0; i < 30000 && !done(); ++i)
        usleep(2000);
    return done();
}

// Waits for a request's completion.
inline bool waitCompleted(const Irp &irp)
{
    return waitUntil([&] { return irp.completed(); });
}

// A started and opened port (COM3) on the virtual probe's serial function.
class PortOnProbe : public ::testing::Test {
protected:
    void open(bool loopback, std::set<uint8_t> stalled = {})
    {
        function = startFunction(probes.Path, loopback);
        ASSERT_TRUE(function);
        function->With([&](pvsim::serial::SerialFunctionState &s) { s.StalledRequests = stalled; return 0; });
        std::string error;
        lower = VirtualUsbDevice::open(function->SocketPath(), &error);
        ASSERT_TRUE(lower) << error;
        PortDevice::Setup setup;
        setup.Lower = lower.get();
        setup.GetPortNumber = [this](uint32_t &n) { n = portNumber; return StatusSuccess; };
        setup.LinkFolder = links.Path;
        setup.Terminal = "/dev/null";
        ASSERT_EQ(PortDevice::AddDevice(setup, device), StatusSuccess);
        ASSERT_EQ(device->Framework.Start(), StatusSuccess);
        ASSERT_EQ(port().Create(), StatusSuccess);
    }
    void TearDown() override
    {
        if (device) {
            port().Cleanup();
            port().Close();
            device->Framework.Remove();
        }
    }
    SerialPort &port() { return device->Port; }
    std::vector<std::pair<uint8_t, uint16_t>> vendorLog()
    {
        return function->With([](pvsim::serial::SerialFunctionState &s) { return s.VendorLog; });
    }
    void clearLog() { function->With([](pvsim::serial::SerialFunctionState &s) { s.VendorLog.clear(); return 0; }); }

    std::string readAll(size_t count, int timeoutMs = 60000)
    {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < count && std::chrono::steady_clock::now() < end) {
            IoRequest read;
            read.Length = uint32_t(std::min<size_t>(count - got.size(), 4096));
            port().Read(read);
            if (!waitCompleted(read))
                break;
            got.append(read.Buffer.begin(), read.Buffer.begin() + long(read.information));
        }
        return got;
    }

    TempFolder probes, links;
    uint32_t portNumber = 3;
    std::unique_ptr<pvsim::serial::SerialFunction> function;
    std::unique_ptr<VirtualUsbDevice> lower;
    std::unique_ptr<PortDevice> device;
};

}  // namespace usbser::testing
