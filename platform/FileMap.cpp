#include "FileMap.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "SafeFile.h"
#include "Win32Error.h"

namespace {

// The ranges of the mappings that are open. A fault in one of them is a file that became
// shorter under its reader: the signal handler puts a page of zeros where the file's page
// was and marks the range. Plain atomics only: the handler takes no lock.
constexpr int kGuards = 256;
struct GuardedRange {
  std::atomic<bool> Used{false};
  std::atomic<uintptr_t> Begin{0}, End{0};
  std::atomic<bool> Faulted{false};
};
GuardedRange Guards[kGuards];
uintptr_t PageSize = 4096;
struct sigaction Previous {};  // what SIGBUS did before the guard: for faults not ours
std::mutex InstallLock;

void OnBus(int Signal, siginfo_t* Info, void* Context) {
  const int saved = errno;
  if (Info && Info->si_code > 0) {  // a fault of this process, not a signal sent to it
    const uintptr_t at = reinterpret_cast<uintptr_t>(Info->si_addr);
    for (GuardedRange& g : Guards) {
      const uintptr_t begin = g.Begin.load(std::memory_order_acquire);
      if (!begin || at < begin || at >= g.End.load(std::memory_order_acquire)) continue;
      void* page = reinterpret_cast<void*>(at & ~(PageSize - 1));
      if (mmap(page, PageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
        g.Faulted.store(true, std::memory_order_release);
        errno = saved;
        return;  // the read runs again and finds zeros
      }
    }
  }
  errno = saved;
  // Not a mapping of ours: what the signal did before.
  if ((Previous.sa_flags & SA_SIGINFO) && Previous.sa_sigaction) return Previous.sa_sigaction(Signal, Info, Context);
  if (!(Previous.sa_flags & SA_SIGINFO) && Previous.sa_handler != SIG_DFL && Previous.sa_handler != SIG_IGN)
    return Previous.sa_handler(Signal);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr);
  raise(SIGBUS);  // delivered, by default, when the handler returns
}

// Puts the guard in front of SIGBUS, again when something else took the signal since.
void InstallGuard() {
  struct sigaction now {};
  sigaction(SIGBUS, nullptr, &now);
  if ((now.sa_flags & SA_SIGINFO) && now.sa_sigaction == &OnBus) return;
  const std::lock_guard<std::mutex> lock(InstallLock);
  sigaction(SIGBUS, nullptr, &now);
  if ((now.sa_flags & SA_SIGINFO) && now.sa_sigaction == &OnBus) return;
  const long page = sysconf(_SC_PAGESIZE);
  if (page > 0) PageSize = uintptr_t(page);
  Previous = now;
  struct sigaction guard {};
  guard.sa_sigaction = &OnBus;
  guard.sa_flags = SA_SIGINFO;
  sigemptyset(&guard.sa_mask);
  sigaction(SIGBUS, &guard, nullptr);
}

int ClaimGuard(const uint8_t* View, uint64_t Size) {
  for (int i = 0; i < kGuards; ++i) {
    bool free = false;
    if (!Guards[i].Used.compare_exchange_strong(free, true)) continue;
    Guards[i].Faulted.store(false);
    Guards[i].End.store(reinterpret_cast<uintptr_t>(View) + Size, std::memory_order_release);
    Guards[i].Begin.store(reinterpret_cast<uintptr_t>(View), std::memory_order_release);
    return i;
  }
  return -1;
}

void ReleaseGuard(int Index) {
  if (Index < 0 || Index >= kGuards) return;
  Guards[Index].Begin.store(0, std::memory_order_release);
  Guards[Index].End.store(0, std::memory_order_release);
  Guards[Index].Used.store(false);
}

int64_t ChangeTime(const struct stat& St) { return int64_t(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec; }

}  // namespace

uint32_t MapReadOnly(const char* Path, FileMapping* Out) {
  *Out = FileMapping{};
  if (!Path || !*Path) return win32::kFileNotFound;
  // Opened as the bounded reader opens a file named from outside: not waiting (a FIFO or a
  // device opened for reading would wait for a writer), and only a regular file; a folder,
  // FIFO, socket or device is refused. The mapping takes no memory of its own: the callers
  // bound what they use of it.
  struct stat st;
  int openErr = 0;
  const int fd = safefile::OpenPlainFile(Path, true, &st, &openErr);
  if (fd < 0) return safefile::Win32FromFileError(openErr);
  if (st.st_size <= 0) {
    close(fd);
    return win32::kInvalidParameter;
  }
  InstallGuard();
  void* view = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (view == MAP_FAILED) {
    uint32_t err = LastWin32Error();
    close(fd);
    return err;
  }
  const int guard = ClaimGuard(static_cast<const uint8_t*>(view), uint64_t(st.st_size));
  if (guard < 0) {  // more mappings open at once than the guard holds: none is made unguarded
    munmap(view, size_t(st.st_size));
    close(fd);
    return win32::kTooManyOpenFiles;
  }
  Out->View = static_cast<const uint8_t*>(view);
  Out->Size = uint64_t(st.st_size);
  Out->Fd = fd;
  Out->Guard = guard;
  Out->ChangeNs = ChangeTime(st);
  return 0;
}

bool MappingChanged(const FileMapping& Mapping) {
  if (Mapping.Fd < 0) return false;
  if (Mapping.Guard >= 0 && Mapping.Guard < kGuards && Guards[Mapping.Guard].Faulted.load(std::memory_order_acquire))
    return true;
  struct stat st;
  if (fstat(Mapping.Fd, &st) != 0) return true;
  return uint64_t(st.st_size) != Mapping.Size || ChangeTime(st) != Mapping.ChangeNs;
}

int UnmapFile(FileMapping* Mapping) {
  if (!Mapping || Mapping->Fd < 0) return -1;
  ReleaseGuard(Mapping->Guard);  // before the range can be another mapping's
  if (Mapping->View) munmap(const_cast<uint8_t*>(Mapping->View), size_t(Mapping->Size));
  int rc = close(Mapping->Fd);
  *Mapping = FileMapping{};
  return rc == 0 ? 0 : int(LastWin32Error());
}
