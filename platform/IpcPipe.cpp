#include "IpcPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "BoundedIo.h"
#include "SystemInfo.h"
#include "Win32Error.h"

namespace {

// Only a peer of our own user may talk to us.
bool PeerIsUser(int Socket) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(Socket, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid();
}

bool FillAddress(const char* Path, sockaddr_un* Address) {
  std::memset(Address, 0, sizeof *Address);
  Address->sun_family = AF_UNIX;
  if (std::strlen(Path) >= sizeof Address->sun_path) return false;
  std::strcpy(Address->sun_path, Path);
  return true;
}

void CloseFd(int& Fd) {
  if (Fd >= 0) close(Fd);
  Fd = -1;
}

void Wake(IpcServer* Server) {
  char one = 1;
  if (Server->Wake[1] >= 0) (void)!write(Server->Wake[1], &one, 1);
}

void Report(IpcServer* Server, int State) {
  IpcCallback callback = Server->Callback.load();
  if (callback) callback(Server->User, State);
}

// Waits until Fd is readable or the thread is woken; true: Fd is readable. Drains the
// wake pipe.
bool WaitReadable(IpcServer* Server, int Fd) {
  for (;;) {
    pollfd p[2] = {{Server->Wake[0], POLLIN, 0}, {Fd, POLLIN, 0}};
    int n = poll(p, Fd >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (p[0].revents) {
      char drain[64];
      while (read(Server->Wake[0], drain, sizeof drain) > 0) {
      }
    }
    return n > 0 && Fd >= 0 && p[1].revents != 0;
  }
}

bool Stopping(IpcServer* Server) {
  std::lock_guard<std::mutex> hold(Server->Lock);
  return !Server->Running;
}

// The server's thread: waits for a client, then reads one message per release, and
// waits for the next client when this one goes away.
void ServerThread(IpcServer* Server) {
  while (!Stopping(Server)) {
    if (!WaitReadable(Server, Server->Pipe)) continue;
    // Never waited on: a client that gave up between the poll and here leaves nothing.
    int client = accept4(Server->Pipe, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) continue;
    if (!PeerIsUser(client)) {  // another user: refused without a word
      close(client);
      continue;
    }
    {
      std::lock_guard<std::mutex> hold(Server->Lock);
      Server->Client = client;
      Server->Served = ++Server->Connections;
      Server->ReadPermitted = false;
      Server->PendingLength = 0;
    }
    Report(Server, kIpcConnected);
    bool connected = true;
    while (connected) {
      // The owner releases the buffer before the next read.
      for (;;) {
        {
          std::lock_guard<std::mutex> hold(Server->Lock);
          if (!Server->Running) break;
          if (Server->ReadPermitted && Server->PendingLength == 0) {
            Server->ReadPermitted = false;
            break;
          }
        }
        WaitReadable(Server, -1);
      }
      if (Stopping(Server)) break;
      while (!Stopping(Server) && !WaitReadable(Server, client)) {
      }
      if (Stopping(Server)) break;
      // One more byte than the limit, so that an over-long message is seen as one.
      ssize_t n = recv(client, Server->Buffer, sizeof Server->Buffer, MSG_TRUNC | MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        std::lock_guard<std::mutex> hold(Server->Lock);
        Server->ReadPermitted = true;  // nothing was read: the owner's release still stands
        continue;
      }
      if (n <= 0 || uint32_t(n) > kIpcMessageMax) {
        connected = false;
        {
          // Gone before it is reported: the owner never sees this connection as present.
          std::lock_guard<std::mutex> hold(Server->Lock);
          CloseFd(Server->Client);
          Server->Served = 0;
        }
        Report(Server, kIpcDisconnected);
        break;
      }
      {
        std::lock_guard<std::mutex> hold(Server->Lock);
        Server->PendingFrom = Server->Served;
      }
      Server->PendingLength = uint32_t(n);
      Report(Server, kIpcMessage);
    }
    std::lock_guard<std::mutex> hold(Server->Lock);
    CloseFd(Server->Client);
    Server->Served = 0;
  }
}

uint32_t Fail(uint32_t Code, uint32_t* Error) {
  if (Error) *Error = Code;
  return Code;
}

}  // namespace

std::string IpcPipeFolder(uint32_t* Error) {
  int err = 0;
  std::string folder = UserRuntimeDir("zv4", &err);
  if (folder.empty()) Fail(err == EACCES ? uint32_t(win32::kAccessDenied) : Win32FromErrno(err), Error);
  return folder;
}

std::string IpcPipePath(const char* Name, uint32_t* Error) {
  if (!Name || !*Name || std::strchr(Name, '/') || !std::strcmp(Name, ".") || !std::strcmp(Name, "..")) {
    Fail(win32::kInvalidName, Error);
    return "";
  }
  std::string folder = IpcPipeFolder(Error);
  if (folder.empty()) return "";
  std::string path = folder + "/" + Name;
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    Fail(win32::kFilenameExcedRange, Error);
    return "";
  }
  return path;
}

