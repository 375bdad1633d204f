#include "base/core/ThreadPool.h"

#include "base/core/internal/ConcurrentQueue.h"

#include <new>
#include <string>
#include <xmmintrin.h>

namespace base::core {

namespace {

/// Flush-to-zero, denormals-are-zero and every exception masked.
constexpr unsigned int MXCSR_REAL_TIME_BITS = 0x9fc0;
constexpr unsigned int MXCSR_ROUNDING_BITS = 0x6000;

thread_local int currentWorkerIndex = -1;

/// Denormal inputs and results cost a hundred cycles each on x86; audio never needs them. Restores the
/// thread's own mode when it leaves.
class RealTimeFloatingPointMode : private NonCopyable, private NonMovable {
public:
    RealTimeFloatingPointMode() noexcept : mSaved(_mm_getcsr())
    {
        _mm_setcsr((mSaved | MXCSR_REAL_TIME_BITS) & ~MXCSR_ROUNDING_BITS);
    }
    ~RealTimeFloatingPointMode() { _mm_setcsr(mSaved); }

private:
    unsigned int mSaved;
};

} // namespace

struct ThreadPool::TaskQueue {
    moodycamel::ConcurrentQueue<Task*> queue{QUEUE_CAPACITY};
};

/// One worker of a pool; the pool outlives it.
class ThreadPoolThread final : public Thread {
public:
    ThreadPoolThread(const String& name, ThreadPriority priority, ThreadPool& pool, std::size_t index)
        : Thread(name, priority), mPool(pool), mIndex(index)
    {
    }

protected:
    void run() override { mPool.workerLoop(mIndex); }

private:
    ThreadPool& mPool;
    std::size_t mIndex;
};

ThreadPool::ThreadPool(const String& name, std::size_t threadCount, Thread::ThreadPriority priority)
    : mQueue(std::make_unique<TaskQueue>())
{
    const std::size_t count = threadCount == 0 ? 1 : threadCount;
    mWorkers.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        const String workerName = name + "-" + String(std::to_string(index + 1).c_str());
        mWorkers.emplace_back(new ThreadPoolThread(workerName, priority, *this, index));
        mWorkers.back()->start();
    }
}

ThreadPool::~ThreadPool()
{
    mStop.exchange(true);
    wakeWorkers(mWorkers.size());
    for (const SmartPtr<Thread>& worker : mWorkers) {
        worker->join();
    }
}

void ThreadPool::addTask(Task* task, bool addReference)
{
    if (addReference) {
        task->incrementRefCount();
    }
    mPendingCount.fetch_add(1);
    if (!mQueue->queue.enqueue(task)) {
        taskFinished();
        if (addReference) {
            task->decrementRefCount();
        }
        throw std::bad_alloc();
    }
}

void ThreadPool::wakeWorkers(std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        mWakeUp.signal();
    }
}

void ThreadPool::waitUntilIdle()
{
    if (mPendingCount.load() == 0) {
        return;
    }
    std::unique_lock<std::mutex> lock(mIdleLock);
    mIdleCondition.wait(lock, [this] { return mPendingCount.load() == 0; });
}

int ThreadPool::getCurrentWorkerIndex() noexcept
{
    return currentWorkerIndex;
}

void ThreadPool::workerLoop(std::size_t index)
{
    const RealTimeFloatingPointMode floatingPointMode;
    currentWorkerIndex = static_cast<int>(index);
    while (Task* task = takeTask()) {
        if (task->run()) {
            task->decrementRefCount();
        }
        taskFinished();
    }
}

ThreadPool::Task* ThreadPool::takeTask()
{
    // Once the pool stops, a worker no longer waits: it runs what is queued, woken or not, and leaves when the
    // queue is empty, so a task added without its wake-up cannot keep the destructor waiting.
    if (!mStop.load()) {
        mWakeUp.wait();
    }
    Task* task = nullptr;
    // Every wake-up stands for a task already queued; a miss is a queue that has not shown it yet, worth
    // retrying at once rather than going back to sleep.
    while (!mQueue->queue.try_dequeue(task)) {
        if (mStop.load()) {
            return nullptr;
        }
        _mm_pause();
    }
    return task;
}

void ThreadPool::taskFinished()
{
    if (mPendingCount.fetch_sub(1) == 1) {
        // Under the lock, so that a waiter between its check and its wait cannot miss the notification.
        const std::lock_guard<std::mutex> lock(mIdleLock);
        mIdleCondition.notify_all();
    }
}

} // namespace base::core
