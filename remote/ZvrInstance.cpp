// The instance of Zv4Remote: its thread, the connection of the pipes (with Zv4 started
// when nobody serves the pipe), the request path with sequence numbers and time-outs,
// the confirms and progress indications, and the disconnection.
#include "ZvrInstance.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "DebugTrace.h"
#include "Process.h"
#include "SafeFile.h"
#include "Win32Error.h"

uint32_t ZvrFlags = 1;

namespace {

constexpr const char* kLibraryVersion = "6.08";
constexpr uint32_t kProcessAborted = 1067;  // the Zv4 started here ended before it connected back

using Clock = std::chrono::steady_clock;

// ---- the library's flags ------------------------------------------------------------------
// "ZvrFlags" of the per-user store "Qel A/S" / "Zorvan Debugger" (an INI file): 1 when the
// store is missing; a store without the value gets the value 1.

std::string FlagsFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base = config && *config ? config : std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.config";
  return base + "/Qel A/S/Zorvan Debugger.ini";
}

// The flags in the store's text, or false when it holds none.
bool FlagsIn(const std::string& Text, uint32_t* Flags) {
  std::istringstream in(Text);
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') section = line;
    if ((section.empty() || section == "[General]") && line.rfind("ZvrFlags=", 0) == 0) {
      *Flags = uint32_t(std::strtoul(line.c_str() + 9, nullptr, 0));
      return true;
    }
  }
  return false;
}

// The store is a settings file of a few lines: a larger one is not read.
constexpr size_t kMaxFlagsFileSize = 1024 * 1024;

// Read and written through the one file helper: no link followed, no pipe waited on; the
// value is added under the lock the store's other writers take. What goes wrong is said on
// the debugger output (the library's own trace is off until the flags are known).
uint32_t ReadFlags() {
  const std::string path = FlagsFile();
  std::string text;
  int err = safefile::ReadFile(path, kMaxFlagsFileSize, &text);
  if (err == ENOENT || err == ENOTDIR) return 1;
  uint32_t flags = 1;
  if (!err && FlagsIn(text, &flags)) return flags;
  safefile::FileLock lock;
  if (!err) err = lock.Take(path);
  if (!err) err = safefile::ReadFile(path, kMaxFlagsFileSize, &text);
  if (err) {
    DebugPrint("Zvr: cannot read %s: %s\n", path.c_str(), safefile::FailureText(err).c_str());
    return 1;
  }
  if (FlagsIn(text, &flags)) return flags;
  // The value is written into the [General] section (at the top, where the store keeps it).
  std::istringstream in(text);
  std::ostringstream out;
  std::string l;
  bool written = false;
  while (std::getline(in, l)) {
    out << l << '\n';
    if (!written && (l == "[General]" || l == "[General]\r")) out << "ZvrFlags=1\n", written = true;
  }
  text = out.str();
  if (!written) text = "[General]\nZvrFlags=1\n\n" + text;
  std::string notice;
  if ((err = safefile::ReplaceFile(path, text, {}, &notice)))
    DebugPrint("Zvr: cannot write %s: %s\n", path.c_str(), safefile::FailureText(err).c_str());
  else if (!notice.empty())
    DebugPrint("Zvr: %s: %s.\n", path.c_str(), notice.c_str());
  return 1;
}

__attribute__((constructor)) void LibraryLoaded() {
  ZvrFlags = ReadFlags();
  ZvrTrace("Zvr: Loaded v%s\n", kLibraryVersion);
}

__attribute__((destructor)) void LibraryUnloaded() { ZvrTrace("Zvr: Unloaded v%s\n", kLibraryVersion); }

// ---- the instance thread ------------------------------------------------------------------

void Post(ZvrInstance* I, std::function<void()> Work) {
  std::lock_guard<std::mutex> hold(I->QueueLock);
  I->Queue.push_back(std::move(Work));
  I->QueueReady.notify_one();
}

// Runs Work on the instance thread and returns its result; 233 when no thread runs.
uint32_t Call(ZvrInstance* I, std::function<uint32_t()> Work) {
  if (std::this_thread::get_id() == I->Thread.get_id()) return Work();
  auto task = std::make_shared<std::packaged_task<uint32_t()>>(std::move(Work));
  std::future<uint32_t> result = task->get_future();
  {
    std::lock_guard<std::mutex> hold(I->QueueLock);
    if (!I->ThreadRunning || I->Quit) return win32::kPipeNotConnected;
    I->Queue.push_back([task] { (*task)(); });
    I->QueueReady.notify_one();
  }
  return result.get();
}

