// engine/model/core/MatrixTrackSlots.h — a track's launcher slots in launcher order. While the list has a node,
// the slots' nodes stand in child list 0 of that node, kept in step element for element.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/MatrixTrackSlotsBase.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class MatrixTrackSlots : public MatrixTrackSlotsBase {
public:
    /// The child list of the node that holds the slots' nodes.
    static constexpr std::uint32_t SLOTS_CHILD_LIST = 0;

    using MatrixTrackSlotsBase::MatrixTrackSlotsBase;

    // An insertion queues the slot's node (made on first use) after the model's announcement; a removal queues
    // its node's removal, and emptying the list the clearing of the child list, before the model changes, so that
    // no node of a released slot stays linked in the graph.
    void insertIntoSlots(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromSlots(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    void removeAllSlots() override;
};

} // namespace kst::core
