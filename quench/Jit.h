// quench/Jit.h — the process-wide JIT pool. Each distinct program text compiles once, on one of up to four
// worker threads "JIT-1".."JIT-4"; the result, a compiled prototype or a remembered failure, stays for the life
// of the process. The caller (the Quench atom, on the document thread) never compiles: it waits on the task.
// Lock order: the component map's mutex before the queue's; a task's own mutex only with no pool lock held.
#pragma once

#include "base/core/Object.h"
#include "quench/ComponentInterface.h"
#include "quench/JitProgram.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quench {

class JitWorker;

/// One program on its way through the pool. The program is fixed at creation; the worker writes the component
/// and the error text before it stores the final state, so a reader that sees state COMPILED or FAILED sees them.
class JitTask final : public base::core::RefCountable {
public:
    enum State : std::int32_t { QUEUED = 0, COMPILING = 1, COMPILED = 2, FAILED = 3 };

    explicit JitTask(JitProgram program) : mProgram(std::move(program)) {}

    const JitProgram& getProgram() const noexcept { return mProgram; }
    State getState() const noexcept { return static_cast<State>(mState.load(std::memory_order_acquire)); }
    /// Set once the state is COMPILED.
    const base::core::SmartPtr<ComponentInterface>& getComponent() const noexcept { return mComponent; }
    /// LLVM's message once the state is FAILED; may be empty.
    const std::string& getErrorText() const noexcept { return mErrorText; }

    /// Blocks until the compile has ended and the pool has published it; returns COMPILED or FAILED. Never on
    /// the audio thread.
    State wait();

private:
    friend class Jit;
    friend class JitCompiler;

    void setState(State state) noexcept { mState.store(state, std::memory_order_release); }

    const JitProgram mProgram;
    base::core::SmartPtr<ComponentInterface> mComponent;
    base::core::SmartPtr<JitTask> mNext;
    JitTask* mPrevious = nullptr;
    std::mutex mMutex;
    std::condition_variable_any mCondition;
    std::atomic<std::int32_t> mState{QUEUED};
    /// Under mMutex: the pool has published the result.
    bool mPublished = false;
    std::string mErrorText;
};

class Jit {
public:
    /// What getOrCompile answers; see getOrCompile.
    struct Lookup {
        base::core::SmartPtr<ComponentInterface> component;
        base::core::SmartPtr<JitTask> task;
    };

    /// For tests: a pool sized for another processor count, a hook each worker runs between compile and publish,
    /// and one run before each worker is built (what it throws leaves the constructor as a compiler's would).
    struct Options {
        long onlineProcessors;
        std::function<void(const JitTask&)> beforePublish;
        std::function<void(std::size_t workerIndex)> beforeWorker;
    };

    /// sysconf(_SC_NPROCESSORS_ONLN), read once per process.
    static long onlineProcessors() noexcept;
    /// min(max(processors, 1), 4).
    static std::size_t workerCountFor(long processors) noexcept;

    /// Builds and starts the workers, one per online processor up to four, and installs LLVM's fatal-error
    /// handler. LLVM must be started. std::runtime_error with LLVM's text when a compiler cannot be built; the
    /// workers already started are stopped first.
    Jit();
    explicit Jit(Options options);
    /// Stops and joins the workers (see shutdown).
    ~Jit();

    Jit(const Jit&) = delete;
    Jit& operator=(const Jit&) = delete;

    /// (component, null): compiled before. (null, null): failed before. (component, task): compiled, not yet
    /// published. (null, task): queued or compiling; wait on the task.
    Lookup getOrCompile(const JitProgram& program);

    /// Lets each worker finish the compile it is in and joins them; tasks still queued, and requests from then
    /// on, fail with the reason "the JIT pool has shut down" (not remembered in the map). The engine never stops
    /// its pool; this is for tests and for LLVM's shutdown. Idempotent.
    void shutdown() noexcept;

    /// Shuts down every pool of the process: LLVM's shutdown runs it first, so that no worker meets LLVM's
    /// released state while other threads are still alive.
    static void shutdownAll() noexcept;

    std::size_t getWorkerCount() const noexcept { return mWorkers.size(); }

private:
    friend class JitWorker;

    struct TaskList {
        base::core::SmartPtr<JitTask> head;
        JitTask* tail = nullptr;

        void append(base::core::SmartPtr<JitTask> task) noexcept;
        base::core::SmartPtr<JitTask> remove(JitTask& task) noexcept;
        JitTask* find(const std::string& llvmIr) const noexcept;
    };

    void start(long processors);
    /// Null when the pool stops.
    base::core::SmartPtr<JitTask> takeTask();
    void publish(base::core::SmartPtr<JitTask> task);
    /// Wakes the task's waiters; with no pool lock held.
    static void wake(JitTask& task);

    std::mutex mComponentMutex;
    std::unordered_map<std::string, base::core::SmartPtr<ComponentInterface>> mComponents;
    std::mutex mQueueMutex;
    std::condition_variable_any mQueueCondition;
    TaskList mPending;
    TaskList mRunning;
    std::vector<std::unique_ptr<JitWorker>> mWorkers;
    bool mStop = false;
    const std::function<void(const JitTask&)> mBeforePublish;
};

} // namespace quench
