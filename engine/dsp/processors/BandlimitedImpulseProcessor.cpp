/*
 * Turns timed events into band-limited impulses: an event inside the block adds one row of the
 * shared interpolation table, scaled by its value, to every channel. Event times count 1/256
 * frames, so the whole part picks the frame and the remainder the row. A kernel can run past the
 * block's end, so the buffer holds TAIL_FRAMES more frames than a block. process leaves that
 * overhang in place and moves it to the front in the next call, finding it by mTailOffset.
 */
#include "engine/dsp/processors/BandlimitedImpulseProcessor.h"

#include "engine/dsp/SharedConstants.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventRecords.h"

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

constexpr std::int32_t PHASES = 256;

AudioBuffer* outputOf(Outport* outport) noexcept
{
    auto* audio = dynamic_cast<AudioOutport*>(outport);
    AudioBuffer* buffer = audio != nullptr ? audio->getBuffer() : nullptr;
    return buffer != nullptr && buffer->getSampleSize() == sizeof(float) ? buffer : nullptr;
}

/// The input's events when they are FloatEvent records, else null.
const EventBufferBase* eventsOf(Inport* inport) noexcept
{
    const auto* events = dynamic_cast<const EventInport*>(inport);
    const EventBufferBase* buffer = events != nullptr ? events->getBuffer() : nullptr;
    return buffer != nullptr && buffer->getElementSize() == sizeof(FloatEvent) ? buffer : nullptr;
}

} // namespace

BandlimitedImpulseProcessor::BandlimitedImpulseProcessor(const ProcessorPortLayout& layout)
{
    createPorts(layout);
}

ProcessableAndProcessFunc BandlimitedImpulseProcessor::chooseProcessFunc(ProcessableOptions*)
{
    const AudioBuffer* output = outputOf(getOutport(0));
    // process subtracts TAIL_FRAMES from the capacity as an unsigned number, so a smaller buffer
    // would wrap round to a huge frame count.
    if (output == nullptr || output->getCapacity() < static_cast<std::int32_t>(TAIL_FRAMES) ||
        dynamic_cast<EventInport*>(getInport(0)) == nullptr) {
        return {};
    }
    return ProcessableAndProcessFunc::of(this, &BandlimitedImpulseProcessor::process);
}

std::uint32_t BandlimitedImpulseProcessor::getOutportBufferSize(std::uint32_t, std::uint32_t defaultFrames,
                                                                std::uint32_t)
{
    // An event in the last frame still writes TAIL_FRAMES frames from there on, which this extra
    // room holds.
    return defaultFrames + TAIL_FRAMES;
}

std::uint32_t BandlimitedImpulseProcessor::getHalfKernelLength() const
{
    return SharedConstants::INTERPOLATION_TAPS / 2;
}

void BandlimitedImpulseProcessor::process(const Context* context)
{
    // An empty block must leave the tail alone: going on would set mTailOffset to 0, which means
    // no tail, and drop the overhang.
    if (context->blockFrames == 0) {
        return;
    }
    AudioBuffer& output = *outputOf(getOutport(0));
    const EventBufferBase* events = eventsOf(getInport(0));
    float* samples = output.getSamples();
    if ((events == nullptr || events->getCount() == 0) && mTailOffset == 0) {
        std::fill_n(samples, AudioBuffer::VECTOR_FLOATS, 0.0f);
        output.setStride(0);
        return;
    }
    const auto channels = static_cast<std::uint32_t>(output.getChannelCount());
    const std::uint32_t frames =
        std::min(context->blockFrames, static_cast<std::uint32_t>(output.getCapacity()) - TAIL_FRAMES);
    output.setStride(static_cast<std::int32_t>(channels));
    if (mTailOffset != 0) {
        // In a block shorter than the tail, source and target overlap, hence memmove; the frames
        // behind may be cleared only after it.
        std::memmove(samples, samples + mTailOffset, TAIL_FRAMES * channels * sizeof(float));
        std::fill_n(samples + TAIL_FRAMES * channels, std::size_t{frames} * channels, 0.0f);
    } else {
        std::fill_n(samples, std::size_t{frames + TAIL_FRAMES} * channels, 0.0f);
    }
    const float* table = SharedConstants::interpolationTable();
    const std::uint32_t count = events != nullptr ? events->getCount() : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto& event = *static_cast<const FloatEvent*>(events->getRecord(i));
        if (event.time < 0 || event.time / PHASES >= static_cast<std::int32_t>(frames)) {
            continue;
        }
        // Time 700 is frame 2 and row 188, as 700 = 2 * 256 + 188.
        const float* taps = table + (event.time % PHASES) * SharedConstants::INTERPOLATION_ROW_FLOATS;
        float* target = samples + static_cast<std::size_t>(event.time / PHASES) * channels;
        for (std::uint32_t k = 0; k < TAIL_FRAMES; ++k) {
            const float value = event.value * taps[k];
            for (std::uint32_t channel = 0; channel < channels; ++channel) {
                target[k * channels + channel] += value;
            }
        }
    }
    // Counted in floats, not frames: 64 stereo frames give 128.
    mTailOffset = channels * frames;
}

} // namespace engine
