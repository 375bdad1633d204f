// base/core/ThreadPool.h — a fixed set of worker threads fed by a lock-free queue of reference-counted tasks. The
// audio thread spreads parts of a block over the "audio" pool and waits for them; adding a task takes no lock
// and wakes nobody, so a submitter adds a batch and then wakes workers for it. A woken worker runs tasks until
// none is left to claim: the pool keeps an exact count of the tasks queued and not yet taken, which a worker
// decrements before it dequeues and which alone decides whether it may sleep. Waking a sleeping thread is a
// system call and a trip through the scheduler, so a worker that runs out of tasks, and a thread waiting for
// the pool to become idle, first poll for a few microseconds; not where the process may use one CPU only, as the
// poll would then hold the very CPU the thread it waits for needs. Workers run with flush-to-zero and
// denormals-are-zero set. Shared with the audio thread.
#pragma once

#include "base/core/Object.h"
#include "base/core/Semaphore.h"
#include "base/core/String.h"
#include "base/core/Thread.h"

#include <atomic>
#include <thread>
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

    template <typename T, void (T::*ITEM)(std::uint32_t)>
    class ParallelFor;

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
    /// addTask without the exception: false, with nothing queued, when QUEUE_CAPACITY tasks wait.
    bool tryAddTask(Task* task, bool addReference) noexcept;
    /// Wakes count workers, or all when count is larger; a woken worker runs tasks until none is left.
    /// Call it after adding tasks, with the number added. Thread-safe: yes. Realtime-safe: yes.
    void wakeWorkers(std::size_t count);
    /// Returns when every added task has finished; polls for up to 100 microseconds before it blocks, where the
    /// process may use more than one CPU. Returns at once, without a poll, when no task is pending.
    /// Thread-safe: yes. Realtime-safe: blocks, without a lock (it sleeps on the pending count itself).
    void waitUntilIdle();

    std::size_t getThreadCount() const noexcept { return mWorkers.size(); }
    /// The CPUs the process may run on (its affinity mask, as taskset or a container's cpuset sets it), read
    /// once per process; at least 1. The machine's online count where the mask cannot be read.
    static std::size_t usableProcessorCount() noexcept;
    /// Tasks added and wake-up signals sent since the pool was made; snapshots, for tests and measurements.
    std::uint64_t getAddedTaskCount() const noexcept { return mAddedCount.load(std::memory_order_relaxed); }
    std::uint64_t getWakeSignalCount() const noexcept { return mWakeSignalCount.load(std::memory_order_relaxed); }
    /// The index (from 0) of the pool worker that calls it, -1 on any other thread.
    static int getCurrentWorkerIndex() noexcept;
    /// Whether the calling thread runs a task for a pool: on a worker, or inside an InlineTaskScope. Such a
    /// thread never waits for a pool to become idle, since it would wait for its own task.
    static bool isRunningTask() noexcept;

    /// Marks the calling thread, for the scope's life, as running a pool's task itself, as a submitter does with
    /// a task it would otherwise queue and wait for. Scopes nest.
    class InlineTaskScope : private NonCopyable, private NonMovable {
    public:
        InlineTaskScope() noexcept;
        ~InlineTaskScope();
    };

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
    /// Tasks added and not yet finished. A thread waiting for the pool to become idle sleeps on it (a futex), and
    /// the worker that takes it to 0 wakes it: no lock that the audio thread could wait on behind a worker.
    std::atomic<std::int32_t> mPendingCount{0};
    /// Tasks in the queue that no worker has claimed yet.
    std::atomic<std::int32_t> mQueuedCount{0};
    std::atomic<bool> mStop{false};
    /// Whether a thread out of work polls before it sleeps: only where another CPU can make the progress it waits for.
    const bool mPolls;
    // Statistics only; nothing orders by them.
    std::atomic<std::uint64_t> mAddedCount{0};
    std::atomic<std::uint64_t> mWakeSignalCount{0};
};

/// One run after another of owner->*ITEM(index) for index 0 to count - 1, shared between the calling thread and
/// pool workers. The task lives in its owner, which keeps a reference so that the pool never deletes it, and is
/// queued once per helping worker; the caller works along and then waits for the owner's semaphore, which the
/// thread finishing the run's last index signals exactly once. A queue entry that a worker takes up only after
/// its run ended finds the run's indexes gone, or a later run under another generation, and never takes an index
/// across runs: generation, count and next index are one atomic word, so a stale worker's claim fails as a whole.
/// The finished counter is reset only once every claimed index of the run before has counted, so a late worker
/// never touches it.
///
/// A queue entry still waiting when the task goes would run on freed memory: the destructor waits until every
/// entry has left run. A full pool queue takes fewer helpers, the caller doing the rest.
///
/// Thread-safe: start and waitForRun on one thread (the owner's), run on any worker. Realtime-safe: yes (it waits
/// on the owner's semaphore).
template <typename T, void (T::*ITEM)(std::uint32_t)>
class ThreadPool::ParallelFor final : public ThreadPool::Task {
public:
    /// Most indexes of one run.
    static constexpr std::uint32_t MAX_COUNT = 0xFFFF;

