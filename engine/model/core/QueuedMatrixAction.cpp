/*
 * Passes the loss of an action's weakly linked target on to the owner that holds the action.
 */
#include "engine/model/core/QueuedMatrixAction.h"

namespace kst::core {

void QueuedMatrixAction::weakLinkEmptied(orrery::core::Relationship& relationship)
{
    QueuedMatrixActionBase::weakLinkEmptied(relationship);
    if (auto* holder = dynamic_cast<QueuedMatrixActionHolder*>(getOwner())) {
        holder->queuedActionTargetWent(*this);
    }
}

} // namespace kst::core
