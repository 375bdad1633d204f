#include "engine/devices/DeviceChainMixerModule.h"

#include "engine/devices/DeviceChainMixerModuleNode.h"

namespace kst::core {

EngineObjectNode* DeviceChainMixerModule::instantiateNode()
{
    auto* node = new DeviceChainMixerModuleNode(*this);
    mNodePreFader = getPreFaderAudioOutputSource();
    mNodePostFader = getPostFaderAudioOutputSource();
    mNodePostFaderDelayed = getPostFaderAudioOutputSourceWithCompensationDelay();
    node->adoptSourceNodes(dynamic_cast<EngineObject*>(mNodePreFader.get()),
                           dynamic_cast<EngineObject*>(mNodePostFader.get()),
                           dynamic_cast<EngineObject*>(mNodePostFaderDelayed.get()));
    return node;
}

} // namespace kst::core
