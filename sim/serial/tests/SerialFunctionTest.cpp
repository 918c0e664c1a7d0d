// The virtual probe's serial function as the driver's transfer core sees it: the rates its
// baud-rate requests give, bytes that take their time on the line, a receive buffer that
// overruns when nobody reads, and pvsim's option that starts it.
#include "SerialFunction.h"
#include "UsbTransferCore.h"
#include "VirtualSerialWire.h"
#include "VirtualUsbDevice.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace pvsim::serial {
namespace {

// mkdtemp fills in the pattern in place, so Pattern is the created path afterwards. A Folder is
// declared before whatever lives in it, so that it is destroyed last.
struct Folder {
  std::string Path;
  Folder() {
    std::string Pattern = "/tmp/pvser-XXXXXX";
    if (const char* T = getenv("TMPDIR"); T && *T) Pattern = std::string(T) + "/pvser-XXXXXX";
    Path = mkdtemp(Pattern.data()) ? Pattern : "";
  }
  ~Folder() {
    std::error_code Ignored;
    std::filesystem::remove_all(Path, Ignored);
  }
};

TEST(SerialFunctionRates, DivisorRequestsGiveTheRatesOfTheirDivisors) {
  // wValue/wIndex as the driver computes them for 9600, 3 MBd, 2 MBd and 115200 baud.
  const struct { uint16_t Value, Index; uint32_t Rate; } Cases[] = {
      {0x4138, 0, 9600}, {0, 0, 3000000}, {1, 0, 2000000}, {0x001A, 0, 115384}, {0xC04E, 0, 38400}};
  // 0x4138 is 312 with fraction code 1, four eighths, and 3000000 / 312.5 = 9600. 0x001A is
  // exactly 26, whose 115384.6 is cut to 115384.
  for (const auto& C : Cases) EXPECT_EQ(SerialFunction::DivisorRate(C.Value, C.Index), C.Rate) << C.Value;
}

// Connects a transfer core to a function without loopback and configures it from its own
// descriptors, since the function stalls bulk transfers until it is configured. Core holds a raw
// pointer to Device, so it is declared after it and goes first.
class FunctionOnCore : public ::testing::Test {
 protected:
  void SetUp() override {
    SerialFunctionOptions O;
    O.Dir = Dir.Path;
    O.RxBufferSize = 256;
    std::string Error;
    Function = SerialFunction::Start(O, &Error);
    ASSERT_TRUE(Function) << Error;
    Device = usbser::VirtualUsbDevice::open(Function->SocketPath(), &Error);
    ASSERT_TRUE(Device) << Error;
    Core.LowerDevice = Device.get();
    Core.Started = 1;
    std::vector<uint8_t> Config;
    ASSERT_EQ(Core.UsbGetDescriptor(2, 32, Config), usbser::StatusSuccess);
    Core.ConfigurationDescriptor = Config;
    ASSERT_EQ(usbser::UsbCreateInterfaceList(Config, Core.InterfaceList), usbser::StatusSuccess);
    ASSERT_EQ(Core.EnableConfiguration(Core.InterfaceList), usbser::StatusSuccess);
    Core.SavePipeInformation(Core.InterfaceList);
  }
  // Success means the function has taken the bytes into its transmit buffer, not that they have
  // left on the line.
  usbser::NtStatus Out(const std::string& Bytes) {
    Core.WriteWorker.TransferFlags = 0;
    Core.WriteWorker.Out.assign(Bytes.begin(), Bytes.end());
    return Core.ShipRequest(Core.WriteWorker, 2000);
  }

  Folder Dir;
  std::unique_ptr<SerialFunction> Function;
  std::unique_ptr<usbser::VirtualUsbDevice> Device;
  usbser::UsbTransferCore Core{1};
};

TEST_F(FunctionOnCore, BytesTakeTheirCharacterTimeAtTheSetFraming) {
  // 9600 baud, 7 data bits, even parity, two stop bits: 11 bits, 48 characters >= 55 ms.
  ASSERT_EQ(Core.SendVendorRequest(0x10, 9600, 0), usbser::StatusSuccess);
  ASSERT_EQ(Core.SendVendorRequest(4, 7 | 2 << 8 | 2 << 11, 0), usbser::StatusSuccess);
  // Read before the write, so the span covers all of the line time and a slow machine can only
  // lengthen it.
  const auto Start = std::chrono::steady_clock::now();
  ASSERT_EQ(Out(std::string(48, 'a')), usbser::StatusSuccess);
  ASSERT_TRUE(Function->WaitUntil([](SerialFunctionState& S) { return S.LineOutput.size() == 48; }, 60000));
  EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(55));
  const LineSettings L = Function->With([](SerialFunctionState& S) { return S.Line; });
  EXPECT_EQ(L.DataBits, 7);
  EXPECT_EQ(L.Parity, 'E');
  EXPECT_EQ(L.HalfStopBits, 4);
  // Unknown framing is stalled and changes nothing.
  EXPECT_EQ(Core.SendVendorRequest(4, 9, 0), usbser::StatusUnsuccessful);
  EXPECT_EQ(Function->With([](SerialFunctionState& S) { return S.Line.DataBits; }), 7);
}

