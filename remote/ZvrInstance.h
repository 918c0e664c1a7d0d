#pragma once
// The instance of Zv4Remote: its own thread, which owns the reply pipe's server and the
// list of requests waiting for their confirm, and the one path of every operation
// (ZvrRequest). Internal to the library.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "IpcPipe.h"
#include "Zv4Remote.h"
#include "ZvrProtocol.h"

// One request that waits for its confirm; lives on the caller's stack for the call.
struct ZvrPending {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  uint32_t Result = 0;      // 0 a confirm arrived, 995 the instance was disconnected
  const uint8_t* Message = nullptr;
  uint32_t Length = 0;
  uint32_t MsgId = 0;       // the request's: its confirm carries MsgId + 1
  uint8_t Seq = 0;
  uint8_t* Reply = nullptr; // null: no confirm awaited
  uint32_t* ReplySize = nullptr;  // in: the buffer's size; out: the bytes that arrived
};

struct ZvrInstance {
  // The instance thread and its queue of work (the pipe's events, requests to send).
  std::thread Thread;
  bool ThreadRunning = false;
  std::mutex QueueLock;
  std::condition_variable QueueReady;
  // The thread's start and end, under QueueLock: a start is waited for up to 5 s and a stop
  // up to 10 s. A thread that did not end in time is let go (Lingering); the instance is
  // not connected again until it has ended, and one cleaned up meanwhile is freed by that
  // thread when it ends (FreeOnExit), never under it.
  std::condition_variable ThreadChanged;
  bool ThreadStarted = false, ThreadEnded = true, Lingering = false, FreeOnExit = false;
  std::deque<std::function<void()>> Queue;
  bool Quit = false;
  // Instance thread only.
  IpcServer ReplyPipe;
  IpcClient RequestPipe;
  std::list<ZvrPending*> Pending;
  bool StartedZv4 = false;  // this connection started Zv4 (it did not serve the pipe yet)
  // Watches the request pipe for Zv4's end closing (Zv4 ended, or gave the link up): the
  // requests that wait then end at once. Started and stopped on the instance thread.
  std::thread PeerWatch;
  int PeerWatchWake[2] = {-1, -1};
  // Any thread.
  std::mutex SeqLock;
  uint8_t Seq = 0;
  ZvrProgressCallback Callback = nullptr;
};

// The library's flags (bit 0: quit with a disconnection; bit 1: trace lines).
extern uint32_t ZvrFlags;
void ZvrTrace(const char* Format, ...) __attribute__((format(printf, 1, 2)));

// Sends one request and waits for its confirm (up to 60 s) when Reply is given. Returns
// the Win32 code of the transfer; the confirm is in Reply (*ReplySize: its bytes).
uint32_t ZvrRequest(ZvrInstance* Instance, uint32_t MsgId, const void* Payload, uint32_t PayloadLength,
                    uint8_t* Reply, uint32_t* ReplySize);
// The confirm's Status (offset 6).
inline uint32_t ZvrStatusOf(const uint8_t* Reply) { return uint32_t(Reply[6] | Reply[7] << 8); }

// Time limits: for a confirm, and for Zv4's pipe to appear after Zv4 was started; for the
// instance thread to start and to end.
constexpr uint32_t kZvrConfirmTimeoutMs = 60000;
constexpr uint32_t kZvrStartTimeoutMs = 60000;
constexpr uint32_t kZvrThreadStartMs = 5000;
constexpr uint32_t kZvrThreadStopMs = 10000;
