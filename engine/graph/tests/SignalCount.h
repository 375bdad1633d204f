// engine/graph/tests/SignalCount.h — how often a semaphore has been signalled since it was last emptied.
#pragma once

#include "base/core/Semaphore.h"

namespace engine::tests {

/// Takes every pending signal without waiting; answers how many there were.
inline int takeSignals(base::core::Semaphore& semaphore)
{
    int count = 0;
    while (semaphore.wait(0.0)) {
        ++count;
    }
    return count;
}

} // namespace engine::tests
