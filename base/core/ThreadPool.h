// base/core/ThreadPool.h — a fixed set of worker threads fed by a lock-free queue of reference-counted tasks. The
// audio thread spreads parts of a block over the "audio" pool and waits for them; adding a task takes no lock
// and wakes nobody, so a submitter adds a batch and then wakes workers for it. A woken worker runs tasks until
// none is left to claim: the pool keeps an exact count of the tasks queued and not yet taken, which a worker
// decrements before it dequeues and which alone decides whether it may sleep. Waking a sleeping thread is a
// system call and a trip through the scheduler, so a worker that runs out of tasks, and a thread waiting for
// the pool to become idle, first poll for a few microseconds. Workers run with flush-to-zero and
// denormals-are-zero set. Shared with the audio thread.
#pragma once

#include "base/core/Object.h"
#include "base/core/Semaphore.h"
#include "base/core/String.h"
#include "base/core/Thread.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace base::core {

class ThreadPool : private NonCopyable, private NonMovable {
public:
    /// Work for the pool. The same task may be added several times; it then runs once per addition, possibly
    /// on several workers at once.
    class Task : public RefCountable {
    public:
        /// Runs on a worker, concurrently with other tasks. true: the pool releases one reference afterwards
        /// (the one addTask added or one the submitter handed over); false: the task is owned elsewhere.
        virtual bool run() = 0;
    };

    /// Tasks that may wait at once: far beyond a parallel pass's 1,024 components.
    static constexpr std::uint32_t QUEUE_CAPACITY = 65536;

    /// Starts max(threadCount, 1) workers named name-1, name-2, ...
    ThreadPool(const String& name, std::size_t threadCount, Thread::ThreadPriority priority);
    /// Lets the workers run what is queued, then joins them.
    ~ThreadPool();

    /// Queues the task, with one reference more for the pool when addReference is set. Wakes no worker.
    /// std::bad_alloc, with nothing queued, when QUEUE_CAPACITY tasks wait.
    /// Thread-safe: yes. Realtime-safe: yes (the queue is made whole with the pool, a thread's first task included).
    void addTask(Task* task, bool addReference);
    /// Wakes count workers, or all when count is larger; a woken worker runs tasks until none is left.
    /// Call it after adding tasks, with the number added. Thread-safe: yes. Realtime-safe: yes.
    void wakeWorkers(std::size_t count);
    /// Returns when every added task has finished; polls for up to 100 microseconds before it blocks.
    /// Thread-safe: yes. Realtime-safe: blocks.
    void waitUntilIdle();

    std::size_t getThreadCount() const noexcept { return mWorkers.size(); }
    /// Tasks added and wake-up signals sent since the pool was made; snapshots, for tests and measurements.
    std::uint64_t getAddedTaskCount() const noexcept { return mAddedCount.load(std::memory_order_relaxed); }
    std::uint64_t getWakeSignalCount() const noexcept { return mWakeSignalCount.load(std::memory_order_relaxed); }
    /// The index (from 0) of the pool worker that calls it, -1 on any other thread.
    static int getCurrentWorkerIndex() noexcept;

private:
    struct TaskQueue;
    friend class ThreadPoolThread;

    void workerLoop(std::size_t index);
    /// true when this worker has taken one of the queued tasks for itself; false when none is left.
    bool claimTask();
    /// Dequeues the task that claimTask took.
    Task* takeClaimedTask();
    void waitForWakeUp();
    void taskFinished();

    std::vector<SmartPtr<Thread>> mWorkers;
    const std::unique_ptr<TaskQueue> mQueue;
    Semaphore mWakeUp;
    std::mutex mIdleLock;
    std::condition_variable mIdleCondition;
    std::atomic<std::int32_t> mPendingCount{0};
    /// Tasks in the queue that no worker has claimed yet.
    std::atomic<std::int32_t> mQueuedCount{0};
    std::atomic<bool> mStop{false};
    // Statistics only; nothing orders by them.
    std::atomic<std::uint64_t> mAddedCount{0};
    std::atomic<std::uint64_t> mWakeSignalCount{0};
};

} // namespace base::core
