/*
 * Creates a named semaphore under a random name that no one else holds, posts to it, and removes
 * the name on destruction. The constructor either leaves an open handle or throws, so the other
 * methods use the handle unchecked.
 */
#include "tools/frontend/ServerSemaphore.h"

#include "base/core/Exception.h"
#include "base/core/System.h"
#include "base/core/SystemError.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <random>

namespace frontend {

namespace {

// Only processes of the same user get to open the semaphore.
constexpr mode_t OWNER_ONLY = 0600;

std::string randomHex()
{
    std::random_device device;
    const std::uint64_t value = (std::uint64_t(device()) << 32) | device();
    // Sixteen digits and the terminating zero; the padding in the format keeps the length
    // constant.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace

ServerSemaphore::ServerSemaphore(const std::string& namePrefix, unsigned initialCount)
{
    // Another process may hold a name already; a new random one is tried until one is free.
    do {
        mName = base::core::String((namePrefix + randomHex()).c_str());
        mSystemName = base::core::System::makeUserScopedName(mName);
        // O_EXCL makes a taken name fail with EEXIST instead of opening the other process's
        // semaphore; any other error ends the loop and is thrown below.
        mHandle = ::sem_open(mSystemName.c_str(), O_CREAT | O_EXCL, OWNER_ONLY, initialCount);
    } while (mHandle == SEM_FAILED && errno == EEXIST);
    if (mHandle == SEM_FAILED) {
        throw base::core::IOException(base::core::String("Could not create named semaphore ") + mName + ": " +
                                      base::core::systemErrorText(errno));
    }
}

ServerSemaphore::~ServerSemaphore()
{
    ::sem_close(mHandle);
    ::sem_unlink(mSystemName.c_str());
}

void ServerSemaphore::post()
{
    if (::sem_post(mHandle) != 0) {
        throw base::core::IOException(base::core::String("Could not post named semaphore ") + mName + ": " +
                                      base::core::systemErrorText(errno));
    }
}

} // namespace frontend
