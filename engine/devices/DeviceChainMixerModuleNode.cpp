/*
 * Extends a mixer strip with three source nodes embedded as members and an OR of two mute streams.
 * Construction feeds the two post-fader sources from the strip's own outports, while the pre-fader
 * source gets its outport in onInputConnected. The module calls adoptSourceNodes right after
 * construction, so that its sources take the embedded nodes as theirs. refresh points both OR
 * inputs at the strip's own mute, and a later message 3 swaps the second one through
 * bindTrackMute.
 */
#include "engine/devices/DeviceChainMixerModuleNode.h"

#include "engine/devices/DeviceChainMixerModule.h"

#include "engine/model/core/NodeMessage.h"
#include "engine/model/core/SelectableAudioSource.h"

#include "engine/node/NodeMessageArguments.h"
#include "engine/node/SendMuteSourceHolder.h"

#include "engine/processors/BoolProcessors.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Outport.h"
#include "engine/graph/PortTypeCode.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace kst::core {

namespace {

SelectableAudioSource* sourceOf(orrery::core::ModelObject* object) noexcept
{
    return dynamic_cast<SelectableAudioSource*>(object);
}

/// Stereo for a missing source.
std::uint32_t channelsOf(const SelectableAudioSource* source) noexcept
{
    return source != nullptr ? AudioSourceNode::channelCountOfBusType(integerOf(source->getAudioBusType())) : 2;
}

std::int32_t recordingDelayOf(const SelectableAudioSource* source) noexcept
{
    return source != nullptr ? source->getAbsoluteDelayForRecordingCompensation() : 0;
}

const engine::AudioOutport* audioOutportOf(const engine::Outport* outport) noexcept
{
    // The cast is unchecked, so callers must pass an audio outport or null, which stays null.
    return static_cast<const engine::AudioOutport*>(outport);
}

engine::BoolOrProcessor* newMuteOr()
{
    const std::int32_t stream = engine::BOOL_EVENT_PORT_CODE;
    return static_cast<engine::BoolOrProcessor*>(engine::ProcessorCreatorSingleton<engine::BoolOrProcessor>::instance().create(
        {0, {stream, stream}, {stream}}));
}

const engine::Outport* outportZeroOf(engine::Processable* part)
{
    return part != nullptr ? part->getOutport(0) : nullptr;
}

void connectOrDisconnect(engine::Processor& processor, std::uint32_t index, const engine::Outport* outport)
{
    // Null has to disconnect explicitly, or the input would go on reading the outport it had
    // before.
    outport != nullptr ? processor.connectInport(index, outport) : processor.disconnectInport(index);
}

} // namespace

DeviceChainMixerModuleNode::DeviceChainMixerModuleNode(DeviceChainMixerModule& module)
    : MixerModuleNode(module), mMuteSource(newMuteOr()), mPreFaderSource(sourceOf(module.getPreFaderAudioOutputSource()),
                                               channelsOf(sourceOf(module.getPreFaderAudioOutputSource())),
                                               recordingDelayOf(sourceOf(module.getPreFaderAudioOutputSource()))),
      mPostFaderSource(sourceOf(module.getPostFaderAudioOutputSource()),
                       channelsOf(sourceOf(module.getPostFaderAudioOutputSource())),
                       recordingDelayOf(sourceOf(module.getPostFaderAudioOutputSource()))),
      mDelayedPostFaderSource(sourceOf(module.getPostFaderAudioOutputSourceWithCompensationDelay()),
                              channelsOf(sourceOf(module.getPostFaderAudioOutputSourceWithCompensationDelay())),
                              recordingDelayOf(sourceOf(module.getPostFaderAudioOutputSourceWithCompensationDelay())))
{
    // Both outports belong to the base strip, which is constructed before this body runs. The
    // pre-fader source has none to take yet, as its signal comes from outside the strip.
    mPostFaderSource.setAudioOutport(audioOutportOf(getOutport(UNDELAYED_OUTPORT)));
    mDelayedPostFaderSource.setAudioOutport(audioOutportOf(getOutport(DELAYED_OUTPORT)));
    for (SelectableAudioSourceNode* source : {&mPreFaderSource, &mPostFaderSource, &mDelayedPostFaderSource}) {
        source->setOwner(this);
    }
    setAuxiliaryProcessor(std::unique_ptr<engine::Processable>(mMuteSource));
}

void DeviceChainMixerModuleNode::refresh()
{
    MixerModuleNode::refresh();
    // Null means no track. A refresh therefore also undoes an earlier binding, and message 3 has
    // to come after it to have effect.
    bindTrackMute(nullptr);
    mMuteSource->setOwner(this);
}

void DeviceChainMixerModuleNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != TRACK_MUTE_MESSAGE) {
        MixerModuleNode::handleMessage(messageId, arguments);
        return;
    }
    // Without an engine object as first argument the message changes nothing. A null object is a
    // valid value, which the module sends when the strip leaves its track.
    if (hasFirstArgument(arguments, engine::Arguments::ENGINE_OBJECT)) {
        bindTrackMute(static_cast<EngineObjectNode*>(arguments->getEngineObject(0)));
    }
}

engine::Processable* DeviceChainMixerModuleNode::getSendMuteSource()
{
    return mMuteSource;
}

void DeviceChainMixerModuleNode::bindTrackMute(EngineObjectNode* track)
{
    const engine::Outport* own = outportZeroOf(getMuteNode());
    // The cast gives null both for a null track and for a node that offers no mute source, so the
    // two cases share the fallback below.
    auto* holder = dynamic_cast<SendMuteSourceHolder*>(track);
    const engine::Outport* trackMute = holder != nullptr ? outportZeroOf(holder->getSendMuteSource()) : nullptr;
    connectOrDisconnect(*mMuteSource, 0, own);
    // Repeating the own mute keeps the OR neutral: own off gives off or off, which is off. With a
    // track bound, own off and track on give on.
    connectOrDisconnect(*mMuteSource, 1, trackMute != nullptr ? trackMute : own);
    mMuteSource->refreshProcessFunc();
}

void DeviceChainMixerModuleNode::adoptSourceNodes(EngineObject* preFader, EngineObject* postFader,
                                                  EngineObject* delayedPostFader)
{
    const std::pair<EngineObject*, SelectableAudioSourceNode*> sources[] = {
        {preFader, &mPreFaderSource}, {postFader, &mPostFaderSource}, {delayedPostFader, &mDelayedPostFaderSource}};
    for (const auto& [source, node] : sources) {
        // The node must have been built for this very source, and the source must not have a node
        // yet. An object set as two of the sources is thus adopted once, for the first of them.
        if (source != nullptr && source->getNode() == nullptr && node->getObject() == source) {
            source->adoptEmbeddedNode(node);
        }
    }
}

void DeviceChainMixerModuleNode::onInputConnected()
{
    mPreFaderSource.setAudioOutport(audioOutportOf(getPreFaderSource()));
}

} // namespace kst::core
