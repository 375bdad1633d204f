/*
 * Sets up and tears down the pthread mutexes behind the two lock classes. A mutex must be unlocked
 * when its object is destroyed, because POSIX leaves destroying a locked one undefined.
 */
#include "base/core/Mutex.h"

#include "base/core/Assert.h"

namespace base::core {

Mutex::Mutex()
{
    if (pthread_mutex_init(&mMutex, nullptr) != 0) {
        BASE_FATAL_STATE("pthread_mutex_init failed");
    }
}

Mutex::~Mutex()
{
    pthread_mutex_destroy(&mMutex);
}

RecursiveMutex::RecursiveMutex()
{
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) {
        BASE_FATAL_STATE("pthread_mutexattr_init() failed");
    }
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    const int result = pthread_mutex_init(&mMutex, &attributes);
    // Can go before the result is checked: an initialised mutex no longer depends on its
    // attributes.
    pthread_mutexattr_destroy(&attributes);
    if (result != 0) {
        BASE_FATAL_STATE("pthread_mutex_init() failed");
    }
}

RecursiveMutex::~RecursiveMutex()
{
    pthread_mutex_destroy(&mMutex);
}

} // namespace base::core
