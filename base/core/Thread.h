// base/core/Thread.h — the threads of the engine. A Thread owns one POSIX thread with an 8 MiB stack; the new
// thread names itself and takes one of eight scheduling priorities before it runs its body. The owner starts
// the Thread once, makes the body return (a stop flag, a quit runnable, a closed connection) and then joins it
// or lets it go, which joins it. A Thread whose last reference goes away on its own thread cannot be joined,
// so it is detached instead and the system reclaims it when the body returns.
//
// GenericThread, LambdaThread and RunnableThread supply the body as a function with an argument, a function
// object and a one-shot runnable. ThreadId names a thread for later comparison.
#pragma once

#include "base/core/Object.h"
#include "base/core/Runnable.h"
#include "base/core/String.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <pthread.h>
#include <utility>

namespace base::core {

class Thread : public Object {
public:
    /// From the real-time ones down to the least important timeshare one.
    enum ThreadPriority : std::uint8_t {
        /// Real-time with a fixed 1 ms period: the MIDI output queues.
        REALTIME_1MS = 0,
        /// Real-time with the period realtimePeriod: the audio pool on a real-time device.
        REALTIME_AUDIO = 1,
        HIGHEST = 2,
        HIGH = 3,
        NORMAL = 4,
        LOW = 5,
        LOWER = 6,
        LOWEST = 7,
    };

    static constexpr std::size_t STACK_SIZE = 0x800000;

    /// Seconds of one audio device block, 0 until the engine opens a device. Written before the threads that
    /// use it are created, so REALTIME_AUDIO threads started afterwards get the device's period; atomic because
    /// threads of an earlier pool may still be starting when an engine opens another device.
    static std::atomic<double> realtimePeriod;

    Thread(const String& name, ThreadPriority priority);
    ~Thread() override;

    /// Creates the POSIX thread; called once by the owner, who keeps its reference until the Thread is joined.
    void start();
    /// Waits for the body to return. Called from the thread itself, or where the system refuses the join, it
    /// prints why on the error stream and leaves the Thread as it was, so that its release still joins or detaches
    /// it.
    void join();

    const String& getName() const noexcept { return mName; }
    ThreadPriority getPriority() const noexcept { return mPriority; }

protected:
    bool prepareForDeletion() override;
    /// The body; an exception that escapes it ends the process.
    virtual void run() = 0;

private:
    enum State : std::uint8_t { CREATED, STARTED, JOINED };

    static void* threadMain(void* thread);
    void applyNameAndPriority();
    /// Joins a started thread, or detaches it when called on that very thread.
    void release();

    // Written by start() and by the new thread itself, both with the same value.
    std::atomic<pthread_t> mHandle{};
    String mName;
    ThreadPriority mPriority;
    State mState = CREATED;
};

/// Runs function(argument); often a member of its owner rather than a heap object.
class GenericThread final : public Thread {
public:
    GenericThread(const String& name, ThreadPriority priority, void (*function)(void*), void* argument)
        : Thread(name, priority), mFunction(function), mArgument(argument)
    {
    }

protected:
    void run() override { mFunction(mArgument); }

private:
    void (*mFunction)(void*);
    void* mArgument;
};

/// Runs a copy of a function object; an empty one throws std::bad_function_call on the new thread.
class LambdaThread final : public Thread {
public:
    LambdaThread(std::function<void()> body, const char* name, ThreadPriority priority)
        : Thread(name, priority), mBody(std::move(body))
    {
    }

protected:
    void run() override { mBody(); }

private:
    std::function<void()> mBody;
};

/// Runs a body once at NORMAL priority and deletes it right after it has run.
class RunnableThread final : public Thread {
public:
    RunnableThread(std::function<void()> body, const char* name)
        : Thread(name, NORMAL), mRunnable(std::make_unique<LambdaRunnable>(std::move(body)))
    {
    }

protected:
    void run() override;

private:
    std::unique_ptr<Runnable> mRunnable;
};

/// Identifies one thread, for example to recognise the main thread later.
class ThreadId {
public:
    static ThreadId current() noexcept { return ThreadId(pthread_self()); }

    friend bool operator==(const ThreadId& a, const ThreadId& b) noexcept
    {
        return pthread_equal(a.mHandle, b.mHandle) != 0;
    }

private:
    explicit ThreadId(pthread_t handle) noexcept : mHandle(handle) {}

    pthread_t mHandle;
};

} // namespace base::core
