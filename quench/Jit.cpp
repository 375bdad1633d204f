/*
 * Passes programs to worker threads and files their results. getOrCompile looks in mComponents,
 * then in mPending and mRunning, and appends a new task when none of them holds the same IR text.
 * A worker's loop moves the task from mPending to mRunning in takeTask and compiles it; publish
 * then files the component under the IR text, drops the task from mRunning and wakes its waiters.
 * mStop, guarded by the queue mutex, ends the loops, after which shutdown fails what is still
 * pending.
 */
#include "quench/Jit.h"

#include "base/core/Assert.h"
#include "base/core/Thread.h"
#include "quench/JitCompiler.h"

#include <algorithm>
#include <string>
#include <unistd.h>

namespace quench {

/// One pool thread and the compiler that only it uses.
class JitWorker {
public:
    // The compiler is built here, on the thread that constructs the pool, so a compiler that
    // cannot be built throws into Jit's constructor and not on a pool thread.
    JitWorker(Jit& owner, std::size_t index) : mOwner(owner), mCompiler(index), mIndex(index) {}

    void start()
    {
        if (mThread == nullptr) {
            const std::string name = "JIT-" + std::to_string(mIndex + 1);
            mThread = base::core::SmartPtr<base::core::LambdaThread>(
                new base::core::LambdaThread([this] { run(); }, name.c_str(), base::core::Thread::NORMAL));
            mThread->start();
        }
    }

    void join()
    {
        if (mThread != nullptr) {
            mThread->join();
            mThread = nullptr;
        }
    }

private:
    void run()
    {
        while (base::core::SmartPtr<JitTask> task = mOwner.takeTask()) {
            mCompiler.compileAtom(*task);
            // The task's state is already final here, but wait() still blocks because mPublished
            // is false; a getOrCompile in this gap finds the task in mRunning.
            if (mOwner.mBeforePublish) {
                mOwner.mBeforePublish(*task);
            }
            mOwner.publish(std::move(task));
        }
    }

