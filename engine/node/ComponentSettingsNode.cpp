#include "engine/node/ComponentSettingsNode.h"

#include "engine/node/NodeMessageArguments.h"

namespace kst::core {

void ComponentSettingsNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId == POLYPHONY_MESSAGE && hasFirstArgument(arguments, engine::Arguments::BOOL)) {
        mEffectivelyPolyphonic = arguments->getBool(0);
    }
}

} // namespace kst::core
