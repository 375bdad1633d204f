#include "engine/routing/AudioDestinationNode.h"

#include "engine/graph/Context.h"

#include "base/core/Assert.h"

#include <algorithm>

namespace kst::core {

namespace {

std::uint32_t checkedChannelCount(std::uint32_t channelCount)
{
    BASE_ASSERT(channelCount == 1 || channelCount == 2, "An audio destination is mono or stereo");
    return channelCount == 1 ? 1 : 2;
}

} // namespace

AudioDestinationNode::AudioDestinationNode(EngineObjectInterface* object, std::uint32_t channelCount)
    : ComponentNode(object),
      mOutport(CAPACITY_FRAMES, checkedChannelCount(channelCount)),
      mAdapted(engine::AudioBuffer::allocate(CAPACITY_FRAMES, getOutputChannelCount()))
{
    mSources.reserve(RESERVED_SOURCES);
}

AudioDestinationNode::~AudioDestinationNode() = default;

bool AudioDestinationNode::insertSource(std::size_t index, const engine::AudioOutport* source)
{
    const bool valid = source != nullptr && index <= mSources.size();
    BASE_ASSERT(valid, "An audio source inserted past the end of the list, or none");
    if (valid) {
        mSources.insert(mSources.begin() + static_cast<std::ptrdiff_t>(index), source);
    }
    return valid;
}

bool AudioDestinationNode::removeSource(std::size_t index)
{
    const bool valid = index < mSources.size();
    BASE_ASSERT(valid, "An audio source removed past the end of the list");
    if (valid) {
        mSources.erase(mSources.begin() + static_cast<std::ptrdiff_t>(index));
    }
    return valid;
}

std::uint32_t AudioDestinationNode::getOutputChannelCount() const noexcept
{
    return static_cast<std::uint32_t>(mOutport.getBuffer()->getChannelCount());
}

engine::Outport* AudioDestinationNode::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutport : ComponentNode::getOutport(index);
}

void AudioDestinationNode::stop()
{
    ComponentNode::stop();
    mOutport.getBuffer()->setConstant(0.0f);
}

void AudioDestinationNode::processf(const engine::Context* context)
{
    engine::AudioBuffer& out = *mOutport.getBuffer();
    const std::uint32_t frames = std::min(context->blockFrames, CAPACITY_FRAMES);
    bool first = true;
    for (const engine::AudioOutport* source : mSources) {
        const auto* buffer = static_cast<const engine::AudioBuffer*>(source->findBuffer());
        if (buffer == nullptr) {
            continue;
        }
        const bool sameCount = buffer->getChannelCount() == out.getChannelCount();
        if (first) {
            adaptChannels(out, *buffer, frames);
        } else if (sameCount) {
            out.add(*buffer, frames);
        } else {
            adaptChannels(*mAdapted, *buffer, frames);
            out.add(*mAdapted, frames);
        }
        first = false;
    }
    if (first) {
        out.setConstant(0.0f);
    }
}

} // namespace kst::core
