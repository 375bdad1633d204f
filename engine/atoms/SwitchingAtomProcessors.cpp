/*
 * Routes one of several audio inputs to a single audio output, chosen by a stream of integer
 * events that can change the choice at a frame within the block. chooseProcessFunc checks the
 * ports first, so that processf can cast them statically and use the output buffer unchecked. A
 * block whose choice is fixed from the start is copied whole where the formats match; otherwise
 * processf walks the events frame by frame, and the local helpers resolve the chosen index to a
 * buffer and fit its channels to the output.
 */
#include "engine/atoms/SwitchingAtomProcessors.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace kst::common_atoms {

namespace {

/// The buffer of input index of the inputs after the selector, null when there is none or it is unconnected.
const engine::AudioBuffer* inputBuffer(engine::DynamicPortsProcessor& processor, std::int32_t index) noexcept
{
    // The sign test must come first: −1 cast to unsigned and incremented wraps to 0 and would pass
    // the range test. With four inports, index 2 reads port 3 and index 3 yields null.
    if (index < 0 || static_cast<std::uint32_t>(index) + 1 >= processor.getNumInports()) {
        return nullptr;
    }
    auto* input = dynamic_cast<engine::AudioInport*>(processor.getInport(static_cast<std::uint32_t>(index) + 1));
    return input != nullptr && input->isConnected() ? input->getBuffer() : nullptr;
}

std::int32_t valueOf(const engine::EventBufferBase& selector, std::uint32_t index) noexcept
{
    return static_cast<const engine::IntEvent*>(selector.getRecord(index))->value;
}

/// Frame of the input, read at its own stride, into frame of the output: the channels both have, the others 0.
void copyFrame(const engine::AudioBuffer* input, std::uint32_t frame, engine::AudioBuffer& output) noexcept
{
    const std::size_t sampleSize = output.getSampleSize();
    const auto channels = static_cast<std::size_t>(output.getChannelCount());
    // The offset takes the output as per-sample, so its stride must already equal its channel
    // count.
    auto* target = reinterpret_cast<std::byte*>(output.getSamples()) + frame * channels * sampleSize;
    std::size_t copied = 0;
    if (input != nullptr && input->getSampleSize() == sampleSize) {
        copied = std::min(channels, static_cast<std::size_t>(input->getChannelCount()));
        // A constant input has stride 0, so every frame reads its first one.
        const auto* source = reinterpret_cast<const std::byte*>(input->getSamples()) +
                             frame * static_cast<std::size_t>(input->getStride()) * sampleSize;
        std::memcpy(target, source, copied * sampleSize);
    }
    // A mono input into a stereo output copies one channel and clears the second; a null input or
    // another sample size clears the whole frame.
    std::memset(target + copied * sampleSize, 0, (channels - copied) * sampleSize);
}

} // namespace

MultiplexerAtomProcessor::MultiplexerAtomProcessor(const engine::ProcessorPortLayout& layout)
{
    createPorts(layout);
}

engine::ProcessableAndProcessFunc MultiplexerAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    auto* output = dynamic_cast<engine::AudioOutport*>(getOutport(0));
    if (output == nullptr || output->getBuffer() == nullptr || getNumInports() == 0 ||
        dynamic_cast<engine::EventInport*>(getInport(SELECTOR_INPORT)) == nullptr) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &MultiplexerAtomProcessor::processf);
}

void MultiplexerAtomProcessor::processf(const engine::Context* context)
{
    engine::AudioBuffer& output = *static_cast<engine::AudioOutport*>(getOutport(0))->getBuffer();
    const engine::EventBufferBase* selector = static_cast<engine::EventInport*>(getInport(SELECTOR_INPORT))->getBuffer();
    // valueOf casts records to IntEvent, so a stream of another record size counts as empty.
    if (selector != nullptr && selector->getElementSize() != sizeof(engine::IntEvent)) {
        selector = nullptr;
    }
    const std::uint32_t count = selector != nullptr ? selector->getCount() : 0;
    const std::uint32_t frames = context->blockFrames;
    if (count == 0 || (count == 1 && selector->getTime(0) == engine::CARRIED_VALUE_TIME)) {
        const engine::AudioBuffer* input = count == 0 ? nullptr : inputBuffer(*this, valueOf(*selector, 0));
        if (input == nullptr) {
            output.setConstant(0.0f);
            return;
        }
        // On a mismatch control falls through to the frame loop, where copyFrame adapts the
        // channels.
        if (input->getChannelCount() == output.getChannelCount() && input->getSampleSize() == output.getSampleSize()) {
            const std::size_t frameBytes = static_cast<std::size_t>(output.getChannelCount()) * output.getSampleSize();
            // A constant's frame is already repeated over the first vector, as the output's must be.
            std::memcpy(output.getSamples(), input->getSamples(),
                        input->isConstant() ? engine::AudioBuffer::VECTOR_FLOATS * sizeof(float) : frameBytes * frames);
            output.setStride(input->isConstant() ? 0 : output.getChannelCount());
            return;
        }
    }
    output.setStride(output.getChannelCount());
    // The event in force at each frame: the last from index 1 on whose time is at most the frame's, else event 0.
    std::uint32_t next = 1;
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        // Event times count 1/256 frame: an event at 700 takes effect at frame 3 (768), not at
        // frame 2 (512).
        const std::int32_t time = static_cast<std::int32_t>(frame << 8);
        // The index only moves forward, which relies on ascending times; of several events due by
        // one frame, the last wins.
        while (next < count && selector->getTime(next) <= time) {
            ++next;
        }
        copyFrame(count == 0 ? nullptr : inputBuffer(*this, valueOf(*selector, next - 1)), frame, output);
    }
}

} // namespace kst::common_atoms