    ParallelFor() noexcept { incrementRefCount(); }
    ~ParallelFor() override
    {
        // Pairs with the release in run: the worker is done with the task.
        while (mQueuedEntries.load(std::memory_order_acquire) > 0) {
            std::this_thread::yield();
        }
    }

    /// done must outlive the task; it counts one signal per run.
    void setOwner(T* owner, Semaphore* done) noexcept
    {
        mOwner = owner;
        mDone = done;
    }

    /// Runs indexes 0 to count - 1 on up to threads threads, the calling one among them: threads - 1 queue
    /// entries are added to pool (none without a pool), then the caller works along and waits for the last
    /// index to finish. The previous run must have ended; a count above MAX_COUNT is cut to it.
    void runAll(ThreadPool* pool, std::uint32_t count, std::uint32_t threads) noexcept
    {
        if (count == 0) {
            return;
        }
        if (count > MAX_COUNT) {
            count = MAX_COUNT;
        }
        start(count);
        const std::uint32_t helpers = pool != nullptr && threads >= 2 ? threads - 1 : 0;
        std::uint32_t queued = 0;
        for (; queued < helpers; ++queued) {
            mQueuedEntries.fetch_add(1, std::memory_order_relaxed);
            if (!pool->tryAddTask(this, false)) {
                mQueuedEntries.fetch_sub(1, std::memory_order_relaxed);
                break;
            }
        }
        if (queued != 0) {
            pool->wakeWorkers(queued);
        }
        work();
        mDone->wait();
    }

    /// A worker's entry: takes indexes of the current run until none is left. Never releases the task.
    bool run() override
    {
        work();
        // The entry's last touch of the task: the owner may delete it from here on.
        mQueuedEntries.fetch_sub(1, std::memory_order_release);
        return false;
    }

    std::uint32_t getGeneration() const noexcept
    {
        return static_cast<std::uint32_t>(mState.load(std::memory_order_relaxed) >> 32);
    }

private:
    static constexpr std::uint64_t INDEX_MASK = 0xFFFF;

    void start(std::uint32_t count) noexcept
    {
        const std::uint64_t generation = (mState.load(std::memory_order_relaxed) >> 32) + 1;
        // Every index of the previous run has counted before its semaphore let the owner go on, so no worker
        // adds to this counter until the release below publishes the new run.
        mFinished.store(0, std::memory_order_relaxed);
        // Pairs with the acquire of a worker's claim: the owner's state for the run and the counter reset are
        // seen by whoever claims one of its indexes.
        mState.store(generation << 32 | static_cast<std::uint64_t>(count) << 16, std::memory_order_release);
    }

    void work() noexcept
    {
        std::uint64_t state = mState.load(std::memory_order_acquire);
        const std::uint64_t generation = state >> 32;
        for (;;) {
            if (state >> 32 != generation) {
                return;   // a later run: this entry belonged to one that has ended
            }
            const std::uint32_t count = static_cast<std::uint32_t>(state >> 16 & INDEX_MASK);
            const std::uint32_t index = static_cast<std::uint32_t>(state & INDEX_MASK);
            if (index >= count) {
                return;
            }
            // Acquire pairs with the owner's release in start; a failed exchange reloads state.
            if (!mState.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                              std::memory_order_acquire)) {
                continue;
            }
            (mOwner->*ITEM)(index);
            // Release pairs with the acquire of the thread whose increment completes the run, which then lets
            // the owner read every index's results.
            if (mFinished.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
                mDone->signal();
                return;
            }
            state = mState.load(std::memory_order_acquire);
        }
    }

    T* mOwner = nullptr;
    Semaphore* mDone = nullptr;
    /// Generation in bits 32 and up, count in bits 16 to 31, next index in bits 0 to 15.
    std::atomic<std::uint64_t> mState{0};
    std::atomic<std::uint32_t> mFinished{0};
    // Signed: an entry run that no runAll queued (a test's stand-in for a late one) takes it below 0, not round.
    std::atomic<std::int32_t> mQueuedEntries{0};
};

} // namespace base::core
