// orrery/core/internal/BriefPoll.h — polling a semaphore for a while before sleeping on it. A round trip through
// the document thread (post, run, signal back) is shorter than two kernel sleeps and wake-ups; while both sides
// poll, neither pays for them. Private to orrery/core.
#pragma once

#include "base/core/Semaphore.h"
#include "base/core/SpinWait.h"

#include <chrono>
#include <sched.h>

namespace orrery::core::internal {

/// Long enough for a short action when the partner runs on another processor.
inline constexpr std::chrono::microseconds BRIEF_SPIN_TIME(20);
/// Covers a wake-up on a loaded machine (tens of microseconds; a shorter window made every round trip pay
/// both sleeps), as the thread pool's waiter does; an idle thread pays it once before it sleeps.
inline constexpr std::chrono::microseconds BRIEF_POLL_TIME(100);

/// true when semaphore was signalled within the poll time (and is now taken), false when the caller should
/// sleep. After the first microseconds each poll offers the processor to others: when the partner waits for
/// this very processor (as on a busy machine), spinning on would only keep the answer from coming.
inline bool pollBriefly(base::core::Semaphore& semaphore)
{
    const auto signalled = [&semaphore] { return semaphore.wait(0.0); };
    return base::core::spinUntil(BRIEF_SPIN_TIME, signalled) ||
           base::core::spinUntil(BRIEF_POLL_TIME - BRIEF_SPIN_TIME, [&signalled] {
               sched_yield();
               return signalled();
           });
}

} // namespace orrery::core::internal