uint32_t IpcInitServer(IpcServer* Server, uintptr_t User, const char* Name, IpcCallback Callback) {
  Server->Callback = nullptr;
  Server->User = 0;
  Server->Pipe = Server->Client = -1;
  Server->Wake[0] = Server->Wake[1] = -1;
  Server->Running = Server->ReadPermitted = false;
  Server->PendingLength = 0;
  Server->Connections = Server->Served = Server->PendingFrom = 0;
  Server->Name[0] = 0;
  uint32_t error = 0;
  std::string path = IpcPipePath(Name, &error);
  if (path.empty()) return error;
  std::snprintf(Server->Name, sizeof Server->Name, "%s", path.c_str());
  sockaddr_un address;
  FillAddress(Server->Name, &address);

  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return LastWin32Error();
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EADDRINUSE) {
      error = LastWin32Error();
      close(fd);
      return error;
    }
    // A live server answers a connect (or its queue is full: it is there all the same): the
    // name is taken. A socket file nobody listens on is a leftover: removed (only when it is
    // our own socket) and bound again, once. The connect never waits.
    int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    bool live = probe >= 0 && (connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
                               errno == EAGAIN);
    bool refused = !live && errno == ECONNREFUSED;
    if (probe >= 0) close(probe);
    struct stat st{};
    if (live || !refused || lstat(Server->Name, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
      close(fd);
      return live ? win32::kPipeBusy : win32::kAccessDenied;
    }
    unlink(Server->Name);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      error = errno == EADDRINUSE ? win32::kPipeBusy : LastWin32Error();
      close(fd);
      return error;
    }
  }
  if (chmod(Server->Name, 0600) != 0 || listen(fd, 1) != 0 || pipe2(Server->Wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = LastWin32Error();
    close(fd);
    unlink(Server->Name);
    CloseFd(Server->Wake[0]);
    CloseFd(Server->Wake[1]);
    return error;
  }
  Server->Pipe = fd;
  Server->User = User;
  Server->Running = true;
  Server->Callback = Callback;
  Server->Thread = std::thread(ServerThread, Server);
  return 0;
}

const uint8_t* IpcGetMessage(IpcServer* Server, uint32_t* Length, uint32_t* From) {
  *Length = 0;
  if (From) *From = 0;
  if (!Server->Callback.load()) return nullptr;
  uint32_t length = Server->PendingLength.exchange(0);
  *Length = length;
  if (length && From) {
    std::lock_guard<std::mutex> hold(Server->Lock);
    *From = Server->PendingFrom;
  }
  return length ? Server->Buffer : nullptr;
}

bool IpcClientPresent(IpcServer* Server, uint32_t Connection) {
  std::lock_guard<std::mutex> hold(Server->Lock);
  if (Connection == 0 || Connection != Server->Served || Server->Client < 0) return false;
  // The client's close shows at once, before the messages it sent earlier are read.
  pollfd p{Server->Client, POLLRDHUP, 0};
  return poll(&p, 1, 0) == 0 || !(p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

void IpcDropClient(IpcServer* Server, uint32_t Connection) {
  std::lock_guard<std::mutex> hold(Server->Lock);
  // Its thread sees the end at once and reports the client gone.
  if (Connection != 0 && Connection == Server->Served && Server->Client >= 0) shutdown(Server->Client, SHUT_RDWR);
}

void IpcReleaseMessage(IpcServer* Server) {
  if (!Server->Callback.load()) return;
  {
    std::lock_guard<std::mutex> hold(Server->Lock);
    Server->ReadPermitted = true;
  }
  Wake(Server);
}

void IpcCloseServer(IpcServer* Server) {
  if (!Server->Callback.load()) return;
  Server->Callback = nullptr;
  {
    std::lock_guard<std::mutex> hold(Server->Lock);
    Server->Running = false;
  }
  Wake(Server);
  if (Server->Thread.joinable()) Server->Thread.join();
  CloseFd(Server->Client);
  CloseFd(Server->Pipe);
  CloseFd(Server->Wake[0]);
  CloseFd(Server->Wake[1]);
  if (Server->Name[0]) unlink(Server->Name);
  Server->PendingLength = 0;
}

uint32_t IpcOpenClient(IpcClient* Client, const char* Name) {
  Client->Handle = -1;
  Client->Name[0] = 0;
  uint32_t error = 0;
  std::string path = IpcPipePath(Name, &error);
  if (path.empty()) return error;
  std::snprintf(Client->Name, sizeof Client->Name, "%s", path.c_str());
  sockaddr_un address;
  FillAddress(Client->Name, &address);
  // Never waited on: a server whose queue of connections is full refuses at once (231).
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return LastWin32Error();
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // No server: the file is missing, or nobody listens on it.
    error = errno == ENOENT || errno == ECONNREFUSED ? uint32_t(win32::kFileNotFound)
            : errno == EAGAIN                        ? uint32_t(win32::kPipeBusy)
                                                     : LastWin32Error();
    close(fd);
    return error;
  }
  if (!PeerIsUser(fd)) {
    close(fd);
    return win32::kAccessDenied;
  }
  Client->Handle = fd;
  return 0;
}

void IpcCloseClient(IpcClient* Client) { CloseFd(Client->Handle); }

uint32_t IpcWrite(IpcClient* Client, const void* Data, uint32_t Length, int WaitMs) {
  if (Client->Handle < 0) return win32::kPipeNotConnected;
  if (Length > kIpcMessageMax) return win32::kInvalidParameter;
  switch (const int err = SendWithin(Client->Handle, Data, Length, WaitMs)) {
    case 0: return 0;
    case ETIMEDOUT: return win32::kWaitTimeout;  // the reader let its pipe fill
    case EPIPE:
    case ECONNRESET: return win32::kNoData;
    default: return Win32FromErrno(err);
  }
}
