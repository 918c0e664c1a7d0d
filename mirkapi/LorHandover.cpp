// Keeping the probes' firmware current: the firmware search of the update library at
// start-up, the offer at every open, the start of the update program, and the five
// exports through which the update program uses this library as its transport.
#include <sys/wait.h>

#include <cstring>
#include <vector>

#include "DynLib.h"
#include "Process.h"
#include "PvCore.h"
#include "PvPorts.h"
#include "Win32Error.h"

namespace pv {

namespace {

using LorSearchInitExFn = void* (*)(uint32_t Flags);
using LorSearchTerminateFn = void (*)(void* Search);
using LorSearchFilesFn = void (*)(void* Search, const char* Folder, const char* Pattern);
using LorSearchProcessFn = uint32_t (*)(void* Search);
using LorSearchDeviceFn = uint32_t (*)(void* Search, const LorDeviceInfo* Device, char* Path);

struct LorApiBinding {
  DynLib Library;
  void* LorStatus = nullptr;
  void* LorUpdateEx = nullptr;
  LorSearchInitExFn LorSearchInitEx = nullptr;
  LorSearchTerminateFn LorSearchTerminate = nullptr;
  LorSearchFilesFn LorSearchFiles = nullptr;
  LorSearchProcessFn LorSearchProcess = nullptr;
  LorSearchDeviceFn LorSearchDevice = nullptr;
};

LorApiBinding g_Lor;
void* g_Search = nullptr;
std::string g_ModuleDirOverride;
// The update programs started and not yet reaped, each with the device it was started
// for: one per device at a time, and a few at most, however many update devices appear.
struct RunningUpdater {
  pid_t Pid;
  std::string Device;
};
std::vector<RunningUpdater> g_Updaters;
constexpr size_t kMaxUpdaters = 4;

// Transport mode.
LorCallback g_LorCallback = nullptr;
char g_LorDeviceName[260] = {};
std::vector<uint8_t> g_LorReply;
uint32_t g_LorReplyLength = 0;
int32_t g_LorOpenSlot = -1;

constexpr const char* kLibraryFile = "MirkApi.so";
constexpr const char* kHidTransportFile = "LorHid.so";
constexpr const char* kLorApiFile = "LorApi.so";
constexpr const char* kUpdaterProgram = "LorApp";

uint32_t StartLorUpdater(const std::string& Folder, const char* Transport, const char* DevicePath,
                         const std::string& Device) {
  ReapUpdaters();
  for (const RunningUpdater& u : g_Updaters) {
    if (u.Device != Device) continue;
    Trace("Pv: the updater for %s still runs: not started again\n", Device.c_str());
    return win32::kBusy;
  }
  if (g_Updaters.size() >= kMaxUpdaters) {
    Trace("Pv: %zu updaters run already: none started for %s\n", g_Updaters.size(), Device.c_str());
    return win32::kBusy;
  }
  // The update program and the transport library are named by absolute path in this
  // library's own folder; the arguments go as a vector, never through a shell.
  std::vector<std::string> args = {Folder + "/" + Transport, "autoselect"};
  if (DevicePath) args.push_back(std::string("devpath=") + DevicePath);
  ProcessOptions options;
  options.WorkingDir = Folder;
  pid_t pid = 0;
  uint32_t st = StartProcess(Folder + "/" + kUpdaterProgram, args, &pid, options);
  if (st == 0) g_Updaters.push_back({pid, Device});
  return st;
}

}  // namespace

std::string ModuleDir() {
  if (!g_ModuleDirOverride.empty()) return g_ModuleDirOverride;
  return ModuleDirOf(reinterpret_cast<const void*>(&PvInit));
}

void SetModuleDirForTests(const std::string& Dir) { g_ModuleDirOverride = Dir; }

bool InTransportMode() { return g_LorCallback != nullptr; }

void BindLorApi() {
  const std::string dir = ModuleDir();
  if (dir.empty()) return;
  if (g_Lor.Library.Open(dir + "/" + kLorApiFile)) return;
  // Bound in this order; the first missing name ends the binding.
  DynLib& l = g_Lor.Library;
  if (!(g_Lor.LorStatus = l.Symbol("LorStatus"))) return;
  if (!(g_Lor.LorUpdateEx = l.Symbol("LorUpdateEx"))) return;
  if (!(g_Lor.LorSearchInitEx = l.Bind<LorSearchInitExFn>("LorSearchInitEx"))) return;
  if (!(g_Lor.LorSearchTerminate = l.Bind<LorSearchTerminateFn>("LorSearchTerminate"))) return;
  if (!(g_Lor.LorSearchFiles = l.Bind<LorSearchFilesFn>("LorSearchFiles"))) return;
  if (!(g_Lor.LorSearchProcess = l.Bind<LorSearchProcessFn>("LorSearchProcess"))) return;
  g_Lor.LorSearchDevice = l.Bind<LorSearchDeviceFn>("LorSearchDevice");
}

void UnbindLorApi() {
  g_Lor.LorStatus = g_Lor.LorUpdateEx = nullptr;
  g_Lor.LorSearchInitEx = nullptr;
  g_Lor.LorSearchTerminate = nullptr;
  g_Lor.LorSearchFiles = nullptr;
  g_Lor.LorSearchProcess = nullptr;
  g_Lor.LorSearchDevice = nullptr;
  g_Lor.Library.Close();
}

void PrimeLorSearch() {
  if (!g_Lor.LorSearchInitEx) return;
  g_Search = g_Lor.LorSearchInitEx(1);
  if (g_Lor.LorSearchFiles) g_Lor.LorSearchFiles(g_Search, ModuleDir().c_str(), "*.hex");
  if (g_Lor.LorSearchProcess) {
    // One call per image; bounded so that a broken library cannot hold the start.
    for (int i = 0; i < 100000 && g_Lor.LorSearchProcess(g_Search) == win32::kIoPending; ++i) {
    }
  }
}

void EndLorSearch() {
  if (g_Lor.LorSearchTerminate) g_Lor.LorSearchTerminate(g_Search);
  g_Search = nullptr;
}

void ReapUpdaters() {
  for (auto it = g_Updaters.begin(); it != g_Updaters.end();) {
    int status;
    pid_t r = waitpid(it->Pid, &status, WNOHANG);
    if (r == it->Pid || (r < 0 && errno == ECHILD))
      it = g_Updaters.erase(it);
    else
      ++it;
  }
}

uint32_t OfferToUpdater(DeviceRecord* r, bool InfoRead) {
  ReapUpdaters();
  if (!g_Lor.LorSearchDevice) return 0;
  LorDeviceInfo info{};
  info.DeviceId = r->DeviceId;
  info.TargetDataAddr = r->InfoVersion < 0x200 ? r->InfoBase : r->InfoBase + r->InfoExtra[0];
  memcpy(info.LinkDate, r->LinkDate, 4);
  info.LinkDate[4] = r->Minute;
  char path[260] = {};
  if (!InfoRead) {
    if (g_Lor.LorSearchDevice(g_Search, &info, path) != kPvHandedToUpdater) return 0;
    path[sizeof path - 1] = 0;
    Trace("Pv: Performing firmware update \"%s\"\n", path);
    uint8_t reply[3];
    uint32_t size = sizeof reply;
    const uint8_t mail[3] = {kLorModeReq, 0, 0};
    uint32_t st = Exchange(kPvCmdMail, nullptr, sizeof mail, mail, &size, reply);
    if (st) {
      Trace("Pv: LorModeReq failed 0x%X\n", st);
      return 0;
    }
    // The probe restarts in update mode and comes back as an update device.
    DeleteSlot(r->Index);
    return kPvHandedToUpdater;
  }
  Trace("Pv: ID=%08X LD=20%02X%02X%02X %02X:%02X\n", r->DeviceId, r->LinkDate[0], r->LinkDate[1],
        r->LinkDate[2], r->LinkDate[3], r->Minute);
  if (g_Lor.LorSearchDevice(g_Search, &info, path) != kPvHandedToUpdater) return 0;
  path[sizeof path - 1] = 0;
  Trace("Pv: Perfoming firmware update \"%s\"\n", path);
  const std::string devicePath = r->DevicePath;
  DeleteSlot(r->Index);
  StartLorUpdater(ModuleDir(), kLibraryFile, devicePath.c_str(), devicePath);
  return kPvHandedToUpdater;
}

void CheckHidUpdateDevice(const WatchEntry& Entry) {
  std::lock_guard<std::recursive_mutex> hold(Lib().Lock);  // the list of started updaters
  ReapUpdaters();
  if (Entry.VendorId != kPvMakerVendorId) return;
  if (Entry.ProductId != kPvProductUpdateHid && Entry.ProductId != kPvProductUpdateHid2) return;
  StartLorUpdater(ModuleDir(), kHidTransportFile, nullptr, Entry.DevicePath);
}

// ---------------------------------------------------------------------------------
// Transport mode

static int32_t LorTransportCallback(uint32_t Kind, int32_t Value, const void*) {
  LorCallback cb = g_LorCallback;
  if (!cb) return 0;
  Library& lib = Lib();
  if (Kind == kPvEventArrived) {
    bool opened = false;
    {
      std::lock_guard<std::recursive_mutex> hold(lib.Lock);
      if (!lib.Current) {
        for (uint32_t slot = 0; slot < kMaxDevices && !opened; ++slot) {
          if (OpenDevice(slot, g_LorDeviceName) == kPvOk) {
            opened = true;
            g_LorOpenSlot = static_cast<int32_t>(slot);
          }
        }
      }
    }
    if (opened) cb(1, 0);
  } else if (Kind == kPvEventRemoved) {
    bool gone = false;
    {
      std::lock_guard<std::recursive_mutex> hold(lib.Lock);
      // Absent when the probe that went away is the one this transport had open.
      if (g_LorOpenSlot >= 0 && Value == g_LorOpenSlot && !lib.Current) {
        gone = true;
        g_LorOpenSlot = -1;
      }
    }
    if (gone) cb(0, 0);
  }
  return 0;
}

}  // namespace pv

