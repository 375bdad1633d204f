// engine/node/ParallelComponentExecutor.h — runs one pass over a flat list of component nodes on the "audio"
// pool: every node becomes a task; those without dependencies are queued at once, and a node whose
// dependencies (the nodes of the same list it needs the output of) have all finished is started by the worker
// that finished the last of them. That worker runs one newly ready node itself instead of queueing it, so a
// chain of dependent nodes stays on one thread; the calling thread takes one ready node the same way. A node
// whose dependencies never all finish in the pass (one was not pushed, or they form a cycle) does not run.
//
// An executor lives on the stack of the thread that processes the list, for one pass, and allocates nothing:
// its task slots are fixed, and the records handed to the pool come from a process-wide pool of 32-byte
// blocks, built before main runs.
#pragma once

#include "base/core/ThreadPool.h"

#include <cstddef>
#include <cstdint>

namespace engine {
struct Context;
}

namespace kst::core {

class ComponentNode;
class EngineObjectNode;
class MemoryPool;

class ComponentExecutor {
public:
    virtual ~ComponentExecutor() = default;
    /// Adds a node to run with the context; false, with nothing added, when the executor is full.
    virtual bool push(EngineObjectNode* component, const engine::Context* context) = 0;
    /// Runs every node pushed and returns when they have run.
    virtual void run() = 0;
};

class ParallelComponentExecutor final : public ComponentExecutor {
public:
    static constexpr std::size_t CAPACITY = 1024;

    /// One pushed node. remaining is the only field that changes once run() has begun.
    struct Task {
        EngineObjectNode* component;
        const engine::Context* context;
        /// Dependencies not finished yet; decremented atomically by the workers that finish them.
        std::int32_t remaining;
        std::int32_t dependencyCount;
        /// The component's own array.
        ComponentNode* const* dependencies;
    };

    /// pool: the pool that runs the tasks, whose idle state ends run().
    explicit ParallelComponentExecutor(base::core::ThreadPool& pool) noexcept : mPool(pool) {}

    /// Takes the node's dependencies from it; a node that is no component node has none.
    /// Thread-safe: no (the processing thread). Realtime-safe: yes.
    bool push(EngineObjectNode* component, const engine::Context* context) noexcept override;
    /// Runs the first node without dependencies on the calling thread, after queueing the others and waking one
    /// worker for each, then waits until the pool is idle. The pool's idleness covers all its tasks, also those
    /// that others queued meanwhile. Afterwards the executor is empty.
    /// Thread-safe: no (the processing thread). Realtime-safe: blocks until the pass is done.
    void run() override;
    /// After a task's node has run, on that task's worker: starts what became ready.
    void componentFinished(const EngineObjectNode* finished) noexcept;

    std::size_t getTaskCount() const noexcept { return mTaskCount; }

    /// The pool of task records: 65,536 blocks of 32 bytes.
    static MemoryPool& getTaskPool() noexcept;

private:
    /// The first dependent task that finished made ready, with the other ready ones queued.
    Task* releaseDependents(const EngineObjectNode* finished) noexcept;
    void queue(Task& task);

    base::core::ThreadPool& mPool;
    std::size_t mTaskCount = 0;
    std::size_t mWaitingCount = 0;
    // Left uninitialised: only the slots below the counts are ever read.
    Task mTasks[CAPACITY];
    Task* mWaiting[CAPACITY];
};

} // namespace kst::core
