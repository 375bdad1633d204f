#include "engine/model/core/AutomationTimeline.h"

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

} // namespace kst::core
