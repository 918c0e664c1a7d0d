// LorHid.so: the firmware-update transport for devices that run their updater as a USB
// HID device (hidraw through hidapi, or a virtual device on the virtual-device port).
// The first accepted device gets a worker thread that owns its link; received mails wait
// in the client queue until LorRead takes them.
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "DebugTrace.h"
#include "DeviceWatcher.h"
#include "HidDevice.h"
#include "HidLink.h"
#include "HidReports.h"
#include "MirkApi.h"
#include "PvPorts.h"
#include "VirtualPortWire.h"
#include "Win32Error.h"

#define LOR_EXPORT extern "C" __attribute__((visibility("default")))

namespace lor {
namespace {

struct HidDeviceFilter {
  uint16_t VendorId, ProductId, Flags, UsagePage;
  uint32_t Value;
};
// Flags bit 0: report without opening; bit 1: open shared only; bit 2: the row is used.
const HidDeviceFilter kFilter[] = {
    {kPvMakerVendorId, kPvProductUpdateHid, 4, 0xFF54, 0},
    {kPvMakerVendorId, kPvProductUpdateHid2, 4, 0xFF54, 0},
};

const HidDeviceFilter* Match(const HidCaps& C) {
  for (const HidDeviceFilter& f : kFilter) {
    if (!(f.Flags & 4) || C.UsagePage != f.UsagePage) continue;
    if ((f.VendorId == 0 && f.ProductId == 0) || (f.VendorId == C.VendorId && f.ProductId == C.ProductId)) return &f;
  }
  return nullptr;
}

using Clock = std::chrono::steady_clock;

std::mutex g_ClientLock;
std::deque<std::vector<uint8_t>> g_Client;
std::atomic<LorCallback> g_Callback{nullptr};

void Notify(int Event) {
  if (LorCallback cb = g_Callback.load()) cb(Event, 0);
}

void EmptyClientQueue() {
  std::lock_guard<std::mutex> hold(g_ClientLock);
  g_Client.clear();
}

// The worker of the active device: its link, its timers and its reports.
class Worker : public HidLink::Host {
 public:
  explicit Worker(std::unique_ptr<HidDevice> D)
      : Device(std::move(D)), Writer([this](const std::vector<uint8_t>& R) { return Device->Write(R); }) {
    Wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Thread = std::thread([this] { Run(); });
  }
  ~Worker() override {
    {
      std::lock_guard<std::mutex> hold(Lock);
      Stopping = true;
    }
    Signal();
    Thread.join();
    close(Wake);
  }
  void Post(std::vector<uint8_t> Mail) {
    {
      std::lock_guard<std::mutex> hold(Lock);
      Inbox.push_back(std::move(Mail));
    }
    Signal();
  }

  void SendReport(const std::vector<uint8_t>& Report) override {
    std::vector<uint8_t> r = Report;
    r[0] = Device->Caps().OutputId;
    if (r.size() < Device->Caps().OutputLength) r.resize(Device->Caps().OutputLength, 0);
    Writer.Send(std::move(r));  // after a failed write, held for 2000 ms
  }
  void SetTimer(int Id, int Ms) override { Timers[Id] = Clock::now() + std::chrono::milliseconds(Ms); }
  void KillTimer(int Id) override { Timers.erase(Id); }
  void Deliver(std::vector<uint8_t> Mail) override {
    {
      std::lock_guard<std::mutex> hold(g_ClientLock);
      g_Client.push_back(std::move(Mail));
    }
    Notify(2);
  }
  void Presence(bool Present) override {
    EmptyClientQueue();
    Notify(Present ? 1 : 0);
  }

