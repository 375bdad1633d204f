/*
 * Turns each block's pitch and resonance into ladder coefficients, then runs the signal through
 * filterLadder with five mix gains. The constructor makes the output and the three coefficient
 * buffers, chooseProcessFunc binds the process instantiation for the output's channel count, and
 * process does the work of each block. mState carries the filter's memory from one block to the
 * next, so the blocks of a stream must pass through the same object in order.
 */
#include "engine/processors/MultimodeFilterProcessor.h"

#include "engine/processors/PortLayoutSupport.h"

#include "engine/graph/Context.h"

#include "base/core/Assert.h"

namespace engine {

namespace {

// The text names the site as reports have always named it.
constexpr const char* MULTIMODE_FILTER_PROCESSOR_SOURCE = "engine/core/src/main/cpp/MultimodeFilterProcessor";

std::size_t strideOf(const AudioBuffer& buffer) noexcept
{
    return static_cast<std::size_t>(buffer.getStride());
}

} // namespace

MultimodeFilterProcessor::MultimodeFilterProcessor(const ProcessorPortLayout& layout)
    : mChannels(static_cast<std::int32_t>(channelsOfFirst(layout.inportCodes))),
      mOutput(channelsOfFirst(layout.outportCodes) == 0 ? 0 : getBlockFrames(layout.oversamplingShift),
              channelsOfFirst(layout.outportCodes))
{
    const std::uint32_t frames = getBlockFrames(layout.oversamplingShift);
    if (frames != 0) {
        // These depend on the same frame count as the output, so once chooseProcessFunc has found
        // an output buffer to bind, process can dereference all three.
        mG.reset(AudioBuffer::allocate(frames, 1));
        mK.reset(AudioBuffer::allocate(frames, 1));
        mA.reset(AudioBuffer::allocate(frames, 1));
    }
}

Inport* MultimodeFilterProcessor::getInport(std::uint32_t index)
{
    return index < INPORT_COUNT ? &mInports[index] : nullptr;
}

Outport* MultimodeFilterProcessor::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutput : nullptr;
}

ProcessableAndProcessFunc MultimodeFilterProcessor::chooseProcessFunc(ProcessableOptions*)
{
    const AudioBuffer* output = mOutput.getBuffer();
    // A missing output buffer counts as 0 channels and so ends in the aborting default, as 3
    // channels would.
    switch (output != nullptr ? output->getChannelCount() : 0) {
    case 1: return ProcessableAndProcessFunc::of(this, &MultimodeFilterProcessor::process<1>);
    case 2: return ProcessableAndProcessFunc::of(this, &MultimodeFilterProcessor::process<2>);
    case 4: return ProcessableAndProcessFunc::of(this, &MultimodeFilterProcessor::process<4>);
    case 8: return ProcessableAndProcessFunc::of(this, &MultimodeFilterProcessor::process<8>);
    default: base::core::reportAbort("Unreachable", MULTIMODE_FILTER_PROCESSOR_SOURCE, __LINE__);
    }
}

const AudioBuffer& MultimodeFilterProcessor::readable(const AudioInport& inport,
                                                      std::uint32_t channels) const noexcept
{
    const AudioBuffer* buffer = inport.getBuffer();
    // The count must match exactly: a mono buffer on the signal inport of process<2> gives
    // two-channel silence, not the mono signal on both sides.
    if (buffer == nullptr || buffer->getChannelCount() != static_cast<std::int32_t>(channels)) {
        return *AudioOutport::getSilentOutport(channels)->getBuffer();
    }
    return *buffer;
}

template <std::uint32_t CHANNELS>
void MultimodeFilterProcessor::process(const Context* context)
{
    const std::uint32_t frames = context->blockFrames;
    // Has to run before the ladder: it fills mG, mK and mA, whose samples and strides the run
    // below takes over.
    computeCoefficients(context, *mG, *mK, *mA, readable(mInports[PITCH_INPORT], 1),
                        readable(mInports[RESONANCE_INPORT], 1));
    const AudioBuffer& input = readable(mInports[SIGNAL_INPORT], CHANNELS);
    AudioBuffer& output = *mOutput.getBuffer();
    LadderRun run{input.getSamples(), strideOf(input), mG->getSamples(), strideOf(*mG), mK->getSamples(),
                  strideOf(*mK), mA->getSamples(), strideOf(*mA), {}, {}, output.getSamples()};
    for (std::uint32_t i = 0; i < MIX_GAINS; ++i) {
        // With i = 4 this reads inport 7, the last one. An unconnected gain reads as zeros, which
        // drops its tap from the mix.
        const AudioBuffer& gain = readable(mInports[FIRST_MIX_INPORT + i], 1);
        run.mix[i] = gain.getSamples();
        run.mixStride[i] = strideOf(gain);
    }
    filterLadder(run, mState, CHANNELS, frames);
    // The run carries no stride for the output, so the buffer itself has to tell its readers that
    // a frame is CHANNELS floats.
    output.setStride(static_cast<std::int32_t>(CHANNELS));
}

} // namespace engine
