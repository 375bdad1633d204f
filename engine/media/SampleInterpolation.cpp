/*
 * Computes a sample between frames as the dot product of nearby frames and a row of filter
 * coefficients. The playback step picks the filter, the whole part of the position picks the
 * frames and its fraction picks the row. Frames come from the caller's window, which is refilled
 * from the stream when the taps reach outside it.
 */
#include "engine/media/SampleInterpolation.h"

#include "engine/dsp/VectorKernels.h"
#include "engine/dsp/WindowedSincTable.h"
#include "engine/media/SampleStream.h"

#include <bit>

namespace engine {

namespace {

template <std::int32_t CHANNELS>
std::array<float, CHANNELS> readInterpolated(SampleStream& stream, std::int64_t position, std::uint64_t step,
                                             InterpolationWindow<CHANNELS>& window)
{
    const InterpolationFilter filter = chooseInterpolationFilter(step);
    // Centres the taps on the position: at frame 100 with 16 taps, they cover frames 93 to 108.
    const std::int64_t first = (position >> 32) + 1 - filter.taps / 2;
    // Only frame numbers are compared, so a window must stay with one stream. A new window's huge
    // start makes the first read refill it.
    if (first < window.start || first + filter.taps > window.start + InterpolationWindow<CHANNELS>::FRAMES) {
        const SampleStream::ReaderGate gate(stream);
        for (std::int32_t channel = 0; channel < CHANNELS; ++channel) {
            stream.copyFrames(window.frames[channel], channel, first);
        }
        window.start = first;
    }
    // The top ten bits of the fraction choose one of 1024 phases; a position halfway between two
    // frames gives 512.
    const auto phase = static_cast<std::int32_t>((position >> 22) & 0x3FF);
    const float* coefficients = WindowedSincTable::get().getTaps(filter.index, phase);
    std::array<float, CHANNELS> result;
    for (std::int32_t channel = 0; channel < CHANNELS; ++channel) {
        result[channel] = dotProduct(window.frames[channel] + (first - window.start), coefficients, filter.taps);
    }
    return result;
}

} // namespace

InterpolationFilter chooseInterpolationFilter(std::uint64_t step) noexcept
{
    const std::uint64_t whole = step >> 32;
    if (whole == 0) {
        return {0, WindowedSincTable::tapCount(0)};
    }
    // whole is not zero here, so the octave is at least 0: steps from 1 give 0, from 2 give 1,
    // from 4 give 2 and from 8 give 3.
    const auto octave = static_cast<std::int32_t>(std::bit_width(whole)) - 1;
    if (octave > 3) {
        return {64, WindowedSincTable::tapCount(64)};
    }
    // The four bits of the step just below its leading one.
    const auto index = 16 * octave + static_cast<std::int32_t>((step >> (28 + octave)) & 0xF);
    // Step 3.0 lies in octave 1 and its four bits are 1000, so the index is 16 + 8 = 24.
    return {index, WindowedSincTable::tapCount(index)};
}

float readInterpolatedMono(SampleStream& stream, std::int64_t position, std::uint64_t step,
                           InterpolationWindow<1>& window)
{
    return readInterpolated<1>(stream, position, step, window)[0];
}

std::array<float, 2> readInterpolatedStereo(SampleStream& stream, std::int64_t position, std::uint64_t step,
                                            InterpolationWindow<2>& window)
{
    return readInterpolated<2>(stream, position, step, window);
}

} // namespace engine
