#include "engine/node/ParallelComponentExecutor.h"

#include "engine/node/ComponentNode.h"
#include "engine/node/EngineObjectNode.h"
#include "engine/node/MemoryPool.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace kst::core {

namespace {

constexpr std::size_t TASK_BLOCK_SIZE = 32;
constexpr std::uint32_t TASK_BLOCK_COUNT = 65536;

// States of a task's remaining count once the pass has ended, beside the counts above 0 of tasks still waiting
// and the 0 of tasks that ran.
constexpr std::int32_t READY = -1;
constexpr std::int32_t WAITS_FOR_ABSENT_NODE = std::numeric_limits<std::int32_t>::min();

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
    std::size_t queued = 0;
    for (std::size_t index = 0; index < mTaskCount; ++index) {
        if (mTasks[index].dependencyCount == 0) {
            queue(mTasks[index]);
            ++queued;
        }
    }
    mPool.wakeWorkers(queued);
    mPool.waitUntilIdle();
    runTasksWaitingForEachOther();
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

// No worker touches the tasks any more: the counts are read and written plainly from here on.
void ParallelComponentExecutor::runTasksWaitingForEachOther() noexcept
{
    if (std::none_of(mWaiting, mWaiting + mWaitingCount, [](const Task* task) { return task->remaining > 0; })) {
        return;
    }
    markTasksWaitingForAbsentNodes();
    while (Task* next = nextTaskOfACycle()) {
        next->remaining = 0;
        runComponent(*next);
        releaseDependentsInTurn(next->component);
    }
}

void ParallelComponentExecutor::markTasksWaitingForAbsentNodes() noexcept
{
    // Each marked task is looked at once more, for the tasks that wait for it.
    Task* marked[CAPACITY];
    std::size_t count = 0;
    for (std::size_t w = 0; w < mWaitingCount; ++w) {
        Task& waiting = *mWaiting[w];
        for (std::int32_t j = 0; waiting.remaining > 0 && j < waiting.dependencyCount; ++j) {
            if (findTask(waiting.dependencies[j]) == nullptr) {
                waiting.remaining = WAITS_FOR_ABSENT_NODE;
                marked[count++] = &waiting;
            }
        }
    }
    while (count != 0) {
        const EngineObjectNode* absent = marked[--count]->component;
        for (std::size_t w = 0; w < mWaitingCount; ++w) {
            Task& waiting = *mWaiting[w];
            for (std::int32_t j = 0; waiting.remaining > 0 && j < waiting.dependencyCount; ++j) {
                if (static_cast<const EngineObjectNode*>(waiting.dependencies[j]) == absent) {
                    waiting.remaining = WAITS_FOR_ABSENT_NODE;
                    marked[count++] = &waiting;
                }
            }
        }
    }
}

ParallelComponentExecutor::Task* ParallelComponentExecutor::nextTaskOfACycle() noexcept
{
    Task* first = nullptr;
    for (std::size_t w = 0; w < mWaitingCount; ++w) {
        if (mWaiting[w]->remaining == READY) {
            return mWaiting[w];
        }
        if (first == nullptr && mWaiting[w]->remaining > 0) {
            first = mWaiting[w];
        }
    }
    if (first == nullptr) {
        return nullptr;
    }
    // Following dependencies that have not run, from the first task still waiting: after as many steps as there
    // are waiting tasks the walk is inside a cycle, whichever it entered.
    Task* current = first;
    for (std::size_t step = 0; step < mWaitingCount; ++step) {
        for (std::int32_t j = 0; j < current->dependencyCount; ++j) {
            Task* dependency = findTask(current->dependencies[j]);
            if (dependency != nullptr && dependency->remaining > 0) {
                current = dependency;
                break;
            }
        }
    }
    return current;
}

void ParallelComponentExecutor::releaseDependentsInTurn(const EngineObjectNode* finished) noexcept
{
    for (std::size_t w = 0; w < mWaitingCount; ++w) {
        Task& waiting = *mWaiting[w];
        for (std::int32_t j = 0; j < waiting.dependencyCount && waiting.remaining > 0; ++j) {
            if (static_cast<const EngineObjectNode*>(waiting.dependencies[j]) == finished && --waiting.remaining == 0) {
                waiting.remaining = READY;
            }
        }
    }
}

ParallelComponentExecutor::Task* ParallelComponentExecutor::findTask(const ComponentNode* node) noexcept
{
    const auto* component = static_cast<const EngineObjectNode*>(node);
    for (std::size_t index = 0; index < mTaskCount; ++index) {
        if (mTasks[index].component == component) {
            return &mTasks[index];
        }
    }
    return nullptr;
}

} // namespace kst::core
