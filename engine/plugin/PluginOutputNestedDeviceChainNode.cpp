/*
 * Keeps the pair of plug-in output channels that feeds one nested chain. The factory takes the
 * first pair from the document object, and messages replace it later. The container reads the pair
 * for each block and passes over a chain whose pair is out of range, so disabling a chain also has
 * to empty what it still holds.
 */
#include "engine/plugin/PluginOutputNestedDeviceChainNode.h"

#include "engine/devices/DeviceChain.h"
#include "engine/model/core/PluginOutputNestedDeviceChain.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"

namespace kst::core {

PluginOutputNestedDeviceChainNode::PluginOutputNestedDeviceChainNode(EngineObjectInterface* object,
                                                                     const NestedDeviceChainNodeParts& parts,
                                                                     EngineObjectInterface* deviceChain,
                                                                     const DeviceChainNodeParts& chainParts,
                                                                     std::int32_t firstOutput,
                                                                     std::int32_t secondOutput)
    : NestedDeviceChainNode(object, parts, deviceChain, chainParts),
      mFirstOutput(firstOutput),
      mSecondOutput(secondOutput)
{
}

void PluginOutputNestedDeviceChainNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // A record for more than two channels carries no values: the pair stays.
    if (messageId == PluginOutputNestedDeviceChain::OUTPUT_INDICES_MESSAGE && arguments != nullptr &&
        arguments->getCount() >= 2 && arguments->getTag(0) == engine::Arguments::INT32 &&
        arguments->getTag(1) == engine::Arguments::INT32) {
        // Both values are stored before the test, and the first alone decides on silencing: -1 and
        // 3 empties the chain.
        mFirstOutput = arguments->getInt32(0);
        mSecondOutput = arguments->getInt32(1);
        if (mFirstOutput == NO_OUTPUT) {
            silence();
        }
    }
    NestedDeviceChainNode::handleMessage(messageId, arguments);
}

// Once the pair is disabled the container no longer writes the input buffer, so the last feed
// would stay in it unless it is zeroed here.
void PluginOutputNestedDeviceChainNode::silence() noexcept
{
    if (engine::AudioBuffer* input = getExtraAudioOutport().getBuffer()) {
        input->setConstant(0.0F);
    }
    getDeviceChainNode().clearAllBuffers();
    if (EngineObjectNode* meter = getDeviceChainNode().getInputMeterNode()) {
        if (ComponentNode* component = meter->asComponentNode()) {
            component->clearAllBuffers();
        }
    }
}

EngineObjectNode* newPluginOutputNestedDeviceChainNode(EngineObject& object)
{
    auto* nested = dynamic_cast<PluginOutputNestedDeviceChain*>(&object);
    auto* chain = nested != nullptr ? dynamic_cast<DeviceChain*>(nested->getDeviceChain()) : nullptr;
    // A device chain that already has a node is refused, since its node is about to be built
    // inside the new one.
    if (chain == nullptr || chain->getNode() != nullptr) {
        return nullptr;
    }
    const std::vector<std::int32_t>& indices = nested->getOutputIndices();
    // One index serves both sides: {4} gives 4 and 4, {2, 3} gives 2 and 3, {0, 1, 2} gives -1
    // twice.
    const bool taken = !indices.empty() && indices.size() <= 2;
    const std::int32_t first = taken ? indices.front() : PluginOutputNestedDeviceChainNode::NO_OUTPUT;
    const std::int32_t second = taken ? indices.back() : PluginOutputNestedDeviceChainNode::NO_OUTPUT;
    auto* node = new PluginOutputNestedDeviceChainNode(&object, nested->takeNodeParts(), chain,
                                                       chain->takeNodeParts(), first, second);
    chain->adoptEmbeddedNode(&node->getDeviceChainNode());
    return node;
}

} // namespace kst::core
