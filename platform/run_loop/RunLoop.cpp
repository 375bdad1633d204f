/*
 * Implements a per-thread event loop on one epoll set. An eventfd signals posted tasks and stops,
 * timerfds drive the timers, and callers' descriptors and the parent's process descriptor are
 * watched beside them. Each watched descriptor carries a 64-bit key, by which run() hands its
 * event to runPosted, parentEnded or fire. Other threads reach a loop only through post and stop,
 * which change the queue or the stop flag under the mutex and then write the eventfd; timers and
 * sources have no lock and belong to the loop's thread. Ending the process is shared by all loops
 * and goes through terminate.
 */
#include "platform/run_loop/RunLoop.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"
#include "base/core/SystemError.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace platform {

namespace {

[[noreturn]] void throwSystemError(const char* what)
{
    // Saved first, because building the message may change errno.
    const int error = errno;
    throw base::core::IOException(base::core::String(what) + ": " + base::core::systemErrorText(error));
}

// A place is taken before its hook is stored; terminate skips a place whose hook is not stored yet.
std::atomic<RunLoop::TerminateHook> terminateHooks[RunLoop::MAX_TERMINATE_HOOKS]{};
std::atomic<std::size_t> terminateHookCount{0};

int openParentDescriptor(pid_t parent)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, parent, 0));
#else
    (void)parent;
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

RunLoop& RunLoop::current()
{
    // The constructor is private, so make_unique could not call it.
    thread_local std::unique_ptr<RunLoop> loop(new RunLoop());
    return *loop;
}

bool RunLoop::addTerminateHook(TerminateHook hook) noexcept
{
    // Each caller gets its own place from the atomic addition. With 8 places taken, a ninth caller
    // gets place 8, takes its addition back and is refused.
    const std::size_t place = terminateHookCount.fetch_add(1);
    if (place >= MAX_TERMINATE_HOOKS) {
        terminateHookCount.fetch_sub(1);
        return false;
    }
    terminateHooks[place].store(hook);
    return true;
}

void RunLoop::terminate(int status)
{
    static std::atomic<bool> terminating{false};
    thread_local bool inHooks = false;
    // The exchange lets exactly one caller through. A hook that calls terminate on the same thread
    // finds inHooks set, so it neither waits for itself nor runs the hooks again, but goes on to
    // the flush and exit.
    if (terminating.exchange(true) && !inHooks) {
        // Another thread is ending the process and finishing what its hooks finish; it exits for both.
        for (;;) {
            ::pause();
        }
    }
    if (!inHooks) {
        inHooks = true;
        // A refused addTerminateHook raises the count past the limit for a moment, hence the min.
        const std::size_t count = std::min(terminateHookCount.load(), MAX_TERMINATE_HOOKS);
        for (std::size_t index = 0; index < count; ++index) {
            if (const TerminateHook hook = terminateHooks[index].load()) {
                hook();
            }
        }
    }
    base::core::System::getOutputStream()->flush();
    base::core::System::getErrorStream()->flush();
    // _exit does not flush stdio, so buffered output would be lost without this.
    std::fflush(nullptr);
    _exit(status);
}

RunLoop::RunLoop()
{
    mEpoll = epoll_create1(EPOLL_CLOEXEC);
    if (mEpoll < 0) {
        throwSystemError("Could not create the run loop's epoll");
    }
    mWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mWake < 0) {
        close(mEpoll);
        throwSystemError("Could not create the run loop's eventfd");
    }
    watch(mWake, WAKE_KEY);
}

RunLoop::~RunLoop()
{
    // Source descriptors are their owners' to close.
    for (const auto& timer : mTimers) {
        close(timer->fd);
    }
    if (mParent >= 0) {
        close(mParent);
    }
    close(mWake);
    close(mEpoll);
}

// The watch is level-triggered: a descriptor is reported again on every wait until it is read or
// removed. The key is an id, not a pointer, so an event already fetched for a removed timer or
// source finds no match in fire and is dropped.
void RunLoop::watch(int fd, std::uint64_t key)
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = key;
    if (epoll_ctl(mEpoll, EPOLL_CTL_ADD, fd, &event) != 0) {
        throwSystemError("Could not add a source to the run loop");
    }
}

void RunLoop::post(Task task)
{
    {
        std::lock_guard lock(mPostedMutex);
        mPosted.push_back(std::move(task));
    }
    // Woken after the task is queued, so the loop that answers the wake finds it there.
    wake();
}

void RunLoop::stop()
{
    {
        std::lock_guard lock(mPostedMutex);
        mStopped = true;
    }
    wake();
}

// Writes add up in the eventfd's counter, so several posts may arrive as one event; runPosted
// therefore drains the queue, not one task per wake.
void RunLoop::wake()
{
    const std::uint64_t one = 1;
    // Only a counter at its maximum refuses the write, and that loop is awake already.
    [[maybe_unused]] const auto written = write(mWake, &one, sizeof one);
}

RunLoop::TimerId RunLoop::addTimer(std::chrono::nanoseconds interval, Task task)
{
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd < 0) {
        throwSystemError("Could not create a run-loop timer");
    }
    // An all-zero it_value would disarm the timer, so zero and negative intervals become 1 ns.
    // Example: 1500000000 ns splits into 1 s and 500000000 ns.
    const auto nanoseconds = std::max<std::int64_t>(interval.count(), 1);
    itimerspec spec{};
    spec.it_interval.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
    spec.it_interval.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
    spec.it_value = spec.it_interval;
    const TimerId id = mNextTimerId++;
    try {
        if (timerfd_settime(fd, 0, &spec, nullptr) != 0) {
            throwSystemError("Could not arm a run-loop timer");
        }
        watch(fd, id);
    } catch (...) {
        close(fd);
        throw;
    }
    mTimers.push_back(std::make_unique<Timer>(Timer{id, fd, std::move(task)}));
    return id;
}

