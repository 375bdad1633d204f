// engine/media/MediaQueue.h — the media queue: all disk work and bookkeeping of sample streaming runs on one
// background thread, the "Media Queue". Other threads never read sample files or touch the cache's shared state
// themselves; they post small jobs, which the thread runs in order under the process-wide recursive media lock
// before it services every media item it knows. The engine wakes the thread at the end of every audio callback;
// without callbacks it wakes every 10 ms. While the thread is not running (before the engine starts it, after
// shutdown) a posted job runs at once on the posting thread under the same lock, so callers never need to know.
// Shared with the audio thread (postJob, signal).
#pragma once

#include "engine/media/MediaQueueStatistics.h"

#include "base/core/Mutex.h"
#include "base/core/Object.h"
#include "base/core/Semaphore.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace engine {

class MediaQueueThread;

/// One piece of media work. A posted job belongs to the queue, which deletes it after it has run.
class MediaQueueJob {
public:
    virtual ~MediaQueueJob() = default;

    /// Runs once under the media lock, on the "Media Queue" thread or inline on the posting thread. An
    /// exception is written to the process output stream and the queue goes on.
    virtual void run() = 0;
};

/// What the queue thread services after the jobs of every pass: a media item with its sample stream. The
/// queue never owns an item; items stay alive as long as the queue they were added to.
class MediaQueueItem {
public:
    /// Runs under the media lock on the queue thread. timeMs: the wall-clock time in ms.
    virtual void update(std::int64_t timeMs) = 0;

protected:
    ~MediaQueueItem() = default;
};

/// The clocks the queue reads; tests step their own.
class MediaQueueClock {
public:
    /// The monotonic and wall clocks of the system.
    static const MediaQueueClock& getSystemClock();

    virtual ~MediaQueueClock() = default;

    /// ms on a clock that never jumps: the statistics periods.
    virtual std::int64_t getMonotonicMs() const = 0;
    /// ms since the epoch: the time handed to the items' updates.
    virtual std::int64_t getWallClockMs() const = 0;
};

class MediaQueue : private base::core::NonCopyable, private base::core::NonMovable {
public:
    /// A pass waits at most this long for a signal.
    static constexpr double PASS_TIMEOUT_SECONDS = 0.010;

    /// The process-wide queue; it stops its thread when the process exits.
    static MediaQueue& getInstance();

    /// Not running. The clock must outlive the queue.
    explicit MediaQueue(const MediaQueueClock& clock = MediaQueueClock::getSystemClock());
    /// Stops a running thread and runs the jobs still queued.
    ~MediaQueue();

    /// Starts the "Media Queue" thread (true) or stops and joins it (false); nothing when the queue already
    /// is in that state. After stopping, the jobs still queued run on the calling thread.
    /// Thread-safe: yes. Realtime-safe: no.
    void setRunning(bool running);
    bool isRunning() const noexcept { return mRunning.load(std::memory_order_acquire); }

    /// Queues the job for the thread's next pass (no wake-up of its own); jobs from one thread run in the order
    /// posted. While the thread is not running, or when the queue cannot take the job, runs it at once on this
    /// thread under the media lock; so does a post that meets a stop, with every job still queued. Thread-safe:
    /// yes. Realtime-safe: yes while running, unless this thread posts for the first time or the queue must grow.
    void postJob(std::unique_ptr<MediaQueueJob> job);

    /// Wakes the thread for a pass; the engine calls it once per audio callback.
    /// Thread-safe: yes. Realtime-safe: yes.
    void signal() noexcept { mWakeUp.signal(); }

    /// Appends the item to those serviced on every pass; items are never removed. Call it under the media lock
    /// (from a job). Thread-safe: under the media lock. Realtime-safe: no.
    void addItem(MediaQueueItem& item);

    /// Held while jobs run and items are serviced; recursive, because jobs and updates call each other. Take
    /// it to work on the cache's shared state while the thread is not running.
    base::core::RecursiveMutex& getLock() noexcept { return mLock; }

    MediaQueueStatistics& getStatistics() noexcept { return mStatistics; }

private:
    friend class MediaQueueThread;
    struct JobQueue;

    /// The thread's body.
    void runLoop();
    void runPass();
    /// Runs and deletes every queued job; under the media lock.
    void runQueuedJobs();
    /// Runs the job under the media lock on this thread and deletes it.
    void runInline(std::unique_ptr<MediaQueueJob> job);
    /// Runs and deletes the job, reporting what it throws.
    static void runAndReport(std::unique_ptr<MediaQueueJob> job) noexcept;

    const MediaQueueClock& mClock;
    const std::unique_ptr<JobQueue> mJobs;
    base::core::Semaphore mWakeUp;
    base::core::RecursiveMutex mLock;
    std::vector<MediaQueueItem*> mItems; // under mLock
    MediaQueueStatistics mStatistics;
    std::atomic<bool> mRunning{false};
    std::mutex mControlLock; // serialises setRunning
    base::core::SmartPtr<MediaQueueThread> mThread; // under mControlLock
};

} // namespace engine
