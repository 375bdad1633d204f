#include "base/core/NamedSemaphore.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/System.h"
#include "base/core/SystemError.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define BASE_NAMED_SEMAPHORE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BASE_NAMED_SEMAPHORE_TSAN 1
#endif
#endif

#ifdef BASE_NAMED_SEMAPHORE_TSAN
// ThreadSanitizer pairs sem_post with the waits it intercepts, and sem_clockwait is not among them.
extern "C" void __tsan_acquire(void* address);
#endif

namespace base::core {

namespace {

constexpr mode_t OWNER_ONLY = 0600;
constexpr std::int64_t NANOSECONDS_PER_SECOND = 1'000'000'000;

std::string systemNameOf(const String& name)
{
    return System::makeUserScopedName(name);
}

sem_t* checked(sem_t* handle)
{
    if (handle == SEM_FAILED) {
        throw IOException(systemErrorText(errno));
    }
    return handle;
}

sem_t* create(const std::string& systemName, unsigned int initialCount)
{
    sem_t* handle = sem_open(systemName.c_str(), O_CREAT | O_EXCL, OWNER_ONLY, initialCount);
    if (handle == SEM_FAILED) {
        // Most likely left behind by an earlier run that did not end cleanly.
        sem_unlink(systemName.c_str());
        handle = sem_open(systemName.c_str(), O_CREAT | O_EXCL, OWNER_ONLY, initialCount);
    }
    return checked(handle);
}

timespec monotonicDeadline(double seconds)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t nanoseconds = now.tv_nsec + static_cast<std::int64_t>(seconds * NANOSECONDS_PER_SECOND);
    return timespec{now.tv_sec + static_cast<time_t>(nanoseconds / NANOSECONDS_PER_SECOND),
                    static_cast<long>(nanoseconds % NANOSECONDS_PER_SECOND)};
}

} // namespace

NamedSemaphore::NamedSemaphore(const String& name, unsigned int initialCount)
    : mName(name), mSystemName(systemNameOf(name)), mKind(CREATED), mHandle(create(mSystemName, initialCount))
{
}

NamedSemaphore::NamedSemaphore(const String& name)
    : mName(name), mSystemName(systemNameOf(name)), mKind(OPENED), mHandle(checked(sem_open(mSystemName.c_str(), 0)))
{
}

NamedSemaphore::NamedSemaphore(const String& name, std::string systemName, sem_t* createdHandle)
    : mName(name), mSystemName(std::move(systemName)), mKind(CREATED), mHandle(createdHandle)
{
}

std::unique_ptr<NamedSemaphore> NamedSemaphore::createExclusive(const String& name, unsigned int initialCount)
{
    std::string systemName = systemNameOf(name);
    sem_t* handle = sem_open(systemName.c_str(), O_CREAT | O_EXCL, OWNER_ONLY, initialCount);
    if (handle == SEM_FAILED && errno == EEXIST) {
        return nullptr;
    }
    checked(handle);
    return std::unique_ptr<NamedSemaphore>(new NamedSemaphore(name, std::move(systemName), handle));
}

NamedSemaphore::~NamedSemaphore()
{
    sem_close(mHandle);
    if (mKind == CREATED) {
        sem_unlink(mSystemName.c_str());
    }
}

void NamedSemaphore::signal()
{
    if (sem_post(mHandle) != 0) {
        BASE_FATAL_STATE("sem_post() failed");
    }
}

void NamedSemaphore::wait()
{
    while (sem_wait(mHandle) != 0) {
        if (errno != EINTR && errno != EAGAIN) {
            throw IOException(String("Error waiting for semaphore: ") + systemErrorText(errno));
        }
    }
}

bool NamedSemaphore::wait(double seconds)
{
    const timespec deadline = monotonicDeadline(seconds);
    while (sem_clockwait(mHandle, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno == ETIMEDOUT) {
            return false;
        }
        if (errno != EINTR && errno != EAGAIN) {
            throw IOException(String("Error waiting for semaphore: ") + systemErrorText(errno));
        }
    }
#ifdef BASE_NAMED_SEMAPHORE_TSAN
    __tsan_acquire(mHandle);
#endif
    return true;
}

} // namespace base::core
