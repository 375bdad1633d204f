/*
 * Wraps a POSIX named semaphore under a system name scoped to the user. An object either creates
 * the name or opens an existing one; mKind records which, and only a creator removes the name on
 * destruction. The creating constructor replaces a semaphore already there, while createExclusive
 * leaves it alone and returns null.
 */
#include "base/core/NamedSemaphore.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/System.h"
#include "base/core/SystemError.h"
#include "base/core/internal/SemaphoreClock.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <utility>

namespace base::core {

namespace {

constexpr mode_t OWNER_ONLY = 0600;

std::string systemNameOf(const String& name)
{
    return System::makeUserScopedName(name);
}

// Must directly follow sem_open, since a call in between could change the errno it reports.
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
        // Still exclusive: if another process takes the name after the unlink, this fails and
        // throws instead of sharing a semaphore with an unknown count.
        handle = sem_open(systemName.c_str(), O_CREAT | O_EXCL, OWNER_ONLY, initialCount);
    }
    return checked(handle);
}

} // namespace

// Members are initialised in declaration order, so mSystemName has to be declared ahead of
// mHandle, which is made from it.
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
    // Null means only that the name is taken; other failures fall through to checked and throw.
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
        // Removes just the name: processes that have the semaphore open can go on using it until
        // they close it.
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
    // A wait interrupted by a signal has not taken a count, so it is simply repeated.
    while (sem_wait(mHandle) != 0) {
        if (errno != EINTR && errno != EAGAIN) {
            throw IOException(String("Error waiting for semaphore: ") + systemErrorText(errno));
        }
    }
}

bool NamedSemaphore::wait(double seconds)
{
    // An absolute deadline, computed once, keeps retries from lengthening the wait: of 2 seconds
    // interrupted after 1.5, only 0.5 remain.
    const timespec deadline = internal::monotonicDeadline(seconds);
    while (internal::clockWait(mHandle, deadline) != 0) {
        if (errno == ETIMEDOUT) {
            return false;
        }
        if (errno != EINTR && errno != EAGAIN) {
            throw IOException(String("Error waiting for semaphore: ") + systemErrorText(errno));
        }
    }
    return true;
}

} // namespace base::core
