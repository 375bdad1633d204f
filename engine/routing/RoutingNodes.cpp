#include "engine/routing/RoutingNodes.h"

#include "engine/io_device/IoDevice.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/model/core/MonitoringRouter.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/node/NodeMessageArguments.h"

#include "base/core/Assert.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

#include <algorithm>
#include <string>

namespace kst::core {

namespace {

constexpr std::uint32_t STEREO = 2;

bool isBelow(std::int32_t channel, std::int32_t count) noexcept
{
    return channel >= 0 && channel < count;
}

} // namespace

bool ChannelRouting::assign(const std::uint8_t* bytes, std::size_t count)
{
    if (count > MAX_CHANNELS) {
        const std::string text = "A channel routing of " + std::to_string(count) + " channels is refused: a bus has at most " +
                                 std::to_string(MAX_CHANNELS);
        base::core::System::getErrorStream()->println(base::core::String(text.c_str()));
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        mChannels[i] = bytes[i];
    }
    mCount = static_cast<std::uint32_t>(count);
    return true;
}

EngineHardwareAudioSourceNode::EngineHardwareAudioSourceNode(EngineObjectInterface* object,
                                                             std::uint32_t channelCount)
    : ComponentNode(object), mOutport(CAPACITY_FRAMES, STEREO), mChannelCount(channelCount)
{
}

engine::Outport* EngineHardwareAudioSourceNode::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutport : ComponentNode::getOutport(index);
}

void EngineHardwareAudioSourceNode::processf(const engine::Context* context)
{
    engine::AudioBuffer& out = *mOutport.getBuffer();
    if (mChannelCount != 1 && mChannelCount != STEREO) {
        BASE_ASSERT(false, "Not implemented");
        return;
    }
    const std::int32_t inputs = mDevice != nullptr ? mDevice->getInputChannelCount() : 0;
    const std::int32_t* map = mRouting.getChannels();
    const bool first = mRouting.getCount() >= 1 && isBelow(map[0], inputs);
    const bool second = mChannelCount == STEREO && mRouting.getCount() >= 2 && isBelow(map[1], inputs);
    if ((!first && !second) || mDevice->hasAudioThreadDied()) {
        out.setConstant(0.0f);
        return;
    }
    const std::int32_t pair[STEREO] = {first ? map[0] : map[1], second ? map[1] : map[0]};
    out.setStride(STEREO);
    mDevice->readInputs(out, pair, STEREO, std::min(context->blockFrames, CAPACITY_FRAMES), context->blockOffset);
}

void EngineHardwareAudioDestinationNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != CUE_AND_PREVIEW_MESSAGE) {
        AudioDestinationNode::handleMessage(messageId, arguments);
    } else if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
        mUsedForCueAndPreview = arguments->getBool(0);
    }
}

MonitoringRouterNode::MonitoringRouterNode(EngineObjectInterface* object, bool monoPreview, bool soloAsCue)
    : ComponentNode(object),
      mDestination(nullptr, STEREO),
      mOutport(AudioDestinationNode::CAPACITY_FRAMES, STEREO),
      mMonoPreview(monoPreview),
      mSoloAsCue(soloAsCue)
{
}

MonitoringRouterNode::~MonitoringRouterNode()
{
    deleteHeldNode(mCueSend);
}

void MonitoringRouterNode::setCueSend(EngineObjectNode* send) noexcept
{
    if (send != mCueSend) {
        deleteHeldNode(mCueSend);
        mCueSend = send;
    }
}

engine::Outport* MonitoringRouterNode::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutport : ComponentNode::getOutport(index);
}

void MonitoringRouterNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != MONO_PREVIEW_MESSAGE && messageId != SOLO_AS_CUE_MESSAGE) {
        ComponentNode::handleMessage(messageId, arguments);
    } else if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
        (messageId == MONO_PREVIEW_MESSAGE ? mMonoPreview : mSoloAsCue) = arguments->getBool(0);
    }
}

void MonitoringRouterNode::processBlock(const engine::Context* context)
{
    mDestination.processf(context);
    engine::AudioBuffer& out = *mOutport.getBuffer();
    const std::uint32_t frames = std::min(context->blockFrames, AudioDestinationNode::CAPACITY_FRAMES);
    copyBuffer(out, *mDestination.getOutputBuffer(), frames);
    if (mMonoPreview) {
        foldStereoToMono(out, frames);
    }
    if (mCueSend != nullptr && !mCueSend->getProcessFunc().isNull()) {
        mCueSend->getProcessFunc()(context);
    }
}

PortObserverNode::PortObserverNode(EngineObjectInterface* object, EngineObjectNode* observedNode,
                                   std::int32_t portIndex, EngineObjectNode* helperNode) noexcept
    : ComponentNode(object), mObservedNode(hasOutport(observedNode, portIndex) ? observedNode : nullptr),
      mPortIndex(portIndex), mHelperNode(helperNode)
{
    if (mHelperNode != nullptr) {
        mHelperNode->setOwner(this);
    }
}

PortObserverNode::~PortObserverNode()
{
    deleteHeldNode(mHelperNode);
}

bool PortObserverNode::hasOutport(EngineObjectNode* node, std::int32_t index) noexcept
{
    const ComponentNode* component = node != nullptr ? node->asComponentNode() : nullptr;
    return component != nullptr && index >= 0 && static_cast<std::uint32_t>(index) < component->getNumOutports();
}

void PortObserverNode::printTree(int level) const
{
    EngineObjectNode::printTree(level);
    if (mHelperNode != nullptr) {
        mHelperNode->printTree(level + 1);
    }
}

namespace {

/// A project stored with mono preview on plays its preview folded from the first block, not from the next edit.
EngineObjectNode* monitoringRouterNode(EngineObject& object)
{
    auto& router = static_cast<MonitoringRouter&>(object);
    return new MonitoringRouterNode(&router, router.getMonoPreview(), router.getSoloAsCue());
}

} // namespace

void installRoutingNodeFactories()
{
    installNodeFactories({
        {"kestrel_core.engine_hardware_audio_source", newNodeOf<EngineHardwareAudioSourceNode>},
        {"kestrel_core.engine_hardware_audio_destination", newNodeOf<EngineHardwareAudioDestinationNode>},
        {"kestrel_core.monitoring_router", monitoringRouterNode},
        {"kestrel_core.monitoring_audio_destination", newNodeOf<MonitoringAudioDestinationNode>},
    });
}

} // namespace kst::core
