#include "engine/node/NodeManager.h"

#include "engine/graph/Arguments.h"

#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

namespace kst::core {

void NodeManager::sendToCurrent(EngineObjectNode* node, std::uint32_t messageId, engine::Arguments* arguments)
{
    if (node == nullptr) {
        delete arguments;
        return;
    }
    if (sCurrent == nullptr) {
        delete arguments;
        base::core::System::getErrorStream()->println(
            base::core::String("Node message dropped outside an action: ") +
            base::core::String::valueOf(static_cast<int>(messageId)));
        return;
    }
    sCurrent->sendMessageToNode(node, messageId, arguments);
}

} // namespace kst::core