 private:
  void Signal() {
    uint64_t one = 1;
    if (write(Wake, &one, sizeof one) < 0) {
    }
  }
  void Run() {
    const size_t n = Device->Caps().InputLength;
    HidLink link(*this, n);
    std::vector<uint8_t> report(n);
    for (;;) {
      auto now = Clock::now();
      int waitMs = 50;
      for (auto& [id, due] : Timers)
        waitMs = std::min<int>(waitMs, int(std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count())));
      if (const uint32_t paused = Writer.Pump()) waitMs = std::min<int>(waitMs, int(paused));
      const bool reading = now >= ReadPauseUntil;
      pollfd fds[2] = {{Wake, POLLIN, 0}, {reading ? Device->PollFd() : -1, POLLIN, 0}};
      if (Device->PollFd() < 0 && reading) waitMs = std::min(waitMs, 5);
      poll(fds, 2, waitMs);
      uint64_t count;
      if (read(Wake, &count, sizeof count) < 0) {
      }
      std::deque<std::vector<uint8_t>> mails;
      {
        std::lock_guard<std::mutex> hold(Lock);
        if (Stopping) break;
        mails.swap(Inbox);
      }
      for (auto& m : mails) link.QueueMail(m.data(), m.size());
      if (reading) {
        for (int round = 0; round < 64; ++round) {
          const int got = Device->Read(report.data(), report.size());
          if (got == 0) break;
          // A failed read, or one that is no whole number of reports, is dropped and
          // reading pauses.
          if (got < 0 || size_t(got) % n != 0) {
            ReadPauseUntil = Clock::now() + std::chrono::milliseconds(2000);
            break;
          }
          link.Receive(report.data(), size_t(got));
        }
      }
      now = Clock::now();
      for (int id = 1; id <= 3; ++id) {
        auto it = Timers.find(id);
        if (it != Timers.end() && it->second <= now) link.TimerExpired(id);
      }
    }
    // Closing the link: both directions dropped, the client told.
    Timers.clear();
    EmptyClientQueue();
    Notify(0);
  }

