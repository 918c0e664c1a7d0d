// Starting and stopping the library, listing, opening and closing probes, and the
// general requests (configuration blocks, LED, loopback).
#include <strings.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>

#include "DeviceWatcher.h"
#include "PvCore.h"
#include "PvPorts.h"
#include "Win32Error.h"

namespace pv {

namespace {

DeviceWatcher* g_Watcher = nullptr;
std::mutex g_EnumMutex;
std::condition_variable g_EnumCv;
bool g_EnumDone = false;

uint16_t U16(const uint8_t* At) { return static_cast<uint16_t>(At[0] | At[1] << 8); }
uint32_t U32(const uint8_t* At) {
  uint32_t v;
  memcpy(&v, At, 4);
  return v;
}

// The device version: a firmware-update mail asking for it. Fields lie one byte earlier
// in the reply of an older probe; a reply too short for a field leaves it zero.
uint32_t ReadDeviceVersion(DeviceRecord* r) {
  uint8_t reply[42] = {};
  uint32_t n = sizeof reply;
  const uint8_t mail[2] = {kLorDeviceVersionReq, 0};
  uint32_t st = Exchange(kPvCmdMail, nullptr, sizeof mail, mail, &n, reply);
  if (st) return st;
  uint32_t shift = 0;
  if (U16(reply + 4) < 0x100) {
    shift = 1;  // each field one byte earlier
    n += 1;
  }
  // The buffer is zero beyond the bytes received, and every offset stays inside it.
  auto at = [&](uint32_t Offset) { return reply + Offset - shift; };
  r->InfoVersion = U16(at(4));
  r->DeviceId = U32(at(8));
  r->InfoBase = U32(at(12));
  memcpy(r->LinkDate, at(17), 4);
  r->Minute = *at(21);
  const uint32_t text = n > 22 ? std::min<uint32_t>(n - 22, 19) : 0;
  memcpy(r->Version, at(22), text);
  r->Version[text] = 0;
  return 0;
}

// The device information of a probe of version 0x200 or more.
uint32_t ReadDeviceInfo(DeviceRecord* r) {
  uint8_t reply[67] = {};
  uint32_t n = sizeof reply;
  const uint8_t mail[3] = {kLorDeviceInfoReq, 0, 4};
  uint32_t st = Exchange(kPvCmdMail, nullptr, sizeof mail, mail, &n, reply);
  if (st) return st;
  if (n < 27) return win32::kInvalidData;
  memcpy(r->InfoExtra, reply + 4, 16);
  memcpy(r->LinkDate, reply + 20, 4);
  r->Minute = reply[24];
  const uint32_t at = 27u + reply[25];
  uint32_t length = reply[26];
  length = at < n ? std::min(length, n - at) : 0;
  length = std::min<uint32_t>(length, sizeof r->Version - 1);
  // A text offset past the reply names no text (and no place in the buffer).
  if (length) memcpy(r->Version, reply + at, length);
  r->Version[length] = 0;
  return 0;
}

}  // namespace

void WatchCallback(uint32_t Kind, const WatchEntry* Entry) {
  switch (Kind) {
    case DeviceWatcher::kArrived:
      if (Entry->Class == kPvwClassDriver) AddDevice(*Entry, kTransportDriver);
      else if (Entry->Class == kPvwClassBulk) AddDevice(*Entry, kTransportBulk);
      else if (Entry->Class == kPvwClassUpdate) CheckHidUpdateDevice(*Entry);
      break;
    case DeviceWatcher::kRemoved:
      if (Entry->Class != kPvwClassUpdate) RemoveDevice(*Entry);
      break;
    case DeviceWatcher::kEnumerated: {
      std::lock_guard<std::mutex> g(g_EnumMutex);
      g_EnumDone = true;
      g_EnumCv.notify_all();
      break;
    }
  }
}

uint32_t OpenDevice(uint32_t Index, const char* Path) {
  Library& lib = Lib();
  std::lock_guard<std::recursive_mutex> hold(lib.Lock);
  if (lib.Current) return kPvBusy;
  if (lib.Count == 0) return kPvNoProbe;
  if (Index >= kMaxDevices) return kPvBadParameter;
  DeviceRecord* r = lib.Table[Index];
  if (!r || (Path && *Path && strcasecmp(Path, r->DevicePath) != 0)) return kPvNoProbe;
  lib.Current = r;
  uint32_t st = TransportOpen();
  if (st) {
    lib.Current = nullptr;
    return st;
  }
  bool hasInfo = false;
  st = ReadProbeIdentity(r, &hasInfo);
  if (st) {
    TransportClose(r, 0);
    lib.Current = nullptr;
    return st;
  }
  // The firmware offer never fails the open; a probe taken by the updater has left the table.
  if (r->InfoVersion < 0x200) {
    if (OfferToUpdater(r, false) == kPvHandedToUpdater) return kPvHandedToUpdater;
  } else if (hasInfo) {
    if (OfferToUpdater(r, true) == kPvHandedToUpdater) return kPvHandedToUpdater;
  }
  return kPvOk;
}

uint32_t ReadProbeIdentity(DeviceRecord* r, bool* HasInfo) {
  *HasInfo = false;
  uint32_t st = RequestVersion();
  if (st == 0) {
    const uint32_t version = r->ProtocolVersion & 0xFFFF;
    if (version >= 0x105) st = ReadAssertRecord();
    if (st == 0 && version >= 0x106) st = ReadExceptionRecord();
  }
  if (st == 0) st = ReadDeviceVersion(r);
  if (st) return st;
  // A probe whose information cannot be read is still open; only its offer differs.
  if (r->InfoVersion >= 0x200) *HasInfo = ReadDeviceInfo(r) == 0;
  return kPvOk;
}

}  // namespace pv

