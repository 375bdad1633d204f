// base/core/Semaphore.h — the in-process counting semaphore, starting at 0. Signalling never blocks and
// neither call allocates, so the real-time threads signal and wait on these. Interrupted waits are resumed; a
// timed wait keeps its original deadline on the monotonic clock however often it is interrupted.
#pragma once

#include "base/core/Object.h"

#include <semaphore.h>

namespace base::core {

/// Thread-safe: yes. Realtime-safe: yes (signal never blocks).
class Semaphore : private NonCopyable, private NonMovable {
public:
    /// RuntimeException "Could not initialize semaphore" when the system has none left.
    Semaphore();
    ~Semaphore();

    void signal();
    /// Blocks until signalled.
    void wait();
    /// true when signalled within the timeout, false when it ran out; a timeout of exactly 0 only polls.
    /// seconds must not be negative.
    bool wait(double seconds);

private:
    bool waitUntil(const timespec& deadline);

    sem_t mSemaphore;
};

} // namespace base::core