  std::unique_ptr<HidDevice> Device;
  std::thread Thread;
  int Wake = -1;
  std::mutex Lock;
  bool Stopping = false;
  std::deque<std::vector<uint8_t>> Inbox;
  std::map<int, Clock::time_point> Timers;
  ReportWriter Writer;
  Clock::time_point ReadPauseUntil{};
};

struct Listed {
  std::string Path;
  std::unique_ptr<HidDevice> Device;  // null for a device reported without opening
  bool Hidraw = false;                // found by the hidraw scan (else by the watcher)
};

std::mutex g_DeviceLock;
std::deque<Listed> g_Devices;
std::unique_ptr<Worker> g_Active;
std::string g_PathFilter;
uint32_t g_OpenError = 0;
bool g_FirstEnumeration = false;
std::condition_variable g_Enumerated;
pv::DeviceWatcher* g_Watcher = nullptr;

// Under g_DeviceLock: the first listed device with a handle gets the link.
void Activate() {
  if (g_Active) return;
  for (Listed& l : g_Devices) {
    if (!l.Device) continue;
    g_Active = std::make_unique<Worker>(std::move(l.Device));
    return;
  }
}

void Accept(const std::string& Path, const HidCaps& Caps, uint32_t (*OpenFn)(const std::string&, std::unique_ptr<HidDevice>*),
            bool Hidraw = false) {
  const HidDeviceFilter* f = Match(Caps);
  if (!f) return;
  Listed entry;
  entry.Path = Path;
  entry.Hidraw = Hidraw;
  if (!(f->Flags & 1)) {
    const uint32_t st = OpenFn(Path, &entry.Device);
    if (st) {
      DebugPrint("HidNot: CreateFile(exclusive) failed 0x%X=%u [%s]\n", st, st, Path.c_str());
      std::lock_guard<std::mutex> hold(g_DeviceLock);
      if (!g_FirstEnumeration) g_OpenError = st;
      return;
    }
  }
  std::lock_guard<std::mutex> hold(g_DeviceLock);
  // Another device than the one asked for is let go again.
  if (!g_PathFilter.empty() && strcasecmp(g_PathFilter.c_str(), Path.c_str()) != 0) return;
  g_Devices.push_back(std::move(entry));
  Activate();
}

void Arrived(const pv::WatchEntry& E) {
  if (E.Class != kPvwClassUpdate) return;
  HidCaps caps;
  const uint32_t st = ProbeVirtualHid(E.DevicePath, &caps);
  if (st) {
    DebugPrint("HidNot: HidD_GetAttributes failed 0x%X=%u [%s]\n", st, st, E.DevicePath.c_str());
    return;
  }
  Accept(E.DevicePath, caps, &OpenVirtualHid);
}

// The hidraw devices, looked for again every second while the transport runs (hidapi
// reports no arrivals): a device plugged in later is taken, one pulled out is removed.
std::mutex g_ScanLock;
std::condition_variable g_ScanWake;
bool g_ScanStop = false;
std::thread g_Scan;
std::set<std::string> g_Refused;  // failed to open: tried again only after it went away

void Removed(const std::string& Path);

uint32_t OpenScanned(const std::string& Path, std::unique_ptr<HidDevice>* Out) {
  for (const HidapiEntry& again : EnumerateHidapi())
    if (again.Path == Path) return OpenHidapi(again, Out);
  return uint32_t(win32::kFileNotFound);
}

void ScanHidraw() {
  const std::vector<HidapiEntry> found = EnumerateHidapi();
  std::set<std::string> present;
  for (const HidapiEntry& e : found) present.insert(e.Path);
  std::vector<std::string> gone;
  {
    std::lock_guard<std::mutex> hold(g_DeviceLock);
    for (const Listed& l : g_Devices)
      if (l.Hidraw && !present.count(l.Path)) gone.push_back(l.Path);
  }
  for (const std::string& path : gone) Removed(path);
  for (auto it = g_Refused.begin(); it != g_Refused.end();) it = present.count(*it) ? std::next(it) : g_Refused.erase(it);
  for (const HidapiEntry& e : found) {
    if (g_Refused.count(e.Path)) continue;
    {
      std::lock_guard<std::mutex> hold(g_DeviceLock);
      if (std::any_of(g_Devices.begin(), g_Devices.end(), [&](const Listed& l) { return l.Path == e.Path; })) continue;
    }
    // The filter's vendor and product first: a device of another kind is not looked into.
    if (!std::any_of(std::begin(kFilter), std::end(kFilter), [&](const HidDeviceFilter& f) {
          return (f.VendorId == 0 && f.ProductId == 0) || (f.VendorId == e.Caps.VendorId && f.ProductId == e.Caps.ProductId);
        }))
      continue;
    if (e.Error) {
      DebugPrint("HidNot: HidD_GetAttributes failed 0x%X=%u [%s]\n", e.Error, e.Error, e.Path.c_str());
      g_Refused.insert(e.Path);
      continue;
    }
    Accept(e.Path, e.Caps, &OpenScanned, true);
    std::lock_guard<std::mutex> hold(g_DeviceLock);
    if (!std::any_of(g_Devices.begin(), g_Devices.end(), [&](const Listed& l) { return l.Path == e.Path; }))
      g_Refused.insert(e.Path);  // not opened, or not the device asked for
  }
}

void StartScan() {
  g_ScanStop = false;
  ScanHidraw();  // the devices present now, before LorInitialize returns
  g_Scan = std::thread([] {
    std::unique_lock<std::mutex> hold(g_ScanLock);
    while (!g_ScanWake.wait_for(hold, std::chrono::milliseconds(1000), [] { return g_ScanStop; })) {
      hold.unlock();
      ScanHidraw();
      hold.lock();
    }
  });
}

void StopScan() {
  {
    std::lock_guard<std::mutex> hold(g_ScanLock);
    g_ScanStop = true;
  }
  g_ScanWake.notify_all();
  if (g_Scan.joinable()) g_Scan.join();
  g_Refused.clear();
}

void Removed(const std::string& Path) {
  std::unique_ptr<Worker> ending;
  {
    std::lock_guard<std::mutex> hold(g_DeviceLock);
    auto it = std::find_if(g_Devices.begin(), g_Devices.end(), [&](const Listed& l) { return l.Path == Path; });
    if (it == g_Devices.end()) return;
    const bool active = !it->Device;  // its handle went to the worker
    g_Devices.erase(it);
    if (active && g_Active) ending = std::move(g_Active);
  }
  ending.reset();  // ends the worker (and tells the client the device is absent)
  std::lock_guard<std::mutex> hold(g_DeviceLock);
  Activate();
}

}  // namespace
}  // namespace lor

