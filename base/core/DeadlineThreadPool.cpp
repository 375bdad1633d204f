#include "base/core/DeadlineThreadPool.h"

#include "base/core/BoundedPointerQueue.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"

#include <algorithm>
#include <bit>
#include <string>

namespace base::core {

namespace {

/// Takes over a reference that the caller already holds (the pending list's), as a SmartPtr.
SmartPtr<DeadlineThreadPool::Task> adopt(DeadlineThreadPool::Task* task)
{
    SmartPtr<DeadlineThreadPool::Task> owned(task);
    task->decrementRefCount();
    return owned;
}

/// Stable insertion sort by deadline; a batch holds at most DISPATCH_BATCH tasks.
void sortByDeadline(DeadlineThreadPool::Task** tasks, std::size_t count)
{
    for (std::size_t i = 1; i < count; ++i) {
        DeadlineThreadPool::Task* task = tasks[i];
        std::size_t position = i;
        for (; position > 0 && tasks[position - 1]->getDeadline() > task->getDeadline(); --position) {
            tasks[position] = tasks[position - 1];
        }
        tasks[position] = task;
    }
}

} // namespace

/// Submissions must never allocate, a thread's first included, so the queue is made whole at construction.
struct DeadlineThreadPool::TaskQueue {
    explicit TaskQueue(std::size_t capacity)
        : queue(static_cast<std::uint32_t>(std::bit_ceil(std::max<std::size_t>(capacity, 2)))), hasRoom(capacity > 0)
    {
    }

    bool tryPush(Task* task) noexcept { return hasRoom && queue.tryPush(task); }
    bool tryPop(Task*& task) noexcept
    {
        void* taken = nullptr;
        if (!queue.tryPop(taken)) {
            return false;
        }
        task = static_cast<Task*>(taken);
        return true;
    }

