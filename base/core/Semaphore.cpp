#include "base/core/Semaphore.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

#if defined(__SANITIZE_THREAD__)
#define BASE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BASE_THREAD_SANITIZER 1
#endif
#endif

#ifdef BASE_THREAD_SANITIZER
// ThreadSanitizer pairs sem_post with the waits it intercepts, and sem_clockwait is not among them.
extern "C" void __tsan_acquire(void* address);
#endif

namespace base::core {

namespace {

constexpr std::int64_t NANOSECONDS_PER_SECOND = 1'000'000'000;

timespec monotonicDeadline(double seconds)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t nanoseconds = now.tv_nsec + static_cast<std::int64_t>(seconds * NANOSECONDS_PER_SECOND);
    return timespec{now.tv_sec + static_cast<time_t>(nanoseconds / NANOSECONDS_PER_SECOND),
                    static_cast<long>(nanoseconds % NANOSECONDS_PER_SECOND)};
}

} // namespace

Semaphore::Semaphore()
{
    if (sem_init(&mSemaphore, 0, 0) != 0) {
        throw RuntimeException("Could not initialize semaphore");
    }
}

Semaphore::~Semaphore()
{
    sem_destroy(&mSemaphore);
}

void Semaphore::signal()
{
    // Only a count overflow can fail here; the signal is then lost, as a saturated count has room for no more.
    sem_post(&mSemaphore);
}

void Semaphore::wait()
{
    while (sem_wait(&mSemaphore) != 0) {
        if (errno != EINTR) {
            BASE_FATAL_STATE(String("semaphore_wait() failed: ") + String::valueOf(errno));
        }
    }
}

bool Semaphore::wait(double seconds)
{
    if (seconds == 0.0) {
        return sem_trywait(&mSemaphore) == 0;
    }
    return waitUntil(monotonicDeadline(seconds));
}

bool Semaphore::waitUntil(const timespec& deadline)
{
    int result;
    do {
        result = sem_clockwait(&mSemaphore, CLOCK_MONOTONIC, &deadline);
    } while (result != 0 && errno == EINTR);
#ifdef BASE_THREAD_SANITIZER
    if (result == 0) {
        __tsan_acquire(&mSemaphore);
    }
#endif
    return result == 0;
}

} // namespace base::core
