// engine/model/core/RenderingTask.h — one render job of the project: a range of beats rendered into the outputs
// of its sub-tasks. A task renders at most once: its "finished_rendering", whether the render queue sends it or
// the front end invokes it, marks the task finished, and the queue skips finished tasks from then on.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/RenderingTaskBase.h"

#include "base/core/String.h"

namespace kst::core {

class RenderingTask : public RenderingTaskBase {
public:
    using RenderingTaskBase::RenderingTaskBase;

    /// Tells the front end, then marks the task finished.
    void finishedRendering(bool wasSuccessful, const base::core::String& reason) override;

    /// Whether "finished_rendering" was invoked on the task.
    bool isFinished() const noexcept { return mFinished; }

private:
    bool mFinished = false;
};

} // namespace kst::core
