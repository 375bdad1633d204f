// The bounded run of a loop, which the target's polling callers use to deliver what has queued up for them.
#include "platform/run_loop/RunLoop.h"

#include "base/core/Exception.h"
#include "base/core/String.h"
#include "base/core/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <sys/epoll.h>
#include <unistd.h>

namespace platform {

RunLoop::RunResult RunLoop::runFor(std::chrono::nanoseconds timeout, bool returnAfterSourceHandled)
{
    constexpr int MAX_EVENTS = 16;
    const auto end = std::chrono::steady_clock::now() + std::max(timeout, std::chrono::nanoseconds(0));
    epoll_event events[MAX_EVENTS];
    for (;;) {
        if (takeStop()) {
            return RunResult::STOPPED;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        const int count = epoll_wait(mEpoll, events, MAX_EVENTS, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (count < 0 && errno != EINTR) {
            throw base::core::IOException(base::core::String("The run loop could not wait: ") +
                                          base::core::systemErrorText(errno));
        }
        bool handled = false;
        for (int i = 0; i < count; ++i) {
            const std::uint64_t key = events[i].data.u64;
            if (key == WAKE_KEY) {
                if (returnAfterSourceHandled) {
                    handled = runOnePosted();
                } else {
                    runPosted();
                }
            } else if (key == PARENT_KEY) {
                parentEnded();
            } else {
                fire(key);
            }
        }
        if (handled) {
            return RunResult::HANDLED_SOURCE;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return RunResult::TIMED_OUT;
        }
    }
}

bool RunLoop::takeStop()
{
    std::lock_guard lock(mPostedMutex);
    if (!mStopped) {
        return false;
    }
    mStopped = false;
    if (mPostedHead != mPosted.size()) {
        // The wake-up that announced them is used up: the next run needs its own.
        wake();
    }
    return true;
}

bool RunLoop::runOnePosted()
{
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(mWake, &count, sizeof count);
    Task task;
    {
        std::lock_guard lock(mPostedMutex);
        if (mStopped || mPostedHead == mPosted.size()) {
            return false;
        }
        task = std::move(mPosted[mPostedHead++]);
        if (mPostedHead == mPosted.size()) {
            mPosted.clear();
            mPostedHead = 0;
        } else {
            // The wake-up is used up; what is left needs one of its own for the next run.
            wake();
        }
    }
    task();
    return true;
}

} // namespace platform
