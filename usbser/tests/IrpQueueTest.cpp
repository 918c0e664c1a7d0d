#include "IrpQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace usbser;
using namespace std::chrono_literals;

namespace {

// Requests of one test with the order and status of their completions.
class Requests {
public:
    Irp &make()
    {
        std::lock_guard lock(mutex_);
        const size_t index = irps_.size();
        irps_.push_back(std::make_unique<Irp>([this, index](Irp &irp) {
            std::lock_guard inner(mutex_);
            completed_.push_back({index, irp.status()});
            changed_.notify_all();
        }));
        return *irps_.back();
    }

    Irp &operator[](size_t index) { return *irps_[index]; }

    struct Done {
        size_t index;
        NtStatus status;
        bool operator==(const Done &) const = default;
    };

    std::vector<Done> completed()
    {
        std::lock_guard lock(mutex_);
        return completed_;
    }

    // Waits until `count` requests have completed (a minute at most: a hang, not a time goal).
    bool waitFor(size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return completed_.size() >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Irp>> irps_;
    std::vector<Done> completed_;
};

void PrintTo(const Requests::Done &d, std::ostream *os) { *os << "{" << d.index << ", 0x" << std::hex << d.status << "}"; }

// A process routine over a count of available "bytes": the current request takes one and
// finishes; with none it keeps waiting with the given result and time-out. A cancelled
// request is finished with StatusCancelled (as the read path does).
struct Source {
    std::mutex mutex;
    int available = 0;
    int passes = 0;
    NtStatus keep = StatusIoTimeout;
    uint32_t timeoutMs = 0;

    IrpQueue::Process routine()
    {
        return [this](Irp &irp, uint32_t &timeout) {
            requireBelowDispatch("process routine");
            std::lock_guard lock(mutex);
            ++passes;
            if (irp.cancelFlag())
                return StatusCancelled;
            if (available > 0) {
                --available;
                irp.information = 1;
                return StatusSuccess;
            }
            timeout = timeoutMs;
            return keep;
        };
    }
    void add(int n)
    {
        std::lock_guard lock(mutex);
        available += n;
    }
};

}  // namespace

// In every test the requests are declared before the queue, so that they outlive it.
TEST(IrpQueue, ServesRequestsOneAtATimeInArrivalOrder)
{
    Source source;
    Requests r;
    IrpQueue queue(source.routine());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(queue.Insert(r.make()), StatusPending);
        EXPECT_TRUE(r[i].pending());
        queue.Kick();
    }
    EXPECT_TRUE(r.completed().empty());
    EXPECT_EQ(queue.state(), IrpQueue::State::Waiting);
    EXPECT_EQ(queue.waitingCount(), 2u);

    source.add(2);
    queue.Kick();
    EXPECT_EQ(r.completed(), (std::vector<Requests::Done>{{0, StatusSuccess}, {1, StatusSuccess}}));
    EXPECT_EQ(r[0].information, 1u);
    source.add(1);
    queue.Kick();
    EXPECT_EQ(r.completed().size(), 3u);
    EXPECT_EQ(queue.state(), IrpQueue::State::Idle);
}

TEST(IrpQueue, CancelWaitingCurrentAndAlreadyCancelled)
{
    Source source;
    Requests r;
    IrpQueue queue(source.routine());
    queue.Insert(r.make());
    queue.Kick();
    queue.Insert(r.make());
    queue.Insert(r.make());

    // A request waiting behind the current one completes at once; the first goes on waiting.
    EXPECT_TRUE(r[1].cancel());
    EXPECT_EQ(r.completed(), (std::vector<Requests::Done>{{1, StatusCancelled}}));
    EXPECT_FALSE(r[0].completed());
    EXPECT_EQ(queue.waitingCount(), 1u);

    // The current one is finished at the next pass (its routine is not asked again); the next
    // request becomes current.
    const int passes = source.passes;
    EXPECT_TRUE(r[0].cancel());
    EXPECT_EQ(r.completed().back(), (Requests::Done{0, StatusCancelled}));
    EXPECT_EQ(source.passes, passes + 1);  // that pass served request 2, which keeps waiting
    EXPECT_FALSE(r[2].completed());
    EXPECT_EQ(queue.state(), IrpQueue::State::Waiting);

    // Cancelled before it was queued: never reaches the routine.
    Irp &late = r.make();
    late.cancel();
    EXPECT_EQ(queue.Insert(late), StatusCancelled);
    EXPECT_EQ(r.completed().back(), (Requests::Done{3, StatusCancelled}));
    EXPECT_EQ(queue.waitingCount(), 0u);

    source.add(1);
    queue.Kick();
    EXPECT_EQ(r.completed().back(), (Requests::Done{2, StatusSuccess}));
    EXPECT_FALSE(r[2].cancel());  // completed: no cancel routine left
}

