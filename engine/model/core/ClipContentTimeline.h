// engine/model/core/ClipContentTimeline.h — the content of a clip: its cue markers, its engine-visible playing
// settings (shuffle, accent, time signature; their messages come from the schema) and its absolute, additive and
// multiplicative automation. While the timeline has a node, the nodes of the three automation lists stand in
// child lists 1, 2 and 3 of that node, kept in step element for element.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/ClipContentTimelineBase.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class ClipContentTimeline : public ClipContentTimelineBase {
public:
    /// The child lists of the node that hold the nodes of the absolute, additive and multiplicative automation.
    static constexpr std::uint32_t ABSOLUTE_AUTOMATION_CHILD_LIST = 1;
    static constexpr std::uint32_t ADDITIVE_AUTOMATION_CHILD_LIST = 2;
    static constexpr std::uint32_t MULTIPLICATIVE_AUTOMATION_CHILD_LIST = 3;

    using ClipContentTimelineBase::ClipContentTimelineBase;

    // An insertion queues the item's node (made on first use) after the model's announcement; a removal queues
    // its node's removal, and emptying a list the clearing of its child list, before the model changes, so that
    // no node of a released automation stays listed on the audio thread.
    void insertIntoAbsoluteAutomationTimelines(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromAbsoluteAutomationTimelines(orrery::core::ModelObject* item, std::size_t index,
                                               bool deleted) override;
    void removeAllAbsoluteAutomationTimelines() override;
    void insertIntoAdditiveAutomationTimelines(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromAdditiveAutomationTimelines(orrery::core::ModelObject* item, std::size_t index,
                                               bool deleted) override;
    void removeAllAdditiveAutomationTimelines() override;
    void insertIntoMultiplicativeAutomationTimelines(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromMultiplicativeAutomationTimelines(orrery::core::ModelObject* item, std::size_t index,
                                                     bool deleted) override;
    void removeAllMultiplicativeAutomationTimelines() override;
};

} // namespace kst::core