    BoundedPointerQueue queue;
    const bool hasRoom;   // a capacity of 0 sends every task the long way round, as tests ask
};

DeadlineThreadPool::Task::Task(std::uint64_t deadline, Task* predecessor)
    : mDeadline(deadline), mPredecessor(predecessor)
{
}

DeadlineThreadPool::Task::~Task() = default;

DeadlineThreadPool::DeadlineThreadPool(const String& name, std::size_t threadCount, Thread::ThreadPriority priority,
                                       std::size_t capacity)
    : mName(name), mCapacity(capacity), mQueue(std::make_unique<TaskQueue>(capacity))
{
    mWorkers.reserve(threadCount);
    for (std::size_t number = 1; number <= threadCount; ++number) {
        const std::string workerName = (name + " ").toUtf8() + std::to_string(number);
        mWorkers.emplace_back(new LambdaThread([this] { workerLoop(); }, workerName.c_str(), priority));
        mWorkers.back()->start();
    }
    mDispatcher = new LambdaThread([this] { dispatcherLoop(); }, (name + " Producer").toUtf8().c_str(), priority);
    mDispatcher->start();
}

DeadlineThreadPool::~DeadlineThreadPool()
{
    mStop.store(true);
    mDispatcherSemaphore.signal();
    mDispatcher->join();
    {
        const std::lock_guard<std::mutex> lock(mPoolLock);
        mWorkerCondition.notify_all();
    }
    for (const SmartPtr<Thread>& worker : mWorkers) {
        worker->join();
    }
    releaseUnrunTasks();
}

void DeadlineThreadPool::addTask(Task* task)
{
    task->incrementRefCount();
    while (!mQueue->tryPush(task)) {
        warnFullOnce();
        dispatchPending();
    }
    mDispatcherSemaphore.signal();
}

void DeadlineThreadPool::addTaskRtSafe(Task* task)
{
    task->incrementRefCount();
    if (!mQueue->tryPush(task)) {
        Task* head = mOverflow.load(std::memory_order_relaxed);
        do {
            task->mOverflowNext = head;
        } while (!mOverflow.compare_exchange_weak(head, task, std::memory_order_release, // pairs with the acquire
                                                  std::memory_order_relaxed));          // in dispatchOverflow()
    }
    mDispatcherSemaphore.signal();
}

void DeadlineThreadPool::warnFullOnce()
{
    if (!mFullWarningGiven.exchange(true)) {
        System::getErrorStream()->println(String("DeadlineThreadPool \"") + mName +
                                          "\" is full, check producers and increase the capacity! (" +
                                          String(std::to_string(mCapacity).c_str()) + ")");
    }
}

std::size_t DeadlineThreadPool::getPendingTaskCount()
{
    const std::lock_guard<std::mutex> lock(mPoolLock);
    std::size_t count = 0;
    for (const Task* task = mHead; task; task = task->mNext) {
        ++count;
    }
    return count;
}

bool DeadlineThreadPool::dispatchPending()
{
    Task* batch[DISPATCH_BATCH];
    std::size_t count = 0;
    while (count < DISPATCH_BATCH && mQueue->tryPop(batch[count])) {
        ++count;
    }
    if (count == 0) {
        return false;
    }
    sortByDeadline(batch, count);
    const std::lock_guard<std::mutex> lock(mPoolLock);
    for (std::size_t i = 0; i < count; ++i) {
        insertByDeadline(batch[i]);
    }
    if (count == 1) {
        mWorkerCondition.notify_one();
    } else {
        mWorkerCondition.notify_all();
    }
    return true;
}

bool DeadlineThreadPool::dispatchOverflow()
{
    Task* newestFirst = mOverflow.exchange(nullptr, std::memory_order_acquire); // pairs with addTaskRtSafe()
    if (newestFirst == nullptr) {
        return false;
    }
    warnFullOnce();
    // Oldest first, so that equal deadlines keep their order of arrival among these tasks.
    Task* oldestFirst = nullptr;
    while (newestFirst != nullptr) {
        Task* next = newestFirst->mOverflowNext;
        newestFirst->mOverflowNext = oldestFirst;
        oldestFirst = newestFirst;
        newestFirst = next;
    }
    const std::lock_guard<std::mutex> lock(mPoolLock);
    while (oldestFirst != nullptr) {
        Task* next = oldestFirst->mOverflowNext;
        oldestFirst->mOverflowNext = nullptr;
        insertByDeadline(oldestFirst);
        oldestFirst = next;
    }
    mWorkerCondition.notify_all();
    return true;
}

void DeadlineThreadPool::dispatcherLoop()
{
    while (!mStop.load()) {
        const bool dispatched = dispatchPending();
        if (!dispatchOverflow() && !dispatched) {
            mDispatcherSemaphore.wait();
        }
    }
}

void DeadlineThreadPool::workerLoop()
{
    while (!mStop.load()) {
        SmartPtr<Task> task = takeHead();
        // A chain: the task, then whatever is at the head once the task parked behind it has been put back.
        while (task && !parkBehindPredecessor(task)) {
            task->run();
            SmartPtr<Task> resumed = finish(*task);
            task = resumed ? resumeAndTakeHead(std::move(resumed)) : nullptr;
        }
    }
}

SmartPtr<DeadlineThreadPool::Task> DeadlineThreadPool::takeHead()
{
    std::unique_lock<std::mutex> lock(mPoolLock);
    mWorkerCondition.wait(lock, [this] { return mHead || mStop.load(); });
    return mHead ? adopt(unlinkHead()) : nullptr;
}

bool DeadlineThreadPool::parkBehindPredecessor(const SmartPtr<Task>& task)
{
    SmartPtr<Task> holder = task->mPredecessor;
    while (holder) {
        SmartPtr<Task> next;
        {
            const std::lock_guard<std::mutex> lock(holder->mLock);
            if (holder->mFinished) {
                break;
            }
            if (!holder->mSuccessor) {
                holder->mSuccessor = task;
                return true;
            }
            // Another task already waits for the predecessor. Waiting behind the last of those keeps both and
            // still starts this one only after the predecessor: everything parked there runs after it.
            next = holder->mSuccessor;
        }
        holder = std::move(next);
    }
    // Finished: dropping the link keeps a long chain of finished tasks from staying alive.
    task->mPredecessor = nullptr;
    return false;
}

SmartPtr<DeadlineThreadPool::Task> DeadlineThreadPool::finish(Task& task)
{
    const std::lock_guard<std::mutex> lock(task.mLock);
    task.mFinished = true;
    return std::move(task.mSuccessor);
}

SmartPtr<DeadlineThreadPool::Task> DeadlineThreadPool::resumeAndTakeHead(SmartPtr<Task> resumed)
{
    const std::lock_guard<std::mutex> lock(mPoolLock);
    insertByDeadline(resumed.release());
    SmartPtr<Task> head = adopt(unlinkHead());
    if (mHead) {
        // The resumed task may be left in the list; an idle worker can take it.
        mWorkerCondition.notify_one();
    }
    return head;
}

void DeadlineThreadPool::insertByDeadline(Task* task) noexcept
{
    // After the last task of an equal or earlier deadline: equal deadlines keep their order of arrival.
    Task* previous = mTail;
    while (previous && previous->mDeadline > task->mDeadline) {
        previous = previous->mPrevious;
    }
    Task* next = previous ? previous->mNext : mHead;
    task->mPrevious = previous;
    task->mNext = next;
    (previous ? previous->mNext : mHead) = task;
    (next ? next->mPrevious : mTail) = task;
}

DeadlineThreadPool::Task* DeadlineThreadPool::unlinkHead() noexcept
{
    Task* head = mHead;
    mHead = head->mNext;
    (mHead ? mHead->mPrevious : mTail) = nullptr;
    head->mNext = nullptr;
    return head;
}

void DeadlineThreadPool::releaseUnrunTasks() noexcept
{
    // From the tail: a task then never holds the last reference to its predecessor, so releasing a long chain
    // does not recurse through it.
    while (Task* task = mTail) {
        mTail = task->mPrevious;
        task->mNext = task->mPrevious = nullptr;
        releaseUnrun(task);
    }
    mHead = nullptr;
    Task* queued = nullptr;
    while (mQueue->tryPop(queued)) {
        releaseUnrun(queued);
    }
    Task* overflowed = mOverflow.exchange(nullptr, std::memory_order_acquire); // pairs with addTaskRtSafe()
    while (overflowed != nullptr) {
        Task* next = overflowed->mOverflowNext;
        overflowed->mOverflowNext = nullptr;
        releaseUnrun(overflowed);
        overflowed = next;
    }
}

void DeadlineThreadPool::releaseUnrun(Task* task) noexcept
{
    // A parked task and the one it waits for hold each other: cut the links of everything parked behind the
    // task, or none of them is ever freed.
    SmartPtr<Task> parked = takeSuccessor(*task);
    while (parked) {
        parked = takeSuccessor(*parked);
    }
    task->decrementRefCount();
}

SmartPtr<DeadlineThreadPool::Task> DeadlineThreadPool::takeSuccessor(Task& task)
{
    const std::lock_guard<std::mutex> lock(task.mLock);
    return std::move(task.mSuccessor);
}

} // namespace base::core
