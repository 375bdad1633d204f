// orrery/core/EventDrivenThread.h — the document thread. It runs, one at a time, the runnables that any thread
// posts to it, and calls tick on the object managers registered with it at a fixed interval. Every object-manager
// action runs here, so the model objects of a document are touched by this one thread only. Posting is lock-free
// and never blocks; posted work runs at once and never waits for a tick, and a tick comes at most once per
// interval, measured on a monotonic clock from the start of the previous tick.
//
// The thread either has a runner (create, then start) or runs its loop inline on the thread that calls start,
// which returns after quit. QuitRunnable ends the loop from inside the queue.
#pragma once

#include "orrery/core/MonotonicClock.h"

#include "base/core/Mutex.h"
#include "base/core/Object.h"
#include "base/core/Runnable.h"
#include "base/core/Semaphore.h"
#include "base/core/Thread.h"

#include <atomic>
#include <memory>
#include <pthread.h>
#include <vector>

namespace base::core {
class Exception;
}

namespace orrery::core {

class ObjectManager;

class EventDrivenThread {
public:
    /// A thread without a runner: start runs the loop on its caller.
    explicit EventDrivenThread(MonotonicClock clock = std::chrono::steady_clock::now);
    /// A thread whose runner, named and of that priority, is built but not started.
    static std::unique_ptr<EventDrivenThread> create(const char* name, base::core::Thread::ThreadPriority priority,
                                                     MonotonicClock clock = std::chrono::steady_clock::now);
    /// Waits for a runner that still runs (the owner calls quit first) and deletes the runnables still queued
    /// without running them. Never runs on the event thread itself: dispose is for that.
    virtual ~EventDrivenThread();

    /// Seconds between ticks; 0 (the default) means no ticks. Set before start.
    void setTickInterval(double seconds);
    /// Starts the runner; without one, runs the loop on the calling thread and returns after quit.
    void start();
    /// Takes ownership of runnable and runs it on the event thread, which deletes it afterwards. Once the loop has
    /// ended nothing runs again: a runnable posted then is deleted at once, on the posting thread, and never
    /// another thread's (only a post that meets the loop's very end may take others along). Kept until this
    /// thread went, it could keep its owner alive for ever (an object manager's action holds the manager, which
    /// owns its thread). Thread-safe: yes. Never blocks; allocation-free once this thread has posted before,
    /// until 65,536 runnables wait, and while the loop has not ended.
    void post(base::core::Runnable* runnable);
    /// One pass of the loop: runs everything queued, then waits for a post or the next tick; after a pass that
    /// ran something it polls for some microseconds before it sleeps. Code that already runs on the event thread calls it to pump the queue
    /// while it waits for something.
    void processEvents();
    /// Registers manager (not owned) for ticks, after those registered before. Thread-safe: yes; waits for a
    /// running tick to finish, so a tick must not call it.
    void addObjectManager(ObjectManager* manager);
    /// Removes the first registration of manager. Thread-safe: yes; as addObjectManager.
    void removeObjectManager(ObjectManager* manager);
    /// true on the runner's thread or, without a runner, on the thread that called start. Thread-safe: yes.
    bool isEventThread() const;
    /// Ends the loop. On the event thread it only marks the end: the loop stops when the current pass returns.
    /// From another thread it queues a QuitRunnable, so everything posted before still runs, and returns after
    /// the runner has ended. A second call returns at once.
    void quit();
    /// Ends the loop and deletes thread: from another thread at once; on the event thread itself (its owner
    /// was released by a runnable) once the current pass has returned.
    static void dispose(std::unique_ptr<EventDrivenThread> thread);

protected:
    /// Writes "EventDrivenThread crashed: " and the message to the process error stream.
    virtual void reportCrash(const base::core::Exception& exception);
    /// Calls tick on every registered manager in registration order, under the manager lock.
    virtual void tickObjectManagers();

private:
    friend class QuitRunnable;
    struct Queue;

    static void runLoop(void* thread);
    void run();
    /// Runs what is queued; true when there was anything.
    bool drain();
    /// Deletes what is queued without running it; deleting one may delete this thread.
    void discardQueued();
    void runAndDelete(base::core::Runnable* runnable);
    /// Waits for a post or the next tick, polling first when poll is set; false when the pass is to return
    /// without a tick.
    bool waitForTick(bool poll);

    const MonotonicClock mClock;
    base::core::Semaphore mWakeUp;
    base::core::Mutex mManagerLock;
    const std::unique_ptr<Queue> mQueue;
    // Event thread only.
    std::chrono::steady_clock::time_point mLastTick;
    std::chrono::steady_clock::duration mTickInterval{};
    std::atomic<bool> mQuit{false};
    // 1 once the loop has ended. Read and set only by read-modify-writes: a post's either comes before the
    // loop's in their order, and the loop then sees the post's runnable, or after it, and the post sees the end.
    std::atomic<int> mEnded{0};
    // Guarded by mManagerLock.
    std::vector<ObjectManager*> mManagers;
    base::core::SmartPtr<base::core::Thread> mRunner;
    // Written by the loop as it starts; read by isEventThread on any thread.
    std::atomic<pthread_t> mEventThread{};
    // Event thread only: set by dispose on the event thread.
    bool mDeleteWhenEnded = false;
};

/// Ends the loop of its thread (see EventDrivenThread::quit).
class QuitRunnable final : public base::core::Runnable {
public:
    explicit QuitRunnable(EventDrivenThread& thread) : mThread(thread) {}

    void run() override;

private:
    EventDrivenThread& mThread;
};

/// The exception being handled, as one of ours: a copy of a base::core::Exception, a RuntimeException with the
/// text of any other std::exception, or a RuntimeException "Unknown exception". Call it only inside a catch.
base::core::SmartPtr<base::core::Exception> currentException();

} // namespace orrery::core