using namespace pv;

PV_API uint32_t PvInit(PvEventCallback Callback) {
  Library& lib = Lib();
  lib.Callback = Callback;
  {
    std::lock_guard<std::recursive_mutex> hold(lib.Lock);
    // A second start keeps the one lock and the one watcher; only the callback changes.
    if (lib.Initialised) return kPvOk;
    lib.DriverVersion = 0;  // until a probe is opened through the driver form
    if (!InTransportMode()) {
      BindLorApi();
      PrimeLorSearch();
    }
    {
      std::lock_guard<std::mutex> g(g_EnumMutex);
      g_EnumDone = false;
    }
    std::string why;
    const std::string dir = vport::VirtualDir(&why);
    if (dir.empty() && !why.empty()) Trace("Pv: virtual probes off: %s\n", why.c_str());
    g_Watcher = new (std::nothrow) DeviceWatcher();
    uint32_t st = g_Watcher ? g_Watcher->Start(WatchCallback, dir) : win32::kNotEnoughMemory;
    if (st) {
      delete g_Watcher;
      g_Watcher = nullptr;
      EndLorSearch();
      UnbindLorApi();
      return st;
    }
    lib.Initialised = true;
  }
  // Outside the lock: the watcher adds the probes present now under it.
  std::unique_lock<std::mutex> g(g_EnumMutex);
  g_EnumCv.wait_for(g, std::chrono::milliseconds(1000), [] { return g_EnumDone; });
  return kPvOk;
}

PV_API void PvTerminate(void) {
  Library& lib = Lib();
  DeviceWatcher* watcher;
  {
    std::lock_guard<std::recursive_mutex> hold(lib.Lock);
    if (!lib.Initialised) return;
    lib.Callback = nullptr;
    lib.Current = nullptr;
    watcher = g_Watcher;
    g_Watcher = nullptr;
  }
  if (watcher) {
    watcher->Stop();  // removes every probe from the table, closing its transport
    delete watcher;
  }
  std::lock_guard<std::recursive_mutex> hold(lib.Lock);
  for (uint32_t i = 0; i < kMaxDevices; ++i) DeleteSlot(i);
  EndLorSearch();
  UnbindLorApi();
  ReapUpdaters();
  lib.Initialised = false;
}

PV_API uint32_t PvGetVersions(PvVersions* Out) {
  if (!Out) return kPvBadParameter;
  Out->LibraryVersion = 0x0202;
  Out->DriverVersion = static_cast<uint16_t>(Lib().DriverVersion.load() & 0xFFFF);
  return kPvOk;
}

PV_API uint32_t PvOpenDeviceByIndex(int32_t Index) {
  return OpenDevice(static_cast<uint32_t>(Index), nullptr);
}

PV_API uint32_t PvCloseDeviceEx(uint32_t Value) {
  Library& lib = Lib();
  std::lock_guard<std::recursive_mutex> hold(lib.Lock);
  if (lib.Current) {
    TransportClose(lib.Current, Value);
    lib.Current = nullptr;
  }
  return kPvOk;
}

PV_API uint32_t PvCloseDevice(void) { return PvCloseDeviceEx(0); }

PV_API uint32_t PvOpenDeviceBySerialNr(int32_t Serial) {
  Library& lib = Lib();
  std::lock_guard<std::recursive_mutex> hold(lib.Lock);
  if (lib.Count == 0) return kPvNoProbe;
  const bool any = Serial == -1;
  if (any && lib.Count > 1) return kPvAmbiguous;
  int match = -1;
  bool opened = false;
  for (uint32_t slot = 0; slot < kMaxDevices && !opened; ++slot) {
    uint32_t st = OpenDevice(slot, nullptr);
    if (st == kPvNoProbe || st == kPvBusy) continue;
    if (st) return st;
    if (any) {
      opened = true;
      break;
    }
    if (lib.Current->Serial == static_cast<uint32_t>(Serial)) {
      if (match >= 0) {
        PvCloseDeviceEx(0);
        return kPvDuplicateSerial;
      }
      match = static_cast<int>(slot);
    }
    PvCloseDeviceEx(0);
  }
  if (!opened) {
    if (match < 0) return kPvNoProbe;
    uint32_t st = OpenDevice(static_cast<uint32_t>(match), nullptr);
    if (st) return st;
  }
  DeviceRecord* r = lib.Current;
  if (r->TxFull || r->TimedOut) {
    PvCloseDeviceEx(0);
    return kPvLinkFailed;
  }
  if ((r->ProtocolVersion & 0xFFFF) < 0x101) {
    PvCloseDeviceEx(0);
    return kPvOldProtocol;
  }
  return kPvOk;
}

