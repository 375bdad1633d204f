#include "base/core/Thread.h"

#include "base/core/Assert.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"
#include "base/core/SystemError.h"
#include "base/core/internal/ThreadScheduling.h"

#include <cerrno>

namespace base::core {

std::atomic<double> Thread::realtimePeriod{0.0};

Thread::Thread(const String& name, ThreadPriority priority) : mName(name), mPriority(priority) {}

Thread::~Thread()
{
    release();
}

void Thread::start()
{
    mState = STARTED;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        BASE_FATAL_STATE("pthread_attr_init() failed");
    }
    if (pthread_attr_setstacksize(&attributes, STACK_SIZE) != 0) {
        BASE_FATAL_STATE("pthread_attr_setstacksize() failed");
    }
    pthread_t handle;
    if (pthread_create(&handle, &attributes, &Thread::threadMain, this) != 0) {
        BASE_FATAL_STATE("pthread_create() failed");
    }
    mHandle.store(handle);
    pthread_attr_destroy(&attributes);
}

void Thread::join()
{
    const pthread_t handle = mHandle.load();
    if (handle != pthread_t{}) {
        // A thread joining itself is refused before the call (which some thread checkers take for a join
        // done): it keeps its handle and its state, so that its release still detaches it.
        const int error = pthread_equal(handle, pthread_self()) ? EDEADLK : pthread_join(handle, nullptr);
        if (error != 0) {
            System::getErrorStream()->println(String("Could not join thread ") + mName + ": " +
                                              systemErrorText(error));
            return;
        }
        // Cleared only now: a thread that starts late stores its own handle on its way in.
        mHandle.store(pthread_t{});
    }
    mState = JOINED;
}

bool Thread::prepareForDeletion()
{
    release();
    return true;
}

void Thread::release()
{
    if (mState != STARTED) {
        return;
    }
    const pthread_t handle = mHandle.load();
    if (handle != pthread_t{} && pthread_equal(handle, pthread_self())) {
        // Nobody is left to join this thread: the system reclaims its stack when the body returns.
        pthread_detach(handle);
        mHandle.store(pthread_t{});
        return;
    }
    join();
}

void* Thread::threadMain(void* thread)
{
    auto* self = static_cast<Thread*>(thread);
    // The body may need its own handle before pthread_create has returned to the creator.
    self->mHandle.store(pthread_self());
    self->applyNameAndPriority();
    self->run();
    return nullptr;
}

void Thread::applyNameAndPriority()
{
    pthread_setname_np(pthread_self(), internal::systemThreadName(mName).c_str());
    if (!internal::applyPriority(mPriority, realtimePeriod)) {
        System::getErrorStream()->println("Err or setting realtime priority.");
    }
}

void RunnableThread::run()
{
    mRunnable->run();
    mRunnable.reset();
}

} // namespace base::core
