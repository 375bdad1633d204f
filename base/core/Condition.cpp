/*
 * Wraps a pthread condition variable with default attributes that waits on the pthread mutex
 * inside a Mutex; failing to create it is fatal.
 */
#include "base/core/Condition.h"

#include "base/core/Assert.h"
#include "base/core/Mutex.h"

namespace base::core {

Condition::Condition()
{
    pthread_condattr_t attributes;
    if (pthread_condattr_init(&attributes) != 0) {
        BASE_FATAL_STATE("pthread_condattr_init() failed");
    }
    const int result = pthread_cond_init(&mCondition, &attributes);
    // pthread_cond_init has finished with the attributes, so they are destroyed before its result
    // is checked.
    pthread_condattr_destroy(&attributes);
    if (result != 0) {
        BASE_FATAL_STATE("pthread_cond_init() failed");
    }
}

Condition::~Condition()
{
    pthread_cond_destroy(&mCondition);
}

void Condition::wait(Mutex& mutex)
{
    pthread_cond_wait(&mCondition, &mutex.mMutex);
}

void Condition::notifyAll()
{
    pthread_cond_broadcast(&mCondition);
}

} // namespace base::core
