/*
 * Passes the loss of the weakly named clip on to the holder, after the base has handled it.
 */
#include "engine/model/core/LaunchClipQueuedMatrixAction.h"

#include "engine/model/core/QueuedMatrixActionHolder.h"

namespace kst::core {

void LaunchClipQueuedMatrixAction::weakLinkEmptied(orrery::core::Relationship& relationship)
{
    LaunchClipQueuedMatrixActionBase::weakLinkEmptied(relationship);
    QueuedMatrixActionHolder::tellOwnerOf(*this);
}

} // namespace kst::core
