// orrery/core/internal/BriefPoll.h — polling a semaphore for a few microseconds before sleeping on it. A round
// trip through the document thread (post, run, signal back) is shorter than two kernel sleeps and wake-ups;
// while both sides poll, neither pays for them. Private to orrery/core.
#pragma once

#include "base/core/Semaphore.h"

namespace orrery::core::internal {

/// About 20 µs of polling on a current x86-64; long enough for a short action to finish, short enough to cost an idle thread nothing.
inline constexpr int BRIEF_POLLS = 1000;

/// true when semaphore was signalled within the polls (and is now taken), false when the caller should sleep.
inline bool pollBriefly(base::core::Semaphore& semaphore)
{
    for (int poll = 0; poll < BRIEF_POLLS; ++poll) {
        if (semaphore.wait(0.0)) {
            return true;
        }
        __builtin_ia32_pause();
    }
    return false;
}

} // namespace orrery::core::internal
