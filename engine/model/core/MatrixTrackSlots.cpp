#include "engine/model/core/MatrixTrackSlots.h"

namespace kst::core {

void MatrixTrackSlots::insertIntoSlots(orrery::core::ModelObject* item, std::size_t index)
{
    MatrixTrackSlotsBase::insertIntoSlots(item, index);
    addChildNode(SLOTS_CHILD_LIST, item, index);
}

void MatrixTrackSlots::removeFromSlots(orrery::core::ModelObject* item, std::size_t index, bool deleted)
{
    // The element removed is the one at the index, which the protocol has checked.
    removeChildNode(SLOTS_CHILD_LIST, index < getSlotsCount() ? getSlotsItem(index) : nullptr, index);
    MatrixTrackSlotsBase::removeFromSlots(item, index, deleted);
}

void MatrixTrackSlots::removeAllSlots()
{
    clearChildNodes(SLOTS_CHILD_LIST);
    MatrixTrackSlotsBase::removeAllSlots();
}

} // namespace kst::core