    Jit& mOwner;
    JitCompiler mCompiler;
    base::core::SmartPtr<base::core::LambdaThread> mThread;
    std::size_t mIndex;
};

namespace {

const char* const SHUT_DOWN = "the JIT pool has shut down";

/// The pools alive in the process, for LLVM's shutdown.
std::mutex& poolsMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<Jit*>& pools()
{
    static std::vector<Jit*> all;
    return all;
}

} // namespace

JitTask::State JitTask::wait()
{
    std::unique_lock<std::mutex> lock(mMutex);
    mCondition.wait(lock, [this] { return mPublished; });
    return getState();
}

void Jit::TaskList::append(base::core::SmartPtr<JitTask> task) noexcept
{
    JitTask* const added = task.get();
    added->mPrevious = tail;
    if (tail == nullptr) {
        head = std::move(task);
    } else {
        tail->mNext = std::move(task);
    }
    tail = added;
}

base::core::SmartPtr<JitTask> Jit::TaskList::remove(JitTask& task) noexcept
{
    // Holds the task before its links change: the list's own reference sits in previous->mNext or
    // head and is overwritten below, which could otherwise free the task.
    base::core::SmartPtr<JitTask> removed(&task);
    base::core::SmartPtr<JitTask> next = std::move(task.mNext);
    JitTask* const previous = task.mPrevious;
    task.mPrevious = nullptr;
    if (next != nullptr) {
        next->mPrevious = previous;
    } else {
        tail = previous;
    }
    if (previous != nullptr) {
        previous->mNext = std::move(next);
    } else {
        head = std::move(next);
    }
    return removed;
}

JitTask* Jit::TaskList::find(const std::string& llvmIr) const noexcept
{
    for (JitTask* task = head.get(); task != nullptr; task = task->mNext.get()) {
        if (task->getProgram().llvmIr == llvmIr) {
            return task;
        }
    }
    return nullptr;
}

long Jit::onlineProcessors() noexcept
{
    static const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count;
}

std::size_t Jit::workerCountFor(long processors) noexcept
{
    // sysconf's -1 on error gives 1 worker, 3 processors give 3, and 16 give 4.
    return static_cast<std::size_t>(std::clamp(processors, 1L, 4L));
}

Jit::Jit() : Jit(Options{onlineProcessors(), nullptr, nullptr}) {}

Jit::Jit(Options options) : mBeforePublish(std::move(options.beforePublish))
{
    mComponents.max_load_factor(1.0F);
    JitCompiler::installFatalErrorHandler();
    const std::size_t count = workerCountFor(options.onlineProcessors);
    mWorkers.reserve(count);
    try {
        for (std::size_t i = 0; i < count; ++i) {
            if (options.beforeWorker) {
                options.beforeWorker(i);
            }
            mWorkers.push_back(std::make_unique<JitWorker>(*this, i));
            mWorkers.back()->start();
        }
    } catch (...) {
        // No destructor runs for a pool whose constructor throws, so the workers already started
        // must be joined here before their objects go.
        shutdown();
        throw;
    }
    std::lock_guard<std::mutex> lock(poolsMutex());
    pools().push_back(this);
}

Jit::~Jit()
{
    {
        std::lock_guard<std::mutex> lock(poolsMutex());
        pools().erase(std::find(pools().begin(), pools().end(), this));
    }
    shutdown();
}

void Jit::shutdown() noexcept
{
    {
        std::lock_guard<std::mutex> lock(mQueueMutex);
        // Set under the queue mutex so that a worker between its check of the condition and its
        // sleep cannot miss the stop.
        mStop = true;
    }
    mQueueCondition.notify_all();
    for (const std::unique_ptr<JitWorker>& worker : mWorkers) {
        worker->join();
    }
    // Collected under the lock but failed after it is released, since wake takes the task's own
    // mutex.
    std::vector<base::core::SmartPtr<JitTask>> abandoned;
    {
        std::lock_guard<std::mutex> lock(mQueueMutex);
        while (mPending.head != nullptr) {
            abandoned.push_back(mPending.remove(*mPending.head));
        }
    }
    for (const base::core::SmartPtr<JitTask>& task : abandoned) {
        task->mErrorText = SHUT_DOWN;
        task->setState(JitTask::FAILED);
        wake(*task);
    }
}

void Jit::shutdownAll() noexcept
{
    std::lock_guard<std::mutex> lock(poolsMutex());
    for (Jit* pool : pools()) {
        pool->shutdown();
    }
}

void Jit::wake(JitTask& task)
{
    {
        std::lock_guard<std::mutex> lock(task.mMutex);
        task.mPublished = true;
    }
    task.mCondition.notify_all();
}

Jit::Lookup Jit::getOrCompile(const JitProgram& program)
{
    // Both mutexes stay held across the lookups and the append. publish moves a result from
    // mRunning to the map under the same two, so a text is found in one or the other and is not
    // queued twice.
    std::lock_guard<std::mutex> components(mComponentMutex);
    if (const auto known = mComponents.find(program.llvmIr); known != mComponents.end()) {
        return {known->second, nullptr};
    }
    std::lock_guard<std::mutex> queue(mQueueMutex);
    JitTask* task = mPending.find(program.llvmIr);
    if (task == nullptr) {
        task = mRunning.find(program.llvmIr);
    }
    if (task != nullptr) {
        base::core::SmartPtr<JitTask> found(task);
        // The component is read only after the state says COMPILED, as the worker may still be
        // writing it before that.
        return {task->getState() == JitTask::COMPILED ? task->mComponent : nullptr, std::move(found)};
    }
    base::core::SmartPtr<JitTask> created(new JitTask(program));
    if (mStop) {
        created->mErrorText = SHUT_DOWN;
        created->setState(JitTask::FAILED);
        wake(*created);
        return {nullptr, std::move(created)};
    }
    mPending.append(created);
    mQueueCondition.notify_one();
    return {nullptr, std::move(created)};
}

base::core::SmartPtr<JitTask> Jit::takeTask()
{
    std::unique_lock<std::mutex> lock(mQueueMutex);
    mQueueCondition.wait(lock, [this] { return mPending.head != nullptr || mStop; });
    // The stop wins over waiting tasks: they stay in mPending for shutdown to fail.
    if (mStop) {
        return nullptr;
    }
    base::core::SmartPtr<JitTask> task = mPending.remove(*mPending.head);
    mRunning.append(task);
    return task;
}

void Jit::publish(base::core::SmartPtr<JitTask> task)
{
    {
        std::lock_guard<std::mutex> components(mComponentMutex);
        std::lock_guard<std::mutex> queue(mQueueMutex);
        switch (task->getState()) {
        case JitTask::COMPILED:
            mComponents.emplace(task->getProgram().llvmIr, task->mComponent);
            break;
        case JitTask::FAILED:
            // A failure is kept as a null component, so a later request for the same text gets
            // (null, null) without a new compile.
            mComponents.emplace(task->getProgram().llvmIr, nullptr);
            break;
        default:
            BASE_FATAL_STATE("Unreachable");
        }
        mRunning.remove(*task);
    }
    wake(*task);
}

} // namespace quench
