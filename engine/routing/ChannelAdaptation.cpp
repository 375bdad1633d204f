/*
 * Computes one adapted frame first: it shows whether the pair of channel counts can be adapted at
 * all and, for a constant source, is already the whole result. Equal counts go from adaptChannels
 * to copyBuffer, and both hand constant sources to setConstantFrame. The stride left on the target
 * tells later readers how to step: 0 stays on the first frame, the channel count walks interleaved
 * frames. Varying input is read as tightly packed frames.
 */
#include "engine/routing/ChannelAdaptation.h"

#include "engine/dsp/AudioBuffer.h"

#include <cstddef>
#include <cstring>

namespace kst::core {

namespace {

/// One frame of source (channels sourceChannels) as targetChannels values in out; false for a pair with no
/// adaptation.
bool adaptFrame(const float* source, std::int32_t sourceChannels, float* out, std::int32_t targetChannels) noexcept
{
    if (targetChannels == 1 && sourceChannels >= 2) {
        out[0] = 0.5f * (source[0] + source[1]);
        return true;
    }
    if (targetChannels == 2 && sourceChannels == 1) {
        out[0] = source[0];
        out[1] = source[0];
        return true;
    }
    return false;
}

} // namespace

void setConstantFrame(engine::AudioBuffer& buffer, const float* frame) noexcept
{
    const auto channels = static_cast<std::uint32_t>(buffer.getChannelCount());
    float* samples = buffer.getSamples();
    // With two channels holding 0.2 and 0.6 the vector becomes 0.2, 0.6, 0.2, 0.6 and so on. The
    // channel count is the divisor here, so it must be at least 1.
    for (std::uint32_t k = 0; k < engine::AudioBuffer::VECTOR_FLOATS; ++k) {
        samples[k] = frame[k % channels];
    }
    buffer.setStride(0);
}

void copyBuffer(engine::AudioBuffer& target, const engine::AudioBuffer& source, std::uint32_t frames) noexcept
{
    if (source.isConstant()) {
        setConstantFrame(target, source.getSamples());
        return;
    }
    const std::int32_t channels = target.getChannelCount();
    // The two buffers must not overlap, as memcpy requires.
    std::memcpy(target.getSamples(), source.getSamples(),
                static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels) * sizeof(float));
    target.setStride(channels);
}

void adaptChannels(engine::AudioBuffer& target, const engine::AudioBuffer& source, std::uint32_t frames) noexcept
{
    const std::int32_t targetChannels = target.getChannelCount();
    const std::int32_t sourceChannels = source.getChannelCount();
    if (targetChannels == sourceChannels) {
        copyBuffer(target, source, frames);
        return;
    }
    float frame[2];
    // This trial on the first frame settles the pair for the whole block, so the loop below can
    // ignore adaptFrame's result.
    if (!adaptFrame(source.getSamples(), sourceChannels, frame, targetChannels)) {
        target.setConstant(0.0f);
        return;
    }
    if (source.isConstant()) {
        setConstantFrame(target, frame);
        return;
    }
    const float* in = source.getSamples();
    float* out = target.getSamples();
    for (std::uint32_t i = 0; i < frames; ++i) {
        adaptFrame(in + static_cast<std::size_t>(i) * sourceChannels, sourceChannels,
                   out + static_cast<std::size_t>(i) * targetChannels, targetChannels);
    }
    target.setStride(targetChannels);
}

void foldStereoToMono(engine::AudioBuffer& buffer, std::uint32_t frames) noexcept
{
    if (buffer.getChannelCount() != 2) {
        return;
    }
    float* samples = buffer.getSamples();
    const std::uint32_t count = buffer.isConstant() ? 1 : frames;
    for (std::uint32_t i = 0; i < count; ++i) {
        const float mono = 0.5f * (samples[2 * i] + samples[2 * i + 1]);
        samples[2 * i] = mono;
        samples[2 * i + 1] = mono;
    }
    // Only the first frame was folded, so the mean is spread again over the rest of the vector.
    if (buffer.isConstant()) {
        buffer.setConstant(samples[0]);
    }
}

} // namespace kst::core
