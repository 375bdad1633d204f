// bench/MixingProcessorsBenchReference.h — plain loops of the same math as the mixing, mute, delay, switch and
// arithmetic processors, the yardstick of MixingProcessorsBench: compiled at -O3 in a translation unit of their
// own, over plain interleaved arrays, every input per frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench::reference {

/// Stereo out of mono (channels 1) or stereo in: volume, the pan law and, when side is not 0, the fade by the
/// crossfader.
void mix(const float* in, std::size_t channels, const float* volume, const float* pan, const float* fader,
         float side, float* out, std::size_t frames);
/// Stereo in times the smoothstep of a gain moving by step, clamped to [0, 1].
void muteRamp(const float* in, float* out, std::size_t frames, float& gain, float step);
/// A stereo ring of length mask + 1: out reads delay frames back, then the input is written.
void delayLine(const float* in, float* out, std::size_t frames, float* ring, std::uint32_t mask,
               std::uint32_t& position, std::uint32_t delay);
/// Stereo crossfade from a to b, the position moving by increment, clamped to [0, 1].
void crossfade(const float* a, const float* b, float* out, std::size_t frames, float& position, float increment);
/// Stereo a + stereo b.
void add(const float* a, const float* b, float* out, std::size_t frames);
/// Stereo a times mono b.
void multiply(const float* a, const float* b, float* out, std::size_t frames);

} // namespace bench::reference
