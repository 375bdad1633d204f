// platform/run_loop/RunLoop.h — one event loop per thread, standing in for the target's run loop. The main
// thread's loop is the process's main loop: work posted from other threads runs there in the order each thread
// posted it, repeating timers fire there, and it watches the parent process, whose exit ends this one. Later
// stand-ins for the platform's notification sources deliver through the loop of the thread that created them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <vector>

namespace platform {

class RunLoop {
public:
    using Task = std::function<void()>;
    using TimerId = std::uint64_t;

    /// The calling thread's loop, created on first use and destroyed when the thread ends.
    static RunLoop& current();

    /// Work that must be done before the process ends (finishing files, removing shared resources), run by
    /// terminate on every way out.
    using TerminateHook = void (*)() noexcept;
    static constexpr std::size_t MAX_TERMINATE_HOOKS = 8;

    /// Ends the process with the status, from any thread: the terminate hooks run first, in the order they were
    /// added, then both process streams (and stdio) are flushed; static destructors are skipped, since threads
    /// still running would use what they tear down. The first caller ends the process: a concurrent one waits
    /// for it, and one made from inside a hook ends the process at once.
    [[noreturn]] static void terminate(int status);
    /// Adds a hook for terminate; false when all MAX_TERMINATE_HOOKS places are taken. Each hook bounds its own
    /// time. Thread-safe: yes.
    static bool addTerminateHook(TerminateHook hook) noexcept;

    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;
    ~RunLoop();

    /// Queues the task to run on this loop's thread after what was posted before it.
    /// Thread-safe: yes. Realtime-safe: no (allocates, locks).
    void post(Task task);

    /// A repeating timer whose first firing is one interval from now; late firings are coalesced into one call.
    /// Thread-safe: no, the loop's thread only (or before run()).
    TimerId addTimer(std::chrono::nanoseconds interval, Task task);
    /// Cancels the timer; an unknown id does nothing. Thread-safe: no, the loop's thread only.
    void removeTimer(TimerId id);

    using SourceId = std::uint64_t;
    /// Runs the task on this loop's thread whenever the descriptor is readable (a connection to a display
    /// server, a pipe); the descriptor stays the caller's and must stay open until the source is removed.
    /// Thread-safe: no, the loop's thread only (or before run()).
    SourceId addSource(int fd, Task task);
    /// Stops watching the source's descriptor; an unknown id does nothing. Thread-safe: no, the loop's thread only.
    void removeSource(SourceId id);

    /// Watches parent, the parent process as read (getppid()) when this process started: when it ends, the
    /// process terminates with status 0. A parent that ended before the watch was armed, even while the work that
    /// comes before the watch was done, ends the process here, since the system has handed this one to another
    /// parent by then. Where the system has no process descriptors there is no watch and false is returned.
    /// Thread-safe: no, the loop's thread only.
    bool watchParent(pid_t parent);
    /// The same watch, with onEnded run on this loop's thread in place of ending the process (once; a parent
    /// that ended before the watch was armed runs it here).
    bool watchParent(pid_t parent, Task onEnded);

    /// Runs posted tasks and timers until stop(). Thread-safe: no, the loop's thread only.
    void run();

    enum class RunResult { STOPPED, TIMED_OUT, HANDLED_SOURCE };
    /// Runs posted tasks and timers until stop() or until the timeout has passed (0: what is ready now); with
    /// returnAfterSourceHandled it runs at most one posted task and returns after it. Timers fire on the way
    /// without ending the run. Thread-safe: no, the loop's thread only.
    RunResult runFor(std::chrono::nanoseconds timeout, bool returnAfterSourceHandled);
    /// Makes run() return once the task in hand is done; a stop before run() makes the next run() return at
    /// once. Thread-safe: yes.
    void stop();

private:
    struct Timer {
        TimerId id;
        int fd;
        Task task;
    };
    struct Source {
        SourceId id;
        int fd;
        Task task;
    };

    // Timers and descriptor sources are keyed by their ids, which count up from 1 from one counter; the two
    // fixed sources sit at the other end.
    static constexpr std::uint64_t WAKE_KEY = ~std::uint64_t{0};
    static constexpr std::uint64_t PARENT_KEY = WAKE_KEY - 1;

    RunLoop();
    void watch(int fd, std::uint64_t key);
    void wake();
    void runPosted();
    bool runOnePosted();
    /// Consumes a pending stop: true when there was one.
    bool takeStop();
    /// Fires the timer or runs the descriptor source of the key.
    void fire(std::uint64_t key);
    void fireTimer(TimerId id);
    void parentEnded();

    int mEpoll = -1;
    int mWake = -1;
    int mParent = -1;
    std::vector<std::unique_ptr<Timer>> mTimers;   // loop's thread only
    std::vector<std::unique_ptr<Source>> mSources; // loop's thread only
    TimerId mNextTimerId = 1;                      // loop's thread only
    std::mutex mPostedMutex;
    std::vector<Task> mPosted;        // under mPostedMutex
    std::size_t mPostedHead = 0;      // under mPostedMutex: the next task to run
    bool mStopped = false;       // under mPostedMutex
    Task mParentEnded;           // loop's thread only; empty: the parent's end ends the process
};

} // namespace platform
