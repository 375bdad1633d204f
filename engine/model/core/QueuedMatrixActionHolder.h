// engine/model/core/QueuedMatrixActionHolder.h — what a queued launcher action asks of the record that holds it:
// the holder's node took the action with its target's node (a clip to launch, a slot to record into), which goes
// with the target while the action, naming nothing now, stays queued. The actions lie below their holder's
// record, which they find as their owner showing this face.
//
// Document thread.
#pragma once

#include "orrery/core/ModelObject.h"

namespace kst::core {

class QueuedMatrixActionHolder {
public:
    /// The target of action, which the holder may no longer hold queued, went.
    virtual void queuedActionTargetWent(const orrery::core::ModelObject& action) = 0;

    /// Tells the owner of action, when it shows this face, that the action's target went.
    static void tellOwnerOf(const orrery::core::ModelObject& action)
    {
        if (auto* holder = dynamic_cast<QueuedMatrixActionHolder*>(action.getOwner())) {
            holder->queuedActionTargetWent(action);
        }
    }

protected:
    ~QueuedMatrixActionHolder() = default;
};

} // namespace kst::core