using namespace pv;

PV_API uint32_t LorSupportedVersion(void) { return 0x440; }

PV_API uint32_t LorInitialize(LorCallback Callback, const char* DeviceName) {
  g_LorCallback = Callback;
  snprintf(g_LorDeviceName, sizeof g_LorDeviceName, "%s", DeviceName ? DeviceName : "");
  g_LorOpenSlot = -1;
  g_LorReplyLength = 0;
  uint32_t st = PvInit(LorTransportCallback);
  if (st == kPvOk) g_LorReply.assign(1024, 0);
  return st;
}

PV_API void LorTerminate(void) {
  {
    std::lock_guard<std::recursive_mutex> hold(Lib().Lock);
    g_LorReply.clear();
    g_LorReply.shrink_to_fit();
    g_LorReplyLength = 0;
  }
  PvTerminate();
  g_LorCallback = nullptr;
  g_LorOpenSlot = -1;
}

PV_API uint32_t LorWrite(const void* Mail, uint32_t Length) {
  std::lock_guard<std::recursive_mutex> hold(Lib().Lock);
  if (!Lib().Current || g_LorReply.empty()) return kPvLorNoProbe;
  g_LorReplyLength = static_cast<uint32_t>(g_LorReply.size());
  uint32_t st = Exchange(kPvCmdMail, nullptr, Length, Mail, &g_LorReplyLength, g_LorReply.data());
  if (st) {
    g_LorReplyLength = 0;
    return st;
  }
  if (g_LorCallback) g_LorCallback(2, 0);
  return kPvOk;
}

PV_API uint32_t LorRead(void* Buffer, uint32_t* Length) {
  std::lock_guard<std::recursive_mutex> hold(Lib().Lock);
  if (!Lib().Current) return kPvLorNoProbe;
  if (!g_LorReplyLength) return kPvLorNoReply;
  if (!Length || (!Buffer && *Length)) return kPvBadParameter;
  // At most the caller's buffer; the rest of a longer reply is cut.
  const uint32_t n = std::min(*Length, g_LorReplyLength);
  memcpy(Buffer, g_LorReply.data(), n);
  *Length = n;
  g_LorReplyLength = 0;
  return kPvOk;
}
