#include "engine/devices/DeviceNode.h"

#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Arguments.h"

namespace kst::core {

namespace {

/// The held nodes of parts, the contents' last.
template <typename Parts, typename Visit>
void forEachHeldNode(Parts& parts, Visit visit)
{
    for (EngineObjectNode* node : {parts.enabled, parts.outputMeter, parts.outputSource, parts.noteOutputSource,
                                   parts.modulatorGrid, parts.sharedMemoryHelper, parts.contents}) {
        if (node != nullptr) {
            visit(node);
        }
    }
}

} // namespace

DeviceNode::DeviceNode(EngineObjectInterface* object, const DeviceNodeParts& parts)
    : ComponentNode(object), mParts(parts)
{
    forEachHeldNode(mParts, [this](EngineObjectNode* node) { node->setOwner(this); });
}

DeviceNode::~DeviceNode()
{
    forEachHeldNode(mParts, [](EngineObjectNode* node) { deleteHeldNode(node); });
}

void DeviceNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case CONTENTS_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::ENGINE_OBJECT)) {
            mParts.contents = static_cast<EngineObjectNode*>(arguments->getEngineObject(0));
            if (mParts.contents != nullptr) {
                mParts.contents->setOwner(this);
            }
        }
        break;
    case CONTENTS_DELAY_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            mParts.contentsDelay = arguments->getInt32(0);
        }
        break;
    case EFFECTIVE_ACTIVE_MESSAGE:
    case HAS_AUDIO_OUTPUT_MESSAGE:
    case HAS_NOTE_OUTPUT_MESSAGE:
    case ENGINE_READY_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            const bool value = arguments->getBool(0);
            bool* const flags[] = {&mParts.effectiveActive, &mParts.hasAudioOutput, &mParts.hasNoteOutput,
                                   &mParts.engineReady};
            *flags[messageId - EFFECTIVE_ACTIVE_MESSAGE] = value;
        }
        break;
    default:
        ComponentNode::handleMessage(messageId, arguments);
        break;
    }
}

} // namespace kst::core
