// base/core/DeadlineThreadPool.h — background work run in the order of its deadlines ("Audio Task": time-stretch
// work of the engine). Submitters put tasks into a lock-free queue of fixed capacity; a dispatcher thread
// merges them into a list sorted by deadline, and each worker takes the task with the earliest deadline. A
// task may name a predecessor, before whose end it never runs. Shared with the audio thread (addTask).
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

class DeadlineThreadPool : private NonCopyable, private NonMovable {
public:
    /// Work with a deadline (smaller is earlier, in the submitter's unit). A task is in a pool at most once at a
    /// time.
    class Task : public RefCountable {
    public:
        /// predecessor: the task that must finish first (usually the one submitted before), or null. A second
        /// task naming the same unfinished predecessor waits behind the first; both run after the predecessor.
        Task(std::uint64_t deadline, Task* predecessor);
        ~Task() override;

        std::uint64_t getDeadline() const noexcept { return mDeadline; }

    protected:
        /// Runs once on a worker, with no lock of the pool held.
        virtual void run() = 0;
        /// The end of the task's work, for a task that announces it: the pool never calls it, so such a task
        /// calls it at the end of its own run. Empty here.
        virtual void onCompleted() {}

    private:
        friend class DeadlineThreadPool;

        const std::uint64_t mDeadline;
        // The pending list's links, changed only under the pool's lock.
        Task* mNext = nullptr;
        Task* mPrevious = nullptr;
        // Read and cleared only by the worker that holds the task.
        SmartPtr<Task> mPredecessor;
        std::mutex mLock;
        bool mFinished = false;         // under mLock
        SmartPtr<Task> mSuccessor;      // under mLock: the task parked until this one has finished
        // The overflow list's link: written by the submitter before the release that publishes the task there,
        // read by the dispatcher after the acquire that takes the list.
        Task* mOverflowNext = nullptr;
    };

    static constexpr std::size_t DISPATCH_BATCH = 32;

    /// Starts threadCount workers named name + " 1", " 2", ... and the dispatcher name + " Producer". capacity:
    /// the tasks the submission queue holds (raised to a power of two), all of its room made here.
    DeadlineThreadPool(const String& name, std::size_t threadCount, Thread::ThreadPriority priority,
                       std::size_t capacity);
    /// Workers finish the chain they are in; tasks not yet run are released unrun.
    ~DeadlineThreadPool();

    /// Submits the task with one reference for the pool. When the queue is full, warns once per pool on the
    /// process error stream and dispatches on the calling thread until the task fits; nothing is lost.
    /// Thread-safe: yes. Realtime-safe: yes while the queue has room (no lock, no allocation).
    void addTask(Task* task);
    /// Submits the task with one reference for the pool and never waits: when the queue is full the task goes to
    /// a list that the dispatcher empties, so it may run late, after queued tasks of the same deadline that came
    /// later. The warning of a full queue then comes from the dispatcher. Thread-safe: yes. Realtime-safe: yes (no
    /// lock, no allocation, a thread's first submission included). It signals the dispatcher's semaphore: an atomic
    /// increment, and a futex wake only when the dispatcher sleeps, the one system call left on this path; a
    /// dispatcher that never slept would have to poll, late for a deadline or busy for nothing.
    void addTaskRtSafe(Task* task);

    /// The tasks waiting in the deadline-sorted list; those still in the submission queue, taken by a worker or
    /// waiting for a predecessor are not counted. Thread-safe: yes. Realtime-safe: no (takes the pool's lock).
    std::size_t getPendingTaskCount();

private:
    struct TaskQueue;

    bool dispatchPending();
    /// Moves the tasks that found the queue full into the pending list; false when there were none.
    bool dispatchOverflow();
    void warnFullOnce();
    void dispatcherLoop();
    void workerLoop();
    /// The head of the pending list with the list's reference, waiting while the list is empty; null when the
    /// pool stops with an empty list.
    SmartPtr<Task> takeHead();
    /// Makes the task wait for its unfinished predecessor; true when it was parked.
    static bool parkBehindPredecessor(const SmartPtr<Task>& task);
    /// Marks the task finished and returns the task parked behind it.
    static SmartPtr<Task> finish(Task& task);
    /// Puts the resumed task back into the list and takes the head, all under one lock.
    SmartPtr<Task> resumeAndTakeHead(SmartPtr<Task> resumed);

    void insertByDeadline(Task* task) noexcept;
    Task* unlinkHead() noexcept;
    /// Releases the pool's references to the tasks it never ran.
    void releaseUnrunTasks() noexcept;
    static void releaseUnrun(Task* task) noexcept;
    static SmartPtr<Task> takeSuccessor(Task& task);

    String mName;
    std::size_t mCapacity;
    const std::unique_ptr<TaskQueue> mQueue;
    Semaphore mDispatcherSemaphore;
    std::mutex mPoolLock;
    std::condition_variable mWorkerCondition;
    Task* mHead = nullptr; // under mPoolLock; the list holds one reference to each task in it
    Task* mTail = nullptr; // under mPoolLock
    std::atomic<bool> mStop{false};
    std::atomic<bool> mFullWarningGiven{false};
    std::atomic<Task*> mOverflow{nullptr}; // newest first, linked through mOverflowNext
    std::vector<SmartPtr<Thread>> mWorkers;
    SmartPtr<Thread> mDispatcher;
};

} // namespace base::core
