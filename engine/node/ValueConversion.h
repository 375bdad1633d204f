// engine/node/ValueConversion.h — decimal values moved between numeric domains ("kestrel_core.numeric_domain"
// by ordinal: 0 linear, 1 decibel, 2 pitch, 3 log10, 4 reciprocal, 5 cube_root, 6 pitch_relative, 7 log,
// 8 damp_coefficient_60), always by way of the linear domain. The value nodes fill their audio-rate buffers
// with it. Never allocates or locks: audio thread, and the document thread while a value node is built.
#pragma once

#include <cstdint>

namespace engine {
class AudioBuffer;
}

namespace kst::core {

/// The highest numeric-domain ordinal that converts.
constexpr std::uint32_t LAST_NUMERIC_DOMAIN = 8;

/// Fills target with the values of source (frames frames, or one frame when source is constant) converted from
/// sourceDomain to targetDomain; target takes source's stride, and a constant result holds its frame in all of
/// the first 8 floats. sampleRate serves damp_coefficient_60. Equal domains copy (nothing at all when target is
/// source); between different domains only single-precision buffers convert. Leaves target untouched when a
/// domain is above LAST_NUMERIC_DOMAIN, when the channel counts or sample sizes differ, or when frames exceeds
/// either buffer's capacity.
void convertValueBuffer(std::uint32_t sourceDomain, std::uint32_t targetDomain, engine::AudioBuffer& target,
                        const engine::AudioBuffer& source, std::uint32_t frames, float sampleRate) noexcept;

} // namespace kst::core
