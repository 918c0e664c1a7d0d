/*
 * Runs a callback on its own thread, which polls a periodic timerfd together with an eventfd.
 * Start makes both descriptors and the thread, SetPeriod re-arms the live timer, and Stop writes
 * the eventfd to end the poll. The loop thread closes the descriptors itself, under Lock, as its
 * last act.
 */
#include "TickThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "Win32Error.h"

namespace {
// The remainder goes into tv_nsec, which must stay below one second: 2500 ms gives 2 s and
// 500,000,000 ns.
itimerspec TimerPeriod(uint32_t Ms) {
  itimerspec period{};
  period.it_interval.tv_sec = Ms / 1000;
  period.it_interval.tv_nsec = long(Ms % 1000) * 1'000'000L;
  // A zero it_value would disarm the timer, so callers raise a period of 0 to 1 first.
  period.it_value = period.it_interval;
  return period;
}
}  // namespace

TickThread::~TickThread() { Stop(); }

uint32_t TickThread::Start(uint32_t PeriodMs, TickFn NewFn) {
  Stop();
  if (PeriodMs == 0) PeriodMs = 1;
  std::lock_guard<std::mutex> guard(Lock);
  TimerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (TimerFd < 0) return LastWin32Error();
  WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (WakeFd < 0) {
    uint32_t err = LastWin32Error();
    close(TimerFd);
    TimerFd = -1;
    return err;
  }
  itimerspec period = TimerPeriod(PeriodMs);
  timerfd_settime(TimerFd, 0, &period, nullptr);
  Period = PeriodMs;
  Fn = std::move(NewFn);
  ThreadRunning = true;
  Thread = std::thread([this] { Loop(); });
  return 0;
}

uint32_t TickThread::SetPeriod(uint32_t PeriodMs) {
  if (PeriodMs == 0) PeriodMs = 1;
  std::lock_guard<std::mutex> guard(Lock);
  if (TimerFd < 0) return win32::kInvalidHandle;
  itimerspec period = TimerPeriod(PeriodMs);
  if (timerfd_settime(TimerFd, 0, &period, nullptr) != 0) return LastWin32Error();
  Period = PeriodMs;
  return 0;
}

void TickThread::Stop() {
  std::thread joining;
  {
    std::lock_guard<std::mutex> guard(Lock);
    if (!ThreadRunning) return;
    ThreadRunning = false;
    uint64_t one = 1;
    (void)!write(WakeFd, &one, sizeof one);
    // Moved out so that the join runs without Lock; Loop takes Lock before it ends, and joining
    // under it would deadlock.
    joining = std::move(Thread);
  }
  if (joining.get_id() == std::this_thread::get_id()) {
    joining.detach();  // the loop sees ThreadRunning false and closes the descriptors
    return;
  }
  joining.join();
}

void TickThread::Loop() {
  pollfd fds[2] = {{TimerFd, POLLIN, 0}, {WakeFd, POLLIN, 0}};
  while (ThreadRunning) {
    int n = poll(fds, 2, -1);
    if (n < 0) continue;
    if (fds[1].revents) break;
    if (fds[0].revents & POLLIN) {
      uint64_t expirations;
      // One read clears all expirations so far, so ticks missed during a slow Fn collapse into one
      // call.
      if (read(TimerFd, &expirations, sizeof expirations) > 0 && ThreadRunning) Fn();
    }
  }
  std::lock_guard<std::mutex> guard(Lock);
  close(TimerFd);
  close(WakeFd);
  TimerFd = WakeFd = -1;
}
