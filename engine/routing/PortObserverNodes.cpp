/*
 * Each observer looks up its slot and the observed outport anew in every call, reads that
 * outport's buffer and copies plain values into the slot. What has to last between blocks, such as
 * the activity countdown, the ring position and the frames left until the next ring entry, is kept
 * in the node and never read back from the slot. The kinds differ when nothing is observed: the
 * discrete observer publishes 0, while the event and audio observers leave the slot as it was.
 */
#include "engine/routing/PortObserverNodes.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kst::core {

namespace {

void publishInt32(void* slot, std::int32_t value) noexcept
{
    std::memcpy(slot, &value, sizeof(value));
}

/// The scope's entry for a value: 127 × it, truncated, above 127 as 127 and below −127 as −128; 0 for a value
/// that is not a number, which no conversion to an integer may take.
std::int8_t scopeEntry(float value) noexcept
{
    // An input of 0.5 gives 63.5 and is stored as 63. Not-a-number fails both comparisons, so it
    // reaches the check in the return.
    const float scaled = 127.0f * value;
    if (scaled > 127.0f) {
        return 127;
    }
    if (scaled < -127.0f) {
        return -128;
    }
    return std::isnan(scaled) ? std::int8_t{0} : static_cast<std::int8_t>(scaled);
}

struct Figures {
    float values[4];
};

Figures figuresOf(const engine::AudioBuffer& buffer, std::uint32_t frames) noexcept
{
    const auto channels = static_cast<std::uint32_t>(std::max(buffer.getChannelCount(), 1));
    // At least one full vector is read, even for a constant buffer or a very short block, so the
    // divisor below is never 0. A constant buffer has its frame repeated there, which leaves its
    // mean unchanged.
    const std::uint32_t count = std::max(engine::AudioBuffer::VECTOR_FLOATS, channels * (buffer.isConstant() ? 1 : frames));
    const float* samples = buffer.getSamples();
    if (channels == 1) {
        float sum = 0.0f;
        float peak = 0.0f;
        for (std::uint32_t k = 0; k < count; ++k) {
            sum += samples[k];
            peak = std::max(peak, std::fabs(samples[k]));
        }
        const float mean = sum / static_cast<float>(count);
        return {{mean, mean, peak, peak}};
    }
    float sums[2] = {0.0f, 0.0f};
    float peaks[2] = {0.0f, 0.0f};
    for (std::uint32_t k = 0; k < count; ++k) {
        sums[k & 1] += samples[k];
        peaks[k & 1] = std::max(peaks[k & 1], samples[k]);
    }
    // Each of the two sums collects half of the values, so its mean is the sum divided by count /
    // 2.
    const float scale = 2.0f / static_cast<float>(count);
    return {{sums[0] * scale, sums[1] * scale, peaks[0], peaks[1]}};
}

} // namespace

void EventPortObserverNode::observe(const engine::Context*)
{
    void* slot = getSlotAddress();
    const engine::Outport* holder = findObservedHolder();
    // Leaving here also freezes mActivity, so the countdown resumes from the same number later.
    if (slot == nullptr || holder == nullptr) {
        return;
    }
    const auto* events = dynamic_cast<const engine::EventOutport*>(holder);
    const engine::EventBufferBase* buffer = events != nullptr ? events->getBuffer() : nullptr;
    // An outport that carries no events counts as an empty block: after a record the slot reads
    // 10, then 9, 8 and so on, and stays at 0.
    mActivity = buffer != nullptr && buffer->getCount() > 0 ? ACTIVE_BLOCKS : std::max(mActivity - 1, 0);
    publishInt32(slot, mActivity);
}

void DiscreteParameterPortObserverNode::observe(const engine::Context*)
{
    void* slot = getSlotAddress();
    if (slot == nullptr) {
        return;
    }
    const auto* events = dynamic_cast<const engine::EventOutport*>(findObservedHolder());
    const engine::EventBufferBase* buffer = events != nullptr ? events->getBuffer() : nullptr;
    std::int32_t value = 0;
    if (buffer != nullptr && buffer->getCount() > 0) {
        if (const auto* ints = dynamic_cast<const engine::EventBuffer<engine::IntEvent>*>(buffer)) {
            value = (*ints)[0].value;
        } else if (const auto* bools = dynamic_cast<const engine::EventBuffer<engine::BoolEvent>*>(buffer)) {
            value = (*bools)[0].value != 0 ? 1 : 0;
        }
    }
    publishInt32(slot, value);
}

void AudioPortObserverNode::observe(const engine::Context* context)
{
    auto* slot = static_cast<std::byte*>(getSlotAddress());
    const auto* audio = dynamic_cast<const engine::AudioOutport*>(findObservedHolder());
    const engine::AudioBuffer* buffer = audio != nullptr ? audio->getBuffer() : nullptr;
    if (slot == nullptr || buffer == nullptr) {
        return;
    }
    // The block is cut to the buffer's capacity so that the loops below stay inside its samples.
    const std::uint32_t frames = std::min(context->blockFrames, static_cast<std::uint32_t>(std::max(buffer->getCapacity(), 0)));
    Figures figures;
    // For 64-bit samples only the first frame is published; the ring, its index and the decimation
    // stay as they are.
    if (buffer->getSampleSize() == sizeof(double)) {
        const auto* samples = reinterpret_cast<const double*>(buffer->getSamples());
        const auto x = static_cast<float>(samples[0]);
        const auto y = static_cast<float>(samples[buffer->getChannelCount() > 1 ? 1 : 0]);
        figures = {{x, y, x, y}};
    } else {
        figures = figuresOf(*buffer, frames);
        const auto stride = static_cast<std::uint32_t>(buffer->getStride());
        const float* samples = buffer->getSamples();
        auto* ring = reinterpret_cast<std::int8_t*>(slot + RING_OFFSET);
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            // The remainder carries over between blocks. With blocks of 256 frames the first
            // writes entries at frames 0, 100 and 200 and ends with 44 left, so the next writes at
            // its frame 44, which is 300 overall.
            if (mDecimation <= 0) {
                // The index moves before the entry is written, so it names the newest entry; the
                // very first one lands at 1, and 1023 is followed by 0.
                mWriteIndex = static_cast<std::uint16_t>(mWriteIndex + 1 < RING_ENTRIES ? mWriteIndex + 1 : 0);
                // A constant buffer has stride 0, so each entry then reads the first sample.
                ring[mWriteIndex] = scopeEntry(samples[std::size_t{frame} * stride]);
                mDecimation += FRAMES_PER_ENTRY;
            }
            --mDecimation;
        }
        std::memcpy(slot + INDEX_OFFSET, &mWriteIndex, sizeof(mWriteIndex));
    }
    std::memcpy(slot + FIGURES_OFFSET, figures.values, sizeof(figures.values));
    slot[CONSTANT_OFFSET] = std::byte{buffer->isConstant() ? std::uint8_t{1} : std::uint8_t{0}};
}

} // namespace kst::core
