// engine/dsp/WavetableUnisonKernels.h — the wavetable oscillator's unison voices: 2 to 16 voices of one playback
// table, each at its own detune, pan and gain, mixed into interleaved stereo with a mid/side width. One kernel
// per voice count and family (frequencies fixed for the block, or followed every 32 frames), so that a count's
// per-voice state is a fixed set of lanes; the voices are read eight to a call.
//
// Chosen once at start-up from the processor's features: an AVX2 and FMA build and a scalar twin, with the same
// bits. Realtime-safe: no allocation, lock or call that may block.
#pragma once

#include "engine/dsp/FastExp2.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace engine {

/// The band of a phase advance of delta cycles per frame: min(levels − 1, max(0, log2(4 N delta) − 0.5)), the
/// last for a NaN.
inline float wavetableLevelOf(float delta, std::int32_t cycleSize, std::int32_t levels) noexcept
{
    const float last = static_cast<float>(levels - 1);
    const float level = log2approx(4.0f * static_cast<float>(cycleSize) * delta) - 0.5f;
    if (std::isnan(level)) {
        return last;
    }
    return std::min(last, std::max(0.0f, level));
}

/// One input as a block reads it: frame min(i or b(i), last) at samples[index × stride + channel offset].
struct WavetableUnisonInput {
    const float* samples = nullptr;
    /// 0 for a constant.
    std::uint32_t stride = 0;
    std::uint32_t last = 0;
    /// The float of the second channel in a frame (0 for a mono buffer).
    std::uint32_t second = 0;
    /// Read at every output frame; otherwise at the base frame b(i).
    bool perFrame = false;

    float at(std::uint32_t frame, std::uint32_t baseFrame, std::uint32_t channel) const noexcept
    {
        const std::uint32_t index = std::min(perFrame ? frame : baseFrame, last);
        return samples[std::size_t{index} * stride + (channel != 0 ? second : 0)];
    }
};

/// The state the voices keep between blocks, element k for voice k; the layout arrays are read only.
struct WavetableUnisonVoices {
    float* phase;
    float* previousPhase;
    /// Cycles per output frame; a non-finite new value keeps the last.
    float* increment;
    const float* pan;
    const float* detuneFactor;
    const float (*gains)[2];
};

struct WavetableUnisonRun {
    /// The playback table, as PlaybackWavetableData lays it out; copies above 8 give the second read its own.
    const float* samples = nullptr;
    std::int32_t tables = 0;
    std::int32_t cycleSize = 0;
    std::int32_t levels = 0;
    std::int32_t tableStride = 0;
    std::int32_t copyStride = 0;
    std::int32_t copies = 0;
    bool interpolateTables = true;

    WavetableUnisonInput position;
    WavetableUnisonInput pitch;
    WavetableUnisonInput modulation;
    WavetableUnisonInput transpose;
    WavetableUnisonInput offset;
    WavetableUnisonInput reset;
    WavetableUnisonInput detune;
    WavetableUnisonInput width;

    /// b(i) = i / 4 rather than i.
    bool oversampled = false;
    /// G: cycles per output frame of one hertz.
    float step = 0.0f;
    /// log2 of the frequency ratio.
    double ratioOctaves = 0.0;
    /// 1 with a ratio numerator, 0 without.
    float pitchWeight = 1.0f;
    /// The right channel's frequency offset is the left one's negated.
    bool mirror = false;
    /// 2 … 16.
    std::int32_t voices = 2;
    std::uint32_t frames = 0;
    /// 2 × frames floats, interleaved.
    float* output = nullptr;
};

using WavetableUnisonKernel = void (*)(const WavetableUnisonRun& run, const WavetableUnisonVoices& voices) noexcept;

struct WavetableUnisonKernelTable {
    /// [count] for counts 2 … 16; entries 0 and 1 are null.
    WavetableUnisonKernel fixedPitch[17];
    WavetableUnisonKernel modulated[17];
};

/// The build chosen for this processor.
const WavetableUnisonKernelTable& wavetableUnisonKernels() noexcept;
/// The scalar build, which runs anywhere, for the tests that compare the two.
const WavetableUnisonKernelTable& scalarWavetableUnisonKernels() noexcept;

} // namespace engine
