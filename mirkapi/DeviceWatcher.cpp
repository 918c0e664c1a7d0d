/*
 * Finds probes from two sources, USB devices through libudev and socket files in a folder through
 * inotify, and merges them into one list keyed by path. Start prepares the descriptors and then
 * the thread; Run scans what is present, sends kEnumerated, then sleeps in poll and passes events
 * to ReadInotify or ReadUdev. Both sources end in Arrived or Removed, which change the list and
 * tell the owner. No lock guards the list: the thread owns it while running, and Stop touches it
 * only after joining. UsbPortName stands apart, with its own udev context.
 */
#include "DeviceWatcher.h"

#include <dirent.h>
#include <libudev.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "PvPorts.h"
#include "Win32Error.h"

namespace pv {

namespace {

bool IsProbeSocketName(const char* Name) {
  const size_t n = strlen(Name), s = strlen(kPvwSuffix);
  // The length test comes before the pointer arithmetic, so a name shorter than the suffix, or
  // equal to it, is refused without reaching before its start.
  return Name[0] != '.' && n > s && strcmp(Name + n - s, kPvwSuffix) == 0;
}

uint32_t ClassOfUsb(uint16_t Vendor, uint16_t Product) {
  if (Vendor != kPvMakerVendorId) return 0;
  if (Product == kPvProductProbe) return kPvwClassBulk;
  if (Product == kPvProductUpdateHid || Product == kPvProductUpdateHid2) return kPvwClassUpdate;
  return 0;
}

uint16_t HexAttr(udev_device* Dev, const char* Name) {
  const char* v = udev_device_get_sysattr_value(Dev, Name);
  // sysfs gives these ids as hex text without a prefix: "1a2b" becomes 0x1A2B, 6699. A missing
  // attribute gives 0.
  return v ? static_cast<uint16_t>(strtoul(v, nullptr, 16)) : 0;
}

}  // namespace

uint32_t DeviceWatcher::Start(Callback NewOwner, const std::string& VirtualDir, bool NewWatchUsb) {
  // Must precede the new Owner: devices still listed from an earlier run are reported removed to
  // the old one.
  Stop();
  Owner = std::move(NewOwner);
  Dir = VirtualDir;
  WatchUsb = NewWatchUsb;
  // Made before the other resources because Stop takes a valid StopFd as the sign that there is
  // something to release.
  StopFd = eventfd(0, EFD_CLOEXEC);
  if (StopFd < 0) return LastWin32Error();
  if (!Dir.empty()) {
    InotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (InotifyFd >= 0 &&
        inotify_add_watch(InotifyFd, Dir.c_str(),
                          IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF |
                              IN_ONLYDIR | IN_DONT_FOLLOW) < 0) {
      // Not fatal to Start: Run still scans the folder once, but later changes in it go unseen.
      Trace("Pv: cannot watch %s: %s\n", Dir.c_str(), strerror(errno));
      close(InotifyFd);
      InotifyFd = -1;
    }
  }
  if (WatchUsb) {
    // Without udev (a container, a build machine) real probes are simply not seen.
    udev* u = udev_new();
    if (u) {
      udev_monitor* m = udev_monitor_new_from_netlink(u, "udev");
      if (m && udev_monitor_filter_add_match_subsystem_devtype(m, "usb", "usb_device") >= 0 &&
          udev_monitor_enable_receiving(m) >= 0) {
        Monitor = m;
      } else if (m) {
        udev_monitor_unref(m);
      }
      // Kept even when the monitor failed, so Run can still enumerate the devices present now.
      Udev = u;
    }
  }
  // Last step, since Run reads the members set above without a lock.
  try {
    Thread = std::thread([this] { Run(); });
  } catch (...) {
    Stop();
    return win32::kNotEnoughMemory;
  }
  return 0;
}

void DeviceWatcher::Stop() {
  if (StopFd < 0) return;
  uint64_t one = 1;
  // Run polls this descriptor but does not read it, so it stays readable and the wake-up holds
  // even if Run is still enumerating.
  ssize_t n = write(StopFd, &one, sizeof one);
  (void)n;
  if (Thread.joinable()) Thread.join();
  // Every device still listed is reported gone.
  while (!Entries.empty()) {
    // Taken off the list before the call, so the owner sees a live entry that is no longer listed.
    WatchEntry e = std::move(Entries.front());
    Entries.pop_front();
    if (e.Reported && Owner) Owner(kRemoved, &e);
  }
  if (Monitor) udev_monitor_unref(static_cast<udev_monitor*>(Monitor));
  if (Udev) udev_unref(static_cast<udev*>(Udev));
  Monitor = Udev = nullptr;
  if (InotifyFd >= 0) close(InotifyFd);
  InotifyFd = -1;
  close(StopFd);
  StopFd = -1;
  Owner = nullptr;
}

void DeviceWatcher::Arrived(WatchEntry Entry) {
  for (WatchEntry& e : Entries) {
    if (strcasecmp(e.DevicePath.c_str(), Entry.DevicePath.c_str()) == 0) {
      if (e.Reported) return;  // seen already: reported once only
      e = std::move(Entry);
      e.Reported = true;
      if (Owner) Owner(kArrived, &e);
      return;
    }
  }
  Entries.push_back(std::move(Entry));
  // The parameter has been moved from; the owner gets a pointer to the listed element.
  WatchEntry& e = Entries.back();
  e.Reported = true;
  if (Owner) Owner(kArrived, &e);
}

// A path that is not listed is ignored without a call, as happens when some other maker's USB
// device is unplugged.
void DeviceWatcher::Removed(const std::string& Path) {
  for (auto it = Entries.begin(); it != Entries.end(); ++it) {
    if (strcasecmp(it->DevicePath.c_str(), Path.c_str()) != 0) continue;
    WatchEntry e = std::move(*it);
    Entries.erase(it);
    if (e.Reported && Owner) Owner(kRemoved, &e);
    return;
  }
}

void DeviceWatcher::VirtualArrived(const std::string& Name) {
  if (!IsProbeSocketName(Name.c_str())) return;
  const std::string path = Dir + "/" + Name;
  // Checked before Identify, so a probe found by both the scan and an inotify event is not queried
  // again once reported.
  for (const WatchEntry& e : Entries)
    if (e.DevicePath == path && e.Reported) return;
  PvwIdentity id{};
  uint32_t st = vport::Identify(path, &id);
  if (st) {
    Trace("Pv: virtual probe %s does not identify (%u)\n", path.c_str(), st);
    return;
  }
  if (id.Class != kPvwClassDriver && id.Class != kPvwClassBulk && id.Class != kPvwClassUpdate) {
    Trace("Pv: virtual probe %s has unknown class %u\n", path.c_str(), id.Class);
    return;
  }
  WatchEntry e;
  e.DevicePath = path;
  e.Class = id.Class;
  e.Port = PortKind::Virtual;
  e.VendorId = id.VendorId;
  e.ProductId = id.ProductId;
  e.UsbSerial = id.Serial;
  e.PortName = id.PortName;
  Arrived(std::move(e));
}

void DeviceWatcher::ScanVirtual() {
  DIR* d = opendir(Dir.c_str());
  if (!d) return;
  std::list<std::string> names;
  while (dirent* ent = readdir(d)) names.emplace_back(ent->d_name);
  closedir(d);
  // readdir gives no set order; sorting makes the order of the arrivals depend on the names alone.
  names.sort();
  for (const std::string& n : names) VirtualArrived(n);
}

// The device reference stays with the caller, which releases it after this returns.
void DeviceWatcher::UsbArrived(void* Device) {
  auto* dev = static_cast<udev_device*>(Device);
  const char* path = udev_device_get_syspath(dev);
  if (!path) return;
  const uint16_t vendor = HexAttr(dev, "idVendor"), product = HexAttr(dev, "idProduct");
  const uint32_t cls = ClassOfUsb(vendor, product);
  if (!cls) return;
  WatchEntry e;
  e.DevicePath = path;
  e.Class = cls;
  e.Port = PortKind::Usb;
  e.VendorId = vendor;
  e.ProductId = product;
  if (const char* s = udev_device_get_sysattr_value(dev, "serial")) e.UsbSerial = s;
  Arrived(std::move(e));
}

void DeviceWatcher::ReadInotify() {
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    ssize_t n = read(InotifyFd, buffer, sizeof buffer);
    // The descriptor is non-blocking, so an emptied queue ends the loop with -1 instead of
    // stalling the thread.
    if (n <= 0) return;
    for (char* at = buffer; at < buffer + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(at);
      // Advanced before the event is handled, so each continue below moves on. A 16-byte header
      // with len 16 steps 32 bytes; len includes the name's padding.
      at += sizeof(inotify_event) + ev->len;
      if (ev->mask & (IN_DELETE_SELF | IN_IGNORED)) {
        // The folder itself went away: every virtual probe with it.
        std::list<std::string> gone;
        // Paths are copied first because Removed erases from Entries, which would break this loop.
        for (const WatchEntry& e : Entries)
          if (e.Port == PortKind::Virtual) gone.push_back(e.DevicePath);
        for (const std::string& p : gone) Removed(p);
        continue;
      }
      if (ev->mask & IN_Q_OVERFLOW) {
        // Events were lost: compare the folder with the list.
        std::list<std::string> gone;
        // With a and b listed but b and c in the folder, a is removed here, the rescan reports c,
        // and b stays listed without a second report.
        for (const WatchEntry& e : Entries)
          if (e.Port == PortKind::Virtual && access(e.DevicePath.c_str(), F_OK) != 0)
            gone.push_back(e.DevicePath);
        for (const std::string& p : gone) Removed(p);
        ScanVirtual();
        continue;
      }
      // Must follow the two tests above: folder and overflow events carry no name and would be
      // dropped here.
      if (!ev->len || !IsProbeSocketName(ev->name)) continue;
      if (ev->mask & (IN_CREATE | IN_MOVED_TO))
        VirtualArrived(ev->name);
      else if (ev->mask & (IN_DELETE | IN_MOVED_FROM))
        Removed(Dir + "/" + ev->name);
    }
  }
}

