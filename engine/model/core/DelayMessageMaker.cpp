/*
 * Sends a delay in frames as a message the node makes itself or, for other nodes and for delays
 * above MAX_DELAY, as a plain int32.
 */
#include "engine/model/core/DelayMessageMaker.h"

#include "engine/model/core/EngineObject.h"

#include "engine/graph/Arguments.h"

namespace kst::core {

void sendDelayMessage(EngineObjectNode* node, std::uint32_t messageId, std::int32_t frames)
{
    if (node == nullptr) {
        return;
    }
    const auto* maker = dynamic_cast<const DelayMessageMaker*>(node);
    if (maker != nullptr && frames <= DelayMessageMaker::MAX_DELAY) {
        // A delay of exactly MAX_DELAY still takes this path; release() gives up the message's
        // ownership.
        EngineObject::sendMessageToNode(node, messageId, maker->makeDelayMessage(frames).release());
        return;
    }
    auto* arguments = new engine::Arguments;
    arguments->addInt32(frames);
    EngineObject::sendMessageToNode(node, messageId, arguments);
}

} // namespace kst::core