void ThreadMain(ZvrInstance* I) {
  ZvrTrace("Zvr: ZvrThread(%p) entry.\n", static_cast<void*>(I));
  {
    std::lock_guard<std::mutex> hold(I->QueueLock);
    I->ThreadStarted = true;
    I->ThreadChanged.notify_all();
  }
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock<std::mutex> hold(I->QueueLock);
      I->QueueReady.wait(hold, [I] { return !I->Queue.empty() || I->Quit; });
      if (I->Queue.empty()) break;
      work = std::move(I->Queue.front());
      I->Queue.pop_front();
    }
    work();
  }
  ZvrTrace("Zvr: ZvrThread(%p) exit 0x%X.\n", static_cast<void*>(I), 0u);
  bool free;
  {
    std::lock_guard<std::mutex> hold(I->QueueLock);
    I->ThreadEnded = true;
    free = I->FreeOnExit;
    I->ThreadChanged.notify_all();
  }
  if (free) {
    I->Thread.detach();
    delete I;
  }
}

// A helper thread; false (traced) when the system gives none: a thread that cannot be
// made must not throw through the library's C functions.
template <typename... A>
bool NewThread(std::thread* Thread, ZvrInstance* I, A&&... Args) {
  try {
    *Thread = std::thread(std::forward<A>(Args)...);
    return true;
  } catch (const std::system_error& e) {
    ZvrTrace("Zvr: CreateThread(%p) failed 0x%X\n", static_cast<void*>(I), Win32FromErrno(e.code().value()));
    return false;
  }
}

void Finish(ZvrPending* P, uint32_t Result) {
  std::lock_guard<std::mutex> hold(P->Lock);
  P->Result = Result;
  P->Finished = true;
  P->Done.notify_all();
}

// Takes the received message: a confirm goes to its request (the one of the same Seq whose
// MsgId it answers: a sequence number alone comes round again every 255 requests), a
// progress indication to the callback.
void DispatchReply(ZvrInstance* I) {
  uint32_t length = 0;
  const uint8_t* m = IpcGetMessage(&I->ReplyPipe, &length);
  if (m && length >= kZvrHeaderSize) {
    const uint32_t id = ZvrWord(m, 0);
    const uint8_t seq = m[4];
    if (seq != 0) {
      for (auto at = I->Pending.begin(); at != I->Pending.end(); ++at) {
        ZvrPending* p = *at;
        if (p->Seq != seq || p->MsgId + 1 != id) continue;
        I->Pending.erase(at);
        // Only the bytes that arrived, at most what the buffer holds.
        const uint32_t n = std::min(*p->ReplySize, length);
        std::memcpy(p->Reply, m, n);
        *p->ReplySize = n;
        Finish(p, 0);
        break;
      }  // a confirm of no waiting request (it timed out, or answers another) is dropped
    } else if (id == ZvrProgressInd && length >= kZvrHeaderSize + 5) {
      if (I->Callback) I->Callback(I, ZvrWord(m, 8), m[12]);
    } else {
      ZvrTrace("Zvr: (%p) Unknown MsgId=0x%X Size=%u\n", static_cast<void*>(I), id, length);
    }
  }
  IpcReleaseMessage(&I->ReplyPipe);
}

void PipeEvent(ZvrInstance* I, int State) {
  switch (State) {
    case kIpcDisconnected:
      // Zv4 closed its end (it ended, or was ended): no confirm can come any more, so the
      // requests waiting for one end now with 995 instead of at their time-out.
      ZvrTrace("Zvr: ZvrWndProc(%p) Pipe disconnected.\n", static_cast<void*>(I));
      for (ZvrPending* p : I->Pending) Finish(p, win32::kOperationAborted);
      I->Pending.clear();
      break;
    case kIpcConnected:
      ZvrTrace("Zvr: ZvrWndProc(%p) Pipe Connected.\n", static_cast<void*>(I));
      DispatchReply(I);
      break;
    case kIpcMessage: DispatchReply(I); break;
    default: break;
  }
}

