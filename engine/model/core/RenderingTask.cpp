/*
 * Latches a task as finished once the base has handled the end of rendering, whether it succeeded
 * or not.
 */
#include "engine/model/core/RenderingTask.h"

namespace kst::core {

void RenderingTask::finishedRendering(bool wasSuccessful, const base::core::String& reason)
{
    RenderingTaskBase::finishedRendering(wasSuccessful, reason);
    mFinished = true;
}

} // namespace kst::core
