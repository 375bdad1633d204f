// engine/model/core/RecordIntoSlotQueuedMatrixAction.h — a queued launcher action that names its slot weakly. The holder's node took the
// action with the slot's node: when the slot goes, the holder hears of it and its node drops the action.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/RecordIntoSlotQueuedMatrixActionBase.h"

namespace kst::core {

class RecordIntoSlotQueuedMatrixAction : public RecordIntoSlotQueuedMatrixActionBase {
public:
    using RecordIntoSlotQueuedMatrixActionBase::RecordIntoSlotQueuedMatrixActionBase;

protected:
    /// The slot went: the holder hears of it (QueuedMatrixActionHolder).
    void weakLinkEmptied(orrery::core::Relationship& relationship) override;
};

} // namespace kst::core
