/*
 * Runs the calling thread's RunLoop for a bounded time: the mode is checked, the seconds become
 * nanoseconds for runFor, and its result is mapped to the matching constant.
 */
#include "platform/run_loop/CFRunLoop.h"

#include "platform/run_loop/RunLoop.h"

#include <chrono>
#include <cmath>

namespace platform {

const CFStringRef kCFRunLoopDefaultMode = cfStringConstant("kCFRunLoopDefaultMode");

CFRunLoopRunResult CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds, bool returnAfterSourceHandled)
{
    // Modes are compared by their text, so an equal string from elsewhere also counts as the
    // default mode.
    if (mode == nullptr || cfStringText(mode) != cfStringText(kCFRunLoopDefaultMode)) {
        return kCFRunLoopRunFinished;
    }
    // Anything past a day, infinity and NaN included, waits a day: no caller here waits longer.
    constexpr double MAX_SECONDS = 86400.0;
    // NaN needs its own test, since fmax would turn it into 0. Example: 0.25 becomes 250000000 ns.
    const double bounded = std::isnan(seconds) ? MAX_SECONDS : std::fmin(std::fmax(seconds, 0.0), MAX_SECONDS);
    const auto timeout = std::chrono::nanoseconds(static_cast<std::int64_t>(bounded * 1e9));
    switch (RunLoop::current().runFor(timeout, returnAfterSourceHandled)) {
    case RunLoop::RunResult::STOPPED:
        return kCFRunLoopRunStopped;
    case RunLoop::RunResult::HANDLED_SOURCE:
        return kCFRunLoopRunHandledSource;
    case RunLoop::RunResult::TIMED_OUT:
        break;
    }
    return kCFRunLoopRunTimedOut;
}

} // namespace platform
