// The few kernel services the driver's logic is written against, in user space: status codes,
// request packets with cancel and completion, the interrupt-level rule as a checked per-thread
// flag, one-shot timers whose expiry runs at the raised level, and a work queue that runs
// deferred items at the passive level.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace usbser {

using NtStatus = uint32_t;

constexpr NtStatus StatusSuccess = 0;
constexpr NtStatus StatusTimeout = 0x102;
constexpr NtStatus StatusPending = 0x103;
constexpr NtStatus StatusUnsuccessful = 0xC0000001;
constexpr NtStatus StatusTimerNotCanceled = 0xC000000C;  // "keep with the running total timer"
constexpr NtStatus StatusInvalidParameter = 0xC000000D;
constexpr NtStatus StatusInsufficientResources = 0xC000009A;
constexpr NtStatus StatusIoTimeout = 0xC00000B5;          // "keep and restart the timer"
constexpr NtStatus StatusCancelled = 0xC0000120;
constexpr NtStatus StatusInvalidDeviceRequest = 0xC0000010;
constexpr NtStatus StatusNoMemory = 0xC0000017;
constexpr NtStatus StatusBufferTooSmall = 0xC0000023;
constexpr NtStatus StatusDataError = 0xC000003E;
constexpr NtStatus StatusDeletePending = 0xC0000056;
constexpr NtStatus StatusDeviceNotConnected = 0xC000009D;
constexpr NtStatus StatusNotSupported = 0xC00000BB;
constexpr NtStatus StatusObjectNameCollision = 0xC0000035;
constexpr NtStatus StatusDeviceRemoved = 0xC00002B6;

// The interrupt-level rule. Code that may block or run a request's process routine must run
// below the raised level; timer expiries and code holding a spin lock run raised.
enum class Irql { Passive = 0, Dispatch = 2 };

Irql currentIrql();

// Raises this thread to the dispatch level for the guard's lifetime.
class IrqlRaise {
public:
    IrqlRaise();
    ~IrqlRaise();
    IrqlRaise(const IrqlRaise &) = delete;
    IrqlRaise &operator=(const IrqlRaise &) = delete;

private:
    Irql previous_;
};

// Throws std::logic_error naming `where` when this thread is raised.
void requireBelowDispatch(const char *where);

// A request packet: status and byte count, the pending mark, the cancel flag with its cancel
// routine, and the completion that hands the request back to whoever sent it (exactly once).
class Irp {
public:
    using CancelRoutine = std::function<void(Irp &)>;
    using Completion = std::function<void(Irp &)>;

    explicit Irp(Completion completion = {});
    Irp(const Irp &) = delete;
    Irp &operator=(const Irp &) = delete;

    NtStatus status() const;
    uint64_t information = 0;

    void markPending();
    bool pending() const;
    bool cancelFlag() const;

    // Puts a cancel routine in place (or takes it back with an empty one) and returns the one
    // that was there, atomically with respect to cancel().
    CancelRoutine exchangeCancelRoutine(CancelRoutine routine);

    // Sets the cancel flag and runs the cancel routine when one was in place (taken off first).
    // Returns true when a routine ran.
    bool cancel();

    // Stores the status and runs the completion. A second completion throws std::logic_error.
    void complete(NtStatus status);
    bool completed() const;

private:
    mutable std::mutex mutex_;  // the cancel lock of this request
    NtStatus status_ = StatusSuccess;
    bool pending_ = false;
    bool cancelFlag_ = false;
    bool completed_ = false;
    CancelRoutine cancelRoutine_;
    Completion completion_;
};

// Runs deferred items one after another on its own thread, at the passive level.
class WorkQueue {
public:
    WorkQueue();
    ~WorkQueue();
    WorkQueue(const WorkQueue &) = delete;
    WorkQueue &operator=(const WorkQueue &) = delete;

    void queue(std::function<void()> item);

    // The queue shared by the driver's objects (the critical work queue).
    static WorkQueue &critical();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::function<void()>> items_;
    bool stopping_ = false;
    std::thread thread_;
};

// A kernel event: a notification event stays signalled until reset; a synchronization
// (auto-reset) event lets one waiter through and resets itself.
class KernelEvent {
public:
    enum class Kind { Notification, Synchronization };
    explicit KernelEvent(Kind kind = Kind::Notification, bool signalled = false);
    KernelEvent(const KernelEvent &) = delete;
    KernelEvent &operator=(const KernelEvent &) = delete;

    void set();
    void reset();
    bool signalled() const;
    // Waits at most the given time (none: without limit); true when signalled. Waiting is
    // only allowed below the dispatch level, except with a zero time-out.
    bool wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // Waits for any of the events; returns the index of the one that ended the wait, or
    // -1 after the time-out. Earlier events win when several are signalled.
    static int waitAny(const std::vector<KernelEvent *> &events,
                       std::optional<std::chrono::milliseconds> timeout = std::nullopt);

private:
    bool takeLocked();

    const Kind kind_;
    bool signalled_;
    // One mutex and condition for every event keeps waitAny simple; events are few and
    // signalled rarely compared with the work they guard.
    static std::mutex &sharedMutex();
    static std::condition_variable &sharedCondition();
};

// A one-shot relative timer. Its expiry routine runs raised on the timer's own thread, with
// the generation it was armed under; the owner checks isArmed(generation) under its own lock
// so that an expiry racing with cancel() or a new set() is recognised as stale.
class KernelTimer {
public:
    using Expiry = std::function<void(uint64_t generation)>;

    explicit KernelTimer(Expiry expiry);
    ~KernelTimer();
    KernelTimer(const KernelTimer &) = delete;
    KernelTimer &operator=(const KernelTimer &) = delete;

    void set(uint32_t milliseconds);
    // Ends the timer's thread; no expiry runs after it returns. Idempotent.
    void stop();
    // Returns true when the timer was armed.
    bool cancel();
    bool isArmed(uint64_t generation) const;

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    Expiry expiry_;
    bool armed_ = false;
    bool firing_ = false;  // the expiry of generation_ has been handed out
    uint64_t generation_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace usbser
