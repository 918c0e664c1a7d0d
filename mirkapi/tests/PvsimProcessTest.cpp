// The library against the pvsim program running as a process of its own: the shared
// rings of the kernel-driver form then really cross a process boundary (memory object
// and events passed over the socket), as they do for the debugger.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>

#include "ProbeFixture.h"
#include "Process.h"

namespace {

// Ends the program by its process id, also when the test fails half-way.
struct ProcessGuard {
  pid_t Pid = -1;
  ~ProcessGuard() {
    if (Pid > 0) EndProcess(Pid, 2000);
  }
};

using PvsimProgram = ProbeTest;

TEST_F(PvsimProgram, BothFormsWorkAcrossProcesses) {
  ProcessGuard pvsim;
  const std::vector<std::string> args = {"--dir", Folder.Path(), "--probe", "drv", "--driver",
                                         "--serial", "0x77", "--probe", "bulk", "--serial", "0x78"};
  ASSERT_EQ(StartProcess(BinaryDir() + "/bin/pvsim", args, &pvsim.Pid), 0u);
  Init();
  ASSERT_TRUE(Log().WaitFor(kPvEventArrived, 2, 60000));
  for (int32_t serial : {0x77, 0x78}) {
    SCOPED_TRACE(serial);
    ASSERT_EQ(PvOpenDeviceBySerialNr(serial), 0u);
    std::vector<uint8_t> data(2500), back(2500);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ serial);
    EXPECT_EQ(PvSwdWriteMem(0x20000000, data.data(), 2500), 0u);
    EXPECT_EQ(PvSwdReadMem(0x20000000, back.data(), 2500), 0u);
    EXPECT_EQ(back, data);
    uint8_t echo[1028];
    memset(echo, 0x5C, sizeof echo);
    EXPECT_EQ(PvLoopback(sizeof echo, echo), 0u);
    EXPECT_EQ(echo[1027], 0x5C);
    EXPECT_EQ(PvCloseDeviceEx(3), 0u);
  }
  PvVersions v{};
  ASSERT_EQ(PvGetVersions(&v), 0u);
  EXPECT_NE(v.DriverVersion, 0);  // the driver form answered its version request
  // The program leaves: its probes are reported gone.
  EndProcess(pvsim.Pid, 2000);
  pvsim.Pid = -1;
  EXPECT_TRUE(Log().WaitFor(kPvEventRemoved, 2, 60000));
  EXPECT_EQ(PvOpenDeviceBySerialNr(-1), kPvNoProbe);
}

// The program killed outright leaves its socket files behind, and no close request
// reaches the library: either form sees the end of the connection by itself, without a
// request, and tells it once by kPvEventLost; every request then fails at once as
// "lost", without another event.
TEST_F(PvsimProgram, KilledProgramIsSeenLostOnceByEitherForm) {
  struct Form {
    const char* Name;
    std::vector<std::string> Extra;
  } forms[] = {{"bulk", {}}, {"driver", {"--driver"}}};
  for (const Form& f : forms) {
    SCOPED_TRACE(f.Name);
    ProcessGuard pvsim;
    TempDir folder;
    chmod(folder.Path().c_str(), 0700);
    std::vector<std::string> args = {"--dir", folder.Path(), "--probe", f.Name};
    args.insert(args.end(), f.Extra.begin(), f.Extra.end());
    ASSERT_EQ(StartProcess(BinaryDir() + "/bin/pvsim", args, &pvsim.Pid), 0u);
    ScopedEnv dir("PV_VIRTUAL_DIR", folder.Path().c_str());
    ASSERT_EQ(PvInit(&RecordEvent), 0u);
    ASSERT_TRUE(Log().WaitFor(kPvEventArrived, 1, 60000));
    ASSERT_EQ(PvOpenDeviceBySerialNr(-1), 0u);
    int32_t index = -1;
    ASSERT_EQ(PvGetDeviceIndex(&index), 0u);
    ASSERT_EQ(PvLedControl(0), 0u);
    Log().Take();

    kill(pvsim.Pid, SIGKILL);
    int status = 0;
    waitpid(pvsim.Pid, &status, 0);
    pvsim.Pid = -1;
    ASSERT_TRUE(Log().WaitFor(kPvEventLost, 1, 60000));  // no request made
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(PvLedControl(1), kPvDeviceLost);
    uint8_t bytes[4];
    EXPECT_EQ(PvSwdReadMem(0x20000000, bytes, 4), kPvDeviceLost);
    EXPECT_EQ(PvSwdWriteMem(0x20000000, bytes, 4), kPvDeviceLost);
    EXPECT_EQ(PvLedControl(0), kPvDeviceLost);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));  // no time-out
    const auto events = Log().Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Kind, kPvEventLost);
    EXPECT_EQ(events[0].Value, index);
    PvTerminate();
    Log().Take();
  }
}

}  // namespace
