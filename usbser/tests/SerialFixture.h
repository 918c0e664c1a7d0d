// A port of the driver on the virtual probe's serial function, both in this process, in a
// private probe folder and a private link folder.
#pragma once

#include "PortDevice.h"
#include "SerialFunction.h"
#include "VirtualUsbDevice.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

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

// Waits for a request's completion.
inline bool waitCompleted(const Irp &irp, int timeoutMs)
{
    for (int i = 0; i < timeoutMs / 2 && !irp.completed(); ++i)
        usleep(2000);
    return irp.completed();
}

}  // namespace usbser::testing
