#include "engine/devices/ChainSelectorNodes.h"

#include "engine/node/NodeManager.h"
#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Arguments.h"

#include <algorithm>

namespace kst::core {

namespace {

ChainSelectorNodeParts settingsOf(ChainSelectorNodeParts parts) noexcept
{
    parts.indexedValueAtom = nullptr;
    return parts;
}

} // namespace

ChainSelectorNode::ChainSelectorNode(EngineObjectInterface* object, const ChainSelectorNodeParts& parts)
    : MultiNestedDeviceChainContainerNode(object), mIndexedValueAtomNode(parts.indexedValueAtom),
      mSettings(settingsOf(parts))
{
    if (mIndexedValueAtomNode != nullptr) {
        mIndexedValueAtomNode->setOwner(this);
    }
}

ChainSelectorNode::~ChainSelectorNode()
{
    deleteHeldNode(mIndexedValueAtomNode);
}

void ChainSelectorNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case ChainSelector::MODE_MESSAGE:
    case ChainSelector::REQUEST_EFFECTIVE_INDEX_MESSAGE:
    case ChainSelector::CHANNEL_MESSAGE:
    case ChainSelector::CC_MESSAGE:
    case ChainSelector::BASE_KEY_MESSAGE: {
        if (!hasFirstArgument(arguments, engine::Arguments::INT32)) {
            return;
        }
        const std::int32_t value = arguments->getInt32(0);
        switch (messageId) {
        case ChainSelector::MODE_MESSAGE:
            mSettings.mode = value;
            break;
        case ChainSelector::REQUEST_EFFECTIVE_INDEX_MESSAGE:
            requestEffectiveIndex(value);
            break;
        case ChainSelector::CHANNEL_MESSAGE:
            mSettings.channel = value;
            break;
        case ChainSelector::CC_MESSAGE:
            mSettings.cc = value;
            break;
        default:
            mSettings.baseKey = value;
        }
        return;
    }
    case ChainSelector::ALL_CHANNELS_MESSAGE:
    case ChainSelector::MIDI_LEARN_MESSAGE:
    case ChainSelector::MANUAL_OVERRIDE_MESSAGE: {
        if (!hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            return;
        }
        const bool value = arguments->getBool(0);
        bool& setting = messageId == ChainSelector::ALL_CHANNELS_MESSAGE ? mSettings.allChannels
                        : messageId == ChainSelector::MIDI_LEARN_MESSAGE  ? mSettings.midiLearn
                                                                          : mSettings.manualOverride;
        setting = value;
        return;
    }
    default:
        MultiNestedDeviceChainContainerNode::handleMessage(messageId, arguments);
    }
}

void ChainSelectorNode::requestEffectiveIndex(std::int32_t requested)
{
    const auto chains = static_cast<std::int64_t>(getListZero().size());
    const auto index =
        chains == 0 ? -1 : static_cast<std::int32_t>(std::clamp<std::int64_t>(requested, 0, chains - 1));
    if (index == mSettings.effectiveIndex) {
        return;
    }
    mSettings.effectiveIndex = index;
    if (engine::Arguments* arguments = engine::Arguments::tryCreate()) {
        arguments->addInt32(index);
        NodeManager::sendMessageToComponent(getObject(), ChainSelector::EFFECTIVE_INDEX_MESSAGE, arguments);
    }
}

} // namespace kst::core
