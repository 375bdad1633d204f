// base/core/internal/SemaphoreClock.h — timed waits on POSIX semaphores measured on the monotonic clock, so a
// change of the wall clock neither stretches nor cuts a wait; shared by the in-process and the named semaphore.
#pragma once

#include "base/core/ThreadSanitizer.h"

#include <cstdint>
#include <ctime>
#include <semaphore.h>

#ifdef BASE_CORE_THREAD_SANITIZER
// ThreadSanitizer pairs sem_post with the waits it intercepts, and sem_clockwait is not among them.
extern "C" void __tsan_acquire(void* address);
#endif

namespace base::core::internal {

/// The monotonic time seconds from now.
inline timespec monotonicDeadline(double seconds)
{
    constexpr std::int64_t NANOSECONDS_PER_SECOND = 1'000'000'000;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t nanoseconds = now.tv_nsec + static_cast<std::int64_t>(seconds * NANOSECONDS_PER_SECOND);
    return timespec{now.tv_sec + static_cast<time_t>(nanoseconds / NANOSECONDS_PER_SECOND),
                    static_cast<long>(nanoseconds % NANOSECONDS_PER_SECOND)};
}

/// One sem_clockwait until deadline on the monotonic clock: 0, or -1 with errno set.
inline int clockWait(sem_t* semaphore, const timespec& deadline)
{
    const int result = sem_clockwait(semaphore, CLOCK_MONOTONIC, &deadline);
#ifdef BASE_CORE_THREAD_SANITIZER
    if (result == 0) {
        __tsan_acquire(semaphore);
    }
#endif
    return result;
}

} // namespace base::core::internal
