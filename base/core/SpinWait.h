// base/core/SpinWait.h — polling a condition for a bounded time before blocking on it. Waking a sleeping thread
// costs a system call on the waking side and a trip through the scheduler on the sleeping one, a few
// microseconds on an idle machine and tens on a loaded one; a thread whose partner is about to answer polls
// instead, and sleeps only when the answer takes longer than the wake-up it saves would have.
#pragma once

#include <chrono>
#include <xmmintrin.h>

namespace base::core {

/// Polls condition for up to time; true as soon as it holds, false when the time ran out. The clock is read
/// once per sixteen polls, with a pause between polls that leaves a hyper-threaded sibling its share.
/// Thread-safe: yes. Realtime-safe: yes (never blocks; condition permitting).
template <typename Condition>
bool spinUntil(std::chrono::nanoseconds time, Condition condition)
{
    const auto end = std::chrono::steady_clock::now() + time;
    do {
        for (int i = 0; i < 16; ++i) {
            if (condition()) {
                return true;
            }
            _mm_pause();
        }
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

} // namespace base::core
