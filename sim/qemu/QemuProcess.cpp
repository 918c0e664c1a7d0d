/*
 * Runs one QEMU child in a private folder and connects a GdbRemote to its socket. Start clears old
 * leftovers, makes and locks a folder, forks QEMU with its output in a log there, then retries the
 * connection until it succeeds, QEMU ends or time runs out. The folder path, the lock descriptor
 * and the process id are the shared state, and Stop releases them from whatever point Start
 * reached. A held lock marks a folder as in use, so the lock has to outlast the folder's contents.
 */
#include "QemuProcess.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "DebugTrace.h"
#include "SafeFile.h"
#include "Process.h"
#include "ProgramStart.h"
#include "SystemInfo.h"

extern char** environ;

namespace pvsim::qemu {

namespace {
constexpr int kStartMs = 10000;  // time QEMU gets to listen on its socket

constexpr const char* kLockName = "owner.lock";

// A private folder for the socket and the log (see BaseFolder).
std::string MakeFolder(const std::string& Base, std::string* Error) {
  // mkdtemp overwrites the six X characters in place, so it needs a writable copy that ends in a
  // zero byte.
  std::string Pattern = Base + "/qemu-XXXXXX";
  std::vector<char> B(Pattern.begin(), Pattern.end());
  B.push_back(0);
  if (!mkdtemp(B.data())) {  // mkdtemp makes it with mode 0700
    *Error = "cannot create a folder in " + Base + ": " + strerror(errno);
    return {};
  }
  return B.data();
}

// Goes one level deep, enough for the socket, log and lock file. An empty Dir does nothing, which
// lets Stop run when no folder was made.
void RemoveFolder(const std::string& Dir) {
  if (Dir.empty()) return;
  if (DIR* D = opendir(Dir.c_str())) {
    while (dirent* E = readdir(D)) {
      if (!strcmp(E->d_name, ".") || !strcmp(E->d_name, "..")) continue;
      unlink((Dir + "/" + E->d_name).c_str());
    }
    closedir(D);
  }
  rmdir(Dir.c_str());
}
// Makes the folder's lock file and locks it; the descriptor, or -1. The file is locked
// under another name and then renamed, so that nobody finds it unlocked.
int LockFolder(const std::string& Dir) {
  const std::string Temp = Dir + "/.owner", Final = Dir + "/" + kLockName;
  const int Fd = open(Temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (Fd < 0) return -1;
  // The lock belongs to the open file, not to its name, so it survives the rename. It lasts until
  // the returned descriptor is closed.
  if (flock(Fd, LOCK_EX | LOCK_NB) != 0 || rename(Temp.c_str(), Final.c_str()) != 0) {
    close(Fd);
    unlink(Temp.c_str());
    return -1;
  }
  return Fd;
}
}  // namespace

std::string QemuProcess::BaseFolder() {
  // Under the user's runtime folder, or under /tmp when that path would not fit a socket
  // address.
  std::string Base = UserRuntimeDir("pvsim");
  // The limit leaves room for what Start appends: 80 characters, 12 for "/qemu-XXXXXX" and 9 for
  // "/gdb.sock" make 101, under the 108 bytes of a Linux socket address.
  if (Base.empty() || Base.size() > 80) Base = "/tmp";
  return Base;
}

int QemuProcess::RemoveLeftovers(const std::string& Base) {
  int Removed = 0;
  DIR* D = opendir(Base.c_str());
  if (!D) return 0;
  // The names are gathered first, so that no folder is deleted while Base is still being read.
  std::vector<std::string> Names;
  while (dirent* E = readdir(D))
    if (!strncmp(E->d_name, "qemu-", 5)) Names.push_back(E->d_name);
  closedir(D);
  for (const std::string& Name : Names) {
    const std::string Dir = Base + "/" + Name;
    struct stat St;
    // lstat does not follow a link, so a link named qemu-... is skipped, as are plain files and
    // other users' folders.
    if (lstat(Dir.c_str(), &St) != 0 || !S_ISDIR(St.st_mode) || St.st_uid != getuid()) continue;
    // Only a folder whose lock file nobody holds is a leftover; one without a lock file
    // may be in the making by another pvsim.
    const int Fd = open((Dir + "/" + kLockName).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (Fd < 0) continue;
    if (flock(Fd, LOCK_EX | LOCK_NB) == 0) {
      RemoveFolder(Dir);
      DebugPrint("pvsim: removed %s, left behind by a pvsim that is gone\n", Dir.c_str());
      ++Removed;
    }
    close(Fd);
  }
  return Removed;
}

std::vector<std::string> QemuProcess::Arguments(const std::string& Machine, const std::string& Socket) {
  // With nowait QEMU does not hold up its start for a client; -S keeps the CPU halted until the
  // debugger lets it run.
  return {"-M", Machine, "-S", "-gdb", "unix:" + Socket + ",server,nowait", "-nographic",
          "-monitor", "none", "-serial", "none", "-net", "none"};
}

std::string QemuProcess::FindOnPath(const std::string& Name) {
  const char* Path = getenv("PATH");
  std::stringstream S(Path ? Path : "/usr/bin:/bin");
  std::string Dir;
  while (std::getline(S, Dir, ':')) {
    // Empty and relative entries are skipped: "/usr/bin::bin" searches /usr/bin only. This also
    // keeps the result absolute, as Start requires.
    if (Dir.empty() || Dir[0] != '/') continue;  // never the current folder
    const std::string Candidate = Dir + "/" + Name;
    if (access(Candidate.c_str(), X_OK) == 0) return Candidate;
  }
  return {};
}

bool QemuProcess::Start(const std::string& Program, const std::string& Machine, GdbRemote* Link,
                        std::string* Error) {
  return Start(Program, Machine, QemuFlavour{}, Link, Error);
}

bool QemuProcess::Start(const std::string& ProgramIn, const std::string& Machine, const QemuFlavour& Flavour,
                        GdbRemote* Link, std::string* Error) {
  // A second Start on the same object first ends the earlier QEMU, whose process id and folder
  // would otherwise be overwritten and lost.
  Stop();
  const std::string Program = ProgramIn.empty() ? FindOnPath(Flavour.ProgramName) : ProgramIn;
  if (Program.empty() || Program[0] != '/') {
    *Error = ProgramIn.empty()
                 ? Flavour.ProgramName + " not found on PATH (Debian package " + Flavour.Package + ")"
                 : "the QEMU program must be an absolute path: " + ProgramIn;
    return false;
  }
  const std::string Base = BaseFolder();
  RemoveLeftovers(Base);
  Dir = MakeFolder(Base, Error);
  if (Dir.empty()) return false;
  // The descriptor is close-on-exec: a QEMU that inherited it would keep the lock held after pvsim
  // died, and the folder would never count as a leftover.
  LockFd = LockFolder(Dir);
  if (LockFd < 0) {
    *Error = "cannot lock " + Dir + ": " + strerror(errno);
    RemoveFolder(Dir);
    Dir.clear();
    return false;
  }
  Socket = Dir + "/gdb.sock";
  LogPath = Dir + "/qemu.log";

  // Everything the child needs is prepared before fork: after it only async-signal-safe
  // calls are made.
  std::vector<std::string> Store = Arguments(Machine, Socket);
  Store.insert(Store.end(), Flavour.ExtraArguments.begin(), Flavour.ExtraArguments.end());
  // The program goes in front as argv[0]. Argv below points into these strings, so Store must not
  // change once Argv is filled.
  Store.insert(Store.begin(), Program);
  std::vector<char*> Argv;
  for (std::string& A : Store) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  // QEMU's output goes to a new file of the one file helper (no link followed).
  safefile::FileWriter LogFile;
  safefile::FileWriter::Options Fresh;
  Fresh.How = safefile::FileWriter::kAppend;
  const int LogErr = LogFile.Open(LogPath, Fresh);
  // The duplicate is a descriptor of its own, so it stays open when the writer is given up on the
  // next line.
  const int Log = LogErr ? -1 : fcntl(fileno(LogFile.Stream()), F_DUPFD_CLOEXEC, 0);
  LogFile.Abort();
  const int Null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (Log < 0 || Null < 0) {
    *Error = "cannot open " + LogPath + ": " + (LogErr ? safefile::FileErrorText(LogErr) : strerror(errno));
    if (Log >= 0) close(Log);
    if (Null >= 0) close(Null);
    Stop();
    return false;
  }
  const pid_t Parent = getpid();
  const pid_t Pid = fork();
  if (Pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal will come. The changed parent
    // id shows this, and the child leaves by itself.
    if (getppid() != Parent) _exit(127);
    // dup2 copies do not carry the close-on-exec flag: descriptors 0 to 2 reach QEMU while the
    // originals close at execve.
    dup2(Null, 0);
    dup2(Log, 1);
    dup2(Log, 2);
    sigset_t None;
    sigemptyset(&None);
    // A blocked-signal mask survives execve, so one inherited from pvsim could keep SIGTERM from
    // reaching QEMU.
    sigprocmask(SIG_SETMASK, &None, nullptr);
    PlatformChildSignalDefaults();
    execve(Program.c_str(), Argv.data(), environ);
    // Reached only when execve fails. _exit skips the exit handlers and stream flushes that belong
    // to the parent.
    _exit(127);
  }
  close(Log);
  close(Null);
  if (Pid < 0) {
    *Error = std::string("cannot start QEMU: ") + strerror(errno);
    Stop();
    return false;
  }
  ProcessId = Pid;
  DebugPrint("pvsim: started %s -M %s, process %d\n", Program.c_str(), Machine.c_str(), int(Pid));

  // The socket file appears before QEMU listens on it: connect until it answers.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
  std::string Why;
  for (;;) {
    if (Link->Connect(Socket, &Why)) return true;
    int Code = 0;
    if (WaitProcess(ProcessId, 0, &Code)) {
      // The process is already reaped and its id may be reused, so it is forgotten before Stop
      // could signal it. LogTail is read before Stop removes the log.
      ProcessId = -1;
      *Error = "QEMU ended at start (exit " + std::to_string(Code) + "): " + LogTail();
      Stop();
      return false;
    }
    if (std::chrono::steady_clock::now() >= Deadline) {
      *Error = "QEMU did not open its gdb socket: " + Why + ". " + LogTail();
      Stop();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// May be called repeatedly and after a partial Start, since each step skips what is not there.
// QEMU ends first, then the folder goes, and the lock is released last, so another pvsim cannot
// take the folder for a leftover meanwhile.
void QemuProcess::Stop() {
  if (ProcessId > 0) {
    EndProcess(ProcessId, 2000);
    DebugPrint("pvsim: ended QEMU process %d\n", int(ProcessId));
  }
  ProcessId = -1;
  RemoveFolder(Dir);
  Dir.clear();
  if (LockFd >= 0) close(LockFd);
  LockFd = -1;
}

// Leaves the folder and its lock in place, so LogTail can still tell why QEMU ended; Stop removes
// them later.
bool QemuProcess::Ended() {
  if (ProcessId <= 0) return true;
  int Code = 0;
  if (!WaitProcess(ProcessId, 0, &Code)) return false;
  DebugPrint("pvsim: QEMU process %d ended (exit %d)\n", int(ProcessId), Code);
  ProcessId = -1;
  return true;
}

std::string QemuProcess::LogTail() const {
  std::ifstream In(LogPath);
  std::string All((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  // Keeps the end of the log: of 5000 bytes the first 2952 are dropped. A log that cannot be
  // opened gives an empty string.
  if (All.size() > 2048) All.erase(0, All.size() - 2048);
  while (!All.empty() && (All.back() == '\n' || All.back() == '\r')) All.pop_back();
  return All;
}

}  // namespace pvsim::qemu
