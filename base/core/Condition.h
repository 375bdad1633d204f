// base/core/Condition.h — a condition variable over a Mutex. Wake-ups may be spurious and notifications are
// not remembered, so callers wait in a loop on their own predicate, under the same Mutex that guards it.
#pragma once

#include "base/core/Object.h"

#include <pthread.h>

namespace base::core {

class Mutex;

/// Thread-safe: yes.
class Condition : private NonCopyable, private NonMovable {
public:
    Condition();
    ~Condition();

    /// Releases the mutex, which the caller holds, while it waits; holds it again on return.
    void wait(Mutex& mutex);
    void notifyAll();

private:
    pthread_cond_t mCondition;
};

} // namespace base::core
