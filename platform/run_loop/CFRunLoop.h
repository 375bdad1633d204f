// platform/run_loop/CFRunLoop.h — the target's call that runs the calling thread's run loop for a while, as
// pollers use it to take the notifications queued for them on their own thread. Only the default mode exists.
#pragma once

#include "platform/core_foundation/CFString.h"

#include <cstdint>

namespace platform {

using CFTimeInterval = double;
using CFRunLoopRunResult = std::int32_t;

constexpr CFRunLoopRunResult kCFRunLoopRunFinished = 1;
constexpr CFRunLoopRunResult kCFRunLoopRunStopped = 2;
constexpr CFRunLoopRunResult kCFRunLoopRunTimedOut = 3;
constexpr CFRunLoopRunResult kCFRunLoopRunHandledSource = 4;

extern const CFStringRef kCFRunLoopDefaultMode;

/// Runs the calling thread's loop (RunLoop::current()) for up to seconds (0: only what is ready), returning
/// after one posted task when returnAfterSourceHandled is set. A mode other than the default one has no
/// sources, so the call finishes at once. Thread-safe: yes, each thread runs its own loop.
CFRunLoopRunResult CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds, bool returnAfterSourceHandled);

} // namespace platform
