// engine/graph/AudioTask.h — background work of the engine with a deadline ("Audio Task" pool). Normally a pool
// worker runs it; while the engine renders offline, the engine runs it at once on the rendering thread, so that
// a render never waits for work that real time would have finished in the background.
#pragma once

#include "base/core/DeadlineThreadPool.h"

namespace engine {

class AudioTask : public base::core::DeadlineThreadPool::Task {
public:
    using Task::Task;

    /// Runs the body on the calling thread instead of a pool worker.
    void runNow() { run(); }
};

} // namespace engine
