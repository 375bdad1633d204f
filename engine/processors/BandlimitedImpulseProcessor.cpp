/*
 * Adds one table row into a cleared block for each event that falls inside it, and carries the
 * spill over in the output buffer itself. mTailOffset, the only state kept between runs, marks
 * where the last block's spill starts in that buffer, so the samples must survive from one run to
 * the next. chooseProcessFunc() checks the ports and the buffer, which process() then uses without
 * checking again.
 */
#include "engine/processors/BandlimitedImpulseProcessor.h"

#include "engine/dsp/SharedConstants.h"
#include "engine/dsp/VectorKernels.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventRecords.h"

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

constexpr std::int32_t PHASES = 256;

/// The output's float buffer, if it has one.
AudioBuffer* floatBuffer(const AudioOutport* output) noexcept
{
    AudioBuffer* buffer = output != nullptr ? output->getBuffer() : nullptr;
    return buffer != nullptr && buffer->getSampleSize() == sizeof(float) ? buffer : nullptr;
}

/// The input's events when they are FloatEvent records, else null.
const EventBufferBase* eventsOf(const EventInport* input) noexcept
{
    const EventBufferBase* buffer = input != nullptr ? input->getBuffer() : nullptr;
    return buffer != nullptr && buffer->getElementSize() == sizeof(FloatEvent) ? buffer : nullptr;
}

} // namespace

BandlimitedImpulseProcessor::BandlimitedImpulseProcessor(const ProcessorPortLayout& layout)
{
    createPorts(layout);
    mOutput = dynamic_cast<AudioOutport*>(getOutport(0));
    mInput = dynamic_cast<const EventInport*>(getInport(0));
}

ProcessableAndProcessFunc BandlimitedImpulseProcessor::chooseProcessFunc(ProcessableOptions*)
{
    const AudioBuffer* output = floatBuffer(mOutput);
    // The capacity test keeps the unsigned subtraction of TAIL_FRAMES in process() from wrapping
    // round.
    if (output == nullptr || output->getCapacity() < static_cast<std::int32_t>(TAIL_FRAMES) || mInput == nullptr) {
        return {};
    }
    switch (output->getChannelCount()) {
    case 1:
    case 2:
    case 4:
    case 8: return ProcessableAndProcessFunc::of(this, &BandlimitedImpulseProcessor::process);
    default: return {};
    }
}

std::uint32_t BandlimitedImpulseProcessor::getOutportBufferSize(std::uint32_t, std::uint32_t defaultFrames,
                                                                std::uint32_t)
{
    return defaultFrames + TAIL_FRAMES;
}

std::uint32_t BandlimitedImpulseProcessor::getHalfKernelLength() const
{
    return SharedConstants::INTERPOLATION_TAPS / 2;
}

void BandlimitedImpulseProcessor::process(const Context* context)
{
    if (context->blockFrames == 0) {
        return;
    }
    AudioBuffer& output = *mOutput->getBuffer();
    const EventBufferBase* events = eventsOf(mInput);
    float* samples = output.getSamples();
    // With neither events nor a tail, a stride of 0 lets a few zeros stand for the whole block.
    if ((events == nullptr || events->getCount() == 0) && mTailOffset == 0) {
        std::fill_n(samples, AudioBuffer::VECTOR_FLOATS, 0.0f);
        output.setStride(0);
        return;
    }
    const auto channels = static_cast<std::uint32_t>(output.getChannelCount());
    const std::uint32_t frames =
        std::min(context->blockFrames, static_cast<std::uint32_t>(output.getCapacity()) - TAIL_FRAMES);
    output.setStride(static_cast<std::int32_t>(channels));
    // The spill moves to the front before the rest is cleared, or clearing would wipe it. After
    // 512 stereo frames it starts at float 1024 and is 32 floats long. After fewer than 16 frames
    // source and target overlap, hence memmove.
    if (mTailOffset != 0) {
        std::memmove(samples, samples + mTailOffset, TAIL_FRAMES * channels * sizeof(float));
        std::fill_n(samples + TAIL_FRAMES * channels, std::size_t{frames} * channels, 0.0f);
    } else {
        std::fill_n(samples, std::size_t{frames + TAIL_FRAMES} * channels, 0.0f);
    }
    const float* table = SharedConstants::interpolationTable();
    const std::uint32_t count = events != nullptr ? events->getCount() : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto& event = *static_cast<const FloatEvent*>(events->getRecord(i));
        // Time 1000 lands on frame 3 with phase 232. Time -100 would divide to frame 0 and pass
        // the second test, yet its negative remainder would index before the table, so the sign is
        // tested first.
        if (event.time < 0 || event.time / PHASES >= static_cast<std::int32_t>(frames)) {
            continue;
        }
        const float* taps = table + (event.time % PHASES) * SharedConstants::INTERPOLATION_ROW_FLOATS;
        addImpulse(samples + static_cast<std::size_t>(event.time / PHASES) * channels, taps, event.value, channels);
    }
    mTailOffset = channels * frames;
}

} // namespace engine
