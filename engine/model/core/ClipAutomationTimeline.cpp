#include "engine/model/core/ClipAutomationTimeline.h"
#include "engine/model/core/NodeMessage.h"

namespace kst::core {

bool ClipAutomationTimeline::setFreeRunSilently(bool value)
{
    const bool previous = ClipAutomationTimelineBase::setFreeRunSilently(value);
    sendToNodeIfAny(*this, FREE_RUN_MESSAGE, [&](engine::Arguments& arguments) { arguments.addBool(getFreeRun()); });
    return previous;
}

} // namespace kst::core
