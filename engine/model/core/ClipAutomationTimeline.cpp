#include "engine/model/core/ClipAutomationTimeline.h"

#include "engine/graph/Arguments.h"

namespace kst::core {

bool ClipAutomationTimeline::setFreeRunSilently(bool value)
{
    const bool previous = ClipAutomationTimelineBase::setFreeRunSilently(value);
    if (getNode() != nullptr) {
        auto* arguments = new engine::Arguments;
        arguments->addBool(getFreeRun());
        sendMessageToNode(getNode(), FREE_RUN_MESSAGE, arguments);
    }
    return previous;
}

} // namespace kst::core
