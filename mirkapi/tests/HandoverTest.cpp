// The firmware-update handover through MirkApi.so itself, loaded from a folder of its own
// with stand-ins of the update library and the update program beside it: the library
// finds both in its own folder and starts the program there with an argument vector.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "DynLib.h"
#include "FirmwareImage.h"
#include "IntelHexText.h"
#include "ProbeFixture.h"
#include "Process.h"
#include "VirtualPortWire.h"

namespace fs = std::filesystem;

namespace {

struct Api {
  uint32_t (*Init)(PvEventCallback);
  void (*Terminate)();
  uint32_t (*OpenByIndex)(int32_t);
  uint32_t (*Close)();
  uint32_t (*GetDevices)(PvDeviceEntry*, uint32_t*);
};

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WaitForFile(const std::string& Path, int TimeoutMs = 60000) {
  for (int waited = 0; waited < TimeoutMs; waited += 10) {
    if (fs::exists(Path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class Handover : public ProbeTest {
 protected:
  void SetUp() override {
    ProbeTest::SetUp();
    Lib = Folder.Path() + "/lib";
    fs::create_directories(Lib);
    fs::copy_file(BinaryDir() + "/bin/MirkApi.so", Lib + "/MirkApi.so");
    fs::copy_file(MIRKAPI_STANDIN_DIR "/LorApp", Lib + "/LorApp");
    fs::copy_file(MIRKAPI_STANDIN_DIR "/LorApi.so", Lib + "/LorApi.so");
    chmod((Lib + "/LorApp").c_str(), 0755);
    ASSERT_EQ(Library.Open(Lib + "/MirkApi.so"), 0u) << Library.LastErrorText();
    Fn.Init = Library.Bind<decltype(Fn.Init)>("PvInit");
    Fn.Terminate = Library.Bind<decltype(Fn.Terminate)>("PvTerminate");
    Fn.OpenByIndex = Library.Bind<decltype(Fn.OpenByIndex)>("PvOpenDeviceByIndex");
    Fn.Close = Library.Bind<decltype(Fn.Close)>("PvCloseDevice");
    Fn.GetDevices = Library.Bind<decltype(Fn.GetDevices)>("PvGetDevices");
    ASSERT_TRUE(Fn.Init && Fn.Terminate && Fn.OpenByIndex && Fn.Close && Fn.GetDevices);
  }
  void TearDown() override {
    if (Fn.Terminate) Fn.Terminate();
    Library.Close();
    ProbeTest::TearDown();
  }
  std::vector<std::string> Calls() {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(Lib + "/LorApp.calls"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string Lib;
  DynLib Library;
  Api Fn{};
};

TEST_F(Handover, NewerImageForATwoSlotProbeStartsTheUpdaterWithItsDevicePath) {
  auto* p = AddProbe("p");
  const auto expected = p->With([](pvsim::ProbeModel& m) {
    auto& u = m.Updater();
    const auto& slot = u.Slots[u.Current];
    char line[160];
    snprintf(line, sizeof line, "device id=%08X data=%08X date=%02X%02X%02X%02X%02X", u.DeviceId,
             u.TargetData + slot.Adr, slot.LinkDate[0], slot.LinkDate[1], slot.LinkDate[2],
             slot.LinkDate[3], slot.LinkDate[4]);
    return std::string(line);
  });
  Folder.Write("lib/offer.hex", ":00000001FF\n");
  ASSERT_EQ(Fn.Init(RecordEvent), 0u);
  // The images beside the library were indexed before PvInit returned.
  EXPECT_EQ(ReadFile(Lib + "/LorApi.log"),
            "files flags=1 folder=" + Lib + " pattern=*.hex\nprocess\nprocess\nprocess\n");
  EXPECT_EQ(Fn.OpenByIndex(0), kPvHandedToUpdater);
  ASSERT_TRUE(WaitForFile(Lib + "/LorApp.calls"));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"cwd=" + Lib, "arg=" + Lib + "/MirkApi.so",
                                               "arg=autoselect",
                                               "arg=devpath=" + p->SocketPath()}));
  EXPECT_NE(ReadFile(Lib + "/LorApi.log").find(expected), std::string::npos) << expected;
  // The probe has left the table until it is reported again.
  EXPECT_EQ(Fn.OpenByIndex(0), kPvNoProbe);
  PvDeviceEntry entries[10];
  uint32_t count = 10;
  ASSERT_EQ(Fn.GetDevices(entries, &count), 0u);
  EXPECT_EQ(count, 0u);
}

TEST_F(Handover, NewerImageForAnOlderProbeSwitchesItToUpdateMode) {
  auto* p = AddProbe("p", 3, [](pvsim::ProbeModel& m) { m.Updater().LorVersion = 0x1FF; },
                     [](pvsim::ProbeOptions& o) { o.UpdateProductId = 24; });
  Folder.Write("lib/offer.hex", ":00000001FF\n");
  ASSERT_EQ(Fn.Init(RecordEvent), 0u);
  EXPECT_EQ(Fn.OpenByIndex(0), kPvHandedToUpdater);
  // The probe restarts as an update device, and the updater is started for it with the
  // HID transport.
  ASSERT_TRUE(WaitForFile(Lib + "/LorApp.calls"));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"cwd=" + Lib, "arg=" + Lib + "/LorHid.so",
                                               "arg=autoselect"}));
  EXPECT_TRUE(p->InUpdateMode());
  EXPECT_EQ(Fn.OpenByIndex(0), kPvNoProbe);
}

TEST_F(Handover, UpdateDeviceOfAnotherProductStartsNothing) {
  AddProbe("p", 3, [](pvsim::ProbeModel& m) { m.Updater().LorVersion = 0x1FF; },
           [](pvsim::ProbeOptions& o) { o.UpdateProductId = 0x42; });
  Folder.Write("lib/offer.hex", ":00000001FF\n");
  ASSERT_EQ(Fn.Init(RecordEvent), 0u);
  EXPECT_EQ(Fn.OpenByIndex(0), kPvHandedToUpdater);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(fs::exists(Lib + "/LorApp.calls"));
}

TEST_F(Handover, WithoutANewerImageTheProbeOpens) {
  AddProbe("p");
  ASSERT_EQ(Fn.Init(RecordEvent), 0u);
  EXPECT_EQ(Fn.OpenByIndex(0), 0u);
  EXPECT_EQ(Fn.Close(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(Lib + "/LorApp.calls"));
  EXPECT_NE(ReadFile(Lib + "/LorApi.log").find("device id="), std::string::npos);
  Fn.Terminate();
  Fn.Terminate = nullptr;
  EXPECT_NE(ReadFile(Lib + "/LorApi.log").find("terminate"), std::string::npos);
}

}  // namespace

namespace {

// A device in firmware-update mode as a peer may offer any number of: it only answers
// Identify (class 4, the maker's update product).
class UpdateDeviceServer {
 public:
  explicit UpdateDeviceServer(const std::string& Folder, const std::string& Name)
      : Final(Folder + "/" + Name + ".pvsock"), Hidden(Folder + "/." + Name) {
    Listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", Hidden.c_str());
    EXPECT_EQ(bind(Listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(Listener, 8), 0);
    Thread = std::thread([this] { Serve(); });
    Show();
  }
  ~UpdateDeviceServer() {
    Hide();
    shutdown(Listener, SHUT_RDWR);
    Thread.join();
    close(Listener);
  }
  void Show() { EXPECT_EQ(rename(Hidden.c_str(), Final.c_str()), 0); }
  void Hide() { rename(Final.c_str(), Hidden.c_str()); }

 private:
  void Serve() {
    for (;;) {
      int c = accept(Listener, nullptr, nullptr);
      if (c < 0) return;
      uint8_t in[64];
      while (recv(c, in, sizeof in, 0) > 0) {
        PvwIdentity id{};
        id.Header.Tag = kPvwIdentifyReply;
        id.WireVersion = kPvwWireVersion;
        id.Class = kPvwClassUpdate;
        id.VendorId = kPvMakerVendorId;
        id.ProductId = kPvProductUpdateHid;
        send(c, &id, sizeof id, MSG_NOSIGNAL);
      }
      close(c);
    }
  }
  std::string Final, Hidden;
  int Listener = -1;
  std::thread Thread;
};

size_t Starts(const std::string& Lib) {
  std::istringstream in(ReadFile(Lib + "/LorApp.starts"));
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

bool WaitForStarts(const std::string& Lib, size_t Count, int TimeoutMs = 60000) {
  for (int waited = 0; waited < TimeoutMs; waited += 10) {
    if (Starts(Lib) >= Count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The held updaters that were started have all ended: each is gone or a zombie its
// starter (the probe library) has yet to collect, which it does before it starts another.
bool HeldUpdatersEnded(const std::string& Lib) {
  std::istringstream in(ReadFile(Lib + "/LorApp.starts"));
  for (std::string word, pid; in >> word >> pid;) {
    const std::string stat = ReadFile("/proc/" + pid + "/stat");
    const size_t name = stat.rfind(')');
    if (name != std::string::npos && name + 2 < stat.size() && stat[name + 2] != 'Z') return false;
  }
  return true;
}

}  // namespace

// A flood of update devices starts a few updaters at most, and a device that comes again
// while its updater runs does not start a second one.
TEST_F(Handover, UpdatersStartOncePerDeviceAndAFewAtMost) {
  const std::string release = Lib + "/LorApp.release";
  ScopedEnv hold("LORAPP_STANDIN_HOLD", release.c_str());
  // The updaters run until the test lets them end, also when it fails on the way.
  struct Release {
    std::string Path;
    ~Release() { std::ofstream(Path) << "end\n"; }
  } letGo{release};
  ASSERT_EQ(Fn.Init(RecordEvent), 0u);
  std::vector<std::unique_ptr<UpdateDeviceServer>> devices;
  for (int i = 0; i < 2; ++i)
    devices.push_back(std::make_unique<UpdateDeviceServer>(Folder.Path(), "u" + std::to_string(i)));
  ASSERT_TRUE(WaitForStarts(Lib, 2));
  devices[0]->Hide();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  devices[0]->Show();  // the same device again, its updater still running
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Starts(Lib), 2u);

  for (int i = 2; i < 8; ++i)
    devices.push_back(std::make_unique<UpdateDeviceServer>(Folder.Path(), "u" + std::to_string(i)));
  ASSERT_TRUE(WaitForStarts(Lib, 4));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Starts(Lib), 4u);

  // Once the updaters have ended, a device that comes again gets one.
  std::ofstream(release) << "end\n";
  ASSERT_TRUE(WaitForFile(Lib + "/LorApp.calls"));
  for (int i = 0; i < 6000 && !HeldUpdatersEnded(Lib); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(HeldUpdatersEnded(Lib));
  devices[7]->Hide();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  devices[7]->Show();
  EXPECT_TRUE(WaitForStarts(Lib, 5));
}

// The whole handover with the real update library and program beside the probe library:
// the probe is offered the newer image, LorApp updates it (through this library as
// transport, or through the HID transport once the probe restarted as an update device),
// and the probe then runs the new image.
namespace {

// The updaters the probe library started from this process (its children named LorApp).
std::vector<pid_t> UpdaterChildren() {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (text.substr(open + 1, close - open - 1) != "LorApp") continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    long parent = 0;
    rest >> state >> parent;
    if (parent == long(getpid())) found.push_back(pid_t(std::stol(name)));
  }
  return found;
}

class RealHandover : public ProbeTest {
 protected:
  void SetUp() override {
    ProbeTest::SetUp();
    Lib = Folder.Path() + "/lib";
    fs::create_directories(Lib);
    for (const char* file : {"MirkApi.so", "LorApi.so", "LorHid.so", "LorApp"})
      fs::copy_file(BinaryDir() + "/bin/" + file, Lib + "/" + file);
    ASSERT_EQ(Library.Open(Lib + "/MirkApi.so"), 0u) << Library.LastErrorText();
    Init = Library.Bind<decltype(Init)>("PvInit");
    Terminate = Library.Bind<decltype(Terminate)>("PvTerminate");
    OpenByIndex = Library.Bind<decltype(OpenByIndex)>("PvOpenDeviceByIndex");
    ASSERT_TRUE(Init && Terminate && OpenByIndex);
  }
  void TearDown() override {
    // An updater still running (waiting for a device that will not come back on its
    // transport) is ended by its id, also when a check failed, so that none outlives the
    // test and holds its output open.
    for (pid_t pid : UpdaterChildren()) EndProcess(pid, 2000);
    if (Terminate) Terminate();
    Library.Close();
    ProbeTest::TearDown();
  }
  // An image of the slot at Base, newer than the probe's, and (for a two-slot probe) a
  // copy of its identity where the running slot keeps its own.
  void WriteImage(uint32_t Base, uint32_t IdentityBase, bool V2) {
    pvsim::FirmwareRecipe recipe;
    recipe.Base = Base;
    recipe.Size = 0x3000;
    recipe.V2 = V2;
    std::string text = pvsim::IntelHex(Base, pvsim::BuildFirmware(recipe));
    if (IdentityBase != Base) {
      recipe.Base = IdentityBase;
      recipe.Size = 0x200;
      text = text.substr(0, text.rfind(":00000001FF")) + pvsim::IntelHex(IdentityBase, pvsim::BuildFirmware(recipe));
    }
    std::ofstream(Lib + "/pluvo.hex") << text;
  }
  std::string RunningLabel(pvsim::VirtualProbe* P) {
    return P->With([](pvsim::ProbeModel& m) { return m.Updater().Slots[m.Updater().Current].Label; });
  }

  std::string Lib;
  DynLib Library;
  uint32_t (*Init)(PvEventCallback) = nullptr;
  void (*Terminate)() = nullptr;
  uint32_t (*OpenByIndex)(int32_t) = nullptr;
};

// Sparse Intel HEX beside the library (one-byte records two bytes apart): the images the
// update search reads at PvInit cost about their own size (a whole 4 KiB block per record
// before, so a few megabytes of such text took gigabytes).
TEST_F(RealHandover, SparseImagesBesideTheLibraryCostAboutTheirSize) {
  const std::string text = SparseIntelHex(0x8000, 20000);
  std::ofstream(Lib + "/sparse.hex") << text;
  AddProbe("p");
  const struct mallinfo2 before = mallinfo2();
  ASSERT_EQ(Init(RecordEvent), 0u);
  const struct mallinfo2 after = mallinfo2();
  const size_t held = (after.uordblks + after.hblkhd) - (before.uordblks + before.hblkhd);
  EXPECT_LT(held, 16 * text.size()) << "bytes held after PvInit for " << text.size() << " bytes of HEX";
  // Nothing in it fits the probe: the probe opens.
  EXPECT_EQ(OpenByIndex(0), 0u);
}

TEST_F(RealHandover, TwoSlotProbeIsUpdatedThroughTheProbeLibrary) {
  auto* p = AddProbe("p", 3, [](pvsim::ProbeModel& m) { m.Updater().Slots[m.Updater().Current].Mode = 7; });
  const auto imageSlots = p->With([](pvsim::ProbeModel& m) {
    auto& u = m.Updater();
    return std::make_pair(u.Slots[u.Current ^ 1].Adr, u.Slots[u.Current].Adr);
  });
  WriteImage(imageSlots.first, imageSlots.second, true);
  ASSERT_EQ(Init(RecordEvent), 0u);
  EXPECT_EQ(OpenByIndex(0), kPvHandedToUpdater);
  EXPECT_TRUE(p->WaitUntil([](pvsim::ProbeModel& m) { return m.Updater().Slots[m.Updater().Current].Label == "PLUVO2_V3.00"; },
                           30000))
      << ReadFile(Lib + "/SwUpdate.log");
  // The updater sees the probe come back with the new image and ends with success.
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    ended = ReadFile(Lib + "/SwUpdate.log").find("### end ###") != std::string::npos;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(ReadFile(Lib + "/SwUpdate.log").find("Result 0x0=0"), std::string::npos) << ReadFile(Lib + "/SwUpdate.log");
}

TEST_F(RealHandover, OlderProbeIsUpdatedOverTheHidLinkAndComesBack) {
  auto* p = AddProbe("p", 3, [](pvsim::ProbeModel& m) {
    m.Updater().LorVersion = 0x1FF;
    m.Updater().TargetData = m.Updater().Slots[0].Adr + 0x100;
  });
  const uint32_t slot = p->With([](pvsim::ProbeModel& m) { return m.Updater().Slots[0].Adr; });
  WriteImage(slot, slot, false);  // a one-map probe: no copy elsewhere
  ASSERT_EQ(Init(RecordEvent), 0u);
  EXPECT_EQ(OpenByIndex(0), kPvHandedToUpdater);
  // Update mode, the HID link, the map, erase, write, verify, the start of the application.
  EXPECT_TRUE(p->WaitUntil([](pvsim::ProbeModel& m) { return m.Updater().Slots[0].Label == "PLUVO2_V3.00"; }, 30000))
      << ReadFile(Lib + "/SwUpdate.log");
  EXPECT_TRUE(p->WaitUntil([&](pvsim::ProbeModel&) { return !p->InUpdateMode() && p->Attached(); }, 60000));
  const std::string log = ReadFile(Lib + "/SwUpdate.log");
  EXPECT_NE(log.find("Transport=\"" + Lib + "/LorHid.so\""), std::string::npos) << log;
  EXPECT_NE(log.find("State WAIT_MAP_INFO"), std::string::npos);
  EXPECT_NE(log.find("> LOR_MODE_REQ DeviceNr=0x0 Mode=0x1"), std::string::npos);
}

}  // namespace