void DeviceWatcher::ReadUdev() {
  // Takes one event per wake-up; any still queued keep the descriptor readable, so the next poll
  // returns at once.
  udev_device* dev = udev_monitor_receive_device(static_cast<udev_monitor*>(Monitor));
  if (!dev) return;
  const char* action = udev_device_get_action(dev);
  const char* path = udev_device_get_syspath(dev);
  if (action && path) {
    if (strcmp(action, "add") == 0)
      UsbArrived(dev);
    else if (strcmp(action, "remove") == 0)
      Removed(path);
  }
  // Released only now because action and path point into the device.
  udev_device_unref(dev);
}

void DeviceWatcher::Run() {
  // Devices present now. The inotify watch and the monitor are already set up, so a
  // device that appears meanwhile is seen twice and reported once.
  if (Udev) {
    udev_enumerate* en = udev_enumerate_new(static_cast<udev*>(Udev));
    if (en) {
      udev_enumerate_add_match_subsystem(en, "usb");
      udev_enumerate_add_match_property(en, "DEVTYPE", "usb_device");
      udev_enumerate_scan_devices(en);
      udev_list_entry* item;
      udev_list_entry_foreach(item, udev_enumerate_get_list_entry(en)) {
        udev_device* dev = udev_device_new_from_syspath(static_cast<udev*>(Udev),
                                                        udev_list_entry_get_name(item));
        if (!dev) continue;
        UsbArrived(dev);
        udev_device_unref(dev);
      }
      udev_enumerate_unref(en);
    }
  }
  if (!Dir.empty()) ScanVirtual();
  // Sent even when there is neither udev nor a folder.
  if (Owner) Owner(kEnumerated, nullptr);

  for (;;) {
    pollfd fds[3];
    nfds_t n = 0;
    fds[n++] = {StopFd, POLLIN, 0};
    // Positions shift with what is open: with no inotify descriptor the monitor sits at 1,
    // otherwise at 2; -1 marks an absent source.
    const int inotifyAt = InotifyFd >= 0 ? static_cast<int>(n) : -1;
    if (InotifyFd >= 0) fds[n++] = {InotifyFd, POLLIN, 0};
    const int monitorAt = Monitor ? static_cast<int>(n) : -1;
    if (Monitor) fds[n++] = {udev_monitor_get_fd(static_cast<udev_monitor*>(Monitor)), POLLIN, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Tested first, so a stop request wins over device events that are waiting.
    if (fds[0].revents & POLLIN) return;
    if (inotifyAt >= 0 && (fds[inotifyAt].revents & POLLIN)) ReadInotify();
    if (monitorAt >= 0 && (fds[monitorAt].revents & POLLIN)) ReadUdev();
  }
}

// The port of a USB probe's serial function: the device node of the tty below it.
std::string UsbPortName(const std::string& SysPath) {
  std::string result;
  udev* u = udev_new();
  if (!u) return result;
  if (udev_device* dev = udev_device_new_from_syspath(u, SysPath.c_str())) {
    if (udev_enumerate* en = udev_enumerate_new(u)) {
      udev_enumerate_add_match_parent(en, dev);
      udev_enumerate_add_match_subsystem(en, "tty");
      udev_enumerate_scan_devices(en);
      udev_list_entry* item;
      udev_list_entry_foreach(item, udev_enumerate_get_list_entry(en)) {
        if (udev_device* tty = udev_device_new_from_syspath(u, udev_list_entry_get_name(item))) {
          // Copied into result before the tty that owns the text is released.
          if (const char* node = udev_device_get_devnode(tty)) result = node;
          udev_device_unref(tty);
        }
        // The first tty with a device node wins; with none, the result stays empty.
        if (!result.empty()) break;
      }
      udev_enumerate_unref(en);
    }
    udev_device_unref(dev);
  }
  udev_unref(u);
  return result;
}

}  // namespace pv