using namespace lor;

LOR_EXPORT uint32_t LorSupportedVersion(void) { return 0x440; }

LOR_EXPORT uint32_t LorInitialize(LorCallback Callback, const char* DevicePath) {
  if (g_Watcher) return win32::kAlreadyAssigned;  // once per loading
  g_Callback = Callback;
  {
    std::lock_guard<std::mutex> hold(g_DeviceLock);
    g_PathFilter = DevicePath ? std::string(DevicePath).substr(0, 259) : "";
    g_OpenError = 0;
    g_FirstEnumeration = false;
  }
  EmptyClientQueue();
  g_Watcher = new pv::DeviceWatcher;
  const std::string dir = pv::vport::VirtualDir();
  uint32_t st = g_Watcher->Start(
      [](uint32_t Kind, const pv::WatchEntry* E) {
        if (Kind == pv::DeviceWatcher::kArrived && E) {
          Arrived(*E);
        } else if (Kind == pv::DeviceWatcher::kRemoved && E) {
          Removed(E->DevicePath);
        } else if (Kind == pv::DeviceWatcher::kEnumerated) {
          std::lock_guard<std::mutex> hold(g_DeviceLock);
          g_FirstEnumeration = true;
          g_Enumerated.notify_all();
        }
      },
      dir, false);
  if (st) {
    delete g_Watcher;
    g_Watcher = nullptr;
    return st;
  }
  // hidraw devices present now, and from then on each second.
  StartScan();
  std::unique_lock<std::mutex> hold(g_DeviceLock);
  g_Enumerated.wait_for(hold, std::chrono::milliseconds(5000), [] { return g_FirstEnumeration; });
  return g_OpenError;
}

LOR_EXPORT void LorTerminate(void) {
  StopScan();
  if (g_Watcher) {
    g_Watcher->Stop();  // every listed device is reported removed
    delete g_Watcher;
    g_Watcher = nullptr;
  }
  std::unique_ptr<Worker> ending;
  {
    std::lock_guard<std::mutex> hold(g_DeviceLock);
    ending = std::move(g_Active);
    g_Devices.clear();
  }
  ending.reset();
  EmptyClientQueue();
  g_Callback = nullptr;
}

LOR_EXPORT uint32_t LorWrite(const void* Mail, uint32_t Length) {
  std::lock_guard<std::mutex> hold(g_DeviceLock);
  if (!g_Active) return win32::kBadUnit;
  if (!Mail && Length) return win32::kInvalidParameter;
  const uint8_t* m = static_cast<const uint8_t*>(Mail);
  g_Active->Post(std::vector<uint8_t>(m, m + Length));
  return 0;
}

LOR_EXPORT uint32_t LorRead(void* Buffer, uint32_t* Length) {
  std::lock_guard<std::mutex> hold(g_ClientLock);
  if (g_Client.empty()) return win32::kNoMoreItems;
  if (!Length || (!Buffer && *Length)) return win32::kInvalidParameter;
  std::vector<uint8_t> mail = std::move(g_Client.front());
  g_Client.pop_front();
  const uint32_t n = std::min<uint32_t>(*Length, uint32_t(mail.size()));
  memcpy(Buffer, mail.data(), n);
  *Length = n;
  return g_Client.empty() ? 0u : uint32_t(win32::kMoreData);
}