PV_API uint32_t PvGetDeviceIndex(int32_t* Index) {
  if (!Index) return kPvBadParameter;
  std::lock_guard<std::recursive_mutex> hold(Lib().Lock);
  if (!Lib().Current) {
    *Index = -1;
    return kPvNotOpen;
  }
  *Index = static_cast<int32_t>(Lib().Current->Index);
  return kPvOk;
}

PV_API uint32_t PvGetDeviceInfo(PvDeviceInfo* Out) {
  if (!Out) return kPvBadParameter;
  memset(Out, 0, sizeof *Out);
  std::lock_guard<std::recursive_mutex> hold(Lib().Lock);
  const DeviceRecord* r = Lib().Current;
  if (!r) return kPvNotOpen;
  Out->Serial = r->Serial;
  memcpy(Out->LinkDate, r->LinkDate, 4);
  Out->Minute = r->Minute;
  char id[21] = {};
  memcpy(id, r->Version, 20);
  const char* v = strstr(id, "_V");
  snprintf(Out->Version, sizeof Out->Version, "%s", v ? v + 1 : id);
  if (!Out->Version[0])
    snprintf(Out->Version, sizeof Out->Version, "20%02X%02X%02X %02X:%02X", r->LinkDate[0],
             r->LinkDate[1], r->LinkDate[2], r->LinkDate[3], r->Minute);
  return kPvOk;
}

PV_API uint32_t PvGetDevicePortName(char* Out) {
  if (!Out) return kPvBadParameter;
  Out[0] = 0;
  std::lock_guard<std::recursive_mutex> hold(Lib().Lock);
  const DeviceRecord* r = Lib().Current;
  if (!r) return kPvNotOpen;
  const std::string name = r->Port == PortKind::Usb ? UsbPortName(r->DevicePath) : r->PortName;
  if (name.empty()) return win32::kNotFound;
  snprintf(Out, 260, "%s", name.c_str());
  return kPvOk;
}

PV_API uint32_t PvGetDevices(PvDeviceEntry* Entries, uint32_t* Count) {
  if (!Entries || !Count) return kPvBadParameter;
  Library& lib = Lib();
  std::lock_guard<std::recursive_mutex> hold(lib.Lock);
  const uint32_t n = std::min<uint32_t>(*Count, kMaxDevices);
  uint32_t kept = 0;
  for (uint32_t slot = 0; slot < n; ++slot) {
    if (!lib.Table[slot]) continue;  // an empty slot lists nothing, also while a probe is open
    PvDeviceEntry& e = Entries[kept];
    e.Info.Serial = 0xFFFFFFFF;
    memset(e.Info.LinkDate, 0, sizeof e.Info.LinkDate);
    e.Info.Minute = 0;
    e.Info.Version[0] = 0;
    e.PortName[0] = 0;
    e.Status = OpenDevice(slot, nullptr);
    if (e.Status == kPvOk) {
      e.Status = PvGetDeviceInfo(&e.Info);
      if (e.Status == kPvOk) {
        char port[260];
        (void)PvGetDevicePortName(port);  // "" (unknown) when it fails, as the entry documents
        port[39] = 0;
        memcpy(e.PortName, port, strlen(port) + 1);
      }
      PvCloseDeviceEx(0);
      ++kept;
    } else if (e.Status == kPvBusy) {
      ++kept;
    }
  }
  *Count = kept;
  return kPvOk;
}

PV_API uint32_t PvGetConfig(PvConfigBlock* Block, uint32_t* Size) {
  if (!Block || !Size) return kPvBadParameter;
  const uint32_t id = Block->Id;
  return Exchange(kPvCmdGetConfig, nullptr, 4, &id, Size, Block);
}

PV_API uint32_t PvSetConfig(const PvConfigBlock* Block, uint32_t Size) {
  return SendAndDrop(kPvCmdSetConfig, nullptr, Block, Size);
}

PV_API uint32_t PvLedControl(int32_t Mode) {
  const uint32_t prefix = static_cast<uint32_t>(Mode);
  return SendAndDrop(kPvCmdLed, &prefix, nullptr, 0);
}

// The echo comes back into the very buffer it went out of: an echo shorter than what was
// sent would leave the sent bytes standing for the ones that did not come back.
PV_API uint32_t PvLoopback(uint32_t Length, void* Data) {
  uint32_t size = Length;
  const uint32_t st = Exchange(kPvCmdLoopback, nullptr, Length, Data, Data ? &size : nullptr, Data);
  if (st == kPvOk && Data && size < Length) return kPvLinkFailed;
  return st;
}
