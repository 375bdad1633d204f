#include "engine/devices/NestedDeviceChainNode.h"

#include "engine/graph/Arguments.h"

namespace kst::core {

namespace {

NestedDeviceChainNodeParts settingsOf(NestedDeviceChainNodeParts parts) noexcept
{
    parts.mixer = nullptr;
    parts.inputSummationPoint = nullptr;
    return parts;
}

} // namespace

NestedDeviceChainNode::NestedDeviceChainNode(EngineObjectInterface* object, const NestedDeviceChainNodeParts& parts,
                                             EngineObjectInterface* deviceChain,
                                             const DeviceChainNodeParts& chainParts)
    : ComponentNode(object), mDeviceChainNode(deviceChain, chainParts), mMixerNode(parts.mixer),
      mInputSummationPointNode(parts.inputSummationPoint), mSettings(settingsOf(parts))
{
    for (EngineObjectNode* held : {static_cast<EngineObjectNode*>(&mDeviceChainNode), mMixerNode,
                                   mInputSummationPointNode}) {
        if (held != nullptr) {
            held->setOwner(this);
        }
    }
}

NestedDeviceChainNode::~NestedDeviceChainNode()
{
    deleteHeldNode(mMixerNode);
    deleteHeldNode(mInputSummationPointNode);
}

void NestedDeviceChainNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case NestedDeviceChain::IS_FOR_DRUMS_MESSAGE: mSettings.isForDrums = arguments->getBool(0); break;
    case NestedDeviceChain::IS_FOR_EFFECT_MESSAGE: mSettings.isForEffect = arguments->getBool(0); break;
    case NestedDeviceChain::HAS_DEDICATED_NOTE_INPUT_MESSAGE:
        mSettings.hasDedicatedNoteInput = arguments->getBool(0);
        break;
    case NestedDeviceChain::PLAY_NOTE_MESSAGE: mSettings.playNote = arguments->getInt32(0); break;
    case NestedDeviceChain::ACTIVE_MESSAGE: mSettings.active = arguments->getBool(0); break;
    case NestedDeviceChain::COMPENSATION_LATENCY_MESSAGE:
        mSettings.compensationLatencyInSamples = arguments->getInt32(0);
        break;
    case NestedDeviceChain::FILTER_NOTE_CHANNEL_MESSAGE: mSettings.filterNoteChannel = arguments->getInt32(0); break;
    case NestedDeviceChain::OVERRIDE_NOTE_CHANNEL_MESSAGE:
        mSettings.overrideNoteChannel = arguments->getInt32(0);
        break;
    case NestedDeviceChain::HAS_DEPENDENCIES_MESSAGE: mSettings.hasDependencies = arguments->getBool(0); break;
    default: ComponentNode::handleMessage(messageId, arguments); break;
    }
}

void NestedDeviceChainNode::initialize()
{
    ComponentNode::initialize();
    mDeviceChainNode.initialize();
}

} // namespace kst::core
