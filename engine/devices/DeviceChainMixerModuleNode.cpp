#include "engine/devices/DeviceChainMixerModuleNode.h"

#include "engine/devices/DeviceChainMixerModule.h"

#include "engine/model/core/NodeMessage.h"
#include "engine/model/core/SelectableAudioSource.h"

#include "engine/graph/Outport.h"

#include <cstdint>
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
    return static_cast<const engine::AudioOutport*>(outport);
}

} // namespace

DeviceChainMixerModuleNode::DeviceChainMixerModuleNode(DeviceChainMixerModule& module)
    : MixerModuleNode(module), mPreFaderSource(sourceOf(module.getPreFaderAudioOutputSource()),
                                               channelsOf(sourceOf(module.getPreFaderAudioOutputSource())),
                                               recordingDelayOf(sourceOf(module.getPreFaderAudioOutputSource()))),
      mPostFaderSource(sourceOf(module.getPostFaderAudioOutputSource()),
                       channelsOf(sourceOf(module.getPostFaderAudioOutputSource())),
                       recordingDelayOf(sourceOf(module.getPostFaderAudioOutputSource()))),
      mDelayedPostFaderSource(sourceOf(module.getPostFaderAudioOutputSourceWithCompensationDelay()),
                              channelsOf(sourceOf(module.getPostFaderAudioOutputSourceWithCompensationDelay())),
                              recordingDelayOf(sourceOf(module.getPostFaderAudioOutputSourceWithCompensationDelay())))
{
    mPostFaderSource.setAudioOutport(audioOutportOf(getOutport(UNDELAYED_OUTPORT)));
    mDelayedPostFaderSource.setAudioOutport(audioOutportOf(getOutport(DELAYED_OUTPORT)));
    for (SelectableAudioSourceNode* source : {&mPreFaderSource, &mPostFaderSource, &mDelayedPostFaderSource}) {
        source->setOwner(this);
    }
}

void DeviceChainMixerModuleNode::adoptSourceNodes(EngineObject* preFader, EngineObject* postFader,
                                                  EngineObject* delayedPostFader)
{
    const std::pair<EngineObject*, SelectableAudioSourceNode*> sources[] = {
        {preFader, &mPreFaderSource}, {postFader, &mPostFaderSource}, {delayedPostFader, &mDelayedPostFaderSource}};
    for (const auto& [source, node] : sources) {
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
