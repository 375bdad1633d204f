/*
 * Sums the started audio sources of a destination bus into one output buffer per block, then runs
 * the bus's meter on the result. The base class keeps the source list and the meter; processf
 * walks that list directly, so the list must not change while a block runs. Both buffers are
 * allocated at construction, and the played flag fixed there decides whether processf writes the
 * output at all.
 */
#include "engine/routing/AudioDestinationNode.h"

#include "engine/model/core/AudioDestination.h"

#include "engine/graph/Context.h"
#include "engine/node/EngineObjectInterface.h"


#include <algorithm>

namespace kst::core {

namespace {

bool isPlayedCount(std::uint32_t channelCount) noexcept
{
    return channelCount == 1 || channelCount == 2;
}

std::uint32_t reportedChannelCount(std::uint32_t channelCount, EngineObjectInterface* object)
{
    if (!isPlayedCount(channelCount)) {
        reportBusTypeNotPlayed(PlayedBusKind::DESTINATION, object);
    }
    return channelCount;
}

} // namespace

// Members initialise in declaration order, so mPlayed is settled before the two buffers read it. A
// count of 6, for example, is reported and kept in mChannelCount, while both buffers get 2
// channels and getOutputChannelCount answers 0.
AudioDestinationNode::AudioDestinationNode(EngineObjectInterface* object, std::uint32_t channelCount)
    : DestinationIoBusNode(object),
      mChannelCount(reportedChannelCount(channelCount, object)),
      mPlayed(isPlayedCount(channelCount)),
      // A destination that is not played keeps a stereo zero, so that a reader finds a buffer.
      mOutport(CAPACITY_FRAMES, mPlayed ? channelCount : 2),
      mAdapted(engine::AudioBuffer::allocate(CAPACITY_FRAMES, mPlayed ? channelCount : 2))
{
}

AudioDestinationNode::~AudioDestinationNode() = default;

engine::Outport* AudioDestinationNode::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutport : DestinationIoBusNode::getOutport(index);
}

void AudioDestinationNode::refresh()
{
    DestinationIoBusNode::refresh();
    auto* destination = getObject() != nullptr ? dynamic_cast<AudioDestination*>(&getObject()->getModelObject())
                                               : nullptr;
    refreshMeter(destination != nullptr ? destination->getVuMeter() : nullptr, &mOutport);
}

void AudioDestinationNode::stop()
{
    DestinationIoBusNode::stop();
    mOutport.getBuffer()->setConstant(0.0f);
}

engine::ProcessableAndProcessFunc AudioDestinationNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &AudioDestinationNode::processf);
}

void AudioDestinationNode::processf(const engine::Context* context)
{
    engine::AudioBuffer& out = *mOutport.getBuffer();
    // Leaves before the meter as well, so the output keeps its constant zero.
    if (!mPlayed) {
        return;
    }
    const std::uint32_t frames = std::min(context->blockFrames, CAPACITY_FRAMES);
    bool first = true;
    for (std::size_t i = 0; i < getSourceCount(); ++i) {
        SourceIoBusNode* node = getSource(i);
        AudioSourceNode* source = node != nullptr ? node->asAudioSource() : nullptr;
        // A source of a bus type the engine does not play has no channels to take.
        if (source == nullptr || !source->isStarted() || source->getChannelCount() == 0) {
            continue;
        }
        const engine::AudioBuffer* buffer = source->getAudioBuffer();
        // A source of no channels has nothing to read; one of more than the frames it holds is not read past.
        if (buffer == nullptr || buffer->getChannelCount() < 1 ||
            (!buffer->isConstant() && static_cast<std::uint32_t>(buffer->getCapacity()) < frames)) {
            continue;
        }
        // The first usable source overwrites the previous block's sum, so the output needs no
        // clearing beforehand. Skipped sources leave the flag set, and the next usable one
        // overwrites instead.
        if (first) {
            adaptChannels(out, *buffer, frames);
        } else if (buffer->getChannelCount() == out.getChannelCount()) {
            out.add(*buffer, frames);
        } else {
            // Adapting straight into the output would overwrite the sum so far, hence the second
            // buffer.
            adaptChannels(*mAdapted, *buffer, frames);
            out.add(*mAdapted, frames);
        }
        first = false;
    }
    // Without this, the last sum would sound again once no source contributes.
    if (first) {
        out.setConstant(0.0f);
    }
    runMeter(context);
}

} // namespace kst::core
