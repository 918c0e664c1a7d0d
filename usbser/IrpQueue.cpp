#include "IrpQueue.h"

#include <algorithm>

namespace usbser {

IrpQueue::IrpQueue(Process process, size_t capacity)
    : process_(std::move(process)), capacity_(capacity),
      timer_([this](uint64_t generation) { timerExpired(generation); })
{
}

IrpQueue::~IrpQueue()
{
    timer_.stop();
    drainWorkItems();
}

void IrpQueue::armCancelRoutine(Irp &irp)
{
    irp.exchangeCancelRoutine([this](Irp &cancelled) { CancelIrp(cancelled); });
}

NtStatus IrpQueue::Insert(Irp &irp)
{
    irp.markPending();
    std::unique_lock lock(lock_);
    if (waiting_.size() >= capacity_) {
        lock.unlock();
        irp.complete(StatusInsufficientResources);
        return StatusInsufficientResources;
    }
    waiting_.push_back(&irp);
    armCancelRoutine(irp);
    // Cancelled before the routine was in place: take it back and complete here. When the
    // routine was already taken, the canceller unlinks the request once we let go of the lock.
    if (irp.cancelFlag() && irp.exchangeCancelRoutine(nullptr)) {
        waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &irp));
        lock.unlock();
        irp.complete(StatusCancelled);
        return StatusCancelled;
    }
    return StatusPending;
}

void IrpQueue::Kick()
{
    if (currentIrql() < Irql::Dispatch) {
        processPass();
        return;
    }
    if (workItemQueued_.exchange(1) != 0)
        return;  // the queued item will see the new situation
    {
        std::lock_guard lock(workItemMutex_);
        ++workItemsOutstanding_;
    }
    WorkQueue::critical().queue([this] {
        // Cleared before the pass, so that a kick during the pass queues another item or is
        // remembered by the running pass.
        workItemQueued_.store(0);
        processPass();
        std::lock_guard lock(workItemMutex_);
        if (--workItemsOutstanding_ == 0)
            workItemDone_.notify_all();
    });
}

void IrpQueue::drainWorkItems()
{
    std::unique_lock lock(workItemMutex_);
    workItemDone_.wait(lock, [this] { return workItemsOutstanding_ == 0; });
}

void IrpQueue::finishCurrent(NtStatus status, Finished &finished)
{
    timer_.cancel();
    expiredWhileProcessing_ = false;
    current_->exchangeCancelRoutine(nullptr);
    finished.emplace_back(current_, status);
    current_ = nullptr;
    state_ = State::Idle;
}

void IrpQueue::processPass()
{
    requireBelowDispatch("IrpQueue::processPass");
    Finished finished;
    std::unique_lock lock(lock_);
    if (state_ == State::Processing) {
        kickedWhileProcessing_ = true;
        return;
    }
    for (;;) {
        if (state_ == State::TimerExpired || state_ == State::CurrentCancelled) {
            if (!current_) {
                state_ = State::Idle;
                continue;
            }
            finishCurrent(current_->cancelFlag() ? StatusCancelled : StatusTimeout, finished);
            continue;
        }
        if (!current_) {
            if (waiting_.empty()) {
                state_ = State::Idle;
                break;
            }
            current_ = waiting_.front();
            waiting_.pop_front();
            state_ = State::Idle;
        }
        const State before = state_;
        Irp *irp = current_;
        irp->exchangeCancelRoutine(nullptr);
        uint32_t timeout = 0;
        state_ = State::Processing;
        kickedWhileProcessing_ = false;
        lock.unlock();
        const NtStatus result = process_(*irp, timeout);
        lock.lock();
        state_ = before;

        const bool keep = result == StatusIoTimeout || result == StatusTimerNotCanceled;
        if (!keep || irp->cancelFlag()) {
            finishCurrent(keep ? StatusCancelled : result, finished);
            continue;
        }
        const bool total = result == StatusTimerNotCanceled;
        if (!total || before != State::WaitingWithTimer) {
            timer_.cancel();
            expiredWhileProcessing_ = false;
            if (timeout != 0) {
                timer_.set(timeout);
                state_ = State::WaitingWithTimer;
            } else {
                state_ = State::Waiting;
            }
        } else if (expiredWhileProcessing_) {
            // The running total timer fired while the routine ran: the request times out.
            expiredWhileProcessing_ = false;
            state_ = State::TimerExpired;
            continue;
        }
        armCancelRoutine(*irp);
        // Cancelled while its routine was off: the canceller found nothing to call.
        if (irp->cancelFlag() && irp->exchangeCancelRoutine(nullptr)) {
            state_ = State::CurrentCancelled;
            continue;
        }
        if (!kickedWhileProcessing_)
            break;
    }
    kickedWhileProcessing_ = false;
    lock.unlock();
    // Completed outside the lock, in the order they finished.
    for (auto &[irp, status] : finished)
        irp->complete(status);
}

void IrpQueue::timerExpired(uint64_t generation)
{
    std::unique_lock lock(lock_);
    if (!timer_.isArmed(generation))
        return;  // cancelled or set anew since it fired
    if (state_ == State::Processing) {
        expiredWhileProcessing_ = true;
        return;
    }
    if (state_ != State::WaitingWithTimer)
        return;
    state_ = State::TimerExpired;
    lock.unlock();
    Kick();
}

void IrpQueue::CancelIrp(Irp &irp)
{
    std::unique_lock lock(lock_);
    if (&irp != current_) {
        auto it = std::find(waiting_.begin(), waiting_.end(), &irp);
        if (it == waiting_.end())
            return;
        waiting_.erase(it);
        lock.unlock();
        irp.complete(StatusCancelled);
        return;
    }
    if (state_ == State::Waiting || state_ == State::WaitingWithTimer) {
        state_ = State::CurrentCancelled;
        lock.unlock();
        Kick();
    }
    // While its routine runs the pass sees the cancel flag itself.
}

void IrpQueue::Flush()
{
    std::deque<Irp *> cancelled;
    bool kick = false;
    {
        std::lock_guard lock(lock_);
        timer_.cancel();
        expiredWhileProcessing_ = false;
        if (current_) {
            current_->exchangeCancelRoutine(nullptr);
            current_->cancel();  // no routine in place: only the flag is set
            kick = true;
        }
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            if ((*it)->exchangeCancelRoutine(nullptr)) {
                cancelled.push_back(*it);
                it = waiting_.erase(it);
            } else {
                ++it;  // its cancel routine is running and will unlink it
            }
        }
    }
    for (Irp *irp : cancelled)
        irp->complete(StatusCancelled);
    if (kick)
        Kick();
}

IrpQueue::State IrpQueue::state() const
{
    std::lock_guard lock(lock_);
    return state_;
}

bool IrpQueue::expiredDuringPass() const
{
    std::lock_guard lock(lock_);
    return state_ == State::Processing && expiredWhileProcessing_;
}

size_t IrpQueue::waitingCount() const
{
    std::lock_guard lock(lock_);
    return waiting_.size();
}

}  // namespace usbser
