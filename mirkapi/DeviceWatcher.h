#pragma once
// The device watcher: one thread that keeps the list of the maker's USB devices (libudev
// enumeration and monitor) and of the virtual probes (the socket files of the virtual
// folder, followed with inotify), and tells its owner of each arrival and removal
// exactly once. The firmware-update HID transport carries the same watcher.
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <thread>

#include "PvCore.h"

namespace pv {

class DeviceWatcher {
 public:
  enum Kind : uint32_t { kRemoved = 0, kArrived = 1, kEnumerated = 2 };
  // Called on the watcher's thread (and on the caller's thread inside Stop) with the
  // entry of the device; kEnumerated comes with no entry once the devices present at
  // start have been reported.
  using Callback = std::function<void(uint32_t Kind, const WatchEntry* Entry)>;

  DeviceWatcher() = default;
  ~DeviceWatcher() { Stop(); }
  DeviceWatcher(const DeviceWatcher&) = delete;
  DeviceWatcher& operator=(const DeviceWatcher&) = delete;

  // Starts the thread. VirtualDir is the checked virtual-probe folder, or "" for none;
  // WatchUsb turns the libudev side on. Returns 0 or a status.
  uint32_t Start(Callback Owner, const std::string& VirtualDir, bool WatchUsb = true);
  // Ends the thread, then reports every listed device as removed and forgets it.
  void Stop();

 private:
  void Run();
  void ScanVirtual();
  void VirtualArrived(const std::string& Name);
  void UsbArrived(void* UdevDevice);
  void Arrived(WatchEntry Entry);
  void Removed(const std::string& Path);
  void ReadInotify();
  void ReadUdev();

  Callback Owner;
  std::string Dir;
  bool WatchUsb = false;
  std::list<WatchEntry> Entries;
  std::thread Thread;
  int StopFd = -1;
  int InotifyFd = -1;
  void* Udev = nullptr;     // struct udev
  void* Monitor = nullptr;  // struct udev_monitor
};

}  // namespace pv