TEST(IrpQueue, FlushCancelsWaitingAtOnceAndCurrentAtTheNextPass)
{
    Source source;
    Requests r;
    IrpQueue queue(source.routine());
    for (int i = 0; i < 3; ++i)
        queue.Insert(r.make());
    queue.Kick();
    queue.Flush();
    ASSERT_TRUE(r.waitFor(3));
    const auto done = r.completed();
    EXPECT_EQ(done[0], (Requests::Done{1, StatusCancelled}));
    EXPECT_EQ(done[1], (Requests::Done{2, StatusCancelled}));
    EXPECT_EQ(done[2], (Requests::Done{0, StatusCancelled}));
    EXPECT_EQ(queue.state(), IrpQueue::State::Idle);

    // The queue goes on serving after a flush.
    queue.Insert(r.make());
    source.add(1);
    queue.Kick();
    EXPECT_EQ(r.completed().back(), (Requests::Done{3, StatusSuccess}));
}

TEST(IrpQueue, SizeIsBoundedAndRefusalsLoseNothing)
{
    Source source;
    Requests r;
    IrpQueue queue(source.routine(), 2);
    EXPECT_EQ(queue.Insert(r.make()), StatusPending);
    EXPECT_EQ(queue.Insert(r.make()), StatusPending);
    EXPECT_EQ(queue.Insert(r.make()), StatusInsufficientResources);
    EXPECT_EQ(r.completed(), (std::vector<Requests::Done>{{2, StatusInsufficientResources}}));
    EXPECT_EQ(queue.waitingCount(), 2u);

    // The current request does not count against the bound: one more fits after the kick.
    queue.Kick();
    EXPECT_EQ(queue.Insert(r.make()), StatusPending);
    EXPECT_EQ(queue.Insert(r.make()), StatusInsufficientResources);
    source.add(3);
    queue.Kick();
    EXPECT_EQ(r.completed(), (std::vector<Requests::Done>{
                                 {2, StatusInsufficientResources},
                                 {4, StatusInsufficientResources},
                                 {0, StatusSuccess},
                                 {1, StatusSuccess},
                                 {3, StatusSuccess}}));
}

namespace {

// A process routine whose pass number `blockAt` waits inside the routine until released.
struct BlockingRoutine {
    std::mutex m;
    std::condition_variable cv;
    int passes = 0;
    int blockAt = 0;
    bool inPass = false, release = false;
    NtStatus result = StatusTimerNotCanceled;
    uint32_t timeoutMs = 50;
    std::vector<uint32_t> timeouts;  // per pass, when given (then timeoutMs after them)

    IrpQueue::Process routine()
    {
        return [this](Irp &, uint32_t &timeout) {
            std::unique_lock lock(m);
            timeout = size_t(passes) < timeouts.size() ? timeouts[size_t(passes)] : timeoutMs;
            if (++passes == blockAt) {
                inPass = true;
                cv.notify_all();
                cv.wait(lock, [this] { return release; });
            }
            return result;
        };
    }
    void waitInPass()
    {
        std::unique_lock lock(m);
        cv.wait(lock, [this] { return inPass; });
    }
    // Waits until the blocking pass has begun or `gone` says it never will.
    template <typename Gone>
    bool waitInPassUnless(Gone gone)
    {
        std::unique_lock lock(m);
        while (!inPass) {
            if (gone())
                return false;
            cv.wait_for(lock, 10ms);
        }
        return true;
    }
    void letGo()
    {
        {
            std::lock_guard lock(m);
            release = true;
        }
        cv.notify_all();
    }
};

}  // namespace

// A pass that keeps the request with a total timer leaves the timer of an earlier pass
// running; one with an interval timer starts it anew. The first pass is held until a kick
// has come, so that the second pass follows it at once, before any timer can fire between
// them (a kick during a pass is served by the same pass's loop). Only the timer that should
// run is short; the other one (an hour) would never end the request in the test's time.
TEST(IrpQueue, TotalTimerKeepsItsDeadlineIntervalTimerRestarts)
{
    constexpr uint32_t hour = 3600 * 1000;
    struct Case {
        const char *name;
        NtStatus keep;
        uint32_t first, second;  // the time-outs the two passes give
    };
    for (const Case &c : {Case{"total", StatusTimerNotCanceled, 1, hour}, Case{"interval", StatusIoTimeout, hour, 1}}) {
        SCOPED_TRACE(c.name);
        BlockingRoutine routine;
        routine.blockAt = 1;
        routine.result = c.keep;
        routine.timeouts = {c.first, c.second};
        Requests r;
        IrpQueue queue(routine.routine());
        queue.Insert(r.make());
        std::thread pass([&] { queue.Kick(); });
        routine.waitInPass();
        queue.Kick();  // found busy: the second pass follows the first
        routine.letGo();
        pass.join();
        ASSERT_TRUE(r.waitFor(1)) << "the short timer never ended the request";
        EXPECT_EQ(r.completed()[0].status, StatusTimeout);
        {
            std::lock_guard lock(routine.m);
            EXPECT_EQ(routine.passes, 2);
        }
        EXPECT_EQ(queue.state(), IrpQueue::State::Idle);
        queue.drainWorkItems();
    }
}

