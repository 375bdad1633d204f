// engine/model/core/QueuedMatrixAction.h — a launcher action queued on its holder (a track), and what the action
// asks of that holder. A launch names its clip and a recording its slot weakly; the holder's node took the action
// with that object's node, which goes with the object while the action, naming nothing now, stays queued. The
// holder hears of it and lets its node drop the action.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/QueuedMatrixActionBase.h"

namespace kst::core {

/// The face of the record that holds queued actions, which each action finds as its owner.
class QueuedMatrixActionHolder {
public:
    /// The clip or slot that action names went.
    virtual void queuedActionTargetWent(const orrery::core::ModelObject& action) = 0;

protected:
    ~QueuedMatrixActionHolder() = default;
};

class QueuedMatrixAction : public QueuedMatrixActionBase {
public:
    using QueuedMatrixActionBase::QueuedMatrixActionBase;

protected:
    /// The action's clip or slot went: its owner hears of it when it is a QueuedMatrixActionHolder.
    void weakLinkEmptied(orrery::core::Relationship& relationship) override;
};

} // namespace kst::core
