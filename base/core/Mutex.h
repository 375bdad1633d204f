// base/core/Mutex.h — the lock interface of the system and its two POSIX mutexes. A Mutex may be held once;
// a RecursiveMutex may be locked again by the thread that holds it, which the process output streams rely on.
// Both fit std::lock_guard. Failing to create one ends the process: nothing can go on without its locks.
#pragma once

#include "base/core/Object.h"

#include <pthread.h>

namespace base::core {

class AbstractMutex : private NonCopyable, private NonMovable {
public:
    virtual ~AbstractMutex() = default;

    virtual void lock() = 0;
    /// true when the lock was free and is now held by the caller.
    virtual bool tryLock() = 0;
    virtual void unlock() = 0;
    virtual bool isRecursive() const = 0;

protected:
    AbstractMutex() = default;
};

/// Thread-safe: yes.
class Mutex final : public AbstractMutex {
public:
    Mutex();
    ~Mutex() override;

    void lock() override { pthread_mutex_lock(&mMutex); }
    bool tryLock() override { return pthread_mutex_trylock(&mMutex) == 0; }
    void unlock() override { pthread_mutex_unlock(&mMutex); }
    bool isRecursive() const override { return false; }

private:
    friend class Condition;

    pthread_mutex_t mMutex;
};

/// Thread-safe: yes.
class RecursiveMutex final : public AbstractMutex {
public:
    RecursiveMutex();
    ~RecursiveMutex() override;

    void lock() override { pthread_mutex_lock(&mMutex); }
    bool tryLock() override { return pthread_mutex_trylock(&mMutex) == 0; }
    void unlock() override { pthread_mutex_unlock(&mMutex); }
    bool isRecursive() const override { return true; }

private:
    pthread_mutex_t mMutex;
};

} // namespace base::core
