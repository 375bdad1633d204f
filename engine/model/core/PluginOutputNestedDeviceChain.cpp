/*
 * Stores a chain's output indices and then passes them to its node as one message.
 */
#include "engine/model/core/PluginOutputNestedDeviceChain.h"

#include "engine/graph/Arguments.h"

namespace kst::core {

void PluginOutputNestedDeviceChain::setOutputIndices(const std::vector<std::int32_t>& value)
{
    PluginOutputNestedDeviceChainBase::setOutputIndices(value);
    auto* arguments = new engine::Arguments;
    if (value.empty()) {
        arguments->addInt32(NO_OUTPUT);
        arguments->addInt32(NO_OUTPUT);
    } else if (value.size() <= 2) {
        // With one index, front and back are the same element: {3} sends (3, 3), while {2, 5}
        // sends (2, 5).
        arguments->addInt32(value.front());
        arguments->addInt32(value.back());
    }
    sendMessageToNode(getNode(), OUTPUT_INDICES_MESSAGE, arguments);
}

} // namespace kst::core
