/*
 * Lets the base handle the emptied weak link first, then has the shared helper find and tell the
 * owner.
 */
#include "engine/model/core/RecordIntoSlotQueuedMatrixAction.h"

#include "engine/model/core/QueuedMatrixActionHolder.h"

namespace kst::core {

void RecordIntoSlotQueuedMatrixAction::weakLinkEmptied(orrery::core::Relationship& relationship)
{
    RecordIntoSlotQueuedMatrixActionBase::weakLinkEmptied(relationship);
    QueuedMatrixActionHolder::tellOwnerOf(*this);
}

} // namespace kst::core
