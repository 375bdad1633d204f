#include "engine/model/core/EventTimeline.h"

#include "engine/graph/Arguments.h"

namespace kst::core {

void EventTimeline::insertIntoEvents(orrery::core::ModelObject* item, std::size_t index)
{
    EventTimelineBase::insertIntoEvents(item, index);
    addChildNode(EVENTS_CHILD_LIST, item, index);
}

void EventTimeline::removeFromEvents(orrery::core::ModelObject* item, std::size_t index, bool deleted)
{
    // The element removed is the one at the index, which the protocol has checked.
    removeChildNode(EVENTS_CHILD_LIST, index < getEventsCount() ? getEventsItem(index) : nullptr, index);
    EventTimelineBase::removeFromEvents(item, index, deleted);
}

void EventTimeline::removeAllEvents()
{
    clearChildNodes(EVENTS_CHILD_LIST);
    EventTimelineBase::removeAllEvents();
}

void EventTimeline::setEngineSharedMemoryHelper(orrery::core::ModelObject* value)
{
    EventTimelineBase::setEngineSharedMemoryHelper(value);
    // Without a node the helper's node would be made for nothing.
    if (getNode() == nullptr) {
        return;
    }
    auto* arguments = new engine::Arguments;
    arguments->addEngineObject(nodeOf(value));
    sendMessageToNode(getNode(), SHARED_MEMORY_HELPER_MESSAGE, arguments);
}

} // namespace kst::core
