#pragma once
// One qemu-system-arm process, started and ended by the virtual probe itself: halted at
// start (-S), its gdb stub on a Unix socket in a private folder (mode 0700) of its own,
// no display, monitor, serial port or network. QEMU's own messages go to a log file in
// that folder. The process is ended by its process id (SIGTERM, then SIGKILL) when the
// object goes; should the starting process die first, the kernel ends QEMU too (the
// parent-death signal, bound to the thread that started it: start it from a thread that
// lives as long as the machine, as pvsim's main thread does).
//
// The folder holds a lock file that its owner keeps locked while QEMU runs. A folder
// left behind by a pvsim that was killed (SIGKILL: no clean-up ran) is one whose lock
// nobody holds: the next start removes such folders; a living owner's stay.
#include <sys/types.h>

#include <string>
#include <vector>

#include "GdbRemote.h"

namespace pvsim::qemu {

// Which QEMU to run when no program is given, and what it needs beyond "-M Machine".
struct QemuFlavour {
  std::string ProgramName = "qemu-system-arm";  // looked up on PATH
  std::string Package = "qemu-system-arm";      // the Debian package named when it is missing
  std::vector<std::string> ExtraArguments;      // e.g. {"-cpu", "..."}
};

class QemuProcess {
 public:
  QemuProcess() = default;
  ~QemuProcess() { Stop(); }
  QemuProcess(const QemuProcess&) = delete;
  QemuProcess& operator=(const QemuProcess&) = delete;

  // Starts Program (an absolute path; empty: qemu-system-arm found on PATH) with
  // "-M Machine" and connects Link to its stub. False with the reason (and the end of
  // QEMU's log) in *Error; nothing is left running then.
  bool Start(const std::string& Program, const std::string& Machine, GdbRemote* Link,
             std::string* Error);
  // The same for another QEMU (another architecture, a CPU option).
  bool Start(const std::string& Program, const std::string& Machine, const QemuFlavour& Flavour,
             GdbRemote* Link, std::string* Error);
  // Ends QEMU by its process id, reaps it and removes its folder.
  void Stop();
  // Whether QEMU ended by itself (or was killed): reaps it without waiting. True also
  // when no QEMU runs.
  bool Ended();

  pid_t Pid() const { return ProcessId; }
  const std::string& Folder() const { return Dir; }
  const std::string& SocketPath() const { return Socket; }
  // The last lines QEMU wrote (at most about 2 KB).
  std::string LogTail() const;

  // The arguments given to QEMU, for the log and the tests.
  static std::vector<std::string> Arguments(const std::string& Machine, const std::string& Socket);
  // The absolute path of a program named Name on PATH, or empty.
  static std::string FindOnPath(const std::string& Name);
  // The folder under which the private folders are made.
  static std::string BaseFolder();
  // Removes the private folders under Base whose owner is gone; the number removed.
  static int RemoveLeftovers(const std::string& Base);

 private:
  pid_t ProcessId = -1;
  int LockFd = -1;  // the folder's lock file, held while the folder is ours
  std::string Dir, Socket, LogPath;
};

}  // namespace pvsim::qemu
