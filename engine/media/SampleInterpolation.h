// engine/media/SampleInterpolation.h — band-limited reading of a sample stream at fractional frame positions for
// the sample players. Positions and playback steps are 32.32 fixed point in frames. Each reading voice keeps a
// window of 128 frames per channel and refills it from the stream (inside the stream's reader gate) only when
// the filter's taps leave it. Realtime-safe once WindowedSincTable::get() has been called; a window is used by
// one thread at a time.
#pragma once

#include <array>
#include <cstdint>

namespace engine {

class SampleStream;

/// The frames of one voice's channels around its read position.
template <std::int32_t CHANNELS>
struct InterpolationWindow {
    static constexpr std::int32_t FRAMES = 128;

    /// The first frame held; a new window holds nothing.
    std::int64_t start = INT64_MAX / 2;
    alignas(32) float frames[CHANNELS][FRAMES] = {};
};

/// The filter of the windowed-sinc table for a playback step and its tap count.
struct InterpolationFilter {
    std::int32_t index;
    std::int32_t taps;
};

/// Below step 1 filter 0; from step 16 on filter 64; between, 16 filters per octave of the step.
InterpolationFilter chooseInterpolationFilter(std::uint64_t step) noexcept;

float readInterpolatedMono(SampleStream& stream, std::int64_t position, std::uint64_t step,
                           InterpolationWindow<1>& window);
std::array<float, 2> readInterpolatedStereo(SampleStream& stream, std::int64_t position, std::uint64_t step,
                                            InterpolationWindow<2>& window);

} // namespace engine
