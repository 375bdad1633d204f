#include "orrery/core/EventDrivenThread.h"

#include "orrery/core/ObjectManager.h"
#include "orrery/core/internal/BriefPoll.h"

#include "base/core/ConcurrentQueue.h"
#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"

#include <algorithm>
#include <exception>

namespace orrery::core {

using base::core::Runnable;
using base::core::SmartPtr;
using std::chrono::duration;
using std::chrono::steady_clock;

namespace {

/// Room reserved at creation, so that posting allocates nothing until this many runnables wait.
constexpr std::size_t QUEUE_CAPACITY = 65536;

} // namespace

/// Many producers, the event thread the only consumer.
struct EventDrivenThread::Queue {
    moodycamel::ConcurrentQueue<Runnable*> runnables{QUEUE_CAPACITY};
};

EventDrivenThread::EventDrivenThread(MonotonicClock clock)
    : mClock(std::move(clock)), mQueue(std::make_unique<Queue>())
{
}

std::unique_ptr<EventDrivenThread> EventDrivenThread::create(const char* name,
                                                             base::core::Thread::ThreadPriority priority,
                                                             MonotonicClock clock)
{
    auto thread = std::make_unique<EventDrivenThread>(std::move(clock));
    thread->mRunner = new base::core::GenericThread(name, priority, &EventDrivenThread::runLoop, thread.get());
    return thread;
}

EventDrivenThread::~EventDrivenThread()
{
    // Joins the runner, or lets it go when the loop itself deletes this thread (dispose).
    mRunner.reset();
    Runnable* runnable;
    while (mQueue->runnables.try_dequeue(runnable)) {
        delete runnable;
    }
}

void EventDrivenThread::setTickInterval(double seconds)
{
    mTickInterval = std::chrono::duration_cast<steady_clock::duration>(duration<double>(seconds));
}

void EventDrivenThread::start()
{
    if (mRunner) {
        mRunner->start();
    } else {
        run();
    }
}

void EventDrivenThread::runLoop(void* thread)
{
    static_cast<EventDrivenThread*>(thread)->run();
}

void EventDrivenThread::run()
{
    mEventThread.store(pthread_self());
    mLastTick = mClock();
    while (!mQuit.load()) {
        processEvents();
    }
    mEnded.exchange(1);
    discardQueued();
    if (mDeleteWhenEnded) {
        delete this;
    }
}

void EventDrivenThread::post(Runnable* runnable)
{
    // After the end the runnable never enters the queue: what the queue holds then is other threads' posts, whose
    // last references (an action's manager, a client) are not this caller's to drop. Last: deleting it may end
    // this thread's owner and this thread with it.
    if (mEnded.fetch_add(0) != 0) {
        delete runnable;
        return;
    }
    mQueue->runnables.enqueue(runnable);
    if (mEnded.fetch_add(0) != 0) {
        // The loop ended as it came in and may have missed it; nothing else will take it out.
        discardQueued();
        return;
    }
    mWakeUp.signal();
}

void EventDrivenThread::discardQueued()
{
    std::vector<Runnable*> discarded;
    Runnable* runnable;
    while (mQueue->runnables.try_dequeue(runnable)) {
        discarded.push_back(runnable);
    }
    for (Runnable* each : discarded) {
        delete each;
    }
}

void EventDrivenThread::processEvents()
{
    const bool ranAny = drain();
    if (mQuit.load()) {
        return;
    }
    if (waitForTick(ranAny)) {
        mLastTick = mClock();
        tickObjectManagers();
    }
}

bool EventDrivenThread::drain()
{
    bool ranAny = false;
    Runnable* runnable;
    while (mQueue->runnables.try_dequeue(runnable)) {
        runAndDelete(runnable);
        ranAny = true;
    }
    return ranAny;
}

void EventDrivenThread::runAndDelete(Runnable* runnable)
{
    try {
        const std::unique_ptr<Runnable> owned(runnable);
        owned->run();
    } catch (...) {
        reportCrash(*currentException());
    }
}

bool EventDrivenThread::waitForTick(bool poll)
{
    // Posts come in bursts (a thread in execAndWait posts again as soon as it is answered), so only a pass that
    // ran something polls; a thread that only ticks sleeps at once and costs nothing while idle.
    if (mTickInterval == steady_clock::duration::zero()) {
        if (!(poll && internal::pollBriefly(mWakeUp))) {
            mWakeUp.wait();
        }
        return false;
    }
    const steady_clock::duration remaining = mTickInterval - (mClock() - mLastTick);
    if (remaining > steady_clock::duration::zero() &&
        ((poll && internal::pollBriefly(mWakeUp)) || mWakeUp.wait(duration<double>(remaining).count()))) {
        return false;
    }
    // The wait and the clock agree unless a test clock has not been stepped that far; then no tick is due yet.
    return mClock() - mLastTick >= mTickInterval;
}

void EventDrivenThread::addObjectManager(ObjectManager* manager)
{
    std::lock_guard lock(mManagerLock);
    mManagers.push_back(manager);
}

void EventDrivenThread::removeObjectManager(ObjectManager* manager)
{
    std::lock_guard lock(mManagerLock);
    const auto found = std::find(mManagers.begin(), mManagers.end(), manager);
    if (found != mManagers.end()) {
        mManagers.erase(found);
    }
}

bool EventDrivenThread::isEventThread() const
{
    return pthread_equal(mEventThread.load(), pthread_self()) != 0;
}

void EventDrivenThread::quit()
{
    if (isEventThread()) {
        mQuit.store(true);
        return;
    }
    if (!mQuit.load()) {
        post(new QuitRunnable(*this));
    }
    if (mRunner) {
        mRunner->join();
    }
}

void EventDrivenThread::dispose(std::unique_ptr<EventDrivenThread> thread)
{
    if (thread->isEventThread()) {
        thread->mQuit.store(true);
        thread->mDeleteWhenEnded = true;
        static_cast<void>(thread.release());
        return;
    }
    thread->quit();
}

void EventDrivenThread::reportCrash(const base::core::Exception& exception)
{
    base::core::System::getErrorStream()->println(base::core::String("EventDrivenThread crashed: ") +
                                                 exception.getMessage());
}

void EventDrivenThread::tickObjectManagers()
{
    std::lock_guard lock(mManagerLock);
    for (ObjectManager* manager : mManagers) {
        manager->tick();
    }
}

void QuitRunnable::run()
{
    mThread.mQuit.store(true);
}

SmartPtr<base::core::Exception> currentException()
{
    try {
        throw;
    } catch (const base::core::Exception& exception) {
        return exception.clone();
    } catch (const std::exception& exception) {
        return new base::core::RuntimeException(base::core::String(exception.what()));
    } catch (...) {
        return new base::core::RuntimeException("Unknown exception");
    }
}

} // namespace orrery::core
