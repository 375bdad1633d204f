#include "base/core/ThreadPool.h"

#include "base/core/BoundedPointerQueue.h"
#include "base/core/SpinWait.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <xmmintrin.h>

namespace base::core {

namespace {

/// Flush-to-zero, denormals-are-zero and every exception masked.
constexpr unsigned int MXCSR_REAL_TIME_BITS = 0x9fc0;
constexpr unsigned int MXCSR_ROUNDING_BITS = 0x6000;

thread_local int currentWorkerIndex = -1;
/// InlineTaskScopes open on the thread.
thread_local int inlineTaskDepth = 0;

/// How long a worker out of tasks polls for more before it sleeps.
constexpr std::chrono::microseconds WORKER_SPIN_TIME(10);
/// How long waitUntilIdle polls before it sleeps: the waiter is usually the audio thread, with nothing else
/// to do until its fan-out is done.
constexpr std::chrono::microseconds IDLE_SPIN_TIME(100);

/// Denormal inputs and results cost a hundred cycles each on x86; audio never needs them. Restores the
/// thread's own mode when it leaves.
class RealTimeFloatingPointMode : private NonCopyable, private NonMovable {
public:
    RealTimeFloatingPointMode() noexcept : mSaved(_mm_getcsr())
    {
        _mm_setcsr((mSaved | MXCSR_REAL_TIME_BITS) & ~MXCSR_ROUNDING_BITS);
    }
    ~RealTimeFloatingPointMode() { _mm_setcsr(mSaved); }

private:
    unsigned int mSaved;
};

} // namespace

struct ThreadPool::TaskQueue {
    BoundedPointerQueue queue{QUEUE_CAPACITY};
};

/// One worker of a pool; the pool outlives it.
class ThreadPoolThread final : public Thread {
public:
    ThreadPoolThread(const String& name, ThreadPriority priority, ThreadPool& pool, std::size_t index)
        : Thread(name, priority), mPool(pool), mIndex(index)
    {
    }

protected:
    void run() override { mPool.workerLoop(mIndex); }

private:
    ThreadPool& mPool;
    std::size_t mIndex;
};

ThreadPool::ThreadPool(const String& name, std::size_t threadCount, Thread::ThreadPriority priority)
    : mQueue(std::make_unique<TaskQueue>()), mPolls(usableProcessorCount() > 1)
{
    const std::size_t count = threadCount == 0 ? 1 : threadCount;
    mWorkers.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        const String workerName = name + "-" + String(std::to_string(index + 1).c_str());
        mWorkers.emplace_back(new ThreadPoolThread(workerName, priority, *this, index));
        mWorkers.back()->start();
    }
}

ThreadPool::~ThreadPool()
{
    mStop.exchange(true);
    wakeWorkers(mWorkers.size());
    for (const SmartPtr<Thread>& worker : mWorkers) {
        worker->join();
    }
}

void ThreadPool::addTask(Task* task, bool addReference)
{
    if (!tryAddTask(task, addReference)) {
        throw std::bad_alloc();
    }
}

bool ThreadPool::tryAddTask(Task* task, bool addReference) noexcept
{
    if (addReference) {
        task->incrementRefCount();
    }
    mPendingCount.fetch_add(1);
    if (!mQueue->queue.tryPush(task)) {
        taskFinished();
        if (addReference) {
            task->decrementRefCount();
        }
        return false;
    }
    // Counted once it is in the queue, so that a worker that claims it is sure to find a task there.
    mQueuedCount.fetch_add(1);
    mAddedCount.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void ThreadPool::wakeWorkers(std::size_t count)
{
    // A woken worker runs tasks until none is left to claim, so more signals than workers would only wake them
    // again for nothing, each signal to a sleeping worker costing a system call.
    const std::size_t signals = std::min(count, mWorkers.size());
    mWakeSignalCount.fetch_add(signals, std::memory_order_relaxed);
    for (std::size_t i = signals; i > 0; --i) {
        mWakeUp.signal();
    }
}

void ThreadPool::waitUntilIdle()
{
    if (mPendingCount.load() == 0 ||
        (mPolls && spinUntil(IDLE_SPIN_TIME, [this] { return mPendingCount.load() == 0; }))) {
        return;
    }
    // The wait returns at once when the count is no longer the one read, so a count that reaches 0 between the
    // load and the wait is never slept through.
    for (std::int32_t pending = mPendingCount.load(); pending != 0; pending = mPendingCount.load()) {
        mPendingCount.wait(pending);
    }
}

int ThreadPool::getCurrentWorkerIndex() noexcept
{
    return currentWorkerIndex;
}

bool ThreadPool::isRunningTask() noexcept
{
    return currentWorkerIndex >= 0 || inlineTaskDepth > 0;
}

ThreadPool::InlineTaskScope::InlineTaskScope() noexcept
{
    ++inlineTaskDepth;
}

ThreadPool::InlineTaskScope::~InlineTaskScope()
{
    --inlineTaskDepth;
}

std::size_t ThreadPool::usableProcessorCount() noexcept
{
    static const std::size_t count = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
            return static_cast<std::size_t>(CPU_COUNT(&set));
        }
        return static_cast<std::size_t>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    }();
    return count;
}

void ThreadPool::workerLoop(std::size_t index)
{
    const RealTimeFloatingPointMode floatingPointMode;
    currentWorkerIndex = static_cast<int>(index);
    for (;;) {
        while (claimTask()) {
            Task* task = takeClaimedTask();
            if (task->run()) {
                task->decrementRefCount();
            }
            taskFinished();
        }
        // Only with nothing left to claim: tasks added before the pool began to stop still run, woken or not.
        if (mStop.load()) {
            return;
        }
        waitForWakeUp();
    }
}

bool ThreadPool::claimTask()
{
    // The queue's own answer cannot decide this: a failed pop only means "none ready yet", since a producer
    // between claiming its slot and filling it hides the tasks behind it from the others. A worker that slept on
    // such an answer could strand those tasks after the other workers had used up the wake-ups.
    std::int32_t queued = mQueuedCount.load();
    while (queued > 0 && !mQueuedCount.compare_exchange_weak(queued, queued - 1)) {
    }
    return queued > 0;
}

ThreadPool::Task* ThreadPool::takeClaimedTask()
{
    // Every claim stands for a task in the queue, so a failed dequeue is one of the brief misses above.
    void* task = nullptr;
    while (!mQueue->queue.tryPop(task)) {
        _mm_pause();
    }
    return static_cast<Task*>(task);
}

void ThreadPool::waitForWakeUp()
{
    if (!mPolls || !spinUntil(WORKER_SPIN_TIME, [this] { return mWakeUp.wait(0.0); })) {
        mWakeUp.wait();
    }
}

void ThreadPool::taskFinished()
{
    if (mPendingCount.fetch_sub(1) == 1) {
        // No system call unless a waiter sleeps: the library counts the sleepers.
        mPendingCount.notify_all();
    }
}

} // namespace base::core
