#include "engine/node/ParallelComponentExecutor.h"

#include "engine/node/ComponentNode.h"
#include "engine/node/EngineObjectNode.h"
#include "engine/node/MemoryPool.h"

#include "base/core/Assert.h"

#include <atomic>

namespace kst::core {

namespace {

constexpr std::size_t TASK_BLOCK_SIZE = 32;
constexpr std::uint32_t TASK_BLOCK_COUNT = 65536;

// Built during static initialisation, so that a failed allocation ends the process before main runs and no
// pass ever builds it.
MemoryPool& taskPoolAtStartUp = ParallelComponentExecutor::getTaskPool();

void runComponent(const ParallelComponentExecutor::Task& task)
{
    const engine::ProcessableAndProcessFunc& function = task.component->getProcessFunc();
    if (!function.isNull()) {
        function(task.context);
    }
}

} // namespace

/// The pool's record of one task: a block of the task pool, given back when the pool drops it after the run.
class ApplyComponentTask final : public base::core::ThreadPool::Task {
public:
    static void* operator new(std::size_t size) noexcept
    {
        BASE_ASSERT(size <= TASK_BLOCK_SIZE, "A task record must fit a block of the task pool");
        (void)size;
        return ParallelComponentExecutor::getTaskPool().allocate();
    }
    static void operator delete(void* block) noexcept { ParallelComponentExecutor::getTaskPool().release(block); }

    ApplyComponentTask(ParallelComponentExecutor::Task& task, ParallelComponentExecutor& executor) noexcept
        : mTask(task), mExecutor(executor)
    {
    }

    bool run() override
    {
        runComponent(mTask);
        mExecutor.componentFinished(mTask.component);
        return true;
    }

private:
    ParallelComponentExecutor::Task& mTask;
    ParallelComponentExecutor& mExecutor;
};

static_assert(sizeof(ApplyComponentTask) <= TASK_BLOCK_SIZE);

MemoryPool& ParallelComponentExecutor::getTaskPool() noexcept
{
    static MemoryPool pool(TASK_BLOCK_SIZE, TASK_BLOCK_COUNT);
    return pool;
}

bool ParallelComponentExecutor::push(EngineObjectNode* component, const engine::Context* context) noexcept
{
    if (mTaskCount == CAPACITY) {
        return false;
    }
    int count = 0;
    ComponentNode* const* dependencies = nullptr;
    if (ComponentNode* node = component->asComponentNode()) {
        dependencies = node->getDependencies(count);
    }
    BASE_ASSERT(count >= 0 && (count == 0 || dependencies != nullptr), "A dependency count without its array");
    if (count < 0 || dependencies == nullptr) {
        count = 0;
    }
    Task& task = mTasks[mTaskCount++];
    task = {component, context, count, count, dependencies};
    if (count != 0) {
        mWaiting[mWaitingCount++] = &task;
    }
    return true;
}

void ParallelComponentExecutor::run()
{
    // The calling thread would only wait: it runs the first ready node itself, and what that node's end makes
    // ready, so that a pass with no parallel work (one node, or one chain) neither queues nor wakes nor waits.
    Task* own = nullptr;
    std::size_t queued = 0;
    for (std::size_t index = 0; index < mTaskCount; ++index) {
        if (mTasks[index].dependencyCount != 0) {
            continue;
        }
        if (own == nullptr) {
            own = &mTasks[index];
        } else {
            queue(mTasks[index]);
            ++queued;
        }
    }
    if (queued != 0) {
        mPool.wakeWorkers(queued);
    }
    if (own != nullptr) {
        // A flat list inside the node then runs inline, as on a worker, instead of waiting for the pool.
        const base::core::ThreadPool::InlineTaskScope runningHere;
        runComponent(*own);
        componentFinished(own->component);
    }
    mPool.waitUntilIdle();
    mTaskCount = 0;
    mWaitingCount = 0;
}

void ParallelComponentExecutor::queue(Task& task)
{
    // The pool holds the only reference and drops it after the run, which gives the block back.
    mPool.addTask(new ApplyComponentTask(task, *this), true);
}

void ParallelComponentExecutor::componentFinished(const EngineObjectNode* finished) noexcept
{
    while (Task* kept = releaseDependents(finished)) {
        runComponent(*kept);
        finished = kept->component;
    }
}

ParallelComponentExecutor::Task* ParallelComponentExecutor::releaseDependents(const EngineObjectNode* finished) noexcept
{
    Task* kept = nullptr;
    for (std::size_t w = 0; w < mWaitingCount; ++w) {
        Task& waiting = *mWaiting[w];
        for (std::int32_t j = 0; j < waiting.dependencyCount; ++j) {
            if (static_cast<const EngineObjectNode*>(waiting.dependencies[j]) != finished) {
                continue;
            }
            // Acquire and release: the thread that takes the count to zero sees the outputs of every dependency.
            const std::int32_t left =
                std::atomic_ref<std::int32_t>(waiting.remaining).fetch_sub(1, std::memory_order_acq_rel) - 1;
            if (left == 0) {
                if (kept == nullptr) {
                    kept = &waiting;
                } else {
                    queue(waiting);
                    mPool.wakeWorkers(1);
                }
                break;
            }
        }
    }
    return kept;
}

} // namespace kst::core
