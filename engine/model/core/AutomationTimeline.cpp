#include "engine/model/core/AutomationTimeline.h"

#include "engine/node/NodeManager.h"

namespace kst::core {

void AutomationTimeline::setAutomationEventTimeline(orrery::core::ModelObject* value)
{
    orrery::core::ModelObject* current = getAutomationEventTimeline();
    // The node took the event timeline held when it was made, and only the first replacement since can be that
    // one; each later one never had its node taken.
    if (getNode() != nullptr && mReplacedEventTimeline == nullptr && current != nullptr && current != value) {
        mReplacedEventTimeline = current;
    }
    AutomationTimelineBase::setAutomationEventTimeline(value);
}

bool AutomationTimeline::prepareForDeletion()
{
    if (NodeManager::takeUnreachedNode(this, getNode())) {
        leaveWeakHolders();
        return false;
    }
    return AutomationTimelineBase::prepareForDeletion();
}

} // namespace kst::core
