/*
 * Hands the signal of an outport set by the owner to whatever reads these sources. The selectable
 * source passes the buffer on as it is and takes its recording delay from a message; the send
 * source first asks each listed mixer whether it mutes, and answers with a shared silent buffer if
 * one does. The mixer list is filled by appendMixer before the graph runs and edited afterwards
 * through the child node calls, within room reserved up front.
 */
#include "engine/routing/AudioSourceNodes.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processable.h"
#include "engine/node/NodeMessageArguments.h"
#include "engine/node/SendMuteSourceHolder.h"

#include "base/core/Assert.h"

namespace kst::core {

namespace {

engine::AudioBuffer* bufferOf(const engine::AudioOutport* outport) noexcept
{
    return outport != nullptr ? static_cast<engine::AudioBuffer*>(outport->findBuffer()) : nullptr;
}

/// Whether the holder's send mute reads true: the first event of what its source's outport 0 resolves to.
bool isMuting(SendMuteSourceHolder* holder) noexcept
{
    engine::Processable* source = holder != nullptr ? holder->getSendMuteSource() : nullptr;
    const engine::Outport* outport = source != nullptr ? source->getOutport(0) : nullptr;
    const auto* events = outport != nullptr ? static_cast<const engine::EventBufferBase*>(outport->findBuffer())
                                            : nullptr;
    // The size check guards the cast below: events of another size must not be read as BoolEvent.
    // An empty buffer counts as not muting.
    if (events == nullptr || events->getCount() == 0 || events->getElementSize() != sizeof(engine::BoolEvent)) {
        return false;
    }
    return static_cast<const engine::EventBuffer<engine::BoolEvent>*>(events)->operator[](0).value != 0;
}

} // namespace

engine::AudioBuffer* SelectableAudioSourceNode::getAudioBuffer() noexcept
{
    return bufferOf(mOutport);
}

std::uint32_t SelectableAudioSourceNode::getRecordingDelay(std::uint32_t, std::uint32_t) const
{
    return static_cast<std::uint32_t>(mRecordingDelay);
}

engine::Outport* SelectableAudioSourceNode::getOutport(std::uint32_t index)
{
    // The outport is stored const because its owner writes it; the cast only fits the signature of
    // the override.
    return index == 0 ? const_cast<engine::AudioOutport*>(mOutport) : nullptr;
}

void SelectableAudioSourceNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // A delay message whose first argument is no int32 is dropped, and the old delay stays.
    if (messageId != RECORDING_DELAY_MESSAGE) {
        AudioSourceNode::handleMessage(messageId, arguments);
    } else if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
        mRecordingDelay = arguments->getInt32(0);
    }
}

SendAudioSourceNode::SendAudioSourceNode(EngineObjectInterface* object, std::uint32_t channelCount)
    : AudioSourceNode(object, channelCount)
{
    mMixers.reserve(MIXER_CAPACITY);
}

engine::AudioBuffer* SendAudioSourceNode::getAudioBuffer() noexcept
{
    // One muting mixer is enough, so the search ends at the first. The silence is mono for a count
    // of 1 and stereo for any other count, 0 included.
    for (const Mixer& mixer : mMixers) {
        if (isMuting(mixer.holder)) {
            return engine::AudioOutport::getSilentOutport(getChannelCount() == 1 ? 1 : 2)->getBuffer();
        }
    }
    return bufferOf(mOutport);
}

void SendAudioSourceNode::appendMixer(EngineObjectNode* mixer)
{
    // The cast is made once here, so getAudioBuffer only tests a pointer per mixer. This push may
    // allocate, unlike addChildNode.
    mMixers.push_back({mixer, dynamic_cast<SendMuteSourceHolder*>(mixer)});
}

bool SendAudioSourceNode::isMixerList(std::uint32_t childList)
{
    BASE_ASSERT(childList == MIXERS_CHILD_LIST, "Unknown child type");
    return childList == MIXERS_CHILD_LIST;
}

void SendAudioSourceNode::addChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    if (!isMixerList(childList)) {
        return;
    }
    const bool valid = index <= mMixers.size();
    BASE_ASSERT(valid, "A mixer inserted past the end of the send's list");
    if (!valid) {
        return;
    }
    // Compares with the vector's real capacity, so a list that appendMixer grew past
    // MIXER_CAPACITY can still use its larger room.
    if (mMixers.size() == mMixers.capacity()) {
        // Growing would call the heap on the audio thread.
        ++mRefusedMixers;
        return;
    }
    mMixers.insert(mMixers.begin() + static_cast<std::ptrdiff_t>(index),
                   Mixer{child, dynamic_cast<SendMuteSourceHolder*>(child)});
}

void SendAudioSourceNode::removeChildNode(std::uint32_t childList, EngineObjectNode*, std::size_t index)
{
    if (!isMixerList(childList)) {
        return;
    }
    // Stricter than insertion: with 3 mixers, an insertion takes index 0 to 3, a removal 0 to 2.
    const bool valid = index < mMixers.size();
    BASE_ASSERT(valid, "A mixer removed past the end of the send's list");
    if (valid) {
        mMixers.erase(mMixers.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

void SendAudioSourceNode::clearChildNodes(std::uint32_t childList)
{
    if (isMixerList(childList)) {
        // Clearing a vector keeps its capacity, so later insertions still find the reserved room.
        mMixers.clear();
    }
}

} // namespace kst::core
