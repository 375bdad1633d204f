// engine/model/core/LaunchClipQueuedMatrixAction.h — a queued launcher action that names its clip weakly. The holder's node took the
// action with the clip's node: when the clip goes, the holder hears of it and its node drops the action.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/LaunchClipQueuedMatrixActionBase.h"

namespace kst::core {

class LaunchClipQueuedMatrixAction : public LaunchClipQueuedMatrixActionBase {
public:
    using LaunchClipQueuedMatrixActionBase::LaunchClipQueuedMatrixActionBase;

protected:
    /// The clip went: the holder hears of it (QueuedMatrixActionHolder).
    void weakLinkEmptied(orrery::core::Relationship& relationship) override;
};

} // namespace kst::core
