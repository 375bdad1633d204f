#include "engine/transport/Metronome.h"

#include "engine/transport/MetronomeProcessor.h"
#include "engine/transport/TransportNodes.h"

#include "engine/routing/AudioSourceNodes.h"

#include "engine/model/core/SendAudioSource.h"

#include "engine/graph/ProcessorCreatorSingleton.h"

#include <memory>

namespace kst::core {

namespace {

/// The click is stereo: the same value on both channels.
constexpr std::int32_t STEREO_AUDIO_CODE = 1;

} // namespace

EngineObjectNode* Metronome::instantiateNode()
{
    std::unique_ptr<MetronomeNode> node(new MetronomeNode(this));
    engine::ProcessorPortLayout layout;
    layout.outportCodes = {STEREO_AUDIO_CODE};
    auto* processor = static_cast<MetronomeProcessor*>(
        engine::ProcessorCreatorSingleton<MetronomeProcessor>::instance().create(layout));
    processor->setValues(getMetronomeEnabled(), getPlayTicks(), getLevel(), getTimeAlignmentDelay());
    node->setProcessor(processor);
    // Only a send audio source's node can carry the clicks; the node of any other source would be made and held by
    // nobody.
    if (auto* output = dynamic_cast<SendAudioSource*>(getOutput())) {
        node->setOutputNode(dynamic_cast<SendAudioSourceNode*>(EngineObject::nodeOf(output)));
    }
    return node.release();
}

} // namespace kst::core