TEST_F(FunctionOnCore, AFullReceiveBufferOverrunsAndPacketsCarryStatusAndData) {
  Function->With([](SerialFunctionState& S) { S.Cts = false; return 0; });
  ASSERT_EQ(Core.SendVendorRequest(0x10, 0xD090, 0x0003), usbser::StatusSuccess);  // 250000
  // 300 bytes at 40 microseconds each, with no read pending, fill the 256-byte buffer and lose 300
  // - 256 = 44. The count then stays there, so the wait for equality cannot miss it.
  Function->SendLine(std::string(300, 'r'));
  ASSERT_TRUE(Function->WaitUntil([](SerialFunctionState& S) { return S.Overruns == 44; }, 60000));
  usbser::PipeWorker& In = Core.ReadWorker;
  In.TransferFlags = 3;
  In.InLength = 64;
  ASSERT_EQ(Core.ShipRequest(In, 3000), usbser::StatusSuccess);
  // Two status bytes and 62 of the 256 bytes waiting.
  ASSERT_EQ(In.In.size(), 64u);
  EXPECT_EQ(In.In[0], 0x20);  // DSR without CTS
  EXPECT_EQ(In.In[2], 'r');
}

// Sends the same traffic without and with flow control, on a fresh function each time.
TEST(SerialFunctionLoopback, FlowControlHoldsTheTransmitterInsteadOfOverrunning) {
  for (const bool Flow : {false, true}) {
    Folder Dir;
    SerialFunctionOptions O;
    O.Dir = Dir.Path;
    O.Loopback = true;
    O.RxBufferSize = 128;
    std::string Error;
    auto Function = SerialFunction::Start(O, &Error);
    ASSERT_TRUE(Function) << Error;
    auto Device = usbser::VirtualUsbDevice::open(Function->SocketPath(), &Error);
    ASSERT_TRUE(Device) << Error;
    usbser::UsbTransferCore Core(1);
    Core.LowerDevice = Device.get();
    Core.Started = 1;
    // Selects configuration 1 directly, since this test reads no descriptors and bulk transfers
    // stall without it.
    Core.CallUsbD({0x00, 9, 1, 0, 0});
    ASSERT_EQ(Core.SendVendorRequest(0x10, 0x0000, 0x0010), usbser::StatusSuccess);  // 1 MBd
    // In loopback RTS feeds CTS, so under flow control no byte would leave without this.
    ASSERT_EQ(Core.SendVendorRequest(1, 0x0202, 0), usbser::StatusSuccess);  // RTS on
    ASSERT_EQ(Core.SendVendorRequest(2, 0, Flow ? 0x0100 : 0), usbser::StatusSuccess);
    Core.WriteWorker.Pipe = {64, usbser::wire::kEndpointOut, 0, 2, 0x102, 4096, 0};
    Core.WriteWorker.Out.assign(64, 'f');
    // Four times 64 is 256, which fits the default 512-byte transmit buffer, so the writes are
    // accepted even while the transmitter is held.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(Core.ShipRequest(Core.WriteWorker, 2000), usbser::StatusSuccess);
    // Nobody reads. Without flow control all 256 bytes leave and what the receive buffer
    // cannot hold is lost; with it the transmitter stops once the buffer cannot take
    // another packet.
    const uint64_t Until = Flow ? 128 - usbser::wire::kMaxPacket + 1 : 256;
    ASSERT_TRUE(Function->WaitUntil([&](SerialFunctionState& St) { return St.BytesOut >= Until; }, 60000));
    const auto S = Function->With([](SerialFunctionState& St) { return std::make_pair(St.Overruns, St.BytesOut); });
    if (Flow) {
      EXPECT_EQ(S.first, 0u);
      EXPECT_GT(S.second, 0u);
      EXPECT_LE(S.second, 128u);
    } else {
      EXPECT_EQ(S.first, 256u - 128u);
    }
  }
}

TEST(PvsimSerialOption, PvsimServesTheFunctionBesideItsProbe) {
  Folder Dir;
  const std::string Pvsim = std::string(getenv("ZV_TEST_BINARY_DIR")) + "/bin/pvsim";
  std::vector<std::string> Args = {Pvsim, "--dir", Dir.Path, "--no-serial-port", "--usb-serial-loopback"};
  std::vector<char*> Argv;
  // Argv points into the strings of Args, so Args must stay unchanged until the spawn.
  for (auto& A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  int Out[2];
  // Close-on-exec keeps both pipe ends out of the child; the dup2 onto descriptor 1 makes a copy
  // that stays open.
  ASSERT_EQ(pipe2(Out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Out[1], 1);
  pid_t Pid = 0;
  ASSERT_EQ(posix_spawn(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&Actions);
  // With the parent's write end gone, read reports the end when pvsim exits instead of waiting.
  close(Out[1]);
  // Ends and reaps pvsim even when an ASSERT leaves the test early, and does so before Dir is
  // removed, as End is declared after it.
  struct Ender {
    pid_t Pid;
    ~Ender() {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
    }
  } End{Pid};
  std::string Text;
  char C;
  pollfd P{Out[0], POLLIN, 0};
  // Reads up to the end of the line that contains usb-serial and gives up after 10 seconds of
  // silence. Text.back() is reached only once that text was found, so Text is not empty there.
  while ((Text.find("usb-serial") == std::string::npos || Text.back() != '\n') && poll(&P, 1, 10000) > 0 && read(Out[0], &C, 1) == 1)
    Text.push_back(C);
  close(Out[0]);
  const std::string Socket = Dir.Path + "/pvsim0.pvser";
  ASSERT_NE(Text.find(Socket + " usb-serial loopback"), std::string::npos) << Text;
  std::string Error;
  auto Device = usbser::VirtualUsbDevice::open(Socket, &Error);
  ASSERT_TRUE(Device) << Error;
  usbser::UsbTransferCore Core(1);
  Core.LowerDevice = Device.get();
  std::vector<uint8_t> Descriptor;
  // The function answers descriptor reads before it is configured, so this core needs no further
  // setup.
  ASSERT_EQ(Core.UsbGetDescriptor(1, 18, Descriptor), usbser::StatusSuccess);
  EXPECT_EQ(Descriptor[8] | Descriptor[9] << 8, usbser::wire::kVendorId);
}

}  // namespace
}  // namespace pvsim::serial
