/*
 * Rebuilds the kernel services from standard threads, mutexes and condition variables. Work queues
 * and timers each own a thread: a queue runs its items there at the passive level, while a timer
 * raises its thread around the expiry routine, which therefore may not block and hands longer work
 * to a queue. Events share one mutex and condition, so a single wait can watch several of them.
 * Requests and timers call out with their own mutex released, which lets the callback use the same
 * object again.
 */
#include "KernelStandIn.h"

#include <stdexcept>
#include <string>

namespace usbser {

namespace {
thread_local Irql threadIrql = Irql::Passive;
}

Irql currentIrql() { return threadIrql; }

IrqlRaise::IrqlRaise() : previous_(threadIrql) { threadIrql = Irql::Dispatch; }

// Puts back the saved level rather than Passive, so guards can be nested.
IrqlRaise::~IrqlRaise() { threadIrql = previous_; }

void requireBelowDispatch(const char *where)
{
    if (threadIrql >= Irql::Dispatch)
        throw std::logic_error(std::string(where) + " called at dispatch level");
}

Irp::Irp(Completion completion) : completion_(std::move(completion)) {}

NtStatus Irp::status() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

void Irp::markPending()
{
    std::lock_guard lock(mutex_);
    pending_ = true;
}

bool Irp::pending() const
{
    std::lock_guard lock(mutex_);
    return pending_;
}

bool Irp::cancelFlag() const
{
    std::lock_guard lock(mutex_);
    return cancelFlag_;
}

// Whoever gets the non-empty routine back has won the race with cancel() and may finish the
// request; an empty result means that there was none or that a canceller already took it.
Irp::CancelRoutine Irp::exchangeCancelRoutine(CancelRoutine routine)
{
    std::lock_guard lock(mutex_);
    std::swap(routine, cancelRoutine_);
    return routine;
}

bool Irp::cancel()
{
    CancelRoutine routine;
    {
        std::lock_guard lock(mutex_);
        cancelFlag_ = true;
        routine = std::move(cancelRoutine_);
        cancelRoutine_ = nullptr;
    }
    if (!routine)
        return false;
    // Runs with the mutex free, because the routine may complete the request, which locks it
    // again.
    routine(*this);
    return true;
}

void Irp::complete(NtStatus status)
{
    Completion completion;
    {
        std::lock_guard lock(mutex_);
        if (completed_)
            throw std::logic_error("request completed twice");
        completed_ = true;
        status_ = status;
        cancelRoutine_ = nullptr;
        // Moved out so that the callback runs without the mutex and the request no longer holds
        // it; nothing here touches the request after the callback.
        completion = std::move(completion_);
    }
    if (completion)
        completion(*this);
}

bool Irp::completed() const
{
    std::lock_guard lock(mutex_);
    return completed_;
}

WorkQueue::WorkQueue() : thread_([this] { run(); }) {}

WorkQueue::~WorkQueue()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void WorkQueue::queue(std::function<void()> item)
{
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
    }
    wake_.notify_all();
}

WorkQueue &WorkQueue::critical()
{
    static WorkQueue queue;
    return queue;
}

void WorkQueue::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !items_.empty(); });
        // Stopping is acted on only once the list is empty, so items queued before the destructor
        // still run.
        if (items_.empty())
            return;  // stopping, nothing left
        // The whole batch is taken so that items can queue further ones while they run; those go
        // into the next batch, in order.
        auto items = std::move(items_);
        items_.clear();
        lock.unlock();
        for (auto &item : items)
            item();
        lock.lock();
    }
}

KernelEvent::KernelEvent(Kind kind, bool signalled) : kind_(kind), signalled_(signalled) {}

std::mutex &KernelEvent::sharedMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::condition_variable &KernelEvent::sharedCondition()
{
    static std::condition_variable condition;
    return condition;
}

void KernelEvent::set()
{
    {
        std::lock_guard lock(sharedMutex());
        signalled_ = true;
    }
    // All waiters share the condition, so waking just one could pick a thread that waits for
    // another event.
    sharedCondition().notify_all();
}

void KernelEvent::reset()
{
    std::lock_guard lock(sharedMutex());
    signalled_ = false;
}

bool KernelEvent::signalled() const
{
    std::lock_guard lock(sharedMutex());
    return signalled_;
}

// The caller holds the shared mutex, so testing and resetting are one step and a synchronization
// event lets just one waiter through.
bool KernelEvent::takeLocked()
{
    if (!signalled_)
        return false;
    if (kind_ == Kind::Synchronization)
        signalled_ = false;
    return true;
}

bool KernelEvent::wait(std::optional<std::chrono::milliseconds> timeout)
{
    return waitAny({this}, timeout) == 0;
}

int KernelEvent::waitAny(const std::vector<KernelEvent *> &events,
                         std::optional<std::chrono::milliseconds> timeout)
{
    if (!timeout || timeout->count() != 0)
        requireBelowDispatch("KernelEvent::wait");
    const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    std::unique_lock lock(sharedMutex());
    for (;;) {
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i]->takeLocked())
                return int(i);
        if (!timeout)
            sharedCondition().wait(lock);
        else if (sharedCondition().wait_until(lock, deadline) == std::cv_status::timeout) {
            // Looks once more, since an event may have been set between the time-out and getting
            // the mutex back.
            for (size_t i = 0; i < events.size(); ++i)
                if (events[i]->takeLocked())
                    return int(i);
            return -1;
        }
    }
}

KernelTimer::KernelTimer(Expiry expiry) : expiry_(std::move(expiry)), thread_([this] { run(); }) {}

KernelTimer::~KernelTimer() { stop(); }

void KernelTimer::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // An expiry routine may call stop() on the timer's own thread, which cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void KernelTimer::set(uint32_t milliseconds)
{
    {
        std::lock_guard lock(mutex_);
        // A new generation makes an expiry already on its way stale: if set() moves it from 1 to
        // 2, isArmed(1) turns false.
        ++generation_;
        armed_ = true;
        firing_ = false;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    }
    wake_.notify_all();
}

bool KernelTimer::cancel()
{
    std::lock_guard lock(mutex_);
    const bool was = armed_;
    armed_ = false;
    // The thread is not woken; at the old deadline it finds the timer disarmed and goes back to
    // waiting.
    ++generation_;
    return was;
}

bool KernelTimer::isArmed(uint64_t generation) const
{
    std::lock_guard lock(mutex_);
    return armed_ && generation == generation_;
}

void KernelTimer::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_)
            return;
        // After firing, the timer stays armed so that isArmed() holds for the expiry, and firing_
        // keeps it from running twice until the next set().
        if (!armed_ || firing_) {
            wake_.wait(lock);
            continue;
        }
        const uint64_t generation = generation_;
        if (wake_.wait_until(lock, deadline_) == std::cv_status::no_timeout)
            continue;  // re-armed, cancelled or stopping: look again
        // The mutex was free during the wait, so the timer may have been cancelled or set anew
        // just as the time ran out.
        if (!armed_ || generation != generation_ || std::chrono::steady_clock::now() < deadline_)
            continue;
        firing_ = true;
        // Released because the owner calls isArmed() from the expiry, and may set or cancel the
        // timer there.
        lock.unlock();
        {
            IrqlRaise raised;
            expiry_(generation);
        }
        lock.lock();
    }
}

}  // namespace usbser
