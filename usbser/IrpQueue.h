// A port's queue of pending requests (read, write or wait-on-mask). It serves one request at a
// time in arrival order: the head is the current request, and the queue's process routine is
// called whenever something may have changed; its result finishes the request or keeps it
// waiting, with or without a timer. Requests can be cancelled while waiting or while current;
// the number of waiting requests is bounded, and a request beyond the bound is refused.
#pragma once

#include "KernelStandIn.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace usbser {

class IrpQueue {
public:
    // Process (request, time-out in ms) -> status. A status other than StatusIoTimeout and
    // StatusTimerNotCanceled finishes the request with it. StatusIoTimeout keeps it and restarts
    // the timer (interval); StatusTimerNotCanceled keeps it and starts the timer only when none
    // of an earlier pass runs (total). A time-out of 0 keeps it without a timer.
    using Process = std::function<NtStatus(Irp &, uint32_t &timeoutMs)>;

    enum class State : uint32_t {
        Idle = 0,
        Waiting = 1,
        WaitingWithTimer = 2,
        TimerExpired = 3,
        CurrentCancelled = 4,
        Processing = 5,
    };

    static constexpr size_t DefaultCapacity = 1024;

    explicit IrpQueue(Process process, size_t capacity = DefaultCapacity);
    ~IrpQueue();
    IrpQueue(const IrpQueue &) = delete;
    IrpQueue &operator=(const IrpQueue &) = delete;

    // Marks the request pending and appends it; returns StatusPending. A request whose cancel
    // flag is already set is completed at once with StatusCancelled, and one beyond the queue's
    // capacity with StatusInsufficientResources; that status is returned.
    NtStatus Insert(Irp &irp);

    // Processes now below the dispatch level, else through a work item.
    void Kick();

    // The cancel routine's work: a waiting request is unlinked and completed with
    // StatusCancelled; the current one is finished at the next pass.
    void CancelIrp(Irp &irp);

    // Cancels the current request (finished at the next pass, with the status its process
    // routine gives for a cancelled request) and completes every waiting one with
    // StatusCancelled before returning.
    void Flush();

    State state() const;
    // The running timer fired during the pass now under way: the pass's end times the
    // current request out.
    bool expiredDuringPass() const;
    size_t waitingCount() const;
    size_t capacity() const { return capacity_; }

    // Waits until no work item of this queue is queued or running (used at teardown).
    void drainWorkItems();

private:
    void processPass();
    void timerExpired(uint64_t generation);
    void armCancelRoutine(Irp &irp);
    using Finished = std::vector<std::pair<Irp *, NtStatus>>;
    void finishCurrent(NtStatus status, Finished &finished);

    Process process_;
    const size_t capacity_;
    mutable std::mutex lock_;
    State state_ = State::Idle;
    std::deque<Irp *> waiting_;
    Irp *current_ = nullptr;
    bool kickedWhileProcessing_ = false;  // a kick during a pass: one more pass follows
    bool expiredWhileProcessing_ = false; // the running timer fired during a pass
    std::atomic<uint32_t> workItemQueued_{0};
    std::mutex workItemMutex_;
    size_t workItemsOutstanding_ = 0;
    std::condition_variable workItemDone_;
    KernelTimer timer_;
};

}  // namespace usbser
