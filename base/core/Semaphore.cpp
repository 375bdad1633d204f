#include "base/core/Semaphore.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/internal/SemaphoreClock.h"

#include <cerrno>
#include <ctime>

namespace base::core {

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
    return waitUntil(internal::monotonicDeadline(seconds));
}

bool Semaphore::waitUntil(const timespec& deadline)
{
    int result;
    do {
        result = internal::clockWait(&mSemaphore, deadline);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

} // namespace base::core
