/*
 * Passes one flag along two independent routes, after storing it: a direct call to the owner, then
 * a message to the helper's own node.
 */
#include "engine/model/core/EngineAnalysisHelper.h"

#include "engine/graph/Arguments.h"

namespace kst::core {

void EngineAnalysisHelper::setShouldBeUpdatedByEngine(bool value)
{
    EngineAnalysisHelperBase::setShouldBeUpdatedByEngine(value);
    if (mOwnerMessageId != NO_OWNER_MESSAGE) {
        if (auto* owner = dynamic_cast<EngineObject*>(getOwner())) {
            engine::Arguments flag;
            flag.addBool(value);
            owner->handleNodeMessage(static_cast<std::uint32_t>(mOwnerMessageId), &flag);
        }
    }
    if (getNode() != nullptr) {
        // On the heap, as the message outlives this call, unlike the owner's, which is read during
        // it.
        auto* flag = new engine::Arguments;
        flag->addBool(value);
        sendMessageToNode(getNode(), UPDATE_FLAG_MESSAGE, flag);
    }
}

} // namespace kst::core