TEST(IrpQueue, ExpiryAndKicksDuringAPassAreNotLost)
{
    // The total timer fires while the second pass runs, and a kick comes: the pass keeps
    // the request with the running timer, which has expired, so the request times out. On a
    // busy machine the timer may end the request before the second pass has begun; then the
    // case is played again with a timer four times as long.
    for (uint32_t total = 50;; total *= 4) {
        ASSERT_LE(total, 50u * 4 * 4 * 4 * 4) << "the second pass never began before the timer";
        BlockingRoutine routine;
        routine.blockAt = 2;
        routine.timeoutMs = total;
        Requests r;
        IrpQueue queue(routine.routine());
        queue.Insert(r.make());
        queue.Kick();  // the first pass starts the total timer
        std::thread pass([&] { queue.Kick(); });
        if (!routine.waitInPassUnless([&] { return !r.completed().empty(); })) {
            pass.join();
            queue.drainWorkItems();
            continue;
        }
        while (!queue.expiredDuringPass())
            std::this_thread::yield();
        queue.Kick();  // found busy: remembered
        EXPECT_EQ(queue.state(), IrpQueue::State::Processing);
        routine.letGo();
        pass.join();
        ASSERT_TRUE(r.waitFor(1));
        EXPECT_EQ(r.completed()[0].status, StatusTimeout);
        EXPECT_EQ(queue.state(), IrpQueue::State::Idle);
        queue.drainWorkItems();
        break;
    }
    {
        // A kick during a pass that keeps the request without a timer leads to one more pass.
        BlockingRoutine routine;
        routine.blockAt = 1;
        routine.result = StatusIoTimeout;
        routine.timeoutMs = 0;
        Requests r;
        IrpQueue queue(routine.routine());
        queue.Insert(r.make());
        std::thread pass([&] { queue.Kick(); });
        routine.waitInPass();
        queue.Kick();
        routine.letGo();
        pass.join();
        std::lock_guard lock(routine.m);
        EXPECT_EQ(routine.passes, 2);
        EXPECT_TRUE(r.completed().empty());
    }
}

TEST(IrpQueue, KicksAtDispatchLevelRunThroughAWorkItem)
{
    std::thread::id caller = std::this_thread::get_id(), processor;
    IrpQueue queue([&](Irp &, uint32_t &) {
        requireBelowDispatch("process routine");
        processor = std::this_thread::get_id();
        return StatusSuccess;
    });
    Requests r;
    queue.Insert(r.make());
    {
        IrqlRaise raised;
        EXPECT_EQ(currentIrql(), Irql::Dispatch);
        EXPECT_THROW(requireBelowDispatch("test"), std::logic_error);
        queue.Kick();
    }
    EXPECT_EQ(currentIrql(), Irql::Passive);
    ASSERT_TRUE(r.waitFor(1));
    queue.drainWorkItems();
    EXPECT_NE(processor, caller);
    EXPECT_EQ(r.completed()[0].status, StatusSuccess);
}

TEST(IrpQueue, RequestsCompleteExactlyOnceUnderConcurrentCancelAndKick)
{
    Source source;
    Requests r;
    IrpQueue queue(source.routine());
    constexpr int count = 200;
    for (int i = 0; i < count; ++i)
        r.make();
    std::thread inserter([&] {
        for (int i = 0; i < count; ++i) {
            queue.Insert(r[i]);
            queue.Kick();
        }
    });
    std::thread canceller([&] {
        for (int i = 0; i < count; i += 2)
            r[i].cancel();
    });
    std::thread feeder([&] {
        for (int i = 0; i < count; ++i) {
            source.add(1);
            queue.Kick();
        }
    });
    inserter.join();
    canceller.join();
    feeder.join();
    source.add(count);
    queue.Kick();
    ASSERT_TRUE(r.waitFor(count));
    queue.drainWorkItems();
    std::vector<int> seen(count, 0);
    for (const auto &d : r.completed()) {
        ++seen[d.index];
        EXPECT_TRUE(d.status == StatusSuccess || d.status == StatusCancelled);
        if (d.index % 2) {
            EXPECT_EQ(d.status, StatusSuccess);
        }
    }
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(seen[i], 1) << i;
}
