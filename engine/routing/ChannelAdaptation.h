// engine/routing/ChannelAdaptation.h — moving a bus signal between buffers of the same or another channel count
// without losing its constancy: a constant source gives a constant target (one frame computed and repeated over
// the first vector), so the stages after it can still treat the block as one value. Audio thread; nothing here
// allocates, and frames must not exceed the target's capacity.
#pragma once

#include "engine/dsp/AudioBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace kst::core {

struct FreeAudioBuffer {
    void operator()(engine::AudioBuffer* buffer) const noexcept { std::free(buffer); }
};
/// A buffer from engine::AudioBuffer::allocate, released with it.
using OwnedAudioBuffer = std::unique_ptr<engine::AudioBuffer, FreeAudioBuffer>;

/// Makes buffer constant with one frame of its channel count, repeated over its first vector.
void setConstantFrame(engine::AudioBuffer& buffer, const float* frame) noexcept;

/// target := source, for buffers of one channel count.
void copyBuffer(engine::AudioBuffer& target, const engine::AudioBuffer& source, std::uint32_t frames) noexcept;

/// target := source brought to target's channel count: as it is for the same count; into one channel the mean of
/// the source's first two; from one channel into two the one channel on both; any other pair silence.
void adaptChannels(engine::AudioBuffer& target, const engine::AudioBuffer& source, std::uint32_t frames) noexcept;

/// Every frame of a stereo buffer becomes 0.5 × (left + right) on both channels; other counts stay as they are.
void foldStereoToMono(engine::AudioBuffer& buffer, std::uint32_t frames) noexcept;

} // namespace kst::core