void RunLoop::removeTimer(TimerId id)
{
    for (auto it = mTimers.begin(); it != mTimers.end(); ++it) {
        if ((*it)->id == id) {
            // Closing the descriptor takes it out of the epoll set.
            close((*it)->fd);
            mTimers.erase(it);
            return;
        }
    }
}

RunLoop::SourceId RunLoop::addSource(int fd, Task task)
{
    // Sources and timers draw from one counter, so fire can search both lists with the same key
    // without a clash.
    const SourceId id = mNextTimerId++;
    watch(fd, id);
    mSources.push_back(std::make_unique<Source>(Source{id, fd, std::move(task)}));
    return id;
}

void RunLoop::removeSource(SourceId id)
{
    for (auto it = mSources.begin(); it != mSources.end(); ++it) {
        if ((*it)->id == id) {
            // The descriptor is the caller's: only the watch ends here.
            epoll_ctl(mEpoll, EPOLL_CTL_DEL, (*it)->fd, nullptr);
            mSources.erase(it);
            return;
        }
    }
}

bool RunLoop::watchParent(pid_t parent, Task onEnded)
{
    // Stored before the watch is armed, because the call below may already find the parent gone
    // and run it.
    mParentEnded = std::move(onEnded);
    return watchParent(parent);
}

bool RunLoop::watchParent(pid_t parent)
{
    // One parent watch per loop: a later call keeps the first descriptor, though the other
    // overload has by then replaced the handler.
    if (mParent >= 0) {
        return true;
    }
    const int fd = openParentDescriptor(parent);
    if (fd >= 0) {
        mParent = fd;
        watch(fd, PARENT_KEY);
    }
    // Checked once the watch is armed, so that no moment since parent was read is missed: a parent that has
    // ended (its descriptor refused, or its number taken by a new process) has handed this process on.
    if (getppid() != parent) {
        parentEnded();
    }
    return fd >= 0;
}

void RunLoop::parentEnded()
{
    if (!mParentEnded) {
        terminate(0);
    }
    // Without this removal the next wait would report the parent again, and with the handler used
    // up parentEnded would end the process.
    if (mParent >= 0) {
        // An ended process's descriptor stays readable: the watch has done its work.
        epoll_ctl(mEpoll, EPOLL_CTL_DEL, mParent, nullptr);
    }
    // Moved out and cleared before the call, so it runs once and may itself set a new handler.
    const Task onEnded = std::move(mParentEnded);
    mParentEnded = nullptr;
    onEnded();
}

void RunLoop::run()
{
    constexpr int MAX_EVENTS = 16;
    epoll_event events[MAX_EVENTS];
    for (;;) {
        // A stop is consumed here, before each wait, so one made before run() returns without
        // blocking.
        if (takeStop()) {
            return;
        }
        const int count = epoll_wait(mEpoll, events, MAX_EVENTS, -1);
        if (count < 0) {
            // A signal interrupted the wait; nothing was fetched, so it starts again.
            if (errno == EINTR) {
                continue;
            }
            throwSystemError("The run loop could not wait");
        }
        for (int i = 0; i < count; ++i) {
            const std::uint64_t key = events[i].data.u64;
            if (key == WAKE_KEY) {
                runPosted();
            } else if (key == PARENT_KEY) {
                parentEnded();
            } else {
                fire(key);
            }
        }
    }
}

void RunLoop::runPosted()
{
    std::uint64_t count = 0;
    // The counter is reset before the queue is looked at. A task posted after this read makes the
    // eventfd readable again, so its wake is not lost.
    [[maybe_unused]] const auto read = ::read(mWake, &count, sizeof count);
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mPostedMutex);
            // The size is read afresh each round, so tasks posted by a running task are run too.
            // On a stop, the remaining tasks keep their places from mPostedHead on.
            if (mStopped || mPostedHead == mPosted.size()) {
                if (mPostedHead == mPosted.size()) {
                    mPosted.clear();
                    mPostedHead = 0;
                }
                return;
            }
            task = std::move(mPosted[mPostedHead++]);
        }
        // Run with the mutex released, so the task can call post or stop on this loop without
        // deadlock.
        task();
    }
}

void RunLoop::fire(std::uint64_t key)
{
    for (const auto& source : mSources) {
        if (source->id == key) {
            // A copy, since the task may remove its own source.
            const Task task = source->task;
            task();
            return;
        }
    }
    fireTimer(key);
}

void RunLoop::fireTimer(TimerId id)
{
    for (const auto& timer : mTimers) {
        if (timer->id == id) {
            std::uint64_t expirations = 0;
            // The read clears the timer's readiness and returns how many intervals passed. If a 10
            // ms timer is served 35 ms late, several expirations still give one call. A short read
            // means none is pending.
            if (::read(timer->fd, &expirations, sizeof expirations) != sizeof expirations) {
                return;
            }
            // A copy, since the task may remove its own timer.
            const Task task = timer->task;
            task();
            return;
        }
    }
}

} // namespace platform