// Zv4's end of the request pipe is closed (sticky once it happened).
bool RequestPipeClosed(const ZvrInstance* I) {
  if (I->RequestPipe.Handle < 0) return true;
  pollfd p{I->RequestPipe.Handle, POLLRDHUP, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// On the instance thread: the request pipe broke. Nothing sent can be answered any more:
// whatever waits for a confirm ends now with 995 instead of at its time-out.
void RequestPipeBroke(ZvrInstance* I) {
  for (ZvrPending* p : I->Pending) Finish(p, win32::kOperationAborted);
  I->Pending.clear();
}

// The watch thread: waits until Zv4's end of the request pipe closes (then tells the
// instance thread) or it is woken to stop.
void WatchRequestPipe(ZvrInstance* I, int Pipe, int Wake) {
  for (;;) {
    pollfd p[2] = {{Pipe, POLLRDHUP, 0}, {Wake, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    if (p[0].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) {
      Post(I, [I] { RequestPipeBroke(I); });
      return;
    }
    if (p[0].revents & POLLIN) {  // Zv4 sends nothing on this pipe: dropped
      char drop[64];
      (void)recv(Pipe, drop, sizeof drop, MSG_DONTWAIT);
    }
  }
}

void StartPeerWatch(ZvrInstance* I) {
  if (pipe2(I->PeerWatchWake, O_CLOEXEC) != 0) {
    I->PeerWatchWake[0] = I->PeerWatchWake[1] = -1;
    return;  // without the watch a broken pipe ends the waits at their time-out
  }
  if (!NewThread(&I->PeerWatch, I, WatchRequestPipe, I, I->RequestPipe.Handle, I->PeerWatchWake[0])) {
    for (int& fd : I->PeerWatchWake) {
      close(fd);
      fd = -1;
    }
  }
}

// Before the request pipe closes: the watch ends (it no longer looks at the handle).
void StopPeerWatch(ZvrInstance* I) {
  if (I->PeerWatch.joinable()) {
    const char wake = 1;
    (void)!write(I->PeerWatchWake[1], &wake, 1);
    I->PeerWatch.join();
  }
  for (int& fd : I->PeerWatchWake) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

void ReplyCallback(uintptr_t User, int State) {
  auto* I = reinterpret_cast<ZvrInstance*>(User);
  Post(I, [I, State] { PipeEvent(I, State); });
}

uint8_t NextSeq(ZvrInstance* I) {
  std::lock_guard<std::mutex> hold(I->SeqLock);
  if (++I->Seq == 0) I->Seq = 1;  // 0 is the indications' number
  return I->Seq;
}

// The program Zv4: $ZV4_PROGRAM, else Zv4 in the folder of this library.
std::string Zv4Program() {
  if (const char* program = std::getenv("ZV4_PROGRAM"); program && *program) return program;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&Zv4Program), &info) && info.dli_fname) {
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/Zv4";
  }
  return "Zv4";
}

// On the instance thread: the reply pipe's server, then the request pipe; Zv4 is started
// once when nobody serves it.
uint32_t ConnectPipes(ZvrInstance* I, const std::string& Name) {
  I->Pending.clear();
  I->StartedZv4 = false;
  const std::string reply = "r" + Name;
  if (uint32_t error = IpcInitServer(&I->ReplyPipe, reinterpret_cast<uintptr_t>(I), reply.c_str(), &ReplyCallback)) {
    ZvrTrace("Zvr: IpcInitServer(%p) failed 0x%X\n", static_cast<void*>(I), error);
    return error;
  }
  const auto start = Clock::now();
  uint32_t error = IpcOpenClient(&I->RequestPipe, Name.c_str());
  if (error == 0) {
    StartPeerWatch(I);
    return 0;
  }
  if (error != win32::kFileNotFound) return error;  // a bad name, a foreign folder

  const std::string program = Zv4Program();
  const std::string zvr = "-zvr=" + Name;
  ZvrTrace("Zvr: Running %s %s\n", program.c_str(), zvr.c_str());
  pid_t pid = 0;
  if (uint32_t started = StartProcess(program, {zvr}, &pid)) {
    ZvrTrace("Zvr: CreateProcess %s failed 0x%X=%u\n", program.c_str(), started, started);
    return started;
  }
  I->StartedZv4 = true;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return kProcessAborted;
    if (Clock::now() - start > std::chrono::milliseconds(kZvrStartTimeoutMs)) {
      error = win32::kWaitTimeout;
      break;
    }
    if ((error = IpcOpenClient(&I->RequestPipe, Name.c_str())) == 0) break;
  }
  // Zv4 runs on by itself; its end is collected here so that it leaves no zombie.
  std::thread reaper;
  if (NewThread(&reaper, I, [pid] {
        int status = 0;
        waitpid(pid, &status, 0);
      }))
    reaper.detach();
  if (error == 0) StartPeerWatch(I);
  return error;
}

// On the instance thread: Zv4 is told (no confirm), the pipes close, and waiting requests
// end with 995.
void ClosePipes(ZvrInstance* I, uint32_t Quit) {
  if (I->RequestPipe.Handle >= 0) {
    uint8_t message[12] = {};
    ZvrPutWord(message, 0, ZvrDisconnectMsg);
    message[4] = NextSeq(I);
    ZvrPutWord(message, 8, Quit || (ZvrFlags & 1) ? 1 : 0);
    (void)IpcWrite(&I->RequestPipe, message, sizeof message);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  StopPeerWatch(I);
  IpcCloseClient(&I->RequestPipe);
  IpcCloseServer(&I->ReplyPipe);
  for (ZvrPending* p : I->Pending) Finish(p, win32::kOperationAborted);
  I->Pending.clear();
}

void StopThread(ZvrInstance* I, uint32_t Quit);

// 0, or why the instance has no thread: the system gave none (traced as the creation's
// failure), it did not start within 5 s (258), or the last one has not ended yet (170).
uint32_t StartThread(ZvrInstance* I) {
  std::unique_lock<std::mutex> hold(I->QueueLock);
  if (I->Lingering && !I->ThreadEnded) return win32::kBusy;
  if (I->Lingering) {
    I->Thread.join();  // ended: only its last lines are left
    I->Lingering = false;
  }
  I->Quit = false;
  I->Queue.clear();
  I->ThreadStarted = false;
  I->ThreadEnded = false;
  if (!NewThread(&I->Thread, I, ThreadMain, I)) {
    I->ThreadEnded = true;
    return Win32FromErrno(EAGAIN);
  }
  I->ThreadRunning = true;
  if (!I->ThreadChanged.wait_for(hold, std::chrono::milliseconds(kZvrThreadStartMs),
                                 [I] { return I->ThreadStarted; })) {
    ZvrTrace("Zvr: Thread(%p) didnt start 0x%X\n", static_cast<void*>(I), win32::kWaitTimeout);
    hold.unlock();
    StopThread(I, 0);
    return win32::kWaitTimeout;
  }
  return 0;
}

void StopThread(ZvrInstance* I, uint32_t Quit) {
  std::unique_lock<std::mutex> hold(I->QueueLock);
  if (!I->ThreadRunning) return;
  I->Queue.push_back([I, Quit] { ClosePipes(I, Quit); });
  I->Quit = true;
  I->QueueReady.notify_one();
  I->ThreadRunning = false;
  if (I->Thread.get_id() == std::this_thread::get_id()) {
    I->Lingering = true;  // from the progress callback: the thread ends after it
    return;
  }
  if (I->ThreadChanged.wait_for(hold, std::chrono::milliseconds(kZvrThreadStopMs), [I] { return I->ThreadEnded; })) {
    hold.unlock();
    I->Thread.join();
    return;
  }
  // A progress callback that does not come back holds the thread: the caller is let go.
  ZvrTrace("Zvr: Thread(%p) didnt terminate 0x%X\n", static_cast<void*>(I), win32::kWaitTimeout);
  I->Lingering = true;
}

// Frees the instance, or leaves that to its thread while it has not ended.
void FreeInstance(ZvrInstance* I) {
  {
    std::lock_guard<std::mutex> hold(I->QueueLock);
    if (I->Lingering && !I->ThreadEnded) {
      I->FreeOnExit = true;
      return;
    }
  }
  if (I->Thread.joinable()) I->Thread.join();
  delete I;
}

}  // namespace

// The traces show the instance with %p where the lines of the other platform have %X: a
// pointer here has 64 bits, and %X would print its low half only.
void ZvrTrace(const char* Format, ...) {
  if (!(ZvrFlags & 2)) return;
  char text[4096];
  va_list args;
  va_start(args, Format);
  std::vsnprintf(text, sizeof text, Format, args);
  va_end(args);
  DebugOutput(text);
}

uint32_t ZvrRequest(ZvrInstance* I, uint32_t MsgId, const void* Payload, uint32_t PayloadLength, uint8_t* Reply,
                    uint32_t* ReplySize) {
  if (!I) return win32::kInvalidHandle;
  if (PayloadLength > kIpcMessageMax - kZvrHeaderSize || (Reply && (!ReplySize || *ReplySize < kZvrHeaderSize)))
    return win32::kInvalidParameter;
  std::vector<uint8_t> message(kZvrHeaderSize + PayloadLength);
  ZvrPutWord(message.data(), 0, MsgId);
  const uint8_t seq = NextSeq(I);
  message[4] = seq;
  if (PayloadLength) std::memcpy(message.data() + kZvrHeaderSize, Payload, PayloadLength);

  ZvrPending p;
  p.Message = message.data();
  p.Length = uint32_t(message.size());
  p.MsgId = MsgId;
  p.Seq = seq;
  p.Reply = Reply;
  p.ReplySize = ReplySize;
  if (Reply) {
    std::memset(Reply, 0, kZvrHeaderSize);
    Reply[4] = seq;
  }
  uint32_t written = Call(I, [I, &p] {
    if (p.Reply) I->Pending.push_back(&p);
    uint32_t error = IpcWrite(&I->RequestPipe, p.Message, p.Length);
    if (error && p.Reply) I->Pending.remove(&p);
    return error;
  });
  if (written || !Reply) return written;

  std::unique_lock<std::mutex> hold(p.Lock);
  if (p.Done.wait_for(hold, std::chrono::milliseconds(kZvrConfirmTimeoutMs), [&p] { return p.Finished; }))
    return p.Result;
  hold.unlock();
  // Off the list; a confirm that came meanwhile still counts. Otherwise Zv4 is told that
  // this request failed for its client: if it still waits there, it is never carried out.
  Call(I, [I, &p] {
    I->Pending.remove(&p);
    bool answered;
    {
      std::lock_guard<std::mutex> finished(p.Lock);
      answered = p.Finished;
    }
    if (!answered) {
      uint8_t cancel[kZvrHeaderSize] = {};
      ZvrPutWord(cancel, 0, ZvrCancelMsg);
      cancel[4] = p.Seq;
      (void)IpcWrite(&I->RequestPipe, cancel, sizeof cancel);  // a broken pipe serves nothing anyway
    }
    return 0u;
  });
  hold.lock();
  return p.Finished ? p.Result : win32::kWaitTimeout;
}

extern "C" {

ZvrInstance* ZvrAllocateInstance(void) {
  auto* I = new (std::nothrow) ZvrInstance();
  ZvrTrace("Zvr: _ZvrAllocateInstance(%p)\n", static_cast<void*>(I));
  return I;
}

uint32_t ZvrConnect(ZvrInstance* I, const char* PipeName, ZvrProgressCallback Callback) {
  ZvrTrace("Zvr: _ZvrConnect(%p) \"%s\" entry.\n", static_cast<void*>(I), PipeName ? PipeName : "");
  if (!I) return win32::kInvalidHandle;
  if (!PipeName) return win32::kInvalidName;
  StopThread(I, 0);  // connected already: that connection ends first
  I->Callback = Callback;
  const std::string name = PipeName;
  uint32_t result = StartThread(I);
  if (result == 0) result = Call(I, [I, name] { return ConnectPipes(I, name); });
  if (result == 0) {
    const std::string reply = "r" + name;
    uint8_t confirm[kZvrHeaderSize];
    uint32_t size = sizeof confirm;
    result = ZvrRequest(I, ZvrConnectReq, reply.c_str(), uint32_t(reply.size() + 1), confirm, &size);
    if (result == 0) {
      result = ZvrStatusOf(confirm);
    } else if (Call(I, [I] { return uint32_t(I->StartedZv4 && RequestPipeClosed(I)); })) {
      // The Zv4 started for this connection ended (or gave its pipe up) before it
      // connected back: the same failure as ending before its pipe appeared.
      result = kProcessAborted;
    }
  }
  if (result) StopThread(I, 0);  // nothing is left running
  ZvrTrace("Zvr: _ZvrConnect(%p) exit 0x%X.\n", static_cast<void*>(I), result);
  return result;
}

void ZvrDisconnect(ZvrInstance* I, uint32_t Quit) {
  ZvrTrace("Zvr: _ZvrDisconnect(%p) entry.\n", static_cast<void*>(I));
  if (I) {
    StopThread(I, Quit ? 1 : 0);
    I->Callback = nullptr;
  }
  ZvrTrace("Zvr: _ZvrDisconnect(%p) exit.\n", static_cast<void*>(I));
}

void ZvrCleanupInstance(ZvrInstance* I) {
  ZvrTrace("Zvr: _ZvrCleanupInstance(%p)\n", static_cast<void*>(I));
  if (!I) return;
  StopThread(I, 1);
  FreeInstance(I);
}

}  // extern "C"
