#pragma once
// A thread that calls a function periodically, driven by a CLOCK_MONOTONIC timerfd:
// the stand-in for the multimedia timer (1 ms resolution).
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class TickThread {
 public:
  using TickFn = std::function<void()>;

  TickThread() = default;
  ~TickThread();
  TickThread(const TickThread&) = delete;
  TickThread& operator=(const TickThread&) = delete;

  // Starts calling Fn on the thread every PeriodMs (0 counts as 1). Stops a running
  // timer first. Returns a Win32 error when the timer or thread cannot be made.
  uint32_t Start(uint32_t PeriodMs, TickFn Fn);
  // Changes the period of a running timer (0 counts as 1); returns a Win32 error.
  uint32_t SetPeriod(uint32_t PeriodMs);
  // Stops the timer and joins the thread; a call on the tick thread itself only
  // stops further ticks. Safe when not running.
  void Stop();

  bool Running() const { return ThreadRunning.load(); }
  uint32_t PeriodMs() const { return Period.load(); }

 private:
  void Loop();

  std::mutex Lock;
  std::thread Thread;
  TickFn Fn;
  int TimerFd = -1;
  int WakeFd = -1;
  std::atomic<bool> ThreadRunning{false};
  std::atomic<uint32_t> Period{0};
};
