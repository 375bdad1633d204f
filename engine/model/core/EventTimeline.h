// engine/model/core/EventTimeline.h — a timeline that holds an ordered list of events (markers, notes, clips,
// onsets, automation points). While the timeline has a node, the nodes of its events stand in child list 0 of
// that node, kept in step element for element; its shared-memory helper's node reaches the node as message 0.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/EventTimelineBase.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class EventTimeline : public EventTimelineBase {
public:
    /// The child list of the node that holds the events' nodes.
    static constexpr std::uint32_t EVENTS_CHILD_LIST = 0;
    /// Message to the node: the helper's node, or null (engine object).
    static constexpr std::uint32_t SHARED_MEMORY_HELPER_MESSAGE = 0;

    using EventTimelineBase::EventTimelineBase;

    // An insertion queues the event's node (made on first use) after the model's announcement; a removal queues
    // its node's removal, and emptying the list the clearing of the child list, before the model changes, even
    // when the list is empty already.
    void insertIntoEvents(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromEvents(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    void removeAllEvents() override;

    /// Stores a helper that differs, then sends the node the helper's node (made on first use) or null, whether
    /// it differed or not.
    void setEngineSharedMemoryHelper(orrery::core::ModelObject* value) override;
};

} // namespace kst::core
