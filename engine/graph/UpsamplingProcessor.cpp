/*
 * Doubles the sample rate of an audio block by writing each input frame twice. The constructor
 * sizes the output from the layout, chooseProcessFunc picks the member function for the output's
 * channel count, and each of those calls the one template with the count fixed at compile time. A
 * constant input takes a short path that writes one vector instead of a block.
 */
#include "engine/graph/UpsamplingProcessor.h"

#include "engine/graph/Context.h"
#include "engine/graph/PortTypeCode.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

// The text names the site as reports have always named it.
constexpr const char* UPSAMPLING_PROCESSOR_SOURCE = "engine/core/src/main/cpp/processor/UpsamplingProcessor";

// A layout without outports gives 0 channels, which chooseProcessFunc does not accept.
std::uint32_t outputChannels(const ProcessorPortLayout& layout)
{
    return layout.outportCodes.empty() ? 0 : channelCountOfCode(layout.outportCodes[0]);
}

} // namespace

UpsamplingProcessor::UpsamplingProcessor(const ProcessorPortLayout& layout)
    : AudioStageProcessor(getBlockFrames(layout.oversamplingShift), outputChannels(layout))
{
}

ProcessableAndProcessFunc UpsamplingProcessor::chooseProcessFunc(ProcessableOptions*)
{
    const AudioBuffer* output = mOutput.getBuffer();
    // A missing buffer counts as 0 channels and so ends in the default case with the unsupported
    // counts.
    switch (output != nullptr ? output->getChannelCount() : 0) {
    case 1:
        return ProcessableAndProcessFunc::of(this, &UpsamplingProcessor::processMono);
    case 2:
        return ProcessableAndProcessFunc::of(this, &UpsamplingProcessor::processStereo);
    case 4:
        return ProcessableAndProcessFunc::of(this, &UpsamplingProcessor::processFourChannels);
    case 8:
        return ProcessableAndProcessFunc::of(this, &UpsamplingProcessor::processEightChannels);
    default:
        base::core::reportAbort("Unreachable", UPSAMPLING_PROCESSOR_SOURCE, __LINE__);
    }
}

void UpsamplingProcessor::processMono(const Context* context)
{
    process<1>(context);
}

void UpsamplingProcessor::processStereo(const Context* context)
{
    process<2>(context);
}

void UpsamplingProcessor::processFourChannels(const Context* context)
{
    process<4>(context);
}

void UpsamplingProcessor::processEightChannels(const Context* context)
{
    process<8>(context);
}

template <std::uint32_t CHANNELS>
void UpsamplingProcessor::process(const Context* context)
{
    const AudioBuffer* input = mInput.getBuffer();
    AudioBuffer* output = mOutput.getBuffer();
    // Without an input buffer the output keeps its former samples and stride.
    if (input == nullptr) {
        return;
    }
    const float* source = input->getSamples();
    float* target = output->getSamples();
    if (input->isConstant()) {
        // One frame, repeated across the first vector as every constant buffer stores it.
        float frame[CHANNELS];
        std::memcpy(frame, source, sizeof(frame));
        // A stereo frame L R fills the vector as L R L R and so on, because k % 2 picks the
        // channel.
        for (std::uint32_t k = 0; k < AudioBuffer::VECTOR_FLOATS; ++k) {
            target[k] = frame[k % CHANNELS];
        }
        output->setStride(0);
        return;
    }
    output->setStride(static_cast<std::int32_t>(CHANNELS));
    // The lower rate has half the frames; an odd count leaves the last output frame as it was.
    const std::size_t frames =
        std::min<std::size_t>(context->blockFrames >> 1, static_cast<std::size_t>(output->getCapacity()) >> 1);
    // At 512 output frames i runs from 0 to 255. In stereo, input frame 3 is read from floats 6
    // and 7 and written to floats 12 and 13 and again to 14 and 15.
    for (std::size_t i = 0; i < frames; ++i) {
        float frame[CHANNELS];
        std::memcpy(frame, source + i * CHANNELS, sizeof(frame));
        std::memcpy(target + 2 * i * CHANNELS, frame, sizeof(frame));
        std::memcpy(target + (2 * i + 1) * CHANNELS, frame, sizeof(frame));
    }
}

} // namespace engine
